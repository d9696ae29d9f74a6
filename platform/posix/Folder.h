// Open folders on POSIX: the walk's folders as descriptors, and paths of any
// length opened folder by folder.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/FileContent.h"

namespace plat::posix {

class TPosixFolder : public TFolder {
 public:
  explicit TPosixFolder(int fd) : FFd(fd) {}
  ~TPosixFolder() override { close(FFd); }
  TPosixFolder(const TPosixFolder&) = delete;
  TPosixFolder& operator=(const TPosixFolder&) = delete;
  int Fd() const { return FFd; }

 private:
  const int FFd;
};

// Where a file is for the *at calls: its folder's descriptor and its name
// there, or the current folder and its path.
struct TAt {
  int Dir = AT_FDCWD;
  std::string Name;
};
TAt At(const TFileRef& file);

// openat for a folder. A deep tree holds a descriptor for every folder above
// the one walked: when the process runs out of them, it takes what its hard
// limit allows and tries once more, so that no part of the tree is left out
// for want of a descriptor below that limit.
int OpenFolderAt(int dir, const char* name, int flags);

// The folder at Path, following links as the system would, also when the
// path is longer than the system takes at once; -1 when it cannot be opened.
int OpenFolderPath(const std::string& path);

// stat through links, also of a path longer than the system takes at once.
int StatPath(const std::string& path, struct stat& st);

}  // namespace plat::posix
