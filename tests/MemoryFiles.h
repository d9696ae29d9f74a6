// A file system in memory for tests without a disk: files by path, counts of
// what was opened and created, and failures of a replacement file's steps on
// request.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "TwErrors.h"
#include "platform/FileContent.h"

namespace twtest {

class TMemoryFiles : public plat::TFileSystem {
 public:
  std::map<std::u16string, std::string> Files;
  int Reads = 0;         // files opened for reading
  int Replacements = 0;  // replacement files created
  int Open = 0;          // replacement files not removed yet
  bool FailCreate = false, FailWrite = false, FailFlush = false, FailReplace = false;
  // The code page of files without a mark; none: Windows-1252.
  const tw::TCodePage* CodePage = nullptr;

  // Changes the file's content and its stamp.
  void Put(const std::u16string& path, std::string bytes) {
    Files[path] = std::move(bytes);
    ++FVersion[path];
  }

  std::unique_ptr<plat::TReadFile> OpenForReading(const plat::TFileRef& file) override {
    const auto it = Files.find(file.Path);
    if (it == Files.end()) throw tw::EInOutError("Die Datei kann nicht geöffnet werden");
    ++Reads;
    return std::make_unique<TReader>(it->second);
  }
  std::unique_ptr<plat::TReplacementFile> CreateReplacement(const plat::TFileRef& file) override {
    if (FailCreate) throw tw::EInOutError("Die temporäre Datei kann nicht angelegt werden");
    ++Replacements;
    return std::make_unique<TReplacement>(*this, file.Path);
  }
  const tw::TCodePage* NoMarkCodePage() override { return CodePage; }
  plat::TFileStamp Stamp(const plat::TFileRef& file) override {
    plat::TFileStamp s;
    const auto it = Files.find(file.Path);
    if (it == Files.end()) return s;
    s.Known = true;
    s.Size = static_cast<int64_t>(it->second.size());
    s.ChangedNs = FVersion[file.Path];
    return s;
  }

 private:
  class TReader : public plat::TReadFile {
   public:
    explicit TReader(std::string bytes) : FBytes(std::move(bytes)) {}
    uint64_t Size() const override { return FBytes.size(); }
    size_t Read(void* to, size_t count) override {
      // Short reads now and then, as a system may give them.
      const size_t n = std::min({count, FBytes.size() - FPos, size_t{4093}});
      std::memcpy(to, FBytes.data() + FPos, n);
      FPos += n;
      return n;
    }
    void Rewind() override { FPos = 0; }

   private:
    std::string FBytes;
    size_t FPos = 0;
  };

  class TReplacement : public plat::TReplacementFile {
   public:
    TReplacement(TMemoryFiles& owner, std::u16string path) : FOwner(owner), FPath(std::move(path)) {
      ++FOwner.Open;
    }
    ~TReplacement() override { --FOwner.Open; }
    void Write(const void* data, size_t count) override {
      if (FOwner.FailWrite) throw tw::EInOutError("Die Datei kann nicht geschrieben werden");
      FBytes.append(static_cast<const char*>(data), count);
    }
    void Commit() override {}
    void Flush() override {
      if (FOwner.FailFlush)
        throw tw::EInOutError("Die Datei kann nicht auf den Datenträger geschrieben werden");
    }
    void Replace(const plat::TFileStamp* loaded) override {
      if (FOwner.FailReplace) throw tw::EInOutError("Die Datei kann nicht ersetzt werden");
      if (loaded != nullptr && !plat::SameContent(*loaded, FOwner.Stamp(FPath)))
        throw tw::EInOutError("Die Datei wurde inzwischen von anderer Seite geändert");
      FOwner.Put(FPath, FBytes);
    }

   private:
    TMemoryFiles& FOwner;
    std::u16string FPath;
    std::string FBytes;
  };

  std::map<std::u16string, int64_t> FVersion;
};

}  // namespace twtest
