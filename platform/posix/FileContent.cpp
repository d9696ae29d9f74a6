// File content on POSIX: reading with read(2), the replacement file made
// beside the link-resolved target and put in place by rename under a lock on
// the old file, each relative to the folder the file was found in.
#include "platform/FileContent.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "TwErrors.h"
#include "TwTextEncoding.h"
#include "platform/TempName.h"
#include "platform/posix/Folder.h"
#include "platform/posix/Terminal.h"

namespace plat {

namespace {

using posix::TFd;

TFileStamp StampOf(const struct stat& st) {
  TFileStamp s;
  s.Known = true;
  s.Volume = static_cast<uint64_t>(st.st_dev);
  s.FileId = static_cast<uint64_t>(st.st_ino);
  s.Size = static_cast<int64_t>(st.st_size);
  s.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.ChangedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  s.Links = static_cast<uint64_t>(st.st_nlink);
  return s;
}

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;

class TPosixReadFile : public TReadFile {
 public:
  explicit TPosixReadFile(const TFileRef& file) : FOpen(std::make_shared<posix::TOpenFile>()) {
    // Non-blocking, so that a FIFO or device never holds the run up; only
    // regular files are read, and no link but the one judged when the file
    // was first looked for is followed. A file of the walk not looked for
    // yet is opened by its name at once: a link there fails to open, and is
    // then judged by the link rule.
    int f = -1;
    if (file.Target == nullptr && file.Folder != nullptr) {
      posix::TAt at = posix::At(file);
      f = openat(at.Dir, at.Name.c_str(), kReadFlags);
      if (f >= 0) {
        FOpen->Fd.Reset(f);
        if (fstat(f, &FOpen->St) != 0) throw tw::EInOutError("Die Datei kann nicht gelesen werden");
        auto t = std::make_shared<posix::TTarget>();
        t->Keep = file.Folder;
        t->Dir = at.Dir;
        t->Name = std::move(at.Name);
        t->Found = true;
        t->St = FOpen->St;
        file.Target = t;
      }
    }
    if (f < 0) {
      const posix::TTarget& t = posix::TargetOf(file);
      if (t.Refused) throw tw::EInOutError("Die Datei kann nicht geöffnet werden");
      f = openat(t.Dir, t.Name.c_str(), kReadFlags);
      if (f < 0) posix::ThrowOpenError("Die Datei kann nicht geöffnet werden");
      FOpen->Fd.Reset(f);
      if (fstat(f, &FOpen->St) != 0) throw tw::EInOutError("Die Datei kann nicht gelesen werden");
    }
    const struct stat& st = FOpen->St;
    if (!S_ISREG(st.st_mode)) throw tw::EInOutError("Keine reguläre Datei");
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > PTRDIFF_MAX / 8)
      throw tw::EInOutError("Die Datei ist zu groß");
    FSize = static_cast<uint64_t>(st.st_size);
    static_cast<const posix::TTarget&>(*file.Target).Open = FOpen;
  }
  uint64_t Size() const override { return FSize; }
  TFileStamp Stamp() const override { return StampOf(FOpen->St); }
  size_t Read(void* to, size_t count) override {
    for (;;) {
      const ssize_t r = read(FOpen->Fd.Get(), to, count);
      if (r >= 0) return static_cast<size_t>(r);
      if (errno != EINTR) throw tw::EInOutError("Die Datei kann nicht gelesen werden");
    }
  }
  void Rewind() override {
    if (lseek(FOpen->Fd.Get(), 0, SEEK_SET) != 0)
      throw tw::EInOutError("Die Datei kann nicht gelesen werden");
  }

 private:
  // Shared with the file's replacement file, made while it is read.
  std::shared_ptr<posix::TOpenFile> FOpen;
  uint64_t FSize = 0;
};

// The names of a file's extended attributes, each ended by a NUL byte.
std::string AttributeNames(int file) {
  for (;;) {
    const ssize_t size = flistxattr(file, nullptr, 0);
    if (size < 0) {
      // A file system without extended attributes has none to carry over.
      if (errno == ENOTSUP) return std::string();
      throw tw::EInOutError("Die erweiterten Attribute der Datei können nicht gelesen werden");
    }
    if (size == 0) return std::string();  // most files have none
    std::string names(static_cast<size_t>(size), '\0');
    const ssize_t got = flistxattr(file, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      return names;
    }
    if (errno != ERANGE)  // grown meanwhile: ask again
      throw tw::EInOutError("Die erweiterten Attribute der Datei können nicht gelesen werden");
  }
}

std::string AttributeValue(int file, const char* name) {
  for (;;) {
    const ssize_t size = fgetxattr(file, name, nullptr, 0);
    if (size < 0) break;
    std::string value(static_cast<size_t>(size), '\0');
    const ssize_t got = fgetxattr(file, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return value;
    }
    if (errno != ERANGE) break;
  }
  throw tw::EInOutError("Die erweiterten Attribute der Datei können nicht gelesen werden");
}

constexpr char kAccessList[] = "system.posix_acl_access";

// Whether the names of AttributeNames hold Name.
bool HasAttribute(const std::string& names, const char* name) {
  for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1)
    if (std::strcmp(names.c_str() + at, name) == 0) return true;
  return false;
}

// The access-control list of the open file From, whose attributes are
// Names, onto the new file FD, exactly: where From has none, the list FD may
// have taken from its folder's default list (Inherited) goes, so that a save
// never gives the file to more users than before.
void TakeAccessList(int from, const std::string& names, int fd, bool inherited) {
  if (HasAttribute(names, kAccessList)) {
    const std::string list = AttributeValue(from, kAccessList);
    if (fsetxattr(fd, kAccessList, list.data(), list.size(), 0) == 0) return;
  } else if (!inherited || fremovexattr(fd, kAccessList) == 0 || errno == ENODATA ||
             errno == ENOTSUP) {
    return;
  }
  throw tw::EInOutError("Die Zugriffsliste der Datei kann nicht übernommen werden");
}

// The other extended attributes of the open file From, whose attributes are
// Names, onto the open file FD, so that a save never widens or narrows who
// may read or write it. Only an attribute of a kind the process may not set
// at all (security.*, trusted.* without the privilege) is left out; any
// other that cannot be set fails the save, the old file staying as it was.
void CopyExtendedAttributes(int from, const std::string& names, int fd) {
  for (size_t at = 0; at < names.size();) {
    const char* name = names.c_str() + at;
    at += std::strlen(name) + 1;
    if (std::strcmp(name, kAccessList) == 0) continue;  // taken before the content
    const std::string value = AttributeValue(from, name);
    if (fsetxattr(fd, name, value.data(), value.size(), 0) == 0) continue;
    const bool privileged =
        std::strncmp(name, "security.", 9) == 0 || std::strncmp(name, "trusted.", 8) == 0;
    if (privileged && (errno == EPERM || errno == EACCES || errno == ENOTSUP)) continue;
    throw tw::EInOutError("Die erweiterten Attribute der Datei können nicht übernommen werden");
  }
}

constexpr char kChanged[] = "Die Datei wurde inzwischen von anderer Seite geändert";
constexpr char kNotFlushed[] = "Die Datei kann nicht auf den Datenträger geschrieben werden";

// Waits while another run holds the lock on the open file FD, which it does
// only for the moment of its own check and rename. Gives up when a signal is
// held (the program is about to end) or when the lock stays taken for long
// (by some other program): a write error, the file as it was.
void LockForReplace(int fd) {
  constexpr int kLongestWaitMs = 10000;
  int waited = 0;
  for (int step = 1;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return;  // a file system without locks: checked as before
    if (posix::HeldSignal() != 0 || waited >= kLongestWaitMs)
      throw tw::EInOutError("Die Datei ist gesperrt");
    pollfd wake = {posix::SignalWakeFd(), POLLIN, 0};
    poll(&wake, 1, step);
    waited += step;
    step = step < 32 ? step * 2 : step;
  }
}

// A name of the temporary files' form not in use a moment ago; creating it
// exclusively decides.
std::string FreshTempName() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string name = kTempPrefix;
  for (size_t i = 0; i < kTempRandom; ++i) name += kChars[random() % (sizeof kChars - 1)];
  return name;
}

// The process's file mode creation mask, read before any thread is started:
// asking for it means setting it.
mode_t ReadUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}
const mode_t kUmask = ReadUmask();

// A temporary file is made without a name where the file system can, and
// named only once its content is on the disk: its flush then never writes
// its folder too (where the file system has no journal it would, for a new
// name), and a run ended before the rename leaves nothing behind. It is
// named through /proc, which any process may do for a file it made so.
bool ProcNames() {
  static const bool names = access("/proc/self/fd", X_OK) == 0;
  return names;
}

// The last device (plus one) whose file system made no file without a name:
// its files are made with one from then on, without asking again.
std::atomic<uint64_t> gNamedOnly{0};

// An open file without a name in the folder Path of Dir, with the permission
// Bits; -1 where the file system makes none, or where it fails (the named
// creation then meets and tells the error).
int CreateUnnamed(int dir, const std::string& path, mode_t bits, uint64_t device) {
  if (!ProcNames() || gNamedOnly.load(std::memory_order_relaxed) == device + 1) return -1;
  const int fd =
      openat(dir, path.empty() ? "." : path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, bits);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
    gNamedOnly.store(device + 1, std::memory_order_relaxed);
  return fd;
}

class TPosixReplacement : public TReplacementFile {
 public:
  explicit TPosixReplacement(const TFileRef& file) {
    // The temporary file goes beside the file found for the name (the one a
    // link led to when it was judged), so that the rename replaces that file
    // and a link stays a link.
    const posix::TTarget& t = posix::TargetOf(file);
    if (t.Refused) throw tw::EInOutError("Der Pfad der Datei kann nicht aufgelöst werden");
    FFolder = t.Keep;
    FDir = t.Dir;
    FTarget = t.Name;
    // The old file as it is being read, else as the name holds it now.
    FOriginal = t.Open.lock();
    if (FOriginal == nullptr) {
      struct stat st;
      if (fstatat(FDir, FTarget.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) throw tw::EInOutError("Keine reguläre Datei");
        FOriginal = std::make_shared<posix::TOpenFile>();
        FOriginal->Fd.Reset(openat(FDir, FTarget.c_str(), kReadFlags));
        if (FOriginal->Fd.Get() < 0)
          posix::ThrowOpenError("Die erweiterten Attribute der Datei können nicht gelesen werden");
        FOriginal->St = st;
      } else if (errno != ENOENT) {
        throw tw::EInOutError("Der Pfad der Datei kann nicht aufgelöst werden");
      }
    }
    if (FOriginal != nullptr) FNames = AttributeNames(FOriginal->Fd.Get());
    const auto* folder = static_cast<const posix::TPosixFolder*>(FFolder.get());
    if (folder != nullptr && folder->Fd() == FDir) FGiven = folder->NewFiles();
    // Created exclusively, with nobody else let in: with mode 0600 until the
    // old file's list and mode are taken over, or at once with the old
    // file's permission bits where they are all there is to them and the
    // folder gives no list of its own. Another run's name is never taken over.
    const bool bitsOnly = FOriginal != nullptr && FGiven.Known && !FGiven.AccessList &&
                          !HasAttribute(FNames, kAccessList);
    const mode_t bits = bitsOnly ? FOriginal->St.st_mode & 0777 : 0600;
    FBits = bitsOnly ? bits & ~kUmask : ~mode_t{0};
    const size_t slash = FTarget.rfind('/');
    FPrefix = slash == std::string::npos ? std::string() : FTarget.substr(0, slash + 1);
    const int unnamed =
        CreateUnnamed(FDir, FPrefix, bits,
                      FOriginal != nullptr ? static_cast<uint64_t>(FOriginal->St.st_dev) : 0);
    if (unnamed >= 0) {
      FFd.Reset(unnamed);
    } else if (!TakeFreshName([&](const std::string& name) {
                 const int fd = openat(FDir, name.c_str(),
                                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits);
                 if (fd < 0) return false;  // errno stays the open's
                 FFd.Reset(fd);
                 return true;
               })) {
      posix::ThrowOpenError("Die temporäre Datei kann nicht angelegt werden");
    }
    // Before any content: who may read the new file is who may read the old.
    try {
      if (FOriginal != nullptr)
        TakeAccessList(FOriginal->Fd.Get(), FNames, FFd.Get(), !FGiven.Known || FGiven.AccessList);
    } catch (...) {
      FFd.Close();
      if (!FTemp.empty()) unlinkat(FDir, FTemp.c_str(), 0);
      throw;
    }
  }

  ~TPosixReplacement() override {
    if (!FReplaced) {
      FFd.Close();
      if (!FTemp.empty()) unlinkat(FDir, FTemp.c_str(), 0);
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
    bool chown = false;
    if (FOriginal != nullptr) {
      // Owner and group first: changing them may clear set-id bits. The new
      // file belongs to this process's user, and to the group its folder
      // gives, where that folder is known; else it is asked.
      static const uid_t euid = geteuid();
      const struct stat& st = FOriginal->St;
      struct stat got;
      if (FGiven.Known)
        chown = st.st_uid != euid || st.st_gid != FGiven.Group;
      else
        chown = fstat(fd, &got) != 0 || got.st_uid != st.st_uid || got.st_gid != st.st_gid;
      if (chown && fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM)
        throw tw::EInOutError("Der Besitzer der Datei kann nicht übernommen werden");
      mode = st.st_mode & 07777;
    } else {
      mode = 0666 & ~kUmask;
    }
    // The access-control list's mask follows the group bits, which are the
    // old file's mask already.
    if ((chown || mode != FBits) && fchmod(fd, mode) != 0)
      throw tw::EInOutError("Die Rechte der Datei können nicht übernommen werden");
    if (FOriginal != nullptr) CopyExtendedAttributes(FOriginal->Fd.Get(), FNames, fd);
  }

  void WriteOut() override {
    if (fdatasync(FFd.Get()) != 0) throw tw::EInOutError(kNotFlushed);
  }

  void Flush() override {
    // A file without a name stays open: it is named through its descriptor.
    if (fsync(FFd.Get()) != 0 || (!FTemp.empty() && FFd.Close() != 0))
      throw tw::EInOutError(kNotFlushed);
  }

  void Replace(const TFileStamp* loaded) override {
    if (FTemp.empty()) Name();
    if (loaded != nullptr) {
      // The check and the rename are one step for every run: each takes the
      // lock on the file the name holds, then checks that the name still
      // holds it and that it is the file loaded, by device and file number.
      // The old file as read is locked where it is the one loaded; else the
      // file the name holds now is opened for it.
      TFd opened;
      int held = -1;
      const bool asRead = FOriginal != nullptr && loaded->Known &&
                          StampOf(FOriginal->St).Volume == loaded->Volume &&
                          StampOf(FOriginal->St).FileId == loaded->FileId;
      if (asRead) {
        held = FOriginal->Fd.Get();
      } else {
        opened.Reset(openat(FDir, FTarget.c_str(), kReadFlags));
        if (opened.Get() < 0) posix::ThrowOpenError(kChanged);
        held = opened.Get();
      }
      LockForReplace(held);
      struct stat named, lockedSt;
      if (fstatat(FDir, FTarget.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
          !SameContent(*loaded, StampOf(named)) ||
          (!asRead && (fstat(held, &lockedSt) != 0 || lockedSt.st_dev != named.st_dev ||
                       lockedSt.st_ino != named.st_ino)))
        throw tw::EInOutError(kChanged);
    }
    if (renameat(FDir, FTemp.c_str(), FDir, FTarget.c_str()) != 0)
      throw tw::EInOutError("Die Datei kann nicht ersetzt werden");
    // The old file, and with it the lock, goes with this object: closing it
    // may free its space, and the run lets that happen off its own thread.
    FReplaced = true;
  }

 private:
  // Names the flushed file without a name beside the target.
  void Name() {
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", FFd.Get());
    if (!TakeFreshName([&](const std::string& name) {
          return linkat(AT_FDCWD, self, FDir, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        }))
      throw tw::EInOutError("Die Datei kann nicht ersetzt werden");
    if (FFd.Close() != 0) throw tw::EInOutError(kNotFlushed);
  }

  // Gives the temporary file a fresh name beside the target through Take,
  // which tells whether it took the name. A name that is there already is
  // never taken over: another is tried. False, with errno, where none was
  // taken.
  template <class TTake>
  bool TakeFreshName(TTake take) {
    for (int tries = 0; tries <= 100; ++tries) {
      std::string name = FPrefix + FreshTempName();
      if (take(name)) {
        FTemp = std::move(name);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  // The folder the names are relative to, held open while the file exists.
  std::shared_ptr<const TFolder> FFolder;
  int FDir = AT_FDCWD;
  std::string FTarget, FPrefix;
  std::string FTemp;  // empty while the file has no name
  bool FReplaced = false;
  TFd FFd;
  // The old file, open until this goes; none for a new file.
  std::shared_ptr<posix::TOpenFile> FOriginal;
  std::string FNames;       // the old file's extended attributes (AttributeNames)
  posix::TNewFiles FGiven;  // what the folder gives a new file
  mode_t FBits = 0;         // the new file's permission bits where sure, else ~0
};

class TPosixFileSystem : public TSystemFolders {
 public:
  std::unique_ptr<TReadFile> OpenForReading(const TFileRef& file) override {
    return std::make_unique<TPosixReadFile>(file);
  }
  std::unique_ptr<TReplacementFile> CreateReplacement(const TFileRef& file) override {
    return std::make_unique<TPosixReplacement>(file);
  }
  TFileStamp Stamp(const TFileRef& file) override {
    const posix::TTarget& t = posix::TargetOf(file);
    struct stat st;
    if (t.Refused || fstatat(t.Dir, t.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISLNK(st.st_mode))
      return TFileStamp();
    return StampOf(st);
  }
};

}  // namespace

TFileSystem& SystemFiles() {
  static TPosixFileSystem files;
  return files;
}

// Most text files here are UTF-8 without a mark; others came from Windows.
// Windows-1252 where a file is not UTF-8.
const tw::TCodePage* AnsiCodePage() {
  return nullptr;
}

tw::TNoMarkRule NoMarkRule() {
  return tw::TNoMarkRule::Utf8ElseWindows1252;
}

// Lines here end with LF: a script, a Makefile or a patch with CR LF is
// broken. A file that holds a CR came with CR LF and keeps it.
tw::TLineEndRule LineEndRule() {
  return tw::TLineEndRule::LfUnlessCR;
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
