// Test helpers for the Windows build: scoped temporary folders, file bytes,
// attributes, and running the built program with a command line of its own.
#pragma once

#include <windows.h>

#include <string>

namespace twtest {

// A fresh folder below the user's temporary folder, removed with everything
// in it (attributes cleared first) at the end of scope.
class TWinTempDir {
 public:
  TWinTempDir();
  ~TWinTempDir();
  TWinTempDir(const TWinTempDir&) = delete;
  TWinTempDir& operator=(const TWinTempDir&) = delete;
  // Full path without a final delimiter.
  const std::u16string& Path() const { return FPath; }
  std::u16string operator/(const std::u16string& name) const { return FPath + u"\\" + name; }

 private:
  std::u16string FPath;
};

void WriteFileBytes(const std::u16string& path, const std::string& bytes);
std::string ReadFileBytes(const std::u16string& path);
void MakeDir(const std::u16string& path);
DWORD Attributes(const std::u16string& path);
void SetAttributes(const std::u16string& path, DWORD attributes);

// Long paths go to the system with the \\?\ prefix.
std::u16string Long(const std::u16string& path);

struct TWinRun {
  DWORD ExitCode = 0;
  std::string Out;  // everything written to standard output, as bytes
};
// Runs Program (a full path) with the whole command line CommandLine in Cwd,
// standard input from NUL, standard output into a pipe.
TWinRun RunWithCommandLine(const std::u16string& program, const std::u16string& commandLine,
                           const std::u16string& cwd);

// True under Wine, whose file attributes differ from Windows in places.
bool UnderWine();

// The folder of the running test program (the build folder).
std::u16string TestProgramFolder();

}  // namespace twtest
