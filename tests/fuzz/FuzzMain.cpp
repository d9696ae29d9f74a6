// A libFuzzer target over one of the fuzz checks (TW_FUZZ_CHECK, set by the
// build): a failed invariant is reported and ends the run as a crash, so that
// libFuzzer keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failed =
      twfuzz::TW_FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!failed.empty()) {
    std::fprintf(stderr, "invariant failed: %s\n", failed.c_str());
    std::abort();
  }
  return 0;
}
