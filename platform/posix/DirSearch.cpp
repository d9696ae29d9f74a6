// Folder listing on POSIX: entries classified without reading any of them,
// links followed by the link rule.
#include "platform/DirSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "TwTextEncoding.h"
#include "platform/TempName.h"
#include "platform/posix/Folder.h"

namespace plat {

// A link counts by its target as a file, never as a folder to descend into;
// and only by the link rule, so that a link planted by another user never
// makes a run rewrite a file outside the tree. The same rule is applied again
// where the file is opened.
static bool IsFollowedLinkToFile(int dirFd, const char* name) {
  posix::TTarget target;
  return posix::FollowLink(dirFd, name, true, target);
}

static void Classify(int dirFd, const char* name, unsigned char type, TDirEntry& e) {
  struct stat st;
  switch (type) {
    case DT_REG:
      e.IsFile = true;
      return;
    case DT_DIR:
      e.IsDirectory = true;
      return;
    case DT_LNK:
      e.IsFile = IsFollowedLinkToFile(dirFd, name);
      e.Link = true;
      return;
    case DT_UNKNOWN:
      if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
      if (S_ISDIR(st.st_mode)) {
        e.IsDirectory = true;
      } else if (S_ISLNK(st.st_mode)) {
        e.IsFile = IsFollowedLinkToFile(dirFd, name);
        e.Link = true;
      } else {
        e.IsFile = S_ISREG(st.st_mode);
      }
      return;
    default:  // FIFOs, sockets, devices
      return;
  }
}

// A folder that cannot be opened for want of a descriptor or memory is no
// empty folder: that throws. Any other reason (missing, no permission, a link
// in its place) makes it one that cannot be listed.
static void CheckOpenFailure() {
  if (errno == EMFILE || errno == ENFILE || errno == ENOMEM)
    posix::ThrowOpenError("Der Ordner kann nicht geöffnet werden");
}

// The walk's folders leave a few descriptors free beside them, for the save
// of a file and the listing of a folder: a folder whose descriptor is one of
// the last few counts as one for which none was left. (Descriptors are given
// lowest first, so every one below it is taken.)
static std::shared_ptr<const TFolder> Opened(int fd) {
  constexpr size_t kLeftFree = 4;
  if (fd >= 0 && static_cast<size_t>(fd) + kLeftFree >= posix::DescriptorLimit()) {
    close(fd);
    fd = -1;
    errno = EMFILE;
  }
  if (fd >= 0) return std::make_shared<posix::TPosixFolder>(fd);
  CheckOpenFailure();
  return nullptr;
}

std::shared_ptr<const TFolder> OpenFolder(const std::u16string& path) {
  posix::AllowAllDescriptors();
  return Opened(posix::OpenFolderPath(tw::EncodeFileName(path)));
}

std::shared_ptr<const TFolder> OpenSubfolder(const TFolder& parent, const std::u16string&,
                                             std::u16string_view name) {
  return Opened(openat(static_cast<const posix::TPosixFolder&>(parent).Fd(),
                       tw::EncodeFileName(name).c_str(),
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
}

std::vector<TDirEntry> ListDirectory(const TFolder& folder, std::u16string_view mask,
                                     TMaskMatcher matcher) {
  std::vector<TDirEntry> entries;
  // A descriptor of its own, which the listing reads and closes.
  const int own = openat(static_cast<const posix::TPosixFolder&>(folder).Fd(), ".",
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) {
    CheckOpenFailure();
    return entries;
  }
  DIR* dir = fdopendir(own);
  if (dir == nullptr) {
    const int e = errno;
    close(own);
    errno = e;
    posix::ThrowOpenError("Der Ordner kann nicht gelesen werden");
  }
  const int fd = dirfd(dir);
  while (const dirent* d = readdir(dir)) {
    const char* n = d->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    TDirEntry e;
    e.Name = tw::DecodeFileName(n);
    Classify(fd, n, d->d_type, e);
    // The system's search knows no masks: the program's rules decide. The
    // program's own temporary files are never matches.
    e.Matches = e.IsFile && !IsTempName(std::string_view(n)) && matcher(e.Name, mask);
    entries.push_back(std::move(e));
  }
  closedir(dir);
  return entries;
}

// Names are bytes here: the same name only as it is.
bool SameName(std::u16string_view a, std::u16string_view b) {
  return a == b;
}

}  // namespace plat
