// The run: one walk (TwWalk) taken step by step through the queue
// (TwFileQueue), which takes files up ahead with a window that the limit of
// open files allows, or with none; every file's turn, and its line.
#include "TwRun.h"

#include <algorithm>
#include <memory>
#include <new>

#include "Tauschwerk.h"
#include "TwDiff.h"
#include "TwErrors.h"
#include "TwFileQueue.h"
#include "TwKonsole.h"
#include "TwTextFile.h"
#include "TwUtils.h"
#include "TwWalk.h"
#include "platform/Process.h"

namespace tw {

namespace {

// Files taken up ahead of the one in turn, folders listed ahead, and threads
// that flush them.
constexpr size_t kAheadFiles = 128;
constexpr size_t kAheadFolders = 64;
constexpr size_t kFlushThreads = 16;

// The files of the run.
plat::TFileSystem& RunFiles() {
  return RunState.Files != nullptr ? *RunState.Files : plat::SystemFiles();
}

// A file's line: "Bearbeite: ..." and its verdict. Where the verdict is
// known before the line starts, the whole line goes out in one write; a file
// that is still worked on shows the start first, so that it is seen while the
// work lasts.
class TFileLine {
 public:
  TFileLine(std::u16string start, const std::u16string& path)
      : FStart(std::move(start)), FPath(path) {}
  const std::u16string& Path() const { return FPath; }
  // The start alone, once: before work in the file's turn, and before the
  // beep of an error prompt.
  void Show() {
    if (FShown) return;
    WriteText(FStart);
    FShown = true;
  }
  // The verdict and the line end, after the start where that is not shown yet.
  void End(std::u16string_view verdict) {
    if (FShown) {
      WriteTextLn(verdict);
      return;
    }
    std::u16string whole;
    whole.reserve(FStart.size() + verdict.size());
    whole += FStart;
    whole += verdict;
    WriteTextLn(whole);
    FShown = true;
  }

 private:
  std::u16string FStart;
  const std::u16string& FPath;
  bool FShown = false;
};

// After a file error: the prompt, and Escape there stops the walk.
void FileErrorPrompt(TFileLine& line, std::u16string_view prompt) {
  line.Show();
  ++RunState.FileErrors;
  Beep();
  WriteText(prompt);
  RunState.Aborted = ReadKey() == 27;
  WriteTextLn(u"");
}

// What became of a file in its turn, as its line says it.
// WouldChange: in a test run, with its differences.
enum class TOutcome { Unchanged, Changed, WouldChange, ReadError, WriteError };

// The differences of a file a test run would change, after its line: a
// unified diff of its lines, and what the save would change besides.
void ShowDifferences(const std::u16string& path, const TDiffCollector& diff) {
  if (!diff.Hunks.empty()) {
    WriteTextLn(Fmt(u"--- %s", {path}));
    WriteTextLn(Fmt(u"+++ %s", {path}));
  }
  std::u16string shown;
  for (const THunk& hunk : diff.Hunks) {
    WriteTextLn(HunkHeader(hunk));
    for (const TDiffLine& line : hunk.Lines) {
      const TLineColour colour = line.Kind == TDiffLine::Removed ? TLineColour::Removed
                                 : line.Kind == TDiffLine::Added ? TLineColour::Added
                                                                 : TLineColour::Plain;
      shown.assign(1, static_cast<char16_t>(line.Kind));
      shown += ShownLine(line.Text);
      WriteTextLn(shown, colour);
    }
  }
  const std::u16string note = LineEndNote(diff.Ended.LineEnds);
  if (!note.empty())
    WriteTextLn(note);
  else if (diff.Hunks.empty())
    WriteTextLn(u"Der Inhalt bliebe derselbe.");
}

// Writes the end of a file's line by End. A console write that fails is no
// error of the file: it ends the run; anything else is the file's Prompt.
template <typename F>
void EndLine(TFileLine& line, std::u16string_view prompt, F end) {
  try {
    end();
  } catch (const EOutputError&) {
    throw;
  } catch (const std::exception&) {
    FileErrorPrompt(line, prompt);
  }
}

// The end of the file's line: the one place where what became of a file
// becomes its message. Diff: the differences of a test run's file.
void ReportFile(TFileLine& line, TOutcome outcome, const TDiffCollector* diff = nullptr) {
  switch (outcome) {
    case TOutcome::WouldChange:
      EndLine(line, u"Lesefehler! (Taste)...", [&] {
        ++RunState.ChangedCount;
        const int64_t count = diff->Ended.Count;
        line.End(count == 1 ? std::u16string(u"Würde geändert! (1 Ersetzung)")
                            : Fmt(u"Würde geändert! (%s Ersetzungen)", {GroupThousands(count)}));
        ShowDifferences(line.Path(), *diff);
      });
      return;
    case TOutcome::Changed:
      // The file is saved: only its line can fail now.
      EndLine(line, u"Schreibfehler! (Taste)...", [&] {
        ++RunState.ChangedCount;
        line.End(u"Verändert!");
      });
      return;
    case TOutcome::Unchanged:
      EndLine(line, u"Lesefehler! (Taste)...", [&] { line.End(u"Belassen!"); });
      return;
    case TOutcome::ReadError:
      FileErrorPrompt(line, u"Lesefehler! (Taste)...");
      return;
    case TOutcome::WriteError:
      FileErrorPrompt(line, u"Schreibfehler! (Taste)...");
      return;
  }
}

// How the run takes a file: binary files are left alone, and a whole file
// is checked in its bytes first.
TRoadRules RunRoad(bool ahead) {
  TRoadRules how;
  how.RefuseBinary = true;
  how.Prefilter = true;
  how.Ahead = ahead;
  return how;
}

// Reads one file through the pairs and saves it when something was found. A
// large file is read and written in pieces, with the same result, so that it
// never has to be held whole. With Again, no descriptor or memory left is no
// error of the file yet: it throws, and the file is taken up again alone.
TOutcome ProcessFile(TPipeline& road, const plat::TFileRef& file, int64_t size, bool again) {
  const TPieceSizes sizes = PieceSizesFor(size);
  try {
    TReplacedFile replaced = road.Read(file, sizes, RunRoad(false));
    if (!replaced.Changed) return TOutcome::Unchanged;
    try {
      road.Save(file, replaced, sizes);
      return TOutcome::Changed;
    } catch (const EOutOfResources&) {
      if (again) throw;
      return TOutcome::WriteError;
    } catch (const std::exception&) {
      return TOutcome::WriteError;
    }
  } catch (const EOutOfResources&) {
    if (again) throw;
    return TOutcome::ReadError;
  } catch (const EBinaryFile&) {
    // A program, an image, an archive: "^T" would otherwise damage every one
    // of them in a folder, so it is left alone whatever the pairs.
    return TOutcome::Unchanged;
  } catch (const std::exception&) {
    return TOutcome::ReadError;
  }
}

// A file of a test run: read through the pairs on the road of every run,
// into its differences instead of a replacement file. Every file in pieces,
// so that what is settled is let go as they pass, and every unit as text.
TOutcome TestRunFile(TPipeline& road, const plat::TFileRef& file, TDiffCollector& diff) {
  TPieceSizes sizes;
  sizes.Passing = 0;
  TRoadRules how = RunRoad(false);
  how.LineEnds = true;
  try {
    return road.Read(file, sizes, diff, how).Found ? TOutcome::WouldChange : TOutcome::Unchanged;
  } catch (const EBinaryFile&) {
    return TOutcome::Unchanged;  // left alone, as in every run
  } catch (const std::exception&) {
    return TOutcome::ReadError;
  }
}

struct TAheadSizes {
  size_t Files = 0, Folders = 0;
};

// Files and folders taken up ahead hold descriptors: as many as the limit of
// open files leaves beside those the walk's folders, the file in turn and its
// save need, two for each file. At a small limit none: the files are taken
// up one after the other.
TAheadSizes AheadSizes(size_t openFiles) {
  constexpr size_t kKept = 32;
  if (openFiles < kKept + 8) return {};
  const size_t spare = openFiles - kKept;
  TAheadSizes s;
  s.Folders = std::min(kAheadFolders, spare / 8);
  s.Files = std::min(kAheadFiles, (spare - s.Folders) / 2);
  return s;
}

// While a file is taken up its attributes are changed: they are set back on
// every way out, and signals wait until the file is complete. Without
// Change (a test run) no attribute is touched, and the size is not known.
class TFileSection {
 public:
  TFileSection(plat::TFileSystem& files, const plat::TFileRef& file, bool change)
      : FFiles(files),
        FFile(file),
        FChange(change),
        FSaved(change ? files.MakeWritable(file) : plat::TAttributes()) {}
  int64_t Size() const { return FSaved.Size; }
  ~TFileSection() {
    if (FChange) FFiles.RestoreAttributes(FFile, FSaved);
  }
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
  plat::TFileSystem& FFiles;
  const plat::TFileRef& FFile;
  const bool FChange;
  plat::TAttributes FSaved;
};

// What the thread that takes files up ahead needs: its own road, with
// buffers used again for every file.
struct TAhead {
  TPipelineBuffers Buffers;
  TPipeline Road;
  TAhead(plat::TFileSystem& files, const TPairList& pairs, TMatchRules rules)
      : Road(files, pairs, rules, Buffers) {}
};

TPrepared Outcome(TPrepared::TKind kind) {
  TPrepared p;
  p.Kind = kind;
  return p;
}

// Takes one file up ahead of its turn as ProcessFile would, without any
// output: a file that changes is written to its replacement file. A file for
// which no descriptor or memory was left is taken up again in its turn.
TPrepared PrepareFileAt(TAhead& a, const plat::TFileRef& path) {
  TPrepared p;
  try {
    p.File = a.Road.Read(path, PieceSizesFor(0), RunRoad(true));
    if (p.File.Large) return Outcome(TPrepared::Large);
    if (!p.File.Changed) return Outcome(TPrepared::Unchanged);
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
    p.File.Complete();
    p.Kind = TPrepared::Changed;
    return p;
  } catch (const EOutOfResources&) {
    return Outcome(TPrepared::Again);
  } catch (const std::bad_alloc&) {
    return Outcome(TPrepared::Again);
  } catch (const std::exception&) {
    return Outcome(TPrepared::WriteError);
  }
}

TPrepared PrepareFile(TAhead& a, const TWalkStep& f) {
  const plat::TFileRef path(f.Path, f.Folder, f.Name);
  TPrepared p = PrepareFileAt(a, path);
  // The file as it was found here is the one its turn puts the content over.
  p.Target = path.Target;
  return p;
}

// The file's turn after it was taken up ahead: what was found is put in
// place. Throws tw::EOutOfResources where no descriptor or memory was left
// for it now: it is then taken up again alone.
TOutcome FinishFile(TFileQueue& queue, TPipeline& road, const plat::TFileRef& file, int64_t size,
                    TPrepared& p) {
  switch (p.Kind) {
    case TPrepared::Large:
      return ProcessFile(road, file, size, true);
    case TPrepared::ReadError:
      return TOutcome::ReadError;
    case TPrepared::WriteError:
      return TOutcome::WriteError;
    case TPrepared::Unchanged:
    case TPrepared::Again:
      return TOutcome::Unchanged;
    case TPrepared::Changed:
      break;
  }
  try {
    road.Save(file, p.File, PieceSizesFor(size));
    queue.LetGo(std::move(p.File));
    return TOutcome::Changed;
  } catch (const EOutOfResources&) {
    throw;  // taken up again alone
  } catch (const std::exception&) {
    p.File = TReplacedFile();  // no temporary file waits with the prompt
    return TOutcome::WriteError;
  }
}

// The file's turn. Where no descriptor or memory was left for it, ahead or
// now beside the files ahead, those are dropped and it is taken up again
// alone: from then on the run goes file by file, so that no file gets an
// error that such a run would not give it.
TOutcome TakeTurn(TFileQueue& queue, TPipeline& road, const plat::TFileRef& file, int64_t size,
                  TPrepared& p, TFileLine& line) {
  if (p.Kind != TPrepared::Again) {
    try {
      return FinishFile(queue, road, file, size, p);
    } catch (const EOutOfResources&) {
      p.File = TReplacedFile();
    }
  }
  line.Show();
  queue.Drop();
  return ProcessFile(road, file, size, false);
}

// The walk holds signals back while files may be taken up ahead (their
// temporary files exist): a signal waits until the file in turn is complete,
// and then everything taken up ahead is dropped before the program ends.
void EndIfSignalled(TFileQueue& queue) {
  if (!plat::SignalPending()) return;
  queue.Drop();
  plat::EndFileSection();  // the run's section: ends the program by the signal
}

// One file of the walk: its line, and its turn.
void ProcessStep(TFileQueue& queue, TPipeline& road, const TWalkStep& step) {
  // The first file's line also ends the line "Suche Dateien...".
  TFileLine line(
      (RunState.FileCount == 0 ? u"\r\n" : u"") + Fmt(u"Bearbeite: \"%s\"...", {step.Path}),
      step.Path);
  // A file that is still being taken up ahead is waited for below.
  if (queue.TakeWaits()) line.Show();
  ++RunState.FileCount;
  const plat::TFileRef file(step.Path, step.Folder, step.Name);
  TPrepared p = queue.Take();
  file.Target = p.Target;  // the file found when it was taken up ahead
  // Read in its turn: that takes the time a file takes.
  if (p.Kind == TPrepared::Again || p.Kind == TPrepared::Large) line.Show();
  TFileSection section(RunFiles(), file, !RunState.TestRun);
  if (RunState.TestRun) {
    TDiffCollector diff;
    ReportFile(line, TestRunFile(road, file, diff), &diff);
    return;
  }
  ReportFile(line, TakeTurn(queue, road, file, section.Size(), p, line));
}

// The walk from Folder: one thread walks ahead and takes the files up in the
// walk's order; more threads flush their temporary files, so that the file
// system commits many at once. Here every step is taken in its turn.
void Walk(const std::u16string& folder, bool tree) {
  plat::TFileSystem& files = RunFiles();
  TAheadSizes sizes = AheadSizes(plat::OpenFilesLimit());
  // A file taken up ahead is written ahead: a test run takes each in its turn.
  if (RunState.TestRun) sizes.Files = 0;
  TAhead ahead(files, RunState.Pairs, RunRules());
  TPipeline road(files, RunState.Pairs, RunRules(), *RunState.Buffers);
  TWalk walk(files, folder, std::u16string(FileNamePart(RunState.InputMask)), tree);
  TFileQueue queue(
      walk, [&ahead](const TWalkStep& file) { return PrepareFile(ahead, file); }, sizes.Files,
      sizes.Folders, kFlushThreads, RunState.StartThread ? RunState.StartThread : StartThread);
  TWalkStep step;
  for (;;) {
    EndIfSignalled(queue);
    if (RunState.Aborted || !queue.Next(step)) return;
    // Escape is polled before every file and every entry of a folder.
    if (EscPressed()) {
      RunState.Aborted = true;
      return;
    }
    if (step.Kind != TWalkStep::File) continue;
    ProcessStep(queue, road, step);
  }
}

}  // namespace

TRunScope::TRunScope() {
  RunState.FileLines = &FFileLines;
  RunState.Buffers = &FBuffers;
  plat::BeginFileSection();
}

TRunScope::~TRunScope() {
  RunState.FileLines = nullptr;
  RunState.Buffers = nullptr;
  plat::EndFileSection();  // a signal held back ends the program here
}

void ProcessFolder(const std::u16string& folder) {
  Walk(folder, false);
}

void ProcessTree(const std::u16string& folder) {
  Walk(folder, true);
}

}  // namespace tw
