// The walk: the folder, or the whole tree below it, as one ordered stream of
// steps; the run takes them one after the other, or takes files up ahead of
// their turn from the same stream (TwFileQueue).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileContent.h"

namespace tw {

// One step of the walk, in its order: a matching file to process, or, in a
// tree, one entry of a folder's listing looked at for a subfolder. The run
// polls Escape before every step.
struct TWalkStep {
  enum TKind { File, Entry };
  TKind Kind = File;
  // A file: its full path, its folder (held open) and its name there.
  std::u16string Path;
  std::shared_ptr<const plat::TFolder> Folder;
  std::u16string Name;
  // Reached through a link, so maybe another name of a file of the walk.
  bool Link = false;
  size_t Listing = 0;  // the listing it comes from, counted from 1 in the walk's order
};

// The walk's order: a folder's matching files in name order, then, in a
// tree, its entries in name order, each subfolder walked whole where its
// entry comes (depth first, pre-order). A folder is listed only when the walk
// gets to it; subfolders are opened relative to their parent, never through
// a link; the stores of version-control systems are left out (ListFolder).
// One thread at a time.
class TWalk {
 public:
  // Start ends with a delimiter; Mask is the file-name part of the input.
  TWalk(plat::TFileSystem& files, std::u16string start, std::u16string mask, bool tree);
  TWalk(const TWalk&) = delete;
  TWalk& operator=(const TWalk&) = delete;

  // The next step; false at the end of the walk. A folder that cannot be
  // opened or listed has no entries; one that no descriptor or memory was
  // left for throws (tw::EOutOfResources named with its folder, or
  // std::bad_alloc), and so may what the file system throws: the walk then
  // stays where it was, and the next call lists that folder again.
  bool Next(TWalkStep& step);
  // How many folders were listed so far.
  size_t Listed() const { return FListed; }

 private:
  struct TLevel {
    std::u16string Folder;
    std::shared_ptr<const plat::TFolder> Handle;
    std::vector<plat::TDirEntry> Entries;
    size_t Listing = 0;
    size_t NextFile = 0;   // the next entry to look at for a matching file
    size_t NextEntry = 0;  // the next entry to look at for a subfolder
  };

  void ListPending();

  plat::TFileSystem& FFiles;
  const std::u16string FMask;
  const bool FTree;
  std::vector<TLevel> FStack;
  // The folder to list before the next step: the first one, or the subfolder
  // whose entry was the last step.
  bool FPending = true;
  std::u16string FPendingPath;
  std::shared_ptr<const plat::TFolder> FPendingParent;  // null: opened by its path
  std::u16string FPendingName;
  size_t FListed = 0;
};

}  // namespace tw
