// The running process on POSIX: arguments, executable path, conventions.
#include "platform/Process.h"

#include <unistd.h>

#include <vector>

#include "TwErrors.h"
#include "TwTextEncoding.h"
#include "platform/posix/Folder.h"

namespace plat {
namespace {
std::vector<std::u16string> gArguments;
}

void SetArguments(int argc, char** argv) {
  gArguments.clear();
  for (int i = 1; i < argc; ++i) gArguments.push_back(tw::DecodeFileName(argv[i]));
}

const std::vector<std::u16string>& Arguments() {
  return gArguments;
}

// The shell has split the command line already.
bool WholeCommandLine(std::u16string&) {
  return false;
}

std::u16string ExecutablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) throw tw::EInOutError("Der Pfad des Programms ist nicht bestimmbar");
    if (static_cast<size_t>(n) < buf.size())
      return tw::DecodeFileName(std::string_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

size_t OpenFilesLimit() {
  posix::AllowAllDescriptors();
  return posix::DescriptorLimit();
}

uint32_t SuppressCriticalErrors() {
  return 0;
}
void RestoreErrorMode(uint32_t) {}

const TConventions& Conventions() {
  // The quotes keep the shell from expanding the masks; they belong to the examples.
  static const TConventions conventions = {
      u'-',
      true,
      true,
      {u"'/home/test/*.txt'"},
      {u"'/media/stick/*.htm'", u"-G"},
      {u"/home/doks/test.txt", u"-L/home/liste/datei.dat", u"-G", u"-V"},
      u"--help",
      u"--version",
  };
  return conventions;
}

}  // namespace plat
