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
#include "platform/win32/Win32.h"

namespace plat {

namespace {

class THandle {
 public:
  explicit THandle(HANDLE h = INVALID_HANDLE_VALUE) : FHandle(h) {}
  ~THandle() { Close(); }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE Get() const { return FHandle; }
  bool Valid() const { return FHandle != INVALID_HANDLE_VALUE; }
  void Reset(HANDLE h) {
    Close();
    FHandle = h;
  }
  bool Close() {
    const bool ok = !Valid() || CloseHandle(FHandle);
    FHandle = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE FHandle;
};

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

// The path of the file a link points to; the path itself for anything else.
std::u16string ResolvedPath(const std::u16string& full) {
  const std::u16string p = win32::SystemPath(full);
  const DWORD a = GetFileAttributesW(win32::W(p));
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return full;
  THandle h(CreateFileW(win32::W(p), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) win32::ThrowError("Der Pfad der Datei kann nicht aufgelöst werden");
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h.Get(), buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) win32::ThrowError("Der Pfad der Datei kann nicht aufgelöst werden");
    if (n < buf.size()) {
      std::u16string r = win32::U(buf.data(), n);
      if (r.rfind(u"\\\\?\\UNC\\", 0) == 0) return u"\\\\" + r.substr(8);
      if (r.rfind(u"\\\\?\\", 0) == 0) return r.substr(4);
      return r;
    }
    buf.resize(n);
  }
}

class TWinReadFile : public TReadFile {
 public:
  explicit TWinReadFile(const TFileRef& file) {
    const std::u16string p = win32::SystemPath(file.Path);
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
  }
  uint64_t Size() const override { return FSize; }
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
};

// What makes the names of the program's own temporary files unique.
std::u16string RandomPart() {
  static std::mt19937_64 random(std::random_device{}() ^ GetTickCount64() ^ GetCurrentProcessId());
  static const char16_t kChars[] =
      u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::u16string r;
  for (int i = 0; i < 6; ++i) r += kChars[random() % 62];
  return r;
}

class TWinReplacement : public TReplacementFile {
 public:
  explicit TWinReplacement(const TFileRef& file) {
    FTarget = ResolvedPath(FullPath(file.Path));
    const DWORD a = GetFileAttributesW(win32::W(win32::SystemPath(FTarget)));
    FExists = a != INVALID_FILE_ATTRIBUTES;
    if (FExists && (a & FILE_ATTRIBUTE_DIRECTORY) != 0)
      throw tw::EInOutError("Keine reguläre Datei");
    const size_t slash = FTarget.rfind(u'\\');
    const std::u16string folder =
        slash == std::u16string::npos ? u"" : FTarget.substr(0, slash + 1);
    // The same recognisable form as on every platform; created exclusively.
    for (int attempt = 0; attempt < 100 && !FHandle.Valid(); ++attempt) {
      FTemp = folder + u".Tauschwerk-" + RandomPart();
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

  void Flush() override {
    if (!FlushFileBuffers(FHandle.Get()) || !FHandle.Close())
      win32::ThrowError("Die Datei kann nicht auf den Datenträger geschrieben werden");
  }

  void Replace(const TFileStamp* loaded) override {
    if (loaded != nullptr && !(SystemFiles().Stamp(FTarget) == *loaded))
      throw tw::EInOutError("Die Datei wurde inzwischen von anderer Seite geändert");
    const std::u16string target = win32::SystemPath(FTarget);
    const std::u16string temp = win32::SystemPath(FTemp);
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

 private:
  std::u16string FTarget, FTemp;
  bool FExists = false;
  bool FReplaced = false;
  THandle FHandle;
};

int64_t Ns(const LARGE_INTEGER& t) {
  return t.QuadPart * 100;
}

class TWinFileSystem : public TFileSystem {
 public:
  std::unique_ptr<TReadFile> OpenForReading(const TFileRef& file) override {
    return std::make_unique<TWinReadFile>(file);
  }
  std::unique_ptr<TReplacementFile> CreateReplacement(const TFileRef& file) override {
    return std::make_unique<TWinReplacement>(file);
  }
  TFileStamp Stamp(const TFileRef& file) override {
    TFileStamp s;
    THandle h(CreateFileW(win32::W(win32::SystemPath(file.Path)), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (!h.Valid() || !GetFileInformationByHandle(h.Get(), &info) ||
        !GetFileInformationByHandleEx(h.Get(), FileBasicInfo, &basic, sizeof basic))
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

void AdviseLargeBuffer(void*, size_t) {}

}  // namespace plat
