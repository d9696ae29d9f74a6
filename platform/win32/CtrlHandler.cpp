// Ctrl+C, Ctrl+Break and closing the console window: outside a file section
// the program ends at once with the console modes restored; while a file is
// taken up the event is held until the file is complete.
#include <atomic>
#include <mutex>

#include "platform/Process.h"
#include "platform/win32/Win32.h"

namespace plat {
namespace {

// What the system's own handling of Ctrl+C gives as exit code.
constexpr UINT kCtrlExitCode = 0xC000013A;

std::mutex gLock;
int gSectionDepth = 0;
std::atomic<bool> gHeld{false};
HANDLE gWake = nullptr;
HANDLE gProgramThread = nullptr;
bool gWriting = false;  // under gLock

[[noreturn]] void EndNow() {
  win32::RestoreConsoleModes();
  ExitProcess(kCtrlExitCode);
}

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnCtrl(DWORD type) {
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (gSectionDepth > 0) {
      gHeld = true;
      if (gWake != nullptr) SetEvent(gWake);
      if (gWriting && gProgramThread != nullptr) CancelSynchronousIo(gProgramThread);
    }
  }
  if (!gHeld) EndNow();
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) return TRUE;
  // Closing the window, logging off, shutting down: the system ends the
  // process as soon as this returns, so wait here while the main thread
  // completes the file and ends the process itself.
  for (;;) Sleep(INFINITE);
}

}  // namespace

namespace win32 {
HANDLE CtrlWakeEvent() noexcept {
  return gWake;
}
bool CtrlHeld() noexcept {
  return gHeld;
}

void BeginOutputWrite() noexcept {
  std::lock_guard<std::mutex> lock(gLock);
  gWriting = true;
}

void EndOutputWrite() noexcept {
  std::lock_guard<std::mutex> lock(gLock);
  gWriting = false;
}
}  // namespace win32

void InstallSignalHandlers() {
  if (gWake == nullptr) gWake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (gProgramThread == nullptr)
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &gProgramThread,
                    0, FALSE, DUPLICATE_SAME_ACCESS);
  SetConsoleCtrlHandler(OnCtrl, TRUE);
}

void BeginFileSection() {
  std::lock_guard<std::mutex> lock(gLock);
  ++gSectionDepth;
}

void EndFileSection() {
  bool end = false;
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (gSectionDepth > 0) --gSectionDepth;
    end = gSectionDepth == 0 && gHeld;
  }
  if (end) EndNow();
}

bool SignalPending() {
  return gHeld;
}

void EndBySignal(int) {
  EndNow();
}

}  // namespace plat
