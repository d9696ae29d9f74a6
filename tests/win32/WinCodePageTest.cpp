// Code pages of the system as Windows converts them: the tables the program
// reads and writes files without a mark with, against the system's own
// conversion of whole texts; and Tauschwerk.exe end to end where the ANSI
// code page is another than 1252 (the tests run under such a locale by
// themselves and skip otherwise).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TwCodePage.h"
#include "TwErrors.h"
#include "TwTextCodec.h"
#include "TwTextEncoding.h"
#include "platform/FileContent.h"
#include "platform/win32/Win32.h"
#include "win32/WinTestUtil.h"

using namespace twtest;
using tw::TCodePage;

namespace {

std::string Encoded(std::u16string_view text, const TCodePage& cp) {
  tw::TStringSink sink;
  tw::TTextEncoder encoder(tw::TTextEncoding::Ansi, sink, &cp);
  encoder.Write(text);
  encoder.Finish();
  sink.Flush();
  return sink.Bytes;
}

// The system's conversion of a whole text; empty when it refuses the bytes.
std::u16string SystemDecode(UINT cp, const std::string& bytes) {
  const int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(),
                                    static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                      w.data(), n);
  return std::u16string(w.begin(), w.end());
}

std::string SystemEncode(UINT cp, const std::u16string& text) {
  const wchar_t* w = reinterpret_cast<const wchar_t*>(text.data());
  const int n = WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, w, static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string r(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, w, static_cast<int>(text.size()), r.data(), n,
                      nullptr, nullptr);
  return r;
}

}  // namespace

TEST(WinCodePages, KnownCharactersAndGaps) {
  struct Case {
    UINT cp;
    std::string bytes;
    char16_t unit;  // TCodePage::kNone: not a character of the code page
  } cases[] = {
      {1251, "\xC0", u'\u0410'},
      {1251, "\xFF", u'\u044F'},
      {1251, "\xA8", u'\u0401'},
      {1251, "\x88", u'\u20AC'},
      {1250, "\x8A", u'\u0160'},
      {1250, "\xB9", u'\u0105'},
      {1253, "\xC1", u'\u0391'},
      {1253, "\xAA", TCodePage::kNone},
      {1253, "\xD2", TCodePage::kNone},
      {1253, "\xFF", TCodePage::kNone},
      {932, "\x82\xA0", u'\u3042'},
      {932, "\x81\x40", u'\u3000'},
      {932, "\xB1", u'\uFF71'},
      {932, "\\", u'\\'},
      {932, "\x81\x0A", TCodePage::kNone},
      {932, "\xA0", TCodePage::kNone},
      {936, "\xC4\xE3", u'\u4F60'},
      {949, "\xB0\xA1", u'\uAC00'},
      {950, "\xA4\x40", u'\u4E00'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cp) + " " + std::to_string(c.bytes.size()));
    const std::unique_ptr<TCodePage> page = plat::win32::SystemCodePage(c.cp);
    ASSERT_TRUE(page->Usable());
    EXPECT_EQ(page->DoubleByte(), c.cp >= 900 && c.cp < 1000);
    const auto b0 = static_cast<unsigned char>(c.bytes[0]);
    const char16_t got = c.bytes.size() == 1
                             ? page->Unit(b0)
                             : page->PairUnit(b0, static_cast<unsigned char>(c.bytes[1]));
    // Windows may give a byte its code page leaves undefined a private-use
    // character that comes back as the byte; Wine refuses such bytes.
    if (c.unit == TCodePage::kNone && !UnderWine() && got >= 0xE000 && got <= 0xF8FF) continue;
    EXPECT_EQ(got, c.unit);
    if (c.unit != TCodePage::kNone) {
      EXPECT_EQ(Encoded(std::u16string(1, c.unit), *page), c.bytes);
    }
  }
}

// Random texts of every character a code page has: the tables decode and
// encode them as the system converts the whole text at once.
TEST(WinCodePages, TablesGiveWhatTheSystemGivesForWholeTexts) {
  std::mt19937 rng(5);
  for (const UINT cp : {1250u, 1251u, 1253u, 1257u, 874u, 932u, 936u, 949u, 950u}) {
    SCOPED_TRACE(cp);
    const std::unique_ptr<TCodePage> page = plat::win32::SystemCodePage(cp);
    ASSERT_TRUE(page->Usable());
    std::vector<std::string> chars;
    for (unsigned b = 0x20; b < 0x100; ++b) {
      const auto lead = static_cast<unsigned char>(b);
      if (page->Unit(lead) != TCodePage::kNone)
        chars.push_back(std::string(1, static_cast<char>(b)));
      if (!page->IsLead(lead)) continue;
      for (unsigned t = 0; t < 0x100; ++t)
        if (page->PairUnit(lead, static_cast<unsigned char>(t)) != TCodePage::kNone)
          chars.push_back({static_cast<char>(b), static_cast<char>(t)});
    }
    ASSERT_GT(chars.size(), 200u);
    for (int round = 0; round < 20; ++round) {
      std::string bytes;
      for (int i = 0; i < 2000; ++i) bytes += chars[rng() % chars.size()];
      bytes += "\r\n";
      std::u16string text;
      tw::TTextEncoding enc;
      tw::DecodeText(bytes, tw::TNoMarkRule::Windows1252, text, enc, false, page.get());
      ASSERT_EQ(text, SystemDecode(cp, bytes)) << round;
      ASSERT_EQ(Encoded(text, *page), bytes) << round;
      ASSERT_EQ(SystemEncode(cp, text), bytes) << round;
    }
  }
}

// Where the system would map a character to a look-alike (best fit), the
// save fails instead.
TEST(WinCodePages, NoLookAlikesWhenSaving) {
  struct Case {
    UINT cp;
    std::u16string text;
  } cases[] = {{1251, u"\u00E4"}, {1251, u"\u0100"}, {1253, u"\u0416"},
               {932, u"\u00A5"},  {932, u"\u00E4"},  {1250, u"\u20AC\u00C5"}};
  for (const Case& c : cases) {
    const std::unique_ptr<TCodePage> page = plat::win32::SystemCodePage(c.cp);
    EXPECT_THROW(Encoded(c.text, *page), tw::EEncodingError) << c.cp;
  }
}

// The program's own codec for 1252 and the Linux rule for UTF-8; a table of
// its own for every other ANSI code page.
TEST(WinCodePages, TheAnsiCodePageDecides) {
  const UINT acp = GetACP();
  const TCodePage* page = plat::AnsiCodePage();
  if (acp == 1252 || acp == CP_UTF8) {
    EXPECT_EQ(page, nullptr);
  } else {
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Number(), acp);
  }
  EXPECT_EQ(plat::NoMarkRule(),
            acp == CP_UTF8 ? tw::TNoMarkRule::Utf8ElseWindows1252 : tw::TNoMarkRule::Windows1252);
  // A run under another locale says which code page it means to test.
  if (const char* expected = std::getenv("TW_EXPECT_ACP")) {
    EXPECT_EQ(std::to_string(acp), expected);
  }
}
