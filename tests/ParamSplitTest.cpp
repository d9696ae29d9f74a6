// The command-line splitter under both rules, and drive readiness.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TwDisk.h"
#include "TwParameter.h"
#include "platform/PathVolume.h"
#include "platform/Process.h"

using namespace tw;

namespace {

// Both lists count from 1, so the loop runs up to and including n. Copying a list into a vector
// lets one comparison check its length, order and contents together.
std::vector<std::u16string> All(const TParamClass& p, bool files) {
  std::vector<std::u16string> r;
  const int n = files ? p.GetDateienCount() : p.GetParameterCount();
  for (int i = 1; i <= n; ++i) r.push_back(files ? p.GetDateien(i) : p.GetParameter(i));
  return r;
}

}  // namespace

TEST(ParamSplit, BothRulesAsOneTable) {
  using V = std::vector<std::u16string>;
  struct Case {
    char16_t optionChar;
    // False splits at an option character wherever it stands, so x/y/z gives the file x and the
    // parameters /Y and /Z. True looks for it at the start of an argument, so my-file.txt stays
    // one file name.
    bool whole;
    V args;
    V dateien;
    // Upper-casing touches just the letter after the option character: /lc:\X.dat becomes
    // /Lc:\X.dat, and the path behind it keeps its case.
    V parameter;
  } cases[] = {
      // A parameter character opens a new piece inside an argument.
      {u'/', false, {u"a.txt", u"/g"}, {u"a.txt"}, {u"/G"}},
      {u'/', false, {u"x/y/z"}, {u"x"}, {u"/Y", u"/Z"}},
      {u'/', false, {u"/"}, {}, {u"/"}},
      {u'/', false, {u"   "}, {}, {}},
      {u'/', false, {u"c:\\test\\*.txt/G/v"}, {u"c:\\test\\*.txt"}, {u"/G", u"/V"}},
      {u'/', false, {u"/lc:\\X.dat"}, {}, {u"/Lc:\\X.dat"}},
      {u'/', false, {u" a.txt /g "}, {u"a.txt"}, {u"/G"}},
      {u'/', false, {u"/ä"}, {}, {u"/Ä"}},
      // Here an argument that begins with the option character is one parameter.
      {u'-', true, {u"-Lmy-list.dat"}, {}, {u"-Lmy-list.dat"}},
      {u'-', true, {u"my-file.txt"}, {u"my-file.txt"}, {}},
      {u'-', true, {u"-g"}, {}, {u"-G"}},
      {u'-',
       true,
       {u"-l/home/a/my-list.dat", u"/tmp/a-b/*.txt"},
       {u"/tmp/a-b/*.txt"},
       {u"-L/home/a/my-list.dat"}},
      {u'-', true, {u"-"}, {}, {u"-"}},
      {u'-', true, {u" \t ", u""}, {}, {}},
      {u'-', true, {u" -v "}, {}, {u"-V"}},
      {u'-', true, {u"a.txt", u"-?", u"b.txt"}, {u"a.txt", u"b.txt"}, {u"-?"}},
  };
  for (const Case& c : cases) {
    const TParamClass p(c.args, TCharSet{c.optionChar}, true, c.whole);
    // Narrowed to char for the failure message; the comparison itself uses the full units.
    const std::u16string first = c.args.empty() ? u"" : c.args[0];
    EXPECT_EQ(All(p, true), c.dateien) << std::string(first.begin(), first.end());
    EXPECT_EQ(All(p, false), c.parameter) << std::string(first.begin(), first.end());
  }
}

// Tab, CR, LF and the control character 01 separate arguments as a space does, and a run of them
// counts once. A pair of quotes with nothing inside still gives an empty argument, while blanks
// alone give none. A quote left open reaches to the end of the line.
TEST(ParamSplit, AWholeCommandLineIsSplitAtSpacesOutsideQuotes) {
  using V = std::vector<std::u16string>;
  struct Case {
    const char16_t* line;
    V arguments;
  } cases[] = {
      {u"Tauschwerk.exe a.txt /g", {u"Tauschwerk.exe", u"a.txt", u"/g"}},
      {u"\"C:\\Program Files\\Tw\\Tauschwerk.exe\" \"c:\\my docs\\*.txt\" /G",
       {u"C:\\Program Files\\Tw\\Tauschwerk.exe", u"c:\\my docs\\*.txt", u"/G"}},
      // Quotes may stand anywhere in an argument and are removed.
      {u"tw a\"b c\"d  \"e f\"g", {u"tw", u"ab cd", u"e fg"}},
      // A backslash before a quote is an ordinary character, so a quoted folder keeps its end.
      {u"tw \"c:\\doks\\\" /V", {u"tw", u"c:\\doks\\", u"/V"}},
      {u"tw \"\" x", {u"tw", u"", u"x"}},
      {u"tw\ta\r\nb\x01"
       u"c",
       {u"tw", u"a", u"b", u"c"}},
      {u"tw \"a  b", {u"tw", u"a  b"}},
      {u"  tw   ", {u"tw"}},
      {u" \t ", {}},
      {u"", {}},
  };
  for (const Case& c : cases) {
    const std::u16string line = c.line;
    EXPECT_EQ(SplitCommandLine(line), c.arguments) << std::string(line.begin(), line.end());
  }
}

TEST(ParamSplit, IndexOutsideTheListsIsEmpty) {
  const TParamClass p({u"a.txt", u"/g"}, TCharSet{u'/'}, true, false);
  EXPECT_EQ(p.GetDateien(0), u"");
  EXPECT_EQ(p.GetDateien(p.GetDateienCount() + 1), u"");
  EXPECT_EQ(p.GetParameter(0), u"");
  EXPECT_EQ(p.GetParameter(p.GetParameterCount() + 1), u"");
  EXPECT_EQ(p.GetParameter(-5), u"");
  // Index 1 is the first entry, which shows that the empty results above come from the range and
  // not from empty lists.
  EXPECT_EQ(p.GetDateien(1), u"a.txt");
}

TEST(ParamSplit, LetterKeptWhenNotAskedToUpperCase) {
  const TParamClass p({u"x/g"}, TCharSet{u'/'}, false, false);
  EXPECT_EQ(p.GetParameter(1), u"/g");
}

TEST(ParamSplit, UnitsAboveFFNeverOpenAParameter) {
  // U+012F would collide with '/' (2F) if only the low byte were compared.
  const TParamClass p({u"a\u012Fb"}, TCharSet{u'/'}, true, false);
  EXPECT_EQ(p.GetDateienCount(), 1);
  // This is the telling count: a false match would leave a as the one file and open a parameter at
  // U+012F.
  EXPECT_EQ(p.GetParameterCount(), 0);
}

TEST(ParamSplit, ProcessArgumentsUseThePlatformRule) {
  char prog[] = "Tauschwerk", a1[] = "-lmy-list.dat", a2[] = "my-file.txt";
  char* argv[] = {prog, a1, a2, nullptr};
  // The arguments are state of the whole process, and the constructor without a list reads them,
  // so they must be set before p is built. The program name ends up in neither list.
  plat::SetArguments(3, argv);
  const TParamClass p(TCharSet{plat::Conventions().OptionChar}, true);
  // Cleared before the first ASSERT, which may leave the test early, so that later tests do not
  // see these arguments. p has split them by now.
  plat::SetArguments(0, nullptr);
  ASSERT_EQ(p.GetParameterCount(), 1);
  EXPECT_EQ(p.GetParameter(1), u"-Lmy-list.dat");
  ASSERT_EQ(p.GetDateienCount(), 1);
  EXPECT_EQ(p.GetDateien(1), u"my-file.txt");
}

TEST(DriveReady, ExistingVolumesAreReadyMissingOnesNot) {
  EXPECT_GT(DiskSize(u"/"), 0);
  EXPECT_TRUE(DriveReady(u"/tmp/does/not/exist/*.txt"));  // the volume counts, not the file
  EXPECT_TRUE(DriveReady(u"relative/*.txt"));
  // The proc file system reports a size of 0 and still counts as ready; the value for a volume
  // that cannot be asked is -1.
  EXPECT_TRUE(DriveReady(u"/proc/self"));
}

TEST(DriveReady, AVolumeThatCannotBeAskedIsNotReady) {
  EXPECT_EQ(plat::VolumeSize(u"/no/such/mount/point"), -1);
  // Without a current folder a relative path has no volume: -1, nothing thrown.
  char saved[4096];
  // The current folder belongs to the whole process, so it is remembered here and restored at the
  // end for the tests that follow.
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  char tmpl[] = "/tmp/twdiskXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  ASSERT_EQ(chdir(tmpl), 0);
  // Linux lets a process remove the folder it stands in; after that the current folder has no path
  // for a relative name to build on.
  ASSERT_EQ(rmdir(tmpl), 0);
  // Starts at 0, so that the -1 checked below can come only from the call.
  int64_t size = 0;
  EXPECT_NO_THROW(size = DiskSize(u"x/*.txt"));
  EXPECT_EQ(size, -1);
  EXPECT_FALSE(DriveReady(u"x/*.txt"));
  ASSERT_EQ(chdir(saved), 0);
}

TEST(DriveReady, TheVolumeIsTheLongestMountPointAbove) {
  if (!plat::DirectoryExists(u"/proc/self")) GTEST_SKIP() << "no /proc";
  // Both / and /proc are mount points above this path, and the longer one wins.
  EXPECT_EQ(plat::VolumeRoot(u"/proc/self/fd"), u"/proc");
  EXPECT_EQ(plat::VolumeRoot(u"/proc"), u"/proc");
  EXPECT_NE(plat::VolumeRoot(u"/processes/x"), u"/proc");  // a name prefix is no mount prefix
}
