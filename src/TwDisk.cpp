// Drive readiness (placeholder).
#include "TwDisk.h"

namespace tw {
int64_t DiskSize(const std::u16string&) { return -1; }
bool DriveReady(const std::u16string& path) { return DiskSize(path) >= 0; }
}  // namespace tw
