// Upper-casing of UTF-16 units by the Unicode simple upper-case mapping,
// independent of the user's locale.
#pragma once

namespace tw {

// 65536 entries: the upper-case form of every unit. A unit whose upper-case
// form is not a single BMP unit, and every surrogate, maps to itself.
const char16_t* UpperTable();

inline char16_t UpperUnit(char16_t c) {
  return UpperTable()[c];
}

}  // namespace tw
