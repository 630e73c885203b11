/*
 * Checks how two predictions are averaged in place, the second coming from the buffer that
 * selectTargets provides, and that the default scaling lists agree between scan orders.
 */
#include <gtest/gtest.h>

#include "common/StdTables.h"
#include "dsp/WeightedPrediction.h"

using namespace h264;

TEST(WeightedPrediction, AveragesPartitionsWithRounding) {
  std::unique_ptr<WeightedPrediction> wp;
  ASSERT_EQ(WeightedPrediction::create(wp), ErrOk);
  ASSERT_EQ(wp->init(), ErrOk);
  uint8_t dst8[704] = {};
  uint8_t* t8[2];
  wp->selectTargets8(dst8, true, t8);
  ASSERT_NE(t8[1], dst8);
  // Halves round up: (255 + 0 + 1) >> 1 is 128 and (1 + 2 + 1) >> 1 is 2.
  dst8[36 + 5 + 96] = 255, t8[1][36 + 5 + 96] = 0;  // block 5 (x 4, y 4) + 1
  dst8[36 + 4 + 96] = 1, t8[1][36 + 4 + 96] = 2;
  ASSERT_EQ(wp->averageLuma8(dst8, 8, 8, 5, true), ErrOk);
  EXPECT_EQ(dst8[36 + 5 + 96], 128);
  EXPECT_EQ(dst8[36 + 4 + 96], 2);
  int16_t dst16[704] = {};
  int16_t* t16[2];
  wp->selectTargets16(dst16, true, t16);
  // Negative halves also round up, not away from zero: (-3 + 0 + 1) >> 1 is -1.
  dst16[480] = -3, t16[1][480] = 0;
  dst16[481] = -4, t16[1][481] = -1;
  ASSERT_EQ(wp->averageChroma16(dst16, 4, 4, 0, true), ErrOk);
  EXPECT_EQ(dst16[480], -1);
  EXPECT_EQ(dst16[481], -2);
  wp->selectTargets16(dst16, false, t16);
  EXPECT_EQ(t16[1], dst16);
  // Block 1 starts at x 4, so 16 samples would end at 20.
  EXPECT_EQ(wp->averageLuma16(dst16, 16, 16, 1, true), ErrFailed);  // reaches outside the macroblock
}

TEST(StdTables, DefaultListsInBothOrders) {
  const uint8_t raster[16] = {6, 13, 20, 28, 13, 20, 28, 32, 20, 28, 32, 37, 28, 32, 37, 42};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(kDefault4x4IntraRaster[i], raster[i]);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(kDefault8x8InterRaster[kZigzag8x8[i]], kDefault8x8Inter[i]);
  EXPECT_EQ(kChromaQp[29], 29);
  EXPECT_EQ(kChromaQp[51], 39);
}
