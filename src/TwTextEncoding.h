// The encodings a text document is read and written in.
#pragma once

namespace tw {

enum class TTextEncoding {
  Ansi,        // no mark, not valid UTF-8: Windows-1252
  Utf8,        // EF BB BF
  Utf16LE,     // FF FE
  Utf16BE,     // FE FF
  Utf8NoMark,  // no mark, valid UTF-8: saved as UTF-8 without a mark again
};

}  // namespace tw
