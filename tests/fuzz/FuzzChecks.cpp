// The fuzz checks: the program's routines against plain reference versions.
#include "FuzzChecks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "../ChainPieces.h"
#include "../ChunkSource.h"
#include "../FakeCodePages.h"
#include "Tauschwerk.h"
#include "TwErrors.h"
#include "TwLineEnds.h"
#include "TwLineList.h"
#include "TwNames.h"
#include "TwReplace.h"
#include "TwTextCase.h"
#include "TwTextCodec.h"
#include "TwUtils.h"

namespace twfuzz {
namespace {

using twtest::TChunkSource;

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

// Whether the character of S that holds the unit at I (a surrogate pair is
// one) is a word character; there is none outside S.
bool WordCharAt(std::u16string_view s, size_t i) {
  if (i >= s.size()) return false;
  const auto high = [&](size_t k) { return s[k] >= 0xD800 && s[k] <= 0xDBFF; };
  const auto low = [&](size_t k) { return s[k] >= 0xDC00 && s[k] <= 0xDFFF; };
  if (low(i) && i > 0 && high(i - 1)) --i;
  if (high(i) && i + 1 < s.size() && low(i + 1))
    return tw::IsWordChar(0x10000 + ((s[i] - 0xD800) << 10) + (s[i + 1] - 0xDC00));
  return tw::IsWordChar(s[i]);
}

// Every occurrence, left to right without overlap, found one position at a
// time; for whole words only those without a word character beside them.
std::vector<size_t> FindReference(std::u16string_view s, std::u16string_view p,
                                  tw::TMatchRules rules) {
  std::vector<size_t> at;
  if (p.empty()) return at;
  size_t i = 0;
  while (i + p.size() <= s.size()) {
    bool same = true;
    for (size_t k = 0; k < p.size() && same; ++k)
      same = rules.IgnoreCase ? Upper(s[i + k]) == Upper(p[k]) : s[i + k] == p[k];
    if (same && rules.WholeWords)
      same = !(i > 0 && WordCharAt(s, i - 1)) && !WordCharAt(s, i + p.size());
    if (same) {
      at.push_back(i);
      i += p.size();
    } else {
      ++i;
    }
  }
  return at;
}

// What Chain makes of S handed to it in pieces of Piece units.
std::u16string RunInPieces(tw::TPairChain& chain, const std::u16string& s, size_t piece) {
  std::u16string out, text, spare;
  for (size_t b = 0; b < s.size() || b == 0; b += piece)
    twtest::RunPiece(chain, s, b, piece, out, text, spare);
  return out;
}

// The pairs of Field (from the second on) with search texts that occur
// nowhere put between them, over S in Text form: the chain, whole and in
// pieces (run again where it says so), gives what every pair in turn over
// the whole text gives.
std::string CheckLongList(std::u16string s, const std::vector<std::u16string>& field,
                          tw::TMatchRules rules, size_t piece) {
  tw::RepairTextForm(s);
  tw::TPairList pairs;
  for (size_t k = 1; k + 1 < field.size(); k += 2) {
    pairs.push_back({field[k], field[k + 1]});
    pairs.push_back({std::u16string(1, static_cast<char16_t>(0xE000 + k)), u"-"});
  }
  while (pairs.size() < tw::kIndexedPairs)
    pairs.push_back({std::u16string(2, static_cast<char16_t>(0xE100 + pairs.size())), u""});
  std::u16string expected = s;
  bool expectedFound = false;
  for (size_t i = 0; i < pairs.size(); ++i) {
    tw::TReplaceResult one = tw::ReplaceAll(expected, pairs[i].Search, pairs[i].Replacement, rules);
    expectedFound = expectedFound || one.Count > 0;
    expected = std::move(one.Result);
    tw::RepairTextForm(expected);
  }
  std::u16string whole = s;
  if (tw::ApplyPairsToText(whole, pairs, rules) != expectedFound)
    return "a long list gives another verdict";
  if (whole != expected) return "a long list gives another text";
  std::vector<uint32_t> acting;
  for (int runs = 0; runs <= static_cast<int>(pairs.size()); ++runs) {
    tw::TPairChain chain(pairs, rules, acting);
    const std::u16string out = RunInPieces(chain, s, piece);
    if (chain.Lost()) {
      acting = chain.Acting();
      continue;
    }
    if (chain.Found() != expectedFound) return "a long list in pieces gives another verdict";
    if (out != expected) return "a long list in pieces gives another text";
    return "";
  }
  return "a long list in pieces is run again without end";
}

// One pair over S, alone and among more for a long list, by Rules: whole,
// in place and through the chain in pieces, against the reference.
std::string CheckReplaceBy(const std::vector<std::u16string>& field, tw::TMatchRules rules,
                           size_t piece) {
  const std::u16string &s = field[0], &p = field[1], &r = field[2];
  if (field.size() > 3) {
    const std::string failed = CheckLongList(s, field, rules, piece);
    if (!failed.empty()) return failed;
  }

  const std::vector<size_t> at = FindReference(s, p, rules);
  std::u16string expected;
  size_t from = 0;
  for (const size_t a : at) {
    expected.append(s, from, a - from);
    expected += r;
    from = a + p.size();
  }
  expected.append(s, from);

  const tw::TReplaceResult whole = tw::ReplaceAll(s, p, r, rules);
  if (whole.Count != static_cast<int64_t>(at.size())) return "ReplaceAll counts wrongly";
  if (whole.Result != expected) return "ReplaceAll gives another text";
  for (const size_t slack : {size_t{0}, s.size() * 3 + 8}) {
    std::u16string inPlace = s;
    inPlace.reserve(s.size() + slack);
    const int64_t count = tw::ReplaceAllInPlace(inPlace, p, r, rules);
    if (count != static_cast<int64_t>(at.size())) return "ReplaceAllInPlace counts wrongly";
    if (inPlace != expected) return "ReplaceAllInPlace gives another text";
  }
  // The chain of pairs in pieces: the same text and verdict. Line ends are
  // left out, as the chain brings them into Text form after such a pair.
  if (p.find_first_of(u"\r\n") != std::u16string::npos ||
      r.find_first_of(u"\r\n") != std::u16string::npos)
    return "";
  const tw::TPairList pairs = {{p, r}};
  tw::TPairChain chain(pairs, rules);
  const std::u16string out = RunInPieces(chain, s, piece);
  if (chain.Found() != !at.empty()) return "the chain of pairs gives another verdict";
  if (out != expected) return "the chain of pairs in pieces gives another text";
  return "";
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
  // The text, a search text and its replacement; then more pairs, for the
  // chain with a list long enough to be indexed.
  std::vector<std::u16string> field(3);
  for (const char c : bytes.substr(1)) {
    const unsigned b = static_cast<unsigned char>(c);
    if (b >= 0xF0) {
      if (field.size() < 64) field.emplace_back();
      continue;
    }
    field.back() += kAlphabet[b % 16];
  }
  // Every input twice: as it matches, and for whole words.
  for (const bool words : {false, true}) {
    const std::string failed = CheckReplaceBy(field, {ignoreCase, words}, piece);
    if (!failed.empty()) return words ? "whole words: " + failed : failed;
  }
  return "";
}

namespace {

class TCollected : public tw::TTextPieces {
 public:
  std::u16string Text;
  tw::TLineEnd LineEnd = tw::TLineEnd::CrLf;
  void Begin(tw::TTextEncoding, tw::TLineEnd lineEnd) override {
    Text.clear();
    LineEnd = lineEnd;
  }
  void Piece(const char16_t* units, size_t count) override { Text.append(units, count); }
};

std::string Encoded(const std::u16string& text, tw::TTextEncoding encoding,
                    tw::TLineEnd lineEnd = tw::TLineEnd::CrLf) {
  tw::TStringSink sink;
  tw::TTextEncoder encoder(encoding, sink, nullptr, lineEnd);
  encoder.Write(text);
  encoder.Finish();
  sink.Flush();
  return sink.Bytes;
}

// The bytes with every CR LF, lone CR and lone LF as CR LF, and one at the end.
std::string WithCrLf(std::string_view b) {
  std::string r;
  for (size_t i = 0; i < b.size(); ++i) {
    if (b[i] == '\r' || b[i] == '\n') {
      if (b[i] == '\r' && i + 1 < b.size() && b[i + 1] == '\n') ++i;
      r += "\r\n";
    } else {
      r += b[i];
    }
  }
  if (!r.empty() && r.back() != '\n') r += "\r\n";
  return r;
}

}  // namespace

std::string CheckCodec(std::string_view bytes) {
  if (bytes.empty()) return "";
  const tw::TNoMarkRule rule = (static_cast<unsigned char>(bytes[0]) & 1) != 0
                                   ? tw::TNoMarkRule::Windows1252
                                   : tw::TNoMarkRule::Utf8ElseWindows1252;
  const size_t chunk = 1 + static_cast<unsigned char>(bytes[0]) / 2;
  bytes.remove_prefix(1);
  const bool utf8Mark = bytes.substr(0, 3) == "\xEF\xBB\xBF";
  const bool utf16Mark = bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF";
  std::u16string text;
  tw::TTextEncoding enc;
  try {
    tw::DecodeText(bytes, rule, text, enc);
  } catch (const tw::EEncodingError&) {
    if (!utf8Mark && !utf16Mark) return "a file without a mark failed to load";
    return "";
  }
  TChunkSource source(bytes, chunk);
  TCollected pieces;
  try {
    if (tw::DecodePieces(source, rule, pieces) != enc) return "pieces give another encoding";
  } catch (const tw::EEncodingError&) {
    return "pieces fail where the whole file loads";
  }
  if (pieces.Text != text) return "pieces give another text";
  std::string saved;
  try {
    saved = Encoded(text, enc);
  } catch (const tw::EEncodingError&) {
    return "a loaded text cannot be saved in its own encoding";
  }
  std::u16string again;
  tw::TTextEncoding encAgain;
  try {
    tw::DecodeText(saved, rule, again, encAgain);
  } catch (const tw::EEncodingError&) {
    return "saved bytes do not load";
  }
  if (again != text || encAgain != enc) return "saved bytes load to another text";
  if (!utf8Mark && !utf16Mark && saved != WithCrLf(bytes))
    return "a file without a mark lost bytes besides its line ends";

  // Where a file that holds no CR keeps LF: exactly such a file gets LF,
  // whole and in pieces, and is saved as its bytes with a final LF.
  bool holdsCR = bytes.find('\r') != std::string_view::npos;
  if (utf16Mark) {
    const char cr[2] = {bytes[0] == '\xFE' ? '\0' : '\r', bytes[0] == '\xFE' ? '\r' : '\0'};
    holdsCR = false;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      holdsCR = holdsCR || (bytes[i] == cr[0] && bytes[i + 1] == cr[1]);
  }
  const tw::TLineEnd expected = holdsCR ? tw::TLineEnd::CrLf : tw::TLineEnd::Lf;
  tw::TLineEnd lineEnd = tw::TLineEnd::CrLf;
  tw::DecodeText(bytes, rule, again, encAgain, false, nullptr, tw::TLineEndRule::LfUnlessCR,
                 &lineEnd);
  if (lineEnd != expected) return "the whole file gets another line end than its CRs give";
  TChunkSource again2(bytes, chunk);
  TCollected pieces2;
  tw::DecodePieces(again2, rule, pieces2, nullptr, false, nullptr, tw::TLineEndRule::LfUnlessCR);
  if (pieces2.LineEnd != expected) return "pieces get another line end than the whole file";
  if (holdsCR) return "";
  const std::string lf = Encoded(text, enc, tw::TLineEnd::Lf);
  tw::DecodeText(lf, rule, again, encAgain);
  if (again != text || encAgain != enc) return "bytes saved with LF load to another text";
  std::string withLf(bytes);
  if (!withLf.empty() && withLf.back() != '\n') withLf += '\n';
  if (!utf8Mark && !utf16Mark && lf != withLf)
    return "a file without a mark and without a CR lost bytes";
  return "";
}

std::string CheckCodePageCodec(std::string_view bytes) {
  if (bytes.empty()) return "";
  const unsigned char first = static_cast<unsigned char>(bytes[0]);
  const tw::TCodePage& cp =
      (first & 1) != 0 ? twtest::DoubleByteCodePage() : twtest::SingleByteCodePage();
  const size_t chunk = 1 + first / 2;
  bytes.remove_prefix(1);
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF" || bytes.substr(0, 2) == "\xFF\xFE" ||
      bytes.substr(0, 2) == "\xFE\xFF")
    return "";  // marked files are CheckCodec's
  const tw::TNoMarkRule rule = tw::TNoMarkRule::Windows1252;
  std::u16string text;
  tw::TTextEncoding enc;
  bool loads = true;
  try {
    tw::DecodeText(bytes, rule, text, enc, false, &cp);
  } catch (const tw::EEncodingError&) {
    loads = false;
  }
  TChunkSource source(bytes, chunk);
  TCollected pieces;
  try {
    tw::DecodePieces(source, rule, pieces, nullptr, false, &cp);
    if (!loads) return "pieces load where the whole file fails";
  } catch (const tw::EEncodingError&) {
    if (loads) return "pieces fail where the whole file loads";
    return "";
  }
  if (pieces.Text != text) return "pieces give another text";
  tw::TStringSink sink;
  try {
    tw::TTextEncoder encoder(enc, sink, &cp);
    encoder.Write(text);
    encoder.Finish();
    sink.Flush();
  } catch (const tw::EEncodingError&) {
    return "a loaded text cannot be saved in its code page";
  }
  if (sink.Bytes != WithCrLf(bytes)) return "a file lost bytes besides its line ends";
  return "";
}

namespace {

// "*" and "?" matched one unit at a time over a table of all pairs of places.
bool PlainMatch(std::u16string_view name, std::u16string_view mask) {
  const auto same = [](char16_t a, char16_t b) { return Upper(a) == Upper(b); };
  // at[i][j]: name from i matches mask from j.
  std::vector<std::vector<char>> at(name.size() + 1, std::vector<char>(mask.size() + 1, 0));
  at[name.size()][mask.size()] = 1;
  for (size_t i = name.size() + 1; i-- > 0;)
    for (size_t j = mask.size(); j-- > 0;) {
      if (mask[j] == u'*')
        at[i][j] = at[i][j + 1] || (i < name.size() && at[i + 1][j]);
      else if (i < name.size() && (mask[j] == u'?' || same(name[i], mask[j])))
        at[i][j] = at[i + 1][j + 1];
    }
  return at[0][0] != 0;
}

// The mask rules: a mask ending in ".*" also takes the name without that ending.
bool MaskReference(std::u16string_view name, std::u16string_view mask) {
  if (PlainMatch(name, mask)) return true;
  const bool dotStar = mask.size() >= 2 && mask.substr(mask.size() - 2) == u".*";
  return dotStar && PlainMatch(name, mask.substr(0, mask.size() - 2));
}

}  // namespace

std::string CheckMask(std::string_view bytes) {
  static const char16_t kAlphabet[12] = {u'a',      u'A', u'.', u'*',   u'?',   u'\u00E4',
                                         u'\u00C4', u'[', u'ß', 0xD800, 0xDC00, u'b'};
  std::u16string field[2];
  int f = 0;
  for (const char c : bytes) {
    const unsigned b = static_cast<unsigned char>(c);
    if (b >= 0xF0) {
      f = 1;
      continue;
    }
    field[f] += kAlphabet[b % 12];
  }
  if (field[0].size() > 64 || field[1].size() > 64) return "";
  if (tw::MatchesMask(field[0], field[1]) != MaskReference(field[0], field[1]))
    return "the mask matcher and the reference differ";
  return "";
}

}  // namespace twfuzz
