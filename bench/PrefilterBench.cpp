// Micro benchmark of the check before decoding: a small file of a tree
// without any of five search texts, checked in its bytes against decoded and
// searched pair by pair.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TwPrefilter.h"
#include "TwReplace.h"
#include "TwTextCodec.h"
#include "platform/FileContent.h"

using namespace tw;

namespace {

const std::vector<std::u16string> kSearches = {u"Rechnungsnummer", u"Kundendienst", u"Telefax",
                                               u"Postleitzahl", u"Ansprechpartner"};

// About 4 KB of German words in UTF-8 with LF line ends, a fixed sequence.
std::string SmallFile() {
  static const char* const kWords[] = {"und",      "der",       "Haus",    "Straße", "Größe",
                                       "Brötchen", "Übung",     "Zeile",   "Datei",  "Wasser",
                                       "fünf",     "Schlüssel", "Rechner", "Kunde",  "Post"};
  std::string s;
  uint64_t x = 88172645463325252ull;
  while (s.size() < 4096) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    s += kWords[x % 15];
    s += x % 11 == 0 ? '\n' : ' ';
  }
  return s;
}

void BM_Prefilter4KB(benchmark::State& state) {
  const std::string bytes = SmallFile();
  TPrefilter filter(true);
  for (const std::u16string& s : kSearches) filter.Add(s);
  for (auto _ : state) benchmark::DoNotOptimize(filter.MayChange(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Prefilter4KB);

void BM_DecodeAndSearch4KB(benchmark::State& state) {
  const std::string bytes = SmallFile();
  for (auto _ : state) {
    std::u16string text;
    TTextEncoding enc;
    tw::DecodeText(bytes, plat::NoMarkRule(), text, enc);
    int64_t count = 0;
    for (const std::u16string& s : kSearches) count += ReplaceAllInPlace(text, s, u"x", true);
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeAndSearch4KB);

}  // namespace
