// Permission bits around the rewriting of a file.
#include "platform/Attributes.h"

#include <sys/stat.h>

#include "TwTextEncoding.h"

namespace plat {

TAttributes MakeWritable(const std::u16string& path) {
  TAttributes a;
  const std::string name = tw::EncodeFileName(path);
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return a;
  a.Bits = st.st_mode & 07777;
  a.Size = st.st_size;
  a.Known = true;
  // The original's mode is left as it is: renaming over a file needs no write
  // permission on it, and a widened mode would be taken for the original one
  // by a second run at the same time.
  return a;
}

// Nothing was changed, so nothing is set back.
void RestoreAttributes(const std::u16string&, const TAttributes&) {}

}  // namespace plat
