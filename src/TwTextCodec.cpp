// The text codecs: mark detection, the strict UTF-8 decoder and encoder with
// their SSE2/SSSE3 block paths, Windows-1252 and UTF-16 both ways, and
// line-end repair in the same pass, so that a file's bytes become its Text
// form in one pass and the text becomes bytes again in one pass.
#include "TwTextCodec.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

#include "TwCodePage.h"
#include "TwErrors.h"
#include "TwLineEnds.h"

namespace tw {

namespace {

constexpr char16_t CR = u'\r';
constexpr char16_t LF = u'\n';

// Windows-1252 bytes 80 to 9F; the five it leaves undefined map to the C1
// control of the same value so that every byte survives a load and a save.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

inline char16_t Cp1252ToUnit(unsigned char b) {
  return b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
}

// The byte for a unit, or -1 when Windows-1252 cannot hold it.
inline int UnitToCp1252(char16_t c) {
  if (c < 0x80 || c >= 0xA0) {
    if (c <= 0xFF) return c;
    for (int i = 0; i < 32; ++i)
      if (kCp1252High[i] == c) return 0x80 + i;
    return -1;
  }
  return kCp1252High[c - 0x80] == c ? c : -1;
}

// One character of a code page of the system at P: a byte of its own, or a
// lead byte and the one after it. False (nothing moved) when the code page
// has no such character, or the file ends after a lead byte.
inline bool DecodeCodePageChar(const TCodePage& cp, const unsigned char*& p,
                               const unsigned char* end, char16_t*& o) {
  const unsigned char b = *p;
  char16_t u;
  if (cp.IsLead(b)) {
    if (end - p < 2) return false;
    u = cp.PairUnit(b, p[1]);
    if (u == TCodePage::kNone) return false;
    p += 2;
  } else {
    u = cp.Unit(b);
    if (u == TCodePage::kNone) return false;
    ++p;
  }
  *o++ = u;
  return true;
}

// What the bytes of 80 and above are read as.
enum class THigh { Cp1252, Utf8, CodePage };

// Decoded units go through a small buffer into the text, so the text is
// written once and never zero-filled first; or, for a text read in pieces,
// to the receiver of the pieces.
class TUnitSink {
 public:
  static constexpr size_t kChunk = 4096;
  explicit TUnitSink(std::u16string& out) : FOut(&out) {}
  explicit TUnitSink(TTextPieces& pieces) : FPieces(&pieces) {}
  // Room for at least 64 more units.
  char16_t*& Pos() { return FPos; }
  // The position in a local the compiler can keep in a register while a
  // decoder runs; handed back at the end of the scope.
  struct TLocalPos {
    explicit TLocalPos(TUnitSink& sink) : Sink(sink), O(sink.FPos) {}
    ~TLocalPos() { Sink.FPos = O; }
    TLocalPos(const TLocalPos&) = delete;
    TLocalPos& operator=(const TLocalPos&) = delete;
    TUnitSink& Sink;
    char16_t* O;
  };
  void Room() {
    if (FPos >= FBuf + kChunk) Flush();
  }
  // Room() for a decoder that keeps the position in a local: O is taken
  // back and handed out again.
  void Room(char16_t*& o) {
    if (o >= FBuf + kChunk) {
      FPos = o;
      Flush();
      o = FPos;
    }
  }
  void Flush() {
    const size_t n = static_cast<size_t>(FPos - FBuf);
    if (n == 0) return;
    FLast = FPos[-1];
    FAny = true;
    if (FOut != nullptr)
      FOut->append(FBuf, n);
    else
      FPieces->Piece(FBuf, n);
    FPos = FBuf;
  }
  // Whole lines in their bytes, after the units so far.
  void PassBytes(const unsigned char* bytes, size_t size) {
    Flush();
    FPieces->Bytes(bytes, size);
    FLast = LF;
    FAny = true;
  }
  // Units not flushed yet are dropped, and the text counts as empty again.
  void Discard() {
    FPos = FBuf;
    FAny = false;
  }
  // The end of the text: a non-empty text that does not end with LF gains CR LF.
  void Finish() {
    Flush();
    if (FAny && FLast != LF) {
      *FPos++ = CR;
      *FPos++ = LF;
      Flush();
    }
  }

 private:
  std::u16string* FOut = nullptr;
  TTextPieces* FPieces = nullptr;
  char16_t FBuf[kChunk + 64];
  char16_t* FPos = FBuf;
  char16_t FLast = 0;
  bool FAny = false;
};

// Units of at most 16 ASCII bytes, with their CR and LF masks.
inline void WidenBytes(const unsigned char* p, unsigned n, char16_t* u, uint32_t& cr,
                       uint32_t& lf) {
  cr = lf = 0;
  for (unsigned i = 0; i < n; ++i) {
    u[i] = p[i];
    cr |= static_cast<uint32_t>(p[i] == '\r') << i;
    lf |= static_cast<uint32_t>(p[i] == '\n') << i;
  }
}

// One step of the decoder below: a block of up to 16 bytes from P, its
// leading ASCII run, then the run of bytes of 80 and above after it (in a
// code page of two-byte characters the byte after a lead byte belongs to it,
// whatever its value). False on invalid UTF-8, or on bytes the code page CP
// has no character for.
template <THigh High>
[[gnu::always_inline]] inline bool DecodeStep(const unsigned char*& p, const unsigned char* stop,
                                              const unsigned char* end, TUnitSink& sink,
                                              char16_t*& o, TLineEndState& le, char16_t* u,
                                              const TCodePage* cp) {
  const size_t rem = static_cast<size_t>(stop - p);
  const unsigned n = rem >= 16 ? 16 : static_cast<unsigned>(rem);
  unsigned ascii;  // leading ASCII bytes of this block
#if defined(__SSE2__)
  if (n == 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const uint32_t high = static_cast<uint32_t>(_mm_movemask_epi8(v));
    ascii = high != 0 ? static_cast<unsigned>(std::countr_zero(high)) : 16;
    const uint32_t m = ascii == 16 ? 0xFFFF : (1u << ascii) - 1;
    const uint32_t cr =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')))) & m;
    const uint32_t lf =
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))) & m;
    const __m128i zero = _mm_setzero_si128();
    if ((cr | lf) == 0) {
      // The units past the ASCII run are overwritten by what follows.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
      o += ascii;
      if (ascii > 0) le = {};
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(u + 8), _mm_unpackhi_epi8(v, zero));
      const bool nextLF = p + ascii < end && p[ascii] == '\n';
      RepairLineEnds(o, u, ascii, cr, lf, le, nextLF);
    }
  } else
#endif
  {
    ascii = 0;
    while (ascii < n && p[ascii] < 0x80) ++ascii;
    if (ascii > 0) {
      uint32_t cr, lf;
      WidenBytes(p, ascii, u, cr, lf);
      const bool nextLF = p + ascii < end && p[ascii] == '\n';
      RepairLineEnds(o, u, ascii, cr, lf, le, nextLF);
    }
  }
  p += ascii;
  if (ascii < n) {
    // A run of bytes of 80 and above; none of them is a line end.
    le = {};
    while (p < stop && *p >= 0x80) {
      sink.Room(o);
      if constexpr (High == THigh::Utf8) {
        if (!DecodeUtf8Sequence(p, end, o)) return false;
      } else if constexpr (High == THigh::CodePage) {
        if (!DecodeCodePageChar(*cp, p, end, o)) return false;
      } else {
        *o++ = Cp1252ToUnit(*p++);
      }
    }
  }
  return true;
}

// Decodes bytes as UTF-8, Windows-1252 or in the code page CP into Text
// form, from P up to Stop; bytes up to End may be read to see what follows.
// Returns where to go on (a sequence may end past Stop), or nullptr on
// invalid UTF-8 or bytes the code page has no character for.
template <THigh High>
const unsigned char* DecodeBytes(const unsigned char* p, const unsigned char* stop,
                                 const unsigned char* end, TUnitSink& sink, TLineEndState& le,
                                 const TCodePage* cp = nullptr) {
  TUnitSink::TLocalPos pos(sink);
  char16_t*& o = pos.O;
  char16_t u[16];
  while (p < stop) {
    sink.Room(o);
    if (!DecodeStep<High>(p, stop, end, sink, o, le, u, cp)) return nullptr;
  }
  return p;
}

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define TW_SHUFFLE_CODEC 1

// Shuffles that gather the 16-bit lanes named by an 8-bit mask to the front
// (the rest zero): the units kept from eight UTF-8 bytes.
struct TGatherTable {
  alignas(16) unsigned char Lanes[256][16];
  constexpr TGatherTable() : Lanes() {
    for (unsigned m = 0; m < 256; ++m) {
      unsigned k = 0;
      for (unsigned j = 0; j < 8; ++j)
        if ((m >> j) & 1) {
          Lanes[m][k++] = static_cast<unsigned char>(2 * j);
          Lanes[m][k++] = static_cast<unsigned char>(2 * j + 1);
        }
      while (k < 16) Lanes[m][k++] = 0x80;
    }
  }
};
constexpr TGatherTable kGather;

const bool kHasSsse3 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
}();

// UTF-8 as DecodeBytes<true> does it, with 16-byte blocks of ASCII and
// complete two-byte sequences (Latin-1 and the like) decoded at once; every
// other block, and every invalid byte, goes the general way.
__attribute__((target("ssse3,popcnt"))) const unsigned char* DecodeUtf8Ssse3(
    const unsigned char* p, const unsigned char* stop, const unsigned char* end, TUnitSink& sink,
    TLineEndState& le) {
  TUnitSink::TLocalPos pos(sink);
  char16_t*& o = pos.O;
  alignas(16) char16_t u[16];
  const __m128i zero = _mm_setzero_si128();
  while (p < stop) {
    sink.Room(o);
    if (stop - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const uint32_t high = static_cast<uint32_t>(_mm_movemask_epi8(v));
      // Pure ASCII takes the same way: whether a block holds an umlaut is
      // too irregular a branch to guess.
      {
        // With the top bit flipped, signed order is byte order: leads C2..DF,
        // continuations 80..BF.
        const __m128i s = _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80)));
        const uint32_t lead = static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(
            _mm_cmpgt_epi8(s, _mm_set1_epi8(0x41)), _mm_cmpgt_epi8(_mm_set1_epi8(0x60), s))));
        const uint32_t cont = static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(
            _mm_cmpgt_epi8(s, _mm_set1_epi8(-1)), _mm_cmpgt_epi8(_mm_set1_epi8(0x40), s))));
        // A lead in the last byte is left to the next block.
        const unsigned take = (lead & 0x8000) != 0 ? 15 : 16;
        const uint32_t whole = take == 16 ? 0xFFFF : 0x7FFF;
        if (((~high & 0xFFFF) | lead | cont) == 0xFFFF && cont == ((lead & whole) << 1)) {
          const __m128i nx = _mm_srli_si128(v, 1);
          const __m128i x0 = _mm_unpacklo_epi8(v, zero), x1 = _mm_unpackhi_epi8(v, zero);
          const __m128i y0 = _mm_unpacklo_epi8(nx, zero), y1 = _mm_unpackhi_epi8(nx, zero);
          const __m128i lo5 = _mm_set1_epi16(0x1F), lo6 = _mm_set1_epi16(0x3F);
          const __m128i bf = _mm_set1_epi16(0xBF);
          auto unit = [&](__m128i x, __m128i y) {
            const __m128i two =
                _mm_or_si128(_mm_slli_epi16(_mm_and_si128(x, lo5), 6), _mm_and_si128(y, lo6));
            const __m128i isLead = _mm_cmpgt_epi16(x, bf);
            return _mm_or_si128(_mm_and_si128(isLead, two), _mm_andnot_si128(isLead, x));
          };
          // Continuation bytes and a left-over lead give no unit.
          const uint32_t keep = ~cont & whole;
          const __m128i u0 = _mm_shuffle_epi8(
              unit(x0, y0),
              _mm_load_si128(reinterpret_cast<const __m128i*>(kGather.Lanes[keep & 0xFF])));
          const __m128i u1 = _mm_shuffle_epi8(
              unit(x1, y1),
              _mm_load_si128(reinterpret_cast<const __m128i*>(kGather.Lanes[keep >> 8])));
          const unsigned n0 = static_cast<unsigned>(std::popcount(keep & 0xFF));
          const unsigned n = n0 + static_cast<unsigned>(std::popcount(keep >> 8));
          const uint32_t ends = static_cast<uint32_t>(_mm_movemask_epi8(
                                    _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                                 _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))))) &
                                whole;
          uint32_t crs = 0, lfs = 0;
          bool nextLF = false, fix = false;
          if (ends != 0) {
            // The line-end masks over the units, taken from the units (the
            // lanes past the kept ones are zero).
            auto at = [&](__m128i c) {
              const uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(
                  _mm_packs_epi16(_mm_cmpeq_epi16(u0, c), _mm_cmpeq_epi16(u1, c))));
              return (m & 0xFF) | ((m >> 8) << n0);
            };
            crs = at(_mm_set1_epi16('\r'));
            lfs = at(_mm_set1_epi16('\n'));
            nextLF = p + take < end && p[take] == '\n';
            const uint32_t lfAfter = (lfs >> 1) | (static_cast<uint32_t>(nextLF) << (n - 1));
            const uint32_t crBefore = (crs << 1) | static_cast<uint32_t>(le.PrevCR);
            fix = ((crs & ~lfAfter) | (lfs & ~crBefore)) != 0;
          }
          if (!fix) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), u0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + n0), u1);
            o += n;
            le.PrevCR = ((crs >> (n - 1)) & 1) != 0;
          } else {
            _mm_store_si128(reinterpret_cast<__m128i*>(u), u0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(u + n0), u1);
            RepairLineEnds(o, u, n, crs, lfs, le, nextLF);
          }
          p += take;
          continue;
        }
      }
    }
    if (!DecodeStep<THigh::Utf8>(p, stop, end, sink, o, le, u, nullptr)) return nullptr;
  }
  return p;
}
#endif

inline char16_t LoadUnit(const unsigned char* p, bool swap) {
  char16_t c;
  std::memcpy(&c, p, 2);
  return swap ? static_cast<char16_t>((c >> 8) | (c << 8)) : c;
}

// Decodes UTF-16 units (swap: the other byte order than the machine's) into
// Text form, unit by unit, from P up to Stop; units up to End may be read to
// see what follows. Surrogates are taken as they are. Returns where to go on.
const unsigned char* DecodeUnits(const unsigned char* p, const unsigned char* stop,
                                 const unsigned char* end, bool swap, TUnitSink& sink,
                                 TLineEndState& le) {
  char16_t*& o = sink.Pos();
  char16_t u[8];
  while (stop - p >= 2) {
    sink.Room();
    const size_t rem = static_cast<size_t>(stop - p) / 2;
    const unsigned n = rem >= 8 ? 8 : static_cast<unsigned>(rem);
    uint32_t cr = 0, lf = 0;
#if defined(__SSE2__)
    if (n == 8) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      if (swap) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
      const __m128i both = _mm_packs_epi16(_mm_cmpeq_epi16(v, _mm_set1_epi16('\r')),
                                           _mm_cmpeq_epi16(v, _mm_set1_epi16('\n')));
      const uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(both));
      cr = m & 0xFF;
      lf = m >> 8;
      if (m == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
        o += 8;
        le = {};
        p += 16;
        continue;
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(u), v);
    } else
#endif
    {
      for (unsigned i = 0; i < n; ++i) {
        u[i] = LoadUnit(p + 2 * i, swap);
        cr |= static_cast<uint32_t>(u[i] == CR) << i;
        lf |= static_cast<uint32_t>(u[i] == LF) << i;
      }
    }
    const unsigned char* next = p + 2 * n;
    const bool nextLF = end - next >= 2 && LoadUnit(next, swap) == LF;
    RepairLineEnds(o, u, n, cr, lf, le, nextLF);
    p = next;
  }
  return p;
}

// CR and LF bytes in the buffer: each may gain one unit in Text form.
size_t CountLineEndBytes(const unsigned char* p, size_t n) {
  size_t count = 0, i = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
  while (i + 16 <= n) {
    __m128i acc = zero;
    // At most 255 blocks per byte counter.
    for (int k = 0; k < 255 && i + 16 <= n; ++k, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      acc = _mm_sub_epi8(acc, _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    }
    const __m128i sums = _mm_sad_epu8(acc, zero);
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; i < n; ++i) count += p[i] == '\r' || p[i] == '\n';
  return count;
}

// Decodes the whole source from Skip on; false on invalid UTF-8. Look is how
// many bytes past the decoded ones must be at hand before the source ends.
template <class F>
bool DecodeRuns(TByteSource& src, size_t skip, size_t look, F&& decode) {
  size_t pos = skip;
  for (;;) {
    const unsigned char* data = src.Data();
    const size_t size = src.Size();
    const size_t stop = src.Ended() ? size : (size > look ? size - look : 0);
    const unsigned char* p = decode(data + pos, data + (stop > pos ? stop : pos), data + size);
    if (p == nullptr) return false;
    if (src.Ended()) return true;
    src.Next(static_cast<size_t>(data + size - p));
    pos = 0;
  }
}

// The encoding by the mark, and the mark's length; no mark gives what Rule
// tries first.
// A NUL byte outside UTF-16 marks a program, an image or an archive.
void CheckNoNulByte(const unsigned char* p, size_t n) {
  if (n > 0 && std::memchr(p, 0, n) != nullptr)
    throw tw::EBinaryFile("Die Datei enthält ein Nullbyte und ist keine Textdatei");
}

// Looks for a CR in a file's raw bytes, given in order after its mark: a
// byte 0D, or in UTF-16 a unit 000D in the file's byte order (a 0D byte
// elsewhere there is half of another character). In a code page of
// two-byte characters a second byte 0D would count too: that file would
// only keep CR LF.
class TCRScan {
 public:
  explicit TCRScan(TTextEncoding enc)
      : FUnits(enc == TTextEncoding::Utf16LE || enc == TTextEncoding::Utf16BE) {
    const bool big = enc == TTextEncoding::Utf16BE;
    const unsigned char cr[2] = {static_cast<unsigned char>(big ? 0 : 0x0D),
                                 static_cast<unsigned char>(big ? 0x0D : 0)};
    std::memcpy(&FUnitCR, cr, 2);
  }
  bool Found() const { return FFound; }
  void Feed(const unsigned char* p, size_t n) {
    if (FFound || n == 0) return;
    if (!FUnits) {
      FFound = std::memchr(p, '\r', n) != nullptr;
      return;
    }
    if (FHeld >= 0) {
      // The second byte of a unit that the bytes before began.
      const unsigned char unit[2] = {static_cast<unsigned char>(FHeld), p[0]};
      FHeld = -1;
      ++p, --n;
      if (std::memcmp(unit, &FUnitCR, 2) == 0) {
        FFound = true;
        return;
      }
    }
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi16(static_cast<short>(FUnitCR));
    for (; i + 16 <= n; i += 16)
      if (_mm_movemask_epi8(
              _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), cr)) != 0) {
        FFound = true;
        return;
      }
#endif
    for (; i + 2 <= n; i += 2)
      if (std::memcmp(p + i, &FUnitCR, 2) == 0) {
        FFound = true;
        return;
      }
    if (i < n) FHeld = p[i];
  }

 private:
  const bool FUnits;
  uint16_t FUnitCR = 0;  // the two bytes of a CR unit
  int FHeld = -1;        // the first byte of a unit whose second has not come
  bool FFound = false;
};

// The line end a file is saved with under Rule.
TLineEnd SavedLineEnd(TLineEndRule rule, bool holdsCR) {
  return rule == TLineEndRule::LfUnlessCR && !holdsCR ? TLineEnd::Lf : TLineEnd::CrLf;
}

void DetectMark(const TByteSource& src, TNoMarkRule rule, TTextEncoding& enc, size_t& skip) {
  const unsigned char* p = src.Data();
  const size_t n = src.Size();  // at least 64 bytes unless the source has ended
  skip = 0;
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    enc = TTextEncoding::Utf8, skip = 3;
  } else if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    enc = TTextEncoding::Utf16LE, skip = 2;
  } else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
    enc = TTextEncoding::Utf16BE, skip = 2;
  } else {
    enc =
        rule == TNoMarkRule::Utf8ElseWindows1252 ? TTextEncoding::Utf8NoMark : TTextEncoding::Ansi;
  }
}

const unsigned char* DecodeUtf8(const unsigned char* p, const unsigned char* stop,
                                const unsigned char* end, TUnitSink& sink, TLineEndState& le) {
#if defined(TW_SHUFFLE_CODEC)
  if (kHasSsse3) return DecodeUtf8Ssse3(p, stop, end, sink, le);
#endif
  return DecodeBytes<THigh::Utf8>(p, stop, end, sink, le);
}

// How many bytes from P on are valid UTF-8 without a CR, ending where a
// character ends: there the text of the bytes, encoded again with LF line
// ends, is the bytes themselves.
size_t PlainUtf8Prefix(const unsigned char* p, size_t n) {
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // Blocks of ASCII and two-byte sequences (C2 to DF, then 80 to BF) at once;
    // one byte past the block shows whether a sequence that it begins ends.
    while (i + 17 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))) != 0) break;
      const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
      if (high == 0) {
        i += 16;
        continue;
      }
      const unsigned cont =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64))));
      const unsigned lead = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
          _mm_cmpgt_epi8(v, _mm_set1_epi8(-63)), _mm_cmplt_epi8(v, _mm_set1_epi8(-32)))));
      if (high != (cont | lead) || cont != ((lead << 1) & 0xFFFF)) break;
      const unsigned open = lead >> 15;
      if (open != 0 && (p[i + 16] & 0xC0) != 0x80) break;
      i += 16 + open;
    }
    if (i >= n) break;
#endif
    // One character as the decoder takes it.
    if (p[i] == '\r') return i;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const unsigned char* q = p + i;
    char16_t units[2];
    char16_t* o = units;
    if (!DecodeUtf8Sequence(q, p + n, o)) return i;
    i = static_cast<size_t>(q - p);
  }
  return n;
}

// DecodeUtf8 for a receiver that takes stretches of bytes as they are: the
// stretches the passage finds in [P, End), cut to whole lines of plain UTF-8
// (above), go to the receiver as bytes, the rest is decoded.
const unsigned char* DecodeUtf8Passing(const unsigned char* p, const unsigned char* stop,
                                       const unsigned char* end, TUnitSink& sink, TLineEndState& le,
                                       TPassage& passage) {
  // Bytes without a line end hold no whole line.
  if (std::memchr(p, '\n', static_cast<size_t>(stop - p)) == nullptr)
    return DecodeUtf8(p, stop, end, sink, le);
  const unsigned char* const base = p;
  passage.Look(base, static_cast<size_t>(end - base));
  while (p < stop) {
    size_t b, e;
    if (!passage.Find(static_cast<size_t>(p - base), b, e) || base + b >= stop)
      return DecodeUtf8(p, stop, end, sink, le);
    const unsigned char* const limit = base + e < stop ? base + e : stop;
    // From the start of a line: after the first LF from the byte before on.
    const unsigned char* from = base + b;
    if (from > base) {
      const void* lf = std::memchr(from - 1, '\n', static_cast<size_t>(limit - (from - 1)));
      from = lf != nullptr ? static_cast<const unsigned char*>(lf) + 1 : limit;
    }
    const unsigned char* to = from + PlainUtf8Prefix(from, static_cast<size_t>(limit - from));
    // What does not go as bytes is decoded up to the end of its line.
    const unsigned char* next = to;
    if (to < limit) {
      const void* lf = std::memchr(to, '\n', static_cast<size_t>(limit - to));
      next = lf != nullptr ? static_cast<const unsigned char*>(lf) + 1 : limit;
    }
    // To the end of a line.
    while (to > from && to[-1] != '\n') --to;
    if (to == from) {
      if (next <= p) next = p + 1;
      p = DecodeUtf8(p, next, end, sink, le);
      if (p == nullptr) return nullptr;
      continue;
    }
    p = DecodeUtf8(p, from, end, sink, le);
    if (p == nullptr) return nullptr;
    if (p != from) continue;  // a sequence went past the line's start: not at one
    sink.PassBytes(from, static_cast<size_t>(to - from));
    le = {};
    p = to;
  }
  return p;
}

// Decodes the whole source from Skip on in Enc into Sink, finishing the text;
// false on invalid UTF-8, with the units not flushed yet dropped. A file
// without a mark is in the code page CP where one is given: bytes it has no
// character for throw tw::EEncodingError.
bool DecodeAs(TByteSource& src, size_t skip, TTextEncoding enc, TUnitSink& sink,
              const TCodePage* cp, TPassage* passage = nullptr) {
  TLineEndState le;
  if (enc == TTextEncoding::Utf16LE || enc == TTextEncoding::Utf16BE) {
    const bool swap =
        (enc == TTextEncoding::Utf16LE) != (std::endian::native == std::endian::little);
    size_t odd = 0;
    DecodeRuns(src, skip, 2,
               [&](const unsigned char* b, const unsigned char* s, const unsigned char* e) {
                 const unsigned char* r = DecodeUnits(b, s, e, swap, sink, le);
                 odd = static_cast<size_t>(s - r);
                 return r;
               });
    // An odd last byte would be lost on saving; such a file is refused
    // instead, so that it is never written back.
    if (odd != 0) throw tw::EEncodingError("UTF-16-Datei mit ungerader Byteanzahl");
  } else if (enc == TTextEncoding::Ansi && cp != nullptr) {
    // Two bytes at hand past the decoded ones: a lead byte before the end of
    // what is at hand finds its second byte there.
    if (!cp->Usable() ||
        !DecodeRuns(src, skip, 2,
                    [&](const unsigned char* b, const unsigned char* s, const unsigned char* e) {
                      return DecodeBytes<THigh::CodePage>(b, s, e, sink, le, cp);
                    })) {
      sink.Discard();
      throw tw::EEncodingError("Die Datei enthält Bytes, die in der Codepage " +
                               std::to_string(cp->Number()) + " kein Zeichen sind");
    }
  } else if (enc == TTextEncoding::Ansi) {
    DecodeRuns(src, skip, 1,
               [&](const unsigned char* b, const unsigned char* s, const unsigned char* e) {
                 return DecodeBytes<THigh::Cp1252>(b, s, e, sink, le);
               });
  } else if (!DecodeRuns(
                 src, skip, 4,
                 [&](const unsigned char* b, const unsigned char* s, const unsigned char* e) {
                   if (passage != nullptr) return DecodeUtf8Passing(b, s, e, sink, le, *passage);
                   return DecodeUtf8(b, s, e, sink, le);
                 })) {
    sink.Discard();
    return false;
  }
  sink.Finish();
  return true;
}

}  // namespace

TMemorySource::TMemorySource(std::string_view bytes, TFreshBufferHint hint) {
  FData = reinterpret_cast<const unsigned char*>(bytes.data());
  FSize = bytes.size();
  FHint = hint;
}

void DecodeSource(TByteSource& src, TNoMarkRule rule, std::u16string& text, TTextEncoding& encoding,
                  bool refuseNul, const TCodePage* codePage, TLineEndRule lineEndRule,
                  TLineEnd* lineEnd) {
  TTextEncoding enc;
  size_t skip;
  DetectMark(src, rule, enc, skip);
  // The exact room for the text, so that it is never moved while it grows;
  // the same pass over the raw bytes finds a binary file before decoding,
  // and whether the file holds a CR.
  const bool utf16 = enc == TTextEncoding::Utf16LE || enc == TTextEncoding::Utf16BE;
  const bool findCR = lineEnd != nullptr && lineEndRule != TLineEndRule::CrLf;
  TCRScan cr(enc);
  size_t bytes = 0, lineEnds = 0;
  bool moved = false;
  for (size_t from = skip;; from = 0) {
    bytes += src.Size() - from;
    lineEnds += CountLineEndBytes(src.Data() + from, src.Size() - from);
    if (refuseNul && !utf16) CheckNoNulByte(src.Data() + from, src.Size() - from);
    if (findCR) cr.Feed(src.Data() + from, src.Size() - from);
    if (src.Ended()) break;
    src.Next(0);
    moved = true;
  }
  if (moved) src.Rewind();

  std::u16string out;
  out.reserve((utf16 ? bytes / 2 : bytes) + lineEnds + 2);
  src.AdviseFreshBuffer(out.data(), out.capacity() * sizeof(char16_t));
  TUnitSink sink(out);
  if (!DecodeAs(src, skip, enc, sink, codePage)) {
    if (enc != TTextEncoding::Utf8NoMark) throw tw::EEncodingError("Ungültiges UTF-8 in der Datei");
    enc = TTextEncoding::Ansi;
    out.clear();
    src.Rewind();
    DecodeAs(src, 0, enc, sink, codePage);
  }
  text.swap(out);
  encoding = enc;
  if (lineEnd != nullptr) *lineEnd = SavedLineEnd(lineEndRule, cr.Found());
}

void DecodeText(std::string_view bytes, TNoMarkRule rule, std::u16string& text,
                TTextEncoding& encoding, bool refuseNul, const TCodePage* codePage,
                TLineEndRule lineEndRule, TLineEnd* lineEnd) {
  TMemorySource src(bytes);
  DecodeSource(src, rule, text, encoding, refuseNul, codePage, lineEndRule, lineEnd);
}

TTextEncoding DecodePieces(TByteSource& src, TNoMarkRule rule, TTextPieces& pieces,
                           const TTextEncoding* expected, bool refuseNul, const TCodePage* codePage,
                           TLineEndRule lineEndRule) {
  TTextEncoding enc;
  size_t skip;
  DetectMark(src, rule, enc, skip);
  if (expected != nullptr) {
    const bool marked = skip != 0;
    const bool wantsMark =
        *expected != TTextEncoding::Ansi && *expected != TTextEncoding::Utf8NoMark;
    if (marked ? enc != *expected : wantsMark)
      throw tw::EEncodingError("Die Kodierung der Datei hat sich geändert");
    enc = *expected;
  }
  // A binary file is found before any of it is decoded, and whether the file
  // holds a CR before its first line end is handed on; a CR in the first
  // bytes decides that at once.
  const bool findNul = refuseNul && enc != TTextEncoding::Utf16LE && enc != TTextEncoding::Utf16BE;
  const bool findCR = lineEndRule != TLineEndRule::CrLf;
  TCRScan cr(enc);
  if (findNul || findCR) {
    bool moved = false;
    for (size_t from = skip;; from = 0) {
      if (findNul) CheckNoNulByte(src.Data() + from, src.Size() - from);
      if (findCR) cr.Feed(src.Data() + from, src.Size() - from);
      if (src.Ended() || (!findNul && cr.Found())) break;
      src.Next(0);
      moved = true;
    }
    if (moved) src.Rewind();
  }
  const TLineEnd lineEnd = SavedLineEnd(lineEndRule, cr.Found());
  TUnitSink sink(pieces);
  pieces.Begin(enc, lineEnd);
  // Bytes go as they are only where their text is saved as those bytes.
  const bool plain =
      (enc == TTextEncoding::Utf8 || enc == TTextEncoding::Utf8NoMark) && lineEnd == TLineEnd::Lf;
  if (!DecodeAs(src, skip, enc, sink, codePage, plain ? pieces.Passage() : nullptr)) {
    if (enc != TTextEncoding::Utf8NoMark || expected != nullptr)
      throw tw::EEncodingError("Ungültiges UTF-8 in der Datei");
    enc = TTextEncoding::Ansi;
    src.Rewind();
    pieces.Begin(enc, lineEnd);
    DecodeAs(src, 0, enc, sink, codePage);
  }
  return enc;
}

namespace {

std::string UnitName(char16_t c) {
  char s[16];
  std::snprintf(s, sizeof s, "U+%04X", static_cast<unsigned>(c));
  return s;
}

#if defined(__SSE2__)
// The units of the 16 at A and B that are CR, one bit each.
inline uint32_t CRMask16(__m128i a, __m128i b) {
  const __m128i cr = _mm_set1_epi16(CR);
  return static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, cr), _mm_cmpeq_epi16(b, cr))));
}

// Stores 16 units as 16 bytes and returns how many of them, from the first,
// are below 80 and so stored right; with DropCR the run also ends at a CR.
template <bool DropCR>
inline unsigned PackAscii16(const char16_t* t, unsigned char* o) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 8));
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  uint32_t ascii = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(a, high), zero),
                                        _mm_cmpeq_epi16(_mm_and_si128(b, high), zero))));
  if constexpr (DropCR) ascii &= ~CRMask16(a, b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(a, b));
  return ascii == 0xFFFF ? 16 : static_cast<unsigned>(std::countr_zero(~ascii));
}
#endif

// Encodes Text into Sink sixteen units at a time: an ASCII run is packed at
// once, every other unit goes through EncodeUnit(t, i, n, o), which writes its
// bytes and returns how many units it took (2 for a surrogate pair). With
// DropCR every CR is left out, so that each CR LF of the Text form is saved
// as LF.
template <bool DropCR, class F>
void EncodeBlocks(std::u16string_view text, TByteSink& sink, F&& encodeUnit) {
  unsigned char*& o = sink.Pos();
  const char16_t* t = text.data();
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    sink.Room();
#if defined(__SSE2__)
    size_t stop = i + 16 < n ? i + 16 : n;
    if (i + 16 <= n) {
      // The ASCII run at once, then the one unit (or pair) after it.
      const unsigned k = PackAscii16<DropCR>(t + i, o);
      o += k;
      i += k;
      if (k == 16) continue;
      stop = i + 1;
    }
#else
    const size_t stop = i + 16 < n ? i + 16 : n;
#endif
    // Up to 16 units one by one (at most 49 bytes, within the slack).
    while (i < stop) {
      if (DropCR && t[i] == CR) {
        ++i;
        continue;
      }
      i += encodeUnit(t, i, n, o);
    }
  }
}

// One unit (or surrogate pair) of Text as UTF-8; returns how many units it
// took. A pair may reach one unit past the block; the slack holds it.
[[gnu::always_inline]] inline size_t EncodeUtf8Unit(const char16_t* t, size_t i, size_t n,
                                                    unsigned char*& o) {
  size_t units;
  const uint32_t c = CodePointAt(t, i, n, units);
  if (c >= 0xD800 && c <= 0xDFFF)
    throw tw::EEncodingError("Ungepaartes Surrogat " + UnitName(t[i]) +
                             " ist in UTF-8 nicht darstellbar");
  o = EncodeUtf8Point(c, o);
  return units;
}

#if defined(TW_SHUFFLE_CODEC)
// Shuffles that keep the first byte of each of eight 16-bit lanes, and the
// second too where the mask has its bit: eight units as one or two UTF-8 bytes.
struct TSpreadTable {
  alignas(16) unsigned char Bytes[256][16];
  constexpr TSpreadTable() : Bytes() {
    for (unsigned m = 0; m < 256; ++m) {
      unsigned k = 0;
      for (unsigned j = 0; j < 8; ++j) {
        Bytes[m][k++] = static_cast<unsigned char>(2 * j);
        if ((m >> j) & 1) Bytes[m][k++] = static_cast<unsigned char>(2 * j + 1);
      }
      while (k < 16) Bytes[m][k++] = 0x80;
    }
  }
};
constexpr TSpreadTable kSpread;

// Eight units below 800 as UTF-8, in the first bytes of the result; Two
// gets the units of two bytes, one bit each.
__attribute__((target("ssse3,popcnt"))) inline __m128i SpreadTwoByte8(__m128i c, unsigned& two) {
  const __m128i wide = _mm_cmpgt_epi16(c, _mm_set1_epi16(0x7F));
  const __m128i lead = _mm_or_si128(_mm_srli_epi16(c, 6), _mm_set1_epi16(0xC0));
  const __m128i cont = _mm_or_si128(_mm_and_si128(c, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
  const __m128i first = _mm_or_si128(_mm_and_si128(wide, lead), _mm_andnot_si128(wide, c));
  const __m128i lanes = _mm_or_si128(first, _mm_slli_epi16(cont, 8));
  two = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(wide, _mm_setzero_si128())));
  return _mm_shuffle_epi8(lanes,
                          _mm_load_si128(reinterpret_cast<const __m128i*>(kSpread.Bytes[two])));
}

// Eight units below 800 as UTF-8 at O; returns how many bytes.
__attribute__((target("ssse3,popcnt"))) inline unsigned SpreadTwoByte8(__m128i c,
                                                                       unsigned char* o) {
  unsigned two;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), SpreadTwoByte8(c, two));
  return 8 + static_cast<unsigned>(std::popcount(two));
}

// Shuffles that take out byte P of sixteen, those after it moving up; P 16
// takes out none.
struct TDropTable {
  alignas(16) unsigned char Bytes[17][16];
  constexpr TDropTable() : Bytes() {
    for (unsigned p = 0; p <= 16; ++p)
      for (unsigned k = 0; k < 16; ++k)
        Bytes[p][k] = static_cast<unsigned char>(k < p ? k : k + 1 < 16 ? k + 1 : 0x80);
  }
};
constexpr TDropTable kDrop;

// Bytes with byte P of sixteen taken out.
__attribute__((target("ssse3"))) inline __m128i DropByte(__m128i bytes, unsigned p) {
  return _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(kDrop.Bytes[p])));
}

// Where unit J of eight starts in their UTF-8, Two their units of two bytes.
__attribute__((target("popcnt"))) inline unsigned ByteOfUnit(unsigned two, unsigned j) {
  return j + static_cast<unsigned>(std::popcount(two & ((1u << j) - 1)));
}

// The same with the CRs among the eight units (one bit each in CRs) left
// out; returns how many bytes. One CR or none goes without a branch: where
// there is none, a byte past the end is taken out.
__attribute__((target("ssse3,popcnt"))) inline unsigned SpreadTwoByte8(__m128i c, unsigned crs,
                                                                       unsigned char* o) {
  unsigned two;
  __m128i bytes = SpreadTwoByte8(c, two);
  unsigned n = 8 + static_cast<unsigned>(std::popcount(two));
  if ((crs & (crs - 1)) == 0) {
    bytes = DropByte(bytes, ByteOfUnit(two, static_cast<unsigned>(std::countr_zero(crs | 0x100))));
    n -= crs != 0;
  } else {
    // Empty lines: the last CR goes first, so that the places of those
    // before it stay.
    while (crs != 0) {
      const unsigned j = 31 - static_cast<unsigned>(std::countl_zero(crs));
      crs &= ~(1u << j);
      bytes = DropByte(bytes, ByteOfUnit(two, j));
      --n;
    }
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
  return n;
}

// UTF-8 as EncodeUtf8 does it, with 16-unit blocks of units below 800
// (ASCII, Latin-1 and the like) encoded at once; every other block goes unit
// by unit from its first unit not ASCII.
template <bool DropCR>
__attribute__((target("ssse3,popcnt"))) void EncodeUtf8Ssse3(std::u16string_view text,
                                                             TByteSink& sink) {
  unsigned char*& o = sink.Pos();
  const char16_t* t = text.data();
  const size_t n = text.size();
  size_t i = 0;
  while (i + 16 <= n) {
    sink.Room();
    // Pure ASCII takes the same way: whether a block holds an umlaut is too
    // irregular a branch to guess.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + 8));
    const __m128i wide = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i zero = _mm_setzero_si128();
    if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(_mm_and_si128(a, wide), zero),
                                        _mm_cmpeq_epi16(_mm_and_si128(b, wide), zero))) == 0xFFFF) {
      // At most 32 bytes, within the slack.
      i += 16;
      // A line end in the block: its CR is left out.
      const uint32_t crs = DropCR ? CRMask16(a, b) : 0;
      if (crs != 0) {
        o += SpreadTwoByte8(a, crs & 0xFF, o);
        o += SpreadTwoByte8(b, crs >> 8, o);
      } else {
        o += SpreadTwoByte8(a, o);
        o += SpreadTwoByte8(b, o);
      }
      continue;
    }
    const unsigned k = PackAscii16<DropCR>(t + i, o);
    o += k;
    i += k;
    if (DropCR && t[i] == CR)
      ++i;
    else
      i += EncodeUtf8Unit(t, i, n, o);
  }
  EncodeBlocks<DropCR>(text.substr(i), sink, EncodeUtf8Unit);
}
#endif

template <bool DropCR>
void EncodeUtf8(std::u16string_view text, TByteSink& sink) {
#if defined(TW_SHUFFLE_CODEC)
  if (kHasSsse3) return EncodeUtf8Ssse3<DropCR>(text, sink);
#endif
  EncodeBlocks<DropCR>(text, sink, EncodeUtf8Unit);
}

template <bool DropCR>
void EncodeCp1252(std::u16string_view text, TByteSink& sink) {
  EncodeBlocks<DropCR>(text, sink,
                       [](const char16_t* t, size_t i, size_t, unsigned char*& o) -> size_t {
                         const int b = UnitToCp1252(t[i]);
                         if (b < 0)
                           throw tw::EEncodingError("Das Zeichen " + UnitName(t[i]) +
                                                    " ist in Windows-1252 nicht darstellbar");
                         *o++ = static_cast<unsigned char>(b);
                         return 1;
                       });
}

// In a code page of the system a unit is one byte or a lead byte and one
// more.
template <bool DropCR>
void EncodeCodePage(std::u16string_view text, const TCodePage& cp, TByteSink& sink) {
  if (!cp.Usable())
    throw tw::EEncodingError("In der Codepage " + std::to_string(cp.Number()) +
                             " wird nicht geschrieben");
  EncodeBlocks<DropCR>(
      text, sink, [&cp](const char16_t* t, size_t i, size_t, unsigned char*& o) -> size_t {
        const int32_t b = cp.BytesOf(t[i]);
        if (b < 0)
          throw tw::EEncodingError("Das Zeichen " + UnitName(t[i]) + " ist in der Codepage " +
                                   std::to_string(cp.Number()) + " nicht darstellbar");
        if (b > 0xFF) *o++ = static_cast<unsigned char>(b >> 8);
        *o++ = static_cast<unsigned char>(b & 0xFF);
        return 1;
      });
}

// Whether the K units at T (at most 16) hold a CR.
inline bool HoldsCR(const char16_t* t, size_t k) {
#if defined(__SSE2__)
  if (k == 16)
    return CRMask16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 8))) != 0;
#endif
  return std::char_traits<char16_t>::find(t, k, CR) != nullptr;
}

template <bool DropCR>
void EncodeUtf16(std::u16string_view text, bool swap, TByteSink& sink) {
  unsigned char*& o = sink.Pos();
  const char16_t* t = text.data();
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    sink.Room();
    // 16 units per step: 32 bytes, within the slack.
    const size_t k = n - i < 16 ? n - i : 16;
    if (DropCR && HoldsCR(t + i, k)) {
      for (size_t j = 0; j < k; ++j) {
        const char16_t c = t[i + j];
        if (c == CR) continue;
        const char16_t u = swap ? static_cast<char16_t>((c >> 8) | (c << 8)) : c;
        std::memcpy(o, &u, 2);
        o += 2;
      }
      i += k;
      continue;
    }
    if (!swap) {
      std::memcpy(o, t + i, k * 2);
    } else {
      for (size_t j = 0; j < k; ++j) {
        const char16_t c = t[i + j];
        o[2 * j] = static_cast<unsigned char>(c >> 8);
        o[2 * j + 1] = static_cast<unsigned char>(c & 0xFF);
      }
    }
    o += k * 2;
    i += k;
  }
}

// The mark of the encoding, first in the saved bytes.
void WriteMark(TTextEncoding encoding, TByteSink& sink) {
  unsigned char*& o = sink.Pos();
  switch (encoding) {
    case TTextEncoding::Utf8:
      *o++ = 0xEF, *o++ = 0xBB, *o++ = 0xBF;
      break;
    case TTextEncoding::Utf16LE:
      *o++ = 0xFF, *o++ = 0xFE;
      break;
    case TTextEncoding::Utf16BE:
      *o++ = 0xFE, *o++ = 0xFF;
      break;
    case TTextEncoding::Ansi:
    case TTextEncoding::Utf8NoMark:
      break;
  }
}

// DropCR: the file is saved with LF line ends.
template <bool DropCR>
void EncodeTextAs(std::u16string_view text, TTextEncoding encoding, TByteSink& sink,
                  const TCodePage* cp) {
  switch (encoding) {
    case TTextEncoding::Utf8:
    case TTextEncoding::Utf8NoMark:
      EncodeUtf8<DropCR>(text, sink);
      break;
    case TTextEncoding::Utf16LE:
      EncodeUtf16<DropCR>(text, std::endian::native != std::endian::little, sink);
      break;
    case TTextEncoding::Utf16BE:
      EncodeUtf16<DropCR>(text, std::endian::native != std::endian::big, sink);
      break;
    case TTextEncoding::Ansi:
      if (cp != nullptr)
        EncodeCodePage<DropCR>(text, *cp, sink);
      else
        EncodeCp1252<DropCR>(text, sink);
      break;
  }
}

void EncodeText(std::u16string_view text, TTextEncoding encoding, TLineEnd lineEnd, TByteSink& sink,
                const TCodePage* cp) {
  if (lineEnd == TLineEnd::Lf)
    EncodeTextAs<true>(text, encoding, sink, cp);
  else
    EncodeTextAs<false>(text, encoding, sink, cp);
}

}  // namespace

namespace {
// The buffer of the last sink released on this thread.
thread_local std::unique_ptr<unsigned char[]> tSpareSinkBuffer;
}  // namespace

TByteSink::TByteSink()
    : FBuf(tSpareSinkBuffer ? std::move(tSpareSinkBuffer)
                            : std::unique_ptr<unsigned char[]>(new unsigned char[kSize + kSlack])),
      FPos(FBuf.get()) {}

TByteSink::~TByteSink() {
  Release();
}

void TByteSink::Release() {
  if (FBuf && !tSpareSinkBuffer) tSpareSinkBuffer = std::move(FBuf);
  FBuf.reset();
  FPos = nullptr;
}

void TByteSink::Flush() {
  const size_t n = static_cast<size_t>(FPos - FBuf.get());
  FPos = FBuf.get();
  if (n != 0) Drain(FBuf.get(), n);
}

std::unique_ptr<unsigned char[]> TByteSink::Exchange(std::unique_ptr<unsigned char[]> fresh) {
  FBuf.swap(fresh);
  FPos = FBuf.get();
  return fresh;
}

void TByteSink::Put(const unsigned char* bytes, size_t size) {
  while (size > 0) {
    Room();
    const size_t room = static_cast<size_t>(FBuf.get() + kSize + kSlack - FPos);
    const size_t take = size < room ? size : room;
    std::memcpy(FPos, bytes, take);
    FPos += take;
    bytes += take;
    size -= take;
  }
}

void TStringSink::Drain(const unsigned char* data, size_t size) {
  Bytes.append(reinterpret_cast<const char*>(data), size);
}

TTextEncoder::TTextEncoder(TTextEncoding encoding, TByteSink& sink, const TCodePage* codePage,
                           TLineEnd lineEnd)
    : FEncoding(encoding), FLineEnd(lineEnd), FSink(sink), FCodePage(codePage) {
  WriteMark(encoding, sink);
}

void TTextEncoder::Write(std::u16string_view text) {
  if (text.empty()) return;
  if (FEncoding == TTextEncoding::Utf8 || FEncoding == TTextEncoding::Utf8NoMark) {
    if (FPendingHigh != 0) {
      const char16_t pair[2] = {FPendingHigh, text[0]};
      const bool low = IsLowSurrogate(text[0]);
      FPendingHigh = 0;
      EncodeText(std::u16string_view(pair, low ? 2 : 1), FEncoding, FLineEnd, FSink, FCodePage);
      if (low) text.remove_prefix(1);
    }
    if (!text.empty() && IsHighSurrogate(text.back())) {
      FPendingHigh = text.back();
      text.remove_suffix(1);
    }
  }
  EncodeText(text, FEncoding, FLineEnd, FSink, FCodePage);
}

void TTextEncoder::WriteBytes(const unsigned char* bytes, size_t size) {
  // A high surrogate before them has no low one after it.
  Finish();
  FSink.Put(bytes, size);
}

void TTextEncoder::Finish() {
  if (FPendingHigh != 0) {
    const char16_t high = FPendingHigh;
    FPendingHigh = 0;
    EncodeText(std::u16string_view(&high, 1), FEncoding, FLineEnd, FSink, FCodePage);
  }
}

}  // namespace tw
