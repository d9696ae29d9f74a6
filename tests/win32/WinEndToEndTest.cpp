// Tauschwerk.exe end to end: its command line, its help and a whole run with
// redirected output, compared byte for byte (the ANSI code page 1252).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "win32/WinTestUtil.h"

using namespace twtest;

namespace {

const char kList[] = "S Hallo\r\nE Servus\r\n";

std::u16string Exe() {
  return TestProgramFolder() + u"\\Tauschwerk.exe";
}

std::string Bytes(const std::u16string& s) {
  std::string r;
  for (char16_t c : s) r += static_cast<char>(c);  // the test paths are ASCII
  return r;
}

// Runs Tauschwerk.exe with the arguments after its own name on the command line.
TWinRun RunExe(const std::u16string& arguments, const std::u16string& cwd) {
  return RunWithCommandLine(Exe(), u"Tauschwerk.exe " + arguments, cwd);
}

// The output after the start-up block (an empty line, three banner lines, an
// empty line), which names the compiler.
std::string AfterBanner(const std::string& out) {
  size_t pos = 0;
  for (int i = 0; i < 5 && pos != std::string::npos; ++i) {
    pos = out.find("\r\n", pos);
    if (pos != std::string::npos) pos += 2;
  }
  return pos == std::string::npos ? "<no banner>" : out.substr(pos);
}

std::string Settings(const std::u16string& mask, const std::u16string& list, bool g, bool v) {
  return "Indatei: \"" + Bytes(mask) +
         "\"\r\nGro\xdf-/Kleinschreibung beachten: " + (g ? "Ja" : "Nein") + "\r\nListendatei: \"" +
         Bytes(list) + "\"\r\nUnterverzeichnisse: " + (v ? "Ja" : "Nein") +
         "\r\n\r\nSuche Dateien...\r\n";
}

std::string Line(const std::u16string& path, const char* verdict) {
  return "Bearbeite: \"" + Bytes(path) + "\"..." + verdict + "\r\n";
}

bool AnsiIs1252() {
  return GetACP() == 1252;
}

// Wine shows a file without other attributes as archived; Windows keeps
// the archive attribute exactly.
DWORD Kept(DWORD a) {
  return UnderWine() ? a & ~static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL) : a;
}

}  // namespace

TEST(WinEndToEnd, HelpRedirectedIsTheDesignsHelpInTheAnsiCodePage) {
  if (!AnsiIs1252()) GTEST_SKIP() << "the expected bytes are those of code page 1252";
  TWinTempDir d;
  const TWinRun r = RunExe(u"/?", d.Path());
  EXPECT_EQ(r.ExitCode, 0u);
  ASSERT_EQ(r.Out.rfind("\r\nTauschwerk.exe V1.22 (", 0), 0u) << r.Out;
  EXPECT_NE(r.Out.find("\r\nCopyright (C) Die Tauschwerk-Entwickler 2006-2019\r\n"),
            std::string::npos);
  EXPECT_EQ(AfterBanner(r.Out),
            "Dieses Programm ersetzt Strings in Dateien.\r\n"
            "\r\n"
            "Syntax: Tauschwerk.exe <Indatei> [/G] [/L] [/V] [/T] [/W] [/?|/H]\r\n"
            "\r\n"
            "Indatei     =  Einzulesende Datei oder Wildcards (*?).\r\n"
            "/G          =  Gro\xdf-/Kleinschreibung beachten.\r\n"
            "/L          =  In dieser Datei stehen die vorzunehmenden Ersetzungen:\r\n"
            "               Suchstring mit \"S ...\", Ersetzungsstring mit \"E ...\".\r\n"
            "               Standardm\xe4\xdfig wird die Listendatei \"Tauschwerk.dat\" im\r\n"
            "               Programmordner geladen.\r\n"
            "               Eingabe von Sonderzeichen:\r\n"
            "               ^A = Zeilenschaltung\r\n"
            "               ^B = Seitenumbruch\r\n"
            "               ^n = ASCII-Wert (n=1-255)\r\n"
            "               ^T = Tabulator\r\n"
            "               ^^ = ^-Zeichen\r\n"
            "/V          =  Es werden auch Unterverzeichnisse durchsucht.\r\n"
            "/T          =  Testlauf: zeigt die \xc4nderungen, ohne Dateien zu schreiben.\r\n"
            "/W          =  Nur ganze W\xf6rter ersetzen.\r\n"
            "/? oder /H  =  Zeigt diese Hilfe.\r\n"
            "\r\n"
            "Beispiel1: Tauschwerk.exe c:\\test\\*.txt\r\n"
            "Beispiel2: Tauschwerk.exe a:\\*.htm /G\r\n"
            "Beispiel3: Tauschwerk.exe c:\\doks\\test.txt /Lc:\\liste\\datei.dat /G /V\r\n"
            "\r\n");
}

TEST(WinEndToEnd, UsageErrorsAndAMissingDriveEndWithTwo) {
  TWinTempDir d;
  const TWinRun none = RunExe(u"", d.Path());
  EXPECT_EQ(none.ExitCode, 2u);
  EXPECT_NE(none.Out.find("Es muss eine Indatei oder Wildcards angegeben werden!\r\n"),
            std::string::npos);
  const TWinRun unknown = RunExe(u"a.txt /x", d.Path());
  EXPECT_EQ(unknown.ExitCode, 2u);
  EXPECT_NE(unknown.Out.find("Der Parameter \"/X\" existiert nicht!\r\n"), std::string::npos);
  // The long words of POSIX programs are unknown parameters here.
  for (const char16_t* word : {u"/--help", u"/--version"}) {
    const TWinRun r = RunExe(word, d.Path());
    EXPECT_EQ(r.ExitCode, 2u);
    EXPECT_NE(r.Out.find("Der Parameter \"" + Bytes(word) + "\" existiert nicht!\r\n"),
              std::string::npos);
  }

  // From X: down, past the home Wine may map as Y: while a prefix starts up.
  const DWORD drives = GetLogicalDrives();
  char letter = 0;
  for (char c = 'X'; c > 'D' && letter == 0; --c)
    if ((drives & (1u << (c - 'A'))) == 0) letter = c;
  if (letter == 0) GTEST_SKIP() << "every drive letter is in use";
  const std::u16string lower(1, static_cast<char16_t>(letter + 32));
  const TWinRun drive = RunExe(lower + u":\\texte\\*.txt", d.Path());
  EXPECT_EQ(drive.ExitCode, 2u);
  EXPECT_EQ(AfterBanner(drive.Out),
            std::string("Das Laufwerk ") + letter + ": ist nicht betriebsbereit!\r\n");
}

TEST(WinEndToEnd, TheProgramSplitsItsCommandLineItself) {
  TWinTempDir d;
  WriteFileBytes(d / u"l.dat", kList);
  MakeDir(d / u"my docs");
  WriteFileBytes(d / u"my docs\\a.txt", "Hallo");
  // A quoted folder keeps its final backslash (no escaping as in C's argv),
  // and options may follow without a space.
  const TWinRun r =
      RunExe(u"\"" + d.Path() + u"\\my docs\\\"/g /L\"" + d.Path() + u"\\l.dat\"", d.Path());
  EXPECT_EQ(r.ExitCode, 0u) << r.Out;
  EXPECT_EQ(AfterBanner(r.Out), Settings(d / u"my docs\\*.*", d / u"l.dat", true, false) +
                                    Line(d / u"my docs\\a.txt", "Ver\xe4ndert!") +
                                    "\r\nVon 1 Datei wurde 1 ge\xe4ndert!");
  EXPECT_EQ(ReadFileBytes(d / u"my docs\\a.txt"), "Servus\r\n");
}

// /W replaces whole words only, judged in the text as read from the code
// page: the letters of Windows-1252 are word characters too.
TEST(WinEndToEnd, WholeWordsWithSlashW) {
  if (!AnsiIs1252()) GTEST_SKIP() << "the bytes are letters in code page 1252";
  TWinTempDir d;
  WriteFileBytes(d / u"l.dat", kList);
  WriteFileBytes(d / u"a.txt", "Hallo, Hallowelt Hallo1 hallo\r\n");
  WriteFileBytes(d / u"b.txt", "\xe4Hallo Hallo\xe9 _Hallo\r\n");
  const TWinRun r = RunExe(u"*.txt /Ll.dat/w", d.Path());
  EXPECT_EQ(r.ExitCode, 0u) << r.Out;
  EXPECT_EQ(AfterBanner(r.Out),
            Settings(d / u"*.txt", u"l.dat", false, false) + Line(d / u"a.txt", "Ver\xe4ndert!") +
                Line(d / u"b.txt", "Belassen!") + "\r\nVon 2 Dateien wurde 1 ge\xe4ndert!");
  EXPECT_EQ(ReadFileBytes(d / u"a.txt"), "Servus, Hallowelt Hallo1 Servus\r\n");
  EXPECT_EQ(ReadFileBytes(d / u"b.txt"), "\xe4Hallo Hallo\xe9 _Hallo\r\n");
}

// A file of many MB is written behind and put on the disk on the way: the
// same bytes.
TEST(WinEndToEnd, ALargeFileWrittenBehindIsSavedByteForByte) {
  TWinTempDir d;
  WriteFileBytes(d / u"l.dat", kList);
  std::string old, saved;
  for (int i = 0; i < 400000; ++i) {
    const std::string n = std::to_string(i);
    old += "Hallo " + n + ", eine Zeile\r\n";
    saved += "Servus " + n + ", eine Zeile\r\n";
  }
  WriteFileBytes(d / u"a.txt", old);
  const TWinRun r = RunExe(u"a.txt /Ll.dat", d.Path());
  EXPECT_EQ(r.ExitCode, 0u) << r.Out;
  EXPECT_NE(r.Out.find("Ver\xe4ndert!"), std::string::npos) << r.Out;
  ASSERT_GT(saved.size(), size_t{8} << 20);
  EXPECT_TRUE(ReadFileBytes(d / u"a.txt") == saved);
}

TEST(WinEndToEnd, ATreeWithEveryEncodingAndAttributeByteForByte) {
  if (!AnsiIs1252()) GTEST_SKIP() << "the expected bytes are those of code page 1252";
  TWinTempDir d;
  WriteFileBytes(d / u"l.dat", kList);
  MakeDir(d / u"t");
  MakeDir(d / u"t\\sub");
  const std::string utf16("\xFF\xFEH\0a\0l\0l\0o\0 \0W\0\xE4\0\n\0", 20);
  WriteFileBytes(d / u"t\\utf16.txt", utf16);
  WriteFileBytes(d / u"t\\sub\\marke.txt", "\xEF\xBB\xBFHallo \xC3\xA4\nhallo");
  std::string every;
  for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
  WriteFileBytes(d / u"t\\ansi.txt", "Hallo " + every);
  WriteFileBytes(d / u"t\\ro.txt", "Hallo\r\n");
  SetAttributes(d / u"t\\ro.txt", FILE_ATTRIBUTE_READONLY);
  WriteFileBytes(d / u"t\\versteckt.txt", "Hallo HALLO");
  SetAttributes(d / u"t\\versteckt.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  WriteFileBytes(d / u"t\\gross.txt", "HALLO");
  WriteFileBytes(d / u"t\\notiz.md", "Hallo");

  const TWinRun r = RunExe(d.Path() + u"\\t\\*.txt /V /G /L" + d.Path() + u"\\l.dat", d.Path());
  EXPECT_EQ(r.ExitCode, 0u);
  EXPECT_EQ(AfterBanner(r.Out), Settings(d / u"t\\*.txt", d / u"l.dat", true, true) +
                                    Line(d / u"t\\ansi.txt", "Ver\xe4ndert!") +
                                    Line(d / u"t\\gross.txt", "Belassen!") +
                                    Line(d / u"t\\ro.txt", "Ver\xe4ndert!") +
                                    Line(d / u"t\\utf16.txt", "Ver\xe4ndert!") +
                                    Line(d / u"t\\versteckt.txt", "Ver\xe4ndert!") +
                                    Line(d / u"t\\sub\\marke.txt", "Ver\xe4ndert!") +
                                    "\r\nVon 6 Dateien wurden 5 ge\xe4ndert!");

  // Every byte of the ANSI file survives; only its line ends become CR LF.
  std::string ansi;
  for (int b = 1; b < 256; ++b) {
    if (b == 0x0A || b == 0x0D) {
      ansi += "\r\n";
    } else {
      ansi += static_cast<char>(b);
    }
  }
  EXPECT_EQ(ReadFileBytes(d / u"t\\ansi.txt"), "Servus " + ansi + "\r\n");
  EXPECT_EQ(ReadFileBytes(d / u"t\\utf16.txt"),
            std::string("\xFF\xFES\0e\0r\0v\0u\0s\0 \0W\0\xE4\0\r\0\n\0", 24));
  EXPECT_EQ(ReadFileBytes(d / u"t\\sub\\marke.txt"), "\xEF\xBB\xBFServus \xC3\xA4\r\nhallo\r\n");
  EXPECT_EQ(ReadFileBytes(d / u"t\\ro.txt"), "Servus\r\n");
  EXPECT_EQ(ReadFileBytes(d / u"t\\versteckt.txt"), "Servus HALLO\r\n");
  EXPECT_EQ(ReadFileBytes(d / u"t\\gross.txt"), "HALLO");
  EXPECT_EQ(ReadFileBytes(d / u"t\\notiz.md"), "Hallo");
  EXPECT_EQ(Kept(Attributes(d / u"t\\ro.txt")), Kept(FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Kept(Attributes(d / u"t\\versteckt.txt")),
            Kept(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(Kept(Attributes(d / u"t\\ansi.txt")), Kept(FILE_ATTRIBUTE_ARCHIVE));
}

// /T: the differences of a UTF-16 file and of an ANSI file show their
// characters in the console's code page; no file is written, no attribute
// or time changed, no file made.
TEST(WinEndToEnd, ATestRunShowsUtf16AndAnsiInTheConsoleCodePageAndWritesNothing) {
  if (!AnsiIs1252()) GTEST_SKIP() << "the expected bytes are those of code page 1252";
  TWinTempDir d;
  WriteFileBytes(d / u"l.dat", kList);
  MakeDir(d / u"t");
  // "Hallo Wä €" and LF in UTF-16 LE; "Hallo ä €" and CR LF in Windows-1252.
  const std::string utf16("\xFF\xFEH\0a\0l\0l\0o\0 \0W\0\xE4\0 \0\xAC\x20\n\0", 24);
  const std::string ansi = "Hallo \xE4 \x80\r\n";
  WriteFileBytes(d / u"t\\utf16.txt", utf16);
  WriteFileBytes(d / u"t\\ansi.txt", ansi);
  SetAttributes(d / u"t\\ansi.txt", FILE_ATTRIBUTE_READONLY);
  const auto info = [&](const char16_t* name) {
    WIN32_FILE_ATTRIBUTE_DATA a{};
    GetFileAttributesExW(reinterpret_cast<const wchar_t*>((d / name).c_str()),
                         GetFileExInfoStandard, &a);
    return std::make_pair(a.dwFileAttributes,
                          (static_cast<uint64_t>(a.ftLastWriteTime.dwHighDateTime) << 32) |
                              a.ftLastWriteTime.dwLowDateTime);
  };
  const auto ansiBefore = info(u"t\\ansi.txt"), utf16Before = info(u"t\\utf16.txt");

  const TWinRun r = RunExe(u"t\\*.txt /T /Ll.dat", d.Path());
  EXPECT_EQ(r.ExitCode, 0u) << r.Out;
  std::string settings = Settings(d / u"t\\*.txt", u"l.dat", false, false);
  settings.insert(settings.find("\r\nSuche Dateien"), "Testlauf: Ja\r\n");
  const std::string a = Bytes(d / u"t\\ansi.txt"), u = Bytes(d / u"t\\utf16.txt");
  EXPECT_EQ(AfterBanner(r.Out),
            settings + Line(d / u"t\\ansi.txt", "W\xfcrde ge\xe4ndert! (1 Ersetzung)") + "--- " +
                a + "\r\n+++ " + a +
                "\r\n@@ -1 +1 @@\r\n-Hallo \xe4 \x80\r\n+Servus \xe4 \x80\r\n" +
                Line(d / u"t\\utf16.txt", "W\xfcrde ge\xe4ndert! (1 Ersetzung)") + "--- " + u +
                "\r\n+++ " + u +
                "\r\n@@ -1 +1 @@\r\n-Hallo W\xe4 \x80\r\n+Servus W\xe4 \x80\r\n"
                "Beim Speichern w\xfcrden au\xdf"
                "erdem alle Zeilenenden zu CR LF.\r\n"
                "\r\nVon 2 Dateien w\xfcrden 2 ge\xe4ndert!");
  EXPECT_EQ(ReadFileBytes(d / u"t\\utf16.txt"), utf16);
  EXPECT_EQ(ReadFileBytes(d / u"t\\ansi.txt"), ansi);
  EXPECT_EQ(info(u"t\\ansi.txt"), ansiBefore);
  EXPECT_EQ(info(u"t\\utf16.txt"), utf16Before);
  // No file of the program's own is made.
  WIN32_FIND_DATAW fd;
  const std::u16string pattern = d / u"t\\*";
  const HANDLE h = FindFirstFileW(reinterpret_cast<const wchar_t*>(pattern.c_str()), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  int files = 0;
  do {
    if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) ++files;
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  EXPECT_EQ(files, 2);
}

TEST(WinEndToEnd, AReadErrorAndAWriteErrorGiveTheirLinesAndOne) {
  TWinTempDir d;
  WriteFileBytes(d / u"l.dat", kList);
  MakeDir(d / u"t");
  WriteFileBytes(d / u"t\\a.txt", "Hallo a");
  WriteFileBytes(d / u"t\\b.txt", "Hallo b");
  WriteFileBytes(d / u"t\\c.txt", "Hallo c");
  // a.txt is open for writing elsewhere: it cannot even be read. b.txt is
  // open for reading elsewhere: it can be read, but not replaced.
  const HANDLE writer =
      CreateFileW(reinterpret_cast<const wchar_t*>((d / u"t\\a.txt").c_str()), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  const HANDLE reader =
      CreateFileW(reinterpret_cast<const wchar_t*>((d / u"t\\b.txt").c_str()), GENERIC_READ,
                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  const TWinRun r = RunExe(u"t\\*.txt /Ll.dat", d.Path());
  CloseHandle(writer);
  CloseHandle(reader);
  EXPECT_EQ(r.ExitCode, 1u);
  EXPECT_EQ(AfterBanner(r.Out), Settings(d / u"t\\*.txt", u"l.dat", false, false) +
                                    Line(d / u"t\\a.txt", "Lesefehler! (Taste)...") +
                                    Line(d / u"t\\b.txt", "Schreibfehler! (Taste)...") +
                                    Line(d / u"t\\c.txt", "Ver\xe4ndert!") +
                                    "\r\nVon 3 Dateien wurde 1 ge\xe4ndert!");
  EXPECT_EQ(ReadFileBytes(d / u"t\\a.txt"), "Hallo a");
  EXPECT_EQ(ReadFileBytes(d / u"t\\b.txt"), "Hallo b");
  // No temporary file of the program's own stays behind.
  WIN32_FIND_DATAW fd;
  const std::u16string pattern = d / u"t\\.Tauschwerk-*";
  const HANDLE h = FindFirstFileW(reinterpret_cast<const wchar_t*>(pattern.c_str()), &fd);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE) FindClose(h);
}

TEST(WinEndToEnd, AJunctionInTheTreeIsNotEntered) {
  TWinTempDir d;
  WriteFileBytes(d / u"l.dat", kList);
  MakeDir(d / u"t");
  MakeDir(d / u"t\\a");
  WriteFileBytes(d / u"t\\a\\x.txt", "Hallo");
  const std::u16string link = d / u"t\\schleife";
  const std::u16string target = d / u"t";
  if (!CreateSymbolicLinkW(
          reinterpret_cast<const wchar_t*>(link.c_str()),
          reinterpret_cast<const wchar_t*>(target.c_str()),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    GTEST_SKIP() << "no folder link can be made here (error " << GetLastError() << ")";
  const TWinRun r = RunExe(u"t\\*.txt /V /Ll.dat", d.Path());
  EXPECT_EQ(r.ExitCode, 0u);
  EXPECT_EQ(AfterBanner(r.Out), Settings(d / u"t\\*.txt", u"l.dat", false, true) +
                                    Line(d / u"t\\a\\x.txt", "Ver\xe4ndert!") +
                                    "\r\nVon 1 Datei wurde 1 ge\xe4ndert!");
}

TEST(WinEndToEnd, TheStoresOfVersionControlSystemsAreLeftOut) {
  // With /V no folder .git, .hg or .svn is entered, their names compared
  // without regard to case as Windows compares them; a mask with a wildcard
  // matches no file named .git. Named directly, such a file is processed.
  TWinTempDir d;
  WriteFileBytes(d / u"l.dat", kList);
  for (const char16_t* f :
       {u"t", u"t\\.git", u"t\\.HG", u"t\\.Svn", u"t\\sub", u"t\\sub\\.git", u"t\\mod"})
    MakeDir(d / f);
  for (const char16_t* f :
       {u"t\\a.txt", u"t\\.gitignore", u"t\\.git\\HEAD", u"t\\.HG\\x", u"t\\.Svn\\y",
        u"t\\sub\\b.txt", u"t\\sub\\.git\\config", u"t\\mod\\.GIT", u"t\\mod\\c.txt"})
    WriteFileBytes(d / f, "Hallo");
  const TWinRun r = RunExe(u"t\\*.* /V /Ll.dat", d.Path());
  EXPECT_EQ(r.ExitCode, 0u);
  EXPECT_EQ(
      AfterBanner(r.Out),
      Settings(d / u"t\\*.*", u"l.dat", false, true) + Line(d / u"t\\.gitignore", "Ver\xe4ndert!") +
          Line(d / u"t\\a.txt", "Ver\xe4ndert!") + Line(d / u"t\\mod\\c.txt", "Ver\xe4ndert!") +
          Line(d / u"t\\sub\\b.txt", "Ver\xe4ndert!") + "\r\nVon 4 Dateien wurden 4 ge\xe4ndert!");
  for (const char16_t* f :
       {u"t\\.git\\HEAD", u"t\\.HG\\x", u"t\\.Svn\\y", u"t\\sub\\.git\\config", u"t\\mod\\.GIT"})
    EXPECT_EQ(ReadFileBytes(d / f), "Hallo");
  const TWinRun named = RunExe(u"t\\mod\\.GIT /Ll.dat", d.Path());
  EXPECT_EQ(named.ExitCode, 0u);
  EXPECT_EQ(ReadFileBytes(d / u"t\\mod\\.GIT"), "Servus\r\n");
}

TEST(WinEndToEnd, TheWalkNeverTakesTheProgramsTemporaryFiles) {
  // One of the form the save uses, as a run that was ended leaves it; names
  // that only begin like it are files like any other.
  TWinTempDir d;
  WriteFileBytes(d / u"l.dat", kList);
  MakeDir(d / u"f");
  for (const char16_t* f :
       {u"f\\.Tauschwerk-Ab12Cd", u"f\\.Tauschwerk-notes.txt", u"f\\.Tauschwerk-Ab12C"})
    WriteFileBytes(d / f, "Hallo");
  const TWinRun r = RunExe(u"f\\* /Ll.dat", d.Path());
  EXPECT_EQ(r.ExitCode, 0u) << r.Out;
  EXPECT_EQ(r.Out.find("Ab12Cd"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find(Line(d / u"f\\.Tauschwerk-Ab12C", "Ver\xe4ndert!")), std::string::npos);
  EXPECT_NE(r.Out.find(Line(d / u"f\\.Tauschwerk-notes.txt", "Ver\xe4ndert!")), std::string::npos);
  EXPECT_EQ(ReadFileBytes(d / u"f\\.Tauschwerk-Ab12Cd"), "Hallo");
}

namespace {

// In code pages without them, the program's "ß" and "ä" are shown as "?".
std::string Unshown(std::string s) {
  for (char& c : s)
    if (c == '\xDF' || c == '\xE4') c = '?';
  return s;
}

// Every byte value from 1 on that the code page has as a character of its
// own, as the system converts it; line ends as they are saved.
std::string DefinedBytes(UINT cp, bool saved) {
  std::string r;
  for (int b = 1; b < 256; ++b) {
    const char c = static_cast<char>(b);
    wchar_t w[2];
    if (MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, &c, 1, w, 2) != 1) continue;
    char back[2];
    BOOL used = FALSE;
    if (WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, w, 1, back, 2, nullptr, &used) != 1 || used ||
        back[0] != c)
      continue;
    r += saved && (b == 0x0A || b == 0x0D) ? std::string("\r\n") : std::string(1, c);
  }
  return r;
}

}  // namespace

// Runs with the ANSI code page 1251 (LC_ALL=ru_RU.UTF-8 under Wine): a file
// in 1251 with Cyrillic text and every byte value the code page has keeps
// every byte, a replacement 1251 cannot hold is a write error.
TEST(WinAnsiCodePage, Cyrillic1251ByteForByte) {
  if (GetACP() != 1251) GTEST_SKIP() << "for the ANSI code page 1251";
  TWinTempDir d;
  // In UTF-8 with its mark: without one the list file would be read in 1251 too.
  WriteFileBytes(d / u"l.dat",
                 "\xEF\xBB\xBFS \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\n"  // Привет
                 "E \xD0\x9C\xD0\xB8\xD1\x80\r\n"                                      // Мир
                 "S Hallo\r\nE \xCE\xA9\r\n");                                         // Ω
  MakeDir(d / u"t");
  MakeDir(d / u"t\\sub");
  ASSERT_GE(DefinedBytes(1251, false).size(), 250u);
  WriteFileBytes(d / u"t\\ru.txt", "\xCF\xF0\xE8\xE2\xE5\xF2, " + DefinedBytes(1251, false) +
                                       " \xEF\xF0\xE8\xE2\xE5\xF2");
  WriteFileBytes(d / u"t\\hallo.txt", "Hallo \xC0");
  WriteFileBytes(d / u"t\\sub\\marke.txt",
                 "\xEF\xBB\xBF\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  WriteFileBytes(d / u"t\\sub\\ohne.txt", "\xC0\xC1");

  const TWinRun r = RunExe(d.Path() + u"\\t\\*.txt /V /L" + d.Path() + u"\\l.dat", d.Path());
  EXPECT_EQ(r.ExitCode, 1u);
  EXPECT_EQ(AfterBanner(r.Out), Unshown(Settings(d / u"t\\*.txt", d / u"l.dat", false, true) +
                                        Line(d / u"t\\hallo.txt", "Schreibfehler! (Taste)...") +
                                        Line(d / u"t\\ru.txt", "Ver\xe4ndert!") +
                                        Line(d / u"t\\sub\\marke.txt", "Ver\xe4ndert!") +
                                        Line(d / u"t\\sub\\ohne.txt", "Belassen!") +
                                        "\r\nVon 4 Dateien wurden 2 ge\xe4ndert!"));
  EXPECT_EQ(ReadFileBytes(d / u"t\\ru.txt"),
            "\xCC\xE8\xF0, " + DefinedBytes(1251, true) + " \xCC\xE8\xF0\r\n");
  EXPECT_EQ(ReadFileBytes(d / u"t\\hallo.txt"), "Hallo \xC0");
  EXPECT_EQ(ReadFileBytes(d / u"t\\sub\\marke.txt"), "\xEF\xBB\xBF\xD0\x9C\xD0\xB8\xD1\x80\r\n");
  EXPECT_EQ(ReadFileBytes(d / u"t\\sub\\ohne.txt"), "\xC0\xC1");
}

// With the ANSI code page 1253 (LC_ALL=el_GR.UTF-8): a byte 1253 leaves
// undefined makes the file a read error, and it stays as it was.
TEST(WinAnsiCodePage, AnUndefinedByteIn1253IsAReadError) {
  if (GetACP() != 1253) GTEST_SKIP() << "for the ANSI code page 1253";
  TWinTempDir d;
  WriteFileBytes(d / u"l.dat", "\xEF\xBB\xBFS Hallo\r\nE \xCE\x93\xCE\xB5\xCE\xB9\xCE\xB1\r\n");
  MakeDir(d / u"t");
  WriteFileBytes(d / u"t\\a.txt", "Hallo \xC1\xAA");
  WriteFileBytes(d / u"t\\b.txt", "Hallo \xC1");
  const TWinRun r = RunExe(u"t\\*.txt /V /Ll.dat", d.Path());
  EXPECT_EQ(r.ExitCode, 1u);
  EXPECT_EQ(AfterBanner(r.Out), Unshown(Settings(d / u"t\\*.txt", u"l.dat", false, true) +
                                        Line(d / u"t\\a.txt", "Lesefehler! (Taste)...") +
                                        Line(d / u"t\\b.txt", "Ver\xe4ndert!") +
                                        "\r\nVon 2 Dateien wurde 1 ge\xe4ndert!"));
  EXPECT_EQ(ReadFileBytes(d / u"t\\a.txt"), "Hallo \xC1\xAA");
  EXPECT_EQ(ReadFileBytes(d / u"t\\b.txt"), "\xC3\xE5\xE9\xE1 \xC1\r\n");
}

// With the ANSI code page 932 (LC_ALL=ja_JP.UTF-8): the second byte of a
// character is never taken for the backslash it looks like, and a file that
// ends after a lead byte is a read error.
TEST(WinAnsiCodePage, TwoByteCharactersIn932) {
  if (GetACP() != 932) GTEST_SKIP() << "for the ANSI code page 932";
  TWinTempDir d;
  WriteFileBytes(d / u"l.dat",
                 "\xEF\xBB\xBFS \\\r\nE /\r\nS \xE3\x81\x82\r\nE \xE3\x81\x84\r\n");  // あ, い
  MakeDir(d / u"t");
  WriteFileBytes(d / u"t\\a.txt",
                 "\x82\xA0\x83\x5C"
                 "a\\b\r\n\x82\xA0");
  WriteFileBytes(d / u"t\\b.txt", "a\\b \x82");
  // Larger than a file read whole, with one byte before the pairs: a piece of
  // the file ends between the two bytes of a character.
  std::string large = "x", largeSaved = "x";
  for (int i = 0; i < (5 << 20) / 2; ++i) large += "\x82\xA0", largeSaved += "\x82\xA2";
  WriteFileBytes(d / u"t\\c.txt", large);
  const TWinRun r = RunExe(u"t\\*.txt /Ll.dat", d.Path());
  EXPECT_EQ(r.ExitCode, 1u);
  EXPECT_EQ(AfterBanner(r.Out), Unshown(Settings(d / u"t\\*.txt", u"l.dat", false, false) +
                                        Line(d / u"t\\a.txt", "Ver\xe4ndert!") +
                                        Line(d / u"t\\b.txt", "Lesefehler! (Taste)...") +
                                        Line(d / u"t\\c.txt", "Ver\xe4ndert!") +
                                        "\r\nVon 3 Dateien wurden 2 ge\xe4ndert!"));
  EXPECT_TRUE(ReadFileBytes(d / u"t\\c.txt") == largeSaved + "\r\n");
  EXPECT_EQ(ReadFileBytes(d / u"t\\a.txt"),
            "\x82\xA2\x83\x5C"
            "a/b\r\n\x82\xA2\r\n");
  EXPECT_EQ(ReadFileBytes(d / u"t\\b.txt"), "a\\b \x82");
}
