// Open folders on POSIX.
#include "platform/posix/Folder.h"

#include <sys/resource.h>

#include <cerrno>

#include "TwTextEncoding.h"

namespace plat::posix {

TAt At(const TFileRef& file) {
  if (file.Folder == nullptr) return {AT_FDCWD, tw::EncodeFileName(file.Path)};
  return {static_cast<const TPosixFolder&>(*file.Folder).Fd(), tw::EncodeFileName(file.Name)};
}

void AllowAllDescriptors() {
  struct rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= r.rlim_max) return;
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
}

static constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

int OpenFolderPath(const std::string& path) {
  const int fd = open(path.c_str(), kFolderFlags);
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  // One folder at a time, each relative to the one before: the kernel takes
  // "..", links and repeated delimiters the same way as in a whole path.
  int at = open(path[0] == '/' ? "/" : ".", kFolderFlags);
  size_t b = 0;
  while (at >= 0) {
    while (b < path.size() && path[b] == '/') ++b;
    if (b == path.size()) return at;
    const size_t e = path.find('/', b);
    const std::string name = path.substr(b, e == std::string::npos ? e : e - b);
    const int next = openat(at, name.c_str(), kFolderFlags);
    const int saved = errno;
    close(at);
    errno = saved;
    at = next;
    b = e == std::string::npos ? path.size() : e;
  }
  return -1;
}

int StatPath(const std::string& path, struct stat& st) {
  if (stat(path.c_str(), &st) == 0) return 0;
  if (errno != ENAMETOOLONG) return -1;
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end - 1);
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const size_t b = slash == std::string::npos ? 0 : slash + 1;
  const std::string name = path.substr(b, end - b);
  const int dir = OpenFolderPath(folder);
  if (dir < 0) return -1;
  const int r = fstatat(dir, name.c_str(), &st, 0);
  const int saved = errno;
  close(dir);
  errno = saved;
  return r;
}

}  // namespace plat::posix
