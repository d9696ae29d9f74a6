// Upper-casing by the Unicode simple upper-case mapping, one unit for one unit.
#include "platform/TextCase.h"

#include <cstdint>

namespace plat {
namespace {

struct TPair {
  char16_t From, To;
};

constexpr TPair kPairs[] = {
#include "UpperPairs.inc"
};

struct TTable {
  char16_t Map[65536];
  TTable() {
    for (uint32_t c = 0; c < 65536; ++c) Map[c] = static_cast<char16_t>(c);
    for (const TPair& p : kPairs) Map[p.From] = p.To;
  }
};

}  // namespace

const char16_t* UpperTable() {
  static const TTable table;
  return table.Map;
}

}  // namespace plat
