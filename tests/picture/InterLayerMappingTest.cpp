#include <gtest/gtest.h>

#include <array>
#include <initializer_list>

#include "decoder/layers/ResizeParameters.h"
#include "picture/InterLayerMapping.h"
#include "picture/MbRecordStore.h"
#include "tests/picture/InterLayerMappingFixture.h"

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
}

// ---- Twice the base size ----

using namespace h264::mappingtest;

// Twice the base size: a 2 x 1 base picture onto 4 x 2 enhancement macroblocks. Each base
// quadrant k becomes one macroblock: its 8x8 partition's block mode gives the mode (8x8 -> 16x16,
// 8x4 -> 16x8, 4x8 -> 8x16, 4x4 -> 8x8; 16x8 and other inter modes -> 16x16), its reference
// index fills all four partitions, and its four 4x4 vectors, doubled, the four 8x8 partitions.
TEST(InterLayerMapping, DyadicWholePicture) {
  Grids g(2, 1, 4, 2);
  g.rp.m_iSpatialScalabilityType = 1;
  // Base 0: 16x8, upper partition reference 1 with (3, -5), lower reference 2 with (-1, 2).
  MbRecord& a = g.inter(0, 0, Mb16x8, k8x8, {1, 1, 2, 2}, kUnused);
  setMvs(a, 0, {0, 1, 2, 3, 4, 5, 6, 7}, {3, -5});
  setMvs(a, 0, {8, 9, 10, 11, 12, 13, 14, 15}, {-1, 2});
  a.usage = 0x1111;
  a.codedBlockBits = (1u << 0) | (1u << 10);
  a.effectiveCbp = 0x11;
  // Base 1: B 8x8 with sub-blocks 4x4, 8x8, 4x8, 8x4; list 1 in partitions 1 and 3.
  MbRecord& c = g.inter(0, 1, Mb8x8, {11, 8, 10, 9}, {1, 2, 3, 4}, {-1, 1, -1, 2});
  setMvs(c, 0, {0}, {1, 1});
  setMvs(c, 0, {1}, {2, 1});
  setMvs(c, 0, {4}, {3, 1});
  setMvs(c, 0, {5}, {4, 1});
  setMvs(c, 0, {2, 3, 6, 7}, {7, 0});
  setMvs(c, 0, {8, 12}, {-3, 2});
  setMvs(c, 0, {9, 13}, {-4, 2});
  setMvs(c, 0, {10, 11}, {0, 9});
  setMvs(c, 0, {14, 15}, {0, -9});
  setMvs(c, 1, {2, 3, 6, 7}, {-1, 3});
  setMvs(c, 1, {10, 11}, {5, -7});
  setMvs(c, 1, {14, 15}, {5, -6});
  c.effectiveCbp = 0x0A;
  ASSERT_EQ(mapBaseLayer(g.enh, g.base, g.rp), ErrOk);
  const int32_t slice = static_cast<int32_t>(g.enh.sliceCounter());

  const struct {
    int y, x;
    Want w;
    uint16_t baseCbp;
    uint32_t coded;
  } cases[] = {
      // Base 0, quadrants 0 and 1: the upper 16x8 partition, (3, -5) doubled.
      {0, 0, {Mb16x16, k8x8, {1, 1, 1, 1}, kUnused, all({6, -10}), all({0, 0})}, 0x1F, 0x0033},
      {0, 1, {Mb16x16, k8x8, {1, 1, 1, 1}, kUnused, all({6, -10}), all({0, 0})}, 0x10, 0},
      // Quadrants 2 and 3: the lower partition, (-1, 2) doubled; base block 10 coded -> 8x8 block 0.
      {1, 0, {Mb16x16, k8x8, {2, 2, 2, 2}, kUnused, all({-2, 4}), all({0, 0})}, 0x10, 0},
      {1, 1, {Mb16x16, k8x8, {2, 2, 2, 2}, kUnused, all({-2, 4}), all({0, 0})}, 0x10, 0x0033},
      // Base 1 quadrant 0 (4x4 sub-blocks): 8x8, base blocks 0, 1, 4, 5 doubled per partition.
      {0, 2, {Mb8x8, k8x8, {1, 1, 1, 1}, kUnused, parts({2, 2}, {4, 2}, {6, 2}, {8, 2}), all({0, 0})}, 0, 0},
      // Quadrant 1 (8x8, bi): 16x16.
      {0, 3, {Mb16x16, k8x8, {2, 2, 2, 2}, {1, 1, 1, 1}, all({14, 0}), all({-2, 6})}, 0x0F, 0},
      // Quadrant 2 (4x8): 8x16, base blocks 8, 9, 12, 13.
      {1, 2, {Mb8x16, k8x8, {3, 3, 3, 3}, kUnused, parts({-6, 4}, {-8, 4}, {-6, 4}, {-8, 4}), all({0, 0})}, 0, 0},
      // Quadrant 3 (8x4): 16x8, base blocks 10, 11, 14, 15.
      {1, 3,
       {Mb16x8, k8x8, {4, 4, 4, 4}, {2, 2, 2, 2}, parts({0, 18}, {0, 18}, {0, -18}, {0, -18}),
        parts({10, -14}, {10, -14}, {10, -12}, {10, -12})},
       0x0F, 0},
  };
  for (const auto& c2 : cases) {
    SCOPED_TRACE(testing::Message() << "enhancement (" << c2.y << ", " << c2.x << ")");
    const MbRecord& m = g.e(c2.y, c2.x);
    expectMb(m, c2.w, slice);
    EXPECT_EQ(m.baseCbp, c2.baseCbp);
    EXPECT_EQ(m.codedBlockBits & 0xFFFF, c2.coded);
  }
}

// The mode of one dyadic quadrant by base mode and block mode, with and without
// direct_8x8_inference_flag (direct parts: 16x16 with it, 8x8 without; 8x8 with all reference
// indices 0 keeps its sub-partitions like 8x8).
TEST(InterLayerMapping, DyadicModeRules) {
  const struct {
    bool inference;
    int32_t mode;
    std::array<uint8_t, 4> blocks;
    int32_t want[4];  // quadrants 0..3
  } cases[] = {
      {true, Mb8x8, {8, 9, 10, 11}, {Mb16x16, Mb16x8, Mb8x16, Mb8x8}},
      {true, Mb8x8Ref0, {11, 8, 9, 10}, {Mb8x8, Mb16x16, Mb16x8, Mb8x16}},
      {true, Mb8x8, {0, 8, 0, 9}, {Mb16x16, Mb16x16, Mb16x16, Mb16x8}},
      {false, Mb8x8, {0, 8, 0, 9}, {Mb8x8, Mb16x16, Mb8x8, Mb16x8}},
      {true, MbSkip, {0, 0, 0, 0}, {Mb16x16, Mb16x16, Mb16x16, Mb16x16}},
      {false, MbSkip, {8, 8, 8, 8}, {Mb8x8, Mb8x8, Mb8x8, Mb8x8}},
      {false, Mb8x16, {8, 8, 8, 8}, {Mb16x16, Mb16x16, Mb16x16, Mb16x16}},
      {false, MbIntra16x16 + 3, {8, 8, 8, 8}, {MbIntraNxN, MbIntraNxN, MbIntraNxN, MbIntraNxN}},
      {false, MbIntraBase, {8, 8, 8, 8}, {MbIntraNxN, MbIntraNxN, MbIntraNxN, MbIntraNxN}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "base mode " << c.mode << " inference " << c.inference);
    Grids g(1, 1, 2, 2, c.inference);
    g.rp.m_iSpatialScalabilityType = 1;
    if (isIntraMode(c.mode)) {
      g.intra(0, 0).mode = c.mode;
    } else {
      MbRecord& r = g.inter(0, 0, c.mode, c.blocks, {1, 1, 1, 1}, kUnused);
      r.motion[0]->setMv(mvPack(5, 7));
    }
    ASSERT_EQ(mapBaseLayer(g.enh, g.base, g.rp), ErrOk);
    for (int k = 0; k < 4; ++k) {
      const MbRecord& m = g.e(k >> 1, k & 1);
      EXPECT_EQ(m.mode, c.want[k]) << "quadrant " << k;
      const int8_t r = isIntraMode(c.mode) ? RefListUnused : 1;
      for (int p = 0; p < 4; ++p) EXPECT_EQ(m.motion[0]->refIdx[p], r);
      EXPECT_EQ(m.motion[0]->mv[15], isIntraMode(c.mode) ? 0u : mvPack(10, 14));
      EXPECT_EQ(m.usage, isIntraMode(c.mode) ? 0 : 0x1111);
    }
  }
}

// A dyadic window one macroblock in from the left: base 0 feeds enhancement columns 1 and 2,
// column 0 keeps what it had. A window reaching past the left edge (origin -2 macroblocks) puts
// base 1 at column 0 and writes nothing outside the picture.
TEST(InterLayerMapping, DyadicWindowPlacement) {
  Grids g(2, 1, 5, 2);
  g.rp.m_iSpatialScalabilityType = 1;
  setMvs(g.inter(0, 0, Mb16x16, k8x8, {1, 1, 1, 1}, kUnused), 0, {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15},
         {1, 2});
  setMvs(g.inter(0, 1, Mb16x16, k8x8, {2, 2, 2, 2}, kUnused), 0, {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15},
         {-3, 4});
  g.rp.m_iPosX = 16;
  g.rp.m_iOutWidth = 64;
  ASSERT_EQ(mapBaseLayer(g.enh, g.base, g.rp), ErrOk);
  const int32_t slice = static_cast<int32_t>(g.enh.sliceCounter());
  const Want w0 = {Mb16x16, k8x8, {1, 1, 1, 1}, kUnused, all({2, 4}), all({0, 0})};
  const Want w1 = {Mb16x16, k8x8, {2, 2, 2, 2}, kUnused, all({-6, 8}), all({0, 0})};
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(g.e(y, 0).sliceNum, 0);
    EXPECT_FALSE(g.e(y, 0).baseDataPresent);
    expectMb(g.e(y, 1), w0, slice);
    expectMb(g.e(y, 2), w0, slice);
    expectMb(g.e(y, 3), w1, slice);
    expectMb(g.e(y, 4), w1, slice);
  }

  Grids h(2, 1, 2, 2);
  h.rp.m_iSpatialScalabilityType = 1;
  h.inter(0, 1, Mb16x16, k8x8, {2, 2, 2, 2}, kUnused).motion[0]->setMv(mvPack(-3, 4));
  h.rp.m_iPosX = -32;
  h.rp.m_iOutWidth = 64;
  ASSERT_EQ(mapBaseLayer(h.enh, h.base, h.rp), ErrOk);
  for (int y = 0; y < 2; ++y) {
    expectMb(h.e(y, 0), w1, slice);
    expectMb(h.e(y, 1), w1, slice);
  }
}

// Scaled vectors saturate at the 16-bit range instead of wrapping.
TEST(InterLayerMapping, ScaledVectorsSaturate) {
  for (int type = 1; type <= 2; ++type) {
    Grids g(1, 1, 2, 2);
    setEss(g.rp, 16, 16, 0, 0, 32, 32);
    g.rp.m_iSpatialScalabilityType = type;
    g.inter(0, 0, Mb16x16, k8x8, {1, 1, 1, 1}, kUnused).motion[0]->setMv(mvPack(-32768, 20000));
    ASSERT_EQ(mapBaseLayer(g.enh, g.base, g.rp), ErrOk);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(mvX(g.e(k >> 1, k & 1).motion[0]->mv[7]), -32768);
      EXPECT_EQ(mvY(g.e(k >> 1, k & 1).motion[0]->mv[7]), 32767);
    }
  }
}
