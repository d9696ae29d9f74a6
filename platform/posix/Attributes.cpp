// Permission bits around the rewriting of a file.
#include "platform/Attributes.h"

#include <sys/stat.h>

#include <exception>

#include "platform/posix/Folder.h"

namespace plat {

TAttributes MakeWritable(const TFileRef& file) {
  TAttributes a;
  try {
    const posix::TTarget& t = posix::TargetOf(file);
    if (!t.Found) return a;
    a.Bits = t.St.st_mode & 07777;
    a.Size = t.St.st_size;
    a.Known = true;
  } catch (const std::exception&) {
    return a;  // no descriptor left to follow a link with: unknown, as a missing file
  }
  // The original's mode is left as it is: renaming over a file needs no write
  // permission on it, and a widened mode would be taken for the original one
  // by a second run at the same time.
  return a;
}

// Nothing was changed, so nothing is set back.
void RestoreAttributes(const TFileRef&, const TAttributes&) {}

}  // namespace plat
