// File names without a disk: the mask matcher and the order of a folder's entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TwNames.h"
#include "TwTextEncoding.h"

// Each row pairs a name and a mask with the verdict expected of the matcher. "*" may stand for
// nothing, "?" needs exactly one character, brackets are literal, and "README" passes "*.*"
// without a dot. For "abcabd" and "*abd", a first try at "ab" fails on "c", so the star must take
// in more.
TEST(MatchesMask, WildcardsWithoutRegardToCase) {
  struct Case {
    const char16_t* name;
    const char16_t* mask;
    bool match;
  } cases[] = {
      {u"brief1.txt", u"brief*.txt", true},
      {u"BRIEF1.TXT", u"brief*.txt", true},
      {u"brief.txt", u"brief*.txt", true},
      {u"brief1.txt.bak", u"brief*.txt", false},
      {u"a.txt", u"?.txt", true},
      {u"ab.txt", u"?.txt", false},
      {u".txt", u"?.txt", false},
      {u"README", u"*.*", true},
      {u".profile", u"*", true},
      {u".profile", u"*.*", true},
      {u"x", u"*.*", true},
      {u"brief", u"brief.*", true},
      {u"briefe", u"brief.*", false},
      {u"[a].txt", u"[a].txt", true},
      {u"a.txt", u"[a].txt", false},
      {u"ÄRGER.txt", u"ärger.TXT", true},
      {u"aXbXc", u"a*b*c", true},
      {u"abcabd", u"*abd", true},
      {u"abcab", u"*abd", false},
      {u"Straße", u"STRASSE", false},
      {u"", u"*", true},
      {u"a", u"", false},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch; the encoded name and mask tell which
  // row failed.
  for (const Case& c : cases)
    EXPECT_EQ(tw::MatchesMask(c.name, c.mask), c.match)
        << tw::EncodeFileName(c.name) << " ~ " << tw::EncodeFileName(c.mask);
}

TEST(NameOrder, ByUpperCaseFormThenExactForm) {
  std::vector<std::u16string> names = {u"b.txt", u"B.txt", u"a.txt", u"_x", u"Ä.txt", u"c", u"ab"};
  // "B.txt" and "b.txt" tie in upper case, so the exact form decides: B (42) before b (62).
  // std::sort is not stable, so without that second step their order would be left open.
  std::sort(names.begin(), names.end(), tw::NameBefore);
  // "_" (5F) sorts after the upper-case letters, "Ä" (C4) after all ASCII.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a.txt", u"ab", u"B.txt", u"b.txt", u"c", u"_x",
                                                u"Ä.txt"}));
}
