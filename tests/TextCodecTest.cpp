// The text core without a disk: the rule for files without a mark, encoding
// in pieces, the line end a file is saved with, line-end repair in pieces,
// and the UTF-8 of names and shown texts.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ChunkSource.h"
#include "FakeCodePages.h"
#include "TwErrors.h"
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

namespace {

// The line end Begin was given.
class TLineEndOfPieces : public TTextPieces {
 public:
  TLineEnd LineEnd = TLineEnd::CrLf;
  int Begun = 0;
  void Begin(TTextEncoding, TLineEnd lineEnd) override {
    LineEnd = lineEnd;
    ++Begun;
  }
  void Piece(const char16_t*, size_t) override {}
};

std::string Encoded(std::u16string_view text, TTextEncoding e, TLineEnd lineEnd,
                    const TCodePage* cp = nullptr, size_t piece = 0) {
  TStringSink sink;
  TTextEncoder encoder(e, sink, cp, lineEnd);
  if (piece == 0) piece = text.size() + 1;
  for (size_t at = 0; at < text.size(); at += piece) encoder.Write(text.substr(at, piece));
  encoder.Finish();
  sink.Flush();
  return sink.Bytes;
}

}  // namespace

TEST(TextCodec, AFileIsSavedWithLfExactlyWhenItHoldsNoCR) {
  using std::string_literals::operator""s;
  // Long enough that the CR lies in a later piece of the source than the
  // first; in UTF-16 only the unit 000D counts, not a byte 0D of another
  // character (U+010D, U+0D41 and U+4100, U+0D00 in the other byte order).
  const std::string fill(300, 'a'), wide = "\x0D\x01\x41\x0D\x00\x41"s;
  std::string le, be;
  for (const char c : fill) le += std::string{c, '\0'}, be += std::string{'\0', c};
  struct Case {
    std::string name;
    std::string bytes;
    bool holdsCR;
  };
  std::vector<Case> cases = {
      {"LF only", fill + "\n" + fill + "\n", false},
      {"no line end", fill, false},
      {"empty", "", false},
      {"CR LF at the start", "\r\n" + fill, true},
      {"a lone CR at the end", fill + "\n" + fill + "\r", true},
      {"Windows-1252 with a CR", "gr\xFC\xDF\n" + fill + "\r", true},
      {"UTF-8 mark, LF only", "\xEF\xBB\xBF\xC3\xA4\n" + fill, false},
      {"UTF-16 LE without a CR", "\xFF\xFE" + le + wide + "\n\0"s, false},
      {"UTF-16 LE, CR LF at the end", "\xFF\xFE" + le + wide + "\r\0\n\0"s, true},
      {"UTF-16 BE without a CR", "\xFE\xFF" + be + "\x0D\x00\x01\x0D\0\n"s, false},
      {"UTF-16 BE, a lone CR", "\xFE\xFF" + be + "\0\r"s + be, true},
  };
  // A CR, or a U+0D41 and a U+4100, on either side of every place where the
  // chunks below cut the bytes.
  for (size_t units = 28; units <= 36; ++units) {
    const std::string head = "\xFF\xFE" + le.substr(0, 2 * units);
    cases.push_back({"UTF-16 LE, CR after " + std::to_string(units), head + "\r\0"s + le, true});
    cases.push_back({"UTF-16 LE, 0D 00 across units after " + std::to_string(units),
                     head + "\x41\x0D\x00\x41"s + le, false});
  }
  for (const Case& c : cases) {
    for (const size_t chunk : {size_t{0}, size_t{64}, size_t{65}, size_t{67}}) {
      SCOPED_TRACE(c.name + ", chunk " + std::to_string(chunk));
      const TLineEnd expected = c.holdsCR ? TLineEnd::CrLf : TLineEnd::Lf;
      std::u16string text;
      TTextEncoding enc;
      TLineEnd whole = TLineEnd::CrLf;
      twtest::TChunkSource source(c.bytes, chunk == 0 ? c.bytes.size() : chunk);
      DecodeSource(source, TNoMarkRule::Utf8ElseWindows1252, text, enc, false, nullptr,
                   TLineEndRule::LfUnlessCR, &whole);
      EXPECT_EQ(whole, expected);
      for (const bool refuseNul : {false, true}) {
        twtest::TChunkSource again(c.bytes, chunk == 0 ? c.bytes.size() : chunk);
        TLineEndOfPieces pieces;
        DecodePieces(again, TNoMarkRule::Utf8ElseWindows1252, pieces, nullptr, refuseNul, nullptr,
                     TLineEndRule::LfUnlessCR);
        EXPECT_EQ(pieces.LineEnd, expected);
      }
      // Where the platform saves every file with CR LF, nothing is looked for.
      TLineEnd crlf = TLineEnd::Lf;
      DecodeText(c.bytes, TNoMarkRule::Utf8ElseWindows1252, text, enc, false, nullptr,
                 TLineEndRule::CrLf, &crlf);
      EXPECT_EQ(crlf, TLineEnd::CrLf);
      twtest::TChunkSource third(c.bytes, chunk == 0 ? c.bytes.size() : chunk);
      TLineEndOfPieces pieces;
      DecodePieces(third, TNoMarkRule::Utf8ElseWindows1252, pieces);
      EXPECT_EQ(pieces.LineEnd, TLineEnd::CrLf);
    }
  }
  // A file that is not UTF-8 after all is begun again, with the same line end.
  const std::string ansi = fill + "\n\xE4";
  twtest::TChunkSource source(ansi, 64);
  TLineEndOfPieces pieces;
  EXPECT_EQ(DecodePieces(source, TNoMarkRule::Utf8ElseWindows1252, pieces, nullptr, false, nullptr,
                         TLineEndRule::LfUnlessCR),
            TTextEncoding::Ansi);
  EXPECT_EQ(pieces.Begun, 2);
  EXPECT_EQ(pieces.LineEnd, TLineEnd::Lf);
}

TEST(TextCodec, WithLfEveryCrLfIsSavedAsLf) {
  // Random texts in Text form over units that take every path of the
  // encoders (ASCII runs, two-byte UTF-8, three and four bytes, a CR LF at
  // every place of a block, several in one block), written whole and in
  // pieces: the bytes are those of the same text without its CRs.
  const std::u16string units[] = {u"a",      u"Hallo Welt, ", u"\r\n",   u"\r\n\r\n",
                                  u"\u00E4", u"\u00FF",       u"\u20AC", u"\U0001F600",
                                  u"\u0394", u"\u4E00"};
  const TCodePage& twoByte = twtest::DoubleByteCodePage();
  std::mt19937 rng(23);
  for (int round = 0; round < 300; ++round) {
    std::u16string text;
    for (int n = static_cast<int>(rng() % 120); n > 0; --n) text += units[rng() % 10];
    text += u"\r\n";
    std::u16string lf;
    for (const char16_t c : text)
      if (c != u'\r') lf += c;
    const size_t piece = rng() % 3 == 0 ? 0 : 1 + rng() % 40;
    struct Enc {
      TTextEncoding e;
      const TCodePage* cp;
      bool holds;  // every unit of the alphabet
    } encs[] = {{TTextEncoding::Utf8, nullptr, true},    {TTextEncoding::Utf8NoMark, nullptr, true},
                {TTextEncoding::Utf16LE, nullptr, true}, {TTextEncoding::Utf16BE, nullptr, true},
                {TTextEncoding::Ansi, nullptr, false},   {TTextEncoding::Ansi, &twoByte, false}};
    for (const Enc& e : encs) {
      SCOPED_TRACE("round " + std::to_string(round) + ", encoding " +
                   std::to_string(static_cast<int>(e.e)) + (e.cp ? " in a code page" : ""));
      if (!e.holds) {
        // Only what the code page or Windows-1252 holds.
        std::u16string narrow;
        for (const char16_t c : text)
          if (c < 0x80 || (e.cp ? c == 0x4E00 : c == 0xE4 || c == 0xFF || c == 0x20AC)) narrow += c;
        std::u16string narrowLf;
        for (const char16_t c : narrow)
          if (c != u'\r') narrowLf += c;
        ASSERT_EQ(Encoded(narrow, e.e, TLineEnd::Lf, e.cp, piece),
                  Encoded(narrowLf, e.e, TLineEnd::CrLf, e.cp));
        continue;
      }
      ASSERT_EQ(Encoded(text, e.e, TLineEnd::Lf, nullptr, piece), Encoded(lf, e.e, TLineEnd::CrLf));
      ASSERT_EQ(Encoded(text, e.e, TLineEnd::CrLf, nullptr, piece),
                Encoded(text, e.e, TLineEnd::CrLf));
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

namespace {

// What the hint of a source was told.
struct THintSeen {
  int Calls = 0;
  const void* Data = nullptr;
  size_t Bytes = 0;
};
THintSeen gHintSeen;

void RecordHint(void* data, size_t bytes) {
  ++gHintSeen.Calls;
  gHintSeen.Data = data;
  gHintSeen.Bytes = bytes;
}

}  // namespace

// The decoder hands the buffer it fills, once and before it fills it, to the
// hint its source was given: that is how a file's text gets large pages.
TEST(TextCodec, TheSourcesHintSeesTheTextsBuffer) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-8 without a mark", std::string(5000, 'a') + "\n"},
      {"UTF-16 LE", std::string("\xFF\xFE") + std::string(4000, '\0')},
      {"Windows-1252 after UTF-8 failed", std::string(1, '\xE4') + std::string(3000, 'b')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gHintSeen = {};
    TMemorySource source(c.bytes, &RecordHint);
    std::u16string text;
    TTextEncoding enc;
    DecodeSource(source, TNoMarkRule::Utf8ElseWindows1252, text, enc);
    EXPECT_EQ(gHintSeen.Calls, 1);
    EXPECT_EQ(gHintSeen.Data, static_cast<const void*>(text.data()));
    EXPECT_GE(gHintSeen.Bytes, text.size() * sizeof(char16_t));
  }
  // Without a hint nothing is called, and the text is the same.
  gHintSeen = {};
  std::u16string text;
  TTextEncoding enc;
  DecodeText("abc", TNoMarkRule::Utf8ElseWindows1252, text, enc);
  EXPECT_EQ(gHintSeen.Calls, 0);
  EXPECT_EQ(text, u"abc\r\n");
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

namespace {

// Offers stretches at random places of the bytes at hand.
class TRandomPassage : public TPassage {
 public:
  explicit TRandomPassage(uint32_t seed) : FRng(seed) {}
  void Look(const unsigned char*, size_t size) override { FSize = size; }
  bool Find(size_t from, size_t& begin, size_t& end) override {
    if (from >= FSize || FRng() % 4 == 0) return false;
    begin = from + FRng() % (FSize - from);
    end = begin + 1 + FRng() % (FSize - begin);
    return true;
  }

 private:
  std::mt19937 FRng;
  size_t FSize = 0;
};

// Encodes what it is given, units and bytes, as the pipeline's writer does.
class TEncodedPieces : public TTextPieces {
 public:
  explicit TEncodedPieces(TPassage& passage) : FPassage(passage) {}
  TStringSink Sink;
  size_t Passed = 0;
  void Begin(TTextEncoding e, TLineEnd lineEnd) override {
    Sink.Flush();
    Sink.Bytes.clear();
    Passed = 0;
    FEncoder = std::make_unique<TTextEncoder>(e, Sink, nullptr, lineEnd);
  }
  void Piece(const char16_t* units, size_t count) override {
    FEncoder->Write(std::u16string_view(units, count));
  }
  TPassage* Passage() override { return &FPassage; }
  void Bytes(const unsigned char* bytes, size_t size) override {
    FEncoder->WriteBytes(bytes, size);
    Passed += size;
  }
  std::string Finish() {
    FEncoder->Finish();
    Sink.Flush();
    return Sink.Bytes;
  }

 private:
  TPassage& FPassage;
  std::unique_ptr<TTextEncoder> FEncoder;
};

}  // namespace

TEST(TextCodec, BytesLeftAsTheyAreGiveTheBytesOfTheirText) {
  // Lines of characters of one to four bytes, now and then a CR (the file is
  // then saved with CR LF and nothing may stay in its bytes), a bad byte (a
  // file without a mark is then begun again as Windows-1252), a NUL, no final
  // line end; cut by the source and the passage at every kind of place.
  static const char* const kChars[] = {
      "a", "b", " ", "\n", "\n", "\xC3\xA4", "\xC3\x9F", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  std::mt19937 rng(20261217);
  size_t passed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = rng() % 3 == 0 ? "\xEF\xBB\xBF" : "";
    const size_t n = rng() % 600;
    while (bytes.size() < n) {
      const size_t pick = rng() % 10;
      if (pick == 9)
        bytes += '\0';
      else
        bytes += kChars[pick];
    }
    if (rng() % 8 == 0) bytes.insert(rng() % (bytes.size() + 1), 1, '\r');
    if (rng() % 8 == 0) bytes.insert(rng() % (bytes.size() + 1), 1, '\x80');
    if (rng() % 8 == 0) bytes.insert(rng() % (bytes.size() + 1), "\xC1\x81");
    if (rng() % 2 == 0) bytes += '\n';
    std::u16string text;
    TTextEncoding expected;
    TLineEnd lineEnd = TLineEnd::CrLf;
    bool fails = false;
    try {
      DecodeText(bytes, TNoMarkRule::Utf8ElseWindows1252, text, expected, false, nullptr,
                 TLineEndRule::LfUnlessCR, &lineEnd);
    } catch (const EEncodingError&) {
      fails = true;
    }
    const size_t chunk = 64 + rng() % 100;
    SCOPED_TRACE("round " + std::to_string(round) + ", chunk " + std::to_string(chunk));
    twtest::TChunkSource src(bytes, chunk);
    TRandomPassage passage(static_cast<uint32_t>(rng()));
    TEncodedPieces pieces(passage);
    TTextEncoding got;
    try {
      got = DecodePieces(src, TNoMarkRule::Utf8ElseWindows1252, pieces, nullptr, false, nullptr,
                         TLineEndRule::LfUnlessCR);
    } catch (const EEncodingError&) {
      EXPECT_TRUE(fails);
      continue;
    }
    ASSERT_FALSE(fails);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(pieces.Finish(), Encoded(text, expected, lineEnd));
    if (lineEnd == TLineEnd::CrLf || got == TTextEncoding::Ansi) {
      EXPECT_EQ(pieces.Passed, 0u);
    }
    passed += pieces.Passed;
    if (HasFailure()) break;
  }
  EXPECT_GT(passed, 0u);
}
