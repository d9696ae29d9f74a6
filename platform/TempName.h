// The form of the temporary files the program makes beside the files it
// rewrites, shared by the save and the walk on every system.
#pragma once

#include <cstddef>
#include <string_view>

namespace plat {

// The prefix and the six random letters and digits after it.
inline constexpr char kTempPrefix[] = ".Tauschwerk-";
inline constexpr size_t kTempRandom = 6;

// True for a name of that form: the walk never takes such a name for a
// match, so two runs over one folder never process each other's temporary
// files, nor one that a killed run left behind.
template <typename C>
bool IsTempName(std::basic_string_view<C> name) {
  const size_t prefix = sizeof kTempPrefix - 1;
  if (name.size() != prefix + kTempRandom) return false;
  for (size_t i = 0; i < prefix; ++i)
    if (name[i] != static_cast<C>(kTempPrefix[i])) return false;
  for (size_t i = prefix; i < name.size(); ++i) {
    const C c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace plat
