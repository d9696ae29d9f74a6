// Files replaced in pieces: the same bytes, the same verdict and the same
// failures as loading the whole file, applying the pairs and saving it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "FaultyFiles.h"
#include "RunStateFixture.h"
#include "Tauschwerk.h"
#include "TestUtil.h"
#include "TwErrors.h"
#include "TwLineList.h"
#include "TwPipeline.h"
#include "TwTextEncoding.h"

using namespace tw;
using twtest::ListNames;
using twtest::ReadFile;
using twtest::TTempDir;
using twtest::WriteFile;

namespace {

std::string Utf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Utf16(const std::u16string& s, bool bigEndian) {
  std::string out;
  for (const char16_t c : s) {
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

// What a run over a file left behind.
struct TOutcome {
  bool LoadFailed = false;
  bool SaveFailed = false;
  bool Changed = false;
  std::string Bytes;
};

// Both paths over copies of the same file, with the run state of a run.
class StreamingTest : public twtest::TRunStateTest {
 protected:
  void Use(const std::vector<TPair>& pairs, bool caseSensitive, bool wholeWords = false) {
    RunState.Pairs = pairs;
    RunState.PairsPrepared = true;
    RunState.CaseSensitive = caseSensitive;
    RunState.WholeWords = wholeWords;
  }

  // The file read through the pairs in pieces.
  TReplacedFile Plan(const std::string& path, plat::TFileSystem& files = plat::SystemFiles()) {
    return ReadThroughPairs(files, tw::DecodeFileName(path), RunState.Pairs, RunRules(), Buffers,
                            Sizes);
  }
  void Rewrite(const std::string& path, TReplacedFile& plan,
               plat::TFileSystem& files = plat::SystemFiles()) {
    SaveReplacedFile(files, tw::DecodeFileName(path), plan, RunState.Pairs, RunRules(), Buffers,
                     Sizes);
  }

  TPieceSizes Sizes;
  TPipelineBuffers Buffers;

  TOutcome InMemory(const std::string& bytes) {
    const std::string path = Dir / "whole.txt";
    WriteFile(path, bytes);
    TOutcome r;
    FDoc.Clear();
    try {
      FDoc.LoadFromFile(tw::DecodeFileName(path));
    } catch (const ETwError&) {
      r.LoadFailed = true;
    }
    if (!r.LoadFailed) {
      r.Changed = ApplyReplacements();
      if (r.Changed) {
        try {
          FDoc.SaveToFile(tw::DecodeFileName(path));
        } catch (const ETwError&) {
          r.SaveFailed = true;
        }
      }
    }
    FDoc.Clear();
    r.Bytes = ReadFile(path);
    return r;
  }

  TOutcome Streamed(const std::string& bytes) {
    const std::string path = Dir / "pieces.txt";
    WriteFile(path, bytes);
    TOutcome r;
    TReplacedFile plan;
    try {
      plan = Plan(path);
    } catch (const ETwError&) {
      r.LoadFailed = true;
    }
    if (!r.LoadFailed) {
      r.Changed = plan.Changed;
      if (r.Changed) {
        try {
          Rewrite(path, plan);
        } catch (const ETwError&) {
          r.SaveFailed = true;
        }
      }
    }
    r.Bytes = ReadFile(path);
    return r;
  }

  // Both paths agree on BYTES; CONTEXT names the case in failures.
  void ExpectSame(const std::string& bytes, const std::string& context) {
    const TOutcome whole = InMemory(bytes);
    const TOutcome pieces = Streamed(bytes);
    EXPECT_EQ(pieces.LoadFailed, whole.LoadFailed) << context;
    EXPECT_EQ(pieces.Changed, whole.Changed) << context;
    EXPECT_EQ(pieces.SaveFailed, whole.SaveFailed) << context;
    EXPECT_EQ(pieces.Bytes, whole.Bytes) << context;
    // A failed save leaves no temporary file behind.
    EXPECT_EQ(ListNames(Dir.Path()), (std::vector<std::string>{"pieces.txt", "whole.txt"}))
        << context;
  }

  TTempDir Dir;
};

// Units from a small alphabet, so that occurrences are dense and overlap the
// piece ends; line ends of every kind, NUL, umlauts, a character beyond the BMP.
std::u16string RandomUnits(std::mt19937& rng, size_t maxLength, bool wide) {
  static const std::u16string kNarrow[] = {u"a",      u"b",     u"A",    u"B",
                                           u"\r",     u"\n",    u"\r\n", std::u16string(1, u'\0'),
                                           u"\u00E4", u"\u00C4"};
  static const std::u16string kWide[] = {u"\u20AC", u"\U0001F600", u"\u0100"};
  std::uniform_int_distribution<size_t> length(0, maxLength);
  std::u16string s;
  for (size_t n = length(rng); s.size() < n;) {
    const size_t pick = rng() % (wide ? 13 : 10);
    s += pick < 10 ? kNarrow[pick] : kWide[pick - 10];
  }
  return s;
}

struct TEncodedFile {
  std::string Bytes;
  const char* Kind;
};

TEncodedFile RandomFile(std::mt19937& rng) {
  const std::u16string text = RandomUnits(rng, 60, true);
  switch (rng() % 8) {
    case 0:
      return {"\xEF\xBB\xBF" + Utf8(text), "UTF-8 with mark"};
    case 1:
      return {Utf8(text), "UTF-8 without mark"};
    case 2:
      return {"\xFF\xFE" + Utf16(text, false), "UTF-16 LE"};
    case 3:
      return {"\xFE\xFF" + Utf16(text, true), "UTF-16 BE"};
    case 4: {
      // An invalid byte somewhere after the mark.
      std::string b = Utf8(text);
      b.insert(rng() % (b.size() + 1), 1, static_cast<char>(0x80 + rng() % 0x80));
      return {(rng() % 2 != 0 ? "\xEF\xBB\xBF" : "") + b, "UTF-8 with a bad byte"};
    }
    case 5:
      return {"\xFF\xFE" + Utf16(text, false) + "x", "UTF-16 of odd length"};
    default: {
      // Windows-1252: every byte value, line-end and letter bytes often.
      static const char kCommon[] = {'a', 'b', 'A', 'B', '\r', '\n', '\0', '\xE4', '\xC4'};
      std::string b;
      for (size_t n = rng() % 60; b.size() < n;)
        b += rng() % 3 == 0 ? static_cast<char>(rng() % 256) : kCommon[rng() % 9];
      return {b, "Windows-1252"};
    }
  }
}

std::u16string RandomText(std::mt19937& rng, bool wide) {
  return RandomUnits(rng, 4, wide);
}

}  // namespace

TEST_F(StreamingTest, PiecesGiveTheBytesOfTheWholeFile) {
  std::mt19937 rng(20261216);
  static const size_t kPieces[] = {1, 2, 3, 5, 8, 64};
  for (int round = 0; round < 500; ++round) {
    const TEncodedFile file = RandomFile(rng);
    std::vector<TPair> pairs(1 + rng() % 4);
    for (TPair& p : pairs) {
      p.Search = RandomText(rng, false);
      switch (rng() % 4) {
        case 0:
          p.Replacement = p.Search;
          break;
        case 1:
          p.Replacement = RandomText(rng, false) + RandomText(rng, false) + RandomText(rng, false);
          break;
        default:
          // Now and then a character that Windows-1252 cannot hold.
          p.Replacement = RandomText(rng, rng() % 2 == 0);
      }
    }
    const bool caseSensitive = rng() % 2 != 0;
    Use(pairs, caseSensitive);
    Sizes.Piece = kPieces[rng() % 6];
    // The plan rewrites on trial (the usual number: for all of these small files) or gives up
    // early.
    static const size_t kTrials[] = {TPieceSizes().Trial, 1, 5, 30};
    Sizes.Trial = kTrials[rng() % 4];
    std::string context = std::string(file.Kind) + ", round " + std::to_string(round) + ", piece " +
                          std::to_string(Sizes.Piece);
    ExpectSame(file.Bytes, context);
    if (HasFailure()) break;  // one case in full is enough to go on with
  }
}

TEST_F(StreamingTest, LinesLeftInTheirBytesGiveTheBytesOfTheWholeFile) {
  // Lines of words, the search texts now and then among them, so that long
  // stretches lie between the places where one may occur; replacements that
  // bring in the next pair's search text at either side, or line breaks;
  // whole words; a CR or a bad byte late in some files (then nothing stays
  // in its bytes, or a file without a mark is begun again as Windows-1252).
  static const std::u16string kWords[] = {u"ab", u"Ab",         u"x",  u"\u00E4b", u"\u20AC",
                                          u"y",  u"\U0001F600", u"ba", u"a",       u"B"};
  auto word = [](std::mt19937& rng) { return kWords[rng() % 10]; };
  std::mt19937 rng(20261217);
  static const size_t kPieces[] = {1, 7, 64, 4096};
  static const size_t kPassing[] = {1, 16, 256};
  static const size_t kTrials[] = {TPieceSizes().Trial, 1};
  for (int round = 0; round < 600; ++round) {
    std::vector<TPair> pairs(1 + rng() % 3);
    // Some search texts go on over a line end, so that what a pair brings in
    // at a line's end may be found together with the start of the next line.
    for (TPair& p : pairs) p.Search = word(rng) + (rng() % 3 == 0 ? u"\r\n" : u"") + word(rng);
    for (size_t k = 0; k < pairs.size(); ++k) {
      TPair& p = pairs[k];
      const std::u16string next = k + 1 < pairs.size() ? pairs[k + 1].Search : word(rng) + u"x";
      const size_t cut = 1 + rng() % (next.size() - 1);
      switch (rng() % 5) {
        case 0:
          p.Replacement = next.substr(cut) + u"z" + next.substr(0, cut);
          break;
        case 1:
          p.Replacement = u"\r\n" + next;
          break;
        case 2:
          p.Replacement = p.Search;
          break;
        default:
          p.Replacement = word(rng);
      }
    }
    std::u16string text;
    const size_t lines = 20 + rng() % 200;
    for (size_t l = 0; l < lines; ++l) {
      if (rng() % 2 == 0) text += word(rng);
      for (size_t w = rng() % 12; w > 0; --w) text += rng() % 3 == 0 ? u"q " : u"qu ";
      if (rng() % 6 == 0) text += word(rng) + word(rng) + u" ";
      if (rng() % 10 == 0) text += pairs[rng() % pairs.size()].Search;
      if (rng() % 2 == 0) text += word(rng);
      text += u'\n';
    }
    if (rng() % 8 == 0) text.pop_back();
    std::string bytes = (rng() % 4 == 0 ? "\xEF\xBB\xBF" : "") + Utf8(text);
    if (rng() % 10 == 0) bytes.insert(bytes.size() - bytes.size() / 5, 1, '\r');
    if (rng() % 10 == 0) bytes.insert(bytes.size() - bytes.size() / 5, 1, '\xFF');
    Use(pairs, rng() % 2 != 0, rng() % 3 == 0);
    Sizes.Piece = kPieces[rng() % 4];
    Sizes.Passing = kPassing[rng() % 3];
    Sizes.Trial = kTrials[rng() % 2];
    ExpectSame(bytes, "round " + std::to_string(round) + ", piece " + std::to_string(Sizes.Piece) +
                          ", passing " + std::to_string(Sizes.Passing));
    if (HasFailure()) break;
  }
}

TEST_F(StreamingTest, PieceBoundaries) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<TPair> pairs;
    size_t piece;
    std::string expected;
  } cases[] = {
      {"an occurrence split across two pieces",
       "xxhallo welt",
       {{u"hallo", u"Servus"}},
       4,
       "xxServus welt\n"},
      {"the partial match keeps its own case",
       "xHAL",
       {{u"hallo", u"Servus"}, {u"x", u"y"}},
       2,
       "yHAL\n"},
      {"CR ending a piece, LF starting the next",
       "ab\r\ncd\rx",
       {{u"b", u"\n"}},
       3,
       "a\r\n\r\ncd\r\nx\r\n"},
      {"a partial match that fails at the end of the file",
       "aaaaaaaab",
       {{u"aaaaaaaaaa", u"X"}, {u"b", u"c"}},
       3,
       "aaaaaaaac\n"},
      {"a search text spanning the line end",
       "eins\ndrei\n",
       {{u"s\r\nd", u"s zwei d"}},
       2,
       "eins zwei drei\n"},
      {"a pair that deletes every line end", "a\nb\n", {{u"\r\n", u""}}, 1, "ab\n"},
  };
  for (const Case& c : cases) {
    Use(c.pairs, false);
    Sizes.Piece = c.piece;
    const TOutcome r = Streamed(c.bytes);
    EXPECT_TRUE(r.Changed) << c.name;
    EXPECT_EQ(r.Bytes, c.expected) << c.name;
    ExpectSame(c.bytes, c.name);
  }
}

TEST_F(StreamingTest, NothingFoundLeavesTheFileAndGivesItsEncoding) {
  struct Case {
    const char* name;
    std::string bytes;
    TTextEncoding encoding;
  } cases[] = {
      {"UTF-8 without mark",
       "gr\xC3\xBC\xC3\x9F"
       "e\n",
       TTextEncoding::Utf8NoMark},
      // Valid UTF-8 up to the last piece: only the whole file tells.
      {"Windows-1252 found late", std::string(5000, 'a') + "\xE4", TTextEncoding::Ansi},
      {"UTF-16 BE", "\xFE\xFF\0a", TTextEncoding::Utf16BE},
      {"empty", "", TTextEncoding::Utf8NoMark},
  };
  for (const Case& c : cases) {
    Use({{u"zzz", u"y"}}, true);
    Sizes.Piece = 7;
    const std::string path = Dir / "f.txt";
    WriteFile(path, c.bytes);
    const TReplacedFile plan = Plan(path);
    EXPECT_EQ(plan.Encoding, c.encoding) << c.name;
    EXPECT_FALSE(plan.Changed) << c.name;
  }
}

TEST_F(StreamingTest, FileChangedBetweenThePassesFailsAndStaysAsItIs) {
  Use({{u"a", u"b"}}, true);
  const std::string path = Dir / "f.txt";
  WriteFile(path,
            "\xEF\xBB\xBF"
            "abc");
  TReplacedFile plan = Plan(path);
  ASSERT_TRUE(plan.Changed);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"no longer valid UTF-8",
       "\xEF\xBB\xBF"
       "a\xFF"},
      {"another mark",
       "\xFF\xFE"
       "a\0"},
  };
  for (const Case& c : cases) {
    WriteFile(path, c.bytes);
    EXPECT_THROW(Rewrite(path, plan), EEncodingError) << c.name;
    EXPECT_EQ(ReadFile(path), c.bytes) << c.name;
    EXPECT_EQ(ListNames(Dir.Path()), std::vector<std::string>{"f.txt"}) << c.name;
  }
}

TEST_F(StreamingTest, PlanMadeOnTheWayIsUsedOnlyForTheSameFile) {
  Use({{u"a", u"b"}}, true);
  const std::string path = Dir / "f.txt";
  struct Case {
    const char* name;
    std::string before, after;  // the file when planned, and when rewritten
    std::string expected;
  } cases[] = {
      {"unchanged", "abc", "abc", "bbc\n"},
      {"changed since the plan: read again", "abc", "xaax", "xbbx\n"},
  };
  for (const Case& c : cases) {
    WriteFile(path, c.before);
    TReplacedFile plan = Plan(path);
    ASSERT_TRUE(plan.Changed) << c.name;
    if (c.after != c.before) WriteFile(path, c.after);
    Rewrite(path, plan);
    EXPECT_EQ(ReadFile(path), c.expected) << c.name;
    EXPECT_EQ(ListNames(Dir.Path()), std::vector<std::string>{"f.txt"}) << c.name;
  }
  // A plan that is dropped without a rewrite leaves the folder as it was.
  WriteFile(path, "abc");
  { EXPECT_TRUE(Plan(path).Changed); }
  EXPECT_EQ(ReadFile(path), "abc");
  EXPECT_EQ(ListNames(Dir.Path()), std::vector<std::string>{"f.txt"});
}

TEST_F(StreamingTest, FailedSaveLeavesTheOldFile) {
  Use({{u"hallo", u"Servus"}}, false);
  const std::string path = Dir / "f.txt";
  // Larger than one write, so that the first write happens while reading.
  std::string old;
  while (old.size() < 600000) old += "hallo welt\n";
  struct Case {
    const char* name;
    twtest::TFaultyFiles faults;
  } cases[] = {
      {"a write fails", {1, false, false}},
      {"the last write fails", {3, false, false}},
      {"flushing fails", {0, true, false}},
      {"renaming fails", {0, false, true}},
  };
  for (const Case& c : cases) {
    WriteFile(path, old);
    twtest::TFaultyFiles files = c.faults;
    TReplacedFile plan = Plan(path, files);
    EXPECT_TRUE(plan.Changed) << c.name;
    EXPECT_THROW(Rewrite(path, plan, files), EInOutError) << c.name;
    EXPECT_EQ(ReadFile(path), old) << c.name;
    EXPECT_EQ(ListNames(Dir.Path()), std::vector<std::string>{"f.txt"}) << c.name;
  }
}

// Another process changes the file while the rewrite is being flushed: the
// stamp compared right before the rename keeps the other's content.
TEST_F(StreamingTest, AFileChangedDuringTheRewriteKeepsTheOthersContent) {
  Use({{u"hallo", u"Servus"}}, false);
  const std::string path = Dir / "f.txt";
  std::string old;
  while (old.size() < 600000) old += "hallo welt\n";
  for (const bool planOutput : {true, false}) {
    WriteFile(path, old);
    twtest::TFaultyFiles files;
    // With the usual trial the output made while planning is put in place;
    // with a trial of one unit the plan gives up and the rewrite reads again.
    Sizes.Trial = planOutput ? TPieceSizes().Trial : 1;
    TReplacedFile plan = Plan(path, files);
    ASSERT_TRUE(plan.Changed);
    files.AfterFlush = [&] { WriteFile(path, "von anderer Seite"); };
    EXPECT_THROW(Rewrite(path, plan, files), EInOutError) << planOutput;
    EXPECT_EQ(ReadFile(path), "von anderer Seite") << planOutput;
    EXPECT_EQ(ListNames(Dir.Path()), std::vector<std::string>{"f.txt"}) << planOutput;
  }
}
