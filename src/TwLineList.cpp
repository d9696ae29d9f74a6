// Text documents: one buffer in Text form with a lazily built line index.
#include "TwLineList.h"

#include <utility>

#include "TwErrors.h"
#include "TwLineEnds.h"
#include "TwTextFile.h"
#include "platform/FileContent.h"

namespace tw {

void TLineList::Invalidate() {
  FStarts.clear();
  // An empty text counts as indexed, since no starts is its full index; so Add on an empty list
  // records each line as it goes.
  FIndexed = FText.empty();
}

void TLineList::BuildIndex() const {
  if (FIndexed) return;
  FStarts.clear();
  const size_t n = FText.size();
  const char16_t* t = FText.data();
  // The first line starts at 0, and the loop stops before the last unit, so the final LF opens no
  // extra line: "a", CR, LF, "b", CR, LF gives the starts 0 and 3, not 6.
  if (n > 0) FStarts.push_back(0);
  // In the Text form every LF ends a line.
  for (size_t i = 0; i + 1 < n; ++i)
    if (t[i] == u'\n') FStarts.push_back(i + 1);
  FIndexed = true;
}

// Needs the index built and an existing line. The line's end is the next start, or the text's end
// for the last line, and its CR LF takes the two units before that.
size_t TLineList::LineCR(size_t index) const {
  return (index + 1 < FStarts.size() ? FStarts[index + 1] : FText.size()) - 2;
}

int TLineList::Count() const {
  BuildIndex();
  return static_cast<int>(FStarts.size());
}

static void CheckIndex(int index, size_t count) {
  if (index < 0 || static_cast<size_t>(index) >= count)
    throw ETwError("Listenindex außerhalb des Bereichs");
}

std::u16string TLineList::Get(int index) const {
  BuildIndex();
  CheckIndex(index, FStarts.size());
  const size_t b = FStarts[index];
  return FText.substr(b, LineCR(index) - b);
}

void TLineList::Put(int index, std::u16string_view line) {
  BuildIndex();
  CheckIndex(index, FStarts.size());
  const size_t b = FStarts[index];
  const size_t old = LineCR(index) - b;
  // Only the units before the CR are replaced, so the line keeps its CR LF and the Text form
  // holds.
  FText.replace(b, old, line);
  if (line.size() != old) {
    // Subtracting first cannot wrap: a later start lies at least the old length plus 2 into the
    // text.
    for (size_t i = index + 1; i < FStarts.size(); ++i) FStarts[i] = FStarts[i] - old + line.size();
  }
}

void TLineList::Delete(int index) {
  BuildIndex();
  CheckIndex(index, FStarts.size());
  const size_t b = FStarts[index];
  const size_t len = LineCR(index) + 2 - b;
  FText.erase(b, len);
  FStarts.erase(FStarts.begin() + index);
  // With its own start erased, the entry at index is already the line that followed, so the shift
  // begins there and not one further on.
  for (size_t i = index; i < FStarts.size(); ++i) FStarts[i] -= len;
}

void TLineList::Clear() {
  FText.clear();
  Invalidate();
}

void TLineList::Add(std::u16string_view line) {
  // The start is the text's size before the line is appended, so this comes first. Without an
  // index nothing is recorded, and BuildIndex finds the line later.
  if (FIndexed) FStarts.push_back(FText.size());
  FText.append(line);
  FText.append(u"\r\n");
}

const std::u16string& TLineList::Text() const {
  return FText;
}

void TLineList::SetText(std::u16string text) {
  RepairTextForm(text);
  FText = std::move(text);
  Invalidate();
}

std::u16string TLineList::TakeText() {
  std::u16string text = std::move(FText);
  // A moved-from string has no promised content; it must be empty before Invalidate looks at it.
  FText.clear();
  Invalidate();
  return text;
}

void TLineList::AdoptText(std::u16string text) {
  FText = std::move(text);
  Invalidate();
}

void TLineList::LoadFromFile(const std::u16string& path) {
  LoadFromFile(plat::SystemFiles(), path);
}

void TLineList::LoadFromFile(plat::TFileSystem& files, const plat::TFileRef& file) {
  LoadTextFile(files, file, FText, Encoding, false, &LineEnd);
  Invalidate();
}

void TLineList::SaveToFile(const std::u16string& path) const {
  SaveToFile(plat::SystemFiles(), path);
}

void TLineList::SaveToFile(plat::TFileSystem& files, const plat::TFileRef& file) const {
  SaveTextFile(files, file, FText, Encoding, LineEnd);
}

}  // namespace tw
