// Keys during the run, through a real pseudo-terminal: Escape at an error
// prompt, another key there, and Escape typed before the walk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "PtyHarness.h"
#include "TestUtil.h"

using namespace twtest;

namespace {

const std::string kList = "S Hallo\nE Servus\n";
const std::string kBad = "\xEF\xBB\xBFHallo \xFF";  // not UTF-8 after the mark: a read error

// The output after "Suche Dateien..."; standard output goes to a file so the
// bytes are the program's own, while keys come from the terminal.
std::string WalkPart(const std::string& out) {
  const size_t at = out.find("Suche Dateien...");
  return at == std::string::npos ? out : out.substr(at);
}

}  // namespace

TEST(RunKeys, EscapeAtAReadErrorPromptEndsTheWalk) {
  TTempDir d;
  WriteFile(d / "l.dat", kList);
  WriteFile(d / "a.txt", kBad);
  WriteFile(d / "b.txt", "Hallo");
  TPtyOptions o;
  o.WorkDir = d.Path();
  o.StdoutPath = d / "out";
  TPty pty = TPty::Binary({"*.txt", "-Ll.dat"}, o);
  ASSERT_TRUE(pty.WaitFor("\a"));  // the beep before the prompt reaches the terminal
  pty.Send("\x1b");
  const TExitStatus st = pty.Wait();
  ASSERT_TRUE(st.Exited);
  EXPECT_EQ(st.Code, 1);
  EXPECT_EQ(WalkPart(ReadFile(d / "out")),
            "Suche Dateien...\r\nBearbeite: \"" + d / "a.txt" +
                "\"...Lesefehler! (Taste)...\r\n\r\nEs wurde durch den Benutzer abgebrochen!\r\n"
                "Von 1 Datei wurden 0 geändert!");
  EXPECT_EQ(ReadFile(d / "b.txt"), "Hallo");
  EXPECT_EQ(ReadFile(d / "a.txt"), kBad);
}

TEST(RunKeys, AnotherKeyAtThePromptGoesOn) {
  TTempDir d;
  WriteFile(d / "l.dat", kList);
  WriteFile(d / "a.txt", kBad);
  WriteFile(d / "b.txt", "Hallo");
  TPtyOptions o;
  o.WorkDir = d.Path();
  o.StdoutPath = d / "out";
  TPty pty = TPty::Binary({"*.txt", "-Ll.dat"}, o);
  ASSERT_TRUE(pty.WaitFor("\a"));
  pty.Send("\x1b[A", 100);  // a cursor key carries no character: still waiting
  pty.Send("x");
  const TExitStatus st = pty.Wait();
  ASSERT_TRUE(st.Exited);
  EXPECT_EQ(st.Code, 1);
  EXPECT_EQ(WalkPart(ReadFile(d / "out")),
            "Suche Dateien...\r\nBearbeite: \"" + d / "a.txt" +
                "\"...Lesefehler! (Taste)...\r\nBearbeite: \"" + d / "b.txt" +
                "\"...Verändert!\r\n\r\nVon 2 Dateien wurde 1 geändert!");
  EXPECT_EQ(ReadFile(d / "b.txt"), "Servus\r\n");
}

TEST(RunKeys, EscapeTypedBeforeTheWalkFindsNothing) {
  TTempDir d;
  WriteFile(d / "l.dat", kList);
  WriteFile(d / "b.txt", "Hallo");
  TPtyOptions o;
  o.WorkDir = d.Path();
  o.StdoutPath = d / "out";
  TPty pty = TPty::Binary({"*.txt", "-Ll.dat"}, o);
  pty.Send("\x1b");  // typed ahead: the first poll before the first file sees it
  const TExitStatus st = pty.Wait();
  ASSERT_TRUE(st.Exited);
  EXPECT_EQ(st.Code, 1);
  EXPECT_EQ(WalkPart(ReadFile(d / "out")),
            "Suche Dateien...\r\n\r\nEs wurde durch den Benutzer abgebrochen!\r\n"
            "Es wurden keine entsprechenden Dateien gefunden!\r\n");
  EXPECT_NE(pty.Output().find('\a'), std::string::npos);  // the beep, on the terminal only
  EXPECT_EQ(ReadFile(d / "out").find('\a'), std::string::npos);
  EXPECT_EQ(ReadFile(d / "b.txt"), "Hallo");
}

TEST(RunKeys, CtrlCAtAPromptEndsAtOnceWithTheModeSetBack) {
  TTempDir d;
  WriteFile(d / "l.dat", kList);
  WriteFile(d / "a.txt", kBad, 0444);
  TPtyOptions o;
  o.WorkDir = d.Path();
  o.StdoutPath = d / "out";
  TPty pty = TPty::Binary({"*.txt", "-Ll.dat"}, o);
  ASSERT_TRUE(pty.WaitFor("\a"));
  pty.Send("\x03");
  const TExitStatus st = pty.Wait(3000);
  EXPECT_FALSE(st.TimedOut);
  EXPECT_EQ(st.Signal, SIGINT);
  EXPECT_TRUE(pty.Mode().Canonical && pty.Mode().Echo);
  struct stat sb {};
  stat((d / "a.txt").c_str(), &sb);
  EXPECT_EQ(sb.st_mode & 07777, 0444u);
  EXPECT_EQ(ListNames(d.Path()), (std::vector<std::string>{"a.txt", "l.dat", "out"}));
}
