// Open folders on POSIX: the walk's folders as descriptors, paths of any
// length opened folder by folder, and links resolved relative to the folder
// they lie in.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/FileContent.h"

namespace plat::posix {

// A descriptor, closed at the end of scope.
class TFd {
 public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd() { Close(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  void Reset(int fd) {
    Close();
    FFd = fd;
  }
  int Release() {
    const int fd = FFd;
    FFd = -1;
    return fd;
  }
  int Close() {
    const int r = FFd >= 0 ? close(FFd) : 0;
    FFd = -1;
    return r;
  }

 private:
  int FFd;
};

// Throws tw::EOutOfResources where errno says that no descriptor or memory
// was left (a limit, not the file's fault), else tw::EInOutError; What is the
// message.
[[noreturn]] void ThrowOpenError(const char* what);

// What a file created in a folder gets from the folder.
struct TNewFiles {
  // The folder could be asked and is this process's user's own; else
  // nothing below is sure.
  bool Known = false;
  gid_t Group = 0;          // its group: the folder's where it is set-group-ID
  bool AccessList = false;  // a default access-control list, or one may be there
};

class TPosixFolder : public TFolder {
 public:
  explicit TPosixFolder(int fd) : FFd(fd) {}
  ~TPosixFolder() override { close(FFd); }
  TPosixFolder(const TPosixFolder&) = delete;
  TPosixFolder& operator=(const TPosixFolder&) = delete;
  int Fd() const { return FFd; }
  // Asked the first time, for the folder as the walk found it; any thread.
  const TNewFiles& NewFiles() const;

 private:
  const int FFd;
  mutable std::once_flag FAsked;
  mutable TNewFiles FNewFiles;
};

// A file open for reading, with its status as the descriptor gave it then;
// a save of it takes its attributes from there and locks it for the rename.
struct TOpenFile {
  TFd Fd;
  struct stat St = {};
};

// Where a file is for the *at calls: its folder's descriptor and its name
// there, or the current folder and its path.
struct TAt {
  int Dir = AT_FDCWD;
  std::string Name;
};
TAt At(const TFileRef& file);

// Where a file is: the folder and the name in it of the file itself, never a
// link, as found the first time the program looked for it.
class TTarget : public TFileTarget {
 public:
  std::shared_ptr<const TFolder> Keep;  // holds Dir open
  int Dir = AT_FDCWD;
  std::string Name;
  bool Found = false;    // St is what lay there; else a new file goes there
  bool Refused = false;  // a link not followed or leading to no file: nothing to read or save
  struct stat St = {};
  // The file as it is open for reading now, where it is.
  mutable std::weak_ptr<TOpenFile> Open;
};

// The target of File, found when first asked for and the same from then on.
// A link is resolved once, relative to the folder it lies in; for a file of
// the walk it is followed only by the link rule (every link on the way
// belongs to the user the program runs as or to the owner of the file it
// leads to), a link planted by another user is refused.
const TTarget& TargetOf(const TFileRef& file);

// Follows the link Name in Dir to the regular file it leads to, one name at
// a time, each relative to the folder before it, so that any depth works and
// nothing is resolved twice; with Rule only by the link rule. False when it
// leads nowhere, to no regular file, or is refused; To then stays as it was.
bool FollowLink(int dir, const std::string& name, bool rule, TTarget& to);

// A walk holds a descriptor for every folder above the one it is in, beside
// the files it has in flight: the process takes all that its hard limit
// allows before the first folder is opened, so that no part of a deep tree is
// left out for want of one below that limit.
void AllowAllDescriptors();

// How many descriptors the process may hold open (SIZE_MAX: no limit).
size_t DescriptorLimit();

// The folder at Path, following links as the system would, also when the
// path is longer than the system takes at once; -1 when it cannot be opened.
int OpenFolderPath(const std::string& path,
                   int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);

// stat through links, also of a path longer than the system takes at once.
int StatPath(const std::string& path, struct stat& st);

}  // namespace plat::posix
