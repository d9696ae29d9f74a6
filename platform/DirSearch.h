// Listing a folder, and matching names against a mask.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct TDirEntry {
  std::u16string Name;
  bool IsFile = false;       // a regular file, after following links
  bool IsDirectory = false;  // a folder that is not reached through a link
};

// The entries of Folder (which ends with a delimiter) without "." and "..",
// sorted by their upper-case form, ties broken by the exact form. A folder
// that cannot be listed gives no entries. Nothing is opened but the folder.
std::vector<TDirEntry> ListDirectory(const std::u16string& folder);

// "*" any run of characters (also none), "?" exactly one, anything else
// itself; without regard to case. A mask ending in ".*" also matches the name
// without that ending, so "*.*" matches every name.
bool MatchesMask(std::u16string_view name, std::u16string_view mask);

}  // namespace plat
