#include <gtest/gtest.h>

#include "tests/picture/InterLayerMappingFixture.h"

// Mapping onto an arbitrary ratio with a crop window: every enhancement macroblock of small
// pictures against values worked out by hand from the derivation.

using namespace h264;
using namespace h264::mappingtest;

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

// An empty window is refused for the general geometry.
TEST(InterLayerMapping, EssEmptyWindowRefused) {
  Grids g(1, 1, 2, 2);
  setEss(g.rp, 16, 16, 0, 0, 0, 32);
  EXPECT_EQ(mapBaseLayer(g.enh, g.base, g.rp), ErrFailed);
  setEss(g.rp, 0, 16, 0, 0, 32, 32);
  EXPECT_EQ(mapBaseLayer(g.enh, g.base, g.rp), ErrFailed);
}

// The same clamping vertically: the 4:3 geometry turned on its side (base 1 x 2 stated as three
// rows, window 64 high). Base 0 16x16 ref 1 (8, 12) -> (8, 16); base 1 ref 2 (-1, 3) -> (-1, 4).
// Row 1 lies on base 0's last row and base 1's first rows: the upper partitions (code 1) are
// 8x4 and take ref 1 from base 0 through their upper sub-blocks.
TEST(InterLayerMapping, EssBasePositionsClampedVertically) {
  Grids g(1, 2, 1, 4);
  setEss(g.rp, 16, 48, 0, 0, 16, 64);
  g.inter(0, 0, Mb16x16, k8x8, {1, 1, 1, 1}, kUnused).motion[0]->setMv(mvPack(8, 12));
  g.inter(1, 0, Mb16x16, k8x8, {2, 2, 2, 2}, kUnused).motion[0]->setMv(mvPack(-1, 3));
  ASSERT_EQ(mapBaseLayer(g.enh, g.base, g.rp), ErrOk);
  const int32_t slice = static_cast<int32_t>(g.enh.sliceCounter());
  const Mv p = {8, 16}, r = {-1, 4};
  const Want want[4] = {
      {Mb16x16, k8x8, {1, 1, 1, 1}, kUnused, all(p), all({0, 0})},
      {Mb8x8, {9, 9, 8, 8}, {1, 1, 2, 2}, kUnused, parts(p, p, r, r), all({0, 0})},
      {Mb8x8, {8, 8, 9, 9}, {2, 2, 2, 2}, kUnused, all(r), all({0, 0})},
      {Mb16x16, k8x8, {2, 2, 2, 2}, kUnused, all(r), all({0, 0})},
  };
  for (int y = 0; y < 4; ++y) {
    SCOPED_TRACE(testing::Message() << "enhancement row " << y);
    expectMb(g.e(y, 0), want[y], slice);
  }
}
