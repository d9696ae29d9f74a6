// The chain of pairs with a long list, where an index decides which pairs
// act: the same text and verdict as every pair in turn over the whole text,
// whole and in pieces of every size.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ChainPieces.h"
#include "TwLineEnds.h"
#include "TwPairIndex.h"
#include "TwReplace.h"
#include "TwUtils.h"

using namespace tw;

namespace {

// The rules as they are written: each pair over the whole text as the ones
// before left it, and the text split into lines and joined again.
bool Reference(std::u16string& text, const TPairList& pairs, TMatchRules rules) {
  bool found = false;
  for (size_t i = 0; i < pairs.size(); ++i) {
    TReplaceResult r = ReplaceAll(text, pairs[i].Search, pairs[i].Replacement, rules);
    found = found || r.Count > 0;
    text = std::move(r.Result);
    RepairTextForm(text);
  }
  return found;
}

// The chain over S in pieces whose sizes come from Sizes in turn, run again
// as the pipeline does where the chain says it lost its way; Runs counts,
// Count, where given, gets the chain's count of occurrences.
std::u16string InPieces(const TPairList& pairs, TMatchRules rules, const std::u16string& s,
                        const std::vector<size_t>& sizes, bool& found, int& runs,
                        int64_t* count = nullptr) {
  std::vector<uint32_t> acting;
  for (runs = 1;; ++runs) {
    TPairChain chain(pairs, rules, acting);
    std::u16string out, text, spare;
    size_t b = 0, k = 0;
    do {
      const size_t piece = sizes[k++ % sizes.size()];
      twtest::RunPiece(chain, s, b, piece, out, text, spare);
      b += piece;
    } while (b < s.size());
    if (!chain.Lost()) {
      found = chain.Found();
      if (count != nullptr) *count = chain.Count();
      return out;
    }
    acting = chain.Acting();
  }
}

class TRandom {
 public:
  explicit TRandom(uint32_t seed) : FRng(seed) {}
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(FRng); }
  bool Chance(int percent) { return Pick(100) < static_cast<size_t>(percent); }
  std::u16string Text(const std::u16string& alphabet, size_t length) {
    std::u16string s;
    for (size_t k = 0; k < length; ++k) s += alphabet[Pick(alphabet.size())];
    return s;
  }

 private:
  std::mt19937 FRng;
};

// Letters with case partners (ß and ſ among them), line ends and a space,
// so that occurrences, also across line ends, are common.
const std::u16string kAlphabet = u"aAbB\u00E4\u00C4\u00DF\u017Fs\u03C3\u03C2\u03A3\r\n ";

void ExpectSameAsReference(const TPairList& pairs, TMatchRules rules, const std::u16string& input,
                           TRandom& rnd, const std::string& what) {
  std::u16string expected = input;
  const bool expectedFound = Reference(expected, pairs, rules);
  std::u16string whole = input;
  EXPECT_EQ(ApplyPairsToText(whole, pairs, rules), expectedFound) << what;
  ASSERT_EQ(ToUtf8(whole), ToUtf8(expected)) << what << ", whole";
  std::vector<size_t> sizes;
  for (size_t k = 0; k < 4; ++k) sizes.push_back(1 + rnd.Pick(k == 0 ? 3 : 40));
  bool found = false;
  int runs = 0;
  ASSERT_EQ(ToUtf8(InPieces(pairs, rules, input, sizes, found, runs)), ToUtf8(expected))
      << what << ", in pieces of " << sizes[0] << ", " << sizes[1] << ", " << sizes[2] << ", "
      << sizes[3];
  EXPECT_EQ(found, expectedFound) << what;
}

}  // namespace

// Whole words at every kind of edge, with one pair and with a list long
// enough to be indexed, whole and in pieces of one to five units, so that
// each edge falls at a piece's start and end.
TEST(PairChain, WholeWordsAtEveryEdgeWholeAndInPieces) {
  struct Case {
    const char16_t *text, *search, *expected;
    bool ignoreCase;
  } cases[] = {
      {u"wich wich, Greenwich wichtig", u"wich", u"X X, Greenwich wichtig", false},
      {u"wich\r\nWICH\r\nwich_ 1wich", u"wich", u"X\r\nX\r\nwich_ 1wich", true},
      {u"Wich WICH", u"wich", u"Wich WICH", false},
      {u"\u00FCber \u00DCbermut \u00DCber.", u"\u00FCber", u"X \u00DCbermut X.", true},
      {u"\u03BB\u03CC\u03B3\u03BF\u03C2 \u03B1wich \u6F22wich wich\u3002", u"wich",
       u"\u03BB\u03CC\u03B3\u03BF\u03C2 \u03B1wich \u6F22wich X\u3002", false},
      {u"\U0001D400wich wich\U0001D7CE \U0001F600wich\U0001F600 wich", u"wich",
       u"\U0001D400wich wich\U0001D7CE \U0001F600X\U0001F600 X", false},
      {u"\xD835\xDC00 \xDC00", u"\xDC00", u"\xD835\xDC00 X", false},
      {u"ba a a", u"a a", u"ba X", false},
      {u"-- - -", u"-", u"XX X X", false},
  };
  TRandom rnd(3);
  for (const Case& c : cases) {
    TPairList one = {{c.search, u"X"}};
    // Searched after the first pair: each occurrence is judged by the text the
    // first one left, the replacements of the first pair among it.
    TPairList many = {{c.search, u"X"}, {u"X", u"XX"}};
    while (many.size() < kIndexedPairs) many.push_back({u"never", u"-"});
    std::u16string text = c.text;
    RepairTextForm(text);
    for (const TPairList* pairs : {&one, &many}) {
      std::u16string expected = c.expected;
      RepairTextForm(expected);
      if (pairs == &many) Reference(expected, {{u"X", u"XX"}}, {false, true});
      const TMatchRules rules(c.ignoreCase, true);
      std::u16string whole = text;
      ApplyPairsToText(whole, *pairs, rules);
      EXPECT_EQ(ToUtf8(whole), ToUtf8(expected)) << ToUtf8(c.text);
      for (size_t piece = 1; piece <= 5; ++piece) {
        bool found = false;
        int runs = 0;
        EXPECT_EQ(ToUtf8(InPieces(*pairs, rules, text, {piece}, found, runs)), ToUtf8(expected))
            << ToUtf8(c.text) << " in pieces of " << piece << ", " << pairs->size() << " pairs";
      }
    }
  }
}

// Random lists long enough to be indexed: pieces of the text, texts that an
// earlier replacement brings in, repeated and one-unit search texts, empty
// ones, line ends on both sides, and pairs that occur nowhere.
TEST(PairChain, LongListsAgreeWithEveryPairInTurn) {
  TRandom rnd(20261218);
  for (int round = 0; round < 4000; ++round) {
    std::u16string input = rnd.Text(kAlphabet, rnd.Pick(120));
    RepairTextForm(input);
    const bool ignoreCase = rnd.Chance(60);
    TPairList pairs;
    std::vector<std::u16string> brought;  // what replacements so far put in
    const size_t count = kIndexedPairs + rnd.Pick(30);
    for (size_t p = 0; p < count; ++p) {
      std::u16string search;
      const size_t kind = rnd.Pick(10);
      if (kind < 3 && !input.empty()) {
        search = input.substr(rnd.Pick(input.size()), 1 + rnd.Pick(6));
      } else if (kind < 5 && !brought.empty()) {
        // Part of an earlier replacement, often with what stood beside it.
        const std::u16string& r = brought[rnd.Pick(brought.size())];
        search = rnd.Text(kAlphabet, rnd.Pick(2)) + r.substr(rnd.Pick(r.size())) +
                 rnd.Text(kAlphabet, rnd.Pick(2));
      } else if (kind < 6 && p > 0) {
        search = std::u16string(pairs[rnd.Pick(p)].Search);  // repeats one
      } else if (kind < 8) {
        search = rnd.Text(u"xyzXYZ", 1 + rnd.Pick(8));  // occurs nowhere, or is brought in
      } else if (kind < 9) {
        search = rnd.Text(kAlphabet, rnd.Pick(3));
      }
      std::u16string replacement = rnd.Text(rnd.Chance(50) ? kAlphabet : u"xyzX\r\n", rnd.Pick(6));
      if (!replacement.empty()) brought.push_back(replacement);
      pairs.push_back({search, replacement});
    }
    for (const bool words : {false, true})
      ExpectSameAsReference(pairs, {ignoreCase, words}, input, rnd,
                            "round " + std::to_string(round) + (words ? ", whole words" : ""));
    if (HasFailure()) return;
  }
}

// A list of thousands of pairs: most occur nowhere, one is brought in only by
// the replacement of another, one repeats, one is longer than any indexed.
TEST(PairChain, AThousandsOfPairsListActsLikeThePairsThatOccur) {
  TRandom rnd(7);
  std::u16string input;
  for (int line = 0; line < 400; ++line)
    input += rnd.Text(u"abcdefghij ", 10 + rnd.Pick(60)) + u"\r\n";
  const std::u16string longText(TPairIndex::kLongest + 5, u'e');
  for (const bool ignoreCase : {false, true}) {
    TPairList pairs;
    for (int p = 0; p < 5000; ++p) {
      if (p == 1000) pairs.push_back({u"abc", u"<ABC>"});
      if (p == 2000) pairs.push_back({u"<ab", u"[brought in]"});
      if (p == 3000) pairs.push_back({u"ABC", u"twice"});
      if (p == 4000) pairs.push_back({longText, u"long"});
      if (p == 4500) pairs.push_back({u"j^", u"never"});
      std::u16string never(1, u'q');
      never += rnd.Text(u"klmnop", 3 + rnd.Pick(8));
      pairs.push_back({never, u"x"});
    }
    ExpectSameAsReference(pairs, {ignoreCase, true}, input + longText + u"\r\n", rnd,
                          ignoreCase ? "whole words, ignoring case" : "whole words, with case");
    ExpectSameAsReference(pairs, ignoreCase, input + longText + u"\r\n", rnd,
                          ignoreCase ? "ignoring case" : "with case");
  }
}

// Search texts that share every piece they could be found by, beyond what
// one hash holds: those not indexed act in every text from the start.
TEST(PairChain, SearchTextsThatShareTheirPiecesAreStillFound) {
  TRandom rnd(11);
  TPairList pairs;
  for (int p = 0; p < 300; ++p) pairs.push_back({rnd.Text(u"ab", 4 + rnd.Pick(3)), u"ab"});
  const std::u16string input = rnd.Text(u"ab", 2000) + u"\r\n";
  ExpectSameAsReference(pairs, false, input, rnd, "two letters");
}

namespace {

// Each pair in turn by ReplaceAll over a text without line breaks, with the
// number of occurrences of all of them.
std::u16string PlainReference(std::u16string text, const TPairList& pairs, TMatchRules rules,
                              int64_t& count) {
  count = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    TReplaceResult r = ReplaceAll(text, pairs[i].Search, pairs[i].Replacement, rules);
    count += r.Count;
    text = std::move(r.Result);
  }
  return text;
}

// A random list over a small alphabet: pieces of the text, texts that the
// replacements before brought in, and pairs whose replacement equals them.
TPairList RandomPairs(TRandom& rnd, const std::u16string& alphabet, const std::u16string& input,
                      size_t count) {
  TPairList pairs;
  for (size_t p = 0; p < count; ++p) {
    std::u16string search;
    const size_t kind = rnd.Pick(6);
    if (kind < 3 && !input.empty())
      search = input.substr(rnd.Pick(input.size()), 1 + rnd.Pick(4));
    else if (kind < 5 && p > 0)
      search = std::u16string(pairs[rnd.Pick(p)].Replacement).substr(0, 1 + rnd.Pick(3));
    else
      search = rnd.Text(alphabet, rnd.Pick(3));
    const std::u16string replacement = rnd.Chance(15) ? search : rnd.Text(alphabet, rnd.Pick(5));
    pairs.push_back({search, replacement});
  }
  return pairs;
}

}  // namespace

// The count is every occurrence of every pair as ReplaceAll counts them,
// also where a replacement equals its text, whole and in pieces, with short
// lists and indexed ones.
TEST(PairChain, CountsEveryOccurrenceOfEveryPair) {
  TRandom rnd(4711);
  const std::u16string alphabet = u"abc AB\u00E4";
  for (int round = 0; round < 1500; ++round) {
    const std::u16string input = rnd.Text(alphabet, rnd.Pick(150));
    const size_t count = rnd.Chance(50) ? 1 + rnd.Pick(4) : kIndexedPairs + rnd.Pick(12);
    const TPairList pairs = RandomPairs(rnd, alphabet, input, count);
    const TMatchRules rules(rnd.Chance(50), rnd.Chance(25));
    int64_t expected = 0;
    const std::u16string result = PlainReference(input, pairs, rules, expected);
    for (const size_t piece : {size_t{0}, size_t{1}, 1 + rnd.Pick(7), 1 + rnd.Pick(40)}) {
      bool found = false;
      int runs = 0;
      int64_t counted = 0;
      const std::u16string out = InPieces(
          pairs, rules, input, {piece == 0 ? 1 + input.size() : piece}, found, runs, &counted);
      ASSERT_EQ(ToUtf8(out), ToUtf8(result)) << "round " << round << ", pieces of " << piece;
      ASSERT_EQ(counted, expected) << "round " << round << ", pieces of " << piece;
      EXPECT_EQ(found, expected > 0);
    }
  }
}

// Where the chain says it is settled, what went on is the pairs' result of
// the input up to there, and the rest of the result is theirs of the rest:
// no replacement reaches across. With one pair it is settled after every
// piece; after the last piece always.
TEST(PairChain, SettledPointsSplitTheTextWhereNoReplacementReaches) {
  TRandom rnd(1312);
  const std::u16string alphabet = u"abc AB";
  int settledInside = 0;
  for (int round = 0; round < 1500; ++round) {
    const std::u16string input = rnd.Text(alphabet, rnd.Pick(150));
    const bool one = rnd.Chance(30);
    const size_t count = one ? 1 : rnd.Chance(50) ? 2 + rnd.Pick(4) : kIndexedPairs + rnd.Pick(12);
    const TPairList pairs = RandomPairs(rnd, alphabet, input, count);
    const TMatchRules rules(rnd.Chance(50));
    int64_t ignored = 0;
    const size_t piece = 1 + rnd.Pick(rnd.Chance(50) ? 5 : 40);
    TPairChain chain(pairs, rules);
    std::u16string out, text, spare;
    std::vector<std::pair<uint64_t, uint64_t>> points;
    size_t b = 0;
    do {
      const bool last = twtest::RunPiece(chain, input, b, piece, out, text, spare);
      b += piece;
      uint64_t in = 0, gone = 0;
      const bool settled = chain.Settled(in, gone);
      if (one || last) {
        ASSERT_TRUE(settled) << "round " << round;
      }
      if (!settled) continue;
      ASSERT_EQ(gone, out.size()) << "round " << round;
      ASSERT_LE(in, std::min(b, input.size())) << "round " << round;
      if (last) {
        ASSERT_EQ(in, input.size()) << "round " << round;
      }
      points.emplace_back(in, gone);
      if (!last) ++settledInside;
    } while (b < input.size());
    if (chain.Lost()) continue;  // run again by the caller; nothing to split
    ASSERT_EQ(ToUtf8(out), ToUtf8(PlainReference(input, pairs, rules, ignored)));
    for (const auto& [in, gone] : points) {
      EXPECT_EQ(ToUtf8(out.substr(0, gone)),
                ToUtf8(PlainReference(input.substr(0, in), pairs, rules, ignored)))
          << "round " << round << ", settled at " << in;
      EXPECT_EQ(ToUtf8(out.substr(gone)),
                ToUtf8(PlainReference(input.substr(in), pairs, rules, ignored)))
          << "round " << round << ", settled at " << in;
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(settledInside, 1000);
}
