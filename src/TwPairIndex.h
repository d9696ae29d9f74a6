// One search over a text for all search texts of a long list at once, so
// that a pair whose search text does not occur costs nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tw {

class TPairList;

// The search texts of a list indexed by one short piece of each (eight or
// four units, or the whole text when it is shorter): a scan of a text tests at every
// position whether the units there may be such a piece, and only there
// compares the search texts it may belong to. Identical search texts form
// one group. Immutable once built; Find may be called from several threads.
class TPairIndex {
 public:
  // The groups reported by one Find, each once, with the first place where
  // each may occur.
  class TFound {
   public:
    const std::vector<uint32_t>& Groups() const { return FList; }
    const std::vector<size_t>& At() const { return FAt; }
    void Clear();

   private:
    friend class TPairIndex;
    bool Has(uint32_t group) const;
    void Insert(uint32_t group, size_t at);  // not there yet
    std::vector<uint32_t> FList;
    std::vector<size_t> FAt;
    std::vector<uint32_t> FTable;  // group + 1, open addressing; 0: free
  };

  // Search texts longer than this are not indexed: their pairs are steps of
  // every text from the start, and a piece never holds back more for the rest.
  static constexpr size_t kLongest = 1024;

  TPairIndex(const TPairList& pairs, bool ignoreCase);

  // The pairs that are not indexed (search texts too long, or too many that
  // share every piece they could be found by), in list order.
  const std::vector<uint32_t>& Always() const { return FAlways; }
  // The longest indexed search text; 0 when none is.
  size_t Longest() const { return FLongest; }
  // The longest search text of the list.
  size_t LongestOfAll() const { return FLongestOfAll; }
  // Adds to Found every group with a pair from From on whose search text
  // may occur entirely inside T[Begin, End), and the first place where it
  // may. Never misses one that occurs, nor an earlier place; may report one
  // that does not (the pair's own search decides).
  void Find(const char16_t* t, size_t begin, size_t end, uint32_t from, TFound& found) const;
  // The pairs of a group, in list order.
  const uint32_t* MembersBegin(uint32_t group) const {
    return FMembers.data() + FGroupStart[group];
  }
  const uint32_t* MembersEnd(uint32_t group) const {
    return FMembers.data() + FGroupStart[group + 1];
  }

 private:
  template <bool Fold>
  void FindIn(const char16_t* t, size_t begin, size_t end, uint32_t from, TFound& found) const;
  template <bool Fold>
  bool Occurs(uint32_t group, const char16_t* t, size_t at) const;

  const TPairList& FPairs;
  const char16_t* FMap;  // the upper-case table when case is ignored
  std::vector<uint32_t> FAlways;
  size_t FLongest = 0, FLongestOfAll = 0;
  // Groups: their pairs FMembers[FGroupStart[g], FGroupStart[g + 1]); where
  // in its search text the piece that finds it starts.
  std::vector<uint32_t> FMembers, FGroupStart, FKeyAt;
  // A bit per hash of a piece, and the groups by a second part of that hash.
  std::vector<uint64_t> FFilter;
  unsigned FFilterShift = 0, FBucketShift = 0;
  uint32_t FBucketMask = 0;
  std::vector<uint32_t> FBucketStart, FBucketGroups;
  bool FLengths[9] = {};  // which piece lengths occur
};

}  // namespace tw
