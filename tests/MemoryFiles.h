// A file system in memory for tests without a disk: files and folders by
// path, listings that fail, throw or wait on request, attributes, counts of
// what was opened and created, and failures of a replacement file's steps on
// request. Safe to use from several threads at once, as a run does.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "TwErrors.h"
#include "platform/FileContent.h"
#include "platform/PathVolume.h"

namespace twtest {

class TMemoryFiles : public plat::TFileSystem {
 public:
  std::map<std::u16string, std::string> Files;
  // Folders by their path with its final delimiter; Put adds a file's folders.
  std::set<std::u16string> Folders;
  // Files that a listing shows as reached through a link.
  std::set<std::u16string> Links;
  int Reads = 0;         // files opened for reading
  int Replacements = 0;  // replacement files created
  int Open = 0;          // replacement files not removed yet
  int Placed = 0;        // replacement files put in place and not let go yet
  int Flushes = 0;       // replacement files flushed
  int Listings = 0;      // folders listed
  int Sections = 0;      // files made writable and not set back yet
  bool FailCreate = false, FailWrite = false, FailFlush = false, FailReplace = false;
  // The code page of files without a mark; none: Windows-1252.
  const tw::TCodePage* CodePage = nullptr;

  // What the listing of a folder does instead of listing it.
  enum TListFault {
    CannotOpen,    // the folder cannot be opened: it counts as empty
    NoDescriptor,  // tw::EOutOfResources, as at the limit of open files
    NoMemory,      // std::bad_alloc
    Throws,        // tw::EInOutError
  };
  struct TFault {
    TListFault Fault;
    int Times = 1;  // how many listings of the folder meet it; -1: every one
  };
  std::map<std::u16string, TFault> ListFaults;
  // Runs before a folder is listed, with its path, unlocked: a test may wait
  // there for a handshake or throw.
  std::function<void(const std::u16string& folder)> BeforeList;

  // Changes the file's content and its stamp; its folders come into being.
  void Put(const std::u16string& path, std::string bytes) {
    std::lock_guard<std::recursive_mutex> l(FLock);
    Files[path] = std::move(bytes);
    ++FVersion[path];
    for (size_t at = 0; at < path.size(); ++at)
      if (plat::IsPathDelimiter(path[at])) Folders.insert(path.substr(0, at + 1));
  }

  std::unique_ptr<plat::TReadFile> OpenForReading(const plat::TFileRef& file) override {
    std::lock_guard<std::recursive_mutex> l(FLock);
    const auto it = Files.find(file.Path);
    if (it == Files.end()) throw tw::EInOutError("Die Datei kann nicht geöffnet werden");
    ++Reads;
    return std::make_unique<TReader>(it->second, Stamp(file));
  }
  std::unique_ptr<plat::TReplacementFile> CreateReplacement(const plat::TFileRef& file) override {
    std::lock_guard<std::recursive_mutex> l(FLock);
    if (FailCreate) throw tw::EInOutError("Die temporäre Datei kann nicht angelegt werden");
    ++Replacements;
    return std::make_unique<TReplacement>(*this, file.Path);
  }
  const tw::TCodePage* NoMarkCodePage() override { return CodePage; }
  plat::TFileStamp Stamp(const plat::TFileRef& file) override {
    std::lock_guard<std::recursive_mutex> l(FLock);
    plat::TFileStamp s;
    const auto it = Files.find(file.Path);
    if (it == Files.end()) return s;
    s.Known = true;
    s.Size = static_cast<int64_t>(it->second.size());
    s.ChangedNs = FVersion[file.Path];
    return s;
  }

  std::shared_ptr<const plat::TFolder> OpenFolder(const std::u16string& path) override {
    std::lock_guard<std::recursive_mutex> l(FLock);
    if (Folders.count(path) == 0) return nullptr;
    return std::make_shared<const TFolder>(path);
  }
  std::shared_ptr<const plat::TFolder> OpenSubfolder(const plat::TFolder&,
                                                     const std::u16string& path,
                                                     std::u16string_view) override {
    return OpenFolder(path);
  }
  // The entries in reverse name order: the walk must put them in its own.
  std::vector<plat::TDirEntry> ListDirectory(const plat::TFolder& folder, std::u16string_view mask,
                                             plat::TMaskMatcher matcher) override {
    const std::u16string& path = static_cast<const TFolder&>(folder).Path;
    if (BeforeList) BeforeList(path);
    std::lock_guard<std::recursive_mutex> l(FLock);
    ++Listings;
    const auto fault = ListFaults.find(path);
    if (fault != ListFaults.end() && fault->second.Times != 0) {
      if (fault->second.Times > 0) --fault->second.Times;
      switch (fault->second.Fault) {
        case CannotOpen:
          return {};
        case NoDescriptor:
          throw tw::EOutOfResources(
              "Der Ordner kann nicht geöffnet werden: zu viele offene Dateien");
        case NoMemory:
          throw std::bad_alloc();
        case Throws:
          throw tw::EInOutError("Der Ordner kann nicht gelesen werden");
      }
    }
    std::vector<plat::TDirEntry> entries;
    for (const auto& [file, bytes] : Files) {
      const std::u16string_view name = InFolder(file, path, false);
      if (name.empty()) continue;
      plat::TDirEntry e;
      e.Name = std::u16string(name);
      e.IsFile = true;
      e.Matches = matcher(name, mask);
      e.Link = Links.count(file) != 0;
      entries.push_back(e);
    }
    for (const std::u16string& sub : Folders) {
      const std::u16string_view name = InFolder(sub, path, true);
      if (name.empty()) continue;
      plat::TDirEntry e;
      e.Name = std::u16string(name);
      e.IsDirectory = true;
      entries.push_back(e);
    }
    std::reverse(entries.begin(), entries.end());
    return entries;
  }

  // Every file is writable in memory: its attributes are only counted.
  plat::TAttributes MakeWritable(const plat::TFileRef& file) override {
    std::lock_guard<std::recursive_mutex> l(FLock);
    plat::TAttributes a;
    const auto it = Files.find(file.Path);
    ++Sections;
    if (it == Files.end()) return a;
    a.Known = true;
    a.Size = static_cast<int64_t>(it->second.size());
    return a;
  }
  void RestoreAttributes(const plat::TFileRef&, const plat::TAttributes&) override {
    std::lock_guard<std::recursive_mutex> l(FLock);
    --Sections;
  }

 private:
  class TFolder : public plat::TFolder {
   public:
    explicit TFolder(std::u16string path) : Path(std::move(path)) {}
    const std::u16string Path;
  };

  // The name of Path in Folder when it lies right there (a folder's path ends
  // with its delimiter); empty otherwise.
  static std::u16string_view InFolder(const std::u16string& path, const std::u16string& folder,
                                      bool isFolder) {
    const size_t end = path.size() - (isFolder ? 1 : 0);
    if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return {};
    const std::u16string_view name =
        std::u16string_view(path).substr(folder.size(), end - folder.size());
    for (char16_t c : name)
      if (plat::IsPathDelimiter(c)) return {};
    return name;
  }

  class TReader : public plat::TReadFile {
   public:
    TReader(std::string bytes, const plat::TFileStamp& stamp)
        : FBytes(std::move(bytes)), FStamp(stamp) {}
    uint64_t Size() const override { return FBytes.size(); }
    plat::TFileStamp Stamp() const override { return FStamp; }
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
    plat::TFileStamp FStamp;
    size_t FPos = 0;
  };

  class TReplacement : public plat::TReplacementFile {
   public:
    TReplacement(TMemoryFiles& owner, std::u16string path) : FOwner(owner), FPath(std::move(path)) {
      ++FOwner.Open;
    }
    // A replacement file in place is no temporary file any more.
    ~TReplacement() override {
      std::lock_guard<std::recursive_mutex> l(FOwner.FLock);
      if (FReplaced) {
        --FOwner.Placed;
      } else {
        --FOwner.Open;
      }
    }
    void Write(const void* data, size_t count) override {
      if (FOwner.FailWrite) throw tw::EInOutError("Die Datei kann nicht geschrieben werden");
      FBytes.append(static_cast<const char*>(data), count);
    }
    void Commit() override {}
    void Flush() override {
      if (FOwner.FailFlush)
        throw tw::EInOutError("Die Datei kann nicht auf den Datenträger geschrieben werden");
      std::lock_guard<std::recursive_mutex> l(FOwner.FLock);
      ++FOwner.Flushes;
    }
    void Replace(const plat::TFileStamp* loaded) override {
      std::lock_guard<std::recursive_mutex> l(FOwner.FLock);
      if (FOwner.FailReplace) throw tw::EInOutError("Die Datei kann nicht ersetzt werden");
      if (loaded != nullptr && !plat::SameContent(*loaded, FOwner.Stamp(FPath)))
        throw tw::EInOutError("Die Datei wurde inzwischen von anderer Seite geändert");
      FOwner.Put(FPath, FBytes);
      --FOwner.Open;
      ++FOwner.Placed;
      FReplaced = true;
    }

   private:
    TMemoryFiles& FOwner;
    std::u16string FPath;
    std::string FBytes;
    bool FReplaced = false;
  };

  std::recursive_mutex FLock;
  std::map<std::u16string, int64_t> FVersion;
};

}  // namespace twtest
