// Line-end repair into Text form, one block of up to 16 units at a time, with
// the state carried from block to block and from piece to piece.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "TwTextEncoding.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tw {

// What a block needs to know of the units before it.
struct TLineEndState {
  bool PrevCR = false;  // the unit before was a CR
};

// Writes n units (n <= 16) whose CR and LF positions are given as masks,
// making every line end CR LF: a CR not followed by LF gains one, an LF not
// preceded by CR gains one. NextLF tells whether the unit after u[n-1] is an
// LF.
inline void RepairLineEnds(char16_t*& out, const char16_t* u, unsigned n, uint32_t cr, uint32_t lf,
                           TLineEndState& s, bool nextLF) {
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

// The lone CRs and LFs of a block with these masks: the units that
// RepairLineEnds adds.
inline unsigned LineEndFixes(unsigned n, uint32_t cr, uint32_t lf, const TLineEndState& s,
                             bool nextLF) {
  if ((cr | lf) == 0) return 0;
  const uint32_t lfAfter = (lf >> 1) | (static_cast<uint32_t>(nextLF) << (n - 1));
  const uint32_t crBefore = (cr << 1) | static_cast<uint32_t>(s.PrevCR);
  return static_cast<unsigned>(std::popcount((cr & ~lfAfter) | (lf & ~crBefore)));
}

// Brings a text that comes in pieces into Text form: every CR, LF and CR LF
// becomes CR LF, and a text that does not end with a line end gains one.
class TLineEndRepair {
 public:
  // Units put in front of a piece: a CR that ended the piece before, whose LF
  // may be the first unit of this one.
  static constexpr size_t kSlack = 1;
  // Repairs Text[Begin, end); Begin may move back by kSlack. A CR at the end
  // is held back for the next piece unless Last. Clean tells that the piece
  // is in Text form already (so only a held CR needs care). Spare is a buffer
  // that may be swapped with Text. Returns where in Text[Begin, end) the
  // first unit was added, at the latest, or kNoneAdded.
  static constexpr size_t kNoneAdded = ~size_t{0};
  size_t Run(std::u16string& text, size_t& begin, bool last, bool clean, std::u16string& spare);
  // Units held back for the next piece.
  size_t Held() const { return FHeldCR ? 1 : 0; }

 private:
  bool FHeldCR = false;
  bool FAny = false;     // some unit went on
  bool FEndsLF = false;  // the last unit that went on was an LF
};

// Text brought into Text form as one piece; a text in that form already is
// left as it is.
void RepairTextForm(std::u16string& text);

// What saving a file would do to its line ends besides its text: the save
// writes every line end as Saved, and one after a last line that has none.
struct TLineEndVerdict {
  TLineEnd Saved = TLineEnd::CrLf;
  bool OthersChanged = false;  // some line end of the file is not Saved
  bool FinalAdded = false;     // its last line has no line end
};

// Judges a file's own line ends from its bytes as they are read, mark
// included, before its encoding is known: CR and LF are the same bytes in
// UTF-8 and in every code page, and two bytes in either order of UTF-16.
class TLineEndJudge {
 public:
  void Add(const unsigned char* bytes, size_t size);
  // The file is read again from its first byte.
  void Reset() { *this = TLineEndJudge(); }
  TLineEndVerdict Verdict(TTextEncoding encoding, TLineEnd saved) const;

 private:
  struct TUnits {
    bool PrevCR = false, Others = false, LastEnds = false;
    uint64_t Count = 0;
    void Put(unsigned c);
  };
  TUnits FBytes, FLE, FBE;  // the bytes as units of one byte and of two
  uint64_t FSize = 0;
  unsigned char FFirst = 0;  // of a pair of bytes, while the second is missing
};

}  // namespace tw
