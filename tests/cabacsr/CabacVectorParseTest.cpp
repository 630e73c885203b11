// Parses every macroblock of the committed CABAC streams through the CABAC reader and checks
// that each slice ends with end_of_slice_flag exactly where its payload ends.
#include <gtest/gtest.h>

#include <string>

#include "support/SliceParseDriver.h"

namespace {

TEST(CabacVectorParse, EveryMacroblockOfEveryCabacStreamEndsAtTheSliceEnd) {
  const auto streams = rvtest::vectorStreams(RAVELIN_TEST_DATA, "CABAC", {"field-cabac", "field-cabac-scaling"});
  ASSERT_GE(streams.size(), 10u);
  for (const auto& path : streams) {
    SCOPED_TRACE(path);
    rvtest::SliceParseStats stats;
    EXPECT_EQ(rvtest::parseEveryMacroblock(path, rvtest::SliceEntropy::Cabac, stats), "");
    EXPECT_GT(stats.slices, 0);
    EXPECT_GT(stats.macroblocks, 0);
  }
}

}  // namespace
