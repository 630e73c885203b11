/*
 * Checks the 4x4 and 8x8 inverse transforms of each SIMD level against the portable functions.
 * Both get the same coefficients and equal copies of a random destination, and the whole buffers
 * are compared, so stray writes count too.
 */
#include <gtest/gtest.h>

#include "SimdTestUtil.h"

namespace {

using namespace h264;

// Coefficients: small residual-like values, full 16-bit range, or one extreme everywhere.
void fillCoeffs(int16_t* c, int n, std::mt19937& rng, int mode) {
  std::uniform_int_distribution<int> small(-300, 300), any(-32768, 32767), coin(0, 3);
  for (int i = 0; i < n; ++i) {
    switch (mode % 4) {
      case 0: c[i] = static_cast<int16_t>(small(rng)); break;
      case 1: c[i] = static_cast<int16_t>(any(rng)); break;
      // About three in four values are 32767 and the rest -32768, so the kernels must agree even
      // where sums leave 16 bits.
      case 2: c[i] = coin(rng) ? 32767 : -32768; break;
      default: c[i] = static_cast<int16_t>(coin(rng) ? 0 : small(rng) * 8); break;
    }
  }
}

TEST(TransformSimd, AddClipMatchesPortable) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> off(0, 15), extra(0, 24);
  using Kernel = void (*)(uint8_t*, int, const int16_t*);
  const Kernel portable4 = &idct4x4AddClip, portable8 = &idct8x8AddClip;
  for (SimdLevel level : simdtest::simdLevels()) {
    const TransformDsp8& t = dspTables(level).transform8;
    for (int n : {4, 8})
      for (int trial = 0; trial < 2000; ++trial) {
        const int stride = n + extra(rng), o = off(rng);
        int16_t c[64];
        // The coefficient mode is trial % 4 and the sample fill follows trial / 4, so 16 trials in
        // a row cover each pairing: trial 6 joins mode 2 with fill 1.
        fillCoeffs(c, n * n, rng, trial);
        std::vector<uint8_t> a(stride * (n + 1) + 32);
        simdtest::fill(a, rng, trial / 4);
        std::vector<uint8_t> b = a;
        (n == 4 ? t.idct4x4AddClip : t.idct8x8AddClip)(a.data() + o, stride, c);
        (n == 4 ? portable4 : portable8)(b.data() + o, stride, c);
        ASSERT_EQ(a, b) << simdtest::levelName(level) << " " << n << "x" << n << " trial " << trial;
      }
  }
}

}  // namespace
