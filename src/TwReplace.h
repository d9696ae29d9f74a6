// The one replace-all routine of the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

struct TReplaceResult {
  std::u16string Result;
  int64_t Count = 0;  // occurrences found, also where the replacement equals them
};

// Every occurrence of OldPattern, left to right and without overlap, replaced
// by NewPattern; an empty OldPattern never matches. With IgnoreCase both sides
// are compared in their upper-case form, unit for unit.
TReplaceResult ReplaceAll(std::u16string_view s, std::u16string_view oldPattern,
                          std::u16string_view newPattern, bool ignoreCase);

// The same on S in place; returns the count. S is not touched when it is 0.
int64_t ReplaceAllInPlace(std::u16string& s, std::u16string_view oldPattern,
                          std::u16string_view newPattern, bool ignoreCase);

}  // namespace tw
