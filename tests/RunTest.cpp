// The whole job through the binary: settings, walk, per-file lines, summary, files on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "TestUtil.h"

using namespace twtest;

namespace {

// Without -G the case of the search text does not count, so this one pair also turns "hallo" and
// "HALLO" into "Servus". A file that is changed ends with a line end afterwards, even where it had
// none: "Hallo" becomes "Servus\n".
const std::string kList = "S Hallo\nE Servus\n";

// Gives the settings block that a run prints before it searches, closed by an empty line. The mask
// must be passed with its full path, as the run completes it, but the list file's name exactly as
// it stood on the command line: "brief*.txt" is expected as d / "brief*.txt", "liste.dat" as it
// is.
std::string Settings(const std::string& mask, const std::string& list, bool sub = false,
                     bool caseSensitive = false) {
  return "Indatei: \"" + mask + "\"\r\n" +
         "Groß-/Kleinschreibung beachten: " + (caseSensitive ? "Ja" : "Nein") + "\r\n" +
         "Listendatei: \"" + list + "\"\r\n" + "Unterverzeichnisse: " + (sub ? "Ja" : "Nein") +
         "\r\n\r\n";
}

// Everything after the start-up block.
std::string AfterBanner(const TRunResult& r) {
  // A banner that differs is a failure that does not end the test, so the code below still runs on
  // output that may be shorter than the banner.
  const std::string banner = BannerBlock();
  EXPECT_EQ(r.Out.substr(0, banner.size()), banner);
  // substr throws when its start lies beyond the end. The smaller of the two sizes gives an empty
  // string instead, and the caller's comparison then shows what is missing.
  return r.Out.substr(std::min(banner.size(), r.Out.size()));
}

// Uses lstat, so a link is described itself and not its target; the link tests rely on this. If
// the call fails, all fields stay zero.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

}  // namespace

TEST(Run, TheRoadOfOneFile) {
  TTempDir d;
  WriteFile(d / "liste.dat", kList);
  // The mark at the start and the LF line ends must survive the save, and the three spellings of
  // the word check that case is ignored.
  WriteFile(d / "brief1.txt", "\xEF\xBB\xBFHallo Welt\nhallo, HALLO\n");
  // Holds the search text but lies outside the mask, so it must stay as it is and not be counted.
  WriteFile(d / "notiz.txt", "Hallo");
  const TRunResult r = RunProgram(BinaryPath(), {"brief*.txt", "-Lliste.dat"}, d.Path());
  EXPECT_EQ(AfterBanner(r), Settings(d / "brief*.txt", "liste.dat") + "Suche Dateien...\r\n" +
                                Line(d / "brief1.txt", "Verändert!") + "\r\n" +
                                "Von 1 Datei wurde 1 geändert!\r\n");
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(ReadFile(d / "brief1.txt"), "\xEF\xBB\xBFServus Welt\nServus, Servus\n");
  EXPECT_EQ(ReadFile(d / "notiz.txt"), "Hallo");
}

TEST(Run, OneFolderOrTheWholeTreeDepthFirstFilesFirst) {
  TTempDir d;
  WriteFile(d / "l.dat", kList);
  // The folder b is made before a, so the expected order a, b cannot come from the order of
  // creation.
  MakeDirs(d / "t/b/deep");
  MakeDirs(d / "t/a");
  WriteFile(d / "t/z.txt", "Hallo");
  WriteFile(d / "t/b/x.txt", "nichts");
  WriteFile(d / "t/b/deep/y.txt", "Hallo");
  WriteFile(d / "t/a/w.txt", "Hallo");
  WriteFile(d / "t/a/w.dat", "Hallo");

  // The run starts in "/", so both the mask and the list file have to be found by their full
  // paths.
  const TRunResult flat = RunProgram(BinaryPath(), {d / "t/*.txt", "-L" + d / "l.dat"}, "/");
  EXPECT_EQ(AfterBanner(flat), Settings(d / "t/*.txt", d / "l.dat") + "Suche Dateien...\r\n" +
                                   Line(d / "t/z.txt", "Verändert!") + "\r\n" +
                                   "Von 1 Datei wurde 1 geändert!\r\n");
  // Without -v the folders below are not entered, although w.txt fits the mask.
  EXPECT_EQ(ReadFile(d / "t/a/w.txt"), "Hallo");

  // Builds on the run before it: z.txt already holds "Servus" and is now left alone, which makes 2
  // changes in 4 files. The order is z.txt, a/w.txt, b/x.txt, b/deep/y.txt: a folder's own files
  // come before its subfolders.
  const TRunResult tree = RunProgram(BinaryPath(), {d / "t/*.txt", "-v", "-L" + d / "l.dat"}, "/");
  EXPECT_EQ(AfterBanner(tree),
            Settings(d / "t/*.txt", d / "l.dat", true) + "Suche Dateien...\r\n" +
                Line(d / "t/z.txt", "Belassen!") + Line(d / "t/a/w.txt", "Verändert!") +
                Line(d / "t/b/x.txt", "Belassen!") + Line(d / "t/b/deep/y.txt", "Verändert!") +
                "\r\n" + "Von 4 Dateien wurden 2 geändert!\r\n");
  EXPECT_EQ(ReadFile(d / "t/a/w.dat"), "Hallo");
  EXPECT_EQ(tree.ExitCode, 0);
}

TEST(Run, NothingMatches) {
  TTempDir d;
  WriteFile(d / "l.dat", kList);
  const TRunResult r = RunProgram(BinaryPath(), {"*.txt", "-Ll.dat"}, d.Path());
  EXPECT_EQ(AfterBanner(r), Settings(d / "*.txt", "l.dat") + "Suche Dateien...\r\n\r\n" +
                                "Es wurden keine entsprechenden Dateien gefunden!\r\n");
  // Finding no file is not an error: the exit code stays 0 and one sentence replaces the counts.
  EXPECT_EQ(r.ExitCode, 0);
}

TEST(Run, AnUnchangedFileIsNotRewritten) {
  TTempDir d;
  WriteFile(d / "l.dat", kList);
  WriteFile(d / "same.txt", "nichts zu tun\n");
  WriteFile(d / "other.txt", "Hallo\n");
  // A time far in the past, for access and change alike. A rewrite during the test would put the
  // present time there, so even a quick one shows.
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, (d / "same.txt").c_str(), old, 0);
  const struct stat before = StatOf(d / "same.txt");
  const TRunResult r = RunProgram(BinaryPath(), {"*.txt", "-Ll.dat"}, d.Path());
  EXPECT_EQ(AfterBanner(r), Settings(d / "*.txt", "l.dat") + "Suche Dateien...\r\n" +
                                Line(d / "other.txt", "Verändert!") +
                                Line(d / "same.txt", "Belassen!") + "\r\n" +
                                "Von 2 Dateien wurde 1 geändert!\r\n");
  const struct stat after = StatOf(d / "same.txt");
  EXPECT_EQ(ReadFile(d / "same.txt"), "nichts zu tun\n");
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  // A save puts a new file in the old one's place, which would give the name another inode. This
  // catches a replacement even if the old time had been copied to it.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadFile(d / "other.txt"), "Servus\n");
}

// The noun follows the number of files and the verb the number of changes, each on its own: 1 and
// 0 give "Datei wurden", 5 and 1 give "Dateien wurde". From a thousand on, a dot groups the
// digits, as in 1.234.
TEST(Run, TheSummaryFollowsTheCounts) {
  struct Case {
    int files, changed;
    const char* sentence;
  } cases[] = {{1, 1, "Von 1 Datei wurde 1 geändert!\r\n"},
               {1, 0, "Von 1 Datei wurden 0 geändert!\r\n"},
               {5, 1, "Von 5 Dateien wurde 1 geändert!\r\n"},
               {1234, 56, "Von 1.234 Dateien wurden 56 geändert!\r\n"}};
  for (const Case& c : cases) {
    TTempDir d;
    WriteFile(d / "l.dat", kList);
    MakeDirs(d / "f");
    // The first c.changed files hold the search text and the rest "x", so the run must arrive at
    // exactly the two counts of the case.
    for (int i = 0; i < c.files; ++i)
      WriteFile(d / ("f/" + std::to_string(i) + ".txt"), i < c.changed ? "Hallo" : "x");
    const TRunResult r = RunProgram(BinaryPath(), {"f/*.txt", "-Ll.dat"}, d.Path());
    // The first line end closes the last file's line and the second is the empty line before the
    // summary.
    const std::string tail = std::string("\r\n\r\n") + c.sentence;
    // Must stop the test here: with shorter output the unsigned subtraction below would wrap round
    // to a huge start, and substr would throw.
    ASSERT_GE(r.Out.size(), tail.size());
    EXPECT_EQ(r.Out.substr(r.Out.size() - tail.size()), tail) << c.files;
  }
}

// The read-only bit does not protect a file from the run, and the mask also takes names that begin
// with a dot, unlike a shell's pattern. The saved file must have the old one's permission bits
// again, 0444 and 0640 here.
TEST(Run, ReadOnlyAndHiddenFilesAreChangedAndKeepTheirMode) {
  TTempDir d;
  WriteFile(d / "l.dat", kList);
  WriteFile(d / "ro.txt", "Hallo", 0444);
  WriteFile(d / ".versteckt.txt", "Hallo", 0640);
  const TRunResult r = RunProgram(BinaryPath(), {"*.txt", "-Ll.dat"}, d.Path());
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(ReadFile(d / "ro.txt"), "Servus\n");
  EXPECT_EQ(ReadFile(d / ".versteckt.txt"), "Servus\n");
  EXPECT_EQ(StatOf(d / "ro.txt").st_mode & 07777, 0444u);
  EXPECT_EQ(StatOf(d / ".versteckt.txt").st_mode & 07777, 0640u);
  EXPECT_NE(r.Out.find("Von 2 Dateien wurden 2 geändert!"), std::string::npos);
}

TEST(Run, ReadAndWriteErrorsPromptAndLeaveTheFiles) {
  TTempDir d;
  // The replacement contains a character outside Windows-1252, so whether a file can be saved
  // depends on the encoding it was read in.
  WriteFile(d / "l.dat", "S Hallo\nE Ωmega\n");
  // Not UTF-8 after the UTF-8 mark: cannot be read.
  const std::string bad = "\xEF\xBB\xBFHallo \xFF";
  // Windows-1252 cannot hold the replacement: cannot be written.
  const std::string ansi = "Hallo \xE4\n";
  WriteFile(d / "a.txt", bad, 0444);
  WriteFile(d / "b.txt", ansi, 0444);
  const TRunResult r = RunProgram(BinaryPath(), {"*.txt", "-Ll.dat"}, d.Path());
  EXPECT_EQ(AfterBanner(r), Settings(d / "*.txt", "l.dat") + "Suche Dateien...\r\n" +
                                Line(d / "a.txt", "Lesefehler! (Taste)...") +
                                Line(d / "b.txt", "Schreibfehler! (Taste)...") + "\r\n" +
                                "Von 2 Dateien wurden 0 geändert!\r\n");
  // One failed file is enough for exit code 1, but it does not end the run: b.txt is still taken
  // up after the error in a.txt.
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(ReadFile(d / "a.txt"), bad);
  EXPECT_EQ(ReadFile(d / "b.txt"), ansi);
  EXPECT_EQ(StatOf(d / "a.txt").st_mode & 07777, 0444u);
  EXPECT_EQ(StatOf(d / "b.txt").st_mode & 07777, 0444u);
  // Neither error may leave a temporary file in the folder.
  EXPECT_EQ(ListNames(d.Path()), (std::vector<std::string>{"a.txt", "b.txt", "l.dat"}));
}

TEST(Run, AsAnOrdinaryUserUnreadableFilesAndUnwritableFolders) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of two owners and run as one";
  TTempDir d;
  // The checkout may lie in a folder the ordinary user cannot enter: the
  // binary goes where the run can reach it.
  const std::string binary = d / "Tauschwerk";
  WriteFile(binary, ReadFile(BinaryPath()), 0755);
  WriteFile(d / "l.dat", kList);
  MakeDirs(d / "w");
  // Root could read this file in spite of mode 0, so the read error needs a run as another user.
  WriteFile(d / "w/locked.txt", "Hallo", 0);  // root's, unreadable for others
  WriteFile(d / "w/open.txt", "Hallo", 0666);
  // The ordinary user owns this file and may write to it, so the write error can come from the
  // folder alone.
  ASSERT_EQ(chown((d / "w/open.txt").c_str(), 65534, 65534), 0);
  // The folder stays root's: no temporary file can be made beside open.txt.
  const TRunResult r = RunProgram(binary, {"w/*.txt", "-Ll.dat"}, d.Path(), 65534);
  EXPECT_EQ(AfterBanner(r), Settings(d / "w/*.txt", "l.dat") + "Suche Dateien...\r\n" +
                                Line(d / "w/locked.txt", "Lesefehler! (Taste)...") +
                                Line(d / "w/open.txt", "Schreibfehler! (Taste)...") + "\r\n" +
                                "Von 2 Dateien wurden 0 geändert!\r\n");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(ReadFile(d / "w/open.txt"), "Hallo");
  EXPECT_EQ(ReadFile(d / "w/locked.txt"), "Hallo");
  EXPECT_EQ(StatOf(d / "w/locked.txt").st_mode & 07777, 0u);
  EXPECT_EQ(StatOf(d / "w/open.txt").st_mode & 07777, 0666u);
  EXPECT_EQ(ListNames(d / "w"), (std::vector<std::string>{"locked.txt", "open.txt"}));
}

TEST(Run, ALinkToAFileIsRewrittenThroughTheLink) {
  TTempDir d;
  WriteFile(d / "l.dat", kList);
  MakeDirs(d / "store");
  // The name does not fit the mask *.txt, so this file can be reached through the link only.
  WriteFile(d / "store/real.dat", "Hallo", 0600);
  // A relative target counts from the link's own folder, not from the folder the run starts in.
  ASSERT_EQ(symlink("store/real.dat", (d / "link.txt").c_str()), 0);
  const TRunResult r = RunProgram(BinaryPath(), {"*.txt", "-Ll.dat"}, d.Path());
  EXPECT_NE(r.Out.find(Line(d / "link.txt", "Verändert!")), std::string::npos);
  // Renaming a new file onto link.txt itself would have put an ordinary file in place of the link
  // and left real.dat as it was.
  EXPECT_TRUE(S_ISLNK(StatOf(d / "link.txt").st_mode));
  EXPECT_EQ(ReadFile(d / "store/real.dat"), "Servus\n");
  EXPECT_EQ(StatOf(d / "store/real.dat").st_mode & 07777, 0600u);
  EXPECT_EQ(ListNames(d / "store"), std::vector<std::string>{"real.dat"});
}

TEST(Run, LinkCyclesFifosAndTheListFileItself) {
  TTempDir d;
  MakeDirs(d / "a/b");
  // Leads from a/b back to a. A walk that followed it would find a/b/up/b/up and so on without
  // end.
  ASSERT_EQ(symlink("..", (d / "a/b/up").c_str()), 0);
  // Leads to the very folder it lies in, so x.txt could turn up a second time under a/b/self.
  ASSERT_EQ(symlink("../b", (d / "a/b/self").c_str()), 0);
  // The name fits the mask, but opening a pipe to read waits until someone writes to it. The run
  // must pass over it, without a line and without counting it.
  ASSERT_EQ(mkfifo((d / "a/pipe.txt").c_str(), 0644), 0);
  WriteFile(d / "a/b/x.txt", "Hallo");
  // The list file matches the mask too: it is processed, its pairs stay in use.
  WriteFile(d / "a/liste.txt", kList);
  const TRunResult r = RunProgram(BinaryPath(), {"*.txt", "-V", "-Lliste.txt"}, d / "a");
  EXPECT_EQ(AfterBanner(r), Settings(d / "a/*.txt", "liste.txt", true) + "Suche Dateien...\r\n" +
                                Line(d / "a/liste.txt", "Verändert!") +
                                Line(d / "a/b/x.txt", "Verändert!") + "\r\n" +
                                "Von 2 Dateien wurden 2 geändert!\r\n");
  // The list was changed on the disk before x.txt was taken up. Had the run read it again, it
  // would have looked for "Servus" and left the "Hallo" in x.txt alone.
  EXPECT_EQ(ReadFile(d / "a/liste.txt"), "S Servus\nE Servus\n");
  EXPECT_EQ(ReadFile(d / "a/b/x.txt"), "Servus\n");
}

TEST(Run, SigintDuringTheSaveOfALargeReadOnlyFile) {
  TTempDir d;
  WriteFile(d / "l.dat", kList);
  // At 33 bytes a line this makes 66 MB, enough for the signal to arrive while the file is still
  // being worked on.
  const size_t lines = 2000000;
  std::string big;
  for (size_t i = 0; i < lines; ++i) big += "Hallo, dies ist eine Zeile Text.\n";
  WriteFile(d / "big.txt", big, 0444);

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    if (chdir(d.Path().c_str()) != 0) _exit(120);
    LeaveTerminal();
    execl(BinaryPath().c_str(), BinaryPath().c_str(), "*.txt", "-Ll.dat", nullptr);
    // Reached only if the program could not be started. _exit ends the child without running the
    // test program's own exit handlers a second time.
    _exit(122);
  }
  // The parent has to give up its writing end, or the reads below would never see the end of the
  // output.
  close(out[1]);
  std::string seen;
  char buf[4096];
  // Waits until the run has begun with the file. The search covers all the text so far because the
  // word may be split between two reads; if the output ends early, the loop does too.
  while (seen.find("Bearbeite:") == std::string::npos) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  kill(pid, SIGINT);
  // Reads on to the end before waiting for the child: a child blocked on a full pipe would never
  // finish, and waitpid would wait for it forever.
  while (true) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // The file was completed first: the program ends by the signal without the summary.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  // The word stands in the summary only; the file's own line says "Verändert!", which does not
  // contain it.
  EXPECT_EQ(seen.find("geändert"), std::string::npos);
  std::string changed;
  for (size_t i = 0; i < lines; ++i) changed += "Servus, dies ist eine Zeile Text.\n";
  const std::string now = ReadFile(d / "big.txt");
  // Either the whole old content or the whole new one, but no mixture. A plain truth check keeps a
  // failure from printing both texts of many megabytes.
  EXPECT_TRUE(now == big || now == changed);
  EXPECT_EQ(StatOf(d / "big.txt").st_mode & 07777, 0444u);
  EXPECT_EQ(ListNames(d.Path()), (std::vector<std::string>{"big.txt", "l.dat"}));
}

TEST(Run, LargeFilesGiveTheSameLinesAndBytesAsSmallOnes) {
  // Above the size where files are read in pieces, with the same errors.
  TTempDir d;
  // The second pair doubles every line end, so the large files also need replacements all the way
  // through and not just of words.
  WriteFile(d / "l.dat", "S Hallo\nE Ωmega\nS ^A\nE ^A^A\n");
  std::string body;
  size_t lines = 0;
  // Counts the lines while filling the file to 6 MiB, so that the expected text can be built with
  // the same number of lines.
  for (; body.size() < (6u << 20); ++lines) body += "Zeile mit Hallo und ä\n";
  // The invalid byte is the very last one, so the error comes up after all the earlier pieces have
  // been read without trouble. The file must still be left whole.
  const std::string bad = "\xEF\xBB\xBF" + body + "\xFF";
  std::string ansi;
  while (ansi.size() < (6u << 20)) ansi += "Zeile ohne Treffer \xE4\r";
  // The one place that needs the character Windows-1252 lacks is at the very end, when everything
  // before it could already be encoded.
  ansi += "Hallo";
  WriteFile(d / "a.txt", bad, 0444);
  WriteFile(d / "b.txt", ansi);
  WriteFile(d / "c.txt", body);
  const TRunResult r = RunProgram(BinaryPath(), {"*.txt", "-Ll.dat"}, d.Path());
  EXPECT_EQ(AfterBanner(r), Settings(d / "*.txt", "l.dat") + "Suche Dateien...\r\n" +
                                Line(d / "a.txt", "Lesefehler! (Taste)...") +
                                Line(d / "b.txt", "Schreibfehler! (Taste)...") +
                                Line(d / "c.txt", "Verändert!") + "\r\n" +
                                "Von 3 Dateien wurde 1 geändert!\r\n");
  EXPECT_EQ(ReadFile(d / "a.txt"), bad);
  EXPECT_EQ(ReadFile(d / "b.txt"), ansi);
  std::string expected;
  // Each line end has become two, so an empty line follows every line of text.
  for (size_t i = 0; i < lines; ++i) expected += "Zeile mit Ωmega und ä\n\n";
  EXPECT_TRUE(ReadFile(d / "c.txt") == expected);
  EXPECT_EQ(ListNames(d.Path()), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "l.dat"}));
}

TEST(Run, ALargeUnchangedFileLeavesItsFolderAsItWas) {
  TTempDir d;
  WriteFile(d / "l.dat", kList);
  MakeDirs(d / "f");
  std::string body;
  while (body.size() < (6u << 20)) body += "nichts zu ersetzen\n";
  WriteFile(d / "f/big.txt", body);
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  // Has to come after big.txt is made, as a new entry changes the folder's time. Making a
  // temporary file would change it too, even if the file were removed again at once.
  utimensat(AT_FDCWD, (d / "f").c_str(), old, 0);
  const TRunResult r = RunProgram(BinaryPath(), {"f/*.txt", "-Ll.dat"}, d.Path());
  EXPECT_NE(r.Out.find(Line(d / "f/big.txt", "Belassen!")), std::string::npos);
  // Nothing was created beside it, not even for a moment.
  EXPECT_EQ(StatOf(d / "f").st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(ReadFile(d / "f/big.txt"), body);
}

TEST(Run, NamesAndTextsFromOutsideReachTheTerminalWithoutControlCharacters) {
  TTempDir d;
  WriteFile(d / "l.dat", kList);
  MakeDirs(d / "n");
  // Each unwanted character becomes one question mark, however many bytes it takes: the three
  // bytes E2 80 AE, which turn the writing direction round, and the two bytes C2 85, a line break,
  // are each shown as one.
  WriteFile(d / "n/esc\x1b[31m.txt", "Hallo");
  WriteFile(d / "n/neue\nzeile.txt", "Hallo");
  WriteFile(d / "n/rechts\xE2\x80\xAEtxt.txt", "nichts");
  WriteFile(d / "n/nel\xC2\x85tab\t.txt", "nichts");
  const TRunResult r = RunProgram(BinaryPath(), {"n/*.txt", "-Ll.dat"}, d.Path());
  EXPECT_EQ(AfterBanner(r), Settings(d / "n/*.txt", "l.dat") + "Suche Dateien...\r\n" +
                                Line(d / "n/esc?[31m.txt", "Verändert!") +
                                Line(d / "n/nel?tab?.txt", "Belassen!") +
                                Line(d / "n/neue?zeile.txt", "Verändert!") +
                                Line(d / "n/rechts?txt.txt", "Belassen!") + "\r\n" +
                                "Von 4 Dateien wurden 2 geändert!\r\n");
  // The replacement is for display only. The file is opened and saved under its real name, control
  // characters included.
  EXPECT_EQ(ReadFile(d / "n/esc\x1b[31m.txt"), "Servus\n");
  EXPECT_EQ(ReadFile(d / "n/neue\nzeile.txt"), "Servus\n");

  // The mask, the list file's name and an unknown parameter are texts from outside too.
  struct Case {
    // Each case brings control characters in by another road and ends in another message. The
    // unknown parameter is shown in capitals and without its final line end: "-x", ESC, "[2J\n"
    // appears as "-X?[2J".
    std::vector<std::string> args;
    std::string shown;
  } cases[] = {
      {{"n/\x1b]0;x\x07*.txt", "-Ll.dat"}, "Indatei: \"" + d / "n/?]0;x?*.txt" + "\"\r\n"},
      {{"n/*.txt", "-Lli\x1bste\xE2\x81\xA6.dat"},
       "Die Listendatei \"li?ste?.dat\" wurde nicht gefunden!\r\n"},
      {{"n/*.txt", "-x\x1b[2J\n"}, "Der Parameter \"-X?[2J\" existiert nicht!\r\n"},
  };
  for (const Case& c : cases) {
    const TRunResult bad = RunProgram(BinaryPath(), c.args, d.Path());
    EXPECT_NE(bad.Out.find(c.shown), std::string::npos) << bad.Out;
    EXPECT_EQ(bad.Out.find('\x1b'), std::string::npos) << bad.Out;
  }
}

// Whole words on every road of a file: one taken up ahead, one in UTF-16, one
// over 4 MiB read in pieces; a file where the search text occurs only inside
// words stays as it was.
TEST(Run, WholeWordsOnlyReplaceWhereNoLetterOrDigitIsBeside) {
  TTempDir d;
  WriteFile(d / "l.dat", "S wich\nE Weiche\n");
  // The first, second and last word stand free, as a comma, a space or a line end is no part of a
  // word. The others have a letter before them, a letter after them or a digit after them.
  WriteFile(d / "a.txt", "wich, Wich Greenwich wichtig wich2 wich\r\n");
  // The length is given because the text contains NUL bytes, at which a string made from the bare
  // literal would end. Twelve characters of two bytes make 24; with "Weiche" for "wich" it is
  // fourteen and 28.
  WriteFile(d / "b.txt",
            std::string("\xFF\xFE", 2) + std::string("w\0i\0c\0h\0 \0w\0i\0c\0h\0t\0\r\0\n\0", 24));
  std::string big, bigAfter;
  // 200000 times 23 bytes are 4.6 million, above the 4 MiB limit. There is no line end before the
  // last word, so the words have to be recognised across the edges of the pieces as well.
  for (int i = 0; i < 200000; ++i) {
    big += "wich Greenwich wichtig ";
    bigAfter += "Weiche Greenwich wichtig ";
  }
  WriteFile(d / "c.txt", big + "wich\r\n");
  // The underscore counts as part of a word here: the "wich" behind it is not replaced, and the
  // file is left alone.
  WriteFile(d / "d.txt", "Greenwich_wich wichtig\r\n");
  const TRunResult r = RunProgram(BinaryPath(), {"*.txt", "-Ll.dat", "-w"}, d.Path());
  EXPECT_EQ(AfterBanner(r), Settings(d / "*.txt", "l.dat") + "Suche Dateien...\r\n" +
                                Line(d / "a.txt", "Verändert!") + Line(d / "b.txt", "Verändert!") +
                                Line(d / "c.txt", "Verändert!") + Line(d / "d.txt", "Belassen!") +
                                "\r\n" + "Von 4 Dateien wurden 3 geändert!\r\n");
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(ReadFile(d / "a.txt"), "Weiche, Weiche Greenwich wichtig wich2 Weiche\r\n");
  EXPECT_EQ(
      ReadFile(d / "b.txt"),
      std::string("\xFF\xFE", 2) + std::string("W\0e\0i\0c\0h\0e\0 \0w\0i\0c\0h\0t\0\r\0\n\0", 28));
  EXPECT_TRUE(ReadFile(d / "c.txt") == bigAfter + "Weiche\r\n") << "the large file";
  EXPECT_EQ(ReadFile(d / "d.txt"), "Greenwich_wich wichtig\r\n");
  // With -G the case counts as well.
  WriteFile(d / "a.txt", "Wich wich\r\n");
  // With the case counted, "Wich" no longer fits the search text "wich" and stays, while the
  // second word is replaced. The parameter works as -W just as it did as -w.
  const TRunResult g = RunProgram(BinaryPath(), {"a.txt", "-Ll.dat", "-W", "-G"}, d.Path());
  EXPECT_EQ(g.ExitCode, 0);
  EXPECT_EQ(ReadFile(d / "a.txt"), "Wich Weiche\r\n");
}
