// Upper-casing by the Unicode simple upper-case mapping, one unit for one
// unit, and the word characters.
#include "TwTextCase.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace tw {
namespace {

struct TUpperPair {
  char16_t From, To;
};

constexpr TUpperPair kPairs[] = {
#include "TwUpperPairs.inc"
};

struct TTable {
  char16_t Map[65536];
  TTable() {
    for (uint32_t c = 0; c < 65536; ++c) Map[c] = static_cast<char16_t>(c);
    for (const TUpperPair& p : kPairs) Map[p.From] = p.To;
  }
};

struct TWordRange {
  char32_t First, Last;
};

constexpr TWordRange kWordRanges[] = {
#include "TwWordRanges.inc"
};

}  // namespace

bool IsWordChar(char32_t c) {
  // The first range that ends at or after C.
  const auto* r = std::lower_bound(std::begin(kWordRanges), std::end(kWordRanges), c,
                                   [](const TWordRange& w, char32_t v) { return w.Last < v; });
  return r != std::end(kWordRanges) && r->First <= c;
}

const char16_t* UpperTable() {
  static const TTable table;
  return table.Map;
}

}  // namespace tw
