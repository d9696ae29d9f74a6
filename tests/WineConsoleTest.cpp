// Tauschwerk.exe on a real console: Wine gives a program started on a
// pseudo-terminal a console on that terminal, so keys reach it through
// ReadConsoleInputW and Ctrl+C through its console handler. The bytes on the
// terminal carry Wine's cursor sequences, so the texts are matched, not screens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "PtyHarness.h"
#include "TestUtil.h"

using namespace twtest;

namespace {

const std::string kExe = TW_WINE_EXE;
const std::string kRunner = TW_WINE_RUN;
// The Wine state lies in the build folder of the program.
const std::string kWineBuild = kExe.substr(0, kExe.rfind('/'));

const std::string kPause =
    "Taste dr\xC3\xBC"
    "cken zum Fortsetzen...";
const std::string kList = "S Hallo\nE Servus\n";
const std::string kBad = "\xEF\xBB\xBFHallo \xFF";  // not UTF-8 after the mark: a read error

// Wine starts slowly, the more so on a loaded machine.
constexpr int kTimeoutMs = 90000;

int CountOf(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size())) ++n;
  return n;
}

// The program under Wine on a terminal of Rows rows, in WorkDir.
TPty RunOnConsole(const std::vector<std::string>& args, int rows, const std::string& workDir) {
  TPtyOptions o;
  o.Rows = rows;
  o.Columns = 80;
  o.WorkDir = workDir;
  o.TimeoutMs = kTimeoutMs;
  return TPty::Child(
      [&args] {
        std::vector<std::string> all = {"sh", kRunner, kWineBuild, kExe};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv("/bin/sh", argv.data());
        return 127;
      },
      o);
}

// The files of one walk in a fresh folder: a read error first, then a file
// with a replacement.
struct TWalkFolder {
  TWalkFolder() {
    WriteFile(Dir / "l.dat", kList);
    WriteFile(Dir / "a.txt", kBad);
    WriteFile(Dir / "b.txt", "Hallo");
  }
  TTempDir Dir;
};

class WineConsole : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Wine's server and its helpers start here, away from any test's
    // terminal, so that none of them holds it or ends with it.
    const std::string warm =
        "sh '" + kRunner + "' '" + kWineBuild + "' '" + kExe + "' /? </dev/null >/dev/null 2>&1";
    ASSERT_EQ(std::system(warm.c_str()), 0);
  }
};

}  // namespace

TEST_F(WineConsole, HelpPagerWaitsForAKeyAndEscapeGoesOnLikeAnyKey) {
  for (const std::string key : {"x", " ", "\x1b"}) {
    SCOPED_TRACE("key " + std::to_string(static_cast<unsigned char>(key[0])));
    TTempDir dir;
    // 25 rows: one pause, before the examples (the same count as on Linux).
    TPty pty = RunOnConsole({"/?"}, 25, dir.Path());
    ASSERT_TRUE(pty.WaitFor(kPause)) << pty.Output();
    EXPECT_EQ(pty.Output().find("Beispiel1:"), std::string::npos);  // it waits
    pty.Send(key);
    const TExitStatus st = pty.Wait();
    ASSERT_FALSE(st.TimedOut) << pty.Output();
    EXPECT_TRUE(st.Exited);
    EXPECT_EQ(st.Code, 0);
    const std::string out = pty.Output();
    EXPECT_EQ(CountOf(out, kPause), 1);
    const size_t end = out.find("Beispiel3: Tauschwerk.exe c:\\doks\\test.txt");
    EXPECT_NE(end, std::string::npos) << out;
    EXPECT_LT(out.find(kPause), out.find("Beispiel1:"));
  }
}

TEST_F(WineConsole, AnotherKeyAtAReadErrorGoesOnToTheNextFile) {
  TWalkFolder f;
  TPty pty = RunOnConsole({"*.txt", "/Ll.dat"}, 24, f.Dir.Path());
  ASSERT_TRUE(pty.WaitFor("Lesefehler! (Taste)...")) << pty.Output();
  pty.Send("x");
  const TExitStatus st = pty.Wait();
  ASSERT_FALSE(st.TimedOut) << pty.Output();
  EXPECT_TRUE(st.Exited);
  EXPECT_EQ(st.Code, 1);
  const std::string out = pty.Output();
  EXPECT_NE(out.find("b.txt\"..."), std::string::npos) << out;
  EXPECT_NE(out.find("Ver\xC3\xA4ndert!"), std::string::npos) << out;
  EXPECT_NE(out.find("Von 2 Dateien wurde 1 ge\xC3\xA4ndert!"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(f.Dir / "a.txt"), kBad);
  EXPECT_EQ(ReadFile(f.Dir / "b.txt"), "Servus\r\n");
  EXPECT_EQ(ListNames(f.Dir.Path()), (std::vector<std::string>{"a.txt", "b.txt", "l.dat"}));
}

TEST_F(WineConsole, EscapeAtAReadErrorEndsTheWalk) {
  TWalkFolder f;
  TPty pty = RunOnConsole({"*.txt", "/Ll.dat"}, 24, f.Dir.Path());
  ASSERT_TRUE(pty.WaitFor("Lesefehler! (Taste)...")) << pty.Output();
  pty.Send("\x1b");
  const TExitStatus st = pty.Wait();
  ASSERT_FALSE(st.TimedOut) << pty.Output();
  EXPECT_TRUE(st.Exited);
  EXPECT_EQ(st.Code, 1);
  const std::string out = pty.Output();
  EXPECT_NE(out.find("Es wurde durch den Benutzer abgebrochen!"), std::string::npos) << out;
  EXPECT_NE(out.find("Von 1 Datei wurden 0 ge\xC3\xA4ndert!"), std::string::npos) << out;
  EXPECT_EQ(out.find("b.txt\"..."), std::string::npos) << out;
  EXPECT_EQ(ReadFile(f.Dir / "a.txt"), kBad);
  EXPECT_EQ(ReadFile(f.Dir / "b.txt"), "Hallo");
  // The next file may have been made ready while the prompt waited; its
  // temporary file is gone.
  EXPECT_EQ(ListNames(f.Dir.Path()), (std::vector<std::string>{"a.txt", "b.txt", "l.dat"}));
}

TEST_F(WineConsole, CtrlCAtAPromptEndsAtOnce) {
  TWalkFolder f;
  TPty pty = RunOnConsole({"*.txt", "/Ll.dat"}, 24, f.Dir.Path());
  ASSERT_TRUE(pty.WaitFor("Lesefehler! (Taste)...")) << pty.Output();
  pty.Send("\x03");
  const TExitStatus st = pty.Wait();
  ASSERT_FALSE(st.TimedOut) << pty.Output();
  EXPECT_TRUE(st.Exited);
  // Windows ends the program with 0xC000013A; Wine hands on its low byte.
  EXPECT_EQ(st.Code, 0x3A);
  const std::string out = pty.Output();
  EXPECT_EQ(out.find("abgebrochen!"), std::string::npos) << out;  // no summary either
  EXPECT_EQ(out.find("ge\xC3\xA4ndert!"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(f.Dir / "a.txt"), kBad);
  EXPECT_EQ(ReadFile(f.Dir / "b.txt"), "Hallo");
  EXPECT_EQ(ListNames(f.Dir.Path()), (std::vector<std::string>{"a.txt", "b.txt", "l.dat"}));
}

TEST_F(WineConsole, ATestRunShowsItsLinesInColourOnTheConsole) {
  // The console's attributes reach the terminal as Wine's colour sequences:
  // bright red for the removed line, bright green for the added one, the
  // plain colours again before the summary.
  TTempDir dir;
  WriteFile(dir / "l.dat", kList);
  WriteFile(dir / "a.txt", "eins\r\nHallo\r\n");
  TPty pty = RunOnConsole({"a.txt", "/Ll.dat", "/T"}, 24, dir.Path());
  const TExitStatus st = pty.Wait();
  ASSERT_FALSE(st.TimedOut) << pty.Output();
  EXPECT_TRUE(st.Exited);
  EXPECT_EQ(st.Code, 0);
  const std::string out = pty.Output();
  const size_t context = out.find(" eins"), removed = out.find("\x1b[91m-Hallo"),
               added = out.find("\x1b[92m+Servus"), plain = out.find("\x1b[m", added),
               summary = out.find("Von 1 Datei w\xC3\xBCrde 1 ge\xC3\xA4ndert!");
  ASSERT_NE(summary, std::string::npos) << out;
  EXPECT_LT(context, removed) << out;
  EXPECT_LT(removed, added) << out;
  EXPECT_LT(added, plain) << out;
  EXPECT_LT(plain, summary) << out;
  EXPECT_EQ(out.find("\x1b[9", 0), removed) << out;  // nothing before it in colour
  EXPECT_EQ(ReadFile(dir / "a.txt"), "eins\r\nHallo\r\n");
  EXPECT_EQ(ListNames(dir.Path()), (std::vector<std::string>{"a.txt", "l.dat"}));
}
