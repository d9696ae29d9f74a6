// The start-up block, the version line, and how the process ends when something unexpected
// fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "HelpText.h"
#include "TestUtil.h"
#include "TwConst.h"
#include "TwUtils.h"

using namespace twtest;

TEST(Startup, TheBlockBeforeEverythingElse) {
  const TRunResult r = RunProgram(BinaryPath(), {"-?"}, "");
  const std::string block = "\r\nTauschwerk V1.22 (" + tw::ToUtf8(tw::BuildTag()) + ")\r\n" +
                            tw::ToUtf8(tw::kRightsNotice) + " 2006-2019\r\n" +
                            "    E-Mail: " + tw::ToUtf8(tw::kContactMail) +
                            ", Internet: " + tw::ToUtf8(tw::kContactWeb) + "\r\n\r\n";
  EXPECT_EQ(r.Out.substr(0, block.size()), block);
  // The tag names the compiler that built this binary: CI builds with both.
  const std::string tag = tw::ToUtf8(tw::BuildTag());
  EXPECT_TRUE(tag.rfind("g++ ", 0) == 0 || tag.rfind("clang++ ", 0) == 0) << tag;
}

TEST(Startup, VersionIsTheBannersFirstLineAloneWhereTheHelpWouldBe) {
  const std::string version = "Tauschwerk V1.22 (" + tw::ToUtf8(tw::BuildTag()) + ")\r\n";
  const std::string help = BannerBlock() + kHelp;
  const auto unknown = [&](const std::string& p) {
    return help + "Der Parameter \"" + p + "\" existiert nicht!\r\n";
  };
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int exitCode;
  } cases[] = {
      {{"--version"}, version, 0},
      // Read in order like "-?": what follows is not looked at, and it comes
      // before the file count.
      {{"--version", "-q"}, version, 0},
      {{"-G", "-L/nirgends.dat", "-V", "--version", "a", "b"}, version, 0},
      {{"-q", "--version"}, unknown("-Q"), 2},
      {{"-?", "--version"}, help, 0},
      // Only the exact words.
      {{"--Version"}, unknown("--Version"), 2},
      {{"--version=1"}, unknown("--version=1"), 2},
      {{"--versio"}, unknown("--versio"), 2},
      {{"-version"}, unknown("-Version"), 2},
      {{"--HELP"}, unknown("--HELP"), 2},
      {{"--help=1"}, unknown("--help=1"), 2},
      {{"--foo"}, unknown("--foo"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const TRunResult r = RunProgram(BinaryPath(), c.args, "");
    EXPECT_EQ(r.ExitCode, c.exitCode);
    EXPECT_EQ(r.Out, c.out);
  }
  // The name is the binary's, as in the banner.
  TTempDir d;
  WriteFile(d / "ersetz", ReadFile(BinaryPath()), 0755);
  EXPECT_EQ(RunProgram(d / "ersetz", {"--version"}, d.Path()).Out,
            "ersetz V1.22 (" + tw::ToUtf8(tw::BuildTag()) + ")\r\n");
}

TEST(Startup, AnUnexpectedErrorIsReportedAsOneLineAndEndsWithTwo) {
  // A relative mask when the current folder no longer exists: making it
  // absolute fails outside any stage's own handling.
  TTempDir d;
  WriteFile(d / "l.dat", "S a\nE b\n");
  const std::string gone = d / "gone";
  const TRunResult r = RunProgram(BinaryPath(), {"*.txt", "-L" + d / "l.dat"}, "", -1, [&] {
    mkdir(gone.c_str(), 0755);
    if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) _exit(120);
  });
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Out.substr(BannerBlock().size()),
            "\r\nEInOutError: Der aktuelle Ordner ist nicht bestimmbar\r\n");
}

TEST(Startup, OutputThatCannotBeWrittenEndsWithTwoAndTouchesNothing) {
  TTempDir d;
  WriteFile(d / "l.dat", "S Hallo\nE Servus\n");
  WriteFile(d / "a.txt", "Hallo");
  const TRunResult r = RunProgram(BinaryPath(), {"*.txt", "-Ll.dat"}, d.Path(), -1,
                                  [] { dup2(open("/dev/full", O_WRONLY), 1); });
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(ReadFile(d / "a.txt"), "Hallo");
}
