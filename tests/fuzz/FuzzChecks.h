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

}  // namespace twfuzz
