// Folder listing on POSIX: entries classified without opening any of them.
#include "platform/DirSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "TwTextEncoding.h"

namespace plat {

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
      // A link counts by its target as a file, never as a folder to descend into.
      e.IsFile = fstatat(dirFd, name, &st, 0) == 0 && S_ISREG(st.st_mode);
      e.Link = true;
      return;
    case DT_UNKNOWN:
      if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
      if (S_ISDIR(st.st_mode)) {
        e.IsDirectory = true;
      } else if (S_ISLNK(st.st_mode)) {
        e.IsFile = fstatat(dirFd, name, &st, 0) == 0 && S_ISREG(st.st_mode);
        e.Link = true;
      } else {
        e.IsFile = S_ISREG(st.st_mode);
      }
      return;
    default:  // FIFOs, sockets, devices
      return;
  }
}

std::vector<TDirEntry> ListDirectory(const std::u16string& folder, std::u16string_view mask,
                                     TMaskMatcher matcher) {
  std::vector<TDirEntry> entries;
  DIR* dir = opendir(tw::EncodeFileName(folder).c_str());
  if (dir == nullptr) return entries;
  const int fd = dirfd(dir);
  while (const dirent* d = readdir(dir)) {
    const char* n = d->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    TDirEntry e;
    e.Name = tw::DecodeFileName(n);
    Classify(fd, n, d->d_type, e);
    // The system's search knows no masks: the program's rules decide.
    e.Matches = e.IsFile && matcher(e.Name, mask);
    entries.push_back(std::move(e));
  }
  closedir(dir);
  return entries;
}

}  // namespace plat
