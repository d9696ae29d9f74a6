// Signals while a file is taken up: held until the file is complete, and a key
// wait inside the section ended at once.
#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>
#include <string>

#include "PtyHarness.h"
#include "TwErrors.h"
#include "TwKonsole.h"
#include "TwUtils.h"
#include "platform/Process.h"

using twtest::TPty;

namespace {

// Checks how a signal behaves around a file section. The child opens the section with
// BeginFileSection and prints a marker; the test then delivers a signal. Inside the section the
// signal only becomes pending: it takes effect at EndFileSection, or leaves ReadKey as a
// TSignalExit. In every case the process must finally die by that same signal.
void Say(const std::string& s) {
  tw::WriteTextLn(tw::FromUtf8(s));
}

// For 0 the byte 3 is typed and the terminal itself turns it into SIGINT, which needs its signal
// keys enabled.
void Deliver(TPty& pty, int signal) {
  if (signal == 0)
    pty.Send("\x03");  // Ctrl+C typed
  else
    pty.Kill(signal);
}

struct SignalCase {
  const char* name;
  int send;      // 0: Ctrl+C typed
  int expected;  // the signal that ends the process
};
const SignalCase kSignals[] = {{"Ctrl+C typed", 0, SIGINT},
                               {"SIGINT", SIGINT, SIGINT},
                               {"SIGTERM", SIGTERM, SIGTERM},
                               {"SIGHUP", SIGHUP, SIGHUP}};

}  // namespace

TEST(FileSection, ASignalIsHeldUntilTheSectionEnds) {
  for (const SignalCase& c : kSignals) {
    SCOPED_TRACE(c.name);
    TPty pty = TPty::Child([] {
      tw::InitConsole();
      tw::SetProcessedInput();
      plat::BeginFileSection();
      Say(std::string("IN pending=") + (plat::SignalPending() ? "1" : "0"));
      while (!plat::SignalPending()) poll(nullptr, 0, 5);
      Say("HELD");  // still running: the file can be completed
      // The held signal is delivered here and ends the process, so the line after it must never
      // show up.
      plat::EndFileSection();
      Say("AFTER");
      return 0;
    });
    ASSERT_TRUE(pty.WaitFor("IN pending=0"));
    Deliver(pty, c.send);
    EXPECT_TRUE(pty.WaitFor("HELD")) << pty.Output();
    const twtest::TExitStatus st = pty.Wait();
    ASSERT_FALSE(st.TimedOut);
    EXPECT_EQ(st.Signal, c.expected);
    EXPECT_EQ(pty.Output().find("AFTER"), std::string::npos);
    EXPECT_TRUE(pty.Mode().Canonical);
    EXPECT_TRUE(pty.Mode().Echo);
  }
}

// ReadKey has to throw both when the signal comes during the wait and when it was already pending,
// where no new signal would wake it.
TEST(FileSection, AKeyWaitThrowsAtOnceAndCleanUpRuns) {
  struct Case {
    const char* name;
    bool beforeTheWait;  // the signal is already held when ReadKey starts
  } cases[] = {{"signal during the wait", false}, {"signal before the wait", true}};
  for (const SignalCase& s : kSignals) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(s.name) + ", " + c.name);
      const bool before = c.beforeTheWait;
      TPty pty = TPty::Child([before] {
        tw::InitConsole();
        tw::SetProcessedInput();
        try {
          // Stands for clean-up code: its destructor runs while the stack unwinds, before the
          // handler is entered.
          struct TRestore {
            ~TRestore() { Say("ATTRIBUTES BACK"); }
          } restore;
          plat::BeginFileSection();
          Say("WAIT");
          if (before) {
            while (!plat::SignalPending()) poll(nullptr, 0, 5);
          }
          tw::ReadKey();
          Say("KEY");
        } catch (const tw::TSignalExit& e) {
          Say("THROWN " + std::to_string(e.Signal) + ".");
          plat::EndBySignal(e.Signal);
        }
        return 0;
      });
      ASSERT_TRUE(pty.WaitFor("WAIT"));
      Deliver(pty, s.send);
      // No key is sent: the wait must end by itself.
      EXPECT_TRUE(pty.WaitFor("THROWN " + std::to_string(s.expected) + ".")) << pty.Output();
      const twtest::TExitStatus st = pty.Wait();
      ASSERT_FALSE(st.TimedOut);
      EXPECT_EQ(st.Signal, s.expected);
      const std::string& out = pty.Output();
      EXPECT_EQ(out.find("KEY"), std::string::npos);
      // Proves that order. If the destructor's text were missing, find would give npos, the
      // largest value, and the comparison would fail.
      EXPECT_LT(out.find("ATTRIBUTES BACK"), out.find("THROWN")) << out;
      EXPECT_TRUE(pty.Mode().Canonical);
    }
  }
}

// The empty pair of calls shows that holding ends with the section: afterwards the signal ends the
// process directly, without an exception, and the terminal mode is still restored.
TEST(FileSection, OutsideASectionASignalEndsAKeyWaitAtOnce) {
  TPty pty = TPty::Child([] {
    tw::InitConsole();
    tw::SetProcessedInput();
    plat::BeginFileSection();
    plat::EndFileSection();
    Say("WAIT");
    tw::ReadKey();
    Say("KEY");
    return 0;
  });
  ASSERT_TRUE(pty.WaitFor("WAIT"));
  pty.Kill(SIGTERM);
  const twtest::TExitStatus st = pty.Wait();
  EXPECT_EQ(st.Signal, SIGTERM);
  EXPECT_EQ(pty.Output().find("KEY"), std::string::npos);
  EXPECT_TRUE(pty.Mode().Echo);
}
