// The one replace-all routine of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tw {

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

// Finds the occurrences of one pattern as ReplaceAll does, in a text that
// comes in pieces: a partial match at the end of a piece is carried into the
// next one.
class TPieceSearcher {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);
  TPieceSearcher(std::u16string_view pattern, bool ignoreCase);
  ~TPieceSearcher();
  TPieceSearcher(const TPieceSearcher&) = delete;
  TPieceSearcher& operator=(const TPieceSearcher&) = delete;

  size_t Length() const;
  // Reads T[From .. N) after all units read before. Returns the position in T
  // right after the first occurrence that ends there, the search going on
  // after it; or npos when none does: then all of it was read and the last
  // Pending() units read are the start of an occurrence.
  size_t Next(const char16_t* t, size_t n, size_t from);
  size_t Pending() const { return FPending; }

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
  size_t FPending = 0;
};

// The size of a text of N units after COUNT occurrences grew by EXTRA units
// each; throws std::length_error when no string could be that long (on a
// 32-bit build a large count would otherwise wrap around).
size_t GrownSize(size_t n, uint64_t count, size_t extra);

// The same on S in place; returns the count. S is not touched when it is 0.
int64_t ReplaceAllInPlace(std::u16string& s, std::u16string_view oldPattern,
                          std::u16string_view newPattern, bool ignoreCase);

}  // namespace tw
