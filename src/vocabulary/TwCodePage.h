// A code page of the system for files without a mark, as tables the
// platform fills in: the bytes that stand alone for one unit, the lead bytes
// of characters of two bytes and those pairs, and the way back.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace tw {

// Only what comes back as the same bytes is entered, so that a text decoded
// with the tables encodes to exactly the bytes it came from; a file holding
// a byte or a pair that is not entered cannot be read in the code page.
class TCodePage {
 public:
  // No character of any code page; marks what is not entered.
  static constexpr char16_t kNone = 0xFFFF;

  explicit TCodePage(unsigned number) : FNumber(number), FBytes(new int32_t[65536]) {
    FUnit.fill(kNone);
    std::fill_n(FBytes.get(), 65536, -1);
  }

  // The code page's number, for messages.
  unsigned Number() const { return FNumber; }

  // Byte B alone stands for unit U. Left out where U is a surrogate, is
  // kNone, or already stands for other bytes (it could not come back as
  // both); each byte is entered at most once.
  void SetByte(unsigned char b, char16_t u) {
    if (FLead[b] || FUnit[b] != kNone || !Takes(u)) return;
    FUnit[b] = u;
    FBytes[u] = b;
  }
  // B begins a character of two bytes; its pairs are entered by SetPair.
  void SetLead(unsigned char b) {
    if (FUnit[b] != kNone) return;
    FLead[b] = true;
    if (!FPairs) {
      FPairs.reset(new char16_t[65536]);
      std::fill_n(FPairs.get(), 65536, kNone);
    }
  }
  // Lead and Trail together stand for U; left out as SetByte leaves a byte
  // out, and where Lead is not a lead byte.
  void SetPair(unsigned char lead, unsigned char trail, char16_t u) {
    // A lead byte below 80 would make a pair's value a byte's.
    if (!FLead[lead] || lead < 0x80 || FPairs[lead * 256u + trail] != kNone || !Takes(u)) return;
    FPairs[lead * 256u + trail] = u;
    FBytes[u] = static_cast<int32_t>(lead * 256u + trail);
  }

  // Whether bytes 00 to 7F are ASCII, each a character of its own: the
  // codecs take such bytes, line ends among them, as they are. A code page
  // where that fails reads no file.
  bool Usable() const {
    for (unsigned b = 0; b < 0x80; ++b)
      if (FLead[b] || FUnit[b] != b) return false;
    return true;
  }
  bool DoubleByte() const { return FPairs != nullptr; }
  bool IsLead(unsigned char b) const { return FLead[b]; }
  // The unit of byte B alone; kNone when it is not entered or a lead byte.
  char16_t Unit(unsigned char b) const { return FUnit[b]; }
  // The unit of a pair; kNone when it is not entered.
  char16_t PairUnit(unsigned char lead, unsigned char trail) const {
    return FPairs ? FPairs[lead * 256u + trail] : kNone;
  }
  // The bytes of unit C: a single byte as its value (at most FF), a pair as
  // Lead * 256 + Trail (above FF, as lead bytes are); -1 when C has none.
  int32_t BytesOf(char16_t c) const { return FBytes[c]; }

 private:
  bool Takes(char16_t u) const { return u != kNone && (u < 0xD800 || u > 0xDFFF) && FBytes[u] < 0; }

  unsigned FNumber;
  std::array<char16_t, 256> FUnit;
  std::array<bool, 256> FLead{};
  std::unique_ptr<char16_t[]> FPairs;  // by Lead * 256 + Trail, once there is a lead byte
  std::unique_ptr<int32_t[]> FBytes;   // by unit
};

}  // namespace tw
