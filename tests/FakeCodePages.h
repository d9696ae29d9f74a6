// Code pages of the system as a platform gives them, for tests without one:
// one of single bytes with a few bytes left out, one with characters of two
// bytes whose second byte may be ASCII.
#pragma once

#include "TwCodePage.h"

namespace twtest {

// ASCII; 80..9F Cyrillic capitals, A0..BF small letters; C0..CE Latin and
// Greek letters with case partners of all kinds; D0..FD U+0100 on; CF, FE
// and FF left out.
inline const tw::TCodePage& SingleByteCodePage() {
  static const tw::TCodePage page = [] {
    tw::TCodePage p(9001);
    for (unsigned b = 0; b < 0x80; ++b)
      p.SetByte(static_cast<unsigned char>(b), static_cast<char16_t>(b));
    for (unsigned b = 0x80; b < 0xC0; ++b)
      p.SetByte(static_cast<unsigned char>(b), static_cast<char16_t>(0x0410 + b - 0x80));
    const char16_t latin[] =
        u"\u00E4\u00C4\u00DF\u1E9E\u00FF\u0178\u00B5\u039C\u03BC\u017F\u0131"
        u"\u00E9\u00C9\u0401\u0451";
    for (unsigned k = 0; k < 15; ++k) p.SetByte(static_cast<unsigned char>(0xC0 + k), latin[k]);
    for (unsigned b = 0xD0; b < 0xFE; ++b)
      p.SetByte(static_cast<unsigned char>(b), static_cast<char16_t>(0x0100 + b - 0xD0));
    return p;
  }();
  return page;
}

// ASCII; 80 itself; A1..DF U+FF61 on, single; lead bytes 81..9F and E0..FC,
// whose pairs with a second byte of 40..7E or 80..FC are U+4E00 on, in order,
// except for lead byte 85, which has none; A0 and FD..FF left out.
inline const tw::TCodePage& DoubleByteCodePage() {
  static const tw::TCodePage page = [] {
    tw::TCodePage p(9002);
    for (unsigned b = 0; b < 0x80; ++b)
      p.SetByte(static_cast<unsigned char>(b), static_cast<char16_t>(b));
    p.SetByte(0x80, 0x0080);
    for (unsigned b = 0xA1; b < 0xE0; ++b)
      p.SetByte(static_cast<unsigned char>(b), static_cast<char16_t>(0xFF61 + b - 0xA1));
    unsigned next = 0x4E00;
    for (unsigned l = 0x81; l <= 0xFC; ++l) {
      if (l >= 0xA0 && l < 0xE0) continue;
      p.SetLead(static_cast<unsigned char>(l));
      for (unsigned t = 0x40; t <= 0xFC; ++t) {
        if (t == 0x7F) continue;
        const char16_t u = static_cast<char16_t>(next++);
        if (l != 0x85) p.SetPair(static_cast<unsigned char>(l), static_cast<unsigned char>(t), u);
      }
    }
    return p;
  }();
  return page;
}

}  // namespace twtest
