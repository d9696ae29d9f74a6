// Standard streams that are closed, full, broken or stalled: the run ends in
// time, names the failure on standard error where it can, gives the right exit
// code, and leaves every file old or new with its mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "TestUtil.h"

using namespace twtest;

namespace {

const std::string kOld = "Hallo";
const std::string kNew = "Servus\n";

std::string FileName(int i, const std::string& prefix) {
  return "f/" + prefix + std::to_string(i) + ".txt";
}

// A folder "f" of COUNT read-only files that all need a change, and the list.
void MakeFiles(const TTempDir& d, int count, const std::string& prefix = "") {
  WriteFile(d / "l.dat", "S Hallo\nE Servus\n");
  MakeDirs(d / "f");
  for (int i = 0; i < count; ++i) WriteFile(d / FileName(i, prefix), kOld, 0444);
}

// How many files hold the new content; every file must hold the old or the
// new one exactly, keep its mode, and no other name may be left in the folder.
int CheckFiles(const TTempDir& d, int count, const std::string& prefix = "") {
  int changed = 0;
  for (int i = 0; i < count; ++i) {
    const std::string path = d / FileName(i, prefix);
    const std::string now = ReadFile(path);
    EXPECT_TRUE(now == kOld || now == kNew) << path << ": " << now;
    if (now == kNew) ++changed;
    struct stat st {};
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0444u) << path;
  }
  EXPECT_EQ(ListNames(d / "f").size(), static_cast<size_t>(count));
  return changed;
}

struct TChild {
  pid_t Pid = -1;
  int Out = -1;  // read end of standard output, when it is a pipe
  int Err = -1;  // read end of standard error
};

// The binary on "f/*.txt" in D; Streams sets up descriptors 0 to 2 in the
// child (standard error is a pipe unless Streams changes it). PipeBytes, when
// not 0, is what the pipe of standard output holds.
TChild Start(const TTempDir& d, const std::function<void(int out, int err)>& streams, bool outPipe,
             int pipeBytes = 0) {
  int out[2] = {-1, -1}, err[2];
  if (outPipe && pipe(out) != 0) throw std::runtime_error("pipe");
  if (outPipe && pipeBytes != 0 && fcntl(out[0], F_SETPIPE_SZ, pipeBytes) < 0)
    throw std::runtime_error("F_SETPIPE_SZ");
  if (pipe(err) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    const int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    dup2(err[1], 2);
    if (outPipe) dup2(out[1], 1);
    streams(out[1], err[1]);
    for (int fd = 3; fd < 256; ++fd) close(fd);
    if (chdir(d.Path().c_str()) != 0) _exit(120);
    LeaveTerminal();
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    unsetenv("LANG");
    execl(BinaryPath().c_str(), BinaryPath().c_str(), "f/*.txt", "-Ll.dat", nullptr);
    _exit(122);
  }
  TChild c;
  c.Pid = pid;
  if (outPipe) {
    close(out[1]);
    c.Out = out[0];
  }
  close(err[1]);
  c.Err = err[0];
  return c;
}

std::string ReadAll(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
      s.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR)
      break;
  }
  close(fd);
  return s;
}

// The state letter of a running process ('R' running, 'S' waiting, ...).
char ProcessState(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

struct TEnd {
  bool Ended = false;  // by itself or by a signal, within the bound
  int Code = -1;
  int Signal = 0;
};

// Waits for the child to end, at most TimeoutMs; a child still running then
// is killed and reported as not ended.
TEnd WaitEnd(pid_t pid, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  TEnd e;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return e;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  e.Ended = true;
  if (WIFEXITED(status)) e.Code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.Signal = WTERMSIG(status);
  return e;
}

}  // namespace

TEST(OutputFails, FullOrClosedBeforeTheFirstFileNothingIsDoneAndStandardErrorSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(int, int)> streams;
    const char* err;
  } cases[] = {
      {">/dev/full",
       [](int, int) {
         const int fd = open("/dev/full", O_WRONLY);
         dup2(fd, 1);
       },
       "Die Ausgabe ist nicht schreibbar: kein Platz mehr auf dem Datenträger\r\n"},
      {">&-", [](int, int) { close(1); },
       "Die Ausgabe ist nicht schreibbar: sie ist geschlossen\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir d;
    MakeFiles(d, 20);
    const TChild child = Start(d, c.streams, false);
    const std::string err = ReadAll(child.Err);
    const TEnd end = WaitEnd(child.Pid, 30000);
    ASSERT_TRUE(end.Ended);
    EXPECT_EQ(end.Code, 2);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(CheckFiles(d, 20), 0);
  }
}

TEST(OutputFails, APipeClosedEarlyEndsTheRunWithExitCode1) {
  // As "| head -c 3000": the reader takes 3,000 bytes and goes. Until it
  // has closed the pipe, the program goes on as long as the pipe has room:
  // it holds one page here, so that how far it gets does not depend on how
  // fast it is.
  TTempDir d;
  MakeFiles(d, 300);
  const int pipeBytes = 4096;
  const TChild child = Start(
      d, [](int, int) {}, true, pipeBytes);
  std::string seen;
  char buf[3000];
  while (seen.size() < sizeof buf) {
    const ssize_t n = read(child.Out, buf, sizeof buf - seen.size());
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  close(child.Out);
  const std::string err = ReadAll(child.Err);
  const TEnd end = WaitEnd(child.Pid, 30000);
  ASSERT_TRUE(end.Ended);
  EXPECT_EQ(end.Code, 1);
  EXPECT_EQ(err, "Die Ausgabe ist nicht schreibbar: der Empfänger hat die Verbindung beendet\r\n");
  // The write that failed reported neither a file error nor a false success.
  int shown = 0;
  for (size_t at = seen.find("Verändert!"); at != std::string::npos;
       at = seen.find("Verändert!", at + 1))
    ++shown;
  const int changed = CheckFiles(d, 300);
  EXPECT_GE(changed, shown);
  // Beyond the lines read: those the pipe held, the line cut short at the
  // 3,000th byte and the file whose line could not be written.
  const std::string line = "Bearbeite: \"" + d / FileName(0, "") + "\"...Verändert!\r\n";
  EXPECT_LE(changed, shown + 2 + pipeBytes / static_cast<int>(line.size()));
  EXPECT_LT(changed, 300);
}

TEST(OutputFails, AllStandardStreamsClosedOverManyFilesEndsAtOnce) {
  // No pipe of the program's own may take the place of standard output: the
  // program would write into it and wait for itself.
  TTempDir d;
  MakeFiles(d, 1500);
  const pid_t pid = fork();
  if (pid == 0) {
    for (int fd = 0; fd < 256; ++fd) close(fd);
    if (chdir(d.Path().c_str()) != 0) _exit(120);
    LeaveTerminal();
    execl(BinaryPath().c_str(), BinaryPath().c_str(), "f/*.txt", "-Ll.dat", nullptr);
    _exit(122);
  }
  const TEnd end = WaitEnd(pid, 30000);
  ASSERT_TRUE(end.Ended);
  EXPECT_EQ(end.Code, 2);
  EXPECT_EQ(CheckFiles(d, 1500), 0);
}

TEST(OutputFails, ClosedStandardInputAndErrorLeaveTheRunAsItIs) {
  TTempDir d;
  MakeFiles(d, 1500);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open((d / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    close(0);
    close(2);
    for (int fd = 3; fd < 256; ++fd) close(fd);
    if (chdir(d.Path().c_str()) != 0) _exit(120);
    LeaveTerminal();
    execl(BinaryPath().c_str(), BinaryPath().c_str(), "f/*.txt", "-Ll.dat", nullptr);
    _exit(122);
  }
  const TEnd end = WaitEnd(pid, 60000);
  ASSERT_TRUE(end.Ended);
  EXPECT_EQ(end.Code, 0);
  EXPECT_EQ(CheckFiles(d, 1500), 1500);
  const std::string out = ReadFile(d / "out");
  const std::string tail = "Von 1.500 Dateien wurden 1.500 geändert!\r\n";
  EXPECT_EQ(out.substr(out.size() - std::min(out.size(), tail.size())), tail);
}

TEST(OutputStalls, ASignalEndsTheRunPromptlyWhileTheReaderHasStopped) {
  // As "| sleep 30": nobody reads, the pipe fills, the program waits to write.
  const int kFiles = 200;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(std::to_string(signal) + " round " + std::to_string(round));
      TTempDir d;
      // Names of other lengths each round, so that the write that finds the
      // pipe full is sometimes a file's first part, sometimes its result.
      const std::string prefix(static_cast<size_t>(round * 5 + signal % 3), 'n');
      MakeFiles(d, kFiles, prefix);
      int out[2];
      ASSERT_EQ(pipe(out), 0);
      // Two pages: the banner fits, the pipe is full a few dozen files later.
      fcntl(out[1], F_SETPIPE_SZ, 8192);
      const TChild child = Start(
          d, [out](int, int) { dup2(out[1], 1); }, false);
      // The test keeps the write end too: when it has no room, neither has
      // the program, and once the program sleeps it waits for the reader.
      bool stalled = false;
      for (int i = 0; i < 6000 && !stalled; ++i) {
        pollfd p = {out[1], POLLOUT, 0};
        stalled = poll(&p, 1, 0) == 0 && ProcessState(child.Pid) == 'S';
        if (!stalled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_TRUE(stalled);
      kill(child.Pid, signal);
      const TEnd end = WaitEnd(child.Pid, 10000);
      close(out[0]);
      close(out[1]);
      close(child.Err);
      ASSERT_TRUE(end.Ended) << "still waiting for the reader";
      EXPECT_EQ(end.Signal, signal);
      EXPECT_LT(CheckFiles(d, kFiles, prefix), kFiles);
    }
  }
}

TEST(OutputWrites, AFileLineIsOneWriteWhereItsVerdictIsKnownAndTwoWhileTheFileIsWorkedOn) {
  // Standard output is a packet socket: every write arrives as one message.
  // Taken up ahead, a file's line is one write once the file is ready, or
  // its start and then its verdict while the file is still worked on; file
  // by file (too few descriptors to take files up ahead) every file is read
  // in its turn, and its line's start is written before that. Either way the
  // bytes are those a file as output gets.
  for (const bool fileByFile : {false, true}) {
    SCOPED_TRACE(fileByFile ? "file by file" : "taken up ahead");
    TTempDir d;
    MakeFiles(d, 60);
    for (int i = 0; i < 60; i += 3) WriteFile(d / FileName(i, "u"), "nichts");
    TTempDir ref;
    MakeFiles(ref, 60);
    for (int i = 0; i < 60; i += 3) WriteFile(ref / FileName(i, "u"), "nichts");
    const auto limit = [fileByFile] {
      const rlimit few = {24, 24};
      if (fileByFile) setrlimit(RLIMIT_NOFILE, &few);
    };
    int sock[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sock), 0);
    const TChild child = Start(
        d,
        [sock, &limit](int, int) {
          dup2(sock[1], 1);
          limit();
        },
        false);
    close(sock[1]);
    std::vector<std::string> writes;
    char buf[65536];
    for (ssize_t n; (n = read(sock[0], buf, sizeof buf)) > 0;) writes.emplace_back(buf, n);
    close(sock[0]);
    close(child.Err);
    ASSERT_TRUE(WaitEnd(child.Pid, 30000).Ended);
    const TChild plain = Start(
        ref,
        [&ref, &limit](int, int) {
          const int out = open((ref / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          dup2(out, 1);
          limit();
        },
        false);
    close(plain.Err);
    ASSERT_TRUE(WaitEnd(plain.Pid, 30000).Ended);
    std::string all;
    for (const std::string& w : writes) all += w;
    std::string plainOut = ReadFile(ref / "out");
    for (size_t at; (at = plainOut.find(ref.Path())) != std::string::npos;)
      plainOut.replace(at, ref.Path().size(), d.Path());
    EXPECT_EQ(all, plainOut);

    int lines = 0, whole = 0;
    for (size_t i = 0; i < writes.size(); ++i) {
      const std::string& w = writes[i];
      const size_t at = w.find("Bearbeite: ");
      if (at == std::string::npos) continue;
      ++lines;
      // The first line also ends "Suche Dateien...".
      EXPECT_EQ(at, lines == 1 ? 2u : 0u) << w;
      const bool ends = w.size() >= 2 && w.compare(w.size() - 2, 2, "\r\n") == 0;
      if (ends) {
        ++whole;
        EXPECT_TRUE(w.find("...Verändert!\r\n") != std::string::npos ||
                    w.find("...Belassen!\r\n") != std::string::npos)
            << w;
        continue;
      }
      // The start alone, "...", and the verdict alone right after it.
      EXPECT_EQ(w.compare(w.size() - 4, 4, "\"..."), 0) << w;
      ASSERT_LT(i + 1, writes.size());
      EXPECT_TRUE(writes[i + 1] == "Verändert!\r\n" || writes[i + 1] == "Belassen!\r\n")
          << writes[i + 1];
    }
    EXPECT_EQ(lines, 80);
    if (fileByFile) {
      EXPECT_EQ(whole, 0);
    }
  }
}
