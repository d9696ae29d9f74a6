// Hostile and extreme input through the binary: files without line ends or of
// nothing but line ends, a folder of a hundred thousand files, names and
// arguments of every kind, a list of a hundred thousand pairs, and set-ups
// that are not what they claim to be. Each gives the normal result or a clear
// German message; a run that hangs is ended by an alarm and fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TestUtil.h"

using namespace twtest;

namespace {

const std::string kList = "S Hallo\nE Servus\n";

std::string WalkPart(const std::string& out) {
  const size_t at = out.find("Suche Dateien...");
  return at == std::string::npos ? out : out.substr(at);
}

std::string Repeat(const std::string& s, size_t count) {
  std::string r;
  r.reserve(s.size() * count);
  for (size_t i = 0; i < count; ++i) r += s;
  return r;
}

// The binary in Cwd; a run that has not ended after two minutes is ended by
// SIGALRM, which the test then sees.
TRunResult Bounded(const std::vector<std::string>& args, const std::string& cwd) {
  return RunProgram(BinaryPath(), args, cwd, -1, [] { alarm(120); });
}

}  // namespace

TEST(Hostile, FilesWithoutLineEndsOrOfNothingButLineEnds) {
  // Small ones are read whole; those above 4 MiB in pieces, whose every
  // boundary falls inside a long line or between a CR and its LF here.
  struct Case {
    const char* name;
    std::string bytes, expected;
  } cases[] = {
      {"3 MB in one line", Repeat("Hallo Welt ", 300000), Repeat("Servus Welt ", 300000) + "\n"},
      {"6 MB in one line, the text at its end", std::string(6u << 20, 'x') + "Hallo",
       std::string(6u << 20, 'x') + "Servus\n"},
      {"6 MB in one line, the text at its start", "Hallo" + std::string(6u << 20, 'x'),
       "Servus" + std::string(6u << 20, 'x') + "\n"},
      {"a million empty lines", std::string(1000000, '\n') + "Hallo",
       std::string(1000000, '\n') + "Servus\n"},
      {"five million empty lines", std::string(5000000, '\n') + "Hallo",
       std::string(5000000, '\n') + "Servus\n"},
      {"five million lone CRs", "Hallo" + std::string(5000000, '\r'),
       "Servus" + Repeat("\r\n", 5000000)},
      {"three million CR LF", Repeat("\r\n", 3000000) + "Hallo",
       Repeat("\r\n", 3000000) + "Servus\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir d;
    WriteFile(d / "l.dat", kList);
    WriteFile(d / "f.txt", c.bytes, 0444);
    const TRunResult r = Bounded({"f.txt", "-Ll.dat"}, d.Path());
    EXPECT_EQ(r.ExitCode, 0) << r.Signal;
    EXPECT_EQ(WalkPart(r.Out), "Suche Dateien...\r\n" + Line(d / "f.txt", "Verändert!") +
                                   "\r\nVon 1 Datei wurde 1 geändert!\r\n");
    const std::string now = ReadFile(d / "f.txt");
    EXPECT_EQ(now.size(), c.expected.size());
    EXPECT_TRUE(now == c.expected);
    EXPECT_EQ(ListNames(d.Path()), (std::vector<std::string>{"f.txt", "l.dat"}));
  }
}

TEST(Hostile, AHundredThousandFilesInOneFolder) {
  // Three of them to change, the first, one in the middle and the last. The
  // sanitizers make every file's way several times as slow: there a quarter
  // of them, still far beyond the files taken up ahead and any buffer.
#if defined(__SANITIZE_ADDRESS__)
  const int kFiles = 25000;
  const std::string tail = "\r\nVon 25.000 Dateien wurden 3 geändert!\r\n";
#else
  const int kFiles = 100000;
  const std::string tail = "\r\nVon 100.000 Dateien wurden 3 geändert!\r\n";
#endif
  TTempDir d;
  WriteFile(d / "l.dat", kList);
  MakeDirs(d / "f");
  char name[32];
  std::vector<std::string> changed;
  for (int i = 0; i < kFiles; ++i) {
    std::snprintf(name, sizeof name, "f/%06d.txt", i);
    const int fd = open((d / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const bool change = i == 0 || i == kFiles / 2 || i == kFiles - 1;
    if (change) changed.push_back(name);
    const char* bytes = change ? "Hallo" : "nichts";
    ASSERT_EQ(write(fd, bytes, std::strlen(bytes)), static_cast<ssize_t>(std::strlen(bytes)));
    close(fd);
  }
  const TRunResult r = Bounded({"f", "-Ll.dat"}, d.Path());
  EXPECT_EQ(r.ExitCode, 0) << r.Signal;
  ASSERT_GE(r.Out.size(), tail.size());
  EXPECT_EQ(r.Out.substr(r.Out.size() - tail.size()), tail);
  size_t kept = 0;
  for (size_t at = r.Out.find("...Belassen!\r\n"); at != std::string::npos;
       at = r.Out.find("...Belassen!\r\n", at + 1))
    ++kept;
  EXPECT_EQ(kept, static_cast<size_t>(kFiles - 3));
  for (const std::string& c : changed) {
    EXPECT_NE(r.Out.find(Line(d / c, "Verändert!")), std::string::npos) << c;
    EXPECT_EQ(ReadFile(d / c), "Servus\n") << c;
  }
  EXPECT_EQ(ReadFile(d / "f/000001.txt"), "nichts");
  EXPECT_EQ(ListNames(d / "f").size(), static_cast<size_t>(kFiles));
}

TEST(Hostile, NamesOfEveryKindInTheWalkAndAsArguments) {
  // On disk and as shown: a byte that is not UTF-8 is shown as '?'.
  struct Name {
    std::string disk, shown;
  } names[] = {
      {"-lead.txt", "-lead.txt"},   {"caf\xE9.txt", "caf?.txt"}, {"qu?st.txt", "qu?st.txt"},
      {"sp ace.txt", "sp ace.txt"}, {"st*r.txt", "st*r.txt"},    {"trail .txt", "trail .txt"},
      {"\xFF\xFE.txt", "??.txt"},
  };
  // Names the wildcards of "qu?st.txt" and "st*r.txt" also match.
  const std::vector<std::string> others = {"quXst.txt", "stXYr.txt"};
  auto setUp = [&](const TTempDir& d) {
    WriteFile(d / "l.dat", kList);
    MakeDirs(d / "n");
    for (const Name& n : names) WriteFile(d / ("n/" + n.disk), "Hallo", 0444);
    for (const std::string& n : others) WriteFile(d / ("n/" + n), "Hallo");
  };

  {
    SCOPED_TRACE("the walk");
    TTempDir d;
    setUp(d);
    const TRunResult r = Bounded({"n/*", "-Ll.dat"}, d.Path());
    EXPECT_EQ(r.ExitCode, 0);
    // In the order of the upper-case forms; the units that stand for bytes
    // that are not UTF-8 come after every character.
    const std::string n = d / "n/";
    EXPECT_EQ(WalkPart(r.Out),
              "Suche Dateien...\r\n" + Line(n + "-lead.txt", "Verändert!") +
                  Line(n + "caf?.txt", "Verändert!") + Line(n + "qu?st.txt", "Verändert!") +
                  Line(n + "quXst.txt", "Verändert!") + Line(n + "sp ace.txt", "Verändert!") +
                  Line(n + "st*r.txt", "Verändert!") + Line(n + "stXYr.txt", "Verändert!") +
                  Line(n + "trail .txt", "Verändert!") + Line(n + "??.txt", "Verändert!") +
                  "\r\nVon 9 Dateien wurden 9 geändert!\r\n");
    for (const Name& nm : names) {
      EXPECT_EQ(ReadFile(d / ("n/" + nm.disk)), "Servus\n") << nm.shown;
      struct stat st {};
      stat((d / ("n/" + nm.disk)).c_str(), &st);
      EXPECT_EQ(st.st_mode & 07777, 0444u) << nm.shown;
    }
    EXPECT_EQ(ListNames(d / "n").size(), 9u);
  }

  // One name as the argument, in the folder: the files changed, and the mask
  // as the settings show it.
  struct Arg {
    std::string arg, shown;
    std::vector<std::string> changed;
  } args[] = {
      {"./-lead.txt", "-lead.txt", {"-lead.txt"}},
      {"caf\xE9.txt", "caf?.txt", {"caf\xE9.txt"}},
      {"\xFF\xFE.txt", "??.txt", {"\xFF\xFE.txt"}},
      {"sp ace.txt", "sp ace.txt", {"sp ace.txt"}},
      {" trail .txt ", "trail .txt", {"trail .txt"}},  // the argument's own spaces are trimmed
      {"qu?st.txt", "qu?st.txt", {"qu?st.txt", "quXst.txt"}},
      {"st*r.txt", "st*r.txt", {"st*r.txt", "stXYr.txt"}},
  };
  for (const Arg& a : args) {
    SCOPED_TRACE(a.shown);
    TTempDir d;
    setUp(d);
    const TRunResult r = Bounded({a.arg, "-L../l.dat"}, d / "n");
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_NE(r.Out.find("Indatei: \"" + d / ("n/" + a.shown) + "\"\r\n"), std::string::npos)
        << r.Out;
    const std::string sentence = a.changed.size() == 1 ? "Von 1 Datei wurde 1 geändert!\r\n"
                                                       : "Von 2 Dateien wurden 2 geändert!\r\n";
    EXPECT_NE(r.Out.find(sentence), std::string::npos) << r.Out;
    std::vector<std::string> all = others;
    for (const Name& n : names) all.push_back(n.disk);
    for (const std::string& n : all) {
      const bool changed = std::find(a.changed.begin(), a.changed.end(), n) != a.changed.end();
      EXPECT_EQ(ReadFile(d / ("n/" + n)), changed ? "Servus\n" : "Hallo") << n;
    }
  }
}

TEST(Hostile, AListOfAHundredThousandPairs) {
  // Each pair its own word; a file holding every hundredth of them, and the
  // list's last pair, which only the whole list reaches.
  TTempDir d;
  std::string list, text, expected;
  char buf[64];
  for (int i = 0; i < 100000; ++i) {
    std::snprintf(buf, sizeof buf, "S w%06d\nE x%06d\n", i, i);
    list += buf;
  }
  for (int i = 0; i < 100000; i += 100) {
    std::snprintf(buf, sizeof buf, "w%06d ", i);
    text += buf;
    std::snprintf(buf, sizeof buf, "x%06d ", i);
    expected += buf;
  }
  text += "w099999\n";
  expected += "x099999\n";
  WriteFile(d / "l.dat", list);
  WriteFile(d / "f.txt", text);
  const TRunResult r = Bounded({"f.txt", "-Ll.dat"}, d.Path());
  EXPECT_EQ(r.ExitCode, 0) << r.Signal;
  EXPECT_EQ(WalkPart(r.Out), "Suche Dateien...\r\n" + Line(d / "f.txt", "Verändert!") +
                                 "\r\nVon 1 Datei wurde 1 geändert!\r\n");
  EXPECT_EQ(ReadFile(d / "f.txt"), expected);
}

TEST(Hostile, SetUpsThatAreNotWhatTheyClaim) {
  // Links to a FIFO (one with a writer that holds it open too), a device and
  // a folder as the list file, a folder of the mask that is a FIFO or a link
  // to a file, an option that is not UTF-8: the message, exit code 2, no file
  // touched, and nothing waits.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // the last line of the output
  } cases[] = {
      {"a link to a FIFO as list",
       {"a.txt", "-Lzur-fifo"},
       "Fehler beim Laden der Listendatei \"zur-fifo\"!\r\n"},
      {"a link to a FIFO with a writer as list",
       {"a.txt", "-Lzur-offenen-fifo"},
       "Fehler beim Laden der Listendatei \"zur-offenen-fifo\"!\r\n"},
      {"a link to a device as list",
       {"a.txt", "-Lzum-geraet"},
       "Fehler beim Laden der Listendatei \"zum-geraet\"!\r\n"},
      {"a link to a folder as list",
       {"a.txt", "-Lzum-ordner"},
       "Die Listendatei \"zum-ordner\" wurde nicht gefunden!\r\n"},
      {"a link to nothing as list",
       {"a.txt", "-Lins-leere"},
       "Die Listendatei \"ins-leere\" wurde nicht gefunden!\r\n"},
      {"a list named by bytes that are not UTF-8",
       {"a.txt", "-Lli\xE9.dat"},
       "Die Listendatei \"li?.dat\" wurde nicht gefunden!\r\n"},
      {"the mask's folder is a FIFO",
       {"fifo/*.txt", "-Ll.dat"},
       "Der Ordner \"@/fifo/\" existiert nicht!\r\n"},
      {"the mask's folder is a link to a file",
       {"zur-datei/*.txt", "-Ll.dat"},
       "Der Ordner \"@/zur-datei/\" existiert nicht!\r\n"},
      {"an option that is not UTF-8",
       {"a.txt", "-\xFF\xFE", "-Ll.dat"},
       "Der Parameter \"-??\" existiert nicht!\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir d;
    WriteFile(d / "l.dat", kList);
    WriteFile(d / "a.txt", "Hallo");
    MakeDirs(d / "ordner");
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((d / "offen").c_str(), 0644), 0);
    for (const auto& [link, target] :
         std::vector<std::pair<const char*, const char*>>{{"zur-fifo", "fifo"},
                                                          {"zur-offenen-fifo", "offen"},
                                                          {"zum-geraet", "/dev/zero"},
                                                          {"zum-ordner", "ordner"},
                                                          {"ins-leere", "nirgends"},
                                                          {"zur-datei", "a.txt"}})
      ASSERT_EQ(symlink(target, (d / link).c_str()), 0);
    // Read and write: the open neither waits for a partner nor ends the FIFO.
    const int writer = open((d / "offen").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "S Hallo\n", 8), 8);
    const TRunResult r = Bounded(c.args, d.Path());
    close(writer);
    EXPECT_EQ(r.ExitCode, 2) << r.Signal;
    std::string message = c.message;
    for (size_t p; (p = message.find('@')) != std::string::npos;) message.replace(p, 1, d.Path());
    ASSERT_GE(r.Out.size(), message.size()) << r.Out;
    EXPECT_EQ(r.Out.substr(r.Out.size() - message.size()), message) << r.Out;
    EXPECT_EQ(r.Out.find("Bearbeite"), std::string::npos);
    EXPECT_EQ(ReadFile(d / "a.txt"), "Hallo");
  }
}
