// Listing a folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct TDirEntry {
  std::u16string Name;
  bool IsFile = false;       // a regular file, after following links
  bool IsDirectory = false;  // a folder that is not reached through a link
  bool Matches = false;      // a file whose name matches the mask of the listing
  bool Link = false;         // reached through a symbolic link
};

// Whether Name matches Mask by the program's rules.
using TMaskMatcher = bool (*)(std::u16string_view name, std::u16string_view mask);

// The entries of Folder (which ends with a delimiter) without "." and "..",
// in no particular order. Which files match Mask is the platform's decision
// where its folder search matches masks itself; elsewhere Matcher decides.
// A folder that cannot be listed gives no entries. Nothing is opened but the
// folder.
std::vector<TDirEntry> ListDirectory(const std::u16string& folder, std::u16string_view mask,
                                     TMaskMatcher matcher);

}  // namespace plat
