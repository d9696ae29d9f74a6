// Whether the volume of a path can be used at all.
#pragma once

#include <cstdint>
#include <string>

namespace tw {

// Total size in bytes of the volume that holds Path; -1 when it cannot be told. Never throws.
int64_t DiskSize(const std::u16string& path);
bool DriveReady(const std::u16string& path);

}  // namespace tw
