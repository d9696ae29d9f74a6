// Files taken up ahead of their turn: the lines, prompts, Escape, signals and
// failures are those of one file after the other, however the flushes end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FaultyFiles.h"
#include "PtyHarness.h"
#include "Tauschwerk.h"
#include "TestUtil.h"

using namespace twtest;

namespace {

// The output after "Suche Dateien...", without a line end after the summary.
std::string WalkPart(std::string out) {
  const size_t at = out.find("Suche Dateien...");
  if (at != std::string::npos) out.erase(0, at);
  if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0) out.resize(out.size() - 2);
  return out;
}

// The program run in a forked child with file faults set, standard output to
// the file "out" in Dir, on a terminal unless StdinNull.
struct TFaults {
  int FailFlushAt = 0, DelayFlushAt = 0, DelayFlushMs = 0;
};

TPty RunWithFaults(const TTempDir& dir, const TFaults& faults, bool stdinNull, bool tree = false) {
  TPtyOptions o;
  o.WorkDir = dir.Path();
  o.StdoutPath = dir / "out";
  o.StdinNull = stdinNull;
  return TPty::Child(
      [faults, tree] {
        static TFaultyFiles files;
        files.FailFlushAt = faults.FailFlushAt;
        files.DelayFlushAt = faults.DelayFlushAt;
        files.DelayFlushMs = faults.DelayFlushMs;
        tw::RunState.Files = &files;
        char name[] = "Tauschwerk", mask[] = "*.txt", list[] = "-Ll.dat", sub[] = "-V";
        char* argv[] = {name, mask, list, sub, nullptr};
        return tw::TwMain(tree ? 4 : 3, argv);
      },
      o);
}

// "f" and the number, ".txt": names that sort as the numbers do.
std::string Numbered(int n) {
  std::string name = std::to_string(n);
  name.insert(0, 1, 'f');
  return name.append(".txt");
}

// The names a folder must hold afterwards: no temporary file among them.
std::vector<std::string> Names(std::vector<std::string> files) {
  files.push_back("l.dat");
  files.push_back("out");
  return files;
}

}  // namespace

TEST(RunAhead, ASlowFlushAndAFailedOneKeepTheLinesInTheirOrder) {
  TTempDir d;
  WriteFile(d / "l.dat", "S Hallo\nE Servus\n");
  for (const char* name : {"a.txt", "b.txt", "c.txt", "e.txt"}) WriteFile(d / name, "Hallo");
  WriteFile(d / "d.txt", "nichts");
  TFaults faults;
  faults.DelayFlushAt = 1;  // a.txt is flushed last
  faults.DelayFlushMs = 300;
  faults.FailFlushAt = 3;  // c.txt: the third replacement file
  TPty run = RunWithFaults(d, faults, true);
  const TExitStatus st = run.Wait(10000);
  ASSERT_TRUE(st.Exited);
  EXPECT_EQ(st.Code, 1);
  EXPECT_EQ(WalkPart(ReadFile(d / "out")),
            "Suche Dateien...\r\n" + Line(d / "a.txt", "Verändert!") +
                Line(d / "b.txt", "Verändert!") + "Bearbeite: \"" + d / "c.txt" +
                "\"...Schreibfehler! (Taste)...\r\n" + Line(d / "d.txt", "Belassen!") +
                Line(d / "e.txt", "Verändert!") + "\r\nVon 5 Dateien wurden 3 geändert!");
  for (const char* name : {"a.txt", "b.txt", "e.txt"}) EXPECT_EQ(ReadFile(d / name), "Servus\n");
  EXPECT_EQ(ReadFile(d / "c.txt"), "Hallo");
  EXPECT_EQ(ListNames(d.Path()), Names({"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}));
}

TEST(RunAhead, EscapeAtAWritePromptDropsTheFilesTakenUpAhead) {
  TTempDir d;
  WriteFile(d / "l.dat", "S Hallo\nE Servus\n");
  const std::vector<std::string> files = {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"};
  for (const std::string& name : files) WriteFile(d / name, "Hallo", 0444);
  TFaults faults;
  faults.FailFlushAt = 2;
  TPty run = RunWithFaults(d, faults, false);
  ASSERT_TRUE(run.WaitFor("\a"));  // the beep before the prompt of b.txt
  run.Send("\x1b");
  const TExitStatus st = run.Wait();
  ASSERT_TRUE(st.Exited);
  EXPECT_EQ(st.Code, 1);
  EXPECT_EQ(WalkPart(ReadFile(d / "out")),
            "Suche Dateien...\r\n" + Line(d / "a.txt", "Verändert!") + "Bearbeite: \"" +
                d / "b.txt" +
                "\"...Schreibfehler! (Taste)...\r\n\r\nEs wurde durch den Benutzer "
                "abgebrochen!\r\nVon 2 Dateien wurde 1 geändert!");
  EXPECT_EQ(ReadFile(d / "a.txt"), "Servus\n");
  for (size_t k = 1; k < files.size(); ++k) EXPECT_EQ(ReadFile(d / files[k]), "Hallo") << files[k];
  for (const std::string& name : files) {
    struct stat sb {};
    stat((d / name).c_str(), &sb);
    EXPECT_EQ(sb.st_mode & 07777, 0444u) << name;
  }
  EXPECT_EQ(ListNames(d.Path()), Names(files));
}

TEST(RunAhead, ASignalDuringASlowFlushEndsAfterThatFileWithNoTemporaryFileLeft) {
  TTempDir d;
  WriteFile(d / "l.dat", "S Hallo\nE Servus\n");
  std::vector<std::string> files;
  for (int k = 0; k < 40; ++k) {
    files.push_back(Numbered(100 + k));
    WriteFile(d / files.back(), "Hallo");
  }
  TFaults faults;
  faults.DelayFlushAt = 1;  // the first file: the others are taken up meanwhile
  faults.DelayFlushMs = 1500;
  TPty run = RunWithFaults(d, faults, true);
  // Once the first file's line has begun, its flush is under way.
  for (int tries = 0; tries < 1000 && ReadFile(d / "out").find("Bearbeite") == std::string::npos;
       ++tries)
    usleep(10000);
  ASSERT_NE(ReadFile(d / "out").find("Bearbeite"), std::string::npos);
  run.Kill(SIGTERM);
  const TExitStatus st = run.Wait(10000);
  EXPECT_EQ(st.Signal, SIGTERM);
  const std::string out = ReadFile(d / "out");
  EXPECT_EQ(out.find("geändert"), std::string::npos);
  // Every file old or new, and only those with a finished line new.
  for (const std::string& name : files) {
    const std::string now = ReadFile(d / name);
    const bool reported = out.find(Line(d / name, "Verändert!")) != std::string::npos;
    EXPECT_EQ(now, reported ? "Servus\n" : "Hallo") << name;
  }
  EXPECT_EQ(ListNames(d.Path()), Names(files));
}

// Many files of every kind in one folder: what is found ahead gives the same
// lines and the same files as one file after the other.
TEST(RunAhead, EveryKindOfFileInOneFolder) {
  TTempDir d;
  WriteFile(d / "l.dat", "S A\nE AA\nS ü\nE ā\n");
  struct Kind {
    std::string bytes, after, result;
  } kinds[] = {
      {"A", "AA\n", "Verändert!"},
      {"nichts", "nichts", "Belassen!"},
      {"\xEF\xBB\xBF"
       "A \xFF",
       "\xEF\xBB\xBF"
       "A \xFF",
       "Lesefehler! (Taste)..."},
      // Windows-1252 cannot hold the replacement.
      {"gr\xFC"
       "n A",
       "gr\xFC"
       "n A",
       "Schreibfehler! (Taste)..."},
  };
  // Right after the first file in the walk, a link to it: it must see that
  // file's new content, so A grows twice there.
  ASSERT_EQ(symlink("f1000.txt", (d / "f1000b.txt").c_str()), 0);
  std::string expected = "Suche Dateien...\r\n";
  int changed = 1;
  for (int k = 0; k < 200; ++k) {
    const Kind& kind = kinds[(k * 7) % 4];
    const std::string name = Numbered(1000 + k);
    WriteFile(d / name, kind.bytes);
    expected += Line(d / name, kind.result);
    if (k == 0) expected += Line(d / "f1000b.txt", "Verändert!");
    changed += kind.result == "Verändert!";
  }
  expected += "\r\nVon 201 Dateien wurden " + std::to_string(changed) + " geändert!";
  const TRunResult r = RunProgram(BinaryPath(), {"*.txt", "-Ll.dat"}, d.Path());
  EXPECT_EQ(WalkPart(r.Out), expected);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(ReadFile(d / "f1000.txt"), "AAAA\n");
  for (int k = 1; k < 200; ++k) {
    const std::string name = Numbered(1000 + k);
    EXPECT_EQ(ReadFile(d / name), kinds[(k * 7) % 4].after) << name;
  }
  EXPECT_EQ(ListNames(d.Path()).size(), 202u);  // no temporary file left
}

TEST(RunAhead, EscapeAtAPromptLeavesTheFoldersAfterItAsTheyWere) {
  // The files of the next folders are taken up ahead while the first
  // folder's file waits for its prompt.
  TTempDir d;
  WriteFile(d / "l.dat", "S Hallo\nE Servus\n");
  WriteFile(d / "a.txt", "Hallo");
  const std::vector<std::string> folders = {"b", "c", "c/d", "e"};
  for (const std::string& f : folders) {
    MakeDirs(d / f);
    for (int k = 0; k < 20; ++k) WriteFile(d / f + "/" + Numbered(k), "Hallo");
  }
  TFaults faults;
  faults.FailFlushAt = 1;
  TPty run = RunWithFaults(d, faults, false, true);
  ASSERT_TRUE(run.WaitFor("\a"));
  run.Send("\x1b");
  const TExitStatus st = run.Wait();
  ASSERT_TRUE(st.Exited);
  EXPECT_EQ(st.Code, 1);
  EXPECT_EQ(WalkPart(ReadFile(d / "out")),
            "Suche Dateien...\r\nBearbeite: \"" + d / "a.txt" +
                "\"...Schreibfehler! (Taste)...\r\n\r\nEs wurde durch den Benutzer "
                "abgebrochen!\r\nVon 1 Datei wurden 0 geändert!");
  EXPECT_EQ(ReadFile(d / "a.txt"), "Hallo");
  for (const std::string& f : folders) {
    std::vector<std::string> names;
    for (int k = 0; k < 20; ++k) {
      names.push_back(Numbered(k));
      EXPECT_EQ(ReadFile(d / f + "/" + names.back()), "Hallo") << f << "/" << names.back();
    }
    if (f == "c") names.push_back("d");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(ListNames(d / f), names) << f;
  }
}

TEST(RunAhead, ALinkToAFileOfALaterFolderIsTakenUpInItsTurn) {
  // The link comes first in the walk and changes the file; the file's own
  // turn then sees the new content, so A grows twice.
  TTempDir d;
  WriteFile(d / "l.dat", "S A\nE AA\n");
  MakeDirs(d / "sub");
  WriteFile(d / "sub/z.txt", "A");
  for (int k = 0; k < 30; ++k) WriteFile(d / "sub/" + Numbered(k), "A");
  ASSERT_EQ(symlink("sub/z.txt", (d / "a.txt").c_str()), 0);
  const TRunResult r = RunProgram(BinaryPath(), {"*.txt", "-V", "-Ll.dat"}, d.Path());
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(ReadFile(d / "sub/z.txt"), "AAAA\n");
  EXPECT_NE(WalkPart(r.Out).find(Line(d / "sub/z.txt", "Verändert!")), std::string::npos);
}

TEST(RunAhead, EveryNameOfAHardLinkedFileGetsTheNewContent) {
  // The names are taken up ahead before the first one's rename moves the
  // link count and the change time they share: no change of their content,
  // so every name is saved and is then a file of its own. With the first
  // flush slow, every name is taken up before any rename.
  struct Case {
    const char* name;
    int names, folders;
  } cases[] = {
      {"two names in one folder", 2, 1},
      {"three names in one folder", 3, 1},
      {"a hundred names in one folder", 100, 1},
      {"a hundred names in four folders", 100, 4},
  };
  for (const Case& c : cases) {
    for (const bool slow : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (slow ? ", the first flush slow" : ""));
      TTempDir d;
      WriteFile(d / "l.dat", "S Hallo\nE Servus\n");
      std::vector<std::string> names;
      for (int k = 0; k < c.names; ++k) {
        std::string folder;  // "s0/" to "s3/" where there are several
        if (c.folders > 1) folder.append(1, 's').append(std::to_string(k % c.folders)) += '/';
        if (k < c.folders && !folder.empty()) MakeDirs(d / folder);
        names.push_back(folder + Numbered(100 + k));
        if (k == 0)
          WriteFile(d / names[0], "Hallo\n", 0640);
        else
          ASSERT_EQ(link((d / names[0]).c_str(), (d / names.back()).c_str()), 0);
      }
      const bool tree = c.folders > 1;
      std::string out;
      int code = -1;
      if (slow) {
        TFaults faults;
        faults.DelayFlushAt = 1;
        faults.DelayFlushMs = 300;
        TPty run = RunWithFaults(d, faults, true, tree);
        const TExitStatus st = run.Wait(20000);
        ASSERT_TRUE(st.Exited);
        code = st.Code;
        out = ReadFile(d / "out");
      } else {
        std::vector<std::string> args = {"*.txt", "-Ll.dat"};
        if (tree) args.push_back("-V");
        const TRunResult r = RunProgram(BinaryPath(), args, d.Path());
        code = r.ExitCode;
        out = r.Out;
      }
      EXPECT_EQ(code, 0);
      const std::string n = std::to_string(c.names);
      EXPECT_NE(out.find("Von " + n + " Dateien wurden " + n + " geändert!"), std::string::npos)
          << out;
      std::vector<ino_t> inodes;
      for (const std::string& name : names) {
        EXPECT_NE(out.find(Line(d / name, "Verändert!")), std::string::npos) << name;
        EXPECT_EQ(ReadFile(d / name), "Servus\n") << name;
        struct stat sb {};
        ASSERT_EQ(stat((d / name).c_str(), &sb), 0) << name;
        EXPECT_EQ(sb.st_nlink, 1u) << name;
        EXPECT_EQ(sb.st_mode & 07777, 0640u) << name;
        inodes.push_back(sb.st_ino);
      }
      std::sort(inodes.begin(), inodes.end());
      EXPECT_EQ(std::unique(inodes.begin(), inodes.end()), inodes.end());
    }
  }
}
