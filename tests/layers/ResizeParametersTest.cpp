#include <gtest/gtest.h>

#include "decoder/layers/ResizeParameters.h"

using namespace h264;

namespace {

ResizeParameters perPicture() {
  ResizeParameters rp;
  rp.m_iExtendedSpatialScalability = 2;
  rp.m_iGlobWidth = 352;
  rp.m_iGlobHeight = 288;
  return rp;
}

}  // namespace

TEST(ResizeParameters, OffsetsGiveTheWindow) {
  ResizeParameters rp = perPicture();
  ASSERT_EQ(rp.setCropWindowFromOffsets(4, 0, 0, 0, 0, 0, 0), ErrOk);
  EXPECT_EQ(rp.m_iPosX, 0);
  EXPECT_EQ(rp.m_iPosY, 0);
  EXPECT_EQ(rp.m_iOutWidth, 352);
  EXPECT_EQ(rp.m_iOutHeight, 288);
  // Two luma samples per unit; negative offsets reach past the picture.
  ASSERT_EQ(rp.setCropWindowFromOffsets(6, 3, -5, -2, 7, -1, 1), ErrOk);
  EXPECT_EQ(rp.m_iPosX, 6);
  EXPECT_EQ(rp.m_iPosY, -4);
  EXPECT_EQ(rp.m_iOutWidth, 352 - 2 * (3 - 5));
  EXPECT_EQ(rp.m_iOutHeight, 288 - 2 * (-2 + 7));
  EXPECT_EQ(rp.m_iBaseChromaPhaseX, -1);
  EXPECT_EQ(rp.m_iBaseChromaPhaseY, 1);
  EXPECT_EQ(rp.m_iCurrentPicture, 6);
  // Offsets whose window does not fit 32 bits change nothing.
  EXPECT_EQ(rp.setCropWindowFromOffsets(8, 0x7FFFFFFF, 0, 0, 0, 0, 0), ErrFailed);
  EXPECT_EQ(rp.m_iPosX, 6);
  EXPECT_EQ(rp.m_iCurrentPicture, 6);
}

// Negative POCs and POCs 128 apart each keep their own window.
TEST(ResizeParameters, WindowsByPocIncludingNegativeOnes) {
  ResizeParameters rp = perPicture();
  const int32_t pocs[] = {-3, 125, -131, 0, 128, -128, 2147483647, -2147483647 - 1};
  for (int i = 0; i < 8; ++i) rp.setCropWindow(pocs[i], 2 * i, -2 * i, 100 + i, 50 + i, i % 2, -(i % 3 == 0));
  for (int i = 7; i >= 0; --i) {
    ASSERT_EQ(rp.useCropWindowOf(pocs[i]), ErrOk) << pocs[i];
    EXPECT_EQ(rp.m_iPosX, 2 * i);
    EXPECT_EQ(rp.m_iPosY, -2 * i);
    EXPECT_EQ(rp.m_iOutWidth, 100 + i);
    EXPECT_EQ(rp.m_iOutHeight, 50 + i);
    EXPECT_EQ(rp.m_iBaseChromaPhaseX, i % 2);
    EXPECT_EQ(rp.m_iBaseChromaPhaseY, -(i % 3 == 0));
    EXPECT_EQ(rp.m_iCurrentPicture, pocs[i]);
  }
  // A POC never recorded: refused, the members stay.
  EXPECT_EQ(rp.useCropWindowOf(1), ErrFailed);
  EXPECT_EQ(rp.m_iPosX, 0);
  // Writing a POC again replaces its window.
  rp.setCropWindow(-3, 40, 40, 40, 40, 0, 0);
  ResizeParameters::CropWindow w;
  ASSERT_TRUE(rp.cropWindowOf(-3, w));
  EXPECT_EQ(w.m_iPosX, 40);
}

// The table holds the last 128 POCs written; the oldest gives way.
TEST(ResizeParameters, OldestWindowGivesWay) {
  ResizeParameters rp = perPicture();
  for (int i = 0; i < 200; ++i) rp.setCropWindow(-2 * i, i, 0, 16, 16, 0, 0);
  ResizeParameters::CropWindow w;
  for (int i = 0; i < 200; ++i) {
    const bool held = rp.cropWindowOf(-2 * i, w);
    EXPECT_EQ(held, i >= 72) << i;
    if (held) {
      EXPECT_EQ(w.m_iPosX, i);
    }
  }
}

// With the window fixed for the sequence, the members stay and the table records them.
TEST(ResizeParameters, SequenceWindowIsRecordedNotReplaced) {
  ResizeParameters rp;
  rp.m_iExtendedSpatialScalability = 1;
  rp.m_iPosX = 16;
  rp.m_iOutWidth = 320;
  rp.setCropWindow(9, 0, 0, 1, 1, 1, 1);
  EXPECT_EQ(rp.m_iPosX, 16);
  EXPECT_EQ(rp.m_iOutWidth, 320);
  ResizeParameters::CropWindow w;
  ASSERT_TRUE(rp.cropWindowOf(9, w));
  EXPECT_EQ(w.m_iPosX, 16);
  EXPECT_EQ(w.m_iOutWidth, 320);
  rp.m_iPosX = 32;
  EXPECT_EQ(rp.useCropWindowOf(9), ErrOk);  // not per picture: nothing to take
  EXPECT_EQ(rp.m_iPosX, 32);
}

TEST(ResizeParameters, ReferencePositionsOneToSixtyFour) {
  ResizeParameters rp;
  for (int i = 0; i < ResizeParameters::kNumRefPositions; ++i) EXPECT_EQ(rp.m_aiRefPocs[i], -1);
  ASSERT_EQ(rp.setReferencePoc(0, 1, 10), ErrOk);
  ASSERT_EQ(rp.setReferencePoc(0, 32, 11), ErrOk);
  ASSERT_EQ(rp.setReferencePoc(1, 1, 12), ErrOk);
  ASSERT_EQ(rp.setReferencePoc(1, 32, 13), ErrOk);
  EXPECT_EQ(rp.m_aiRefPocs[1], 10);
  EXPECT_EQ(rp.m_aiRefPocs[32], 11);
  EXPECT_EQ(rp.m_aiRefPocs[33], 12);
  EXPECT_EQ(rp.m_aiRefPocs[64], 13);
  EXPECT_EQ(rp.referencePoc(1, 32), 13);
  EXPECT_EQ(rp.setReferencePoc(1, 33, 1), ErrFailed);
  EXPECT_EQ(rp.setReferencePoc(0, 0, 1), ErrFailed);
  EXPECT_EQ(rp.setReferencePoc(2, 1, 1), ErrFailed);
  EXPECT_EQ(rp.referencePoc(0, 33), -1);
  rp.clearReferencePositions();
  EXPECT_EQ(rp.m_aiRefPocs[64], -1);
  EXPECT_EQ(rp.referencePoc(0, 1), -1);
}
