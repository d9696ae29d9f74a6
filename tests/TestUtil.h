// Test helpers: scoped temporary folders, file bytes, and running the built binary.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace twtest {

// A fresh folder below /tmp, removed with everything in it at the end of scope.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return FPath; }
  std::string operator/(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0644);
std::string ReadFile(const std::string& path);
void MakeDirs(const std::string& path);
// Names in a folder, sorted, without "." and "..".
std::vector<std::string> ListNames(const std::string& folder);
// The permission bits of a file, with its set-id and sticky bits.
mode_t ModeOf(const std::string& path);

struct TRunResult {
  int ExitCode = -1;  // -1 when ended by a signal
  int Signal = 0;
  std::string Out;  // everything written to standard output
};

// Runs Binary with Args in Cwd, standard input from /dev/null, standard output
// captured. AsUid >= 0 runs it as that user and group (from root). InChild, when
// given, runs in the child just before the program starts.
TRunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                      const std::string& cwd, int asUid = -1,
                      const std::function<void()>& inChild = {});

// In a child before the program starts: gives up the controlling terminal, so
// that nothing the program writes to /dev/tty reaches the test's terminal.
// The child stays in the test's session: a session of its own would put it in
// a scheduling group of its own, which CPU load in other groups can starve for
// seconds, far beyond any bound a test waits.
void LeaveTerminal();

// In a child before the program starts: closes every descriptor from 3 on,
// so that the program has only its standard streams, as when started from a
// shell, and a limit of descriptors means what it says.
void KeepOnlyStandardStreams();

// The line the program writes for a file: its name, then how it ended.
std::string Line(const std::string& path, const std::string& result);

// The built binary.
std::string BinaryPath();

// The start-up block the binary prints before anything else.
std::string BannerBlock();

}  // namespace twtest
