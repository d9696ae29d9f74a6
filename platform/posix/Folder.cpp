// Open folders on POSIX, and links followed relative to them.
#include "platform/posix/Folder.h"

#include <sys/resource.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <vector>

#include "TwErrors.h"
#include "TwTextEncoding.h"

namespace plat::posix {

void ThrowOpenError(const char* what) {
  const int e = errno;
  const char* why = e == EMFILE   ? "zu viele offene Dateien"
                    : e == ENFILE ? "zu viele offene Dateien im System"
                    : e == ENOMEM ? "zu wenig Arbeitsspeicher"
                                  : nullptr;
  if (why != nullptr) throw tw::EOutOfResources(std::string(what) + ": " + why);
  throw tw::EInOutError(what);
}

const TNewFiles& TPosixFolder::NewFiles() const {
  std::call_once(FAsked, [this] {
    struct stat st;
    if (fstat(FFd, &st) != 0) return;
    // Only the folder's owner (and a privileged process) may give it another
    // group or a default list: in a folder of another user they may change
    // while the run works, so each new file there is asked for what it got.
    static const uid_t euid = geteuid();
    if (st.st_uid != euid) return;
    static const gid_t egid = getegid();
    FNewFiles.Group = (st.st_mode & S_ISGID) != 0 ? st.st_gid : egid;
    // Only a folder that certainly has none gives none: a descriptor that
    // cannot be asked (one only for the path) counts as giving one.
    FNewFiles.AccessList = !(fgetxattr(FFd, "system.posix_acl_default", nullptr, 0) < 0 &&
                             (errno == ENODATA || errno == ENOTSUP));
    FNewFiles.Known = true;
  });
  return FNewFiles;
}

TAt At(const TFileRef& file) {
  if (file.Folder == nullptr) return {AT_FDCWD, tw::EncodeFileName(file.Path)};
  return {static_cast<const TPosixFolder&>(*file.Folder).Fd(), tw::EncodeFileName(file.Name)};
}

namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel follows in one path

uid_t EffectiveUser() {
  static const uid_t euid = geteuid();
  return euid;
}

// Opens Name in At; a failure for want of a descriptor or memory is not the
// link's fault and throws.
int OpenNode(int at, const char* name, int flags) {
  const int fd = openat(at, name, flags | O_CLOEXEC);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOMEM))
    ThrowOpenError("Der Link kann nicht verfolgt werden");
  return fd;
}

// The text of the link open as Node, read from that very link, so that its
// owner and its text belong together.
bool LinkText(int node, std::string& text) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = readlinkat(node, "", buffer.data(), buffer.size());
    if (n <= 0) return false;
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      text = std::move(buffer);
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

bool FollowLink(int dir, const std::string& name, bool rule, TTarget& to) {
  std::shared_ptr<const TFolder> held;  // At, once the way has left Dir
  int at = dir;
  std::deque<std::string> rest{name};
  std::vector<uid_t> owners;
  int links = 0;
  while (!rest.empty()) {
    const std::string part = std::move(rest.front());
    rest.pop_front();
    if (part.empty() || part == ".") {
      if (rest.empty()) return false;  // a folder, not a file
      continue;
    }
    TFd node(OpenNode(at, part.c_str(), part == ".." ? O_PATH | O_DIRECTORY : O_PATH | O_NOFOLLOW));
    struct stat st;
    if (node.Get() < 0 || fstat(node.Get(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      std::string text;
      if (++links > kMaxLinks || !LinkText(node.Get(), text)) return false;
      owners.push_back(st.st_uid);
      // Its names come before the rest; an absolute one starts at the root.
      std::vector<std::string> parts;
      for (size_t b = 0;;) {
        const size_t e = text.find('/', b);
        parts.push_back(text.substr(b, e == std::string::npos ? e : e - b));
        if (e == std::string::npos) break;
        b = e + 1;
      }
      rest.insert(rest.begin(), parts.begin(), parts.end());
      if (text[0] == '/') {
        held = std::make_shared<TPosixFolder>(OpenNode(AT_FDCWD, "/", O_PATH | O_DIRECTORY));
        at = static_cast<const TPosixFolder&>(*held).Fd();
        if (at < 0) return false;
      }
      continue;
    }
    if (rest.empty()) {
      if (!S_ISREG(st.st_mode)) return false;
      if (rule) {
        for (const uid_t owner : owners)
          if (owner != EffectiveUser() && owner != st.st_uid) return false;
      }
      if (held != nullptr) to.Keep = std::move(held);
      to.Dir = at;
      to.Name = part;
      to.St = st;
      to.Found = true;
      return true;
    }
    if (!S_ISDIR(st.st_mode)) return false;
    held = std::make_shared<TPosixFolder>(node.Release());
    at = static_cast<const TPosixFolder&>(*held).Fd();
  }
  return false;
}

const TTarget& TargetOf(const TFileRef& file) {
  if (file.Target != nullptr) return static_cast<const TTarget&>(*file.Target);
  auto t = std::make_shared<TTarget>();
  TAt at = At(file);
  t->Keep = file.Folder;
  t->Dir = at.Dir;
  t->Name = std::move(at.Name);
  struct stat st;
  int r = fstatat(t->Dir, t->Name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  const size_t slash = t->Name.rfind('/');
  if (file.Folder == nullptr && slash != std::string::npos &&
      ((r == 0 && S_ISLNK(st.st_mode)) || (r != 0 && errno == ENAMETOOLONG))) {
    // A link names its target relative to its own folder, and a path too
    // long for the system is taken one folder at a time: the folder first.
    const int dir = OpenFolderPath(t->Name.substr(0, slash + 1), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOMEM))
      ThrowOpenError("Der Ordner der Datei kann nicht geöffnet werden");
    if (dir >= 0) {
      t->Keep = std::make_shared<TPosixFolder>(dir);
      t->Dir = dir;
      t->Name.erase(0, slash + 1);
      r = fstatat(dir, t->Name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    } else {
      r = -1;  // nothing to follow a link from, nor to save beside
    }
  }
  if (r == 0 && S_ISLNK(st.st_mode)) {
    // A file of the walk by the link rule; one the user named as the system
    // follows it.
    const std::string link = t->Name;
    t->Refused = !FollowLink(t->Dir, link, file.Folder != nullptr, *t);
  } else if (r == 0) {
    t->Found = true;
    t->St = st;
  }
  file.Target = t;
  return *t;
}

void AllowAllDescriptors() {
  struct rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= r.rlim_max) return;
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
}

size_t DescriptorLimit() {
  struct rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY || r.rlim_cur > SIZE_MAX)
    return SIZE_MAX;
  return static_cast<size_t>(r.rlim_cur);
}

int OpenFolderPath(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags);
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  // One folder at a time, each relative to the one before: the kernel takes
  // "..", links and repeated delimiters the same way as in a whole path.
  int at = open(path[0] == '/' ? "/" : ".", flags);
  size_t b = 0;
  while (at >= 0) {
    while (b < path.size() && path[b] == '/') ++b;
    if (b == path.size()) return at;
    const size_t e = path.find('/', b);
    const std::string name = path.substr(b, e == std::string::npos ? e : e - b);
    const int next = openat(at, name.c_str(), flags);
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
