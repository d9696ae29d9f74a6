// One file through the pairs: its bytes decoded into Text form, the chain of
// pairs, and the text encoded into its replacement file; a small file as one
// piece, a large one in pieces of bounded size with the same result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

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
};

// A file read through the pairs.
class TReplacedFile {
 public:
  TReplacedFile();
  ~TReplacedFile();  // removes the new content unless it was saved
  TReplacedFile(TReplacedFile&&) noexcept;
  TReplacedFile& operator=(TReplacedFile&&) noexcept;

  TTextEncoding Encoding = TTextEncoding::Ansi;
  TLineEnd LineEnd = TLineEnd::CrLf;  // what its lines are saved with
  bool Changed = false;               // some pair found an occurrence

 private:
  friend class TFileRun;
  friend TReplacedFile ReadThroughPairs(plat::TFileSystem&, const plat::TFileRef&, const TPairList&,
                                        TMatchRules, TPipelineBuffers&, const TPieceSizes&, bool);
  friend void SaveReplacedFile(plat::TFileSystem&, const plat::TFileRef&, TReplacedFile&,
                               const TPairList&, TMatchRules, TPipelineBuffers&,
                               const TPieceSizes&);
  // The new content, complete, when it could be made while reading; or what
  // making it failed with.
  std::unique_ptr<TTextWriter> FOutput;
  std::exception_ptr FError;
  plat::TFileStamp FStamp;        // of the file when reading began
  std::vector<uint32_t> FActing;  // the pairs that acted
};

// Reads the file and applies the pairs to its text as TLineList's
// LoadFromFile and ApplyReplacements would, making the new content on the
// way where the first occurrence comes early. Throws what LoadFromFile
// throws for the same file; with RefuseBinary a file holding a NUL byte
// without a UTF-16 mark throws tw::EBinaryFile before it is decoded.
TReplacedFile ReadThroughPairs(plat::TFileSystem& files, const plat::TFileRef& file,
                               const TPairList& pairs, TMatchRules rules, TPipelineBuffers& buffers,
                               const TPieceSizes& sizes, bool refuseBinary = false);

// Puts the new content of a changed file in place, as SaveToFile would: the
// content made while reading, as long as the file is still the one read, else
// the file is read through the pairs again, in the encoding found before. A
// file changed or replaced after that last read (compared right before the
// rename) keeps the other process's content. Throws tw::ETwError; the file is
// then unchanged.
void SaveReplacedFile(plat::TFileSystem& files, const plat::TFileRef& file, TReplacedFile& replaced,
                      const TPairList& pairs, TMatchRules rules, TPipelineBuffers& buffers,
                      const TPieceSizes& sizes);

}  // namespace tw
