// The running process on Windows: the whole command line, the executable's
// path, the command-line conventions and the critical-error mode.
#include "platform/Process.h"

#include <cstdint>
#include <vector>

#include "TwErrors.h"
#include "platform/win32/Win32.h"

namespace plat {

// The program splits GetCommandLineW itself; the run-time's argv is not used.
void SetArguments(int, char**) {}

const std::vector<std::u16string>& Arguments() {
  static const std::vector<std::u16string> none;
  return none;
}

bool WholeCommandLine(std::u16string& line) {
  line = win32::U(GetCommandLineW());
  return true;
}

std::u16string ExecutablePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) win32::ThrowError("Der Pfad des Programms ist nicht bestimmbar");
    if (n < buf.size()) return win32::U(buf.data(), n);
    buf.resize(buf.size() * 2);  // cut off: try again with more room
  }
}

// Handles have no limit of the kind that would make the walk cut short.
size_t OpenFilesLimit() {
  return SIZE_MAX;
}

uint32_t SuppressCriticalErrors() {
  const UINT old = SetErrorMode(SEM_FAILCRITICALERRORS);
  SetErrorMode(old | SEM_FAILCRITICALERRORS);
  return old;
}

void RestoreErrorMode(uint32_t saved) {
  SetErrorMode(saved);
}

const TConventions& Conventions() {
  static const TConventions conventions = {
      u'/',
      false,
      false,
      {u"c:\\test\\*.txt"},
      {u"a:\\*.htm", u"/G"},
      {u"c:\\doks\\test.txt", u"/Lc:\\liste\\datei.dat", u"/G", u"/V"},
      nullptr,  // "/?" and "/H" are the help here; no long words
      nullptr,
  };
  return conventions;
}

}  // namespace plat
