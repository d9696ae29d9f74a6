// Ctrl+C, SIGTERM and SIGHUP (minimal until the terminal adapter exists).
#include <csignal>
#include <cstdlib>

#include "platform/Process.h"

namespace plat {
void InstallSignalHandlers() {}
void BeginFileSection() {}
void EndFileSection() {}
bool SignalPending() { return false; }
void EndBySignal(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  std::_Exit(128 + signal);
}
}  // namespace plat
