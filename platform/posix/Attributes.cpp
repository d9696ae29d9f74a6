// Permission bits around the rewriting of a file.
#include "platform/Attributes.h"

#include <sys/stat.h>

#include "platform/posix/Folder.h"

namespace plat {

TAttributes MakeWritable(const TFileRef& file) {
  TAttributes a;
  const posix::TAt at = posix::At(file);
  struct stat st;
  if (fstatat(at.Dir, at.Name.c_str(), &st, 0) != 0) return a;
  a.Bits = st.st_mode & 07777;
  a.Size = st.st_size;
  a.Known = true;
  // The original's mode is left as it is: renaming over a file needs no write
  // permission on it, and a widened mode would be taken for the original one
  // by a second run at the same time.
  return a;
}

// Nothing was changed, so nothing is set back.
void RestoreAttributes(const TFileRef&, const TAttributes&) {}

}  // namespace plat
