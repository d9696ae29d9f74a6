// A file system for tests of failed saves: the system's files, with the Nth
// write, the flush or the rename of a replacement file failing on request,
// or the flush of the Nth replacement file failing or slow.
#pragma once

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "TwErrors.h"
#include "platform/FileContent.h"

namespace twtest {

class TFaultyFiles : public plat::TFileSystem {
 public:
  int FailWriteAt = 0;      // the Nth write of saved content fails (1-based; 0: none)
  bool FailFlush = false;   // flushing the replacement file fails
  bool FailRename = false;  // putting it in place fails
  int FailFlushAt = 0;      // flushing the Nth replacement file fails (1-based; 0: none)
  int DelayFlushAt = 0;     // flushing the Nth replacement file takes DelayFlushMs longer
  int DelayFlushMs = 0;
  int Writes = 0;        // writes of saved content so far
  int Replacements = 0;  // replacement files made so far
  // Runs once a replacement file is on the disk, before it takes the
  // target's place: where another process may still change the target.
  std::function<void()> AfterFlush;
  // Runs before a file is opened for reading, with its path.
  std::function<void(const std::u16string& path)> BeforeOpen;

  TFaultyFiles() = default;
  TFaultyFiles(int failWriteAt, bool failFlush, bool failRename)
      : FailWriteAt(failWriteAt), FailFlush(failFlush), FailRename(failRename) {}

  std::unique_ptr<plat::TReadFile> OpenForReading(const plat::TFileRef& file) override {
    if (BeforeOpen) BeforeOpen(file.Path);
    return plat::SystemFiles().OpenForReading(file);
  }
  std::unique_ptr<plat::TReplacementFile> CreateReplacement(const plat::TFileRef& file) override {
    return std::make_unique<TReplacement>(*this, plat::SystemFiles().CreateReplacement(file),
                                          ++Replacements);
  }
  plat::TFileStamp Stamp(const plat::TFileRef& file) override {
    return plat::SystemFiles().Stamp(file);
  }

 private:
  class TReplacement : public plat::TReplacementFile {
   public:
    TReplacement(TFaultyFiles& owner, std::unique_ptr<plat::TReplacementFile> real, int number)
        : FOwner(owner), FReal(std::move(real)), FNumber(number) {}
    void Write(const void* data, size_t count) override {
      if (++FOwner.Writes == FOwner.FailWriteAt)
        throw tw::EInOutError("Die Datei kann nicht geschrieben werden");
      FReal->Write(data, count);
    }
    void Commit() override { FReal->Commit(); }
    void Flush() override {
      if (FOwner.DelayFlushAt == FNumber) usleep(FOwner.DelayFlushMs * 1000);
      if (FOwner.FailFlush || FOwner.FailFlushAt == FNumber)
        throw tw::EInOutError("Die Datei kann nicht auf den Datenträger geschrieben werden");
      FReal->Flush();
      if (FOwner.AfterFlush) FOwner.AfterFlush();
    }
    void Replace() override {
      if (FOwner.FailRename) throw tw::EInOutError("Die Datei kann nicht ersetzt werden");
      FReal->Replace();
    }

   private:
    TFaultyFiles& FOwner;
    std::unique_ptr<plat::TReplacementFile> FReal;
    int FNumber;  // among the replacement files made
  };
};

}  // namespace twtest
