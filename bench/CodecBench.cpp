// Micro benchmarks of the file codecs and the line list: decoding bytes in
// each encoding, saving a document in each encoding (with and without the
// flush to disk), and splitting a text into lines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "TwLineList.h"
#include "TwTextCodec.h"
#include "TwTextFile.h"
#include "platform/FileContent.h"

using namespace tw;

namespace {

constexpr size_t kBytes = 20'000'000;  // size of every input file
constexpr size_t kUnits = 20'000'000;  // characters of the words the line texts are made of

enum class TLetters { Ascii, German };

struct TCase {
  TTextEncoding Encoding;
  TLetters Letters;
};

// The next number of a fixed xorshift sequence, so that every run sees the
// same text.
uint64_t Next(uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

// Bytes of one character in the encoding (the text holds no surrogates).
size_t UnitBytes(char16_t c, TTextEncoding encoding) {
  switch (encoding) {
    case TTextEncoding::Utf8:
    case TTextEncoding::Utf8NoMark:
      return c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    case TTextEncoding::Utf16LE:
    case TTextEncoding::Utf16BE:
      return 2;
    case TTextEncoding::Ansi:
      break;
  }
  return 1;
}

size_t MarkBytes(TTextEncoding encoding) {
  switch (encoding) {
    case TTextEncoding::Utf8:
      return 3;
    case TTextEncoding::Utf16LE:
    case TTextEncoding::Utf16BE:
      return 2;
    case TTextEncoding::Ansi:
    case TTextEncoding::Utf8NoMark:
      break;
  }
  return 0;
}

// Words of lower- and upper-case letters (German ones with umlauts and ß, about
// one letter in twelve) and LF line ends, whose file in Encoding, mark
// included, is exactly Bytes long.
std::u16string Words(size_t bytes, TCase c) {
  static const char16_t kAscii[] = u"eeeeennnniiiisssrrraaattddhhuullcgmobwfkzpvyxjq";
  static const char16_t kGerman[] = u"eeeeennnniiiisssrrraaattddhhuullcgmobwfkzäöüpvß";
  const char16_t* letters = c.Letters == TLetters::Ascii ? kAscii : kGerman;
  const size_t count = sizeof kAscii / sizeof kAscii[0] - 1;
  std::u16string s;
  s.reserve(bytes);
  size_t size = MarkBytes(c.Encoding), column = 0;
  const size_t lf = UnitBytes(u'\n', c.Encoding);
  uint64_t x = 88172645463325252ull;
  // Room for the longest word and its line end is kept until the end, which
  // is filled with spaces.
  while (size + 40 < bytes) {
    Next(x);
    const size_t word = 2 + x % 9;
    for (size_t k = 0; k < word; ++k) {
      char16_t u = letters[(x >> (8 + 5 * k)) % count];
      if (k == 0 && (x >> 60) == 0) u = u == u'ß' ? u : static_cast<char16_t>(u - 32);
      s += u;
      size += UnitBytes(u, c.Encoding);
    }
    column += word + 1;
    s += column > 70 ? u'\n' : u' ';
    size += lf;
    if (column > 70) column = 0;
  }
  while (size + lf < bytes) {
    s += u' ';
    size += UnitBytes(u' ', c.Encoding);
  }
  s += u'\n';
  return s;
}

// The bytes of a file holding Text in Encoding, mark first.
std::string Encode(std::u16string_view text, TTextEncoding encoding) {
  std::string b;
  b.reserve(text.size() * 2 + 3);
  switch (encoding) {
    case TTextEncoding::Utf8:
      b = "\xEF\xBB\xBF";
      [[fallthrough]];
    case TTextEncoding::Utf8NoMark:
      for (const char16_t c : text) {
        if (c < 0x80) {
          b += static_cast<char>(c);
        } else if (c < 0x800) {
          b += static_cast<char>(0xC0 | (c >> 6));
          b += static_cast<char>(0x80 | (c & 0x3F));
        } else {
          b += static_cast<char>(0xE0 | (c >> 12));
          b += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
          b += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      break;
    case TTextEncoding::Utf16LE:
    case TTextEncoding::Utf16BE: {
      const bool le = encoding == TTextEncoding::Utf16LE;
      b = le ? "\xFF\xFE" : "\xFE\xFF";
      for (const char16_t c : text) {
        const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        b += le ? lo : hi;
        b += le ? hi : lo;
      }
      break;
    }
    case TTextEncoding::Ansi:
      // The letters used are all below 0x100, where Windows-1252 and
      // Unicode agree.
      for (const char16_t c : text) b += static_cast<char>(c);
      break;
  }
  return b;
}

// The input of one case: its file's bytes, its text in Text form and the size
// of that text saved in the case's encoding (with CR LF line ends), built once
// and kept for all benchmarks of the case.
struct TInput {
  std::string Bytes;
  std::u16string Text;
  size_t SavedBytes = 0;
};

const TInput& Input(TCase c) {
  static std::unique_ptr<TInput> inputs[10];
  std::unique_ptr<TInput>& input =
      inputs[2 * static_cast<int>(c.Encoding) + static_cast<int>(c.Letters)];
  if (!input) {
    input = std::make_unique<TInput>();
    input->Bytes = Encode(Words(kBytes, c), c.Encoding);
    TTextEncoding found;
    tw::DecodeText(input->Bytes, TNoMarkRule::Utf8ElseWindows1252, input->Text, found);
    if (input->Bytes.size() != kBytes || found != c.Encoding) std::abort();
    input->SavedBytes = Encode(input->Text, c.Encoding).size();
  }
  return *input;
}

// A folder under /tmp for the files read and saved, removed at exit.
struct TScratch {
  const std::filesystem::path Dir = "/tmp/tw-codec-bench";
  TScratch() { std::filesystem::create_directories(Dir); }
  ~TScratch() {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
};

std::string ScratchFile(const char* name) {
  static const TScratch scratch;
  return (scratch.Dir / name).string();
}

void Throughput(benchmark::State& state, size_t size) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

constexpr TCase kUtf8{TTextEncoding::Utf8, TLetters::German};
constexpr TCase kUtf8NoMarkAscii{TTextEncoding::Utf8NoMark, TLetters::Ascii};
constexpr TCase kUtf8NoMarkGerman{TTextEncoding::Utf8NoMark, TLetters::German};
constexpr TCase kWindows1252{TTextEncoding::Ansi, TLetters::German};
constexpr TCase kUtf16LE{TTextEncoding::Utf16LE, TLetters::German};
constexpr TCase kUtf16BE{TTextEncoding::Utf16BE, TLetters::German};

// Bytes in memory to Text form; the text gets a new buffer every time, with
// the large-page hint a file's source gives, as for every file loaded.
void BM_Decode20MB(benchmark::State& state, TCase c) {
  const TInput& in = Input(c);
  std::u16string text;
  TTextEncoding encoding;
  for (auto _ : state) {
    TMemorySource source(in.Bytes, &plat::AdviseLargeBuffer);
    tw::DecodeSource(source, TNoMarkRule::Utf8ElseWindows1252, text, encoding);
    benchmark::DoNotOptimize(text.data());
  }
  Throughput(state, in.Bytes.size());
}

// The same without the hint: what the hint is worth.
void BM_Decode20MBNoHint(benchmark::State& state, TCase c) {
  const TInput& in = Input(c);
  std::u16string text;
  TTextEncoding encoding;
  for (auto _ : state) {
    tw::DecodeText(in.Bytes, TNoMarkRule::Utf8ElseWindows1252, text, encoding);
    benchmark::DoNotOptimize(text.data());
  }
  Throughput(state, in.Bytes.size());
}

// The same bytes read from a file in the page cache.
void BM_LoadFromFile20MB(benchmark::State& state, TCase c) {
  const TInput& in = Input(c);
  const std::string file = ScratchFile("load.txt");
  std::ofstream(file, std::ios::binary | std::ios::trunc) << in.Bytes;
  const std::u16string path = tw::DecodeFileName(file);
  TLineList doc;
  for (auto _ : state) {
    doc.LoadFromFile(path);
    benchmark::DoNotOptimize(doc.Text().data());
  }
  Throughput(state, in.Bytes.size());
}

// The document saved as a run saves it: a temporary file flushed to disk and
// renamed over the target. The rate counts the bytes of the saved file.
void BM_Save20MB(benchmark::State& state, TCase c) {
  const TInput& in = Input(c);
  const std::u16string path = tw::DecodeFileName(ScratchFile("save.txt"));
  TLineList doc;
  doc.Encoding = c.Encoding;
  doc.AdoptText(in.Text);
  for (auto _ : state) doc.SaveToFile(path);
  Throughput(state, in.SavedBytes);
}

// Encoding and writing to the page cache only: the save is never committed,
// so there is no flush and no rename, and the temporary file is removed.
void BM_SaveNoFlush20MB(benchmark::State& state, TCase c) {
  const TInput& in = Input(c);
  const std::u16string path = tw::DecodeFileName(ScratchFile("save.txt"));
  for (auto _ : state) {
    TTextWriter writer(plat::SystemFiles(), path, c.Encoding, TLineEnd::CrLf);
    writer.Write(in.Text);
  }
  Throughput(state, in.SavedBytes);
}

// The encoder alone, into a sink that drops the bytes: every line end of the
// text as CR LF, and as LF, as for a file that held no CR.
class TDroppedBytes : public TByteSink {
 protected:
  void Drain(const unsigned char*, size_t) override {}
};

void BM_Encode20MB(benchmark::State& state, TCase c, TLineEnd lineEnd) {
  const TInput& in = Input(c);
  for (auto _ : state) {
    TDroppedBytes sink;
    TTextEncoder encoder(c.Encoding, sink, nullptr, lineEnd);
    encoder.Write(in.Text);
    encoder.Finish();
    sink.Flush();
  }
  Throughput(state, in.Bytes.size());
}
void BM_EncodeCrLf20MB(benchmark::State& state, TCase c) {
  BM_Encode20MB(state, c, TLineEnd::CrLf);
}
void BM_EncodeLf20MB(benchmark::State& state, TCase c) {
  BM_Encode20MB(state, c, TLineEnd::Lf);
}

// Texts for the line list: 20 million characters of German words, their line
// ends turned into the given kind.
enum class TLineEnds { TextForm, LF, Mixed };

std::u16string LineText(TLineEnds ends) {
  // One byte per character: Words gives exactly kUnits of them.
  const std::u16string words = Words(kUnits, {TTextEncoding::Ansi, TLetters::German});
  std::u16string s;
  s.reserve(words.size() + words.size() / 32);
  uint64_t x = 2463534242ull;
  for (const char16_t c : words) {
    if (c != u'\n') {
      s += c;
    } else if (ends == TLineEnds::TextForm) {
      s += u"\r\n";
    } else if (ends == TLineEnds::LF) {
      s += u'\n';
    } else {
      // A third each of CR LF, CR and LF.
      const uint64_t k = Next(x) % 3;
      s += k == 0 ? u"\r\n" : k == 1 ? u"\r" : u"\n";
    }
  }
  return s;
}

const std::u16string& TextForm() {
  static const std::u16string s = LineText(TLineEnds::TextForm);
  return s;
}

// A text already in Text form: checked and taken over without a copy. The
// text is taken back out after every call (a move).
void BM_SetTextTextForm20M(benchmark::State& state) {
  std::u16string text = TextForm();
  TLineList list;
  for (auto _ : state) {
    list.SetText(std::move(text));
    benchmark::DoNotOptimize(list.Text().data());
    text = list.TakeText();
  }
  Throughput(state, TextForm().size());
}

// Texts whose line ends must be rewritten into a new buffer; the copy each
// call consumes is made outside the timed part, and so is freeing the result.
void SetTextRewritten(benchmark::State& state, TLineEnds ends) {
  const std::u16string source = LineText(ends);
  std::u16string text;
  TLineList list;
  for (auto _ : state) {
    state.PauseTiming();
    list = TLineList();
    text = source;
    state.ResumeTiming();
    list.SetText(std::move(text));
    benchmark::DoNotOptimize(list.Text().data());
  }
  Throughput(state, source.size());
}

void BM_SetTextLF20M(benchmark::State& state) {
  SetTextRewritten(state, TLineEnds::LF);
}

void BM_SetTextMixed20M(benchmark::State& state) {
  SetTextRewritten(state, TLineEnds::Mixed);
}

// The first Count after a new text builds the line index.
void BM_Count20M(benchmark::State& state) {
  std::u16string text = TextForm();
  TLineList list;
  int lines = 0;
  for (auto _ : state) {
    list.AdoptText(std::move(text));
    lines = list.Count();
    benchmark::DoNotOptimize(lines);
    text = list.TakeText();
  }
  Throughput(state, TextForm().size());
  state.counters["lines"] = lines;
}

// Lines of an indexed text in an order that defeats the caches.
void BM_GetRandomLine(benchmark::State& state) {
  TLineList list;
  list.AdoptText(TextForm());
  const uint64_t count = static_cast<uint64_t>(list.Count());
  uint64_t x = 88172645463325252ull;
  for (auto _ : state) {
    const std::u16string line = list.Get(static_cast<int>(Next(x) % count));
    benchmark::DoNotOptimize(line.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// Every line of an indexed text in order, as a line-by-line pass reads them.
void BM_GetAllLines20M(benchmark::State& state) {
  TLineList list;
  list.AdoptText(TextForm());
  const int count = list.Count();
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      const std::u16string line = list.Get(i);
      benchmark::DoNotOptimize(line.data());
    }
  }
  Throughput(state, TextForm().size());
}

}  // namespace

#define TW_CODEC_CASES(BM)                                                                    \
  BENCHMARK_CAPTURE(BM, Utf8, kUtf8)->Unit(benchmark::kMillisecond);                          \
  BENCHMARK_CAPTURE(BM, Utf8NoMark_Ascii, kUtf8NoMarkAscii)->Unit(benchmark::kMillisecond);   \
  BENCHMARK_CAPTURE(BM, Utf8NoMark_German, kUtf8NoMarkGerman)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(BM, Windows1252, kWindows1252)->Unit(benchmark::kMillisecond);            \
  BENCHMARK_CAPTURE(BM, Utf16LE, kUtf16LE)->Unit(benchmark::kMillisecond);                    \
  BENCHMARK_CAPTURE(BM, Utf16BE, kUtf16BE)->Unit(benchmark::kMillisecond)

TW_CODEC_CASES(BM_Decode20MB);
TW_CODEC_CASES(BM_Decode20MBNoHint);
TW_CODEC_CASES(BM_LoadFromFile20MB);
TW_CODEC_CASES(BM_Save20MB);
TW_CODEC_CASES(BM_SaveNoFlush20MB);
TW_CODEC_CASES(BM_EncodeCrLf20MB);
TW_CODEC_CASES(BM_EncodeLf20MB);

BENCHMARK(BM_SetTextTextForm20M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetTextLF20M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetTextMixed20M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Count20M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetRandomLine);
BENCHMARK(BM_GetAllLines20M)->Unit(benchmark::kMillisecond);
