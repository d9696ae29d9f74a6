// File content on POSIX: reading with read(2), the replacement file made
// with mkostemp beside the link-resolved target and put in place by rename.
#include "platform/FileContent.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "TwErrors.h"
#include "TwTextEncoding.h"

namespace plat {

namespace {

class TFd {
 public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd() { Close(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  void Reset(int fd) {
    Close();
    FFd = fd;
  }
  int Close() {
    const int r = FFd >= 0 ? close(FFd) : 0;
    FFd = -1;
    return r;
  }

 private:
  int FFd;
};

class TPosixReadFile : public TReadFile {
 public:
  explicit TPosixReadFile(const TFileRef& file) {
    // Non-blocking, so that a FIFO or device never holds the run up; only
    // regular files are read.
    const int f =
        open(tw::EncodeFileName(file.Path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (f < 0) throw tw::EInOutError("Die Datei kann nicht geöffnet werden");
    FFd.Reset(f);
    struct stat st;
    if (fstat(f, &st) != 0) throw tw::EInOutError("Die Datei kann nicht gelesen werden");
    if (!S_ISREG(st.st_mode)) throw tw::EInOutError("Keine reguläre Datei");
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > PTRDIFF_MAX / 8)
      throw tw::EInOutError("Die Datei ist zu groß");
    FSize = static_cast<uint64_t>(st.st_size);
  }
  uint64_t Size() const override { return FSize; }
  size_t Read(void* to, size_t count) override {
    for (;;) {
      const ssize_t r = read(FFd.Get(), to, count);
      if (r >= 0) return static_cast<size_t>(r);
      if (errno != EINTR) throw tw::EInOutError("Die Datei kann nicht gelesen werden");
    }
  }
  void Rewind() override {
    if (lseek(FFd.Get(), 0, SEEK_SET) != 0)
      throw tw::EInOutError("Die Datei kann nicht gelesen werden");
  }

 private:
  TFd FFd;
  uint64_t FSize = 0;
};

class TPosixReplacement : public TReplacementFile {
 public:
  explicit TPosixReplacement(const TFileRef& file) {
    const std::string given = tw::EncodeFileName(file.Path);
    // The temporary file goes beside the file a link points to, so that the
    // rename replaces that file and the link stays a link.
    // Only a link needs resolving: any other path names the file in a folder
    // that the rename can use as it is.
    struct stat lst;
    const bool found = lstat(given.c_str(), &lst) == 0;
    if (found && S_ISLNK(lst.st_mode)) {
      char* resolved = realpath(given.c_str(), nullptr);
      if (resolved == nullptr)
        throw tw::EInOutError("Der Pfad der Datei kann nicht aufgelöst werden");
      FTarget = resolved;
      std::free(resolved);
      FExists = stat(FTarget.c_str(), &FSt) == 0;
    } else {
      if (!found && errno != ENOENT)
        throw tw::EInOutError("Der Pfad der Datei kann nicht aufgelöst werden");
      FTarget = given;  // a new file when not found
      FExists = found;
      if (found) FSt = lst;
    }
    if (FExists && !S_ISREG(FSt.st_mode)) throw tw::EInOutError("Keine reguläre Datei");
    const size_t slash = FTarget.rfind('/');
    FTemp = slash == std::string::npos ? std::string() : FTarget.substr(0, slash + 1);
    FTemp += ".Tauschwerk-XXXXXX";
    // mkostemp creates the file exclusively (O_EXCL) with mode 0600.
    const int fd = mkostemp(FTemp.data(), O_CLOEXEC);
    if (fd < 0) throw tw::EInOutError("Die temporäre Datei kann nicht angelegt werden");
    FFd.Reset(fd);
  }

  ~TPosixReplacement() override {
    if (!FReplaced) {
      FFd.Close();
      unlink(FTemp.c_str());
    }
  }

  void Write(const void* data, size_t count) override {
    const auto* p = static_cast<const unsigned char*>(data);
    while (count > 0) {
      const ssize_t r = write(FFd.Get(), p, count);
      if (r < 0) {
        if (errno == EINTR) continue;
        throw tw::EInOutError("Die Datei kann nicht geschrieben werden");
      }
      p += r;
      count -= static_cast<size_t>(r);
    }
  }

  void Commit() override {
    const int fd = FFd.Get();
    mode_t mode;
    if (FExists) {
      // Owner and group first: changing them may clear set-id bits.
      static const uid_t euid = geteuid();
      static const gid_t egid = getegid();
      if ((FSt.st_uid != euid || FSt.st_gid != egid) && fchown(fd, FSt.st_uid, FSt.st_gid) != 0 &&
          errno != EPERM)
        throw tw::EInOutError("Der Besitzer der Datei kann nicht übernommen werden");
      mode = FSt.st_mode & 07777;
    } else {
      const mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
    }
    if (fchmod(fd, mode) != 0)
      throw tw::EInOutError("Die Rechte der Datei können nicht übernommen werden");
  }

  void Flush() override {
    if (fsync(FFd.Get()) != 0 || FFd.Close() != 0)
      throw tw::EInOutError("Die Datei kann nicht auf den Datenträger geschrieben werden");
  }

  void Replace() override {
    if (rename(FTemp.c_str(), FTarget.c_str()) != 0)
      throw tw::EInOutError("Die Datei kann nicht ersetzt werden");
    FReplaced = true;
  }

 private:
  std::string FTarget, FTemp;
  struct stat FSt = {};
  bool FExists = false;
  bool FReplaced = false;
  TFd FFd;
};

class TPosixFileSystem : public TFileSystem {
 public:
  std::unique_ptr<TReadFile> OpenForReading(const TFileRef& file) override {
    return std::make_unique<TPosixReadFile>(file);
  }
  std::unique_ptr<TReplacementFile> CreateReplacement(const TFileRef& file) override {
    return std::make_unique<TPosixReplacement>(file);
  }
  TFileStamp Stamp(const TFileRef& file) override {
    TFileStamp s;
    struct stat st;
    if (stat(tw::EncodeFileName(file.Path).c_str(), &st) != 0) return s;
    s.Known = true;
    s.Volume = static_cast<uint64_t>(st.st_dev);
    s.FileId = static_cast<uint64_t>(st.st_ino);
    s.Size = static_cast<int64_t>(st.st_size);
    s.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ChangedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
  }
};

}  // namespace

TFileSystem& SystemFiles() {
  static TPosixFileSystem files;
  return files;
}

// Most text files here are UTF-8 without a mark; others came from Windows.
tw::TNoMarkRule NoMarkRule() {
  return tw::TNoMarkRule::Utf8ElseWindows1252;
}

// First touching fresh memory is the main cost of loading a large file.
void AdviseLargeBuffer(void* data, size_t bytes) {
  constexpr uintptr_t kHuge = 2u << 20;
  if (bytes < 4 * kHuge) return;
  const uintptr_t b = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t e = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (e > b) madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
}

}  // namespace plat
