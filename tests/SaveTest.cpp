// Saving documents: failed saves leave the old file and no temporary file,
// links stay links, permission bits and owner carry over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "FaultyFiles.h"
#include "TestUtil.h"
#include "TwErrors.h"
#include "TwLineList.h"
#include "TwTextEncoding.h"
#include "platform/Attributes.h"

using namespace tw;
using twtest::ListNames;
using twtest::ReadFile;
using twtest::TTempDir;
using twtest::WriteFile;

namespace {

// Paths are byte strings in these tests, while SaveToFile and the attribute functions are given
// UTF-16 names.
std::u16string U(const std::string& path) {
  return tw::DecodeFileName(path);
}

// The byte E4 followed by a CR is not valid UTF-8, so a load and save that took the text for UTF-8
// could not give these bytes back. The link test depends on that.
const std::string kOld = "alter Inhalt\r\n\xE4\r\n";

class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(File(), kOld, 0644); }
  std::string File() const { return Dir / "f.txt"; }
  // The old file is byte-identical and nothing else lies in the folder.
  void ExpectUntouched() const {
    EXPECT_EQ(ReadFile(File()), kOld);
    // The whole listing is compared, so a leftover temporary file fails the test under whatever
    // name it has.
    EXPECT_EQ(ListNames(Dir.Path()), std::vector<std::string>{"f.txt"});
  }
  // The text may hold any kind of line end and may lack the last one: the save writes CR LF after
  // each line, so "neu" and "neu\n" both give "neu\r\n".
  static TLineList Doc(std::u16string text, TTextEncoding encoding) {
    TLineList list;
    list.SetText(std::move(text));
    list.Encoding = encoding;
    return list;
  }
  // 300002 bytes in a one-byte encoding and twice that in UTF-16, so that a save takes more than
  // one write.
  static std::u16string Large() { return std::u16string(300000, u'x') + u"\r\n"; }

  TTempDir Dir;
};

}  // namespace

TEST_F(SaveTest, CharacterTheEncodingCannotHoldFailsTheSave) {
  struct Case {
    const char* what;
    std::u16string text;
    TTextEncoding encoding;
  } cases[] = {
      {"U+0100 in Windows-1252", u"a\u0100b", TTextEncoding::Ansi},
      {"U+0080 in Windows-1252", u"\u0080", TTextEncoding::Ansi},
      {"Cyrillic in Windows-1252", u"Привет", TTextEncoding::Ansi},
      {"unpaired high surrogate in UTF-8", std::u16string{u'a', char16_t(0xD800), u'b'},
       TTextEncoding::Utf8},
      {"unpaired low surrogate in UTF-8 without mark", std::u16string{char16_t(0xDC00)},
       TTextEncoding::Utf8NoMark},
      {"high surrogate before the line end", std::u16string{char16_t(0xDBFF), u'\n'},
       TTextEncoding::Utf8},
      // After the first buffer has gone to the temporary file already.
      {"late character in Windows-1252", Large() + u"€\u0100", TTextEncoding::Ansi},
      {"late surrogate in UTF-8", Large() + std::u16string(1, char16_t(0xDFFF)),
       TTextEncoding::Utf8NoMark},
  };
  // The cases share one old file, which works only because each failed save has to leave it as it
  // was.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TLineList doc = Doc(c.text, c.encoding);
    EXPECT_THROW(doc.SaveToFile(U(File())), EEncodingError);
    ExpectUntouched();
  }
}

TEST_F(SaveTest, CharactersTheEncodingHoldsAreSaved) {
  // U+0081 has no character in Windows-1252 and goes out as the byte 81. U+0080 has no such way,
  // as the byte 80 already stands for the euro sign, so it fails in the test above.
  Doc(u"€Ÿ\u0081ÿ", TTextEncoding::Ansi).SaveToFile(U(File()));
  EXPECT_EQ(ReadFile(File()), "\x80\x9F\x81\xFF\r\n");
  Doc(u"\U0001F600ä", TTextEncoding::Utf8NoMark).SaveToFile(U(File()));
  EXPECT_EQ(ReadFile(File()), "\xF0\x9F\x98\x80\xC3\xA4\r\n");
  // UTF-16 keeps even an unpaired surrogate.
  Doc(std::u16string{char16_t(0xDC00)}, TTextEncoding::Utf16BE).SaveToFile(U(File()));
  // The length is given because the literal holds zero bytes, at which a plain C string would end:
  // mark, character, CR and LF at two bytes each make 8.
  EXPECT_EQ(ReadFile(File()), std::string("\xFE\xFF\xDC\x00\x00\r\x00\n", 8));
}

TEST_F(SaveTest, MixedTextIsSavedAsUtf8ByteForByte) {
  // Texts of ASCII and two-byte characters with now and then a longer one,
  // against a plain encoder: the encoder's blocks meet each kind at every
  // offset.
  const std::u16string units[] = {u"a",      u"Straße ", u"ä", u"ÿ",      u"\u0080",
                                  u"\u07FF", u"\r\n",    u"€", u"\u0800", u"\U0001F600"};
  // Reads the unit after a high surrogate unchecked, so the text may hold whole pairs only. That
  // is so here, as each unit is appended complete.
  auto utf8 = [](const std::u16string& s) {
    std::string b;
    for (size_t i = 0; i < s.size(); ++i) {
      uint32_t c = s[i];
      // U+1F600 is the pair D83D DE00: 0x3D << 10 is 0xF400, the low half adds 0x200, and with
      // 0x10000 the sum is 0x1F600.
      if (c >= 0xD800 && c <= 0xDBFF) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
      if (c < 0x80) {
        b += static_cast<char>(c);
      } else if (c < 0x800) {
        // For "ä", U+00E4, the upper bits give C3 and the lower six A4.
        b += static_cast<char>(0xC0 | (c >> 6)), b += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        b += static_cast<char>(0xE0 | (c >> 12));
        b += static_cast<char>(0x80 | ((c >> 6) & 0x3F)), b += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        b += static_cast<char>(0xF0 | (c >> 18)), b += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        b += static_cast<char>(0x80 | ((c >> 6) & 0x3F)), b += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return b;
  };
  // The fixed seed makes the same texts in every run, so the round printed with a failure is
  // enough to find its text again.
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::u16string text;
    const int count = static_cast<int>(rng() % 80);
    // Every second text holds only characters below U+0800.
    const unsigned kinds = round % 2 == 0 ? 6 : 10;
    for (int i = 0; i < count; ++i) text += units[rng() % kinds];
    // The save ends the last line itself. Without this the file would have one line end more than
    // the expected bytes whenever the last unit is not one.
    text += u"\r\n";
    Doc(text, TTextEncoding::Utf8NoMark).SaveToFile(U(File()));
    ASSERT_EQ(ReadFile(File()), utf8(text)) << round;
  }
}

TEST_F(SaveTest, UnpairedSurrogateAmongUmlautsFailsWithItsName) {
  // At every place in a text of umlauts long enough for several blocks.
  std::u16string umlauts;
  for (int i = 0; i < 12; ++i) umlauts += u"äöü ßÄ";
  for (const char16_t s : {char16_t(0xD83D), char16_t(0xDE00)}) {
    // The end is included, so the surrogate also comes after the last of the 72 characters, with
    // only the line end behind it.
    for (size_t at = 0; at <= umlauts.size(); ++at) {
      SCOPED_TRACE(std::to_string(s) + " at " + std::to_string(at));
      std::u16string text = umlauts;
      text.insert(at, 1, s);
      try {
        Doc(text, TTextEncoding::Utf8NoMark).SaveToFile(U(File()));
        ADD_FAILURE() << "saved";
      } catch (const EEncodingError& e) {
        EXPECT_STREQ(e.what(), s == 0xD83D
                                   ? "Ungepaartes Surrogat U+D83D ist in UTF-8 nicht darstellbar"
                                   : "Ungepaartes Surrogat U+DE00 ist in UTF-8 nicht darstellbar");
      }
      ExpectUntouched();
    }
  }
}

TEST_F(SaveTest, FaultsOfWriteFlushAndRenameLeaveTheOldFile) {
  struct Case {
    const char* what;
    twtest::TFaultyFiles faults;
    bool large;
  } cases[] = {
      {"first write", {1, false, false}, false},
      {"second write of a large document", {2, false, false}, true},
      {"flush", {0, true, false}, false},
      {"rename", {0, false, true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (TTextEncoding e : {TTextEncoding::Utf8, TTextEncoding::Utf16LE, TTextEncoding::Ansi}) {
      // Each save gets its own copy, so nothing it changes there can carry over into the next
      // encoding.
      twtest::TFaultyFiles files = c.faults;
      const TLineList doc = Doc(c.large ? Large() : u"neu\n", e);
      EXPECT_THROW(doc.SaveToFile(files, U(File())), EInOutError);
      ExpectUntouched();
    }
  }
  // Without faults the same save goes through.
  twtest::TFaultyFiles files;
  // Shows that the errors above come from the faults and not from saving through this object.
  Doc(u"neu\n", TTextEncoding::Utf8).SaveToFile(files, U(File()));
  EXPECT_EQ(ReadFile(File()), "\xEF\xBB\xBFneu\r\n");
}

TEST_F(SaveTest, FolderThatCannotBeWrittenFailsTheSave) {
  // A writable file in a folder the program may not write into. Root may
  // write anywhere, so the save runs in a child without privileges.
  chmod(File().c_str(), 0666);
  // Creating or renaming an entry needs write permission on the folder. The file itself is open to
  // all, so only the folder can stop the save.
  chmod(Dir.Path().c_str(), 0555);
  const TLineList doc = Doc(u"neu", TTextEncoding::Utf8NoMark);
  if (geteuid() == 0) {
    // A process that gives up root this way cannot take it back, so the test process itself must
    // keep it.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The group goes first, as after setuid the right to change it is gone.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      try {
        doc.SaveToFile(U(File()));
      } catch (const EInOutError&) {
        // 0 is the expected error, 1 another exception, 2 a save that went through, 3 privileges
        // not dropped. _exit keeps the child from running the parent's destructors and the
        // remaining tests.
        _exit(0);
      } catch (...) {
        _exit(1);
      }
      _exit(2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  } else {
    EXPECT_THROW(doc.SaveToFile(U(File())), EInOutError);
  }
  chmod(Dir.Path().c_str(), 0755);
  EXPECT_EQ(ReadFile(File()), kOld);
  EXPECT_EQ(ListNames(Dir.Path()), std::vector<std::string>{"f.txt"});
}

TEST_F(SaveTest, SymbolicLinkStaysALinkToTheRewrittenFile) {
  // One link beside the file, one from another folder.
  twtest::MakeDirs(Dir / "other");
  // A relative target is resolved from the link's own folder, whatever the current directory is.
  ASSERT_EQ(symlink("f.txt", (Dir / "near").c_str()), 0);
  ASSERT_EQ(symlink(File().c_str(), (Dir / "other/far").c_str()), 0);
  int round = 0;
  for (const std::string& link : {Dir / "near", Dir / "other/far"}) {
    SCOPED_TRACE(link);
    TLineList doc;
    doc.LoadFromFile(U(link));
    // The second round loads what the first one saved, so both lines are in the file only if both
    // saves reached the target.
    doc.Add(u"Runde " + std::u16string(1, static_cast<char16_t>(u'1' + round++)));
    doc.SaveToFile(U(link));
    struct stat st;
    // stat would follow the link and report the file behind it.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
  EXPECT_EQ(ReadFile(File()), kOld + "Runde 1\r\nRunde 2\r\n");
  EXPECT_EQ(ListNames(Dir.Path()), (std::vector<std::string>{"f.txt", "near", "other"}));
  EXPECT_EQ(ListNames(Dir / "other"), std::vector<std::string>{"far"});
}

TEST_F(SaveTest, PermissionBitsCarryOver) {
  // 0444 has no write bit at all and must still be saved; 02755 adds the set-group-ID bit, which
  // plain permission bits would miss.
  for (mode_t mode : {0640, 0444, 0751, 0600, 02755}) {
    SCOPED_TRACE(mode);
    chmod(File().c_str(), mode);
    Doc(u"neu", TTextEncoding::Utf8).SaveToFile(U(File()));
    struct stat st;
    ASSERT_EQ(stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(ReadFile(File()), "\xEF\xBB\xBFneu\r\n");
  }
}

TEST_F(SaveTest, OwnerAndGroupCarryOverWhereAllowed) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  // A file newly made by root belongs to user 0, so 65534 after the save shows that the owner was
  // carried over.
  ASSERT_EQ(chown(File().c_str(), 65534, 65534), 0);
  Doc(u"neu", TTextEncoding::Ansi).SaveToFile(U(File()));
  struct stat st;
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
}

TEST_F(SaveTest, NewFileIsCreated) {
  Doc(u"a\rb", TTextEncoding::Utf16LE).SaveToFile(U(Dir / "neu.txt"));
  // The literal is split because the "a" would otherwise be read as another hex digit of \xFE. The
  // 14 bytes are the mark, two characters and two line ends, the lone CR having become CR LF.
  EXPECT_EQ(ReadFile(Dir / "neu.txt"), std::string("\xFF\xFE"
                                                   "a\0\r\0\n\0b\0\r\0\n\0",
                                                   14));
  EXPECT_EQ(ListNames(Dir.Path()), (std::vector<std::string>{"f.txt", "neu.txt"}));
}

TEST_F(SaveTest, AttributesFollowLinksAndComeBackExactly) {
  ASSERT_EQ(symlink("f.txt", (Dir / "link").c_str()), 0);
  ASSERT_EQ(chmod(File().c_str(), 02444), 0);
  const plat::TAttributes saved = plat::MakeWritable(U(Dir / "link"));
  EXPECT_TRUE(saved.Known && saved.Changed);
  EXPECT_EQ(saved.Bits, 02444u);
  struct stat st;
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0200, 0200u);
  plat::RestoreAttributes(U(Dir / "link"), saved);
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  // The mask drops the file type but keeps the set-group-ID bit, so restoring only the nine
  // permission bits would fail here.
  EXPECT_EQ(st.st_mode & 07777, 02444u);
  // A file its owner may write already is left alone.
  ASSERT_EQ(chmod(File().c_str(), 0640), 0);
  EXPECT_FALSE(plat::MakeWritable(U(Dir / "link")).Changed);
  // A missing file is reported through Known, not by an exception.
  EXPECT_FALSE(plat::MakeWritable(U(Dir / "fehlt")).Known);
}
