// One file through the pairs. The decoder hands the text on in pieces; each
// goes through the chain of pairs and is encoded at once. Until the first
// occurrence the encoded bytes are kept in memory, so that nothing is created
// beside a file that stays as it is; once a pair finds one, the replacement
// file is created and the bytes go there. A file whose first occurrence comes
// late is only searched on, and its save reads it a second time.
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
TReplacedFile::~TReplacedFile() = default;
TReplacedFile::TReplacedFile(TReplacedFile&&) noexcept = default;
TReplacedFile& TReplacedFile::operator=(TReplacedFile&&) noexcept = default;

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

// The text of one file through the chain and into the new content.
class TFileRun : public TTextPieces {
 public:
  // Direct: the replacement file is made from the start, for a file known to
  // change.
  // Acting: the pairs that act from the start.
  TFileRun(plat::TFileSystem& files, const plat::TFileRef& file, const TPairList& pairs,
           TMatchRules rules, TPipelineBuffers& buffers, const TPieceSizes& sizes, bool direct,
           const std::vector<uint32_t>& acting)
      : FFiles(files),
        FFile(file),
        FPairs(pairs),
        FRules(rules),
        FBuf(buffers),
        FSizes(sizes),
        FDirect(direct),
        FActing(acting),
        FChain(pairs, rules, acting) {
    // Long lists are searched for in the decoded text at once (TPairIndex).
    if (sizes.Piece != 0 && sizes.Passing != 0 && pairs.size() < kIndexedPairs)
      FPassage = std::make_unique<TPairsPassage>(pairs, rules, sizes.Passing);
  }

  void Begin(TTextEncoding encoding, TLineEnd lineEnd) override {
    FEncoding = encoding;
    FLineEnd = lineEnd;
    FChain = TPairChain(FPairs, FRules, FActing);
    FFound = false;
    FActed.clear();
    FError = nullptr;
    FUnits = 0;
    if (FDirect) {
      FOutput = std::make_unique<TTextWriter>(FFiles, FFile, encoding, lineEnd);
      FMode = TMode::Writing;
    } else {
      FOutput = std::make_unique<TTextWriter>(encoding, FFiles.NoMarkCodePage(), lineEnd);
      FMode = TMode::Keeping;
    }
    FBegin = FChain.Slack();
    FBuf.Text.assign(FBegin, u'\0');
  }

  void Piece(const char16_t* units, size_t count) override {
    while (count > 0 && FMode != TMode::Done) {
      const size_t room = FSizes.Piece - (FBuf.Text.size() - FBegin);
      const size_t take = count < room ? count : room;
      FBuf.Text.append(units, take);
      FUnits += take;
      units += take;
      count -= take;
      if (take == room) RunPiece(false, false);
    }
  }

  TPassage* Passage() override { return FPassage.get(); }

  // Lines no pair can change: the text before them ends there as far as the
  // chain is concerned, and the text after them begins a new one.
  void Bytes(const unsigned char* bytes, size_t size) override {
    if (FMode == TMode::Done) return;
    RunPiece(true, false);
    if (FMode == TMode::Done) return;
    FFound = FFound || FChain.Found();
    FActed = Acting();
    FChain = TPairChain(FPairs, FRules, FActing);
    FBegin = FChain.Slack();
    FBuf.Text.assign(FBegin, u'\0');
    FUnits += size;
    if (FMode == TMode::Writing || FMode == TMode::Keeping) {
      try {
        FOutput->WriteBytes(bytes, size);
      } catch (const ETwError&) {
        FError = std::current_exception();
        FOutput.reset();
        FMode = TMode::Done;
      }
    }
    KeepOrSearch();
  }

  // The whole text as one piece.
  void Whole(std::u16string& text, TTextEncoding encoding, TLineEnd lineEnd) {
    Begin(encoding, lineEnd);
    FBegin = 0;
    FBuf.Text.swap(text);
    FUnits = FBuf.Text.size();
    RunPiece(true, true);
  }

  void End() {
    if (FMode != TMode::Done) RunPiece(true, true);
  }

  // What the run made of the file.
  void Result(TReplacedFile& r) {
    r.Encoding = FEncoding;
    r.LineEnd = FLineEnd;
    r.Changed = FFound || FChain.Found();
    r.FError = FError;
    r.FActing = Acting();
    if (FMode == TMode::Writing) r.FOutput = std::move(FOutput);
  }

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
  enum class TMode {
    Keeping,    // nothing found yet: the new content is kept in memory
    Writing,    // the new content goes into the replacement file
    Searching,  // nothing found for long: no new content is made any more
    Done,       // the verdict is known and nothing more is made
  };

  // Last: no unit follows for the chain; Ends: none follows in the file.
  void RunPiece(bool last, bool ends) {
    FChain.Run(FBuf.Text, FBegin, last, FBuf.Spare);
    if (FChain.Lost()) {
      FOutput.reset();
      FMode = TMode::Done;
      return;
    }
    if (FChain.Found() && FMode == TMode::Keeping) {
      try {
        FOutput->Open(FFiles, FFile);
        FMode = TMode::Writing;
      } catch (const ETwError&) {
        // A save that cannot be made is for the save to report.
        FOutput.reset();
        FMode = TMode::Done;
      }
    } else if (FChain.Found() && FMode == TMode::Searching) {
      FMode = TMode::Done;
    }
    // The last piece of a file that stays as it is needs no new content.
    const bool wanted = FMode == TMode::Writing || (FMode == TMode::Keeping && !ends);
    if (wanted) {
      try {
        FOutput->Write(std::u16string_view(FBuf.Text).substr(FBegin));
      } catch (const ETwError&) {
        // Kept for the save, so that reading goes on to its end.
        FError = std::current_exception();
        FOutput.reset();
        FMode = TMode::Done;
      }
    }
    FBegin = FChain.Slack();
    FBuf.Text.resize(FBegin);
    KeepOrSearch();
  }

  void KeepOrSearch() {
    if (FMode == TMode::Keeping && FUnits >= FSizes.Trial) {
      FOutput.reset();
      FMode = TMode::Searching;
    }
  }

  plat::TFileSystem& FFiles;
  const plat::TFileRef& FFile;
  const TPairList& FPairs;
  const TMatchRules FRules;
  TPipelineBuffers& FBuf;
  const TPieceSizes& FSizes;
  const bool FDirect;
  const std::vector<uint32_t> FActing;
  std::unique_ptr<TPairsPassage> FPassage;  // where bytes may go on as they are
  TPairChain FChain;
  // Of the chains before this one, since the text began.
  bool FFound = false;
  std::vector<uint32_t> FActed;
  TTextEncoding FEncoding = TTextEncoding::Ansi;
  TLineEnd FLineEnd = TLineEnd::CrLf;
  TMode FMode = TMode::Keeping;
  std::unique_ptr<TTextWriter> FOutput;
  std::exception_ptr FError;
  size_t FBegin = 0;  // where the piece starts in FBuf.Text
  size_t FUnits = 0;  // units read since the text began
};

namespace {

TPieceSizes InPieces(const TPieceSizes& sizes) {
  TPieceSizes s = sizes;
  if (s.Piece == 0) s.Piece = TPieceSizes().Piece;
  return s;
}

}  // namespace

TReplacedFile ReadThroughPairs(plat::TFileSystem& files, const plat::TFileRef& file,
                               const TPairList& pairs, TMatchRules rules, TPipelineBuffers& buffers,
                               const TPieceSizes& sizes, bool refuseBinary) {
  TReplacedFile r;
  r.FStamp = files.Stamp(file);
  if (sizes.Piece == 0) {
    TFileRun run(files, file, pairs, rules, buffers, sizes, false, {});
    std::u16string text;
    TTextEncoding encoding;
    TLineEnd lineEnd;
    LoadTextFile(files, file, text, encoding, refuseBinary, &lineEnd);
    run.Whole(text, encoding, lineEnd);
    run.Result(r);
    return r;
  }
  std::vector<uint32_t> acting;
  for (;;) {
    TFileRun run(files, file, pairs, rules, buffers, sizes, false, acting);
    ReadTextPieces(files, file, run, nullptr, refuseBinary);
    run.End();
    if (!run.Lost()) {
      run.Result(r);
      return r;
    }
    acting = run.Acting();
  }
}

void SaveReplacedFile(plat::TFileSystem& files, const plat::TFileRef& file, TReplacedFile& replaced,
                      const TPairList& pairs, TMatchRules rules, TPipelineBuffers& buffers,
                      const TPieceSizes& sizes) {
  std::unique_ptr<TTextWriter> output = std::move(replaced.FOutput);
  const std::exception_ptr error = replaced.FError;
  replaced.FError = nullptr;
  // The content made while reading, unless the file has changed since.
  if ((output || error) && plat::SameContent(replaced.FStamp, files.Stamp(file))) {
    if (error) std::rethrow_exception(error);
    output->Finish();
    ReplaceUnlessChanged(*output, replaced.FStamp);
    return;
  }
  // A stale output goes at once.
  output.reset();
  const plat::TFileStamp stamp = files.Stamp(file);
  const TPieceSizes pieces = InPieces(sizes);
  TReplacedFile again;
  // The pairs that acted in the read act from the start here.
  std::vector<uint32_t> acting = replaced.FActing;
  for (;;) {
    TFileRun run(files, file, pairs, rules, buffers, pieces, true, acting);
    ReadTextPieces(files, file, run, &replaced.Encoding);
    run.End();
    if (!run.Lost()) {
      run.Result(again);
      break;
    }
    acting = run.Acting();
  }
  if (again.FError) std::rethrow_exception(again.FError);
  again.FOutput->Finish();
  // A change made by another process while this read was going on keeps
  // the other's content.
  ReplaceUnlessChanged(*again.FOutput, stamp);
}

}  // namespace tw
