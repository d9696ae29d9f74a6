// The one road of a file: its bytes decoded into Text form, the chain of
// pairs, and the text encoded into its sink, the replacement file; a small
// file as one piece, a large one in pieces of bounded size with the same
// result; then its flush and its rename.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TwLineEnds.h"
#include "TwReplace.h"
#include "TwTextEncoding.h"
#include "platform/FileContent.h"

namespace tw {

class TTextWriter;

// How a file is cut into pieces.
struct TPieceSizes {
  // Units per piece; 0 reads the whole file as one piece.
  size_t Piece = 32768;
  // While no pair has found anything the new content is kept in memory, up
  // to this many units read; past them only the search goes on, and a later
  // occurrence leaves the making of the new content to the save.
  size_t Trial = 1 << 20;
  // A file in pieces that is UTF-8 saved with LF line ends goes on in its own
  // bytes, without being decoded and encoded, in stretches of whole lines of
  // at least this many bytes that lie too far from every place where a search
  // text may occur for any pair to reach them; 0: every byte is decoded.
  size_t Passing = 256;
};

// Files larger than this many bytes are read in pieces, so that a file of
// any size needs only small buffers; smaller ones as one piece.
inline constexpr int64_t kWholeFileBytes = 4 << 20;
TPieceSizes PieceSizesFor(int64_t fileBytes);

// Buffers that serve one file after another.
struct TPipelineBuffers {
  std::u16string Text, Spare;
  std::string Bytes;  // a whole file's bytes as read
};

// How a pass over a file's text ended, as its sink is told.
struct TTextEnd {
  bool Found = false;  // some pair found an occurrence
  TTextEncoding Encoding = TTextEncoding::Ansi;
  TLineEnd LineEnd = TLineEnd::CrLf;  // what its lines are saved with
  int64_t Count = 0;                  // every occurrence of every pair (TPairChain::Count)
  // What the save would do to the file's own line ends, where the road was
  // asked to judge them (TRoadRules::LineEnds).
  TLineEndVerdict LineEnds;
};

// The output side of the road: where what the pairs make of a file's text
// goes. The replacement file is the road's own; a test run puts a printer
// of differences in its place. For every pass over the text: Begin, then for
// each piece its text as read (Old) and what the pairs made of it (New), or
// lines left in their bytes, and End. A pass that is lost (see TPairChain)
// is followed by a Begin that voids everything before.
class TTextSink {
 public:
  virtual ~TTextSink() = default;
  virtual void Begin(TTextEncoding encoding, TLineEnd lineEnd) = 0;
  // The units of a piece as read, right before the pairs go over them.
  virtual void Old(std::u16string_view units) = 0;
  // What the pairs made of the text so far, from where the last New ended;
  // units an occurrence may go on from wait for the next piece. Found: some
  // pair found an occurrence since Begin; Ends: nothing follows in the file.
  virtual void New(std::u16string_view units, bool found, bool ends) = 0;
  // Whole lines no pair can reach, old and new at once, in the file's own
  // bytes; only where the piece sizes let lines pass (TPieceSizes::Passing),
  // so a sink that needs every unit as text is read with Passing 0.
  virtual void Bytes(const unsigned char* bytes, size_t size) = 0;
  // The first OldUnits units of the old text became the first NewUnits of
  // the new, and the rest of each the rest of the other; called after New
  // where the chain is settled (TPairChain::Settled), in units since Begin,
  // while no lines have passed in their bytes.
  virtual void Settled(uint64_t oldUnits, uint64_t newUnits) {
    (void)oldUnits;
    (void)newUnits;
  }
  // False once nothing the road reads on could change what the sink makes:
  // the road then stops reading.
  virtual bool Going() const = 0;
  virtual void End(const TTextEnd& end) = 0;
};

// How the road takes a file.
struct TRoadRules {
  // A file holding a NUL byte without a UTF-16 mark throws tw::EBinaryFile
  // before it is decoded.
  bool RefuseBinary = false;
  // A whole file in whose bytes no search text can occur (TPrefilter) is not
  // decoded: it comes back unchanged, its encoding not looked at.
  bool Prefilter = false;
  // Ahead of the file's turn: only a whole file of at most kWholeFileBytes
  // is read (a larger one comes back Large, not read); what making its new
  // content fails with is kept for Complete, and Save puts exactly that
  // content in place, or none.
  bool Ahead = false;
  // The file's own line ends are judged from its bytes for TTextEnd.
  bool LineEnds = false;
};

class TTextWriter;
class TPrefilter;
class TPipeline;

// A file read through the pairs, completed in steps by its caller: Complete,
// Flush (on a flushing thread where it was taken up ahead), and the
// pipeline's Save in the file's turn.
class TReplacedFile {
 public:
  TReplacedFile();
  // The new content of a file, written elsewhere, for its stamp then; put in
  // place as it is.
  TReplacedFile(std::unique_ptr<TTextWriter> output, const plat::TFileStamp& stamp);
  ~TReplacedFile();  // removes the new content unless it was saved
  TReplacedFile(TReplacedFile&&) noexcept;
  TReplacedFile& operator=(TReplacedFile&&) noexcept;

  TTextEncoding Encoding = TTextEncoding::Ansi;
  TLineEnd LineEnd = TLineEnd::CrLf;  // what its lines are saved with
  bool Changed = false;               // some pair found an occurrence
  bool Large = false;                 // too large to be taken up ahead: not read

  // Writes the rest of the new content and carries the file's owner and
  // permission bits over. Throws what making it failed with (tw::ETwError);
  // the new content is gone then.
  void Complete();
  // Complete, and the new content on the disk; throws as Complete does.
  void Flush();

 private:
  friend class TPipeline;
  // The new content, when it could be made while reading; or what making it
  // failed with.
  std::unique_ptr<TTextWriter> FOutput;
  std::exception_ptr FError;
  plat::TFileStamp FStamp;        // of the file when reading began
  std::vector<uint32_t> FActing;  // the pairs that acted
  bool FAhead = false;            // made ahead of its turn: no second read
  bool FFlushed = false;
};

// The one road of a file, of any size, in its turn or ahead of it: its
// stamp, its bytes, the byte check, the decoding, the chain of pairs and the
// encoding into the sink; then its save. One pipeline serves one thread, its
// buffers file after file.
class TPipeline {
 public:
  TPipeline(plat::TFileSystem& files, const TPairList& pairs, TMatchRules rules,
            TPipelineBuffers& buffers);
  TPipeline(plat::TFileSystem&, const TPairList&&, TMatchRules, TPipelineBuffers&) = delete;
  ~TPipeline();
  TPipeline(const TPipeline&) = delete;
  TPipeline& operator=(const TPipeline&) = delete;

  // Reads the file and applies the pairs to its text as TLineList's
  // LoadFromFile and ApplyReplacements would, whole or in pieces by Sizes,
  // making the new content on the way where the first occurrence comes
  // early. Throws what LoadFromFile throws for the same file, and
  // tw::EBinaryFile as Rules say.
  TReplacedFile Read(const plat::TFileRef& file, const TPieceSizes& sizes, TRoadRules rules = {});
  // The same road into another sink, such as a test run's, with nothing
  // written; a file the byte check passes over gives the sink nothing.
  // Returns the end the sink was given: its Found tells whether the file
  // would change.
  TTextEnd Read(const plat::TFileRef& file, const TPieceSizes& sizes, TTextSink& sink,
                TRoadRules rules = {});
  // Puts the new content of a changed file in place, as SaveToFile would:
  // the content made while reading, as long as the file is still the one
  // read (or as it is, where it was made ahead), else the file is read
  // through the pairs again, in the encoding found before. A file changed
  // or replaced after that last read (compared with the rename, under its
  // lock) keeps the other process's content. Throws tw::ETwError; the file
  // is then unchanged. Once saved, Replaced holds the old file until it goes.
  void Save(const plat::TFileRef& file, TReplacedFile& replaced, const TPieceSizes& sizes);

 private:
  class TRun;
  void Take(const plat::TFileRef& file, const TPieceSizes& sizes, TTextSink& sink, TRoadRules rules,
            TReplacedFile& r);
  std::unique_ptr<plat::TReadFile> Open(const plat::TFileRef& file, plat::TFileStamp* stamp);
  void ReadWhole(plat::TReadFile& file, TReplacedFile& r, TTextSink& sink, TRoadRules rules);
  std::vector<uint32_t> ReadPieces(const plat::TFileRef& file, const TPieceSizes& sizes,
                                   TTextSink& sink, std::vector<uint32_t> acting,
                                   const TTextEncoding* expected, bool refuseBinary,
                                   TReplacedFile& r, bool judgeLineEnds = false);
  const TPrefilter& Prefilter();

  plat::TFileSystem& FFiles;
  const TPairList& FPairs;
  const TMatchRules FRules;
  TPipelineBuffers& FBuf;
  std::unique_ptr<TPrefilter> FFilter;  // made for the first whole file it checks
};

// Read and Save of a pipeline made for the one file.
TReplacedFile ReadThroughPairs(plat::TFileSystem& files, const plat::TFileRef& file,
                               const TPairList& pairs, TMatchRules rules, TPipelineBuffers& buffers,
                               const TPieceSizes& sizes, bool refuseBinary = false);
void SaveReplacedFile(plat::TFileSystem& files, const plat::TFileRef& file, TReplacedFile& replaced,
                      const TPairList& pairs, TMatchRules rules, TPipelineBuffers& buffers,
                      const TPieceSizes& sizes);

}  // namespace tw
