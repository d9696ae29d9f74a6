// What the Windows adapters share: UTF-16 strings as Windows strings, paths
// as the system takes them, errors, and the console's state for the
// Ctrl+C handling.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/FileContent.h"

namespace tw {
class TCodePage;
}

namespace plat::win32 {

// A handle, closed at the end of scope.
class THandle {
 public:
  explicit THandle(HANDLE h = INVALID_HANDLE_VALUE) : FHandle(h) {}
  ~THandle() { Close(); }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE Get() const { return FHandle; }
  bool Valid() const { return FHandle != INVALID_HANDLE_VALUE; }
  void Reset(HANDLE h) {
    Close();
    FHandle = h;
  }
  bool Close() {
    const bool ok = !Valid() || CloseHandle(FHandle);
    FHandle = INVALID_HANDLE_VALUE;
    return ok;
  }
  // Gives the handle up without closing it.
  HANDLE Release() {
    const HANDLE h = FHandle;
    FHandle = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE FHandle;
};

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows strings are UTF-16");

inline const wchar_t* W(const std::u16string& s) {
  return reinterpret_cast<const wchar_t*>(s.c_str());
}
inline std::u16string U(const wchar_t* s, size_t n) {
  return std::u16string(reinterpret_cast<const char16_t*>(s), n);
}
inline std::u16string U(const wchar_t* s) {
  return U(s, wcslen(s));
}

// The full path of the file itself that File names, a link followed to its
// target as the system resolves it for an open handle of it
// (GetFinalPathNameByHandleW); found when first asked for and the same from
// then on, so that the stamp, the reading and the save all go to that file.
// A file that cannot be opened (a new one) is its own full path.
const std::u16string& TargetPath(const TFileRef& file);

// An absolute path as the system calls take it: from 248 units on (the limit
// of folder names) with the \\?\ prefix, so that long paths work whatever the
// system's settings; shorter ones and relative ones as they are.
std::u16string SystemPath(std::u16string_view path);

// The system's message for an error code, for the messages of exceptions.
std::string ErrorText(DWORD error);
// Throws tw::EInOutError with What and the system's message for Error.
[[noreturn]] void ThrowError(const char* what, DWORD error = GetLastError());

// The tables of code page Number as the system converts it: every byte and
// every pair after a lead byte that MultiByteToWideChar (refusing invalid
// bytes) makes one unit of and WideCharToMultiByte (without best-fit
// mapping, without the default character) gives back as the same bytes.
std::unique_ptr<tw::TCodePage> SystemCodePage(UINT number);

// Puts the console modes found at start back; safe to call from any thread
// and more than once.
void RestoreConsoleModes() noexcept;

// The Ctrl+C, Ctrl+Break or close event held while a file is taken up: an
// event object that is set once one is held, and whether one is.
HANDLE CtrlWakeEvent() noexcept;
bool CtrlHeld() noexcept;

// Marks the stretch in which the program thread writes its output, so that
// a held event can cancel a write that cannot go on (a full pipe whose
// reader stopped).
void BeginOutputWrite() noexcept;
void EndOutputWrite() noexcept;

}  // namespace plat::win32
