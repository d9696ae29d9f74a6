// Upper-casing by the Unicode simple upper-case mapping, one unit for one unit.
#include "TwTextCase.h"

#include <cstdint>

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

}  // namespace

const char16_t* UpperTable() {
  static const TTable table;
  return table.Map;
}

}  // namespace tw
