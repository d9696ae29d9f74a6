// Loading documents: encodings by mark, bytes in and bytes out, failed loads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "TwErrors.h"
#include "TwLineList.h"
#include "TwTextCodec.h"
#include "TwTextEncoding.h"

using namespace tw;
using twtest::ReadFile;
using twtest::TTempDir;
using twtest::WriteFile;

namespace {

// Files without a mark as they are read here.
constexpr TNoMarkRule kRule = TNoMarkRule::Utf8ElseWindows1252;

// Test paths are byte strings while the list takes UTF-16 names, so each path passes through here
// before a load or a save.
std::u16string U(const std::string& path) {
  return tw::DecodeFileName(path);
}

// Counts in an int, since a one-byte counter could not reach 256 and the loop would not end. The
// LF (10) and the CR (13) are not neighbours, so they count as two line ends. 0x80 follows 0x7F as
// a continuation byte without a lead, which makes the whole string invalid UTF-8.
std::string AllBytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

// All 256 bytes as saved: the LF and the CR each become CR LF, and the last
// line gains its line end.
std::string AllBytesSaved() {
  std::string s;
  for (int b = 0; b < 256; ++b) {
    if (b == '\n' || b == '\r')
      s += "\r\n";
    else
      s += static_cast<char>(b);
  }
  return s + "\r\n";
}

// Lets a failed comparison show the encoding's name instead of a bare number. A new enumerator
// needs its case here: two values without one would both give "?" and compare equal.
const char* Name(TTextEncoding e) {
  switch (e) {
    case TTextEncoding::Ansi:
      return "Ansi";
    case TTextEncoding::Utf8:
      return "Utf8";
    case TTextEncoding::Utf16LE:
      return "Utf16LE";
    case TTextEncoding::Utf16BE:
      return "Utf16BE";
    case TTextEncoding::Utf8NoMark:
      return "Utf8NoMark";
  }
  return "?";
}

}  // namespace

// Each case goes from disk through a list and back to disk. Nothing is set between load and save,
// so the encoding, the mark and the kind of line end written can only come from what the load kept
// in the list.
TEST(LineListFile, BytesInBytesOut) {
  using std::string_literals::operator""s;
  struct Case {
    const char* what;
    std::string in;
    TTextEncoding encoding;
    // Saving gives the last line a line end if it has none. A file whose line ends are all LF
    // keeps them, as does one without any line end: "a\nb\n" comes back unchanged. As soon as a CR
    // occurs, alone or mixed with others, every line is written with CR LF: "a\rb\r" becomes
    // "a\r\nb\r\n".
    std::string out;
    // In memory every line ends with CR LF, whatever the file used. Where the text holds a NUL,
    // the expected value is built with an explicit length, because a plain literal would end at
    // the NUL.
    std::u16string text;  // checked when not empty
  } cases[] = {
      {"UTF-8 mark",
       "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F"
       "e\nx",
       TTextEncoding::Utf8,
       "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F"
       "e\nx\n",
       u"Grüße\r\nx\r\n"},
      {"UTF-8 mark, 4 bytes", "\xEF\xBB\xBF\xF0\x9F\x98\x80\r\n", TTextEncoding::Utf8,
       "\xEF\xBB\xBF\xF0\x9F\x98\x80\r\n", u"\U0001F600\r\n"},
      {"UTF-8 mark only", "\xEF\xBB\xBF", TTextEncoding::Utf8, "\xEF\xBB\xBF", u""},
      {"UTF-16 LE",
       "\xFF\xFE"
       "a\0\n\0\xE4\0"s,
       TTextEncoding::Utf16LE,
       "\xFF\xFE"
       "a\0\n\0\xE4\0\n\0"s,
       u"a\r\nä\r\n"},
      {"UTF-16 BE", "\xFE\xFF\0a\0\r\0b"s, TTextEncoding::Utf16BE,
       "\xFE\xFF\0a\0\r\0\n\0b\0\r\0\n"s, u"a\r\nb\r\n"},
      {"UTF-16 LE mark only", "\xFF\xFE", TTextEncoding::Utf16LE, "\xFF\xFE", u""},
      {"FF FE 00 00", "\xFF\xFE\0\0"s, TTextEncoding::Utf16LE, "\xFF\xFE\0\0\n\0"s,
       std::u16string(u"\0\r\n", 3)},
      {"UTF-16 unpaired surrogate",
       "\xFF\xFE\x00\xD8"
       "a\0"s,
       TTextEncoding::Utf16LE,
       "\xFF\xFE\x00\xD8"
       "a\0\n\0"s,
       std::u16string{char16_t(0xD800), u'a', u'\r', u'\n'}},
      {"UTF-16 BE surrogate pair", "\xFE\xFF\xD8\x3D\xDE\x00"s, TTextEncoding::Utf16BE,
       "\xFE\xFF\xD8\x3D\xDE\x00\0\n"s, u"\U0001F600\r\n"},
      {"all 256 bytes", AllBytes(), TTextEncoding::Ansi, AllBytesSaved(), u""},
      {"Windows-1252 specials", "\x80\x81\x8D\x9F\xFF", TTextEncoding::Ansi,
       "\x80\x81\x8D\x9F\xFF\n", u"€\u0081\u008DŸÿ\r\n"},
      {"UTF-8 without mark",
       "Gr\xC3\xBC\xC3\x9F"
       "e\r\n",
       TTextEncoding::Utf8NoMark,
       "Gr\xC3\xBC\xC3\x9F"
       "e\r\n",
       u"Grüße\r\n"},
      {"UTF-8 with one invalid byte", "Gr\xC3\xBC\xFF\r\n", TTextEncoding::Ansi,
       "Gr\xC3\xBC\xFF\r\n", u"GrÃ¼ÿ\r\n"},
      {"overlong without mark", "\xC0\x80\n", TTextEncoding::Ansi, "\xC0\x80\n", u""},
      {"partial mark", "\xEF\xBB", TTextEncoding::Ansi, "\xEF\xBB\n", u"ï»\r\n"},
      {"LF only", "a\nb\n", TTextEncoding::Utf8NoMark, "a\nb\n", u"a\r\nb\r\n"},
      {"CR only", "a\rb\r", TTextEncoding::Utf8NoMark, "a\r\nb\r\n", u""},
      {"mixed", "a\r\nb\nc\rd\n\re", TTextEncoding::Utf8NoMark, "a\r\nb\r\nc\r\nd\r\n\r\ne\r\n",
       u""},
      {"no final line end", "a\r\nb", TTextEncoding::Utf8NoMark, "a\r\nb\r\n", u""},
      {"empty", "", TTextEncoding::Utf8NoMark, "", u""},
      {"NUL byte", "a\0b\n"s, TTextEncoding::Utf8NoMark, "a\0b\n"s, std::u16string(u"a\0b\r\n", 5)},
  };
  TTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = dir / "in.txt", out = dir / "out.txt";
    WriteFile(in, c.in);
    TLineList list;
    list.LoadFromFile(U(in));
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two const char* would compare addresses.
    EXPECT_STREQ(Name(list.Encoding), Name(c.encoding));
    if (!c.text.empty()) {
      EXPECT_EQ(list.Text(), c.text);
    }
    list.SaveToFile(U(out));
    EXPECT_EQ(ReadFile(out), c.out);
  }
}

// All inputs begin with a mark, which settles the encoding: a fault behind it is an error, with no
// second try as Windows-1252. The same kind of fault in a file without a mark only turns the
// result to Ansi, as the cases of BytesInBytesOut show.
TEST(LineListFile, FailedLoadLeavesTheListAsItWas) {
  using std::string_literals::operator""s;
  struct Case {
    const char* what;
    std::string in;
  } cases[] = {
      {"lone FF after the UTF-8 mark", "\xEF\xBB\xBF\xFF"},
      {"overlong after the UTF-8 mark",
       "\xEF\xBB\xBF"
       "a\xC0\x80"},
      {"surrogate after the UTF-8 mark", "\xEF\xBB\xBF\xED\xA0\x80"},
      {"above U+10FFFF after the UTF-8 mark", "\xEF\xBB\xBF\xF4\x90\x80\x80"},
      {"cut sequence after the UTF-8 mark",
       "\xEF\xBB\xBF"
       "abc\xE2\x82"},
      {"invalid byte late after the UTF-8 mark",
       "\xEF\xBB\xBF" + std::string(5000, 'a') + "\n\xBF"},
      // A UTF-16 file with an odd number of bytes is refused, so that it is
      // never written back without its last byte.
      {"odd UTF-16 LE",
       "\xFF\xFE"
       "a\0b"s},
      {"odd UTF-16 BE", "\xFE\xFF\0"s},
  };
  TTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = dir / "in.txt";
    WriteFile(in, c.in);
    TLineList list;
    // Gives the list a content and an encoding to lose. Utf16BE is neither the default nor what a
    // UTF-8 or UTF-16 LE file would set, so an encoding stored before the decoding failed would be
    // noticed.
    list.SetText(u"bisher\n");
    list.Encoding = TTextEncoding::Utf16BE;
    EXPECT_THROW(list.LoadFromFile(U(in)), EEncodingError);
    EXPECT_EQ(list.Text(), u"bisher\r\n");
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Encoding, TTextEncoding::Utf16BE);
    EXPECT_EQ(ReadFile(in), c.in);
  }
}

TEST(LineListFile, OnlyRegularFilesAreRead) {
  TTempDir dir;
  // Asserted because a missing FIFO would also make the load throw EInOutError, and the test would
  // then pass without having tried one.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  twtest::MakeDirs(dir / "sub");
  // Neither may block: no writer ever opens the FIFO, /dev/zero never ends.
  for (const std::string& path :
       {dir / "fifo", dir / "sub", std::string("/dev/zero"), dir / "missing.txt"}) {
    SCOPED_TRACE(path);
    TLineList list;
    list.SetText(u"bisher");
    EXPECT_THROW(list.LoadFromFile(U(path)), EInOutError);
    EXPECT_EQ(list.Text(), u"bisher\r\n");
  }
}

TEST(LineListFile, UnreadableFileFailsAsInOutError) {
  TTempDir dir;
  WriteFile(dir / "f.txt", "x", 0);
  // Gives true only if the load throws EInOutError and the list still holds its old line; a load
  // that succeeds gives false. The list is declared outside the try block so that the handler can
  // still look at it.
  auto load = [&] {
    TLineList list;
    list.SetText(u"bisher");
    try {
      list.LoadFromFile(U(dir / "f.txt"));
    } catch (const EInOutError&) {
      return list.Text() == u"bisher\r\n";
    }
    return false;
  };
  // An ordinary user is refused the file directly, so the check runs in this process and no child
  // is needed.
  if (geteuid() != 0) {
    EXPECT_TRUE(load());
    return;
  }
  // Root reads every file: the load runs in a child without privileges.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first: once the user id is no longer root's, the process may not change its
    // group. Exit code 3 keeps a failure to drop the privileges apart from a failed check, which
    // gives 1.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    // _exit skips destructors and exit handlers, so the child's copies of dir and of the test
    // runner's state do nothing on the way out. The result travels to the parent as the exit code
    // alone.
    _exit(load() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The exit code means something only after a normal exit; a child ended by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {

// A piece of a byte stream with what it decodes to as UTF-8 (invalid: empty
// and Valid false) and as Windows-1252.
struct TPiece {
  std::string bytes;
  bool valid;
  // As Windows-1252 each byte gives one unit, as UTF-8 a sequence gives one or two: E2 82 AC is
  // one unit in utf8 but three in ansi, and F0 9F 98 80 is a surrogate pair in utf8 but four units
  // in ansi.
  std::u16string utf8, ansi;
};

}  // namespace

TEST(LineListDecode, MatchesPieceByPieceDecodingAtEveryPosition) {
  using std::string_literals::operator""s;
  // The two invalid pieces must stay last, because a draw limited to the first 8 is what keeps a
  // round valid. No piece may begin with a continuation byte, or it could complete a lone C3
  // before it and make the expected result wrong.
  const TPiece pieces[] = {
      {"a", true, u"a", u"a"},
      {"Hallo Welt ", true, u"Hallo Welt ", u"Hallo Welt "},
      {"\r", true, u"\r", u"\r"},
      {"\n", true, u"\n", u"\n"},
      {"\0"s, true, std::u16string(1, 0), std::u16string(1, 0)},
      {"\xC3\xA4", true, u"ä", u"Ã¤"},
      {"\xE2\x82\xAC", true, u"€", u"â‚¬"},
      {"\xF0\x9F\x98\x80", true, u"\U0001F600", u"ðŸ˜€"},
      {"\xFF", false, u"", u"ÿ"},
      {"\xC3", false, u"", u"Ã"},
  };
  // The fixed seed gives the same rounds on every run, so the round number in a failure message is
  // enough to find the input again.
  std::mt19937 rng(3);
  for (int round = 0; round < 4000; ++round) {
    std::string bytes;
    std::u16string utf8, ansi;
    bool valid = true;
    const int count = static_cast<int>(rng() % 60);
    const int kinds = round % 3 == 0 ? 10 : 8;  // two rounds in three stay valid UTF-8
    for (int i = 0; i < count; ++i) {
      const TPiece& p = pieces[rng() % kinds];
      bytes += p.bytes;
      utf8 += p.utf8;
      ansi += p.ansi;
      // One invalid piece changes the reading of the whole text, not just of its own bytes. That
      // is why both readings are built up side by side and chosen between only at the end.
      valid = valid && p.valid;
    }
    TLineList expected;
    // SetText brings the line ends into CR LF form, as DecodeText must do by itself. It sees the
    // joined text, so a "\r" piece followed by a "\n" piece counts as one line end.
    expected.SetText(valid ? utf8 : ansi);
    std::u16string text;
    TTextEncoding enc;
    tw::DecodeText(bytes, kRule, text, enc);
    ASSERT_EQ(text, expected.Text()) << round;
    ASSERT_EQ(enc, valid ? TTextEncoding::Utf8NoMark : TTextEncoding::Ansi) << round;

    if (valid) {
      // The same units as UTF-16 in both byte orders.
      std::string le = "\xFF\xFE", be = "\xFE\xFF";
      // Works on units, not characters: a surrogate pair keeps its order and only the two bytes
      // within each unit change places. The euro sign, 0x20AC, is AC 20 in le and 20 AC in be.
      for (char16_t c : utf8) {
        le += static_cast<char>(c & 0xFF), le += static_cast<char>(c >> 8);
        be += static_cast<char>(c >> 8), be += static_cast<char>(c & 0xFF);
      }
      tw::DecodeText(le, kRule, text, enc);
      ASSERT_EQ(text, expected.Text()) << round;
      ASSERT_EQ(enc, TTextEncoding::Utf16LE);
      tw::DecodeText(be, kRule, text, enc);
      ASSERT_EQ(text, expected.Text()) << round;
      ASSERT_EQ(enc, TTextEncoding::Utf16BE);
    }
  }
}

TEST(LineListDecode, TwoByteTextWithAnInvalidByteAtEveryPosition) {
  // Text made mostly of two-byte sequences, as German or French is; each
  // text once valid, then with each invalid piece at every place between
  // its pieces, so that every kind of fault meets every offset in a block.
  const TPiece pieces[] = {
      {"\xC3\xA4", true, u"ä", u"Ã¤"},
      {"\xC3\xBF", true, u"ÿ", u"Ã¿"},
      {"\xC2\x80", true, u"\u0080", u"Â€"},
      {"\xDF\xBF", true, u"\u07FF", u"ß¿"},
      {"\xC2\xA0", true, u"\u00A0", u"Â\u00A0"},
      {"e", true, u"e", u"e"},
      {"Stra", true, u"Stra", u"Stra"},
      {"\r", true, u"\r", u"\r"},
      {"\n", true, u"\n", u"\n"},
      {"\r\n", true, u"\r\n", u"\r\n"},
      {"\xE2\x82\xAC", true, u"€", u"â‚¬"},
  };
  // Every valid piece is a complete sequence and none begins with a continuation byte. So the
  // neighbours can neither give a stray 80 its lead nor complete a cut C3, and each entry stays
  // invalid wherever it is put.
  const TPiece invalid[] = {
      {"\x80", false, u"", u"€"},                 // continuation without lead
      {"\xBF", false, u"", u"¿"},                 // continuation without lead
      {"\xC0\x80", false, u"", u"À€"},            // overlong
      {"\xC1\xBF", false, u"", u"Á¿"},            // overlong
      {"\xC3", false, u"", u"Ã"},                 // cut
      {"\xDF", false, u"", u"ß"},                 // cut
      {"\xE0\x80\x80", false, u"", u"à€€"},       // overlong
      {"\xED\xA0\x80", false, u"", u"í\u00A0€"},  // surrogate
      {"\xF5\x80\x80\x80", false, u"", u"õ€€€"},  // above U+10FFFF
  };
  std::mt19937 rng(7);
  for (int round = 0; round < 150; ++round) {
    std::vector<const TPiece*> text;
    const int count = 1 + static_cast<int>(rng() % 40);
    // Every third text holds no line end and no three-byte sequence.
    const unsigned kinds = round % 3 == 0 ? 7 : 11;
    for (int i = 0; i < count; ++i) text.push_back(&pieces[rng() % kinds]);
    // Runs up to and including text.size(), so the invalid piece also comes after the last piece,
    // where a cut sequence meets the end of the input.
    for (size_t at = 0; at <= text.size(); ++at) {
      for (const TPiece* bad :
           {static_cast<const TPiece*>(nullptr), &invalid[0], &invalid[1], &invalid[2], &invalid[3],
            &invalid[4], &invalid[5], &invalid[6], &invalid[7], &invalid[8]}) {
        if (bad == nullptr && at > 0) continue;  // the valid text once
        std::string bytes;
        std::u16string utf8, ansi;
        // Takes one step more than there are pieces, for an invalid piece at the very end. With 3
        // pieces and at == 3, the last step adds the bad piece and then breaks before text[3]
        // would be read.
        for (size_t i = 0; i <= text.size(); ++i) {
          // The UTF-8 reading gets nothing here, since with a bad piece only the Windows-1252
          // reading is compared.
          if (i == at && bad != nullptr) bytes += bad->bytes, ansi += bad->ansi;
          if (i == text.size()) break;
          bytes += text[i]->bytes, utf8 += text[i]->utf8, ansi += text[i]->ansi;
        }
        TLineList expected;
        expected.SetText(bad == nullptr ? utf8 : ansi);
        std::u16string got;
        TTextEncoding enc;
        tw::DecodeText(bytes, kRule, got, enc);
        ASSERT_EQ(got, expected.Text()) << round << " at " << at;
        ASSERT_EQ(enc, bad == nullptr ? TTextEncoding::Utf8NoMark : TTextEncoding::Ansi)
            << round << " at " << at;
        // Behind the mark the invalid byte fails the decoding.
        if (bad != nullptr) {
          EXPECT_THROW(tw::DecodeText("\xEF\xBB\xBF" + bytes, kRule, got, enc), EEncodingError)
              << round << " at " << at;
        }
      }
    }
  }
}

TEST(LineListDecode, SavedTextLoadsBackTheSame) {
  // Long texts, so that the encoders' blocks meet every kind of unit.
  const std::u16string pieces[] = {u"a", u"Hallo Welt, ", u"\r\n", u"ä",     u"ÿ",
                                   u"€", u"\U0001F600",   u"Ω",    u"\u0081"};
  TTempDir dir;
  const std::u16string path = U(dir / "f.txt");
  std::mt19937 rng(5);
  for (int round = 0; round < 60; ++round) {
    std::u16string text;
    const int count = static_cast<int>(rng() % 200);
    // Windows-1252 holds neither the emoji nor the omega.
    const bool ansi = round % 3 == 0;
    for (int i = 0; i < count; ++i) text += pieces[rng() % (ansi ? 6 : 9)];
    // In Windows-1252 ÿ is the byte FF, which occurs in no valid UTF-8. The closing CR LF leaves
    // the save no line end to add, so the loaded text can equal the original exactly.
    text += u"ÿ\r\n";  // keeps the bytes invalid UTF-8 for the Windows-1252 round
    for (TTextEncoding e : {ansi ? TTextEncoding::Ansi : TTextEncoding::Utf8NoMark,
                            TTextEncoding::Utf16LE, TTextEncoding::Utf16BE}) {
      TLineList out;
      out.SetText(text);
      out.Encoding = e;
      out.SaveToFile(path);
      // Loads into a fresh list, so that text and encoding come from the file and not from the
      // list that saved it.
      TLineList in;
      in.LoadFromFile(path);
      ASSERT_EQ(in.Text(), text) << round;
      ASSERT_EQ(in.Encoding, e) << round;
    }
  }
}

TEST(LineListFile, LargeFilesLoadAsTheSameBytesInMemory) {
  // Files are read in pieces of 1 MiB: line ends, sequences and units that
  // straddle a piece boundary, and late invalid bytes, must come out as when
  // the bytes are decoded at once.
  using std::string_literals::operator""s;
  // Must equal the loader's piece size. With another value the tails would miss the boundary and
  // the test would pass without testing it.
  const size_t piece = 1 << 20;
  struct Case {
    const char* what;
    // The head opens the file and the tail lands on the boundary, with filler between them. A head
    // of exactly two bytes is taken for a UTF-16 mark below, so a new case in another encoding
    // needs a head of a different length.
    std::string head, tail;
  } cases[] = {
      {"UTF-8", "", "\xE2\x82\xAC\r\n\xC3\xA4\n\r\xF0\x9F\x98\x80x\r"},
      {"UTF-8 with a late invalid byte", "", "\xE2\x82\xAC\r\n\xC3\xA4\n\r\xFF"},
      {"UTF-8 mark with a cut sequence", "\xEF\xBB\xBF", "\r\n\xF0\x9F\x98"},
      {"UTF-8 umlauts", "", "\xC3\xA4\xC3\xB6\r\xC3\xBC\n\xC3\x9F\r\n\xC3\xA4x\xC3\xBC"},
      {"UTF-8 umlaut cut at the end", "", "\xC3\xA4\r\n\xC3\xB6\xC3"},
      {"Windows-1252", "\xFF", "\r\n\xE4\r\r\n\n"},
      {"UTF-16 LE", "\xFF\xFE", "\r\0\n\0\xAC\x20\n\0\r\0\x3D\xD8\x00\xDE"s},
      {"UTF-16 BE, odd", "\xFE\xFF", "\0\r\0\n\0\r\0"s},
  };
  TTempDir dir;
  const std::string path = dir / "big.txt";
  for (const Case& c : cases) {
    // Moves the tail over the boundary byte by byte, from 1048570 to 1048577. In the "UTF-8" case
    // the first position cuts the ä between C3 and A4, the third cuts between CR and LF, and the
    // fifth and sixth cut inside the euro sign.
    for (size_t at = piece - 6; at <= piece + 1; ++at) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(at));
      std::string bytes = c.head;
      // Filler of whole units for UTF-16.
      const bool utf16 = c.head.size() == 2;
      // The s suffix keeps the NUL in the literal; without it "\0a" would be empty and the filling
      // would never end. Only whole units are added, so for UTF-16 an odd position is rounded
      // down: at 1048571 the tail starts at 1048570, still in step with the mark.
      const std::string unit = !utf16 ? "a" : c.head[0] == '\xFE' ? "\0a"s : "a\0"s;
      while (bytes.size() + unit.size() <= at) bytes += unit;
      bytes += c.tail;
      WriteFile(path, bytes);
      std::u16string expected;
      TTextEncoding expectedEnc = TTextEncoding::Ansi;
      bool fails = false;
      try {
        // Decoding all bytes at once is the reference, both for the text and for whether the load
        // has to fail.
        tw::DecodeText(bytes, kRule, expected, expectedEnc);
      } catch (const EEncodingError&) {
        fails = true;
      }
      TLineList list;
      list.SetText(u"bisher");
      if (fails) {
        EXPECT_THROW(list.LoadFromFile(U(path)), EEncodingError);
        EXPECT_EQ(list.Text(), u"bisher\r\n");
      } else {
        list.LoadFromFile(U(path));
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, about a million
        // units each, on a mismatch.
        EXPECT_TRUE(list.Text() == expected);
        EXPECT_EQ(list.Encoding, expectedEnc);
      }
    }
  }
}
