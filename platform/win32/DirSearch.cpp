// Folder listing on Windows: FindFirstFileW lists the entries and decides
// which names match the mask; folders that are reparse points (junctions,
// directory links) are never entered, and a folder of the walk cannot be
// swapped for one while the walk holds it.
#include "platform/DirSearch.h"

#include <unordered_set>

#include "platform/TempName.h"
#include "platform/win32/Win32.h"

namespace plat {
namespace {

// The system's calls take the folder's path (long paths included). A handle
// of the folder that lets others read and write in it but not rename or
// remove it keeps the path leading to this very folder while the walk holds
// it: no one can put a junction in its place.
class TWin32Folder : public TFolder {
 public:
  TWin32Folder(const std::u16string& path, HANDLE held) : Path(path), FHeld(held) {}
  const std::u16string Path;

 private:
  win32::THandle FHeld;
};

// The folder at Path, held; with Itself, a reparse point in its place is not
// followed and gives null, as does a folder that cannot be opened.
std::shared_ptr<const TFolder> HoldFolder(const std::u16string& path, bool itself) {
  win32::THandle h(CreateFileW(
      win32::W(win32::SystemPath(path)), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!h.Valid() || !GetFileInformationByHandle(h.Get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (itself && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0))
    return nullptr;
  return std::make_shared<TWin32Folder>(path, h.Release());
}

bool IsDots(const wchar_t* n) {
  return n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0));
}

// Calls Each for every entry the search for Pattern yields; false when the
// search could not start.
template <typename F>
bool Search(const std::u16string& pattern, F each) {
  WIN32_FIND_DATAW fd;
  const std::u16string p = win32::SystemPath(pattern);
  const HANDLE h = FindFirstFileExW(win32::W(p), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                    nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return false;
  // A search that fails part way ends the listing quietly.
  do {
    if (!IsDots(fd.cFileName)) each(fd);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return true;
}

}  // namespace

std::shared_ptr<const TFolder> OpenFolder(const std::u16string& path) {
  return HoldFolder(path, false);
}

// A subfolder that has become a reparse point since its listing is not entered.
std::shared_ptr<const TFolder> OpenSubfolder(const TFolder&, const std::u16string& path,
                                             std::u16string_view) {
  return HoldFolder(path, true);
}

std::vector<TDirEntry> ListDirectory(const TFolder& f, std::u16string_view mask, TMaskMatcher) {
  const std::u16string& folder = static_cast<const TWin32Folder&>(f).Path;
  std::vector<TDirEntry> entries;
  Search(folder + u"*", [&](const WIN32_FIND_DATAW& fd) {
    TDirEntry e;
    e.Name = win32::U(fd.cFileName);
    const bool folderEntry = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // A link to a file is a file; a link to a folder is neither.
    e.IsFile = !folderEntry;
    e.IsDirectory = folderEntry && !link;
    entries.push_back(std::move(e));
  });
  if (entries.empty()) return entries;
  // The system's own search decides which names match, as it does for every
  // other program (short names included).
  std::unordered_set<std::u16string> matching;
  const bool all = mask == u"*" || mask == u"*.*";
  if (!all)
    Search(folder + std::u16string(mask),
           [&](const WIN32_FIND_DATAW& fd) { matching.insert(win32::U(fd.cFileName)); });
  // The program's own temporary files are never matches.
  for (TDirEntry& e : entries)
    e.Matches =
        e.IsFile && !IsTempName(std::u16string_view(e.Name)) && (all || matching.count(e.Name) > 0);
  return entries;
}

// As NTFS and FAT compare names: without regard to case, by the system's
// table of upper-case letters.
bool SameName(std::u16string_view a, std::u16string_view b) {
  return CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()),
                              static_cast<int>(a.size()),
                              reinterpret_cast<const wchar_t*>(b.data()),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace plat
