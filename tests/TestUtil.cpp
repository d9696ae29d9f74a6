// Test helpers.
#include "TestUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace twtest {

// Gives tests scratch folders, files with exact bytes and modes, and a way to run the built binary
// in a forked child and collect its output and exit state. RunProgram is the centre: BannerBlock
// calls it, and LeaveTerminal runs in its child before exec. Failures of setup throw, while the
// small file helpers mostly ignore errors and return empty or zero results.
TTempDir::TTempDir() {
  char tmpl[] = "/tmp/twtest-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  FPath = tmpl;
  chmod(tmpl, 0755);  // tests that drop privileges must still see in
}

static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  chmod(path, 0700);
  return remove(path);
}

TTempDir::~TTempDir() {
  // Folders made unreadable by a test must be opened up before removal.
  nftw(
      FPath.c_str(),
      [](const char* p, const struct stat* st, int type, struct FTW*) {
        if (type == FTW_D || type == FTW_DNR) chmod(p, 0755);
        (void)st;
        return 0;
      },
      64, FTW_PHYS);
  // FTW_DEPTH visits a folder's contents before the folder itself, since remove fails on a folder
  // that is not empty.
  nftw(FPath.c_str(), RemoveEntry, 64, FTW_DEPTH | FTW_PHYS);
}

void WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Set after the stream is closed, because a write can clear set-id bits; chmod also ignores the
  // umask.
  chmod(path.c_str(), mode);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void MakeDirs(const std::string& path) {
  // Starting at 1 skips a leading slash: "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4. Results
  // of mkdir are ignored, so existing folders do no harm.
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

std::vector<std::string> ListNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void LeaveTerminal() {
  const int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;  // there is none
  ioctl(tty, TIOCNOTTY);
  close(tty);
}

TRunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                      const std::string& cwd, int asUid, const std::function<void()>& inChild) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    // Exit codes 120, 121 and 122 mark a failed chdir, change of user and exec. _exit keeps the
    // child from flushing stdio buffers copied from the test.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(120);
    LeaveTerminal();
    // The default output character set, whatever the caller's locale.
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    unsetenv("LANG");
    // The group goes first: once setuid has given up root, setgid would be refused.
    if (asUid >= 0 && (setgid(asUid) != 0 || setuid(asUid) != 0)) _exit(121);
    // Runs with the new user's rights and with standard output already on the pipe.
    if (inChild) inChild();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(122);
  }
  // While the parent held this end open, read would never report the end of output.
  close(out[1]);
  TRunResult r;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) {
      r.Out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  int status = 0;
  // Waits only after draining the pipe; a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.ExitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.Signal = WTERMSIG(status);
  return r;
}

void KeepOnlyStandardStreams() {
  struct rlimit r {};
  getrlimit(RLIMIT_NOFILE, &r);
  // The cap bounds the loop when the limit is huge or infinite; a limit of 1024 closes 3 to 1023.
  const int end =
      r.rlim_cur == RLIM_INFINITY || r.rlim_cur > 65536 ? 65536 : static_cast<int>(r.rlim_cur);
  for (int fd = 3; fd < end; ++fd) close(fd);
}

std::string BinaryPath() {
  return TW_BINARY;
}

std::string BannerBlock() {
  // The binary runs once per test process; later calls return the stored block.
  static const std::string block = [] {
    const TRunResult r = RunProgram(BinaryPath(), {"-?"}, "");
    // An empty line, three banner lines, an empty line.
    size_t pos = 0;
    for (int i = 0; i < 5 && pos != std::string::npos; ++i) {
      pos = r.Out.find("\r\n", pos);
      if (pos != std::string::npos) pos += 2;
    }
    // With fewer than five line ends, the whole output is returned.
    return pos == std::string::npos ? r.Out : r.Out.substr(0, pos);
  }();
  return block;
}

std::string Line(const std::string& path, const std::string& result) {
  return "Bearbeite: \"" + path + "\"..." + result + "\r\n";
}

}  // namespace twtest
