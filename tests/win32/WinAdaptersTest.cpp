// The Windows adapters on their own: paths, drives, attributes, upper-casing,
// console output in the ANSI code page, the process and its conventions,
// saving through links and beside another run, and the walk's folders.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FaultyFiles.h"
#include "TwDisk.h"
#include "TwErrors.h"
#include "TwParameter.h"
#include "TwTextCase.h"
#include "TwTextEncoding.h"
#include "TwTextFile.h"
#include "TwUtils.h"
#include "platform/Attributes.h"
#include "platform/Console.h"
#include "platform/DirSearch.h"
#include "platform/FileContent.h"
#include "platform/PathVolume.h"
#include "platform/Process.h"
#include "platform/win32/Win32.h"
#include "win32/WinTestUtil.h"

using namespace twtest;

namespace {

// Checks the Windows side of the plat functions, and the tw functions that rest on them, against
// the running system. A typical test makes a fresh temporary folder, sets up files there with raw
// Win32 calls or test helpers, calls the adapter and compares the result with what the system
// itself reports. Standard handles, the current directory and the error mode belong to the whole
// process, so tests that change them set them back for those that follow. Where Wine differs from
// Windows, comparisons are masked or left out. The save tests also look for leftover temporary
// files, and two of them pass in a TFaultyFiles to fail or pause a save at a chosen step.
std::string Narrow(const std::u16string& s) {
  std::string r;
  tw::AppendUtf8(r, s, tw::TUnpaired::Question);
  return r;
}

// Standard output redirected into a file for the length of a scope.
class TOutputToFile {
 public:
  // InitTerminal runs after the handle has been exchanged, here and in the destructor, so that it
  // sees the output now in force. Scopes must nest, since each object puts back the handle it
  // found.
  explicit TOutputToFile(const std::u16string& path) : FPath(path) {
    FSaved = GetStdHandle(STD_OUTPUT_HANDLE);
    FFile = CreateFileW(plat::win32::W(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        CREATE_ALWAYS, 0, nullptr);
    SetStdHandle(STD_OUTPUT_HANDLE, FFile);
    plat::InitTerminal();
  }
  ~TOutputToFile() {
    // The old handle goes back before the file's handle is closed, so standard output never names
    // a closed handle. After the scope the file is closed and can be read.
    SetStdHandle(STD_OUTPUT_HANDLE, FSaved);
    CloseHandle(FFile);
    plat::InitTerminal();
  }

 private:
  std::u16string FPath;
  HANDLE FSaved, FFile;
};

// Wine shows every file without other attributes as archived and cannot
// take the archive attribute away; Windows keeps it exactly.
DWORD Kept(DWORD attributes) {
  // On Windows the comparison stays exact.
  if (!UnderWine()) return attributes;
  // NORMAL goes as well as ARCHIVE, because the system reports NORMAL just when no other attribute
  // is set. A file set to ARCHIVE and one set to NORMAL both come out as 0 and compare equal,
  // while read-only, hidden and system still count.
  attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL);
  return attributes;
}

}  // namespace

TEST(WinPaths, TheDrivePartIsUpperCasedAlsoForNetworkPaths) {
  // For a network path the drive part is server and share together, and ends before the next
  // backslash. The ß stays as it is, since upper-casing never makes two units of one.
  struct Case {
    const char16_t* path;
    const char16_t* drive;
  } cases[] = {
      {u"c:\\test\\*.txt", u"C:"},
      {u"a:\\", u"A:"},
      {u"\\\\server\\share\\doks\\*.htm", u"\\\\SERVER\\SHARE"},
      {u"\\\\server\\share", u"\\\\SERVER\\SHARE"},
      {u"\\\\straße\\ärger\\x.txt", u"\\\\STRAßE\\ÄRGER"},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::VolumeRoot(c.path), c.drive) << Narrow(c.path);
}

TEST(WinPaths, MadeAbsoluteWithDotsFoldedAndWildcardsKept) {
  // The base folder is C:\base\dir. "..\y\?.dat" goes up one level to C:\base\y, while
  // "\top\a.txt" takes just the drive from the base. Paths with their own drive or server ignore
  // the base, and the small "d:" keeps its case here, unlike in VolumeRoot.
  struct Case {
    const char16_t* path;
    const char16_t* expected;
  } cases[] = {
      {u"x\\*.txt", u"C:\\base\\dir\\x\\*.txt"},
      {u"..\\y\\?.dat", u"C:\\base\\y\\?.dat"},
      {u".\\z\\", u"C:\\base\\dir\\z\\"},
      {u"\\top\\a.txt", u"C:\\top\\a.txt"},
      {u"d:\\p\\..\\q\\*.*", u"d:\\q\\*.*"},
      {u"\\\\srv\\sh\\a\\..\\b.txt", u"\\\\srv\\sh\\b.txt"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plat::FullPathNameIn(c.path, u"C:\\base\\dir"), c.expected) << Narrow(c.path);

  // From here on the current directory is the base, as it is for a path the user types.
  TWinTempDir d;
  MakeDir(d / u"sub");
  ASSERT_TRUE(SetCurrentDirectoryW(plat::win32::W(d / u"sub")));
  EXPECT_EQ(tw::ExpandFileName(u"..\\*.txt"), d / u"*.txt");
  EXPECT_EQ(tw::FolderPart(tw::ExpandFileName(u"a.txt")), d / u"sub\\");
  // Left while d is still in scope: Windows does not delete a folder that is the current directory
  // of a process.
  SetCurrentDirectoryW(plat::win32::W(TestProgramFolder()));
}

TEST(WinPaths, PathPiecesUseBackslashAndColon) {
  EXPECT_EQ(tw::FileNamePart(u"c:\\test\\brief*.txt"), u"brief*.txt");
  EXPECT_EQ(tw::FolderPart(u"c:\\test\\brief*.txt"), u"c:\\test\\");
  // A colon ends the folder part too, even with no backslash after it.
  EXPECT_EQ(tw::FileNamePart(u"c:brief.txt"), u"brief.txt");
  EXPECT_EQ(tw::ChangeFileExt(u"C:\\Programme\\Tauschwerk.exe", u".dat"),
            u"C:\\Programme\\Tauschwerk.dat");
  // The dot in "a.b" belongs to a folder, so the name has no extension to change and ".dat" is
  // appended.
  EXPECT_EQ(tw::ChangeFileExt(u"C:\\a.b\\Tauschwerk", u".dat"), u"C:\\a.b\\Tauschwerk.dat");
}

TEST(WinPaths, LongPathsGetThePrefixOnlyWhenLong) {
  // 3 + 300 = 303 characters, beyond the usual Windows limit of 260.
  const std::u16string longDrive = u"C:\\" + std::u16string(300, u'a');
  const std::u16string longUnc = u"\\\\srv\\share\\" + std::u16string(300, u'b');
  EXPECT_EQ(plat::win32::SystemPath(u"C:\\short\\x.txt"), u"C:\\short\\x.txt");
  EXPECT_EQ(plat::win32::SystemPath(longDrive), u"\\\\?\\" + longDrive);
  // For a network path "\\?\UNC\" takes the place of the two leading backslashes; the drive form
  // of the prefix would not reach a server.
  EXPECT_EQ(plat::win32::SystemPath(longUnc),
            u"\\\\?\\UNC\\srv\\share\\" + std::u16string(300, u'b'));
  // A path that already has the prefix must come back unchanged, so applying SystemPath twice does
  // no harm.
  EXPECT_EQ(plat::win32::SystemPath(u"\\\\?\\" + longDrive), u"\\\\?\\" + longDrive);
}

TEST(WinPaths, FilesAndFoldersBeyond260CharactersAreFound) {
  TWinTempDir d;
  std::u16string folder = d.Path();
  // Each pass adds 41 characters, a backslash and 40 letters, so the folder ends up between 300
  // and 340 long. Single names stay short, because Windows limits those separately, and each level
  // is made before the next.
  while (folder.size() < 300) {
    folder += u"\\" + std::u16string(40, u'l');
    MakeDir(folder);
  }
  const std::u16string file = folder + u"\\tief.txt";
  WriteFileBytes(file, "Hallo");
  EXPECT_TRUE(plat::DirectoryExists(folder));
  EXPECT_TRUE(plat::DirectoryExists(folder + u"\\"));
  EXPECT_TRUE(plat::FileExists(file));
  // The two questions exclude each other: a folder is no file and a file is no folder, though both
  // exist.
  EXPECT_FALSE(plat::FileExists(folder));
  EXPECT_FALSE(plat::DirectoryExists(file));
  EXPECT_FALSE(plat::FileExists(folder + u"\\fehlt.txt"));
  EXPECT_EQ(tw::ExpandFileName(file), file);

  SetAttributes(file, FILE_ATTRIBUTE_READONLY);
  // The returned record is what RestoreAttributes needs later; its Size is the length of "Hallo",
  // 5 bytes.
  const plat::TAttributes a = plat::MakeWritable(file);
  EXPECT_TRUE(a.Known);
  EXPECT_EQ(a.Size, 5);
  EXPECT_EQ(Attributes(file) & FILE_ATTRIBUTE_READONLY, 0u);
  plat::RestoreAttributes(file, a);
  EXPECT_EQ(Kept(Attributes(file)), Kept(FILE_ATTRIBUTE_READONLY));
}

TEST(WinDrives, ExistingDrivesAreReadyMissingOnesNot) {
  // Only the drive counts: the folders and the mask after it need not exist.
  EXPECT_GT(tw::DiskSize(u"C:\\does\\not\\exist\\*.txt"), 0);
  EXPECT_TRUE(tw::DriveReady(u"relative\\*.txt"));
  // From X: down: Wine maps its home as Y: for a moment while a fresh
  // prefix starts up, and Z: is the root of the system.
  const DWORD drives = GetLogicalDrives();
  char16_t unused = 0;
  // Bit 0 of the mask is A:, so X: is bit 23. The search stops at the first clear bit and goes no
  // lower than E:; unused stays 0 when none is free.
  for (char16_t letter = u'X'; letter > u'D' && unused == 0; --letter)
    if ((drives & (1u << (letter - u'A'))) == 0) unused = letter;
  if (unused == 0) GTEST_SKIP() << "every drive letter is in use";
  const std::u16string path = std::u16string(1, unused) + u":\\x\\*.txt";
  EXPECT_EQ(tw::DiskSize(path), -1);
  EXPECT_FALSE(tw::DriveReady(path));
  // Adding 32 gives the small letter, 'X' (88) to 'x' (120), and VolumeRoot must give the capital
  // back even for a drive that does not exist.
  EXPECT_EQ(plat::VolumeRoot(std::u16string(1, static_cast<char16_t>(unused + 32)) + u":\\x"),
            std::u16string(1, unused) + u":");
}

TEST(WinAttributes, ClearedWhileProcessedAndSetBackExactly) {
  const DWORD kSets[] = {
      FILE_ATTRIBUTE_NORMAL,
      FILE_ATTRIBUTE_ARCHIVE,
      FILE_ATTRIBUTE_READONLY,
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE,
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
  };
  for (const DWORD set : kSets) {
    TWinTempDir d;
    const std::u16string file = d / u"a.txt";
    WriteFileBytes(file, "alt");
    SetAttributes(file, set);
    // Makes sure the starting attributes were really taken, as otherwise the comparison after
    // restoring would prove nothing.
    ASSERT_EQ(Kept(Attributes(file)), Kept(set));
    const plat::TAttributes a = plat::MakeWritable(file);
    ASSERT_TRUE(a.Known);
    // NORMAL is not in this mask, since a file with everything cleared reports just that. The
    // archive attribute must be gone too, not merely those that hinder writing.
    EXPECT_EQ(Kept(Attributes(file)) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                        FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE),
              0u)
        << set;
    // Writing now works, and sets the archive attribute as any write does.
    WriteFileBytes(file, "neu");
    // Set explicitly so that the file now differs from its saved state. For the NORMAL case,
    // restoring must take an attribute away again and not just add the saved ones.
    SetAttributes(file, FILE_ATTRIBUTE_ARCHIVE);
    plat::RestoreAttributes(file, a);
    EXPECT_EQ(Kept(Attributes(file)), Kept(set)) << set;
    EXPECT_EQ(ReadFileBytes(file), "neu");
  }
}

TEST(WinAttributes, AMissingFileIsUnknownAndLeftAlone) {
  TWinTempDir d;
  const plat::TAttributes a = plat::MakeWritable(d / u"fehlt.txt");
  EXPECT_FALSE(a.Known);
  // A caller may hand the record of a missing file straight on without looking at Known first.
  EXPECT_NO_THROW(plat::RestoreAttributes(d / u"fehlt.txt", a));
}

TEST(WinTextCase, UpperCasingIsOneUnitForOne) {
  // Units without a partner of a single unit stay as they are: ß, digits, halves of surrogate
  // pairs and 0. Capitals map to themselves. ÿ shows that the result may lie outside Latin-1,
  // going from U+00FF to U+0178.
  struct Case {
    char16_t in, out;
  } cases[] = {{u'a', u'A'},     {u'z', u'Z'},     {u'ä', u'Ä'}, {u'ö', u'Ö'}, {u'ü', u'Ü'},
               {u'ÿ', u'Ÿ'},     {u'ß', u'ß'},     {u'1', u'1'}, {u'Ä', u'Ä'}, {0xD800, 0xD800},
               {0xDC00, 0xDC00}, {0xDFFF, 0xDFFF}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(tw::UpperUnit(c.in), c.out) << static_cast<int>(c.in);
  EXPECT_EQ(tw::UpperCase(u"Straße über"), u"STRAßE ÜBER");
}

TEST(WinConsole, RedirectedOutputIsInTheAnsiCodePageWithoutLookAlikes) {
  TWinTempDir d;
  const std::u16string file = d / u"out.txt";
  {
    // The inner scope ends the redirection, and closes the file, before its bytes are read below.
    TOutputToFile redirect(file);
    EXPECT_EQ(plat::OutputCharset(), "CP" + std::to_string(GetACP()));
    int rows = -1, columns = -1;
    // A file has no window, so callers get false rather than a size to page by.
    EXPECT_FALSE(plat::OutputWindowSize(rows, columns));
    plat::WriteOutput(plat::EncodeOutput(u"<Verändert € \u0100 x\xD800y \U0001F600>\r\n"));
  }
  // The checks above hold in any code page and have already run; just the byte comparison is
  // skipped. In it the pair for U+1F600 becomes a single "?", not one for each half.
  if (GetACP() != 1252) GTEST_SKIP() << "the expected bytes are those of code page 1252";
  // U+0100 would be "A" by best fit; it is "?" here, as is the unpaired surrogate.
  EXPECT_EQ(ReadFileBytes(file), "<Ver\xe4ndert \x80 ? x?y ?>\r\n");
}

TEST(WinConsole, WithoutAConsoleNoKeysAndNothingBlocks) {
  TWinTempDir d;
  const std::u16string file = d / u"in.txt";
  // The file does hold a character and an Escape, so input is there to be read, but it must not be
  // taken for keys pressed.
  WriteFileBytes(file, "x\x1b");
  const HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE in = CreateFileW(plat::win32::W(file), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  SetStdHandle(STD_INPUT_HANDLE, in);
  plat::InitTerminal();
  EXPECT_FALSE(plat::KeyWaiting());
  plat::TKeyEvent key{1, true};
  EXPECT_FALSE(plat::ReadKeyEvent(key));
  // Put back before the file is closed, and InitTerminal last, in the same order as in
  // TOutputToFile.
  SetStdHandle(STD_INPUT_HANDLE, saved);
  CloseHandle(in);
  plat::InitTerminal();
}

TEST(WinProcess, TheProgramSplitsItsOwnCommandLine) {
  std::u16string line;
  // On Windows the program gets the raw line and splits it itself, so Arguments() is empty: the
  // arguments come from one source, not two. The first piece is the program's own name.
  ASSERT_TRUE(plat::WholeCommandLine(line));
  const std::vector<std::u16string> args = tw::SplitCommandLine(line);
  ASSERT_FALSE(args.empty());
  // Compared in capitals because the spelling depends on how the program was started.
  EXPECT_EQ(tw::UpperCase(tw::FileNamePart(args[0])), u"TW_WIN_TESTS.EXE");
  EXPECT_TRUE(plat::Arguments().empty());
  EXPECT_EQ(tw::UpperCase(tw::FileNamePart(plat::ExecutablePath())), u"TW_WIN_TESTS.EXE");
  EXPECT_TRUE(plat::IsAbsolutePath(plat::ExecutablePath()));
}

TEST(WinProcess, SlashOptionsDriveLetterExamplesAndNoSummaryLineEnd) {
  const plat::TConventions& c = plat::Conventions();
  EXPECT_EQ(c.OptionChar, u'/');
  EXPECT_FALSE(c.OptionArgumentIsWhole);
  EXPECT_FALSE(c.SummaryLineEnd);
  // Wrapped in strings so that the texts are compared and not the pointers.
  EXPECT_EQ(std::u16string(c.Example1[0]), u"c:\\test\\*.txt");
  EXPECT_EQ(std::u16string(c.Example2[0]), u"a:\\*.htm");
  EXPECT_EQ(std::u16string(c.Example3[1]), u"/Lc:\\liste\\datei.dat");
  // Null pointers, not empty texts: this platform has no such words.
  EXPECT_EQ(c.HelpWord, nullptr);
  EXPECT_EQ(c.VersionWord, nullptr);
}

TEST(WinProcess, CriticalErrorsSuppressedAndTheModeSetBack) {
  const UINT before = GetErrorMode();
  const uint32_t saved = plat::SuppressCriticalErrors();
  // What comes back is the mode before the change, which is the value RestoreErrorMode has to be
  // given.
  EXPECT_EQ(saved, before);
  EXPECT_NE(GetErrorMode() & SEM_FAILCRITICALERRORS, 0u);
  plat::RestoreErrorMode(saved);
  EXPECT_EQ(GetErrorMode(), before);
}

namespace {

// Names in Folder that start with the program's temporary-file prefix.
int TemporaryFiles(const std::u16string& folder) {
  // Long makes the pattern usable in the deep folders of the save tests.
  WIN32_FIND_DATAW fd;
  const std::u16string pattern = Long(folder + u"\\.Tauschwerk-*");
  const HANDLE h = FindFirstFileW(plat::win32::W(pattern), &fd);
  // Nothing found gives 0, and so does a folder that cannot be searched.
  if (h == INVALID_HANDLE_VALUE) return 0;
  int n = 0;
  // FindFirstFileW has already delivered one match, hence counting before asking for the next.
  do ++n;
  while (FindNextFileW(h, &fd));
  FindClose(h);
  return n;
}

FILETIME CreationTime(const std::u16string& path) {
  // Zeroed, so that a failed query gives a time of 0 rather than chance values.
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  GetFileAttributesExW(plat::win32::W(Long(path)), GetFileExInfoStandard, &data);
  return data.ftCreationTime;
}

}  // namespace

TEST(WinSave, ThroughATemporaryFileThatTakesThePlaceAndKeepsTheCreationTime) {
  TWinTempDir d;
  std::u16string folder = d.Path();
  // Also where the path is longer than 260 characters.
  for (const bool deep : {false, true}) {
    if (deep) {
      // The folder grows by 51 characters a pass until it has at least 280, so the temporary file
      // beside the target is beyond the limit as well.
      while (folder.size() < 280) {
        folder += u"\\" + std::u16string(50, u'x');
        MakeDir(folder);
      }
    }
    const std::u16string file = folder + u"\\brief.txt";
    WriteFileBytes(file, "alt");
    // Taken before the save, because a new file renamed into place would otherwise bring its own
    // creation time with it.
    const FILETIME created = CreationTime(file);
    tw::SaveTextFile(plat::SystemFiles(), file, u"neu \u00e4\r\n", tw::TTextEncoding::Utf8);
    // EF BB BF is the UTF-8 mark and C3 A4 the letter ä; the old file had neither, so the encoding
    // passed in decides.
    EXPECT_EQ(ReadFileBytes(file), "\xEF\xBB\xBFneu \xC3\xA4\r\n") << deep;
    const FILETIME after = CreationTime(file);
    // Wine keeps no creation time of its own on a Linux file system.
    if (!UnderWine()) {
      EXPECT_EQ(CompareFileTime(&created, &after), 0) << deep;
    }
    EXPECT_EQ(TemporaryFiles(folder), 0) << deep;
  }
}

TEST(WinSave, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
  // Each row lets one step of the save fail: a write, the flush or the rename. In all three the
  // old bytes must survive, which holds because the target is not touched before the rename.
  struct Case {
    int failWriteAt;
    bool failFlush, failRename;
  } cases[] = {{1, false, false}, {0, true, false}, {0, false, true}};
  for (const Case& c : cases) {
    TWinTempDir d;
    const std::u16string file = d / u"brief.txt";
    WriteFileBytes(file, "alt\r\n");
    twtest::TFaultyFiles faulty(c.failWriteAt, c.failFlush, c.failRename);
    EXPECT_THROW(tw::SaveTextFile(faulty, file, u"neu\r\n", tw::TTextEncoding::Ansi),
                 tw::EInOutError);
    EXPECT_EQ(ReadFileBytes(file), "alt\r\n");
    EXPECT_EQ(TemporaryFiles(d.Path()), 0);
  }
}

TEST(WinSave, AFileAnotherProgramHoldsOpenIsAWriteErrorAndStaysAsItWas) {
  TWinTempDir d;
  const std::u16string file = d / u"brief.txt";
  WriteFileBytes(file, "alt");
  // This handle shares reading but neither writing nor deleting, so Windows refuses to have the
  // file replaced while it is open.
  const HANDLE other = CreateFileW(plat::win32::W(file), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_THROW(tw::SaveTextFile(plat::SystemFiles(), file, u"neu\r\n", tw::TTextEncoding::Ansi),
               tw::EInOutError);
  CloseHandle(other);
  EXPECT_EQ(ReadFileBytes(file), "alt");
  EXPECT_EQ(TemporaryFiles(d.Path()), 0);
}

namespace {

// The path the system gives for an open handle of Path, links followed;
// empty when it cannot be opened.
std::u16string FinalPath(const std::u16string& path) {
  // Asking for attributes alone and sharing everything lets this open succeed beside other
  // handles; FILE_FLAG_BACKUP_SEMANTICS is what Windows requires for opening a folder.
  const HANDLE h = CreateFileW(plat::win32::W(path), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::u16string();
  wchar_t buf[32768];
  const DWORD n = GetFinalPathNameByHandleW(h, buf, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(h);
  std::u16string r = plat::win32::U(buf, n);
  // The system answers with the long-path prefix; "\\?\C:\a" becomes "C:\a".
  return r.rfind(u"\\\\?\\", 0) == 0 ? r.substr(4) : r;
}

// A link Link to the file Target (full paths) that the system follows: a
// symbolic link of Windows where this user may make one, else, under Wine,
// a link of the Linux system below it (which Wine shows as a plain file).
bool MakeFileLink(const std::u16string& link, const std::u16string& target) {
  // Success of the call is not enough: the link counts once opening it leads to the same file as
  // opening the target.
  if (CreateSymbolicLinkW(plat::win32::W(link), plat::win32::W(target),
                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      FinalPath(link) == FinalPath(target))
    return true;
  // Clears away what the first attempt may have left, since ln does not make a link where the name
  // is taken.
  DeleteFileW(plat::win32::W(link));
  using TUnixName = char*(__cdecl*)(const wchar_t*);
  // Wine's kernel32.dll exports this function and that of Windows does not, so it is looked up at
  // run time instead of being linked.
  const auto unixName = reinterpret_cast<TUnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!UnderWine() || unixName == nullptr) return false;
  // Both strings come from the process heap and are freed below with HeapFree.
  char* l = unixName(plat::win32::W(link));
  char* t = unixName(plat::win32::W(target));
  std::u16string line = u"ln -s ";
  for (const char* c = t; *c != 0; ++c)
    line += static_cast<char16_t>(*c);  // the test paths are ASCII
  // ln expects the target first and the link second. The paths stand in the line without quotes,
  // so they must hold no spaces.
  line += u" ";
  for (const char* c = l; *c != 0; ++c) line += static_cast<char16_t>(*c);
  HeapFree(GetProcessHeap(), 0, l);
  HeapFree(GetProcessHeap(), 0, t);
  // Under Wine, Z: is the root of the Linux system, so this is /bin/ln.
  RunWithCommandLine(u"Z:\\bin\\ln", line, TestProgramFolder());
  // Wine lets a Linux program run on after the process it reports has ended:
  // the link is there once it has run (the bound only ends a failed start).
  for (int waited = 0; waited < 30000 && FinalPath(link).empty(); ++waited) Sleep(1);
  return FinalPath(link) == FinalPath(target);
}

}  // namespace

TEST(WinSave, ALinkToAFileStaysALinkAndItsTargetGetsTheNewContent) {
  // Resolved from an open handle of the file, not from its attributes (Wine
  // shows a Linux link as a plain file): a rename over the link's name would
  // replace the link.
  TWinTempDir d;
  MakeDir(d / u"ablage");
  const std::u16string target = d / u"ablage\\brief.dat";
  const std::u16string link = d / u"brief.txt";
  WriteFileBytes(target, "alt");
  if (!MakeFileLink(link, target)) GTEST_SKIP() << "no link to a file can be made here";
  // The stamp is taken just before the save, so the check for a change by someone else finds none.
  tw::SaveTextFileOver(plat::SystemFiles(), link, u"neu\r\n", tw::TTextEncoding::Ansi,
                       plat::SystemFiles().Stamp(link));
  EXPECT_EQ(ReadFileBytes(target), "neu\r\n");
  EXPECT_EQ(FinalPath(link), FinalPath(target));  // still the link
  EXPECT_EQ(TemporaryFiles(d.Path()), 0);
  // Both folders are searched, that of the link and that of the target, as a temporary file might
  // have been left in either.
  EXPECT_EQ(TemporaryFiles(d / u"ablage"), 0);
}

TEST(WinSave, AnotherRunsLockHoldsTheCheckAndTheRenameBack) {
  // Another run holds the lock on the old file: it is between its own check
  // and its rename. A save waits until it lets go, and then finds that run's
  // content if it put any in place.
  struct Case {
    const char* name;
    bool otherReplaces;
    bool saved;
    const char* after;
  } cases[] = {{"the other run replaces the file, then lets go", true, false, "anders"},
               {"the other run lets go without replacing it", false, true, "neu\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWinTempDir d;
    const std::u16string file = d / u"brief.txt";
    WriteFileBytes(file, "alt");
    // Stands for the moment the text was loaded; the save compares the file with it before
    // renaming.
    const plat::TFileStamp loaded = plat::SystemFiles().Stamp(file);
    // Shares everything, deleting included, so that the file can be replaced while this handle is
    // open. What holds the save back is the lock alone.
    const HANDLE other = CreateFileW(plat::win32::W(file), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    OVERLAPPED at = {};
    // With the high half this is offset 0x7FFFFFFFFFFFFFFE, one byte far behind any content.
    // Windows allows locks beyond the end of a file, and reading the content is not hindered. It
    // must be the same byte the save locks, or the two would not meet.
    at.Offset = 0xFFFFFFFE;
    at.OffsetHigh = 0x7FFFFFFF;
    ASSERT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at));
    // A manual-reset event stays set, so the wait below returns even if the flush comes first.
    const HANDLE flushed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Written by the thread and read after join, so it needs no lock of its own.
    bool saved = false;
    std::thread save([&] {
      twtest::TFaultyFiles files;
      // The content is on the disk: its check and rename come next.
      files.AfterFlush = [&] { SetEvent(flushed); };
      try {
        tw::SaveTextFileOver(files, file, u"neu\r\n", tw::TTextEncoding::Ansi, loaded);
        saved = true;
      } catch (const tw::EInOutError&) {
      }
    });
    // From here the save has written its content and can get no further than the lock, so a
    // replacement now falls between loading and the save's check.
    WaitForSingleObject(flushed, INFINITE);
    if (c.otherReplaces) {
      const std::u16string theirs = d / u"anders.tmp";
      WriteFileBytes(theirs, "anders");
      // The file no longer matches the stamp in loaded, so the save must give up with EInOutError
      // and leave "anders" in place. In the other case the stamp still matches and the save goes
      // through.
      EXPECT_TRUE(ReplaceFileW(plat::win32::W(file), plat::win32::W(theirs), nullptr,
                               REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
          << GetLastError();
    }
    // Must come before join: the save waits for this lock, and joining first would wait for ever.
    UnlockFileEx(other, 0, 1, 0, &at);
    save.join();
    CloseHandle(other);
    // Closed after join, when the thread can no longer set it.
    CloseHandle(flushed);
    EXPECT_EQ(saved, c.saved);
    EXPECT_EQ(ReadFileBytes(file), c.after);
    EXPECT_EQ(TemporaryFiles(d.Path()), 0);
  }
}

TEST(WinWalk, AFolderTheWalkHoldsCannotBeSwappedForAJunction) {
  // The walk holds its folders so that no one can rename one and put a
  // junction in its place while it is in it; files in it may still change.
  TWinTempDir d;
  MakeDir(d / u"t");
  MakeDir(d / u"t\\sub");
  const std::u16string sub = d / u"t\\sub";
  {
    // Both folders stay held until this scope ends and the shared pointers let go.
    const std::shared_ptr<const plat::TFolder> top = plat::OpenFolder(d / u"t\\");
    ASSERT_NE(top, nullptr);
    const std::shared_ptr<const plat::TFolder> held =
        plat::OpenSubfolder(*top, sub + u"\\", u"sub");
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(MoveFileW(plat::win32::W(sub), plat::win32::W(sub + u"-alt")));
    WriteFileBytes(sub + u"\\neu.txt", "Hallo");
    EXPECT_EQ(ReadFileBytes(sub + u"\\neu.txt"), "Hallo");
  }
  // The same rename now succeeds, which shows that the refusal above came from the held folder.
  EXPECT_TRUE(MoveFileW(plat::win32::W(sub), plat::win32::W(sub + u"-alt"))) << GetLastError();
  // A folder link in its place is not entered.
  if (!CreateSymbolicLinkW(
          plat::win32::W(sub), plat::win32::W(sub + u"-alt"),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      (GetFileAttributesW(plat::win32::W(sub)) & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    GTEST_SKIP() << "no folder link can be made here (error " << GetLastError() << ")";
  const std::shared_ptr<const plat::TFolder> top = plat::OpenFolder(d / u"t\\");
  // OpenSubfolder gives null for a link, even though the link leads to a real folder.
  EXPECT_EQ(plat::OpenSubfolder(*top, sub + u"\\", u"sub"), nullptr);
}

TEST(WinFiles, ReadingLetsOthersReadButNotWrite) {
  TWinTempDir d;
  const std::u16string file = d / u"brief.txt";
  WriteFileBytes(file, "Hallo");
  // f stays open to the end of the test, so the two opens below meet its sharing rules.
  const std::unique_ptr<plat::TReadFile> f = plat::SystemFiles().OpenForReading(file);
  EXPECT_EQ(f->Size(), 5u);
  const HANDLE reader =
      CreateFileW(plat::win32::W(file), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  // This open shares reading, as f needs, so what refuses it is that f does not let others write.
  const HANDLE writer =
      CreateFileW(plat::win32::W(file), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  char buf[8];
  // The buffer is larger than the file; Read gives the number of bytes really read, 5 of 8.
  EXPECT_EQ(f->Read(buf, sizeof buf), 5u);
  // Opening a folder as a file throws, while asking for the stamp of a missing file does not:
  // there the answer is Known being false.
  EXPECT_THROW(plat::SystemFiles().OpenForReading(d.Path()), tw::EInOutError);
  EXPECT_FALSE(plat::SystemFiles().Stamp(d / u"fehlt.txt").Known);
  EXPECT_TRUE(plat::SystemFiles().Stamp(file).Known);
}
