/*
 * Checks the deblocking kernels for 8-bit and 16-bit samples against a scalar reference, and the
 * filter tables against a few constants. runKernelCase draws random thresholds, plants one
 * randomLine per filtered line in a noise plane and has referenceLine work out the result before
 * the kernel filters the plane in place. It then compares the eight samples of each line and the
 * rest of the plane. The two randomized tests share the same cases and differ in sample type,
 * value range and seeds.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "dsp/DeblockKernels.h"
#include "common/StdTables.h"
#include "dsp/DeblockTables.h"

namespace {

using h264::DeblockDsp;

int clip(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
int clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }

// One line across an edge, written out as the standard's equations: s[0..3] = p3..p0, s[4..7] = q0..q3.
void referenceLine(int s[8], bool luma, bool strong, int alpha, int beta, int tc0) {
  // All eight samples are read before any is written, because every equation works on unfiltered
  // values while s is updated in place.
  const int p0 = s[3], p1 = s[2], p2 = s[1], p3 = s[0];
  const int q0 = s[4], q1 = s[5], q2 = s[6], q3 = s[7];
  // The comparisons are strict, so alpha = 0 or beta = 0 leaves the line untouched.
  const bool filterSamplesFlag = std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta;
  if (!filterSamplesFlag) return;
  const int ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
  if (!strong) {
    // In luma each smooth side widens the limit by one: tc0 = 3 with ap < beta and aq >= beta
    // gives tc = 4. Chroma takes tc0 + 1 whatever ap and aq are.
    const int tc = luma ? tc0 + (ap < beta ? 1 : 0) + (aq < beta ? 1 : 0) : tc0 + 1;
    // With p1, p0, q0, q1 = 98, 100, 110, 112 the sum is 40 - 14 + 4 = 30, so delta is 3; a tc of
    // 2 cuts it to 2 and gives p0 = 102, q0 = 108.
    const int delta = clip3(-tc, tc, ((((q0 - p0) * 4) + (p1 - q1) + 4) >> 3));
    s[3] = clip(p0 + delta);
    s[4] = clip(q0 - delta);
    // The p1 and q1 corrections are limited by tc0, not by the widened tc, so tc0 = 0 adds nothing
    // to them while p0 and q0 may still move.
    if (luma && ap < beta) s[2] = clip(p1 + clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 * 2)) >> 1));
    if (luma && aq < beta) s[5] = clip(q1 + clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 * 2)) >> 1));
    return;
  }
  // For alpha = 40 the step across the edge must be below 12 for the long luma filters; otherwise
  // only p0 and q0 change.
  const bool small = std::abs(p0 - q0) < ((alpha >> 2) + 2);
  if (luma && ap < beta && small) {
    s[3] = clip((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
    s[2] = clip((p2 + p1 + p0 + q0 + 2) >> 2);
    s[1] = clip((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
  } else {
    s[3] = clip((2 * p1 + p0 + q1 + 2) >> 2);
  }
  if (luma && aq < beta && small) {
    s[4] = clip((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
    s[5] = clip((p0 + q0 + q1 + q2 + 2) >> 2);
    s[6] = clip((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
  } else {
    s[4] = clip((2 * q1 + q0 + p1 + 2) >> 2);
  }
}

// A line whose neighbouring differences straddle alpha and beta, so every branch is taken.
void randomLine(std::mt19937& rng, int alpha, int beta, int lo, int hi, int out[8]) {
  auto uni = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
  const int p0 = uni(0, 255);
  const int q0 = p0 + uni(-alpha - 2, alpha + 2);
  const int p1 = p0 + uni(-beta - 1, beta + 1), q1 = q0 + uni(-beta - 1, beta + 1);
  const int p2 = p0 + uni(-beta - 1, beta + 1), q2 = q0 + uni(-beta - 1, beta + 1);
  const int p3 = p2 + uni(-20, 20), q3 = q2 + uni(-20, 20);
  const int v[8] = {p3, p2, p1, p0, q0, q1, q2, q3};
  // The offsets can leave the range of Pel, so the line is clamped before it is stored; lo and hi
  // also decide whether samples outside 0..255 occur.
  for (int i = 0; i < 8; ++i) out[i] = clip3(lo, hi, v[i]);
}

struct KernelCase {
  bool luma, vertical, strong;
};

template <typename Pel>
void runKernelCase(const DeblockDsp<Pel>& dsp, const KernelCase& c, int lo, int hi, unsigned seed) {
  std::mt19937 rng(seed);
  const int lines = c.luma ? 16 : 8, perSegment = lines / 4;
  constexpr int kStride = 40;  // room for 4 samples on each side plus slack
  for (int iter = 0; iter < 400; ++iter) {
    const int alpha = std::uniform_int_distribution<int>(0, 255)(rng);
    const int beta = std::uniform_int_distribution<int>(0, 18)(rng);
    int8_t tc0[4];
    // -1 switches a segment off for the normal filter, and 25 is the largest value the table test
    // below expects.
    for (auto& t : tc0) t = static_cast<int8_t>(std::uniform_int_distribution<int>(-1, 25)(rng));
    // Plane of kStride x kStride samples, edge at offset 8 along the filter direction.
    std::vector<Pel> plane(kStride * kStride);
    for (auto& v : plane) v = static_cast<Pel>(std::uniform_int_distribution<int>(lo, hi)(rng));
    std::vector<std::vector<int>> expected(lines, std::vector<int>(8));
    auto at = [&](int line, int k) -> Pel& {  // k = 0..7 is p3..q3
      const int across = 8 + k - 4, along = 4 + line;
      return c.vertical ? plane[along * kStride + across] : plane[across * kStride + along];
    };
    for (int l = 0; l < lines; ++l) {
      int s[8];
      randomLine(rng, alpha, beta, lo, hi, s);
      for (int k = 0; k < 8; ++k) at(l, k) = static_cast<Pel>(s[k]);
      const int tc = tc0[l / perSegment];
      // Strong filtering ignores tc0, so a negative entry exempts a segment only in the normal
      // filter; its expected samples are then the input.
      if (c.strong || tc >= 0) referenceLine(s, c.luma, c.strong, alpha, beta, tc);
      expected[l].assign(s, s + 8);
    }
    // The copy is taken after the lines are planted and before the kernel runs, as it is the
    // yardstick for samples that must not change.
    const std::vector<Pel> before = plane;
    Pel* q0 = c.vertical ? &plane[4 * kStride + 8] : &plane[8 * kStride + 4];
    if (c.strong) {
      (c.luma ? (c.vertical ? dsp.lumaVerStrong : dsp.lumaHorStrong)
              : (c.vertical ? dsp.chromaVerStrong : dsp.chromaHorStrong))(q0, kStride, alpha, beta);
    } else {
      (c.luma ? (c.vertical ? dsp.lumaVer : dsp.lumaHor) : (c.vertical ? dsp.chromaVer : dsp.chromaHor))(
          q0, kStride, alpha, beta, tc0);
    }
    for (int l = 0; l < lines; ++l)
      for (int k = 0; k < 8; ++k) {
        // A failed ASSERT leaves only runKernelCase, so the calling test still goes on to its next
        // case.
        ASSERT_EQ(int(at(l, k)), expected[l][k]) << "iter " << iter << " line " << l << " tap " << k << " alpha "
                                                 << alpha << " beta " << beta << " tc0 " << int(tc0[l / perSegment]);
        at(l, k) = 0;  // mark as checked
      }
    // Nothing outside the filtered lines and taps may change.
    for (size_t i = 0; i < plane.size(); ++i)
      if (plane[i] != 0) {
        ASSERT_EQ(plane[i], before[i]) << "sample " << i << " outside the edge changed";
      }
  }
}

const KernelCase kKernelCases[] = {
    {true, true, false},  {true, false, false},  {true, true, true},  {true, false, true},
    {false, true, false}, {false, false, false}, {false, true, true}, {false, false, true},
};

TEST(DeblockKernels, EightBitEdgesMatchReference) {
  unsigned seed = 1;
  for (const auto& c : kKernelCases) {
    SCOPED_TRACE(::testing::Message() << "luma " << c.luma << " vertical " << c.vertical << " strong " << c.strong);
    runKernelCase(h264::deblockDsp8(), c, 0, 255, seed++);
  }
}

// The reference clips only the samples it writes, so an input such as 300 must stay 300 wherever
// the filter does not touch it.
TEST(DeblockKernels, SixteenBitEdgesClipTo8BitRange) {
  unsigned seed = 100;
  for (const auto& c : kKernelCases) {
    SCOPED_TRACE(::testing::Message() << "luma " << c.luma << " vertical " << c.vertical << " strong " << c.strong);
    runKernelCase(h264::deblockDsp16(), c, -30, 300, seed++);
  }
}

TEST(DeblockKernels, SampleAbove255IsClippedWhenFiltered) {
  // Flat 16-bit edge with q0 = 300: the strong chroma filter writes p0 and q0, both clipped.
  int16_t plane[8 * 16];
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 16; ++x) plane[r * 16 + x] = 250;
  for (int r = 0; r < 8; ++r) plane[r * 16 + 8] = 300;
  // alpha and beta of 255 let the step of 50 between q0 and both its neighbours pass the filter
  // test.
  h264::deblockDsp16().chromaVerStrong(plane + 8, 16, 255, 255);
  for (int r = 0; r < 8; ++r) {
    EXPECT_EQ(plane[r * 16 + 8], 255);                           // (2*250 + 300 + 250 + 2) >> 2 = 263
    EXPECT_EQ(plane[r * 16 + 7], (2 * 250 + 250 + 250 + 2) >> 2);  // unaffected by clipping
  }
}

TEST(DeblockTables, SpotValuesOfTheStandardTables) {
  // A few rows read off the table files: indexA 15/16 is where filtering starts, 51 the top row.
  EXPECT_EQ(h264::kDeblockAlpha[15], 0);
  EXPECT_EQ(h264::kDeblockAlpha[16], 4);
  EXPECT_EQ(h264::kDeblockAlpha[51], 255);
  EXPECT_EQ(h264::kDeblockBeta[16], 2);
  EXPECT_EQ(h264::kDeblockBeta[51], 18);
  EXPECT_EQ(h264::kDeblockTc0[51][0], 13);
  EXPECT_EQ(h264::kDeblockTc0[51][2], 25);
  EXPECT_EQ(h264::kChromaQp[29], 29);
  EXPECT_EQ(h264::kChromaQp[30], 29);
  EXPECT_EQ(h264::kChromaQp[51], 39);
  // The tables must never decrease, which covers the rows between the spot values.
  for (int i = 1; i < 52; ++i) {
    EXPECT_GE(h264::kDeblockAlpha[i], h264::kDeblockAlpha[i - 1]);
    EXPECT_GE(h264::kDeblockBeta[i], h264::kDeblockBeta[i - 1]);
    for (int b = 0; b < 3; ++b) EXPECT_GE(h264::kDeblockTc0[i][b], h264::kDeblockTc0[i - 1][b]);
    EXPECT_GE(h264::kChromaQp[i], h264::kChromaQp[i - 1]);
  }
}

}  // namespace
