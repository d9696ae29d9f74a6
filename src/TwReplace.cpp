// The replace-all routine: a fast skip to candidates, a KMP automaton that
// confirms them without looking back, and an in-place rewrite of the text.
#include "TwReplace.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "TwTextCase.h"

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

// Finds the occurrences of one pattern. Occurrences start only where the text
// holds a unit matching the pattern's first unit and, at a fixed distance, one
// matching a second pattern unit; the scan for such places runs eight units at
// a time.
// From there a KMP automaton reads each unit once, so no pattern, however
// repetitive, makes the search read the text more than a fixed number of times.
class TSearcher {
 public:
  TSearcher(std::u16string_view pattern, bool ignoreCase)
      : FMap(ignoreCase ? UpperTable() : nullptr), FLength(pattern.size()) {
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

  // Start of the first occurrence in T[From .. N), or kNone.
  size_t Next(const char16_t* t, size_t n, size_t from) const {
    return FMap ? NextIn<true>(t, n, from) : NextIn<false>(t, n, from);
  }

  // Reads T[From .. N) after a partial match of Q units that ended right
  // before From. Returns the position right after the first occurrence that
  // ends there (Q is then 0), or kNone when none does, with Q the partial
  // match that ends at N.
  size_t Resume(const char16_t* t, size_t n, size_t from, size_t& q) const {
    return FMap ? ResumeIn<true>(t, n, from, q) : ResumeIn<false>(t, n, from, q);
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
  size_t NextIn(const char16_t* t, size_t n, size_t from) const {
    const size_t m = FLength;
    if (m == 0 || n < m || from > n - m) return kNone;
    const char16_t* p = FPattern.data();
    size_t i = from;  // next unit to read
    size_t q = 0;     // pattern units matched right before I
    for (;;) {
      if (q == 0) {
        const size_t j = FindCandidate<Fold>(t, n, i);
        if (j == kNone) return kNone;
        if (m == 1) return j;
        if (FFail == nullptr) BuildFailure();
        i = j + 1;
        q = 1;
      }
      // Too little text left even for the longest partial match to complete.
      if (n - i < m - q) return kNone;
      const size_t need = m - q;
      size_t k = 0;
      while (k < need && Unit<Fold>(t[i + k]) == p[q + k]) ++k;
      i += k;
      q += k;
      if (q == m) return i - m;
      // T[I] ends the partial match; fall back along its borders.
      const char16_t c = Unit<Fold>(t[i]);
      do q = FFail[q - 1];
      while (q > 0 && p[q] != c);
      if (p[q] == c) ++q;
      ++i;
    }
  }

  template <bool Fold>
  size_t ResumeIn(const char16_t* t, size_t n, size_t from, size_t& q) const {
    const size_t m = FLength;
    if (m == 0) return kNone;
    const char16_t* p = FPattern.data();
    if (q > 0 && n - from >= m) {
      // A pending match on a periodic text may never fall back to nothing, so
      // that the automaton would read every unit from here on. Instead each
      // occurrence that may start in the pending units, longest first, is
      // checked against the units that follow (the scan's second unit
      // first); past a budget the automaton goes on as before.
      size_t budget = 2 * m;
      size_t b = q;
      while (b > 0 && budget > 0) {
        const size_t need = m - b;
        if (FOffset >= b && Unit<Fold>(t[from + FOffset - b]) != p[FOffset]) {
          --budget;
        } else {
          size_t k = 0;
          while (k < need && Unit<Fold>(t[from + k]) == p[b + k]) ++k;
          if (k == need) {
            q = 0;
            return from + need;
          }
          budget -= budget < k + 1 ? budget : k + 1;
          if (budget == 0) break;
        }
        b = FFail[b - 1];
      }
      if (b == 0) q = 0;  // none starts there
    }
    size_t i = from;
    while (i < n) {
      // In the last M - 1 units the scan cannot see a whole occurrence; there
      // every unit goes through the automaton, so that a partial match
      // reaching the end is known.
      bool tail = false;
      if (q == 0) {
        const size_t j = i + m <= n ? FindCandidate<Fold>(t, n, i) : kNone;
        if (j == kNone) {
          const size_t last = n - (m - 1 < n ? m - 1 : n);
          if (i < last) i = last;
          tail = true;
        } else if (m == 1) {
          return j + 1;
        } else {
          i = j + 1;
          q = 1;
        }
        if (FFail == nullptr) BuildFailure();
      }
      while (i < n) {
        const char16_t c = Unit<Fold>(t[i++]);
        while (q > 0 && p[q] != c) q = FFail[q - 1];
        if (p[q] == c) ++q;
        if (q == m) {
          q = 0;
          return i;
        }
        if (q == 0 && !tail) break;
      }
    }
    return kNone;
  }

  static constexpr size_t kSmall = 32;
  const char16_t* FMap;  // the upper-case table when case is ignored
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

  void Add(size_t at) {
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

// The occurrences from the one at FIRST on; COUNT gets their number.
TMatchSet FindAll(const TSearcher& searcher, const char16_t* t, size_t n, size_t first,
                  int64_t& count) {
  TMatchSet matches(n);
  count = 0;
  for (size_t at = first; at != kNone; at = searcher.Next(t, n, at + searcher.Length())) {
    matches.Add(at);
    ++count;
  }
  return matches;
}

// T with every occurrence in MATCHES replaced, in a new string of NEW_SIZE units.
std::u16string Rebuilt(const TMatchSet& matches, const char16_t* t, size_t n, size_t m,
                       std::u16string_view newPattern, size_t newSize) {
  std::u16string out;
  out.reserve(newSize);
  size_t from = 0;
  matches.ForEach([&](size_t p) {
    out.append(t + from, p - from);
    out.append(newPattern);
    from = p + m;
  });
  out.append(t + from, n - from);
  return out;
}

}  // namespace

size_t GrownSize(size_t n, uint64_t count, size_t extra) {
  const size_t limit = std::u16string().max_size();
  if (n > limit || (extra != 0 && count > (limit - n) / extra))
    throw std::length_error("Der Text würde zu lang");
  return n + static_cast<size_t>(count) * extra;
}

TReplaceResult ReplaceAll(std::u16string_view s, std::u16string_view oldPattern,
                          std::u16string_view newPattern, bool ignoreCase) {
  TReplaceResult r;
  const TSearcher searcher(oldPattern, ignoreCase);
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
    r.Result = Rebuilt(matches, t, n, m, newPattern,
                       GrownSize(n, static_cast<uint64_t>(r.Count), newPattern.size() - m));
    return r;
  }
  r.Result.reserve(n);
  size_t from = 0;
  while (at != kNone) {
    r.Result.append(t + from, at - from);
    r.Result.append(newPattern);
    from = at + m;
    ++r.Count;
    at = searcher.Next(t, n, from);
  }
  r.Result.append(t + from, n - from);
  return r;
}

int64_t ReplaceAllInPlace(std::u16string& s, std::u16string_view oldPattern,
                          std::u16string_view newPattern, bool ignoreCase) {
  std::u16string oldCopy, newCopy;
  oldPattern = Detached(oldPattern, s, oldCopy);
  newPattern = Detached(newPattern, s, newCopy);
  const TSearcher searcher(oldPattern, ignoreCase);
  const size_t n = s.size(), m = searcher.Length(), k = newPattern.size();
  size_t at = searcher.Next(s.data(), n, 0);
  if (at == kNone) return 0;
  int64_t count = 0;

  if (k <= m) {
    // Shrinking or equal: the writing end never overtakes the reading end.
    char16_t* t = s.data();
    size_t w = at, r = at;
    while (at != kNone) {
      CopyUnits(t + w, t + r, at - r);
      w += at - r;
      CopyUnits(t + w, newPattern.data(), k);
      w += k;
      r = at + m;
      ++count;
      at = searcher.Next(t, n, r);
    }
    CopyUnits(t + w, t + r, n - r);
    s.resize(w + (n - r));
    return count;
  }

  // Growing: find every occurrence first, then move each piece once.
  const TMatchSet matches = FindAll(searcher, s.data(), n, at, count);
  const size_t newSize = GrownSize(n, static_cast<uint64_t>(count), k - m);
  if (newSize <= s.capacity()) {
    s.resize(newSize);
    char16_t* t = s.data();
    size_t srcEnd = n, dstEnd = newSize;
    matches.ForEachReverse([&](size_t p) {
      const size_t tail = srcEnd - (p + m);
      CopyUnits(t + dstEnd - tail, t + p + m, tail);
      dstEnd -= tail + k;
      CopyUnits(t + dstEnd, newPattern.data(), k);
      srcEnd = p;
    });
  } else {
    // A larger string needs a new buffer anyway; filling it from the front
    // costs one pass less than growing S and filling it from the back.
    std::u16string out = Rebuilt(matches, s.data(), n, m, newPattern, newSize);
    s.swap(out);
  }
  return count;
}

struct TPieceSearcher::TImpl {
  TImpl(std::u16string_view pattern, bool ignoreCase)
      : Pattern(pattern), Searcher(Pattern, ignoreCase) {}
  std::u16string Pattern;  // the searcher may look at it
  TSearcher Searcher;
};

TPieceSearcher::TPieceSearcher(std::u16string_view pattern, bool ignoreCase)
    : F(new TImpl(pattern, ignoreCase)) {}

TPieceSearcher::~TPieceSearcher() = default;

size_t TPieceSearcher::Length() const {
  return F->Searcher.Length();
}

size_t TPieceSearcher::Next(const char16_t* t, size_t n, size_t from) {
  const size_t end = F->Searcher.Resume(t, n, from, FPending);
  return end == kNone ? npos : end;
}

}  // namespace tw
