// The start-up block, and how the process ends when something unexpected fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
  EXPECT_EQ(tw::ToUtf8(tw::BuildTag()).rfind("g++ ", 0), 0u);
}

TEST(Startup, AnUnexpectedErrorIsReportedAsOneLineAndEndsWithTwo) {
  // A relative mask when the current folder no longer exists: making it
  // absolute fails outside any stage's own handling.
  TTempDir d;
  WriteFile(d / "l.dat", "S a\nE b\n");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    const std::string gone = d / "gone";
    mkdir(gone.c_str(), 0755);
    if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) _exit(120);
    setsid();
    const std::string list = "-L" + d / "l.dat";
    execl(BinaryPath().c_str(), BinaryPath().c_str(), "*.txt", list.c_str(), nullptr);
    _exit(122);
  }
  close(out[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(got.substr(BannerBlock().size()),
            "\r\nEInOutError: Der aktuelle Ordner ist nicht bestimmbar\r\n");
}

TEST(Startup, OutputThatCannotBeWrittenEndsWithTwoAndTouchesNothing) {
  TTempDir d;
  WriteFile(d / "l.dat", "S Hallo\nE Servus\n");
  WriteFile(d / "a.txt", "Hallo");
  const pid_t pid = fork();
  if (pid == 0) {
    const int full = open("/dev/full", O_WRONLY);
    dup2(full, 1);
    if (chdir(d.Path().c_str()) != 0) _exit(120);
    setsid();
    execl(BinaryPath().c_str(), BinaryPath().c_str(), "*.txt", "-Ll.dat", nullptr);
    _exit(122);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(ReadFile(d / "a.txt"), "Hallo");
}
