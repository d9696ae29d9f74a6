// Line-end repair into Text form, one block of up to 16 units at a time, with
// the state carried from block to block and from piece to piece.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tw {

// What a block needs to know of the units before it.
struct TLineEndState {
  bool PrevCR = false;  // the unit before was a CR
  // That CR was given its LF already because what followed it was not known
  // then: an LF right after it is dropped.
  bool Closed = false;
};

// Writes n units (n <= 16) whose CR and LF positions are given as masks,
// making every line end CR LF: a CR not followed by LF gains one, an LF not
// preceded by CR gains one. NextLF tells whether the unit after u[n-1] is an
// LF; where that is not known yet it is false, and a CR at the end is closed.
inline void RepairLineEnds(char16_t*& out, const char16_t* u, unsigned n, uint32_t cr, uint32_t lf,
                           TLineEndState& s, bool nextLF) {
  if (s.Closed) {
    s.Closed = false;
    if (n > 0 && (lf & 1) != 0) {
      // The LF of a CR LF that was completed before.
      ++u, --n, cr >>= 1, lf >>= 1;
      s.PrevCR = false;
    }
  }
  if (n == 0) return;
  const uint32_t lfAfter = (lf >> 1) | (static_cast<uint32_t>(nextLF) << (n - 1));
  const uint32_t crBefore = (cr << 1) | static_cast<uint32_t>(s.PrevCR);
  const uint32_t loneCR = cr & ~lfAfter;
  const uint32_t loneLF = lf & ~crBefore;
  uint32_t fix = loneCR | loneLF;
  unsigned from = 0;
  while (fix != 0) {
    const unsigned k = static_cast<unsigned>(std::countr_zero(fix));
    fix &= fix - 1;
    if ((loneLF >> k) & 1) {
      std::memcpy(out, u + from, (k - from) * sizeof(char16_t));
      out += k - from;
      *out++ = u'\r';
      from = k;
    } else {
      std::memcpy(out, u + from, (k + 1 - from) * sizeof(char16_t));
      out += k + 1 - from;
      *out++ = u'\n';
      from = k + 1;
    }
  }
  std::memcpy(out, u + from, (n - from) * sizeof(char16_t));
  out += n - from;
  s.PrevCR = (cr >> (n - 1)) & 1;
  s.Closed = s.PrevCR && !nextLF;
}

// The CR and LF masks of up to 16 units.
inline void LineEndMasks(const char16_t* t, unsigned n, uint32_t& cr, uint32_t& lf) {
#if defined(__SSE2__)
  if (n == 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 8));
    const __m128i r = _mm_set1_epi16('\r'), l = _mm_set1_epi16('\n');
    cr = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, r), _mm_cmpeq_epi16(b, r))));
    lf = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, l), _mm_cmpeq_epi16(b, l))));
    return;
  }
#endif
  cr = lf = 0;
  for (unsigned j = 0; j < n; ++j) {
    cr |= static_cast<uint32_t>(t[j] == u'\r') << j;
    lf |= static_cast<uint32_t>(t[j] == u'\n') << j;
  }
}

// Whether a block with these masks comes out of RepairLineEnds as it is.
inline bool LineEndsInTextForm(unsigned n, uint32_t cr, uint32_t lf, const TLineEndState& s,
                               bool nextLF) {
  if ((cr | lf) == 0) return !s.Closed || n == 0;
  if (s.Closed && (lf & 1) != 0) return false;
  const uint32_t lfAfter = (lf >> 1) | (static_cast<uint32_t>(nextLF) << (n - 1));
  const uint32_t crBefore = (cr << 1) | static_cast<uint32_t>(s.PrevCR);
  return ((cr & ~lfAfter) | (lf & ~crBefore)) == 0;
}

}  // namespace tw
