// The checks behind the fuzz targets: any bytes in, the program's invariants
// checked against small, obviously correct references. The same checks run
// the kept corpus as ordinary tests.
#pragma once

#include <string>
#include <string_view>

namespace twfuzz {

// Any bytes as a list file: they parse into an even number of texts, the same
// ones a plain line-by-line reading gives, each no longer after its caret
// notation is decoded; or they give exactly one of the three list messages.
// Returns what failed, empty when all held.
std::string CheckListFile(std::string_view bytes);

// Any bytes as a text, a search text, a replacement and options: ReplaceAll,
// ReplaceAllInPlace and the piece searcher agree with a plain left-to-right
// search, with and without regard to case. Returns what failed, empty when
// all held.
std::string CheckReplace(std::string_view bytes);

// Any bytes as a file: loaded and saved again they give bytes that load to
// the same text in the same encoding; a file without a mark keeps every byte
// apart from its line ends; only a file with a mark may fail to load; decoding
// in pieces of any size gives what decoding the whole gives. Returns what
// failed, empty when all held.
std::string CheckCodec(std::string_view bytes);

// Any bytes as a file without a mark in a code page of the system, one of
// single bytes or one of two-byte characters, chosen by the first byte: a
// file that loads keeps every byte apart from its line ends when saved; one
// that fails to load fails in pieces too; decoding in pieces of any size
// gives what decoding the whole gives. Returns what failed, empty when all
// held.
std::string CheckCodePageCodec(std::string_view bytes);

// Any name and mask: the mask matcher agrees with a plain table of "*" and
// "?" over every pair of places. Returns what failed, empty when all held.
std::string CheckMask(std::string_view bytes);

}  // namespace twfuzz
