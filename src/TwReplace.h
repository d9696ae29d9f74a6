// The replace-all routine, and the pairs of the list applied to a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "TwPairIndex.h"

namespace tw {

// One pair of the list: a search text and its replacement, decoded from the
// caret notation.
struct TPair {
  std::u16string Search, Replacement;
};

// The pairs of a run in list order, their texts in one buffer or, where the
// caret notation left them as written, as views of the list file's text
// (Borrow), so that a long list is not held twice.
class TPairList {
 public:
  struct TView {
    std::u16string_view Search, Replacement;
  };

  TPairList();
  TPairList(std::initializer_list<TPair> pairs);
  TPairList(const std::vector<TPair>& pairs);
  TPairList(const TPairList& other);
  TPairList(TPairList&& other) noexcept;
  TPairList& operator=(const TPairList& other);
  TPairList& operator=(TPairList&& other) noexcept;
  ~TPairList();

  size_t size() const { return FTexts.size() / 2; }
  bool empty() const { return FTexts.empty(); }
  TView operator[](size_t i) const { return {Text(FTexts[2 * i]), Text(FTexts[2 * i + 1])}; }
  void push_back(const TPair& pair) { Add(pair.Search, pair.Replacement); }
  void clear();

  // Texts inside Source are kept as views from here on; Source must then
  // stay as it is while the list is used.
  void Borrow(std::u16string_view source);
  // A pair; its texts are copied unless they lie inside the borrowed text.
  void Add(std::u16string_view search, std::u16string_view replacement);
  void reserve(size_t pairs) { FTexts.reserve(2 * pairs); }

  // The search of all search texts at once for a long list, built on first
  // use; null for a short list, where every pair simply searches the text.
  // May be called from several threads at once.
  std::shared_ptr<const TPairIndex> Index(bool ignoreCase) const;

 private:
  // Where a text is: a pointer into the borrowed text, or, with kOwned set
  // in Size, an offset into FOwn.
  struct TText {
    uintptr_t At;
    size_t Size;
  };
  static constexpr size_t kOwned = ~(~size_t{0} >> 1);
  std::u16string_view Text(const TText& t) const {
    return (t.Size & kOwned) != 0
               ? std::u16string_view(FOwn.data() + t.At, t.Size & ~kOwned)
               : std::u16string_view(reinterpret_cast<const char16_t*>(t.At), t.Size);
  }
  TText Keep(std::u16string_view text);
  void Forget();  // the indexes, after a change

  std::vector<TText> FTexts;  // search, replacement, search, ...
  std::u16string FOwn;
  std::u16string_view FBorrowed;
  mutable std::mutex FLock;
  mutable std::shared_ptr<const TPairIndex> FIndex[2];  // by ignoreCase
};

// How a search text is matched. With IgnoreCase both sides are compared in
// their upper-case form, unit for unit. With WholeWords an occurrence counts
// only where neither the character before it nor the one after it in the
// text searched is a word character (IsWordChar; a surrogate pair is one
// character, the start and the end of the text are none); the search goes on
// at the next position after one that does not.
struct TMatchRules {
  bool IgnoreCase = false;
  bool WholeWords = false;
  constexpr TMatchRules(bool ignoreCase = false, bool wholeWords = false)  // NOLINT: from a bool
      : IgnoreCase(ignoreCase), WholeWords(wholeWords) {}
};

// Lists of fewer pairs than this are not indexed: searching for each of
// them costs less than one search for all.
inline constexpr size_t kIndexedPairs = 8;

struct TReplaceResult {
  std::u16string Result;
  int64_t Count = 0;  // occurrences found, also where the replacement equals them
};

// Every occurrence of OldPattern, left to right and without overlap, replaced
// by NewPattern; an empty OldPattern never matches. Occurrences by Rules.
TReplaceResult ReplaceAll(std::u16string_view s, std::u16string_view oldPattern,
                          std::u16string_view newPattern, TMatchRules rules);

// The units whose upper-case form is that of C, C among them: the units an
// occurrence may hold where the pattern holds C, when case is ignored.
std::u16string_view SameUpperUnits(char16_t c);

// The size of a text of N units after COUNT occurrences grew by EXTRA units
// each; throws std::length_error when no string could be that long (on a
// 32-bit build a large count would otherwise wrap around).
size_t GrownSize(size_t n, uint64_t count, size_t extra);

// The same on S in place; returns the count. S is not touched when it is 0.
int64_t ReplaceAllInPlace(std::u16string& s, std::u16string_view oldPattern,
                          std::u16string_view newPattern, TMatchRules rules);

class TLineEndRepair;

// The pairs in list order over a text in Text form that comes in pieces,
// each pair acting on the result of those before it: every occurrence of its
// search text by Rules replaced, left to right and without overlap, an empty
// search text never matching, and where one of its texts holds a line break the
// line ends brought back into Text form. A piece is rewritten in place where
// it does not grow.
//
// With a long list only the pairs whose search text occurs act: the index
// finds them in the text as it comes in, and again after each acting pair
// around what it replaced, since a later search text may occur only there.
// In pieces, a pair that starts acting late may replace next to units that
// went on before it acted, and a later search text may occur across them:
// then Lost() tells, and the text is to be run again by a chain with
// Acting() acting from the start. A whole text is never lost.
// Holds a reference to Pairs, which must outlive it.
class TPairChain {
 public:
  TPairChain(const TPairList& pairs, TMatchRules rules, std::vector<uint32_t> acting = {});
  TPairChain(TPairList&&, TMatchRules, std::vector<uint32_t> = {}) = delete;
  ~TPairChain();
  TPairChain(TPairChain&&) noexcept;
  TPairChain& operator=(TPairChain&&) noexcept;

  // Units to keep free in front of the next piece, so that what the steps
  // hold back can be put there without moving the piece.
  size_t Slack() const;
  // Runs the piece Text[Begin, end) through the pairs; afterwards
  // Text[Begin, end) is the result to go on with (Begin may have moved).
  // Units at the end that an occurrence may go on from are held back for the
  // next piece, unless Last says that none follows. Spare is a buffer that
  // the steps may swap with Text.
  void Run(std::u16string& text, size_t& begin, bool last, std::u16string& spare);
  // Some pair found an occurrence, also where its replacement equals it.
  bool Found() const { return FFound; }
  // The result may differ from that of every pair in turn; see above.
  bool Lost() const { return FLost; }
  // The pairs that acted, in list order.
  std::vector<uint32_t> Acting() const;
  // Every occurrence of every pair so far, as ReplaceAll counts them (also
  // where the replacement equals the text).
  int64_t Count() const { return FCount; }
  // True after Run when the units that have gone on so far are the pairs'
  // result of exactly the first In units given to the chain (Out of them);
  // what is held back is then plain text of the input. Always true after
  // the last piece. False where that cannot be told, for example while a
  // replacement is still held back by a later pair.
  bool Settled(uint64_t& in, uint64_t& out) const;

  // Where a step changed its piece, from the piece's start: each
  // replacement's start while they are few.
  struct TChanges {
    static constexpr size_t kMaxChanges = 1024;
    std::vector<size_t> At;
    size_t First = ~size_t{0};  // none
    bool Many = false;          // more than kMaxChanges: At is not complete
    void Note(size_t at);
    void Clear();
  };

 private:
  class TPairStep;
  // Units held back where the index looks: in front of the first step, and
  // after each step for what it replaced near the end of a piece.
  struct TLook {
    std::u16string Held;
    bool Dirty = false;     // a replacement before the piece's end reaches into Held
    bool FromStart = true;  // no unit has gone on past it yet
  };
  struct TStep {
    uint32_t Index;  // of the pair
    std::unique_ptr<TPairStep> Pair;
    std::unique_ptr<TLineEndRepair> LineEnds;  // after a pair with a line break
    TLook After;                               // with an index
    // Units this step has put out since it last changed one; all when it
    // never did.
    uint64_t CleanTail = ~uint64_t{0};
  };
  // Units held back by step K itself after its pair (line-end repair and look).
  size_t HeldAfter(const TStep& step) const;
  static void PutInFront(std::u16string& text, size_t& begin, std::u16string& held);
  void AddSteps(std::vector<uint32_t>& pairs, bool fromStart);
  void Look(uint32_t from, bool fromStart, const std::u16string& text, size_t begin);
  void LookAfter(size_t k, std::u16string& text, size_t& begin, bool last, bool whole);
  void Hold(TLook& look, size_t keep, std::u16string& text, size_t begin, bool last);

  const TPairList* FPairs;
  TMatchRules FRules;
  std::shared_ptr<const TPairIndex> FIndex;
  std::vector<TStep> FSteps;  // in list order
  TLook FFirst;
  bool FFound = false;
  bool FLost = false;
  int64_t FCount = 0;
  uint64_t FIn = 0, FOut = 0;  // units given to the chain and gone on
  // Used again by every look.
  TChanges FChanges;
  std::vector<std::pair<size_t, size_t>> FRegions;
  std::vector<uint32_t> FNew;
  TPairIndex::TFound FGroups;
};

// The pairs applied to a whole text in Text form, which stays in Text form;
// true when some pair found an occurrence. Spare is a buffer that the chain
// may swap with Text; Acting, where given, gets the pairs that acted, and
// Count every occurrence of every pair.
bool ApplyPairsToText(std::u16string& text, const TPairList& pairs, TMatchRules rules);
bool ApplyPairsToText(std::u16string& text, const TPairList& pairs, TMatchRules rules,
                      std::u16string& spare, std::vector<uint32_t>* acting = nullptr,
                      int64_t* count = nullptr);

}  // namespace tw
