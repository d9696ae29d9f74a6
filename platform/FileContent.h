// File content as bytes: reading a regular file in pieces, its stamp, and the
// replacement file that takes its place; how files without a mark are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TwTextEncoding.h"
#include "platform/Attributes.h"
#include "platform/DirSearch.h"

namespace tw {
class TCodePage;
}

namespace plat {

// The code page files without a mark are in, where the platform has one of
// its own (not Windows-1252, not UTF-8); null where the codecs' own
// Windows-1252 serves. Made once, kept for the whole run.
const tw::TCodePage* AnsiCodePage();

// Where the platform found a file, through links, the first time it looked
// for it; of the platform's own kind.
class TFileTarget {
 public:
  virtual ~TFileTarget() = default;
};

// Names a file: its full path, and where the walk holds its folder open,
// that folder and the file's name in it (then the platform uses those
// instead of the path, which may be longer than the system takes).
struct TFileRef {
  TFileRef(const std::u16string& path) : Path(path) {}  // NOLINT: a path names a file as it is
  TFileRef(const std::u16string& path, std::shared_ptr<const TFolder> folder,
           std::u16string_view name)
      : Path(path), Folder(std::move(folder)), Name(name) {}
  const std::u16string& Path;
  std::shared_ptr<const TFolder> Folder;
  std::u16string_view Name;
  // Set by the platform when it first looks for the file: from then on the
  // stamp, the reading and the save all go to the file found then, whatever
  // the name or a link leads to later. One thread at a time uses a reference.
  mutable std::shared_ptr<const TFileTarget> Target;
};

// What tells whether a file is still the one seen before. Known is false
// when it could not be found.
struct TFileStamp {
  bool Known = false;
  uint64_t Volume = 0, FileId = 0;
  int64_t Size = 0;
  int64_t ModifiedNs = 0, ChangedNs = 0;  // times in nanoseconds of the platform's epoch
  uint64_t Links = 0;                     // names of the file; 0 where not told
  bool operator==(const TFileStamp&) const = default;
};

// Whether a file whose stamp was Loaded and is Now still holds what it held
// then: the same file with the same size and modification time, and the same
// change time unless its link count changed. Saving another name of a file
// (a hard link) moves its link count and its change time, not its content.
inline bool SameContent(const TFileStamp& loaded, const TFileStamp& now) {
  if (!loaded.Known || !now.Known) return false;
  TFileStamp same = now;
  if (now.Links != loaded.Links) same.ChangedNs = loaded.ChangedNs;
  same.Links = loaded.Links;
  return same == loaded;
}

// A regular file open for reading; other processes may read it meanwhile.
class TReadFile {
 public:
  virtual ~TReadFile() = default;
  // The size in bytes when it was opened.
  virtual uint64_t Size() const = 0;
  // The stamp of the file open here, taken when it was opened: what is read
  // from it is as new as that or newer.
  virtual TFileStamp Stamp() const = 0;
  // Up to Count bytes from the current position; 0 at the end. Throws
  // tw::EInOutError.
  virtual size_t Read(void* to, size_t count) = 0;
  // Back to the first byte. Throws tw::EInOutError.
  virtual void Rewind() = 0;
};

// A temporary file beside the link-resolved target, which takes the target's
// place once complete; removed when destroyed unless Replace succeeded. The
// steps run in this order: Write as often as needed, Commit, Flush, Replace.
// Every step throws tw::EInOutError.
class TReplacementFile {
 public:
  virtual ~TReplacementFile() = default;
  virtual void Write(const void* data, size_t count) = 0;
  // Carries the target's owner, group and permission bits over (as far as
  // allowed); a new file gets the default permission bits.
  virtual void Commit() = 0;
  // Puts the written content on the disk.
  virtual void Flush() = 0;
  // Puts what is written so far on the disk, while another thread may go on
  // writing, so that Flush has only the rest left; before Commit. Nothing
  // where the files are not on a disk.
  virtual void WriteOut() {}
  // Renames it over the target. With Loaded, only while the target is still
  // the file Loaded was taken of (compared right before the rename, by
  // device, file number, size and time), else the other process's content
  // stays and it throws; for every run of the program the check and the
  // rename are one step (a lock on the old file), so that two runs at once
  // never lose each other's changes. The old file is let go when this is
  // destroyed, which may take the system a while (its space is freed then).
  virtual void Replace(const TFileStamp* loaded) = 0;
};

// The files and folders the program walks, reads and rewrites. Tests put an
// implementation of their own in its place (in memory, or failing at a chosen
// step, a listing included).
class TFileSystem {
 public:
  virtual ~TFileSystem() = default;
  // Opens the regular file for reading without blocking on anything else.
  // Throws tw::EInOutError (cannot open or read, not a regular file, too large).
  virtual std::unique_ptr<TReadFile> OpenForReading(const TFileRef& file) = 0;
  // Creates the replacement file for the file (which need not exist yet).
  // Throws tw::EInOutError.
  virtual std::unique_ptr<TReplacementFile> CreateReplacement(const TFileRef& file) = 0;
  // The stamp of the file, through links; unknown when it cannot be found.
  // Throws only tw::EOutOfResources (no descriptor left to follow a link).
  virtual TFileStamp Stamp(const TFileRef& file) = 0;
  // The code page of its files without a mark, as AnsiCodePage gives it.
  virtual const tw::TCodePage* NoMarkCodePage() { return AnsiCodePage(); }

  // The folder operations of the walk, with the contracts of
  // plat::OpenFolder, plat::OpenSubfolder and plat::ListDirectory.
  virtual std::shared_ptr<const TFolder> OpenFolder(const std::u16string& path) = 0;
  virtual std::shared_ptr<const TFolder> OpenSubfolder(const TFolder& parent,
                                                       const std::u16string& path,
                                                       std::u16string_view name) = 0;
  virtual std::vector<TDirEntry> ListDirectory(const TFolder& folder, std::u16string_view mask,
                                               TMaskMatcher matcher) = 0;
  // The attributes around a rewrite, with the contracts of plat::MakeWritable
  // and plat::RestoreAttributes: neither throws.
  virtual TAttributes MakeWritable(const TFileRef& file) = 0;
  virtual void RestoreAttributes(const TFileRef& file, const TAttributes& saved) = 0;
};

// The folders and attributes of the system's files, as the platform's free
// functions give them; each platform's files add the contents.
class TSystemFolders : public TFileSystem {
 public:
  std::shared_ptr<const TFolder> OpenFolder(const std::u16string& path) override {
    return plat::OpenFolder(path);
  }
  std::shared_ptr<const TFolder> OpenSubfolder(const TFolder& parent, const std::u16string& path,
                                               std::u16string_view name) override {
    return plat::OpenSubfolder(parent, path, name);
  }
  std::vector<TDirEntry> ListDirectory(const TFolder& folder, std::u16string_view mask,
                                       TMaskMatcher matcher) override {
    return plat::ListDirectory(folder, mask, matcher);
  }
  TAttributes MakeWritable(const TFileRef& file) override { return plat::MakeWritable(file); }
  void RestoreAttributes(const TFileRef& file, const TAttributes& saved) override {
    plat::RestoreAttributes(file, saved);
  }
};

// The system's files.
TFileSystem& SystemFiles();

// How this platform reads a file without a byte-order mark.
tw::TNoMarkRule NoMarkRule();

// How this platform chooses the line end a file is saved with.
tw::TLineEndRule LineEndRule();

// A hint that a large buffer is about to be filled for the first time: large
// pages make that first touch cheaper. Does nothing for small buffers.
void AdviseLargeBuffer(void* data, size_t bytes);

}  // namespace plat
