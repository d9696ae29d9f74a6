// The command-line gate end to end: command lines and set-ups to output, help, exit code and
// untouched files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "HelpText.h"
#include "TestUtil.h"

using namespace twtest;

namespace {

// A program folder with its own copy of the binary (so that its default list file can be
// present or missing) and a work folder, the current folder of the run.
struct TSetUp {
  TTempDir Dir;
  std::string Bin = Dir / "prog";
  std::string Work = Dir / "work";
  std::string Binary = Bin + "/Tauschwerk";

  explicit TSetUp(const char* defaultList) {
    MakeDirs(Bin);
    MakeDirs(Work + "/sub");
    WriteFile(Binary, ReadFile(BinaryPath()), 0755);
    if (defaultList != nullptr) WriteFile(Bin + "/Tauschwerk.dat", defaultList);
    WriteFile(Work + "/a.txt", "nichts hier\r\n");
    WriteFile(Work + "/sub/b.txt", "Hallo\r\n");
    WriteFile(Work + "/good.dat", "S Hallo\r\nE Servus\r\n");
    WriteFile(Work + "/wrong.dat", "S Hallo\r\nX Servus\r\n");
    WriteFile(Work + "/secret.dat", "S Hallo\r\nE Servus\r\n", 0200);
    mkfifo((Work + "/fifo").c_str(), 0644);
  }

  // "@W" stands for the work folder, "@B" for the program folder.
  std::string Subst(std::string s) const {
    for (size_t p; (p = s.find("@W")) != std::string::npos;) s.replace(p, 2, Work);
    for (size_t p; (p = s.find("@B")) != std::string::npos;) s.replace(p, 2, Bin);
    return s;
  }

  // Every regular file below the work folder with its bytes and modification time.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> r;
    for (const std::string& folder : {Work, Work + "/sub"})
      for (const std::string& n : ListNames(folder)) {
        const std::string p = folder + "/" + n;
        struct stat st;
        if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
          r[p] = "(other)";
          continue;
        }
        r[p] = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
               std::to_string(st.st_mode) + ":" + (st.st_mode & 0400 ? ReadFile(p) : "");
      }
    return r;
  }
};

const char kGoodList[] = "S Hallo\r\nE Servus\r\n";

}  // namespace

TEST(Gate, CommandLinesAndSetUps) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* defaultList;  // content of the default list file; nullptr: none
    bool unprivileged;        // root reads every file: run such a case as nobody
    bool help;                // the help precedes the message
    const char* message;      // everything after the banner (and the help)
    int exitCode;
  } cases[] = {
      {"no argument",
       {},
       kGoodList,
       false,
       true,
       "Es muss eine Indatei oder Wildcards angegeben werden!\r\n",
       2},
      {"two arguments",
       {"a.txt", "b.txt"},
       kGoodList,
       false,
       true,
       "Es muss eine Indatei oder Wildcards angegeben werden!\r\n",
       2},
      {"options before the count",
       {"a.txt", "b.txt", "-x"},
       kGoodList,
       false,
       true,
       "Der Parameter \"-X\" existiert nicht!\r\n",
       2},
      {"unknown option before -?",
       {"-q", "-?", "*.txt"},
       kGoodList,
       false,
       true,
       "Der Parameter \"-Q\" existiert nicht!\r\n",
       2},
      {"-? before an unknown option", {"-?", "-q"}, kGoodList, false, true, "", 0},
      {"-h", {"-h"}, kGoodList, false, true, "", 0},
      {"-h with a usable set-up", {"*.txt", "-h"}, kGoodList, false, true, "", 0},
      {"--help with a usable set-up", {"*.txt", "--help"}, kGoodList, false, true, "", 0},
      {"missing folder",
       {"nope/x/*.txt"},
       kGoodList,
       false,
       false,
       "Der Ordner \"@W/nope/x/\" existiert nicht!\r\n",
       2},
      {"missing folder with ..",
       {"sub/../nope/*.txt"},
       kGoodList,
       false,
       false,
       "Der Ordner \"@W/nope/\" existiert nicht!\r\n",
       2},
      {"file as folder",
       {"a.txt/*.txt"},
       kGoodList,
       false,
       false,
       "Der Ordner \"@W/a.txt/\" existiert nicht!\r\n",
       2},
      {"missing default list",
       {"*.txt"},
       nullptr,
       false,
       false,
       "Die Listendatei \"@B/Tauschwerk.dat\" wurde nicht gefunden!\r\n",
       2},
      {"-L alone keeps the default",
       {"-L", "*.txt"},
       nullptr,
       false,
       false,
       "Die Listendatei \"@B/Tauschwerk.dat\" wurde nicht gefunden!\r\n",
       2},
      {"-L naming a folder",
       {"-Lsub", "*.txt"},
       kGoodList,
       false,
       false,
       "Die Listendatei \"sub\" wurde nicht gefunden!\r\n",
       2},
      {"-L relative, shown as written",
       {"-l./none.dat", "*.txt"},
       kGoodList,
       false,
       false,
       "Die Listendatei \"./none.dat\" wurde nicht gefunden!\r\n",
       2},
      {"the last -L wins",
       {"-Lgood.dat", "-Lnone.dat", "*.txt"},
       kGoodList,
       false,
       false,
       "Die Listendatei \"none.dat\" wurde nicht gefunden!\r\n",
       2},
      {"a FIFO as list",
       {"-Lfifo", "*.txt"},
       kGoodList,
       false,
       false,
       "Fehler beim Laden der Listendatei \"fifo\"!\r\n",
       2},
      {"a device as list",
       {"-L/dev/zero", "*.txt"},
       kGoodList,
       false,
       false,
       "Fehler beim Laden der Listendatei \"/dev/zero\"!\r\n",
       2},
      {"an unreadable list",
       {"-Lsecret.dat", "*.txt"},
       kGoodList,
       true,
       false,
       "Fehler beim Laden der Listendatei \"secret.dat\"!\r\n",
       2},
      {"a list with a wrong line",
       {"-Lwrong.dat", "*.txt"},
       nullptr,
       false,
       false,
       "In Zeile 2 der Listendatei \"wrong.dat\" ist ein Fehler!\r\n",
       2},
      {"a default list with a wrong line",
       {"*.txt"},
       "S a\r\n\r\nE b\r\nE c\r\n",
       false,
       false,
       "In Zeile 3 der Listendatei \"@B/Tauschwerk.dat\" ist ein Fehler!\r\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSetUp s(c.defaultList);
    const auto before = s.Snapshot();
    const int asUid = c.unprivileged && geteuid() == 0 ? 65534 : -1;
    const TRunResult r = RunProgram(s.Binary, c.args, s.Work, asUid);
    EXPECT_EQ(r.ExitCode, c.exitCode);
    EXPECT_EQ(r.Out, BannerBlock() + (c.help ? kHelp : "") + s.Subst(c.message));
    EXPECT_EQ(s.Snapshot(), before);
  }
}

TEST(Gate, AGoodSetUpPassesWithTheMaskMadeAbsolute) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* defaultList;
    std::vector<std::string> settings;  // lines the settings echo must hold
  } cases[] = {
      {"default list, relative mask",
       {"none*.xyz"},
       kGoodList,
       {"Indatei: \"@W/none*.xyz\"", "Listendatei: \"@B/Tauschwerk.dat\""}},
      {"folder argument becomes folder and *.*",
       {"sub/..", "-g", "-V"},
       kGoodList,
       {"Indatei: \"@W/*.*\"", "Gro\xC3\x9F-/Kleinschreibung beachten: Ja",
        "Unterverzeichnisse: Ja"}},
      {"folder with its delimiter",
       {"sub/", "-L", "-Lgood.dat"},
       nullptr,
       {"Indatei: \"@W/sub/*.*\"", "Listendatei: \"good.dat\"",
        "Gro\xC3\x9F-/Kleinschreibung beachten: Nein", "Unterverzeichnisse: Nein"}},
      {"absolute mask", {"@W/sub/./x*.txt"}, kGoodList, {"Indatei: \"@W/sub/x*.txt\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSetUp s(c.defaultList);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(s.Subst(a));
    const TRunResult r = RunProgram(s.Binary, args, s.Work);
    // The whole work folder is walked in one case: its write-only file can be
    // read by root only, and is a read error for anyone else.
    const bool readsSecret = c.args[0] == "sub/.." && geteuid() != 0;
    EXPECT_EQ(r.ExitCode, readsSecret ? 1 : 0) << r.Out;
    ASSERT_EQ(r.Out.rfind(BannerBlock(), 0), 0u) << r.Out;
    for (const std::string& line : c.settings)
      EXPECT_NE(r.Out.find(s.Subst(line) + "\r\n"), std::string::npos) << line << "\n" << r.Out;
    EXPECT_EQ(r.Out.find("Dieses Programm"), std::string::npos);
  }
}

// A list file is held in a small multiple of its size, also on the way to its
// error: 50 MB in one line fit into 160 MB of address space, banner and
// libraries included.
TEST(Gate, ALongListFileIsHeldInASmallMultipleOfItsSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs far more address space than the program";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer needs far more address space than the program";
#endif
#endif
  TTempDir d;
  WriteFile(d / "l.dat", "Q " + std::string(50000000, 'x') + "\n");
  const TRunResult r = RunProgram(BinaryPath(), {"none*.txt", "-Ll.dat"}, d.Path(), -1, [] {
    const rlimit limit = {160u << 20, 160u << 20};
    setrlimit(RLIMIT_AS, &limit);
  });
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Out, BannerBlock() + "In Zeile 1 der Listendatei \"l.dat\" ist ein Fehler!\r\n");
}
