// The walk over the folders, one step at a time.
#include "TwWalk.h"

#include <utility>

#include "TwErrors.h"
#include "TwNames.h"
#include "TwUtils.h"
#include "platform/PathVolume.h"

namespace tw {

// Opens nothing yet: FPending starts true and FPendingParent null, so the first Next opens Start
// by its path.
TWalk::TWalk(plat::TFileSystem& files, std::u16string start, std::u16string mask, bool tree)
    : FFiles(files), FMask(std::move(mask)), FTree(tree), FPendingPath(std::move(start)) {}

void TWalk::ListPending() {
  TLevel level;
  try {
    level.Handle = FPendingParent != nullptr
                       ? FFiles.OpenSubfolder(*FPendingParent, FPendingPath, FPendingName)
                       : FFiles.OpenFolder(FPendingPath);
    level.Entries = ListFolder(FFiles, level.Handle.get(), FMask);
  } catch (const EOutOfResources& e) {
    // No empty folder: an error of the walk, named with its folder.
    throw EOutOfResources(ToUtf8(Fmt(u"%s (%s)", {FromUtf8(e.what()), FPendingPath})));
  }
  // The walk's state changes only from here on. FPending is cleared after push_back has succeeded,
  // so a throw before that leaves the folder pending for the next call.
  level.Folder = FPendingPath;
  level.Listing = FListed + 1;
  FStack.push_back(std::move(level));
  ++FListed;
  FPending = false;
  FPendingParent.reset();
}

bool TWalk::Next(TWalkStep& step) {
  for (;;) {
    if (FPending) ListPending();
    if (FStack.empty()) return false;
    TLevel& top = FStack.back();
    const std::vector<plat::TDirEntry>& entries = top.Entries;
    // Two cursors run over the same entries, files first. With a non-matching folder "a" and a
    // matching "b.txt", a tree gives File b.txt, Entry a, the steps of a, then Entry b.txt.
    while (top.NextFile < entries.size()) {
      const plat::TDirEntry& e = entries[top.NextFile++];
      if (!e.Matches) continue;
      step.Kind = TWalkStep::File;
      step.Path = top.Folder + e.Name;
      // Shared ownership keeps the folder open for the step even after its level is popped.
      step.Folder = top.Handle;
      step.Name = e.Name;
      step.Link = e.Link;
      step.Listing = top.Listing;
      return true;
    }
    if (FTree && top.NextEntry < entries.size()) {
      const plat::TDirEntry& e = entries[top.NextEntry++];
      step.Kind = TWalkStep::Entry;
      step.Path.clear();
      step.Folder.reset();
      step.Name = e.Name;
      step.Link = e.Link;
      step.Listing = top.Listing;
      if (e.IsDirectory) {
        // Only noted here: listing pushes onto FStack, which can invalidate top and entries.
        FPending = true;
        FPendingPath = top.Folder + e.Name + plat::PathDelimiter();
        FPendingParent = top.Handle;
        FPendingName = e.Name;
      }
      return true;
    }
    FStack.pop_back();
  }
}

}  // namespace tw
