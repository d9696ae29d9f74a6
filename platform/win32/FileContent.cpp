// File content on Windows: reading with ReadFile while other processes may
// only read, and the replacement file: a temporary file in the target's
// folder, flushed with FlushFileBuffers and put in place with ReplaceFileW,
// which keeps the file's creation time, security and attributes.
#include "platform/FileContent.h"

#include <cstring>
#include <random>
#include <vector>

#include "TwCodePage.h"
#include "TwErrors.h"
#include "TwTextEncoding.h"
#include "platform/TempName.h"
#include "platform/win32/Win32.h"

namespace plat {

namespace {

using win32::THandle;

// The full path, as ReplaceFileW needs it (it refuses relative ones).
std::u16string FullPath(const std::u16string& path) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n =
        GetFullPathNameW(win32::W(path), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0) win32::ThrowError("Der Pfad der Datei kann nicht aufgelöst werden");
    if (n < buf.size()) return win32::U(buf.data(), n);
    buf.resize(n);
  }
}

// The path of the file a link leads to, from an open handle of it: a link
// stays a link, its target gets the new content (a rename over the link's
// name would replace the link). The path itself for a file that cannot be
// opened, and where the system gives no final path for a file that is no link.
std::u16string ResolvedPath(const std::u16string& full) {
  const std::u16string p = win32::SystemPath(full);
  THandle h(CreateFileW(win32::W(p), FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) return full;
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h.Get(), buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      const DWORD a = GetFileAttributesW(win32::W(p));
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return full;
      win32::ThrowError("Der Pfad der Datei kann nicht aufgelöst werden");
    }
    if (n < buf.size()) {
      std::u16string r = win32::U(buf.data(), n);
      if (r.rfind(u"\\\\?\\UNC\\", 0) == 0) return u"\\\\" + r.substr(8);
      if (r.rfind(u"\\\\?\\", 0) == 0) return r.substr(4);
      return r;
    }
    buf.resize(n);
  }
}

// Where a file was found.
class TWinTarget : public TFileTarget {
 public:
  explicit TWinTarget(std::u16string path) : Path(std::move(path)) {}
  const std::u16string Path;
};

int64_t Ns(const LARGE_INTEGER& t) {
  return t.QuadPart * 100;
}

// The stamp of the open file H; unknown where it cannot be asked.
TFileStamp StampOf(HANDLE h) {
  TFileStamp s;
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandle(h, &info) ||
      !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
    return s;
  s.Known = true;
  s.Volume = info.dwVolumeSerialNumber;
  s.FileId = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  s.Size =
      static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  s.ModifiedNs = Ns(basic.LastWriteTime);
  // Not the change time: clearing the read-only and hidden attributes for
  // the rewrite moves it. Another writer moves the write time or the size,
  // a replacement the file number.
  s.ChangedNs = 0;
  return s;
}

// The file at Path itself, a link in its place not followed, open for its
// stamp (Access 0) or for its lock (GENERIC_READ); others may do anything.
HANDLE OpenItself(const std::u16string& path, DWORD access) {
  return CreateFileW(win32::W(win32::SystemPath(path)), access | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

constexpr char kChanged[] = "Die Datei wurde inzwischen von anderer Seite geändert";

// The lock of a run's check and rename on the open old file H, taken while
// it lives. Another run holds it only for the moment of its own check and
// rename, so this waits while it is taken; it gives up when Ctrl+C is held
// (the program is about to end) or when the lock stays taken for long: a
// write error, the file as it was. The lock is on a byte far past any
// content, which no program reads or writes: only runs of this program take it.
class TReplaceLock {
 public:
  explicit TReplaceLock(HANDLE h) : FHandle(h) {
    constexpr DWORD kLongestWaitMs = 10000;
    FAt.Offset = 0xFFFFFFFE;
    FAt.OffsetHigh = 0x7FFFFFFF;
    DWORD waited = 0;
    for (DWORD step = 1;;) {
      if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &FAt)) {
        FLocked = true;
        return;
      }
      // A file system without locks: checked as before.
      if (GetLastError() != ERROR_LOCK_VIOLATION) return;
      if (win32::CtrlHeld() || waited >= kLongestWaitMs)
        throw tw::EInOutError("Die Datei ist gesperrt");
      const HANDLE wake = win32::CtrlWakeEvent();
      if (wake != nullptr) {
        WaitForSingleObject(wake, step);
      } else {
        Sleep(step);
      }
      waited += step;
      step = step < 32 ? step * 2 : step;
    }
  }
  ~TReplaceLock() {
    if (FLocked) UnlockFileEx(FHandle, 0, 1, 0, &FAt);
  }
  TReplaceLock(const TReplaceLock&) = delete;
  TReplaceLock& operator=(const TReplaceLock&) = delete;

 private:
  HANDLE FHandle;
  OVERLAPPED FAt = {};
  bool FLocked = false;
};

}  // namespace

namespace win32 {

const std::u16string& TargetPath(const TFileRef& file) {
  if (file.Target == nullptr)
    file.Target = std::make_shared<TWinTarget>(ResolvedPath(FullPath(file.Path)));
  return static_cast<const TWinTarget&>(*file.Target).Path;
}

}  // namespace win32

namespace {

class TWinReadFile : public TReadFile {
 public:
  explicit TWinReadFile(const TFileRef& file) {
    const std::u16string p = win32::SystemPath(win32::TargetPath(file));
    // Others may read meanwhile, but not write.
    FHandle.Reset(CreateFileW(win32::W(p), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!FHandle.Valid()) win32::ThrowError("Die Datei kann nicht geöffnet werden");
    // Devices (CON, NUL, COM1) and pipes are no files to rewrite.
    if (GetFileType(FHandle.Get()) != FILE_TYPE_DISK) throw tw::EInOutError("Keine reguläre Datei");
    LARGE_INTEGER size;
    if (!GetFileSizeEx(FHandle.Get(), &size))
      win32::ThrowError("Die Datei kann nicht gelesen werden");
    if (size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > PTRDIFF_MAX / 8)
      throw tw::EInOutError("Die Datei ist zu groß");
    FSize = static_cast<uint64_t>(size.QuadPart);
    // Others read meanwhile, but do not write: this is the stamp of what is read.
    FStamp = StampOf(FHandle.Get());
  }
  uint64_t Size() const override { return FSize; }
  TFileStamp Stamp() const override { return FStamp; }
  size_t Read(void* to, size_t count) override {
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(count < (1u << 30) ? count : (1u << 30));
    if (!ReadFile(FHandle.Get(), to, chunk, &got, nullptr))
      win32::ThrowError("Die Datei kann nicht gelesen werden");
    return got;
  }
  void Rewind() override {
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(FHandle.Get(), zero, nullptr, FILE_BEGIN))
      win32::ThrowError("Die Datei kann nicht gelesen werden");
  }

 private:
  THandle FHandle;
  uint64_t FSize = 0;
  TFileStamp FStamp;
};

// What makes the names of the program's own temporary files unique.
std::u16string RandomPart() {
  static std::mt19937_64 random(std::random_device{}() ^ GetTickCount64() ^ GetCurrentProcessId());
  static const char16_t kChars[] =
      u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::u16string r;
  for (size_t i = 0; i < kTempRandom; ++i) r += kChars[random() % 62];
  return r;
}

class TWinReplacement : public TReplacementFile {
 public:
  explicit TWinReplacement(const TFileRef& file) {
    FTarget = win32::TargetPath(file);
    const DWORD a = GetFileAttributesW(win32::W(win32::SystemPath(FTarget)));
    FExists = a != INVALID_FILE_ATTRIBUTES;
    if (FExists && (a & FILE_ATTRIBUTE_DIRECTORY) != 0)
      throw tw::EInOutError("Keine reguläre Datei");
    const size_t slash = FTarget.rfind(u'\\');
    const std::u16string folder =
        slash == std::u16string::npos ? u"" : FTarget.substr(0, slash + 1);
    // The same recognisable form as on every platform; created exclusively.
    for (int attempt = 0; attempt < 100 && !FHandle.Valid(); ++attempt) {
      FTemp =
          folder + std::u16string(kTempPrefix, kTempPrefix + sizeof kTempPrefix - 1) + RandomPart();
      FHandle.Reset(CreateFileW(win32::W(win32::SystemPath(FTemp)), GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!FHandle.Valid() && GetLastError() != ERROR_FILE_EXISTS)
        win32::ThrowError("Die temporäre Datei kann nicht angelegt werden");
    }
    if (!FHandle.Valid()) win32::ThrowError("Die temporäre Datei kann nicht angelegt werden");
  }

  ~TWinReplacement() override {
    if (!FReplaced) {
      FHandle.Close();
      DeleteFileW(win32::W(win32::SystemPath(FTemp)));
    }
  }

  void Write(const void* data, size_t count) override {
    const auto* p = static_cast<const unsigned char*>(data);
    while (count > 0) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(count < (1u << 30) ? count : (1u << 30));
      if (!WriteFile(FHandle.Get(), p, chunk, &written, nullptr) || written == 0)
        win32::ThrowError("Die Datei kann nicht geschrieben werden");
      p += written;
      count -= written;
    }
  }

  // Security, attributes and creation time come over with ReplaceFileW.
  void Commit() override {}

  void WriteOut() override {
    if (!FlushFileBuffers(FHandle.Get()))
      win32::ThrowError("Die Datei kann nicht auf den Datenträger geschrieben werden");
  }

  void Flush() override {
    if (!FlushFileBuffers(FHandle.Get()) || !FHandle.Close())
      win32::ThrowError("Die Datei kann nicht auf den Datenträger geschrieben werden");
  }

  void Replace(const TFileStamp* loaded) override {
    const std::u16string target = win32::SystemPath(FTarget);
    const std::u16string temp = win32::SystemPath(FTemp);
    THandle old;
    std::unique_ptr<TReplaceLock> lock;
    if (loaded != nullptr) {
      // The check and the rename are one step for every run: each takes the
      // lock on the file the name holds now, then checks that the name still
      // holds it and that it is the file loaded, by volume and file number.
      old.Reset(OpenItself(FTarget, GENERIC_READ));
      if (!old.Valid()) win32::ThrowError(kChanged);
      lock = std::make_unique<TReplaceLock>(old.Get());
      const TFileStamp held = StampOf(old.Get());
      THandle named(OpenItself(FTarget, 0));
      const TFileStamp now = named.Valid() ? StampOf(named.Get()) : TFileStamp();
      if (!SameContent(*loaded, held) || !now.Known || now.Volume != held.Volume ||
          now.FileId != held.FileId)
        throw tw::EInOutError(kChanged);
    }
    ReplaceTarget(target, temp);
  }

 private:
  void ReplaceTarget(const std::u16string& target, const std::u16string& temp) {
    if (FExists) {
      if (ReplaceFileW(win32::W(target), win32::W(temp), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                       nullptr, nullptr)) {
        FReplaced = true;
        return;
      }
      const DWORD error = GetLastError();
      // Only where the file system cannot replace (or, with error 1176, has
      // taken the old file away already) does a rename take over; a refusal
      // (access denied, another process holding the file) is a write error.
      const bool fallBack = error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
                            error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
                            error == ERROR_CALL_NOT_IMPLEMENTED;
      if (!fallBack) win32::ThrowError("Die Datei kann nicht ersetzt werden", error);
    }
    if (!MoveFileExW(win32::W(temp), win32::W(target),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      win32::ThrowError("Die Datei kann nicht ersetzt werden");
    FReplaced = true;
  }

  std::u16string FTarget, FTemp;
  bool FExists = false;
  bool FReplaced = false;
  THandle FHandle;
};

class TWinFileSystem : public TSystemFolders {
 public:
  std::unique_ptr<TReadFile> OpenForReading(const TFileRef& file) override {
    return std::make_unique<TWinReadFile>(file);
  }
  std::unique_ptr<TReplacementFile> CreateReplacement(const TFileRef& file) override {
    return std::make_unique<TWinReplacement>(file);
  }
  TFileStamp Stamp(const TFileRef& file) override {
    const THandle h(OpenItself(win32::TargetPath(file), 0));
    return h.Valid() ? StampOf(h.Get()) : TFileStamp();
  }
};

}  // namespace

TFileSystem& SystemFiles() {
  static TWinFileSystem files;
  return files;
}

namespace win32 {

std::unique_ptr<tw::TCodePage> SystemCodePage(UINT number) {
  auto page = std::make_unique<tw::TCodePage>(number);
  // One character at a time: the unit it gives, if exactly one, and that
  // unit must come back as exactly these bytes.
  auto unitOf = [number](const unsigned char* bytes, int n) -> char16_t {
    wchar_t w[2];
    if (MultiByteToWideChar(number, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(bytes), n,
                            w, 2) != 1)
      return tw::TCodePage::kNone;
    char back[4];
    BOOL usedDefault = FALSE;
    if (WideCharToMultiByte(number, WC_NO_BEST_FIT_CHARS, w, 1, back, sizeof back, nullptr,
                            &usedDefault) != n ||
        usedDefault || std::memcmp(back, bytes, static_cast<size_t>(n)) != 0)
      return tw::TCodePage::kNone;
    return static_cast<char16_t>(w[0]);
  };
  CPINFO info;
  if (!GetCPInfo(number, &info)) return page;  // unknown: no file is read in it
  for (unsigned b = 0; b < 256; ++b) {
    const unsigned char one[1] = {static_cast<unsigned char>(b)};
    if (info.MaxCharSize > 1 && IsDBCSLeadByteEx(number, one[0])) {
      page->SetLead(one[0]);
      for (unsigned t = 0; t < 256; ++t) {
        const unsigned char two[2] = {one[0], static_cast<unsigned char>(t)};
        page->SetPair(two[0], two[1], unitOf(two, 2));
      }
    } else {
      page->SetByte(one[0], unitOf(one, 1));
    }
  }
  return page;
}

}  // namespace win32

const tw::TCodePage* AnsiCodePage() {
  // 1252 is the codecs' own; UTF-8 as the system code page reads as on Linux.
  static const std::unique_ptr<tw::TCodePage> page =
      GetACP() == 1252 || GetACP() == CP_UTF8 ? nullptr : win32::SystemCodePage(GetACP());
  return page.get();
}

// Files without a mark are in the ANSI code page.
tw::TNoMarkRule NoMarkRule() {
  // UTF-8 as the system code page: as on Linux.
  if (GetACP() == CP_UTF8) return tw::TNoMarkRule::Utf8ElseWindows1252;
  return tw::TNoMarkRule::Windows1252;
}

// Windows text files end their lines with CR LF.
tw::TLineEndRule LineEndRule() {
  return tw::TLineEndRule::CrLf;
}

void AdviseLargeBuffer(void*, size_t) {}

}  // namespace plat
