// File content: reading and writing text files in their encoding, and
// permission bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "TwTextEncoding.h"

namespace plat {

// The Text form of a document: every line followed by CR LF, the last one
// included; CR and LF occur nowhere else.

// Reads the regular file at Path and decodes it straight into Text form. The
// encoding is found by the mark (EF BB BF, FF FE, FE FF, in that order); a file
// without one is UTF-8 when its bytes are valid UTF-8, else Windows-1252.
// Throws tw::EInOutError (cannot open or read, not a regular file) or
// tw::EEncodingError (invalid UTF-8 after the UTF-8 mark, odd UTF-16 length);
// Text and Encoding are then left as they were.
void LoadTextFile(const std::u16string& path, std::u16string& text, tw::TTextEncoding& encoding);

// Decodes bytes as LoadTextFile does; Text is replaced only on success.
void DecodeText(std::string_view bytes, std::u16string& text, tw::TTextEncoding& encoding);

// Writes Text (in Text form) to Path in Encoding, mark first, through a
// temporary file in the folder of the link-resolved target that is flushed
// and then renamed over it; permission bits, owner and group carry over where
// allowed. Throws tw::EInOutError, or tw::EEncodingError for a character the
// encoding cannot hold; the file on disk is then left as it was and no
// temporary file remains.
void SaveTextFile(const std::u16string& path, std::u16string_view text, tw::TTextEncoding encoding);

// Receives a file's text in Text form a piece at a time.
class TTextPieces {
 public:
  virtual ~TTextPieces() = default;
  // The text starts (again) at its first unit, decoded in Encoding; pieces
  // received before are void.
  virtual void Begin(tw::TTextEncoding encoding) = 0;
  virtual void Piece(const char16_t* units, size_t count) = 0;
};

// Reads the regular file at Path in pieces of bounded size and hands its text
// in Text form to Pieces, so that no buffer of the file's size is needed.
// Without Expected the encoding is found as LoadTextFile finds it: a file
// without a mark is begun as UTF-8 and begun again as Windows-1252 once its
// bytes turn out not to be valid UTF-8. With Expected the file must still
// decode in that encoding. Throws what LoadTextFile throws, and
// tw::EEncodingError when the file no longer fits Expected; returns the
// encoding.
tw::TTextEncoding ReadTextPieces(const std::u16string& path, TTextPieces& pieces,
                                 const tw::TTextEncoding* expected = nullptr);

// What tells whether the file at Path is still the one seen before: device,
// file number, size and change times; empty when it cannot be found.
std::string FileStamp(const std::u16string& path);

// A save as SaveTextFile makes it, with the text given in pieces.
class TTextWriter {
 public:
  // Creates the temporary file; throws tw::EInOutError.
  TTextWriter(const std::u16string& path, tw::TTextEncoding encoding);
  // Removes the temporary file unless Commit succeeded.
  ~TTextWriter();
  TTextWriter(const TTextWriter&) = delete;
  TTextWriter& operator=(const TTextWriter&) = delete;
  // The next piece of the text, in Text form as a whole. Throws
  // tw::EInOutError, or tw::EEncodingError for a character the encoding
  // cannot hold.
  void Write(std::u16string_view text);
  // Writes out what is still held back, so that the temporary file holds the
  // whole text, and lets go of the buffer; no more Write after it. Throws as
  // Write does.
  void Finish();
  // Finishes, carries permission bits and owner over and flushes the
  // temporary file to disk; the target is untouched. Throws as Write does; the temporary file
  // is then removed when the writer goes.
  void Flush();
  // Flushes the temporary file unless Flush did, and renames it over the
  // target. Throws as Write does.
  void Commit();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};

// The file a name leads to, after links.
struct TFileId {
  uint64_t Device = 0, Number = 0;
  bool operator==(const TFileId&) const = default;
};

// Reads the regular file at Path whole into Bytes (its content replaced, its
// capacity kept for the next file) when it is no larger than Limit; a larger
// one is not read and leaves Bytes empty. Returns the size, and the file in
// Id. Throws tw::EInOutError as LoadTextFile does for a file it cannot open
// or read.
int64_t ReadFileBytes(const std::u16string& path, std::string& bytes, int64_t limit, TFileId& id);

// A hint that a large buffer is about to be filled for the first time: large
// pages make that first touch cheaper. Does nothing for small buffers.
void AdviseLargeBuffer(void* data, size_t bytes);

// Faults for tests of failed saves; all off unless a test sets them. Counts
// run from the moment they are set.
struct TFileFaults {
  int FailWriteAt = 0;      // the Nth write of saved content fails (1-based; 0: none)
  bool FailFlush = false;   // flushing the temporary file to disk fails
  bool FailRename = false;  // renaming it over the target fails
  int FailFlushAt = 0;      // the flush of the Nth temporary file fails (1-based; 0: none)
  int DelayFlushAt = 0;     // the flush of the Nth temporary file is slow (1-based; 0: none)
  int DelayFlushMs = 0;     // by this many milliseconds
  int Writes = 0;           // writes of saved content so far
  int Temps = 0;            // temporary files created so far
};
TFileFaults& FileFaults();

}  // namespace plat
