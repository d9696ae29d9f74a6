// The document's Text view and line operations, without a disk.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TwErrors.h"
#include "TwLineList.h"

using namespace tw;

namespace {

// The splitting rules, written plainly, as the reference.
std::vector<std::u16string> SplitReference(const std::u16string& text) {
  // For "a\n\rb" the first line ends at the LF. The CR after it is a line end of its own and gives
  // an empty line, then "b" follows: three lines. Only CR followed by LF counts as one.
  std::vector<std::u16string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t e = i;
    while (e < text.size() && text[e] != u'\r' && text[e] != u'\n') ++e;
    lines.push_back(text.substr(i, e - i));
    if (e + 1 < text.size() && text[e] == u'\r' && text[e + 1] == u'\n') ++e;
    // Without a final line end e is text.size(), so i moves past the end and the loop stops. A
    // text that does end with a line end leaves i at text.size(), so no empty line is added after
    // it.
    i = e + 1;
  }
  return lines;
}

// Gives the form Text() must have: each line closed by CR LF, the last one too, and an empty
// string for no lines.
std::u16string Join(const std::vector<std::u16string>& lines) {
  std::u16string t;
  for (const auto& l : lines) t += l + u"\r\n";
  return t;
}

// Reads line by line through Get, so comparisons with it test the line index and not just the
// text.
std::vector<std::u16string> Lines(const TLineList& list) {
  std::vector<std::u16string> r;
  for (int i = 0; i < list.Count(); ++i) r.push_back(list.Get(i));
  return r;
}

}  // namespace

TEST(LineListText, SplitRules) {
  struct Case {
    std::u16string text;
    std::vector<std::u16string> lines;
  } cases[] = {
      {u"a\r\nb", {u"a", u"b"}},
      {u"a\r\n", {u"a"}},
      {u"a\n\rb", {u"a", u"", u"b"}},
      {u"\r\n", {u""}},
      {u"", {}},
      {u"a\rb\nc", {u"a", u"b", u"c"}},
      {u"\r\r\n\n", {u"", u"", u""}},
      {u"a\r", {u"a"}},
      {u"a\n", {u"a"}},
      {std::u16string(u"a\0b\n", 4), {std::u16string(u"a\0b", 3)}},
  };
  for (const Case& c : cases) {
    TLineList list;
    list.SetText(c.text);
    EXPECT_EQ(Lines(list), c.lines);
    EXPECT_EQ(list.Count(), static_cast<int>(c.lines.size()));
    EXPECT_EQ(list.Text(), Join(c.lines));
  }
}

TEST(LineListText, MatchesTheRulesAcrossBlockBoundaries) {
  // Line ends at every position relative to the scanner's blocks.
  std::mt19937 rng(7);
  const char16_t alphabet[] = {u'a', u'b', u'\r', u'\n', u'\xE4', 0xD800};
  for (int round = 0; round < 3000; ++round) {
    std::u16string text;
    const int len = static_cast<int>(rng() % 70);
    // Even rounds draw from the first four characters, so about half of the text is line ends and
    // runs of them are common. Odd rounds add ä and an unpaired surrogate, which must pass through
    // as ordinary units.
    for (int i = 0; i < len; ++i) text += alphabet[rng() % (round % 2 ? 6 : 4)];
    TLineList list;
    list.SetText(text);
    ASSERT_EQ(list.Text(), Join(SplitReference(text))) << round;
    ASSERT_EQ(Lines(list), SplitReference(text)) << round;
  }
}

TEST(LineListText, TextInTextFormIsTakenOverWithoutACopy) {
  std::u16string text;
  for (int i = 0; i < 1000; ++i) text += u"Zeile mit Inhalt\r\n";
  // Remembered before the move: finding the same address later proves that the buffer itself was
  // handed over. At 18000 units the text is too long to be stored inside the string object, where
  // a move would have to copy it.
  const char16_t* data = text.data();
  TLineList list;
  list.SetText(std::move(text));
  EXPECT_EQ(list.Text().data(), data);
  EXPECT_EQ(list.Count(), 1000);

  std::u16string taken = list.TakeText();
  EXPECT_EQ(taken.data(), data);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(list.Text().empty());
  list.AdoptText(std::move(taken));
  EXPECT_EQ(list.Text().data(), data);
  // Reading the last line shows that AdoptText also brought back the line index, not only the
  // text.
  EXPECT_EQ(list.Get(999), u"Zeile mit Inhalt");
}

TEST(LineListLines, OperationsKeepTheIndexAndTextInStep) {
  // Random Put, Delete, Add, Clear and SetText against a plain vector.
  std::mt19937 rng(11);
  TLineList list;
  std::vector<std::u16string> model;
  auto randomLine = [&] {
    // Lengths run from 0 to 5, so empty lines take part as well.
    std::u16string s(rng() % 6, u'x');
    for (auto& ch : s) ch = static_cast<char16_t>(u'a' + rng() % 26);
    return s;
  };
  for (int step = 0; step < 3000; ++step) {
    // Weights the operations: 0 to 2 add, 3 to 5 put, 6 and 7 delete. 8 clears in one case of 20
    // and 9 sets the text in one of 10, so the list has time to grow in between. On an empty list
    // 3 to 7 do nothing.
    const int op = static_cast<int>(rng() % 10);
    const int n = static_cast<int>(model.size());
    if (op < 3) {
      const auto s = randomLine();
      list.Add(s);
      model.push_back(s);
    } else if (op < 6 && n > 0) {
      const int i = static_cast<int>(rng() % n);
      const auto s = randomLine();
      list.Put(i, s);
      model[i] = s;
    } else if (op < 8 && n > 0) {
      const int i = static_cast<int>(rng() % n);
      list.Delete(i);
      model.erase(model.begin() + i);
    } else if (op == 8 && rng() % 20 == 0) {
      list.Clear();
      model.clear();
    } else if (op == 9 && rng() % 10 == 0) {
      std::u16string t = list.Text();
      // t is empty or ends with CR LF, so "neu" starts a line of its own. The lone LF and the
      // missing final line end make SetText convert the text rather than take it over as it is.
      list.SetText(t + u"neu\nletzte");
      model.push_back(u"neu");
      model.push_back(u"letzte");
    }
    ASSERT_EQ(list.Count(), static_cast<int>(model.size())) << step;
    if (!model.empty()) {
      const int i = static_cast<int>(rng() % model.size());
      ASSERT_EQ(list.Get(i), model[i]) << step;
    }
    ASSERT_EQ(list.Text(), Join(model)) << step;
  }
}

TEST(LineListLines, AddWithoutCountBuildsTheListFileWay) {
  // The list parser reads all lines, clears, then adds the texts back.
  TLineList list;
  // The blank line has to be skipped before substr(2) cuts off "S " or "E ", since substr throws
  // when it starts beyond the end of the string.
  list.SetText(u"S a\n\nE b\r\n");
  std::vector<std::u16string> kept;
  for (int i = 0; i < list.Count(); ++i)
    if (!list.Get(i).empty()) kept.push_back(list.Get(i).substr(2));
  // kept holds copies, so the texts outlive the clearing of the list they came from.
  list.Clear();
  for (const auto& s : kept) list.Add(s);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Get(1), u"b");
  EXPECT_EQ(list.Text(), u"a\r\nb\r\n");
}

TEST(LineListLines, IndexOutsideTheListThrows) {
  TLineList list;
  list.SetText(u"a\nb");
  // The two lines have the indexes 0 and 1, so 2 is the first one outside.
  EXPECT_THROW(list.Get(2), ETwError);
  EXPECT_THROW(list.Get(-1), ETwError);
  EXPECT_THROW(list.Put(2, u"x"), ETwError);
  EXPECT_THROW(list.Delete(5), ETwError);
  // The refused Put and Delete must not have changed anything before they threw.
  EXPECT_EQ(list.Text(), u"a\r\nb\r\n");
}

TEST(LineListLines, EmptyLinesAndEmptyList) {
  TLineList list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Encoding, TTextEncoding::Ansi);
  list.Add(u"");
  list.Add(u"");
  EXPECT_EQ(list.Text(), u"\r\n\r\n");
  list.Put(1, u"b");
  // Moves "b" from index 1 to 0; the next Delete(0) then removes the last line left, after which
  // the text is empty, without a stray line end.
  list.Delete(0);
  EXPECT_EQ(list.Text(), u"b\r\n");
  list.Delete(0);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Text(), u"");
}
