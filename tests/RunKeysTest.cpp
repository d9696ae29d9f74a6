// Keys during the run, through a real pseudo-terminal: Escape at an error
// prompt, another key there, and Escape typed before the walk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <optional>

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

// The list and the files in a fresh folder, and the program started there on a
// terminal, its standard output going to the file "out". The files are
// read-only: their mode must come back whatever happens.
struct TKeysRun {
  explicit TKeysRun(std::initializer_list<std::pair<std::string, std::string>> files,
                    std::string typedAhead = "") {
    WriteFile(Dir / "l.dat", kList);
    for (const auto& [name, bytes] : files) WriteFile(Dir / name, bytes, 0444);
    TPtyOptions o;
    o.WorkDir = Dir.Path();
    o.StdoutPath = Dir / "out";
    o.TypedAhead = std::move(typedAhead);
    Pty.emplace(TPty::Binary({"*.txt", "-Ll.dat"}, o));
  }
  std::string Out() const { return WalkPart(ReadFile(Dir / "out")); }
  TTempDir Dir;
  std::optional<TPty> Pty;
};

}  // namespace

TEST(RunKeys, EscapeAtAReadErrorPromptEndsTheWalk) {
  TKeysRun run({{"a.txt", kBad}, {"b.txt", "Hallo"}});
  TPty& pty = *run.Pty;
  ASSERT_TRUE(pty.WaitFor("\a"));  // the beep before the prompt reaches the terminal
  pty.Send("\x1b");
  const TExitStatus st = pty.Wait();
  ASSERT_TRUE(st.Exited);
  EXPECT_EQ(st.Code, 1);
  EXPECT_EQ(run.Out(), "Suche Dateien...\r\nBearbeite: \"" + run.Dir / "a.txt" +
                           "\"...Lesefehler! (Taste)...\r\n\r\nEs wurde durch den Benutzer "
                           "abgebrochen!\r\nVon 1 Datei wurden 0 geändert!\r\n");
  EXPECT_EQ(ReadFile(run.Dir / "b.txt"), "Hallo");
  EXPECT_EQ(ReadFile(run.Dir / "a.txt"), kBad);
}

TEST(RunKeys, AnotherKeyAtThePromptGoesOn) {
  TKeysRun run({{"a.txt", kBad}, {"b.txt", "Hallo"}});
  TPty& pty = *run.Pty;
  ASSERT_TRUE(pty.WaitFor("\a"));
  pty.Send("\x1b[A", 100);  // a cursor key carries no character: still waiting
  pty.Send("x");
  const TExitStatus st = pty.Wait();
  ASSERT_TRUE(st.Exited);
  EXPECT_EQ(st.Code, 1);
  EXPECT_EQ(run.Out(), "Suche Dateien...\r\nBearbeite: \"" + run.Dir / "a.txt" +
                           "\"...Lesefehler! (Taste)...\r\nBearbeite: \"" + run.Dir / "b.txt" +
                           "\"...Verändert!\r\n\r\nVon 2 Dateien wurde 1 geändert!\r\n");
  EXPECT_EQ(ReadFile(run.Dir / "b.txt"), "Servus\n");
}

TEST(RunKeys, EscapeTypedBeforeTheWalkFindsNothing) {
  // Typed ahead, in the terminal before the program starts: the first poll
  // before the first file sees it.
  TKeysRun run({{"b.txt", "Hallo"}}, "\x1b");
  TPty& pty = *run.Pty;
  const TExitStatus st = pty.Wait();
  ASSERT_TRUE(st.Exited);
  EXPECT_EQ(st.Code, 1);
  EXPECT_EQ(run.Out(),
            "Suche Dateien...\r\n\r\nEs wurde durch den Benutzer abgebrochen!\r\n"
            "Es wurden keine entsprechenden Dateien gefunden!\r\n");
  EXPECT_NE(pty.Output().find('\a'), std::string::npos);  // the beep, on the terminal only
  EXPECT_EQ(ReadFile(run.Dir / "out").find('\a'), std::string::npos);
  EXPECT_EQ(ReadFile(run.Dir / "b.txt"), "Hallo");
}

TEST(RunKeys, CtrlCAtAPromptEndsAtOnceWithTheModeSetBack) {
  TKeysRun run({{"a.txt", kBad}});
  TPty& pty = *run.Pty;
  ASSERT_TRUE(pty.WaitFor("\a"));
  pty.Send("\x03");
  const TExitStatus st = pty.Wait(3000);
  EXPECT_FALSE(st.TimedOut);
  EXPECT_EQ(st.Signal, SIGINT);
  EXPECT_TRUE(pty.Mode().Canonical && pty.Mode().Echo);
  struct stat sb {};
  stat((run.Dir / "a.txt").c_str(), &sb);
  EXPECT_EQ(sb.st_mode & 07777, 0444u);
  EXPECT_EQ(ListNames(run.Dir.Path()), (std::vector<std::string>{"a.txt", "l.dat", "out"}));
}
