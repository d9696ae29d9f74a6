// Large files replaced in pieces. Every pair is a step that reads the text
// left to right and hands its result on to the next step; after a pair with
// a line break in one of its texts a step brings the line ends back into Text
// form. The last step encodes into the saved file. The plan reads the file
// once; while its first occurrence comes early it makes the new file on the
// way, else the rewrite reads the file a second time.
#include "TwStreaming.h"

#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include "Tauschwerk.h"
#include "TwErrors.h"
#include "TwReplace.h"
#include "TwTextFile.h"
#include "platform/FileContent.h"

namespace tw {

size_t& StreamPieceUnits() {
  static size_t units = 0;
  return units;
}

size_t& StreamTrialUnits() {
  static size_t units = 0;
  return units;
}

struct TStreamOutput {
  std::u16string Path;
  plat::TFileStamp Stamp;  // of the file the output was made from
  std::unique_ptr<TTextWriter> Writer;
  std::exception_ptr Error;  // what saving it fails with
  // Units that came before the writer: the plan opens it only once some pair
  // has found an occurrence, so that nothing is created beside a file that
  // stays as it is.
  std::u16string Held;
};

namespace {

// Large enough that a step's work per piece stays small against the piece,
// small enough that every piece stays in the cache while all steps read it.
constexpr size_t kPieceUnits = 32768;
// Runs at least this long are handed on as they are, shorter ones gathered.
constexpr size_t kDirectUnits = 1024;
// A file whose first occurrence comes early is read once: the plan rewrites
// it on the way. Past this many units without one the plan only reads.
constexpr size_t kTrialUnits = 1 << 20;

size_t PieceUnits() {
  const size_t units = StreamPieceUnits();
  return units != 0 ? units : kPieceUnits;
}

bool HasLineBreak(std::u16string_view s) {
  return s.find_first_of(u"\r\n") != std::u16string_view::npos;
}

// Where a step's units go.
class TStep {
 public:
  virtual ~TStep() = default;
  virtual void Feed(const char16_t* t, size_t n) = 0;
  virtual void End() = 0;
};

// A step that hands its result on: long runs straight from where they lie,
// short ones gathered into pieces first.
class TForwardingStep : public TStep {
 public:
  explicit TForwardingStep(TStep& next)
      : FNext(next), FLimit(PieceUnits()), FDirect(FLimit < kDirectUnits ? FLimit : kDirectUnits) {
    FBuf.reserve(FLimit + FDirect);
  }

 protected:
  void Emit(const char16_t* t, size_t n) {
    if (n >= FDirect) {
      Flush();
      while (n > 0) {
        const size_t k = n < FLimit ? n : FLimit;
        FNext.Feed(t, k);
        t += k;
        n -= k;
      }
      return;
    }
    FBuf.append(t, n);
    if (FBuf.size() >= FLimit) Flush();
  }
  void Emit(std::u16string_view s) { Emit(s.data(), s.size()); }
  void Flush() {
    if (FBuf.empty()) return;
    FNext.Feed(FBuf.data(), FBuf.size());
    FBuf.clear();
  }
  void EndNext() {
    Flush();
    FNext.End();
  }

 private:
  TStep& FNext;
  const size_t FLimit, FDirect;
  std::u16string FBuf;
};

// One pair: every occurrence of the search text replaced. The units of a
// partial match at the end of a piece wait for the next one, as they were
// read (their case may differ from the search text's).
class TReplaceStep : public TForwardingStep {
 public:
  TReplaceStep(const TPair& pair, bool ignoreCase, TStep& next, bool& found)
      : TForwardingStep(next),
        FSearch(pair.Search, ignoreCase),
        FReplacement(pair.Replacement),
        FFound(found) {}

  void Feed(const char16_t* t, size_t n) override {
    const size_t m = FSearch.Length();
    size_t from = 0;
    for (;;) {
      const size_t end = FSearch.Next(t, n, from);
      if (end == TPieceSearcher::npos) break;
      // The units read so far are the pending ones followed by T[From, N).
      const size_t start = FPending.size() + (end - from) - m;
      if (start <= FPending.size()) {
        Emit(FPending.data(), start);
      } else {
        Emit(FPending);
        Emit(t + from, start - FPending.size());
      }
      FPending.clear();
      Emit(FReplacement);
      FFound = true;
      from = end;
    }
    const size_t q = FSearch.Pending(), fresh = n - from;
    if (q <= fresh) {
      Emit(FPending);
      FPending.clear();
      Emit(t + from, fresh - q);
      FPending.assign(t + n - q, q);
    } else {
      const size_t drop = FPending.size() + fresh - q;
      Emit(FPending.data(), drop);
      FPending.erase(0, drop);
      FPending.append(t + from, fresh);
    }
  }

  void End() override {
    Emit(FPending);
    FPending.clear();
    EndNext();
  }

 private:
  TPieceSearcher FSearch;
  const std::u16string FReplacement;
  std::u16string FPending;
  bool& FFound;
};

// The text split into lines and joined again: a CR gives CR LF and takes an
// LF right after it along, a lone LF gives CR LF, and a text that does not
// end with a line end gains CR LF. Text already in Text form passes as it is.
class TLineEndStep : public TForwardingStep {
 public:
  using TForwardingStep::TForwardingStep;

  void Feed(const char16_t* t, size_t n) override {
    if (n == 0) return;
    size_t from = 0;
    size_t i = 0;
    if (FAfterCR && t[0] == u'\n') from = i = 1;  // its CR was given an LF already
    for (; i < n; ++i) {
      const char16_t c = t[i];
      if (c > u'\r' || (c != u'\r' && c != u'\n')) continue;
      if (c == u'\r') {
        if (i + 1 < n && t[i + 1] == u'\n') {
          ++i;
          continue;
        }
        Emit(t + from, i + 1 - from);
        Emit(u"\n", 1);
        from = i + 1;
      } else {
        // An LF not preceded by CR.
        Emit(t + from, i - from);
        Emit(u"\r", 1);
        from = i;
      }
    }
    Emit(t + from, n - from);
    FAfterCR = t[n - 1] == u'\r';
    FEndsLine = t[n - 1] == u'\r' || t[n - 1] == u'\n';
    FAny = true;
  }

  void End() override {
    if (FAny && !FEndsLine) Emit(u"\r\n", 2);
    EndNext();
  }

 private:
  bool FAfterCR = false;  // the last unit read was a CR
  bool FEndsLine = false;
  bool FAny = false;
};

// The last step: the text encoded into the output. A failure is kept for the
// moment the output would be put in place, so that reading goes on.
class TWriteStep : public TStep {
 public:
  explicit TWriteStep(TStreamOutput& out) : FOut(out) {}
  void Feed(const char16_t* t, size_t n) override {
    if (FOut.Error) return;
    if (!FOut.Writer) {
      FOut.Held.append(t, n);
      return;
    }
    try {
      FOut.Writer->Write(std::u16string_view(t, n));
    } catch (const ETwError&) {
      FOut.Error = std::current_exception();
    }
  }
  void End() override {}

 private:
  TStreamOutput& FOut;
};

const std::vector<TPair>& Pairs() {
  if (!RunState.PairsPrepared) PrepareReplacements();
  return RunState.Pairs;
}

// The pairs in list order, each a step, ending in the output.
class TChain {
 public:
  explicit TChain(TStreamOutput& out) : FWrite(out) {
    const std::vector<TPair>& pairs = Pairs();
    // Built from the last step to the first, each knowing the one after it.
    TStep* next = &FWrite;
    for (size_t k = pairs.size(); k > 0; --k) {
      const TPair& pair = pairs[k - 1];
      if (pair.Search.empty()) continue;  // never matches
      if (HasLineBreak(pair.Search) || HasLineBreak(pair.Replacement)) {
        FSteps.push_back(std::make_unique<TLineEndStep>(*next));
        next = FSteps.back().get();
      }
      FSteps.push_back(
          std::make_unique<TReplaceStep>(pair, !RunState.CaseSensitive, *next, FFound));
      next = FSteps.back().get();
    }
    FFirst = next;
  }
  void Feed(const char16_t* t, size_t n) {
    const size_t limit = PieceUnits();
    for (size_t at = 0; at < n; at += limit) FFirst->Feed(t + at, n - at < limit ? n - at : limit);
  }
  void End() { FFirst->End(); }
  // Some pair found an occurrence.
  bool Found() const { return FFound; }

 private:
  bool FFound = false;
  TWriteStep FWrite;
  std::vector<std::unique_ptr<TStep>> FSteps;
  TStep* FFirst;
};

// Until the first occurrence every pair reads the file's own text, since
// nothing has changed it; after it only the decoding goes on.
class TPlanReader : public TTextPieces {
 public:
  void Begin(TTextEncoding) override {
    FSearchers.clear();
    for (const TPair& pair : Pairs())
      if (!pair.Search.empty())
        FSearchers.push_back(
            std::make_unique<TPieceSearcher>(pair.Search, !RunState.CaseSensitive));
    Found = false;
  }
  void Piece(const char16_t* t, size_t n) override {
    const size_t limit = PieceUnits();
    for (size_t at = 0; at < n && !Found; at += limit) {
      const size_t k = n - at < limit ? n - at : limit;
      for (const auto& s : FSearchers)
        if (s->Next(t + at, k, 0) != TPieceSearcher::npos) {
          Found = true;
          break;
        }
    }
  }
  bool Found = false;

 private:
  std::vector<std::unique_ptr<TPieceSearcher>> FSearchers;
};

// Thrown to give the trial up.
struct TGiveUp {};

// The plan's first try: the file rewritten while it is read, for as long as
// an occurrence has turned up or few units were read. The output is held in
// memory until the first occurrence, and only then written beside the file.
class TTrialReader : public TTextPieces {
 public:
  TTrialReader(plat::TFileSystem& files, const std::u16string& path) : FFiles(files), FPath(path) {}
  void Begin(TTextEncoding encoding) override {
    FChain.reset();
    FOut = std::make_shared<TStreamOutput>();
    FOut->Path = FPath;
    FEncoding = encoding;
    FChain = std::make_unique<TChain>(*FOut);
    FUnits = 0;
  }
  void Piece(const char16_t* t, size_t n) override {
    FChain->Feed(t, n);
    FUnits += n;
    if (FChain->Found()) {
      OpenOutput();
      return;
    }
    const size_t limit = StreamTrialUnits() != 0 ? StreamTrialUnits() : kTrialUnits;
    if (FUnits >= limit) throw TGiveUp();
  }
  // After the last piece: whether the output is of use.
  bool End() {
    FChain->End();
    if (!FChain->Found()) return false;
    OpenOutput();
    return true;
  }
  const std::shared_ptr<TStreamOutput>& Output() const { return FOut; }

 private:
  void OpenOutput() {
    if (FOut->Writer) return;
    try {
      FOut->Writer = std::make_unique<TTextWriter>(FFiles, FPath, FEncoding);
    } catch (const ETwError&) {
      throw TGiveUp();  // a failed save is for the rewrite to report
    }
    std::u16string held = std::move(FOut->Held);
    FOut->Held = std::u16string();
    try {
      FOut->Writer->Write(held);
    } catch (const ETwError&) {
      FOut->Error = std::current_exception();
    }
  }

  plat::TFileSystem& FFiles;
  const std::u16string& FPath;
  TTextEncoding FEncoding = TTextEncoding::Ansi;
  std::shared_ptr<TStreamOutput> FOut;
  std::unique_ptr<TChain> FChain;
  size_t FUnits = 0;
};

// The file's text through the chain of steps.
class TRewriteReader : public TTextPieces {
 public:
  explicit TRewriteReader(TChain& chain) : FChain(chain) {}
  void Begin(TTextEncoding) override {}
  void Piece(const char16_t* t, size_t n) override { FChain.Feed(t, n); }

 private:
  TChain& FChain;
};

// Puts the output in place, or throws what saving it failed with.
void Commit(TStreamOutput& out) {
  std::unique_ptr<TTextWriter> writer = std::move(out.Writer);
  if (out.Error) std::rethrow_exception(out.Error);
  writer->Commit();
}

}  // namespace

TStreamPlan PlanStreamedFile(const std::u16string& path, plat::TFileSystem& files) {
  TStreamPlan plan;
  {
    const plat::TFileStamp stamp = files.Stamp(path);
    TTrialReader trial(files, path);
    try {
      plan.Encoding = ReadTextPieces(files, path, trial);
      plan.Changed = trial.End();
      if (plan.Changed) {
        plan.Output = trial.Output();
        plan.Output->Stamp = stamp;
      }
      return plan;
    } catch (const TGiveUp&) {
      // Read again, only to plan.
    }
  }
  TPlanReader reader;
  plan.Encoding = ReadTextPieces(files, path, reader);
  plan.Changed = reader.Found;
  return plan;
}

void RewriteStreamedFile(const std::u16string& path, const TStreamPlan& plan,
                         plat::TFileSystem& files) {
  // The output made while planning, unless the file has changed since.
  if (plan.Output && plan.Output->Writer && plan.Output->Path == path && plan.Output->Stamp.Known &&
      plan.Output->Stamp == files.Stamp(path)) {
    Commit(*plan.Output);
    return;
  }
  // A stale output goes at once.
  if (plan.Output) plan.Output->Writer.reset();
  TStreamOutput out;
  out.Writer = std::make_unique<TTextWriter>(files, path, plan.Encoding);
  TChain chain(out);
  TRewriteReader reader(chain);
  ReadTextPieces(files, path, reader, &plan.Encoding);
  chain.End();
  Commit(out);
}

}  // namespace tw
