// The test run through the binary: the exact lines and differences of a table
// of files, and the tree byte for byte as it was, with its times and modes;
// on a terminal the colours and an error prompt, redirected no escape
// sequence.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>

#include "PtyHarness.h"
#include "TestUtil.h"

using namespace twtest;

namespace {

// A snapshot of one directory entry, holding what a stray write would disturb. Mode is the whole
// st_mode, file type bits included, and Time keeps the nanoseconds, so a file rewritten with the
// same bytes within the same second can still be told apart.
struct TEntry {
  std::string Bytes;
  mode_t Mode;
  struct timespec Time;
};

// Every entry of a folder with its bytes, mode and modification time.
std::map<std::string, TEntry> Tree(const std::string& folder) {
  // Keyed by name, so the order in which readdir delivers the entries does not matter. Subfolders
  // are not descended into: they appear as entries of their parent, and a caller who wants their
  // contents takes a second snapshot.
  std::map<std::string, TEntry> tree;
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be opened gives an empty map; the null test has to come before readdir.
  for (dirent* e; dir != nullptr && (e = readdir(dir)) != nullptr;) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // lstat describes a symbolic link itself, not its target.
    lstat((folder + "/" + name).c_str(), &st);
    tree[name] = {ReadFile(folder + "/" + name), st.st_mode, st.st_mtim};
  }
  if (dir != nullptr) closedir(dir);
  return tree;
}

void ExpectSameTree(const std::map<std::string, TEntry>& a, const std::map<std::string, TEntry>& b,
                    const std::string& what) {
  // Equal sizes, together with the lookup of each name of A in B below, mean that both sides hold
  // the same names, so B need not be walked as well. A failed ASSERT leaves this helper but not
  // the test that called it.
  ASSERT_EQ(a.size(), b.size()) << what << ": a file more or less";
  for (const auto& [name, e] : a) {
    const auto it = b.find(name);
    ASSERT_NE(it, b.end()) << what << ": " << name;
    EXPECT_EQ(e.Bytes, it->second.Bytes) << what << ": " << name;
    EXPECT_EQ(e.Mode, it->second.Mode) << what << ": " << name;
    EXPECT_EQ(e.Time.tv_sec, it->second.Time.tv_sec) << what << ": " << name;
    EXPECT_EQ(e.Time.tv_nsec, it->second.Time.tv_nsec) << what << ": " << name;
  }
}

// UTF-16 of a UTF-8 text within the Basic Multilingual Plane, with its mark.
std::string U16(const std::string& utf8, bool little) {
  std::string s = little ? "\xFF\xFE" : "\xFE\xFF";
  // Decodes one character per round and advances by its byte count. For the euro sign, E2 82 AC:
  // the lead byte gives 2, the next byte 0x82, the last 0x20AC, which is stored as AC 20 in little
  // endian and 20 AC in big endian. The text must be well-formed, because continuation bytes are
  // read without a check.
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    unsigned c = b;
    size_t n = 1;
    if (b >= 0xE0) {
      c = b & 0x0F;
      n = 3;
    } else if (b >= 0xC0) {
      c = b & 0x1F;
      n = 2;
    }
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
    s += little ? std::string{lo, hi} : std::string{hi, lo};
  }
  return s;
}

// Six digits with leading zeros, enough for the highest line number 499999. The fixed width keeps
// a search for "Zeile 000100" from also matching the beginning of a longer number.
std::string Number(int k) {
  char s[16];
  std::snprintf(s, sizeof s, "%06d", k);
  return s;
}

// A file of more than 4 MiB, read in pieces: line K (from 0) is "Zeile K".
constexpr int kBigLines = 500000;
// 13 bytes a line, so 6,500,000 bytes in all. A shorter line or a smaller kBigLines must still
// leave the file above the 4 MiB that the case is about.
std::string BigFile() {
  std::string s;
  for (int k = 0; k < kBigLines; ++k) s += "Zeile " + Number(k) + "\n";
  return s;
}

// Lines From to To (from 0) of the large file as diff context.
std::string Context(int from, int to) {
  std::string s;
  for (int k = from; k <= to; ++k) s += " Zeile " + Number(k) + "\r\n";
  return s;
}

}  // namespace

TEST(TestRun, ShowsTheChangesOfATableOfFilesAndWritesNothing) {
  // Ends with the open bracket; the cases add the count and close it.
  const std::string head = "Würde geändert! (";
  // %P stands in for the path, which is not known before the loop has made the case's temporary
  // folder.
  const std::string diffHead = "\r\n--- %P\r\n+++ %P\r\n";
  struct Case {
    const char* what;
    // A std::string, so that NUL bytes survive. The binary case passes its length, 7, since a
    // plain literal would end at the NUL.
    std::string bytes;
    std::string list;
    // In the large case the first pair replaces "ile" by itself in all 500,000 lines and the other
    // four pairs match once each, hence 500.004. These identical replacements produce no hunks.
    // The second change joins two lines, so from there on the new line numbers lag by one: -249998
    // against +249997.
    std::string result;  // after "Bearbeite: ..."; %P the file's path
    // The first counts files, not replacements: two replacements in f.txt still give 1. The exit
    // code stays 0 whether or not something would change; the read error gives 1.
    int changed, exitCode;
  } cases[] = {
      {"changed", "eins\nzwei Hallo\ndrei\n", "S Hallo\nE Servus\n",
       head + "1 Ersetzung)" + diffHead +
           "@@ -1,3 +1,3 @@\r\n eins\r\n-zwei Hallo\r\n+zwei Servus\r\n drei\r\n",
       1, 0},
      {"unchanged", "nichts\n", "S Hallo\nE Servus\n", "Belassen!\r\n", 0, 0},
      {"binary", std::string("Hallo\0\n", 7), "S Hallo\nE Servus\n", "Belassen!\r\n", 0, 0},
      {"read error", "\xEF\xBB\xBFHallo \xFF", "S Hallo\nE Servus\n", "Lesefehler! (Taste)...\r\n",
       0, 1},
      {"first and last line, case ignored, no final line end", "Hallo\na\nb\nc\nd\ne\nf\ng\nhallo",
       "S Hallo\nE Servus\n",
       head + "2 Ersetzungen)" + diffHead +
           "@@ -1,4 +1,4 @@\r\n-Hallo\r\n+Servus\r\n a\r\n b\r\n c\r\n@@ -6,4 +6,4 @@\r\n e\r\n"
           " f\r\n g\r\n-hallo\r\n+Servus\r\n"
           "Beim Speichern käme außerdem am Dateiende ein Zeilenende (LF) hinzu.\r\n",
       1, 0},
      {"a change spanning lines with ^A", "a\r\nb\r\nc\r\n", "S a^Ab\nE a+b\n",
       head + "1 Ersetzung)" + diffHead + "@@ -1,3 +1,2 @@\r\n-a\r\n-b\r\n+a+b\r\n c\r\n", 1, 0},
      {"a change that takes a line end away", "x\r\nab\r\ncd\r\ny\r\n", "S b^Ac\nE B\n",
       head + "1 Ersetzung)" + diffHead + "@@ -1,4 +1,3 @@\r\n x\r\n-ab\r\n-cd\r\n+aBd\r\n y\r\n",
       1, 0},
      {"mixed line ends", "a\r\nb\nc\r\n", "S c\nE C\n",
       head + "1 Ersetzung)" + diffHead +
           "@@ -1,3 +1,3 @@\r\n a\r\n b\r\n-c\r\n+C\r\n"
           "Beim Speichern würden außerdem alle Zeilenenden zu CR LF.\r\n",
       1, 0},
      {"a CR LF file without a final line end", "a\r\nb", "S a\nE A\n",
       head + "1 Ersetzung)" + diffHead +
           "@@ -1,2 +1,2 @@\r\n-a\r\n+A\r\n b\r\n"
           "Beim Speichern käme außerdem am Dateiende ein Zeilenende (CR LF) hinzu.\r\n",
       1, 0},
      {"the same text", "Hallo\n", "S Hallo\nE Hallo\n",
       head + "1 Ersetzung)\r\nDer Inhalt bliebe derselbe.\r\n", 1, 0},
      {"UTF-8 with its mark", "\xEF\xBB\xBFgr\xC3\xBC\xC3\x9F dich\n", "S dich\nE euch\n",
       head + "1 Ersetzung)" + diffHead + "@@ -1 +1 @@\r\n-grüß dich\r\n+grüß euch\r\n", 1, 0},
      {"UTF-8 without a mark", "1 \xE2\x82\xAC\n", "S 1\nE ein\n",
       head + "1 Ersetzung)" + diffHead + "@@ -1 +1 @@\r\n-1 €\r\n+ein €\r\n", 1, 0},
      {"UTF-16 LE", U16("ab\r\nä €\r\n", true), "S €\nE Euro\n",
       head + "1 Ersetzung)" + diffHead + "@@ -1,2 +1,2 @@\r\n ab\r\n-ä €\r\n+ä Euro\r\n", 1, 0},
      {"UTF-16 BE", U16("ä b\r\ncd\r\n", false), "S b\nE x\n",
       head + "1 Ersetzung)" + diffHead + "@@ -1,2 +1,2 @@\r\n-ä b\r\n+ä x\r\n cd\r\n", 1, 0},
      {"Windows-1252", "M\xFCller\tund S\xF6hne \x80\n", "S und\nE &\n",
       head + "1 Ersetzung)" + diffHead +
           "@@ -1 +1 @@\r\n-Müller\tund Söhne €\r\n+Müller\t& Söhne €\r\n",
       1, 0},
      {"control and bidirectional characters shown as ?", "a\x1b[31mb\xE2\x80\xAE\n", "S b\nE c\n",
       head + "1 Ersetzung)" + diffHead + "@@ -1 +1 @@\r\n-a?[31mb?\r\n+a?[31mc?\r\n", 1, 0},
      {"a large file with changes in several pieces", BigFile(),
       "S ile\nE ile\nS Zeile 000100\nE Hundert\nS 002340^AZeile 002341\nE x\n"
       "S Zeile 250000\nE Mitte\nS Zeile 499999\nE Ende\n",
       head + "500.004 Ersetzungen)" + diffHead + "@@ -98,7 +98,7 @@\r\n" + Context(97, 99) +
           "-Zeile 000100\r\n+Hundert\r\n" + Context(101, 103) + "@@ -2338,8 +2338,7 @@\r\n" +
           Context(2337, 2339) + "-Zeile 002340\r\n-Zeile 002341\r\n+Zeile x\r\n" +
           Context(2342, 2344) + "@@ -249998,7 +249997,7 @@\r\n" + Context(249997, 249999) +
           "-Zeile 250000\r\n+Mitte\r\n" + Context(250001, 250003) +
           "@@ -499997,4 +499996,4 @@\r\n" + Context(499996, 499998) + "-Zeile 499999\r\n+Ende\r\n",
       1, 0},
  };
  for (const Case& c : cases) {
    TTempDir d;
    WriteFile(d / "l.dat", c.list);
    WriteFile(d / "f.txt", c.bytes);
    // Set explicitly, so the mode does not depend on the umask, and before the snapshot, which has
    // to record it.
    chmod((d / "f.txt").c_str(), 0640);
    // Taken after the last preparation and before the run. It covers the list file too, and a
    // leftover temporary file would show as a differing entry count.
    const auto before = Tree(d.Path());
    const TRunResult r = RunProgram(BinaryPath(), {"f.txt", "-Ll.dat", "-T"}, d.Path());
    std::string expected = c.result;
    // The search starts again from the front after each replacement, so the path must not contain
    // "%P" itself, or the loop would not end.
    for (size_t p; (p = expected.find("%P")) != std::string::npos;)
      expected.replace(p, 2, d / "f.txt");
    // The mask is shown as an absolute path, the list file as it was given.
    const std::string settings = BannerBlock() + "Indatei: \"" + d / "f.txt" +
                                 "\"\r\nGroß-/Kleinschreibung beachten: Nein\r\nListendatei: "
                                 "\"l.dat\"\r\nUnterverzeichnisse: Nein\r\nTestlauf: Ja\r\n\r\n"
                                 "Suche Dateien...\r\n";
    // The verb follows the number of changed files: "würde 1", but "würden 0".
    const std::string tail = std::string("\r\nVon 1 Datei würde") + (c.changed == 1 ? "" : "n") +
                             " " + std::to_string(c.changed) + " geändert!\r\n";
    // Line ends with a line end; its last two characters are cut off because the result continues
    // on the same line and brings its own.
    EXPECT_EQ(r.Out, settings + Line(d / "f.txt", "").substr(0, Line(d / "f.txt", "").size() - 2) +
                         expected + tail)
        << c.what;
    EXPECT_EQ(r.ExitCode, c.exitCode) << c.what;
    ExpectSameTree(before, Tree(d.Path()), c.what);
  }
}

// A tree of files read-only and not, one changing, one not: the walk, the
// lines and the summary of every run, with "würde", and nothing touched.
TEST(TestRun, ATreeIsWalkedAsInEveryRunAndStaysAsItWas) {
  TTempDir d;
  WriteFile(d / "l.dat", "S Hallo\nE Servus\n");
  MakeDirs(d / "t/u");
  WriteFile(d / "t/a.txt", "Hallo\n", 0444);
  WriteFile(d / "t/u/b.txt", "Hallo\n", 0600);
  WriteFile(d / "t/u/c.txt", "nichts\n", 0644);
  // One snapshot per level, as Tree does not descend. The entry "u" in the upper one carries that
  // folder's own modification time, which would reveal a temporary file created there and removed
  // again.
  const auto top = Tree(d / "t"), sub = Tree(d / "t/u");
  const TRunResult r = RunProgram(BinaryPath(), {"t/*.txt", "-Ll.dat", "-T", "-V"}, d.Path());
  const std::string diff = "@@ -1 +1 @@\r\n-Hallo\r\n+Servus\r\n";
  const std::string a = d / "t/a.txt", b = d / "t/u/b.txt", c = d / "t/u/c.txt";
  const size_t at = r.Out.find("Suche Dateien...");
  // Must stop the test here: substr would throw for npos. The banner and settings before this
  // point are left to the table test above.
  ASSERT_NE(at, std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.substr(at), "Suche Dateien...\r\n" + Line(a, "Würde geändert! (1 Ersetzung)") +
                                  "--- " + a + "\r\n+++ " + a + "\r\n" + diff +
                                  Line(b, "Würde geändert! (1 Ersetzung)") + "--- " + b +
                                  "\r\n+++ " + b + "\r\n" + diff + Line(c, "Belassen!") +
                                  "\r\nVon 3 Dateien würden 2 geändert!\r\n");
  EXPECT_EQ(r.ExitCode, 0);
  ExpectSameTree(top, Tree(d / "t"), "t");
  ExpectSameTree(sub, Tree(d / "t/u"), "t/u");
}

// On a terminal the removed lines are red and the added ones green, the
// colour ending before the line end; redirected there is no escape sequence.
TEST(TestRun, ColoursOnATerminalAndNoneRedirected) {
  for (const bool redirected : {false, true}) {
    TTempDir d;
    WriteFile(d / "l.dat", "S Hallo\nE Servus\n");
    WriteFile(d / "f.txt", "eins\nzwei Hallo\n");
    TPtyOptions o;
    o.WorkDir = d.Path();
    if (redirected) o.StdoutPath = d / "out";
    TPty pty = TPty::Binary({"f.txt", "-Ll.dat", "-T"}, o);
    const TExitStatus st = pty.Wait();
    ASSERT_TRUE(st.Exited) << redirected;
    EXPECT_EQ(st.Code, 0) << redirected;
    // The terminal turns every LF into CR LF.
    std::string out = redirected ? ReadFile(d / "out") : pty.Output();
    // The program's own CR LF therefore arrives as CR CR LF; dropping one CR lets both variants be
    // compared with the same kind of text.
    for (size_t p; (p = out.find("\r\r\n")) != std::string::npos;) out.erase(p, 1);
    if (redirected) {
      EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
      EXPECT_NE(out.find("\r\n eins\r\n-zwei Hallo\r\n+zwei Servus\r\n\r\nVon 1 Datei"),
                std::string::npos)
          << out;
    } else {
      EXPECT_NE(out.find(" eins\r\n\x1b[31m-zwei Hallo\x1b[m\r\n\x1b[32m+zwei Servus\x1b[m\r\n"),
                std::string::npos)
          << out;
      // Nothing else of the run is coloured.
      size_t escapes = 0;
      // Two coloured lines with one sequence to switch on and one to reset make four. The step by
      // one moves past the sequence just found.
      for (size_t p = 0; (p = out.find("\x1b[", p)) != std::string::npos; ++p) ++escapes;
      EXPECT_EQ(escapes, 4u) << out;
    }
    EXPECT_EQ(ReadFile(d / "f.txt"), "eins\nzwei Hallo\n");
  }
}

// A read error during a test run gives its prompt; a key goes on with the
// next file, whose differences follow, and the run ends with one.
TEST(TestRun, AReadErrorPromptsAndAKeyGoesOn) {
  TTempDir d;
  WriteFile(d / "l.dat", "S Hallo\nE Servus\n");
  // The mark commits the file to UTF-8, where the byte FF cannot occur, so there is no falling
  // back to Windows-1252 and the load fails.
  const std::string bad = "\xEF\xBB\xBFHallo \xFF";
  WriteFile(d / "a.txt", bad, 0444);
  WriteFile(d / "b.txt", "Hallo\n");
  TPtyOptions o;
  o.WorkDir = d.Path();
  // Just the output goes to a file; the keyboard is still the terminal, so the program waits for a
  // key.
  o.StdoutPath = d / "out";
  TPty pty = TPty::Binary({"*.txt", "-Ll.dat", "-T"}, o);
  // Waiting first ensures that the key is sent when the program has reached its prompt.
  ASSERT_TRUE(pty.WaitFor("\a"));  // the beep before the prompt reaches the terminal
  pty.Send("x");
  const TExitStatus st = pty.Wait();
  ASSERT_TRUE(st.Exited);
  // The read error decides the exit code, even though the next file went through.
  EXPECT_EQ(st.Code, 1);
  const std::string out = ReadFile(d / "out");
  const std::string b = d / "b.txt";
  // The unreadable file still counts among the two files, but not as changed.
  EXPECT_EQ(out.substr(out.find("Suche Dateien...")),
            "Suche Dateien...\r\n" + Line(d / "a.txt", "Lesefehler! (Taste)...") +
                Line(b, "Würde geändert! (1 Ersetzung)") + "--- " + b + "\r\n+++ " + b +
                "\r\n@@ -1 +1 @@\r\n-Hallo\r\n+Servus\r\n\r\nVon 2 Dateien würde 1 geändert!\r\n");
  EXPECT_EQ(ReadFile(d / "a.txt"), bad);
  EXPECT_EQ(ReadFile(b), "Hallo\n");
  // "out" comes from the redirection; nothing else has been added.
  EXPECT_EQ(ListNames(d.Path()), (std::vector<std::string>{"a.txt", "b.txt", "l.dat", "out"}));
}
