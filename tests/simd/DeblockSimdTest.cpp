/*
 * Filters random edges with the 8-bit deblocking kernels of each SIMD level and compares the whole
 * buffer with the portable result, so a changed sample outside the edge fails as well. Thresholds
 * are drawn first because writeLine builds its samples around them. The buffer is copied only
 * after those lines are in place, then one copy goes to the SIMD kernel and the other to the
 * portable one. The pair kernels are checked against two calls of a portable single-plane kernel.
 * The last test switches the selected level and looks at which table comes back.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "SimdTestUtil.h"

namespace {

using namespace h264;

// Both ends are inclusive and a must not exceed b, since the distribution is undefined for an
// inverted range.
int uni(std::mt19937& rng, int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); }

// Thresholds mostly from the standard's ranges, sometimes outside them.
int randomAlpha(std::mt19937& rng) { return uni(rng, 0, 9) ? uni(rng, 0, 255) : uni(rng, -300, 2000); }
int randomBeta(std::mt19937& rng) { return uni(rng, 0, 9) ? uni(rng, 0, 18) : uni(rng, -300, 600); }
int8_t randomTc0(std::mt19937& rng) {
  // One draw in ten is exactly -1, which a uniform pick over -128..127 would give only about once
  // in 256.
  const int r = uni(rng, 0, 9);
  return static_cast<int8_t>(r == 0 ? -1 : r == 1 ? uni(rng, -128, 127) : uni(rng, 0, 25));
}

// Writes one line across the edge at q0 (step `across`) whose differences straddle alpha and
// beta, so every branch of the filters is taken; mode 1 uses only the extremes 0 and 255.
void writeLine(uint8_t* q, ptrdiff_t across, std::mt19937& rng, int alpha, int beta, int mode) {
  // Negative thresholds must become 0 here: alpha -300 would otherwise ask uni for the inverted
  // range 298..-298. The cap of 256 loses nothing, as two 8-bit samples differ by at most 255.
  const int a = std::clamp(alpha, 0, 256), b = std::clamp(beta, 0, 256);
  int v[8];
  if (mode == 1) {
    for (int& x : v) x = uni(rng, 0, 1) * 255;
  } else {
    // v[0..3] are p3..p0 and v[4..7] are q0..q3. p0 is drawn first because the other samples are
    // offsets from it, directly or through q0.
    v[3] = uni(rng, 0, 255);
    // The step across the edge reaches just past alpha on both sides: alpha 10 gives differences
    // of -12..12, so both outcomes of the threshold test occur.
    v[4] = v[3] + uni(rng, -a - 2, a + 2);
    v[2] = v[3] + uni(rng, -b - 1, b + 1);
    v[5] = v[4] + uni(rng, -b - 1, b + 1);
    // p2 is offset from p0 and not from p1, because the luma filters compare p2 with p0 against
    // beta.
    v[1] = v[3] + uni(rng, -b - 1, b + 1);
    v[6] = v[4] + uni(rng, -b - 1, b + 1);
    v[0] = v[1] + uni(rng, -20, 20);
    v[7] = v[6] + uni(rng, -20, 20);
  }
  // Sums can leave 0..255, and a bare cast would wrap 260 to 4, so they are clamped first. Index 4
  // lands on q itself, so q needs four samples before it and three after it.
  for (int i = 0; i < 8; ++i) q[(i - 4) * across] = static_cast<uint8_t>(std::clamp(v[i], 0, 255));
}

struct Kernel {
  const char* name;
  bool luma, vertical, strong;
};

// The position of a row is the k that pick uses as an index, so this order and the arrays in pick
// must change together.
const Kernel kKernels[] = {
    {"lumaVer", true, true, false},         {"lumaHor", true, false, false},
    {"lumaVerStrong", true, true, true},    {"lumaHorStrong", true, false, true},
    {"chromaVer", false, true, false},      {"chromaHor", false, false, false},
    {"chromaVerStrong", false, true, true}, {"chromaHorStrong", false, false, true},
};

template <typename F>
F pick(const DeblockDsp<uint8_t>& d, int k) {
  // The null entries keep k equal to the row in kKernels. The caller has to choose F from the
  // row's strong flag: Normal with k 2 returns null, and with k 6 it would read past the six
  // entries.
  if constexpr (std::is_same_v<F, DeblockDsp<uint8_t>::Normal>) {
    const F f[] = {d.lumaVer, d.lumaHor, nullptr, nullptr, d.chromaVer, d.chromaHor};
    return f[k];
  } else {
    const F f[] = {nullptr, nullptr, d.lumaVerStrong, d.lumaHorStrong, nullptr, nullptr, d.chromaVerStrong,
                   d.chromaHorStrong};
    return f[k];
  }
}

TEST(DeblockSimd, EveryEdgeFilterMatchesPortable) {
  const DeblockDsp<uint8_t>& portable = deblockDsp8();
  std::mt19937 rng(13);
  for (SimdLevel level : simdtest::simdLevels()) {
    const DeblockDsp<uint8_t>& simd = dspTables(level).deblock8;
    for (int k = 0; k < 8; ++k) {
      const Kernel& kn = kKernels[k];
      for (int trial = 0; trial < 1000; ++trial) {
        // The offset moves the edge over 16 successive byte positions, so kernels also get
        // unaligned pointers.
        const int stride = 32 + uni(rng, 0, 40), offset = uni(rng, 0, 15);
        const int alpha = randomAlpha(rng), beta = randomBeta(rng);
        const int8_t tc0[4] = {randomTc0(rng), randomTc0(rng), randomTc0(rng), randomTc0(rng)};
        std::vector<uint8_t> a(32 * stride + 16);
        simdtest::fill(a, rng, trial);
        uint8_t* pix = a.data() + 8 * stride + 8 + offset;
        const ptrdiff_t across = kn.vertical ? 1 : stride, along = kn.vertical ? stride : 1;
        // Every fifth trial writes lines made only of 0 and 255.
        const int mode = trial % 5 == 4 ? 1 : 0;
        for (int line = 0; line < (kn.luma ? 16 : 8); ++line)
          writeLine(pix + line * along, across, rng, alpha, beta, mode);
        std::vector<uint8_t> b = a;
        uint8_t* pixB = b.data() + (pix - a.data());
        if (kn.strong) {
          pick<DeblockDsp<uint8_t>::Strong>(simd, k)(pix, stride, alpha, beta);
          pick<DeblockDsp<uint8_t>::Strong>(portable, k)(pixB, stride, alpha, beta);
        } else {
          pick<DeblockDsp<uint8_t>::Normal>(simd, k)(pix, stride, alpha, beta, tc0);
          pick<DeblockDsp<uint8_t>::Normal>(portable, k)(pixB, stride, alpha, beta, tc0);
        }
        ASSERT_EQ(a, b) << simdtest::levelName(level) << " " << kn.name << " trial " << trial << " alpha " << alpha
                        << " beta " << beta << " tc0 " << int(tc0[0]) << "," << int(tc0[1]) << "," << int(tc0[2])
                        << "," << int(tc0[3]);
      }
    }
  }
}

// The Cb + Cr kernels against the portable single-plane kernels, with thresholds and tC0 of
// their own per component (alpha 0 leaves a component untouched).
TEST(DeblockSimd, ChromaPairsMatchPortable) {
  const DeblockDsp<uint8_t>& portable = deblockDsp8();
  std::mt19937 rng(29);
  for (SimdLevel level : simdtest::simdLevels()) {
    const DeblockDsp<uint8_t>& simd = dspTables(level).deblock8;
    for (int k = 0; k < 4; ++k) {
      // Bit 0 of k is the direction and bit 1 the strength: k 2 is the vertical strong pair, k 3
      // the horizontal strong one.
      const bool vertical = (k & 1) == 0, strong = k >= 2;
      for (int trial = 0; trial < 1000; ++trial) {
        const int stride = 16 + uni(rng, 0, 40), offset = uni(rng, 0, 7);
        int alpha[2], beta[2];
        int8_t tc0[2][4];
        for (int c = 0; c < 2; ++c) {
          // Forcing alpha to 0 in one draw of eight makes cases common where one plane is filtered
          // and its partner must stay as it was.
          alpha[c] = uni(rng, 0, 7) ? randomAlpha(rng) : 0;
          beta[c] = randomBeta(rng);
          for (int8_t& t : tc0[c]) t = randomTc0(rng);
        }
        // Cb above Cr in one buffer, as in a picture.
        std::vector<uint8_t> a(40 * stride + 16);
        simdtest::fill(a, rng, trial);
        uint8_t* cb = a.data() + 4 * stride + 4 + offset;
        // Twenty rows keep the planes apart: for a vertical edge Cb lines take rows 4..11 and Cr
        // lines rows 24..31 of the 40.
        uint8_t* cr = cb + 20 * stride;
        const ptrdiff_t across = vertical ? 1 : stride, along = vertical ? stride : 1;
        const int mode = trial % 5 == 4 ? 1 : 0;
        for (int line = 0; line < 8; ++line) {
          writeLine(cb + line * along, across, rng, alpha[0], beta[0], mode);
          writeLine(cr + line * along, across, rng, alpha[1], beta[1], mode);
        }
        std::vector<uint8_t> b = a;
        uint8_t* cbB = b.data() + (cb - a.data());
        uint8_t* crB = b.data() + (cr - a.data());
        if (strong) {
          (vertical ? simd.chromaVerStrongPair : simd.chromaHorStrongPair)(cb, cr, stride, alpha, beta);
          const auto one = vertical ? portable.chromaVerStrong : portable.chromaHorStrong;
          one(cbB, stride, alpha[0], beta[0]);
          one(crB, stride, alpha[1], beta[1]);
        } else {
          (vertical ? simd.chromaVerPair : simd.chromaHorPair)(cb, cr, stride, alpha, beta, tc0);
          const auto one = vertical ? portable.chromaVer : portable.chromaHor;
          one(cbB, stride, alpha[0], beta[0], tc0[0]);
          one(crB, stride, alpha[1], beta[1], tc0[1]);
        }
        ASSERT_EQ(a, b) << simdtest::levelName(level) << " pair kernel " << k << " trial " << trial;
      }
    }
  }
}

// The loop filter takes the deblocking table of the level in use.
TEST(DeblockSimd, SelectedTableFollowsTheLevel) {
  // The level is shared state, so the test puts the detected one in force before it ends. EXPECT
  // does not return on failure, so that call still runs when the first comparison fails.
  const SimdLevel best = detectedSimdLevel();
  setSimdLevel(SimdLevel::Portable);
  EXPECT_EQ(selectedDeblockDsp8().lumaVer, deblockDsp8().lumaVer);
  setSimdLevel(best);
  EXPECT_EQ(selectedDeblockDsp8().lumaVer, dspTables(best).deblock8.lumaVer);
}

}  // namespace
