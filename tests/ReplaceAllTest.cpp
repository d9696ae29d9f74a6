// The replace-all routine: its semantics on a table, and the in-place variant
// and the fast search against a plain reading of the same rules.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TwReplace.h"
#include "TwTextCase.h"
#include "TwUtils.h"

using namespace tw;

namespace {

struct Case {
  const char16_t* s;
  const char16_t* oldPattern;
  const char16_t* newPattern;
  bool ignoreCase;
  const char16_t* expected;
  int64_t count;
};

const Case kCases[] = {
    {u"aaa", u"aa", u"b", false, u"ba", 1},
    {u"HALLO hallo", u"hallo", u"x", true, u"x x", 2},
    {u"HALLO hallo", u"hallo", u"x", false, u"HALLO x", 1},
    {u"Hallo HALLO", u"hAlLo", u"Servus", true, u"Servus Servus", 2},
    {u"ärger Ärger", u"ä", u"ae", true, u"aerger aerger", 2},
    {u"ärger Ärger", u"Ä", u"Ae", false, u"ärger Aerger", 1},
    // ß has no one-unit upper-case form, so it never meets SS.
    {u"Straße STRASSE", u"ss", u"_", true, u"Straße STRA_E", 1},
    {u"Straße", u"SS", u"_", true, u"Straße", 0},
    {u"Straße STRAßE", u"ß", u"ss", true, u"Strasse STRAssE", 2},
    // Units that share an upper-case form are the same when case is ignored.
    {u"ſ s S", u"s", u"x", true, u"x x x", 3},
    {u"σ ς Σ", u"Σ", u"x", true, u"x x x", 3},
    {u"σ ς Σ", u"ς", u"x", false, u"σ x Σ", 1},
    {u"abc", u"bc", u"X", false, u"aX", 1},
    {u"x", u"x", u"", false, u"", 1},
    {u"xx", u"x", u"xx", false, u"xxxx", 2},
    {u"", u"a", u"b", false, u"", 0},
    {u"", u"", u"b", true, u"", 0},
    {u"abc", u"", u"X", false, u"abc", 0},
    {u"abc", u"", u"X", true, u"abc", 0},
    {u"abab", u"ab", u"ab", false, u"abab", 2},
    {u"aAaA", u"a", u"a", true, u"aaaa", 4},
    {u"ab", u"abc", u"X", false, u"ab", 0},
    {u"aaaaa", u"aa", u"a", false, u"aaa", 2},
    {u"abababa", u"aba", u"X", false, u"XbX", 2},
    // The automaton falls back along a border and still finds the occurrence.
    {u"aabaabaaab", u"aaab", u"X", false, u"aabaabX", 1},
    {u"ababaa", u"abaa", u"X", false, u"abX", 1},
    {u"ABAbAa", u"abaa", u"X", true, u"ABX", 1},
    {u"a\r\nb\r\n", u"\r\n", u" ", false, u"a b ", 2},
};

// The character of S that holds the unit at I (a surrogate pair is one), 0
// outside S.
char32_t PlainCharAt(const std::u16string& s, size_t i) {
  if (i >= s.size()) return 0;
  const auto high = [&](size_t k) { return s[k] >= 0xD800 && s[k] <= 0xDBFF; };
  const auto low = [&](size_t k) { return s[k] >= 0xDC00 && s[k] <= 0xDFFF; };
  if (high(i) && i + 1 < s.size() && low(i + 1))
    return 0x10000 + ((s[i] - 0xD800) << 10) + (s[i + 1] - 0xDC00);
  if (low(i) && i > 0 && high(i - 1)) return PlainCharAt(s, i - 1);
  return s[i];
}

// The rules as they are written: upper-cased copies, a fresh search after
// every occurrence; for whole words one position further on after one that
// has a word character beside it.
TReplaceResult PlainReplaceAll(const std::u16string& s, const std::u16string& oldPattern,
                               const std::u16string& newPattern, TMatchRules rules) {
  const std::u16string searchStr = rules.IgnoreCase ? UpperCase(s) : s;
  const std::u16string patt = rules.IgnoreCase ? UpperCase(oldPattern) : oldPattern;
  TReplaceResult r;
  size_t from = 0;
  for (size_t at = patt.empty() ? std::u16string::npos : searchStr.find(patt);
       at != std::u16string::npos;) {
    if (rules.WholeWords && ((at > 0 && IsWordChar(PlainCharAt(s, at - 1))) ||
                             IsWordChar(PlainCharAt(s, at + patt.size())))) {
      at = searchStr.find(patt, at + 1);
      continue;
    }
    r.Result += s.substr(from, at - from);
    r.Result += newPattern;
    from = at + patt.size();
    ++r.Count;
    at = searchStr.find(patt, from);
  }
  r.Result += s.substr(from);
  return r;
}

std::u16string Show(const std::u16string& s) {
  return s.size() > 60 ? s.substr(0, 60) : s;
}

void ExpectInPlaceAgrees(const std::u16string& s, const std::u16string& oldPattern,
                         const std::u16string& newPattern, TMatchRules rules, size_t slack) {
  const TReplaceResult expected = PlainReplaceAll(s, oldPattern, newPattern, rules);
  const TReplaceResult plain = ReplaceAll(s, oldPattern, newPattern, rules);
  ASSERT_EQ(plain.Result, expected.Result) << ToUtf8(Show(s)) << " / " << ToUtf8(oldPattern);
  ASSERT_EQ(plain.Count, expected.Count);
  std::u16string inPlace = s;
  inPlace.reserve(s.size() + slack);  // room to grow without a new buffer
  const char16_t* before = inPlace.data();
  const int64_t count = ReplaceAllInPlace(inPlace, oldPattern, newPattern, rules);
  ASSERT_EQ(count, expected.Count) << ToUtf8(Show(s)) << " / " << ToUtf8(oldPattern);
  ASSERT_EQ(inPlace, expected.Result) << ToUtf8(Show(s)) << " / " << ToUtf8(oldPattern);
  if (count == 0) {
    EXPECT_EQ(inPlace.data(), before) << "untouched when nothing is found";
  }
}

std::u16string RandomText(std::mt19937& rng, const std::u16string& alphabet, size_t length) {
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::u16string s(length, u' ');
  for (char16_t& c : s) c = alphabet[pick(rng)];
  return s;
}

}  // namespace

TEST(ReplaceAll, Table) {
  for (const Case& c : kCases) {
    const TReplaceResult r = ReplaceAll(c.s, c.oldPattern, c.newPattern, c.ignoreCase);
    EXPECT_EQ(r.Result, c.expected) << ToUtf8(c.s) << " / " << ToUtf8(c.oldPattern);
    EXPECT_EQ(r.Count, c.count) << ToUtf8(c.s) << " / " << ToUtf8(c.oldPattern);
  }
}

TEST(ReplaceAll, InPlaceAgreesOnTheTable) {
  for (const Case& c : kCases)
    for (const size_t slack : {size_t{0}, size_t{64}}) {
      std::u16string s = c.s;
      s.reserve(s.size() + slack);
      const int64_t count = ReplaceAllInPlace(s, c.oldPattern, c.newPattern, c.ignoreCase);
      EXPECT_EQ(s, c.expected) << ToUtf8(c.s) << " / " << ToUtf8(c.oldPattern);
      EXPECT_EQ(count, c.count) << ToUtf8(c.s) << " / " << ToUtf8(c.oldPattern);
    }
}

// Whole words: the character before and after each occurrence, judged whole
// in the text as it was, is no letter or digit of any script and no "_".
TEST(ReplaceAll, WholeWordsTable) {
  const Case cases[] = {
      {u"wich wich, Greenwich wichtig", u"wich", u"X", false, u"X X, Greenwich wichtig", 2},
      {u"wich", u"wich", u"X", false, u"X", 1},
      {u"a\r\nwich\r\nwich\nb", u"wich", u"X", false, u"a\r\nX\r\nX\nb", 2},
      {u"(wich).wich!", u"wich", u"X", true, u"(X).X!", 2},
      {u"Wich WICH wichtig", u"wich", u"X", true, u"X X wichtig", 2},
      {u"Wich WICH wich", u"wich", u"X", false, u"Wich WICH X", 1},
      {u"wich1 2wich \u0663wich wich", u"wich", u"X", false, u"wich1 2wich \u0663wich X", 1},
      {u"_wich wich_ wich", u"wich", u"X", false, u"_wich wich_ X", 1},
      {u"\u00E4wich wich\u00F6 \u00DCber \u00FCber", u"\u00FCber", u"X", true,
       u"\u00E4wich wich\u00F6 X X", 2},
      {u"\u00DCbermut \u00FCber", u"\u00FCber", u"X", true, u"\u00DCbermut X", 1},
      {u"\u03B1wich \u03BB\u03CC\u03B3\u03BF\u03C2 wich", u"wich", u"X", false,
       u"\u03B1wich \u03BB\u03CC\u03B3\u03BF\u03C2 X", 1},
      {u"\u6F22wich wich\u3002", u"wich", u"X", false, u"\u6F22wich X\u3002", 1},
      // Outside the BMP: a letter and a digit are word characters, an emoji
      // is none, each of them a pair whose halves alone would be none.
      {u"\U0001D400wich wich\U0001D7CE \U0001F600wich\U0001F600", u"wich", u"X", false,
       u"\U0001D400wich wich\U0001D7CE \U0001F600X\U0001F600", 1},
      // A pair cut by the occurrence is judged whole.
      {u"\xD835\xDC00 \xDC00", u"\xDC00", u"X", false, u"\xD835\xDC00 X", 1},
      // The next position after one that fails, also inside it.
      {u"ba a a", u"a a", u"X", false, u"ba X", 1},
      // Beside an earlier occurrence it is the text searched that counts, not
      // what replaced it.
      {u"--", u"-", u"y", false, u"yy", 2},
      {u"-- wich-", u"-", u"yy", false, u"yyyy wich-", 2},
      {u"aa", u"a", u"", false, u"aa", 0},
      {u"abc", u"", u"X", false, u"abc", 0},
      {u"", u"a", u"X", false, u"", 0},
  };
  for (const Case& c : cases) {
    const TMatchRules rules(c.ignoreCase, true);
    const TReplaceResult r = ReplaceAll(c.s, c.oldPattern, c.newPattern, rules);
    EXPECT_EQ(r.Result, c.expected) << ToUtf8(c.s) << " / " << ToUtf8(c.oldPattern);
    EXPECT_EQ(r.Count, c.count) << ToUtf8(c.s) << " / " << ToUtf8(c.oldPattern);
    for (const size_t slack : {size_t{0}, size_t{64}}) {
      std::u16string s = c.s;
      s.reserve(s.size() + slack);
      EXPECT_EQ(ReplaceAllInPlace(s, c.oldPattern, c.newPattern, rules), c.count);
      EXPECT_EQ(s, c.expected) << ToUtf8(c.s) << " / " << ToUtf8(c.oldPattern);
    }
    const TReplaceResult plain = PlainReplaceAll(c.s, c.oldPattern, c.newPattern, rules);
    EXPECT_EQ(plain.Result, c.expected) << "the plain rules, " << ToUtf8(c.s);
  }
}

// The table of word characters, spot-checked: letters of every category and
// decimal digits of several scripts and planes, and what is neither.
TEST(ReplaceAll, WordCharactersByTheirUnicodeCategory) {
  for (const char32_t c : {U'a', U'Z', U'0', U'9', U'_', U'\u00DF', U'\u00E4', U'\u01C5', U'\u02B0',
                           U'\u03A9', U'\u05D0', U'\u0663', U'\u0967', U'\u3042', U'\u6F22',
                           U'\uFF21', U'\U0001D400', U'\U0001D7CE', U'\U00020000'})
    EXPECT_TRUE(IsWordChar(c)) << static_cast<uint32_t>(c);
  for (const char32_t c : {U'\0',
                           U' ',
                           U'-',
                           U'.',
                           U'\r',
                           U'\n',
                           U'\t',
                           U'\u00A0',
                           U'\u00B2',
                           U'\u0300',
                           U'\u0345',
                           U'\u2160',
                           U'\u3002',
                           U'\u2014',
                           U'\U0001F600',
                           char32_t{0xD800},
                           char32_t{0xDC00},
                           char32_t{0xE000},
                           char32_t{0x10FFFF},
                           char32_t{0x110000}})
    EXPECT_FALSE(IsWordChar(c)) << static_cast<uint32_t>(c);
}

// Dense matches over a small alphabet, short and long texts (the vector scan,
// its plain tail, and the bit set that takes over from the list of starts when
// there are many), patterns with long borders, shrinking, equal and growing
// replacements, with and without regard to case.
TEST(ReplaceAll, RandomTextsAgreeWithThePlainRules) {
  std::mt19937 rng(20061);
  const std::u16string alphabet = u"aAbäÄſs";
  const std::u16string replacements[] = {u"", u"Z", u"ZZ", u"ZZZ", u"ZZZZZZZ"};
  for (int round = 0; round < 600; ++round) {
    const size_t length = round % 50 == 0 ? 20000 + round : static_cast<size_t>(rng() % 90);
    // Text and pattern mostly over two or three letters, so that partial
    // matches overlap and the automaton must fall back along borders.
    const std::u16string letters = round % 5 == 4 ? alphabet : alphabet.substr(0, 2 + round % 2);
    const std::u16string s = RandomText(rng, letters, length);
    std::u16string pattern = RandomText(rng, alphabet.substr(0, 1 + round % 4), 1 + rng() % 7);
    if (round % 7 == 0) pattern = std::u16string(1 + rng() % 6, u'a') + u'b';
    const std::u16string& replacement = replacements[rng() % 5];
    ExpectInPlaceAgrees(s, pattern, replacement, round % 2 == 0, (round % 3) * length);
  }
}

// The same for whole words, over letters, digits, "_", punctuation, line
// ends and the halves of a letter outside the BMP, so that occurrences meet
// word characters on either side, whole and cut.
TEST(ReplaceAll, WholeWordsAgreeWithThePlainRules) {
  std::mt19937 rng(4711);
  const std::u16string alphabet = u"aA \u00E41_.\r\n\xD835\xDC00";
  const std::u16string replacements[] = {u"", u"Z", u"a.", u"ZZZ", u"ZZZZZZZ"};
  for (int round = 0; round < 2000; ++round) {
    const size_t length = round % 100 == 0 ? 20000 + round : static_cast<size_t>(rng() % 60);
    const std::u16string s = RandomText(rng, alphabet, length);
    const std::u16string pattern = RandomText(
        rng, round % 3 == 0 ? alphabet : alphabet.substr(0, 3 + round % 4), 1 + rng() % 4);
    const TMatchRules rules(round % 2 == 0, true);
    ExpectInPlaceAgrees(s, pattern, replacements[rng() % 5], rules, (round % 3) * length);
  }
}

TEST(ReplaceAll, RepetitivePatternsAgreeWithThePlainRules) {
  struct Repetitive {
    std::u16string s, pattern, replacement;
  } cases[] = {
      {std::u16string(5000, u'a'), std::u16string(100, u'a') + u'b', u"X"},
      {std::u16string(5000, u'a'), std::u16string(50, u'a') + u'b' + std::u16string(49, u'a'),
       u"X"},
      {std::u16string(5000, u'a') + u'b', std::u16string(100, u'a') + u'b', u"X"},
      {std::u16string(5001, u'a'), std::u16string(100, u'a'), u"XY"},
      {std::u16string(5001, u'a'), std::u16string(100, u'A'), std::u16string(101, u'a')},
  };
  for (const Repetitive& c : cases)
    for (const bool ignoreCase : {false, true})
      ExpectInPlaceAgrees(c.s, c.pattern, c.replacement, ignoreCase, 0);
}

// The replacement may come from the text itself.
TEST(ReplaceAll, InPlaceWithAReplacementTakenFromTheText) {
  std::u16string s = u"ab-ab";
  const std::u16string_view replacement(s.data(), 5);
  EXPECT_EQ(ReplaceAllInPlace(s, u"-", replacement, false), 1);
  EXPECT_EQ(s, u"abab-abab");
}

TEST(ReplaceAll, InPlaceWithAPatternTakenFromTheText) {
  std::u16string s = u"xy-xy-xyxy";
  const std::u16string_view pattern(s.data(), 2);
  EXPECT_EQ(ReplaceAllInPlace(s, pattern, u"", false), 4);
  EXPECT_EQ(s, u"--");
}

// So many occurrences that their starts are kept as bits; the text grows in
// its own buffer when there is room and into a new one when there is not.
TEST(ReplaceAll, ManyOccurrencesGrowingInPlace) {
  std::mt19937 rng(1922);
  const std::u16string s = RandomText(rng, u"aAb", 20000);
  for (const size_t slack : {size_t{0}, size_t{60000}})
    for (const bool ignoreCase : {false, true}) {
      ExpectInPlaceAgrees(s, u"a", u"xyz", ignoreCase, slack);
      ExpectInPlaceAgrees(s, u"ab", u"abc", ignoreCase, slack);
    }
}

// The new size is checked before anything is written: a count that would wrap
// the size around (possible on a 32-bit build) is an error, not a short buffer.
TEST(ReplaceAll, ANewSizeBeyondAnyStringIsAnError) {
  const size_t limit = std::u16string().max_size();
  EXPECT_EQ(GrownSize(10, 3, 4), 22u);
  EXPECT_EQ(GrownSize(10, 0, 4), 10u);
  EXPECT_EQ(GrownSize(limit - 5, 5, 1), limit);
  EXPECT_EQ(GrownSize(limit, uint64_t{1} << 62, 0), limit);
  EXPECT_THROW(GrownSize(limit - 5, 6, 1), std::length_error);
  EXPECT_THROW(GrownSize(limit - 5, 3, 2), std::length_error);
  EXPECT_THROW(GrownSize(10, uint64_t{1} << 63, 2), std::length_error);
  EXPECT_THROW(GrownSize(10, (uint64_t{1} << 63) + 1, 2), std::length_error);
}
