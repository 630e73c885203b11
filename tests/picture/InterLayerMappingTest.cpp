#include <gtest/gtest.h>

#include "decoder/layers/ResizeParameters.h"
#include "picture/InterLayerMapping.h"
#include "picture/MbRecordStore.h"

using namespace h264;

namespace {

constexpr int W = 3, H = 2;

struct Stores {
  MbRecordStore base, enh;
  ResizeParameters rp;

  explicit Stores(bool direct8x8Inference) {
    EXPECT_EQ(base.init(W, H), ErrOk);
    EXPECT_EQ(enh.init(W, H), ErrOk);
    MbSliceSetup setup;
    setup.direct8x8Inference = direct8x8Inference;
    EXPECT_EQ(base.startPicture(PicFrame), ErrOk);
    EXPECT_EQ(base.initSlice(setup, MbAccessParse), ErrOk);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        MbContext* c = nullptr;
        EXPECT_EQ(base.getMbContext(y, x, c), ErrOk);
      }
    EXPECT_EQ(enh.startPicture(PicFrame), ErrOk);
    EXPECT_EQ(enh.initSlice(setup, MbAccessParse), ErrOk);
    rp.m_iSpatialScalabilityType = 0;
    rp.m_iPosX = rp.m_iPosY = 0;
    rp.m_iOutWidth = 16 * W;
    rp.m_iOutHeight = 16 * H;
  }
  MbRecord& b(int y, int x) { return *base.record(y, x); }
  const MbRecord& e(int y, int x) { return *enh.record(y, x); }
};

}  // namespace

// Each row: a base macroblock and what the same-resolution mapping makes of it, worked out from
// the rules (skip/direct become 8x8 with 8x8 or 4x4 sub-blocks by direct_8x8_inference_flag;
// usage of modes 0 and 4 from the stored indices, others kept).
TEST(InterLayerMapping, SameResolutionModesBlocksAndUsage) {
  struct Case {
    bool inference;
    int32_t mode;
    uint8_t blocks[4];
    int8_t ref0[4], ref1[4];
    uint16_t usage;
    int32_t wantMode;
    uint8_t wantBlocks[4];
    uint16_t wantUsage;
  } cases[] = {
      // P skip, inference clear: four 4x4 sub-blocks, list 0.
      {false, MbSkip, {8, 8, 8, 8}, {1, 1, 1, 1}, {-1, -1, -1, -1}, UsagePSkip, Mb8x8, {11, 11, 11, 11}, 0x1111},
      // B direct with derived indices (bi, list 1 only, bi, list 0 only), inference set.
      {true, MbSkip, {8, 8, 8, 8}, {1, -1, 2, 1}, {1, 1, 1, -1}, UsageBDirect, Mb8x8, {8, 8, 8, 8}, 0x1323},
      // B 8x8 with a direct sub-block: the direct one becomes 4x4 without inference.
      {false, Mb8x8, {0, 9, 10, 11}, {1, 1, -1, 2}, {1, -1, 1, -1}, 0x1233, Mb8x8, {11, 9, 10, 11}, 0x1213},
      // 16x8 keeps its usage and block modes.
      {false, Mb16x8, {8, 8, 8, 8}, {1, 1, -1, -1}, {-1, -1, 1, 1}, 0x2211, Mb16x8, {8, 8, 8, 8}, 0x2211},
      // Intra stays intra.
      {false, MbIntraNxN, {8, 8, 8, 8}, {-1, -1, -1, -1}, {-1, -1, -1, -1}, 0, MbIntraNxN, {8, 8, 8, 8}, 0},
  };
  for (const Case& c : cases) {
    Stores s(c.inference);
    MbRecord& r = s.b(1, 2);
    r.mode = c.mode;
    r.usage = c.usage;
    for (int k = 0; k < 4; ++k) {
      r.blockModes[k] = c.blocks[k];
      r.motion[0]->refIdx[k] = c.ref0[k];
      r.motion[1]->refIdx[k] = c.ref1[k];
    }
    r.motion[0]->mv[5] = mvPack(3, -5);
    r.motion[1]->mv[15] = mvPack(-7, 2);
    r.codedBlockBits = 0x0F0000A5u;
    r.effectiveCbp = 0x13;
    r.baseModeFlag = true;
    ASSERT_EQ(mapBaseLayer(s.enh, s.base, s.rp), ErrOk);
    const MbRecord& m = s.e(1, 2);
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(m.mode, c.wantMode);
    EXPECT_EQ(m.usage, c.wantUsage);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(m.blockModes[k], c.wantBlocks[k]);
      EXPECT_EQ(m.motion[0]->refIdx[k], c.ref0[k]);
      EXPECT_EQ(m.motion[1]->refIdx[k], c.ref1[k]);
    }
    EXPECT_EQ(m.motion[0]->mv[5], mvPack(3, -5));
    EXPECT_EQ(m.motion[1]->mv[15], mvPack(-7, 2));
    EXPECT_EQ(m.baseCbp, 0x13);
    EXPECT_EQ(m.codedBlockBits & 0xFFFF, 0xA5u);
    EXPECT_FALSE(m.baseModeFlag);
    EXPECT_TRUE(m.baseDataPresent);
    EXPECT_EQ(m.sliceNum, static_cast<int32_t>(s.enh.sliceCounter()));
  }
}

TEST(InterLayerMapping, WindowOffsetAndOtherGeometries) {
  Stores s(true);
  s.b(0, 0).mode = Mb16x16;
  s.b(0, 0).usage = 0x1111;
  // A window one macroblock to the right: base (0, 0) lands on enhancement (0, 1), and the
  // records outside it stay unclaimed.
  s.rp.m_iPosX = 16;
  s.rp.m_iOutWidth = 16 * (W - 1);
  ASSERT_EQ(mapBaseLayer(s.enh, s.base, s.rp), ErrOk);
  EXPECT_EQ(s.e(0, 1).mode, Mb16x16);
  EXPECT_EQ(s.e(0, 0).sliceNum, 0);
  EXPECT_EQ(s.e(1, 0).sliceNum, 0);
  // Up-sampled geometries are not built.
  s.rp.m_iSpatialScalabilityType = 1;
  EXPECT_EQ(mapBaseLayer(s.enh, s.base, s.rp), ErrFailed);
}
