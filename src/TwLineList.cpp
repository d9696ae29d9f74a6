// Text documents (minimal until the document model exists).
#include "TwLineList.h"

#include "TwErrors.h"

namespace tw {

int TLineList::Count() const { return 0; }
std::u16string TLineList::Get(int) const { return {}; }
void TLineList::Put(int, std::u16string_view) {}
void TLineList::Delete(int) {}
void TLineList::Clear() { FText.clear(); }
void TLineList::Add(std::u16string_view line) {
  FText += line;
  FText += u"\r\n";
}
const std::u16string& TLineList::Text() const { return FText; }
void TLineList::SetText(std::u16string text) { FText = std::move(text); }
std::u16string TLineList::TakeText() { return std::move(FText); }
void TLineList::AdoptText(std::u16string text) { FText = std::move(text); }
void TLineList::LoadFromFile(const std::u16string&) { throw EInOutError("not yet"); }
void TLineList::SaveToFile(const std::u16string&) const { throw EInOutError("not yet"); }

}  // namespace tw
