// Folder listing on Windows: FindFirstFileW lists the entries and decides
// which names match the mask; folders that are reparse points (junctions,
// directory links) are never entered.
#include "platform/DirSearch.h"

#include <unordered_set>

#include "platform/win32/Win32.h"

namespace plat {
namespace {

// The system's calls take the folder's path (long paths included), so the
// path is all a folder holds.
class TWin32Folder : public TFolder {
 public:
  explicit TWin32Folder(const std::u16string& path) : Path(path) {}
  const std::u16string Path;
};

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
  return std::make_shared<TWin32Folder>(path);
}

// The listing already leaves out folders that are reparse points.
std::shared_ptr<const TFolder> OpenSubfolder(const TFolder&, const std::u16string& path,
                                             std::u16string_view) {
  return std::make_shared<TWin32Folder>(path);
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
  for (TDirEntry& e : entries) e.Matches = e.IsFile && (all || matching.count(e.Name) > 0);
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
