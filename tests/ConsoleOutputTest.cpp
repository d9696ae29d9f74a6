// Output through the console layer: the locale's character set, line ends,
// the bell to the terminal only, and failed writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "PtyHarness.h"
#include "TwErrors.h"
#include "TwKonsole.h"

using twtest::TPty;
using twtest::TPtyOptions;

namespace {

const char16_t kSample[] = u"<Ver\u00e4ndert \u20ac x\xDC80y \U0001F600>";
const std::string kSampleUtf8 = "<Ver\xc3\xa4ndert \xe2\x82\xac x?y \xf0\x9f\x98\x80>";
const std::string kSampleLatin1 = "<Ver\xe4ndert ? x?y ?>";
const std::string kSampleLatin9 = "<Ver\xe4ndert \xa4 x?y ?>";

}  // namespace

TEST(ConsoleCharset, FollowsTheLocaleRedirectedOrNot) {
  struct Case {
    std::optional<std::string> lcAll, lcCtype, lang;
    const std::string& expected;
  } cases[] = {
      {{}, {}, {}, kSampleUtf8},
      {{}, {}, "C", kSampleUtf8},
      {{}, {}, "POSIX", kSampleUtf8},
      {{}, {}, "en_US.ANSI_X3.4-1968", kSampleUtf8},
      {{}, {}, "de_DE", kSampleUtf8},
      {{}, {}, "de_DE.UTF-8", kSampleUtf8},
      {{}, {}, "de_DE.utf8", kSampleUtf8},
      {{}, {}, "de_DE.NICHTDA", kSampleUtf8},
      {{}, {}, "de_DE.ISO-8859-1", kSampleLatin1},
      {{}, {}, "de_DE.ISO-8859-15@euro", kSampleLatin9},
      {{}, "de_DE.ISO-8859-1", "C.UTF-8", kSampleLatin1},
      {"C.UTF-8", "de_DE.ISO-8859-1", "de_DE.ISO-8859-1", kSampleUtf8},
      {"", {}, "de_DE.ISO-8859-1", kSampleLatin1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lcAll.value_or("-") + " / " + c.lcCtype.value_or("-") + " / " +
                 c.lang.value_or("-"));
    twtest::TTempDir dir;
    TPtyOptions o;
    o.StdoutPath = dir / "out";
    const auto set = [&o](const char* name, const std::optional<std::string>& v) {
      if (v)
        o.Env.emplace_back(name, *v);
      else
        o.Unset.push_back(name);
    };
    set("LC_ALL", c.lcAll);
    set("LC_CTYPE", c.lcCtype);
    set("LANG", c.lang);
    TPty pty = TPty::Child(
        [] {
          tw::InitConsole();
          tw::WriteText(kSample);
          tw::WriteTextLn(u"");
          tw::WriteTextLn(u"Ende");
          return 0;
        },
        o);
    EXPECT_EQ(pty.Wait().Code, 0);
    EXPECT_EQ(twtest::ReadFile(dir / "out"), c.expected + "\r\nEnde\r\n");
  }
}

TEST(ConsoleCharset, TheSameOnATerminal) {
  TPtyOptions o;
  o.Unset = {"LC_ALL", "LC_CTYPE"};
  o.Env = {{"LANG", "de_DE.ISO-8859-1"}};
  TPty pty = TPty::Child(
      [] {
        tw::InitConsole();
        tw::WriteText(kSample);
        return 0;
      },
      o);
  EXPECT_EQ(pty.Wait().Code, 0);
  EXPECT_NE(pty.Output().find(kSampleLatin1), std::string::npos) << pty.Output();
}

TEST(ConsoleBeep, ReachesTheTerminalAndNeverRedirectedOutput) {
  {
    TPty pty = TPty::Child([] {
      tw::InitConsole();
      tw::WriteText(u"A");
      tw::Beep();
      tw::WriteText(u"B");
      return 0;
    });
    EXPECT_EQ(pty.Wait().Code, 0);
    EXPECT_EQ(pty.Output(), "A\aB");
  }
  {
    twtest::TTempDir dir;
    TPtyOptions o;
    o.StdoutPath = dir / "out";
    TPty pty = TPty::Child(
        [] {
          tw::InitConsole();
          tw::WriteTextLn(u"A");
          tw::Beep();
          tw::WriteTextLn(u"B");
          return 0;
        },
        o);
    EXPECT_EQ(pty.Wait().Code, 0);
    EXPECT_EQ(pty.Output(), "\a");
    EXPECT_EQ(twtest::ReadFile(dir / "out"), "A\r\nB\r\n");
  }
}

TEST(ConsoleBeep, NothingWithoutAControllingTerminal) {
  twtest::TTempDir dir;
  const std::string out = dir / "out";
  TPty pty = TPty::Child([&out] {
    const pid_t p = fork();
    if (p == 0) {
      setsid();  // a session of its own, without a terminal
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      tw::InitConsole();
      tw::Beep();
      tw::WriteTextLn(u"fertig");
      _exit(0);
    }
    int st = 0;
    waitpid(p, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 1;
  });
  EXPECT_EQ(pty.Wait().Code, 0);
  EXPECT_EQ(pty.Output().find('\a'), std::string::npos);
  EXPECT_EQ(twtest::ReadFile(out), "fertig\r\n");
}

TEST(ConsoleWrite, AFailedWriteThrows) {
  enum Target { BrokenPipe, FullDisk, Closed };
  struct Case {
    const char* name;
    Target target;
  } cases[] = {{"broken pipe", BrokenPipe}, {"full disk", FullDisk}, {"closed", Closed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Target target = c.target;
    TPty pty = TPty::Child([target] {
      if (target == BrokenPipe) {
        int p[2];
        if (pipe(p) != 0) return 2;
        close(p[0]);
        dup2(p[1], 1);
        close(p[1]);
      } else if (target == FullDisk) {
        const int fd = open("/dev/full", O_WRONLY);
        if (fd < 0) return 3;
        dup2(fd, 1);
        close(fd);
      } else {
        close(1);
      }
      tw::InitConsole();
      try {
        tw::WriteTextLn(u"Bearbeite");
      } catch (const tw::EInOutError& e) {
        const std::string s = std::string("THREW ") + e.what();
        return write(2, s.data(), s.size()) > 0 ? 0 : 4;
      }
      return 1;
    });
    const twtest::TExitStatus st = pty.Wait();
    EXPECT_TRUE(st.Exited);  // not ended by SIGPIPE
    EXPECT_EQ(st.Code, 0);
    EXPECT_NE(pty.Output().find("THREW "), std::string::npos) << pty.Output();
  }
}
