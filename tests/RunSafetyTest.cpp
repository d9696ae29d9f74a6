// Runs over files that others share: two runs at once, the program's own
// temporary files, files changed during a save, links planted by another
// user, and binary files in a folder.
#include <fcntl.h>
#include <gtest/gtest.h>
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

using namespace twtest;

namespace {

const std::string kList = "S Hallo\nE Servus\n";

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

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
    setsid();
    std::vector<char*> argv = {const_cast<char*>(BinaryPath().c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(BinaryPath().c_str(), argv.data());
    _exit(122);
  }
  return pid;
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
               {"mine.txt", "../secret.conf", 0}};
  for (const Link& l : links) {
    ASSERT_EQ(symlink(l.target, (d / "shared/" + l.name).c_str()), 0);
    ASSERT_EQ(lchown((d / "shared/" + l.name).c_str(), l.owner, l.owner), 0);
  }
  const TRunResult r = RunProgram(BinaryPath(), {"shared/*.txt", "-Ll.dat"}, d.Path());
  // Skipped silently: the planted link is not even mentioned.
  EXPECT_EQ(r.Out.find("planted"), std::string::npos) << r.Out;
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
  const auto acl = [&] {
    return RunProgram("/bin/sh", {"-c", "getfacl -cp '" + file + "'"}, "").Out;
  };
  const std::string before = acl();
  ASSERT_NE(before.find("user:nobody:rw-"), std::string::npos) << before;
  const TRunResult r = RunProgram(BinaryPath(), {"acl.txt", "-Ll.dat"}, d.Path());
  EXPECT_NE(r.Out.find(Line(file, "Verändert!")), std::string::npos) << r.Out;
  EXPECT_EQ(ReadFile(file), "Servus\n");
  EXPECT_EQ(acl(), before);
  EXPECT_EQ(ModeOf(file), 0660u);
  char value[16] = {};
  EXPECT_EQ(getxattr(file.c_str(), "user.notiz", value, sizeof value), 7);
  EXPECT_STREQ(value, "wichtig");
}
