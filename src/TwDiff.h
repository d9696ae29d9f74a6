// The differences between a file's text and what the pairs make of it, as a
// unified diff built while both texts pass in pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "TwLineEnds.h"
#include "TwPipeline.h"

namespace tw {

// One line of a hunk, without its line end.
struct TDiffLine {
  enum TKind : char { Same = ' ', Removed = '-', Added = '+' };
  TKind Kind;
  std::u16string Text;
};

// Lines of the old and the new text with their context. Starts are 1-based;
// a side without lines names the line before it (0 before the first), as
// unified diffs do.
struct THunk {
  uint64_t OldStart = 0, OldCount = 0, NewStart = 0, NewCount = 0;
  std::vector<TDiffLine> Lines;
};

// "@@ -a,b +c,d @@", a count of 1 left out as unified diffs leave it out.
std::u16string HunkHeader(const THunk& hunk);

// The line differences of an old and a new text, both in Text form (every
// line ending with CR LF; a last line without one is a line too), each given
// in pieces as they pass. Where the caller knows that the old text up to one
// point became the new text up to another (Settle), everything before is
// diffed and let go, so that only what lies between two such points, the
// hunk being built and its context are held. Within that, lines are matched
// by their longest common run; changed lines next to each other are given
// removed before added. Each finished hunk goes to Sink, in order.
class TTextDiff {
 public:
  using THunkSink = std::function<void(THunk&&)>;
  explicit TTextDiff(THunkSink sink, size_t context = 3);

  void Old(std::u16string_view units);
  void New(std::u16string_view units);
  // The first OldUnits units of the old text became the first NewUnits of
  // the new, and the rest of each the rest of the other. Both must have been
  // given already.
  void Settle(uint64_t oldUnits, uint64_t newUnits);
  // Both texts are complete.
  void Finish();

  // Middles that need more than a thousand edits are matched by a table of
  // at most this many line pairs; larger ones are not searched for common
  // lines: all of the old lines removed, all of the new added.
  static constexpr uint64_t kMaxCells = uint64_t{1} << 20;

 private:
  void Diff(size_t oldEnd, size_t newEnd);
  void Put(TDiffLine::TKind kind, std::u16string_view text);
  void FlushRun();
  void Emit(TDiffLine::TKind kind, std::u16string_view text);
  void Close();

  THunkSink FSink;
  size_t FContext;
  std::u16string FOld, FNew;            // from a line start on, not yet diffed
  uint64_t FOldBase = 0, FNewBase = 0;  // units before them
  // The hunk builder.
  uint64_t FOldNo = 0, FNewNo = 0;      // lines put so far
  std::vector<std::u16string> FBefore;  // the last unchanged lines, for the next hunk
  bool FOpen = false;
  THunk FHunk;
  size_t FTrailing = 0;                          // unchanged lines at the end of the open hunk
  std::vector<std::u16string> FRemoved, FAdded;  // changed lines not yet put in order
};

// The German sentence for what the save would change besides the text;
// empty where it would change no line end.
std::u16string LineEndNote(const TLineEndVerdict& verdict);

// A test run's sink of the road: the hunks of one file as its old and new
// text pass, what is settled let go at once; the changed lines with their
// context, the count and the line ends at the end. It needs every unit as
// text: the road reads for it with TPieceSizes::Passing 0.
class TDiffCollector final : public TTextSink {
 public:
  void Begin(TTextEncoding encoding, TLineEnd lineEnd) override;
  void Old(std::u16string_view units) override { FDiff.Old(units); }
  void New(std::u16string_view units, bool, bool) override { FDiff.New(units); }
  void Bytes(const unsigned char* bytes, size_t size) override;
  void Settled(uint64_t oldUnits, uint64_t newUnits) override { FDiff.Settle(oldUnits, newUnits); }
  bool Going() const override { return true; }
  void End(const TTextEnd& end) override;

  TTextEnd Ended;  // as the road ended the text
  std::vector<THunk> Hunks;

 private:
  TTextDiff FDiff{[this](THunk&& h) { Hunks.push_back(std::move(h)); }};
};

}  // namespace tw
