// The check of a file's bytes before decoding: it never passes over a file
// that loading and applying the pairs would change, in any encoding.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "FakeCodePages.h"
#include "RunStateFixture.h"
#include "Tauschwerk.h"
#include "TwCodePage.h"
#include "TwPrefilter.h"
#include "TwTextCodec.h"
#include "TwTextEncoding.h"
#include "platform/FileContent.h"

using namespace tw;

namespace {

bool MayChange(std::string_view bytes, const std::vector<std::u16string>& searches,
               bool ignoreCase) {
  TPrefilter filter(ignoreCase);
  for (const std::u16string& s : searches) filter.Add(s);
  return filter.MayChange(bytes);
}

TEST(PrefilterTest, Cases) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::u16string> searches;
    bool ignoreCase;
    bool expected;
  } cases[] = {
      {"no search text in the file", "Hallo Welt\n", {u"Servus", u"Moin"}, true, false},
      {"the second search text is", "Hallo Welt\n", {u"Servus", u"welt"}, true, true},
      {"another case when case is ignored", "HALLO\n", {u"hallo"}, true, true},
      {"another case when case counts", "HALLO\n", {u"hallo"}, false, false},
      {"an empty search text never matches", "Hallo\n", {u""}, true, false},
      {"UTF-8 umlaut in either case",
       "GR\xC3\x9C\xC3\x9F"
       "E\n",
       {u"grüße"},
       true,
       true},
      {"Windows-1252 umlaut in either case",
       "GR\xDC\xDF"
       "E\n",
       {u"grüße"},
       true,
       true},
      {"Windows-1252 file, umlaut missing", "gr\xFCn\n", {u"grö"}, true, false},
      {"Windows-1252 holds no such character", "gr\xFCn\n", {u"\u0101"}, true, false},
      {"micro sign for Greek mu", "5 \xB5m\n", {u"\u03BCM"}, true, true},
      {"long s for S", "Ma\xC5\xBF\n", {u"MAS"}, true, true},
      {"dotless i for I",
       "\xC4\xB1"
       "ch\n",
       {u"ICH"},
       true,
       true},
      {"^A matches a lone LF", "a\nb", {u"a\r\nb"}, false, true},
      {"^A matches a lone CR", "a\rb", {u"a\r\nb"}, false, true},
      {"^A, the text after it missing", "a c\na\n", {u"a\r\nb"}, false, false},
      {"a lone LF of the search matches a CR of the file", "a\rb", {u"a\nb"}, false, true},
      {"line ends only: the last line gains one", "x", {u"\r\n"}, false, true},
      {"line ends only, empty file", "", {u"\r\n"}, false, false},
      {"empty file", "", {u"a"}, true, false},
      {"UTF-16 LE",
       std::string("\xFF\xFE"
                   "a\0b\0",
                   6),
       {u"AB"},
       true,
       true},
      {"UTF-16 LE, bytes out of step",
       std::string("\xFF\xFE\0a\0b\0", 7) + '\0',
       {u"ab"},
       false,
       false},
      {"UTF-16 BE", std::string("\xFE\xFF\0a\0b", 6), {u"ab"}, false, true},
      {"UTF-16 of odd length fails to load",
       std::string("\xFF\xFE"
                   "a\0b",
                   5),
       {u"x"},
       false,
       true},
      {"UTF-8 mark, no search text", "\xEF\xBB\xBFHallo\n", {u"Servus"}, true, false},
      {"UTF-8 mark, invalid bytes fail to load",
       "\xEF\xBB\xBFHallo \xFF\n",
       {u"Servus"},
       true,
       true},
      {"UTF-8 mark, an encoded surrogate fails to load",
       "\xEF\xBB\xBF"
       "a\xED\xA0\x80\n",
       {u"x"},
       false,
       true},
      {"UTF-8 mark, an overlong form fails to load",
       "\xEF\xBB\xBF"
       "a\xE0\x80\xAF\n",
       {u"x"},
       false,
       true},
      {"UTF-8 mark, a four-byte character loads",
       "\xEF\xBB\xBF\xF0\x9F\x98\x80\n",
       {u"x"},
       false,
       false},
      {"a character above U+FFFF", "x \xF0\x9F\x98\x80 y\n", {u"\U0001F600"}, false, true},
      {"a character above U+FFFF in UTF-16",
       std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6),
       {u"\U0001F600"},
       false,
       true},
      {"a pair that only a later pair would find", "a\n", {u"b", u"a"}, false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MayChange(c.bytes, c.searches, c.ignoreCase), c.expected) << c.name;
}

// Random files and pairs: whenever loading and applying the pairs changes the
// text, or loading fails, the check must have said it may change.
class PrefilterProperty : public twtest::TRunStateTest {
 protected:
  std::mt19937 FRandom{20261216};

  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(FRandom); }
  bool Chance(int percent) { return static_cast<int>(Pick(100)) < percent; }

  // Letters with case partners of all kinds: several units with one
  // upper-case form, units outside Windows-1252, a character above U+FFFF.
  const std::vector<std::u16string> kAll = {
      u"a",      u"A",      u"b",      u"B",          u"s",      u"S",      u"\u017F", u"i",
      u"I",      u"\u0131", u"k",      u"K",          u"\u00E4", u"\u00C4", u"\u00DF", u"\u1E9E",
      u"\u00FF", u"\u0178", u"\u00B5", u"\u039C",     u"\u03BC", u"\u20AC", u"\u0153", u"\u0152",
      u"\u00E9", u"\u00C9", u"\u4E2D", u"\U0001F600", u" ",      u"."};
  // Those that Windows-1252 holds, with their bytes.
  struct TAnsi {
    char16_t Unit;
    char Byte;
  };
  const std::vector<TAnsi> kAnsi = {
      {u'a', 'a'},         {u'A', 'A'},         {u'b', 'b'},         {u'B', 'B'},
      {u's', 's'},         {u'S', 'S'},         {u'i', 'i'},         {u'I', 'I'},
      {u'k', 'k'},         {u'K', 'K'},         {u'\u00E4', '\xE4'}, {u'\u00C4', '\xC4'},
      {u'\u00DF', '\xDF'}, {u'\u00FF', '\xFF'}, {u'\u0178', '\x9F'}, {u'\u00B5', '\xB5'},
      {u'\u20AC', '\x80'}, {u'\u0153', '\x9C'}, {u'\u0152', '\x8C'}, {u'\u00E9', '\xE9'},
      {u'\u00C9', '\xC9'}, {u' ', ' '},         {u'.', '.'}};

  // The file's lines as units, each line end written as the file writes it.
  struct TFile {
    std::u16string Units;  // line ends as in the file
    std::u16string Text;   // the same with every line end CR LF
  };

  TFile MakeFile(bool ansi) {
    TFile f;
    const size_t lines = Pick(4);
    const int kind = static_cast<int>(Pick(4));  // CR LF, LF, CR, mixed
    for (size_t l = 0; l < lines; ++l) {
      // Now and then a long line, so that the scans take whole blocks.
      const size_t len = Pick(Chance(20) ? 80 : 12);
      for (size_t k = 0; k < len; ++k) {
        const std::u16string c =
            ansi ? std::u16string(1, kAnsi[Pick(kAnsi.size())].Unit) : kAll[Pick(kAll.size())];
        f.Units += c;
        f.Text += c;
      }
      if (l + 1 == lines && Chance(30)) break;  // no final line end
      const int k = kind == 3 ? static_cast<int>(Pick(3)) : kind;
      f.Units += k == 0 ? u"\r\n" : k == 1 ? u"\n" : u"\r";
      f.Text += u"\r\n";
    }
    if (!f.Text.empty() && f.Text.back() != u'\n') f.Text += u"\r\n";
    return f;
  }

  // The file's units hold surrogates only in pairs.
  static std::string Utf8(std::u16string_view s) {
    std::string out;
    auto put = [&](uint32_t b) { out += static_cast<char>(b); };
    for (size_t i = 0; i < s.size(); ++i) {
      uint32_t c = s[i];
      if (c < 0x80) {
        put(c);
      } else if (c < 0x800) {
        put(0xC0 | (c >> 6)), put(0x80 | (c & 0x3F));
      } else if (c < 0xD800 || c > 0xDFFF) {
        put(0xE0 | (c >> 12)), put(0x80 | ((c >> 6) & 0x3F)), put(0x80 | (c & 0x3F));
      } else {
        c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        put(0xF0 | (c >> 18)), put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F)), put(0x80 | (c & 0x3F));
      }
    }
    return out;
  }

  std::string Encode(std::u16string_view s, TTextEncoding enc) {
    std::string out;
    switch (enc) {
      case TTextEncoding::Utf8:
        out = "\xEF\xBB\xBF" + Utf8(s);
        if (Chance(10)) {
          // Bytes that fail to load after the mark.
          static const char* const kInvalid[] = {
              "\xFF", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"};
          out.insert(3 + Pick(out.size() - 2), kInvalid[Pick(6)]);
        }
        break;
      case TTextEncoding::Utf8NoMark:
        out = Utf8(s);
        break;
      case TTextEncoding::Utf16LE:
      case TTextEncoding::Utf16BE: {
        const bool le = enc == TTextEncoding::Utf16LE;
        out = le ? "\xFF\xFE" : "\xFE\xFF";
        for (const char16_t c : s) {
          const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
          out += le ? lo : hi;
          out += le ? hi : lo;
        }
        if (Chance(5)) out += 'x';  // odd length: fails to load
        break;
      }
      case TTextEncoding::Ansi:
        for (const char16_t c : s) {
          char b = static_cast<char>(c);  // CR and LF
          for (const TAnsi& a : kAnsi)
            if (a.Unit == c) b = a.Byte;
          out += b;
        }
        break;
    }
    return out;
  }

  // A search text: often a piece of the file's text, with its case and its
  // line ends changed; else a few random letters.
  std::u16string MakeSearch(const std::u16string& text) {
    std::u16string s;
    if (!text.empty() && Chance(70)) {
      const size_t b = Pick(text.size());
      s = text.substr(b, 1 + Pick(6));
    } else {
      const size_t len = Pick(4);
      for (size_t k = 0; k < len; ++k) s += kAll[Pick(kAll.size())];
    }
    for (char16_t& c : s) {
      if (!Chance(25)) continue;
      // Another unit of the same letter, or a line end of another kind.
      static const std::u16string kSwap[] = {
          u"aA",           u"sS\u017F",           u"iI\u0131",     u"\u00E4\u00C4",
          u"\u00FF\u0178", u"\u00B5\u039C\u03BC", u"\u0153\u0152", u"\r\n"};
      for (const std::u16string& group : kSwap)
        if (group.find(c) != std::u16string::npos) c = group[Pick(group.size())];
    }
    if (Chance(5)) s = u"\r\n";
    return s;
  }

  // Loads the bytes and applies the pairs as a run does; false when loading
  // fails. Files without a mark by the platform's rule, or in CP.
  bool FullPath(const std::string& bytes, bool& changed, const TCodePage* cp = nullptr) {
    std::u16string text;
    TTextEncoding enc;
    try {
      DecodeText(bytes, cp != nullptr ? TNoMarkRule::Windows1252 : plat::NoMarkRule(), text, enc,
                 false, cp);
    } catch (const std::exception&) {
      return false;
    }
    FDoc.AdoptText(std::move(text));
    changed = ApplyReplacements();
    return true;
  }
};

TEST_F(PrefilterProperty, NeverPassesOverAFileThePairsChange) {
  const TTextEncoding kEncodings[] = {TTextEncoding::Ansi, TTextEncoding::Utf8,
                                      TTextEncoding::Utf8NoMark, TTextEncoding::Utf16LE,
                                      TTextEncoding::Utf16BE};
  int skipped = 0, unchanged = 0;
  for (int round = 0; round < 60000; ++round) {
    const TTextEncoding enc = kEncodings[round % 5];
    const TFile file = MakeFile(enc == TTextEncoding::Ansi);
    const std::string bytes = Encode(file.Units, enc);
    const bool caseSensitive = Chance(30);
    RunState.CaseSensitive = caseSensitive;
    // Whole words only take occurrences away: the check stays as it is.
    RunState.WholeWords = Chance(30);
    RunState.Pairs.clear();
    const size_t pairs = 1 + Pick(3);
    TPrefilter filter(!caseSensitive);
    for (size_t p = 0; p < pairs; ++p) {
      TPair pair{MakeSearch(file.Text), MakeSearch(file.Text)};
      if (Chance(5)) pair.Search.clear();
      filter.Add(pair.Search);
      RunState.Pairs.push_back(pair);
    }
    RunState.PairsPrepared = true;
    const bool may = filter.MayChange(bytes);
    bool changed = false;
    const bool loaded = FullPath(bytes, changed);
    if (!loaded || changed) {
      ASSERT_TRUE(may) << "round " << round << ": the check passed over a file that "
                       << (loaded ? "changes" : "fails to load");
    } else {
      ++unchanged;
      skipped += !may;
    }
  }
  // The check is of use: it passes over most of the files that stay as they are.
  EXPECT_GT(skipped, unchanged / 2) << skipped << " of " << unchanged;
}

// The same for files without a mark in a code page of the system, as Windows
// reads them whatever their bytes: the check takes the bytes from the code
// page's table, and a file holding a byte the code page lacks must reach the
// full path, which reports it.
TEST_F(PrefilterProperty, NeverPassesOverAFileThePairsChangeInACodePage) {
  const TCodePage& cp = twtest::SingleByteCodePage();
  // The letters the code page holds, Cyrillic ones with their case partners.
  std::vector<char16_t> held;
  for (const std::u16string& c : kAll)
    if (c.size() == 1 && cp.BytesOf(c[0]) >= 0) held.push_back(c[0]);
  for (const char16_t c : std::u16string_view(u"ЖжЁёДдЯяĀāĂă")) held.push_back(c);
  const char kLacking[] = {'\xCF', '\xFE', '\xFF'};
  int skipped = 0, unchanged = 0;
  for (int round = 0; round < 30000; ++round) {
    TFile file;
    const size_t lines = Pick(4);
    for (size_t l = 0; l < lines; ++l) {
      const size_t len = Pick(Chance(20) ? 80 : 12);
      for (size_t k = 0; k < len; ++k) file.Units += held[Pick(held.size())];
      const int k = static_cast<int>(Pick(3));
      file.Units += k == 0 ? u"\r\n" : k == 1 ? u"\n" : u"\r";
    }
    std::string bytes;
    if (Chance(20)) {
      bytes = Utf8(file.Units);  // UTF-8 bytes, read in the code page all the same
    } else {
      for (const char16_t c : file.Units) bytes += static_cast<char>(cp.BytesOf(c));
    }
    if (Chance(10)) bytes.insert(Pick(bytes.size() + 1), 1, kLacking[Pick(3)]);
    // The text the search texts are taken from: as the code page reads it,
    // where it can.
    std::u16string text;
    TTextEncoding enc;
    try {
      DecodeText(bytes, TNoMarkRule::Windows1252, text, enc, false, &cp);
    } catch (const std::exception&) {
      text = file.Units;
    }
    const bool caseSensitive = Chance(30);
    RunState.CaseSensitive = caseSensitive;
    // Whole words only take occurrences away: the check stays as it is.
    RunState.WholeWords = Chance(30);
    RunState.Pairs.clear();
    TPrefilter filter(!caseSensitive, &cp);
    for (size_t p = 0, pairs = 1 + Pick(3); p < pairs; ++p) {
      TPair pair{MakeSearch(text), MakeSearch(text)};
      filter.Add(pair.Search);
      RunState.Pairs.push_back(pair);
    }
    RunState.PairsPrepared = true;
    const bool may = filter.MayChange(bytes);
    bool changed = false;
    const bool loaded = FullPath(bytes, changed, &cp);
    if (!loaded || changed) {
      ASSERT_TRUE(may) << "round " << round << ": the check passed over a file that "
                       << (loaded ? "changes" : "fails to load");
    } else {
      ++unchanged;
      skipped += !may;
    }
  }
  EXPECT_GT(skipped, unchanged / 2) << skipped << " of " << unchanged;
}

// In a code page of two-byte characters every file without a mark goes to the
// full path; files with a mark are checked as ever.
TEST(PrefilterTest, ACodePageOfTwoByteCharactersLetsEveryFileWithoutAMarkThrough) {
  TPrefilter filter(true, &twtest::DoubleByteCodePage());
  filter.Add(u"zz");
  EXPECT_TRUE(filter.MayChange("abc"));
  EXPECT_TRUE(filter.MayChange("\x81\x40"));
  EXPECT_FALSE(
      filter.MayChange("\xEF\xBB\xBF"
                       "abc"));
  EXPECT_TRUE(
      filter.MayChange("\xEF\xBB\xBF"
                       "aZz"));
}

}  // namespace
