// The inputs the fuzz targets found worth keeping, run through the same checks.
#include <gtest/gtest.h>

#include <string>

#include "TestUtil.h"
#include "fuzz/FuzzChecks.h"

namespace {

// Replays stored inputs through the checks of the fuzz targets, one corpus folder per test. A
// check returns an empty string on success; any other text fails the test and is printed with the
// file's name.
template <class F>
void RunCorpus(const std::string& name, F&& check) {
  const std::string folder = std::string(TW_SOURCE_DIR) + "/tests/fuzz/corpus/" + name;
  const std::vector<std::string> files = twtest::ListNames(folder);
  // Without this, a folder with no files would skip the loop and pass.
  ASSERT_FALSE(files.empty()) << folder;
  for (const std::string& f : files)
    EXPECT_EQ(check(twtest::ReadFile(folder + "/" + f)), "") << name << "/" << f;
}

}  // namespace

TEST(FuzzCorpus, ListFile) {
  RunCorpus("listfile", twfuzz::CheckListFile);
}

TEST(FuzzCorpus, Replace) {
  RunCorpus("replace", twfuzz::CheckReplace);
}

TEST(FuzzCorpus, Codec) {
  RunCorpus("codec", twfuzz::CheckCodec);
}

TEST(FuzzCorpus, CodePageCodec) {
  RunCorpus("codepage", twfuzz::CheckCodePageCodec);
}

TEST(FuzzCorpus, Mask) {
  RunCorpus("mask", twfuzz::CheckMask);
}
