// Keys through a real terminal: ReadKey, EscPressed, the terminal mode and its
// restoring on every end, reading without a terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "PtyHarness.h"
#include "TwKonsole.h"
#include "TwUtils.h"
#include "platform/Process.h"

using twtest::TPty;
using twtest::TPtyOptions;

namespace {

// Runs the console layer in a child on a pseudo-terminal and watches it from the other end.
// Typically the child sets up the console, prints READY, calls the key functions and prints their
// results as markers such as KEY= or ESC=. The test waits for those markers, sends bytes or
// signals in between, and reads the terminal's mode while the child runs and after it has ended.
// Input that depends on key-by-key mode must not be sent before READY, which the child prints
// after its setup.
void Say(const std::string& s) {
  tw::WriteTextLn(tw::FromUtf8(s));
}

// The decimal number keeps the marker plain ASCII whatever character set the child writes in: a
// euro sign is reported as 8364.
std::string Code(char16_t c) {
  return std::to_string(static_cast<int>(c));
}

// LC_ALL and LC_CTYPE are removed because either one, inherited from the test's environment, would
// take precedence over LANG.
TPtyOptions Locale(const std::string& lang) {
  TPtyOptions o;
  o.Unset = {"LC_ALL", "LC_CTYPE"};
  o.Env = {{"LANG", lang}};
  return o;
}

void StartKeys() {
  tw::InitConsole();
  tw::SetProcessedOutput();
  tw::SetProcessedInput();
}

}  // namespace

// Sequences for cursor, function and Alt keys have to be swallowed whole. If one were split, its
// Escape would be reported as 27, or its last letter as the key.
TEST(ConsoleReadKey, GivesTheFirstKeyThatCarriesACharacter) {
  struct Case {
    const char* name;
    std::string first;   // sent at once
    std::string second;  // sent a while later, when not empty
    // A UTF-16 code unit, not a code point. U+1F600 less 0x10000 is 0xF600, whose upper ten bits
    // are 0x3D, so the first unit is 0xD800 + 0x3D = 0xD83D.
    int expected;
    const char* lang;
  } cases[] = {
      {"a letter", "x", "", 'x', "C.UTF-8"},
      {"Escape alone", "\x1b", "", 27, "C.UTF-8"},
      {"Escape twice", "\x1b\x1b", "", 27, "C.UTF-8"},
      {"cursor key before a letter", "\x1b[Aq", "", 'q', "C.UTF-8"},
      {"cursor key with modifiers", "\x1b[1;5Cz", "", 'z', "C.UTF-8"},
      {"function key (SS3)", "\x1bOPq", "", 'q', "C.UTF-8"},
      {"function key (Linux console)", "\x1b[[Ar", "", 'r', "C.UTF-8"},
      {"Delete key", "\x1b[3~d", "", 'd', "C.UTF-8"},
      {"Alt with a key, then a letter", "\x1bx", "y", 'y', "C.UTF-8"},
      {"a cursor key alone, then a letter", "\x1b[B", "w", 'w', "C.UTF-8"},
      {"umlaut in UTF-8", "\xc3\xa4", "", 0xE4, "C.UTF-8"},
      {"euro sign in UTF-8", "\xe2\x82\xac", "", 0x20AC, "de_DE.UTF-8"},
      {"beyond the BMP: high surrogate first", "\xf0\x9f\x98\x80", "", 0xD83D, "C.UTF-8"},
      {"umlaut in Latin-1", "\xe4", "", 0xE4, "de_DE.ISO-8859-1"},
      {"euro sign in Latin-9", "\xa4", "", 0x20AC, "de_DE.ISO-8859-15@euro"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPty pty = TPty::Child(
        [] {
          StartKeys();
          Say("READY");
          // The closing full stop makes the match exact: without it, a search for KEY=12 would
          // also accept KEY=120.
          Say("KEY=" + Code(tw::ReadKey()) + ".");
          return 0;
        },
        Locale(c.lang));
    ASSERT_TRUE(pty.WaitFor("READY"));
    pty.Send(c.first);
    // No marker may appear during this wait. For Alt with x, a KEY=27 or KEY=120 here would mean
    // that part of the sequence was taken for a key.
    if (!c.second.empty()) {
      // The first part must be taken as a whole key, not wait for this one.
      EXPECT_FALSE(pty.WaitFor("KEY=", 300));
      pty.Send(c.second);
    }
    EXPECT_TRUE(pty.WaitFor("KEY=" + std::to_string(c.expected) + ".")) << pty.Output();
    EXPECT_EQ(pty.Wait().Code, 0);
  }
}

// Traced for "ab", Escape, cursor up, "c": the poll discards a and b, stops at the Escape and
// gives true. ReadKey then skips the cursor key and returns c, which is 99.
TEST(ConsoleEscPressed, DrainsTypedAheadKeysAndStopsAfterTheFirstEscape) {
  struct Case {
    const char* name;
    std::string typed;
    bool escape;
    int nextKey;  // what ReadKey gives afterwards; z is typed after the poll
  } cases[] = {
      {"letters only", "ab", false, 'z'},
      {"letters, then Escape", "ab\x1b", true, 'z'},
      {"keys after the Escape stay queued", "ab\x1b\x1b[Ac", true, 'c'},
      {"a second Escape stays queued", "a\x1b\x1b", true, 27},
      {"a cursor key is no Escape", "\x1b[Ax", false, 'z'},
      {"a function key is no Escape", "\x1bOP", false, 'z'},
      {"Alt with a key is no Escape", "\x1bx", false, 'z'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPty pty = TPty::Child(
        [] {
          StartKeys();
          Say("READY");
          while (!tw::KeyPressed()) poll(nullptr, 0, 5);
          poll(nullptr, 0, 200);  // everything typed has arrived
          Say(std::string("ESC=") + (tw::EscPressed() ? "1" : "0") + ".");
          Say("KEY=" + Code(tw::ReadKey()) + ".");
          return 0;
        },
        Locale("C.UTF-8"));
    ASSERT_TRUE(pty.WaitFor("READY"));
    pty.Send(c.typed);
    ASSERT_TRUE(pty.WaitFor("ESC=")) << pty.Output();
    // Sent only once ESC= has been seen, so the poll cannot have drained it. In the other cases
    // nothing more is typed, and the key must come from what the poll left queued.
    if (c.nextKey == 'z') pty.Send("z");
    EXPECT_TRUE(pty.WaitFor("KEY=")) << pty.Output();
    EXPECT_NE(pty.Output().find(std::string("ESC=") + (c.escape ? "1." : "0.")), std::string::npos)
        << pty.Output();
    EXPECT_NE(pty.Output().find("KEY=" + std::to_string(c.nextKey) + "."), std::string::npos)
        << pty.Output();
    EXPECT_EQ(pty.Wait().Code, 0);
  }
}

// Both polls must return at once on an empty queue. They stand in one expression, whose operands
// may be evaluated in either order; with nothing typed, the result is the same.
TEST(ConsoleEscPressed, FalseWhenNothingWasTyped) {
  TPty pty = TPty::Child([] {
    StartKeys();
    Say(std::string("KP=") + (tw::KeyPressed() ? "1" : "0") +
        " ESC=" + (tw::EscPressed() ? "1" : "0") + ".");
    return 0;
  });
  EXPECT_TRUE(pty.WaitFor("KP=0 ESC=0.")) << pty.Output();
  EXPECT_EQ(pty.Wait().Code, 0);
}

// The child is held in ReadKey while its mode is read, then ended in the way the case names. The
// mode is read again after Wait, when the process is gone and any restoring is done.
TEST(ConsoleMode, KeyByKeyWhileRunningAndRestoredOnEveryEnd) {
  enum How { TypeKey, TypeCtrlC, Kill, EndBySignal, Abort };
  struct Case {
    const char* name;
    How how;
    int signal;  // sent, or expected as the cause of the end; 0: a normal end
  } cases[] = {
      {"normal end", TypeKey, 0},
      {"Ctrl+C typed", TypeCtrlC, SIGINT},
      {"SIGINT", Kill, SIGINT},
      {"SIGTERM", Kill, SIGTERM},
      {"SIGHUP", Kill, SIGHUP},
      {"SIGQUIT", Kill, SIGQUIT},
      {"EndBySignal", EndBySignal, SIGTERM},
      {"a crash (abort)", Abort, SIGABRT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const How how = c.how;
    TPty pty = TPty::Child([how] {
      // SIGQUIT and SIGABRT dump core by default; the zero limit keeps these cases from leaving
      // core files behind.
      const rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      StartKeys();
      Say("READY");
      tw::ReadKey();
      // Reached only after the test has sent "k", so the mode while running is checked before the
      // process ends itself.
      if (how == EndBySignal) plat::EndBySignal(SIGTERM);
      if (how == Abort) std::abort();
      return 0;
    });
    ASSERT_TRUE(pty.WaitFor("READY"));
    const twtest::TTermMode running = pty.Mode();
    EXPECT_FALSE(running.Canonical);
    EXPECT_FALSE(running.Echo);
    // Signal keys have to stay enabled although line editing and echo are off; otherwise a typed
    // Ctrl+C would arrive as the plain character 3 and not as SIGINT.
    EXPECT_TRUE(running.Signals);
    switch (c.how) {
      case TypeKey:
      case EndBySignal:
      case Abort:
        pty.Send("k");
        break;
      case TypeCtrlC:
        pty.Send("\x03");
        break;
      case Kill:
        pty.Kill(c.signal);
        break;
    }
    const twtest::TExitStatus st = pty.Wait();
    ASSERT_FALSE(st.TimedOut);
    if (c.signal == 0) {
      EXPECT_TRUE(st.Exited);
      EXPECT_EQ(st.Code, 0);
    } else {
      // Restoring the mode must not hide the cause: the parent still has to see a death by this
      // signal and not an ordinary exit code.
      EXPECT_EQ(st.Signal, c.signal);
    }
    const twtest::TTermMode after = pty.Mode();
    EXPECT_TRUE(after.Canonical);
    EXPECT_TRUE(after.Echo);
    EXPECT_TRUE(after.Signals);
  }
}

// Runs the program itself without arguments. No key is ever sent, so a pause for one would show up
// as a timeout.
TEST(ConsoleMode, TheProgramLeavesTheTerminalAsItFoundIt) {
  TPtyOptions o;
  o.Rows = 500;  // whatever it shows fits without a pause for a key
  TPty pty = TPty::Binary({}, o);
  const twtest::TExitStatus st = pty.Wait();
  ASSERT_FALSE(st.TimedOut);
  EXPECT_TRUE(st.Exited);
  EXPECT_NE(pty.Output().find("Tauschwerk V1.22 ("), std::string::npos) << pty.Output();
  EXPECT_TRUE(pty.Mode().Canonical);
  EXPECT_TRUE(pty.Mode().Echo);
}

TEST(ConsoleWithoutTerminal, NothingBlocks) {
  twtest::TTempDir dir;
  TPtyOptions o;
  o.StdinNull = true;
  o.StdoutPath = dir / "out";
  TPty pty = TPty::Child(
      [] {
        StartKeys();
        // Three separate statements fix the order of the calls, which the operands of a single
        // expression would not.
        const bool kp = tw::KeyPressed();
        const bool esc = tw::EscPressed();
        const char16_t key = tw::ReadKey();
        Say(std::string("KP=") + (kp ? "1" : "0") + " ESC=" + (esc ? "1" : "0") +
            " KEY=" + Code(key) + ".");
        return 0;
      },
      o);
  const twtest::TExitStatus st = pty.Wait();
  ASSERT_FALSE(st.TimedOut);
  EXPECT_EQ(st.Code, 0);
  // At the end of input ReadKey gives 0 instead of waiting, and neither poll reports a key.
  EXPECT_EQ(twtest::ReadFile(dir / "out"), "KP=0 ESC=0 KEY=0.\r\n");
  // The terminal was never standard input, so it was left alone.
  EXPECT_TRUE(pty.Mode().Canonical);
}

TEST(ConsoleWithoutTerminal, ABackgroundJobReadsNoKeysAndLeavesTheModeAlone) {
  TPty pty = TPty::Child([] {
    const pid_t job = fork();
    if (job == 0) {
      // In a group of its own the job is in the background, where reading the terminal raises
      // SIGTTIN and changing its mode SIGTTOU. Either would stop the job by default, and the
      // waitpid below, which does not report stops, would go on waiting.
      setpgid(0, 0);  // no longer the terminal's foreground
      StartKeys();
      Say(std::string("BG KP=") + (tw::KeyPressed() ? "1" : "0") + " KEY=" + Code(tw::ReadKey()) +
          ".");
      // Leaves without the exit handlers and buffered output that fork copied from the parent.
      _exit(0);
    }
    int st = 0;
    waitpid(job, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 1;
  });
  // The newline completes a line in canonical mode, so there is input a read could fetch; the job
  // must still report no key.
  pty.Send("x\n");
  EXPECT_TRUE(pty.WaitFor("BG KP=0 KEY=0.")) << pty.Output();
  const twtest::TExitStatus st = pty.Wait();
  EXPECT_EQ(st.Code, 0);
  EXPECT_TRUE(pty.Mode().Canonical);
  EXPECT_TRUE(pty.Mode().Echo);
}

// A size counts only if rows and columns are both above zero and standard output is the terminal.
// Otherwise NoConsole is set and WindowHeight is 0.
TEST(ConsoleWindow, SizeFromTheTerminalOnStandardOutput) {
  struct Case {
    int rows, columns;
    bool redirected;
    const char* expected;
  } cases[] = {
      {30, 100, false, "NC=0 WH=30."},
      {0, 80, false, "NC=1 WH=0."},
      {24, 0, false, "NC=1 WH=0."},
      {24, 80, true, "NC=1 WH=0."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    twtest::TTempDir dir;
    TPtyOptions o;
    o.Rows = c.rows;
    o.Columns = c.columns;
    if (c.redirected) o.StdoutPath = dir / "out";
    TPty pty = TPty::Child(
        [] {
          tw::InitConsole();
          const std::string s = std::string("NC=") + (tw::NoConsole ? "1" : "0") +
                                " WH=" + std::to_string(tw::WindowHeight) + ".";
          // Descriptor 2 still leads to the terminal when standard output is a file, so the test
          // sees the marker in every case.
          return write(2, s.data(), s.size()) == static_cast<ssize_t>(s.size()) ? 0 : 1;
        },
        o);
    EXPECT_TRUE(pty.WaitFor(c.expected)) << pty.Output();
    EXPECT_EQ(pty.Wait().Code, 0);
  }
}

namespace {

// Polls the terminal's mode until it is (or is not) canonical; false after
// the harness bound.
bool WaitForCanonical(TPty& pty, bool canonical) {
  // 500 rounds with 10 ms between them, so about five seconds.
  for (int i = 0; i < 500; ++i) {
    if (pty.Mode().Canonical == canonical) return true;
    poll(nullptr, 0, 10);
  }
  return false;
}

}  // namespace

TEST(ConsoleMode, CtrlZGivesTheShellItsModeAndContinuingTakesItBack) {
  // The child plays the shell: the program runs as its foreground job.
  TPty pty = TPty::Child([] {
    const pid_t job = fork();
    if (job == 0) {
      // Its own process group lets Ctrl+Z stop the job alone; in a shared group the child playing
      // the shell would be stopped too.
      setpgid(0, 0);
      // The new group is still in the background here, and tcsetpgrp from there raises SIGTTOU,
      // which would stop the job before it owns the terminal. The default action is put back right
      // afterwards.
      signal(SIGTTOU, SIG_IGN);
      tcsetpgrp(0, getpid());
      signal(SIGTTOU, SIG_DFL);
      StartKeys();
      // The job is a grandchild of the test, which needs this number to send SIGCONT to it.
      Say("READY " + std::to_string(getpid()) + ".");
      Say("KEY=" + Code(tw::ReadKey()) + ".");
      std::exit(0);
    }
    int st = 0;
    while (waitpid(job, &st, 0) == job && !WIFEXITED(st) && !WIFSIGNALED(st)) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 1;
  });
  ASSERT_TRUE(pty.WaitFor("READY "));
  // Makes sure the whole number has arrived before it is parsed.
  ASSERT_TRUE(pty.WaitFor("."));
  const std::string& out = pty.Output();
  // Skips the six characters of "READY "; for "READY 1234." the text from there to the full stop
  // is 1234.
  const size_t at = out.find("READY ") + 6;
  const pid_t job = std::stoi(out.substr(at, out.find('.', at) - at));
  ASSERT_FALSE(pty.Mode().Canonical);
  pty.Send("\x1a");  // Ctrl+Z
  // Stopping happens some time after the byte is sent, so the mode is polled and not read once.
  // The same holds after SIGCONT.
  EXPECT_TRUE(WaitForCanonical(pty, true));
  EXPECT_TRUE(pty.Mode().Echo);
  kill(job, SIGCONT);
  EXPECT_TRUE(WaitForCanonical(pty, false));
  EXPECT_FALSE(pty.Mode().Echo);
  pty.Send("k");
  // The ReadKey call that was stopped goes on waiting after the continue and returns the k, 107.
  EXPECT_TRUE(pty.WaitFor("KEY=107.")) << pty.Output();
  EXPECT_EQ(pty.Wait().Code, 0);
  EXPECT_TRUE(pty.Mode().Canonical);
}
