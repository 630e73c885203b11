/*
 * Tests the intra predictor by filling a macroblock buffer with samples, setting the availability
 * flags, predicting a block in place and comparing it with formulas evaluated on the neighbouring
 * samples. The first group uses Fixture with 16-bit samples for error codes, missing neighbours
 * and selected modes. The second uses Mb, which keeps an untouched copy of the input, to run the
 * 8x8, 16x16 and chroma modes over many flag combinations for both sample types. setAvailability
 * has to come before the prediction whose flags it describes, and references must come from
 * samples the prediction has not overwritten.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "dsp/IntraPredictor.h"

using namespace h264;

namespace {

// Offset 36 is row 1, column 12 at a stride of 24, so the row above and the column to the left lie
// inside the buffer. A 16-sample luma row leaves offsets 16..22 free, and offset 23 is already the
// left neighbour of the next row.
constexpr int kS = 24, kOrigin = 36;

// Holds luma and both chroma blocks with their neighbours in one buffer, plus a predictor of its
// own, so that no flags carry over between cases.
struct Fixture {
  int16_t buf[704];
  std::unique_ptr<IntraPredictor> ip;
  explicit Fixture(unsigned seed) {
    std::mt19937 rng(seed);
    for (auto& v : buf) v = static_cast<int16_t>(rng() % 256);
    // EXPECT is used because gtest's fatal assertions return from the function and cannot be used
    // in a constructor.
    EXPECT_EQ(IntraPredictor::create(ip), ErrOk);
  }
  int16_t* luma() { return buf + kOrigin; }
};

// Literal 4x4 formulas on P(x, y), x or y = -1 for the neighbours.
template <typename P>
int ref4x4(int mode, int x, int y, P p, bool leftOk, bool aboveOk) {
  // p is a callable that fetches a neighbour, so the caller decides about substitution and about
  // which buffer is read. Mode 8 is handled by the default branch, and callers must keep mode
  // within 0..8.
  switch (mode) {
    case 0: return p(x, -1);
    case 1: return p(-1, y);
    case 2: {
      int st = 0, sl = 0;
      for (int i = 0; i < 4; ++i) st += p(i, -1), sl += p(-1, i);
      // Both sides give eight samples, hence + 4 and >> 3; a single side gives four, hence + 2 and
      // >> 2. With neither side the result is mid-grey 128.
      return leftOk && aboveOk ? (st + sl + 4) >> 3 : leftOk ? (sl + 2) >> 2 : aboveOk ? (st + 2) >> 2 : 128;
    }
    case 3:
      // Sample (3, 3) would need p(8, -1), which lies beyond the eight references, so p(7, -1)
      // stands in for it and gets weight 2 + 1 = 3.
      return x == 3 && y == 3 ? (p(6, -1) + 3 * p(7, -1) + 2) >> 2
                              : (p(x + y, -1) + 2 * p(x + y + 1, -1) + p(x + y + 2, -1) + 2) >> 2;
    case 4:
      // Above the diagonal the taps lie in the top row, below it in the left column. At (1, 0) the
      // first index is 1 - 0 - 2 = -1, which is the corner.
      if (x > y) return (p(x - y - 2, -1) + 2 * p(x - y - 1, -1) + p(x - y, -1) + 2) >> 2;
      if (x < y) return (p(-1, y - x - 2) + 2 * p(-1, y - x - 1) + p(-1, y - x) + 2) >> 2;
      return (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
    case 5: {
      // z picks the filter: even values average two top samples, odd positive ones use three taps,
      // -1 is centred on the corner and lower values run down the left column.
      const int z = 2 * x - y;
      if (z >= 0 && z % 2 == 0) return (p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 1) >> 1;
      if (z > 0) return (p(x - (y >> 1) - 2, -1) + 2 * p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 2) >> 2;
      if (z == -1) return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
      // z is -2 or -3 only at x = 0, so x drops out here. At (0, 3) the taps are left samples 2, 1
      // and 0.
      return (p(-1, y - 1) + 2 * p(-1, y - 2) + p(-1, y - 3) + 2) >> 2;
    }
    case 6: {
      // Mode 6 mirrors mode 5 with x and y swapped; its last case occurs only for y = 0 and x = 2
      // or 3.
      const int z = 2 * y - x;
      if (z >= 0 && z % 2 == 0) return (p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 1) >> 1;
      if (z > 0) return (p(-1, y - (x >> 1) - 2) + 2 * p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 2) >> 2;
      if (z == -1) return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
      return (p(x - 1, -1) + 2 * p(x - 2, -1) + p(x - 3, -1) + 2) >> 2;
    }
    case 7:
      if (y == 0 || y == 2) return (p(x + (y >> 1), -1) + p(x + (y >> 1) + 1, -1) + 1) >> 1;
      return (p(x + (y >> 1), -1) + 2 * p(x + (y >> 1) + 1, -1) + p(x + (y >> 1) + 2, -1) + 2) >> 2;
    default: {
      // The left column ends at p(-1, 3). z = 5 therefore counts that sample three times, and
      // larger z, such as 9 at (3, 3), repeats it unchanged.
      const int z = x + 2 * y;
      if (z == 0 || z == 2 || z == 4) return (p(-1, y + (x >> 1)) + p(-1, y + (x >> 1) + 1) + 1) >> 1;
      if (z == 1 || z == 3) return (p(-1, y + (x >> 1)) + 2 * p(-1, y + (x >> 1) + 1) + p(-1, y + (x >> 1) + 2) + 2) >> 2;
      if (z == 5) return (p(-1, 2) + 3 * p(-1, 3) + 2) >> 2;
      return p(-1, 3);
    }
  }
}

}  // namespace

TEST(IntraPredictor, Intra4x4AllModesMatchFormulas) {
  // Steps of 17 give 0x00, 0x11 up to 0xFF, so both halves of the macroblock get the same nibble
  // and all 16 nibbles are covered.
  for (int avail = 0; avail < 256; avail += 17)
    for (int blk = 0; blk < 16; ++blk)
      for (int mode = 0; mode < 9; ++mode) {
        Fixture f(avail * 31 + blk * 9 + mode);
        f.ip->setAvailability(static_cast<uint8_t>(avail));
        // blk counts 4x4 blocks in raster order: block 6 starts at column 8, row 4, which is 8 + 4
        // * 24 = 104 samples past the origin.
        int16_t* p = f.luma() + 4 * (blk & 3) + 4 * kS * (blk >> 2);
        // Prediction overwrites the block in place, so the formulas read from this copy. Only its
        // first 704 entries are filled.
        int16_t ref[72 * 24];
        std::copy(f.buf, f.buf + 704, ref);
        const int16_t* rp = ref + (p - f.buf);
        // The low nibble serves blocks 0..7 and the high nibble blocks 8..15. In the resulting
        // flags a set bit means missing: 1 for left, 2 for above.
        const uint8_t fl = kBlockAvailability[blk < 8 ? avail & 15 : avail >> 4][blk & 7];
        auto P = [&](int x, int y) {
          if (y == -1 && x > 3 && (fl & kIntraAboveRightNA)) x = 3;  // above-right substitution
          return int(rp[y * kS + x]);
        };
        // ErrOk is expected for every flag combination, because the directional 4x4 modes use
        // whatever the neighbour positions hold.
        ASSERT_EQ(f.ip->predictIntra4x4(p, kS, mode, blk), ErrOk);
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x)
            ASSERT_EQ(p[y * kS + x], ref4x4(mode, x, y, P, !(fl & 1), !(fl & 2)))
                << "mode " << mode << " blk " << blk << " avail " << avail;
      }
}

TEST(IntraPredictor, InvalidModesAreRejected) {
  Fixture f(1);
  EXPECT_EQ(f.ip->predictIntra4x4(f.luma(), kS, 9, 0), ErrFailed);
  // The 8x8 call reports a bad mode with a different code from the other block sizes. Its last two
  // arguments are the raster index of the block's first 4x4 block and four times the 8x8 index.
  EXPECT_EQ(f.ip->predictIntra8x8(f.luma(), kS, 9, 0, 0), ErrInvalidValue);
  EXPECT_EQ(f.ip->predictIntra16x16(f.luma(), kS, 4), ErrFailed);
  EXPECT_EQ(f.ip->predictIntra16x16(f.luma(), kS, 0x12), ErrOk);  // low 4 bits: DC
  EXPECT_EQ(f.ip->predictIntraChroma(f.buf + 468, f.buf + 480, kS, 4), ErrFailed);
}

TEST(IntraPredictor, AllNeighboursMissingGives128) {
  Fixture f(2);
  f.ip->setAvailability(0x77);  // left, above, above-left unavailable in both halves
  ASSERT_EQ(f.ip->predictIntra16x16(f.luma(), kS, 2), ErrOk);
  EXPECT_EQ(f.luma()[5 * kS + 7], 128);
  ASSERT_EQ(f.ip->predictIntra8x8(f.luma(), kS, 2, 0, 0), ErrOk);
  EXPECT_EQ(f.luma()[3 * kS + 3], 128);
  ASSERT_EQ(f.ip->predictIntraChroma(f.buf + 468, f.buf + 480, kS, 0), ErrOk);
  EXPECT_EQ(f.buf[480 + 7 * kS + 7], 128);
  // Unlike the 16x16 modes, vertical and horizontal 8x8 prediction report a missing neighbour.
  EXPECT_EQ(f.ip->predictIntra8x8(f.luma(), kS, 0, 0, 0), ErrNotAvailable);
  EXPECT_EQ(f.ip->predictIntra8x8(f.luma(), kS, 1, 0, 0), ErrNotAvailable);
}

// 8x8 vertical with only the above unavailable: the prediction is written, the code is -6; the
// corner then filters with the left only: (3 * p[-1,-1] + p[-1,0] + 2) >> 2 (seen via mode 4 at 0,0).
TEST(IntraPredictor, Intra8x8AvailabilityAndFiltering) {
  Fixture f(3);
  f.ip->setAvailability(0x02);
  EXPECT_EQ(f.ip->predictIntra8x8(f.luma(), kS, 0, 0, 0), ErrNotAvailable);
  EXPECT_EQ(f.ip->predictIntra8x8(f.luma(), kS, 1, 0, 0), ErrOk);

  // A new fixture is needed because the calls above have already written into the first one's
  // block.
  Fixture g(4);
  g.ip->setAvailability(0x00);
  int16_t* p = g.luma();
  auto P = [&](int x, int y) { return int(p[y * kS + x]); };
  // Top filtered values for vertical: p'[x] = (p[x-1] + 2p[x] + p[x+1] + 2) >> 2.
  int expect[8];
  // The filter reaches one sample past each end: x = 0 uses the corner and x = 7 uses the first
  // above-right sample.
  for (int x = 0; x < 8; ++x) expect[x] = (P(x - 1, -1) + 2 * P(x, -1) + P(x + 1, -1) + 2) >> 2;
  ASSERT_EQ(g.ip->predictIntra8x8(p, kS, 0, 0, 0), ErrOk);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(p[y * kS + x], expect[x]);

  // Top-right 8x8 block: above-right samples 4..7 come from row 0, columns 16..19.
  Fixture h(5);
  h.ip->setAvailability(0x00);
  int16_t* q = h.luma() + 8;
  // In the row above, Q(15) would fall on luma offset 8 + 15 - 24 = -1, which is the left
  // neighbour of row 0. Samples 12..15 are therefore read from offsets 16..19 of row 0.
  auto Q = [&](int x) { return x < 12 ? int(q[x - kS]) : int(q[x - 4]); };
  int t15 = (Q(14) + 3 * Q(15) + 2) >> 2;
  ASSERT_EQ(h.ip->predictIntra8x8(q, kS, 3, 2, 4), ErrOk);  // diagonal down-left
  // The bottom-right sample uses filtered references 14 and 15. The filter for 15 has no right
  // neighbour and weights its own sample by 3, and the prediction does the same again.
  EXPECT_EQ(q[7 * kS + 7], (((Q(13) + 2 * Q(14) + Q(15) + 2) >> 2) + 3 * t15 + 2) >> 2);
}

TEST(IntraPredictor, Intra16x16PlaneMatchesFormulaAndClips) {
  for (int trial = 0; trial < 20; ++trial) {
    Fixture f(10 + trial);
    int16_t* p = f.luma();
    // Half 0 and half 255 along both borders gives H = V = 255 * 36 = 9180 and b = c = 717. Sample
    // (0, 0) comes out negative and sample (15, 15) at 614, so both ends of the clip are
    // exercised.
    if (trial == 0)  // steep gradient
      for (int i = -1; i < 16; ++i) p[i - kS] = static_cast<int16_t>(i < 8 ? 0 : 255), p[i * kS - 1] = p[i - kS];
    auto P = [&](int x, int y) { return int(p[y * kS + x]); };
    int H = 0, V = 0;
    for (int i = 0; i < 8; ++i) {
      // At i = 7 the subtracted sample is P(-1, -1), so the plane also depends on the corner.
      H += (i + 1) * (P(8 + i, -1) - P(6 - i, -1));
      V += (i + 1) * (P(-1, 8 + i) - P(-1, 6 - i));
    }
    const int a = 16 * (P(-1, 15) + P(15, -1)), b = (5 * H + 32) >> 6, c = (5 * V + 32) >> 6;
    int expect[256];
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) expect[16 * y + x] = std::min(255, std::max(0, (a + b * (x - 7) + c * (y - 7) + 16) >> 5));
    ASSERT_EQ(f.ip->predictIntra16x16(p, kS, 3), ErrOk);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(p[y * kS + x], expect[16 * y + x]);
  }
}

TEST(IntraPredictor, ChromaDcPerBlockAvailability) {
  // The three values mean nothing missing, left missing and above missing. At least one side
  // exists each time, so the last branch below can rely on the top row.
  for (uint8_t avail : {0x00, 0x11, 0x22}) {
    Fixture f(avail);
    int16_t* cb = f.buf + 468;
    auto P = [&](int x, int y) { return int(cb[y * kS + x]); };
    auto sT = [&](int bx) { int s = 0; for (int i = 0; i < 4; ++i) s += P(bx + i, -1); return s; };
    auto sL = [&](int by) { int s = 0; for (int i = 0; i < 4; ++i) s += P(-1, by + i); return s; };
    const bool left = !(avail & 1), above = !(avail & 2);
    int e[4];
    for (int b = 0; b < 4; ++b) {
      const int bx = 4 * (b & 1), by = 4 * (b >> 1);
      // Block 1 (top right) takes the top row first and block 2 (bottom left) the left column
      // first, even when both exist; only blocks 0 and 3 average the two.
      const bool preferAbove = b == 1, preferLeft = b == 2;
      if ((b == 0 || b == 3) && left && above) e[b] = (sT(bx) + sL(by) + 4) >> 3;
      else if (preferAbove && above) e[b] = (sT(bx) + 2) >> 2;
      else if (preferLeft && left) e[b] = (sL(by) + 2) >> 2;
      else if (left) e[b] = (sL(by) + 2) >> 2;
      else e[b] = (sT(bx) + 2) >> 2;
    }
    f.ip->setAvailability(avail);
    ASSERT_EQ(f.ip->predictIntraChroma(cb, f.buf + 480, kS, 0), ErrOk);
    // One sample per 4x4 block is enough, as DC fills a block with a single value; b = 3 checks
    // column 6, row 5.
    for (int b = 0; b < 4; ++b) EXPECT_EQ(cb[(4 * (b >> 1) + 1) * kS + 4 * (b & 1) + 2], e[b]) << int(avail);
  }
}

namespace {

// Cb and Cr lie side by side in the same rows, 12 samples apart. Cb fills offsets 0..7 of its row,
// and offset 11 is the left neighbour of Cr.
constexpr int kCb = 468, kCr = 480;

// A macroblock buffer of either sample depth, filled by pattern: 0 random 0..255, 1 random
// extremes 0 / 255 (the largest filter and plane-gradient intermediates), 2 all 255.
template <typename Pel>
struct Mb {
  Pel s[704];
  // Never written after construction, so references read through at() stay valid after s has been
  // predicted in place.
  Pel orig[704];
  std::unique_ptr<IntraPredictor> ip;
  Mb(int pattern, unsigned seed) {
    std::mt19937 rng(seed);
    for (auto& v : s) v = static_cast<Pel>(pattern == 0 ? rng() % 256 : pattern == 1 ? (rng() & 1) * 255 : 255);
    std::copy(s, s + 704, orig);
    EXPECT_EQ(IntraPredictor::create(ip), ErrOk);
  }
  // Original sample at offset (x, y) from the block origin `o` (an offset into the buffer).
  int at(int o, int x, int y) const { return orig[o + y * kS + x]; }
};

// The neighbours an 8x8 block really has, from the macroblock-level availability: lo is the low
// nibble, hi the lower half's nibble (its left and above-left are both the left macroblock).
struct Nb8 {
  // true means present, the opposite of the availability bits, where a set bit means missing.
  bool left, above, corner, aboveRight;
};
Nb8 neighbours8x8(int blk8, int lo, int hi) {
  switch (blk8) {
    case 0: return {!(lo & 1), !(lo & 2), !(lo & 4), !(lo & 2)};  // above-right inside the above MB
    // The corner of block 1 belongs to the above macroblock, so it follows bit 2 rather than bit
    // 4. With lo = 8 this block lacks only its above-right samples.
    case 1: return {true, !(lo & 2), !(lo & 2), !(lo & 8)};
    case 2: return {!(hi & 1), true, !(hi & 4), true};  // above-right is block 1, already decoded
    default: return {true, true, true, false};           // above-right is decoded later
  }
}

// Intra 8x8 prediction of sample (x, y) on the filtered references P(x, -1), P(-1, y).
template <typename P>
int ref8x8(int mode, int x, int y, P p, bool leftOk, bool aboveOk) {
  // p must return references that are already filtered. Here it also records reads of missing
  // ones, so each formula may ask only for samples it really uses.
  switch (mode) {
    case 0: return p(x, -1);
    case 1: return p(-1, y);
    case 2: {
      int st = 0, sl = 0;
      // The sums skip a missing side because reading it through p would mark the sample as
      // undefined, although DC is defined for every combination.
      if (aboveOk) for (int i = 0; i < 8; ++i) st += p(i, -1);
      if (leftOk) for (int i = 0; i < 8; ++i) sl += p(-1, i);
      return leftOk && aboveOk ? (st + sl + 8) >> 4 : leftOk ? (sl + 4) >> 3 : aboveOk ? (st + 4) >> 3 : 128;
    }
    case 3:
      return x == 7 && y == 7 ? (p(14, -1) + 3 * p(15, -1) + 2) >> 2
                              : (p(x + y, -1) + 2 * p(x + y + 1, -1) + p(x + y + 2, -1) + 2) >> 2;
    case 4:
      if (x > y) return (p(x - y - 2, -1) + 2 * p(x - y - 1, -1) + p(x - y, -1) + 2) >> 2;
      if (x < y) return (p(-1, y - x - 2) + 2 * p(-1, y - x - 1) + p(-1, y - x) + 2) >> 2;
      return (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
    case 5: {
      const int z = 2 * x - y;
      if (z >= 0 && z % 2 == 0) return (p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 1) >> 1;
      if (z > 0) return (p(x - (y >> 1) - 2, -1) + 2 * p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 2) >> 2;
      if (z == -1) return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
      // In an 8x8 block this case also occurs for x > 0, so the 2 * x term is needed: (1, 4) has z
      // = -2 and uses left samples 1 and 0 and the corner.
      return (p(-1, y - 2 * x - 1) + 2 * p(-1, y - 2 * x - 2) + p(-1, y - 2 * x - 3) + 2) >> 2;
    }
    case 6: {
      const int z = 2 * y - x;
      if (z >= 0 && z % 2 == 0) return (p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 1) >> 1;
      if (z > 0) return (p(-1, y - (x >> 1) - 2) + 2 * p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 2) >> 2;
      if (z == -1) return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
      return (p(x - 2 * y - 1, -1) + 2 * p(x - 2 * y - 2, -1) + p(x - 2 * y - 3, -1) + 2) >> 2;
    }
    case 7:
      if (y % 2 == 0) return (p(x + (y >> 1), -1) + p(x + (y >> 1) + 1, -1) + 1) >> 1;
      return (p(x + (y >> 1), -1) + 2 * p(x + (y >> 1) + 1, -1) + p(x + (y >> 1) + 2, -1) + 2) >> 2;
    default: {
      const int z = x + 2 * y;
      // The left column ends at index 7, so every z above 13 repeats its last sample.
      if (z > 13) return p(-1, 7);
      if (z == 13) return (p(-1, 6) + 3 * p(-1, 7) + 2) >> 2;
      if (z % 2 == 0) return (p(-1, y + (x >> 1)) + p(-1, y + (x >> 1) + 1) + 1) >> 1;
      return (p(-1, y + (x >> 1)) + 2 * p(-1, y + (x >> 1) + 1) + p(-1, y + (x >> 1) + 2) + 2) >> 2;
    }
  }
}

// Rebuilds the unfiltered references, filters them as the predictor should, then compares return
// code and samples for each flag, block, mode and pattern combination.
template <typename Pel>
void check8x8AllModes() {
  // 8 marks only above-right as missing; 13 = 8 + 4 + 1 adds above-left and left. hi varies
  // independently of lo, so the two halves may disagree about the left side.
  static const int kHi[2] = {8, 13};  // lower half: left macroblock available / not
  for (int lo = 0; lo < 16; ++lo)
    for (int hi : kHi)
      for (int blk8 = 0; blk8 < 4; ++blk8)
        for (int mode = 0; mode < 9; ++mode)
          for (int pattern = 0; pattern < 3; ++pattern) {
            Mb<Pel> m(pattern, lo * 1000 + hi * 100 + blk8 * 10 + mode);
            const int o = kOrigin + 8 * (blk8 & 1) + 8 * kS * (blk8 >> 1);
            const Nb8 nb = neighbours8x8(blk8, lo, hi);
            // Unfiltered references; above-right samples 4..7 of block 1 sit in row 0, x = 16..19.
            int t[16], l[8];
            const int c = m.at(o, -1, -1);
            // The substitution is tested first, so a missing above-right repeats sample 7 for x =
            // 8..15 even in block 1, and row 0 is read only when those samples exist.
            for (int x = 0; x < 16; ++x)
              t[x] = !nb.aboveRight && x > 7 ? m.at(o, 7, -1) : blk8 == 1 && x > 11 ? m.at(o, x - 4, 0) : m.at(o, x, -1);
            for (int y = 0; y < 8; ++y) l[y] = m.at(o, -1, y);
            // Reference sample filtering.
            int tf[16], lf[8], cf = 0;
            // Without a corner the first sample takes over its weight, giving 3 + 1 instead of 1 +
            // 2 + 1.
            tf[0] = nb.corner ? (c + 2 * t[0] + t[1] + 2) >> 2 : (3 * t[0] + t[1] + 2) >> 2;
            for (int x = 1; x < 15; ++x) tf[x] = (t[x - 1] + 2 * t[x] + t[x + 1] + 2) >> 2;
            tf[15] = (t[14] + 3 * t[15] + 2) >> 2;
            lf[0] = nb.corner ? (c + 2 * l[0] + l[1] + 2) >> 2 : (3 * l[0] + l[1] + 2) >> 2;
            for (int y = 1; y < 7; ++y) lf[y] = (l[y - 1] + 2 * l[y] + l[y + 1] + 2) >> 2;
            lf[7] = (l[6] + 3 * l[7] + 2) >> 2;
            // The corner is filtered only with the sides that exist. A value is computed even when
            // the corner itself is missing, but P then marks any use of it as undefined.
            if (nb.above && nb.left) cf = (t[0] + 2 * c + l[0] + 2) >> 2;
            else if (nb.above) cf = (3 * c + t[0] + 2) >> 2;
            else if (nb.left) cf = (3 * c + l[0] + 2) >> 2;
            else cf = c;
            // Reads of a missing reference make the sample undefined; those are not compared.
            bool undefined = false;
            // Besides returning the filtered reference, each call sets undefined if that neighbour
            // is missing. The flag accumulates over the taps of one sample, so it must be cleared
            // before the next.
            auto P = [&](int x, int y) {
              const bool corner = x < 0 && y < 0;
              undefined |= !(corner ? nb.corner : y < 0 ? nb.above : nb.left);
              return corner ? cf : y < 0 ? tf[x] : lf[y];
            };
            // Modes 3 and 7 need no separate above-right check because those samples are
            // substituted. DC needs no neighbour at all and so must succeed for every combination.
            const bool needAbove = mode == 0 || mode == 3 || mode == 7 || (mode >= 4 && mode <= 6);
            const bool needLeft = mode == 1 || mode == 8 || (mode >= 4 && mode <= 6);
            const bool needCorner = mode >= 4 && mode <= 6;
            const bool ok = (!needAbove || nb.above) && (!needLeft || nb.left) && (!needCorner || nb.corner);

            m.ip->setAvailability(static_cast<uint8_t>(lo | hi << 4));
            const int raster = 2 * (blk8 & 1) + 8 * (blk8 >> 1);
            ASSERT_EQ(m.ip->predictIntra8x8(m.s + o, kS, mode, raster, 4 * blk8), ok ? ErrOk : ErrNotAvailable)
                << "mode " << mode << " blk " << blk8 << " lo " << lo << " hi " << hi;
            // Samples are compared even when ErrNotAvailable is expected: those whose references
            // all exist must still be right.
            for (int y = 0; y < 8; ++y)
              for (int x = 0; x < 8; ++x) {
                undefined = false;
                const int e = ref8x8(mode, x, y, P, nb.left, nb.above);
                // A successful mode must not read a missing neighbour; a failure here means the
                // need flags and the formulas disagree.
                ASSERT_FALSE(ok && undefined);
                if (undefined) continue;
                ASSERT_EQ(int(m.s[o + y * kS + x]), e) << "mode " << mode << " blk " << blk8 << " lo " << lo
                                                       << " hi " << hi << " pattern " << pattern << " at " << x
                                                       << "," << y;
              }
          }
}

// Plane prediction over an n x n block (16 luma, 8 chroma) with multiplier k (5 or 34).
int refPlane(int n, int k, int x, int y, const std::function<int(int, int)>& p) {
  // The gradients are taken around index h - 1: for n = 8 the pairs run from (4, 2) out to (7,
  // -1), so the corner takes part.
  const int h = n / 2;
  int H = 0, V = 0;
  for (int i = 0; i < h; ++i) {
    H += (i + 1) * (p(h + i, -1) - p(h - 2 - i, -1));
    V += (i + 1) * (p(-1, h + i) - p(-1, h - 2 - i));
  }
  // For a flat block of 255 both gradients are 0 and a is 16 * 510 = 8160, so each sample is (8160
  // + 16) >> 5 = 255.
  const int a = 16 * (p(-1, n - 1) + p(n - 1, -1)), b = (k * H + 32) >> 6, c = (k * V + 32) >> 6;
  return std::min(255, std::max(0, (a + b * (x - (h - 1)) + c * (y - (h - 1)) + 16) >> 5));
}

// Availability bytes of real macroblocks: any low nibble; the lower half's nibble follows the
// left macroblock and always marks its above-right as missing.
uint8_t mbAvailability(int lo) { return static_cast<uint8_t>(lo | ((lo & 1) ? 13 : 8) << 4); }

// Runs the four 16x16 modes over every low nibble and pattern, with expected values taken from the
// untouched copy.
template <typename Pel>
void check16x16AllModes() {
  for (int lo = 0; lo < 16; ++lo)
    for (int mode = 0; mode < 4; ++mode)
      for (int pattern = 0; pattern < 3; ++pattern) {
        Mb<Pel> m(pattern, lo * 100 + mode * 10 + pattern);
        auto P = [&](int x, int y) { return m.at(kOrigin, x, y); };
        const bool left = !(lo & 1), above = !(lo & 2);
        int sT = 0, sL = 0;
        for (int i = 0; i < 16; ++i) sT += P(i, -1), sL += P(-1, i);
        const int dc = left && above ? (sT + sL + 16) >> 5 : left ? (sL + 8) >> 4 : above ? (sT + 8) >> 4 : 128;
        m.ip->setAvailability(mbAvailability(lo));
        // Vertical and horizontal copy whatever the reserved positions hold, available or not.
        ASSERT_EQ(m.ip->predictIntra16x16(m.s + kOrigin, kS, mode), ErrOk);
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16; ++x) {
            // Plane, like the two copying modes, is expected to use the stored neighbours even
            // when they are flagged missing; only DC depends on the flags.
            const int e = mode == 0 ? P(x, -1) : mode == 1 ? P(-1, y) : mode == 2 ? dc : refPlane(16, 5, x, y, P);
            ASSERT_EQ(int(m.s[kOrigin + y * kS + x]), e)
                << "mode " << mode << " lo " << lo << " pattern " << pattern << " at " << x << "," << y;
          }
      }
}

// One call predicts both chroma planes, so each is checked against its own neighbours. The chroma
// numbering differs from 16x16: 0 is DC, 1 horizontal, 2 vertical and 3 plane.
template <typename Pel>
void checkChromaAllModes() {
  for (int lo = 0; lo < 16; ++lo)
    for (int mode = 0; mode < 4; ++mode)
      for (int pattern = 0; pattern < 3; ++pattern) {
        Mb<Pel> m(pattern, lo * 100 + mode * 10 + pattern + 7);
        const bool left = !(lo & 1), above = !(lo & 2);
        m.ip->setAvailability(mbAvailability(lo));
        ASSERT_EQ(m.ip->predictIntraChroma(m.s + kCb, m.s + kCr, kS, mode), ErrOk);
        for (int o : {kCb, kCr}) {
          auto P = [&](int x, int y) { return m.at(o, x, y); };
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
              int e;
              if (mode == 0) {
                // DC per 4x4 chroma block at (xO, yO).
                const int xO = x & 4, yO = y & 4;
                int sT = 0, sL = 0;
                for (int i = 0; i < 4; ++i) sT += P(xO + i, -1), sL += P(-1, yO + i);
                const int both = (sT + sL + 4) >> 3, top = (sT + 2) >> 2, lft = (sL + 2) >> 2;
                // True for the blocks at (0, 0) and (4, 4), which average both sides. The other
                // two try the side they touch first and fall back to the other one, then to 128.
                if ((xO == 0) == (yO == 0))
                  e = left && above ? both : left ? lft : above ? top : 128;
                else if (xO > 0)
                  e = above ? top : left ? lft : 128;
                else
                  e = left ? lft : above ? top : 128;
              } else {
                e = mode == 1 ? P(-1, y) : mode == 2 ? P(x, -1) : refPlane(8, 34, x, y, P);
              }
              ASSERT_EQ(int(m.s[o + y * kS + x]), e) << "mode " << mode << " lo " << lo << " pattern " << pattern
                                                     << " cr " << (o == kCr) << " at " << x << "," << y;
            }
        }
      }
}

}  // namespace

// All nine 8x8 modes, every 8x8 block, every neighbour combination, with the reference filtering
// (corner present or not, above-right substituted by p[7, -1] or read from row 0 for block 1).
TEST(IntraPredictor, Intra8x8AllModesMatchFormulas) {
  // The sample type selects the buffer and the predictor call under test. A failed ASSERT leaves
  // only the helper, so the 16-bit run still takes place.
  check8x8AllModes<uint8_t>();
  check8x8AllModes<int16_t>();
}

TEST(IntraPredictor, Intra16x16AllModesMatchFormulas) {
  check16x16AllModes<uint8_t>();
  check16x16AllModes<int16_t>();
}

TEST(IntraPredictor, ChromaAllModesMatchFormulas) {
  checkChromaAllModes<uint8_t>();
  checkChromaAllModes<int16_t>();
}
