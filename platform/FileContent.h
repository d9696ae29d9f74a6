// File content: reading and writing text files in their encoding, and
// permission bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "TwTextEncoding.h"

namespace plat {

// The Text form of a document: every line followed by CR LF, the last one
// included; CR and LF occur nowhere else.

// Reads the regular file at Path and decodes it straight into Text form. The
// encoding is found by the mark (EF BB BF, FF FE, FE FF, in that order); a file
// without one is UTF-8 when its bytes are valid UTF-8, else Windows-1252.
// Throws tw::EInOutError (cannot open or read, not a regular file) or
// tw::EEncodingError (invalid UTF-8 after the UTF-8 mark, odd UTF-16 length);
// Text and Encoding are then left as they were.
void LoadTextFile(const std::u16string& path, std::u16string& text, tw::TTextEncoding& encoding);

// Decodes bytes as LoadTextFile does; Text is replaced only on success.
void DecodeText(std::string_view bytes, std::u16string& text, tw::TTextEncoding& encoding);

// Writes Text (in Text form) to Path in Encoding, mark first, through a
// temporary file in the folder of the link-resolved target that is flushed
// and then renamed over it; permission bits, owner and group carry over where
// allowed. Throws tw::EInOutError, or tw::EEncodingError for a character the
// encoding cannot hold; the file on disk is then left as it was and no
// temporary file remains.
void SaveTextFile(const std::u16string& path, std::u16string_view text, tw::TTextEncoding encoding);

// A hint that a large buffer is about to be filled for the first time: large
// pages make that first touch cheaper. Does nothing for small buffers.
void AdviseLargeBuffer(void* data, size_t bytes);

// Faults for tests of failed saves; all off unless a test sets them. Counts
// run from the moment they are set.
struct TFileFaults {
  int FailWriteAt = 0;      // the Nth write of saved content fails (1-based; 0: none)
  bool FailFlush = false;   // flushing the temporary file to disk fails
  bool FailRename = false;  // renaming it over the target fails
  int Writes = 0;           // writes of saved content so far
};
TFileFaults& FileFaults();

}  // namespace plat
