// Listing a folder.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// An open folder, of the platform's own kind: the walk lists it and names
// its files and subfolders relative to it, so that a path of any length
// works, and a folder renamed or swapped meanwhile never sends the walk or a
// save elsewhere.
class TFolder {
 public:
  virtual ~TFolder() = default;
};

// The folder at Path (ending with a delimiter), following links; null when
// it cannot be opened (missing, no permission). Throws tw::EOutOfResources
// when no descriptor or memory was left for it: that folder is not empty.
std::shared_ptr<const TFolder> OpenFolder(const std::u16string& path);

// The subfolder Name of Parent, whose path is Path, never through a link: a
// folder swapped for a link since its listing is not entered. Null or a
// throw as for OpenFolder.
std::shared_ptr<const TFolder> OpenSubfolder(const TFolder& parent, const std::u16string& path,
                                             std::u16string_view name);

struct TDirEntry {
  std::u16string Name;
  bool IsFile = false;       // a regular file, after following links
  bool IsDirectory = false;  // a folder that is not reached through a link
  bool Matches = false;      // a file whose name matches the mask of the listing
  bool Link = false;         // reached through a symbolic link
};

// Whether A and B name the same entry of a folder, as the platform's file
// systems compare names: exactly on POSIX, without regard to case on Windows.
bool SameName(std::u16string_view a, std::u16string_view b);

// Whether Name matches Mask by the program's rules.
using TMaskMatcher = bool (*)(std::u16string_view name, std::u16string_view mask);

// The entries of Folder without "." and "..", in no particular order. Which
// files match Mask is the platform's decision where its folder search
// matches masks itself; elsewhere Matcher decides. A folder that cannot be
// listed gives no entries; one that no descriptor or memory was left for
// throws tw::EOutOfResources. No file is opened for reading.
std::vector<TDirEntry> ListDirectory(const TFolder& folder, std::u16string_view mask,
                                     TMaskMatcher matcher);

}  // namespace plat
