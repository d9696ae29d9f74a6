// The manual page and the bash completion against the built program: the
// options they name are the help's and the ones the program takes, the page
// is clean for the manual-page checkers, and the completion offers the
// options, a path right after -L and file names for the mask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"

using namespace twtest;

namespace {

const std::string kManPage = std::string(TW_SOURCE_DIR) + "/doc/Tauschwerk.1";
const std::string kCompletion =
    std::string(TW_SOURCE_DIR) + "/packaging/bash-completion/Tauschwerk";

std::vector<std::string> Split(const std::string& s, const std::string& separator) {
  std::vector<std::string> parts;
  size_t b = 0;
  for (size_t e; (e = s.find(separator, b)) != std::string::npos; b = e + separator.size())
    parts.push_back(s.substr(b, e - b));
  parts.push_back(s.substr(b));
  return parts;
}

// The words of S that begin with "-".
std::set<std::string> OptionWords(const std::string& s) {
  std::set<std::string> options;
  std::istringstream words(s);
  for (std::string w; words >> w;)
    if (w[0] == '-') options.insert(w);
  return options;
}

// The options the help explains: the left column of its entries ("-G", "-? oder -H").
std::set<std::string> HelpOptions() {
  std::set<std::string> options;
  for (const std::string& line : Split(RunProgram(BinaryPath(), {"-?"}, "").Out, "\r\n")) {
    const size_t column = line.find("  =  ");
    if (line.empty() || line[0] != '-' || column == std::string::npos) continue;
    for (const std::string& o : OptionWords(line.substr(0, column))) options.insert(o);
  }
  return options;
}

// The options the manual page explains: the tags of the entries of OPTIONEN
// (".TP", then ".BI \-L Listendatei" or ".BR \-? ", " \-H").
std::set<std::string> ManPageOptions() {
  const std::vector<std::string> lines = Split(ReadFile(kManPage), "\n");
  std::set<std::string> options;
  bool inOptions = false;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].rfind(".SH", 0) == 0) inOptions = lines[i] == ".SH OPTIONEN";
    if (!inOptions || lines[i] != ".TP") continue;
    // Without the macro; "\-" is a "-", quotes and commas only separate.
    const std::string raw = lines[i + 1].substr(lines[i + 1].find(' ') + 1);
    std::string tag;
    for (size_t k = 0; k < raw.size(); ++k) {
      if (raw.compare(k, 2, "\\-") == 0) {
        tag += '-';
        ++k;
      } else {
        tag += raw[k] == '"' || raw[k] == ',' ? ' ' : raw[k];
      }
    }
    for (const std::string& o : OptionWords(tag)) options.insert(o);
  }
  return options;
}

}  // namespace

TEST(ManPage, NamesTheHelpsOptionsAndOnlyOptionsTheProgramTakes) {
  const std::set<std::string> help = HelpOptions();
  const std::set<std::string> page = ManPageOptions();
  ASSERT_GE(help.size(), 5u);  // -G, -L, -V, -?, -H at least
  for (const std::string& o : help) EXPECT_TRUE(page.count(o)) << o << " is not in the page";
  // The others are the platform's words (--help, --version): the program
  // takes each alone and ends well.
  for (const std::string& o : page) {
    if (help.count(o)) continue;
    const TRunResult r = RunProgram(BinaryPath(), {o}, "");
    EXPECT_EQ(r.ExitCode, 0) << o;
    EXPECT_EQ(r.Out.find("existiert nicht"), std::string::npos) << o;
  }
}

TEST(ManPage, TheVersionIsTheProgramsInThePageAndTheChangelog) {
  const std::string line = RunProgram(BinaryPath(), {"--version"}, "").Out;
  const std::string version = line.substr(0, line.find(" ("));  // "Tauschwerk V1.22"
  ASSERT_EQ(version.rfind("Tauschwerk V", 0), 0u) << line;
  const std::string page = ReadFile(kManPage);
  EXPECT_NE(page.find("\n.TH TAUSCHWERK 1 "), std::string::npos);
  EXPECT_NE(page.find(" \"" + version + "\" "), std::string::npos) << version;
  const std::string changelog =
      ReadFile(std::string(TW_SOURCE_DIR) + "/packaging/debian/changelog");
  EXPECT_EQ(changelog.substr(0, changelog.find(')') + 1),
            "tauschwerk (" + version.substr(std::string("Tauschwerk V").size()) + ")");
}

TEST(ManPage, TheCheckersFindNothingToSay) {
  struct Case {
    const char* tool;
    const char* command;  // "$1": the page
  } cases[] = {
      {"mandoc", "mandoc -Tlint -Wwarning \"$1\" 2>&1"},
      {"groff", "groff -man -ww -z \"$1\" 2>&1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    const TRunResult r = RunProgram(
        "/bin/sh",
        {"-c", std::string("command -v ") + c.tool + " >/dev/null || exit 77; " + c.command, "sh",
         kManPage},
        "");
    if (r.ExitCode == 77) {
      std::cout << "(" << c.tool << " is not installed: not checked)\n";
      continue;
    }
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Out, "");
  }
}

namespace {

// A folder to complete in: a list, a folder with one, a name with a space,
// one that begins with "-", and a home of its own.
struct TCompletionDir {
  TTempDir Dir;
  TCompletionDir() {
    WriteFile(Dir / "liste.dat", "S a\nE b\n");
    MakeDirs(Dir / "lager");
    WriteFile(Dir / "lager/a.dat", "");
    WriteFile(Dir / "mein brief.txt", "");
    WriteFile(Dir / "-x", "");
    MakeDirs(Dir / "home");
    WriteFile(Dir / "home/meine.dat", "");
  }
};

// Completes the last of Words after "Tauschwerk" in bash, as bash-completion
// calls the function: what compopt was asked for, then the replies sorted,
// each in brackets.
std::string Complete(const TCompletionDir& d, const std::vector<std::string>& words) {
  const char script[] =
      "source \"$1\"; shift\n"
      "compopt() { echo \"compopt $*\"; }\n"
      "COMP_WORDS=(Tauschwerk \"$@\"); COMP_CWORD=$#\n"
      "_tauschwerk\n"
      "[ ${#COMPREPLY[@]} -eq 0 ] || printf '[%s]\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort | tr -d "
      "'\\n'\n";
  std::vector<std::string> args = {"-c", "HOME=\"$0\"/home; " + std::string(script), d.Dir.Path(),
                                   kCompletion};
  args.insert(args.end(), words.begin(), words.end());
  return RunProgram("/bin/bash", args, d.Dir.Path()).Out;
}

}  // namespace

TEST(Completion, IsTheFunctionForTheCommand) {
  const TRunResult r = RunProgram(
      "/bin/bash", {"-c", "source \"$1\"; complete -p Tauschwerk", "bash", kCompletion}, "");
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out, "complete -F _tauschwerk Tauschwerk\n");
}

TEST(Completion, OffersTheOptionsOfTheManualPage) {
  TCompletionDir d;  // with a file "-x", which "-?" must not become
  std::string all;   // in byte order, as sort gives them in the C locale
  for (const std::string& o : ManPageOptions()) all += "[" + o + "]";
  EXPECT_EQ(Complete(d, {"-"}), all);
  EXPECT_EQ(Complete(d, {"--"}), "[--help][--version]");
  EXPECT_EQ(Complete(d, {"-?"}), "[-?]");
}

TEST(Completion, APathRightAfterLAndFileNamesForTheMask) {
  TCompletionDir d;
  const std::string home = d.Dir / "home";
  struct Case {
    std::vector<std::string> words;  // as typed, quotes and backslashes included
    std::string expect;
  } cases[] = {
      {{"-L"}, "compopt -o filenames\n[-L-x][-Lhome/][-Llager/][-Lliste.dat][-Lmein brief.txt]"},
      {{"-Ll"}, "compopt -o filenames\n[-Llager/][-Lliste.dat]"},
      // One folder: the path goes on, no space after it.
      {{"-llag"}, "compopt -o filenames\ncompopt -o nospace\n[-llager/]"},
      {{"-Llager/"}, "compopt -o filenames\n[-Llager/a.dat]"},
      {{"-Lmein\\ b"}, "compopt -o filenames\n[-Lmein brief.txt]"},
      {{"-L\"mein b"}, "compopt -o filenames\n[-Lmein brief.txt]"},
      // The shell expands no ~ after -L: the completion puts the home in.
      {{"-L~/"}, "compopt -o filenames\n[-L" + home + "/meine.dat]"},
      // The mask, also after options; a name with a leading "-" as ./-x.
      {{""}, "compopt -o filenames\n[./-x][home][lager][liste.dat][mein brief.txt]"},
      {{"-G", "-L/x.dat", "li"}, "compopt -o filenames\n[liste.dat]"},
      {{"'mein b"}, "compopt -o filenames\n[mein brief.txt]"},
      // What is typed is never run.
      {{"$(touch gemacht)"}, "compopt -o filenames\n"},
      {{"-L`touch gemacht`"}, "compopt -o filenames\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back());
    EXPECT_EQ(Complete(d, c.words), c.expect);
  }
  struct stat st;
  EXPECT_NE(stat((d.Dir / "gemacht").c_str(), &st), 0);
}
