// The line differences of two texts in pieces: what lies between two points
// where the texts correspond is split into lines, its common start and end
// taken as they are, and the middle matched by the longest common run of
// lines; the lines then go through a hunk builder that keeps only the open
// hunk and the context before it.
#include "TwDiff.h"

#include <algorithm>
#include <cstddef>

#include "TwTextCodec.h"

namespace tw {
namespace {

std::u16string Number(uint64_t n) {
  const std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

std::u16string Range(uint64_t start, uint64_t count) {
  return count == 1 ? Number(start) : Number(start) + u"," + Number(count);
}

// The lines of T[0, End), without their line ends.
std::vector<std::u16string_view> Lines(const std::u16string& t, size_t end) {
  std::vector<std::u16string_view> lines;
  size_t from = 0;
  while (from < end) {
    size_t lf = t.find(u'\n', from);
    if (lf == std::u16string::npos || lf >= end) lf = end;
    size_t stop = lf;
    if (stop > from && t[stop - 1] == u'\r' && lf < end) --stop;
    lines.emplace_back(t.data() + from, stop - from);
    from = lf + 1;
  }
  return lines;
}

// Where the line that holds position At of T starts.
size_t LineStart(const std::u16string& t, size_t at) {
  if (at == 0) return 0;
  const size_t lf = t.rfind(u'\n', at - 1);
  return lf == std::u16string::npos ? 0 : lf + 1;
}

}  // namespace

std::u16string HunkHeader(const THunk& hunk) {
  return u"@@ -" + Range(hunk.OldStart, hunk.OldCount) + u" +" +
         Range(hunk.NewStart, hunk.NewCount) + u" @@";
}

TTextDiff::TTextDiff(THunkSink sink, size_t context) : FSink(std::move(sink)), FContext(context) {}

void TTextDiff::Old(std::u16string_view units) {
  FOld.append(units);
}

void TTextDiff::New(std::u16string_view units) {
  FNew.append(units);
}

void TTextDiff::Settle(uint64_t oldUnits, uint64_t newUnits) {
  if (oldUnits < FOldBase || newUnits < FNewBase) return;  // settled further already
  const size_t o = static_cast<size_t>(std::min<uint64_t>(oldUnits - FOldBase, FOld.size()));
  const size_t n = static_cast<size_t>(std::min<uint64_t>(newUnits - FNewBase, FNew.size()));
  // The lines the point falls in go on with the next region: what follows
  // the point is the same on both sides only up to the next change.
  const size_t oldEnd = LineStart(FOld, o), newEnd = LineStart(FNew, n);
  if (oldEnd == 0 && newEnd == 0) return;
  Diff(oldEnd, newEnd);
  FOld.erase(0, oldEnd);
  FNew.erase(0, newEnd);
  FOldBase += oldEnd;
  FNewBase += newEnd;
}

void TTextDiff::Finish() {
  Diff(FOld.size(), FNew.size());
  FOldBase += FOld.size();
  FNewBase += FNew.size();
  FOld.clear();
  FNew.clear();
  FlushRun();
  if (FOpen) Close();
}

namespace {

using TEmit = std::function<void(TDiffLine::TKind, std::u16string_view)>;

// The middle of two runs of lines, by the shortest edit script (Myers) as
// long as it needs no more than kMaxEdits edits; else by the table of the
// longest common run while that is small; else all removed, all added.
constexpr size_t kMaxEdits = 1024;

bool ShortestScript(const std::vector<std::u16string_view>& a, size_t a0, size_t n,
                    const std::vector<std::u16string_view>& b, size_t b0, size_t m,
                    const TEmit& emit) {
  const size_t most = std::min(n + m, kMaxEdits);
  // Trace[d][k + d]: the furthest old line reached on diagonal k with d edits.
  std::vector<std::vector<size_t>> trace;
  std::vector<size_t> v(2 * most + 3, 0);
  const auto at = [most](ptrdiff_t k) {
    return static_cast<size_t>(k + static_cast<ptrdiff_t>(most) + 1);
  };
  size_t found = ~size_t{0};
  for (size_t d = 0; d <= most && found == ~size_t{0}; ++d) {
    const ptrdiff_t dd = static_cast<ptrdiff_t>(d);
    for (ptrdiff_t k = -dd; k <= dd; k += 2) {
      size_t x =
          (k == -dd || (k != dd && v[at(k - 1)] < v[at(k + 1)])) ? v[at(k + 1)] : v[at(k - 1)] + 1;
      size_t y = static_cast<size_t>(static_cast<ptrdiff_t>(x) - k);
      while (x < n && y < m && a[a0 + x] == b[b0 + y]) ++x, ++y;
      v[at(k)] = x;
      if (x >= n && y >= m) found = d;
    }
    trace.emplace_back(v.begin() + static_cast<ptrdiff_t>(at(-dd)),
                       v.begin() + static_cast<ptrdiff_t>(at(dd)) + 1);
  }
  if (found == ~size_t{0}) return false;
  // Back from the end: each edit with the run of equal lines after it.
  struct TOp {
    TDiffLine::TKind Kind;
    size_t Line;
  };
  std::vector<TOp> ops;
  size_t x = n, y = m;
  for (size_t d = found; d > 0; --d) {
    const ptrdiff_t dd = static_cast<ptrdiff_t>(d),
                    k = static_cast<ptrdiff_t>(x) - static_cast<ptrdiff_t>(y);
    const std::vector<size_t>& p = trace[d - 1];
    const auto prev = [&](ptrdiff_t kk) { return p[static_cast<size_t>(kk + dd - 1)]; };
    const bool down = k == -dd || (k != dd && prev(k - 1) < prev(k + 1));
    const ptrdiff_t pk = down ? k + 1 : k - 1;
    const size_t px = prev(pk), py = static_cast<size_t>(static_cast<ptrdiff_t>(px) - pk);
    const size_t sx = down ? px : px + 1;  // where the run of equal lines starts
    while (x > sx) ops.push_back({TDiffLine::Same, a0 + --x}), --y;
    ops.push_back(down ? TOp{TDiffLine::Added, b0 + py} : TOp{TDiffLine::Removed, a0 + px});
    x = px;
    y = py;
  }
  while (x > 0) ops.push_back({TDiffLine::Same, a0 + --x});
  for (size_t i = ops.size(); i-- > 0;)
    emit(ops[i].Kind, ops[i].Kind == TDiffLine::Added ? b[ops[i].Line] : a[ops[i].Line]);
  return true;
}

void CommonTable(const std::vector<std::u16string_view>& a, size_t a0, size_t n,
                 const std::vector<std::u16string_view>& b, size_t b0, size_t m,
                 const TEmit& emit) {
  // L[i][j]: the longest common run of lines of a[a0 + i, ..) and b[b0 + j, ..).
  const size_t w = m + 1;
  std::vector<uint32_t> l((n + 1) * w, 0);
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      l[i * w + j] = a[a0 + i] == b[b0 + j] ? l[(i + 1) * w + j + 1] + 1
                                            : std::max(l[(i + 1) * w + j], l[i * w + j + 1]);
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[a0 + i] == b[b0 + j]) {
      emit(TDiffLine::Same, a[a0 + i]);
      ++i;
      ++j;
    } else if (j == m || (i < n && l[(i + 1) * w + j] >= l[i * w + j + 1])) {
      emit(TDiffLine::Removed, a[a0 + i++]);
    } else {
      emit(TDiffLine::Added, b[b0 + j++]);
    }
  }
}

// The lines of A turned into those of B: their common start and end as they
// are, the middle by the means above.
void Align(const std::vector<std::u16string_view>& a, const std::vector<std::u16string_view>& b,
           const TEmit& emit) {
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
    ++tail;
  for (size_t k = 0; k < head; ++k) emit(TDiffLine::Same, a[k]);
  const size_t n = a.size() - tail - head, m = b.size() - tail - head;
  if (n > 0 && m > 0 && !ShortestScript(a, head, n, b, head, m, emit)) {
    if (static_cast<uint64_t>(n) * m <= TTextDiff::kMaxCells) {
      CommonTable(a, head, n, b, head, m, emit);
    } else {
      for (size_t i = head; i < head + n; ++i) emit(TDiffLine::Removed, a[i]);
      for (size_t j = head; j < head + m; ++j) emit(TDiffLine::Added, b[j]);
    }
  } else if (n == 0 || m == 0) {
    for (size_t i = head; i < head + n; ++i) emit(TDiffLine::Removed, a[i]);
    for (size_t j = head; j < head + m; ++j) emit(TDiffLine::Added, b[j]);
  }
  for (size_t k = a.size() - tail; k < a.size(); ++k) emit(TDiffLine::Same, a[k]);
}

}  // namespace

void TTextDiff::Diff(size_t oldEnd, size_t newEnd) {
  Align(Lines(FOld, oldEnd), Lines(FNew, newEnd),
        [this](TDiffLine::TKind kind, std::u16string_view text) { Put(kind, text); });
}

// Changed lines wait until an unchanged one ends their run: a run made of
// the ends of two regions is aligned once more as a whole.
void TTextDiff::Put(TDiffLine::TKind kind, std::u16string_view text) {
  if (kind == TDiffLine::Removed) {
    FRemoved.emplace_back(text);
    return;
  }
  if (kind == TDiffLine::Added) {
    FAdded.emplace_back(text);
    return;
  }
  FlushRun();
  Emit(TDiffLine::Same, text);
}

void TTextDiff::Emit(TDiffLine::TKind kind, std::u16string_view text) {
  if (kind != TDiffLine::Same) {
    if (!FOpen) {
      FHunk = THunk();
      FHunk.OldStart = FOldNo - FBefore.size() + 1;
      FHunk.NewStart = FNewNo - FBefore.size() + 1;
      for (std::u16string& s : FBefore) FHunk.Lines.push_back({TDiffLine::Same, std::move(s)});
      FBefore.clear();
      FOpen = true;
    }
    FTrailing = 0;
    if (kind == TDiffLine::Removed)
      ++FOldNo;
    else
      ++FNewNo;
    FHunk.Lines.push_back({kind, std::u16string(text)});
    return;
  }
  ++FOldNo;
  ++FNewNo;
  if (!FOpen) {
    if (FContext == 0) return;
    if (FBefore.size() == FContext) FBefore.erase(FBefore.begin());
    FBefore.emplace_back(text);
    return;
  }
  FHunk.Lines.push_back({TDiffLine::Same, std::u16string(text)});
  // Past twice the context no later change can share this hunk: the last
  // lines open the next one.
  if (++FTrailing == 2 * FContext + 1) {
    std::vector<TDiffLine>& lines = FHunk.Lines;
    for (size_t k = lines.size() - FContext; k < lines.size(); ++k)
      FBefore.push_back(std::move(lines[k].Text));
    lines.resize(lines.size() - FContext);
    FTrailing -= FContext;
    Close();
  }
}

void TTextDiff::FlushRun() {
  if (FRemoved.empty() && FAdded.empty()) return;
  const std::vector<std::u16string> removed = std::move(FRemoved), added = std::move(FAdded);
  FRemoved.clear();
  FAdded.clear();
  Align(std::vector<std::u16string_view>(removed.begin(), removed.end()),
        std::vector<std::u16string_view>(added.begin(), added.end()),
        [this](TDiffLine::TKind kind, std::u16string_view text) { Emit(kind, text); });
}

void TTextDiff::Close() {
  const size_t extra = FTrailing > FContext ? FTrailing - FContext : 0;
  FHunk.Lines.resize(FHunk.Lines.size() - extra);
  for (const TDiffLine& line : FHunk.Lines) {
    if (line.Kind != TDiffLine::Added) ++FHunk.OldCount;
    if (line.Kind != TDiffLine::Removed) ++FHunk.NewCount;
  }
  if (FHunk.OldCount == 0) --FHunk.OldStart;
  if (FHunk.NewCount == 0) --FHunk.NewStart;
  FOpen = false;
  FTrailing = 0;
  FSink(std::move(FHunk));
  FHunk = THunk();
}

std::u16string LineEndNote(const TLineEndVerdict& verdict) {
  const std::u16string_view kind = verdict.Saved == TLineEnd::Lf ? u"LF" : u"CR LF";
  std::u16string note;
  if (verdict.OthersChanged && verdict.FinalAdded)
    return u"Beim Speichern würden außerdem alle Zeilenenden zu " + std::u16string(kind) +
           u", und am Dateiende käme eines hinzu.";
  if (verdict.OthersChanged)
    return u"Beim Speichern würden außerdem alle Zeilenenden zu " + std::u16string(kind) + u".";
  if (verdict.FinalAdded)
    return u"Beim Speichern käme außerdem am Dateiende ein Zeilenende (" + std::u16string(kind) +
           u") hinzu.";
  return note;
}

void TDiffCollector::Begin(TTextEncoding, TLineEnd) {
  Ended = TTextEnd();
  Hunks.clear();
  FDiff = TTextDiff([this](THunk&& h) { Hunks.push_back(std::move(h)); });
}

// Lines left in their bytes are UTF-8 with LF line ends that no pair
// changes: the same on both sides.
void TDiffCollector::Bytes(const unsigned char* bytes, size_t size) {
  std::u16string text;
  TTextEncoding encoding = TTextEncoding::Utf8NoMark;
  DecodeText(std::string_view(reinterpret_cast<const char*>(bytes), size),
             TNoMarkRule::Utf8ElseWindows1252, text, encoding);
  FDiff.Old(text);
  FDiff.New(text);
}

void TDiffCollector::End(const TTextEnd& end) {
  FDiff.Finish();
  Ended = end;
}

}  // namespace tw
