/*
 * Predicts the same block twice, with a SIMD level's intra kernel and with the portable one, each
 * in its own copy of a random picture area, then compares the full areas so that a write outside
 * the block shows too. Each prediction gets a new Area because the kernel overwrites the block.
 * The first two tests sweep the modes with random flags, and the third builds its reference
 * samples by hand for the plane mode.
 */
#include <gtest/gtest.h>

#include "SimdTestUtil.h"

namespace {

using namespace h264;

// A block at (pad, 1) of a random picture area, so every neighbour (above-right up to 16 columns,
// the corner, the left column) exists; the kernels of a level and the portable ones predict the
// same copy and must leave identical areas.
struct Area {
  // Initialisation follows declaration order, so stride has to stay ahead of a, whose size uses
  // it. A row holds the left column, n block columns, n above-right columns and the extra: 9 +
  // extra for n 4. The n + 2 rows leave one above the block and one below.
  int stride, pad;
  std::vector<uint8_t> a, b;
  Area(int n, int extra, std::mt19937& rng, int fillMode) : stride(2 * n + 1 + extra), pad(1), a(stride * (n + 2)) {
    simdtest::fill(a, rng, fillMode);
    b = a;
  }
  // The block starts at row 1, column 1, which makes pa()[-stride - 1] the corner, element 0 of
  // the area.
  uint8_t* pa() { return a.data() + stride + pad; }
  uint8_t* pb() { return b.data() + stride + pad; }
};

TEST(IntraSimd, BlockKernelsMatchPortable) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> extra(0, 9), flagsOf(0, 15), coin(0, 1);
  const IntraDsp8 portable = portableIntraDsp8();
  for (SimdLevel level : simdtest::simdLevels()) {
    const IntraDsp8& d = dspTables(level).intra8;
    for (int trial = 0; trial < 600; ++trial)
      for (int mode = 0; mode < 9; ++mode) {
        const uint8_t flags = static_cast<uint8_t>(flagsOf(rng));
        {
          Area ar(4, extra(rng), rng, trial);
          d.pred4x4[mode](ar.pa(), ar.stride, flags);
          portable.pred4x4[mode](ar.pb(), ar.stride, flags);
          ASSERT_EQ(ar.a, ar.b) << simdtest::levelName(level) << " 4x4 mode " << mode << " flags " << int(flags);
        }
        {
          Area ar(8, extra(rng), rng, trial);
          // Both kernels must get the same row0, so it is drawn once before the two calls.
          const bool row0 = coin(rng);
          d.pred8x8[mode](ar.pa(), ar.stride, flags, row0);
          portable.pred8x8[mode](ar.pb(), ar.stride, flags, row0);
          ASSERT_EQ(ar.a, ar.b) << simdtest::levelName(level) << " 8x8 mode " << mode << " flags " << int(flags)
                                << " row0 " << row0;
        }
      }
  }
}

TEST(IntraSimd, MacroblockKernelsMatchPortable) {
  std::mt19937 rng(12);
  std::uniform_int_distribution<int> extra(0, 9), flagsOf(0, 15);
  const IntraDsp8 portable = portableIntraDsp8();
  for (SimdLevel level : simdtest::simdLevels()) {
    const IntraDsp8& d = dspTables(level).intra8;
    // Fill modes 1..3 give the steepest plane gradients, which clip at both ends.
    for (int trial = 0; trial < 1500; ++trial)
      for (int mode = 0; mode < 4; ++mode) {
        const uint8_t flags = static_cast<uint8_t>(flagsOf(rng));
        {
          Area ar(16, extra(rng), rng, trial);
          d.pred16x16[mode](ar.pa(), ar.stride, flags);
          portable.pred16x16[mode](ar.pb(), ar.stride, flags);
          ASSERT_EQ(ar.a, ar.b) << simdtest::levelName(level) << " 16x16 mode " << mode << " flags " << int(flags);
        }
        {
          Area ar(8, extra(rng), rng, trial);
          d.predChroma[mode](ar.pa(), ar.stride, flags);
          portable.predChroma[mode](ar.pb(), ar.stride, flags);
          ASSERT_EQ(ar.a, ar.b) << simdtest::levelName(level) << " chroma mode " << mode << " flags " << int(flags);
        }
      }
  }
}

// The steepest planes: references at 0 on one side and 255 on the other give the extreme H and V.
TEST(IntraSimd, PlaneExtremesMatchPortable) {
  const IntraDsp8 portable = portableIntraDsp8();
  for (SimdLevel level : simdtest::simdLevels()) {
    const IntraDsp8& d = dspTables(level).intra8;
    for (int n : {16, 8})
      for (int pattern = 0; pattern < 16; ++pattern) {
        // The fixed seed gives each level and pattern of a size the same block contents; only the
        // references set below differ between patterns.
        std::mt19937 rng(0);
        Area ar(n, 3, rng, 0);
        uint8_t* top = ar.pa() - ar.stride;
        // Bit 0 picks the bright half: 0 puts 255 on the left and 0 on the right, 1 swaps them.
        // The loop starts at -1, so the corner goes with the left half.
        for (int x = -1; x < n; ++x) top[x] = ((x < n / 2) == !(pattern & 1)) ? 255 : 0;
        // Bit 1 does the same for the upper and lower halves of the left column. Starting at y 0
        // keeps the corner set above.
        for (int y = 0; y < n; ++y) ar.pa()[y * ar.stride - 1] = ((y < n / 2) == !(pattern & 2)) ? 255 : 0;
        // The outermost reference has the largest weight in a plane gradient, so bits 2 and 3 flip
        // the last top and last left sample to get slopes short of the extreme.
        if (pattern & 4) top[n - 1] = 255 - top[n - 1];
        if (pattern & 8) ar.pa()[(n - 1) * ar.stride - 1] ^= 255;
        // The constructor made b before the references were written, so it has to be copied again
        // or the two kernels would predict from different neighbours.
        ar.b = ar.a;
        (n == 16 ? d.pred16x16[3] : d.predChroma[3])(ar.pa(), ar.stride, 0);
        (n == 16 ? portable.pred16x16[3] : portable.predChroma[3])(ar.pb(), ar.stride, 0);
        ASSERT_EQ(ar.a, ar.b) << simdtest::levelName(level) << " plane " << n << " pattern " << pattern;
      }
  }
}

}  // namespace
