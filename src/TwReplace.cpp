// The replace-all routine: a fast skip to candidates, a KMP automaton that
// confirms them without looking back, and an in-place rewrite of the text.
#include "TwReplace.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "TwLineEnds.h"
#include "TwTextCase.h"
#include "TwTextEncoding.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tw {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// The units grouped by their upper-case form: the units whose upper-case form
// is U are Units[Start[U] .. Start[U + 1]). Built once from the platform's table.
struct TPreimages {
  uint32_t Start[65537];
  char16_t Units[65536];
  TPreimages() {
    const char16_t* upper = UpperTable();
    std::memset(Start, 0, sizeof Start);
    for (uint32_t c = 0; c < 65536; ++c) ++Start[upper[c] + 1];
    for (uint32_t u = 0; u < 65536; ++u) Start[u + 1] += Start[u];
    std::vector<uint32_t> fill(Start, Start + 65536);
    for (uint32_t c = 0; c < 65536; ++c) Units[fill[upper[c]]++] = static_cast<char16_t>(c);
  }
};

const TPreimages& Preimages() {
  static const TPreimages table;
  return table;
}

}  // namespace

std::u16string_view SameUpperUnits(char16_t c) {
  const TPreimages& p = Preimages();
  const char16_t u = UpperUnit(c);
  return std::u16string_view(p.Units + p.Start[u], p.Start[u + 1] - p.Start[u]);
}

namespace {

// Up to this many units may stand for one pattern unit in the vector scan;
// the upper-case table never maps more than four units onto one.
constexpr int kMaxAlternatives = 4;

// The units that match one pattern unit; the vector scan pads the list by repetition.
struct TUnitSet {
  char16_t Units[kMaxAlternatives] = {};
  int Size = 0;  // more than kMaxAlternatives: only the plain scan can use it
};

void FillUnitSet(TUnitSet& set, char16_t patternUnit, bool ignoreCase) {
  if (!ignoreCase) {
    set.Units[0] = patternUnit;
    set.Size = 1;
    return;
  }
  const TPreimages& p = Preimages();
  const uint32_t b = p.Start[patternUnit], e = p.Start[patternUnit + 1];
  set.Size = static_cast<int>(e - b);
  for (int k = 0; k < kMaxAlternatives && b + k < e; ++k) set.Units[k] = p.Units[b + k];
}

void PadTo(TUnitSet& set, int width) {
  for (int k = set.Size; k < width; ++k) set.Units[k] = set.Units[0];
}

// The two units of a searched text right before a place, 0 where the text
// begins (0 is no word character): what whole words need to judge an
// occurrence there when the units before it have been rewritten or have gone on.
struct TBefore {
  char16_t Units[2] = {0, 0};
};

// Units on either side of an occurrence that whole words look at: one
// character, a surrogate pair at most.
constexpr size_t kWordReach = 2;

// The units before To, given those before From and T[From, To) as searched.
TBefore Shift(TBefore before, const char16_t* t, size_t from, size_t to) {
  const size_t n = to - from;
  if (n >= 2) return {{t[to - 2], t[to - 1]}};
  if (n == 1) return {{before.Units[1], t[from]}};
  return before;
}

char32_t PairValue(char16_t high, char16_t low) {
  return 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) +
         (static_cast<char32_t>(low) - 0xDC00);
}

// Finds the occurrences of one pattern. Occurrences start only where the text
// holds a unit matching the pattern's first unit and, at a fixed distance, one
// matching a second pattern unit; the scan for such places runs eight units at
// a time.
// From there a KMP automaton reads each unit once, so no pattern, however
// repetitive, makes the search read the text more than a fixed number of times.
class TSearcher {
 public:
  TSearcher(std::u16string_view pattern, TMatchRules rules)
      : FMap(rules.IgnoreCase ? UpperTable() : nullptr),
        FWords(rules.WholeWords),
        FLength(pattern.size()) {
    if (FLength == 0) return;
    if (FMap) {
      FFolded.assign(pattern);
      for (char16_t& c : FFolded) c = FMap[c];
      FPattern = FFolded;
    } else {
      FPattern = pattern;
    }
    // The second unit checked is the last one that differs from the first, so
    // that a run of the first unit in the text is no run of candidates.
    FOffset = FLength - 1;
    while (FOffset > 0 && FPattern[FOffset] == FPattern[0]) --FOffset;
    if (FOffset == 0) FOffset = FLength - 1;
  }
  TSearcher(const TSearcher&) = delete;
  TSearcher& operator=(const TSearcher&) = delete;

  size_t Length() const { return FLength; }
  bool WholeWords() const { return FWords; }

  // Start of the first occurrence in T[From .. N), or kNone. For whole words,
  // Before holds the units of the text before From, and T may be read up to
  // End (at least N) for the character after an occurrence; beyond End the
  // text ends.
  size_t Next(const char16_t* t, size_t n, size_t from, TBefore before = {}, size_t end = 0) const {
    const TEdges edges{before, from, std::max(n, end)};
    return FMap ? NextIn<true>(t, n, from, edges) : NextIn<false>(t, n, from, edges);
  }

 private:
  // FFail[k]: length of the longest proper border of the first k + 1 pattern
  // units. Built when the first candidate turns up, so that a search that finds
  // none (most passes over short texts) does not pay for it.
  void BuildFailure() const {
    if (FLength <= kSmall) {
      FFail = FFailSmall;
    } else {
      FFailBig.resize(FLength);
      FFail = FFailBig.data();
    }
    FFail[0] = 0;
    size_t k = 0;
    for (size_t q = 1; q < FLength; ++q) {
      while (k > 0 && FPattern[q] != FPattern[k]) k = FFail[k - 1];
      if (FPattern[q] == FPattern[k]) ++k;
      FFail[q] = k;
    }
  }

  // The units the vector scan looks for; made when a text is long enough to need them.
  void PrepareSets() const {
    FillUnitSet(FFirst, FPattern.front(), FMap != nullptr);
    FillUnitSet(FSecond, FPattern[FOffset], FMap != nullptr);
    FWidth = std::max(FFirst.Size, FSecond.Size);
    if (FWidth <= kMaxAlternatives) {
      PadTo(FFirst, FWidth);
      PadTo(FSecond, FWidth);
    } else {
      FWidth = 0;
    }
    FSetsReady = true;
  }

  struct TEdges {
    TBefore Before;  // the units before From
    size_t From, End;
  };

  // Whether the occurrence at T[At, At + length) stands between no word
  // characters. A surrogate pair that the occurrence cuts is judged whole.
  bool AtWordEdges(const char16_t* t, size_t at, const TEdges& e) const {
    const size_t end = at + FLength;
    const char16_t b1 = at > e.From ? t[at - 1] : e.Before.Units[1];
    const char16_t b2 = at > e.From + 1 ? t[at - 2]
                        : at > e.From   ? e.Before.Units[1]
                                        : e.Before.Units[0];
    char32_t before = b1;
    if (IsLowSurrogate(b1) && IsHighSurrogate(b2))
      before = PairValue(b2, b1);
    else if (IsHighSurrogate(b1) && IsLowSurrogate(t[at]))
      before = PairValue(b1, t[at]);
    if (IsWordChar(before)) return false;
    const char16_t a1 = end < e.End ? t[end] : 0;
    const char16_t a2 = end + 1 < e.End ? t[end + 1] : 0;
    char32_t after = a1;
    if (IsHighSurrogate(a1) && IsLowSurrogate(a2))
      after = PairValue(a1, a2);
    else if (IsLowSurrogate(a1) && IsHighSurrogate(t[end - 1]))
      after = PairValue(t[end - 1], a1);
    return !IsWordChar(after);
  }

  template <bool Fold>
  char16_t Unit(char16_t c) const {
    return Fold ? FMap[c] : c;
  }

  // Whether an occurrence may start at J (J + length <= N).
  template <bool Fold>
  bool Candidate(const char16_t* t, size_t j) const {
    return Unit<Fold>(t[j]) == FPattern.front() && Unit<Fold>(t[j + FOffset]) == FPattern[FOffset];
  }

  // The first J in [From, N - length] where an occurrence may start, or kNone.
  template <bool Fold>
  size_t FindCandidate(const char16_t* t, size_t n, size_t from) const {
    const size_t limit = n - FLength + 1;  // one past the last possible start
    size_t j = from;
    if (j >= limit) return kNone;
#if defined(__SSE2__)
    if (limit - j >= 8 && !FSetsReady) PrepareSets();
    switch (FWidth) {
      case 1:
        j = ScanVector<1>(t, limit, j);
        break;
      case 2:
        j = ScanVector<2>(t, limit, j);
        break;
      case 3:
        j = ScanVector<3>(t, limit, j);
        break;
      case 4:
        j = ScanVector<4>(t, limit, j);
        break;
      default:
        break;
    }
#endif
    for (; j < limit; ++j)
      if (Candidate<Fold>(t, j)) return j;
    return kNone;
  }

#if defined(__SSE2__)
  template <int Width>
  static __m128i Matches(__m128i block, const __m128i* units) {
    __m128i m = _mm_cmpeq_epi16(block, units[0]);
    for (int k = 1; k < Width; ++k) m = _mm_or_si128(m, _mm_cmpeq_epi16(block, units[k]));
    return m;
  }

  // Skips blocks of eight starts that hold no candidate; returns the first
  // candidate found, or where the plain scan is to go on.
  template <int Width>
  size_t ScanVector(const char16_t* t, size_t limit, size_t j) const {
    __m128i first[Width], second[Width];
    for (int k = 0; k < Width; ++k) {
      first[k] = _mm_set1_epi16(static_cast<short>(FFirst.Units[k]));
      second[k] = _mm_set1_epi16(static_cast<short>(FSecond.Units[k]));
    }
    const size_t off = FOffset;
    const auto load = [t](size_t at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at));
    };
    while (j + 16 <= limit) {
      const __m128i a =
          _mm_and_si128(Matches<Width>(load(j), first), Matches<Width>(load(j + off), second));
      const __m128i b = _mm_and_si128(Matches<Width>(load(j + 8), first),
                                      Matches<Width>(load(j + 8 + off), second));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(a)) |
                            (static_cast<unsigned>(_mm_movemask_epi8(b)) << 16);
      if (mask != 0) return j + (static_cast<unsigned>(__builtin_ctz(mask)) >> 1);
      j += 16;
    }
    while (j + 8 <= limit) {
      const __m128i a =
          _mm_and_si128(Matches<Width>(load(j), first), Matches<Width>(load(j + off), second));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(a));
      if (mask != 0) return j + (static_cast<unsigned>(__builtin_ctz(mask)) >> 1);
      j += 8;
    }
    return j;
  }
#endif

  template <bool Fold>
  size_t NextIn(const char16_t* t, size_t n, size_t from, const TEdges& edges) const {
    const size_t m = FLength;
    if (m == 0 || n < m || from > n - m) return kNone;
    const char16_t* p = FPattern.data();
    size_t i = from;  // next unit to read
    size_t q = 0;     // pattern units matched right before I
    for (;;) {
      if (q == 0) {
        const size_t j = FindCandidate<Fold>(t, n, i);
        if (j == kNone) return kNone;
        i = j + 1;
        if (m == 1) {
          if (!FWords || AtWordEdges(t, j, edges)) return j;
          continue;
        }
        if (FFail == nullptr) BuildFailure();
        q = 1;
      }
      // Too little text left even for the longest partial match to complete.
      if (n - i < m - q) return kNone;
      const size_t need = m - q;
      size_t k = 0;
      while (k < need && Unit<Fold>(t[i + k]) == p[q + k]) ++k;
      i += k;
      q += k;
      if (q == m) {
        if (!FWords || AtWordEdges(t, i - m, edges)) return i - m;
        // Not between word edges: the next occurrence may overlap this one.
        q = FFail[m - 1];
        continue;
      }
      // T[I] ends the partial match; fall back along its borders.
      const char16_t c = Unit<Fold>(t[i]);
      do q = FFail[q - 1];
      while (q > 0 && p[q] != c);
      if (p[q] == c) ++q;
      ++i;
    }
  }

  static constexpr size_t kSmall = 32;
  const char16_t* FMap;  // the upper-case table when case is ignored
  bool FWords;
  size_t FLength;
  std::u16string FFolded;
  std::u16string_view
      FPattern;        // in upper-case form when case is ignored; must outlive the searcher
  size_t FOffset = 0;  // where the second unit checked by the scan lies in the pattern
  mutable TUnitSet FFirst, FSecond;
  mutable int FWidth = 0;  // alternatives per unit in the vector scan; 0: plain scan only
  mutable bool FSetsReady = false;
  mutable size_t FFailSmall[kSmall];
  mutable std::vector<size_t> FFailBig;
  mutable size_t* FFail = nullptr;
};

// The starts of the occurrences found, in ascending order: a list while they
// are few, a bit per text unit once the list would be larger than that.
class TMatchSet {
 public:
  explicit TMatchSet(size_t textSize)
      : FTextSize(textSize), FListLimit(std::max<size_t>(256, textSize / 64)) {}

  // The start of the last occurrence added.
  size_t Last() const { return FLast; }

  void Add(size_t at) {
    FLast = at;
    if (FBits.empty()) {
      if (FList.size() < FListLimit) {
        FList.push_back(at);
        return;
      }
      FBits.assign(FTextSize / 64 + 1, 0);
      for (size_t p : FList) SetBit(p);
      std::vector<size_t>().swap(FList);
    }
    SetBit(at);
  }

  template <class F>
  void ForEach(F f) const {
    if (FBits.empty()) {
      for (size_t p : FList) f(p);
      return;
    }
    for (size_t w = 0; w < FBits.size(); ++w)
      for (uint64_t bits = FBits[w]; bits != 0; bits &= bits - 1)
        f(w * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
  }

  template <class F>
  void ForEachReverse(F f) const {
    if (FBits.empty()) {
      for (size_t k = FList.size(); k > 0; --k) f(FList[k - 1]);
      return;
    }
    for (size_t w = FBits.size(); w > 0; --w)
      for (uint64_t bits = FBits[w - 1]; bits != 0;) {
        const int top = 63 - __builtin_clzll(bits);
        f((w - 1) * 64 + static_cast<size_t>(top));
        bits &= ~(uint64_t{1} << top);
      }
  }

 private:
  void SetBit(size_t at) { FBits[at / 64] |= uint64_t{1} << (at % 64); }

  size_t FTextSize, FListLimit;
  size_t FLast = 0;
  std::vector<size_t> FList;
  std::vector<uint64_t> FBits;
};

// A view into S would change while S is rewritten; such a view is copied first.
std::u16string_view Detached(std::u16string_view v, const std::u16string& s, std::u16string& copy) {
  const std::less<const char16_t*> before;
  if (v.empty() || before(v.data(), s.data()) || !before(v.data(), s.data() + s.size())) return v;
  copy.assign(v);
  return copy;
}

void CopyUnits(char16_t* to, const char16_t* from, size_t count) {
  if (count > 0 && to != from) std::memmove(to, from, count * sizeof(char16_t));
}

// The occurrences in T[.., N) from the one at FIRST on; COUNT gets their
// number. For whole words T is searched from Begin, with Before the units
// before it, and may be read up to End.
TMatchSet FindAll(const TSearcher& searcher, const char16_t* t, size_t n, size_t first,
                  int64_t& count, TBefore before = {}, size_t begin = 0, size_t end = 0) {
  TMatchSet matches(std::max(n, end));
  count = 0;
  for (size_t at = first; at != kNone;) {
    matches.Add(at);
    ++count;
    const size_t from = at + searcher.Length();
    at = searcher.Next(t, n, from, Shift(before, t, begin, from), end);
  }
  return matches;
}

// T[From, N) with every occurrence in MATCHES replaced, appended to OUT.
void AppendRebuilt(const TMatchSet& matches, const char16_t* t, size_t from, size_t n, size_t m,
                   std::u16string_view newPattern, std::u16string& out) {
  matches.ForEach([&](size_t p) {
    out.append(t + from, p - from);
    out.append(newPattern);
    from = p + m;
  });
  out.append(t + from, n - from);
}

}  // namespace

size_t GrownSize(size_t n, uint64_t count, size_t extra) {
  const size_t limit = std::u16string().max_size();
  if (n > limit || (extra != 0 && count > (limit - n) / extra))
    throw std::length_error("Der Text würde zu lang");
  return n + static_cast<size_t>(count) * extra;
}

TReplaceResult ReplaceAll(std::u16string_view s, std::u16string_view oldPattern,
                          std::u16string_view newPattern, TMatchRules rules) {
  TReplaceResult r;
  const TSearcher searcher(oldPattern, rules);
  const char16_t* t = s.data();
  const size_t n = s.size(), m = searcher.Length();
  size_t at = searcher.Next(t, n, 0);
  if (at == kNone) {
    r.Result.assign(s);
    return r;
  }
  if (newPattern.size() > m) {
    // Sized exactly: growing a large string step by step costs more than a
    // second search.
    const TMatchSet matches = FindAll(searcher, t, n, at, r.Count);
    r.Result.reserve(GrownSize(n, static_cast<uint64_t>(r.Count), newPattern.size() - m));
    AppendRebuilt(matches, t, 0, n, m, newPattern, r.Result);
    return r;
  }
  r.Result.reserve(n);
  size_t from = 0;
  while (at != kNone) {
    r.Result.append(t + from, at - from);
    r.Result.append(newPattern);
    from = at + m;
    ++r.Count;
    at = searcher.Next(t, n, from, Shift({}, t, 0, from));
  }
  r.Result.append(t + from, n - from);
  return r;
}

namespace {}  // namespace

void TPairChain::TChanges::Note(size_t at) {
  if (First == kNone) First = at;
  if (At.size() == kMaxChanges)
    Many = true;
  else if (!Many)
    At.push_back(at);
}

void TPairChain::TChanges::Clear() {
  At.clear();
  First = kNone;
  Many = false;
}

namespace {

void NoteChange(TPairChain::TChanges* at, size_t pos) {
  if (at != nullptr) at->Note(pos);
}

// What whole words need of a piece: the units of the text before it, and
// how many units at its end are only there to be looked at.
struct TWordContext {
  TBefore Before;
  size_t Ahead = 0;
};

// Every occurrence in S[Begin, end) replaced, in place where the text does
// not grow or its capacity holds it, else rebuilt in Spare, which is then
// swapped with S; S[0, Begin) is kept free. Tail gets the position in the
// result right after the last replacement (Begin when there is none); At,
// where given, the positions of the replacements in the result. For whole
// words no occurrence reaches into the last Words.Ahead units, and
// Words.Before becomes the units of the text searched before Tail.
int64_t ReplaceFrom(std::u16string& s, size_t begin, const TSearcher& searcher,
                    std::u16string_view newPattern, std::u16string& spare, size_t& tail,
                    TPairChain::TChanges* at = nullptr, TWordContext* words = nullptr) {
  const size_t n = s.size(), m = searcher.Length(), k = newPattern.size();
  const size_t ahead = words ? std::min(words->Ahead, n) : 0, limit = n - ahead;
  TBefore before = words ? words->Before : TBefore{};
  size_t next = searcher.Next(s.data(), limit, begin, before, n);
  tail = begin;
  if (next == kNone) return 0;
  int64_t count = 0;

  if (k <= m) {
    // Shrinking or equal: the writing end never overtakes the reading end.
    char16_t* t = s.data();
    size_t w = next, r = next, beforeAt = begin;
    while (next != kNone) {
      // The units the next search looks back at, before they are written over.
      before = Shift(before, t, beforeAt, next + m);
      beforeAt = next + m;
      CopyUnits(t + w, t + r, next - r);
      w += next - r;
      NoteChange(at, w);
      CopyUnits(t + w, newPattern.data(), k);
      w += k;
      r = next + m;
      ++count;
      next = searcher.Next(t, limit, r, before, n);
    }
    if (words) words->Before = before;
    tail = w;
    CopyUnits(t + w, t + r, n - r);
    s.resize(w + (n - r));
    return count;
  }

  // Growing: find every occurrence first, then move each piece once.
  const TMatchSet matches = FindAll(searcher, s.data(), limit, next, count, before, begin, n);
  if (words) words->Before = Shift(before, s.data(), begin, matches.Last() + m);
  const size_t grow = k - m;
  if (at != nullptr) {
    size_t i = 0;
    matches.ForEach([&](size_t p) { NoteChange(at, p + grow * i++); });
  }
  const size_t newSize = GrownSize(n, static_cast<uint64_t>(count), grow);
  tail = matches.Last() + m + static_cast<size_t>(count) * grow;
  if (newSize <= s.capacity()) {
    s.resize(newSize);
    char16_t* t = s.data();
    size_t srcEnd = n, dstEnd = newSize;
    matches.ForEachReverse([&](size_t p) {
      const size_t rest = srcEnd - (p + m);
      CopyUnits(t + dstEnd - rest, t + p + m, rest);
      dstEnd -= rest + k;
      CopyUnits(t + dstEnd, newPattern.data(), k);
      srcEnd = p;
    });
    return count;
  }
  // A larger text needs a new buffer anyway; filling it from the front costs
  // one pass less than growing S and filling it from the back.
  spare.clear();
  spare.reserve(newSize + newSize / 8);
  spare.resize(begin);
  AppendRebuilt(matches, s.data(), begin, n, m, newPattern, spare);
  s.swap(spare);
  return count;
}

}  // namespace

int64_t ReplaceAllInPlace(std::u16string& s, std::u16string_view oldPattern,
                          std::u16string_view newPattern, TMatchRules rules) {
  std::u16string oldCopy, newCopy;
  oldPattern = Detached(oldPattern, s, oldCopy);
  newPattern = Detached(newPattern, s, newCopy);
  const TSearcher searcher(oldPattern, rules);
  std::u16string spare;
  size_t tail;
  return ReplaceFrom(s, 0, searcher, newPattern, spare, tail);
}

// One pair over a text in pieces. An occurrence may reach into the next
// piece: the last units that could begin one are held back and put in front
// of the next piece. For whole words so are those of an occurrence that the
// piece does not show the character after, and the units before what is held
// are kept to judge the character before.
class TPairChain::TPairStep {
 public:
  TPairStep(TPairList::TView pair, TMatchRules rules)
      : FReplacement(pair.Replacement), FSearcher(pair.Search, rules) {}
  size_t Held() const { return FHeld.size(); }
  // Occurrences replaced in this piece; At gets where they start in the
  // result, from Begin on, and Clean the units of the result after the last
  // replacement (all of them when there is none).
  int64_t Run(std::u16string& text, size_t& begin, bool last, std::u16string& spare, TChanges* at,
              size_t& clean) {
    PutInFront(text, begin, FHeld);
    size_t tail;
    const bool words = FSearcher.WholeWords();
    FWords.Ahead = last ? 0 : kWordReach;
    const int64_t count = ReplaceFrom(text, begin, FSearcher, FReplacement, spare, tail, at,
                                      words ? &FWords : nullptr);
    if (at != nullptr && count > 0) {
      for (size_t& p : at->At) p -= begin;
      at->First -= begin;
    }
    if (!last) {
      const size_t reach = FSearcher.Length() - 1 + (words ? kWordReach : 0);
      const size_t keep = std::min(reach, text.size() - tail);
      if (words) FWords.Before = Shift(FWords.Before, text.data(), tail, text.size() - keep);
      FHeld.assign(text.data() + (text.size() - keep), keep);
      text.resize(text.size() - keep);
    }
    clean = text.size() - (count > 0 ? tail : begin);
    return count;
  }

 private:
  const std::u16string_view FReplacement;  // in the list, which outlives the chain
  const TSearcher FSearcher;
  std::u16string FHeld;
  TWordContext FWords;
};

void TPairChain::PutInFront(std::u16string& text, size_t& begin, std::u16string& held) {
  if (held.empty()) return;
  if (begin >= held.size()) {
    begin -= held.size();
    std::copy(held.begin(), held.end(), text.begin() + static_cast<std::ptrdiff_t>(begin));
  } else {
    text.insert(begin, held);
  }
  held.clear();
}

static bool HasLineBreak(std::u16string_view s) {
  return s.find_first_of(u"\r\n") != std::u16string_view::npos;
}

TPairChain::TPairChain(const TPairList& pairs, TMatchRules rules, std::vector<uint32_t> acting)
    : FPairs(&pairs), FRules(rules), FIndex(pairs.Index(rules.IgnoreCase)) {
  std::vector<uint32_t> start = std::move(acting);
  if (FIndex) {
    start.insert(start.end(), FIndex->Always().begin(), FIndex->Always().end());
    if (FIndex->Longest() == 0) FIndex.reset();  // nothing to look for
  } else {
    start.clear();
    for (uint32_t p = 0; p < pairs.size(); ++p)
      if (!pairs[p].Search.empty()) start.push_back(p);  // an empty one never matches
  }
  AddSteps(start, true);
}

std::vector<uint32_t> TPairChain::Acting() const {
  std::vector<uint32_t> acting;
  for (const TStep& s : FSteps) acting.push_back(s.Index);
  return acting;
}

TPairChain::~TPairChain() = default;
TPairChain::TPairChain(TPairChain&&) noexcept = default;
TPairChain& TPairChain::operator=(TPairChain&&) noexcept = default;

size_t TPairChain::Slack() const {
  size_t n = FFirst.Held.size();
  for (const TStep& s : FSteps)
    n += s.Pair->Held() + (s.LineEnds ? TLineEndRepair::kSlack : 0) + s.After.Held.size();
  return n;
}

void TPairChain::AddSteps(std::vector<uint32_t>& pairs, bool fromStart) {
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  const auto byIndex = [](const TStep& s, uint32_t p) { return s.Index < p; };
  const size_t old = FSteps.size();
  for (const uint32_t p : pairs) {
    const auto it = std::lower_bound(FSteps.begin(), FSteps.begin() + old, p, byIndex);
    if (it != FSteps.begin() + old && it->Index == p) continue;  // acting already
    const TPairList::TView pair = (*FPairs)[p];
    TStep step;
    step.Index = p;
    step.Pair = std::make_unique<TPairStep>(pair, FRules);
    // Line ends can only have changed where one side holds CR or LF.
    if (HasLineBreak(pair.Search) || HasLineBreak(pair.Replacement))
      step.LineEnds = std::make_unique<TLineEndRepair>();
    // Nothing went on past a place that nothing went on past before it.
    step.After.FromStart = fromStart;
    FSteps.push_back(std::move(step));
  }
  if (FSteps.size() == old || old == 0) return;
  const auto first =
      std::lower_bound(FSteps.begin(), FSteps.begin() + old, FSteps[old].Index, byIndex);
  std::inplace_merge(first, FSteps.begin() + old, FSteps.end(),
                     [](const TStep& a, const TStep& b) { return a.Index < b.Index; });
}

// Looks for the pairs from From on in Text[Begin, end) within FRegions
// (relative to Begin, in order, possibly overlapping) and makes those found
// steps.
void TPairChain::Look(uint32_t from, bool fromStart, const std::u16string& text, size_t begin) {
  const size_t n = text.size() - begin;
  size_t a = 0, b = 0;
  const auto flush = [&] {
    if (b > a) FIndex->Find(text.data() + begin, a, b, from, FGroups);
  };
  for (const auto& [ra, rb] : FRegions) {
    const size_t e = std::min(rb, n);
    if (ra > b) {
      flush();
      a = ra;
    }
    b = std::max(b, e);
  }
  flush();
  FNew.clear();
  for (const uint32_t g : FGroups.Groups())
    for (const uint32_t* m = FIndex->MembersBegin(g); m != FIndex->MembersEnd(g); ++m)
      if (*m >= from) FNew.push_back(*m);
  FGroups.Clear();
  if (!FNew.empty()) AddSteps(FNew, fromStart);
}

void TPairChain::Hold(TLook& look, size_t keep, std::u16string& text, size_t begin, bool last) {
  if (last) return;
  const size_t n = text.size() - begin;
  keep = std::min(keep, n);
  // A step that starts acting in the next piece takes what it is given as
  // following no CR: a CR and its LF go on together.
  if (keep < n && text[text.size() - keep - 1] == u'\r') ++keep;
  if (keep < n) look.FromStart = false;
  look.Held.assign(text.data() + (text.size() - keep), keep);
  text.erase(text.size() - keep);
}

void TPairChain::LookAfter(size_t k, std::u16string& text, size_t& begin, bool last, bool whole) {
  TLook& look = FSteps[k].After;
  const size_t held = look.Held.size();
  PutInFront(text, begin, look.Held);
  const size_t n = text.size() - begin;
  const size_t reach = FIndex->Longest() - 1;
  const size_t grown = (*FPairs)[FSteps[k].Index].Replacement.size();
  // A later search text can only occur anew where it takes in a replaced
  // unit or spans a place where units were taken out.
  FRegions.clear();
  size_t lastEnd = 0;
  const bool changed = FChanges.First != kNone;
  const bool any = changed || look.Dirty;
  // Every later search text that may occur across a replacement must lie in
  // what is here; what went on before cannot be searched again.
  // For whole words, so must the units it is judged by.
  const size_t reachAll = FIndex->LongestOfAll() - 1;
  const size_t words = FRules.WholeWords ? kWordReach : 0;
  if (changed && !look.FromStart && held + FChanges.First < reachAll + words) FLost = true;
  if (whole || FChanges.Many) {
    FRegions.emplace_back(0, n);
    lastEnd = n;
  } else {
    size_t covered = 0;
    if (look.Dirty) {
      FRegions.emplace_back(0, held + reach);
      lastEnd = held;
      covered = held + reach;
    }
    for (const size_t r : FChanges.At) {
      const size_t at = r + held;
      FRegions.emplace_back(at > reach ? at - reach : 0, at + grown + reach);
      lastEnd = at + grown;
      covered += grown + 2 * reach;
    }
    if (covered > n) {
      FRegions.assign(1, {0, n});
    }
  }
  look.Dirty = false;
  if (any) Look(FSteps[k].Index + 1, look.FromStart, text, begin);
  // FSteps may have grown: K still names the same step.
  TLook& after = FSteps[k].After;
  if (!last) {
    after.Dirty = any && lastEnd + reach >= n;
    Hold(after, reach + reachAll + 1 + words, text, begin, last);
  }
}

size_t TPairChain::HeldAfter(const TStep& step) const {
  return (step.LineEnds ? step.LineEnds->Held() : 0) + step.After.Held.size();
}

bool TPairChain::Settled(uint64_t& in, uint64_t& out) const {
  // Every unit held back behind a step must be one that step put out
  // unchanged; then the held units are the input's last ones, as given.
  uint64_t behind = 0;
  for (size_t k = FSteps.size(); k > 0; --k) {
    const TStep& step = FSteps[k - 1];
    behind += HeldAfter(step);
    if (step.CleanTail < behind) return false;
    behind += step.Pair->Held();
  }
  behind += FFirst.Held.size();
  in = FIn - behind;
  out = FOut;
  return true;
}

void TPairChain::Run(std::u16string& text, size_t& begin, bool last, std::u16string& spare) {
  FIn += text.size() - begin;
  if (FIndex) {
    PutInFront(text, begin, FFirst.Held);
    FRegions.assign(1, {0, text.size() - begin});
    Look(0, FFirst.FromStart, text, begin);
    // Enough that a pair found here for the first time replaces no nearer to
    // the start of the piece than a search text reaches back, and for whole
    // words sees the units before what it finds.
    const size_t words = FRules.WholeWords ? kWordReach : 0;
    Hold(FFirst, FIndex->Longest() + FIndex->LongestOfAll() - 1 + words, text, begin, last);
  }
  for (size_t k = 0; k < FSteps.size(); ++k) {
    FChanges.Clear();
    TStep& step = FSteps[k];
    size_t clean = 0;
    const int64_t count =
        step.Pair->Run(text, begin, last, spare, FIndex ? &FChanges : nullptr, clean);
    if (count > 0) FFound = true;
    FCount += count;
    // What this step holds back after its pair comes before the piece's
    // result, so the units after the last change only grow by the result.
    uint64_t& tail = FSteps[k].CleanTail;
    tail = count > 0 ? clean : (tail > ~uint64_t{0} - clean ? ~uint64_t{0} : tail + clean);
    bool whole = false;
    if (step.LineEnds) {
      const size_t added = step.LineEnds->Run(text, begin, last, count == 0, spare);
      // Where line ends were added the positions no longer fit; the first
      // unit changed is no later than either first.
      if (added != TLineEndRepair::kNoneAdded) {
        FChanges.First = std::min(FChanges.First, added);
        tail = 0;  // somewhere in the piece: taken as its end
      }
      whole = FChanges.First != kNone;
    }
    if (FIndex) LookAfter(k, text, begin, last, whole);
  }
  FOut += text.size() - begin;
}

TPairList::TPairList() = default;
TPairList::TPairList(std::initializer_list<TPair> pairs) {
  for (const TPair& p : pairs) push_back(p);
}
TPairList::TPairList(const std::vector<TPair>& pairs) {
  for (const TPair& p : pairs) push_back(p);
}
TPairList::TPairList(const TPairList& other)
    : FTexts(other.FTexts), FOwn(other.FOwn), FBorrowed(other.FBorrowed) {}
TPairList::TPairList(TPairList&& other) noexcept
    : FTexts(std::move(other.FTexts)), FOwn(std::move(other.FOwn)), FBorrowed(other.FBorrowed) {
  other.clear();
}
TPairList& TPairList::operator=(const TPairList& other) {
  if (this != &other) {
    TPairList copy(other);
    *this = std::move(copy);
  }
  return *this;
}
TPairList& TPairList::operator=(TPairList&& other) noexcept {
  if (this != &other) {
    FTexts = std::move(other.FTexts);
    FOwn = std::move(other.FOwn);
    FBorrowed = other.FBorrowed;
    Forget();
    other.clear();
  }
  return *this;
}
TPairList::~TPairList() = default;

void TPairList::clear() {
  FTexts.clear();
  FOwn.clear();
  FBorrowed = {};
  Forget();
}

void TPairList::Forget() {
  // An index looks at the texts where they were; a chain that holds one
  // holds this list too, so none is in use here.
  const std::lock_guard<std::mutex> lock(FLock);
  FIndex[0].reset();
  FIndex[1].reset();
}

void TPairList::Borrow(std::u16string_view source) {
  FBorrowed = source;
}

TPairList::TText TPairList::Keep(std::u16string_view text) {
  const std::less<const char16_t*> before;
  if (!text.empty() && !FBorrowed.empty() && !before(text.data(), FBorrowed.data()) &&
      !before(FBorrowed.data() + FBorrowed.size(), text.data() + text.size()))
    return {reinterpret_cast<uintptr_t>(text.data()), text.size()};
  const TText t{FOwn.size(), text.size() | kOwned};
  FOwn.append(text);
  return t;
}

void TPairList::Add(std::u16string_view search, std::u16string_view replacement) {
  Forget();
  FTexts.push_back(Keep(search));
  FTexts.push_back(Keep(replacement));
}

std::shared_ptr<const TPairIndex> TPairList::Index(bool ignoreCase) const {
  size_t searches = 0;
  for (size_t i = 0; i < size() && searches < kIndexedPairs; ++i)
    if (!(*this)[i].Search.empty()) ++searches;
  if (searches < kIndexedPairs) return nullptr;
  const std::lock_guard<std::mutex> lock(FLock);
  std::shared_ptr<const TPairIndex>& index = FIndex[ignoreCase ? 1 : 0];
  if (!index) index = std::make_shared<const TPairIndex>(*this, ignoreCase);
  return index;
}

bool ApplyPairsToText(std::u16string& text, const TPairList& pairs, TMatchRules rules) {
  std::u16string spare;
  return ApplyPairsToText(text, pairs, rules, spare);
}

bool ApplyPairsToText(std::u16string& text, const TPairList& pairs, TMatchRules rules,
                      std::u16string& spare, std::vector<uint32_t>* acting, int64_t* count) {
  TPairChain chain(pairs, rules);
  size_t begin = 0;
  chain.Run(text, begin, true, spare);
  if (acting != nullptr) *acting = chain.Acting();
  if (count != nullptr) *count = chain.Count();
  return chain.Found();
}

}  // namespace tw
