// SIGINT, SIGTERM and SIGHUP at random moments of a run over a tree of large
// and small files in several encodings, some of them read-only: afterwards
// every file holds its old or its new content exactly, the new one exactly
// when its line says "Verändert!", every mode is as before, no temporary file
// remains, and the run ended by the signal, or by itself when it was done
// first. On a terminal the mode is restored as well; a soft limit of CPU time
// ends a run in the same way. The moments come from a
// seeded generator, named with every failure; TW_SOAK_ROUNDS and TW_SOAK_SEED
// make a longer soak or repeat one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PtyHarness.h"
#include "TestUtil.h"

using namespace twtest;

namespace {

struct TTreeFile {
  std::string Name;  // below the tree
  std::string Old, New;
  mode_t Mode;
};

std::string Widen(const std::string& ascii) {
  std::string r;
  r.reserve(ascii.size() * 2);
  for (const char c : ascii) r += c, r += '\0';
  return r;
}

std::string Repeat(const std::string& s, size_t count) {
  std::string r;
  r.reserve(s.size() * count);
  for (size_t i = 0; i < count; ++i) r += s;
  return r;
}

// The tree "t" in a scratch folder: a large file in UTF-8 and one in UTF-16
// (both read and written in pieces), small files in UTF-8 with and without a
// mark and in Windows-1252, an unchanged one, over three levels.
class TTree {
 public:
  TTree() {
    WriteFile(Dir / "l.dat", "S Hallo\nE Servus\n");
    MakeDirs(Dir / "t/sub/deep");
    const std::string line = "Hallo, eine Zeile mit etwas Text.\n";
    const std::string changed = "Servus, eine Zeile mit etwas Text.\n";
    Add("t/big-utf8.txt", Repeat(line, 150000), Repeat(changed, 150000), 0444);
    Add("t/sub/big-utf16.txt", "\xFF\xFE" + Widen(Repeat(line, 75000)),
        "\xFF\xFE" + Widen(Repeat(changed, 75000)), 0640);
    for (int i = 0; i < 20; ++i) {
      const std::string n = std::to_string(10 + i);
      Add("t/a" + n + ".txt", "Hallo " + n + "\n", "Servus " + n + "\n", i % 2 ? 0444 : 0644);
      Add("t/sub/b" + n + ".txt", "Hallo \xE4 " + n, "Servus \xE4 " + n + "\n",
          i % 3 ? 0444 : 0600);
      if (i < 10)
        Add("t/sub/deep/c" + n + ".txt", "\xEF\xBB\xBFHallo\n", "\xEF\xBB\xBFServus\n", 0444);
    }
    Add("t/sub/deep/same.txt", "nichts zu tun\n", "nichts zu tun\n", 0444);
    for (const TTreeFile& f : FFiles) WriteFile(Dir / f.Name, f.Old, f.Mode);
  }

  // Puts the files Check found new back as they were before the run; the
  // last run's output goes, as a run ended before it opened its own would
  // otherwise show that one.
  void Reset() {
    unlink((Dir / "out").c_str());
    for (const TTreeFile* f : FNew) {
      unlink((Dir / f->Name).c_str());  // a read-only file is not opened for writing
      WriteFile(Dir / f->Name, f->Old, f->Mode);
    }
    FNew.clear();
  }

  // Every file old or new, new exactly where Out reports it changed, its mode
  // as before, and nothing else in the tree's folders. The count of new files.
  int Check(const std::string& out) {
    int changed = 0;
    for (const TTreeFile& f : FFiles) {
      const std::string path = Dir / f.Name;
      const std::string now = ReadFile(path);
      const bool isNew = now == f.New && f.New != f.Old;
      EXPECT_TRUE(now == f.Old || now == f.New) << f.Name << ": " << now.size() << " bytes";
      const bool reported =
          out.find("Bearbeite: \"" + path + "\"...Verändert!") != std::string::npos;
      EXPECT_EQ(isNew, reported) << f.Name;
      changed += isNew;
      if (now != f.Old) FNew.push_back(&f);
      struct stat st {};
      EXPECT_EQ(stat(path.c_str(), &st), 0) << f.Name;
      EXPECT_EQ(st.st_mode & 07777, f.Mode) << f.Name;
    }
    for (const std::string folder : {"t", "t/sub", "t/sub/deep"}) {
      std::vector<std::string> names;
      for (const TTreeFile& f : FFiles)
        if (f.Name.rfind(folder + "/", 0) == 0 &&
            f.Name.find('/', folder.size() + 1) == std::string::npos)
          names.push_back(f.Name.substr(folder.size() + 1));
      if (folder == "t") names.push_back("sub");
      if (folder == "t/sub") names.push_back("deep");
      std::sort(names.begin(), names.end());
      EXPECT_EQ(ListNames(Dir / folder), names) << folder;
    }
    return changed;
  }

  int Changeable() const {
    int n = 0;
    for (const TTreeFile& f : FFiles) n += f.New != f.Old;
    return n;
  }

  TTempDir Dir;

 private:
  void Add(const std::string& name, std::string old, std::string now, mode_t mode) {
    FFiles.push_back({name, std::move(old), std::move(now), mode});
  }
  std::vector<TTreeFile> FFiles;
  std::vector<const TTreeFile*> FNew;  // not old any more after the last run
};

// The moment of the signal after the start, given how long a whole run took
// here: anywhere in the run half of the time, else in its first tenth or its
// first two milliseconds (start-up, the first files), so that every phase is
// met on a fast machine and a slow build alike. The duration only spreads the
// moments; nothing is measured against it.
int DelayMicros(std::mt19937& rng, int wholeRunMicros) {
  const unsigned whole = static_cast<unsigned>(std::max(wholeRunMicros, 2000));
  const unsigned ranges[] = {whole, whole, whole / 10, 2000};
  return static_cast<int>(rng() % ranges[rng() % 4]);
}

// 40 rounds, or TW_SOAK_ROUNDS; in the sanitizer build, where every run takes
// several times as long, 24.
int Rounds() {
  const char* s = std::getenv("TW_SOAK_ROUNDS");
  if (s != nullptr && std::atoi(s) > 0) return std::atoi(s);
#if defined(__SANITIZE_ADDRESS__)
  return 24;
#else
  return 40;
#endif
}

unsigned Seed() {
  const char* s = std::getenv("TW_SOAK_SEED");
  return s != nullptr ? static_cast<unsigned>(std::strtoul(s, nullptr, 10))
                      : std::random_device()();
}

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Starts the binary in Dir over "t" with subfolders and the list l.dat,
// standard output into Dir/out; Limits runs in the child before.
pid_t Start(const TTempDir& dir, void (*limits)() = nullptr) {
  const std::string out = dir / "out";
  const pid_t pid = fork();
  if (pid == 0) {
    if (limits != nullptr) limits();
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (fd < 0 || in < 0 || dup2(fd, 1) < 0 || dup2(in, 0) < 0) _exit(120);
    if (chdir(dir.Path().c_str()) != 0) _exit(120);
    LeaveTerminal();
    execl(BinaryPath().c_str(), BinaryPath().c_str(), "t", "-V", "-Ll.dat", nullptr);
    _exit(122);
  }
  return pid;
}

// The end of the run; a run that has not ended after a minute is killed and
// fails the round (the bound only ends a hang, it measures nothing).
TExitStatus WaitEnd(pid_t pid) {
  TExitStatus e;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      e.TimedOut = true;
      return e;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) e.Exited = true, e.Code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.Signal = WTERMSIG(status);
  return e;
}

// What every end must show: by the signal, or by itself with everything done.
// Changed gets the count of new files.
void CheckEnd(const TExitStatus& st, int signal, TTree& tree, const std::string& out,
              int& changed) {
  changed = 0;
  ASSERT_FALSE(st.TimedOut) << "the run did not end";
  changed = tree.Check(out);
  if (st.Exited) {
    EXPECT_EQ(st.Code, 0);
    EXPECT_EQ(changed, tree.Changeable());
    EXPECT_NE(out.find("Von 53 Dateien wurden 52 geändert!\r\n"), std::string::npos) << out;
  } else {
    EXPECT_EQ(st.Signal, signal);
  }
}

// A whole run over the tree without a signal, checked; how long it took.
int WholeRunMicros(TTree& tree) {
  tree.Reset();
  const auto begin = std::chrono::steady_clock::now();
  const TExitStatus st = WaitEnd(Start(tree.Dir));
  const auto took = std::chrono::steady_clock::now() - begin;
  int changed = 0;
  CheckEnd(st, 0, tree, ReadFile(tree.Dir / "out"), changed);
  EXPECT_TRUE(st.Exited);
  return static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
}

}  // namespace

TEST(SignalSoak, SignalsAtRandomMomentsLeaveEveryFileOldOrNew) {
  const unsigned seed = Seed();
  const int rounds = Rounds();
  std::mt19937 rng(seed);
  TTree tree;
  const int whole = WholeRunMicros(tree);
  int bySignal = 0, midway = 0;
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    const int signal = kSignals[rng() % 3];
    const int delay = DelayMicros(rng, whole);
    SCOPED_TRACE("TW_SOAK_SEED=" + std::to_string(seed) + " round " + std::to_string(round) +
                 ": signal " + std::to_string(signal) + " after " + std::to_string(delay) + " us");
    tree.Reset();
    const pid_t pid = Start(tree.Dir);
    ASSERT_GT(pid, 0);
    usleep(static_cast<useconds_t>(delay));  // the moment, not a wait for the program
    kill(pid, signal);
    const TExitStatus st = WaitEnd(pid);
    int changed = 0;
    CheckEnd(st, signal, tree, ReadFile(tree.Dir / "out"), changed);
    bySignal += !st.Exited;
    midway += !st.Exited && changed > 0;
  }
  std::printf(
      "%d rounds (seed %u, a whole run %d us): %d ended by the signal, %d of them with some "
      "files new\n",
      rounds, seed, whole, bySignal, midway);
}

TEST(SignalSoak, OnATerminalTheModeIsRestoredWhateverTheMoment) {
  const unsigned seed = Seed();
  const int rounds = Rounds() / 8 + 1;
  std::mt19937 rng(seed);
  TTree tree;
  const int whole = WholeRunMicros(tree);
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    const int signal = kSignals[rng() % 3];
    const int delay = DelayMicros(rng, whole);
    SCOPED_TRACE("TW_SOAK_SEED=" + std::to_string(seed) + " round " + std::to_string(round) +
                 ": signal " + std::to_string(signal) + " after " + std::to_string(delay) + " us");
    tree.Reset();
    TPtyOptions o;
    o.WorkDir = tree.Dir.Path();
    o.StdoutPath = tree.Dir / "out";
    TPty pty = TPty::Binary({"t", "-V", "-Ll.dat"}, o);
    usleep(static_cast<useconds_t>(delay));
    pty.Kill(signal);
    const TExitStatus st = pty.Wait(60000);
    int changed = 0;
    CheckEnd(st, signal, tree, ReadFile(tree.Dir / "out"), changed);
    const TTermMode mode = pty.Mode();
    EXPECT_TRUE(mode.Canonical && mode.Echo && mode.Signals);
  }
}

TEST(SignalSoak, ASoftCpuLimitEndsTheRunAsSigtermDoes) {
  // SIGXCPU, which a soft limit of CPU time sends (ulimit -t), is held like
  // SIGTERM: the file in turn is completed, and the run ends by the signal
  // with no temporary file left. Its pairs make the run need several times
  // the second of CPU time it gets; its files are small, so that the one in
  // turn completes soon.
  TTempDir d;
  std::string list;
  for (int i = 0; i < 300; ++i) list += "S Hallo\nE Servus\nS Servus\nE Hallo\n";
  WriteFile(d / "l.dat", list + "S Hallo\nE Servus\n");
  MakeDirs(d / "t");
  const std::string old = Repeat("Hallo, eine Zeile mit etwas Text.\n", 700);
  const std::string now = Repeat("Servus, eine Zeile mit etwas Text.\n", 700);
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) {
    names.push_back(std::to_string(1000 + i) + ".txt");
    WriteFile(d / ("t/" + names.back()), old, i % 2 ? 0444 : 0640);
  }
  const TExitStatus st = WaitEnd(Start(d, [] {
    const struct rlimit cpu = {1, 60}, core = {0, 0};
    setrlimit(RLIMIT_CPU, &cpu);
    setrlimit(RLIMIT_CORE, &core);
  }));
  ASSERT_FALSE(st.TimedOut) << "the run did not end";
  EXPECT_FALSE(st.Exited) << "the run ended before its CPU time did: it needs more to do";
  EXPECT_EQ(st.Signal, SIGXCPU);
  const std::string out = ReadFile(d / "out");
  // The last file's line is complete: the signal waited for it.
  const std::string done = "...Verändert!\r\n";
  EXPECT_NE(out.find("Bearbeite: "), std::string::npos);
  EXPECT_TRUE(out.size() > done.size() &&
              out.compare(out.size() - done.size(), done.size(), done) == 0)
      << out.substr(out.size() > 300 ? out.size() - 300 : 0);
  int changed = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string path = d / ("t/" + names[i]);
    const std::string content = ReadFile(path);
    EXPECT_TRUE(content == old || content == now) << names[i];
    const bool reported = out.find("Bearbeite: \"" + path + "\"...Verändert!") != std::string::npos;
    EXPECT_EQ(content == now, reported) << names[i];
    changed += content == now;
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, i % 2 ? 0444u : 0640u) << names[i];
  }
  EXPECT_EQ(ListNames(d / "t"), names);
  std::printf("ended by SIGXCPU after %d of %zu files\n", changed, names.size());
}
