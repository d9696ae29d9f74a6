// Drive readiness: the volume of a path and its size.
#include "TwDisk.h"

#include "TwUtils.h"
#include "platform/PathVolume.h"

namespace tw {

int64_t DiskSize(const std::u16string& path) {
  // A failed query is the answer, never an error.
  try {
    return plat::VolumeSize(plat::VolumeRoot(ExpandFileName(path)));
  } catch (...) {
    return -1;
  }
}

bool DriveReady(const std::u16string& path) {
  return DiskSize(path) >= 0;
}

}  // namespace tw
