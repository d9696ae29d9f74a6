// Read-only, hidden, system and archive around the rewriting of a file (the
// file a link leads to).
#include "platform/Attributes.h"

#include "platform/win32/Win32.h"

namespace plat {
namespace {

constexpr DWORD kCleared = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_ARCHIVE;
// What SetFileAttributesW takes; the others belong to the file system.
constexpr DWORD kSettable = kCleared | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                            FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;

bool SetAttributes(const std::u16string& path, DWORD bits) {
  bits &= kSettable;
  if (bits == 0) bits = FILE_ATTRIBUTE_NORMAL;
  return SetFileAttributesW(win32::W(path), bits) != 0;
}

}  // namespace

TAttributes MakeWritable(const TFileRef& file) {
  TAttributes a;
  const std::u16string p = win32::SystemPath(win32::TargetPath(file));
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(win32::W(p), GetFileExInfoStandard, &data)) return a;
  a.Bits = data.dwFileAttributes;
  a.Size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  a.Known = true;
  // A refused change is no error by itself: the save then fails or not.
  if ((a.Bits & kCleared) != 0) SetAttributes(p, a.Bits & ~kCleared);
  // Set back in every case: saving sets the archive attribute, which must
  // not stay on a file that had none.
  a.Changed = true;
  return a;
}

void RestoreAttributes(const TFileRef& file, const TAttributes& saved) {
  if (!saved.Known || !saved.Changed) return;
  const std::u16string p = win32::SystemPath(win32::TargetPath(file));
  const DWORD now = GetFileAttributesW(win32::W(p));
  if (now != INVALID_FILE_ATTRIBUTES && (now & kSettable) == (saved.Bits & kSettable)) return;
  SetAttributes(p, saved.Bits);
}

}  // namespace plat
