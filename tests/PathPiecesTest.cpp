// Path pieces and full paths with the POSIX delimiter.
#include <gtest/gtest.h>

#include <string>

#include "TwUtils.h"
#include "platform/PathVolume.h"

using namespace tw;

// The folder part keeps its closing delimiter, so folder and name joined give the path back. A dot
// in a folder name such as t.w starts no extension.
TEST(PathPieces, SplitAtTheLastDelimiter) {
  EXPECT_EQ(FileNamePart(u"/home/a/brief*.txt"), u"brief*.txt");
  EXPECT_EQ(FolderPart(u"/home/a/brief*.txt"), u"/home/a/");
  EXPECT_EQ(FileNamePart(u"/home/a/"), u"");
  EXPECT_EQ(FolderPart(u"x.txt"), u"");
  EXPECT_EQ(ChangeFileExt(u"/opt/tw/Tauschwerk", u".dat"), u"/opt/tw/Tauschwerk.dat");
  EXPECT_EQ(ChangeFileExt(u"/opt/t.w/prog.bin", u".dat"), u"/opt/t.w/prog.dat");
}

// The base is passed in, so the result does not depend on the current folder. From /base/dir,
// ../../../x reaches the root after two steps and stays there for the third, giving /x.
TEST(PathPieces, FullPathFoldsLexically) {
  struct Case {
    const char16_t* path;
    const char16_t* expected;
  } cases[] = {{u"a.txt", u"/base/dir/a.txt"},
               {u"./x/../*.txt", u"/base/dir/*.txt"},
               {u"../../../x", u"/x"},
               {u"/abs//p/./q/", u"/abs/p/q/"},
               {u"sub/", u"/base/dir/sub/"},
               {u".", u"/base/dir"},
               {u"?b*.t?t", u"/base/dir/?b*.t?t"},
               {u"/", u"/"}};
  for (const Case& c : cases) EXPECT_EQ(plat::FullPathNameIn(c.path, u"/base/dir"), c.expected);
}
