// Runs the program, or a piece of it in a forked child, on a fresh
// pseudo-terminal: keys in, bytes out, signals, exit status, terminal mode.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TestUtil.h"  // scratch folders and file bytes

namespace twtest {

struct TPtyOptions {
  int Rows = 24;
  int Columns = 80;
  // Set in (pairs) or removed from (names) the child's environment.
  std::vector<std::pair<std::string, std::string>> Env;
  std::vector<std::string> Unset;
  std::string WorkDir;     // empty: the test's own
  std::string StdoutPath;  // not empty: standard output goes to this file, stdin stays the pty
  bool StdinNull = false;  // standard input from /dev/null
  int TimeoutMs = 5000;    // bound of every wait
  // Keys typed before the child starts: they are in the terminal's input
  // (their echo seen) before it runs, so it finds them whenever it looks.
  std::string TypedAhead;
};

struct TExitStatus {
  bool Exited = false;  // ended by itself; Code holds the exit code
  int Code = -1;
  int Signal = 0;  // ended by this signal
  bool TimedOut = false;
};

// The terminal's local mode as the child left it.
struct TTermMode {
  bool Canonical = false;
  bool Echo = false;
  bool Signals = false;
};

class TPty {
 public:
  // The program itself (TW_BINARY) with these arguments.
  static TPty Binary(const std::vector<std::string>& args, const TPtyOptions& options = {});
  // Body runs in a forked child on the pty; its result is the exit code.
  static TPty Child(const std::function<int()>& body, const TPtyOptions& options = {});

  TPty(TPty&& other) noexcept;
  TPty(const TPty&) = delete;
  TPty& operator=(const TPty&) = delete;
  ~TPty();  // a child still running is killed

  // Keys to the terminal, then a pause of DelayMs.
  void Send(std::string_view bytes, int delayMs = 0);
  // Reads until Text has appeared in the output; false after TimeoutMs
  // (-1: the options' bound) or when the child ended without it.
  bool WaitFor(std::string_view text, int timeoutMs = -1);
  // Everything read so far (after reading what is there now).
  const std::string& Output();
  void Kill(int signal);
  // Reads all output until the child ends; kills it after TimeoutMs.
  TExitStatus Wait(int timeoutMs = -1);
  TTermMode Mode() const;
  pid_t Pid() const { return pid_; }

 private:
  TPty() = default;
  void Start(const std::function<void()>& inChild, const TPtyOptions& options);
  bool ReadSome(int timeoutMs);
  bool Reap(bool block);

  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;  // held, so the mode stays readable after the child ends
  int timeoutMs_ = 5000;
  bool reaped_ = false;
  TExitStatus status_;
  std::string out_;
};

}  // namespace twtest
