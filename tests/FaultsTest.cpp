// Faults of the save, the read and the walk, injected through the file seam
// and, where the kernel gives them, for real on small, full and read-only file
// systems: the old file stays byte for byte with its mode, no temporary file
// is left, the file's line says what failed, the walk goes on, and the exit
// code tells.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "FaultyFiles.h"
#include "PtyHarness.h"
#include "Tauschwerk.h"
#include "TestUtil.h"
#include "TwTextEncoding.h"

using namespace twtest;

namespace {

const std::string kList = "S Hallo\nE Servus\n";

// The output from "Suche Dateien..." on.
std::string WalkPart(const std::string& out) {
  const size_t at = out.find("Suche Dateien...");
  return at == std::string::npos ? out : out.substr(at);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Lines of text with LF, which the new ones keep.
std::string Lines(size_t count, const char* word) {
  const std::string line = std::string(word) + ", eine Zeile mit etwas Text.\n";
  std::string s;
  s.reserve(count * line.size());
  for (size_t i = 0; i < count; ++i) s += line;
  return s;
}

// A small file, or one above the size from which files are read and written
// in pieces.
std::string Body(bool large, const char* word) {
  return Lines(large ? 130000 : 60, word);
}

// The program in a forked child, with the files of the run failing as Set
// asks; standard input from /dev/null (no prompt waits), standard output to
// D/out. The mask is "w/*.txt", or "w" with subfolders.
TExitStatus RunWithFaults(const TTempDir& d, const std::function<void(TFaultyFiles&)>& set,
                          bool tree = false) {
  TPtyOptions o;
  o.WorkDir = d.Path();
  o.StdoutPath = d / "out";
  o.StdinNull = true;
  TPty run = TPty::Child(
      [set, tree] {
        static TFaultyFiles files;
        set(files);
        tw::RunState.Files = &files;
        char name[] = "Tauschwerk", mask[] = "w/*.txt", folder[] = "w", list[] = "-Ll.dat",
             sub[] = "-V";
        char* flat[] = {name, mask, list, nullptr};
        char* walk[] = {name, folder, sub, list, nullptr};
        return tree ? tw::TwMain(4, walk) : tw::TwMain(3, flat);
      },
      o);
  return run.Wait(120000);
}

std::u16string U(const std::string& s) {
  return tw::DecodeFileName(s);
}

bool EndsWith(const std::u16string& path, const std::u16string& tail) {
  return path.size() >= tail.size() &&
         path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Each fault hits a.txt, small or large; b.txt after it is saved as usual.
TEST(Faults, EachFaultOfTheSaveOrTheReadLeavesTheFileAndTheWalkGoesOn) {
  struct Case {
    const char* name;
    std::function<void(TFaultyFiles&, bool large)> set;
    const char* result;  // a.txt's line
    // What another hand left of a.txt: the old file, nothing (and it must not
    // come back), or a FIFO (which must not hold the run up).
    enum { Kept, Removed, Fifo } after;
  } cases[] = {
      {"a write fails after some bytes",
       [](TFaultyFiles& f, bool large) { f.FailAfterBytes = large ? 3000000 : 100; },
       "Schreibfehler! (Taste)...", Case::Kept},
      {"the disk is full from the first byte", [](TFaultyFiles& f, bool) { f.FailAfterBytes = 0; },
       "Schreibfehler! (Taste)...", Case::Kept},
      {"the owner and mode cannot be carried over",
       [](TFaultyFiles& f, bool) { f.FailCommit = true; }, "Schreibfehler! (Taste)...", Case::Kept},
      {"the flush fails", [](TFaultyFiles& f, bool) { f.FailNamedFlush = true; },
       "Schreibfehler! (Taste)...", Case::Kept},
      {"the rename fails", [](TFaultyFiles& f, bool) { f.FailNamedRename = true; },
       "Schreibfehler! (Taste)...", Case::Kept},
      {"the file vanishes between the listing and the opening",
       [](TFaultyFiles& f, bool) {
         f.BeforeOpen = [](const std::u16string& path) {
           if (EndsWith(path, u"/w/a.txt")) unlink(tw::EncodeFileName(path).c_str());
         };
       },
       "Lesefehler! (Taste)...", Case::Removed},
      {"the file becomes a FIFO between the listing and the opening",
       [](TFaultyFiles& f, bool) {
         f.BeforeOpen = [](const std::u16string& path) {
           if (!EndsWith(path, u"/w/a.txt")) return;
           unlink(tw::EncodeFileName(path).c_str());
           mkfifo(tw::EncodeFileName(path).c_str(), 0644);
         };
       },
       "Lesefehler! (Taste)...", Case::Fifo},
      {"the file is removed while its new content is flushed",
       [](TFaultyFiles& f, bool) { f.AfterFlush = [] { unlink("w/a.txt"); }; },
       "Schreibfehler! (Taste)...", Case::Removed},
  };
  for (const Case& c : cases) {
    for (const bool large : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (large ? ", large" : ", small"));
      TTempDir d;
      WriteFile(d / "l.dat", kList);
      MakeDirs(d / "w");
      const std::string old = Body(large, "Hallo");
      WriteFile(d / "w/a.txt", old, 0444);
      WriteFile(d / "w/b.txt", "Hallo", 0640);
      const TExitStatus st = RunWithFaults(d, [&c, large](TFaultyFiles& f) {
        f.FaultyName = u"/w/a.txt";
        c.set(f, large);
      });
      ASSERT_TRUE(st.Exited) << st.Signal;
      EXPECT_EQ(st.Code, 1);
      EXPECT_EQ(WalkPart(ReadFile(d / "out")),
                "Suche Dateien...\r\n" + Line(d / "w/a.txt", c.result) +
                    Line(d / "w/b.txt", "Verändert!") + "\r\nVon 2 Dateien wurde 1 geändert!\r\n");
      if (c.after == Case::Removed) {
        EXPECT_FALSE(Exists(d / "w/a.txt"));
        EXPECT_EQ(ListNames(d / "w"), std::vector<std::string>{"b.txt"});
      } else if (c.after == Case::Fifo) {
        struct stat st {};
        EXPECT_EQ(lstat((d / "w/a.txt").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(ListNames(d / "w"), (std::vector<std::string>{"a.txt", "b.txt"}));
      } else {
        EXPECT_TRUE(ReadFile(d / "w/a.txt") == old);
        EXPECT_EQ(ModeOf(d / "w/a.txt"), 0444u);
        EXPECT_EQ(ListNames(d / "w"), (std::vector<std::string>{"a.txt", "b.txt"}));
      }
      EXPECT_EQ(ReadFile(d / "w/b.txt"), "Servus\n");
      EXPECT_EQ(ModeOf(d / "w/b.txt"), 0640u);
    }
  }
}

TEST(Faults, WithoutAFaultTheSameRunChangesBoth) {
  // The seam itself changes nothing: the cases above fail by their fault alone.
  for (const bool large : {false, true}) {
    SCOPED_TRACE(large);
    TTempDir d;
    WriteFile(d / "l.dat", kList);
    MakeDirs(d / "w");
    WriteFile(d / "w/a.txt", Body(large, "Hallo"), 0444);
    WriteFile(d / "w/b.txt", "Hallo", 0640);
    const TExitStatus st = RunWithFaults(d, [](TFaultyFiles& f) { f.FaultyName = u"/w/a.txt"; });
    ASSERT_TRUE(st.Exited);
    EXPECT_EQ(st.Code, 0);
    EXPECT_EQ(WalkPart(ReadFile(d / "out")),
              "Suche Dateien...\r\n" + Line(d / "w/a.txt", "Verändert!") +
                  Line(d / "w/b.txt", "Verändert!") + "\r\nVon 2 Dateien wurden 2 geändert!\r\n");
    EXPECT_TRUE(ReadFile(d / "w/a.txt") == Body(large, "Servus"));
    EXPECT_EQ(ModeOf(d / "w/a.txt"), 0444u);
  }
}

TEST(Faults, AFaultBehindTheWritingOfALargeFileFailsItsSave) {
  // The bytes of a large file go into it on a thread of their own, and parts
  // of it to the disk on another while the rest is written; a fault there
  // fails the save as one on the way does (a write-out's is not told again by
  // the flush at the end).
  struct Case {
    const char* name;
    std::function<void(TFaultyFiles&)> set;
  } cases[] = {
      {"the disk is full after 6 MB", [](TFaultyFiles& f) { f.FailAfterBytes = 6 << 20; }},
      {"a write-out fails", [](TFaultyFiles& f) { f.FailNamedWriteOut = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir d;
    WriteFile(d / "l.dat", kList);
    MakeDirs(d / "w");
    const std::string old = Lines(320000, "Hallo");  // over 11 MB
    WriteFile(d / "w/a.txt", old, 0640);
    WriteFile(d / "w/b.txt", "Hallo", 0640);
    const TExitStatus st = RunWithFaults(d, [&c](TFaultyFiles& f) {
      f.FaultyName = u"/w/a.txt";
      c.set(f);
    });
    ASSERT_TRUE(st.Exited) << st.Signal;
    EXPECT_EQ(st.Code, 1);
    EXPECT_EQ(WalkPart(ReadFile(d / "out")),
              "Suche Dateien...\r\n" + Line(d / "w/a.txt", "Schreibfehler! (Taste)...") +
                  Line(d / "w/b.txt", "Verändert!") + "\r\nVon 2 Dateien wurde 1 geändert!\r\n");
    EXPECT_TRUE(ReadFile(d / "w/a.txt") == old);
    EXPECT_EQ(ListNames(d / "w"), (std::vector<std::string>{"a.txt", "b.txt"}));
  }
}

TEST(Faults, AFileNoDescriptorIsLeftForAheadIsTakenUpAgainAlone) {
  // While files are taken up ahead, a file that finds no descriptor left is
  // no error of its own: what is taken up ahead goes, and the run takes it
  // and the files after it up one after the other, with the lines and files
  // a run that does so from the start gives.
  struct Case {
    const char* name;
    std::function<void(TFaultyFiles&)> set;
  } cases[] = {
      {"opening it for reading",
       [](TFaultyFiles& f) {
         f.BeforeOpen = [](const std::u16string& path) {
           static bool met = false;
           if (!met && EndsWith(path, u"/w/b.txt")) {
             met = true;
             throw tw::EOutOfResources("Die Datei kann nicht geöffnet werden");
           }
         };
       }},
      {"making its temporary file", [](TFaultyFiles& f) { f.NoDescriptorAt = f.AtCreate; }},
      {"locking it for its rename", [](TFaultyFiles& f) { f.NoDescriptorAt = f.AtRename; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir d;
    WriteFile(d / "l.dat", kList);
    MakeDirs(d / "w");
    const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"};
    for (const std::string& n : names) WriteFile(d / ("w/" + n), "Hallo", 0440);
    const TExitStatus st = RunWithFaults(d, [&c](TFaultyFiles& f) {
      f.FaultyName = u"/w/b.txt";
      c.set(f);
    });
    ASSERT_TRUE(st.Exited);
    EXPECT_EQ(st.Code, 0);
    std::string lines;
    for (const std::string& n : names) lines += Line(d / ("w/" + n), "Verändert!");
    EXPECT_EQ(WalkPart(ReadFile(d / "out")),
              "Suche Dateien...\r\n" + lines + "\r\nVon 5 Dateien wurden 5 geändert!\r\n");
    for (const std::string& n : names) {
      EXPECT_EQ(ReadFile(d / ("w/" + n)), "Servus\n") << n;
      EXPECT_EQ(ModeOf(d / ("w/" + n)), 0440u) << n;
    }
    EXPECT_EQ(ListNames(d / "w"), names);
  }
}

TEST(Faults, AFolderThatVanishesDuringTheWalk) {
  // The tree w/a, w/b (with a subfolder), w/d; b is removed with everything in
  // it when a file is opened: before the walk lists b, b counts as empty
  // without a word; after it, b's listed files are read errors. Either way the
  // walk goes on with d.
  struct Case {
    const char* name;
    const char* trigger;  // the file whose opening removes b
    std::string lines;    // what the walk shows between a and d
    int code;
  } cases[] = {
      {"before it is listed", "/w/a/1.txt", "", 0},
      {"after it is listed", "/w/b/1.txt",
       "Lesefehler! (Taste)...\r\nBearbeite: \"@/w/b/2.txt\"...Lesefehler! (Taste)...\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir d;
    WriteFile(d / "l.dat", kList);
    for (const char* f : {"w/a", "w/b/c", "w/d"}) MakeDirs(d / f);
    for (const char* f : {"w/a/1.txt", "w/b/1.txt", "w/b/2.txt", "w/d/1.txt"})
      WriteFile(d / f, "Hallo", 0444);
    if (std::string(c.trigger) == "/w/a/1.txt") WriteFile(d / "w/b/c/1.txt", "Hallo");
    const std::u16string trigger = U(c.trigger);
    const TExitStatus st = RunWithFaults(
        d,
        [trigger](TFaultyFiles& f) {
          f.BeforeOpen = [trigger](const std::u16string& path) {
            if (EndsWith(path, trigger)) {
              for (const char* p : {"w/b/c/1.txt", "w/b/1.txt", "w/b/2.txt"}) unlink(p);
              rmdir("w/b/c");
              rmdir("w/b");
            }
          };
        },
        true);
    ASSERT_TRUE(st.Exited);
    EXPECT_EQ(st.Code, c.code);
    std::string between = c.lines;
    for (size_t p; (p = between.find('@')) != std::string::npos;) between.replace(p, 1, d.Path());
    if (!between.empty()) between = "Bearbeite: \"" + d / "w/b/1.txt" + "\"..." + between;
    const int files = c.code == 0 ? 2 : 4;
    EXPECT_EQ(WalkPart(ReadFile(d / "out")),
              "Suche Dateien...\r\n" + Line(d / "w/a/1.txt", "Verändert!") + between +
                  Line(d / "w/d/1.txt", "Verändert!") + "\r\nVon " + std::to_string(files) +
                  " Dateien wurden 2 geändert!\r\n");
    EXPECT_FALSE(Exists(d / "w/b"));
    EXPECT_EQ(ReadFile(d / "w/d/1.txt"), "Servus\n");
    EXPECT_EQ(ListNames(d / "w"), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(ListNames(d / "w/a"), std::vector<std::string>{"1.txt"});
    EXPECT_EQ(ModeOf(d / "w/d/1.txt"), 0444u);
  }
}

TEST(Faults, AFolderThatCannotBeReadCountsAsEmptyAndTheWalkGoesOn) {
  // For real: a folder of mode 000, read by an ordinary user (root reads any
  // folder, so as root the run is made as nobody over a tree nobody owns).
  TTempDir d;
  const bool root = geteuid() == 0;
  const std::string binary = d / "Tauschwerk";  // where nobody can reach it
  WriteFile(binary, ReadFile(BinaryPath()), 0755);
  WriteFile(d / "l.dat", kList);
  for (const char* f : {"t/a", "t/closed", "t/d"}) MakeDirs(d / f);
  for (const char* f : {"t/a/1.txt", "t/closed/1.txt", "t/d/1.txt"}) WriteFile(d / f, "Hallo");
  if (root) {
    for (const char* f :
         {"t", "t/a", "t/closed", "t/d", "t/a/1.txt", "t/closed/1.txt", "t/d/1.txt"})
      ASSERT_EQ(chown((d / f).c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod((d / "t/closed").c_str(), 0), 0);
  const TRunResult r = RunProgram(binary, {"t", "-V", "-Ll.dat"}, d.Path(), root ? 65534 : -1);
  chmod((d / "t/closed").c_str(), 0755);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(WalkPart(r.Out), "Suche Dateien...\r\n" + Line(d / "t/a/1.txt", "Verändert!") +
                                 Line(d / "t/d/1.txt", "Verändert!") +
                                 "\r\nVon 2 Dateien wurden 2 geändert!\r\n");
  EXPECT_EQ(ReadFile(d / "t/closed/1.txt"), "Hallo");
  EXPECT_EQ(ListNames(d / "t/closed"), std::vector<std::string>{"1.txt"});
}

TEST(Faults, AFileTheRunMayNotChangeTheModeOfIsSavedWithItsMode) {
  // The original's mode is never changed: a read-only file of another owner
  // in a folder the user may write is rewritten by renaming over it, its mode
  // carried to the new content, without any change to the old file's mode.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another owner";
  TTempDir d;
  const std::string binary = d / "Tauschwerk";
  WriteFile(binary, ReadFile(BinaryPath()), 0755);
  WriteFile(d / "l.dat", kList);
  MakeDirs(d / "w");
  ASSERT_EQ(chown((d / "w").c_str(), 65534, 65534), 0);
  WriteFile(d / "w/root.txt", "Hallo", 0444);  // root's: nobody may not chmod it
  const TRunResult r = RunProgram(binary, {"w/*.txt", "-Ll.dat"}, d.Path(), 65534);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_NE(r.Out.find(Line(d / "w/root.txt", "Verändert!")), std::string::npos) << r.Out;
  EXPECT_EQ(ReadFile(d / "w/root.txt"), "Servus\n");
  EXPECT_EQ(ModeOf(d / "w/root.txt"), 0444u);
  EXPECT_EQ(ListNames(d / "w"), std::vector<std::string>{"root.txt"});
}

namespace {

// A file system mounted for one test, unmounted at the end of scope whatever
// the test's assertions gave.
class TMount {
 public:
  // Mounts Source of Type at Target with Flags and Options; Why() says why not.
  TMount(const char* source, const std::string& target, const char* type, unsigned long flags,
         const std::string& options)
      : FTarget(target) {
    if (mount(source, target.c_str(), type, flags, options.empty() ? nullptr : options.c_str()) ==
        0) {
      FMounted = true;
    } else {
      FWhy = std::string("mounting is not permitted here (") + std::strerror(errno) +
             (geteuid() != 0 ? ", not root" : "") + ")";
    }
  }
  ~TMount() {
    if (FMounted && umount(FTarget.c_str()) != 0) umount2(FTarget.c_str(), MNT_DETACH);
  }
  TMount(const TMount&) = delete;
  TMount& operator=(const TMount&) = delete;
  bool Mounted() const { return FMounted; }
  const std::string& Why() const { return FWhy; }
  // Makes the mount read-only.
  bool ReadOnly(unsigned long flags) {
    return mount(nullptr, FTarget.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | flags, nullptr) == 0;
  }

 private:
  std::string FTarget;
  bool FMounted = false;
  std::string FWhy;
};

// Fills the file system of Folder up, then frees Room bytes of it again.
void FillUp(const std::string& folder, off_t room) {
  const std::string path = folder + "/filler";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(1 << 16, 'x');
  off_t size = 0;
  for (;;) {
    const ssize_t n = write(fd, block.data(), block.size());
    if (n <= 0) break;
    size += n;
  }
  ASSERT_GT(size, room);
  ASSERT_EQ(ftruncate(fd, size - room), 0);
  close(fd);
}

// Runs the binary over "m/*.txt" in D, with an alarm that ends a run that hangs.
TRunResult RunOver(const TTempDir& d, const std::string& mask = "m/*.txt") {
  return RunProgram(BinaryPath(), {mask, "-Ll.dat"}, d.Path(), -1, [] { alarm(120); });
}

}  // namespace

TEST(RealFaults, AFullDiskFailsTheSaveAndTheNextFileIsSaved) {
  // A small file system, filled so that the save of a.txt finds no room for
  // its new content while the one page of b.txt fits.
  for (const bool large : {false, true}) {
    SCOPED_TRACE(large ? "large" : "small");
    TTempDir d;
    WriteFile(d / "l.dat", kList);
    MakeDirs(d / "m");
    TMount tmpfs("tmpfs", d / "m", "tmpfs", 0, large ? "size=12m" : "size=2m");
    if (!tmpfs.Mounted()) GTEST_SKIP() << tmpfs.Why();
    // Too large for the room left, small or read and written in pieces.
    const std::string old = large ? Body(true, "Hallo") : Lines(20000, "Hallo");
    WriteFile(d / "m/a.txt", old, 0444);
    WriteFile(d / "m/b.txt", "Hallo", 0640);
    WriteFile(d / "m/c.txt", "nichts", 0600);
    FillUp(d / "m", large ? (1 << 20) : (64 << 10));
    const TRunResult r = RunOver(d);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(WalkPart(r.Out),
              "Suche Dateien...\r\n" + Line(d / "m/a.txt", "Schreibfehler! (Taste)...") +
                  Line(d / "m/b.txt", "Verändert!") + Line(d / "m/c.txt", "Belassen!") +
                  "\r\nVon 3 Dateien wurde 1 geändert!\r\n");
    EXPECT_TRUE(ReadFile(d / "m/a.txt") == old);
    EXPECT_EQ(ModeOf(d / "m/a.txt"), 0444u);
    EXPECT_EQ(ReadFile(d / "m/b.txt"), "Servus\n");
    EXPECT_EQ(ModeOf(d / "m/b.txt"), 0640u);
    EXPECT_EQ(ListNames(d / "m"), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "filler"}));
  }
}

TEST(RealFaults, NoFreeFileNumberFailsEverySaveAndLeavesEveryFile) {
  // No inode is left for a temporary file.
  TTempDir d;
  WriteFile(d / "l.dat", kList);
  MakeDirs(d / "m");
  TMount tmpfs("tmpfs", d / "m", "tmpfs", 0, "size=8m,nr_inodes=16");
  if (!tmpfs.Mounted()) GTEST_SKIP() << tmpfs.Why();
  WriteFile(d / "m/a.txt", "Hallo", 0444);
  WriteFile(d / "m/b.txt", "nichts");
  WriteFile(d / "m/c.txt", Body(true, "Hallo"));
  std::vector<std::string> names = {"a.txt", "b.txt", "c.txt"};
  for (int i = 0;; ++i) {
    const std::string n = "z" + std::to_string(100 + i);
    const int fd = open((d / "m/" + n).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) break;
    close(fd);
    names.push_back(n);
    ASSERT_LT(i, 100);
  }
  const TRunResult r = RunOver(d);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(WalkPart(r.Out), "Suche Dateien...\r\n" +
                                 Line(d / "m/a.txt", "Schreibfehler! (Taste)...") +
                                 Line(d / "m/b.txt", "Belassen!") +
                                 Line(d / "m/c.txt", "Schreibfehler! (Taste)...") +
                                 "\r\nVon 3 Dateien wurden 0 geändert!\r\n");
  EXPECT_EQ(ReadFile(d / "m/a.txt"), "Hallo");
  EXPECT_EQ(ModeOf(d / "m/a.txt"), 0444u);
  EXPECT_TRUE(ReadFile(d / "m/c.txt") == Body(true, "Hallo"));
  EXPECT_EQ(ListNames(d / "m"), names);
}

TEST(RealFaults, AReadOnlyFileSystemFailsEverySaveAndLeavesEveryFile) {
  struct Case {
    const char* name;
    bool bind;  // a read-only view of a writable folder instead of a whole file system
  } cases[] = {{"tmpfs remounted read-only", false}, {"a read-only bind mount", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir d;
    WriteFile(d / "l.dat", kList);
    MakeDirs(d / "m");
    MakeDirs(d / "src");
    const std::string files = c.bind ? d / "src" : d / "m";
    // The tmpfs is filled before it turns read-only; the bind mount shows src.
    std::unique_ptr<TMount> fs;
    if (!c.bind) {
      fs = std::make_unique<TMount>("tmpfs", d / "m", "tmpfs", 0, "size=16m");
      if (!fs->Mounted()) GTEST_SKIP() << fs->Why();
    }
    WriteFile(files + "/a.txt", "Hallo", 0644);
    WriteFile(files + "/b.txt", "nichts", 0444);
    WriteFile(files + "/c.txt", Body(true, "Hallo"), 0600);
    if (c.bind) {
      fs = std::make_unique<TMount>((d / "src").c_str(), d / "m", nullptr, MS_BIND, "");
      if (!fs->Mounted()) GTEST_SKIP() << fs->Why();
    }
    if (!fs->ReadOnly(c.bind ? MS_BIND : 0)) {
      ASSERT_TRUE(errno == EPERM || errno == EACCES) << std::strerror(errno);
      GTEST_SKIP() << "remounting read-only is not permitted here (" << std::strerror(errno) << ")";
    }
    const TRunResult r = RunOver(d);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(WalkPart(r.Out), "Suche Dateien...\r\n" +
                                   Line(d / "m/a.txt", "Schreibfehler! (Taste)...") +
                                   Line(d / "m/b.txt", "Belassen!") +
                                   Line(d / "m/c.txt", "Schreibfehler! (Taste)...") +
                                   "\r\nVon 3 Dateien wurden 0 geändert!\r\n");
    EXPECT_EQ(ReadFile(d / "m/a.txt"), "Hallo");
    EXPECT_EQ(ModeOf(d / "m/a.txt"), 0644u);
    EXPECT_TRUE(ReadFile(d / "m/c.txt") == Body(true, "Hallo"));
    EXPECT_EQ(ListNames(d / "m"), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  }
}

TEST(RealFaults, FewDescriptorsGiveNoErrorThatAFileByFileRunWouldNotGive) {
  // Files taken up ahead hold descriptors: their number follows the limit, so
  // that the walk and each save always find theirs. However low the limit,
  // every file of a large folder is changed, as a run that takes the files
  // up one after the other changes them.
  TTempDir d;
  WriteFile(d / "l.dat", kList);
  MakeDirs(d / "m");
  std::vector<std::string> names;
  for (int i = 0; i < 1500; ++i) names.push_back(std::to_string(10000 + i) + ".txt");
  for (const rlim_t limit : {12, 24, 48, 128}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    for (const std::string& n : names) WriteFile(d / ("m/" + n), "Hallo");
    const TRunResult r = RunProgram(BinaryPath(), {"m", "-Ll.dat"}, d.Path(), -1, [limit] {
      KeepOnlyStandardStreams();
      const struct rlimit low = {limit, limit};
      setrlimit(RLIMIT_NOFILE, &low);
    });
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Out.find("fehler!"), std::string::npos) << WalkPart(r.Out).substr(0, 2000);
    EXPECT_NE(r.Out.find("Von 1.500 Dateien wurden 1.500 geändert!"), std::string::npos);
    EXPECT_EQ(ListNames(d / "m"), names);
    size_t changed = 0;
    for (const std::string& n : names) changed += ReadFile(d / ("m/" + n)) == "Servus\n";
    EXPECT_EQ(changed, names.size());
  }
}

TEST(RealFaults, AFileSizeLimitIsAWriteErrorAndTheNextFileIsSaved) {
  // A file whose new content would grow past the process's file size limit
  // (ulimit -f) is a write error, not the end of the run by SIGXFSZ: the old
  // file stays, its temporary file goes, the next file is saved.
  TTempDir d;
  WriteFile(d / "l.dat", kList);
  MakeDirs(d / "m");
  const std::string small = Lines(30000, "Hallo");  // below the limit, its new content above
  ASSERT_LT(small.size(), 1u << 20);
  WriteFile(d / "m/a.txt", small, 0444);
  WriteFile(d / "m/b.txt", "Hallo", 0640);
  WriteFile(d / "m/c.txt", Body(true, "Hallo"), 0600);  // read and written in pieces
  const TRunResult r = RunProgram(BinaryPath(), {"m/*.txt", "-Ll.dat"}, d.Path(), -1, [] {
    const struct rlimit size = {1 << 20, 1 << 20};
    setrlimit(RLIMIT_FSIZE, &size);
    alarm(120);
  });
  EXPECT_EQ(r.Signal, 0);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(WalkPart(r.Out), "Suche Dateien...\r\n" +
                                 Line(d / "m/a.txt", "Schreibfehler! (Taste)...") +
                                 Line(d / "m/b.txt", "Verändert!") +
                                 Line(d / "m/c.txt", "Schreibfehler! (Taste)...") +
                                 "\r\nVon 3 Dateien wurde 1 geändert!\r\n");
  EXPECT_TRUE(ReadFile(d / "m/a.txt") == small);
  EXPECT_EQ(ModeOf(d / "m/a.txt"), 0444u);
  EXPECT_EQ(ReadFile(d / "m/b.txt"), "Servus\n");
  EXPECT_TRUE(ReadFile(d / "m/c.txt") == Body(true, "Hallo"));
  EXPECT_EQ(ListNames(d / "m"), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

namespace {

// The tree w with a.txt, s/b.txt and t/c.txt, each to be changed.
const std::vector<std::string> kTreeFiles = {"w/a.txt", "w/s/b.txt", "w/t/c.txt"};

void MakeTree(const TTempDir& d) {
  WriteFile(d / "l.dat", kList);
  for (const char* f : {"w/s", "w/t"}) MakeDirs(d / f);
  for (const std::string& f : kTreeFiles) WriteFile(d / f, "Hallo");
}

// Every file old or new as its line says, and no temporary file anywhere.
void ExpectOldOrNew(const TTempDir& d, const std::string& out) {
  for (const std::string& f : kTreeFiles) {
    const bool changed = out.find(Line(d / f, "Verändert!")) != std::string::npos;
    EXPECT_EQ(ReadFile(d / f), changed ? "Servus\n" : "Hallo") << f;
  }
  EXPECT_EQ(ListNames(d / "w"), (std::vector<std::string>{"a.txt", "s", "t"}));
  EXPECT_EQ(ListNames(d / "w/s"), std::vector<std::string>{"b.txt"});
  EXPECT_EQ(ListNames(d / "w/t"), std::vector<std::string>{"c.txt"});
}

std::string AllChanged(const TTempDir& d) {
  std::string lines = "Suche Dateien...\r\n";
  for (const std::string& f : kTreeFiles) lines += Line(d / f, "Verändert!");
  return lines + "\r\nVon 3 Dateien wurden 3 geändert!\r\n";
}

// The run ended well and changed every file of the tree.
void ExpectAllChanged(const TTempDir& d, const TExitStatus& st) {
  ASSERT_TRUE(st.Exited);
  EXPECT_EQ(st.Code, 0);
  const std::string out = WalkPart(ReadFile(d / "out"));
  EXPECT_EQ(out, AllChanged(d));
  ExpectOldOrNew(d, out);
}

// Few descriptors: nothing is taken up ahead.
void OneAfterTheOther() {
  const struct rlimit low = {36, 36};
  setrlimit(RLIMIT_NOFILE, &low);
}

}  // namespace

TEST(Faults, AListingThatThrowsEndsTheRunWithTheReportOrIsListedAgainInItsTurn) {
  // Where the walk ahead meets it once, the walk lists the folder again in
  // its turn and the run is that of no fault; where the walk in its turn
  // meets it, the error ends the run with its report.
  struct Kind {
    const char* name;
    std::function<void()> raise;
    std::string report;
  } kinds[] = {
      {"no descriptor",
       [] {
         throw tw::EOutOfResources(
             "Der Ordner kann nicht geöffnet werden: zu viele offene Dateien");
       },
       "EOutOfResources: Der Ordner kann nicht geöffnet werden: zu viele offene Dateien ("},
      {"no memory", [] { throw std::bad_alloc(); }, "EOutOfMemory: Zu wenig Arbeitsspeicher"},
      {"another error", [] { throw tw::EInOutError("Der Ordner kann nicht gelesen werden"); },
       "EInOutError: Der Ordner kann nicht gelesen werden"},
  };
  for (const Kind& k : kinds) {
    for (const bool ahead : {true, false}) {
      for (const bool always : {false, true}) {
        SCOPED_TRACE(std::string(k.name) + (ahead ? ", ahead" : ", one after the other") +
                     (always ? ", every time" : ", once"));
        TTempDir d;
        MakeTree(d);
        const std::function<void()> raise = k.raise;
        const TExitStatus st = RunWithFaults(
            d,
            [raise, ahead, always](TFaultyFiles& f) {
              if (!ahead) OneAfterTheOther();
              f.BeforeList = [raise, always](const std::u16string& folder) {
                static int met = 0;
                if (EndsWith(folder, u"/w/s/") && (always || met++ == 0)) raise();
              };
            },
            true);
        ASSERT_TRUE(st.Exited);
        const std::string out = WalkPart(ReadFile(d / "out"));
        if (ahead && !always) {
          EXPECT_EQ(st.Code, 0);
          EXPECT_EQ(out, AllChanged(d));
        } else {
          EXPECT_EQ(st.Code, 1);
          EXPECT_EQ(out.rfind("Suche Dateien...\r\n" + Line(d / "w/a.txt", "Verändert!"), 0), 0u)
              << out;
          EXPECT_NE(out.find("\r\n" + k.report), std::string::npos) << out;
          EXPECT_EQ(out.find("Von "), std::string::npos) << out;
          EXPECT_EQ(ReadFile(d / "w/s/b.txt"), "Hallo");
        }
        ExpectOldOrNew(d, out);
      }
    }
  }
}

TEST(Faults, AnAllocationThatFailsAheadLeavesTheFileToItsTurn) {
  TTempDir d;
  MakeTree(d);
  const TExitStatus st = RunWithFaults(
      d,
      [](TFaultyFiles& f) {
        f.BeforeOpen = [](const std::u16string& path) {
          static bool met = false;
          if (!met && EndsWith(path, u"/w/s/b.txt")) {
            met = true;
            throw std::bad_alloc();
          }
        };
      },
      true);
  ExpectAllChanged(d, st);
}

TEST(Faults, AThreadThatCannotStartGivesTheRunOfOneFileAfterTheOther) {
  // The first thread takes the files up ahead, the second is the first that
  // flushes them, the third the second.
  for (const int failAt : {1, 2, 3}) {
    SCOPED_TRACE(failAt);
    TTempDir d;
    MakeTree(d);
    const TExitStatus st = RunWithFaults(
        d,
        [failAt](TFaultyFiles&) {
          tw::RunState.StartThread = [failAt](std::function<void()> body) {
            static int starts = 0;
            if (++starts == failAt)
              throw std::system_error(
                  std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(body));
          };
        },
        true);
    ExpectAllChanged(d, st);
  }
}
