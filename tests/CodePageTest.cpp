// Files without a mark in a code page of the system, with code pages made up
// for the test: only bytes that come back the same are read, line ends as in
// Windows-1252, characters the code page lacks fail the save, and decoding in
// pieces of any size gives what decoding the whole gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ChunkSource.h"
#include "FakeCodePages.h"
#include "TwCodePage.h"
#include "TwErrors.h"
#include "TwTextCodec.h"
#include "TwTextEncoding.h"

using namespace tw;
using twtest::DoubleByteCodePage;
using twtest::SingleByteCodePage;

namespace {

std::string Encoded(std::u16string_view text, TTextEncoding enc, const TCodePage* cp) {
  TStringSink sink;
  TTextEncoder encoder(enc, sink, cp);
  encoder.Write(text);
  encoder.Finish();
  sink.Flush();
  return sink.Bytes;
}

class TCollected : public TTextPieces {
 public:
  std::u16string Text;
  TTextEncoding Encoding = TTextEncoding::Utf8;
  void Begin(TTextEncoding enc, TLineEnd) override {
    Text.clear();
    Encoding = enc;
  }
  void Piece(const char16_t* units, size_t count) override { Text.append(units, count); }
};

}  // namespace

TEST(CodePage, OnlyWhatComesBackIsEntered) {
  TCodePage p(1);
  for (unsigned b = 0; b < 0x80; ++b)
    p.SetByte(static_cast<unsigned char>(b), static_cast<char16_t>(b));
  EXPECT_TRUE(p.Usable());
  EXPECT_FALSE(p.DoubleByte());
  p.SetByte(0x80, u'\u0410');
  p.SetByte(0x81, u'\u0410');  // a second byte for the same unit could not come back
  p.SetByte(0x82, 0xD800);     // no surrogate
  p.SetByte(0x83, TCodePage::kNone);
  p.SetByte(0x80, u'\u0411');  // entered once
  EXPECT_EQ(p.Unit(0x80), u'\u0410');
  EXPECT_EQ(p.BytesOf(u'\u0410'), 0x80);
  for (unsigned char b : {0x81, 0x82, 0x83}) EXPECT_EQ(p.Unit(b), TCodePage::kNone) << int(b);
  EXPECT_EQ(p.BytesOf(u'\u0411'), -1);
  EXPECT_EQ(p.BytesOf(0xD800), -1);

  p.SetLead(0x90);
  p.SetLead(0x80);  // already a byte of its own
  EXPECT_TRUE(p.DoubleByte());
  EXPECT_FALSE(p.IsLead(0x80));
  p.SetPair(0x90, 0x41, u'\u4E00');
  p.SetPair(0x91, 0x41, u'\u4E01');  // no lead byte
  p.SetPair(0x90, 0x42, u'\u0410');  // the unit of a byte already
  EXPECT_EQ(p.PairUnit(0x90, 0x41), u'\u4E00');
  EXPECT_EQ(p.BytesOf(u'\u4E00'), 0x9041);
  EXPECT_EQ(p.PairUnit(0x91, 0x41), TCodePage::kNone);
  EXPECT_EQ(p.PairUnit(0x90, 0x42), TCodePage::kNone);
  EXPECT_EQ(p.Unit(0x90), TCodePage::kNone);

  // Bytes below 80 must be ASCII for the codecs.
  TCodePage shifted(2), lead(3), gap(4);
  for (unsigned b = 0; b < 0x80; ++b) {
    shifted.SetByte(static_cast<unsigned char>(b), static_cast<char16_t>(b == 0x5C ? 0xA5 : b));
    if (b == 0x40)
      lead.SetLead(0x40);
    else
      lead.SetByte(static_cast<unsigned char>(b), static_cast<char16_t>(b));
    if (b != 0x0A) gap.SetByte(static_cast<unsigned char>(b), static_cast<char16_t>(b));
  }
  EXPECT_FALSE(shifted.Usable());
  EXPECT_FALSE(lead.Usable());
  EXPECT_FALSE(gap.Usable());
  std::u16string text;
  TTextEncoding enc;
  EXPECT_THROW(DecodeText("abc", TNoMarkRule::Windows1252, text, enc, false, &shifted),
               EEncodingError);
  EXPECT_THROW(Encoded(u"abc", TTextEncoding::Ansi, &gap), EEncodingError);
}

TEST(CodePageCodec, FilesWithoutAMarkLoadAndSaveByteForByte) {
  using std::string_literals::operator""s;
  const TCodePage* single = &SingleByteCodePage();
  const TCodePage* twoByte = &DoubleByteCodePage();
  struct Case {
    const char* name;
    const TCodePage* cp;
    TNoMarkRule rule;
    std::string bytes;
    std::u16string text;  // empty: a read error
    TTextEncoding encoding;
    std::string saved;
  } cases[] = {
      {"single bytes", single, TNoMarkRule::Windows1252, "\x8F\xB0\xA8\xA2\xA5\xB2 \xC0\xC2",
       u"Привет äß\r\n", TTextEncoding::Ansi, "\x8F\xB0\xA8\xA2\xA5\xB2 \xC0\xC2\r\n"},
      {"line ends as in Windows-1252", single, TNoMarkRule::Windows1252, "a\rb\nc\r\n\r\r\x80",
       u"a\r\nb\r\nc\r\n\r\n\r\n\u0410\r\n", TTextEncoding::Ansi,
       "a\r\nb\r\nc\r\n\r\n\r\n\x80\r\n"},
      {"NUL and control bytes", single, TNoMarkRule::Windows1252, "\0\x1F\x7F"s, u"\0\x1F\x7F\r\n"s,
       TTextEncoding::Ansi, "\0\x1F\x7F\r\n"s},
      {"a byte left out", single, TNoMarkRule::Windows1252, "ab\xCF", u"", TTextEncoding::Ansi, ""},
      {"the last byte left out", single, TNoMarkRule::Windows1252, "\xFF", u"", TTextEncoding::Ansi,
       ""},
      {"UTF-8 under the rule that tries it first", single, TNoMarkRule::Utf8ElseWindows1252,
       "\xC3\xA4", u"ä\r\n", TTextEncoding::Utf8NoMark, "\xC3\xA4\r\n"},
      {"else the code page", single, TNoMarkRule::Utf8ElseWindows1252, "\xC0\xC2", u"äß\r\n",
       TTextEncoding::Ansi, "\xC0\xC2\r\n"},
      {"a mark decides", single, TNoMarkRule::Windows1252, "\xEF\xBB\xBF\xD0\x96", u"Ж\r\n",
       TTextEncoding::Utf8, "\xEF\xBB\xBF\xD0\x96\r\n"},
      {"pairs and single bytes", twoByte, TNoMarkRule::Windows1252, "\x81\x40\x81\x41\xB1\x80x",
       u"\u4E00\u4E01\uFF71\u0080x\r\n", TTextEncoding::Ansi, "\x81\x40\x81\x41\xB1\x80x\r\n"},
      {"an ASCII second byte is no backslash", twoByte, TNoMarkRule::Windows1252,
       "\x81\x5C\\\x82\x40", u"\u4E1C\\\u4EBC\r\n", TTextEncoding::Ansi, "\x81\x5C\\\x82\x40\r\n"},
      {"a lead byte at the end", twoByte, TNoMarkRule::Windows1252, "ab\x81", u"",
       TTextEncoding::Ansi, ""},
      {"a lead byte before a line end", twoByte, TNoMarkRule::Windows1252, "\x81\nx", u"",
       TTextEncoding::Ansi, ""},
      {"a pair left out", twoByte, TNoMarkRule::Windows1252, "\x85\x40", u"", TTextEncoding::Ansi,
       ""},
      {"a second byte left out", twoByte, TNoMarkRule::Windows1252, "\x81\x7F", u"",
       TTextEncoding::Ansi, ""},
      {"a single byte left out", twoByte, TNoMarkRule::Windows1252, "\xA0", u"",
       TTextEncoding::Ansi, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string text = u"old";
    TTextEncoding enc = TTextEncoding::Utf16BE;
    if (c.text.empty()) {
      EXPECT_THROW(DecodeText(c.bytes, c.rule, text, enc, false, c.cp), EEncodingError);
      EXPECT_EQ(text, u"old");
      EXPECT_EQ(enc, TTextEncoding::Utf16BE);
      TMemorySource src(c.bytes);
      TCollected pieces;
      EXPECT_THROW(DecodePieces(src, c.rule, pieces, nullptr, false, c.cp), EEncodingError);
      continue;
    }
    DecodeText(c.bytes, c.rule, text, enc, false, c.cp);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(enc, c.encoding);
    EXPECT_EQ(Encoded(text, enc, c.cp), c.saved);
  }
}

TEST(CodePageCodec, ACharacterTheCodePageLacksFailsTheSave) {
  struct Case {
    const TCodePage* cp;
    std::u16string text;
  } cases[] = {
      {&SingleByteCodePage(), u"ab\u20AC"},                // the euro sign
      {&SingleByteCodePage(), u"\u4E00"},                  // a character of the other one
      {&SingleByteCodePage(), u"x\U0001F600"},             // above U+FFFF
      {&DoubleByteCodePage(), u"\u0410"},                  // Cyrillic
      {&DoubleByteCodePage(), std::u16string(1, 0xDC00)},  // an unpaired surrogate
  };
  for (const Case& c : cases)
    EXPECT_THROW(Encoded(c.text, TTextEncoding::Ansi, c.cp), EEncodingError)
        << c.cp->Number() << " " << c.text.size();
}

// Random files made of the code page's characters, line ends of every kind
// and now and then a byte or pair it lacks: the whole decoded at once and in
// pieces of every size around a block gives the same text or the same error,
// and what loads saves as its bytes with the line ends as CR LF.
TEST(CodePageCodec, PiecesGiveWhatTheWholeGives) {
  std::mt19937 rng(9);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  for (const TCodePage* cp : {&SingleByteCodePage(), &DoubleByteCodePage()}) {
    // Every character the code page has, as bytes.
    std::vector<std::string> chars;
    std::vector<std::string> bad = {"\r\x81", "\xFF"};
    for (unsigned b = 0x20; b < 0x100; ++b) {
      if (cp->Unit(static_cast<unsigned char>(b)) != TCodePage::kNone)
        chars.push_back(std::string(1, static_cast<char>(b)));
      if (!cp->IsLead(static_cast<unsigned char>(b))) continue;
      for (unsigned t = 0; t < 0x100; ++t)
        if (cp->PairUnit(static_cast<unsigned char>(b), static_cast<unsigned char>(t)) !=
            TCodePage::kNone)
          chars.push_back({static_cast<char>(b), static_cast<char>(t)});
    }
    for (int round = 0; round < 300; ++round) {
      std::string bytes;
      const size_t count = 100 + pick(400);
      for (size_t i = 0; i < count; ++i) {
        const size_t k = pick(20);
        bytes += k == 0 ? "\r" : k == 1 ? "\n" : k == 2 ? "\r\n" : chars[pick(chars.size())];
      }
      if (round % 4 == 0) bytes.insert(pick(bytes.size()), bad[pick(bad.size())]);
      if (round % 7 == 0 && cp->DoubleByte()) bytes += '\x81';  // cut after a lead byte
      std::u16string whole;
      TTextEncoding enc;
      bool loads = true;
      try {
        DecodeText(bytes, TNoMarkRule::Windows1252, whole, enc, false, cp);
      } catch (const EEncodingError&) {
        loads = false;
      }
      for (const size_t chunk : {size_t{64}, size_t{65}, size_t{67}, size_t{80}, size_t{127}}) {
        twtest::TChunkSource src(bytes, chunk);
        TCollected pieces;
        if (!loads) {
          EXPECT_THROW(DecodePieces(src, TNoMarkRule::Windows1252, pieces, nullptr, false, cp),
                       EEncodingError)
              << round << " " << chunk;
          continue;
        }
        EXPECT_EQ(DecodePieces(src, TNoMarkRule::Windows1252, pieces, nullptr, false, cp),
                  TTextEncoding::Ansi);
        ASSERT_EQ(pieces.Text, whole) << round << " " << chunk;
      }
      if (!loads) continue;
      std::string crlf;
      for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
          if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
          crlf += "\r\n";
        } else {
          crlf += bytes[i];
        }
      }
      if (crlf.size() < 2 || crlf.substr(crlf.size() - 2) != "\r\n") crlf += "\r\n";
      ASSERT_EQ(Encoded(whole, TTextEncoding::Ansi, cp), crlf) << round;
    }
  }
}
