// The fuzz checks: the program's routines against plain reference versions.
#include "FuzzChecks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "Tauschwerk.h"
#include "TwLineList.h"
#include "TwReplace.h"
#include "TwUtils.h"

namespace twfuzz {
namespace {

// What FN writes to standard output, caught in a memory file.
template <class F>
std::string Captured(F&& fn) {
  static const int mem = memfd_create("tw-fuzz-out", MFD_CLOEXEC);
  std::fflush(stdout);
  if (ftruncate(mem, 0) != 0 || lseek(mem, 0, SEEK_SET) != 0) return "(no capture)";
  struct TRedirect {
    int Saved = dup(1);
    TRedirect() { dup2(mem, 1); }
    ~TRedirect() {
      dup2(Saved, 1);
      close(Saved);
    }
  };
  {
    TRedirect redirect;
    fn();
  }
  const off_t size = lseek(mem, 0, SEEK_END);
  std::string out(static_cast<size_t>(size < 0 ? 0 : size), '\0');
  if (!out.empty() && pread(mem, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size()))
    return "(capture unreadable)";
  return out;
}

std::string Grouped(int64_t n) {
  const std::string digits = std::to_string(n);
  std::string r;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) r += '.';
    r += digits[i];
  }
  return r;
}

std::vector<std::u16string_view> SplitLines(std::u16string_view text) {
  std::vector<std::u16string_view> lines;
  size_t b = 0;
  while (b < text.size()) {
    size_t e = text.find(u"\r\n", b);
    if (e == std::u16string_view::npos) e = text.size();
    lines.push_back(text.substr(b, e - b));
    b = e + 2;
  }
  return lines;
}

// The list rules read line by line, as plainly as they are written.
struct TReference {
  std::vector<std::u16string> Texts;
  std::string Message;  // empty: the list is good
};

TReference ParseReference(std::u16string_view text) {
  TReference r;
  bool expectSearch = true;
  for (const std::u16string_view line : SplitLines(text)) {
    if (tw::Trim(line).empty()) continue;
    const std::u16string key = tw::UpperCase(tw::ExtractWord(1, line));
    if (key != (expectSearch ? u"S" : u"E")) {
      r.Message = "In Zeile " + Grouped(static_cast<int64_t>(r.Texts.size()) + 1) +
                  " der Listendatei \"l.dat\" ist ein Fehler!\r\n";
      return r;
    }
    const std::u16string rest = tw::TrimLeft(line);
    r.Texts.push_back(rest.size() <= 2 ? std::u16string() : rest.substr(2));
    expectSearch = !expectSearch;
  }
  if (r.Texts.empty())
    r.Message = "Keine Ersetzungsdaten in der Listendatei \"l.dat\" gefunden!\r\n";
  else if (!expectSearch)
    r.Message = "Letzter Ersetzungsstring in der Listendatei \"l.dat\" nicht gefunden!\r\n";
  return r;
}

// Bytes as UTF-16 units: one unit a byte after a first byte that is even, two
// bytes a unit (little-endian) after an odd one.
std::u16string Units(std::string_view bytes) {
  std::u16string u;
  if (bytes.empty()) return u;
  const bool wide = (static_cast<unsigned char>(bytes[0]) & 1) != 0;
  bytes.remove_prefix(1);
  if (!wide) {
    for (const char c : bytes) u += static_cast<char16_t>(static_cast<unsigned char>(c));
  } else {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      u += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return u;
}

}  // namespace

std::string CheckListFile(std::string_view bytes) {
  tw::TLineList list;
  list.SetText(Units(bytes));
  const TReference expected = ParseReference(list.Text());
  const tw::TRunState saved = tw::RunState;
  tw::RunState.ReplaceList = &list;
  tw::RunState.ListFileName = u"l.dat";
  bool ok = false;
  const std::string out = Captured([&] { ok = tw::ParseReplaceList(); });
  tw::RunState = saved;

  if (ok != expected.Message.empty()) return "good and bad lists told apart wrongly";
  if (out != expected.Message) return "message: " + out + " instead of " + expected.Message;
  if (!ok && expected.Message.rfind("In Zeile", 0) == 0) return "";
  std::vector<std::u16string> texts;
  for (int i = 0; i < list.Count(); ++i) texts.push_back(list.Get(i));
  if (texts != expected.Texts) return "the texts kept differ";
  if (ok && texts.size() % 2 != 0) return "an odd number of texts";
  for (const std::u16string& t : texts)
    if (tw::DecodeSpecialChars(t).size() > t.size()) return "decoding made a text longer";
  return "";
}

namespace {

char16_t Upper(char16_t c) {
  return tw::UpperCase(std::u16string_view(&c, 1))[0];
}

// Every occurrence, left to right without overlap, found one position at a time.
std::vector<size_t> FindReference(std::u16string_view s, std::u16string_view p, bool ignoreCase) {
  std::vector<size_t> at;
  if (p.empty()) return at;
  size_t i = 0;
  while (i + p.size() <= s.size()) {
    bool same = true;
    for (size_t k = 0; k < p.size() && same; ++k)
      same = ignoreCase ? Upper(s[i + k]) == Upper(p[k]) : s[i + k] == p[k];
    if (same) {
      at.push_back(i);
      i += p.size();
    } else {
      ++i;
    }
  }
  return at;
}

}  // namespace

std::string CheckReplace(std::string_view bytes) {
  if (bytes.empty()) return "";
  const unsigned flags = static_cast<unsigned char>(bytes[0]);
  const bool ignoreCase = (flags & 1) != 0;
  const size_t piece = 1 + (flags >> 1) % 13;
  // A small alphabet, so that occurrences are common: letters with case
  // pairs and without, line ends, a caret, surrogates.
  static const char16_t kAlphabet[16] = {u'a',   u'A',      u'b',      u'B',  u'\u00E4', u'\u00C4',
                                         u'ß',   u'\u00FF', u'\u0178', u'\r', u'\n',     u' ',
                                         0xD800, 0xDC00,    u'^',      0x01C5};
  std::u16string field[3];
  int f = 0;
  for (const char c : bytes.substr(1)) {
    const unsigned b = static_cast<unsigned char>(c);
    if (b >= 0xF0) {
      if (f < 2) ++f;
      continue;
    }
    field[f] += kAlphabet[b % 16];
  }
  const std::u16string &s = field[0], &p = field[1], &r = field[2];

  const std::vector<size_t> at = FindReference(s, p, ignoreCase);
  std::u16string expected;
  size_t from = 0;
  for (const size_t a : at) {
    expected.append(s, from, a - from);
    expected += r;
    from = a + p.size();
  }
  expected.append(s, from);

  const tw::TReplaceResult whole = tw::ReplaceAll(s, p, r, ignoreCase);
  if (whole.Count != static_cast<int64_t>(at.size())) return "ReplaceAll counts wrongly";
  if (whole.Result != expected) return "ReplaceAll gives another text";
  for (const size_t slack : {size_t{0}, s.size() * 3 + 8}) {
    std::u16string inPlace = s;
    inPlace.reserve(s.size() + slack);
    const int64_t count = tw::ReplaceAllInPlace(inPlace, p, r, ignoreCase);
    if (count != static_cast<int64_t>(at.size())) return "ReplaceAllInPlace counts wrongly";
    if (inPlace != expected) return "ReplaceAllInPlace gives another text";
  }
  // The chain of pairs in pieces: the same text and verdict. Line ends are
  // left out, as the chain brings them into Text form after such a pair.
  if (p.find_first_of(u"\r\n") != std::u16string::npos ||
      r.find_first_of(u"\r\n") != std::u16string::npos)
    return "";
  tw::TPairChain chain({{p, r}}, ignoreCase);
  std::u16string out, text, spare;
  for (size_t b = 0; b < s.size() || b == 0; b += piece) {
    const bool last = b + piece >= s.size();
    size_t begin = chain.Slack();
    text.assign(begin, u'\0');
    text.append(s, std::min(b, s.size()), piece);
    chain.Run(text, begin, last, spare);
    out.append(text, begin);
  }
  if (chain.Found() != !at.empty()) return "the chain of pairs gives another verdict";
  if (out != expected) return "the chain of pairs in pieces gives another text";
  return "";
}

}  // namespace twfuzz
