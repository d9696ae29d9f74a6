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

// A walk holds a descriptor for every folder above the one it is in, beside
// the files it has in flight: the process takes all that its hard limit
// allows before the first folder is opened, so that no part of a deep tree is
// left out for want of one below that limit.
void AllowAllDescriptors();

// The folder at Path, following links as the system would, also when the
// path is longer than the system takes at once; -1 when it cannot be opened.
int OpenFolderPath(const std::string& path);

// stat through links, also of a path longer than the system takes at once.
int StatPath(const std::string& path, struct stat& st);

}  // namespace plat::posix
