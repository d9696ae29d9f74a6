// One file through the pairs, on files in memory: the same bytes whatever the
// piece size, a file read once where its first occurrence comes early, an
// unchanged file never rewritten, and failed saves that leave the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeCodePages.h"
#include "MemoryFiles.h"
#include "TwErrors.h"
#include "TwPipeline.h"

using namespace tw;
using twtest::TMemoryFiles;

namespace {

const std::u16string kPath = u"/d/f.txt";

// Reads the file through the pairs and saves it when it changed; false when
// nothing changed. Throws what the save throws.
bool Replace(TMemoryFiles& files, const std::vector<TPair>& pairs, TPieceSizes sizes,
             bool ignoreCase = true) {
  // The same buffers serve the read and the save that follows it.
  TPipelineBuffers buffers;
  TReplacedFile r = ReadThroughPairs(files, kPath, pairs, ignoreCase, buffers, sizes);
  // An unchanged file skips the save altogether, which is why the tests can expect a replacement
  // count of 0 for it.
  if (r.Changed) SaveReplacedFile(files, kPath, r, pairs, ignoreCase, buffers, sizes);
  return r.Changed;
}

}  // namespace

TEST(Pipeline, EveryPieceSizeGivesTheSameBytes) {
  using std::string_literals::operator""s;
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<TPair> pairs;
    bool changed;
    // A changed file is saved with a final line end and with one kind throughout: LF if it held
    // only LF or no line end, CR LF as soon as it held a CR. So aXa becomes cXc with LF, and eins
    // CR zwei LF ends in CR LF. Rows without a change expect their own bytes back, with nothing
    // added.
    std::string expected;
  } cases[] = {
      {"UTF-8 without a mark",
       "Hallo Welt\nhallo",
       {{u"hallo", u"Servus"}},
       true,
       "Servus Welt\nServus\n"},
      {"UTF-8 with its mark",
       "\xEF\xBB\xBF\xC3\xA4x",
       {{u"x", u"\u20AC"}},
       true,
       "\xEF\xBB\xBF\xC3\xA4\xE2\x82\xAC\n"},
      {"UTF-16 LE", "\xFF\xFEh\0i\0"s, {{u"I", u"a"}}, true, "\xFF\xFEh\0a\0\n\0"s},
      {"Windows-1252", "Gr\xFC\xDF\r", {{u"\u00DF", u"ss"}}, true, "Gr\xFCss\r\n"},
      {"a later pair sees an earlier one", "aXa", {{u"a", u"b"}, {u"b", u"c"}}, true, "cXc\n"},
      {"a line end in a search text", "eins\rzwei\n", {{u"s\r\nz", u"s z"}}, true, "eins zwei\r\n"},
      {"every line end deleted", "a\nb\r\nc", {{u"\r\n", u""}}, true, "abc\r\n"},
      {"a line end brought in", "a;b;c", {{u";", u"\n"}}, true, "a\nb\nc\n"},
      // Cut after the CR, the LF starts a piece in which the pair finds nothing.
      {"the CR of a line end taken by a replacement",
       "ab\r\nc",
       {{u"b\r", u"B"}},
       true,
       "aB\r\nc\r\n"},
      {"an empty search text never matches", "abc\n", {{u"", u"x"}}, false, "abc\n"},
      {"nothing found", "abc\n", {{u"zz", u"y"}}, false, "abc\n"},
  };
  for (const Case& c : cases) {
    // Sizes 1 to 3 let cuts fall inside a character, a CR LF or a search text, while 64 is longer
    // than any row. Size 0 is the run that is not cut into pieces.
    for (const size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{64}}) {
      SCOPED_TRACE(std::string(c.name) + ", piece " + std::to_string(piece));
      TMemoryFiles files;
      files.Put(kPath, c.bytes);
      TPieceSizes sizes;
      sizes.Piece = piece;
      EXPECT_EQ(Replace(files, c.pairs, sizes), c.changed);
      EXPECT_EQ(files.Files[kPath], c.expected);
      EXPECT_EQ(files.Replacements, c.changed ? 1 : 0);
      // Open must be back at 0, so reading and saving have closed what they opened.
      EXPECT_EQ(files.Open, 0);
    }
  }
}

TEST(Pipeline, ReadOnceWhereTheFirstOccurrenceComesEarly) {
  // Ten thousand lines, the search text in the first or the last one.
  std::string early = "hallo\n", late;
  // The comma joins two appends, so both strings get the same ten thousand lines and differ only
  // in where hallo stands.
  for (int i = 0; i < 10000; ++i) early += "eine Zeile\n", late += "eine Zeile\n";
  late += "hallo\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<TPair> pairs;
    int reads, replacements;
  } cases[] = {
      {"early: made while reading", early, {{u"hallo", u"Servus"}}, 1, 1},
      {"late: read again by the save", late, {{u"hallo", u"Servus"}}, 2, 1},
      {"never: the folder stays untouched", late, {{u"nirgends", u"x"}}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryFiles files;
    files.Put(kPath, c.bytes);
    TPieceSizes sizes;
    sizes.Piece = 1000;
    // The filler lines have 11 characters, so in the late file hallo starts at 110000, far beyond
    // a trial of 5000. The changed text is then not kept from the first read, and the save has to
    // read the file a second time.
    sizes.Trial = 5000;
    Replace(files, c.pairs, sizes);
    EXPECT_EQ(files.Reads, c.reads);
    EXPECT_EQ(files.Replacements, c.replacements);
    std::string expected = c.bytes;
    // The loop ends because Servus does not contain hallo. The count in the condition matters for
    // the third row: its file does contain hallo, but its pair searches for something else and the
    // bytes must stay.
    for (size_t p; (p = expected.find("hallo")) != std::string::npos && c.replacements > 0;)
      expected.replace(p, 5, "Servus");
    EXPECT_EQ(files.Files[kPath], expected);
  }
}

TEST(Pipeline, FailedSaveLeavesTheFile) {
  std::string large;
  // 33000 bytes, so with pieces of 64 a failure can strike when many pieces are already done.
  for (int i = 0; i < 3000; ++i) large += "hallo Welt\n";
  struct Case {
    const char* name;
    // Points to the switch in the fake file system that makes one step fail. It is null in the
    // rows where the text itself causes the failure.
    bool TMemoryFiles::*fault;
    std::string bytes;
    size_t piece;
    bool encodingError;
  } cases[] = {
      {"the replacement file cannot be created", &TMemoryFiles::FailCreate, large, 64, false},
      {"a write fails", &TMemoryFiles::FailWrite, large, 64, false},
      {"the flush fails", &TMemoryFiles::FailFlush, "hallo", 0, false},
      {"the rename fails", &TMemoryFiles::FailReplace, "hallo", 0, false},
      {"a character Windows-1252 cannot hold", nullptr, "hallo \xE4", 0, true},
      {"the same in pieces", nullptr, large + "\xE4", 64, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryFiles files;
    files.Put(kPath, c.bytes);
    if (c.fault) files.*c.fault = true;
    TPieceSizes sizes;
    sizes.Piece = c.piece;
    // The closing byte E4 is not valid UTF-8 on its own, so the file is taken as Windows-1252,
    // which has no place for U+0100. In the large file that byte comes last, after thousands of
    // lines that would fit either encoding.
    const std::vector<TPair> pairs = {{u"hallo", u"\u0100"}};
    if (c.encodingError) {
      EXPECT_THROW(Replace(files, pairs, sizes), EEncodingError);
    } else {
      // Servus can be written in any of these encodings, so the exception can come only from the
      // switched-on fault.
      EXPECT_THROW(Replace(files, {{u"hallo", u"Servus"}}, sizes), EInOutError);
    }
    // The original must survive byte for byte, however far the save had got.
    EXPECT_EQ(files.Files[kPath], c.bytes);
    EXPECT_EQ(files.Open, 0);
  }
}

TEST(Pipeline, FileChangedSinceItWasReadIsReadAgain) {
  for (const size_t piece : {size_t{0}, size_t{16}}) {
    SCOPED_TRACE(piece);
    TMemoryFiles files;
    files.Put(kPath, "abc");
    const std::vector<TPair> pairs = {{u"a", u"b"}};
    TPieceSizes sizes;
    sizes.Piece = piece;
    TPipelineBuffers buffers;
    TReplacedFile r = ReadThroughPairs(files, kPath, pairs, false, buffers, sizes);
    ASSERT_TRUE(r.Changed);
    // The contents change between read and save. Saving the first result would write bbc over the
    // new text; the expected xbbx shows that the pairs were applied to what the file holds now.
    files.Put(kPath, "xaax");
    SaveReplacedFile(files, kPath, r, pairs, false, buffers, sizes);
    EXPECT_EQ(files.Files[kPath], "xbbx\n");
    EXPECT_EQ(files.Open, 0);
  }
}

TEST(Pipeline, ACodePageOfTheSystemInPiecesOfEverySize) {
  const tw::TCodePage* single = &twtest::SingleByteCodePage();
  // In this code page 81 40 is U+4E00, 81 41 is U+4E01 and 81 5C is U+4E1C. The second byte of the
  // last one equals an ASCII backslash, so a search on raw bytes would find a backslash that is
  // not there.
  const tw::TCodePage* twoByte = &twtest::DoubleByteCodePage();
  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += "\x8F\xB0\xA8\xA2\xA5\xB2 \x81\x5C\n";
  struct Case {
    const char* name;
    const tw::TCodePage* cp;
    std::string bytes;
    std::vector<TPair> pairs;
    bool changed;
    std::string expected;
  } cases[] = {
      {"single bytes, case ignored",
       single,
       "\x8F\xB0\xA8\xA2\xA5\xB2 Welt\n",
       {{u"привет", u"Ёё"}},
       true,
       "\xCD\xCE Welt\n"},
      {"a pair and a single byte",
       twoByte,
       "\x81\x40\x81\x5C\\x",
       {{u"\u4E1C\\", u"\uFF71"}},
       true,
       "\x81\x40\xB1x\n"},
      {"the second byte of a pair is no backslash",
       twoByte,
       "\x81\x5C",
       {{u"\\", u"/"}},
       false,
       "\x81\x5C"},
      {"a line end deleted between pairs",
       twoByte,
       "\x81\x40\r\n\x81\x41",
       {{u"\r\n", u""}},
       true,
       "\x81\x40\x81\x41\r\n"},
  };
  for (const Case& c : cases) {
    // With a size of 1 a cut can fall between the two bytes of a character or between CR and LF.
    for (const size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{64}}) {
      SCOPED_TRACE(std::string(c.name) + ", piece " + std::to_string(piece));
      TMemoryFiles files;
      files.CodePage = c.cp;
      files.Put(kPath, c.bytes);
      TPieceSizes sizes;
      sizes.Piece = piece;
      EXPECT_EQ(Replace(files, c.pairs, sizes), c.changed);
      EXPECT_EQ(files.Files[kPath], c.expected);
      EXPECT_EQ(files.Open, 0);
    }
  }
  // Larger than one read of the file: the pair across its end is one character.
  {
    // The single x puts each pair at an odd offset, so a read of an even number of bytes ends in
    // the middle of a character. The file has 1200001 bytes.
    std::string big = "x", expected = "x";
    for (int i = 0; i < 600000; ++i) big += "\x81\x40", expected += "\x81\x41";
    TMemoryFiles files;
    files.CodePage = twoByte;
    files.Put(kPath, big);
    EXPECT_TRUE(Replace(files, {{u"\u4E00", u"\u4E01"}}, TPieceSizes()));
    // Compared as a bool, so that a failure does not print two strings of more than a million
    // bytes.
    EXPECT_TRUE(files.Files[kPath] == expected + "\n");
  }
  // Found only after the trial: the save reads the file again in its code page.
  TMemoryFiles files;
  files.CodePage = twoByte;
  // The 3000 lines take 30000 bytes and do not hold the search character, so its one occurrence
  // lies well past the trial of 5000.
  files.Put(kPath, lines + "\x81\x40");
  TPieceSizes sizes;
  sizes.Piece = 1000;
  sizes.Trial = 5000;
  EXPECT_TRUE(Replace(files, {{u"\u4E00", u"\u4E01"}}, sizes));
  EXPECT_EQ(files.Reads, 2);
  EXPECT_EQ(files.Files[kPath], lines + "\x81\x41\n");
}

TEST(Pipeline, ACodePageOfTheSystemRefusesWhatItLacks) {
  std::string large;
  for (int i = 0; i < 3000; ++i) large += "hallo Welt\n";
  struct Case {
    const char* name;
    std::string bytes;
    size_t piece;
    // A plain x can be written, so the first two rows can fail only on reading. In the last two
    // the byte C0 is readable and the euro sign is what the code page lacks.
    std::u16string replacement;
  } cases[] = {
      {"a byte the code page lacks: a read error", "hallo \xCF", 0, u"x"},
      {"the same in pieces", large + "\xFE", 64, u"x"},
      {"a character it lacks: a write error", "hallo \xC0", 0, u"\u20AC"},
      {"the same in pieces", large + "\xC0", 64, u"\u20AC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryFiles files;
    files.CodePage = &twtest::SingleByteCodePage();
    files.Put(kPath, c.bytes);
    TPieceSizes sizes;
    sizes.Piece = c.piece;
    // Reading and writing report through the same exception type, so the caller needs one handler
    // for both.
    EXPECT_THROW(Replace(files, {{u"hallo", c.replacement}}, sizes), EEncodingError);
    // In the large rows the bad byte follows 33000 good ones, so work already done on earlier
    // pieces must not reach the file.
    EXPECT_EQ(files.Files[kPath], c.bytes);
    EXPECT_EQ(files.Open, 0);
  }
}
