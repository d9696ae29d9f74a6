// Text files over the platform's files: a source that reads a file in pieces
// of one buffer, and a sink that writes into the replacement file.
#include "TwTextFile.h"

#include <cstring>
#include <system_error>

#include "TwErrors.h"

namespace tw {

namespace {

class TFileSource : public TByteSource {
 public:
  // Small files are read whole; larger ones in pieces of one buffer, so that
  // no fresh memory of the file's size is needed besides the text.
  static constexpr size_t kPiece = 1 << 20;
  explicit TFileSource(plat::TReadFile& file) : FFile(file) {
    FExpected = static_cast<size_t>(file.Size());
    FCap = FExpected + 1 < kPiece ? FExpected + 1 : kPiece;  // +1: the end shows in one read
    if (FCap < 64) FCap = 64;
    FBuf.reset(new unsigned char[FCap]);
    FData = FBuf.get();
    // The text of a file is a buffer of its size, touched for the first time.
    FHint = &plat::AdviseLargeBuffer;
    // Freshly opened: already at the start, no seek needed.
    FSize = 0;
    FEnded = false;
    Fill();
  }
  void Next(size_t keep) override {
    std::memmove(FBuf.get(), FBuf.get() + FSize - keep, keep);
    FSize = keep;
    Fill();
  }
  void Rewind() override {
    FFile.Rewind();
    FSize = 0;
    FEnded = false;
    Fill();
  }

 private:
  void Fill() {
    while (FSize < FCap) {
      const size_t r = FFile.Read(FBuf.get() + FSize, FCap - FSize);
      if (r == 0) {
        FEnded = true;
        return;
      }
      FSize += r;
      // A short read that reaches the size the file had when opened is its
      // end: no second read just to see zero bytes.
      if (FSize < FCap && FSize == FExpected) {
        FEnded = true;
        return;
      }
    }
  }
  plat::TReadFile& FFile;
  size_t FExpected = 0;
  size_t FCap;
  std::unique_ptr<unsigned char[]> FBuf;
};

}  // namespace

void LoadTextFile(plat::TFileSystem& files, const plat::TFileRef& file, std::u16string& text,
                  TTextEncoding& encoding, bool refuseNul, TLineEnd* lineEnd) {
  const std::unique_ptr<plat::TReadFile> f = files.OpenForReading(file);
  TFileSource src(*f);
  DecodeSource(src, plat::NoMarkRule(), text, encoding, refuseNul, files.NoMarkCodePage(),
               plat::LineEndRule(), lineEnd);
}

TTextEncoding ReadTextPieces(plat::TFileSystem& files, const plat::TFileRef& file,
                             TTextPieces& pieces, const TTextEncoding* expected, bool refuseNul) {
  const std::unique_ptr<plat::TReadFile> f = files.OpenForReading(file);
  return ReadTextPieces(*f, files.NoMarkCodePage(), pieces, expected, refuseNul);
}

TTextEncoding ReadTextPieces(plat::TReadFile& file, const TCodePage* codePage, TTextPieces& pieces,
                             const TTextEncoding* expected, bool refuseNul) {
  TFileSource src(file);
  return DecodePieces(src, plat::NoMarkRule(), pieces, expected, refuseNul, codePage,
                      plat::LineEndRule());
}

uint64_t ReadFileBytes(plat::TFileSystem& files, const plat::TFileRef& file, uint64_t limit,
                       std::string& bytes) {
  const std::unique_ptr<plat::TReadFile> f = files.OpenForReading(file);
  return ReadFileBytes(*f, limit, bytes);
}

uint64_t ReadFileBytes(plat::TReadFile& file, uint64_t limit, std::string& bytes) {
  const uint64_t size = file.Size();
  bytes.clear();
  if (size > limit) return size;
  // One byte more than the size, so that one read shows the end.
  bytes.resize(static_cast<size_t>(size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == bytes.size()) bytes.resize(bytes.size() * 2);  // it grew since it was opened
    const size_t r = file.Read(bytes.data() + got, bytes.size() - got);
    if (r == 0) break;
    got += r;
    if (got < bytes.size() && got == size) break;
  }
  bytes.resize(got);
  return got;
}

TWriteBehind::TWriteBehind(plat::TReplacementFile& file, const TStartWriter& start,
                           uint64_t written)
    : FFile(file), FWritten(written) {
  // Every buffer there can be fits from the start: the threads allocate
  // nothing, so that the process needs no memory arena of its own for them.
  FPending.reserve(kBuffers + 1);
  FFree.reserve(kBuffers + 1);
  FWriter = start([this] { WriteLoop(); });
  try {
    FWriterOut = start([this] { WriteOutLoop(); });
  } catch (const std::system_error&) {
  }
}

TWriteBehind::~TWriteBehind() {
  Stop();
}

void TWriteBehind::Stop() {
  {
    const std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
  }
  FChanged.notify_all();
  if (FWriter.joinable()) FWriter.join();
  if (FWriterOut.joinable()) FWriterOut.join();
}

std::unique_ptr<unsigned char[]> TWriteBehind::Empty() {
  std::unique_lock<std::mutex> lock(FLock);
  FChanged.wait(lock, [this] { return FError || !FFree.empty() || FMade < kBuffers; });
  if (FError) std::rethrow_exception(FError);
  if (FFree.empty()) {
    ++FMade;
    return std::unique_ptr<unsigned char[]>(
        new unsigned char[TByteSink::kSize + TByteSink::kSlack]);
  }
  std::unique_ptr<unsigned char[]> buffer = std::move(FFree.back());
  FFree.pop_back();
  return buffer;
}

void TWriteBehind::Write(std::unique_ptr<unsigned char[]> full, size_t size) {
  {
    const std::lock_guard<std::mutex> lock(FLock);
    FPending.push_back(TFull{std::move(full), size});
  }
  FChanged.notify_all();
}

void TWriteBehind::Finish() {
  {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [this] { return FError || (FPending.empty() && !FBusy); });
  }
  Stop();
  if (FError) std::rethrow_exception(FError);
}

void TWriteBehind::WriteLoop() {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    FChanged.wait(lock, [this] { return FStop || !FPending.empty(); });
    // Once stopped, or after a failure, nothing more is written.
    if (FStop || FError) return;
    TFull full = std::move(FPending.front());
    FPending.erase(FPending.begin());
    FBusy = true;
    lock.unlock();
    std::exception_ptr error;
    try {
      FFile.Write(full.Bytes.get(), full.Size);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    FBusy = false;
    if (error && !FError) FError = error;
    FWritten += full.Size;
    FFree.push_back(std::move(full.Bytes));
    FChanged.notify_all();
  }
}

void TWriteBehind::WriteOutLoop() {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    FChanged.wait(lock, [this] { return FStop || FError || FWritten - FOut >= kWriteOutBytes; });
    // The rest is the flush's.
    if (FStop || FError) return;
    const uint64_t written = FWritten;
    lock.unlock();
    std::exception_ptr error;
    try {
      FFile.WriteOut();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    FOut = written;
    // A failure a write-out saw is not told again by the flush.
    if (error && !FError) FError = error;
    FChanged.notify_all();
  }
}

namespace {

std::thread StartWriterThread(std::function<void()> body) {
  return std::thread(std::move(body));
}

}  // namespace

// The saved bytes go into the replacement file, or are kept until it is there.
class TTextWriter::TSink : public TByteSink {
 public:
  // A new content that grows past this many bytes is written behind: that
  // of a file read in pieces, in its turn; the files taken up ahead have
  // their threads already.
  static constexpr uint64_t kBehindBytes = 4 << 20;
  std::unique_ptr<plat::TReplacementFile> File;
  TStartWriter Start = StartWriterThread;
  void Open(plat::TFileSystem& files, const plat::TFileRef& file) {
    File = files.CreateReplacement(file);
    std::string held;
    held.swap(FHeld);
    if (!held.empty()) File->Write(held.data(), held.size());
    FWritten = held.size();
  }
  // Every byte drained is in the file; no Drain after it.
  void Written() {
    if (!FBehind) return;
    const std::unique_ptr<TWriteBehind> behind = std::move(FBehind);
    behind->Finish();
  }

 protected:
  void Drain(const unsigned char* data, size_t size) override {
    if (!File) {
      FHeld.append(reinterpret_cast<const char*>(data), size);
      return;
    }
    if (!FBehind && FWritten >= kBehindBytes && !FAlone) {
      try {
        FBehind = std::make_unique<TWriteBehind>(*File, Start, FWritten);
      } catch (const std::system_error&) {
        FAlone = true;  // no thread to be had: this one writes
      }
    }
    if (FBehind) {
      std::unique_ptr<unsigned char[]> empty = FBehind->Empty();
      FBehind->Write(Exchange(std::move(empty)), size);
    } else {
      File->Write(data, size);
      FWritten += size;
    }
  }

 private:
  std::string FHeld;
  uint64_t FWritten = 0;  // into the file on this thread
  bool FAlone = false;
  std::unique_ptr<TWriteBehind> FBehind;  // goes before File
};

TTextWriter::TTextWriter(TTextEncoding encoding, const TCodePage* codePage, TLineEnd lineEnd)
    : FSink(std::make_unique<TSink>()), FEncoder(encoding, *FSink, codePage, lineEnd) {}

TTextWriter::TTextWriter(plat::TFileSystem& files, const plat::TFileRef& file,
                         TTextEncoding encoding, TLineEnd lineEnd)
    : TTextWriter(encoding, files.NoMarkCodePage(), lineEnd) {
  Open(files, file);
}

TTextWriter::~TTextWriter() = default;

void TTextWriter::Open(plat::TFileSystem& files, const plat::TFileRef& file) {
  FSink->Open(files, file);
}

void TTextWriter::Write(std::u16string_view text) {
  FEncoder.Write(text);
}

void TTextWriter::WriteBytes(const unsigned char* bytes, size_t size) {
  FEncoder.WriteBytes(bytes, size);
}

void TTextWriter::WriteBehindWith(TStartWriter start) {
  FSink->Start = std::move(start);
}

void TTextWriter::Complete() {
  if (FComplete) return;
  FEncoder.Finish();
  FSink->Flush();
  FSink->Written();
  // The encoder's buffer stays with the thread that encoded the file: a
  // file taken up ahead is put in place by another.
  FSink->Release();
  FSink->File->Commit();
  FComplete = true;
}

void TTextWriter::Finish() {
  Complete();
  FSink->File->Flush();
}

void TTextWriter::Replace(const plat::TFileStamp* loaded) {
  FSink->File->Replace(loaded);
}

void TTextWriter::Commit() {
  Finish();
  Replace();
}

void SaveTextFileOver(plat::TFileSystem& files, const plat::TFileRef& file,
                      std::u16string_view text, TTextEncoding encoding,
                      const plat::TFileStamp& loaded, TLineEnd lineEnd) {
  TTextWriter writer(files, file, encoding, lineEnd);
  writer.Write(text);
  writer.Finish();
  ReplaceUnlessChanged(writer, loaded);
}

void ReplaceUnlessChanged(TTextWriter& writer, const plat::TFileStamp& loaded) {
  if (!loaded.Known) throw EInOutError("Die Datei wurde inzwischen von anderer Seite geändert");
  writer.Replace(&loaded);
}

void SaveTextFile(plat::TFileSystem& files, const plat::TFileRef& file, std::u16string_view text,
                  TTextEncoding encoding, TLineEnd lineEnd) {
  TTextWriter writer(files, file, encoding, lineEnd);
  writer.Write(text);
  writer.Commit();
}

}  // namespace tw
