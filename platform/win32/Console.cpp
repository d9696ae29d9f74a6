// The Windows console beneath the console layer: the window's size, key
// events through ReadConsoleInputW, output in the console's output code page
// (the ANSI code page when redirected), and MessageBeep.
#include "platform/Console.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>

#include "TwErrors.h"
#include "platform/Process.h"
#include "platform/win32/Win32.h"

namespace plat {
namespace {

HANDLE gIn = INVALID_HANDLE_VALUE;
HANDLE gOut = INVALID_HANDLE_VALUE;
bool gInitDone = false;
bool gKeysReadable = false;  // standard input is a console
UINT gCodePage = CP_ACP;

// The modes found before the program changed them, restored on every end.
DWORD gSavedInMode = 0, gSavedOutMode = 0;
std::atomic<bool> gInModeSaved{false}, gOutModeSaved{false};
bool gExitHookSet = false;

void EnsureInit() {
  if (!gInitDone) InitTerminal();
}

void RestoreAtExit() {
  win32::RestoreConsoleModes();
}

void HookExit() {
  if (gExitHookSet) return;
  gExitHookSet = true;
  std::atexit(RestoreAtExit);
}

bool IsHigh(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLow(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// The text in the output code page; a character that page cannot show, and
// an unpaired surrogate, becomes "?", never a look-alike.
std::string Encode(std::u16string_view s) {
  // Code pages of one or two bytes hold no character beyond the BMP: one "?"
  // for the pair, not one for each of its units.
  const bool wide = gCodePage == CP_UTF8 || gCodePage == CP_UTF7 || gCodePage == 54936;
  std::u16string text;
  text.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsHigh(s[i]) && i + 1 < s.size() && IsLow(s[i + 1])) {
      if (wide) {
        text += s[i];
        text += s[i + 1];
      } else {
        text += u'?';
      }
      ++i;
    } else {
      text += IsHigh(s[i]) || IsLow(s[i]) ? u'?' : s[i];
    }
  }
  if (text.empty()) return {};
  const wchar_t* w = reinterpret_cast<const wchar_t*>(text.data());
  const int n = static_cast<int>(text.size());
  // UTF-8 and UTF-7 take neither flags nor a replacement character.
  const bool plain = gCodePage == CP_UTF8 || gCodePage == CP_UTF7;
  DWORD flags = plain ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* replacement = plain ? nullptr : "?";
  int bytes = WideCharToMultiByte(gCodePage, flags, w, n, nullptr, 0, replacement, nullptr);
  if (bytes == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
    // Some code pages refuse flags and a replacement of their own.
    flags = 0;
    replacement = nullptr;
    bytes = WideCharToMultiByte(gCodePage, flags, w, n, nullptr, 0, replacement, nullptr);
  }
  if (bytes <= 0) win32::ThrowError("Die Ausgabe ist nicht umwandelbar");
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(gCodePage, flags, w, n, out.data(), bytes, replacement, nullptr);
  return out;
}

}  // namespace

namespace win32 {
void RestoreConsoleModes() noexcept {
  if (gInModeSaved) SetConsoleMode(gIn, gSavedInMode);
  if (gOutModeSaved) SetConsoleMode(gOut, gSavedOutMode);
}
}  // namespace win32

void InitTerminal() {
  gInitDone = true;
  gIn = GetStdHandle(STD_INPUT_HANDLE);
  gOut = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  gKeysReadable = gIn != nullptr && gIn != INVALID_HANDLE_VALUE && GetConsoleMode(gIn, &mode);
  const bool outConsole =
      gOut != nullptr && gOut != INVALID_HANDLE_VALUE && GetConsoleMode(gOut, &mode);
  // GetConsoleOutputCP gives 0 in a process without a console.
  gCodePage = outConsole ? GetConsoleOutputCP() : 0;
  if (gCodePage == 0) gCodePage = GetACP();
}

bool OutputWindowSize(int& rows, int& columns) {
  EnsureInit();
  rows = columns = 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(gOut, &info)) return false;
  if (info.dwMaximumWindowSize.X <= 0 || info.dwMaximumWindowSize.Y <= 0) return true;
  rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  columns = info.srWindow.Right - info.srWindow.Left + 1;
  return true;
}

void EnableProcessedOutput() {
  EnsureInit();
  DWORD mode = 0;
  if (!GetConsoleMode(gOut, &mode)) return;
  if (!gOutModeSaved) {
    gSavedOutMode = mode;
    gOutModeSaved = true;
    HookExit();
  }
  SetConsoleMode(gOut, mode | ENABLE_PROCESSED_OUTPUT);
}

void EnableKeyInput() {
  EnsureInit();
  DWORD mode = 0;
  if (!gKeysReadable || !GetConsoleMode(gIn, &mode)) return;
  if (!gInModeSaved) {
    gSavedInMode = mode;
    gInModeSaved = true;
    HookExit();
  }
  // Ctrl+C reaches the handler instead of the input queue.
  SetConsoleMode(gIn, mode | ENABLE_PROCESSED_INPUT);
}

bool OutputIsUtf8() {
  EnsureInit();
  return gCodePage == CP_UTF8;
}

std::string EncodeOutput(std::u16string_view s) {
  EnsureInit();
  return Encode(s);
}

// Handles are not numbers that a file of the program's own could take over:
// a missing standard handle stays missing, and writing to it fails.
void OpenMissingStandardStreams() {}

// All of it, or the error of the write that failed.
static bool WriteAll(HANDLE h, std::string_view bytes, DWORD& error) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      error = GetLastError();
      return false;
    }
    done += written;
  }
  return true;
}

void WriteOutput(std::string_view bytes) {
  EnsureInit();
  DWORD error = 0;
  win32::BeginOutputWrite();
  const bool ok = WriteAll(gOut, bytes, error);
  win32::EndOutputWrite();
  // A held Ctrl+C cancelled a write that could not go on.
  if (!ok && win32::CtrlHeld()) throw tw::TSignalExit{SIGINT};
  if (!ok)
    throw tw::EOutputError("Die Ausgabe ist nicht schreibbar (" + win32::ErrorText(error) + ")");
}

void WriteErrorOutput(std::string_view bytes) {
  DWORD error = 0;
  WriteAll(GetStdHandle(STD_ERROR_HANDLE), bytes, error);
}

std::string OutputCharset() {
  EnsureInit();
  return "CP" + std::to_string(gCodePage);
}

bool KeyWaiting() {
  EnsureInit();
  DWORD n = 0;
  return gKeysReadable && GetNumberOfConsoleInputEvents(gIn, &n) && n > 0;
}

bool ReadKeyEvent(TKeyEvent& key) {
  EnsureInit();
  if (!gKeysReadable) return false;
  for (;;) {
    if (win32::CtrlHeld()) throw tw::TSignalExit{SIGINT};
    HANDLE wait[2] = {gIn, win32::CtrlWakeEvent()};
    const DWORD n = wait[1] != nullptr ? 2 : 1;
    const DWORD r = WaitForMultipleObjects(n, wait, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0 + 1) continue;  // the held event: thrown above
    if (r != WAIT_OBJECT_0) return false;
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputW(gIn, &record, 1, &got)) {
      gKeysReadable = false;
      return false;
    }
    if (got == 0) continue;
    // One record, whatever its kind: the console layer skips those without a character.
    const bool down = record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown;
    key.Char = down ? static_cast<char16_t>(record.Event.KeyEvent.uChar.UnicodeChar) : 0;
    key.Escape = down && record.Event.KeyEvent.wVirtualKeyCode == VK_ESCAPE;
    // A console fed from a terminal can give Escape without its character;
    // it still is Escape to every prompt.
    if (key.Escape && key.Char == 0) key.Char = 27;
    return true;
  }
}

void Beep() {
  MessageBeep(MB_OK);
}

void SetOutputColour(TTextColour colour) {
  EnsureInit();
  // The console's own colours, as they were before the first change.
  static WORD plain = 0;
  static bool known = false;
  if (!known) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(gOut, &info)) return;
    plain = info.wAttributes;
    known = true;
  }
  const WORD background = plain & 0xF0;
  WORD a = plain;
  if (colour == TTextColour::Red) a = background | FOREGROUND_RED | FOREGROUND_INTENSITY;
  if (colour == TTextColour::Green) a = background | FOREGROUND_GREEN | FOREGROUND_INTENSITY;
  SetConsoleTextAttribute(gOut, a);
}

}  // namespace plat
