// The list file as a unit of its own: a list checked and reduced with its
// message handed back, never shown, and its pairs decoded for a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TwListFile.h"
#include "TwUtils.h"

using namespace tw;

namespace {

TLineList ListOf(const std::vector<std::u16string>& lines) {
  TLineList list;
  for (const std::u16string& l : lines) list.Add(l);
  return list;
}

std::vector<std::u16string> LinesOf(const TLineList& list) {
  std::vector<std::u16string> r;
  for (int i = 0; i < list.Count(); ++i) r.push_back(list.Get(i));
  return r;
}

}  // namespace

// The console is the caller's: the unit writes nothing, the message it gives
// back is the whole line without its line end.
TEST(ListFile, ParseHandsBackTheMessage) {
  const std::u16string name = u"C:\\Listen\\T 1.dat";
  struct Case {
    const char* name;
    std::vector<std::u16string> lines;
    bool ok;
    std::vector<std::u16string> texts;  // kept on success
    std::u16string message;             // empty on success
  } cases[] = {
      {"one pair", {u"", u"S  a", u"e b "}, true, {u" a", u"b "}, u""},
      {"a wrong third line after blank lines",
       {u"S a", u"", u"E b", u" ", u"E c"},
       false,
       {},
       u"In Zeile 3 der Listendatei \"C:\\Listen\\T 1.dat\" ist ein Fehler!"},
      {"blank lines only",
       {u"", u"\t"},
       false,
       {},
       u"Keine Ersetzungsdaten in der Listendatei \"C:\\Listen\\T 1.dat\" gefunden!"},
      {"ends after a search line",
       {u"S a", u"E b", u"S c"},
       false,
       {},
       u"Letzter Ersetzungsstring in der Listendatei \"C:\\Listen\\T 1.dat\" nicht gefunden!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLineList list = ListOf(c.lines);
    std::u16string message = u"left over";
    ::testing::internal::CaptureStdout();
    const bool ok = ParseReplaceList(list, name, message);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(LinesOf(list), c.texts);
    } else {
      EXPECT_EQ(ToUtf8(message), ToUtf8(c.message));
    }
  }
}

// Texts with a caret are decoded, the others are looked at in the list,
// which the preparing leaves as it is.
TEST(ListFile, PrepareDecodesThePairsInListOrder) {
  const TLineList list = ListOf({u"^A", u"x", u"a", u"^t^^", u"", u"b"});
  const std::u16string before = list.Text();
  TPairList pairs;
  pairs.Add(u"from an earlier list", u"gone");
  PrepareReplacements(list, pairs);
  ASSERT_EQ(pairs.size(), 3u);
  const std::u16string expected[][2] = {{u"\r\n", u"x"}, {u"a", u"\t^"}, {u"", u"b"}};
  for (size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::u16string(pairs[i].Search), expected[i][0]);
    EXPECT_EQ(std::u16string(pairs[i].Replacement), expected[i][1]);
  }
  EXPECT_EQ(list.Text(), before);
  // A text without a caret is the list's own, not a copy.
  const char16_t* text = list.Text().data();
  EXPECT_TRUE(pairs[1].Search.data() >= text && pairs[1].Search.data() < text + before.size());
}
