// Single CABAC refinement operations, encoded with the test-side arithmetic encoder.
#include "RefinementFixture.h"
#include "common/StdTables.h"

namespace h264 {
namespace refinetest {
namespace {

using rvtest::BitWriter;

class CabacRefinementSymbolsTest : public RefinementFixture {
 protected:
  void SetUp() override {
    setUpPicture(1, 1, true, kSliceP);
    ASSERT_EQ(dec->startPicture(pic.get(), &base), ErrOk);
    writer.beginCabac(0, 0, kBaseQp);
    baseCtx.cur = base.recordAtIndex(0);
    baseCtx.unavailable = baseCtx.left = baseCtx.above = baseCtx.aboveLeft = baseCtx.aboveRight = base.unavailable();
    curCtx = baseCtx;
    curCtx.cur = dec->refinementStore().recordAtIndex(0);
    baseCtx.cur->coeffs->clear();
    curCtx.cur->coeffs->clear();
  }
  // Ends the written bins with a terminate bin of 1 and starts the reader on them.
  void startReading() {
    data = writer.endCabac();
    ASSERT_EQ(br.init(data.data(), uint32_t(8 * data.size())), ErrOk);
    ASSERT_EQ(cabacReader->startSlice(*pic), ErrOk);
    ASSERT_EQ(cabacReader->startRefinementSlice(), ErrOk);
  }
  void expectEnd() {
    bool end = false;
    ASSERT_EQ(cabacReader->readRefinementSliceEnd(end), ErrOk);
    EXPECT_TRUE(end);
  }

  rvtest::RefinementSliceWriter writer{true, 1};
  BitWriter unused;
  MbContext curCtx, baseCtx;
};

TEST_F(CabacRefinementSymbolsTest, ChromaStartWithAFirstBinZeroReadsOneBin) {
  writer.bypass(0);
  writer.bypass(1);
  writer.bypass(0);
  writer.bypass(1);
  writer.bypass(1);
  startReading();
  uint32_t s = 0;
  ASSERT_EQ(cabacReader->readRefinementChromaStart(s), ErrOk);
  EXPECT_EQ(s, 1u);
  ASSERT_EQ(cabacReader->readRefinementChromaStart(s), ErrOk);
  EXPECT_EQ(s, 2u);
  ASSERT_EQ(cabacReader->readRefinementChromaStart(s), ErrOk);
  EXPECT_EQ(s, 3u);
  expectEnd();
}

TEST_F(CabacRefinementSymbolsTest, RefinementQpDeltaLeavesTheNextQpDeltaContextAlone) {
  // A refinement delta of +2, then an ordinary mb_qp_delta of -1 whose first bin takes ctxIdx 60
  // (the previous ordinary delta of the slice is none) and a second ordinary one of +1 after a
  // nonzero delta: ctxIdx 61.
  writer.qpDelta(unused, 2);
  writer.bin(60, 1);
  writer.bin(62, 1);
  writer.bin(63, 0);  // -1: k = 2
  writer.bin(61, 1);
  writer.bin(62, 0);  // +1: k = 1
  startReading();
  curCtx.cur->qp = 30;
  ASSERT_EQ(cabacReader->readRefinementQpDelta(curCtx, baseCtx), ErrOk);
  EXPECT_EQ(curCtx.cur->qp, 32);
  ASSERT_EQ(cabacReader->readQpDelta(curCtx), ErrOk);
  EXPECT_EQ(curCtx.cur->qp, 31);
  ASSERT_EQ(cabacReader->readQpDelta(curCtx), ErrOk);
  EXPECT_EQ(curCtx.cur->qp, 32);
  expectEnd();
}

TEST_F(CabacRefinementSymbolsTest, RunFromTheLastZeroPositionReadsOnlySignAndLevel) {
  const int* zz = tables().zz;
  for (int k = 0; k < 15; ++k) baseCtx.cur->coeffs->luma[zz[k]] = 4;
  const auto cat = tableRows("cabac_ctxBlockCat_base.txt");
  writer.bypass(1);             // negative
  writer.level(cat[2][6], 3);   // magnitude 3
  startReading();
  bool started = false;
  uint32_t run = 0;
  ASSERT_EQ(cabacReader->readRefinementLumaSignificance(curCtx, baseCtx, ResLuma4x4, 0, 15, started, run), ErrOk);
  EXPECT_EQ(run, 1u);
  EXPECT_FALSE(started);
  EXPECT_EQ(curCtx.cur->coeffs->luma[zz[15]], -3);
  expectEnd();
}

TEST_F(CabacRefinementSymbolsTest, RefinementsAndFlagsWithTheirContexts) {
  // Refinement of a negative base coefficient towards zero (+1: direction 1), one of zero,
  // then a luma 4x4 flag (ctxIdx 93 + 0: no neighbour is coded in an inter macroblock), a chroma
  // DC flag of Cr (97), chroma DC present (77) and a luma 8x8 flag of block 3 (73 + 0: blocks 1
  // and 2 of the macroblock have their pattern bits set).
  baseCtx.cur->coeffs->luma[16 * 2 + kZigzag4x4[5]] = -9;
  baseCtx.cur->coeffs->luma[16 * 2 + kZigzag4x4[6]] = 9;
  baseCtx.cur->setCbp(6, 0);
  writer.refBin(0, 1);
  writer.refBin(1, 1);
  writer.refBin(0, 0);
  writer.bin(93, 1);
  writer.bin(97, 1);
  writer.bin(77, 1);
  writer.bin(73, 0);
  startReading();
  ASSERT_EQ(cabacReader->readRefinementLumaRefinement(curCtx, baseCtx, ResLuma4x4, 2, 5, 2), ErrOk);
  ASSERT_EQ(cabacReader->readRefinementLumaRefinement(curCtx, baseCtx, ResLuma4x4, 2, 6, 1), ErrOk);
  EXPECT_EQ(curCtx.cur->coeffs->luma[16 * 2 + kZigzag4x4[5]], 1);
  EXPECT_EQ(curCtx.cur->coeffs->luma[16 * 2 + kZigzag4x4[6]], 0);
  bool f = false;
  ASSERT_EQ(cabacReader->readRefinementLuma4x4Flag(curCtx, baseCtx, 0, f), ErrOk);
  EXPECT_TRUE(f);
  ASSERT_EQ(cabacReader->readRefinementChromaDcFlag(curCtx, baseCtx, 1, f), ErrOk);
  EXPECT_TRUE(f);
  EXPECT_EQ(baseCtx.cur->codedFlags, 1u | (1u << 25));
  ASSERT_EQ(cabacReader->readRefinementChromaDcPresent(curCtx, baseCtx, f), ErrOk);
  EXPECT_EQ(baseCtx.cur->chromaCbp(), 1u);
  ASSERT_EQ(cabacReader->readRefinementLuma8x8Flag(curCtx, baseCtx, 3, 10, f), ErrOk);
  EXPECT_FALSE(f);
  expectEnd();
  // Refinement or significance at the wrong kind of position: refused.
  EXPECT_EQ(cabacReader->readRefinementLumaRefinement(curCtx, baseCtx, ResLuma4x4, 2, 0, 1), ErrFailed);
  bool started = false;
  uint32_t run = 0;
  EXPECT_EQ(cabacReader->readRefinementLumaSignificance(curCtx, baseCtx, ResLuma4x4, 2, 5, started, run), ErrFailed);
  EXPECT_EQ(cabacReader->readRefinementLumaSignificance(curCtx, baseCtx, ResLuma4x4, 2, 16, started, run), ErrFailed);
  EXPECT_EQ(cabacReader->readRefinementLuma8x8Significance(curCtx, baseCtx, 0, 64, started), ErrFailed);
}

}  // namespace
}  // namespace refinetest
}  // namespace h264
