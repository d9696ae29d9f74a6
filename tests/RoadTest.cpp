// The one road of a file, on files in memory: in its turn, whole or in
// pieces, and ahead of it with the byte check, every file gives the bytes and
// the error of the plain load and save; a content made ahead is flushed once
// and put in place only over the file it was made of; another sink sees the
// old and the new text and nothing is written.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "MemoryFiles.h"
#include "TwErrors.h"
#include "TwPipeline.h"

using namespace tw;
using twtest::TMemoryFiles;

namespace {

const std::u16string kPath = u"/d/f.txt";
const TPairList kPairs = {{u"hallo", u"Servus"}, {u"welt", u"Erde"}};
constexpr TMatchRules kRules{true, false};

// The ways a file goes through the road.
enum class TWay { Whole, Pieces, Ahead };

// What became of a file: its bytes afterwards, or the error of its read or
// of its save, and its flushes.
struct TResult {
  std::string Bytes;
  std::string Error;  // "read: ..." or "save: ..."
  int Flushes = 0;
  bool operator==(const TResult&) const = default;
};

void PrintTo(const TResult& r, std::ostream* os) {
  *os << "bytes \"" << r.Bytes << "\", error \"" << r.Error << "\", " << r.Flushes << " flushes";
}

// A binary file is left alone as one that does not change: the byte check
// may pass over it before its NUL byte is seen.
std::string Kind(const std::exception& e) {
  if (dynamic_cast<const EBinaryFile*>(&e) != nullptr) return "";
  if (dynamic_cast<const EEncodingError*>(&e) != nullptr) return "encoding";
  if (dynamic_cast<const EInOutError*>(&e) != nullptr) return "in/out";
  return "other";
}

// The plain load and save: the whole file, no byte check.
TResult Plain(const std::string& bytes) {
  TMemoryFiles files;
  files.Put(kPath, bytes);
  TPipelineBuffers buffers;
  TResult out;
  try {
    TReplacedFile r = ReadThroughPairs(files, kPath, kPairs, kRules, buffers, {0}, true);
    if (r.Changed) SaveReplacedFile(files, kPath, r, kPairs, kRules, buffers, {0});
  } catch (const std::exception& e) {
    out.Error = Kind(e);
  }
  out.Bytes = files.Files[kPath];
  out.Flushes = files.Flushes;
  return out;
}

// The run's road, one pipeline for several files as the run has it.
TResult ByRoad(TPipeline& road, TMemoryFiles& files, const std::string& bytes, TWay way) {
  files.Put(kPath, bytes);
  files.Flushes = 0;
  TPieceSizes sizes;
  sizes.Piece = way == TWay::Pieces ? 16 : 0;
  TRoadRules how;
  how.RefuseBinary = true;
  how.Prefilter = true;
  how.Ahead = way == TWay::Ahead;
  TResult out;
  try {
    TReplacedFile r = road.Read(kPath, sizes, how);
    EXPECT_FALSE(r.Large);
    if (r.Changed) {
      if (how.Ahead) {
        r.Complete();
        r.Flush();
      }
      road.Save(kPath, r, sizes);
    }
  } catch (const std::exception& e) {
    out.Error = Kind(e);
  }
  EXPECT_EQ(files.Open, 0);
  out.Bytes = files.Files[kPath];
  out.Flushes = files.Flushes;
  return out;
}

std::string Utf16LE(const std::u16string& s) {
  std::string out = "\xFF\xFE";
  for (const char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

}  // namespace

TEST(Road, EveryWayGivesTheBytesAndTheErrorOfThePlainLoadAndSave) {
  using std::string_literals::operator""s;
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"an occurrence", "hallo welt\n"},
      {"cascades over several lines", "HALLO\r\nwelt hallo\r\nWelt"},
      {"nothing to find", "guten Tag\n"},
      {"a search text in other letters", "h a l l o\n"},
      {"UTF-16 with its mark", Utf16LE(u"hallo Welt\r\n")},
      {"UTF-16 with nothing to find", Utf16LE(u"guten Tag\r\n")},
      {"a NUL byte: binary", "hallo\0welt\n"s},
      {"a NUL byte with nothing to find", "abc\0def"s},
      {"not UTF-8 after its mark",
       "\xEF\xBB\xBF"
       "hallo\xFF"},
      {"not UTF-8 after its mark, nothing to find",
       "\xEF\xBB\xBF"
       "abc\xFF"},
      {"odd UTF-16",
       "\xFF\xFE"
       "a\0b"s},
      {"an umlaut in Windows-1252", "Gr\xFC\xDF hallo\n"},
      {"empty", ""},
  };
  TMemoryFiles files;
  TPipelineBuffers buffers;
  TPipeline road(files, kPairs, kRules, buffers);
  for (const Case& c : cases) {
    const TResult plain = Plain(c.bytes);
    for (const TWay way : {TWay::Whole, TWay::Pieces, TWay::Ahead}) {
      SCOPED_TRACE(std::string(c.name) + ", way " + std::to_string(static_cast<int>(way)));
      EXPECT_EQ(ByRoad(road, files, c.bytes, way), plain);
    }
  }
}

TEST(Road, AFileTheByteCheckPassesOverIsNotDecodedNorWritten) {
  TMemoryFiles files;
  files.Put(kPath, "guten Tag\n");
  TPipelineBuffers buffers;
  TPipeline road(files, kPairs, kRules, buffers);
  TRoadRules how;
  how.Prefilter = true;
  for (const bool ahead : {false, true}) {
    how.Ahead = ahead;
    const TReplacedFile r = road.Read(kPath, {0}, how);
    EXPECT_FALSE(r.Changed);
  }
  EXPECT_EQ(files.Reads, 2);
  EXPECT_EQ(files.Replacements, 0);
}

TEST(Road, AheadAFileTooLargeIsLeftToItsTurn) {
  TMemoryFiles files;
  files.Put(kPath, std::string(kWholeFileBytes + 1, 'a') + "hallo");
  TPipelineBuffers buffers;
  TPipeline road(files, kPairs, kRules, buffers);
  TRoadRules how;
  how.Ahead = true;
  const TReplacedFile r = road.Read(kPath, {0}, how);
  EXPECT_TRUE(r.Large);
  EXPECT_FALSE(r.Changed);
  EXPECT_EQ(files.Replacements, 0);
  EXPECT_TRUE(buffers.Bytes.empty());
}

// A file changed by another process between its read and its turn: a
// content made in its turn is made again from the new bytes; one made ahead
// is put in place only over the file it was made of, and the other's content
// stays.
TEST(Road, AContentMadeAheadGoesOnlyOverTheFileItWasMadeOf) {
  struct Case {
    bool ahead;
    std::string expected;
    bool fails;
  } cases[] = {
      {false, "x Servus\n", false},
      {true, "x hallo", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ahead);
    TMemoryFiles files;
    files.Put(kPath, "hallo");
    TPipelineBuffers buffers;
    TPipeline road(files, kPairs, kRules, buffers);
    TRoadRules how;
    how.Ahead = c.ahead;
    TReplacedFile r = road.Read(kPath, {0}, how);
    ASSERT_TRUE(r.Changed);
    r.Flush();
    files.Put(kPath, "x hallo");
    if (c.fails) {
      EXPECT_THROW(road.Save(kPath, r, {0}), EInOutError);
    } else {
      road.Save(kPath, r, {0});
    }
    EXPECT_EQ(files.Files[kPath], c.expected);
    EXPECT_EQ(files.Open, 0);
  }
}

// Ahead, what making the new content fails with is an error of its
// Complete, with no temporary file left; in its turn, of its save.
TEST(Road, ANewContentThatCannotBeMadeFailsItsCompleteAheadAndItsSaveInItsTurn) {
  struct Case {
    const char* name;
    bool failCreate, failWrite, failFlush;
  } cases[] = {
      {"no replacement file", true, false, false},
      {"a write fails", false, true, false},
      {"the flush fails", false, false, true},
  };
  for (const Case& c : cases) {
    for (const bool ahead : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (ahead ? ", ahead" : ""));
      TMemoryFiles files;
      files.Put(kPath, "hallo\n");
      files.FailCreate = c.failCreate;
      files.FailWrite = c.failWrite;
      files.FailFlush = c.failFlush;
      TPipelineBuffers buffers;
      TPipeline road(files, kPairs, kRules, buffers);
      TRoadRules how;
      how.Ahead = ahead;
      TReplacedFile r = road.Read(kPath, {0}, how);
      ASSERT_TRUE(r.Changed);
      if (ahead) {
        if (c.failFlush) {
          EXPECT_NO_THROW(r.Complete());
          EXPECT_THROW(r.Flush(), EInOutError);
        } else {
          EXPECT_THROW(r.Complete(), EInOutError);
        }
        EXPECT_EQ(files.Open, 0);
      } else {
        EXPECT_THROW(road.Save(kPath, r, {0}), EInOutError);
      }
      EXPECT_EQ(files.Files[kPath], "hallo\n");
      EXPECT_EQ(files.Open, 0);
    }
  }
}

namespace {

// A sink that keeps the old and the new text of the last pass, lines left
// in their bytes in both (ASCII with LF here, in Text form).
class TRecordingSink : public TTextSink {
 public:
  std::u16string OldText, NewText;
  int Begins = 0;
  std::optional<TTextEnd> Ended;
  void Begin(TTextEncoding, TLineEnd) override {
    ++Begins;
    OldText.clear();
    NewText.clear();
    Ended.reset();
  }
  void Old(std::u16string_view units) override { OldText.append(units); }
  void New(std::u16string_view units, bool, bool) override { NewText.append(units); }
  void Bytes(const unsigned char* bytes, size_t size) override {
    for (size_t i = 0; i < size; ++i) {
      const std::u16string unit = bytes[i] == '\n' ? u"\r\n" : std::u16string(1, bytes[i]);
      OldText += unit;
      NewText += unit;
    }
  }
  bool Going() const override { return true; }
  void End(const TTextEnd& end) override { Ended = end; }
};

}  // namespace

TEST(Road, AnotherSinkSeesTheOldAndTheNewTextAndNothingIsWritten) {
  std::string bytes;
  std::u16string old, now;
  for (int i = 0; i < 400; ++i) {
    const bool found = i % 97 == 5;
    bytes += found ? "eine Zeile mit hallo darin\n" : "eine Zeile ohne etwas\n";
    old += found ? u"eine Zeile mit hallo darin\r\n" : u"eine Zeile ohne etwas\r\n";
    now += found ? u"eine Zeile mit Servus darin\r\n" : u"eine Zeile ohne etwas\r\n";
  }
  struct Case {
    const char* name;
    size_t piece, passing;
  } cases[] = {
      {"whole", 0, 0},
      {"pieces", 7, 0},
      {"pieces, lines left in their bytes", 64, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryFiles files;
    files.Put(kPath, bytes);
    TPipelineBuffers buffers;
    TPipeline road(files, kPairs, kRules, buffers);
    TPieceSizes sizes;
    sizes.Piece = c.piece;
    sizes.Passing = c.passing;
    TRecordingSink sink;
    const TTextEnd end = road.Read(kPath, sizes, sink);
    EXPECT_TRUE(end.Found);
    EXPECT_EQ(sink.Ended->Encoding, end.Encoding);
    EXPECT_GE(sink.Begins, 1);
    ASSERT_TRUE(sink.Ended.has_value());
    EXPECT_TRUE(sink.Ended->Found);
    EXPECT_EQ(sink.OldText, old);
    EXPECT_EQ(sink.NewText, now);
    EXPECT_EQ(files.Replacements, 0);
    EXPECT_EQ(files.Files[kPath], bytes);
  }
}

// The end of a text carries the count of every occurrence and, where asked
// for, what the save would do to the file's own line ends, judged from its
// bytes: the same whole, in pieces and with lines left in their bytes.
TEST(Road, TheEndCarriesTheCountAndTheFilesOwnLineEnds) {
  struct Case {
    const char* name;
    std::string bytes;
    int64_t count;
    TLineEnd saved;
    bool othersChanged, finalAdded;
  } cases[] = {
      {"LF", "hallo welt hallo\nhallo\n", 4, TLineEnd::Lf, false, false},
      {"LF, no final line end", "welt\nwelt", 2, TLineEnd::Lf, false, true},
      {"CR LF, no final line end", "a\r\nhallo", 1, TLineEnd::CrLf, false, true},
      {"CR LF and LF", "a\r\nb\nc\r\n", 0, TLineEnd::CrLf, true, false},
      {"a CR alone", "a\rb\r\n", 0, TLineEnd::CrLf, true, false},
      {"a CR at the end", "a\r\nb\r", 0, TLineEnd::CrLf, true, false},
      {"only the UTF-8 mark", "\xEF\xBB\xBF", 0, TLineEnd::Lf, false, false},
      {"UTF-16 LE", std::string("\xFF\xFEh\0a\0l\0l\0o\0\n\0", 14), 1, TLineEnd::Lf, false, false},
      {"UTF-16 BE, CR LF, no final line end", std::string("\xFE\xFF\0a\0\r\0\n\0b", 10), 0,
       TLineEnd::CrLf, false, true},
      // The bytes 0D 0A are the one character U+0A0D here, no line end.
      {"UTF-16 LE, CR and LF bytes in a character", std::string("\xFF\xFE\x0D\x0Ax\0", 6), 0,
       TLineEnd::Lf, false, true},
  };
  for (const Case& c : cases) {
    for (const size_t piece : {size_t{0}, size_t{3}}) {
      for (const size_t passing : {size_t{0}, size_t{4}}) {
        SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece) + ", passing " +
                     std::to_string(passing));
        TMemoryFiles files;
        files.Put(kPath, c.bytes);
        TPipelineBuffers buffers;
        TPipeline road(files, kPairs, kRules, buffers);
        TPieceSizes sizes;
        sizes.Piece = piece;
        sizes.Passing = passing;
        TRoadRules how;
        how.LineEnds = true;
        TRecordingSink sink;
        const TTextEnd end = road.Read(kPath, sizes, sink, how);
        ASSERT_TRUE(sink.Ended.has_value());
        EXPECT_EQ(end.Count, c.count);
        EXPECT_EQ(sink.Ended->Count, c.count);
        EXPECT_EQ(end.Found, c.count > 0);
        EXPECT_EQ(end.LineEnd, c.saved);
        EXPECT_EQ(end.LineEnds.Saved, c.saved);
        EXPECT_EQ(end.LineEnds.OthersChanged, c.othersChanged);
        EXPECT_EQ(end.LineEnds.FinalAdded, c.finalAdded);
      }
    }
  }
}
