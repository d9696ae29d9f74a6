// The form of the temporary files the program makes beside the files it
// rewrites, shared by the save and the walk.
#pragma once

#include <cstddef>
#include <cstring>

namespace plat::posix {

// The prefix and mkostemp's six random characters.
inline constexpr char kTempPrefix[] = ".Tauschwerk-";
inline constexpr char kTempPattern[] = ".Tauschwerk-XXXXXX";

// True for a name of that form (the random part being letters and digits):
// the walk never takes such a name for a match, so two runs over one folder
// never process each other's temporary files.
inline bool IsTempName(const char* name) {
  const size_t prefix = sizeof kTempPrefix - 1;
  if (std::strncmp(name, kTempPrefix, prefix) != 0) return false;
  size_t random = 0;
  for (const char* p = name + prefix; *p != 0; ++p, ++random) {
    const char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return random == sizeof kTempPattern - sizeof kTempPrefix;
}

}  // namespace plat::posix
