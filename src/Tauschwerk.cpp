// The main program: run state, entry, command-line gate, help, reports,
// the list file and the pairs over the run state, applying the pairs, and
// the run's sequence (the walk and the files' turns are TwRun).
#include "Tauschwerk.h"

#include <new>

#include "TwConst.h"
#include "TwDisk.h"
#include "TwErrors.h"
#include "TwKonsole.h"
#include "TwListFile.h"
#include "TwNames.h"
#include "TwParameter.h"
#include "TwReplace.h"
#include "TwRun.h"
#include "TwUtils.h"
#include "platform/PathVolume.h"
#include "platform/Process.h"

namespace tw {

TRunState RunState;
int32_t HelpLineCount = 0;

// ---------------------------------------------------------------------------
// Entry and run sequence
// ---------------------------------------------------------------------------

static std::u16string ExeName() {
  return FileNamePart(plat::ExecutablePath());
}

// The banner's first line: name, version, build tag.
static std::u16string VersionLine(std::u16string_view version) {
  return Fmt(u"%s %s (%s)", {ExeName(), version, BuildTag()});
}

void ShowBanner(std::u16string_view years, std::u16string_view version) {
  WriteTextLn(VersionLine(version));
  WriteTextLn(Fmt(u"%s %s", {kRightsNotice, years}));
  WriteTextLn(Fmt(u"    E-Mail: %s, Internet: %s", {kContactMail, kContactWeb}));
}

void InitGlobals() {
  RunState.Aborted = false;
  RunState.CaseSensitive = false;
  RunState.WholeWords = false;
  RunState.TestRun = false;
  RunState.Subdirectories = false;
  RunState.FileCount = 0;
  RunState.ChangedCount = 0;
  RunState.ListFileName.clear();
  RunState.InputMask.clear();
  RunState.HelpRequested = false;
  RunState.FileErrors = 0;
  RunState.Pairs.clear();
  RunState.PairsPrepared = false;
  delete RunState.ReplaceList;
  RunState.ReplaceList = new TLineList;
  WriteTextLn(u"");
  ShowBanner(kYears, kVersion);
  WriteTextLn(u"");
}

void ExitCleanup() {
  RunState.Pairs.clear();  // it may look into the list's text
  delete RunState.ReplaceList;
  RunState.ReplaceList = nullptr;
  plat::RestoreErrorMode(RunState.SavedErrorMode);
}

// The report of an unexpected error; when standard output is gone too, the
// error goes to standard error instead, so that it is never lost unsaid.
static void ReportError(std::u16string_view kind, std::u16string_view message) {
  try {
    Beep();
    WriteTextLn(u"");
    WriteTextLn(Fmt(u"%s: %s", {kind, message}));
  } catch (const std::exception&) {
    WriteErrorLn(Fmt(u"%s: %s", {kind, message}));
  }
}

// After an unexpected end: once files were taken up some may have been
// changed, so the run did not do nothing.
static TExitCode UnexpectedEndCode() {
  return RunState.FileCount > 0 ? TExitCode::Incomplete : TExitCode::NothingDone;
}

int TwMain(int argc, char** argv) {
  plat::SetArguments(argc, argv);
  InitConsole();
  SetProcessedOutput();
  SetProcessedInput();
  TExitCode code = TExitCode::NothingDone;
  RunState.SavedErrorMode = plat::SuppressCriticalErrors();
  try {
    if (VersionRequested()) {
      // The one line that scripts read, as the platform's programs print it.
      WriteTextLn(VersionLine(kVersion));
      ExitCleanup();
      return static_cast<int>(TExitCode::Ok);
    }
    InitGlobals();
    if (CheckParameters()) {
      Run();
      code = RunState.Aborted || RunState.FileErrors > 0 ? TExitCode::Incomplete : TExitCode::Ok;
    } else {
      code = RunState.HelpRequested ? TExitCode::Ok : TExitCode::NothingDone;
    }
  } catch (const TSignalExit& s) {
    plat::EndBySignal(s.Signal);
  } catch (const EOutputError& e) {
    // Nothing more can be said where the user looks: one line on standard error.
    WriteErrorLn(FromUtf8(e.what()));
    code = UnexpectedEndCode();
  } catch (const ETwError& e) {
    ReportError(FromUtf8(e.KindName()), FromUtf8(e.what()));
    code = UnexpectedEndCode();
  } catch (const std::bad_alloc&) {
    ReportError(u"EOutOfMemory", u"Zu wenig Arbeitsspeicher");
    code = UnexpectedEndCode();
  } catch (const std::exception& e) {
    ReportError(u"EFehler", FromUtf8(e.what()));
    code = UnexpectedEndCode();
  }
  ExitCleanup();
  return static_cast<int>(code);
}

// ---------------------------------------------------------------------------
// Command-line check and set-up
// ---------------------------------------------------------------------------

// An option as the user types it on this platform ("-G" here, "/G" elsewhere).
static std::u16string OptionText(char16_t letter) {
  return std::u16string{plat::Conventions().OptionChar, letter};
}

namespace {

// What ends the reading of the options before the file count is checked.
enum class TOptionStop { None, Help, Version, Unknown };

// The options of a command line, read in order up to the first that ends
// the gate; the ones after it are not read.
struct TOptions {
  TOptionStop Stop = TOptionStop::None;
  std::u16string Parameter;  // the one that ended the reading
  bool CaseSensitive = false;
  bool WholeWords = false;
  bool Subdirectories = false;
  bool TestRun = false;
  std::u16string ListFileName;
};

bool IsWord(const std::u16string& p, const char16_t* word) {
  return word != nullptr && p == word;
}

// What a parameter that sets nothing asks for.
TOptionStop StopFor(const std::u16string& p) {
  const plat::TConventions& conv = plat::Conventions();
  if (p == OptionText(u'?') || p == OptionText(u'H') || IsWord(p, conv.HelpWord))
    return TOptionStop::Help;
  if (IsWord(p, conv.VersionWord)) return TOptionStop::Version;
  return TOptionStop::Unknown;
}

TOptions ReadOptions(const TParamClass& params) {
  TOptions o;
  for (int i = 1; i <= params.GetParameterCount(); ++i) {
    const std::u16string p = params.GetParameter(i);
    if (p == OptionText(u'G')) {
      o.CaseSensitive = true;
    } else if (p.compare(0, 2, OptionText(u'L')) == 0) {
      o.ListFileName = p.substr(2);
    } else if (p == OptionText(u'V')) {
      o.Subdirectories = true;
    } else if (p == OptionText(u'W')) {
      o.WholeWords = true;
    } else if (p == OptionText(u'T')) {
      o.TestRun = true;
    } else {
      o.Stop = StopFor(p);
      o.Parameter = p;
      return o;
    }
  }
  return o;
}

}  // namespace

bool VersionRequested() {
  const TParamClass params(TCharSet{plat::Conventions().OptionChar}, true);
  return ReadOptions(params).Stop == TOptionStop::Version;
}

bool CheckParameters() {
  // A local object: freed on every way out.
  const TParamClass params(TCharSet{plat::Conventions().OptionChar}, true);

  const TOptions options = ReadOptions(params);
  switch (options.Stop) {
    case TOptionStop::None:
      break;
    case TOptionStop::Help:
      ShowHelp(false);
      RunState.HelpRequested = true;
      return false;
    case TOptionStop::Version:  // TwMain answers it before the banner; here after it
      WriteTextLn(VersionLine(kVersion));
      RunState.HelpRequested = true;
      return false;
    case TOptionStop::Unknown:
      ShowHelp(true);
      WriteTextLn(Fmt(u"Der Parameter \"%s\" existiert nicht!", {options.Parameter}));
      return false;
  }
  RunState.CaseSensitive = options.CaseSensitive;
  RunState.WholeWords = options.WholeWords;
  RunState.TestRun = options.TestRun;
  RunState.Subdirectories = options.Subdirectories;
  RunState.ListFileName = options.ListFileName;

  if (params.GetDateienCount() != 1) {
    ShowHelp(true);
    WriteTextLn(u"Es muss eine Indatei oder Wildcards angegeben werden!");
    return false;
  }

  RunState.InputMask = ExpandFileName(params.GetDateien(1));

  if (!DriveReady(RunState.InputMask)) {
    Beep();
    // File systems here are case-sensitive: the mount point is shown as it is.
    WriteTextLn(
        Fmt(u"Das Laufwerk %s ist nicht betriebsbereit!", {plat::VolumeRoot(RunState.InputMask)}));
    return false;
  }

  const std::u16string folder = FolderPart(RunState.InputMask);
  if (!folder.empty() && !plat::DirectoryExists(folder)) {
    Beep();
    WriteTextLn(Fmt(u"Der Ordner \"%s\" existiert nicht!", {folder}));
    return false;
  }

  if (plat::DirectoryExists(RunState.InputMask) &&
      !plat::IsPathDelimiter(RunState.InputMask.back()))
    RunState.InputMask += plat::PathDelimiter();
  if (FileNamePart(RunState.InputMask).empty()) RunState.InputMask += u"*.*";

  if (RunState.ListFileName.empty())
    RunState.ListFileName = ChangeFileExt(plat::ExecutablePath(), u".dat");

  if (!plat::FileExists(RunState.ListFileName)) {
    Beep();
    WriteTextLn(Fmt(u"Die Listendatei \"%s\" wurde nicht gefunden!", {RunState.ListFileName}));
    return false;
  }
  try {
    RunState.ReplaceList->LoadFromFile(RunState.ListFileName);
  } catch (const std::exception&) {
    // Unreadable, not a regular file, or too large: the same message for all.
    Beep();
    WriteTextLn(Fmt(u"Fehler beim Laden der Listendatei \"%s\"!", {RunState.ListFileName}));
    return false;
  }
  return ParseReplaceList();
}

// ---------------------------------------------------------------------------
// Help screen and paged output
// ---------------------------------------------------------------------------

void HelpLine(std::u16string_view s) {
  int32_t n = 0;
  for (size_t pos = s.find(u"\r\n"); pos != std::u16string_view::npos;
       pos = s.find(u"\r\n", pos + 2))
    ++n;
  HelpLineCount += n + 1;
  // Pause before the entry that would scroll the top of the page away; that
  // entry opens the next page.
  if (!NoConsole && HelpLineCount >= WindowHeight - 2) {
    WriteText(u"Taste drücken zum Fortsetzen...");
    ReadKey();  // any key, Escape too, continues
    WriteTextLn(u"");
    HelpLineCount = n + 1;
  }
  WriteTextLn(s);
}

void ShowHelp(bool withBeep) {
  // Four, not five: the pager's count of the start-up block.
  HelpLineCount = 4;
  if (withBeep) Beep();
  const plat::TConventions& conv = plat::Conventions();
  const std::u16string exe = ExeName();
  const std::u16string g = OptionText(u'G'), l = OptionText(u'L'), v = OptionText(u'V');
  const std::u16string t = OptionText(u'T'), w = OptionText(u'W');
  const std::u16string q = OptionText(u'?'), h = OptionText(u'H');
  const std::u16string indent(15, u' ');
  std::u16string listEntry =
      u"%s          =  In dieser Datei stehen die vorzunehmenden Ersetzungen:";
  for (const char16_t* line :
       {u"Suchstring mit \"S ...\", Ersetzungsstring mit \"E ...\".",
        u"Standardmäßig wird die Listendatei \"%s\" im", u"Programmordner geladen.",
        u"Eingabe von Sonderzeichen:", u"^A = Zeilenschaltung", u"^B = Seitenumbruch",
        u"^n = ASCII-Wert (n=1-255)", u"^T = Tabulator", u"^^ = ^-Zeichen"})
    listEntry += u"\r\n" + indent + line;

  HelpLine(u"Dieses Programm ersetzt Strings in Dateien.");
  HelpLine(u"");
  HelpLine(
      Fmt(u"Syntax: %s <Indatei> [%s] [%s] [%s] [%s] [%s] [%s|%s]", {exe, g, l, v, t, w, q, h}));
  HelpLine(u"");
  HelpLine(Fmt(u"%s     =  Einzulesende Datei oder Wildcards (*?).", {u"Indatei"}));
  HelpLine(Fmt(u"%s          =  Groß-/Kleinschreibung beachten.", {g}));
  HelpLine(Fmt(listEntry, {l, ChangeFileExt(exe, u".dat")}));
  HelpLine(Fmt(u"%s          =  Es werden auch Unterverzeichnisse durchsucht.", {v}));
  HelpLine(Fmt(u"%s          =  Testlauf: zeigt die Änderungen, ohne Dateien zu schreiben.", {t}));
  HelpLine(Fmt(u"%s          =  Nur ganze Wörter ersetzen.", {w}));
  HelpLine(Fmt(u"%s oder %s  =  Zeigt diese Hilfe.", {q, h}));
  HelpLine(u"");
  HelpLine(Fmt(u"Beispiel1: %s %s", {exe, conv.Example1[0]}));
  HelpLine(Fmt(u"Beispiel2: %s %s %s", {exe, conv.Example2[0], conv.Example2[1]}));
  HelpLine(Fmt(u"Beispiel3: %s %s %s %s %s",
               {exe, conv.Example3[0], conv.Example3[1], conv.Example3[2], conv.Example3[3]}));
  HelpLine(u"");
}

// ---------------------------------------------------------------------------
// Settings echo and final summary
// ---------------------------------------------------------------------------

const char16_t* YesNoText(bool value) {
  return value ? u"Ja" : u"Nein";
}

void ShowSettings() {
  WriteTextLn(Fmt(u"Indatei: \"%s\"", {RunState.InputMask}));
  WriteTextLn(Fmt(u"Groß-/Kleinschreibung beachten: %s", {YesNoText(RunState.CaseSensitive)}));
  WriteTextLn(Fmt(u"Listendatei: \"%s\"", {RunState.ListFileName}));
  WriteTextLn(Fmt(u"Unterverzeichnisse: %s", {YesNoText(RunState.Subdirectories)}));
  if (RunState.TestRun) WriteTextLn(Fmt(u"Testlauf: %s", {YesNoText(true)}));
  WriteTextLn(u"");
}

void ShowSummary() {
  const int32_t files = RunState.FileCount;
  const int32_t changed = RunState.ChangedCount;
  // Ends the line "Suche Dateien..." when no file line did.
  if (files == 0) WriteTextLn(u"");
  WriteTextLn(u"");
  if (RunState.Aborted) WriteTextLn(u"Es wurde durch den Benutzer abgebrochen!");
  if (files != 0) {
    // The sentence is the last output; whether a line end follows is the
    // platform's convention.
    std::u16string sentence = Fmt(u"Von %s Datei", {GroupThousands(files)});
    if (files != 1) sentence += u"en";
    sentence += RunState.TestRun ? u" würde" : u" wurde";
    if (changed != 1) sentence += u"n";
    sentence += Fmt(u" %s geändert!", {GroupThousands(changed)});
    if (plat::Conventions().SummaryLineEnd) {
      WriteTextLn(sentence);
    } else {
      WriteText(sentence);
    }
  } else {
    Beep();
    WriteTextLn(u"Es wurden keine entsprechenden Dateien gefunden!");
  }
}

// ---------------------------------------------------------------------------
// List file parser and preparing the pairs
// ---------------------------------------------------------------------------

bool ParseReplaceList() {
  // Pairs decoded from an earlier content of the list are no longer valid.
  RunState.Pairs.clear();
  RunState.PairsPrepared = false;
  std::u16string message;
  if (ParseReplaceList(*RunState.ReplaceList, RunState.ListFileName, message)) return true;
  Beep();
  WriteTextLn(message);
  return false;
}

void PrepareReplacements() {
  RunState.Pairs.clear();
  if (RunState.ReplaceList != nullptr) PrepareReplacements(*RunState.ReplaceList, RunState.Pairs);
  RunState.PairsPrepared = true;
}

// ---------------------------------------------------------------------------
// Applying the replacements to a document
// ---------------------------------------------------------------------------

bool ApplyReplacements() {
  if (!RunState.PairsPrepared) PrepareReplacements();
  return ApplyPairs(*RunState.FileLines, RunState.Pairs, RunRules());
}

TMatchRules RunRules() {
  return {!RunState.CaseSensitive, RunState.WholeWords};
}

bool ApplyPairs(TLineList& doc, const TPairList& pairs, TMatchRules rules) {
  std::u16string text = doc.TakeText();
  const bool changed = ApplyPairsToText(text, pairs, rules);
  doc.AdoptText(std::move(text));
  return changed;
}

// ---------------------------------------------------------------------------
// Run, folder walk and per-file processing
// ---------------------------------------------------------------------------

void Run() {
  ShowSettings();
  WriteText(u"Suche Dateien...");
  const TRunScope scope;
  PrepareReplacements();
  const std::u16string folder = FolderPart(RunState.InputMask);
  if (RunState.Subdirectories) {
    ProcessTree(folder);
  } else {
    ProcessFolder(folder);
  }
  ShowSummary();
}

}  // namespace tw
