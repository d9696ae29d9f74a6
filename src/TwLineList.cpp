// Text documents: one buffer in Text form with a lazily built line index.
#include "TwLineList.h"

#include <bit>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "TwErrors.h"
#include "TwTextFile.h"
#include "platform/FileContent.h"

namespace tw {

namespace {

// Calls Fix(pos, loneLF) for every line end that is not CR LF, in order: a CR
// not followed by LF (loneLF false) or an LF not preceded by CR (loneLF true).
template <class F>
void ScanLineEnds(const char16_t* t, size_t n, F&& fix) {
  bool prevCR = false;
  size_t i = 0;
  while (i < n) {
    const unsigned k = n - i >= 8 ? 8 : static_cast<unsigned>(n - i);
    uint32_t cr = 0, lf = 0;
#if defined(__SSE2__)
    if (k == 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
      const uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(
          _mm_cmpeq_epi16(v, _mm_set1_epi16('\r')), _mm_cmpeq_epi16(v, _mm_set1_epi16('\n')))));
      cr = m & 0xFF;
      lf = m >> 8;
    } else
#endif
    {
      for (unsigned j = 0; j < k; ++j) {
        cr |= static_cast<uint32_t>(t[i + j] == u'\r') << j;
        lf |= static_cast<uint32_t>(t[i + j] == u'\n') << j;
      }
    }
    if ((cr | lf) != 0) {
      const bool nextLF = i + k < n && t[i + k] == u'\n';
      const uint32_t loneCR = cr & ~((lf >> 1) | (static_cast<uint32_t>(nextLF) << (k - 1)));
      const uint32_t loneLF = lf & ~((cr << 1) | static_cast<uint32_t>(prevCR));
      for (uint32_t bits = loneCR | loneLF; bits != 0; bits &= bits - 1) {
        const unsigned b = static_cast<unsigned>(std::countr_zero(bits));
        fix(i + b, ((loneLF >> b) & 1) != 0);
      }
      prevCR = (cr >> (k - 1)) & 1;
    } else {
      prevCR = false;
    }
    i += k;
  }
}

}  // namespace

void TLineList::Invalidate() {
  FStarts.clear();
  FIndexed = FText.empty();
}

void TLineList::BuildIndex() const {
  if (FIndexed) return;
  FStarts.clear();
  const size_t n = FText.size();
  const char16_t* t = FText.data();
  if (n > 0) FStarts.push_back(0);
  // In the Text form every LF ends a line.
  for (size_t i = 0; i + 1 < n; ++i)
    if (t[i] == u'\n') FStarts.push_back(i + 1);
  FIndexed = true;
}

size_t TLineList::LineEnd(size_t index) const {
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
  return FText.substr(b, LineEnd(index) - b);
}

void TLineList::Put(int index, std::u16string_view line) {
  BuildIndex();
  CheckIndex(index, FStarts.size());
  const size_t b = FStarts[index];
  const size_t old = LineEnd(index) - b;
  FText.replace(b, old, line);
  if (line.size() != old) {
    for (size_t i = index + 1; i < FStarts.size(); ++i) FStarts[i] = FStarts[i] - old + line.size();
  }
}

void TLineList::Delete(int index) {
  BuildIndex();
  CheckIndex(index, FStarts.size());
  const size_t b = FStarts[index];
  const size_t len = LineEnd(index) + 2 - b;
  FText.erase(b, len);
  FStarts.erase(FStarts.begin() + index);
  for (size_t i = index; i < FStarts.size(); ++i) FStarts[i] -= len;
}

void TLineList::Clear() {
  FText.clear();
  Invalidate();
}

void TLineList::Add(std::u16string_view line) {
  if (FIndexed) FStarts.push_back(FText.size());
  FText.append(line);
  FText.append(u"\r\n");
}

const std::u16string& TLineList::Text() const {
  return FText;
}

void TLineList::SetText(std::u16string text) {
  const char16_t* t = text.data();
  const size_t n = text.size();
  size_t fixes = 0;
  ScanLineEnds(t, n, [&](size_t, bool) { ++fixes; });
  if (fixes == 0 && (n == 0 || t[n - 1] == u'\n')) {
    FText = std::move(text);
  } else {
    std::u16string out;
    out.reserve(n + fixes + 2);
    size_t from = 0;
    ScanLineEnds(t, n, [&](size_t pos, bool loneLF) {
      if (loneLF) {
        out.append(t + from, pos - from);
        out += u'\r';
        from = pos;
      } else {
        out.append(t + from, pos + 1 - from);
        out += u'\n';
        from = pos + 1;
      }
    });
    out.append(t + from, n - from);
    if (out.back() != u'\n') out += u"\r\n";
    FText = std::move(out);
  }
  Invalidate();
}

std::u16string TLineList::TakeText() {
  std::u16string text = std::move(FText);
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
  LoadTextFile(files, file, FText, Encoding);
  Invalidate();
}

void TLineList::SaveToFile(const std::u16string& path) const {
  SaveToFile(plat::SystemFiles(), path);
}

void TLineList::SaveToFile(plat::TFileSystem& files, const plat::TFileRef& file) const {
  SaveTextFile(files, file, FText, Encoding);
}

}  // namespace tw
