// The multi-pattern search: a bit filter over hashed pieces of up to four
// units, groups of search texts behind each hash, and a comparison of the
// few that pass.
#include "TwPairIndex.h"

#include <algorithm>
#include <bit>

#include "TwReplace.h"
#include "TwTextCase.h"

namespace tw {
namespace {

constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;
// Groups behind one hash at the most; a search text whose every piece is
// taken that often is not indexed.
constexpr uint32_t kMaxBucket = 16;
// Units compared before a search text counts as a candidate: a long one that
// agrees that far is left to its own search.
constexpr size_t kCompared = 64;

// The length of the piece that finds a search text of SIZE units: eight
// units where it has them, so that texts over few letters (numbers) are
// still told apart, else four, else the whole text.
inline unsigned PieceLength(size_t size) {
  return size >= 8 ? 8 : size >= 4 ? 4 : static_cast<unsigned>(size);
}

inline uint64_t KeyMask(unsigned length) {
  return length >= 4 ? ~uint64_t{0} : (uint64_t{1} << (16 * length)) - 1;
}

// The hash of a piece of LENGTH units (up to eight), the last four (or
// fewer) packed into Low, the last one lowest, the ones before them into High.
inline uint64_t PieceHash(uint64_t high, uint64_t low, unsigned length) {
  const uint64_t key = (low & KeyMask(length)) + length;
  return (length > 4 ? ((high & KeyMask(length - 4)) * 0xC2B2AE3D27D4EB4Full) ^ key : key) * kMix;
}

// A group's entry in FKeyAt: where its piece starts, its size, the piece's length.
inline uint32_t KeyEntry(size_t at, size_t size, unsigned length) {
  return static_cast<uint32_t>(at | (size << 11) | (size_t{length} << 22));
}

// The two bits of a hash in its filter word.
inline uint64_t FilterBits(uint64_t h) {
  return (uint64_t{1} << ((h >> 8) & 63)) | (uint64_t{1} << ((h >> 14) & 63));
}

}  // namespace

void TPairIndex::TFound::Clear() {
  for (const uint32_t g : FList) {
    size_t i = (g * 0x9E3779B1u) & (FTable.size() - 1);
    while (FTable[i] != g + 1) i = (i + 1) & (FTable.size() - 1);
    FTable[i] = 0;
  }
  FList.clear();
  FAt.clear();
}

bool TPairIndex::TFound::Has(uint32_t group) const {
  if (FTable.empty()) return false;
  for (size_t i = (group * 0x9E3779B1u) & (FTable.size() - 1); FTable[i] != 0;
       i = (i + 1) & (FTable.size() - 1))
    if (FTable[i] == group + 1) return true;
  return false;
}

void TPairIndex::TFound::Insert(uint32_t group, size_t at) {
  if ((FList.size() + 1) * 2 > FTable.size()) {
    std::vector<uint32_t> old = std::move(FTable);
    FTable.assign(std::max<size_t>(64, old.size() * 2), 0);
    for (const uint32_t g : FList) {
      size_t i = (g * 0x9E3779B1u) & (FTable.size() - 1);
      while (FTable[i] != 0) i = (i + 1) & (FTable.size() - 1);
      FTable[i] = g + 1;
    }
  }
  size_t i = (group * 0x9E3779B1u) & (FTable.size() - 1);
  while (FTable[i] != 0) i = (i + 1) & (FTable.size() - 1);
  FTable[i] = group + 1;
  FList.push_back(group);
  FAt.push_back(at);
}

TPairIndex::TPairIndex(const TPairList& pairs, bool ignoreCase)
    : FPairs(pairs), FMap(ignoreCase ? UpperTable() : nullptr) {
  const auto unit = [this](char16_t c) { return FMap ? FMap[c] : c; };
  // Identical search texts (in upper-case form when case is ignored) next to
  // each other, each group in list order.
  struct TEntry {
    uint64_t Hash;
    uint32_t Pair;
  };
  std::vector<TEntry> entries;
  for (uint32_t p = 0; p < pairs.size(); ++p) {
    const std::u16string_view s = pairs[p].Search;
    if (s.empty()) continue;  // never matches
    FLongestOfAll = std::max(FLongestOfAll, s.size());
    if (s.size() > kLongest) {
      FAlways.push_back(p);
      continue;
    }
    uint64_t h = s.size();
    for (const char16_t c : s) h = (h ^ unit(c)) * kMix;
    entries.push_back({h, p});
  }
  const auto compareText = [&](uint32_t a, uint32_t b) {
    const std::u16string_view x = pairs[a].Search, y = pairs[b].Search;
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    for (size_t k = 0; k < x.size(); ++k)
      if (unit(x[k]) != unit(y[k])) return unit(x[k]) < unit(y[k]) ? -1 : 1;
    return 0;
  };
  std::sort(entries.begin(), entries.end(), [&](const TEntry& a, const TEntry& b) {
    if (a.Hash != b.Hash) return a.Hash < b.Hash;
    const int c = compareText(a.Pair, b.Pair);
    return c != 0 ? c < 0 : a.Pair < b.Pair;
  });
  FMembers.reserve(entries.size());
  for (size_t k = 0; k < entries.size(); ++k) {
    if (k == 0 || entries[k].Hash != entries[k - 1].Hash ||
        compareText(entries[k].Pair, entries[k - 1].Pair) != 0)
      FGroupStart.push_back(static_cast<uint32_t>(FMembers.size()));
    FMembers.push_back(entries[k].Pair);
  }
  std::vector<TEntry>().swap(entries);
  const uint32_t groups = static_cast<uint32_t>(FGroupStart.size());
  FGroupStart.push_back(static_cast<uint32_t>(FMembers.size()));

  // About two groups a bucket: the directory costs less than the groups.
  const unsigned bucketBits = std::max(10, static_cast<int>(std::bit_width(groups)) - 1);
  // The filter: a word of 64 bits by the hash's top bits, two bits in it by
  // its low ones; about 16 bits a group, so that ordinary text passes it at
  // about one or two places in a hundred.
  const unsigned wordBits = std::min(22u, std::max(10u, bucketBits - 1));
  const unsigned filterBits = wordBits + 6;
  FFilterShift = 64 - wordBits;
  FBucketShift = 64 - wordBits - bucketBits;
  FBucketMask = (uint32_t{1} << bucketBits) - 1;
  FFilter.assign((size_t{1} << filterBits) / 64, 0);

  // Each group is found by the piece whose hash the fewest groups share so
  // far; a piece of one or two distinct units (a run of one letter) only
  // where nothing else is free, since such runs are common in text.
  std::vector<uint32_t> load(size_t{1} << bucketBits, 0), bucketOf(groups);
  FKeyAt.assign(groups, 0);
  for (uint32_t g = 0; g < groups; ++g) {
    const std::u16string_view s = pairs[FMembers[FGroupStart[g]]].Search;
    const unsigned len = PieceLength(s.size());
    const size_t last = s.size() - len;  // the last place a piece can start
    uint64_t bestCost = UINT64_MAX, bestHash = 0;
    size_t bestAt = 0;
    for (size_t o = 0; o <= last; ++o) {
      if (o == 32 && last > 64) o = last - 31;  // a long text: its first and last pieces
      uint64_t high = 0, w = 0;
      unsigned distinct = 0;
      for (unsigned k = 0; k < len; ++k) {
        const char16_t c = unit(s[o + k]);
        bool seen = false;
        for (unsigned q = 0; q < k; ++q) seen = seen || unit(s[o + q]) == c;
        if (!seen) ++distinct;
        high = (high << 16) | (w >> 48);
        w = (w << 16) | c;
      }
      const uint64_t h = PieceHash(high, w, len);
      const uint64_t cost = uint64_t{load[(h >> FBucketShift) & FBucketMask]} * 16 +
                            (len >= 3 && distinct == 1   ? 256
                             : len >= 4 && distinct == 2 ? 32
                                                         : 0);
      if (cost < bestCost) {
        bestCost = cost;
        bestHash = h;
        bestAt = o;
      }
    }
    uint32_t b = static_cast<uint32_t>((bestHash >> FBucketShift) & FBucketMask);
    unsigned keyLength = len;
    if (load[b] >= kMaxBucket && len == 4 && s.size() > 4) {
      // Every piece of four taken that often (texts over few letters, such
      // as numbers): the whole text is the piece.
      uint64_t high = 0, w = 0;
      for (const char16_t c : s) {
        high = (high << 16) | (w >> 48);
        w = (w << 16) | unit(c);
      }
      keyLength = static_cast<unsigned>(s.size());
      bestHash = PieceHash(high, w, keyLength);
      bestAt = 0;
      b = static_cast<uint32_t>((bestHash >> FBucketShift) & FBucketMask);
    }
    if (load[b] >= kMaxBucket) {
      bucketOf[g] = UINT32_MAX;
      FAlways.insert(FAlways.end(), MembersBegin(g), MembersEnd(g));
      continue;
    }
    ++load[b];
    bucketOf[g] = b;
    FKeyAt[g] = KeyEntry(bestAt, s.size(), keyLength);
    FFilter[bestHash >> FFilterShift] |= FilterBits(bestHash);
    FLengths[keyLength] = true;
    FLongest = std::max(FLongest, s.size());
  }
  std::sort(FAlways.begin(), FAlways.end());
  // Each bucket filled from its end, so that its end becomes its start.
  FBucketStart.assign(load.size() + 1, 0);
  for (size_t b = 0; b < load.size(); ++b) FBucketStart[b + 1] = FBucketStart[b] + load[b];
  std::vector<uint32_t>().swap(load);
  FBucketGroups.resize(FBucketStart.back());
  for (uint32_t g = groups; g-- > 0;)
    if (bucketOf[g] != UINT32_MAX) FBucketGroups[--FBucketStart[bucketOf[g] + 1]] = g;
  std::move(FBucketStart.begin() + 1, FBucketStart.end(), FBucketStart.begin());
  FBucketStart.back() = static_cast<uint32_t>(FBucketGroups.size());
}

template <bool Fold>
bool TPairIndex::Occurs(uint32_t group, const char16_t* t, size_t at) const {
  const std::u16string_view s = FPairs[FMembers[FGroupStart[group]]].Search;
  const size_t n = std::min(s.size(), kCompared);
  for (size_t k = 0; k < n; ++k)
    if ((Fold ? FMap[t[at + k]] : t[at + k]) != (Fold ? FMap[s[k]] : s[k])) return false;
  return true;
}

template <bool Fold>
void TPairIndex::FindIn(const char16_t* t, size_t begin, size_t end, uint32_t from,
                        TFound& found) const {
  // The groups behind a piece that passed the filter.
  const auto look = [&](uint64_t h, unsigned len, size_t i, size_t& budget) {
    const uint32_t b = static_cast<uint32_t>((h >> FBucketShift) & FBucketMask);
    for (uint32_t e = FBucketStart[b]; e < FBucketStart[b + 1]; ++e) {
      const uint32_t g = FBucketGroups[e];
      const size_t keyAt = FKeyAt[g] & 0x7FF, size = (FKeyAt[g] >> 11) & 0x7FF;
      if ((FKeyAt[g] >> 22) != len || i + 1 < begin + len + keyAt) continue;
      const size_t at = i + 1 - len - keyAt;
      if (at + size > end || FMembers[FGroupStart[g + 1] - 1] < from || found.Has(g)) continue;
      if (budget > 0) {
        budget = budget > kCompared ? budget - kCompared : 0;
        if (!Occurs<Fold>(g, t, at)) continue;
      }
      found.Insert(g, at);
    }
  };
  const uint64_t* filter = FFilter.data();
  const unsigned shift = FFilterShift;
  const bool eight = FLengths[8], four = FLengths[4];
  unsigned others[6], count = 0;
  for (const unsigned len : {1u, 2u, 3u, 5u, 6u, 7u})
    if (FLengths[len]) others[count++] = len;
  const char16_t* map = FMap;
  // The comparisons of one scan are bounded by its length; past that every
  // group a piece hashes to is taken as it is.
  size_t budget = 32 * (end - begin) + 4096;
  uint64_t high = 0, w = 0;
  for (size_t i = begin; i < end; ++i) {
    high = (high << 16) | (w >> 48);
    w = (w << 16) | (Fold ? map[t[i]] : t[i]);
    const size_t have = i + 1 - begin;  // units of the window inside the text
    if (eight && have >= 8) {
      const uint64_t h = PieceHash(high, w, 8), bits = FilterBits(h);
      if ((filter[h >> shift] & bits) == bits) look(h, 8, i, budget);
    }
    if (four && have >= 4) {
      const uint64_t h = PieceHash(high, w, 4), bits = FilterBits(h);
      if ((filter[h >> shift] & bits) == bits) look(h, 4, i, budget);
    }
    for (unsigned c = 0; c < count && others[c] <= have; ++c) {
      const uint64_t h = PieceHash(high, w, others[c]), bits = FilterBits(h);
      if ((filter[h >> shift] & bits) == bits) look(h, others[c], i, budget);
    }
  }
}

void TPairIndex::Find(const char16_t* t, size_t begin, size_t end, uint32_t from,
                      TFound& found) const {
  if (FLongest == 0 || begin >= end) return;
  if (FMap)
    FindIn<true>(t, begin, end, from, found);
  else
    FindIn<false>(t, begin, end, from, found);
}

}  // namespace tw
