// The paged help on a real pseudo-terminal, and the pager's count per display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "HelpText.h"
#include "PtyHarness.h"
#include "Tauschwerk.h"
#include "TestUtil.h"
#include "TwKonsole.h"

using namespace twtest;

namespace {

const std::string kPause =
    "Taste dr\xC3\xBC"
    "cken zum Fortsetzen...";

int CountOf(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size())) ++n;
  return n;
}

std::string Replaced(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
  return s;
}

// The help with the pause prompt before each of the entries that begin so.
std::string HelpPausedBefore(std::initializer_list<const char*> entries) {
  std::string s = kHelp;
  // Each entry is looked for after the one before, so that an empty entry
  // can be named by what follows it.
  size_t from = 0;
  for (const char* entry : entries) {
    const size_t p = s.find(std::string("\r\n") + entry, from);
    const size_t at = p == std::string::npos ? 0 : p + 2;
    s.insert(at, kPause + "\r\n");
    from = at + kPause.size() + 3;
  }
  return s;
}

struct TPagedRun {
  std::string Out;  // with the terminal's own line-end translation undone
  int Pauses = 0;
  TExitStatus Status;
};

// The binary on a terminal of Rows rows; each pause that Expected holds is
// answered with Key once the output has come that far.
TPagedRun RunPaged(int rows, const std::vector<std::string>& args, const std::string& expected,
                   const std::string& key) {
  TPtyOptions o;
  o.Rows = rows;
  o.Unset = {"LC_ALL", "LC_CTYPE", "LANG"};  // the default character set: UTF-8
  TPty pty = TPty::Binary(args, o);
  const std::string onTerminal = Replaced(expected, "\r\n", "\r\r\n");
  for (size_t p = onTerminal.find(kPause); p != std::string::npos;
       p = onTerminal.find(kPause, p + 1)) {
    // A different output shows in the comparison afterwards.
    if (!pty.WaitFor(onTerminal.substr(0, p + kPause.size()))) break;
    pty.Send(key);
  }
  TPagedRun r;
  r.Status = pty.Wait();
  r.Out = Replaced(pty.Output(), "\r\r\n", "\r\n");
  r.Pauses = CountOf(r.Out, kPause);
  return r;
}

}  // namespace

TEST(HelpPager, PausesWhereTheWindowIsFull) {
  struct Case {
    const char* name;
    int rows;
    std::vector<std::string> args;
    std::string key;
    std::string expected;  // after the banner
    int pauses;
  } cases[] = {
      // The limit is 23: the count reaches it at entry 10, that of -W.
      {"25 rows, a letter", 25, {"-?"}, "x", HelpPausedBefore({"-W          ="}), 1},
      {"25 rows, Escape does not end the help",
       25,
       {"-H"},
       "\x1b",
       HelpPausedBefore({"-W          ="}),
       1},
      // The first entry already reaches the limit of 5.
      {"7 rows open with the pause",
       7,
       {"-h"},
       "x",
       // The empty entries before Beispiel1 and after Beispiel3 open pages too.
       HelpPausedBefore({"Dieses Programm", "Indatei     =", "-L          =", "-V          =",
                         "\r\nBeispiel1:", "\r\n"}),
       6},
      {"50 rows need no pause", 50, {"-?"}, "x", kHelp, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TPagedRun r = RunPaged(c.rows, c.args, BannerBlock() + c.expected, c.key);
    EXPECT_EQ(r.Out, BannerBlock() + c.expected);
    EXPECT_EQ(r.Pauses, c.pauses);
    EXPECT_FALSE(r.Status.TimedOut);
    EXPECT_TRUE(r.Status.Exited);
    EXPECT_EQ(r.Status.Code, 0);
  }
}

TEST(HelpPager, BellBeforeTheHelpOnlyWhenShownForAnError) {
  struct Case {
    std::vector<std::string> args;
    bool bell;
    const char* message;
    int exitCode;
  } cases[] = {
      {{}, true, "Es muss eine Indatei oder Wildcards angegeben werden!\r\n", 2},
      {{"a.txt", "-z"}, true, "Der Parameter \"-Z\" existiert nicht!\r\n", 2},
      {{"-?"}, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string expected = BannerBlock() + (c.bell ? "\a" : "") + kHelp + c.message;
    const TPagedRun r = RunPaged(60, c.args, expected, "x");
    EXPECT_EQ(r.Out, expected);
    EXPECT_EQ(r.Status.Code, c.exitCode);
  }
}

TEST(HelpPager, EveryDisplayCountsFromFourAgain) {
  // In a child: the pager believes in a 25-row console, keys come from
  // /dev/null (no wait), the output goes to a pipe.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    tw::NoConsole = false;
    tw::WindowHeight = 25;
    tw::ShowHelp(false);
    tw::ShowHelp(false);
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // In process the program is the test binary.
  for (size_t p; (p = text.find("tw_tests")) != std::string::npos;)
    text.replace(p, 8, "Tauschwerk");
  const std::string once = HelpPausedBefore({"-W          ="});
  EXPECT_EQ(text, once + once);
}
