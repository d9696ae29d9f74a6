// Paths and errors as the Windows adapters hand them to the system.
#include "platform/win32/Win32.h"

#include "TwErrors.h"

namespace plat::win32 {

std::u16string SystemPath(std::u16string_view path) {
  constexpr size_t kLimit = 248;
  // A path that already has the prefix comes back unchanged, so a second pass does no harm.
  if (path.size() < kLimit || path.substr(0, 4) == u"\\\\?\\") return std::u16string(path);
  std::u16string r;
  if (path.size() > 2 && path[0] == u'\\' && path[1] == u'\\') {
    // \\server\share\x becomes \\?\UNC\server\share\x: substr(2) drops the two leading
    // backslashes.
    r = u"\\\\?\\UNC\\";
    r += path.substr(2);
  } else if (path.size() > 2 && path[1] == u':' && path[2] == u'\\') {
    r = u"\\\\?\\";
    r += path;
  } else {
    // The prefix is valid only before a full path, so a long "C:name" or "C:/name" also stays as
    // it is.
    return std::u16string(path);
  }
  // The prefix turns off the system's own clean-up of the path.
  for (char16_t& c : r)
    if (c == u'/') c = u'\\';
  return r;
}

std::string ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // The number stands even when the system has no message for it.
  std::string r = "Fehler " + std::to_string(error);
  if (n > 0 && text != nullptr) {
    DWORD len = n;
    // System messages end in a line break, which would split the exception's text before its
    // closing bracket.
    while (len > 0 && (text[len - 1] == L'\r' || text[len - 1] == L'\n' || text[len - 1] == L' '))
      --len;
    // With the length given, the count includes no terminating null.
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    if (bytes > 0) {
      std::string utf8(static_cast<size_t>(bytes), '\0');
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), utf8.data(), bytes, nullptr,
                          nullptr);
      r += ": " + utf8;
    }
  }
  if (text != nullptr) LocalFree(text);
  return r;
}

// The default Error is read at the call, before ErrorText's own system calls can change it.
void ThrowError(const char* what, DWORD error) {
  throw tw::EInOutError(std::string(what) + " (" + ErrorText(error) + ")");
}

}  // namespace plat::win32
