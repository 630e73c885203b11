#include <gtest/gtest.h>

#include <array>
#include <initializer_list>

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
}

// ---- Up-sampled geometries ----

namespace {

struct Mv {
  int32_t x, y;
};

// A base store of bw x bh macroblocks, all claimed by one slice, and an enhancement store of
// ew x eh macroblocks ready for the mapping.
struct Grids {
  MbRecordStore base, enh;
  ResizeParameters rp;

  Grids(int bw, int bh, int ew, int eh, bool direct8x8Inference = true) {
    EXPECT_EQ(base.init(bw, bh), ErrOk);
    EXPECT_EQ(enh.init(ew, eh), ErrOk);
    MbSliceSetup setup;
    setup.direct8x8Inference = direct8x8Inference;
    EXPECT_EQ(base.startPicture(PicFrame), ErrOk);
    EXPECT_EQ(base.initSlice(setup, MbAccessParse), ErrOk);
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) {
        MbContext* c = nullptr;
        EXPECT_EQ(base.getMbContext(y, x, c), ErrOk);
      }
    EXPECT_EQ(enh.startPicture(PicFrame), ErrOk);
    EXPECT_EQ(enh.initSlice(setup, MbAccessParse), ErrOk);
    rp.m_iInWidth = 16 * bw;
    rp.m_iInHeight = 16 * bh;
    rp.m_iGlobWidth = 16 * ew;
    rp.m_iGlobHeight = 16 * eh;
    rp.m_iPosX = rp.m_iPosY = 0;
    rp.m_iOutWidth = 16 * ew;
    rp.m_iOutHeight = 16 * eh;
  }
  MbRecord& b(int y, int x) { return *base.record(y, x); }
  const MbRecord& e(int y, int x) { return *enh.record(y, x); }

  // An inter base macroblock; vectors of both lists zero until set.
  MbRecord& inter(int y, int x, int32_t mode, std::array<uint8_t, 4> blocks, std::array<int8_t, 4> ref0,
                  std::array<int8_t, 4> ref1) {
    MbRecord& r = b(y, x);
    r.mode = mode;
    for (int k = 0; k < 4; ++k) {
      r.blockModes[k] = blocks[k];
      r.motion[0]->refIdx[k] = ref0[k];
      r.motion[1]->refIdx[k] = ref1[k];
    }
    r.motion[0]->setMv(0);
    r.motion[1]->setMv(0);
    return r;
  }
  MbRecord& intra(int y, int x) {
    MbRecord& r = b(y, x);
    r.mode = MbIntraNxN;
    r.motion[0]->reset(RefListUnused);
    r.motion[1]->reset(RefListUnused);
    return r;
  }
};

void setMvs(MbRecord& r, int list, std::initializer_list<int> blocks, Mv v) {
  for (int b : blocks) r.motion[list]->mv[b] = mvPack(v.x, v.y);
}

// What one enhancement macroblock should carry.
struct Want {
  int32_t mode;
  std::array<uint8_t, 4> blocks;
  std::array<int8_t, 4> ref0, ref1;
  std::array<Mv, 16> mv0, mv1;
};

std::array<Mv, 16> all(Mv v) {
  std::array<Mv, 16> a;
  a.fill(v);
  return a;
}
// Per 8x8 partition.
std::array<Mv, 16> parts(Mv p0, Mv p1, Mv p2, Mv p3) {
  const Mv by[4] = {p0, p1, p2, p3};
  std::array<Mv, 16> a;
  for (int b = 0; b < 16; ++b) a[b] = by[blk8Of(b)];
  return a;
}

constexpr std::array<uint8_t, 4> k8x8 = {8, 8, 8, 8};
constexpr std::array<int8_t, 4> kUnused = {-1, -1, -1, -1};
const Want kIntraWant = {MbIntraNxN, k8x8, kUnused, kUnused, all({0, 0}), all({0, 0})};

void expectMb(const MbRecord& m, const Want& w, int32_t sliceNum) {
  EXPECT_EQ(m.mode, w.mode);
  EXPECT_EQ(m.sliceNum, sliceNum);
  EXPECT_TRUE(m.baseDataPresent);
  EXPECT_FALSE(m.baseModeFlag);
  EXPECT_FALSE(m.baseRefinementFlag);
  uint16_t usage = 0;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(m.blockModes[k], w.blocks[k]) << "partition " << k;
    EXPECT_EQ(m.motion[0]->refIdx[k], w.ref0[k]) << "partition " << k;
    EXPECT_EQ(m.motion[1]->refIdx[k], w.ref1[k]) << "partition " << k;
    EXPECT_EQ(m.motion[0]->refPic[k], nullptr);
    usage = static_cast<uint16_t>(usage | (((w.ref0[k] > 0 ? 1 : 0) | (w.ref1[k] > 0 ? 2 : 0)) << (4 * k)));
  }
  EXPECT_EQ(m.usage, usage);
  for (int b = 0; b < 16; ++b) {
    for (int l = 0; l < 2; ++l) {
      const Mv& v = l ? w.mv1[b] : w.mv0[b];
      EXPECT_EQ(mvX(m.motion[l]->mv[b]), v.x) << "list " << l << " block " << b;
      EXPECT_EQ(mvY(m.motion[l]->mv[b]), v.y) << "list " << l << " block " << b;
    }
  }
}

// No base data: slice number 0, reference indices 0, zero vectors, no base coded block pattern.
void expectCleared(const MbRecord& m) {
  EXPECT_EQ(m.sliceNum, 0);
  EXPECT_FALSE(m.baseDataPresent);
  EXPECT_EQ(m.baseCbp, 0);
  for (int l = 0; l < 2; ++l)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(m.motion[l]->refIdx[k], 0);
  for (int l = 0; l < 2; ++l)
    for (int b = 0; b < 16; ++b) EXPECT_EQ(m.motion[l]->mv[b], 0u);
}

}  // namespace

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

namespace {

// Sets a general (non-dyadic) geometry: base size in, window of size out at (x, y).
void setEss(ResizeParameters& rp, int32_t inW, int32_t inH, int32_t x, int32_t y, int32_t outW, int32_t outH) {
  rp.m_iSpatialScalabilityType = 2;
  rp.m_iExtendedSpatialScalability = 1;
  rp.m_iInWidth = inW;
  rp.m_iInHeight = inH;
  rp.m_iPosX = x;
  rp.m_iPosY = y;
  rp.m_iOutWidth = outW;
  rp.m_iOutHeight = outH;
}

}  // namespace

// Ratio 3:2 in both directions: 2 x 2 base macroblocks onto 3 x 3. Per direction, for the
// macroblock at 0, 16 and 32 from the window origin (base size 32, window 48):
//   centre base sample c = ((p + 8) * 32 + 16) / 48 = 5, 16, 27; edge lines e0, e1 around it
//   -8/4, 0/12, -4/8; edge F and middle line S: (-8, 4), (0, 12), (8, -4) (rounded, unchanged);
//   B0 column 0, 0 (c - 16 since -6 < F <= 0), 1; second macroblock used only at 16 (|F| < 8);
//   D = |S - F| = 12, G = 16, 48, 32: 4x4 slots (0, 0, 1, 2), (3, 3, 4, 4), (1, 2, 3, 3);
//   case codes (lower, upper): (0, 2) since S = 4, (0, 0), (2, 0) since S = -4.
// Base: (0, 0) 16x16 ref 1 (6, -3) -> (9, -5); (0, 1) 8x8 with 8x8, 8x4, 4x8, 4x4 sub-blocks,
// refs 2, 1, 3, 1 and block b's vector (4b + 4, -4b) -> (6b + 6, -6b); (1, 0) intra; (1, 1) 16x8,
// upper list 0 ref 1 (-8, 4) -> (-12, 6), lower list 1 ref 1 (12, 0) -> (18, 0).
TEST(InterLayerMapping, EssThreeHalvesWholePicture) {
  Grids g(2, 2, 3, 3);
  setEss(g.rp, 32, 32, 0, 0, 48, 48);
  MbRecord& a = g.inter(0, 0, Mb16x16, k8x8, {1, 1, 1, 1}, kUnused);
  a.motion[0]->setMv(mvPack(6, -3));
  a.effectiveCbp = 0x01;
  MbRecord& b = g.inter(0, 1, Mb8x8, {8, 9, 10, 11}, {2, 1, 3, 1}, kUnused);
  for (int k = 0; k < 16; ++k) b.motion[0]->mv[k] = mvPack(4 * k + 4, -4 * k);
  b.codedBlockBits = (1u << 4) | (1u << 12) | (1u << 15);
  b.effectiveCbp = 0x10;
  g.intra(1, 0);
  MbRecord& d = g.inter(1, 1, Mb16x8, k8x8, {1, 1, -1, -1}, {-1, -1, 1, 1});
  setMvs(d, 0, {0, 1, 2, 3, 4, 5, 6, 7}, {-8, 4});
  setMvs(d, 1, {8, 9, 10, 11, 12, 13, 14, 15}, {12, 0});
  d.effectiveCbp = 0x04;
  ASSERT_EQ(mapBaseLayer(g.enh, g.base, g.rp), ErrOk);
  const int32_t slice = static_cast<int32_t>(g.enh.sliceCounter());

  const struct {
    int y, x;
    Want w;
    uint16_t baseCbp;  // over the base macroblocks under the area: columns {0}, {0, 1}, {1}
    uint32_t coded;
  } cases[] = {
      // One base macroblock (16x16): sizes stay 16 -> 16x16; upper codes 2 give half of 16.
      {0, 0, {Mb16x16, k8x8, {1, 1, 1, 1}, kUnused, all({9, -5}), all({0, 0})}, 0x0F, 0},
      // (0, 0) and (0, 1) side by side: height min(16, 8) adjusted for |S| = 4 -> 4: 8x8.
      // Partition 1 lies on base block 0 of (0, 1) (ref 2); partition 3 (code 2 vertically: half
      // of 8 -> 8x4) on blocks 4 (ref 2) and 8 (ref 3): ref 2 wins, blocks 14, 15 take block 10's
      // vector through their vertical neighbour. Base block 4 is coded -> bits 10, 11.
      {0, 1,
       {Mb8x8, {8, 8, 8, 9}, {1, 2, 1, 2}, kUnused, parts({9, -5}, {6, 0}, {9, -5}, {30, -24}), all({0, 0})},
       0x1F, 0x0C00},
      // (0, 1) alone, both sizes 8 adjusted for |S| = 4 -> 4: 8x8. Base blocks by column 1, 2,
      // 3, 3 and row 0, 0, 1, 2. Partition 0: code 2 horizontally -> 4x8 over refs 2 | 1, ref 1
      // from the right; partition 2: 4x4 over refs 2, 1 / 3, 1, each row from its right block.
      {0, 2,
       {Mb8x8, {10, 8, 11, 9}, {1, 1, 1, 1}, kUnused,
        {{{18, -12}, {18, -12}, {24, -18}, {24, -18}, {18, -12}, {18, -12}, {24, -18}, {24, -18},
          {42, -36}, {42, -36}, {48, -42}, {48, -42}, {66, -60}, {66, -60}, {72, -66}, {72, -66}}},
        all({0, 0})},
       0x10, 0},
      // (0, 0) above the intra (1, 0): width 16 (intra has none), height 8 (|F| = 0): 16x8; the
      // lower partitions lie on the intra macroblock and copy the ones above.
      {1, 0, {Mb16x8, k8x8, {1, 1, 1, 1}, kUnused, all({9, -5}), all({0, 0})}, 0x0F, 0},
      // Four base macroblocks: 8x8. Partition 1 on block 12 of (0, 1) (ref 3, coded), partition 2
      // on the intra one copies partition 3 (block 0 of the 16x8).
      {1, 1, {Mb8x8, k8x8, {1, 3, 1, 1}, kUnused, parts({9, -5}, {78, -72}, {-12, 6}, {-12, 6}), all({0, 0})},
       0x1F, 0x00CC},
      // (0, 1) above (1, 1): width min(8, 16) adjusted for |S| = 4 -> 4: 8x8. Partition 0 4x8 on
      // blocks 13 (ref 3) | 14 (ref 1), ref 1 from the right; partition 1 on block 15 (coded);
      // the lower ones on the 16x8's upper half.
      {1, 2,
       {Mb8x8, {10, 8, 8, 8}, {1, 1, 1, 1}, kUnused,
        {{{90, -84}, {90, -84}, {96, -90}, {96, -90}, {90, -84}, {90, -84}, {96, -90}, {96, -90},
          {-12, 6}, {-12, 6}, {-12, 6}, {-12, 6}, {-12, 6}, {-12, 6}, {-12, 6}, {-12, 6}}},
        all({0, 0})},
       0x1F, 0x00CC},
      // Only the intra macroblock: intra, no motion.
      {2, 0, kIntraWant, 0, 0},
      // Intra (1, 0) beside the 16x8: height 8 adjusted for |S| = 4 -> 4: 8x8. Partition 1 is
      // 8x4 over the 16x8's two halves: list 0 from above, list 1 from below; partition 3 on
      // the lower half; partitions 0 and 2 (on the intra one) copy them.
      {2, 1,
       {Mb8x8, {9, 9, 8, 8}, {1, 1, -1, -1}, {1, 1, 1, 1}, parts({-12, 6}, {-12, 6}, {0, 0}, {0, 0}), all({18, 0})},
       0x0F, 0},
      // The 16x8 alone: width 16, height 8 adjusted -> 4: 8x8; the upper partitions 8x4 across
      // its two halves, the lower ones on its lower half.
      {2, 2,
       {Mb8x8, {9, 9, 8, 8}, {1, 1, -1, -1}, {1, 1, 1, 1}, parts({-12, 6}, {-12, 6}, {0, 0}, {0, 0}), all({18, 0})},
       0x0F, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "enhancement (" << c.y << ", " << c.x << ")");
    const MbRecord& m = g.e(c.y, c.x);
    expectMb(m, c.w, slice);
    EXPECT_EQ(m.baseCbp, c.baseCbp);
    EXPECT_EQ(m.codedBlockBits & 0xFFFF, c.coded);
  }
}

// Ratio 4:3 horizontally (base 48, window 64), 1:1 vertically. Horizontal axis for 0, 16, 32,
// 48: c = 6, 18, 30, 42; (F, S) = (-8, 4), (-4, 8) (F = -3, S = 8 rounded; B0 from c - 16),
// (4, -8), (8, -4); B0 column 0, 0, 1, 2, with the right neighbour at 16 and 32 (|F| = 4);
// slots (0, 0, 1, 2), (3, 4, 5, 5), (2, 2, 3, 4), (1, 2, 3, 3); codes (0, 2), (1, 0), (0, 1),
// (2, 0). Vertical (16 onto 16): F = 8, S = 0, slots 0..3, both codes 3 ((3S - F) / 2 = -4,
// (F + S) / 2 = 4), so partition heights follow the base sub-partitions.
// Base: 0 16x16 ref 1 (12, 8) -> (16, 8); 1 8x16 refs 1 | 2 with (-6, 2) -> (-8, 2) | (3, -1) ->
// (4, -1); 2 8x8 with 8x4, 8x8, 4x4, 4x8 sub-blocks, refs 1, 1, 2, 1, block b (3, b) -> (4, b).
TEST(InterLayerMapping, EssFourThirdsRow) {
  Grids g(3, 1, 4, 1);
  setEss(g.rp, 48, 16, 0, 0, 64, 16);
  g.inter(0, 0, Mb16x16, k8x8, {1, 1, 1, 1}, kUnused).motion[0]->setMv(mvPack(12, 8));
  MbRecord& b = g.inter(0, 1, Mb8x16, k8x8, {1, 2, 1, 2}, kUnused);
  setMvs(b, 0, {0, 1, 4, 5, 8, 9, 12, 13}, {-6, 2});
  setMvs(b, 0, {2, 3, 6, 7, 10, 11, 14, 15}, {3, -1});
  MbRecord& c = g.inter(0, 2, Mb8x8, {9, 8, 11, 10}, {1, 1, 2, 1}, kUnused);
  for (int k = 0; k < 16; ++k) c.motion[0]->mv[k] = mvPack(3, k);
  ASSERT_EQ(mapBaseLayer(g.enh, g.base, g.rp), ErrOk);
  const int32_t slice = static_cast<int32_t>(g.enh.sliceCounter());
  const Mv q = {-8, 2}, r = {4, -1};
  const Want want[4] = {
      // Base 0 alone: 16x16, every partition 8x8.
      {Mb16x16, k8x8, {1, 1, 1, 1}, kUnused, all({16, 8}), all({0, 0})},
      // Bases 0 and 1 side by side, |F| = 4: 8x8. Column 0 on base 0's last column, 1..3 on
      // base 1's left half; the left partitions (code 1) are 4x8.
      {Mb8x8, {10, 8, 10, 8}, {1, 1, 1, 1}, kUnused,
       {{{16, 8}, q, q, q, {16, 8}, q, q, q, {16, 8}, q, q, q, {16, 8}, q, q, q}}, all({0, 0})},
      // Bases 1 and 2: columns 0..2 on base 1's right half (ref 2), column 3 on base 2's first
      // column. The right partitions (code 1) are 4x4 (base 2's 8x4 and 4x4 sub-blocks); upper
      // right: refs 2, 1 per row, ref 1 wins from the right; lower right: all ref 2.
      {Mb8x8, {8, 11, 8, 11}, {2, 1, 2, 2}, kUnused,
       {{r, r, {4, 0}, {4, 0}, r, r, {4, 4}, {4, 4}, r, r, r, {4, 8}, r, r, r, {4, 12}}}, all({0, 0})},
      // Base 2 alone, width 8 adjusted for |S| = 4 -> 4: 8x8. Columns 1, 2, 3, 3; left
      // partitions code 2 -> width 4; heights from the sub-blocks under sub-blocks 0 and 3.
      {Mb8x8, {11, 8, 11, 8}, {1, 1, 1, 1}, kUnused,
       {{{4, 1}, {4, 2}, {4, 3}, {4, 3}, {4, 5}, {4, 6}, {4, 7}, {4, 7}, {4, 10}, {4, 10}, {4, 11}, {4, 11},
         {4, 14}, {4, 14}, {4, 15}, {4, 15}}},
       all({0, 0})},
  };
  for (int x = 0; x < 4; ++x) {
    SCOPED_TRACE(testing::Message() << "enhancement column " << x);
    expectMb(g.e(0, x), want[x], slice);
  }
}

// An unaligned window (8, 16, 48 x 16) over a 2 x 1 base, in a 4 x 2 picture: only the
// macroblocks wholly inside, (1, 1) and (1, 2), get base data; row 0 and the columns that
// straddle the window's left and right edges are cleared. Horizontal axis at 8 and 24 from the
// origin: c = 11, 21; (F, S) = (8, -4), (-8, 4); B0 column 0 and 1, alone. Base 0 16x16 ref 1
// (4, -2) -> (6, -2); base 1 16x16 list 0 ref 2 (-4, 6) -> (-6, 6), list 1 ref 1 (2, 0) -> (3, 0).
// With a window per picture, the vectors move by four times the distance between the
// reference's window and the current one: list 0 ref 1 at (12, 14): (+16, -8); list 1 ref 1 at
// (0, 16): (-32, 0); list 0 ref 2 has no known window and is not moved.
TEST(InterLayerMapping, EssWindowOffsetAndPerPictureWindows) {
  for (int ess = 1; ess <= 2; ++ess) {
    SCOPED_TRACE(testing::Message() << "extended spatial scalability " << ess);
    Grids g(2, 1, 4, 2);
    setEss(g.rp, 32, 16, 8, 16, 48, 16);
    g.rp.m_iExtendedSpatialScalability = ess;
    MbRecord& a = g.inter(0, 0, Mb16x16, k8x8, {1, 1, 1, 1}, kUnused);
    a.motion[0]->setMv(mvPack(4, -2));
    // The unused list's vector is dropped with a window per picture.
    if (ess == 2) a.motion[1]->setMv(mvPack(8, 8));
    a.effectiveCbp = 0x01;
    MbRecord& b = g.inter(0, 1, Mb16x16, k8x8, {2, 2, 2, 2}, {1, 1, 1, 1});
    b.motion[0]->setMv(mvPack(-4, 6));
    b.motion[1]->setMv(mvPack(2, 0));
    b.effectiveCbp = 0x10;
    // Records outside the window carry stale data before the mapping.
    g.enh.record(0, 0)->sliceNum = 1;
    g.enh.record(1, 3)->motion[0]->setRefIdx(3);
    RefWindowOrigins origins;
    origins.set(0, 1, 12, 14);
    origins.set(1, 1, 0, 16);
    if (ess == 2) {
      EXPECT_EQ(mapBaseLayer(g.enh, g.base, g.rp), ErrFailed);  // no reference windows
    }
    ASSERT_EQ(mapBaseLayer(g.enh, g.base, g.rp, &origins), ErrOk);
    const int32_t slice = static_cast<int32_t>(g.enh.sliceCounter());
    for (int x = 0; x < 4; ++x) {
      SCOPED_TRACE(x);
      expectCleared(g.e(0, x));
    }
    expectCleared(g.e(1, 0));
    expectCleared(g.e(1, 3));
    const Want w1 = {Mb16x16, k8x8, {1, 1, 1, 1}, kUnused, all(ess == 2 ? Mv{22, -10} : Mv{6, -2}), all({0, 0})};
    const Want w2 = {Mb16x16, k8x8, {2, 2, 2, 2}, {1, 1, 1, 1}, all({-6, 6}), all(ess == 2 ? Mv{-29, 0} : Mv{3, 0})};
    expectMb(g.e(1, 1), w1, slice);
    expectMb(g.e(1, 2), w2, slice);
    EXPECT_EQ(g.e(1, 1).baseCbp, 0x0F);
    EXPECT_EQ(g.e(1, 2).baseCbp, 0x10);
  }
}

// The 4:3 geometry with a base store one macroblock narrower than the stated base width: the
// positions that fall on the missing third base macroblock (B0 of column 3, the right neighbour
// of column 2) use the nearest one inside, base 1. Base 0 16x16 ref 1 (12, 8) -> (16, 8); base 1
// 16x16 ref 2 (3, -1) -> (4, -1).
TEST(InterLayerMapping, EssBasePositionsClampedToTheBasePicture) {
  Grids g(2, 1, 4, 1);
  setEss(g.rp, 48, 16, 0, 0, 64, 16);
  g.inter(0, 0, Mb16x16, k8x8, {1, 1, 1, 1}, kUnused).motion[0]->setMv(mvPack(12, 8));
  MbRecord& b = g.inter(0, 1, Mb16x16, k8x8, {2, 2, 2, 2}, kUnused);
  b.motion[0]->setMv(mvPack(3, -1));
  b.effectiveCbp = 0x10;
  ASSERT_EQ(mapBaseLayer(g.enh, g.base, g.rp), ErrOk);
  const int32_t slice = static_cast<int32_t>(g.enh.sliceCounter());
  const Mv p = {16, 8}, r = {4, -1};
  const Want want[4] = {
      {Mb16x16, k8x8, {1, 1, 1, 1}, kUnused, all(p), all({0, 0})},
      // Bases 0 and 1 side by side: the 4x8 left partitions take ref 1 from base 0's column.
      {Mb8x8, {10, 8, 10, 8}, {1, 2, 1, 2}, kUnused, parts(p, r, p, r), all({0, 0})},
      // Base 1 and its clamped right neighbour (base 1 again).
      {Mb8x8, {8, 10, 8, 10}, {2, 2, 2, 2}, kUnused, all(r), all({0, 0})},
      // B0 clamped to base 1.
      {Mb16x16, k8x8, {2, 2, 2, 2}, kUnused, all(r), all({0, 0})},
  };
  for (int x = 0; x < 4; ++x) {
    SCOPED_TRACE(testing::Message() << "enhancement column " << x);
    expectMb(g.e(0, x), want[x], slice);
  }
  EXPECT_EQ(g.e(0, 3).baseCbp, 0x10);
}

// Ratio 2 through the general path: F = -8, S = 8 (and mirrored) everywhere, so each enhancement
// macroblock lies on one base quadrant, every 8x8 on one base 4x4 block, and the sizes of base
// mode 4 are twice its sub-blocks': the same modes and motion as the dyadic mapping.
// Base 8x8 with 8x8, 8x4, 4x8, 4x4 sub-blocks, refs 1..4, block 0 (3, -5), block b (b, -b).
TEST(InterLayerMapping, EssRatioTwoMatchesDyadic) {
  auto fill = [](Grids& g) {
    MbRecord& r = g.inter(0, 0, Mb8x8, {8, 9, 10, 11}, {1, 2, 3, 4}, kUnused);
    for (int k = 1; k < 16; ++k) r.motion[0]->mv[k] = mvPack(k, -k);
    r.motion[0]->mv[0] = mvPack(3, -5);
  };
  Grids e(1, 1, 2, 2), d(1, 1, 2, 2);
  fill(e);
  fill(d);
  setEss(e.rp, 16, 16, 0, 0, 32, 32);
  d.rp.m_iSpatialScalabilityType = 1;
  ASSERT_EQ(mapBaseLayer(e.enh, e.base, e.rp), ErrOk);
  ASSERT_EQ(mapBaseLayer(d.enh, d.base, d.rp), ErrOk);
  const int32_t slice = static_cast<int32_t>(e.enh.sliceCounter());
  const Want want[4] = {
      {Mb16x16, k8x8, {1, 1, 1, 1}, kUnused, parts({6, -10}, {2, -2}, {8, -8}, {10, -10}), all({0, 0})},
      {Mb16x8, k8x8, {2, 2, 2, 2}, kUnused, parts({4, -4}, {6, -6}, {12, -12}, {14, -14}), all({0, 0})},
      {Mb8x16, k8x8, {3, 3, 3, 3}, kUnused, parts({16, -16}, {18, -18}, {24, -24}, {26, -26}), all({0, 0})},
      {Mb8x8, k8x8, {4, 4, 4, 4}, kUnused, parts({20, -20}, {22, -22}, {28, -28}, {30, -30}), all({0, 0})},
  };
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(testing::Message() << "quadrant " << k);
    expectMb(e.e(k >> 1, k & 1), want[k], slice);
    expectMb(d.e(k >> 1, k & 1), want[k], slice);
  }
}

// Geometries beyond what the set-up accepts (ratios above 2 and below 1, a base store smaller
// than the stated base size, windows far outside the picture, extreme vectors) still map
// without reading outside either store: every record is either cleared or carries a valid
// mode, block modes, reference indices and the usage of its indices.
TEST(InterLayerMapping, UnsupportedGeometriesStayInBounds) {
  const struct {
    int32_t inW, inH, x, y, outW, outH;
  } geometries[] = {
      {32, 32, 0, 0, 160, 160},                // ratio 5
      {96, 96, 0, 0, 48, 32},                  // ratios 1/2 and 1/3
      {160, 112, -8, 4, 72, 40},               // stated base larger than the store
      {32, 32, -(1 << 29), 0, 1 << 30, 64},    // huge window
      {32, 32, 40, -24, 6, 100},               // narrower than a macroblock: nothing inside
  };
  const int32_t modes[] = {Mb16x16, Mb16x8, Mb8x16, Mb8x8, Mb8x8Ref0, MbSkip, MbIntraNxN, MbIntraPcm};
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (const auto& geo : geometries) {
    for (int type = 1; type <= 2; ++type) {
      SCOPED_TRACE(testing::Message() << "window " << geo.outW << "x" << geo.outH << " type " << type);
      Grids g(2, 2, 4, 3, next(2) == 0);
      setEss(g.rp, geo.inW, geo.inH, geo.x, geo.y, geo.outW, geo.outH);
      g.rp.m_iSpatialScalabilityType = type;
      g.rp.m_iExtendedSpatialScalability = 2;
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
          const int32_t mode = modes[next(8)];
          if (isIntraMode(mode)) {
            g.intra(y, x).mode = mode;
            continue;
          }
          const uint8_t bms[5] = {0, 8, 9, 10, 11};
          MbRecord& r = g.inter(y, x, mode, {bms[next(5)], bms[next(5)], bms[next(5)], bms[next(5)]},
                                {1, 2, 32, -1}, {static_cast<int8_t>(1 + next(32)), -1, 5, 1});
          for (int k = 0; k < 16; ++k) {
            r.motion[0]->mv[k] = mvPack(next(2) ? -32768 : 32767, static_cast<int32_t>(next(200)) - 100);
            r.motion[1]->mv[k] = mvPack(static_cast<int32_t>(next(200)) - 100, next(2) ? 32767 : -32768);
          }
          r.effectiveCbp = static_cast<uint16_t>(next(32));
          r.codedBlockBits = next(0x10000);
        }
      RefWindowOrigins origins;
      origins.set(0, 1, 1 << 30, -(1 << 30));
      origins.set(1, 5, -(1 << 30), 1 << 30);
      ASSERT_EQ(mapBaseLayer(g.enh, g.base, g.rp, &origins), ErrOk);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
          const MbRecord& m = g.e(y, x);
          if (m.sliceNum == 0) continue;
          EXPECT_TRUE(m.mode == MbIntraNxN || (m.mode >= Mb16x16 && m.mode <= Mb8x8)) << m.mode;
          for (int k = 0; k < 4; ++k) {
            EXPECT_GE(m.blockModes[k], Blk8x8);
            EXPECT_LE(m.blockModes[k], Blk4x4);
            for (int l = 0; l < 2; ++l) {
              const int8_t r = m.motion[l]->refIdx[k];
              EXPECT_TRUE(r == -1 || (r >= 1 && r <= 32)) << int(r);
              EXPECT_EQ((m.usage >> (4 * k + l)) & 1, r > 0 ? 1 : 0);
            }
          }
        }
    }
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

// An empty window is refused for the general geometry.
TEST(InterLayerMapping, EssEmptyWindowRefused) {
  Grids g(1, 1, 2, 2);
  setEss(g.rp, 16, 16, 0, 0, 0, 32);
  EXPECT_EQ(mapBaseLayer(g.enh, g.base, g.rp), ErrFailed);
  setEss(g.rp, 0, 16, 0, 0, 32, 32);
  EXPECT_EQ(mapBaseLayer(g.enh, g.base, g.rp), ErrFailed);
}
