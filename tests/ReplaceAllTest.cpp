// The replace-all routine: its semantics on a table, and the in-place variant
// and the fast search against a plain reading of the same rules.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TwReplace.h"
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

// The rules as they are written: upper-cased copies, a fresh search from the
// start of what is left after every occurrence.
TReplaceResult PlainReplaceAll(const std::u16string& s, const std::u16string& oldPattern,
                               const std::u16string& newPattern, bool ignoreCase) {
  std::u16string searchStr = ignoreCase ? UpperCase(s) : s;
  const std::u16string patt = ignoreCase ? UpperCase(oldPattern) : oldPattern;
  std::u16string rest = s;
  TReplaceResult r;
  while (!searchStr.empty()) {
    const size_t offset = patt.empty() ? std::u16string::npos : searchStr.find(patt);
    if (offset == std::u16string::npos) {
      r.Result += rest;
      break;
    }
    r.Result += rest.substr(0, offset);
    r.Result += newPattern;
    rest = rest.substr(offset + oldPattern.size());
    searchStr = searchStr.substr(offset + patt.size());
    ++r.Count;
  }
  return r;
}

std::u16string Show(const std::u16string& s) {
  return s.size() > 60 ? s.substr(0, 60) : s;
}

void ExpectInPlaceAgrees(const std::u16string& s, const std::u16string& oldPattern,
                         const std::u16string& newPattern, bool ignoreCase, size_t slack) {
  const TReplaceResult expected = PlainReplaceAll(s, oldPattern, newPattern, ignoreCase);
  const TReplaceResult plain = ReplaceAll(s, oldPattern, newPattern, ignoreCase);
  ASSERT_EQ(plain.Result, expected.Result) << ToUtf8(Show(s)) << " / " << ToUtf8(oldPattern);
  ASSERT_EQ(plain.Count, expected.Count);
  std::u16string inPlace = s;
  inPlace.reserve(s.size() + slack);  // room to grow without a new buffer
  const char16_t* before = inPlace.data();
  const int64_t count = ReplaceAllInPlace(inPlace, oldPattern, newPattern, ignoreCase);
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
