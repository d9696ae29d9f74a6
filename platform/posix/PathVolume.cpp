// Paths, existence tests, volumes and file-name bytes on POSIX.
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

namespace plat {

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
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) throw tw::EInOutError("Der aktuelle Ordner ist nicht bestimmbar");
    buf.resize(buf.size() * 2);
  }
  return DecodeFileName(buf.data());
}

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
  return !path.empty() && stat(EncodeFileName(path).c_str(), &st) == 0;
}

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
  const std::string path = EncodeFileName(absolutePath);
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
    const bool prefix = mount == "/" || path == mount ||
                        (path.compare(0, mount.size(), mount) == 0 && path.size() > mount.size() &&
                         path[mount.size()] == '/');
    if (prefix && mount.size() > best.size()) best = mount;
  }
  return DecodeFileName(best);
}

int64_t VolumeSize(const std::u16string& root) {
  struct statvfs sv;
  if (statvfs(EncodeFileName(root).c_str(), &sv) != 0) return -1;
  return static_cast<int64_t>(sv.f_blocks) * static_cast<int64_t>(sv.f_frsize);
}

// UTF-8 of Text appended to R. An unpaired surrogate becomes the byte it
// stands for (EscapedBytes) or "?".
static void AppendUtf8(std::string& r, std::u16string_view name, bool escapedBytes) {
  for (size_t i = 0; i < name.size(); ++i) {
    uint32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
        name[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
      ++i;
    } else if (escapedBytes && c >= 0xDC80 && c <= 0xDCFF) {
      r += static_cast<char>(c - 0xDC00);  // a byte that was not UTF-8
      continue;
    } else if (!escapedBytes && c >= 0xD800 && c <= 0xDFFF) {
      c = u'?';
    }
    if (c < 0x80) {
      r += static_cast<char>(c);
    } else if (c < 0x800) {
      r += static_cast<char>(0xC0 | (c >> 6));
      r += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      r += static_cast<char>(0xE0 | (c >> 12));
      r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      r += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      r += static_cast<char>(0xF0 | (c >> 18));
      r += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      r += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

std::string EncodeFileName(std::u16string_view name) {
  std::string r;
  r.reserve(name.size());
  AppendUtf8(r, name, true);
  return r;
}

void AppendShowableUtf8(std::string& out, std::u16string_view text) {
  AppendUtf8(out, text, false);
}

std::u16string DecodeFileName(std::string_view bytes) {
  std::u16string r;
  r.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      r += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    int len = 0;
    uint32_t c = 0, min = 0;
    if (b >= 0xC2 && b <= 0xDF)
      len = 2, c = b & 0x1F, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF)
      len = 3, c = b & 0x0F, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4)
      len = 4, c = b & 0x07, min = 0x10000;
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80)
        ok = false;
      else
        c = (c << 6) | (s[i + k] & 0x3F);
    }
    ok = ok && c >= min && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    if (!ok) {
      r += static_cast<char16_t>(0xDC00 + b);
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      r += static_cast<char16_t>(0xD800 + (c >> 10));
      r += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      r += static_cast<char16_t>(c);
    }
    i += len;
  }
  return r;
}

}  // namespace plat
