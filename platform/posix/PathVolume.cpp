// Paths, existence tests and volumes on POSIX.
#include "platform/PathVolume.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "TwErrors.h"
#include "TwTextEncoding.h"
#include "platform/posix/Folder.h"

namespace plat {

// Turns paths into absolute ones by text alone, tests what lies at a path, and finds the volume
// that holds it. FullPathName supplies the base and leaves the joining and cleaning to
// FullPathNameIn, which never touches the disk. The existence tests share one stat helper that
// follows links. VolumeRoot compares text with the mount table, so it needs an absolute, cleaned
// path; a relative one yields "/".
bool IsPathDelimiter(char16_t c) {
  return c == u'/';
}
char16_t PathDelimiter() {
  return u'/';
}
bool IsAbsolutePath(std::u16string_view path) {
  return !path.empty() && path[0] == u'/';
}

std::u16string CurrentDirectory() {
  std::vector<char> buf(4096);
  // ERANGE only means the buffer is too small, so it doubles until the path fits; any other error
  // throws.
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) throw tw::EInOutError("Der aktuelle Ordner ist nicht bestimmbar");
    buf.resize(buf.size() * 2);
  }
  return tw::DecodeFileName(buf.data());
}

// With base "/home/test", "../a//./b/" becomes "/home/a/b/": empty and "." parts drop out, and a
// final delimiter is kept. Since ".." removes the part before it as text, a link there is not
// resolved.
std::u16string FullPathNameIn(std::u16string_view path, std::u16string_view base) {
  std::u16string joined;
  if (IsAbsolutePath(path)) {
    joined = path;
  } else {
    joined = base;
    joined += u'/';
    joined += path;
  }
  const bool finalDelimiter = !path.empty() && path.back() == u'/';
  std::vector<std::u16string> parts;
  size_t i = 0;
  while (i <= joined.size()) {
    size_t j = joined.find(u'/', i);
    if (j == std::u16string::npos) j = joined.size();
    std::u16string part = joined.substr(i, j - i);
    if (part == u"..") {
      // At the root there is nothing to remove, so "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::u16string r;
  for (const auto& p : parts) {
    r += u'/';
    r += p;
  }
  if (r.empty() || finalDelimiter) r += u'/';
  return r;
}

std::u16string FullPathName(std::u16string_view path) {
  if (IsAbsolutePath(path)) return FullPathNameIn(path, u"/");
  return FullPathNameIn(path, CurrentDirectory());
}

static bool StatPath(const std::u16string& path, struct stat& st) {
  return !path.empty() && posix::StatPath(tw::EncodeFileName(path), st) == 0;
}

// True for anything but a folder, devices and pipes included; a link leading nowhere counts as
// missing.
bool FileExists(const std::u16string& path) {
  struct stat st;
  return StatPath(path, st) && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::u16string& path) {
  struct stat st;
  return StatPath(path, st) && S_ISDIR(st.st_mode);
}

// Undoes the octal escapes (\040 for a space) of /proc/self/mountinfo.
static std::string UnescapeMountField(const std::string& s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    // Three characters must follow the backslash; otherwise it is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string oct = s.substr(i + 1, 3);
      if (oct.size() == 3 && oct.find_first_not_of("01234567") == std::string::npos) {
        r += static_cast<char>(std::stoi(oct, nullptr, 8));
        i += 3;
        continue;
      }
    }
    r += s[i];
  }
  return r;
}

std::u16string VolumeRoot(const std::u16string& absolutePath) {
  const std::string path = tw::EncodeFileName(absolutePath);
  std::ifstream in("/proc/self/mountinfo");
  std::string line, best = "/";
  while (std::getline(in, line)) {
    // Fields: id parent major:minor root mount-point ...
    size_t pos = 0;
    for (int field = 0; field < 4 && pos != std::string::npos; ++field) {
      pos = line.find(' ', pos);
      if (pos != std::string::npos) ++pos;
    }
    if (pos == std::string::npos) continue;
    const size_t end = line.find(' ', pos);
    const std::string mount = UnescapeMountField(line.substr(pos, end - pos));
    // The delimiter after the prefix matters: "/media/stick2" does not lie under "/media/stick".
    const bool prefix = mount == "/" || path == mount ||
                        (path.compare(0, mount.size(), mount) == 0 && path.size() > mount.size() &&
                         path[mount.size()] == '/');
    // Mounts nest, so the longest match wins; "/" remains if the table cannot be read.
    if (prefix && mount.size() > best.size()) best = mount;
  }
  return tw::DecodeFileName(best);
}

// The volume's total size in bytes, not its free space; -1 when the system gives no answer.
int64_t VolumeSize(const std::u16string& root) {
  struct statvfs sv;
  if (statvfs(tw::EncodeFileName(root).c_str(), &sv) != 0) return -1;
  return static_cast<int64_t>(sv.f_blocks) * static_cast<int64_t>(sv.f_frsize);
}

}  // namespace plat
