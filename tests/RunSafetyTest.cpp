// Runs over files that others share: runs at once, the lock that makes a
// save's check and rename one step, the program's own temporary files, files
// changed during a save, links planted by another user, binary files in a
// folder, and access-control lists.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "FaultyFiles.h"
#include "TestUtil.h"
#include "TwErrors.h"
#include "TwTextEncoding.h"
#include "TwTextFile.h"
#include "platform/FileContent.h"
#include "platform/Process.h"

using namespace twtest;

namespace {

const std::string kList = "S Hallo\nE Servus\n";

// Starts the binary in Cwd with standard output into the file Out.
pid_t StartRun(const std::vector<std::string>& args, const std::string& cwd,
               const std::string& out) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    if (chdir(cwd.c_str()) != 0) _exit(120);
    LeaveTerminal();
    std::vector<char*> argv = {const_cast<char*>(BinaryPath().c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(BinaryPath().c_str(), argv.data());
    _exit(122);
  }
  return pid;
}

// The file's access-control list as getfacl gives it, without its header.
std::string AccessList(const std::string& file) {
  return RunProgram("/bin/sh", {"-c", "getfacl -cp '" + file + "'"}, "").Out;
}

int ExitCodeOf(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(RunSafety, TwoRunsAtOnceLeaveReadOnlyFilesReadOnlyAndEachOthersTemporaryFilesAlone) {
  // The folder as argument means every name, the temporary files' included.
  const int kFiles = 300;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TTempDir d;
    WriteFile(d / "l.dat", kList);
    MakeDirs(d / "f");
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) {
      names.push_back(std::to_string(1000 + i) + ".txt");
      WriteFile(d / ("f/" + names.back()), "Hallo", 0444);
    }
    const pid_t a = StartRun({"f", "-L" + d / "l.dat"}, d.Path(), d / "a.out");
    const pid_t b = StartRun({"f", "-L" + d / "l.dat"}, d.Path(), d / "b.out");
    // A file the other run had just changed is a write error, never overwritten.
    EXPECT_LE(ExitCodeOf(a), 1);
    EXPECT_LE(ExitCodeOf(b), 1);
    EXPECT_EQ(ListNames(d / "f"), names);
    for (const std::string& n : names) {
      EXPECT_EQ(ReadFile(d / ("f/" + n)), "Servus\n") << n;
      EXPECT_EQ(ModeOf(d / ("f/" + n)), 0444u) << n;
    }
    for (const char* out : {"a.out", "b.out"})
      EXPECT_EQ(ReadFile(d / out).find(".Tauschwerk-"), std::string::npos) << out;
  }
}

TEST(RunSafety, RunsAtOnceWithDifferentPairsLoseNoChange) {
  // Each file holds a word for each run, and each run changes its own. Where
  // a run says "Verändert!", the file ends with that run's change, whatever
  // the others did meanwhile; a file another run replaced between a run's
  // reading and its rename is that run's write error.
  const int kFiles = 3000;
  const char* const words[] = {"AAA", "BBB", "CCC"};
  const char* const changed[] = {"aaa", "bbb", "ccc"};
  for (const int runs : {2, 3}) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(std::to_string(runs) + " runs, round " + std::to_string(round));
      TTempDir d;
      MakeDirs(d / "f");
      std::vector<std::string> names;
      for (int i = 0; i < kFiles; ++i) {
        names.push_back(std::to_string(10000 + i) + ".txt");
        WriteFile(d / ("f/" + names.back()), "AAA BBB CCC\n", 0640);
      }
      std::vector<pid_t> pids;
      for (int k = 0; k < runs; ++k) {
        const std::string list = d / ("l" + std::to_string(k) + ".dat");
        WriteFile(list, std::string("S ") + words[k] + "\nE " + changed[k] + "\n");
        pids.push_back(StartRun({"f", "-L" + list}, d.Path(), d / ("out" + std::to_string(k))));
      }
      for (const pid_t pid : pids) EXPECT_LE(ExitCodeOf(pid), 1);
      int lost = 0, refused = 0;
      std::vector<std::string> outs;
      for (int k = 0; k < runs; ++k) outs.push_back(ReadFile(d / ("out" + std::to_string(k))));
      for (const std::string& n : names) {
        const std::string path = d / ("f/" + n);
        const std::string now = ReadFile(path);
        for (int k = 0; k < runs; ++k) {
          if (outs[k].find(Line(path, "Verändert!")) != std::string::npos) {
            if (now.find(changed[k]) == std::string::npos) ++lost;
          } else {
            EXPECT_NE(outs[k].find(Line(path, "Schreibfehler! (Taste)...")), std::string::npos)
                << n << " in run " << k;
            ++refused;
          }
        }
        EXPECT_EQ(ModeOf(path), 0640u) << n;
      }
      EXPECT_EQ(lost, 0) << "of " << kFiles * runs << " changes reported (" << refused
                         << " write errors)";
      EXPECT_EQ(ListNames(d / "f"), names);
    }
  }
}

TEST(RunSafety, AnotherRunsLockHoldsTheCheckAndTheRenameBack) {
  // Another run holds the lock on the old file: it is between its own check
  // and its rename. A save waits until it lets go, and then finds that run's
  // content if it put any in place; a signal held meanwhile makes it give up.
  struct Case {
    const char* name;
    bool signal;        // a signal arrives while the save waits
    bool otherRenames;  // the other run puts its content in place before it lets go
    int code;           // of the save: 0 saved, 1 write error
    const char* after;
  } cases[] = {
      {"the other run renames, then lets go", false, true, 1, "anders"},
      {"the other run lets go without a rename", false, false, 0, "neu\r\n"},
      {"a signal while the save waits", true, false, 1, "alt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir d;
    const std::string path = d / "f.txt";
    WriteFile(path, "alt");
    const std::u16string u = tw::DecodeFileName(path);
    const plat::TFileStamp loaded = plat::SystemFiles().Stamp(u);
    const int other = open(path.c_str(), O_RDONLY);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(other);
      close(ready[0]);
      plat::InstallSignalHandlers();
      plat::BeginFileSection();  // a signal is held, as while a file is taken up
      TFaultyFiles files;
      // The content is on the disk: its check and rename come next.
      files.AfterFlush = [&] { [[maybe_unused]] const ssize_t n = write(ready[1], "f", 1); };
      try {
        tw::SaveTextFileOver(files, u, u"neu\r\n", tw::TTextEncoding::Utf8NoMark, loaded);
        _exit(0);
      } catch (const tw::EInOutError&) {
        _exit(1);
      }
    }
    close(ready[1]);
    char flushed = 0;
    EXPECT_EQ(read(ready[0], &flushed, 1), 1);
    close(ready[0]);
    if (c.signal) kill(pid, SIGTERM);
    if (c.otherRenames) {
      WriteFile(d / "anders", "anders");
      ASSERT_EQ(rename((d / "anders").c_str(), path.c_str()), 0);
    }
    if (!c.signal) flock(other, LOCK_UN);
    int status = 0;
    waitpid(pid, &status, 0);
    close(other);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), c.code);
    EXPECT_EQ(ReadFile(path), c.after);
    EXPECT_EQ(ListNames(d.Path()), std::vector<std::string>{"f.txt"});
  }
}

TEST(RunSafety, TheWalkNeverTakesTheProgramsTemporaryFiles) {
  TTempDir d;
  WriteFile(d / "l.dat", kList);
  MakeDirs(d / "f");
  WriteFile(d / "f/.Tauschwerk-Ab12Cd", "Hallo");  // the form the save uses
  WriteFile(d / "f/.Tauschwerk-notes.txt", "Hallo");
  WriteFile(d / "f/.Tauschwerk-Ab12C", "Hallo");
  const TRunResult r = RunProgram(BinaryPath(), {"f", "-L" + d / "l.dat"}, d.Path());
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out.find("Ab12Cd"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find(Line(d / "f/.Tauschwerk-Ab12C", "Verändert!")), std::string::npos);
  EXPECT_NE(r.Out.find(Line(d / "f/.Tauschwerk-notes.txt", "Verändert!")), std::string::npos);
  EXPECT_EQ(ReadFile(d / "f/.Tauschwerk-Ab12Cd"), "Hallo");
}

TEST(RunSafety, AFileChangedDuringItsSaveKeepsTheOthersContent) {
  // With a second name, g.txt, from the start or without one. A name made or
  // removed meanwhile changes the link count and the change time, not the
  // content: that file is saved.
  using TNames = std::vector<std::string>;
  struct Case {
    const char* name;
    void (*change)(const std::string& path);
    bool saved, second;
    TNames names;  // afterwards, with a second name
  } cases[] = {
      {"written to",
       [](const std::string& p) { WriteFile(p, "von anderer Seite"); },
       false,
       false,
       {"f.txt", "g.txt"}},
      {"replaced",
       [](const std::string& p) {
         WriteFile(p + ".neu", "von anderer Seite");
         rename((p + ".neu").c_str(), p.c_str());
       },
       false,
       false,
       {"f.txt", "g.txt"}},
      {"given another name and written to",
       [](const std::string& p) {
         link(p.c_str(), (p + ".2").c_str());
         WriteFile(p, "von anderer Seite");
       },
       false,
       false,
       {"f.txt", "f.txt.2", "g.txt"}},
      {"given another name",
       [](const std::string& p) { link(p.c_str(), (p + ".2").c_str()); },
       true,
       false,
       {"f.txt", "f.txt.2", "g.txt"}},
      {"written to through its other name",
       [](const std::string& p) {
         WriteFile(p.substr(0, p.size() - 5) + "g.txt", "von anderer Seite");
       },
       false,
       true,
       {"f.txt", "g.txt"}},
      {"its other name removed",
       [](const std::string& p) { unlink((p.substr(0, p.size() - 5) + "g.txt").c_str()); },
       true,
       true,
       {"f.txt"}},
  };
  for (const Case& c : cases) {
    for (const bool second : {false, true}) {
      if (c.second && !second) continue;
      SCOPED_TRACE(std::string(c.name) + (second ? ", a second name" : ""));
      TTempDir d;
      const std::string path = d / "f.txt";
      WriteFile(path, "alt");
      if (second) {
        ASSERT_EQ(link(path.c_str(), (d / "g.txt").c_str()), 0);
      }
      TFaultyFiles files;
      const plat::TFileStamp loaded = files.Stamp(tw::DecodeFileName(path));
      const std::u16string u = tw::DecodeFileName(path);
      files.AfterFlush = [&] { c.change(path); };
      if (c.saved) {
        tw::SaveTextFileOver(files, u, u"neu\r\n", tw::TTextEncoding::Utf8NoMark, loaded);
        EXPECT_EQ(ReadFile(path), "neu\r\n");
      } else {
        EXPECT_THROW(
            tw::SaveTextFileOver(files, u, u"neu\r\n", tw::TTextEncoding::Utf8NoMark, loaded),
            tw::EInOutError);
        EXPECT_EQ(ReadFile(path), "von anderer Seite");
      }
      TNames names = c.names;
      if (!second) names.erase(std::find(names.begin(), names.end(), "g.txt"));
      EXPECT_EQ(ListNames(d.Path()), names);
    }
  }
  // Unchanged, it is saved.
  TTempDir d;
  const std::string path = d / "f.txt";
  WriteFile(path, "alt");
  TFaultyFiles files;
  const std::u16string u = tw::DecodeFileName(path);
  tw::SaveTextFileOver(files, u, u"neu\r\n", tw::TTextEncoding::Utf8NoMark, files.Stamp(u));
  EXPECT_EQ(ReadFile(path), "neu\r\n");
}

TEST(RunSafety, ALinkPlantedByAnotherUserIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links to another owner";
  TTempDir d;
  WriteFile(d / "l.dat", kList);
  MakeDirs(d / "shared");
  WriteFile(d / "secret.conf", "Hallo root", 0600);  // root's, outside the tree
  WriteFile(d / "theirs.conf", "Hallo nobody", 0644);
  ASSERT_EQ(chown((d / "theirs.conf").c_str(), 65534, 65534), 0);
  struct Link {
    const char* name;
    const char* target;
    uid_t owner;
  } links[] = {{"planted.txt", "../secret.conf", 65534},
               {"their-own.txt", "../theirs.conf", 65534},
               {"mine.txt", "../secret.conf", 0},
               // Root's own link, but to the planted one: every link on the way counts.
               {"chain.txt", "planted.txt", 0}};
  for (const Link& l : links) {
    ASSERT_EQ(symlink(l.target, (d / "shared/" + l.name).c_str()), 0);
    ASSERT_EQ(lchown((d / "shared/" + l.name).c_str(), l.owner, l.owner), 0);
  }
  const TRunResult r = RunProgram(BinaryPath(), {"shared/*.txt", "-Ll.dat"}, d.Path());
  // Skipped silently: the planted link is not even mentioned.
  EXPECT_EQ(r.Out.find("planted"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("chain"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find(Line(d / "shared/mine.txt", "Verändert!")), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find(Line(d / "shared/their-own.txt", "Verändert!")), std::string::npos);
  EXPECT_EQ(ReadFile(d / "theirs.conf"), "Servus nobody\n");
  EXPECT_EQ(ReadFile(d / "secret.conf"), "Servus root\n");  // through root's own link only
  EXPECT_NE(r.Out.find("Von 2 Dateien wurden 2 geändert!"), std::string::npos) << r.Out;
}

TEST(RunSafety, BinaryFilesInAFolderAreLeftAlone) {
  using std::string_literals::operator""s;
  TTempDir d;
  WriteFile(d / "l.dat", "S ^T\nE   \nS ^A\nE ^A\n");  // every tab and every line end
  MakeDirs(d / "f");
  const std::string program =
      "\x7f"
      "ELF\x02\x01\x01\0\0\0\t\n\x01\r\n"s;
  const std::string archive = "\x1f\x8b\x08\0\t\t\n"s;
  std::string large = "\t\n"s;
  while (large.size() < (5u << 20)) large += "Zeile\tmit\0Null\n"s;  // read in pieces
  WriteFile(d / "f/a-prog", program, 0755);
  WriteFile(d / "f/b.gz", archive);
  WriteFile(d / "f/c-large.bin", large);
  // A UTF-16 file holds NUL bytes by its nature: it is text and is changed.
  WriteFile(d / "f/d-utf16.txt", "\xFF\xFE\t\0a\0\n\0"s);
  WriteFile(d / "f/e.txt", "a\tb\n");
  const TRunResult r = RunProgram(BinaryPath(), {"f", "-Ll.dat"}, d.Path());
  EXPECT_EQ(r.ExitCode, 0);
  const std::string lines = Line(d / "f/a-prog", "Belassen!") + Line(d / "f/b.gz", "Belassen!") +
                            Line(d / "f/c-large.bin", "Belassen!") +
                            Line(d / "f/d-utf16.txt", "Verändert!") +
                            Line(d / "f/e.txt", "Verändert!");
  EXPECT_NE(r.Out.find(lines), std::string::npos) << r.Out;
  EXPECT_EQ(ReadFile(d / "f/a-prog"), program);
  EXPECT_EQ(ReadFile(d / "f/b.gz"), archive);
  EXPECT_TRUE(ReadFile(d / "f/c-large.bin") == large);
  EXPECT_EQ(ReadFile(d / "f/d-utf16.txt"), "\xFF\xFE \0 \0a\0\n\0"s);
  EXPECT_EQ(ReadFile(d / "f/e.txt"), "a  b\n");
}

TEST(RunSafety, TheAccessControlListAndExtendedAttributesComeWithTheNewContent) {
  TTempDir d;
  WriteFile(d / "l.dat", kList);
  const std::string file = d / "acl.txt";
  WriteFile(file, "Hallo", 0660);
  // One named user may write, the owning group nothing: the group bits of the
  // mode are the list's mask then.
  const std::string set = "setfacl -m u:65534:rw,g::- '" + file + "' 2>/dev/null";
  if (std::system(set.c_str()) != 0)
    GTEST_SKIP() << "setfacl is missing or the file system has no access-control lists";
  if (setxattr(file.c_str(), "user.notiz", "wichtig", 7, 0) != 0)
    GTEST_SKIP() << "the file system has no user attributes";
  const std::string before = AccessList(file);
  ASSERT_NE(before.find("user:nobody:rw-"), std::string::npos) << before;
  const TRunResult r = RunProgram(BinaryPath(), {"acl.txt", "-Ll.dat"}, d.Path());
  EXPECT_NE(r.Out.find(Line(file, "Verändert!")), std::string::npos) << r.Out;
  EXPECT_EQ(ReadFile(file), "Servus\n");
  EXPECT_EQ(AccessList(file), before);
  EXPECT_EQ(ModeOf(file), 0660u);
  char value[16] = {};
  EXPECT_EQ(getxattr(file.c_str(), "user.notiz", value, sizeof value), 7);
  EXPECT_STREQ(value, "wichtig");
}

TEST(RunSafety, AFilesCapabilitiesComeWithTheNewContent) {
  // Writing to a file takes its capabilities away: the new file gets its
  // content before them.
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file capabilities";
  TTempDir d;
  WriteFile(d / "l.dat", kList);
  const std::string file = d / "werkzeug";
  WriteFile(file, "#!/bin/sh\necho Hallo\n", 0755);
  // Revision 2, effective, with the permitted capability 10 (binding low ports).
  const unsigned char caps[20] = {1, 0, 0, 2, 0, 4};
  if (setxattr(file.c_str(), "security.capability", caps, sizeof caps, 0) != 0)
    GTEST_SKIP() << "the file system keeps no capabilities";
  const TRunResult r = RunProgram(BinaryPath(), {"werkzeug", "-Ll.dat"}, d.Path());
  EXPECT_EQ(r.ExitCode, 0) << r.Out;
  EXPECT_EQ(ReadFile(file), "#!/bin/sh\necho Servus\n");
  unsigned char got[32] = {};
  EXPECT_EQ(getxattr(file.c_str(), "security.capability", got, sizeof got), 20);
  EXPECT_TRUE(std::equal(caps, caps + sizeof caps, got));
  EXPECT_EQ(ModeOf(file), 0755u);
}

TEST(RunSafety, FilesOfAFolderKeepTheirModeWhateverTheMask) {
  // A temporary file gets the old file's bits at once where nothing else
  // gives it any: the mask the run was started with must not take part.
  const mode_t modes[] = {0644, 0664, 0666, 0600, 0751, 0444, 04755, 02750, 01644};
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    TTempDir d;
    WriteFile(d / "l.dat", kList);
    MakeDirs(d / "f");
    for (const mode_t mode : modes)
      WriteFile(d / ("f/" + std::to_string(mode) + ".txt"), "Hallo", mode);
    const mode_t before = umask(mask);
    const TRunResult r = RunProgram(BinaryPath(), {"f", "-Ll.dat"}, d.Path());
    umask(before);
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
    for (const mode_t mode : modes) {
      const std::string file = d / ("f/" + std::to_string(mode) + ".txt");
      EXPECT_EQ(ReadFile(file), "Servus\n") << mode;
      EXPECT_EQ(ModeOf(file), mode) << mode;
    }
  }
}

TEST(RunSafety, ASetGroupIdFolderNeverGivesASavedFileItsGroup) {
  // A new file in a set-group-ID folder gets the folder's group, the
  // temporary file too: the saved file keeps the group the old one had.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder another group";
  TTempDir d;
  WriteFile(d / "l.dat", kList);
  MakeDirs(d / "f");
  ASSERT_EQ(chown((d / "f").c_str(), 0, 65534), 0);
  ASSERT_EQ(chmod((d / "f").c_str(), 02775), 0);
  WriteFile(d / "f/own.txt", "Hallo", 0644);
  ASSERT_EQ(chown((d / "f/own.txt").c_str(), 0, getegid()), 0);
  WriteFile(d / "f/folders.txt", "Hallo", 0644);
  ASSERT_EQ(chown((d / "f/folders.txt").c_str(), 0, 65534), 0);
  const TRunResult r = RunProgram(BinaryPath(), {"f", "-Ll.dat"}, d.Path());
  EXPECT_EQ(r.ExitCode, 0) << r.Out;
  struct stat st;
  ASSERT_EQ(stat((d / "f/own.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, getegid());
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(stat((d / "f/folders.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(ReadFile(d / "f/own.txt"), "Servus\n");
  EXPECT_EQ(ReadFile(d / "f/folders.txt"), "Servus\n");
}

TEST(RunSafety, AFoldersDefaultAccessControlListNeverWidensASavedFile) {
  // The folder gives nobody read and write by its default list, which every
  // new file in it takes, the temporary file too. The saved file keeps
  // exactly the list the old one had: none, or its own.
  struct Case {
    const char* name;
    const char* own;  // the old file's list; empty: none
    bool nobodyReads;
  } cases[] = {{"no list of its own", "", false}, {"a list of its own", "u:65534:r", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir d;
    WriteFile(d / "l.dat", kList);
    MakeDirs(d / "f");
    const std::string file = d / "f/a.txt";
    WriteFile(file, "Hallo", 0640);
    const std::string set = "setfacl -d -m u:65534:rw,g:65534:rwx '" + d / "f" + "' 2>/dev/null";
    if (std::system(set.c_str()) != 0)
      GTEST_SKIP() << "setfacl is missing or the file system has no access-control lists";
    if (*c.own != 0) {
      ASSERT_EQ(std::system(("setfacl -m " + std::string(c.own) + " '" + file + "'").c_str()), 0);
    }
    const std::string before = AccessList(file);
    ASSERT_EQ(before.find("user:nobody:rw"), std::string::npos) << before;
    const TRunResult r = RunProgram(BinaryPath(), {"f", "-Ll.dat"}, d.Path());
    EXPECT_NE(r.Out.find(Line(file, "Verändert!")), std::string::npos) << r.Out;
    EXPECT_EQ(ReadFile(file), "Servus\n");
    EXPECT_EQ(AccessList(file), before);
    EXPECT_EQ(ModeOf(file), 0640u);
    EXPECT_EQ(ListNames(d / "f"), std::vector<std::string>{"a.txt"});
    if (geteuid() == 0) {
      // What the list means: nobody may read the file exactly as before.
      const TRunResult cat = RunProgram("/bin/cat", {file}, "", 65534);
      EXPECT_EQ(cat.ExitCode == 0, c.nobodyReads) << cat.Out;
    }
  }
}

TEST(RunSafety, ADefaultListAnotherUserGivesTheirFolderDuringTheRunNeverWidensAFile) {
  // Root saves two files of its own in a folder of nobody's; between the
  // two saves nobody gives the folder a default list that lets them read
  // every new file. The second file is saved as it was: nobody may not read it.
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to save in a folder of another user";
  TTempDir d;
  MakeDirs(d / "f");
  ASSERT_EQ(chown((d / "f").c_str(), 65534, 65534), 0);
  for (const char* name : {"a.txt", "b.txt"})
    WriteFile(d / ("f/" + std::string(name)), "Hallo", 0640);
  const std::shared_ptr<const plat::TFolder> folder =
      plat::SystemFiles().OpenFolder(tw::DecodeFileName(d / "f/"));
  ASSERT_NE(folder, nullptr);
  auto save = [&](const char* name) {
    const std::u16string path = tw::DecodeFileName(d / ("f/" + std::string(name)));
    const std::u16string leaf = tw::DecodeFileName(name);
    const plat::TFileRef file(path, folder, leaf);
    tw::SaveTextFileOver(plat::SystemFiles(), file, u"Servus", tw::TTextEncoding::Utf8NoMark,
                         plat::SystemFiles().Stamp(file), tw::TLineEnd::Lf);
  };
  save("a.txt");
  const std::string set = "setfacl -d -m u:65534:rw '" + d / "f" + "' 2>/dev/null";
  if (std::system(set.c_str()) != 0)
    GTEST_SKIP() << "setfacl is missing or the file system has no access-control lists";
  save("b.txt");
  const std::string list = AccessList(d / "f/b.txt");
  EXPECT_EQ(list.find("user:nobody"), std::string::npos) << list;
  EXPECT_EQ(ModeOf(d / "f/b.txt"), 0640u);
  EXPECT_EQ(ReadFile(d / "f/b.txt"), "Servus");
  EXPECT_NE(RunProgram("/bin/cat", {d / "f/b.txt"}, "", 65534).ExitCode, 0);
  EXPECT_EQ(ListNames(d / "f"), (std::vector<std::string>{"a.txt", "b.txt"}));
}
