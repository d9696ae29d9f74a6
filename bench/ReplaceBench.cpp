// Micro benchmarks of the replacement engine: the search over large texts,
// repetitive patterns, the caret notation and the list parser.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "Tauschwerk.h"
#include "TwPairIndex.h"
#include "TwReplace.h"

using namespace tw;

namespace {

constexpr size_t kLarge = 100'000'000;  // characters, as in a 100 MB one-byte-per-character file
constexpr size_t kMedium = 20'000'000;

// Text of lower- and upper-case words and line ends, with "Hallo" or "hallo"
// about every 4,096 characters, the same on every run.
std::u16string OrdinaryText(size_t size) {
  static const char16_t kLetters[] = u"eeeeennnniiiisssrrraaattddhhuullcgmobwfkzäöüpvß";
  const size_t letters = sizeof kLetters / sizeof kLetters[0] - 1;
  std::u16string s;
  s.reserve(size + 16);
  uint64_t x = 88172645463325252ull;
  size_t nextHallo = 4096, column = 0;
  while (s.size() < size) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    if (s.size() >= nextHallo) {
      s += (x & 1) ? u"Hallo " : u"hallo ";
      nextHallo += 4096;
      continue;
    }
    const size_t word = 2 + x % 9;
    for (size_t k = 0; k < word; ++k) {
      char16_t c = kLetters[(x >> (8 + 5 * k)) % letters];
      if (k == 0 && (x >> 60) == 0) c = static_cast<char16_t>(c - 32 * (c < 128));
      s += c;
    }
    column += word + 1;
    if (column > 70) {
      s += u"\r\n";
      column = 0;
    } else {
      s += u' ';
    }
  }
  s.resize(size);
  return s;
}

const std::u16string& LargeText() {
  static const std::u16string s = OrdinaryText(kLarge);
  return s;
}

const std::u16string& MediumText() {
  static const std::u16string s = OrdinaryText(kMedium);
  return s;
}

const std::u16string& RunOfA() {
  static const std::u16string s(kMedium, u'a');
  return s;
}

void Throughput(benchmark::State& state, size_t size) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// The document's path: in place, one occurrence per 4 KB, replaced by a text
// of the same length (so the text stays the same from run to run).
void BM_SearchInPlace100MB(benchmark::State& state) {
  const bool ignoreCase = state.range(0) != 0;
  std::u16string text = LargeText();
  int64_t count = 0;
  for (auto _ : state) {
    count = ReplaceAllInPlace(text, u"hallo", u"hallo", ignoreCase);
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["found"] = static_cast<double>(count);
  Throughput(state, text.size());
}
BENCHMARK(BM_SearchInPlace100MB)
    ->ArgName("ignoreCase")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// A new result text built beside the old one, the replacement one unit longer.
void BM_ReplaceAll100MB(benchmark::State& state) {
  const bool ignoreCase = state.range(0) != 0;
  const std::u16string& text = LargeText();
  int64_t count = 0;
  for (auto _ : state) {
    TReplaceResult r = ReplaceAll(text, u"hallo", u"Servus", ignoreCase);
    count = r.Count;
    benchmark::DoNotOptimize(r.Result.data());
  }
  state.counters["found"] = static_cast<double>(count);
  Throughput(state, text.size());
}
BENCHMARK(BM_ReplaceAll100MB)
    ->ArgName("ignoreCase")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

// In place with a longer replacement: the occurrences first, then one rewrite.
// With room to spare (slack 1) the text grows inside its buffer; without it a
// new buffer is filled, and its fresh pages cost most of the time.
void BM_GrowInPlace100MB(benchmark::State& state) {
  const bool ignoreCase = state.range(0) != 0;
  const bool slack = state.range(1) != 0;
  std::u16string text;
  int64_t count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (slack) {
      text.reserve(kLarge + kLarge / 64);
      text.assign(LargeText());
    } else {
      std::u16string fresh(LargeText());
      text.swap(fresh);
    }
    state.ResumeTiming();
    count = ReplaceAllInPlace(text, u"hallo", u"Servus", ignoreCase);
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["found"] = static_cast<double>(count);
  Throughput(state, kLarge);
}
BENCHMARK(BM_GrowInPlace100MB)
    ->ArgNames({"ignoreCase", "slack"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

// The yardstick for the repetitive cases below: an ordinary search over 20 MB.
void BM_Ordinary20MB(benchmark::State& state) {
  const bool ignoreCase = state.range(0) != 0;
  std::u16string text = MediumText();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReplaceAllInPlace(text, u"hallo", u"hallo", ignoreCase));
  }
  Throughput(state, text.size());
}
BENCHMARK(BM_Ordinary20MB)->ArgName("ignoreCase")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 20 MB of "a" searched for 1,000 "a" followed by "b": never found.
void BM_Adversarial20MB(benchmark::State& state) {
  const bool ignoreCase = state.range(0) != 0;
  std::u16string text = RunOfA();
  const std::u16string pattern = std::u16string(1000, u'a') + u'b';
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReplaceAllInPlace(text, pattern, u"x", ignoreCase));
  }
  Throughput(state, text.size());
}
BENCHMARK(BM_Adversarial20MB)->ArgName("ignoreCase")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A pattern whose first and last units occur everywhere, 500 "a", "b" and
// 499 "a", over 20 MB of "a": never found.
void BM_BorderHeavy20MB(benchmark::State& state) {
  const bool ignoreCase = state.range(0) != 0;
  std::u16string text = RunOfA();
  const std::u16string pattern = std::u16string(500, u'a') + u'b' + std::u16string(499, u'a');
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReplaceAllInPlace(text, pattern, u"x", ignoreCase));
  }
  Throughput(state, text.size());
}
BENCHMARK(BM_BorderHeavy20MB)->ArgName("ignoreCase")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Candidates that pass the scan but fail late, over and over: 1,000 "a" and
// a "c", repeated, searched for 500 "a", "b", 499 "a" and "c". The automaton
// reads every unit once here, one at a time: the slowest linear case.
void BM_Automaton20MB(benchmark::State& state) {
  const bool ignoreCase = state.range(0) != 0;
  std::u16string text;
  while (text.size() < kMedium) text += std::u16string(1000, u'a') + u'c';
  const std::u16string pattern =
      std::u16string(500, u'a') + u'b' + std::u16string(499, u'a') + u'c';
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReplaceAllInPlace(text, pattern, u"x", ignoreCase));
  }
  Throughput(state, text.size());
}
BENCHMARK(BM_Automaton20MB)->ArgName("ignoreCase")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Every search text of a list is decoded once per run.
void BM_DecodeSpecialChars(benchmark::State& state) {
  const std::u16string texts[] = {u"Hallo", u"Zeile^AZeile", u"^^^228^T^065", u"^13^10^9455"};
  for (auto _ : state)
    for (const std::u16string& t : texts) benchmark::DoNotOptimize(DecodeSpecialChars(t));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 4));
}
BENCHMARK(BM_DecodeSpecialChars);

// 100,000 pairs with as many blank lines.
void BM_ParseReplaceList100kPairs(benchmark::State& state) {
  TLineList source;
  for (int i = 0; i < 100000; ++i) {
    source.Add(u"S Suchtext " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)));
    source.Add(u"");
    source.Add(u"E Ersatz^A");
    source.Add(u"   ");
  }
  TLineList list;
  RunState.ReplaceList = &list;
  RunState.ListFileName = u"liste.dat";
  for (auto _ : state) {
    state.PauseTiming();
    list.AdoptText(source.Text());
    state.ResumeTiming();
    if (!ParseReplaceList()) state.SkipWithError("parse failed");
  }
  RunState.ReplaceList = nullptr;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 100000));
}
BENCHMARK(BM_ParseReplaceList100kPairs)->Unit(benchmark::kMillisecond);

// Decoding the 100,000 pairs of that list once for the run.
void BM_PrepareReplacements100kPairs(benchmark::State& state) {
  TLineList list;
  for (int i = 0; i < 100000; ++i) {
    list.Add(u"Suchtext^T" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)));
    list.Add(u"Ersatz^A");
  }
  RunState.ReplaceList = &list;
  for (auto _ : state) {
    PrepareReplacements();
    benchmark::DoNotOptimize(RunState.Pairs.size());
  }
  RunState.Pairs.clear();
  RunState.ReplaceList = nullptr;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 100000));
}
BENCHMARK(BM_PrepareReplacements100kPairs)->Unit(benchmark::kMillisecond);

// A list of N pairs whose search texts ("q" and 5 to 12 letters) occur in no
// ordinary text, and after them "hallo".
TPairList NeverFound(size_t n) {
  TPairList pairs;
  uint64_t x = 2463534242ull;
  for (size_t i = 0; i + 1 < n; ++i) {
    std::u16string s(1, u'q');
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (size_t k = 0; k < 5 + x % 8; ++k) s += static_cast<char16_t>(u'a' + (x >> (4 * k)) % 26);
    pairs.push_back({s, u"Ersatz"});
  }
  pairs.push_back({u"hallo", u"Servus"});
  return pairs;
}

// One 4 KB text in which no search text occurs, through the pairs of a list
// of 5, 10,000 or 1,000,000 (the index is built before the timing): the
// time should not grow with the list.
void BM_NothingFound4KB(benchmark::State& state) {
  const TPairList pairs = NeverFound(static_cast<size_t>(state.range(0)));
  std::u16string text = OrdinaryText(4096);
  for (size_t at = text.find(u"allo"); at != std::u16string::npos; at = text.find(u"allo"))
    text[at] = u'e';
  std::u16string work;
  ApplyPairsToText(work = text, pairs, true);  // builds the index
  for (auto _ : state) {
    work = text;
    benchmark::DoNotOptimize(ApplyPairsToText(work, pairs, true));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NothingFound4KB)->ArgName("pairs")->Arg(5)->Arg(10000)->Arg(1000000);

// Building the index of a list of 10,000 or 1,000,000 such pairs.
void BM_IndexPairs(benchmark::State& state) {
  const TPairList pairs = NeverFound(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(TPairIndex(pairs, true).Longest());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_IndexPairs)->ArgName("pairs")->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
