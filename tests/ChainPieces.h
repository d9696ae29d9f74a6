// Text handed to a chain of pairs a piece at a time, as the pipeline hands it.
#pragma once

#include <algorithm>
#include <string>

#include "TwReplace.h"

namespace twtest {

// Hands the Piece units of S from B on (none past its end) to Chain and
// appends what the chain gives back to Out; true where they are the last.
// Text and Spare are the chain's buffers, kept from piece to piece.
inline bool RunPiece(tw::TPairChain& chain, const std::u16string& s, size_t b, size_t piece,
                     std::u16string& out, std::u16string& text, std::u16string& spare) {
  const bool last = b + piece >= s.size();
  size_t begin = chain.Slack();
  text.assign(begin, u'\0');
  text.append(s, std::min(b, s.size()), piece);
  chain.Run(text, begin, last, spare);
  out.append(text, begin);
  return last;
}

}  // namespace twtest
