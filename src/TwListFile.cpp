// The list file: the check of its lines, the caret notation, and the pairs
// decoded once for the run.
#include "TwListFile.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "TwUtils.h"

namespace tw {

namespace {

// Calls Fn(line) for every line of a text in the Text form, without copies.
template <class F>
void ForEachLine(std::u16string_view text, F&& fn) {
  size_t b = 0;
  while (b < text.size()) {
    const size_t e = text.find(u"\r\n", b);
    if (e == std::u16string_view::npos) {
      fn(text.substr(b));
      return;
    }
    fn(text.substr(b, e - b));
    b = e + 2;
  }
}

bool IsBlank(std::u16string_view line) {
  for (const char16_t c : line)
    if (c > u' ') return false;
  return true;
}

// The key of a list line: the upper-case form of its first word when that is
// one letter, else 0 (a longer word is never a key, and is not copied).
char16_t ListKey(std::u16string_view line) {
  const size_t b = line.find_first_not_of(u' ');
  if (b == std::u16string_view::npos) return 0;
  if (b + 1 < line.size() && line[b + 1] != u' ') return 0;
  return UpperCase(line.substr(b, 1))[0];
}

// The text of a list line: after leading characters up to U+0020, the key
// letter and the one space after it; the rest is the text as written.
std::u16string_view ListText(std::u16string_view line) {
  size_t b = 0;
  while (b < line.size() && line[b] <= u' ') ++b;
  return line.size() - b <= 2 ? std::u16string_view() : line.substr(b + 2);
}

// "^" followed by the decimal digits of N, for N from 1 to 255.
const std::u16string& CaretCode(int n) {
  static const std::vector<std::u16string> codes = [] {
    std::vector<std::u16string> c(256);
    for (int k = 1; k <= 255; ++k) {
      std::u16string code(1, u'^');
      for (const char d : std::to_string(k)) code.push_back(static_cast<char16_t>(d));
      c[k] = std::move(code);
    }
    return c;
  }();
  return codes[n];
}

}  // namespace

// ---------------------------------------------------------------------------
// List file parser
// ---------------------------------------------------------------------------

bool ParseReplaceList(TLineList& list, std::u16string_view listFileName, std::u16string& message) {
  // First the check, which copies nothing, so that a long list costs no
  // memory beyond its own before its error.
  int64_t lineNumber = 0;  // among the lines that are not blank
  int64_t wrongLine = 0;
  ForEachLine(list.Text(), [&](std::u16string_view line) {
    if (wrongLine != 0 || IsBlank(line)) return;
    ++lineNumber;
    const char16_t key = ListKey(line);
    const bool expectSearch = lineNumber % 2 == 1;
    if (key != (expectSearch ? u'S' : u'E')) wrongLine = lineNumber;
  });
  if (wrongLine != 0) {
    message = Fmt(u"In Zeile %s der Listendatei \"%s\" ist ein Fehler!",
                  {GroupThousands(wrongLine), listFileName});
    return false;
  }
  // Then each text moves to the front of the list's own buffer: it is never
  // longer than its line, so the list is not held twice.
  std::u16string text = list.TakeText();
  if (!text.empty() && text.back() != u'\n') text += u"\r\n";  // the Text form, as promised
  size_t w = 0;
  ForEachLine(text, [&](std::u16string_view line) {
    if (IsBlank(line)) return;
    const std::u16string_view t = ListText(line);
    if (!t.empty()) std::char_traits<char16_t>::move(text.data() + w, t.data(), t.size());
    w += t.size();
    text[w++] = u'\r';
    text[w++] = u'\n';
  });
  text.resize(w);
  list.AdoptText(std::move(text));
  if (lineNumber == 0) {
    message = Fmt(u"Keine Ersetzungsdaten in der Listendatei \"%s\" gefunden!", {listFileName});
    return false;
  }
  if (lineNumber % 2 == 0) return true;
  message =
      Fmt(u"Letzter Ersetzungsstring in der Listendatei \"%s\" nicht gefunden!", {listFileName});
  return false;
}

// ---------------------------------------------------------------------------
// Special-character notation
// ---------------------------------------------------------------------------

std::u16string DecodeSpecialChars(std::u16string_view s) {
  if (s.find(u'^') == std::u16string_view::npos) return std::u16string(s);
  std::u16string t(s);
  // A literal caret pair is marked first, so that its second caret starts no notation.
  ReplaceAllInPlace(t, u"^^", u"^^ ", false);
  ReplaceAllInPlace(t, u"^A", u"\r\n", true);
  ReplaceAllInPlace(t, u"^B", u"\f", true);
  ReplaceAllInPlace(t, u"^T", u"\t", true);
  // From 255 down, so that ^255 is not read as ^25 followed by 5.
  for (int n = 255; n >= 1; --n) {
    // Once no caret is left, no pass of this step or the next can find anything.
    if (t.find(u'^') == std::u16string::npos) return t;
    const char16_t unit = static_cast<char16_t>(n);
    ReplaceAllInPlace(t, CaretCode(n), std::u16string_view(&unit, 1), false);
  }
  ReplaceAllInPlace(t, u"^^ ", u"^", false);
  return t;
}

// ---------------------------------------------------------------------------
// Preparing the pairs
// ---------------------------------------------------------------------------

void PrepareReplacements(const TLineList& list, TPairList& pairs) {
  pairs.clear();
  // A text without a caret is its own decoded form: the pair looks at it in
  // the list, which stays as it is for the run, so a long list is held once.
  const std::u16string& text = list.Text();
  pairs.Borrow(text);
  pairs.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), u'\n')) / 2);
  std::u16string search, replacement;
  const auto decoded = [](std::u16string_view line, std::u16string& buffer) {
    if (line.find(u'^') == std::u16string_view::npos) return line;
    buffer = DecodeSpecialChars(line);
    return std::u16string_view(buffer);
  };
  std::u16string_view searchLine;
  bool haveSearch = false;
  ForEachLine(text, [&](std::u16string_view line) {
    if (haveSearch)
      pairs.Add(decoded(searchLine, search), decoded(line, replacement));
    else
      searchLine = line;
    haveSearch = !haveSearch;
  });
}

}  // namespace tw
