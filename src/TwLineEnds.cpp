// Line-end repair of texts in pieces and of whole texts: one scan that counts
// the line ends to add, and only where there are some a second that writes.
#include "TwLineEnds.h"

#include <utility>

namespace tw {

namespace {

// Calls F(units, count, cr, lf, state, nextLF) for the blocks of T[0, N).
template <class F>
void ForEachBlock(const char16_t* t, size_t n, F&& f) {
  TLineEndState s;
  for (size_t i = 0; i < n; i += 16) {
    const unsigned k = n - i >= 16 ? 16 : static_cast<unsigned>(n - i);
    uint32_t cr, lf;
    LineEndMasks(t + i, k, cr, lf);
    const bool nextLF = i + k < n && t[i + k] == u'\n';
    f(t + i, k, cr, lf, s, nextLF);
  }
}

}  // namespace

size_t TLineEndRepair::Run(std::u16string& text, size_t& begin, bool last, bool clean,
                           std::u16string& spare) {
  size_t added = kNoneAdded;
  if (FHeldCR) {
    FHeldCR = false;
    if (begin >= 1)
      text[--begin] = u'\r';
    else
      text.insert(begin, 1, u'\r');
    // In a piece in Text form the CR still needs its LF unless one follows.
    clean = clean && text.size() - begin > 1 && text[begin + 1] == u'\n';
  } else {
    // The unit before was no CR: a replacement before the piece may have
    // taken the CR of an LF that starts it.
    clean = clean && (text.size() == begin || text[begin] != u'\n');
  }
  size_t n = text.size() - begin;
  // What follows a CR at the end is not known yet.
  if (!last && n > 0 && text.back() == u'\r') {
    FHeldCR = true;
    text.pop_back();
    --n;
  }
  if (!clean) {
    size_t fixes = 0;
    const char16_t* t = text.data() + begin;
    ForEachBlock(t, n,
                 [&](const char16_t* u, unsigned k, uint32_t cr, uint32_t lf, TLineEndState& s,
                     bool nextLF) {
                   const unsigned f = LineEndFixes(k, cr, lf, s, nextLF);
                   if (f != 0 && fixes == 0) {
                     // The block's first line end: no fix comes before it.
                     const uint32_t ends = cr | lf;
                     added =
                         static_cast<size_t>(u - t) + static_cast<unsigned>(std::countr_zero(ends));
                   }
                   fixes += f;
                   s.PrevCR = (cr >> (k - 1)) & 1;
                 });
    if (fixes != 0) {
      spare.resize(begin + n + fixes);
      char16_t* o = spare.data() + begin;
      ForEachBlock(text.data() + begin, n,
                   [&](const char16_t* u, unsigned k, uint32_t cr, uint32_t lf, TLineEndState& s,
                       bool nextLF) { RepairLineEnds(o, u, k, cr, lf, s, nextLF); });
      text.swap(spare);
      n += fixes;
    }
  }
  if (n > 0) {
    FAny = true;
    FEndsLF = text.back() == u'\n';
  }
  if (last && FAny && !FEndsLF) {
    if (added == kNoneAdded) added = n;
    text += u"\r\n";
    FEndsLF = true;
  }
  return added;
}

void RepairTextForm(std::u16string& text) {
  TLineEndRepair repair;
  std::u16string spare;
  size_t begin = 0;
  repair.Run(text, begin, true, false, spare);
}

void TLineEndJudge::TUnits::Put(unsigned c) {
  // A CR not followed by an LF and an LF after no CR are lines ends other
  // than CR LF.
  if (PrevCR ? c != u'\n' : c == u'\n') Others = true;
  PrevCR = c == u'\r';
  LastEnds = c == u'\r' || c == u'\n';
  ++Count;
}

void TLineEndJudge::Add(const unsigned char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const unsigned b = bytes[i];
    FBytes.Put(b);
    if (FSize++ % 2 == 0) {
      FFirst = static_cast<unsigned char>(b);
    } else {
      FLE.Put(FFirst | (b << 8));
      FBE.Put((unsigned{FFirst} << 8) | b);
    }
  }
}

TLineEndVerdict TLineEndJudge::Verdict(TTextEncoding encoding, TLineEnd saved) const {
  const TUnits& u = encoding == TTextEncoding::Utf16LE   ? FLE
                    : encoding == TTextEncoding::Utf16BE ? FBE
                                                         : FBytes;
  // The mark holds neither a CR nor an LF.
  const uint64_t mark = encoding == TTextEncoding::Utf8 ? 3
                        : encoding == TTextEncoding::Utf16LE || encoding == TTextEncoding::Utf16BE
                            ? 1
                            : 0;
  TLineEndVerdict v;
  v.Saved = saved;
  // A file saved with LF holds no CR: its line ends are all LF already.
  v.OthersChanged = saved == TLineEnd::CrLf && (u.Others || u.PrevCR);
  v.FinalAdded = u.Count > mark && !u.LastEnds;
  return v;
}

}  // namespace tw
