// The help screen written to redirected output: every byte, no pause, no BEL.
#include <gtest/gtest.h>

#include <string>

#include "HelpText.h"
#include "TestUtil.h"

using namespace twtest;

namespace {

// Runs the binary as a separate process and compares its captured output with the banner, the help
// text and, after an error, the message. The last test runs a renamed copy, because the help takes
// its program and list names from the binary.
const char kBanner[] =
    "\r\nTauschwerk V1.22 (";  // the build tag that follows depends on the compiler

}  // namespace

TEST(HelpScreen, RedirectedOutputIsTheWholeHelpByteForByte) {
  struct Case {
    const char* option;
  } cases[] = {{"-?"}, {"-H"}, {"-h"}, {"--help"}};
  for (const Case& c : cases) {
    const TRunResult r = RunProgram(BinaryPath(), {c.option}, "");
    EXPECT_EQ(r.ExitCode, 0) << c.option;
    // A search backwards from position 0 can only match at the start, so this is a prefix check.
    ASSERT_EQ(r.Out.rfind(kBanner, 0), 0u) << c.option;
    EXPECT_EQ(r.Out, BannerBlock() + kHelp) << c.option;
    EXPECT_EQ(r.Out.find('\a'), std::string::npos) << c.option;
    EXPECT_EQ(r.Out.find("Taste"), std::string::npos) << c.option;
  }
}

TEST(HelpScreen, ShownForAnErrorItIsFollowedByTheMessage) {
  const TRunResult r = RunProgram(BinaryPath(), {}, "");
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Out,
            BannerBlock() + kHelp + "Es muss eine Indatei oder Wildcards angegeben werden!\r\n");
  EXPECT_EQ(r.Out.find('\a'), std::string::npos);  // the beep goes to the terminal only
}

TEST(HelpScreen, DefaultListNameFollowsTheBinarysName) {
  TTempDir dir;
  const std::string copy = dir / "ersetz";
  // The copy needs its execute bits to be started. No ersetz.dat is written beside it: the help
  // must appear without a list file.
  WriteFile(copy, ReadFile(BinaryPath()), 0755);
  const TRunResult r = RunProgram(copy, {"-?"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_NE(r.Out.find("Syntax: ersetz <Indatei> [-G] [-L] [-V] [-T] [-W] [-?|-H]\r\n"),
            std::string::npos);
  EXPECT_NE(r.Out.find("die Listendatei \"ersetz.dat\" im\r\n"), std::string::npos);
  EXPECT_NE(r.Out.find("Beispiel3: ersetz /home/doks/test.txt"), std::string::npos);
}
