// File attributes around the rewriting of a file.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

struct TFileRef;

struct TAttributes {
  uint32_t Bits = 0;     // the attribute set as found (permission bits here)
  bool Known = false;    // the set could be read
  bool Changed = false;  // MakeWritable changed it, so it must be set back
  int64_t Size = -1;     // the file's size in bytes as found, -1 when unknown
};

// Reads the attribute set through links and makes the file writable where
// the platform needs that for rewriting it (POSIX does not: there the mode is
// only read). Never throws: a change the system refuses is no error by itself.
TAttributes MakeWritable(const TFileRef& file);

// Sets the attribute set back exactly where MakeWritable changed it. Never throws.
void RestoreAttributes(const TFileRef& file, const TAttributes& saved);

}  // namespace plat
