// The main program: run state, entry, command-line gate, help, reports,
// the list file and the pairs over the run state, applying the pairs, and
// the run.
#include "Tauschwerk.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>

#include "TwConst.h"
#include "TwDisk.h"
#include "TwErrors.h"
#include "TwFileQueue.h"
#include "TwKonsole.h"
#include "TwListFile.h"
#include "TwNames.h"
#include "TwParameter.h"
#include "TwPipeline.h"
#include "TwPrefilter.h"
#include "TwReplace.h"
#include "TwTextCodec.h"
#include "TwTextFile.h"
#include "TwUtils.h"
#include "platform/Attributes.h"
#include "platform/DirSearch.h"
#include "platform/FileContent.h"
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
  const std::u16string w = OptionText(u'W');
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
  HelpLine(Fmt(u"Syntax: %s <Indatei> [%s] [%s] [%s] [%s] [%s|%s]", {exe, g, l, v, w, q, h}));
  HelpLine(u"");
  HelpLine(Fmt(u"%s     =  Einzulesende Datei oder Wildcards (*?).", {u"Indatei"}));
  HelpLine(Fmt(u"%s          =  Groß-/Kleinschreibung beachten.", {g}));
  HelpLine(Fmt(listEntry, {l, ChangeFileExt(exe, u".dat")}));
  HelpLine(Fmt(u"%s          =  Es werden auch Unterverzeichnisse durchsucht.", {v}));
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
    sentence += u" wurde";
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

// After a file error: the prompt, and Escape there stops the walk.
static void FileErrorPrompt(std::u16string_view prompt) {
  ++RunState.FileErrors;
  Beep();
  WriteText(prompt);
  RunState.Aborted = ReadKey() == 27;
  WriteTextLn(u"");
}

// The files of the run.
static plat::TFileSystem& RunFiles() {
  return RunState.Files != nullptr ? *RunState.Files : plat::SystemFiles();
}

// The files of the folder being walked, taken up ahead; made by Run, null
// while the files are taken up one after the other.
static TFileQueue* gQueue = nullptr;

// Reads one file through the pairs and saves it when something was found.
// Every path ends the file's line. A large file is read and written in
// pieces, with the same result, so that it never has to be held whole.
static void ProcessFile(const plat::TFileRef& file, int64_t size) {
  plat::TFileSystem& files = RunFiles();
  const TPieceSizes sizes = PieceSizesFor(size);
  const TMatchRules rules = RunRules();
  TPipelineBuffers& buffers = *RunState.Buffers;
  try {
    TReplacedFile replaced =
        ReadThroughPairs(files, file, RunState.Pairs, rules, buffers, sizes, true);
    if (replaced.Changed) {
      try {
        SaveReplacedFile(files, file, replaced, RunState.Pairs, rules, buffers, sizes);
        ++RunState.ChangedCount;
        WriteTextLn(u"Verändert!");
      } catch (const EOutputError&) {
        throw;  // the file is saved; the output failed, not the file
      } catch (const EOutOfResources&) {
        if (gQueue != nullptr) throw;  // no error of the file yet: TakeTurn takes it up alone
        FileErrorPrompt(u"Schreibfehler! (Taste)...");
      } catch (const std::exception&) {
        FileErrorPrompt(u"Schreibfehler! (Taste)...");
      }
    } else {
      WriteTextLn(u"Belassen!");
    }
  } catch (const EOutputError&) {
    throw;  // neither a read error nor a reason to go on: it ends the run
  } catch (const EOutOfResources&) {
    if (gQueue != nullptr) throw;  // as above
    FileErrorPrompt(u"Lesefehler! (Taste)...");
  } catch (const EBinaryFile&) {
    // A program, an image, an archive: "^T" would otherwise damage every one
    // of them in a folder, so it is left alone whatever the pairs.
    WriteTextLn(u"Belassen!");
  } catch (const std::exception&) {
    FileErrorPrompt(u"Lesefehler! (Taste)...");
  }
}

// Files taken up ahead of the one in turn, folders listed ahead, and threads
// that flush them.
constexpr size_t kAheadFiles = 128;
constexpr size_t kAheadFolders = 64;
constexpr size_t kFlushThreads = 16;

struct TAheadSizes {
  size_t Files = 0, Folders = 0;
};

// Files and folders taken up ahead hold descriptors: as many as the limit of
// open files leaves beside those the walk's folders, the file in turn and its
// save need, two for each file. At a small limit none: the files are taken
// up one after the other.
static TAheadSizes AheadSizes(size_t openFiles) {
  constexpr size_t kKept = 32;
  if (openFiles < kKept + 8) return {};
  const size_t spare = openFiles - kKept;
  TAheadSizes s;
  s.Folders = std::min(kAheadFolders, spare / 8);
  s.Files = std::min(kAheadFiles, (spare - s.Folders) / 2);
  return s;
}

// While a file is taken up its attributes are changed: they are set back on
// every way out, and signals wait until the file is complete.
class TFileSection {
 public:
  explicit TFileSection(const plat::TFileRef& file)
      : FFile(file), FSaved(plat::MakeWritable(file)) {}
  int64_t Size() const { return FSaved.Size; }
  ~TFileSection() { plat::RestoreAttributes(FFile, FSaved); }
  TFileSection(const TFileSection&) = delete;
  TFileSection& operator=(const TFileSection&) = delete;

 private:
  // Signals are held from before the attributes change until after they are
  // set back; a member of its own, so that they are let go also when the
  // change throws.
  struct THeldSignals {
    THeldSignals() { plat::BeginFileSection(); }
    ~THeldSignals() { plat::EndFileSection(); }
  } FHeld;
  const plat::TFileRef& FFile;
  plat::TAttributes FSaved;
};

// What the thread that takes files up ahead needs: the pairs, the check of
// the bytes, and buffers used again for every file.
struct TAhead {
  const TPairList& Pairs;
  const TMatchRules Rules;
  std::unique_ptr<TPrefilter> Filter;  // made for the first small file
  std::string Bytes;
  TLineList Doc;
  TAhead(const TPairList& pairs, TMatchRules rules) : Pairs(pairs), Rules(rules) {}
  const TPrefilter& Prefilter() {
    if (!Filter) {
      // Whole words only take occurrences away: what may change stays the same.
      Filter = std::make_unique<TPrefilter>(Rules.IgnoreCase, RunFiles().NoMarkCodePage());
      for (size_t i = 0; i < Pairs.size(); ++i) Filter->Add(Pairs[i].Search);
    }
    return *Filter;
  }
};

static TPrepared Outcome(TPrepared::TKind kind) {
  TPrepared p;
  p.Kind = kind;
  return p;
}

// Takes one file up ahead of its turn as ProcessFile would, without any
// output: a file that changes is written to its replacement file. A file for
// which no descriptor or memory was left is taken up again in its turn.
static TPrepared PrepareFileAt(TAhead& a, plat::TFileSystem& files, const plat::TFileRef& path) {
  plat::TFileStamp stamp;
  try {
    // Taken before the read: a change made from here on is seen before the rename.
    stamp = files.Stamp(path);
    if (ReadFileBytes(files, path, kWholeFileBytes, a.Bytes) > kWholeFileBytes)
      return Outcome(TPrepared::Large);
    // A file in whose bytes no search text can occur is never decoded.
    if (!a.Prefilter().MayChange(a.Bytes)) return Outcome(TPrepared::Unchanged);
    std::u16string text;
    DecodeText(a.Bytes, plat::NoMarkRule(), text, a.Doc.Encoding, true, files.NoMarkCodePage(),
               plat::LineEndRule(), &a.Doc.LineEnd);
    a.Doc.AdoptText(std::move(text));
    if (!ApplyPairs(a.Doc, a.Pairs, a.Rules)) return Outcome(TPrepared::Unchanged);
  } catch (const EBinaryFile&) {
    return Outcome(TPrepared::Unchanged);  // a program, an image, an archive: left alone
  } catch (const EOutOfResources&) {
    return Outcome(TPrepared::Again);
  } catch (const std::bad_alloc&) {
    return Outcome(TPrepared::Again);
  } catch (const std::exception&) {
    return Outcome(TPrepared::ReadError);
  }
  try {
    auto writer = std::make_unique<TTextWriter>(files, path, a.Doc.Encoding, a.Doc.LineEnd);
    writer->Write(a.Doc.Text());
    writer->Complete();
    a.Doc.Clear();
    TPrepared p = Outcome(TPrepared::Changed);
    p.Writer = std::move(writer);
    p.Stamp = stamp;
    return p;
  } catch (const EOutOfResources&) {
    a.Doc.Clear();
    return Outcome(TPrepared::Again);
  } catch (const std::exception&) {
    a.Doc.Clear();
    return Outcome(TPrepared::WriteError);
  }
}

static TPrepared PrepareFile(TAhead& a, const TAheadFile& f) {
  plat::TFileSystem& files = RunFiles();
  const plat::TFileRef path(f.Path, f.Folder, f.Name);
  TPrepared p = PrepareFileAt(a, files, path);
  // The file as it was found here is the one its turn puts the content over.
  p.Target = path.Target;
  return p;
}

// The file's turn: what was found ahead is put in place and reported, with
// the same lines and prompts as ProcessFile.
static void FinishFile(const plat::TFileRef& file, int64_t size, TPrepared& p) {
  switch (p.Kind) {
    case TPrepared::Large:
      ProcessFile(file, size);
      break;
    case TPrepared::ReadError:
      FileErrorPrompt(u"Lesefehler! (Taste)...");
      break;
    case TPrepared::WriteError:
      FileErrorPrompt(u"Schreibfehler! (Taste)...");
      break;
    case TPrepared::Unchanged:
      try {
        WriteTextLn(u"Belassen!");
      } catch (const EOutputError&) {
        throw;  // not the file's error: it ends the run
      } catch (const std::exception&) {
        FileErrorPrompt(u"Lesefehler! (Taste)...");
      }
      break;
    case TPrepared::Again:
      break;  // TakeTurn takes it up again alone
    case TPrepared::Changed:
      try {
        ReplaceUnlessChanged(*p.Writer, p.Stamp);
        ++RunState.ChangedCount;
        WriteTextLn(u"Verändert!");
      } catch (const EOutputError&) {
        throw;  // the file is saved; the output failed, not the file
      } catch (const EOutOfResources&) {
        throw;  // TakeTurn takes it up again alone
      } catch (const std::exception&) {
        p.Writer.reset();  // no temporary file waits with the prompt
        FileErrorPrompt(u"Schreibfehler! (Taste)...");
      }
      break;
  }
}

// A folder of the walk, held open, and its entries.
struct TListing {
  std::shared_ptr<const plat::TFolder> Folder;  // null when it could not be opened
  std::vector<plat::TDirEntry> Entries;
};

// The folder's entries, its files marked by the mask; a subfolder opened
// relative to its parent, the first folder by its path.
static TListing ListWalkFolder(const std::u16string& folder, const plat::TFolder* parent,
                               std::u16string_view name) {
  TListing l;
  try {
    l.Folder =
        parent != nullptr ? plat::OpenSubfolder(*parent, folder, name) : plat::OpenFolder(folder);
    l.Entries = ListFolder(l.Folder.get(), FileNamePart(RunState.InputMask));
  } catch (const EOutOfResources& e) {
    // No empty folder: an error of the walk, named with its folder.
    throw EOutOfResources(ToUtf8(Fmt(u"%s (%s)", {FromUtf8(e.what()), folder})));
  }
  return l;
}

// The walk's folders listed ahead on the preparing thread, in the walk's
// order (a folder's files, then its subfolders depth first); the walk takes
// each listing when it gets there, so both see the same entries.
class TWalkAhead {
 public:
  // At most FoldersAhead folders are listed ahead of the walk.
  TWalkAhead(const std::u16string& start, bool subdirectories, size_t foldersAhead)
      : FStart(start), FSubdirectories(subdirectories), FFoldersAhead(foldersAhead) {}

  // On the preparing thread: lists the next folder and gives its files.
  TListed ListNext(std::vector<TAheadFile>& more) {
    std::u16string folder;
    std::shared_ptr<const plat::TFolder> parent;
    std::u16string_view name;
    {
      std::lock_guard<std::mutex> l(FLock);
      if (FListed.size() >= FFoldersAhead) return TListed::Later;
    }
    if (!FStarted) {
      FStarted = true;
      folder = FStart;
    } else {
      while (!FStack.empty() && folder.empty()) {
        TLevel& top = FStack.back();
        const std::vector<plat::TDirEntry>& entries = top.Listing->Entries;
        while (top.Next < entries.size() && !entries[top.Next].IsDirectory) ++top.Next;
        if (top.Next < entries.size()) {
          parent = top.Listing->Folder;
          name = entries[top.Next++].Name;
          folder = top.Folder + std::u16string(name) + plat::PathDelimiter();
        } else {
          FStack.pop_back();
        }
      }
      if (folder.empty()) {
        std::lock_guard<std::mutex> l(FLock);
        FEnd = true;
        FWake.notify_all();
        return TListed::End;
      }
    }
    std::shared_ptr<const TListing> listing;
    try {
      listing = std::make_shared<const TListing>(ListWalkFolder(folder, parent.get(), name));
    } catch (const std::exception&) {
      // No descriptor or memory was left for it: the walk lists it itself,
      // and meets the error there unless it was the files ahead that took
      // them.
      std::lock_guard<std::mutex> l(FLock);
      FEnd = true;
      FWake.notify_all();
      return TListed::End;
    }
    for (const plat::TDirEntry& e : listing->Entries)
      if (e.Matches) more.push_back({folder + e.Name, listing->Folder, e.Name, e.Link});
    if (FSubdirectories) FStack.push_back({folder, listing, 0});
    std::lock_guard<std::mutex> l(FLock);
    FListed.push_back({folder, listing});
    if (!FSubdirectories) FEnd = true;
    FWake.notify_all();
    return TListed::Folder;
  }

  // On the walk: the entries of Folder, the next folder of the walk, as
  // listed ahead; false when they were not (the walk then lists it itself,
  // and no more files are taken up ahead).
  bool Take(const std::u16string& folder, TFileQueue& queue, TListing& listing) {
    queue.ListAgain();
    std::unique_lock<std::mutex> l(FLock);
    FWake.wait(l, [this] { return !FListed.empty() || FEnd; });
    if (FListed.empty() || FListed.front().Folder != folder) return false;
    listing = *FListed.front().Listing;
    FListed.pop_front();
    return true;
  }

  // Once no file is taken up ahead any more (the preparing thread has left
  // the walk): the folders held open for listing ahead are let go.
  void Forget() {
    FStack.clear();
    std::lock_guard<std::mutex> l(FLock);
    FListed.clear();
    FEnd = true;
  }

 private:
  struct TLevel {
    std::u16string Folder;
    std::shared_ptr<const TListing> Listing;
    size_t Next = 0;  // the next entry to look at for a subfolder
  };

  const std::u16string FStart;
  const bool FSubdirectories;
  const size_t FFoldersAhead;
  // The preparing thread's own.
  bool FStarted = false;
  std::vector<TLevel> FStack;
  // Shared with the walk.
  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<TLevel> FListed;
  bool FEnd = false;
};

static TWalkAhead* gWalk = nullptr;

// From here on the files are taken up one after the other: what is taken up
// ahead goes, its temporary files with it, and the folders held for it.
static void DropAhead() {
  if (gQueue == nullptr) return;
  gQueue->Drop();
  gWalk->Forget();
  gQueue = nullptr;
}

// The walk holds signals back while files may be taken up ahead (their
// temporary files exist): a signal waits until the file in turn is complete,
// and then everything taken up ahead is dropped before the program ends.
static void EndIfSignalled() {
  if (!plat::SignalPending()) return;
  DropAhead();
  plat::EndFileSection();  // the walk's section: ends the program by the signal
}

// The file's turn while files are taken up ahead. Where no descriptor or
// memory was left for it, ahead or now beside the files ahead, those are
// dropped and it is taken up again alone: from then on the run goes file by
// file, so that no file gets an error that such a run would not give it.
static void TakeTurn(const plat::TFileRef& file, int64_t size, TPrepared& p) {
  if (p.Kind != TPrepared::Again) {
    try {
      FinishFile(file, size, p);
      return;
    } catch (const EOutOfResources&) {
      p.Writer.reset();
    }
  }
  DropAhead();
  ProcessFile(file, size);
}

// Processes the matching files among a folder's entries.
static void ProcessFiles(const std::u16string& folder, const TListing& listing) {
  for (const plat::TDirEntry& e : listing.Entries) {
    if (!e.Matches) continue;
    EndIfSignalled();
    if (RunState.Aborted || EscPressed()) {
      RunState.Aborted = true;
      return;
    }
    const std::u16string path = folder + e.Name;
    if (RunState.FileCount == 0) WriteTextLn(u"");
    WriteText(Fmt(u"Bearbeite: \"%s\"...", {path}));
    ++RunState.FileCount;
    {
      const plat::TFileRef file(path, listing.Folder, e.Name);
      TPrepared p;
      if (gQueue != nullptr) {
        p = gQueue->Take();
        file.Target = p.Target;  // the file found when it was taken up ahead
      }
      TFileSection section(file);
      if (gQueue != nullptr) {
        TakeTurn(file, section.Size(), p);
      } else {
        ProcessFile(file, section.Size());
      }
    }
    EndIfSignalled();
  }
}

// The folder's entries as the walk sees them: as listed ahead while files are
// taken up ahead.
static TListing WalkEntries(const std::u16string& folder, const plat::TFolder* parent,
                            std::u16string_view name) {
  TListing listing;
  if (gQueue != nullptr && gWalk->Take(folder, *gQueue, listing)) return listing;
  // Not listed ahead (no descriptor or memory was left for it there; another
  // folder it cannot be): from here on the files are taken up one after the
  // other.
  DropAhead();
  return ListWalkFolder(folder, parent, name);
}

void ProcessFolder(const std::u16string& folder) {
  ProcessFiles(folder, WalkEntries(folder, nullptr, {}));
}

static void ProcessTreeIn(const std::u16string& folder, const plat::TFolder* parent,
                          std::u16string_view name) {
  // One listing serves both the folder's files and its subfolders.
  const TListing listing = WalkEntries(folder, parent, name);
  ProcessFiles(folder, listing);
  if (RunState.Aborted) return;
  for (const plat::TDirEntry& e : listing.Entries) {
    EndIfSignalled();
    if (RunState.Aborted || EscPressed()) {
      RunState.Aborted = true;
      return;
    }
    if (e.IsDirectory)
      ProcessTreeIn(folder + e.Name + plat::PathDelimiter(), listing.Folder.get(), e.Name);
  }
}

void ProcessTree(const std::u16string& folder) {
  ProcessTreeIn(folder, nullptr, {});
}

void Run() {
  ShowSettings();
  WriteText(u"Suche Dateien...");
  TLineList fileLines;
  TPipelineBuffers buffers;
  RunState.FileLines = &fileLines;
  RunState.Buffers = &buffers;
  struct TRelease {
    ~TRelease() {
      RunState.FileLines = nullptr;
      RunState.Buffers = nullptr;
    }
  } release;
  PrepareReplacements();
  const std::u16string folder = FolderPart(RunState.InputMask);
  // One thread lists the folders ahead and takes their files up in the
  // walk's order; more threads flush their temporary files, so that the
  // file system commits many at once. Signals wait while any exist.
  const TAheadSizes sizes = AheadSizes(plat::OpenFilesLimit());
  TAhead ahead(RunState.Pairs, RunRules());
  TWalkAhead walk(folder, RunState.Subdirectories, sizes.Folders);
  struct TWalkSection {
    TWalkSection() { plat::BeginFileSection(); }
    ~TWalkSection() { plat::EndFileSection(); }
  } section;
  std::unique_ptr<TFileQueue> queue;
  if (sizes.Files > 0)
    queue = std::make_unique<TFileQueue>(
        [&ahead](const TAheadFile& file) { return PrepareFile(ahead, file); },
        [&walk](std::vector<TAheadFile>& more) { return walk.ListNext(more); }, sizes.Files,
        kFlushThreads);
  gQueue = queue.get();
  gWalk = &walk;
  struct TQueueGone {
    ~TQueueGone() {
      if (gQueue != nullptr) gQueue->Drop();
      gQueue = nullptr;
      gWalk = nullptr;
    }
  } queueGone;
  if (RunState.Subdirectories) {
    ProcessTree(folder);
  } else {
    ProcessFolder(folder);
  }
  ShowSummary();
}

}  // namespace tw
