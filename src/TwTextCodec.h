// The text codecs: a file's bytes decoded into Text form by its mark, and a
// text encoded again, over a byte source and a byte sink; no disk involved.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "TwTextEncoding.h"

namespace tw {

class TCodePage;

// The Text form of a document: every line followed by CR LF, the last one
// included; CR and LF occur nowhere else.

// A hint about a large buffer that is about to be written to for the first
// time (the platform's large pages make that first touch cheaper).
using TFreshBufferHint = void (*)(void* data, size_t bytes);

// Bytes a piece at a time: Data()[0, Size()) holds the bytes at hand, Ended()
// tells that no more follow.
class TByteSource {
 public:
  virtual ~TByteSource() = default;
  const unsigned char* Data() const { return FData; }
  size_t Size() const { return FSize; }
  bool Ended() const { return FEnded; }
  // Keeps the last Keep bytes at the front and reads more after them. Holds
  // at least 64 bytes afterwards unless the source has ended.
  virtual void Next(size_t keep) = 0;
  // Starts again at the first byte.
  virtual void Rewind() = 0;
  // The decoders call this with the text's buffer before they fill it: the
  // hint that the source was given, if any.
  void AdviseFreshBuffer(void* data, size_t bytes) const {
    if (FHint != nullptr) FHint(data, bytes);
  }

 protected:
  const unsigned char* FData = nullptr;
  size_t FSize = 0;
  bool FEnded = true;
  TFreshBufferHint FHint = nullptr;
};

// Bytes in memory, all at hand at once.
class TMemorySource : public TByteSource {
 public:
  explicit TMemorySource(std::string_view bytes, TFreshBufferHint hint = nullptr);
  void Next(size_t) override {}
  void Rewind() override {}
};

// Where a text read in pieces may be left in its bytes: stretches of a
// file's raw bytes whose text its receiver would hand on unchanged, so that
// they need not be decoded.
class TPassage {
 public:
  virtual ~TPassage() = default;
  // The bytes at hand, until the next Look.
  virtual void Look(const unsigned char* bytes, size_t size) = 0;
  // The first stretch [Begin, End) of the bytes from From on that may be
  // handed on as bytes, judged by the bytes at hand alone; false when there
  // is none. From grows from one call to the next.
  virtual bool Find(size_t from, size_t& begin, size_t& end) = 0;
};

// Receives a text in Text form a piece at a time.
class TTextPieces {
 public:
  virtual ~TTextPieces() = default;
  // The text starts (again) at its first unit, decoded in Encoding, to be
  // saved with LineEnd; pieces received before are void.
  virtual void Begin(TTextEncoding encoding, TLineEnd lineEnd) = 0;
  virtual void Piece(const char16_t* units, size_t count) = 0;
  // Asked after each Begin: where the receiver takes stretches of the bytes
  // as they are (Bytes); null for every byte decoded. Only UTF-8 saved with
  // LF line ends is ever left in its bytes, and only whole lines of it that
  // hold no CR: there the bytes are exactly what encoding their text gives.
  virtual TPassage* Passage() { return nullptr; }
  // Whole lines of the file in its own bytes, in place of their text.
  virtual void Bytes(const unsigned char* bytes, size_t size) {
    (void)bytes;
    (void)size;
  }
};

// Decodes the whole source straight into Text form. The encoding is found by
// the mark (EF BB BF, FF FE, FE FF, in that order), a file without one by
// Rule. Throws tw::EEncodingError (invalid UTF-8 after the UTF-8 mark, odd
// UTF-16 length); Text and Encoding are then left as they were. With
// RefuseNul a NUL byte in a file without a UTF-16 mark throws tw::EBinaryFile,
// found by the pass over the raw bytes before anything is decoded.
// Encoding Ansi is in CodePage where one is given, else Windows-1252; bytes
// the code page has no character for throw tw::EEncodingError. LineEnd, where
// given, gets the line end the file is saved with by LineEndRule, found by
// the same pass.
void DecodeSource(TByteSource& source, TNoMarkRule rule, std::u16string& text,
                  TTextEncoding& encoding, bool refuseNul = false,
                  const TCodePage* codePage = nullptr,
                  TLineEndRule lineEndRule = TLineEndRule::CrLf, TLineEnd* lineEnd = nullptr);
void DecodeText(std::string_view bytes, TNoMarkRule rule, std::u16string& text,
                TTextEncoding& encoding, bool refuseNul = false,
                const TCodePage* codePage = nullptr, TLineEndRule lineEndRule = TLineEndRule::CrLf,
                TLineEnd* lineEnd = nullptr);

// Decodes the source as DecodeSource does and hands the text to Pieces in
// pieces of bounded size. Under the rule that tries UTF-8 first, a file
// without a mark is begun as UTF-8 and begun again as Windows-1252 once its
// bytes turn out not to be valid UTF-8. With Expected the bytes must still
// decode in that encoding. Throws what DecodeSource throws, and
// tw::EEncodingError when the bytes no longer fit Expected; returns the
// encoding. With RefuseNul as DecodeSource has it: the raw bytes are read
// once before anything is decoded. Pieces' Begin gets the line end the file
// is saved with by LineEndRule: the raw bytes are read up to their first CR
// for it, or to their end where there is none.
TTextEncoding DecodePieces(TByteSource& source, TNoMarkRule rule, TTextPieces& pieces,
                           const TTextEncoding* expected = nullptr, bool refuseNul = false,
                           const TCodePage* codePage = nullptr,
                           TLineEndRule lineEndRule = TLineEndRule::CrLf);

// Saved bytes are gathered in a buffer of bounded size and drained in pieces,
// so that no second whole copy of a document is made.
class TByteSink {
 public:
  static constexpr size_t kSize = 256 * 1024;
  static constexpr size_t kSlack = 64;
  TByteSink();
  virtual ~TByteSink();
  TByteSink(const TByteSink&) = delete;
  TByteSink& operator=(const TByteSink&) = delete;
  unsigned char*& Pos() { return FPos; }
  // Room for at least kSlack more bytes.
  void Room() {
    if (FPos >= FBuf.get() + kSize) Flush();
  }
  // Drains the bytes gathered so far.
  void Flush();
  // Bytes as they are, after the ones gathered.
  void Put(const unsigned char* bytes, size_t size);
  // Once everything is drained: the buffer goes, and nothing more is put.
  // The thread keeps it for its next sink, so that a thread encoding file
  // after file allocates it once.
  void Release();

 protected:
  virtual void Drain(const unsigned char* data, size_t size) = 0;
  // For a Drain that keeps the bytes it is given: Fresh (of kSize + kSlack
  // bytes) becomes the buffer, and the one drained is returned.
  std::unique_ptr<unsigned char[]> Exchange(std::unique_ptr<unsigned char[]> fresh);

 private:
  std::unique_ptr<unsigned char[]> FBuf;
  unsigned char* FPos;
};

// A sink into a string, for texts that are wanted as bytes in memory.
class TStringSink : public TByteSink {
 public:
  std::string Bytes;

 protected:
  void Drain(const unsigned char* data, size_t size) override;
};

// Encodes a text given in pieces, mark first; encoding Ansi in CodePage where
// one is given, else Windows-1252. With LineEnd Lf every CR LF of the Text
// form is written as LF. Throws tw::EEncodingError for a character the
// encoding cannot hold, and what the sink throws.
class TTextEncoder {
 public:
  TTextEncoder(TTextEncoding encoding, TByteSink& sink, const TCodePage* codePage = nullptr,
               TLineEnd lineEnd = TLineEnd::CrLf);
  void Write(std::u16string_view text);
  // Bytes already in the encoding (and its line ends), written as they are.
  void WriteBytes(const unsigned char* bytes, size_t size);
  // After the last piece; the sink still holds the last bytes.
  void Finish();

 private:
  TTextEncoding FEncoding;
  TLineEnd FLineEnd;
  TByteSink& FSink;
  const TCodePage* FCodePage;
  // In UTF-8 a pair of surrogates is one character: a high surrogate that
  // ends a piece waits for the next one.
  char16_t FPendingHigh = 0;
};

}  // namespace tw
