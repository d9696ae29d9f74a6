// The replace-all routine, and the pairs of the list applied to a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// One pair of the list: a search text and its replacement, decoded from the
// caret notation.
struct TPair {
  std::u16string Search, Replacement;
};

struct TReplaceResult {
  std::u16string Result;
  int64_t Count = 0;  // occurrences found, also where the replacement equals them
};

// Every occurrence of OldPattern, left to right and without overlap, replaced
// by NewPattern; an empty OldPattern never matches. With IgnoreCase both sides
// are compared in their upper-case form, unit for unit.
TReplaceResult ReplaceAll(std::u16string_view s, std::u16string_view oldPattern,
                          std::u16string_view newPattern, bool ignoreCase);

// The units whose upper-case form is that of C, C among them: the units an
// occurrence may hold where the pattern holds C, when case is ignored.
std::u16string_view SameUpperUnits(char16_t c);

// The size of a text of N units after COUNT occurrences grew by EXTRA units
// each; throws std::length_error when no string could be that long (on a
// 32-bit build a large count would otherwise wrap around).
size_t GrownSize(size_t n, uint64_t count, size_t extra);

// The same on S in place; returns the count. S is not touched when it is 0.
int64_t ReplaceAllInPlace(std::u16string& s, std::u16string_view oldPattern,
                          std::u16string_view newPattern, bool ignoreCase);

class TLineEndRepair;

// The pairs in list order over a text in Text form that comes in pieces,
// each pair acting on the result of those before it: every occurrence of its
// search text replaced, left to right and without overlap, an empty search
// text never matching, and where one of its texts holds a line break the
// line ends brought back into Text form. A piece is rewritten in place where
// it does not grow.
class TPairChain {
 public:
  TPairChain(const std::vector<TPair>& pairs, bool ignoreCase);
  ~TPairChain();
  TPairChain(TPairChain&&) noexcept;
  TPairChain& operator=(TPairChain&&) noexcept;

  // Units to keep free in front of a piece, so that what the steps held back
  // from the piece before can be put there without moving the piece.
  size_t Slack() const { return FSlack; }
  // Runs the piece Text[Begin, end) through the pairs; afterwards
  // Text[Begin, end) is the result to go on with (Begin may have moved).
  // Units at the end that an occurrence may go on from are held back for the
  // next piece, unless Last says that none follows. Spare is a buffer that
  // the steps may swap with Text.
  void Run(std::u16string& text, size_t& begin, bool last, std::u16string& spare);
  // Some pair found an occurrence, also where its replacement equals it.
  bool Found() const { return FFound; }

 private:
  class TPairStep;
  struct TStep {
    std::unique_ptr<TPairStep> Pair;
    std::unique_ptr<TLineEndRepair> LineEnds;  // after a pair with a line break
  };
  static void PutInFront(std::u16string& text, size_t& begin, std::u16string& held);

  std::vector<TStep> FSteps;
  size_t FSlack = 0;
  bool FFound = false;
};

// The pairs applied to a whole text in Text form, which stays in Text form;
// true when some pair found an occurrence.
bool ApplyPairsToText(std::u16string& text, const std::vector<TPair>& pairs, bool ignoreCase);

}  // namespace tw
