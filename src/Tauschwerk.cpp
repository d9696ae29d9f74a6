// The main program: run state, entry, command-line gate, help, reports,
// list parser, caret notation, applying the pairs, and the run.
#include "Tauschwerk.h"

#include <new>

#include "TwConst.h"
#include "TwErrors.h"
#include "TwKonsole.h"
#include "TwReplace.h"
#include "TwUtils.h"
#include "platform/Process.h"

namespace tw {

TRunState RunState;
int32_t HelpLineCount = 0;

// ---------------------------------------------------------------------------
// Entry and run sequence
// ---------------------------------------------------------------------------

static std::u16string ExeName() { return FileNamePart(plat::ExecutablePath()); }

void ShowBanner(std::u16string_view years, std::u16string_view version) {
  WriteTextLn(Fmt(u"%s %s (%s)", {ExeName(), version, BuildTag()}));
  WriteTextLn(Fmt(u"%s %s", {kRightsNotice, years}));
  WriteTextLn(Fmt(u"    E-Mail: %s, Internet: %s", {kContactMail, kContactWeb}));
}

void InitGlobals() {
  RunState.Aborted = false;
  RunState.CaseSensitive = false;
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
  delete RunState.ReplaceList;
  RunState.ReplaceList = nullptr;
  // The critical-error mode has no counterpart here; nothing to restore.
}

static void ReportError(std::u16string_view kind, std::u16string_view message) {
  try {
    Beep();
    WriteTextLn(u"");
    WriteTextLn(Fmt(u"%s: %s", {kind, message}));
  } catch (const std::exception&) {
    // Standard output is gone; the exit code still tells.
  }
}

int TwMain(int argc, char** argv) {
  plat::SetArguments(argc, argv);
  InitConsole();
  SetProcessedOutput();
  SetProcessedInput();
  TExitCode code = TExitCode::NothingDone;
  try {
    InitGlobals();
    if (CheckParameters()) {
      Run();
      code = RunState.Aborted || RunState.FileErrors > 0 ? TExitCode::Incomplete : TExitCode::Ok;
    } else {
      code = RunState.HelpRequested ? TExitCode::Ok : TExitCode::NothingDone;
    }
  } catch (const TSignalExit& s) {
    plat::EndBySignal(s.Signal);
  } catch (const ETwError& e) {
    ReportError(FromUtf8(e.KindName()), FromUtf8(e.what()));
  } catch (const std::bad_alloc&) {
    ReportError(u"EOutOfMemory", u"Zu wenig Arbeitsspeicher");
  } catch (const std::exception& e) {
    ReportError(u"EFehler", FromUtf8(e.what()));
  }
  ExitCleanup();
  return static_cast<int>(code);
}

// ---------------------------------------------------------------------------
// Command-line check and set-up
// ---------------------------------------------------------------------------

bool CheckParameters() {
  // Until the gate exists the program ends after the banner.
  return false;
}

// ---------------------------------------------------------------------------
// Help screen and paged output
// ---------------------------------------------------------------------------

void HelpLine(std::u16string_view s) { WriteTextLn(s); }

void ShowHelp(bool withBeep) {
  if (withBeep) Beep();
}

// ---------------------------------------------------------------------------
// Settings echo and final summary
// ---------------------------------------------------------------------------

const char16_t* YesNoText(bool value) { return value ? u"Ja" : u"Nein"; }

void ShowSettings() {}

void ShowSummary() {}

// ---------------------------------------------------------------------------
// List file parser
// ---------------------------------------------------------------------------

bool ParseReplaceList() { return false; }

// ---------------------------------------------------------------------------
// Special-character notation
// ---------------------------------------------------------------------------

std::u16string DecodeSpecialChars(std::u16string_view s) { return std::u16string(s); }

// ---------------------------------------------------------------------------
// Applying the replacements to a document
// ---------------------------------------------------------------------------

void PrepareReplacements() { RunState.PairsPrepared = true; }

bool ApplyReplacements() { return false; }

// ---------------------------------------------------------------------------
// Run, folder walk and per-file processing
// ---------------------------------------------------------------------------

void ProcessFolder(const std::u16string& folder) { (void)folder; }

void ProcessTree(const std::u16string& folder) { ProcessFolder(folder); }

void Run() {}

}  // namespace tw
