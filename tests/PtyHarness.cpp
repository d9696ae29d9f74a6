// The pseudo-terminal harness: openpty, a child that takes the slave as its
// controlling terminal, and bounded reads on the master.
#include "PtyHarness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace twtest {
namespace {

using Clock = std::chrono::steady_clock;

int Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

void ChildSetUp(const TPtyOptions& o) {
  // A clean slate, whatever the test runner ignored or blocked.
  for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (o.StdinNull) {
    const int fd = open("/dev/null", O_RDONLY);
    if (fd < 0 || dup2(fd, 0) < 0) _exit(126);
    close(fd);
  }
  if (!o.StdoutPath.empty()) {
    const int fd = open(o.StdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
    close(fd);
  }
  if (!o.WorkDir.empty() && chdir(o.WorkDir.c_str()) != 0) _exit(126);
  for (const std::string& name : o.Unset) unsetenv(name.c_str());
  for (const auto& [name, value] : o.Env) setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace

TPty TPty::Binary(const std::vector<std::string>& args, const TPtyOptions& options) {
  TPty pty;
  pty.Start(
      [&args] {
        std::vector<char*> argv;
        static char binary[] = TW_BINARY;
        argv.push_back(binary);
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TW_BINARY, argv.data());
        _exit(127);
      },
      options);
  return pty;
}

TPty TPty::Child(const std::function<int()>& body, const TPtyOptions& options) {
  TPty pty;
  pty.Start(
      [&body] {
        int rc = 98;
        try {
          rc = body();
        } catch (...) {
          rc = 99;
        }
        std::exit(rc);  // a normal end: exit handlers run
      },
      options);
  return pty;
}

void TPty::Start(const std::function<void()>& inChild, const TPtyOptions& options) {
  timeoutMs_ = options.TimeoutMs;
  winsize ws = {};
  ws.ws_row = static_cast<unsigned short>(options.Rows);
  ws.ws_col = static_cast<unsigned short>(options.Columns);
  if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  if (!options.TypedAhead.empty()) {
    Send(options.TypedAhead);
    // The terminal echoes each key once it holds it (at least one byte each).
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
    while (out_.size() < options.TypedAhead.size() && Remaining(deadline) > 0)
      ReadSome(Remaining(deadline));
    if (out_.size() < options.TypedAhead.size()) throw std::runtime_error("keys typed ahead");
  }
  std::fflush(nullptr);  // nothing buffered may be written twice
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    close(master_);
    if (login_tty(slave_) != 0) _exit(125);
    ChildSetUp(options);
    inChild();
    _exit(124);
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

TPty::TPty(TPty&& o) noexcept
    : pid_(o.pid_),
      master_(o.master_),
      slave_(o.slave_),
      timeoutMs_(o.timeoutMs_),
      reaped_(o.reaped_),
      status_(o.status_),
      out_(std::move(o.out_)) {
  o.pid_ = -1;
  o.master_ = o.slave_ = -1;
}

TPty::~TPty() {
  if (pid_ > 0 && !reaped_) {
    kill(-pid_, SIGKILL);  // its whole process group, jobs it started included
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

void TPty::Send(std::string_view bytes, int delayMs) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      throw std::runtime_error("write to the pty");
    } else {
      ReadSome(10);  // the child may wait for us to take its output
    }
  }
  if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
}

// Reads what is there, waiting up to TimeoutMs for the first byte; false when
// nothing came.
bool TPty::ReadSome(int timeoutMs) {
  bool got = false;
  bool polled = false;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
      out_.append(buf, n);
      got = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A read that finds nothing first takes in what the pty still has in
    // transit, so only then is waiting needed.
    if (got || polled || timeoutMs == 0) return got;
    polled = true;
    pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
  }
}

bool TPty::Reap(bool block) {
  if (reaped_) return true;
  int st = 0;
  const pid_t r = waitpid(pid_, &st, block ? 0 : WNOHANG);
  if (r != pid_) return false;
  reaped_ = true;
  if (WIFEXITED(st)) {
    status_.Exited = true;
    status_.Code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    status_.Signal = WTERMSIG(st);
  }
  // What the child wrote before it ended is all in the pty by now; a
  // non-blocking read takes it.
  ReadSome(0);
  return true;
}

bool TPty::WaitFor(std::string_view text, int timeoutMs) {
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? timeoutMs_ : timeoutMs);
  for (;;) {
    ReadSome(0);
    if (out_.find(text) != std::string::npos) return true;
    if (Reap(false)) return out_.find(text) != std::string::npos;
    const int left = Remaining(deadline);
    if (left == 0) return false;
    ReadSome(left < 20 ? left : 20);
  }
}

const std::string& TPty::Output() {
  ReadSome(0);
  return out_;
}

void TPty::Kill(int signal) {
  if (!reaped_) kill(pid_, signal);
}

TExitStatus TPty::Wait(int timeoutMs) {
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? timeoutMs_ : timeoutMs);
  while (!Reap(false)) {
    const int left = Remaining(deadline);
    if (left == 0) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      Reap(true);
      status_.TimedOut = true;
      break;
    }
    ReadSome(left < 20 ? left : 20);
  }
  return status_;
}

TTermMode TPty::Mode() const {
  termios t = {};
  TTermMode m;
  if (tcgetattr(slave_, &t) != 0) return m;
  m.Canonical = (t.c_lflag & ICANON) != 0;
  m.Echo = (t.c_lflag & ECHO) != 0;
  m.Signals = (t.c_lflag & ISIG) != 0;
  return m;
}

}  // namespace twtest
