// A file system for tests of failed saves: the system's files, with the Nth
// write, the flush or the rename of a replacement file failing on request,
// the flush of the Nth replacement file failing or slow, no descriptor left
// for a file once, or a listing that throws.
#pragma once

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
  int Writes = 0;        // writes of saved content so far, where FailWriteAt is set
  int Replacements = 0;  // replacement files made so far
  // Runs once a replacement file is on the disk, before it takes the
  // target's place: where another process may still change the target.
  std::function<void()> AfterFlush;
  // Faults of one file only: the replacement file of the file whose path
  // ends with FaultyName (every file's when it is empty).
  std::u16string FaultyName;
  // Writes fail once this many bytes are in the replacement file, the part
  // below it written first, as on a disk that is full (-1: never).
  int64_t FailAfterBytes = -1;
  bool FailCommit = false;      // carrying the owner and permission bits over fails
  bool FailNamedFlush = false;  // flushing fails
  // Putting a part on the disk while it is written fails; so that it is
  // tried, its writes past 9 MB wait until it was.
  bool FailNamedWriteOut = false;
  bool FailNamedRename = false;  // putting it in place fails
  // Runs before a file is opened for reading, with its path: where another
  // process may remove the file or its folder between the listing and the read.
  std::function<void(const std::u16string& path)> BeforeOpen;
  // Where the file named FaultyName finds no descriptor left once, as a
  // process at its limit of open files does: making its replacement file, or
  // its rename (which opens the old file to lock it).
  enum TStep { Never, AtCreate, AtRename } NoDescriptorAt = Never;
  // Runs before a folder of the walk is opened for its listing, with its
  // path: a test throws there what the listing is to throw.
  std::function<void(const std::u16string& folder)> BeforeList;

  TFaultyFiles() = default;
  TFaultyFiles(int failWriteAt, bool failFlush, bool failRename)
      : FailWriteAt(failWriteAt), FailFlush(failFlush), FailRename(failRename) {}

  std::unique_ptr<plat::TReadFile> OpenForReading(const plat::TFileRef& file) override {
    if (BeforeOpen) BeforeOpen(file.Path);
    return plat::SystemFiles().OpenForReading(file);
  }
  std::unique_ptr<plat::TReplacementFile> CreateReplacement(const plat::TFileRef& file) override {
    const bool named =
        FaultyName.empty() || (file.Path.size() >= FaultyName.size() &&
                               file.Path.compare(file.Path.size() - FaultyName.size(),
                                                 FaultyName.size(), FaultyName) == 0);
    if (named && NoDescriptorAt == AtCreate) NoDescriptorLeft();
    return std::make_unique<TReplacement>(*this, plat::SystemFiles().CreateReplacement(file),
                                          ++Replacements, named);
  }
  plat::TFileStamp Stamp(const plat::TFileRef& file) override {
    return plat::SystemFiles().Stamp(file);
  }
  std::shared_ptr<const plat::TFolder> OpenFolder(const std::u16string& path) override {
    if (BeforeList) BeforeList(path);
    return plat::SystemFiles().OpenFolder(path);
  }
  std::shared_ptr<const plat::TFolder> OpenSubfolder(const plat::TFolder& parent,
                                                     const std::u16string& path,
                                                     std::u16string_view name) override {
    if (BeforeList) BeforeList(path);
    return plat::SystemFiles().OpenSubfolder(parent, path, name);
  }
  std::vector<plat::TDirEntry> ListDirectory(const plat::TFolder& folder, std::u16string_view mask,
                                             plat::TMaskMatcher matcher) override {
    return plat::SystemFiles().ListDirectory(folder, mask, matcher);
  }
  plat::TAttributes MakeWritable(const plat::TFileRef& file) override {
    return plat::SystemFiles().MakeWritable(file);
  }
  void RestoreAttributes(const plat::TFileRef& file, const plat::TAttributes& saved) override {
    plat::SystemFiles().RestoreAttributes(file, saved);
  }

 private:
  class TReplacement : public plat::TReplacementFile {
   public:
    TReplacement(TFaultyFiles& owner, std::unique_ptr<plat::TReplacementFile> real, int number,
                 bool named = false)
        : FOwner(owner), FReal(std::move(real)), FNumber(number), FNamed(named) {}
    void Write(const void* data, size_t count) override {
      // Counted only where asked for: a run writes on several threads.
      if (FOwner.FailWriteAt != 0 && ++FOwner.Writes == FOwner.FailWriteAt)
        throw tw::EInOutError("Die Datei kann nicht geschrieben werden");
      if (FNamed && FOwner.FailAfterBytes >= 0 &&
          FWritten + static_cast<int64_t>(count) > FOwner.FailAfterBytes) {
        const size_t room = static_cast<size_t>(FOwner.FailAfterBytes - FWritten);
        if (room > 0) FReal->Write(data, room);
        FWritten += static_cast<int64_t>(room);
        throw tw::EInOutError("Die Datei kann nicht geschrieben werden: kein Platz mehr");
      }
      if (FNamed && FOwner.FailNamedWriteOut && FWritten > (9 << 20)) {
        std::unique_lock<std::mutex> l(FOutLock);
        FOutTried.wait(l, [this] { return FOut; });
      }
      FReal->Write(data, count);
      FWritten += static_cast<int64_t>(count);
    }
    void Commit() override {
      if (FNamed && FOwner.FailCommit)
        throw tw::EInOutError("Die Rechte der Datei können nicht übernommen werden");
      FReal->Commit();
    }
    void WriteOut() override {
      if (FNamed && FOwner.FailNamedWriteOut) {
        {
          const std::lock_guard<std::mutex> l(FOutLock);
          FOut = true;
        }
        FOutTried.notify_all();
        throw tw::EInOutError("Die Datei kann nicht auf den Datenträger geschrieben werden");
      }
      FReal->WriteOut();
    }
    void Flush() override {
      if (FOwner.DelayFlushAt == FNumber) usleep(FOwner.DelayFlushMs * 1000);
      if (FOwner.FailFlush || FOwner.FailFlushAt == FNumber || (FNamed && FOwner.FailNamedFlush))
        throw tw::EInOutError("Die Datei kann nicht auf den Datenträger geschrieben werden");
      FReal->Flush();
      if (FOwner.AfterFlush) FOwner.AfterFlush();
    }
    void Replace(const plat::TFileStamp* loaded) override {
      if (FOwner.FailRename || (FNamed && FOwner.FailNamedRename))
        throw tw::EInOutError("Die Datei kann nicht ersetzt werden");
      if (FNamed && FOwner.NoDescriptorAt == AtRename) FOwner.NoDescriptorLeft();
      FReal->Replace(loaded);
    }

   private:
    TFaultyFiles& FOwner;
    std::unique_ptr<plat::TReplacementFile> FReal;
    int FNumber;  // among the replacement files made
    bool FNamed;  // the file whose faults are asked for
    int64_t FWritten = 0;
    std::mutex FOutLock;
    std::condition_variable FOutTried;
    bool FOut = false;  // a write-out was tried
  };

  void NoDescriptorLeft() {
    NoDescriptorAt = Never;
    throw tw::EOutOfResources("Die Datei kann nicht geöffnet werden: zu viele offene Dateien");
  }
};

}  // namespace twtest
