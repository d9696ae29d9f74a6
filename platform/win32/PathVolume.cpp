// Paths, existence tests and volumes on Windows: GetFullPathNameW,
// GetFileAttributesW, GetDiskFreeSpaceExW under the critical-error mode.
#include "platform/PathVolume.h"

#include <vector>

#include "TwErrors.h"
#include "platform/win32/Win32.h"

namespace plat {

bool IsPathDelimiter(char16_t c) {
  return c == u'\\' || c == u':';
}
char16_t PathDelimiter() {
  return u'\\';
}

bool IsAbsolutePath(std::u16string_view path) {
  return (path.size() >= 3 && path[1] == u':' && path[2] == u'\\') ||
         (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\');
}

std::u16string CurrentDirectory() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) win32::ThrowError("Der aktuelle Ordner ist nicht bestimmbar");
    if (n < buf.size()) return win32::U(buf.data(), n);
    buf.resize(n);
  }
}

// GetFullPathNameW folds "." and "..", keeps wildcards and a final
// delimiter, and asks the disk for nothing but the current folder.
static std::u16string SystemFullPath(const std::u16string& path) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n =
        GetFullPathNameW(win32::W(path), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0) win32::ThrowError("Der Pfad ist nicht vollständig bestimmbar");
    if (n < buf.size()) return win32::U(buf.data(), n);
    buf.resize(n);
  }
}

std::u16string FullPathName(std::u16string_view path) {
  return SystemFullPath(std::u16string(path));
}

std::u16string FullPathNameIn(std::u16string_view path, std::u16string_view base) {
  if (IsAbsolutePath(path)) return SystemFullPath(std::u16string(path));
  std::u16string joined(base);
  if (!path.empty() && path[0] == u'\\') {
    joined = VolumeRoot(joined);  // a path from the root of Base's drive
  } else if (!joined.empty() && joined.back() != u'\\') {
    joined += u'\\';
  }
  joined += path;
  return SystemFullPath(joined);
}

// The attributes of what Path names, through a link to its target; false
// when it does not exist or cannot be reached.
static bool AttributesOf(const std::u16string& path, DWORD& attributes) {
  if (path.empty()) return false;
  const std::u16string p = win32::SystemPath(path);
  attributes = GetFileAttributesW(win32::W(p));
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  const HANDLE h =
      CreateFileW(win32::W(p), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;  // a link whose target is missing
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (ok) attributes = info.dwFileAttributes;
  return ok;
}

bool FileExists(const std::u16string& path) {
  DWORD a;
  return AttributesOf(path, a) && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::u16string& path) {
  DWORD a;
  return AttributesOf(path, a) && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::u16string VolumeRoot(const std::u16string& absolutePath) {
  std::u16string drive;
  const std::u16string_view p = absolutePath;
  if (p.size() >= 2 && p[0] == u'\\' && p[1] == u'\\') {
    // \\server\share: up to the delimiter after the share's name.
    size_t end = p.find(u'\\', 2);
    if (end != std::u16string_view::npos) end = p.find(u'\\', end + 1);
    drive = p.substr(0, end);
  } else if (p.size() >= 2 && p[1] == u':') {
    drive = p.substr(0, 2);
  } else {
    drive = p.substr(0, p.find(u'\\'));
  }
  if (!drive.empty())
    CharUpperBuffW(reinterpret_cast<wchar_t*>(drive.data()), static_cast<DWORD>(drive.size()));
  return drive;
}

int64_t VolumeSize(const std::u16string& root) {
  std::u16string r = root;
  if (r.empty() || r.back() != u'\\') r += u'\\';
  // No dialog asks for a medium: the call just fails.
  const UINT old = SetErrorMode(SEM_FAILCRITICALERRORS);
  SetErrorMode(old | SEM_FAILCRITICALERRORS);
  ULARGE_INTEGER total;
  const bool ok = GetDiskFreeSpaceExW(win32::W(r), nullptr, &total, nullptr);
  SetErrorMode(old);
  return ok ? static_cast<int64_t>(total.QuadPart) : -1;
}

}  // namespace plat
