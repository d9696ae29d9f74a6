// Whole files replaced in pieces against the same work in memory: one large
// file with one pair, a long search text that is never found, many pairs.
// Run one at a time under /usr/bin/time -v for the peak resident memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Tauschwerk.h"
#include "TwLineList.h"
#include "TwPipeline.h"
#include "TwTextEncoding.h"

using namespace tw;

namespace {

const std::string kFile = "/tmp/tw-stream-bench.txt";

// UTF-8 words with umlauts and LF line ends, written a block at a time; every
// 4,096 bytes the text Marker(k) for the k-th time.
template <class F>
void WriteOrdinary(size_t size, F marker) {
  static const char* const kLetters[] = {"e", "n", "i", "s", "r", "a", "t",        "d",       "h",
                                         "u", "l", "c", "g", "m", "o", "\xC3\xA4", "\xC3\xBC"};
  std::ofstream out(kFile, std::ios::binary | std::ios::trunc);
  std::string block;
  uint64_t x = 88172645463325252ull;
  size_t written = 0, nextMarker = 4096, column = 0, markers = 0;
  while (written + block.size() < size) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    if (written + block.size() >= nextMarker) {
      block += marker(markers++);
      nextMarker += 4096;
      continue;
    }
    const size_t word = 2 + x % 9;
    for (size_t k = 0; k < word; ++k) block += kLetters[(x >> (8 + 5 * k)) % 17];
    column += word + 1;
    block += column > 70 ? '\n' : ' ';
    if (column > 70) column = 0;
    if (block.size() >= (1 << 20)) {
      out << block;
      written += block.size();
      block.clear();
    }
  }
  out << block;
}

void WriteHallo(size_t size) {
  WriteOrdinary(size, [](size_t k) { return std::string(k % 2 ? "Hallo " : "hallo "); });
}

void WriteLetterA(size_t size) {
  std::ofstream out(kFile, std::ios::binary | std::ios::trunc);
  const std::string block(1 << 20, 'a');
  for (size_t n = 0; n < size; n += block.size()) out << block;
}

std::u16string Number(size_t k) {
  char s[8];
  std::snprintf(s, sizeof s, "%03zu", k % 1000);
  std::u16string r;
  for (const char* p = s; *p; ++p) r += static_cast<char16_t>(*p);
  return r;
}

void UsePairs(std::vector<TPair> pairs) {
  RunState.Pairs = std::move(pairs);
  RunState.PairsPrepared = true;
  RunState.CaseSensitive = false;
}

std::vector<TPair> ManyPairs() {
  std::vector<TPair> pairs;
  for (size_t k = 0; k < 200; ++k)
    pairs.push_back({u"suchwort" + Number(k), u"Ersatz" + Number(k)});
  return pairs;
}

void WriteManyPairsFile() {
  WriteOrdinary(10'000'000, [](size_t k) {
    const std::string s = "suchwort";
    char n[8];
    std::snprintf(n, sizeof n, "%03zu ", k % 400);  // half of them are found
    return s + n;
  });
}

// The file as LoadFromFile, ApplyReplacements and SaveToFile treat it.
bool Whole() {
  TLineList doc;
  RunState.FileLines = &doc;
  doc.LoadFromFile(tw::DecodeFileName(kFile));
  const bool changed = ApplyReplacements();
  if (changed) doc.SaveToFile(tw::DecodeFileName(kFile));
  RunState.FileLines = nullptr;
  return changed;
}

// The file through the pipeline in pieces, as a run reads a large file.
bool Pieces() {
  static TPipelineBuffers buffers;
  const TPieceSizes sizes;
  const std::u16string path = tw::DecodeFileName(kFile);
  plat::TFileSystem& files = plat::SystemFiles();
  TReplacedFile r = ReadThroughPairs(files, path, RunState.Pairs, true, buffers, sizes);
  if (r.Changed) SaveReplacedFile(files, path, r, RunState.Pairs, true, buffers, sizes);
  return r.Changed;
}

template <bool Streamed>
void BM_OnePair100MB(benchmark::State& state) {
  UsePairs({{u"hallo", u"Servus"}});
  for (auto _ : state) {
    state.PauseTiming();
    WriteHallo(100'000'000);
    state.ResumeTiming();
    benchmark::DoNotOptimize(Streamed ? Pieces() : Whole());
  }
}

template <bool Streamed>
void BM_NeverFound40MB(benchmark::State& state) {
  UsePairs({{std::u16string(1000, u'a') + u"b", u"x"}});
  WriteLetterA(40 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(Streamed ? Pieces() : Whole());
}

template <bool Streamed>
void BM_ManyPairs10MB(benchmark::State& state) {
  UsePairs(ManyPairs());
  for (auto _ : state) {
    state.PauseTiming();
    WriteManyPairsFile();
    state.ResumeTiming();
    benchmark::DoNotOptimize(Streamed ? Pieces() : Whole());
  }
}

}  // namespace

BENCHMARK(BM_OnePair100MB<true>)
    ->Name("BM_Stream_OnePair100MB")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_OnePair100MB<false>)
    ->Name("BM_Whole_OnePair100MB")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_NeverFound40MB<true>)
    ->Name("BM_Stream_NeverFound40MB")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_NeverFound40MB<false>)
    ->Name("BM_Whole_NeverFound40MB")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_ManyPairs10MB<true>)
    ->Name("BM_Stream_ManyPairs10MB")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_ManyPairs10MB<false>)
    ->Name("BM_Whole_ManyPairs10MB")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
