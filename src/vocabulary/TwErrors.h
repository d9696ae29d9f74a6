// The program's error family: every failure a platform operation raises.
#pragma once

#include <stdexcept>
#include <string>

namespace tw {

// Base of the family; the top-level report shows KindName(), ": " and what().
// what() is UTF-8.
class ETwError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual const char* KindName() const noexcept { return "ETwError"; }
};

// Reading, writing, opening or listing failed.
class EInOutError : public ETwError {
 public:
  using ETwError::ETwError;
  const char* KindName() const noexcept override { return "EInOutError"; }
};

// A file holding a NUL byte without a UTF-16 mark: a program, an image or an
// archive, never a text to rewrite. A file that meets it is left as it is.
class EBinaryFile : public ETwError {
 public:
  using ETwError::ETwError;
  const char* KindName() const noexcept override { return "EBinaryFile"; }
};

// No descriptor or no memory was left for opening a file or a folder: a
// limit of the process or the system, not a fault of the file. While files
// are taken up ahead, the run then goes on file by file; in the walk itself
// it is an error of the walk, which ends the run.
class EOutOfResources : public EInOutError {
 public:
  using EInOutError::EInOutError;
  const char* KindName() const noexcept override { return "EOutOfResources"; }
};

// Standard output cannot be written (closed, a full disk, a pipe whose reader
// went away). No per-file handler takes it for a file's error: it ends the run.
class EOutputError : public EInOutError {
 public:
  using EInOutError::EInOutError;
  const char* KindName() const noexcept override { return "EOutputError"; }
};

// Bytes that are not valid in the encoding they claim, or a character the
// target encoding cannot hold.
class EEncodingError : public ETwError {
 public:
  using ETwError::ETwError;
  const char* KindName() const noexcept override { return "EEncodingError"; }
};

// Thrown out of a key wait when Ctrl+C, SIGTERM or SIGHUP arrived while a file
// was taken up. Deliberately outside std::exception so that no per-file
// handler swallows it; the top level ends the process by that signal.
struct TSignalExit {
  int Signal;
};

}  // namespace tw
