// A text document as an ordered list of lines, loaded and saved in its own encoding.
#pragma once

#include <string>
#include <string_view>

namespace tw {

enum class TTextEncoding {
  Ansi,        // no mark, not valid UTF-8: Windows-1252
  Utf8,        // EF BB BF
  Utf16LE,     // FF FE
  Utf16BE,     // FE FF
  Utf8NoMark,  // no mark, valid UTF-8: saved as UTF-8 without a mark again
};

// The document is kept as its Text view (every line followed by CR LF), so
// that reading and writing Text costs no per-line work.
class TLineList {
 public:
  TTextEncoding Encoding = TTextEncoding::Ansi;

  int Count() const;
  std::u16string Get(int index) const;           // 0-based
  void Put(int index, std::u16string_view line);  // 0-based
  void Delete(int index);                         // 0-based; later lines move up
  void Clear();
  void Add(std::u16string_view line);             // appends one line

  // Every line followed by CR LF, the last one included; empty for no lines.
  const std::u16string& Text() const;
  // Replaces all lines by those split out of Text (CR LF, CR or LF end a line).
  void SetText(std::u16string text);
  // Moves the Text view out, leaving the list empty; for in-place editing.
  std::u16string TakeText();
  // Gives back a text that the caller knows to be in the Text form already
  // (no lone CR or LF, ends with CR LF unless empty); not checked.
  void AdoptText(std::u16string text);

  // Throws tw::ETwError; the list is left as it was then.
  void LoadFromFile(const std::u16string& path);
  // Throws tw::ETwError; the file on disk is left as it was then.
  void SaveToFile(const std::u16string& path) const;

 private:
  std::u16string FText;
};

}  // namespace tw
