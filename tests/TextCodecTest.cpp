// The text core without a disk: the rule for files without a mark, encoding
// in pieces, line-end repair in pieces, and the UTF-8 of names and shown texts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TwLineEnds.h"
#include "TwTextCodec.h"
#include "TwTextEncoding.h"

using namespace tw;

TEST(TextCodec, FilesWithoutAMarkFollowTheRuleTheyAreGiven) {
  using std::string_literals::operator""s;
  struct Case {
    std::string bytes;
    TNoMarkRule rule;
    std::u16string text;
    TTextEncoding encoding;
  } cases[] = {
      {"gr\xC3\xBC\xC3\x9F", TNoMarkRule::Utf8ElseWindows1252, u"grüß\r\n",
       TTextEncoding::Utf8NoMark},
      {"gr\xC3\xBC\xC3\x9F", TNoMarkRule::Windows1252, u"grÃ¼Ã\u0178\r\n", TTextEncoding::Ansi},
      {"gr\xFC\xDF", TNoMarkRule::Utf8ElseWindows1252, u"grüß\r\n", TTextEncoding::Ansi},
      {"plain", TNoMarkRule::Windows1252, u"plain\r\n", TTextEncoding::Ansi},
      // A mark decides under either rule.
      {"\xEF\xBB\xBF\xC3\xA4", TNoMarkRule::Windows1252, u"ä\r\n", TTextEncoding::Utf8},
      {"\xFE\xFF\0a"s, TNoMarkRule::Windows1252, u"a\r\n", TTextEncoding::Utf16BE},
  };
  for (const Case& c : cases) {
    std::u16string text;
    TTextEncoding encoding;
    DecodeText(c.bytes, c.rule, text, encoding);
    EXPECT_EQ(text, c.text) << c.bytes;
    EXPECT_EQ(encoding, c.encoding) << c.bytes;
  }
}

TEST(TextCodec, TextInPiecesEncodesAsAWhole) {
  // A pair of surrogates, umlauts and ASCII, cut at every place.
  const std::u16string text = u"aä\U0001F600€b\U0001F600\r\nStraße über alles\U0001F600";
  for (const TTextEncoding e : {TTextEncoding::Utf8, TTextEncoding::Utf8NoMark,
                                TTextEncoding::Utf16LE, TTextEncoding::Utf16BE}) {
    TStringSink whole;
    TTextEncoder all(e, whole);
    all.Write(text);
    all.Finish();
    whole.Flush();
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      TStringSink pieces;
      TTextEncoder enc(e, pieces);
      enc.Write(std::u16string_view(text).substr(0, cut));
      enc.Write(std::u16string_view(text).substr(cut));
      enc.Finish();
      pieces.Flush();
      EXPECT_EQ(pieces.Bytes, whole.Bytes) << static_cast<int>(e) << " cut at " << cut;
    }
  }
}

TEST(LineEnds, RepairInPiecesGivesTheWholeText) {
  // Texts of letters and line ends of every kind, repaired as a whole and in
  // pieces of every size from 1 to 5, with room before each piece.
  std::mt19937 rng(17);
  const char16_t units[] = {u'a', u'b', u'\r', u'\n'};
  for (int round = 0; round < 400; ++round) {
    std::u16string text;
    for (int n = static_cast<int>(rng() % 40); n > 0; --n) text += units[rng() % 4];
    std::u16string expected = text;
    RepairTextForm(expected);
    // The reference: every CR LF, CR and LF a CR LF, and one at the end.
    std::u16string plain;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      plain += text[i] == u'\r' || text[i] == u'\n' ? std::u16string(u"\r\n")
                                                    : std::u16string(1, text[i]);
    }
    if (!plain.empty() && plain.back() != u'\n') plain += u"\r\n";
    ASSERT_EQ(expected, plain) << round;
    for (size_t piece = 1; piece <= 5; ++piece) {
      for (const bool clean : {false, true}) {
        // A piece may be passed as clean only where the text is in Text form.
        if (clean && text != expected) continue;
        TLineEndRepair repair;
        std::u16string out, buf, spare;
        for (size_t at = 0; at < text.size() || at == 0; at += piece) {
          const bool last = at + piece >= text.size();
          size_t begin = TLineEndRepair::kSlack;
          buf.assign(begin, u'\0');
          buf += text.substr(at, piece);
          repair.Run(buf, begin, last, clean, spare);
          out += buf.substr(begin);
        }
        ASSERT_EQ(out, expected) << round << ", piece " << piece;
      }
    }
  }
}

TEST(TextCodec, ShownTextsAndNamesInUtf8) {
  std::string shown;
  AppendUtf8(shown,
             std::u16string{u'a', char16_t(0xD800), u'b', char16_t(0xDCE9), char16_t(0xD83D),
                            char16_t(0xDE00)},
             TUnpaired::Question);
  EXPECT_EQ(shown, "a?b?\xF0\x9F\x98\x80");
  // A byte that is not UTF-8 comes back as itself; every valid sequence too.
  EXPECT_EQ(EncodeFileName(DecodeFileName("caf\xE9\xC3\xA4\xED\xA0\x80")),
            "caf\xE9\xC3\xA4\xED\xA0\x80");
  EXPECT_EQ(DecodeFileName("\xED\xA0\x80"),
            (std::u16string{char16_t(0xDCED), char16_t(0xDCA0), char16_t(0xDC80)}));
}
