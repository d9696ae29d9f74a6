// A text document as an ordered list of lines, loaded and saved in its own encoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "TwTextEncoding.h"

namespace plat {
class TFileSystem;
struct TFileRef;
}  // namespace plat

namespace tw {

// The document is kept as its Text view (every line followed by CR LF), so
// that reading and writing Text costs no per-line work. The line operations
// use an index of line starts that is built on first use and kept up to date
// by Put, Delete and Add; Put and Delete move the text after the line.
class TLineList {
 public:
  TTextEncoding Encoding = TTextEncoding::Ansi;
  // The line end it is saved with; a loaded document's by the platform's rule.
  TLineEnd LineEnd = TLineEnd::CrLf;

  int Count() const;
  // Index errors throw tw::ETwError.
  std::u16string Get(int index) const;  // 0-based
  // A line given to Put or Add holds no CR and no LF; this is not checked.
  void Put(int index, std::u16string_view line);  // 0-based
  void Delete(int index);                         // 0-based; later lines move up
  void Clear();
  void Add(std::u16string_view line);  // appends one line

  // Every line followed by CR LF, the last one included; empty for no lines.
  const std::u16string& Text() const;
  // Replaces all lines by those split out of Text (CR LF, CR or LF end a line;
  // a final line end gives no extra empty line; an empty text gives no lines).
  // A text already in the Text form is taken over without a copy.
  void SetText(std::u16string text);
  // Moves the Text view out, leaving the list empty; for in-place editing.
  std::u16string TakeText();
  // Gives back a text that the caller knows to be in the Text form already
  // (no lone CR or LF, ends with CR LF unless empty); not checked.
  void AdoptText(std::u16string text);

  // Throws tw::ETwError; the list is left as it was then. Without Files the
  // system's files.
  void LoadFromFile(const std::u16string& path);
  void LoadFromFile(plat::TFileSystem& files, const plat::TFileRef& file);
  // Throws tw::ETwError; the file on disk is left as it was then.
  void SaveToFile(const std::u16string& path) const;
  void SaveToFile(plat::TFileSystem& files, const plat::TFileRef& file) const;

 private:
  void Invalidate();
  void BuildIndex() const;
  size_t LineCR(size_t index) const;  // position of the line's CR

  std::u16string FText;
  mutable std::vector<size_t> FStarts;  // start of every line, when FIndexed
  mutable bool FIndexed = true;
};

}  // namespace tw
