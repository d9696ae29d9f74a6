// Bytes handed out a piece of a chosen size at a time, as a file is read.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "TwTextCodec.h"

namespace twtest {

// At least 64 bytes at a time, as the codecs expect of a file's source.
class TChunkSource : public tw::TByteSource {
 public:
  TChunkSource(std::string_view all, size_t chunk)
      : FAll(all), FChunk(std::max<size_t>(chunk, 64)) {
    Fill(0);
  }
  void Next(size_t keep) override { Fill(keep); }
  void Rewind() override {
    FEnd = 0;
    FBuf.clear();
    Fill(0);
  }

 private:
  void Fill(size_t keep) {
    std::string next = FBuf.substr(FBuf.size() - keep);
    const size_t take = std::min(FChunk, FAll.size() - FEnd);
    next.append(FAll.substr(FEnd, take));
    FEnd += take;
    FBuf = std::move(next);
    FData = reinterpret_cast<const unsigned char*>(FBuf.data());
    FSize = FBuf.size();
    FEnded = FEnd == FAll.size();
  }
  std::string_view FAll;
  size_t FChunk;
  size_t FEnd = 0;
  std::string FBuf;
};

}  // namespace twtest
