// The line ends of saved files, end to end: a file that holds no CR keeps LF,
// any other is saved with CR LF, in every encoding, small and in pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"

using namespace twtest;

namespace {

enum class TEnc { Utf8, Utf8Mark, Utf16LE, Utf16BE, Windows1252 };

// A text of ASCII and "ä" in the encoding, mark first. Without a mark the
// "ä" decides: valid UTF-8 as C3 A4, Windows-1252 as E4.
std::string Bytes(const std::u16string& text, TEnc e) {
  std::string r = e == TEnc::Utf8Mark  ? "\xEF\xBB\xBF"
                  : e == TEnc::Utf16LE ? "\xFF\xFE"
                  : e == TEnc::Utf16BE ? "\xFE\xFF"
                                       : "";
  for (const char16_t c : text) {
    const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
    switch (e) {
      case TEnc::Utf8:
      case TEnc::Utf8Mark:
        r += c == u'ä' ? std::string("\xC3\xA4") : std::string(1, lo);
        break;
      case TEnc::Utf16LE:
        r += lo, r += hi;
        break;
      case TEnc::Utf16BE:
        r += hi, r += lo;
        break;
      case TEnc::Windows1252:
        r += lo;
        break;
    }
  }
  return r;
}

const struct {
  TEnc Enc;
  const char* Name;
} kEncodings[] = {{TEnc::Utf8, "utf8.txt"},
                  {TEnc::Utf8Mark, "utf8-mark.txt"},
                  {TEnc::Utf16LE, "utf16le.txt"},
                  {TEnc::Utf16BE, "utf16be.txt"},
                  {TEnc::Windows1252, "windows1252.txt"}};

}  // namespace

TEST(SavedLineEnds, AFileWithoutACrKeepsLfInEveryEncoding) {
  const char* const kHallo = "S Hallo\nE Servus\n";
  // "^A" in the search and in the replacement; every line end deleted; a CR
  // brought in by "^13", which becomes the file's line end.
  const char* const kJoin = "S ä^Azwei\nE ä^A-^Azwei\n";
  const char* const kDelete = "S ^A\nE\n";
  const char* const kCR = "S Hallo\nE Hal^13lo\n";
  struct Case {
    const char* name;
    const char* list;
    std::u16string before, after;
  } cases[] = {
      {"LF only", kHallo, u"Hallo ä\nzwei\n", u"Servus ä\nzwei\n"},
      {"LF without a final line end", kHallo, u"Hallo ä\nzwei", u"Servus ä\nzwei\n"},
      {"no line end at all", kHallo, u"Hallo ä", u"Servus ä\n"},
      {"CR LF", kHallo, u"Hallo ä\r\nzwei\r\n", u"Servus ä\r\nzwei\r\n"},
      {"lone CR", kHallo, u"Hallo ä\rzwei\r", u"Servus ä\r\nzwei\r\n"},
      {"mixed", kHallo, u"Hallo ä\nzwei\r\ndrei\rvier", u"Servus ä\r\nzwei\r\ndrei\r\nvier\r\n"},
      {"^A found and brought in, LF", kJoin, u"Hallo ä\nzwei\n", u"Hallo ä\n-\nzwei\n"},
      {"^A found and brought in, CR LF", kJoin, u"Hallo ä\r\nzwei\r\n",
       u"Hallo ä\r\n-\r\nzwei\r\n"},
      {"^A found and brought in, lone CR", kJoin, u"Hallo ä\rzwei", u"Hallo ä\r\n-\r\nzwei\r\n"},
      {"every ^A deleted, LF", kDelete, u"Hallo ä\nzwei\ndrei\n", u"Hallo äzweidrei\n"},
      {"every ^A deleted, CR LF", kDelete, u"Hallo ä\r\nzwei\r\n", u"Hallo äzwei\r\n"},
      {"a CR brought in, LF", kCR, u"Hallo ä\nzwei\n", u"Hal\nlo ä\nzwei\n"},
      {"a CR brought in, CR LF", kCR, u"Hallo ä\r\nzwei\r\n", u"Hal\r\nlo ä\r\nzwei\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir d;
    WriteFile(d / "l.dat", c.list);
    MakeDirs(d / "f");
    for (const auto& e : kEncodings) WriteFile(d / "f/" + e.Name, Bytes(c.before, e.Enc));
    const TRunResult r = RunProgram(BinaryPath(), {"f/*.txt", "-Ll.dat"}, d.Path());
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_NE(r.Out.find("Von 5 Dateien wurden 5 geändert!\r\n"), std::string::npos) << r.Out;
    for (const auto& e : kEncodings)
      EXPECT_EQ(ReadFile(d / "f/" + e.Name), Bytes(c.after, e.Enc)) << e.Name;
  }
}

TEST(SavedLineEnds, ALargeFileHasTheLineEndOfItsWholeBytes) {
  // Above the size from which a file is read in pieces: whether it holds a CR
  // is known before its first line end is written, also where the only CR
  // comes near its end, past the first piece; with the search text at the
  // start the new content is made while reading, at the end by a second read.
  std::u16string body;
  while (body.size() < (4500u << 10)) body += u"eine Zeile mit ä\n";
  struct Case {
    const char* name;
    std::u16string before, after;
  } cases[] = {
      {"no CR, found early", u"Hallo\n" + body, u"Servus\n" + body},
      {"no CR, found late", body + u"Hallo\n", body + u"Servus\n"},
      {"a CR near the end, found early", u"Hallo\n" + body + u"Schluss\r\n", u""},
      {"a CR near the end, found late", body + u"Hallo\rSchluss\n", u""},
  };
  TTempDir d;
  WriteFile(d / "l.dat", "S Hallo\nE Servus\n");
  MakeDirs(d / "f");
  for (const Case& c : cases)
    for (const TEnc e : {TEnc::Utf8, TEnc::Utf16LE})
      WriteFile(d / "f/" + std::string(c.name) + (e == TEnc::Utf8 ? ".utf8" : ".utf16"),
                Bytes(c.before, e));
  const TRunResult r = RunProgram(BinaryPath(), {"f", "-Ll.dat"}, d.Path());
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_NE(r.Out.find("Von 8 Dateien wurden 8 geändert!\r\n"), std::string::npos) << r.Out;
  for (const Case& c : cases) {
    std::u16string after = c.after;
    if (after.empty()) {
      // Every CR LF, lone CR and lone LF a CR LF.
      for (size_t i = 0; i < c.before.size(); ++i) {
        const char16_t ch = c.before[i];
        if (ch != u'\r' && ch != u'\n') {
          after += ch;
          continue;
        }
        if (ch == u'\r' && i + 1 < c.before.size() && c.before[i + 1] == u'\n') ++i;
        after += u"\r\n";
      }
      after.replace(after.find(u"Hallo"), 5, u"Servus");
    }
    for (const TEnc e : {TEnc::Utf8, TEnc::Utf16LE}) {
      const std::string name = std::string(c.name) + (e == TEnc::Utf8 ? ".utf8" : ".utf16");
      EXPECT_TRUE(ReadFile(d / "f/" + name) == Bytes(after, e)) << name;
    }
  }
}
