// Telling from a file's bytes, before they are decoded, that no pair can
// change the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TCodePage;

// The search texts of a run, looked for in a file's bytes in every form the
// file's encoding can give them. Pairs act in list order, each on the result
// of the ones before; a text that no search text occurs in is therefore left
// as it is by every pair, while the first pair whose search text occurs in it
// changes it. So a file can change exactly when some search text occurs in
// its text as loaded, whatever the order and the replacements.
//
// Built once per run; MayChange does not modify the object and may be called
// from several threads at once.
class TPrefilter {
 public:
  // Files without a mark are in CodePage where one is given, else
  // Windows-1252 (or UTF-8).
  explicit TPrefilter(bool ignoreCase, const TCodePage* codePage = nullptr);
  // Adds the decoded search text of one pair; an empty one never matches.
  void Add(std::u16string_view search);

  // False only when a file with these bytes (its mark included) loads without
  // an error and none of the search texts occurs in its text: then no pair
  // changes it. True when one may occur, and when loading would fail, so that
  // the load reports the error as before.
  bool MayChange(std::string_view bytes) const;

  // Places of the search texts in UTF-8 bytes: every occurrence of search
  // text K (of those Add took, 0-based) in the text of such bytes holds a
  // place of K among its bytes. False when places tell nothing: the check is
  // off, or a search text of line ends only may occur at any line end.
  bool HasPlaces() const;
  size_t Searches() const { return FSearches.size(); }
  // The first place of search text K from From on in D[0, N), or N; a place
  // up to two bytes before From may come instead.
  size_t NextPlace(size_t k, const unsigned char* d, size_t n, size_t from) const;

 private:
  // The ways a file's bytes become units.
  enum TForm : uint8_t { kUtf8, kAnsi, kUtf16LE, kUtf16BE, kForms };

  // A run of a search text without line ends (and, in UTF-8, without
  // surrogates): its units must occur side by side in the file's units, so
  // their bytes side by side in the file. Found by scanning for places where
  // the first bytes of two of its units (the rarest in text) stand at their
  // distance, or, where the bytes between have no fixed length, the bytes of
  // one unit (the anchor); then the units before and after the anchor are
  // compared.
  struct TSegment {
    uint32_t Begin = 0, End = 0;  // positions in FUnits
    uint32_t Anchor = 0;          // position in FUnits
    uint8_t ScanCount = 0;        // distinct bytes to scan for
    uint8_t Scan[4] = {};
    uint32_t Cost = 0;  // how often the scan bytes are expected in text
    // The scan for two places: the first bytes of the anchor's variants, and
    // Distance bytes later those of a second unit's variants.
    bool Pair = false;
    uint8_t FirstCount = 0, SecondCount = 0;
    uint8_t First[4] = {}, Second[4] = {};
    uint32_t Distance = 0;
  };
  struct TSearch {
    // Per form: segments [First, Last) of FSegments, most selective first;
    // none means the text is made of line ends only. Never: a unit of it
    // cannot be held by a file of that form.
    uint32_t First[kForms] = {}, Last[kForms] = {};
    bool Never[kForms] = {};
    // Every occurrence of the Windows-1252 form is one of the UTF-8 form.
    bool AnsiInUtf8 = false;
  };

  // The bytes a file of one form may hold where a search text holds a unit:
  // those of each unit with its upper-case form when case is ignored.
  struct TVariants {
    uint8_t Count = 0;
    uint8_t Length[4] = {};
    uint8_t Bytes[4][3] = {};
  };

  // The bytes of unit C in Form, or 0 when the form cannot hold it; Out has
  // room for 3 bytes.
  unsigned Encode(char16_t c, TForm form, unsigned char* out) const;
  // Whether a file without a mark may fail to load in the code page.
  bool MayFailInCodePage(const unsigned char* d, size_t n) const;
  void BuildForm(TSearch& s, std::u16string_view text, TForm form);
  bool AnsiInUtf8(const TSearch& s) const;
  bool MayOccur(const TSearch& s, TForm form, const unsigned char* d, size_t n) const;
  void ChoosePair(TSegment& g, TForm form) const;
  bool SegmentOccurs(const TSegment& g, TForm form, const unsigned char* d, size_t n) const;
  // Where the anchor of the first place from From on starts, or N.
  size_t SegmentPlace(const TSegment& g, TForm form, const unsigned char* d, size_t n,
                      size_t from) const;
  size_t PairPlace(const TSegment& g, TForm form, const unsigned char* d, size_t n,
                   size_t from) const;
  bool Extend(const TSegment& g, TForm form, const unsigned char* d, size_t n, size_t begin,
              size_t end) const;
  // The units a file unit may be where the search text holds C.
  std::u16string_view Variants(const char16_t& c) const;

  // Lists whose search texts are longer in all are not looked at, nor lists
  // of kIndexedPairs search texts or more.
  static constexpr size_t kMaxUnits = 1 << 16;

  bool FIgnoreCase;
  const TCodePage* FCodePage;
  bool FOff = false;      // the list is too long to look at: every file may change
  std::u16string FUnits;  // every search text, one after the other
  std::vector<TVariants> FVariants[kForms];  // per form, one for each unit of FUnits
  std::vector<TSegment> FSegments;
  std::vector<TSearch> FSearches;
};

}  // namespace tw
