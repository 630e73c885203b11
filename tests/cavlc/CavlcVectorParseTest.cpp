// Parses every macroblock of the committed CAVLC streams and checks that each slice ends
// exactly at its stop bit.
#include <gtest/gtest.h>

#include <string>

#include "support/SliceParseDriver.h"

namespace {

TEST(CavlcVectorParse, EveryMacroblockOfEveryCavlcStreamEndsAtTheStopBit) {
  const auto streams = rvtest::vectorStreams(RAVELIN_TEST_DATA, "CAVLC",
                                             {"field-cavlc", "baseline-multi-idr", "baseline-nonref", "main-ipcm"});
  ASSERT_GE(streams.size(), 10u);
  for (const auto& path : streams) {
    SCOPED_TRACE(path);
    rvtest::SliceParseStats stats;
    EXPECT_EQ(rvtest::parseEveryMacroblock(path, rvtest::SliceEntropy::Cavlc, stats), "");
    EXPECT_GT(stats.slices, 0);
    EXPECT_GT(stats.macroblocks, 0);
  }
}

}  // namespace
