// The replace-all routine (plain until the fast search exists).
#include "TwReplace.h"

#include "TwUtils.h"

namespace tw {

TReplaceResult ReplaceAll(std::u16string_view s, std::u16string_view oldPattern,
                          std::u16string_view newPattern, bool ignoreCase) {
  TReplaceResult r;
  if (oldPattern.empty()) {
    r.Result = s;
    return r;
  }
  const std::u16string hay = ignoreCase ? UpperCase(s) : std::u16string(s);
  const std::u16string pat = ignoreCase ? UpperCase(oldPattern) : std::u16string(oldPattern);
  size_t from = 0;
  for (;;) {
    const size_t at = hay.find(pat, from);
    if (at == std::u16string::npos) break;
    r.Result.append(s.substr(from, at - from));
    r.Result.append(newPattern);
    from = at + pat.size();
    ++r.Count;
  }
  r.Result.append(s.substr(from));
  return r;
}

int64_t ReplaceAllInPlace(std::u16string& s, std::u16string_view oldPattern,
                          std::u16string_view newPattern, bool ignoreCase) {
  TReplaceResult r = ReplaceAll(s, oldPattern, newPattern, ignoreCase);
  if (r.Count > 0) s = std::move(r.Result);
  return r.Count;
}

}  // namespace tw
