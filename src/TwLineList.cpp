// Text documents: a plain in-memory version until loading and saving exist.
#include "TwLineList.h"

#include <vector>

#include "TwErrors.h"

namespace tw {

static std::vector<size_t> LineStarts(const std::u16string& text) {
  std::vector<size_t> starts;
  size_t i = 0;
  while (i < text.size()) {
    starts.push_back(i);
    const size_t e = text.find(u"\r\n", i);
    i = e == std::u16string::npos ? text.size() : e + 2;
  }
  return starts;
}

int TLineList::Count() const { return static_cast<int>(LineStarts(FText).size()); }

std::u16string TLineList::Get(int index) const {
  const auto starts = LineStarts(FText);
  if (index < 0 || index >= static_cast<int>(starts.size())) throw ETwError("Listenindex");
  const size_t b = starts[index];
  const size_t e = index + 1 < static_cast<int>(starts.size()) ? starts[index + 1] : FText.size();
  return FText.substr(b, e - b - 2);
}

void TLineList::Put(int index, std::u16string_view line) {
  const auto starts = LineStarts(FText);
  if (index < 0 || index >= static_cast<int>(starts.size())) throw ETwError("Listenindex");
  const size_t b = starts[index];
  const size_t e = index + 1 < static_cast<int>(starts.size()) ? starts[index + 1] : FText.size();
  FText.replace(b, e - b - 2, line);
}

void TLineList::Delete(int index) {
  const auto starts = LineStarts(FText);
  if (index < 0 || index >= static_cast<int>(starts.size())) throw ETwError("Listenindex");
  const size_t b = starts[index];
  const size_t e = index + 1 < static_cast<int>(starts.size()) ? starts[index + 1] : FText.size();
  FText.erase(b, e - b);
}

void TLineList::Clear() { FText.clear(); }

void TLineList::Add(std::u16string_view line) {
  FText += line;
  FText += u"\r\n";
}

const std::u16string& TLineList::Text() const { return FText; }

void TLineList::SetText(std::u16string text) {
  FText.clear();
  size_t i = 0;
  while (i < text.size()) {
    size_t e = i;
    while (e < text.size() && text[e] != u'\r' && text[e] != u'\n') ++e;
    FText.append(text, i, e - i);
    FText += u"\r\n";
    if (e < text.size() && text[e] == u'\r' && e + 1 < text.size() && text[e + 1] == u'\n') ++e;
    i = e + 1;
  }
}

std::u16string TLineList::TakeText() { return std::move(FText); }
void TLineList::AdoptText(std::u16string text) { FText = std::move(text); }
void TLineList::LoadFromFile(const std::u16string&) { throw EInOutError("not yet"); }
void TLineList::SaveToFile(const std::u16string&) const { throw EInOutError("not yet"); }

}  // namespace tw
