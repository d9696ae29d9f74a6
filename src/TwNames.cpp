// Mask matching and the name order.
#include "TwNames.h"

#include <algorithm>

#include "TwTextCase.h"

namespace tw {

// Upper maps each UTF-16 unit to the form compared. Only the latest star is remembered for going
// back, as lengthening an earlier one could not help. With "aab" against "*ab", the star first
// takes nothing, fails at the second "a", then takes one unit and matches.
static bool Match(std::u16string_view name, std::u16string_view mask, const char16_t* upper) {
  size_t n = 0, m = 0;
  size_t starM = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    // Tested before the literal comparison, so a star in the mask is a wildcard even where the
    // name has a star too.
    if (m < mask.size() && mask[m] == u'*') {
      starM = m++;
      starN = n;
    } else if (m < mask.size() && (mask[m] == u'?' || upper[mask[m]] == upper[name[n]])) {
      ++m;
      ++n;
    } else if (starM != std::u16string_view::npos) {
      // On a mismatch the star takes one more unit of the name, and the mask resumes just after
      // it.
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  // The name is used up here; stars left over match nothing, but any other rest of the mask means
  // no match.
  return m == mask.size();
}

bool MatchesMask(std::u16string_view name, std::u16string_view mask) {
  const char16_t* upper = UpperTable();
  // The whole mask goes first. "readme" fails "*.*" for want of a dot, then matches the shortened
  // "*".
  if (Match(name, mask, upper)) return true;
  // "name.*" also takes a bare "name", just as "*.*" takes every name.
  if (mask.size() >= 2 && mask.substr(mask.size() - 2) == u".*")
    return Match(name, mask.substr(0, mask.size() - 2), upper);
  return false;
}

bool NameBefore(std::u16string_view x, std::u16string_view y) {
  const char16_t* upper = UpperTable();
  const size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t ux = upper[x[i]], uy = upper[y[i]];
    if (ux != uy) return ux < uy;
  }
  if (x.size() != y.size()) return x.size() < y.size();
  // Names differing only in case are ordered by their exact units, "A" before "a", so different
  // names never tie and the sorted order does not depend on the order of listing.
  return x < y;
}

// A version-control system's own store: its files are not the user's texts,
// and changing them breaks the repository.
static bool IsStoreFolder(std::u16string_view name) {
  for (const char16_t* store : {u".git", u".hg", u".svn"})
    if (plat::SameName(name, store)) return true;
  return false;
}

std::vector<plat::TDirEntry> ListFolder(plat::TFileSystem& files, const plat::TFolder* folder,
                                        std::u16string_view mask) {
  if (folder == nullptr) return {};
  std::vector<plat::TDirEntry> entries = files.ListDirectory(*folder, mask, &MatchesMask);
  // Store folders go whatever the mask is, while ordinary folders stay even if they do not match
  // it.
  std::erase_if(entries,
                [](const plat::TDirEntry& e) { return e.IsDirectory && IsStoreFolder(e.Name); });
  // The file stays in the list and only loses its mark; a mask that spells out the name without a
  // wildcard leaves the mark alone.
  if (mask.find_first_of(u"*?") != std::u16string_view::npos)
    for (plat::TDirEntry& e : entries)
      if (e.Matches && plat::SameName(e.Name, u".git")) e.Matches = false;
  std::sort(entries.begin(), entries.end(), [](const plat::TDirEntry& a, const plat::TDirEntry& b) {
    return NameBefore(a.Name, b.Name);
  });
  return entries;
}

std::vector<plat::TDirEntry> ListFolder(const plat::TFolder* folder, std::u16string_view mask) {
  return ListFolder(plat::SystemFiles(), folder, mask);
}

std::vector<plat::TDirEntry> ListFolder(const std::u16string& folder, std::u16string_view mask) {
  // The opened folder is a temporary that lives until the full expression ends, so the pointer
  // holds for the whole call.
  return ListFolder(plat::OpenFolder(folder).get(), mask);
}

}  // namespace tw
