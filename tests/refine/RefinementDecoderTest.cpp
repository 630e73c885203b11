// Refinement slices written by the test-side writer for a small base store, decoded, and the
// merged coefficients, QPs and residual compared with values from the dequantisation formulas.
#include <algorithm>

#include "RefinementFixture.h"

namespace h264 {
namespace refinetest {
namespace {

using rvtest::BitWriter;
using rvtest::RefWriterMb;

// Random macroblocks are encoded as refinement slices, decoded over a small base store, and the
// merged result is compared with values computed here from the levels. makeMb draws base levels
// and targets, buildPicture stores the base and opens the picture, writeSlice encodes the targets
// into `bytes` and `bits`, and decode merges them into the base records that the checks then read.
// The random state is passed by reference through the draws, so adding or reordering one changes
// every later macroblock, while an equal starting seed rebuilds the same picture. The decoder
// tests run once with CAVLC and once with CABAC.
uint32_t nextRand(uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 8;
}

// Base levels (sparse, -3..3) and targets: refinements -1/0/1 at significant positions, new
// levels +-1 at a few others. chromaNew false: no new chroma coefficient.
RefWriterMb makeMb(uint32_t& seed, bool withBase, int newPercent, bool chromaNew) {
  RefWriterMb m;
  // A target means a correction where the base level is nonzero, and a new level where it is zero.
  // Without a base the first condition stops before drawing a number, so the two kinds of
  // macroblock use up the random sequence differently.
  auto fill = [&](int& base, int& target, bool allowNew) {
    if (withBase && nextRand(seed) % 100 < 20) {
      base = int(nextRand(seed) % 3) + 1;
      if (nextRand(seed) & 1) base = -base;
      target = int(nextRand(seed) % 3) - 1;
    } else if (allowNew && int(nextRand(seed) % 100) < newPercent) {
      target = (nextRand(seed) & 1) ? 1 : -1;
    }
  };
  for (int b = 0; b < 16; ++b)
    for (int k = 0; k < 16; ++k) fill(m.base.luma[b][k], m.target.luma[b][k], true);
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 4; ++k) fill(m.base.dc[c][k], m.target.dc[c][k], chromaNew);
  // AC levels start at scan position 1, because the DC of each chroma block is kept apart in `dc`.
  for (int b = 0; b < 8; ++b)
    for (int k = 1; k < 16; ++k) fill(m.base.ac[b][k], m.target.ac[b][k], chromaNew);
  // One 8x8 block without anything new, so a zero 8x8 flag is coded too.
  for (int b : {10, 11, 14, 15})
    for (int k = 0; k < 16; ++k)
      if (!m.base.luma[b][k]) m.target.luma[b][k] = 0;
  return m;
}

// Blocks are numbered in raster order, so b >> 3 selects the lower half and (b & 3) >> 1 the right
// half. Block 6 sets bit 1 and block 9 sets bit 2. Chroma has no part in the result.
uint32_t lumaCbpOf(const rvtest::RefLevels& l) {
  uint32_t cbp = 0;
  for (int b = 0; b < 16; ++b)
    for (int k = 0; k < 16; ++k)
      if (l.luma[b][k]) cbp |= 1u << ((b >> 3) * 2 + ((b & 3) >> 1));
  return cbp;
}
// Chroma AC is scanned from position 1, matching how makeMb fills it.
bool anyCoeff(const rvtest::RefLevels& l) {
  if (lumaCbpOf(l)) return true;
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 4; ++k)
      if (l.dc[c][k]) return true;
  for (int b = 0; b < 8; ++b)
    for (int k = 1; k < 16; ++k)
      if (l.ac[b][k]) return true;
  return false;
}

// Expected scaled coefficients of a macroblock: base at the base QP plus the targets at qpRef.
struct Expected {
  // Sixteen entries per 4x4 block, blocks in raster order, each coefficient at its raster position
  // inside the block and not at its scan position.
  int luma[256];
  // Cb takes the first 64 entries and Cr the last 64, with 16 per block; the first entry of each
  // block is its DC.
  int chroma[128];
};
// Base and target are scaled separately, each at its own QP, and then added. With withTargets
// false only the base remains and qpRef isn't used, so callers may pass 0.
Expected expectedOf(const RefWriterMb& m, int qpBase, int qpRef, bool withTargets) {
  Expected e{};
  const int* zz = tables().zz;
  for (int b = 0; b < 16; ++b)
    for (int k = 0; k < 16; ++k)
      e.luma[16 * b + zz[k]] = scaled(m.base.luma[b][k], qpBase, zz[k]) +
                               (withTargets ? scaled(m.target.luma[b][k], qpRef, zz[k]) : 0);
  // The DC of block 2 of Cr lands at 64 + 32 = 96. The AC loop below starts at k = 1 and so leaves
  // these entries alone.
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 4; ++k)
      e.chroma[64 * c + 16 * k] = scaled(m.base.dc[c][k], qpBase, 0) + (withTargets ? scaled(m.target.dc[c][k], qpRef, 0) : 0);
  for (int b = 0; b < 8; ++b)
    for (int k = 1; k < 16; ++k)
      e.chroma[16 * b + zz[k]] =
          scaled(m.base.ac[b][k], qpBase, zz[k]) + (withTargets ? scaled(m.target.ac[b][k], qpRef, zz[k]) : 0);
  return e;
}

// The parameter selects the entropy coder: true for CABAC, false for CAVLC. It must agree between
// setUpPicture and the slice writer, which is why both take it from GetParam().
class RefinementDecoderTest : public RefinementFixture, public testing::WithParamInterface<bool> {
 protected:
  // Used both by the writer and in the slice header. The two have to match, since CABAC context
  // states are initialised from the slice QP.
  static constexpr int kSliceQp = 24;

  // Two macroblocks: an intra one with base coefficients and an inter one without (its QP
  // delta and refinement QP come from the slice).
  void buildPicture(uint32_t seed, bool secondHasNew) {
    // `seed` is a by-value copy, so calling this again with the same number recreates identical
    // macroblocks. Tests that decode repeatedly rely on that to get an unrefined base back.
    setUpPicture(2, 1, GetParam(), kSliceP);
    mbs.clear();
    mbs.push_back(makeMb(seed, true, 6, true));
    mbs.push_back(makeMb(seed, false, secondHasNew ? 5 : 0, secondHasNew));
    // The writer needs the base pattern as well as the levels, so it is derived from the same
    // levels that go into the store.
    mbs[0].baseCbpLuma = lumaCbpOf(mbs[0].base);
    mbs[0].qpKnown = true;
    mbs[0].intra = true;
    mbs[1].qpKnown = false;
    // The refinement QP of this macroblock becomes 24 + 3 = 27, but only if a delta is coded,
    // which takes at least one new coefficient.
    mbs[1].qpDelta = 3;
    setBaseMb(0, mbs[0], MbIntraNxN);
    setBaseMb(1, mbs[1], Mb16x16);
    ASSERT_EQ(dec->startPicture(pic.get(), &base), ErrOk);
  }

  // Fills `bytes` and `bits` from the current `mbs`, so it must follow buildPicture or any change
  // to the targets. sliceQp has to equal the QP of the header the slice is decoded with.
  void writeSlice(uint32_t chromaStart, int sliceQp = kSliceQp) {
    BitWriter w;
    rvtest::RefinementSliceWriter writer(GetParam(), 2);
    if (GetParam()) {
      writer.beginCabac(0, 0, sliceQp);
      writer.writeSlice(w, mbs, chromaStart);
      // The CABAC payload comes from the writer itself and not from `w`. It is a whole number of
      // bytes, and no refinement tables are sent.
      bytes = writer.endCabac();
      bits = uint32_t(8 * bytes.size());
      return;
    }
    // CAVLC slices carry their code tables ahead of the macroblock data, so these two calls can't
    // be swapped.
    writer.writeTables(w);
    writer.writeSlice(w, mbs, chromaStart);
    w.trailingBits();
    bytes = w.bytes();
    bits = uint32_t(w.bitCount());
  }

  // Macroblock 0 refines six steps below its base QP; macroblock 1 takes the slice QP plus its
  // delta. This reads `mbs`, so it is valid only once buildPicture has run.
  int refQp(int a) const { return a == 0 ? kBaseQp - 6 : kSliceQp + mbs[1].qpDelta; }

  // Decoding merges into the base store itself, so the base records are what gets compared. The
  // comparison is exact, with no rounding tolerance.
  void expectMerged(int a, bool withTargets) {
    const Expected e = expectedOf(mbs[size_t(a)], kBaseQp, refQp(a), withTargets);
    const MbCoeffs& c = *base.recordAtIndex(uint32_t(a))->coeffs;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(c.luma[i], e.luma[i]) << "mb " << a << " luma " << i;
    for (int i = 0; i < 128; ++i) ASSERT_EQ(c.chroma[i], e.chroma[i]) << "mb " << a << " chroma " << i;
  }

  std::vector<RefWriterMb> mbs;
  std::vector<uint8_t> bytes;
  uint32_t bits = 0;
};

TEST(RefinementSchedule, ChromaCyclesForEachChromaStart) {
  struct Case {
    uint32_t s;
    std::vector<uint32_t> dc, ac;  // handled cycles below 12
  };
  // DC is handled in cycle 0 and then in every second cycle from S. AC is handled in cycle S when
  // S is above 0, and then in every third cycle from S + 1. For S = 2 that gives DC 0, 2, 4 and so
  // on, and AC 2, 3, 6, 9.
  const Case cases[] = {{0, {0, 2, 4, 6, 8, 10}, {1, 4, 7, 10}},
                        {1, {0, 1, 3, 5, 7, 9, 11}, {1, 2, 5, 8, 11}},
                        {2, {0, 2, 4, 6, 8, 10}, {2, 3, 6, 9}},
                        {3, {0, 3, 5, 7, 9, 11}, {3, 4, 7, 10}}};
  for (const Case& c : cases) {
    std::vector<uint32_t> dc, ac;
    for (uint32_t cyc = 0; cyc < 12; ++cyc) {
      if (ProgressiveRefinementDecoder::chromaDcCycle(cyc, c.s)) dc.push_back(cyc);
      if (ProgressiveRefinementDecoder::chromaAcCycle(cyc, c.s)) ac.push_back(cyc);
    }
    EXPECT_EQ(dc, c.dc) << "S " << c.s;
    EXPECT_EQ(ac, c.ac) << "S " << c.s;
  }
}

TEST_P(RefinementDecoderTest, SlicesDecodeToTheWrittenRefinementsForEveryChromaStart) {
  struct Case {
    uint32_t seed;
    uint32_t chromaStart;
    bool secondHasNew;
  };
  const Case cases[] = {{1, 1, true}, {2, 2, true}, {3, 3, true}, {4, 2, false}, {5, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed << " S " << c.chromaStart);
    // Each case needs a fresh base, because the previous decode has merged its refinements into
    // the old one.
    buildPicture(c.seed, c.secondHasNew);
    writeSlice(c.chromaStart);
    auto hdr = refinementHeader(kSliceQp);
    ASSERT_EQ(decode(bytes, bits, *hdr), ErrOk);
    EXPECT_FALSE(dec->isTruncated());
    EXPECT_TRUE(dec->hasRefinementData());
    EXPECT_EQ(pic->quality_level, 1u);
    EXPECT_EQ(pic->sliceQp(), kSliceQp);
    expectMerged(0, true);
    expectMerged(1, true);
    // All 384 coefficients coded: the refinement QP; a macroblock without a QP delta: slice QP.
    EXPECT_EQ(base.recordAtIndex(0)->qp, kBaseQp - 6);
    EXPECT_EQ(base.recordAtIndex(1)->qp, c.secondHasNew ? kSliceQp + 3 : kSliceQp);
    // Coded block pattern from the merged coefficients.
    for (int a = 0; a < 2; ++a) {
      rvtest::RefLevels merged = mbs[size_t(a)].base;
      for (int b = 0; b < 16; ++b)
        for (int k = 0; k < 16; ++k) merged.luma[b][k] += mbs[size_t(a)].target.luma[b][k];
      EXPECT_EQ(base.recordAtIndex(uint32_t(a))->lumaCbp(), lumaCbpOf(merged)) << a;
    }
    // New coefficients are significant in the maps.
    uint8_t map[16];
    for (int b = 0; b < 16; ++b) {
      // The map is indexed by raster position while the targets are in scan order, hence zz[k]
      // below. Macroblock 1 had no base levels, so only its new ones may be marked.
      ASSERT_EQ(dec->lumaSignificance4x4(1, 0, b, map), ErrOk);
      for (int k = 0; k < 16; ++k)
        EXPECT_EQ(map[tables().zz[k]], mbs[1].target.luma[b][k] ? 1 : 0) << b << "," << k;
    }
    ASSERT_EQ(dec->endPicture(), ErrOk);
  }
}

TEST_P(RefinementDecoderTest, ResidualIsTheInverseTransformOfTheMergedCoefficients) {
  buildPicture(7, true);
  writeSlice(2);
  auto hdr = refinementHeader(kSliceQp);
  ASSERT_EQ(decode(bytes, bits, *hdr), ErrOk);
  PictureBuffer out;
  out.setLayout(&layouts[0], PicFrame);
  int16_t* mem = nullptr;
  ASSERT_EQ(out.bind(mem), ErrOk);
  ASSERT_EQ(dec->reconstructResidual(out), ErrOk);
  EXPECT_TRUE(it->clipOutput());
  for (int a = 0; a < 2; ++a) {
    const Expected e = expectedOf(mbs[size_t(a)], kBaseQp, refQp(a), true);
    for (int b = 0; b < 16; ++b) {
      std::array<int, 16> c{};
      for (int i = 0; i < 16; ++i) c[size_t(i)] = e.luma[16 * b + i];
      const auto r = idct4(c);
      for (int i = 0; i < 16; ++i) {
        // Block and sample offsets add up in picture coordinates. Macroblock 1, block 6, sample 5
        // gives x = 16 + 8 + 1 = 25 and y = 4 + 1 = 5.
        const int x = 16 * a + 4 * (b & 3) + (i & 3), y = 4 * (b >> 2) + (i >> 2);
        ASSERT_EQ(out.luma()[y * out.lumaStride() + x], r[size_t(i)]) << a << " blk " << b << " " << i;
      }
    }
    for (int comp = 0; comp < 2; ++comp) {
      const int* d = &e.chroma[64 * comp];
      // 2x2 Hadamard of the pre-scaled DCs, then (16 f) >> 5 of the flat list.
      const int f[4] = {d[0] + d[16] + d[32] + d[48], d[0] - d[16] + d[32] - d[48], d[0] + d[16] - d[32] - d[48],
                        d[0] - d[16] - d[32] + d[48]};
      for (int k = 0; k < 4; ++k) {
        std::array<int, 16> c{};
        for (int i = 0; i < 16; ++i) c[size_t(i)] = e.chroma[64 * comp + 16 * k + i];
        // Replaces the scaled DC that the loop above copied in, so it has to come after it. If
        // d[0] = 64 were the only DC, every f[k] would be 64 and every block would get 1024 >> 5 =
        // 32.
        c[0] = (16 * f[k]) >> 5;
        const auto r = idct4(c);
        const int16_t* plane = comp ? out.cr() : out.cb();
        for (int i = 0; i < 16; ++i) {
          const int x = 8 * a + 4 * (k & 1) + (i & 3), y = 4 * (k >> 1) + (i >> 2);
          ASSERT_EQ(plane[y * out.chromaStride() + x], r[size_t(i)]) << a << " comp " << comp << " " << i;
        }
      }
    }
  }
}

TEST_P(RefinementDecoderTest, ASecondSliceRefinesTheMergedPicture) {
  buildPicture(11, true);
  writeSlice(1);
  auto hdr = refinementHeader(kSliceQp);
  ASSERT_EQ(decode(bytes, bits, *hdr), ErrOk);
  // Quality level 2 on top: the merged levels become the writer's base.
  uint32_t seed = 99;
  // The picture stays open, and the second slice works on what the first one left in the store. A
  // base level of 3 with a target of -1 becomes 3 * 2 - 1 = 5 at the QP six steps lower.
  for (int a = 0; a < 2; ++a) {
    RefWriterMb& m = mbs[size_t(a)];
    rvtest::RefLevels merged = m.base;
    for (int b = 0; b < 16; ++b)
      for (int k = 0; k < 16; ++k) merged.luma[b][k] = m.base.luma[b][k] * 2 + m.target.luma[b][k];
    for (int c = 0; c < 2; ++c)
      for (int k = 0; k < 4; ++k) merged.dc[c][k] = m.base.dc[c][k] * 2 + m.target.dc[c][k];
    for (int b = 0; b < 8; ++b)
      for (int k = 1; k < 16; ++k) merged.ac[b][k] = m.base.ac[b][k] * 2 + m.target.ac[b][k];
    // Drawn without a base, so it supplies new levels only; the merged levels are put in
    // afterwards.
    RefWriterMb next = makeMb(seed, false, 4, true);
    next.base = merged;
    // Positions that now have a level need a correction from -1 to 1 instead of the target drawn
    // for a zero position. Chroma isn't redrawn, since its targets of -1, 0 or 1 are valid
    // corrections too.
    for (int b = 0; b < 16; ++b)
      for (int k = 0; k < 16; ++k)
        if (merged.luma[b][k]) next.target.luma[b][k] = int(nextRand(seed) % 3) - 1;
    next.baseCbpLuma = lumaCbpOf(merged);
    next.qpKnown = true;  // both macroblocks read or had their QP in the first slice
    mbs[size_t(a)] = next;
  }
  // Macroblock 1 started without a base. If the first slice had added nothing to it, this test
  // would not cover the refinement of levels that an earlier slice introduced.
  ASSERT_TRUE(anyCoeff(mbs[1].base));
  // The assignment in the loop replaced both macroblocks completely, so the intra flags have to be
  // set again.
  mbs[1].intra = false;
  mbs[0].intra = true;
  writeSlice(3, kSliceQp - 6);
  auto hdr2 = refinementHeader(kSliceQp - 6);
  // Must be set before decoding, as the picture is expected to take its quality level from the
  // header.
  hdr2->quality_level = 2;
  ASSERT_EQ(decode(bytes, bits, *hdr2), ErrOk);
  EXPECT_EQ(pic->quality_level, 2u);
  // Base QP after slice 1: 22 and 27; refinement QP of slice 2: 16 and 21. With flat scaling and
  // QP steps of 6, level l at QP q equals 2 l at q - 6, which is how `merged` was formed.
  const int q1[2] = {kBaseQp - 6, kSliceQp + 3}, q2[2] = {kBaseQp - 12, kSliceQp + 3 - 6};
  // The base is scaled at the QP the first slice left behind, and the new targets six steps lower.
  for (int a = 0; a < 2; ++a) {
    const Expected e = expectedOf(mbs[size_t(a)], q1[a], q2[a], true);
    const MbCoeffs& c = *base.recordAtIndex(uint32_t(a))->coeffs;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(c.luma[i], e.luma[i]) << a << " luma " << i;
    for (int i = 0; i < 128; ++i) ASSERT_EQ(c.chroma[i], e.chroma[i]) << a << " chroma " << i;
    EXPECT_EQ(base.recordAtIndex(uint32_t(a))->qp, q2[a]);
  }
}

TEST_P(RefinementDecoderTest, EightByEightBlocksAreRefinedInTheirScan) {
  const bool cabac = GetParam();
  setUpPicture(2, 1, cabac, kSliceP, true);
  uint32_t seed = 31;
  mbs = {makeMb(seed, true, 6, true), makeMb(seed, false, 5, true)};
  // An intra 8x8 base, and a base without coefficients that takes the 8x8 transform from the
  // refinement's transform size flag (with its QP delta).
  mbs[0].t8 = mbs[0].intra = mbs[0].qpKnown = true;
  mbs[0].baseCbpLuma = lumaCbpOf(mbs[0].base);
  mbs[1].t8 = true;
  // Makes the writer send the transform size flag. Without it the decoder would have no reason to
  // switch this macroblock from 4x4 to 8x8.
  mbs[1].transformKnown = false;
  mbs[1].qpDelta = -2;
  // The CAVLC 8x8 refinement bit only raises a level.
  for (int b = 0; b < 16; ++b)
    for (int k = 0; k < 16; ++k)
      if (mbs[0].base.luma[b][k] && !cabac) mbs[0].target.luma[b][k] = mbs[0].target.luma[b][k] != 0;
  setBaseMb(0, mbs[0], MbIntraNxN);
  setBaseMb(1, mbs[1], Mb16x16);
  // Checks the starting point: only macroblock 0 has the 8x8 transform before decoding, so the
  // check on macroblock 1 afterwards shows that the flag was read.
  ASSERT_TRUE(base.recordAtIndex(0)->transform8x8);
  ASSERT_FALSE(base.recordAtIndex(1)->transform8x8);
  ASSERT_EQ(dec->startPicture(pic.get(), &base), ErrOk);
  {
    BitWriter w;
    rvtest::RefinementSliceWriter writer(cabac, 2);
    // The writer has to be given the 8x8 context increments and context offsets before writeSlice,
    // as they determine which contexts its bins use.
    for (int k = 0; k < 63; ++k)
      for (int j = 0; j < 3; ++j) writer.inc8x8[k][j] = tables().inc8x8[k][j];
    const auto cat = tableRows("cabac_ctxBlockCat_base.txt");
    writer.base8x8[0] = cat[5][2];  // sig frame
    writer.base8x8[1] = cat[5][4];  // last frame
    writer.base8x8[2] = cat[5][6];  // coeff_abs_level_minus1
    if (cabac) {
      writer.beginCabac(0, 0, kSliceQp);
      writer.writeSlice(w, mbs, 2);
      bytes = writer.endCabac();
      bits = uint32_t(8 * bytes.size());
    } else {
      writer.writeTables(w);
      writer.writeSlice(w, mbs, 2);
      w.trailingBits();
      bytes = w.bytes();
      bits = uint32_t(w.bitCount());
    }
  }
  auto hdr = refinementHeader(kSliceQp);
  ASSERT_EQ(decode(bytes, bits, *hdr), ErrOk);
  EXPECT_FALSE(dec->isTruncated());
  EXPECT_TRUE(base.recordAtIndex(1)->transform8x8);
  const int qpRef[2] = {kBaseQp - 6, kSliceQp - 2};
  for (int a = 0; a < 2; ++a) {
    const RefWriterMb& m = mbs[size_t(a)];
    const MbCoeffs& c = *base.recordAtIndex(uint32_t(a))->coeffs;
    for (int k8 = 0; k8 < 4; ++k8)
      for (int j = 0; j < 64; ++j) {
        // The levels are stored as four interleaved 4x4 lists: 8x8 scan position j belongs to
        // sub-block j & 3 at scan position j >> 2. Position 6 is therefore level 1 of sub-block 2.
        const int b = kFirst4x4[k8] + kSub4x4[j & 3];
        const int at = tables().zz8[j];
        // 8x8 blocks have their own position-dependent scaling, so scaled8 takes the raster
        // position in the 8x8 block.
        const int expect = scaled8(m.base.luma[b][j >> 2], kBaseQp, at) + scaled8(m.target.luma[b][j >> 2], qpRef[a], at);
        ASSERT_EQ(c.luma[64 * k8 + at], expect) << "mb " << a << " 8x8 " << k8 << " scan " << j;
      }
    // Only the chroma half of this result is used. The transform size doesn't affect chroma, while
    // the luma part assumes 4x4 blocks.
    const Expected e = expectedOf(m, kBaseQp, qpRef[a], true);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(c.chroma[i], e.chroma[i]) << "mb " << a << " chroma " << i;
    EXPECT_EQ(base.recordAtIndex(uint32_t(a))->qp, qpRef[a]);
  }
  // The 8x8 significance map of the macroblock that had none: its new coefficients.
  uint8_t map[64];
  for (int k8 = 0; k8 < 4; ++k8) {
    // The 8x8 block is named by the index of its first 4x4 block.
    ASSERT_EQ(dec->lumaSignificance8x8(1, 0, kFirst4x4[k8], map), ErrOk);
    for (int j = 0; j < 64; ++j)
      EXPECT_EQ(map[tables().zz8[j]], mbs[1].target.luma[kFirst4x4[k8] + kSub4x4[j & 3]][j >> 2] ? 1 : 0) << k8 << "," << j;
  }
}

// Intra 16x16: the luma DCs are kept multiplied by the DC scale, and the residual takes the 4x4
// Hadamard of the merged DCs with (f + 2) >> 2 before the block transforms.
TEST_P(RefinementDecoderTest, Intra16x16DcsAreScaledAndTransformedWithTheLumaDcTransform) {
  const bool cabac = GetParam();
  setUpPicture(1, 1, cabac, kSliceI);
  uint32_t seed = 41;
  mbs = {makeMb(seed, true, 6, true)};
  for (int b = 0; b < 16; ++b) {
    // The DCs run through -1, 0, 1, with one larger value to upset the pattern: block 5 gets 2 - 1
    // + 3 = 4.
    mbs[0].base.luma[b][0] = (b % 3) - 1 + (b == 5 ? 3 : 0);
    mbs[0].target.luma[b][0] = mbs[0].base.luma[b][0] ? int(b % 3) - 1 : (b == 2 ? 1 : 0);
  }
  // The 20 is made up as 12 for luma pattern 15, 4 * 2 for the chroma pattern and 0 for the
  // prediction mode.
  const int32_t mode = MbIntra16x16 + 20;  // luma pattern 15, chroma pattern 2
  mbs[0].baseCbpLuma = 15;
  mbs[0].qpKnown = mbs[0].intra = true;
  setBaseMb(0, mbs[0], mode);
  ASSERT_EQ(dec->startPicture(pic.get(), &base), ErrOk);
  BitWriter w;
  rvtest::RefinementSliceWriter writer(cabac, 1);
  if (cabac) {
    writer.beginCabac(2, 0, kSliceQp);
    writer.writeSlice(w, mbs, 1);
    bytes = writer.endCabac();
    bits = uint32_t(8 * bytes.size());
  } else {
    writer.writeTables(w);
    writer.writeSlice(w, mbs, 1);
    w.trailingBits();
    bytes = w.bytes();
    bits = uint32_t(w.bitCount());
  }
  auto hdr = refinementHeader(kSliceQp);
  ASSERT_EQ(decode(bytes, bits, *hdr), ErrOk);
  EXPECT_FALSE(dec->isTruncated());
  const int qr = kBaseQp - 6;
  // Both QPs have the same remainder modulo 6, so they use the same norm entry. If the base QP is
  // 28, it is shifted by 4 for the base and by 3 for the refinement, and one refinement level
  // weighs half a base level.
  auto dcScale = [](int qp) { return tables().norm[qp % 6][0] << (qp / 6); };
  Expected e = expectedOf(mbs[0], kBaseQp, qr, true);
  int dc[16];
  for (int b = 0; b < 16; ++b) {
    dc[b] = mbs[0].base.luma[b][0] * dcScale(kBaseQp) + mbs[0].target.luma[b][0] * dcScale(qr);
    // expectedOf scales position 0 like any other coefficient, so the entry is overwritten with
    // the value an Intra 16x16 macroblock keeps.
    e.luma[16 * b] = dc[b];
  }
  const MbCoeffs& c = *base.recordAtIndex(0)->coeffs;
  for (int i = 0; i < 256; ++i) ASSERT_EQ(c.luma[i], e.luma[i]) << "luma " << i;
  PictureBuffer out;
  out.setLayout(&layouts[0], PicFrame);
  int16_t* mem = nullptr;
  ASSERT_EQ(out.bind(mem), ErrOk);
  ASSERT_EQ(dec->reconstructResidual(out), ErrOk);
  // f = H c H with H rows (1 1 1 1), (1 1 -1 -1), (1 -1 -1 1), (1 -1 1 -1).
  const int hm[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  int f[16];
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      int v = 0;
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) v += hm[y][i] * dc[4 * i + j] * hm[x][j];
      // H is symmetric, so the one matrix serves for rows and columns. A lone dc[0] of 256 gives v
      // = 256 everywhere and f = 258 >> 2 = 64.
      f[4 * y + x] = (v + 2) >> 2;
    }
  for (int b = 0; b < 16; ++b) {
    std::array<int, 16> blk{};
    for (int i = 0; i < 16; ++i) blk[size_t(i)] = e.luma[16 * b + i];
    // f is filled as 4 * y + x, which is the raster block number, so f[b] belongs to block b.
    blk[0] = f[b];
    const auto r = idct4(blk);
    for (int i = 0; i < 16; ++i) {
      const int x = 4 * (b & 3) + (i & 3), y = 4 * (b >> 2) + (i >> 2);
      ASSERT_EQ(out.luma()[y * out.lumaStride() + x], r[size_t(i)]) << "blk " << b << " " << i;
    }
  }
}

// Under scaling lists: ((r + w normAdjust c) << per) >> 4 per coefficient, with r = 2^(3 - per)
// below per 4; the chroma DCs keep normAdjust << per only (their weight goes to the DC transform).
TEST_P(RefinementDecoderTest, ScalingListsWeightBaseAndRefinementLevels) {
  // Has to be set before buildPicture, which sets up the picture; the check after it confirms that
  // the picture has matrices.
  useSeqMatrices = true;
  buildPicture(51, true);
  ASSERT_NE(pic->scalingMatrix(0), nullptr);
  auto weighted = [&](int c, int qp, int pos, const uint8_t* wl) {
    // At QP 28, per is 4: r is 0 and the shifts cancel, leaving w * norm * c. At QP 22, per is 3
    // and r is 1. The product is multiplied by 1 << per instead of shifted, because it can be
    // negative.
    const int per = qp / 6, r = per <= 3 ? 1 << (3 - per) : 0;
    return ((r + wl[pos] * tables().norm[qp % 6][pos] * c) * (1 << per)) >> 4;
  };
  writeSlice(1);
  auto hdr = refinementHeader(kSliceQp);
  ASSERT_EQ(decode(bytes, bits, *hdr), ErrOk);
  const int* zz = tables().zz;
  for (int a = 0; a < 2; ++a) {
    const RefWriterMb& m = mbs[size_t(a)];
    const bool intra = a == 0;
    const int qr = refQp(a);
    const MbCoeffs& c = *base.recordAtIndex(uint32_t(a))->coeffs;
    // Matrices 0 to 2 are for intra Y, Cb and Cr, and 3 to 5 for inter. Base and refinement of a
    // macroblock use the same one.
    const uint8_t* wl = pic->scalingMatrix(intra ? 0 : 3);
    for (int b = 0; b < 16; ++b)
      for (int k = 0; k < 16; ++k) {
        const int at = zz[k];
        const int expect = (m.base.luma[b][k] ? weighted(m.base.luma[b][k], kBaseQp, at, wl) : 0) +
                           (m.target.luma[b][k] ? weighted(m.target.luma[b][k], qr, at, wl) : 0);
        ASSERT_EQ(c.luma[16 * b + at], expect) << a << " blk " << b << " scan " << k;
      }
    for (int blk = 0; blk < 8; ++blk) {
      // blk / 4 is 0 for the Cb blocks and 1 for the Cr blocks, which picks the matrix of the
      // component.
      const uint8_t* wc = pic->scalingMatrix((intra ? 1 : 4) + blk / 4);
      for (int k = 1; k < 16; ++k) {
        const int at = zz[k];
        const int expect = (m.base.ac[blk][k] ? weighted(m.base.ac[blk][k], kBaseQp, at, wc) : 0) +
                           (m.target.ac[blk][k] ? weighted(m.target.ac[blk][k], qr, at, wc) : 0);
        ASSERT_EQ(c.chroma[16 * blk + at], expect) << a << " chroma " << blk << " scan " << k;
      }
    }
    for (int comp = 0; comp < 2; ++comp)
      for (int k = 0; k < 4; ++k)
        ASSERT_EQ(c.chroma[64 * comp + 16 * k], scaled(m.base.dc[comp][k], kBaseQp, 0) + scaled(m.target.dc[comp][k], qr, 0));
  }
}

// Every cut decodes; each coefficient is either its base value or its fully refined one; what a
// cut keeps, every longer cut keeps; the whole unit refines everything.
TEST_P(RefinementDecoderTest, ACutAtEveryByteDecodesWhatWasCompleted) {
  buildPicture(21, true);
  writeSlice(2);
  const std::vector<RefWriterMb> model = mbs;
  const Expected full[2] = {expectedOf(model[0], kBaseQp, refQp(0), true), expectedOf(model[1], kBaseQp, refQp(1), true)};
  // The unrefined state; qpRef is 0 because no target is scaled.
  const Expected none[2] = {expectedOf(model[0], kBaseQp, 0, false), expectedOf(model[1], kBaseQp, 0, false)};
  std::vector<uint8_t> previous(768, 0);
  size_t lastCount = 0;
  // n runs from an empty slice up to and including the complete one. `bytes` stays as written,
  // since buildPicture renews only the picture and `mbs`.
  for (size_t n = 0; n <= bytes.size(); ++n) {
    SCOPED_TRACE(testing::Message() << "bytes kept " << n);
    if (n) buildPicture(21, true);
    auto hdr = refinementHeader(kSliceQp);
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(n));
    // As a NAL unit reader sees a cut unit: its last 1 bit is taken for the stop bit.
    uint32_t kept = uint32_t(8 * n);
    if (n < bytes.size()) {
      while (kept && !((cut[(kept - 1) / 8] >> (7 - (kept - 1) % 8)) & 1)) --kept;
      // The loop drops trailing zeros and this drops the 1 before them. If the last byte kept is
      // 10100000, its share shrinks from 8 bits to 3 and then to 2.
      if (kept) --kept;
    }
    // The complete unit is passed with the bit count the writer gave, and only real cuts use the
    // shortened one.
    ASSERT_EQ(decode(cut, n == bytes.size() ? bits : kept, *hdr), ErrOk);
    std::vector<uint8_t> refined(768, 0);
    size_t count = 0;
    for (int a = 0; a < 2; ++a) {
      const MbCoeffs& c = *base.recordAtIndex(uint32_t(a))->coeffs;
      for (int i = 0; i < 384; ++i) {
        const int v = i < 256 ? c.luma[i] : c.chroma[i - 256];
        const int f = i < 256 ? full[a].luma[i] : full[a].chroma[i - 256];
        const int z = i < 256 ? none[a].luma[i] : none[a].chroma[i - 256];
        // No value in between is allowed: a coefficient is refined completely or not at all,
        // however the data ends.
        ASSERT_TRUE(v == f || v == z) << a << " " << i << ": " << v;
        // Where the target is 0 both values agree and nothing can be told apart, so such positions
        // aren't counted.
        if (v == f && f != z) {
          refined[size_t(384 * a + i)] = 1;
          ++count;
        }
        // A coefficient refined from a shorter cut must also be refined from this one. Comparing
        // the counts alone would miss one position being exchanged for another.
        ASSERT_FALSE(previous[size_t(384 * a + i)] && !refined[size_t(384 * a + i)]);
      }
    }
    EXPECT_GE(count, lastCount);
    lastCount = count;
    previous = refined;
    if (n == bytes.size()) {
      EXPECT_FALSE(dec->isTruncated());
      EXPECT_EQ(pic->quality_level, 1u);
    } else if (n + 1 < bytes.size()) {
      // The cut that lacks only the last byte has no expectation, because that byte can hold
      // nothing but ending bits.
      EXPECT_TRUE(dec->isTruncated());
      EXPECT_EQ(pic->quality_level, 0u);
    }
    ASSERT_EQ(dec->endPicture(), ErrOk);
  }
  // Makes sure the slice contained enough real refinements for the checks above to mean something.
  EXPECT_GT(lastCount, 50u);
}

// Corrupt slices: decoded or refused, never written outside their blocks; a refused slice merges
// nothing and leaves the states of the base.
TEST_P(RefinementDecoderTest, CorruptSlicesDecodeOrFailWithoutMerging) {
  buildPicture(17, true);
  writeSlice(2);
  const std::vector<RefWriterMb> model = mbs;
  const std::vector<uint8_t> clean = bytes;
  int failures = 0;
  for (uint32_t i = 0; i < 300; ++i) {
    SCOPED_TRACE(testing::Message() << "corruption " << i);
    if (i) buildPicture(17, true);
    std::vector<uint8_t> bad = clean;
    // The multiplication wraps modulo 2^32 and scatters the flipped bit over the slice, the same
    // way in each run. i = 0 hits bit 0.
    const uint32_t bit = (i * 2654435761u) % bits;
    bad[bit / 8] ^= uint8_t(0x80u >> (bit % 8));
    // Every third round also damages the byte three further on, wrapping round at the end, so
    // errors in two places are tried as well.
    if (i % 3 == 0) bad[(bit / 8 + 3) % bad.size()] ^= 0x5A;
    auto hdr = refinementHeader(kSliceQp);
    const Result r = decode(bad, bits, *hdr);
    // Running out of data inside a slice must not surface as ErrEndOfBuffer; callers see success
    // or ErrFailed.
    ASSERT_TRUE(r == ErrOk || r == ErrFailed) << r;
    // An accepted slice may have merged any values the damaged bits happened to describe, so there
    // is nothing to compare.
    if (r != ErrFailed) continue;
    ++failures;
    EXPECT_EQ(pic->quality_level, 0u);
    for (int a = 0; a < 2; ++a) {
      const Expected e = expectedOf(model[size_t(a)], kBaseQp, 0, false);
      const MbCoeffs& c = *base.recordAtIndex(uint32_t(a))->coeffs;
      for (int k = 0; k < 256; ++k) ASSERT_EQ(c.luma[k], e.luma[k]);
      for (int k = 0; k < 128; ++k) ASSERT_EQ(c.chroma[k], e.chroma[k]);
      uint8_t map[16];
      for (int b = 0; b < 16; ++b) {
        // The maps have to be those of the base too: marks made while parsing the refused slice
        // must not remain.
        ASSERT_EQ(dec->lumaSignificance4x4(a, 0, b, map), ErrOk);
        for (int k = 0; k < 16; ++k) ASSERT_EQ(map[tables().zz[k]], model[size_t(a)].base.luma[b][k] ? 1 : 0);
      }
    }
  }
  // CABAC data rarely breaks a rule; CAVLC codes do.
  if (!GetParam()) {
    EXPECT_GT(failures, 0);
  }
}

TEST_P(RefinementDecoderTest, RangesOutsideThePictureAreRefused) {
  buildPicture(3, true);
  writeSlice(1);
  struct Case {
    uint32_t first;
    int count;
  };
  // The picture has two macroblocks. The first three ranges end or start beyond them. In the last
  // one, first + count wraps to 1 in 32 bits, so a check of the plain sum would let it through.
  for (const Case& c : {Case{0, 3}, Case{2, 1}, Case{1, 2}, Case{0xFFFFFFFFu, 2}}) {
    auto hdr = refinementHeader(kSliceQp, c.first, c.count);
    EXPECT_EQ(decode(bytes, bits, *hdr), ErrFailed) << c.first << "+" << c.count;
  }
  EXPECT_FALSE(dec->hasRefinementData());
  // Unopened picture: every slice operation fails.
  ASSERT_EQ(dec->endPicture(), ErrOk);
  auto hdr = refinementHeader(kSliceQp);
  EXPECT_EQ(decode(bytes, bits, *hdr), ErrFailed);
  PictureBuffer out;
  out.setLayout(&layouts[0], PicFrame);
  int16_t* mem = nullptr;
  ASSERT_EQ(out.bind(mem), ErrOk);
  EXPECT_EQ(dec->reconstructResidual(out), ErrFailed);
  // Closing a picture that is already closed is an error as well, not a silent success.
  EXPECT_EQ(dec->endPicture(), ErrFailed);
  uint8_t map[16];
  EXPECT_EQ(dec->lumaSignificance4x4(0, 0, 0, map), ErrFailed);
}

TEST_P(RefinementDecoderTest, SeparateChromaCodingWarnsOnceAndDecodesInterleaved) {
  buildPicture(5, true);
  writeSlice(2);
  auto hdr = refinementHeader(kSliceQp);
  hdr->fgs_comp_sep = true;
  testing::internal::CaptureStderr();
  const Result r = decode(bytes, bits, *hdr);
  // The same decoder warns no second time.
  ASSERT_EQ(dec->endPicture(), ErrOk);
  ASSERT_EQ(dec->startPicture(pic.get(), &base), ErrOk);
  // The result is ignored, because this pass refines an already refined store and serves only to
  // show whether a second warning appears.
  decode(bytes, bits, *hdr);
  ASSERT_EQ(dec->endPicture(), ErrOk);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(r, ErrOk);
  // One line break across both decodes means exactly one warning line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_NE(err.find("Warning"), std::string::npos);
  // Decoded as without the flag.
  buildPicture(5, true);
  // The same slice is decoded from a fresh base with the flag cleared: it must decode as usual and
  // print nothing.
  hdr->fgs_comp_sep = false;
  testing::internal::CaptureStderr();
  ASSERT_EQ(decode(bytes, bits, *hdr), ErrOk);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  expectMerged(0, true);
  expectMerged(1, true);
}

// The names replace the default numeric suffixes, so a failing test shows which entropy coder it
// ran with.
INSTANTIATE_TEST_SUITE_P(Entropy, RefinementDecoderTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Cabac" : "Cavlc"; });

}  // namespace
}  // namespace refinetest
}  // namespace h264
