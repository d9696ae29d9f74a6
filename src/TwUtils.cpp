// Shared helpers.
#include "TwUtils.h"

#include "TwTextCase.h"
#include "TwTextEncoding.h"
#include "platform/PathVolume.h"

namespace tw {

// Digits are taken as n % 10 from the right, so n must not be negative; the do loop gives "0" for
// zero.
std::u16string GroupThousands(int64_t n) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + n % 10));
    n /= 10;
  } while (n > 0);
  const int64_t len = static_cast<int64_t>(digits.size());
  // Each dot already set lengthens the string by one, hence 4k and not 3k: 1234567 (7 digits) gets
  // a dot at index 4, then, now 8 long, at index 1, giving 1.234.567.
  for (int64_t k = 1; k <= (len - 1) / 3; ++k) {
    // Insert before position (current length + 2 - 4k), 1-based.
    const int64_t pos = static_cast<int64_t>(digits.size()) + 2 - 4 * k;
    digits.insert(static_cast<size_t>(pos - 1), 1, u'.');
  }
  return digits;
}

// Words count from 1 and only U+0020 separates them, a run of spaces counting as one; a tab stays
// part of its word. Too few words, or n below 1, give an empty string.
std::u16string ExtractWord(int n, std::u16string_view s) {
  bool betweenWords = true;
  int count = 0;
  size_t start = 0;
  bool reading = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (betweenWords) {
      if (c == u' ') continue;
      ++count;
      if (count == n) {
        start = i;
        reading = true;
      }
      betweenWords = false;
    } else if (c == u' ') {
      if (reading) return std::u16string(s.substr(start, i - start));
      betweenWords = true;
    }
  }
  if (reading) return std::u16string(s.substr(start));
  return {};
}

// Cuts every unit up to U+0020, so control characters, tabs and line ends go too, but a no-break
// space stays.
std::u16string Trim(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return std::u16string(s.substr(b, e - b));
}

std::u16string TrimLeft(std::u16string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] <= u' ') ++b;
  return std::u16string(s.substr(b));
}

std::u16string UpperCase(std::u16string_view s) {
  const char16_t* table = UpperTable();
  std::u16string r(s);
  // One unit is replaced by one unit, so the length never changes.
  for (char16_t& c : r) c = table[c];
  return r;
}

// Besides the control characters these are the Unicode bidirectional controls, which could make a
// shown text read in another order than it is stored.
static bool IsShownAsQuestionMark(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

std::u16string ShownText(std::u16string_view s) {
  std::u16string r(s);
  for (char16_t& c : r)
    if (IsShownAsQuestionMark(c)) c = u'?';
  return r;
}

// Differs from ShownText only in keeping tabs; CR and LF still become question marks.
std::u16string ShownLine(std::u16string_view s) {
  std::u16string r(s);
  for (char16_t& c : r)
    if (c != u'\t' && IsShownAsQuestionMark(c)) c = u'?';
  return r;
}

// Arguments pass through ShownText, the format itself does not. A %s without an argument left
// vanishes, and surplus arguments are ignored.
std::u16string Fmt(std::u16string_view format, std::initializer_list<std::u16string_view> args) {
  std::u16string r;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u's') {
      if (next != args.end()) r += ShownText(*next++);
      ++i;
    } else {
      r += format[i];
    }
  }
  return r;
}

static size_t LastDelimiter(std::u16string_view path) {
  // i is one past the unit tested, so the unsigned count can stop at 0.
  for (size_t i = path.size(); i > 0; --i)
    if (plat::IsPathDelimiter(path[i - 1])) return i - 1;
  return std::u16string_view::npos;
}

std::u16string FileNamePart(std::u16string_view path) {
  const size_t d = LastDelimiter(path);
  return std::u16string(d == std::u16string_view::npos ? path : path.substr(d + 1));
}

// Keeps the delimiter, so that this and FileNamePart together give the path again.
std::u16string FolderPart(std::u16string_view path) {
  const size_t d = LastDelimiter(path);
  return d == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(0, d + 1));
}

std::u16string ChangeFileExt(std::u16string_view path, std::u16string_view ext) {
  const size_t d = LastDelimiter(path);
  const size_t nameStart = d == std::u16string_view::npos ? 0 : d + 1;
  const size_t dot = path.rfind(u'.');
  std::u16string r(path);
  // A dot in a folder name lies before nameStart and is left alone; ext is then just appended, so
  // it brings its own dot.
  if (dot != std::u16string_view::npos && dot >= nameStart) r.resize(dot);
  r += ext;
  return r;
}

std::u16string ExpandFileName(std::u16string_view path) {
  return plat::FullPathName(path);
}

std::u16string FromUtf8(std::string_view s) {
  return DecodeFileName(s);
}

std::string ToUtf8(std::u16string_view s) {
  std::string r;
  // Exact for ASCII only; other characters take more bytes and the string grows.
  r.reserve(s.size());
  AppendUtf8(r, s, TUnpaired::Question);
  return r;
}

}  // namespace tw
