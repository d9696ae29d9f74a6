// The one road of a file. A whole file is read into one buffer, checked in
// its bytes, decoded and run through the chain at once; a large one is
// decoded in pieces, each going through the chain and on to the sink at
// once. The replacement file as the sink keeps the encoded bytes in memory
// until the first occurrence, so that nothing is created beside a file that
// stays as it is; once a pair finds one, the replacement file is created and
// the bytes go there. A file whose first occurrence comes late is only
// searched on, and its save reads it a second time.
#include "TwPipeline.h"

#include <algorithm>

#include "TwErrors.h"
#include "TwPrefilter.h"
#include "TwTextCodec.h"
#include "TwTextFile.h"

namespace tw {

TPieceSizes PieceSizesFor(int64_t fileBytes) {
  TPieceSizes sizes;
  if (fileBytes <= kWholeFileBytes) sizes.Piece = 0;
  return sizes;
}

TReplacedFile::TReplacedFile() = default;
TReplacedFile::TReplacedFile(std::unique_ptr<TTextWriter> output, const plat::TFileStamp& stamp)
    : Changed(true), FOutput(std::move(output)), FStamp(stamp), FAhead(true) {}
TReplacedFile::~TReplacedFile() = default;
TReplacedFile::TReplacedFile(TReplacedFile&&) noexcept = default;
TReplacedFile& TReplacedFile::operator=(TReplacedFile&&) noexcept = default;

void TReplacedFile::Complete() {
  try {
    if (FError) std::rethrow_exception(FError);
    if (FOutput) FOutput->Complete();
  } catch (...) {
    FError = nullptr;
    FOutput.reset();  // no temporary file waits for a content that failed
    throw;
  }
}

void TReplacedFile::Flush() {
  Complete();
  if (!FOutput || FFlushed) return;
  try {
    FOutput->Finish();
    FFlushed = true;
  } catch (...) {
    FOutput.reset();
    throw;
  }
}

namespace {

// The stretches of a UTF-8 text that no pair can change. A pair only
// replaces occurrences of its search text in the text the pairs before it
// left: one in units none of them replaced is one in the text as read, and
// holds a place of the byte check (TPrefilter); one that overlaps what they
// replaced reaches at most its own length beyond it. So bytes farther from
// every place than the longest search text and all search texts together
// (and the unit on each side that whole words look at) are never part of an
// occurrence, before or after any replacement. A unit is at most three bytes
// of UTF-8.
class TPairsPassage : public TPassage {
 public:
  TPairsPassage(const TPairList& pairs, TMatchRules rules, size_t shortest)
      : FPairs(pairs), FFilter(rules.IgnoreCase), FShortest(shortest) {}

  void Look(const unsigned char* bytes, size_t size) override {
    // Made for the first bytes that hold a line.
    if (!FMade) {
      size_t longest = 0, all = 0;
      for (size_t i = 0; i < FPairs.size(); ++i) {
        const size_t n = FPairs[i].Search.size();
        FFilter.Add(FPairs[i].Search);
        longest = std::max(longest, n);
        all += n;
      }
      FUsable = FFilter.HasPlaces();
      FMargin = 3 * (longest + all + 4);
      FNext.resize(FFilter.Searches());
      FMade = true;
    }
    FBytes = bytes;
    FSize = size;
    std::fill(FNext.begin(), FNext.end(), kUnknown);
  }

  bool Find(size_t from, size_t& begin, size_t& end) override {
    // The margin on both sides lies within the bytes at hand.
    size_t at = std::max(from, FMargin);
    while (FUsable && FSize >= FMargin && at + FShortest <= FSize - FMargin) {
      // The first place from the margin before At on; each search text's
      // next place stays good while the margin's start has not passed it.
      const size_t low = at - FMargin;
      size_t place = FSize;
      for (size_t k = 0; k < FNext.size(); ++k) {
        if (FNext[k] == kUnknown || FNext[k] < low)
          FNext[k] = FFilter.NextPlace(k, FBytes, FSize, low);
        place = std::min(place, FNext[k]);
      }
      if (place >= at + FShortest + FMargin) {
        begin = at;
        end = std::min(place, FSize) - FMargin;
        return true;
      }
      at = std::max(at + 1, place + FMargin + 1);
    }
    return false;
  }

 private:
  static constexpr size_t kUnknown = ~size_t{0};
  const TPairList& FPairs;
  TPrefilter FFilter;
  const size_t FShortest;
  bool FMade = false;
  bool FUsable = false;
  size_t FMargin = 0;
  const unsigned char* FBytes = nullptr;
  size_t FSize = 0;
  std::vector<size_t> FNext;  // per search text: its next place, as far as known
};

}  // namespace

// The replacement file as the sink: the encoded text kept in memory until a
// pair finds something (or the file is known to change), then the
// replacement file; past the trial only the search goes on.
class TReplacementSink final : public TTextSink {
 public:
  // Direct: the replacement file is made from the start, for a file known to
  // change. KeepOpenError: a replacement file that cannot be created is an
  // error of the result; else it is left for the save to report.
  TReplacementSink(plat::TFileSystem& files, const plat::TFileRef& file, size_t trial, bool direct,
                   bool keepOpenError)
      : FFiles(files), FFile(file), FTrial(trial), FDirect(direct), FKeepOpenError(keepOpenError) {}

  void Begin(TTextEncoding encoding, TLineEnd lineEnd) override {
    FEncoding = encoding;
    FLineEnd = lineEnd;
    FError = nullptr;
    FUnits = 0;
    FOutput.reset();
    FMode = TMode::Keeping;
    if (FDirect) {
      FOutput = std::make_unique<TTextWriter>(FFiles, FFile, encoding, lineEnd);
      FMode = TMode::Writing;
    }
  }

  void Old(std::u16string_view units) override { FUnits += units.size(); }

  void New(std::u16string_view units, bool found, bool ends) override {
    if (found && FMode == TMode::Keeping) {
      try {
        if (FOutput) {
          FOutput->Open(FFiles, FFile);
        } else {
          FOutput = std::make_unique<TTextWriter>(FFiles, FFile, FEncoding, FLineEnd);
        }
        FMode = TMode::Writing;
      } catch (const ETwError&) {
        if (FKeepOpenError) FError = std::current_exception();
        FOutput.reset();
        FMode = TMode::Done;
      }
    } else if (found && FMode == TMode::Searching) {
      FMode = TMode::Done;
    }
    // The last piece of a file that stays as it is needs no new content.
    const bool wanted = FMode == TMode::Writing || (FMode == TMode::Keeping && !ends);
    if (wanted) Put([&] { FOutput->Write(units); });
    KeepOrSearch();
  }

  void Bytes(const unsigned char* bytes, size_t size) override {
    FUnits += size;
    if (FMode == TMode::Writing || FMode == TMode::Keeping)
      Put([&] { FOutput->WriteBytes(bytes, size); });
    KeepOrSearch();
  }

  bool Going() const override { return FMode != TMode::Done; }
  void End(const TTextEnd&) override {}

  // Into the result: the new content where it was made, and what making it
  // failed with.
  void Result(std::unique_ptr<TTextWriter>& output, std::exception_ptr& error) {
    error = FError;
    if (FMode == TMode::Writing) output = std::move(FOutput);
  }

 private:
  enum class TMode {
    Keeping,    // nothing found yet: the new content is kept in memory
    Writing,    // the new content goes into the replacement file
    Searching,  // nothing found for long: no new content is made any more
    Done,       // the verdict is known and nothing more is made
  };

  // The kept content is made with its first bytes: a whole file that stays
  // as it is needs none.
  template <class TWrite>
  void Put(TWrite write) {
    try {
      if (!FOutput)
        FOutput = std::make_unique<TTextWriter>(FEncoding, FFiles.NoMarkCodePage(), FLineEnd);
      write();
    } catch (const ETwError&) {
      // Kept for the save, so that reading goes on to its end.
      FError = std::current_exception();
      FOutput.reset();
      FMode = TMode::Done;
    }
  }

  void KeepOrSearch() {
    if (FMode == TMode::Keeping && FUnits >= FTrial) {
      FOutput.reset();
      FMode = TMode::Searching;
    }
  }

  plat::TFileSystem& FFiles;
  const plat::TFileRef& FFile;
  const size_t FTrial;
  const bool FDirect;
  const bool FKeepOpenError;
  TMode FMode = TMode::Keeping;
  TTextEncoding FEncoding = TTextEncoding::Ansi;
  TLineEnd FLineEnd = TLineEnd::CrLf;
  std::unique_ptr<TTextWriter> FOutput;  // in Keeping made with the first bytes
  std::exception_ptr FError;
  size_t FUnits = 0;  // units read since the text began
};

// One pass over the text of a file in pieces: each through the chain and on
// to the sink.
class TPipeline::TRun : public TTextPieces {
 public:
  // Acting: the pairs that act from the start.
  // Judge, where given, has the file's line ends for the end.
  TRun(const TPairList& pairs, TMatchRules rules, TPipelineBuffers& buffers,
       const TPieceSizes& sizes, TTextSink& sink, const std::vector<uint32_t>& acting,
       const TLineEndJudge* judge)
      : FPairs(pairs),
        FRules(rules),
        FBuf(buffers),
        FSizes(sizes),
        FSink(sink),
        FActing(acting),
        FJudge(judge),
        FChain(pairs, rules, acting) {
    // Long lists are searched for in the decoded text at once (TPairIndex).
    if (sizes.Passing != 0 && pairs.size() < kIndexedPairs)
      FPassage = std::make_unique<TPairsPassage>(pairs, rules, sizes.Passing);
  }

  void Begin(TTextEncoding encoding, TLineEnd lineEnd) override {
    FEncoding = encoding;
    FLineEnd = lineEnd;
    FChain = TPairChain(FPairs, FRules, FActing);
    FFound = false;
    FCount = 0;
    FPassed = false;
    FActed.clear();
    FSink.Begin(encoding, lineEnd);
    FBegin = FChain.Slack();
    FBuf.Text.assign(FBegin, u'\0');
  }

  void Piece(const char16_t* units, size_t count) override {
    while (count > 0 && Going()) {
      const size_t room = FSizes.Piece - (FBuf.Text.size() - FBegin);
      const size_t take = count < room ? count : room;
      FBuf.Text.append(units, take);
      units += take;
      count -= take;
      if (take == room) RunPiece(false, false);
    }
  }

  TPassage* Passage() override { return FPassage.get(); }

  // Lines no pair can change: the text before them ends there as far as the
  // chain is concerned, and the text after them begins a new one.
  void Bytes(const unsigned char* bytes, size_t size) override {
    if (!Going()) return;
    RunPiece(true, false);
    if (!Going()) return;
    FFound = FFound || FChain.Found();
    FCount += FChain.Count();
    FPassed = true;
    FActed = Acting();
    FChain = TPairChain(FPairs, FRules, FActing);
    FBegin = FChain.Slack();
    FBuf.Text.assign(FBegin, u'\0');
    FSink.Bytes(bytes, size);
  }

  // The pass is lost or done: the rest goes without reading.
  void End() {
    if (Going()) RunPiece(true, true);
    if (Lost()) return;
    TTextEnd end{Found(), FEncoding, FLineEnd, FCount + FChain.Count(), {}};
    if (FJudge != nullptr) end.LineEnds = FJudge->Verdict(FEncoding, FLineEnd);
    FSink.End(end);
  }

  bool Found() const { return FFound || FChain.Found(); }
  TTextEncoding Encoding() const { return FEncoding; }
  TLineEnd LineEnd() const { return FLineEnd; }

  // The chain could not keep to the pairs' rules in pieces: the file is to
  // be run again with these pairs acting from the start.
  bool Lost() const { return FChain.Lost(); }
  std::vector<uint32_t> Acting() const {
    std::vector<uint32_t> acting = FChain.Acting(), all;
    std::set_union(FActed.begin(), FActed.end(), acting.begin(), acting.end(),
                   std::back_inserter(all));
    return all;
  }

 private:
  bool Going() const { return !Lost() && FSink.Going(); }

  // Last: no unit follows for the chain; Ends: none follows in the file.
  void RunPiece(bool last, bool ends) {
    FSink.Old(std::u16string_view(FBuf.Text).substr(FBegin));
    FChain.Run(FBuf.Text, FBegin, last, FBuf.Spare);
    if (FChain.Lost()) return;
    FSink.New(std::u16string_view(FBuf.Text).substr(FBegin), Found(), ends);
    uint64_t in = 0, out = 0;
    if (!FPassed && FChain.Settled(in, out)) FSink.Settled(in, out);
    FBegin = FChain.Slack();
    FBuf.Text.resize(FBegin);
  }

  const TPairList& FPairs;
  const TMatchRules FRules;
  TPipelineBuffers& FBuf;
  const TPieceSizes& FSizes;
  TTextSink& FSink;
  const std::vector<uint32_t> FActing;
  const TLineEndJudge* FJudge;
  std::unique_ptr<TPairsPassage> FPassage;  // where bytes may go on as they are
  TPairChain FChain;
  // Of the chains before this one, since the text began.
  bool FFound = false;
  int64_t FCount = 0;
  bool FPassed = false;  // lines went on in their bytes: the chain counts from there
  std::vector<uint32_t> FActed;
  TTextEncoding FEncoding = TTextEncoding::Ansi;
  TLineEnd FLineEnd = TLineEnd::CrLf;
  size_t FBegin = 0;  // where the piece starts in FBuf.Text
};

namespace {

// A file read with its line ends judged from its bytes as they pass.
class TJudgedFile final : public plat::TReadFile {
 public:
  TJudgedFile(plat::TReadFile& file, TLineEndJudge& judge) : FFile(file), FJudge(judge) {}
  uint64_t Size() const override { return FFile.Size(); }
  plat::TFileStamp Stamp() const override { return FFile.Stamp(); }
  size_t Read(void* to, size_t count) override {
    const size_t got = FFile.Read(to, count);
    FJudge.Add(static_cast<const unsigned char*>(to), got);
    return got;
  }
  void Rewind() override {
    FFile.Rewind();
    FJudge.Reset();
  }

 private:
  plat::TReadFile& FFile;
  TLineEndJudge& FJudge;
};

// The caller's sink, with the end of its text kept for the caller.
class TEndKept final : public TTextSink {
 public:
  explicit TEndKept(TTextSink& sink) : FSink(sink) {}
  void Begin(TTextEncoding encoding, TLineEnd lineEnd) override { FSink.Begin(encoding, lineEnd); }
  void Old(std::u16string_view units) override { FSink.Old(units); }
  void New(std::u16string_view units, bool found, bool ends) override {
    FSink.New(units, found, ends);
  }
  void Bytes(const unsigned char* bytes, size_t size) override { FSink.Bytes(bytes, size); }
  void Settled(uint64_t oldUnits, uint64_t newUnits) override { FSink.Settled(oldUnits, newUnits); }
  bool Going() const override { return FSink.Going(); }
  void End(const TTextEnd& end) override {
    Ended = end;
    Seen = true;
    FSink.End(end);
  }
  TTextEnd Ended;
  bool Seen = false;

 private:
  TTextSink& FSink;
};

TPieceSizes InPieces(const TPieceSizes& sizes) {
  TPieceSizes s = sizes;
  if (s.Piece == 0) s.Piece = TPieceSizes().Piece;
  return s;
}

}  // namespace

TPipeline::TPipeline(plat::TFileSystem& files, const TPairList& pairs, TMatchRules rules,
                     TPipelineBuffers& buffers)
    : FFiles(files), FPairs(pairs), FRules(rules), FBuf(buffers) {}

TPipeline::~TPipeline() = default;

// The one place where the road opens a file; the stamp, where asked for, is
// the open file's, taken before anything is read, so that a change made from
// there on is seen before the rename.
std::unique_ptr<plat::TReadFile> TPipeline::Open(const plat::TFileRef& file,
                                                 plat::TFileStamp* stamp) {
  std::unique_ptr<plat::TReadFile> f = FFiles.OpenForReading(file);
  if (stamp != nullptr) *stamp = f->Stamp();
  return f;
}

const TPrefilter& TPipeline::Prefilter() {
  if (!FFilter) {
    // Whole words only take occurrences away: what may change stays the same.
    FFilter = std::make_unique<TPrefilter>(FRules.IgnoreCase, FFiles.NoMarkCodePage());
    for (size_t i = 0; i < FPairs.size(); ++i) FFilter->Add(FPairs[i].Search);
  }
  return *FFilter;
}

void TPipeline::ReadWhole(plat::TReadFile& file, TReplacedFile& r, TTextSink& sink,
                          TRoadRules rules) {
  const uint64_t limit = rules.Ahead ? kWholeFileBytes : ~uint64_t{0};
  if (ReadFileBytes(file, limit, FBuf.Bytes) > limit) {
    r.Large = true;
    return;
  }
  // A file in whose bytes no search text can occur is never decoded.
  if (rules.Prefilter && !Prefilter().MayChange(FBuf.Bytes)) return;
  std::u16string& text = FBuf.Text;
  DecodeText(FBuf.Bytes, plat::NoMarkRule(), text, r.Encoding, rules.RefuseBinary,
             FFiles.NoMarkCodePage(), plat::LineEndRule(), &r.LineEnd);
  sink.Begin(r.Encoding, r.LineEnd);
  sink.Old(text);
  int64_t count = 0;
  r.Changed = ApplyPairsToText(text, FPairs, FRules, FBuf.Spare, &r.FActing, &count);
  sink.New(text, r.Changed, true);
  TTextEnd end{r.Changed, r.Encoding, r.LineEnd, count, {}};
  if (rules.LineEnds) {
    TLineEndJudge judge;
    judge.Add(reinterpret_cast<const unsigned char*>(FBuf.Bytes.data()), FBuf.Bytes.size());
    end.LineEnds = judge.Verdict(r.Encoding, r.LineEnd);
  }
  sink.End(end);
  text.clear();
}

// Passes over the file in pieces until one is not lost; returns the pairs
// that acted. Every pass opens the file anew; the stamp is the first's.
std::vector<uint32_t> TPipeline::ReadPieces(const plat::TFileRef& file, const TPieceSizes& sizes,
                                            TTextSink& sink, std::vector<uint32_t> acting,
                                            const TTextEncoding* expected, bool refuseBinary,
                                            TReplacedFile& r, bool judgeLineEnds) {
  plat::TFileStamp* stamp = &r.FStamp;
  TLineEndJudge judge;
  for (;;) {
    TRun run(FPairs, FRules, FBuf, sizes, sink, acting, judgeLineEnds ? &judge : nullptr);
    const std::unique_ptr<plat::TReadFile> f = Open(file, stamp);
    stamp = nullptr;
    judge.Reset();
    TJudgedFile judged(*f, judge);
    ReadTextPieces(judgeLineEnds ? judged : *f, FFiles.NoMarkCodePage(), run, expected,
                   refuseBinary);
    run.End();
    if (!run.Lost()) {
      r.Encoding = run.Encoding();
      r.LineEnd = run.LineEnd();
      r.Changed = run.Found();
      return run.Acting();
    }
    acting = run.Acting();
  }
}

void TPipeline::Take(const plat::TFileRef& file, const TPieceSizes& sizes, TTextSink& sink,
                     TRoadRules rules, TReplacedFile& r) {
  if (sizes.Piece == 0 || rules.Ahead) {
    ReadWhole(*Open(file, &r.FStamp), r, sink, rules);
  } else {
    r.FActing = ReadPieces(file, sizes, sink, {}, nullptr, rules.RefuseBinary, r, rules.LineEnds);
  }
}

TReplacedFile TPipeline::Read(const plat::TFileRef& file, const TPieceSizes& sizes,
                              TRoadRules rules) {
  TReplacedFile r;
  r.FAhead = rules.Ahead;
  TReplacementSink sink(FFiles, file, sizes.Trial, false, rules.Ahead);
  Take(file, sizes, sink, rules, r);
  sink.Result(r.FOutput, r.FError);
  return r;
}

TTextEnd TPipeline::Read(const plat::TFileRef& file, const TPieceSizes& sizes, TTextSink& sink,
                         TRoadRules rules) {
  TReplacedFile r;
  TEndKept kept(sink);
  Take(file, sizes, kept, rules, r);
  // A file the byte check passes over gives the sink no end.
  return kept.Seen ? kept.Ended : TTextEnd{false, r.Encoding, r.LineEnd, 0, {}};
}

void TPipeline::Save(const plat::TFileRef& file, TReplacedFile& replaced,
                     const TPieceSizes& sizes) {
  std::unique_ptr<TTextWriter> output = std::move(replaced.FOutput);
  const std::exception_ptr error = replaced.FError;
  replaced.FError = nullptr;
  // The content made while reading, unless the file has changed since; one
  // made ahead of its turn stands or falls with the check under the lock.
  if ((output || error) &&
      (replaced.FAhead || plat::SameContent(replaced.FStamp, FFiles.Stamp(file)))) {
    if (error) std::rethrow_exception(error);
    if (!replaced.FFlushed) output->Finish();
    ReplaceUnlessChanged(*output, replaced.FStamp);
    replaced.FOutput = std::move(output);  // the old file goes with it
    return;
  }
  // A stale output goes at once.
  output.reset();
  TReplacedFile again;
  TReplacementSink sink(FFiles, file, sizes.Trial, true, true);
  // The pairs that acted in the read act from the start here.
  ReadPieces(file, InPieces(sizes), sink, replaced.FActing, &replaced.Encoding, false, again);
  sink.Result(again.FOutput, again.FError);
  if (again.FError) std::rethrow_exception(again.FError);
  again.FOutput->Finish();
  // A change made by another process while this read was going on keeps
  // the other's content.
  ReplaceUnlessChanged(*again.FOutput, again.FStamp);
  replaced.FOutput = std::move(again.FOutput);
}

TReplacedFile ReadThroughPairs(plat::TFileSystem& files, const plat::TFileRef& file,
                               const TPairList& pairs, TMatchRules rules, TPipelineBuffers& buffers,
                               const TPieceSizes& sizes, bool refuseBinary) {
  TPipeline road(files, pairs, rules, buffers);
  TRoadRules how;
  how.RefuseBinary = refuseBinary;
  return road.Read(file, sizes, how);
}

void SaveReplacedFile(plat::TFileSystem& files, const plat::TFileRef& file, TReplacedFile& replaced,
                      const TPairList& pairs, TMatchRules rules, TPipelineBuffers& buffers,
                      const TPieceSizes& sizes) {
  TPipeline road(files, pairs, rules, buffers);
  road.Save(file, replaced, sizes);
}

}  // namespace tw
