// File names: matching them against a mask, and the order of a folder's entries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/DirSearch.h"
#include "platform/FileContent.h"

namespace tw {

// "*" any run of characters (also none), "?" exactly one, anything else
// itself; without regard to case. A mask ending in ".*" also matches the name
// without that ending, so "*.*" matches every name.
bool MatchesMask(std::u16string_view name, std::u16string_view mask);

// The order of names in a folder: by their upper-case form, ties broken by
// the exact form.
bool NameBefore(std::u16string_view a, std::u16string_view b);

// The entries of Folder in name order, files marked as matching Mask (see
// plat::ListDirectory); none when Folder is null (it could not be opened).
// The stores of version-control systems are left out: no folder named .git,
// .hg or .svn is listed (so the walk never enters one below the folder it
// starts in), and a mask with a wildcard does not match a file named .git
// (the pointer of a submodule or a worktree to its store). The names are
// compared as the platform compares them. Listed through Files.
std::vector<plat::TDirEntry> ListFolder(plat::TFileSystem& files, const plat::TFolder* folder,
                                        std::u16string_view mask);
// The same through the system's files.
std::vector<plat::TDirEntry> ListFolder(const plat::TFolder* folder, std::u16string_view mask);
// The same for the folder at a path.
std::vector<plat::TDirEntry> ListFolder(const std::u16string& folder, std::u16string_view mask);

}  // namespace tw
