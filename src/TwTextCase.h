// Upper-casing of UTF-16 units by the Unicode simple upper-case mapping, and
// the word characters, both independent of the user's locale.
#pragma once

namespace tw {

// 65536 entries: the upper-case form of every unit. A unit whose upper-case
// form is not a single BMP unit, and every surrogate, maps to itself.
const char16_t* UpperTable();

inline char16_t UpperUnit(char16_t c) {
  return UpperTable()[c];
}

// Whether code point C is a word character: a letter (every category L*) or a
// decimal digit (Nd) of any script, or "_".
bool IsWordChar(char32_t c);

}  // namespace tw
