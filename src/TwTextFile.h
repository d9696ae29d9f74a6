// Text files: a file's bytes through the codecs into Text form and back,
// over the platform's files.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TwTextCodec.h"
#include "TwTextEncoding.h"
#include "platform/FileContent.h"

namespace tw {

// Reads the regular file and decodes it straight into Text form, a file
// without a mark by the platform's rule. Throws tw::EInOutError (cannot open
// or read, not a regular file) or tw::EEncodingError (invalid UTF-8 after the
// UTF-8 mark, odd UTF-16 length); Text and Encoding are then left as they were.
// With RefuseNul a file holding a NUL byte without a UTF-16 mark throws
// tw::EBinaryFile before it is decoded. LineEnd, where given, gets the line
// end the file is saved with by the platform's rule.
void LoadTextFile(plat::TFileSystem& files, const plat::TFileRef& file, std::u16string& text,
                  TTextEncoding& encoding, bool refuseNul = false, TLineEnd* lineEnd = nullptr);

// Reads the regular file in pieces of bounded size and hands its text in Text
// form to Pieces, as DecodePieces does, so that no buffer of the file's size
// is needed; the line end by the platform's rule. Throws what LoadTextFile
// throws, and tw::EEncodingError when the file no longer fits Expected;
// returns the encoding.
TTextEncoding ReadTextPieces(plat::TFileSystem& files, const plat::TFileRef& file,
                             TTextPieces& pieces, const TTextEncoding* expected = nullptr,
                             bool refuseNul = false);

// The same over a file already open and at its start, its files without a
// mark in CodePage as TFileSystem::NoMarkCodePage gives it.
TTextEncoding ReadTextPieces(plat::TReadFile& file, const TCodePage* codePage, TTextPieces& pieces,
                             const TTextEncoding* expected = nullptr, bool refuseNul = false);

// Reads the regular file whole into Bytes (its content replaced, its capacity
// kept for the next file) when it holds at most Limit bytes; a larger one is
// not read and leaves Bytes empty. Returns the size. Throws tw::EInOutError
// as LoadTextFile does.
uint64_t ReadFileBytes(plat::TFileSystem& files, const plat::TFileRef& file, uint64_t limit,
                       std::string& bytes);
// The same over a file already open and at its start.
uint64_t ReadFileBytes(plat::TReadFile& file, uint64_t limit, std::string& bytes);

// Starts a thread for a TWriteBehind; throws std::system_error where none
// can be had.
using TStartWriter = std::function<std::thread(std::function<void()> body)>;

// Writes the bytes of a large new content into its replacement file on a
// thread of its own, buffer by buffer in their order, while the encoder
// fills the next; a second thread puts every few MB written on the disk
// meanwhile (TReplacementFile::WriteOut), so that the flush at the end has
// only the last of them left. The text's way through the pairs then waits
// for neither. Its buffers are those of a TByteSink.
class TWriteBehind {
 public:
  static constexpr size_t kBuffers = 2;  // besides the one being filled
  static constexpr uint64_t kWriteOutBytes = 4 << 20;
  // Written: the bytes in the file before, which count towards the first
  // write-out. Throws what Start throws for the writing thread; without the
  // second thread everything is left to the flush.
  TWriteBehind(plat::TReplacementFile& file, const TStartWriter& start, uint64_t written = 0);
  // Waits for the step under way; what is still waiting is not written.
  ~TWriteBehind();
  TWriteBehind(const TWriteBehind&) = delete;
  TWriteBehind& operator=(const TWriteBehind&) = delete;
  // A buffer to fill, once one is free; throws what a write failed with.
  std::unique_ptr<unsigned char[]> Empty();
  // Size bytes of Full to be written after those before.
  void Write(std::unique_ptr<unsigned char[]> full, size_t size);
  // Every byte handed over is in the file and both threads have ended;
  // throws what a write or a write-out failed with. Nothing more after it.
  void Finish();

 private:
  struct TFull {
    std::unique_ptr<unsigned char[]> Bytes;
    size_t Size;
  };
  void WriteLoop();
  void WriteOutLoop();
  void Stop();
  plat::TReplacementFile& FFile;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TFull> FPending;  // in their order
  std::vector<std::unique_ptr<unsigned char[]>> FFree;
  size_t FMade = 0;
  bool FBusy = false;  // a write is under way
  bool FStop = false;
  uint64_t FWritten = 0, FOut = 0;  // bytes in the file; of them on the disk
  std::exception_ptr FError;
  std::thread FWriter, FWriterOut;
};

// A save of a text given in pieces (each in Text form as a whole), through a
// replacement file that is flushed and then renamed over the target, its
// lines ended by LineEnd; permission bits, owner and group carry over where
// allowed. Throws
// tw::EInOutError, or tw::EEncodingError for a character the encoding cannot
// hold; the file is then left as it was and no temporary file remains.
class TTextWriter {
 public:
  // Creates the replacement file; encoding Ansi is in the files' code page.
  TTextWriter(plat::TFileSystem& files, const plat::TFileRef& file, TTextEncoding encoding,
              TLineEnd lineEnd);
  // Keeps the bytes in memory until Open, so that nothing is created beside a
  // file before it is known to change; encoding Ansi is in CodePage where one
  // is given (as the files Open takes give it), else Windows-1252.
  TTextWriter(TTextEncoding encoding, const TCodePage* codePage, TLineEnd lineEnd);
  // Removes the replacement file unless Replace succeeded.
  ~TTextWriter();
  TTextWriter(const TTextWriter&) = delete;
  TTextWriter& operator=(const TTextWriter&) = delete;
  // Creates the replacement file and writes the bytes kept so far into it.
  void Open(plat::TFileSystem& files, const plat::TFileRef& file);
  void Write(std::u16string_view text);
  // Bytes already in the file's encoding and line ends, as they are.
  void WriteBytes(const unsigned char* bytes, size_t size);
  // Where the threads of a large content's TWriteBehind come from (else
  // std::thread); where none can be had, the writing stays on this thread.
  void WriteBehindWith(TStartWriter start);
  // Writes the rest and carries the file's owner and permission bits over:
  // all but the flush; no Write after it.
  void Complete();
  // Completes unless that is done, and flushes; afterwards only Replace is
  // left to do.
  void Finish();
  // Puts the new content in place of the file; with Loaded only over the
  // file Loaded was taken of, checked as one step with the rename.
  void Replace(const plat::TFileStamp* loaded = nullptr);
  // Finish and Replace.
  void Commit();

 private:
  class TSink;
  std::unique_ptr<TSink> FSink;
  TTextEncoder FEncoder;
  bool FComplete = false;
};

// After the writer's Finish (or its flush elsewhere): puts its content in
// place of its file unless the file was changed or replaced since Loaded was
// taken (checked as one step with the rename, for every run of the program):
// the other process's content is kept then, and it throws tw::EInOutError.
void ReplaceUnlessChanged(TTextWriter& writer, const plat::TFileStamp& loaded);

// Saves as SaveTextFile does, but only over the file that Loaded was taken
// from: a file another process changed or replaced since then (its stamp
// differs right before the rename) keeps the other's content, and the save
// throws tw::EInOutError.
void SaveTextFileOver(plat::TFileSystem& files, const plat::TFileRef& file,
                      std::u16string_view text, TTextEncoding encoding,
                      const plat::TFileStamp& loaded, TLineEnd lineEnd = TLineEnd::CrLf);

// Writes Text (in Text form) to the file in Encoding, mark first, its lines
// ended by LineEnd, as TTextWriter does.
void SaveTextFile(plat::TFileSystem& files, const plat::TFileRef& file, std::u16string_view text,
                  TTextEncoding encoding, TLineEnd lineEnd = TLineEnd::CrLf);

}  // namespace tw
