// Test helpers for the Windows build.
#include "win32/WinTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace twtest {
namespace {

// Only a cast, since wchar_t is 16 bits on Windows. The pointer lives as long as s, so a temporary
// such as Long(path) must stay inside the same API call.
const wchar_t* W(const std::u16string& s) {
  return reinterpret_cast<const wchar_t*>(s.c_str());
}
std::u16string U(const wchar_t* s, size_t n) {
  return std::u16string(reinterpret_cast<const char16_t*>(s), n);
}

// Works depth first because RemoveDirectoryW removes only empty folders. Failures are ignored,
// which leaves remains behind but never throws from the destructor of TWinTempDir.
void RemoveTree(const std::u16string& path) {
  WIN32_FIND_DATAW fd;
  const std::u16string pattern = Long(path + u"\\*");
  HANDLE h = FindFirstFileW(W(pattern), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::u16string name = U(fd.cFileName, wcslen(fd.cFileName));
      if (name == u"." || name == u"..") continue;
      const std::u16string child = path + u"\\" + name;
      // DeleteFileW refuses read-only files, and the tests make some.
      SetFileAttributesW(W(Long(child)), FILE_ATTRIBUTE_NORMAL);
      const bool folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      const bool link = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      // A link is not followed: one pointing to a parent would recurse, and one pointing elsewhere
      // would lose its target's contents.
      if (folder && !link) {
        RemoveTree(child);
      } else if (folder) {
        RemoveDirectoryW(W(Long(child)));  // a junction: the link only
      } else {
        DeleteFileW(W(Long(child)));
      }
    } while (FindNextFileW(h, &fd));
    // Closed before the folder is removed, since an open search keeps a handle on it.
    FindClose(h);
  }
  RemoveDirectoryW(W(Long(path)));
}

}  // namespace

std::u16string Long(const std::u16string& path) {
  // CreateDirectoryW takes fewer than 248 characters without the prefix. A path of 247 stays as it
  // is, one of 248 gets the prefix, which needs an absolute path with backslashes.
  if (path.size() < 248 || path.rfind(u"\\\\?\\", 0) == 0) return path;
  return u"\\\\?\\" + path;
}

TWinTempDir::TWinTempDir() {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0) throw std::runtime_error("no temporary folder");
  // The counter separates folders within one process, the process id those of parallel runs, the
  // tick count those of a reused id.
  static std::atomic<int> counter{0};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::wstring name = L"tww" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++) + L"-" + std::to_wstring(GetTickCount());
    std::u16string p = U(base, n) + U(name.c_str(), name.size());
    // Fails when the name exists, so the destructor only deletes a tree this object created.
    if (CreateDirectoryW(W(p), nullptr)) {
      // The long form, so that paths built on it look as the program shows them.
      wchar_t full[32768];
      const DWORD m = GetLongPathNameW(W(p), full, 32768);
      FPath = m > 0 && m < 32768 ? U(full, m) : p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TWinTempDir::~TWinTempDir() {
  RemoveTree(FPath);
}

void WriteFileBytes(const std::u16string& path, const std::string& bytes) {
  // CREATE_ALWAYS empties an existing file but is refused on a hidden or system one, so set such
  // attributes after writing.
  HANDLE h = CreateFileW(W(Long(path)), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create a file");
  DWORD written = 0;
  const bool ok = bytes.empty() || (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()),
                                              &written, nullptr) &&
                                    written == bytes.size());
  CloseHandle(h);
  if (!ok) throw std::runtime_error("cannot write a file");
}

std::string ReadFileBytes(const std::u16string& path) {
  HANDLE h = CreateFileW(W(Long(path)), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  // A missing or locked file gives this text instead of throwing, so a comparison fails with a
  // readable value.
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string r;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) r.append(buf, got);
  CloseHandle(h);
  return r;
}

void MakeDir(const std::u16string& path) {
  if (!CreateDirectoryW(W(Long(path)), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    throw std::runtime_error("cannot create a folder");
}

DWORD Attributes(const std::u16string& path) {
  // Gives INVALID_FILE_ATTRIBUTES on failure; nothing is thrown.
  return GetFileAttributesW(W(Long(path)));
}

void SetAttributes(const std::u16string& path, DWORD attributes) {
  if (!SetFileAttributesW(W(Long(path)), attributes))
    throw std::runtime_error("cannot set attributes");
}

TWinRun RunWithCommandLine(const std::u16string& program, const std::u16string& commandLine,
                           const std::u16string& cwd) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) throw std::runtime_error("no pipe");
  // Only the write end is meant for the child.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may write into the command line, so it gets a modifiable, terminated copy.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  const BOOL started = CreateProcessW(W(program), line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, W(cwd), &si, &pi);
  // With this copy open, the pipe would never report that its writers are gone.
  CloseHandle(writeEnd);
  CloseHandle(nul);
  if (!started) {
    CloseHandle(readEnd);
    throw std::runtime_error("cannot start the program");
  }
  // Read until the program has ended and its output is drained: a process
  // it started (a helper of the system's) may hold the pipe open longer.
  TWinRun r;
  char buf[4096];
  for (;;) {
    // Asked before the peek: output written between an empty peek and a later check for the end
    // would be lost.
    const bool ended = WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0;
    DWORD available = 0;
    if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) break;  // closed
    if (available > 0) {
      DWORD got = 0;
      // Asks for no more than is there, so it cannot block. With 10000 bytes waiting it takes 4096
      // and loops for the rest.
      if (!ReadFile(readEnd, buf, available < sizeof buf ? available : sizeof buf, &got, nullptr))
        break;
      r.Out.append(buf, got);
      continue;
    }
    if (ended) break;
    WaitForSingleObject(pi.hProcess, 20);
  }
  CloseHandle(readEnd);
  // The pipe can close before the process ends, and the exit code would then still read
  // STILL_ACTIVE.
  WaitForSingleObject(pi.hProcess, INFINITE);
  GetExitCodeProcess(pi.hProcess, &r.ExitCode);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return r;
}

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function, that of Windows does not.
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::u16string TestProgramFolder() {
  wchar_t buf[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
  std::u16string p = U(buf, n);
  // Drops the final backslash too, so callers add their own.
  return p.substr(0, p.rfind(u'\\'));
}

}  // namespace twtest
