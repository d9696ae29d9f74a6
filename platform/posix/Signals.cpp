// Ctrl+C, SIGTERM, SIGHUP, SIGQUIT and SIGXCPU: the terminal is restored
// before the process ends by the signal; while a file is taken up the signal
// is held until the file is complete.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/Process.h"
#include "platform/posix/Terminal.h"

namespace plat {
namespace {

// SIGQUIT (Ctrl+\) is included: it would otherwise leave the terminal without
// echo and could cut a save short; so is SIGXCPU, which a soft limit of CPU
// time sends.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU};

volatile sig_atomic_t gSectionDepth = 0;
volatile sig_atomic_t gHeld = 0;
int gWake[2] = {-1, -1};

[[noreturn]] void EndNow(int signal) noexcept {
  posix::RestoreTerminal();
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

void OnEndSignal(int signal) {
  if (gSectionDepth > 0) {
    if (gHeld == 0) gHeld = signal;
    const int saved = errno;
    if (gWake[1] >= 0) {
      const char b = 1;
      [[maybe_unused]] const ssize_t n = write(gWake[1], &b, 1);
    }
    errno = saved;
    return;
  }
  EndNow(signal);
}

// Ctrl+Z: the shell gets its terminal mode back while the program is stopped,
// and the program its key-by-key mode when it continues in the foreground.
void OnStop(int) {
  const int saved = errno;
  posix::RestoreTerminal();
  ::signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);  // stopped here until continued
  sigprocmask(SIG_BLOCK, &set, nullptr);
  struct sigaction again = {};
  again.sa_handler = OnStop;
  sigemptyset(&again.sa_mask);
  again.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &again, nullptr);
  posix::ReapplyKeyMode();
  errno = saved;
}

void OnContinue(int) {
  const int saved = errno;
  posix::ReapplyKeyMode();
  errno = saved;
}

// A crash must not leave the terminal without echo either.
void OnFault(int signal) {
  posix::RestoreTerminal();
  ::signal(signal, SIG_DFL);
  raise(signal);  // delivered when the handler returns
}

void Install(int signal, void (*handler)(int), bool onlyOverDefault) {
  struct sigaction old = {};
  if (sigaction(signal, nullptr, &old) != 0) return;
  // A signal ignored from the start (nohup, a background job of a script)
  // stays ignored; a fault handler of a debugging tool stays in place.
  if (old.sa_handler == SIG_IGN) return;
  if (onlyOverDefault && ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL)) return;
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int s : kEndSignals) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

}  // namespace

namespace posix {
int SignalWakeFd() noexcept {
  return gWake[0];
}
int HeldSignal() noexcept {
  return gHeld;
}
}  // namespace posix

void InstallSignalHandlers() {
  // A broken pipe is a failed write, reported as such, not a silent end; so
  // is a file that would grow past the file size limit (EFBIG).
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  if (gWake[0] < 0 && pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) gWake[0] = gWake[1] = -1;
  for (int s : kEndSignals) Install(s, OnEndSignal, false);
  Install(SIGTSTP, OnStop, false);
  Install(SIGCONT, OnContinue, false);
  for (int s : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) Install(s, OnFault, true);
}

void BeginFileSection() {
  gSectionDepth = gSectionDepth + 1;
}

void EndFileSection() {
  if (gSectionDepth > 0) gSectionDepth = gSectionDepth - 1;
  if (gSectionDepth == 0 && gHeld != 0) EndBySignal(gHeld);
}

bool SignalPending() {
  return gHeld != 0;
}

void EndBySignal(int signal) {
  EndNow(signal);
}

}  // namespace plat
