// Applying the list's pairs to a document, in list order, across line ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunStateFixture.h"
#include "Tauschwerk.h"
#include "TwUtils.h"

using namespace tw;

namespace {

// A parsed list and a document of their own; the run state is put back afterwards.
class ApplyReplacementsTest : public twtest::TRunStateTest {
 protected:
  // TEXTS alternate search and replacement texts, as a parsed list holds them.
  void UseList(const std::vector<std::u16string>& texts) {
    FList.Clear();
    for (const std::u16string& t : texts) FList.Add(t);
    // Pairs decoded from the previous list stay in RunState, so they are dropped together with the
    // flag that marks them as ready for use.
    RunState.Pairs.clear();
    RunState.PairsPrepared = false;
  }
};

}  // namespace

TEST_F(ApplyReplacementsTest, Table) {
  struct Case {
    const char* name;
    // Search and replacement alternate: {A, B, B, C} is two pairs, and "AxB" becomes "BxB" after
    // the first and "CxC" after the second.
    std::vector<std::u16string> list;
    bool caseSensitive;
    std::u16string text;  // the document as its Text view
    // Every non-empty result ends with CR LF, even where a pair consumed the last line end: "z^A"
    // to "Z" still gives "Z\r\n".
    std::u16string expected;
    // Tells whether a search text was found, not whether the text differs: replacing "a" by "a"
    // expects true, and so does deleting ^13, where the lone LF left behind counts as a line break
    // again.
    bool changed;
  } cases[] = {
      {"chained pairs", {u"A", u"B", u"B", u"C"}, true, u"AxB\r\nA\r\n", u"CxC\r\nC\r\n", true},
      {"a later pair sees what an earlier one brought in",
       {u"a", u"bb", u"bb", u"c"},
       true,
       u"ab\r\n",
       u"cb\r\n",
       true},
      {"without regard to case", {u"abc", u"X"}, false, u"abc ABC Abc\r\n", u"X X X\r\n", true},
      {"with regard to case", {u"abc", u"X"}, true, u"abc ABC Abc\r\n", u"X ABC Abc\r\n", true},
      {"^A in the middle joins two lines",
       {u"a^Ab", u"a b"},
       true,
       u"x a\r\nb y\r\na\r\n",
       u"x a b y\r\na\r\n",
       true},
      {"deleting every ^A leaves one line",
       {u"^A", u""},
       true,
       u"a\r\nb\r\nc\r\n",
       u"abc\r\n",
       true},
      {"a replacement with line breaks splits the line",
       {u"-", u"^A"},
       true,
       u"a-b\r\n",
       u"a\r\nb\r\n",
       true},
      {"lone CR and LF brought in become line breaks",
       {u"1", u"^13", u"2", u"^10"},
       true,
       u"a1b2c\r\n",
       u"a\r\nb\r\nc\r\n",
       true},
      {"^13 alone matches half of each line end",
       {u"^13", u""},
       true,
       u"a\r\nb\r\n",
       u"a\r\nb\r\n",
       true},
      {"the last line's end can be matched",
       {u"z^A", u"Z"},
       true,
       u"a\r\nz\r\n",
       u"a\r\nZ\r\n",
       true},
      {"a replacement equal to its search text still changes the file",
       {u"a", u"a"},
       true,
       u"a\r\n",
       u"a\r\n",
       true},
      {"nothing found", {u"q", u"r", u"s", u"t"}, false, u"ab\r\ncd\r\n", u"ab\r\ncd\r\n", false},
      {"an empty search text changes nothing", {u"", u"X"}, false, u"ab\r\n", u"ab\r\n", false},
      {"an empty search text between others does nothing",
       {u"q", u"r", u"", u"y", u"s", u"t"},
       false,
       u"ab\r\n",
       u"ab\r\n",
       false},
      {"^0 is searched as written", {u"^0", u"x"}, true, u"a^0\r\n", u"ax\r\n", true},
      {"an empty document", {u"^A", u"", u"a", u"b"}, false, u"", u"", false},
      {"no pairs", {}, false, u"ab\r\n", u"ab\r\n", false},
  };
  for (const Case& c : cases) {
    UseList(c.list);
    RunState.CaseSensitive = c.caseSensitive;
    // Each case loads its own text because ApplyReplacements rewrites FDoc in place; the result is
    // read back from the same document.
    FDoc.SetText(c.text);
    EXPECT_EQ(ApplyReplacements(), c.changed) << c.name;
    EXPECT_EQ(FDoc.Text(), c.expected) << c.name;
  }
}

// The decoded pairs serve every file of the run; each file starts from its own text.
TEST_F(ApplyReplacementsTest, PairsServeEveryFile) {
  // The second pair searches for what the first brings in: "a\r\nb\r\n" becomes "a|b|", then
  // "a\tb\t", and the document closes the line with CR LF. The list is set once, before the loop,
  // so all three files share it.
  UseList({u"^A", u"|", u"|", u"^T"});
  RunState.CaseSensitive = false;
  // The empty text sits in the middle to show that a file without a match does not disturb the
  // pairs for the next one.
  const std::u16string files[][2] = {
      {u"a\r\nb\r\n", u"a\tb\t\r\n"},
      {u"", u""},
      {u"x\r\n", u"x\t\r\n"},
  };
  for (const auto& f : files) {
    FDoc.SetText(f[0]);
    // Any non-empty text here has a line end for ^A to match, so only the empty one reports no
    // change.
    EXPECT_EQ(ApplyReplacements(), !f[0].empty());
    EXPECT_EQ(FDoc.Text(), f[1]);
  }
  EXPECT_TRUE(RunState.PairsPrepared);
  // Still two pairs after three files, so they were not appended again for each. An ASSERT, since
  // the indexing below needs both elements.
  ASSERT_EQ(RunState.Pairs.size(), 2u);
  EXPECT_EQ(RunState.Pairs[0].Search, u"\r\n");
  EXPECT_EQ(RunState.Pairs[1].Replacement, u"\t");
}
