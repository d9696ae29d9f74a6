// The raw-byte check of a file against the run's search texts: a scan for the
// rarest bytes of each search text, confirmed unit by unit around each hit.
#include "TwPrefilter.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "TwCodePage.h"
#include "TwReplace.h"
#include "TwTextCodec.h"
#include "TwTextEncoding.h"

namespace tw {
namespace {

inline bool IsSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}

// The Windows-1252 byte of every unit that has one, -1 for the rest; taken
// from the decoder itself, so that both agree on every byte.
struct TAnsiBytes {
  int16_t Of[65536];
  TAnsiBytes() {
    std::fill(Of, Of + 65536, static_cast<int16_t>(-1));
    for (int b = 0; b < 256; ++b) {
      char16_t unit = static_cast<char16_t>(b);
      if (b >= 0x80) {
        std::u16string text;
        TTextEncoding enc;
        DecodeText(std::string(1, static_cast<char>(b)), TNoMarkRule::Windows1252, text, enc);
        unit = text[0];
      }
      Of[unit] = static_cast<int16_t>(b);
    }
  }
};

const TAnsiBytes& AnsiBytes() {
  static const TAnsiBytes table;
  return table;
}

// How often a byte is expected in ordinary text (German or English, in any of
// the encodings), in rough parts per thousand: the scan looks for the bytes
// with the lowest sum, so that it stops at as few places as possible.
uint32_t ByteCost(unsigned char b) {
  // a to z
  static constexpr uint8_t kLower[26] = {65, 19, 27, 48, 160, 16, 30, 45, 75, 3,  12, 35, 25,
                                         98, 25, 8,  1,  70,  70, 60, 40, 7,  19, 1,  1,  11};
  if (b >= 'a' && b <= 'z') return kLower[b - 'a'];
  if (b >= 'A' && b <= 'Z') return kLower[b - 'A'] / 8 + 2;
  if (b >= '0' && b <= '9') return 10;
  if (b == ' ') return 180;
  if (b == 0) return 250;  // every other byte of UTF-16 text
  if (b == '\r' || b == '\n') return 20;
  if (b == '.' || b == ',') return 15;
  if (b < 0x80) return 4;
  if (b == 0xC3) return 40;  // the lead byte of umlauts and most Latin letters in UTF-8
  if (b < 0xC0) return 8;
  return 3;
}

inline bool Equal(const unsigned char* d, const uint8_t* e, unsigned n) {
  for (unsigned i = 0; i < n; ++i)
    if (d[i] != e[i]) return false;
  return true;
}

// Strict UTF-8 as the decoder takes it: no overlong form, no surrogate,
// nothing above U+10FFFF.
bool ValidUtf8(const unsigned char* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    if (n - i >= 8) {
      uint64_t v;
      std::memcpy(&v, p + i, 8);
      if ((v & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    unsigned len;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len || p[i + 1] < lo || p[i + 1] > hi) return false;
    for (unsigned k = 2; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// The first position from From on whose byte is among Scan[0, Count), or N.
size_t NextScan(const unsigned char* d, size_t n, size_t from, const uint8_t* scan,
                unsigned count) {
  if (from >= n) return n;
  if (count == 1) {
    const void* p = std::memchr(d + from, scan[0], n - from);
    return p == nullptr ? n : static_cast<size_t>(static_cast<const unsigned char*>(p) - d);
  }
  size_t i = from;
#if defined(__SSE2__)
  const __m128i s0 = _mm_set1_epi8(static_cast<char>(scan[0]));
  const __m128i s1 = _mm_set1_epi8(static_cast<char>(scan[1]));
  const __m128i s2 = _mm_set1_epi8(static_cast<char>(scan[count > 2 ? 2 : 0]));
  const __m128i s3 = _mm_set1_epi8(static_cast<char>(scan[count > 3 ? 3 : 0]));
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, s0), _mm_cmpeq_epi8(v, s1)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, s2), _mm_cmpeq_epi8(v, s3)));
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (m != 0) return i + static_cast<unsigned>(__builtin_ctz(m));
  }
#endif
  for (; i < n; ++i)
    for (unsigned k = 0; k < count; ++k)
      if (d[i] == scan[k]) return i;
  return n;
}

}  // namespace

TPrefilter::TPrefilter(bool ignoreCase, const TCodePage* codePage)
    : FIgnoreCase(ignoreCase), FCodePage(codePage) {}

std::u16string_view TPrefilter::Variants(const char16_t& c) const {
  return FIgnoreCase ? SameUpperUnits(c) : std::u16string_view(&c, 1);
}

unsigned TPrefilter::Encode(char16_t c, TForm form, unsigned char* out) const {
  switch (form) {
    case kUtf8:
      if (c < 0x80) {
        out[0] = static_cast<unsigned char>(c);
        return 1;
      }
      if (c < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
      }
      if (IsSurrogate(c)) return 0;  // only ever half of a four-byte sequence
      out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
      out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      return 3;
    case kAnsi: {
      // A code page of two-byte characters never comes here: every file
      // without a mark goes to the full path then.
      const int b = FCodePage != nullptr ? FCodePage->BytesOf(c) : AnsiBytes().Of[c];
      if (b > 0xFF) return 0;
      if (b < 0) return 0;
      out[0] = static_cast<unsigned char>(b);
      return 1;
    }
    case kUtf16LE:
      out[0] = static_cast<unsigned char>(c & 0xFF);
      out[1] = static_cast<unsigned char>(c >> 8);
      return 2;
    case kUtf16BE:
      out[0] = static_cast<unsigned char>(c >> 8);
      out[1] = static_cast<unsigned char>(c & 0xFF);
      return 2;
    case kForms:
      break;
  }
  return 0;
}

void TPrefilter::Add(std::u16string_view search) {
  if (search.empty()) return;  // never matches
  // A list the chain indexes is looked for in the decoded text at once,
  // which costs less than a scan of the bytes for each of its search texts.
  if (FOff || FUnits.size() + search.size() > kMaxUnits || FSearches.size() + 1 >= kIndexedPairs) {
    FOff = true;
    return;
  }
  const uint32_t base = static_cast<uint32_t>(FUnits.size());
  FUnits.append(search);
  const std::u16string_view text(FUnits.data() + base, search.size());
  TSearch s;
  for (int f = 0; f < kForms; ++f) {
    const TForm form = static_cast<TForm>(f);
    for (const char16_t c : text) {
      TVariants v;
      for (const char16_t u : Variants(c)) {
        unsigned char b[3];
        const unsigned len = Encode(u, form, b);
        if (len == 0) continue;  // this unit cannot be in such a file
        if (v.Count == 4) {
          // No upper-case form has more than four units; should a table
          // ever have them, the check gives up rather than miss one.
          FOff = true;
          return;
        }
        v.Length[v.Count] = static_cast<uint8_t>(len);
        std::copy(b, b + len, v.Bytes[v.Count++]);
      }
      FVariants[f].push_back(v);
    }
    BuildForm(s, text, form);
  }
  s.AnsiInUtf8 = AnsiInUtf8(s);
  FSearches.push_back(s);
}

void TPrefilter::BuildForm(TSearch& s, std::u16string_view text, TForm form) {
  const uint32_t base = static_cast<uint32_t>(text.data() - FUnits.data());
  s.First[form] = s.Last[form] = static_cast<uint32_t>(FSegments.size());
  // A line end in the file's text is CR LF whatever the file holds, so a
  // search text's CR and LF can match any line end: the segments between
  // them are what must occur as they are.
  auto breaks = [&](char16_t c) {
    for (const char16_t v : Variants(c))
      if (v == u'\r' || v == u'\n') return true;
    return form == kUtf8 && IsSurrogate(c);
  };
  size_t i = 0;
  while (i < text.size()) {
    if (breaks(text[i])) {
      ++i;
      continue;
    }
    size_t e = i;
    while (e < text.size() && !breaks(text[e])) ++e;
    TSegment g;
    g.Begin = base + static_cast<uint32_t>(i);
    g.End = base + static_cast<uint32_t>(e);
    uint32_t best = UINT32_MAX;
    for (size_t j = i; j < e; ++j) {
      // Each variant's rarest byte; the unit's cost is the sum over its variants.
      const TVariants& v = FVariants[form][base + j];
      uint8_t scan[4];
      unsigned count = 0;
      uint32_t cost = 0;
      for (unsigned w = 0; w < v.Count; ++w) {
        const uint8_t* b = v.Bytes[w];
        unsigned k = 0;
        for (unsigned q = 1; q < v.Length[w]; ++q)
          if (ByteCost(b[q]) < ByteCost(b[k])) k = q;
        bool known = false;
        for (unsigned q = 0; q < count; ++q) known = known || scan[q] == b[k];
        if (known) continue;
        scan[count++] = b[k];
        cost += ByteCost(b[k]);
      }
      if (count == 0) {
        // No variant of this unit can be in such a file: the text never occurs.
        s.Never[form] = true;
        FSegments.resize(s.First[form]);
        s.Last[form] = s.First[form];
        return;
      }
      if (cost < best) {
        best = cost;
        g.Anchor = base + static_cast<uint32_t>(j);
        g.ScanCount = static_cast<uint8_t>(count);
        std::copy(scan, scan + count, g.Scan);
        g.Cost = cost;
      }
    }
    ChoosePair(g, form);
    FSegments.push_back(g);
    i = e;
  }
  s.Last[form] = static_cast<uint32_t>(FSegments.size());
  std::sort(FSegments.begin() + s.First[form], FSegments.end(),
            [](const TSegment& a, const TSegment& b) { return a.Cost < b.Cost; });
}

// The distinct first bytes of a unit's variants, and their cost.
static uint32_t FirstBytes(const uint8_t (&bytes)[4][3], unsigned variants, uint8_t* first,
                           uint8_t& count) {
  uint32_t cost = 0;
  count = 0;
  for (unsigned w = 0; w < variants; ++w) {
    bool known = false;
    for (unsigned q = 0; q < count; ++q) known = known || first[q] == bytes[w][0];
    if (known) continue;
    first[count++] = bytes[w][0];
    cost += ByteCost(bytes[w][0]);
  }
  return cost;
}

void TPrefilter::ChoosePair(TSegment& g, TForm form) const {
  const TVariants* v = FVariants[form].data();
  // Two units at a fixed distance: every unit from the first up to the
  // second has variants of one length. Only near ones are tried, so that a
  // long search text costs time in proportion to its length.
  constexpr uint32_t kSpan = 32;
  uint64_t best = UINT64_MAX;
  for (uint32_t a = g.Begin; a + 1 < g.End; ++a) {
    uint8_t fa[4], na;
    const uint64_t ca = FirstBytes(v[a].Bytes, v[a].Count, fa, na);
    uint32_t distance = 0;
    for (uint32_t b = a + 1; b < g.End && b <= a + kSpan; ++b) {
      const TVariants& prev = v[b - 1];
      bool fixed = true;
      for (unsigned w = 1; w < prev.Count; ++w) fixed = fixed && prev.Length[w] == prev.Length[0];
      if (!fixed) break;
      distance += prev.Length[0];
      uint8_t fb[4], nb;
      const uint64_t cost = ca * FirstBytes(v[b].Bytes, v[b].Count, fb, nb);
      if (cost < best) {
        best = cost;
        g.Pair = true;
        g.Anchor = a;
        g.Distance = distance;
        g.FirstCount = na;
        g.SecondCount = nb;
        std::copy(fa, fa + 4, g.First);
        std::copy(fb, fb + 4, g.Second);
        g.Cost = static_cast<uint32_t>(cost / 1000);  // parts per thousand of one place
      }
    }
  }
}

bool TPrefilter::AnsiInUtf8(const TSearch& s) const {
  if (s.Never[kAnsi]) return true;
  if (s.Last[kAnsi] - s.First[kAnsi] != s.Last[kUtf8] - s.First[kUtf8]) return false;
  // With the same segments, a Windows-1252 occurrence is one in UTF-8 when
  // the bytes it may hold are all ASCII: those are the same in both.
  for (uint32_t k = 0; k < s.Last[kAnsi] - s.First[kAnsi]; ++k) {
    const TSegment& x = FSegments[s.First[kAnsi] + k];
    const TSegment& y = FSegments[s.First[kUtf8] + k];
    if (x.Begin != y.Begin || x.End != y.End) return false;
    for (uint32_t j = x.Begin; j < x.End; ++j) {
      const TVariants& v = FVariants[kAnsi][j];
      for (unsigned w = 0; w < v.Count; ++w)
        if (v.Bytes[w][0] >= 0x80) return false;
    }
  }
  return true;
}

bool TPrefilter::Extend(const TSegment& g, TForm form, const unsigned char* d, size_t n,
                        size_t begin, size_t end) const {
  const TVariants* variants = FVariants[form].data();
  // The units before the anchor, right to left. The encodings of different
  // units are neither prefixes nor suffixes of one another, so at most one
  // variant fits at each place.
  for (uint32_t j = g.Anchor; j-- > g.Begin;) {
    const TVariants& v = variants[j];
    unsigned w = 0;
    while (w < v.Count &&
           (v.Length[w] > begin || !Equal(d + begin - v.Length[w], v.Bytes[w], v.Length[w])))
      ++w;
    if (w == v.Count) return false;
    begin -= v.Length[w];
  }
  for (uint32_t j = g.Anchor + 1; j < g.End; ++j) {
    const TVariants& v = variants[j];
    unsigned w = 0;
    while (w < v.Count && (v.Length[w] > n - end || !Equal(d + end, v.Bytes[w], v.Length[w]))) ++w;
    if (w == v.Count) return false;
    end += v.Length[w];
  }
  // UTF-16 units start at even offsets.
  return (form != kUtf16LE && form != kUtf16BE) || begin % 2 == 0;
}

size_t TPrefilter::PairPlace(const TSegment& g, TForm form, const unsigned char* d, size_t n,
                             size_t from) const {
  if (n <= g.Distance) return n;
  const size_t last = n - g.Distance;  // places from 0 to before this can start
  const TVariants& v = FVariants[form][g.Anchor];
  // A place whose first bytes fit: the whole segment is compared there.
  auto confirm = [&](size_t s) {
    for (unsigned w = 0; w < v.Count; ++w) {
      const unsigned len = v.Length[w];
      if (len <= n - s && Equal(d + s, v.Bytes[w], len)) return Extend(g, form, d, n, s, s + len);
    }
    return false;
  };
  auto in = [](uint8_t b, const uint8_t* set, unsigned count) {
    for (unsigned k = 0; k < count; ++k)
      if (set[k] == b) return true;
    return false;
  };
  size_t i = from;
#if defined(__SSE2__)
  auto set = [](const uint8_t* b, unsigned count, __m128i* out) {
    for (unsigned k = 0; k < 4; ++k)
      out[k] = _mm_set1_epi8(static_cast<char>(b[k < count ? k : 0]));
  };
  __m128i fa[4], fb[4];
  set(g.First, g.FirstCount, fa);
  set(g.Second, g.SecondCount, fb);
  auto hits = [](__m128i x, const __m128i* s) {
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, s[0]), _mm_cmpeq_epi8(x, s[1])),
                        _mm_or_si128(_mm_cmpeq_epi8(x, s[2]), _mm_cmpeq_epi8(x, s[3])));
  };
  for (; i + 16 <= last; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + g.Distance));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(hits(x, fa), hits(y, fb))));
    for (; m != 0; m &= m - 1) {
      const size_t at = i + static_cast<unsigned>(__builtin_ctz(m));
      if (confirm(at)) return at;
    }
  }
#endif
  for (; i < last; ++i)
    if (in(d[i], g.First, g.FirstCount) && in(d[i + g.Distance], g.Second, g.SecondCount) &&
        confirm(i))
      return i;
  return n;
}

bool TPrefilter::SegmentOccurs(const TSegment& g, TForm form, const unsigned char* d,
                               size_t n) const {
  return SegmentPlace(g, form, d, n, 0) < n;
}

size_t TPrefilter::SegmentPlace(const TSegment& g, TForm form, const unsigned char* d, size_t n,
                                size_t from) const {
  if (g.Pair) return PairPlace(g, form, d, n, from);
  const TVariants& v = FVariants[form][g.Anchor];
  for (size_t p = NextScan(d, n, from, g.Scan, g.ScanCount); p < n;
       p = NextScan(d, n, p + 1, g.Scan, g.ScanCount)) {
    // The anchor's variants whose bytes hold the byte found.
    for (unsigned w = 0; w < v.Count; ++w) {
      const unsigned len = v.Length[w];
      for (unsigned k = 0; k < len; ++k) {
        if (v.Bytes[w][k] != d[p] || k > p || p - k + len > n || !Equal(d + p - k, v.Bytes[w], len))
          continue;
        if (Extend(g, form, d, n, p - k, p - k + len)) return p - k;
      }
    }
  }
  return n;
}

bool TPrefilter::MayOccur(const TSearch& s, TForm form, const unsigned char* d, size_t n) const {
  if (s.Never[form]) return false;
  // Line ends only: every text that is not empty ends with one.
  if (s.First[form] == s.Last[form]) return n > 0;
  for (uint32_t k = s.First[form]; k < s.Last[form]; ++k)
    if (!SegmentOccurs(FSegments[k], form, d, n)) return false;
  return true;
}

bool TPrefilter::HasPlaces() const {
  if (FOff) return false;
  for (const TSearch& s : FSearches)
    if (!s.Never[kUtf8] && s.First[kUtf8] == s.Last[kUtf8]) return false;
  return true;
}

size_t TPrefilter::NextPlace(size_t k, const unsigned char* d, size_t n, size_t from) const {
  const TSearch& s = FSearches[k];
  if (s.Never[kUtf8]) return n;
  // Every occurrence holds each segment; the first is the most selective.
  return SegmentPlace(FSegments[s.First[kUtf8]], kUtf8, d, n, from);
}

bool TPrefilter::MayFailInCodePage(const unsigned char* d, size_t n) const {
  // In a code page of two-byte characters whether a byte is a character of
  // its own or the second byte of one depends on all bytes before it, so the
  // bytes of a search text could stand anywhere: every such file goes to the
  // full path, as the simple choice that can never pass over a change.
  if (FCodePage->DoubleByte() || !FCodePage->Usable()) return true;
  for (size_t i = 0; i < n; ++i) {
    if (n - i >= 8) {
      uint64_t v;
      std::memcpy(&v, d + i, 8);
      if ((v & 0x8080808080808080ull) == 0) {
        i += 7;
        continue;
      }
    }
    if (d[i] >= 0x80 && FCodePage->Unit(d[i]) == TCodePage::kNone) return true;
  }
  return false;
}

bool TPrefilter::MayChange(std::string_view bytes) const {
  if (FOff) return true;
  const unsigned char* d = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  // The marks in the order the loader tries them.
  if (n >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) {
    for (const TSearch& s : FSearches)
      if (MayOccur(s, kUtf8, d + 3, n - 3)) return true;
    // Invalid UTF-8 after the mark fails to load: that error is reported.
    return !ValidUtf8(d + 3, n - 3);
  }
  const bool le = n >= 2 && d[0] == 0xFF && d[1] == 0xFE;
  const bool be = !le && n >= 2 && d[0] == 0xFE && d[1] == 0xFF;
  if (le || be) {
    if (n % 2 != 0) return true;  // an odd length fails to load
    for (const TSearch& s : FSearches)
      if (MayOccur(s, le ? kUtf16LE : kUtf16BE, d + 2, n - 2)) return true;
    return false;
  }
  // A file the code page may refuse goes to the full path, which reports it.
  if (FCodePage != nullptr && MayFailInCodePage(d, n)) return true;
  // Without a mark the file is UTF-8 when it is valid UTF-8, else
  // Windows-1252 or the code page: either reading may be the one, so both are
  // looked at.
  for (const TSearch& s : FSearches) {
    if (MayOccur(s, kUtf8, d, n)) return true;
    if (!s.AnsiInUtf8 && MayOccur(s, kAnsi, d, n)) return true;
  }
  return false;
}

}  // namespace tw
