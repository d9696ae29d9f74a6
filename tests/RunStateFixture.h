// A fixture that gives a test its own list and document in the run state,
// and puts the whole run state back afterwards.
#pragma once

#include <gtest/gtest.h>

#include "Tauschwerk.h"

namespace twtest {

class TRunStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSaved = tw::RunState;
    tw::RunState.ReplaceList = &FList;
    tw::RunState.FileLines = &FDoc;
  }
  void TearDown() override { tw::RunState = FSaved; }

  tw::TLineList FList, FDoc;

 private:
  tw::TRunState FSaved;
};

}  // namespace twtest
