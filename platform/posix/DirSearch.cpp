// Folder listing on POSIX: sorted, classified without opening any entry.
#include "platform/DirSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/PathVolume.h"
#include "platform/TextCase.h"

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
      return;
    case DT_UNKNOWN:
      if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
      if (S_ISDIR(st.st_mode)) {
        e.IsDirectory = true;
      } else if (S_ISLNK(st.st_mode)) {
        e.IsFile = fstatat(dirFd, name, &st, 0) == 0 && S_ISREG(st.st_mode);
      } else {
        e.IsFile = S_ISREG(st.st_mode);
      }
      return;
    default:  // FIFOs, sockets, devices
      return;
  }
}

std::vector<TDirEntry> ListDirectory(const std::u16string& folder) {
  std::vector<TDirEntry> entries;
  DIR* dir = opendir(EncodeFileName(folder).c_str());
  if (dir == nullptr) return entries;
  const int fd = dirfd(dir);
  while (const dirent* d = readdir(dir)) {
    const char* n = d->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    TDirEntry e;
    e.Name = DecodeFileName(n);
    Classify(fd, n, d->d_type, e);
    entries.push_back(std::move(e));
  }
  closedir(dir);

  const char16_t* upper = UpperTable();
  auto less = [upper](const TDirEntry& a, const TDirEntry& b) {
    const std::u16string& x = a.Name;
    const std::u16string& y = b.Name;
    const size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
      const char16_t ux = upper[x[i]], uy = upper[y[i]];
      if (ux != uy) return ux < uy;
    }
    if (x.size() != y.size()) return x.size() < y.size();
    return x < y;
  };
  std::sort(entries.begin(), entries.end(), less);
  return entries;
}

static bool Match(std::u16string_view name, std::u16string_view mask, const char16_t* upper) {
  size_t n = 0, m = 0;
  size_t starM = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == u'*') {
      starM = m++;
      starN = n;
    } else if (m < mask.size() && (mask[m] == u'?' || upper[mask[m]] == upper[name[n]])) {
      ++m;
      ++n;
    } else if (starM != std::u16string_view::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  return m == mask.size();
}

bool MatchesMask(std::u16string_view name, std::u16string_view mask) {
  const char16_t* upper = UpperTable();
  if (Match(name, mask, upper)) return true;
  // "name.*" also takes a bare "name", just as "*.*" takes every name.
  if (mask.size() >= 2 && mask.substr(mask.size() - 2) == u".*")
    return Match(name, mask.substr(0, mask.size() - 2), upper);
  return false;
}

}  // namespace plat
