// Shared helpers: grouping, words, trimming, upper-casing, formatting, file names.
#include <gtest/gtest.h>

#include "TwTextEncoding.h"
#include "TwUtils.h"

using namespace tw;

// Pins down string helpers as plain input and output pairs; the tests share no state and can run
// in any order. The file name and shown text tests meet in one convention: a byte that is not
// valid UTF-8 is carried as a lone surrogate, which turns back into its byte, becomes a question
// mark in UTF-8 and passes ShownText unchanged.
TEST(GroupThousands, GroupsFromTheRight) {
  struct Case {
    int64_t n;
    const char16_t* expected;
  } cases[] = {
      {0, u"0"},        {7, u"7"},          {999, u"999"},           {1000, u"1.000"},
      {1234, u"1.234"}, {99999, u"99.999"}, {1234567, u"1.234.567"}, {100000000, u"100.000.000"}};
  for (const Case& c : cases) EXPECT_EQ(GroupThousands(c.n), c.expected) << c.n;
}

TEST(ExtractWord, OnlyTheSpaceSeparates) {
  struct Case {
    int n;
    const char16_t* s;
    const char16_t* expected;
  } cases[] = {{1, u"S Hallo", u"S"}, {1, u"   E x", u"E"}, {1, u"S\tHallo", u"S\tHallo"},
               {1, u"\tS x", u"\tS"}, {2, u"a  b c", u"b"}, {3, u"a b", u""},
               {1, u"", u""},         {1, u"Sx", u"Sx"},    {3, u" a b c ", u"c"}};
  // Words count from 1 and a run of spaces separates once, so word 2 of "a  b c" is "b"; a number
  // past the last word gives an empty string.
  for (const Case& c : cases) EXPECT_EQ(ExtractWord(c.n, c.s), c.expected);
}

TEST(Trim, RemovesControlCharactersAndSpaces) {
  EXPECT_EQ(Trim(u" \t\x01 a b \r\n"), u"a b");
  EXPECT_EQ(TrimLeft(u" \t a b "), u"a b ");
  EXPECT_EQ(Trim(u" \t "), u"");
}

TEST(UpperCase, SimpleMappingUnitForUnit) {
  // ß stays because its capital form is two letters; µ becomes the Greek capital Mu.
  EXPECT_EQ(UpperCase(u"hallo äöü ÿ ß µ"), u"HALLO ÄÖÜ Ÿ ß Μ");
  // A surrogate pair stays as it is.
  EXPECT_EQ(UpperCase(u"\U0001F600a"), u"\U0001F600A");
}

TEST(Fmt, FillsEachPlaceholderInTurn) {
  EXPECT_EQ(Fmt(u"In Zeile %s der Listendatei \"%s\"!", {u"3", u"x.dat"}),
            u"In Zeile 3 der Listendatei \"x.dat\"!");
  EXPECT_EQ(Fmt(u"100%", {}), u"100%");
}

TEST(FileNames, EveryByteRoundTrips) {
  std::string all;
  // Starts at 1 since no file name holds a zero byte. In rising order no lead byte meets a
  // continuation byte, so everything from 0x80 up is invalid UTF-8.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(tw::EncodeFileName(tw::DecodeFileName(all)), all);
  EXPECT_EQ(tw::DecodeFileName("\xC3\xA4"), u"ä");
  // 0xDC00 + 0xFF = 0xDCFF.
  EXPECT_EQ(tw::DecodeFileName("a\xFF"), u"a\xDCFF");
  EXPECT_EQ(ToUtf8(u"a\xDCFF"), "a?");
}

TEST(ShownText, ControlAndBidirectionalCharactersBecomeQuestionMarks) {
  struct Case {
    char16_t unit;
    bool shownAsIs;
  } cases[] = {{0x0000, false}, {0x0009, false}, {0x000A, false}, {0x000D, false}, {0x001B, false},
               {0x001F, false}, {0x0020, true},  {0x007E, true},  {0x007F, false}, {0x0085, false},
               {0x009F, false}, {0x00A0, true},  {0x00E4, true},  {0x2029, true},  {0x202A, false},
               {0x202E, false}, {0x202F, true},  {0x2065, true},  {0x2066, false}, {0x2069, false},
               {0x206A, true},  {0xDCFF, true}};
  for (const Case& c : cases) {
    // Built from units, not a literal, so 0x0000 does not end the text.
    const std::u16string text = {u'a', c.unit, u'b'};
    const std::u16string expected = {u'a', c.shownAsIs ? c.unit : u'?', u'b'};
    EXPECT_EQ(ShownText(text), expected) << std::hex << static_cast<int>(c.unit);
  }
}

TEST(Fmt, ArgumentsAreShownWithoutControlCharactersTheFormatKeepsItsLineEnds) {
  EXPECT_EQ(Fmt(u"Bearbeite: \"%s\"...\r\n", {u"a\x1b[31m\nb\u202Ec.txt"}),
            u"Bearbeite: \"a?[31m?b?c.txt\"...\r\n");
}
