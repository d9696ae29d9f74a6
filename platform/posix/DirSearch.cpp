// Folder listing on POSIX: entries classified without opening any of them.
#include "platform/DirSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TwTextEncoding.h"
#include "platform/posix/Folder.h"
#include "platform/posix/TempName.h"

namespace plat {

// A link counts by its target as a file, never as a folder to descend into;
// and only where its owner is the user the program runs as or owns the
// target (the kernel's rule for links in shared folders), so that a link
// planted by another user never makes a run rewrite a file outside the tree.
static bool IsFollowedLinkToFile(int dirFd, const char* name, const struct stat& link) {
  struct stat target;
  if (fstatat(dirFd, name, &target, 0) != 0 || !S_ISREG(target.st_mode)) return false;
  static const uid_t euid = geteuid();
  return link.st_uid == euid || link.st_uid == target.st_uid;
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
      e.IsFile = fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
                 IsFollowedLinkToFile(dirFd, name, st);
      e.Link = true;
      return;
    case DT_UNKNOWN:
      if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
      if (S_ISDIR(st.st_mode)) {
        e.IsDirectory = true;
      } else if (S_ISLNK(st.st_mode)) {
        e.IsFile = IsFollowedLinkToFile(dirFd, name, st);
        e.Link = true;
      } else {
        e.IsFile = S_ISREG(st.st_mode);
      }
      return;
    default:  // FIFOs, sockets, devices
      return;
  }
}

std::shared_ptr<const TFolder> OpenFolder(const std::u16string& path) {
  posix::AllowAllDescriptors();
  const int fd = posix::OpenFolderPath(tw::EncodeFileName(path));
  if (fd < 0) return nullptr;
  return std::make_shared<posix::TPosixFolder>(fd);
}

std::shared_ptr<const TFolder> OpenSubfolder(const TFolder& parent, const std::u16string&,
                                             std::u16string_view name) {
  const int fd =
      openat(static_cast<const posix::TPosixFolder&>(parent).Fd(), tw::EncodeFileName(name).c_str(),
             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  return std::make_shared<posix::TPosixFolder>(fd);
}

std::vector<TDirEntry> ListDirectory(const TFolder& folder, std::u16string_view mask,
                                     TMaskMatcher matcher) {
  std::vector<TDirEntry> entries;
  // A descriptor of its own, which the listing reads and closes.
  const int own = openat(static_cast<const posix::TPosixFolder&>(folder).Fd(), ".",
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return entries;
  DIR* dir = fdopendir(own);
  if (dir == nullptr) {
    close(own);
    return entries;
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
    e.Matches = e.IsFile && !posix::IsTempName(n) && matcher(e.Name, mask);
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
