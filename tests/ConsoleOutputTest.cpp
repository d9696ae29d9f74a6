// Output through the console layer: the locale's character set, line ends,
// the bell to the terminal only, and failed writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PtyHarness.h"
#include "TestUtil.h"
#include "TwErrors.h"
#include "TwKonsole.h"
#include "TwUtils.h"
#include "platform/Process.h"

using twtest::TPty;
using twtest::TPtyOptions;

namespace {

// Checks the bytes the console layer really puts out. A child points its descriptor 1 at a
// terminal, file, pipe, socket or named pipe and writes through the tw functions; the test
// collects the other end and compares it byte for byte. When standard output is redirected or
// broken, the child reports over descriptor 2, which still reaches the pseudo-terminal. The later
// tests share MakeOutput and ReadWrites, and there the test must close its copy of the child's end
// after the fork.
const char16_t kSample[] = u"<Ver\u00e4ndert \u20ac x\xDC80y \U0001F600>";
// The lone low surrogate U+DC80 has no valid encoding and becomes a question mark even in UTF-8.
// In the Latin sets the emoji gives one question mark, not one for each half of its pair.
const std::string kSampleUtf8 = "<Ver\xc3\xa4ndert \xe2\x82\xac x?y \xf0\x9f\x98\x80>";
const std::string kSampleLatin1 = "<Ver\xe4ndert ? x?y ?>";
// Latin-9 has the euro sign at 0xA4; Latin-1 has none and gets a question mark for it.
const std::string kSampleLatin9 = "<Ver\xe4ndert \xa4 x?y ?>";

}  // namespace

// LC_ALL comes before LC_CTYPE, and that before LANG; an empty LC_ALL counts as not set, so the
// last case falls through to LANG. C, POSIX, plain ASCII, an unknown set or no set at all lead to
// UTF-8.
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
    // A variable without a value is actively removed, since the child would otherwise inherit the
    // one from the test's environment.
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
    // The exact match also shows that WriteText adds no line end, and that WriteTextLn ends lines
    // with CR LF even in a file.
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
    // The bell must stand between the letters, so text written before Beep may not be held back
    // and overtaken by it.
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
    // With output in a file the bell still goes to the terminal, and nothing else does.
    EXPECT_EQ(pty.Output(), "\a");
    EXPECT_EQ(twtest::ReadFile(dir / "out"), "A\r\nB\r\n");
  }
}

TEST(ConsoleBeep, NothingWithoutAControllingTerminal) {
  twtest::TTempDir dir;
  const std::string out = dir / "out";
  TPty pty = TPty::Child([&out] {
    // setsid fails for the leader of a process group; a freshly forked process never is one.
    const pid_t p = fork();
    if (p == 0) {
      // Descriptors 0 and 2 still point at the pseudo-terminal, but it is no longer the
      // controlling terminal, so Beep has nowhere to ring.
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

// The child's exit code tells what went wrong: 1 means no exception came, 2 and 3 that the output
// could not be prepared, 4 that the report could not be written.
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
        // With no reading end left, a write fails with EPIPE and raises SIGPIPE, which would kill
        // the child unless it is ignored or blocked.
        close(p[0]);
        dup2(p[1], 1);
        close(p[1]);
      } else if (target == FullDisk) {
        // Opening this device works, but every write to it fails with ENOSPC, as on a full disk.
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
        // Descriptor 1 is the broken one, so the report goes out over 2.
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

namespace {

// Kinds of standard output: written at once (a file), without waiting (a
// pipe, a socket) or waited on before every piece (a named pipe).
enum class TOut { File, Pipe, Stream, Packets, Fifo };

struct TOutCase {
  const char* name;
  TOut kind;
};
const TOutCase kOutputs[] = {{"file", TOut::File},
                             {"pipe", TOut::Pipe},
                             {"stream socket", TOut::Stream},
                             {"packet socket", TOut::Packets},
                             {"named pipe", TOut::Fifo}};

// An output of KIND for a child: the child's end goes onto its descriptor 1,
// the test reads the other (or the file "out" in Dir).
struct TOutput {
  // -1 means there is no descriptor: a file has no Reader, and a failed setup leaves Child at -1,
  // which the tests check first. Both descriptors are the caller's to close.
  int Child = -1, Reader = -1;
};

TOutput MakeOutput(TOut kind, const twtest::TTempDir& dir) {
  TOutput o;
  int p[2] = {-1, -1};
  switch (kind) {
    case TOut::File:
      o.Child = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      break;
    case TOut::Pipe:
      if (pipe(p) != 0) break;
      fcntl(p[1], F_SETPIPE_SZ, 4096);  // one page: full again and again
      o.Reader = p[0];
      o.Child = p[1];
      break;
    case TOut::Stream:
    case TOut::Packets:
      // SOCK_SEQPACKET keeps message boundaries, so one write arrives as one read; a stream may
      // join or split them.
      if (socketpair(AF_UNIX, kind == TOut::Stream ? SOCK_STREAM : SOCK_SEQPACKET, 0, p) != 0)
        break;
      o.Reader = p[0];
      o.Child = p[1];
      break;
    case TOut::Fifo: {
      const std::string path = dir / "fifo";
      if (mkfifo(path.c_str(), 0600) != 0) break;
      // The order matters: a non-blocking open for reading succeeds without a writer, and the open
      // for writing then finds a reader. The other way round, the blocking open for writing would
      // wait forever.
      o.Reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
      o.Child = open(path.c_str(), O_WRONLY);
      // Clears O_NONBLOCK again, so that later reads wait for data and do not fail while the fifo
      // is empty.
      if (o.Reader >= 0) fcntl(o.Reader, F_SETFL, 0);
      break;
    }
  }
  return o;
}

// Every write the reader gets, one entry per read (one per message of a
// packet socket), until the writer is gone.
std::vector<std::string> ReadWrites(int fd) {
  std::vector<std::string> got;
  char buf[65536];
  for (;;) {
    // Gives 0 only when every copy of the writing end is closed. An interrupted read is repeated;
    // any other error ends the loop like an end of data.
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
      got.emplace_back(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR)
      break;
  }
  return got;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const std::string& p : parts) all += p;
  return all;
}

}  // namespace

TEST(ConsoleWrite, EveryKindOfOutputGetsEveryByteInOrder) {
  // Short lines, and a text far larger than a pipe holds: written in parts
  // as the reader makes room.
  std::u16string large;
  // The length counts UTF-16 units; the umlauts take two bytes each, so the UTF-8 text is longer
  // still.
  for (int i = 0; large.size() < 300000; ++i)
    large += u"Zeile " + tw::FromUtf8(std::to_string(i)) + u" äöü ";
  std::string expected;
  for (int i = 0; i < 500; ++i)
    expected += "Bearbeite: \"" + std::to_string(i) + "\"...Belassen!\r\n";
  const std::string largeUtf8 = tw::ToUtf8(large);
  for (const TOutCase& c : kOutputs) {
    SCOPED_TRACE(c.name);
    twtest::TTempDir dir;
    const TOutput out = MakeOutput(c.kind, dir);
    ASSERT_GE(out.Child, 0);
    const bool packets = c.kind == TOut::Packets;
    const int child = out.Child;
    TPty pty = TPty::Child([child, packets, &large] {
      dup2(child, 1);
      tw::InitConsole();
      for (int i = 0; i < 500; ++i)
        tw::WriteTextLn(u"Bearbeite: \"" + tw::FromUtf8(std::to_string(i)) + u"\"...Belassen!");
      if (!packets) tw::WriteText(large);  // a packet is no larger than the socket holds
      return 0;
    });
    // As long as this copy is open, ReadWrites never sees the end of the data.
    close(out.Child);
    std::vector<std::string> got;
    // Reading comes before Wait: a child facing a full pipe cannot finish until someone makes
    // room.
    if (out.Reader >= 0) got = ReadWrites(out.Reader);
    EXPECT_EQ(pty.Wait().Code, 0);
    const std::string all = out.Reader >= 0 ? Joined(got) : twtest::ReadFile(dir / "out");
    EXPECT_EQ(all, packets ? expected : expected + largeUtf8);
    // Each text in one write: nothing can come between its parts.
    if (packets) {
      // 500 calls have to arrive as exactly 500 messages, each with its line end in the same
      // write.
      ASSERT_EQ(got.size(), 500u);
      EXPECT_EQ(got[7], "Bearbeite: \"7\"...Belassen!\r\n");
    }
    if (out.Reader >= 0) close(out.Reader);
  }
}

TEST(OutputStalls, ASignalEndsTheWaitForRoomOnEveryOutputThatCanStall) {
  // The signal comes while the output is full, or is already held when it
  // fills: either way the wait for room ends at once.
  for (const TOutCase& c : kOutputs) {
    // A regular file takes every write without waiting for a reader, so there is no wait to end.
    if (c.kind == TOut::File) continue;
    for (const bool before : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (before ? ", held before" : ", during the wait"));
      twtest::TTempDir dir;
      const TOutput out = MakeOutput(c.kind, dir);
      ASSERT_GE(out.Child, 0);
      const int child = out.Child;
      TPty pty = TPty::Child([child, before] {
        dup2(child, 1);
        tw::InitConsole();
        // From here on a signal is held and not fatal at once, so it has to surface as TSignalExit
        // from the write.
        plat::BeginFileSection();
        const std::string ready = "READY\r\n";
        if (write(2, ready.data(), ready.size()) < 0) return 3;
        if (before) {
          while (!plat::SignalPending()) poll(nullptr, 0, 5);
        }
        try {
          // Nothing but an exception leaves this loop, so the output is certain to fill up.
          for (;;) tw::WriteTextLn(u"Bearbeite: \"eine Datei\"...Belassen!");
        } catch (const tw::TSignalExit& e) {
          const std::string s = "THROWN " + std::to_string(e.Signal) + ".\r\n";
          if (write(2, s.data(), s.size()) < 0) return 4;
          // Ends the process by the very signal, which the test then finds as the cause in the
          // exit status.
          plat::EndBySignal(e.Signal);
        }
        return 0;
      });
      close(out.Child);
      ASSERT_TRUE(pty.WaitFor("READY"));
      // Nobody reads: once the child sleeps it waits for room, or (held
      // before) it ends by itself once the output is full.
      if (!before) {
        bool sleeping = false;
        // At most 2000 rounds of 5 ms, about ten seconds.
        for (int i = 0; i < 2000 && !sleeping; ++i) {
          const std::string stat = twtest::ReadFile("/proc/" + std::to_string(pty.Pid()) + "/stat");
          // The state letter stands two places after the parenthesis that closes the name, as in
          // "123 (name) S". The search runs from the end because the name may contain parentheses
          // itself.
          const size_t at = stat.rfind(')');
          sleeping = at != std::string::npos && at + 2 < stat.size() && stat[at + 2] == 'S';
          if (!sleeping) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(sleeping);
      }
      pty.Kill(SIGTERM);
      const twtest::TExitStatus st = pty.Wait();
      ASSERT_FALSE(st.TimedOut) << "still waiting for room";
      EXPECT_EQ(st.Signal, SIGTERM);
      EXPECT_NE(pty.Output().find("THROWN 15."), std::string::npos) << pty.Output();
      // The reader stays open until the child is gone; closed earlier, the full output would
      // become a broken one and the write would fail for another reason.
      close(out.Reader);
    }
  }
}
