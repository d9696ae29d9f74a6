// The program's stages and its run state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TwLineList.h"
#include "TwListFile.h"
#include "TwReplace.h"
#include "platform/FileContent.h"

namespace tw {

struct TPipelineBuffers;

// How the process ends; the one place that gives exit codes their meaning.
enum class TExitCode : int {
  Ok = 0,           // the run did what was asked (also help on request, no matching file)
  Incomplete = 1,   // a file could not be read or written, or Escape stopped the run
  NothingDone = 2,  // usage, drive, folder or list-file problem, or an unexpected error
};

// The program-wide settings and counters; one instance for the whole process.
struct TRunState {
  bool CaseSensitive = false;
  bool WholeWords = false;
  bool Subdirectories = false;
  bool TestRun = false;  // nothing is written: the changes are shown
  std::u16string ListFileName;
  std::u16string InputMask;
  TLineList* ReplaceList = nullptr;     // alternating search and replacement texts once parsed
  TLineList* FileLines = nullptr;       // the file being processed, during Run only
  TPipelineBuffers* Buffers = nullptr;  // what files are read through, during Run only
  bool Aborted = false;
  int32_t FileCount = 0;
  int32_t ChangedCount = 0;
  uint32_t SavedErrorMode = 0;  // the critical-error mode found at start
  // Not part of the user's view: what the exit code is made of.
  bool HelpRequested = false;  // the gate failed only because help was asked for
  int32_t FileErrors = 0;      // files that got a read or write error prompt
  // The pairs of ReplaceList decoded once per run (see PrepareReplacements).
  TPairList Pairs;
  bool PairsPrepared = false;
  // The files the run reads and rewrites; null: the system's. Tests put
  // failing ones here; InitGlobals keeps it.
  plat::TFileSystem* Files = nullptr;
  // Starts the run's threads; null: std::thread. Tests make it fail.
  std::function<std::thread(std::function<void()>)> StartThread;
};

extern TRunState RunState;
extern int32_t HelpLineCount;

// Entry and sequence.
int TwMain(int argc, char** argv);
void InitGlobals();
void ShowBanner(std::u16string_view years, std::u16string_view version);
void ExitCleanup();

// Command-line gate and help.
// True when the platform's version word comes where "-?" would show the
// help: before any option that ends the gate otherwise. TwMain answers it
// before the banner.
bool VersionRequested();
bool CheckParameters();
void ShowHelp(bool withBeep);
void HelpLine(std::u16string_view s);

// Reports.
const char16_t* YesNoText(bool value);
void ShowSettings();
void ShowSummary();

// Replacement engine, over RunState (the list file itself is TwListFile).
// Parses ReplaceList; a wrong list is reported with its message.
bool ParseReplaceList();
// Decodes ReplaceList into RunState.Pairs; ApplyReplacements calls it when
// the pairs are not prepared yet.
void PrepareReplacements();
bool ApplyReplacements();
// Applies Pairs to Doc in list order; true when some pair found something.
bool ApplyPairs(TLineList& doc, const TPairList& pairs, TMatchRules rules);
bool ApplyPairs(TLineList&, const TPairList&, bool) = delete;  // rules, not case sensitivity
// How the search texts of this run are matched.
TMatchRules RunRules();

// The run (its walk and the files' turns: TwRun).
void Run();

}  // namespace tw
