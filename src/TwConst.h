// Program constants shown in the banner and the help.
#pragma once

namespace tw {

inline constexpr const char16_t* kVersion = u"V1.22";
inline constexpr const char16_t* kYears = u"2006-2019";
inline constexpr const char16_t* kRightsNotice = u"Copyright (C) Die Tauschwerk-Entwickler";
inline constexpr const char16_t* kContactMail = u"tauschwerk@example.org";
inline constexpr const char16_t* kContactWeb = u"https://tauschwerk.example.org";

// Names the compiler and its version, from the compiler's own macros.
const char16_t* BuildTag();

}  // namespace tw
