// The walk and the save work in the folders they hold open: a tree deeper
// than the system's path limit is walked to its end, links there too, a
// folder swapped for a link meanwhile is not entered, a file or folder that
// another user swaps for a link after the listing leads no save outside the
// tree, and a folder renamed during a save gets the new content with no
// temporary file left. The stores of version-control systems are left out.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "FaultyFiles.h"
#include "PtyHarness.h"
#include "Tauschwerk.h"
#include "TestUtil.h"
#include "TwTextEncoding.h"

using namespace twtest;

namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string ReadAt(int dir, const char* name) {
  std::string bytes;
  const int fd = openat(dir, name, O_RDONLY);
  if (fd < 0) return "<fehlt>";
  char buffer[256];
  for (ssize_t r; (r = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, r);
  close(fd);
  return bytes;
}

void WriteAt(int dir, const char* name, const std::string& bytes) {
  const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

std::vector<std::string> NamesAt(int dir) {
  std::vector<std::string> names;
  DIR* d = fdopendir(openat(dir, ".", O_RDONLY | O_DIRECTORY));
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.' || (e->d_name[1] != 0 && e->d_name[1] != '.'))
      names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Removes the entry Name of Dir with everything below it, by descriptors,
// however deep.
void RemoveAt(int dir, const char* name) {
  const int sub = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (sub >= 0) {
    for (const std::string& n : NamesAt(sub)) RemoveAt(sub, n.c_str());
    close(sub);
    unlinkat(dir, name, AT_REMOVEDIR);
  } else {
    unlinkat(dir, name, 0);
  }
}

// Folders nested Depth deep below Root, each holding "f.txt"; the path of
// the deepest is far longer than PATH_MAX. Removed again at the end of scope.
class TDeepTree {
 public:
  static constexpr const char* kName = "ein-ordner-mit-langem-namen";
  TDeepTree(const std::string& root, int depth)
      : FRoot(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // Kept from the program, which runs with a small number of descriptors.
    int at = fcntl(FRoot, F_DUPFD_CLOEXEC, 0);
    for (int i = 0; i < depth; ++i) {
      mkdirat(at, kName, 0755);
      const int next = openat(at, kName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(at);
      at = next;
      FLevels.push_back(fcntl(at, F_DUPFD_CLOEXEC, 0));
      WriteAt(at, "f.txt", "Hallo");
    }
    close(at);
  }
  ~TDeepTree() {
    for (int fd : FLevels) close(fd);
    RemoveAt(FRoot, kName);
    close(FRoot);
  }
  // The folder at depth I (from 1).
  int Level(int i) const { return FLevels[i - 1]; }
  static std::string Path(const std::string& root, int depth) {
    std::string p = root;
    for (int i = 0; i < depth; ++i) p += std::string("/") + kName;
    return p + "/";
  }

 private:
  int FRoot;
  std::vector<int> FLevels;
};

// For the calling thread: a mount namespace of its own, in which /proc is gone.
bool HideProc() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         umount2("/proc", MNT_DETACH) == 0;
}

// The program in a forked child over Mask with faults of the walk's files,
// standard output into "out" in Dir.
TExitStatus RunWithHooks(const TTempDir& dir, const std::string& mask, bool tree,
                         const std::function<void(TFaultyFiles&)>& set) {
  TPtyOptions o;
  o.WorkDir = dir.Path();
  o.StdoutPath = dir / "out";
  o.StdinNull = true;
  TPty run = TPty::Child(
      [&] {
        static TFaultyFiles files;
        set(files);
        tw::RunState.Files = &files;
        std::string m = mask;
        char name[] = "Tauschwerk", list[] = "-Ll.dat", sub[] = "-V";
        char* argv[] = {name, m.data(), list, sub, nullptr};
        return tw::TwMain(tree ? 4 : 3, argv);
      },
      o);
  return run.Wait(20000);
}

// Another user (uid 4243; no account needed) who changes the tree on cue: a
// child of the test with that identity, which takes its next step each time
// Go is called, from any process that holds the object, and says when it is
// done. Only root can start it.
class TOtherUser {
 public:
  static constexpr uid_t kUid = 4243;
  explicit TOtherUser(std::vector<std::function<void()>> steps) {
    if (pipe(FOrder) != 0 || pipe(FDone) != 0) throw std::runtime_error("pipe");
    FPid = fork();
    if (FPid == 0) {
      close(FOrder[1]);
      close(FDone[0]);
      if (setgroups(0, nullptr) != 0 || setgid(kUid) != 0 || setuid(kUid) != 0) _exit(121);
      for (const std::function<void()>& step : steps) {
        char order;
        if (read(FOrder[0], &order, 1) != 1) _exit(0);
        step();
        if (write(FDone[1], "d", 1) != 1) _exit(0);
      }
      _exit(0);
    }
    close(FOrder[0]);
    close(FDone[1]);
  }
  ~TOtherUser() {
    close(FOrder[1]);
    close(FDone[0]);
    waitpid(FPid, nullptr, 0);
  }
  TOtherUser(const TOtherUser&) = delete;
  TOtherUser& operator=(const TOtherUser&) = delete;
  void Go() const {
    char done;
    if (write(FOrder[1], "g", 1) != 1 || read(FDone[0], &done, 1) != 1)
      throw std::runtime_error("the other user is gone");
  }

 private:
  int FOrder[2], FDone[2];
  pid_t FPid = -1;
};

void Own(const std::string& path, uid_t uid) {
  ASSERT_EQ(lchown(path.c_str(), uid, uid), 0) << path;
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool EndsWith(const std::u16string& path, const std::u16string& tail) {
  return path.size() >= tail.size() &&
         path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(WalkFolders, ATreeDeeperThanThePathLimitIsWalkedToItsEnd) {
  TTempDir d;
  WriteFile(d / "l.dat", "S Hallo\nE Servus\n");
  constexpr int kDepth = 300;
  TDeepTree tree(d.Path(), kDepth);
  ASSERT_GT(TDeepTree::Path(d.Path(), kDepth).size(), 2u * PATH_MAX);

  // Also when the process starts with fewer descriptors than the tree has
  // folders (its hard limit allowing more).
  struct rlimit limit {};
  getrlimit(RLIMIT_NOFILE, &limit);
  const bool canLower = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= 1024;
  for (const rlim_t soft : {rlim_t(0), rlim_t(64)}) {
    SCOPED_TRACE(soft);
    if (soft != 0 && !canLower) {
      ADD_FAILURE() << "the hard limit of descriptors is below 1024 here";
      continue;
    }
    for (int i = 1; i <= kDepth; ++i) WriteAt(tree.Level(i), "f.txt", "Hallo");
    const TRunResult r =
        RunProgram(BinaryPath(), {"*.txt", "-V", "-L" + d / "l.dat"}, d.Path(), -1, [soft] {
          if (soft == 0) return;
          struct rlimit low {};
          getrlimit(RLIMIT_NOFILE, &low);
          low.rlim_cur = soft;
          setrlimit(RLIMIT_NOFILE, &low);
        });
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(Count(r.Out, "...Verändert!\r\n"), static_cast<size_t>(kDepth));
    EXPECT_NE(r.Out.find(Line(TDeepTree::Path(d.Path(), kDepth) + "f.txt", "Verändert!")),
              std::string::npos);
    EXPECT_NE(r.Out.find("Von 300 Dateien wurden 300 geändert!"), std::string::npos);
    for (int i = 1; i <= kDepth; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(ReadAt(tree.Level(i), "f.txt"), "Servus\n");
      if (i < kDepth) {
        EXPECT_EQ(NamesAt(tree.Level(i)), (std::vector<std::string>{TDeepTree::kName, "f.txt"}));
      }
    }
    EXPECT_EQ(NamesAt(tree.Level(kDepth)), std::vector<std::string>{"f.txt"});
  }

  // One file named by a path far beyond the limit, and a mask in that folder.
  for (const std::string& name : {std::string("f.txt"), std::string("*.*")}) {
    SCOPED_TRACE(name);
    WriteAt(tree.Level(250), "f.txt", "Hallo");
    const std::string folder = TDeepTree::Path(d.Path(), 250);
    const TRunResult one = RunProgram(BinaryPath(), {folder + name, "-L" + d / "l.dat"}, d.Path());
    EXPECT_EQ(one.ExitCode, 0);
    EXPECT_NE(one.Out.find(Line(folder + "f.txt", "Verändert!")), std::string::npos)
        << one.Out.substr(0, 300);
    EXPECT_EQ(ReadAt(tree.Level(250), "f.txt"), "Servus\n");
    EXPECT_EQ(ReadAt(tree.Level(251), "f.txt"), "Servus\n");  // untouched by the second run
  }
}

TEST(WalkFolders, FewDescriptorsGetEveryFileProcessedOrTheWalksErrorReported) {
  // The walk holds a descriptor for every folder above the one it is in. A
  // folder it finds none left for is no empty folder: the walk's error ends
  // the run with its report and exit code 1. Where a run taking the files up
  // one after the other gets every file, every file is processed.
  struct Case {
    rlim_t limit;  // soft and hard
    int depth;
    bool all;  // every file must be processed
  } cases[] = {{20, 30, false}, {96, 40, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + ", " + std::to_string(c.depth) + " deep");
    TTempDir d;
    WriteFile(d / "l.dat", "S Hallo\nE Servus\n");
    TDeepTree tree(d.Path(), c.depth);
    const rlim_t limit = c.limit;
    const TRunResult r =
        RunProgram(BinaryPath(), {"*.txt", "-V", "-L" + d / "l.dat"}, d.Path(), -1, [limit] {
          KeepOnlyStandardStreams();
          const struct rlimit low = {limit, limit};
          setrlimit(RLIMIT_NOFILE, &low);
        });
    const size_t done = Count(r.Out, "...Verändert!\r\n");
    if (c.all || done == static_cast<size_t>(c.depth)) {
      EXPECT_EQ(r.ExitCode, 0);
      EXPECT_EQ(done, static_cast<size_t>(c.depth)) << r.Out;
    } else {
      EXPECT_EQ(r.ExitCode, 1);
      EXPECT_NE(r.Out.find("\r\n\r\nEOutOfResources: Der Ordner kann nicht geöffnet werden: "
                           "zu viele offene Dateien ("),
                std::string::npos)
          << r.Out;
      EXPECT_EQ(r.Out.find("Von "), std::string::npos);
    }
    // New where the line says so, else as before; no temporary file.
    std::string path = d.Path();
    for (int i = 1; i <= c.depth; ++i) {
      SCOPED_TRACE(i);
      path += std::string("/") + TDeepTree::kName;
      const bool changed = r.Out.find(Line(path + "/f.txt", "Verändert!")) != std::string::npos;
      EXPECT_EQ(ReadAt(tree.Level(i), "f.txt"), changed ? "Servus\n" : "Hallo");
      if (i < c.depth) {
        EXPECT_EQ(NamesAt(tree.Level(i)), (std::vector<std::string>{TDeepTree::kName, "f.txt"}));
      }
    }
  }
}

TEST(WalkFolders, AFolderSwappedForALinkDuringTheWalkIsNotEntered) {
  struct Case {
    const char* name;
    const char* target;  // of the link that takes the subfolder's place
  } cases[] = {{"to a folder outside the tree", "../draussen"}, {"to its own parent", "."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir d;
    WriteFile(d / "l.dat", "S Hallo\nE Servus\n");
    MakeDirs(d / "a/sub");
    MakeDirs(d / "draussen");
    WriteFile(d / "a/1.txt", "Hallo");
    WriteFile(d / "a/sub/2.txt", "Hallo");
    WriteFile(d / "draussen/3.txt", "Hallo");
    const std::string first = d / "a/1.txt";
    const std::string sub = d / "a/sub", target = c.target;
    // After the listing of "a", before its subfolder is opened.
    const TExitStatus st = RunWithHooks(d, "a/*.txt", true, [&](TFaultyFiles& files) {
      files.BeforeOpen = [=](const std::u16string& path) {
        if (path != tw::DecodeFileName(first)) return;
        rename(sub.c_str(), (sub + "-alt").c_str());
        symlink(target.c_str(), sub.c_str());
      };
    });
    ASSERT_TRUE(st.Exited);
    EXPECT_EQ(st.Code, 0);
    const std::string out = ReadFile(d / "out");
    EXPECT_NE(out.find("Suche Dateien...\r\n" + Line(first, "Verändert!") +
                       "\r\nVon 1 Datei wurde 1 geändert!"),
              std::string::npos)
        << out;
    EXPECT_EQ(ReadFile(d / "a/1.txt"), "Servus\n");
    EXPECT_EQ(ReadFile(d / "draussen/3.txt"), "Hallo");
    EXPECT_EQ(ReadFile(d / "a/sub-alt/2.txt"), "Hallo");
  }
}

TEST(WalkFolders, AFolderRenamedDuringASaveGetsTheNewContentWithNoTemporaryFileLeft) {
  TTempDir d;
  WriteFile(d / "l.dat", "S Hallo\nE Servus\n");
  MakeDirs(d / "a");
  WriteFile(d / "a/1.txt", "Hallo");
  WriteFile(d / "a/2.txt", "Hallo");
  const std::string from = d / "a", to = d / "b";
  const TExitStatus st = RunWithHooks(d, "a/*.txt", false, [&](TFaultyFiles& files) {
    // Once the first file's temporary file is on the disk, before its rename.
    files.AfterFlush = [=] {
      static std::atomic<bool> done{false};
      if (!done.exchange(true)) rename(from.c_str(), to.c_str());
    };
  });
  ASSERT_TRUE(st.Exited);
  EXPECT_EQ(st.Code, 0);
  const std::string out = ReadFile(d / "out");
  EXPECT_NE(out.find(Line(d / "a/1.txt", "Verändert!") + Line(d / "a/2.txt", "Verändert!")),
            std::string::npos)
      << out;
  EXPECT_EQ(ReadFile(d / "b/1.txt"), "Servus\n");
  EXPECT_EQ(ReadFile(d / "b/2.txt"), "Servus\n");
  EXPECT_EQ(ListNames(d / "b"), (std::vector<std::string>{"1.txt", "2.txt"}));
}

// Whether a child of the test can have a mount namespace of its own without
// /proc: only root can.
bool CanHideProc() {
  if (geteuid() != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) _exit(HideProc() ? 0 : 1);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST(WalkFolders, ATemporaryFileIsNamedOnlyOnceItsContentIsOnTheDisk) {
  // Without /proc a temporary file cannot be named later: it is made with
  // its name, as on a file system that makes no file without one. /proc
  // goes for the thread that makes them only, after the program started.
  for (const bool withoutProc : {false, true}) {
    SCOPED_TRACE(withoutProc);
    if (withoutProc && !CanHideProc()) {
      std::printf("skipped without /proc: needs root and a mount namespace of its own\n");
      continue;
    }
    TTempDir d;
    WriteFile(d / "l.dat", "S Hallo\nE Servus\n");
    MakeDirs(d / "a");
    // One file: another's temporary file may be named while this one flushes.
    WriteFile(d / "a/1.txt", "Hallo", 0640);
    const std::string folder = d / "a", seen = d / "seen";
    const TExitStatus st = RunWithHooks(d, "a/*.txt", false, [&](TFaultyFiles& files) {
      // On the thread that takes the files up, before its first save.
      files.BeforeOpen = [withoutProc](const std::u16string&) {
        static std::atomic<bool> hidden{false};
        if (withoutProc && !hidden.exchange(true) && !HideProc()) _exit(97);
      };
      // The names of the folder while the flushed file waits for its rename.
      files.AfterFlush = [=] {
        std::string names;
        for (const std::string& n : ListNames(folder)) names += n + " ";
        FILE* f = std::fopen(seen.c_str(), "a");
        if (f == nullptr) return;
        std::fprintf(f, "%s\n", names.c_str());
        std::fclose(f);
      };
    });
    ASSERT_TRUE(st.Exited);
    EXPECT_EQ(st.Code, 0) << ReadFile(d / "out");
    const std::string names = ReadFile(seen);
    if (withoutProc) {
      EXPECT_NE(names.find(".Tauschwerk-"), std::string::npos) << names;
    } else {
      EXPECT_EQ(names, "1.txt \n");
    }
    EXPECT_EQ(ReadFile(d / "a/1.txt"), "Servus\n");
    EXPECT_EQ(ModeOf(d / "a/1.txt"), 0640u);
    EXPECT_EQ(ListNames(folder), (std::vector<std::string>{"1.txt"}));
  }
}

TEST(WalkFolders, TheStoresOfVersionControlSystemsAreLeftOut) {
  // With -V no folder .git, .hg or .svn below the start folder is entered,
  // and no mask with a wildcard matches a file named .git (a submodule's
  // pointer to its store). .gitignore is an ordinary file, and so is .GIT
  // here, where names differ by case. Named directly, as the start folder
  // or in a mask of their folder, their files are processed as usual.
  const std::vector<std::string> all = {
      "t/a.txt",    "t/.gitignore", "t/.git/HEAD", "t/.git/refs/heads/main",
      "t/.hg/x",    "t/.svn/y",     "t/sub/b.txt", "t/sub/.git/config",
      "t/mod/.git", "t/mod/c.txt",  "t/.GIT/d.txt"};
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> changed;
  } cases[] = {
      {{"t/*.*", "-V"}, {"t/.gitignore", "t/a.txt", "t/.GIT/d.txt", "t/mod/c.txt", "t/sub/b.txt"}},
      {{"t/mod/*"}, {"t/mod/c.txt"}},
      {{"t/mod/.gi?", "-V"}, {}},
      {{"t/.git", "-V"}, {"t/.git/HEAD", "t/.git/refs/heads/main"}},
      {{"t/sub/.git/config"}, {"t/sub/.git/config"}},
      {{"t/.hg/*"}, {"t/.hg/x"}},
      {{"t/mod/.git"}, {"t/mod/.git"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TTempDir d;
    WriteFile(d / "l.dat", "S Hallo\nE Servus\n");
    for (const std::string& f : all) {
      MakeDirs(d / f.substr(0, f.rfind('/')));
      WriteFile(d / f, "Hallo");
    }
    std::vector<std::string> args = c.args;
    args.push_back("-Ll.dat");
    const TRunResult r = RunProgram(BinaryPath(), args, d.Path());
    EXPECT_EQ(r.ExitCode, 0);
    std::string lines;
    for (const std::string& f : c.changed) lines += Line(d / f, "Verändert!");
    EXPECT_NE(r.Out.find("Suche Dateien...\r\n" + lines + "\r\n"), std::string::npos) << r.Out;
    EXPECT_EQ(Count(r.Out, "Bearbeite: "), c.changed.size()) << r.Out;
    for (const std::string& f : all) {
      const bool changed = std::find(c.changed.begin(), c.changed.end(), f) != c.changed.end();
      EXPECT_EQ(ReadFile(d / f), changed ? "Servus\n" : "Hallo") << f;
    }
  }
}

TEST(WalkFolders, ALinkDeeperThanThePathLimitIsFollowedFromItsFolder) {
  // The link is resolved relative to the folder it lies in, so its depth
  // does not matter; the file it leads to gets the content, the link stays.
  TTempDir d;
  WriteFile(d / "l.dat", "S Hallo\nE Servus\n");
  constexpr int kDepth = 300;
  TDeepTree tree(d.Path(), kDepth);
  WriteAt(tree.Level(kDepth - 1), "ziel.dat", "Hallo");
  ASSERT_EQ(symlinkat("../ziel.dat", tree.Level(kDepth), "link.txt"), 0);
  const std::string folder = TDeepTree::Path(d.Path(), kDepth);
  ASSERT_GT(folder.size(), 2u * PATH_MAX);
  const TRunResult r = RunProgram(BinaryPath(), {folder + "link.txt", "-L" + d / "l.dat"}, "");
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_NE(r.Out.find(Line(folder + "link.txt", "Verändert!")), std::string::npos)
      << r.Out.substr(r.Out.size() > 400 ? r.Out.size() - 400 : 0);
  EXPECT_EQ(ReadAt(tree.Level(kDepth - 1), "ziel.dat"), "Servus\n");
  struct stat st {};
  ASSERT_EQ(fstatat(tree.Level(kDepth), "link.txt", &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(NamesAt(tree.Level(kDepth)), (std::vector<std::string>{"f.txt", "link.txt"}));
  EXPECT_EQ(NamesAt(tree.Level(kDepth - 1)),
            (std::vector<std::string>{TDeepTree::kName, "f.txt", "ziel.dat"}));
}

TEST(WalkFolders, AFileAnotherUserSwapsForALinkAfterTheListingIsNotFollowed) {
  // A run as root over a folder everyone may write (sticky, as /tmp):
  // another user swaps a listed file of theirs for a link to root's file
  // outside the tree. The link is judged where the file is opened, by the
  // link rule; after the file was first looked at no link is followed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run against another user";
  struct Case {
    const char* name;
    const char* moment;  // the file whose opening brings the swap
  } cases[] = {{"after the listing", "/shared/a.txt"},
               {"after the file was first looked at", "/shared/b.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir d;
    WriteFile(d / "l.dat", "S Hallo\nE Servus\n");
    WriteFile(d / "secret.conf", "Hallo root", 0600);
    MakeDirs(d / "t/shared");
    ASSERT_EQ(chmod((d / "t/shared").c_str(), 01777), 0);
    for (const char* f : {"t/shared/a.txt", "t/shared/b.txt"}) {
      WriteFile(d / f, "Hallo");
      Own(d / f, TOtherUser::kUid);
    }
    const std::string b = d / "t/shared/b.txt";
    const TOtherUser other({[b] {
      unlink(b.c_str());
      if (symlink("../../secret.conf", b.c_str()) != 0) _exit(122);
    }});
    const std::u16string moment = tw::DecodeFileName(c.moment);
    const TExitStatus st = RunWithHooks(d, "t/*.txt", true, [&](TFaultyFiles& files) {
      files.BeforeOpen = [&other, moment](const std::u16string& path) {
        if (EndsWith(path, moment)) other.Go();
      };
    });
    ASSERT_TRUE(st.Exited);
    EXPECT_EQ(st.Code, 1);
    const std::string out = ReadFile(d / "out");
    EXPECT_NE(out.find(Line(d / "t/shared/a.txt", "Verändert!") +
                       Line(b, "Lesefehler! (Taste)...") + "\r\nVon 2 Dateien wurde 1 geändert!"),
              std::string::npos)
        << out;
    EXPECT_EQ(ReadFile(d / "secret.conf"), "Hallo root");
    EXPECT_TRUE(IsLink(b));
    EXPECT_EQ(ListNames(d.Path()), (std::vector<std::string>{"l.dat", "out", "secret.conf", "t"}));
  }
}

TEST(WalkFolders, AFolderAnotherUserSwapsForALinkLeadsNoSaveOutsideTheTree) {
  // Another user's folder in a folder everyone may write holds their link
  // zzz.txt to a file of theirs. Once the run has read it, they rename the
  // folder and put a link to a folder of their own in its place, holding a
  // link zzz.txt to root's file outside the tree. The save goes to the file
  // that was read, in the folder that was opened.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run against another user";
  TTempDir d;
  WriteFile(d / "l.dat", "S Hallo\nE Servus\n");
  WriteFile(d / "secret.conf", "Hallo root", 0600);
  MakeDirs(d / "evil");
  ASSERT_EQ(symlink((d / "secret.conf").c_str(), (d / "evil/zzz.txt").c_str()), 0);
  MakeDirs(d / "t/shared/sub");
  ASSERT_EQ(chmod((d / "t/shared").c_str(), 01777), 0);
  WriteFile(d / "t/shared/sub/mine.dat", "Hallo von nebenan");
  ASSERT_EQ(symlink("mine.dat", (d / "t/shared/sub/zzz.txt").c_str()), 0);
  for (const char* f :
       {"evil", "evil/zzz.txt", "t/shared/sub", "t/shared/sub/mine.dat", "t/shared/sub/zzz.txt"})
    Own(d / f, TOtherUser::kUid);
  const std::string sub = d / "t/shared/sub", evil = d / "evil";
  const TOtherUser other({[sub, evil] {
    if (rename(sub.c_str(), (sub + "-alt").c_str()) != 0 || symlink(evil.c_str(), sub.c_str()) != 0)
      _exit(122);
  }});
  const TExitStatus st = RunWithHooks(d, "t/*.txt", true, [&](TFaultyFiles& files) {
    files.BeforeOpen = [&other](const std::u16string& path) {
      if (EndsWith(path, u"/shared/sub/zzz.txt")) other.Go();
    };
  });
  ASSERT_TRUE(st.Exited);
  EXPECT_EQ(st.Code, 0);
  const std::string out = ReadFile(d / "out");
  EXPECT_NE(out.find(Line(d / "t/shared/sub/zzz.txt", "Verändert!") +
                     "\r\nVon 1 Datei wurde 1 geändert!"),
            std::string::npos)
      << out;
  EXPECT_EQ(ReadFile(d / "secret.conf"), "Hallo root");
  EXPECT_EQ(ReadFile(d / "t/shared/sub-alt/mine.dat"), "Servus von nebenan\n");
  EXPECT_TRUE(IsLink(d / "t/shared/sub-alt/zzz.txt"));
  EXPECT_EQ(ListNames(d / "t/shared/sub-alt"), (std::vector<std::string>{"mine.dat", "zzz.txt"}));
  EXPECT_EQ(ListNames(d.Path()),
            (std::vector<std::string>{"evil", "l.dat", "out", "secret.conf", "t"}));
}
