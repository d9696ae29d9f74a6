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
  if ((a.Bits & S_IWUSR) == 0 && chmod(name.c_str(), a.Bits | S_IWUSR) == 0) a.Changed = true;
  return a;
}

void RestoreAttributes(const std::u16string& path, const TAttributes& saved) {
  if (saved.Changed) chmod(tw::EncodeFileName(path).c_str(), saved.Bits);
}

}  // namespace plat
