// The differences of a text and what the pairs make of it: exact hunks for a
// table of changes, and over random texts and lists, whole and in pieces,
// hunks that turn the old text into the new one and, where the lines are
// unique, the same hunks as a plain line diff of both texts whole.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TwDiff.h"
#include "TwLineEnds.h"
#include "TwReplace.h"
#include "TwUtils.h"

using namespace tw;

namespace {

std::u16string Render(const std::vector<THunk>& hunks) {
  std::u16string s;
  for (const THunk& h : hunks) {
    s += HunkHeader(h) + u"\n";
    for (const TDiffLine& l : h.Lines) s += std::u16string(1, l.Kind) + l.Text + u"\n";
  }
  return s;
}

// The diff of Old and the pairs' result, the chain run in pieces of Piece
// units (0: whole) and the diff settled wherever the chain is.
std::vector<THunk> DiffThroughChain(const std::u16string& old, const TPairList& pairs,
                                    TMatchRules rules, size_t piece, std::u16string& result,
                                    int64_t* count = nullptr) {
  std::vector<THunk> hunks;
  std::vector<uint32_t> acting;
  for (;;) {
    hunks.clear();
    TTextDiff diff([&](THunk&& h) { hunks.push_back(std::move(h)); });
    TPairChain chain(pairs, rules, acting);
    std::u16string text, spare;
    result.clear();
    size_t b = 0;
    do {
      const size_t n = piece == 0 ? old.size() : piece;
      const bool last = b + n >= old.size();
      size_t begin = chain.Slack();
      text.assign(begin, u'\0');
      text.append(old, std::min(b, old.size()), n);
      diff.Old(std::u16string_view(text).substr(begin));
      chain.Run(text, begin, last, spare);
      diff.New(std::u16string_view(text).substr(begin));
      result.append(text, begin);
      uint64_t in = 0, out = 0;
      if (chain.Settled(in, out)) diff.Settle(in, out);
      b += n;
    } while (b < old.size());
    if (chain.Lost()) {
      acting = chain.Acting();
      continue;
    }
    diff.Finish();
    if (count) *count = chain.Count();
    return hunks;
  }
}

std::vector<std::u16string> SplitLines(const std::u16string& t) {
  std::vector<std::u16string> lines;
  size_t from = 0;
  while (from < t.size()) {
    size_t lf = t.find(u"\r\n", from);
    if (lf == std::u16string::npos) {
      lines.push_back(t.substr(from));
      break;
    }
    lines.push_back(t.substr(from, lf - from));
    from = lf + 2;
  }
  return lines;
}

// The hunks turn Old into New, each well formed: counts that fit its lines,
// context of at most three lines at its ends and at most six inside, more
// than six unchanged lines between two hunks, removed lines before added
// ones in every run of changes.
void ExpectAppliesAndWellFormed(const std::u16string& old, const std::u16string& now,
                                const std::vector<THunk>& hunks, const std::string& what) {
  const std::vector<std::u16string> a = SplitLines(old), b = SplitLines(now);
  std::vector<std::u16string> patched;
  size_t at = 0;  // next old line
  uint64_t prevEnd = 0, prevTrail = 0;
  for (const THunk& h : hunks) {
    uint64_t oc = 0, nc = 0;
    for (const TDiffLine& l : h.Lines) {
      oc += l.Kind != TDiffLine::Added;
      nc += l.Kind != TDiffLine::Removed;
    }
    ASSERT_EQ(oc, h.OldCount) << what;
    ASSERT_EQ(nc, h.NewCount) << what;
    const uint64_t start = h.OldCount == 0 ? h.OldStart : h.OldStart - 1;  // 0-based
    ASSERT_GE(start, at) << what;
    const uint64_t newStart = h.NewCount == 0 ? h.NewStart : h.NewStart - 1;
    while (at < start) patched.push_back(a[at++]);
    ASSERT_EQ(newStart, patched.size()) << what;
    size_t lead = 0;
    while (lead < h.Lines.size() && h.Lines[lead].Kind == TDiffLine::Same) ++lead;
    size_t trail = 0;
    while (trail < h.Lines.size() && h.Lines[h.Lines.size() - 1 - trail].Kind == TDiffLine::Same)
      ++trail;
    ASSERT_LT(lead, h.Lines.size()) << what << ": a hunk without a change";
    if (&h != &hunks.front()) {
      ASSERT_GT(prevTrail + (start - prevEnd) + lead, 6u) << what << ": hunks too close";
    }
    ASSERT_LE(lead, 3u) << what;
    ASSERT_LE(trail, 3u) << what;
    if (lead < 3) {
      ASSERT_EQ(start, 0u) << what << ": context short of the start";
    }
    size_t same = 0;
    char before = ' ';
    for (const TDiffLine& l : h.Lines) {
      same = l.Kind == TDiffLine::Same ? same + 1 : 0;
      ASSERT_LE(same, 6u) << what;
      ASSERT_FALSE(before == '+' && l.Kind == TDiffLine::Removed)
          << what << ": added before removed";
      before = l.Kind;
      if (l.Kind != TDiffLine::Added) {
        ASSERT_LT(at, a.size()) << what;
        ASSERT_EQ(ToUtf8(a[at]), ToUtf8(l.Text)) << what;
        ++at;
      }
      if (l.Kind != TDiffLine::Removed) patched.push_back(l.Text);
    }
    if (trail < 3) {
      ASSERT_EQ(at, a.size()) << what << ": context short of the end";
    }
    prevEnd = at;
    prevTrail = trail;
  }
  while (at < a.size()) patched.push_back(a[at++]);
  ASSERT_EQ(patched.size(), b.size()) << what;
  for (size_t k = 0; k < b.size(); ++k) ASSERT_EQ(ToUtf8(patched[k]), ToUtf8(b[k])) << what;
}

// The plain line diff of two texts whole: the longest common run of lines by
// a full table, and hunks cut from the edit script with three lines of
// context, merged where at most six unchanged lines lie between.
std::vector<THunk> PlainDiff(const std::u16string& old, const std::u16string& now) {
  const std::vector<std::u16string> a = SplitLines(old), b = SplitLines(now);
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<uint32_t>> l(n + 1, std::vector<uint32_t>(m + 1, 0));
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      l[i][j] = a[i] == b[j] ? l[i + 1][j + 1] + 1 : std::max(l[i + 1][j], l[i][j + 1]);
  struct Op {
    char Kind;
    size_t I, J;  // lines before it on each side
  };
  std::vector<Op> ops;
  for (size_t i = 0, j = 0; i < n || j < m;) {
    if (i < n && j < m && a[i] == b[j]) {
      ops.push_back({' ', i++, j++});
    } else if (j == m || (i < n && l[i + 1][j] >= l[i][j + 1])) {
      ops.push_back({'-', i++, j});
    } else {
      ops.push_back({'+', i, j++});
    }
  }
  std::vector<THunk> hunks;
  size_t k = 0;
  while (k < ops.size()) {
    if (ops[k].Kind == ' ') {
      ++k;
      continue;
    }
    size_t from = k >= 3 ? k - 3 : 0, to = k;
    for (;;) {
      while (to < ops.size() && ops[to].Kind != ' ') ++to;
      size_t gap = 0;
      while (to + gap < ops.size() && ops[to + gap].Kind == ' ') ++gap;
      if (to + gap < ops.size() && gap <= 6) {
        to += gap;
        continue;
      }
      to += std::min<size_t>(gap, 3);
      break;
    }
    THunk h;
    h.OldStart = ops[from].I + 1;
    h.NewStart = ops[from].J + 1;
    for (size_t q = from; q < to; ++q) {
      const Op& op = ops[q];
      h.Lines.push_back(
          {static_cast<TDiffLine::TKind>(op.Kind), op.Kind == '+' ? b[op.J] : a[op.I]});
      h.OldCount += op.Kind != '+';
      h.NewCount += op.Kind != '-';
    }
    if (h.OldCount == 0) --h.OldStart;
    if (h.NewCount == 0) --h.NewStart;
    hunks.push_back(std::move(h));
    k = to;
  }
  return hunks;
}

class TRandom {
 public:
  explicit TRandom(uint32_t seed) : FRng(seed) {}
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(FRng); }
  bool Chance(int percent) { return Pick(100) < static_cast<size_t>(percent); }
  std::u16string Text(std::u16string_view alphabet, size_t length) {
    std::u16string s;
    for (size_t k = 0; k < length; ++k) s += alphabet[Pick(alphabet.size())];
    return s;
  }

 private:
  std::mt19937 FRng;
};

}  // namespace

TEST(Diff, HunkHeadersLeaveOutACountOfOne) {
  struct Case {
    uint64_t oldStart, oldCount, newStart, newCount;
    const char16_t* header;
  } cases[] = {
      {1, 1, 1, 1, u"@@ -1 +1 @@"},
      {3, 7, 3, 8, u"@@ -3,7 +3,8 @@"},
      {0, 0, 1, 2, u"@@ -0,0 +1,2 @@"},
      {5, 2, 4, 0, u"@@ -5,2 +4,0 @@"},
      {1234567, 10, 1234570, 1, u"@@ -1234567,10 +1234570 @@"},
  };
  for (const Case& c : cases) {
    THunk h;
    h.OldStart = c.oldStart;
    h.OldCount = c.oldCount;
    h.NewStart = c.newStart;
    h.NewCount = c.newCount;
    EXPECT_EQ(ToUtf8(HunkHeader(h)), ToUtf8(c.header));
  }
}

// Changes at the first and the last line, a change that joins lines or
// splits one, close changes in one hunk, distant ones in two, a text that
// only grows, and replacements that leave the text as it was.
TEST(Diff, ExactHunksForATableOfChanges) {
  const std::u16string ten = u"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n";
  struct Case {
    const char* what;
    std::u16string old;
    TPairList pairs;
    const char16_t* expected;
  } cases[] = {
      {"first line", ten, {{u"1\r\n2", u"eins\r\n2"}}, u"@@ -1,4 +1,4 @@\n-1\n+eins\n 2\n 3\n 4\n"},
      {"last line", ten, {{u"10", u"zehn"}}, u"@@ -7,4 +7,4 @@\n 7\n 8\n 9\n-10\n+zehn\n"},
      {"lines joined",
       ten,
       {{u"4\r\n5", u"4+5"}},
       u"@@ -1,8 +1,7 @@\n 1\n 2\n 3\n-4\n-5\n+4+5\n 6\n 7\n 8\n"},
      {"a line split",
       ten,
       {{u"6", u"6a\r\n6b"}},
       u"@@ -3,7 +3,8 @@\n 3\n 4\n 5\n-6\n+6a\n+6b\n 7\n 8\n 9\n"},
      {"six lines apart",
       ten,
       {{u"2\r\n", u""}, {u"9", u"neun"}},
       u"@@ -1,10 +1,9 @@\n 1\n-2\n 3\n 4\n 5\n 6\n 7\n 8\n-9\n+neun\n 10\n"},
      {"seven lines apart",
       ten + u"11\r\n",
       {{u"2\r\n", u""}, {u"10", u"zehn"}},
       u"@@ -1,5 +1,4 @@\n 1\n-2\n 3\n 4\n 5\n@@ -7,5 +6,5 @@\n 7\n 8\n 9\n-10\n+zehn\n 11\n"},
      {"from nothing", u"", {{u"x", u"y"}}, u""},
      {"all removed", u"a\r\nb\r\n", {{u"a\r\nb\r\n", u""}}, u"@@ -1,2 +0,0 @@\n-a\n-b\n"},
      {"same text", ten, {{u"5", u"5"}}, u""},
      {"case only", u"Hallo\r\n", {{u"hallo", u"Hallo"}}, u""},
  };
  for (const Case& c : cases) {
    for (const size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{5}}) {
      std::u16string result;
      const std::vector<THunk> hunks = DiffThroughChain(c.old, c.pairs, true, piece, result);
      EXPECT_EQ(ToUtf8(Render(hunks)), ToUtf8(c.expected)) << c.what << ", pieces of " << piece;
    }
  }
}

// A line end only at the very end: a last line without CR LF is a line.
TEST(Diff, ALastLineWithoutLineEndIsALine) {
  std::vector<THunk> hunks;
  TTextDiff diff([&](THunk&& h) { hunks.push_back(std::move(h)); });
  diff.Old(u"a\r\nb");
  diff.New(u"a\r\nc");
  diff.Finish();
  EXPECT_EQ(ToUtf8(Render(hunks)), "@@ -1,2 +1,2 @@\n a\n-b\n+c\n");
}

// Random texts over a small alphabet with line ends, random lists, whole
// and in pieces of every size: the hunks turn the old text into the new one
// and are well formed.
TEST(Diff, RandomChangesInPiecesApplyAndAreWellFormed) {
  TRandom rnd(8128);
  const std::u16string alphabet = u"abcAB\r\n\n";
  for (int round = 0; round < 800; ++round) {
    std::u16string old = rnd.Text(alphabet, rnd.Pick(200));
    RepairTextForm(old);
    TPairList pairs;
    const size_t count = rnd.Chance(70) ? 1 + rnd.Pick(3) : kIndexedPairs + rnd.Pick(6);
    for (size_t p = 0; p < count; ++p) {
      std::u16string search = rnd.Chance(60) && !old.empty()
                                  ? old.substr(rnd.Pick(old.size()), 1 + rnd.Pick(4))
                                  : rnd.Text(alphabet, rnd.Pick(3));
      pairs.push_back({search, rnd.Text(alphabet, rnd.Pick(5))});
    }
    const TMatchRules rules(rnd.Chance(50));
    std::u16string expected = old;
    ApplyPairsToText(expected, pairs, rules);
    for (const size_t piece : {size_t{0}, 1 + rnd.Pick(3), 1 + rnd.Pick(30)}) {
      std::u16string result;
      const std::vector<THunk> hunks = DiffThroughChain(old, pairs, rules, piece, result);
      ASSERT_EQ(ToUtf8(result), ToUtf8(expected));
      ExpectAppliesAndWellFormed(
          old, result, hunks,
          "round " + std::to_string(round) + ", pieces of " + std::to_string(piece));
      if (HasFailure()) return;
    }
  }
}

// Texts of distinct lines with local changes, so that the line diff is one
// and the same however it is found: whole and in pieces, the hunks are those
// of the plain diff of both texts whole.
TEST(Diff, LocalChangesGiveThePlainDiffWholeAndInPieces) {
  TRandom rnd(5);
  for (int round = 0; round < 300; ++round) {
    std::u16string old;
    const size_t lines = rnd.Pick(120);
    for (size_t k = 0; k < lines; ++k) old += u"Zeile " + FromUtf8(std::to_string(k)) + u" .\r\n";
    if (rnd.Chance(20) && !old.empty()) old.resize(old.size() - 2);  // no final line end
    TPairList pairs;
    for (size_t p = 0, n = 1 + rnd.Pick(6); p < n && lines > 0; ++p) {
      const std::u16string no = FromUtf8(std::to_string(rnd.Pick(lines)));
      switch (rnd.Pick(4)) {
        case 0:
          pairs.push_back({u"Zeile " + no + u" ", u"Reihe " + no + u" "});
          break;
        case 1:
          pairs.push_back({u"Zeile " + no + u" .\r\n", u""});
          break;
        case 2:
          pairs.push_back({u" " + no + u" .", u" " + no + u" .\r\nneu " + no});
          break;
        default:
          pairs.push_back({u" " + no + u" .\r\nZeile", u" " + no + u" + Zeile"});
          break;
      }
    }
    std::u16string expected = old;
    RepairTextForm(expected);
    ApplyPairsToText(expected, pairs, false);
    const std::string plain = ToUtf8(Render(PlainDiff(old, expected)));
    for (const size_t piece : {size_t{0}, size_t{1}, 1 + rnd.Pick(8), 1 + rnd.Pick(100)}) {
      std::u16string textForm = old;
      RepairTextForm(textForm);
      std::u16string result;
      const std::vector<THunk> hunks = DiffThroughChain(textForm, pairs, false, piece, result);
      ASSERT_EQ(ToUtf8(result), ToUtf8(expected));
      ASSERT_EQ(ToUtf8(Render(hunks)), plain) << "round " << round << ", pieces of " << piece;
    }
  }
}

// A long text in pieces with changes in several of them: the diff holds
// what lies between two settled points and the open hunk, not the texts;
// whole, it is the same.
TEST(Diff, ALongTextInPiecesWithChangesInSeveral) {
  std::u16string old;
  for (int k = 0; k < 20000; ++k) old += u"Zeile " + FromUtf8(std::to_string(k)) + u" .\r\n";
  const TPairList pairs = {{u"Zeile 5 .", u"Zeile fünf"},
                           {u"Zeile 7777 .\r\nZeile 7778", u"7777+7778"},
                           {u"Zeile 19999 .", u"Ende"}};
  std::u16string whole, pieces;
  const std::string expected = ToUtf8(Render(DiffThroughChain(old, pairs, false, 0, whole)));
  EXPECT_EQ(ToUtf8(Render(DiffThroughChain(old, pairs, false, 32768, pieces))), expected);
  EXPECT_EQ(expected,
            "@@ -3,7 +3,7 @@\n Zeile 2 .\n Zeile 3 .\n Zeile 4 .\n-Zeile 5 .\n+Zeile fünf\n"
            " Zeile 6 .\n Zeile 7 .\n Zeile 8 .\n"
            "@@ -7775,8 +7775,7 @@\n Zeile 7774 .\n Zeile 7775 .\n Zeile 7776 .\n-Zeile 7777 .\n"
            "-Zeile 7778 .\n+7777+7778 .\n Zeile 7779 .\n Zeile 7780 .\n Zeile 7781 .\n"
            "@@ -19997,4 +19996,4 @@\n Zeile 19996 .\n Zeile 19997 .\n Zeile 19998 .\n"
            "-Zeile 19999 .\n+Ende\n");
}

// The count is every occurrence of every pair, as ReplaceAll counts them.
TEST(Diff, TheCountIsEveryOccurrenceOfEveryPair) {
  std::u16string result;
  int64_t count = 0;
  DiffThroughChain(u"aa aa\r\nAA\r\n", {{u"aa", u"aa"}, {u"a", u"b"}}, true, 3, result, &count);
  EXPECT_EQ(count, 3 + 6);  // also where the replacement equals the text
  DiffThroughChain(u"aa aa\r\nAA\r\n", {{u"aa", u"aa"}, {u"A", u"b"}}, false, 3, result, &count);
  EXPECT_EQ(count, 2 + 2);
}

TEST(Diff, TheLineEndNoteSaysWhatElseTheSaveWouldChange) {
  struct Case {
    TLineEndVerdict verdict;
    const char16_t* note;
  } cases[] = {
      {{TLineEnd::CrLf, false, false}, u""},
      {{TLineEnd::Lf, false, false}, u""},
      {{TLineEnd::CrLf, true, false}, u"Beim Speichern würden außerdem alle Zeilenenden zu CR LF."},
      {{TLineEnd::CrLf, false, true},
       u"Beim Speichern käme außerdem am Dateiende ein Zeilenende (CR LF) hinzu."},
      {{TLineEnd::Lf, false, true},
       u"Beim Speichern käme außerdem am Dateiende ein Zeilenende (LF) hinzu."},
      {{TLineEnd::CrLf, true, true},
       u"Beim Speichern würden außerdem alle Zeilenenden zu CR LF, und am Dateiende käme eines "
       u"hinzu."},
  };
  for (const Case& c : cases) EXPECT_EQ(ToUtf8(LineEndNote(c.verdict)), ToUtf8(c.note));
}
