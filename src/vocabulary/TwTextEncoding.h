// The encodings a text is read and written in, and the byte rules of UTF-8
// that file contents, file names and console output share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

enum class TTextEncoding {
  Ansi,        // no mark, not valid UTF-8: Windows-1252 or the system's code page
  Utf8,        // EF BB BF
  Utf16LE,     // FF FE
  Utf16BE,     // FE FF
  Utf8NoMark,  // no mark, valid UTF-8: saved as UTF-8 without a mark again
};

// How a file without a mark is read; the platform chooses. Where the
// platform gives a code page of its own (TCodePage), that code page takes the
// place of Windows-1252.
enum class TNoMarkRule {
  Utf8ElseWindows1252,  // valid UTF-8 (ASCII included) is UTF-8, anything else Windows-1252
  Windows1252,          // always Windows-1252
};

// The line end a file's lines are saved with. In Text form every line ends
// with CR LF whatever the file's own line end, so matching is the same for
// both.
enum class TLineEnd {
  CrLf,
  Lf,
};

// How the platform chooses a file's saved line end.
enum class TLineEndRule {
  CrLf,        // every file is saved with CR LF
  LfUnlessCR,  // a file whose text holds no CR is saved with LF, any other with CR LF
};

// The strict rules of UTF-8 for the first byte of a sequence: how many
// continuation bytes (80 to BF) follow, the narrower range of the second byte
// that excludes overlong forms, surrogates and values above U+10FFFF, and the
// bits the first byte gives. More is 0 for a byte that starts no sequence.
struct TUtf8Lead {
  unsigned More;
  unsigned Low, High;
  uint32_t Bits;
};

inline TUtf8Lead Utf8Lead(unsigned b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF, b & 0x1F};
  if (b >= 0xE0 && b <= 0xEF)
    return {2, b == 0xE0 ? 0xA0u : 0x80u, b == 0xED ? 0x9Fu : 0xBFu, b & 0x0F};
  if (b >= 0xF0 && b <= 0xF4)
    return {3, b == 0xF0 ? 0x90u : 0x80u, b == 0xF4 ? 0x8Fu : 0xBFu, b & 0x07};
  return {0, 0, 0, 0};
}

// Decodes one UTF-8 sequence that starts with a byte of 80 or above by those
// rules. On success writes one unit or a surrogate pair to Out and moves P
// past the sequence; false (nothing moved) when the bytes from P are not
// valid UTF-8.
inline bool DecodeUtf8Sequence(const unsigned char*& p, const unsigned char* end, char16_t*& out) {
  const TUtf8Lead lead = Utf8Lead(p[0]);
  if (lead.More == 0 || static_cast<size_t>(end - p) <= lead.More) return false;
  if (p[1] < lead.Low || p[1] > lead.High) return false;
  uint32_t c = (lead.Bits << 6) | (p[1] & 0x3F);
  for (unsigned k = 2; k <= lead.More; ++k) {
    if ((p[k] & 0xC0) != 0x80) return false;
    c = (c << 6) | (p[k] & 0x3F);
  }
  if (c >= 0x10000) {
    *out++ = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    *out++ = static_cast<char16_t>(c);
  }
  p += lead.More + 1;
  return true;
}

inline bool IsHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
inline bool IsLowSurrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// The code point of the unit at T[I], or of the pair starting there; Units
// gets 2 for a pair and 1 otherwise. An unpaired surrogate is its own value.
inline uint32_t CodePointAt(const char16_t* t, size_t i, size_t n, size_t& units) {
  const char16_t c = t[i];
  if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(t[i + 1])) {
    units = 2;
    return 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) +
           (static_cast<uint32_t>(t[i + 1]) - 0xDC00);
  }
  units = 1;
  return c;
}

// The UTF-8 bytes of one code point (a lone surrogate as the three bytes of
// its value) at O; returns O past them. O needs room for four bytes.
inline unsigned char* EncodeUtf8Point(uint32_t c, unsigned char* o) {
  if (c < 0x80) {
    *o++ = static_cast<unsigned char>(c);
  } else if (c < 0x800) {
    *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
    *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *o++ = static_cast<unsigned char>(0xE0 | (c >> 12));
    *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
  } else {
    *o++ = static_cast<unsigned char>(0xF0 | (c >> 18));
    *o++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
  }
  return o;
}

// What becomes of an unpaired surrogate in UTF-8 that is not a file's content.
enum class TUnpaired {
  EscapedByte,  // names: U+DC80 to U+DCFF is the byte it stands for
  Question,     // shown texts: "?"
};

// UTF-8 of Text appended to Out.
inline void AppendUtf8(std::string& out, std::u16string_view text, TUnpaired unpaired) {
  const char16_t* t = text.data();
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    size_t units;
    uint32_t c = CodePointAt(t, i, n, units);
    i += units;
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (unpaired == TUnpaired::EscapedByte && c >= 0xDC80 && c <= 0xDCFF) {
        out += static_cast<char>(c - 0xDC00);  // a byte that was not UTF-8
        continue;
      }
      if (unpaired == TUnpaired::Question) c = u'?';
    }
    unsigned char b[4];
    out.append(reinterpret_cast<const char*>(b), static_cast<size_t>(EncodeUtf8Point(c, b) - b));
  }
}

// File names are bytes on disk: UTF-8, with every other byte b kept as the
// unit 0xDC00 + b, so that every name round-trips.
inline std::u16string DecodeFileName(std::string_view bytes) {
  std::u16string r(bytes.size(), u'\0');
  char16_t* o = r.data();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      *o++ = *p++;
    } else if (!DecodeUtf8Sequence(p, end, o)) {
      *o++ = static_cast<char16_t>(0xDC00 + *p++);
    }
  }
  r.resize(static_cast<size_t>(o - r.data()));
  return r;
}

inline std::string EncodeFileName(std::u16string_view name) {
  std::string r;
  r.reserve(name.size());
  AppendUtf8(r, name, TUnpaired::EscapedByte);
  return r;
}

}  // namespace tw
