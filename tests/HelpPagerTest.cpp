// The paged help on a real pseudo-terminal, and the pager's count per display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "HelpText.h"
#include "Tauschwerk.h"
#include "TestUtil.h"
#include "TwKonsole.h"

using namespace twtest;

namespace {

const std::string kPause =
    "Taste dr\xC3\xBC"
    "cken zum Fortsetzen...";

// The binary on a terminal of the given size; answers each pause prompt with Key.
class TPtyRun {
 public:
  TPtyRun(int rows, const std::vector<std::string>& args, std::string key) : FKey(std::move(key)) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = 80;
    FPid = forkpty(&FMaster, nullptr, nullptr, &ws);
    if (FPid == 0) {
      // The default character set: UTF-8 output whatever the caller's locale.
      unsetenv("LC_ALL");
      unsetenv("LC_CTYPE");
      unsetenv("LANG");
      const std::string binary = BinaryPath();
      std::vector<char*> argv{const_cast<char*>(binary.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      _exit(122);
    }
  }

  ~TPtyRun() {
    if (FMaster >= 0) close(FMaster);
    if (FPid > 0 && !FReaped) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
  }

  // Reads to the end, answering every pause that appears. False when the
  // program stops writing without ending (a safety bound, not a timing check).
  bool Finish() {
    size_t answered = 0;
    char buf[4096];
    for (;;) {
      for (size_t p; (p = FOut.find(kPause, answered)) != std::string::npos;) {
        answered = p + kPause.size();
        ++FPauses;
        if (write(FMaster, FKey.data(), FKey.size()) < 0) return false;
      }
      pollfd pfd{FMaster, POLLIN, 0};
      if (poll(&pfd, 1, 20000) <= 0) return false;
      const ssize_t n = read(FMaster, buf, sizeof buf);
      if (n <= 0) break;  // EIO once the program has ended
      FOut.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(FPid, &status, 0);
    FReaped = true;
    FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }

  // The output with the terminal's own line-end translation undone.
  std::string Out() const {
    std::string s = FOut;
    for (size_t p; (p = s.find("\r\r\n")) != std::string::npos;) s.erase(p, 1);
    return s;
  }
  int Pauses() const { return FPauses; }
  int ExitCode() const { return FExitCode; }

 private:
  std::string FKey;
  int FMaster = -1;
  pid_t FPid = -1;
  bool FReaped = false;
  std::string FOut;
  int FPauses = 0;
  int FExitCode = -1;
};

std::string WithoutPauses(std::string s) {
  const std::string pause = kPause + "\r\n";
  for (size_t p; (p = s.find(pause)) != std::string::npos;) s.erase(p, pause.size());
  return s;
}

}  // namespace

TEST(HelpPager, TwentyFiveRowsPauseOnceBeforeTheEmptyEntryTen) {
  struct Case {
    const char* name;
    std::string key;
  } cases[] = {{"a letter continues", "x"}, {"Escape continues too", "\x1b"}};
  std::string expected = BannerBlock() + kHelp;
  const std::string entry10 = "\r\n\r\nBeispiel1:";  // end of entry 9, the empty entry 10
  const size_t at = expected.find(entry10);
  ASSERT_NE(at, std::string::npos);
  expected.insert(at + 2, kPause + "\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPtyRun run(25, {"-?"}, c.key);
    ASSERT_TRUE(run.Finish()) << run.Out();
    EXPECT_EQ(run.Pauses(), 1);
    EXPECT_EQ(run.Out(), expected);
    EXPECT_EQ(run.ExitCode(), 0);
  }
}

TEST(HelpPager, SevenRowsOpenWithThePause) {
  TPtyRun run(7, {"-h"}, "x");
  ASSERT_TRUE(run.Finish()) << run.Out();
  EXPECT_EQ(run.Out().rfind(BannerBlock() + kPause + "\r\nDieses Programm", 0), 0u) << run.Out();
  // Before entries 1, 5, 7 (ten lines), 8 and 12.
  EXPECT_EQ(run.Pauses(), 5);
  EXPECT_EQ(WithoutPauses(run.Out()), BannerBlock() + kHelp);
  EXPECT_EQ(run.ExitCode(), 0);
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
    TPtyRun run(60, c.args, "x");
    ASSERT_TRUE(run.Finish()) << run.Out();
    EXPECT_EQ(run.Pauses(), 0);
    const std::string bell = c.bell ? "\a" : "";
    EXPECT_EQ(run.Out(), BannerBlock() + bell + kHelp + c.message);
    EXPECT_EQ(run.ExitCode(), c.exitCode);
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
  std::string once = kHelp;
  once.insert(once.find("\r\n\r\nBeispiel1:") + 2, kPause + "\r\n");
  EXPECT_EQ(text, once + once);
}
