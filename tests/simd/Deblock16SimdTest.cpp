#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "SimdTestUtil.h"
#include "dsp/DeblockTables.h"

namespace {

using namespace h264;

int uni(std::mt19937& rng, int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); }

int randomAlpha(std::mt19937& rng) {
  const int r = uni(rng, 0, 9);
  return r < 7 ? uni(rng, 0, 255) : r < 9 ? uni(rng, -300, 5000) : std::numeric_limits<int>::max();
}
int randomBeta(std::mt19937& rng) { return uni(rng, 0, 9) ? uni(rng, 0, 18) : uni(rng, -300, 5000); }
int8_t randomTc0(std::mt19937& rng) {
  const int r = uni(rng, 0, 9);
  return static_cast<int8_t>(r == 0 ? -1 : r == 1 ? uni(rng, -128, 127) : uni(rng, 0, 25));
}

// Sample fills of the plane: layer-like values 0..255, wide values around the range the vector
// arithmetic is exact for, the int16 extremes, and a plane mostly in 0..255 with a few extremes
// (a single outlier must send the whole edge to the portable path).
int16_t sample(std::mt19937& rng, int mode) {
  constexpr int kMin = std::numeric_limits<int16_t>::min(), kMax = std::numeric_limits<int16_t>::max();
  switch (mode) {
    case 0: return static_cast<int16_t>(uni(rng, 0, 255));
    case 1: return static_cast<int16_t>(uni(rng, -2049, 2048));
    case 2: return static_cast<int16_t>(uni(rng, 0, 1) ? kMax : kMin);
    case 3: return static_cast<int16_t>(uni(rng, kMin, kMax));
    default: return static_cast<int16_t>(uni(rng, 0, 199) ? uni(rng, 0, 255) : (uni(rng, 0, 1) ? kMax : kMin));
  }
}

// A sample just outside the exact range, far beyond it, or 32768 from `near` (a difference that
// wraps to -32768 in 16 bits, whose absolute value is negative there).
int16_t outlier(std::mt19937& rng, int near) {
  const int wrapped = near >= 0 ? near - 32768 : near + 32768;
  const int v[] = {-2049, 2048, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max(), wrapped};
  return static_cast<int16_t>(v[uni(rng, 0, 4)]);
}

// One line across the edge at q0 whose differences straddle alpha and beta, so every branch of
// the filters is taken; `base` shifts it anywhere in the exact range and just past it.
void writeLine(int16_t* q, ptrdiff_t across, std::mt19937& rng, int alpha, int beta, int base) {
  const int a = std::clamp(alpha, 0, 300), b = std::clamp(beta, 0, 300);
  int v[8];
  v[3] = base + uni(rng, 0, 255);
  v[4] = v[3] + uni(rng, -a - 2, a + 2);
  v[2] = v[3] + uni(rng, -b - 1, b + 1);
  v[5] = v[4] + uni(rng, -b - 1, b + 1);
  v[1] = v[3] + uni(rng, -b - 1, b + 1);
  v[6] = v[4] + uni(rng, -b - 1, b + 1);
  v[0] = v[1] + uni(rng, -20, 20);
  v[7] = v[6] + uni(rng, -20, 20);
  for (int i = 0; i < 8; ++i) q[(i - 4) * across] = static_cast<int16_t>(std::clamp(v[i], -32768, 32767));
}

enum class Form { Normal, Strong, NormalPair, StrongPair };

struct Kernel {
  const char* name;
  bool luma, vertical;
  Form form;
};

const Kernel kKernels[] = {
    {"lumaVer", true, true, Form::Normal},
    {"lumaHor", true, false, Form::Normal},
    {"lumaVerStrong", true, true, Form::Strong},
    {"lumaHorStrong", true, false, Form::Strong},
    {"chromaVer", false, true, Form::Normal},
    {"chromaHor", false, false, Form::Normal},
    {"chromaVerStrong", false, true, Form::Strong},
    {"chromaHorStrong", false, false, Form::Strong},
    {"chromaVerPair", false, true, Form::NormalPair},
    {"chromaHorPair", false, false, Form::NormalPair},
    {"chromaVerStrongPair", false, true, Form::StrongPair},
    {"chromaHorStrongPair", false, false, Form::StrongPair},
};

using D = DeblockDsp<int16_t>;

void run(const D& d, int k, int16_t* cb, int16_t* cr, ptrdiff_t s, const int alpha[2], const int beta[2],
         const int8_t tc0[2][4]) {
  const D::Normal normal[] = {d.lumaVer, d.lumaHor, nullptr, nullptr, d.chromaVer, d.chromaHor};
  const D::Strong strong[] = {nullptr, nullptr, d.lumaVerStrong, d.lumaHorStrong,
                              nullptr, nullptr, d.chromaVerStrong, d.chromaHorStrong};
  switch (kKernels[k].form) {
    case Form::Normal: normal[k](cb, s, alpha[0], beta[0], tc0[0]); break;
    case Form::Strong: strong[k](cb, s, alpha[0], beta[0]); break;
    case Form::NormalPair:
      (kKernels[k].vertical ? d.chromaVerPair : d.chromaHorPair)(cb, cr, s, alpha, beta, tc0);
      break;
    case Form::StrongPair:
      (kKernels[k].vertical ? d.chromaVerStrongPair : d.chromaHorStrongPair)(cb, cr, s, alpha, beta);
      break;
  }
}

TEST(Deblock16Simd, EveryEdgeFilterMatchesPortable) {
  const D& portable = deblockDsp16();
  std::mt19937 rng(29);
  for (SimdLevel level : simdtest::simdLevels()) {
    const D& simd = dspTables(level).deblock16;
    for (int k = 0; k < 12; ++k) {
      const Kernel& kn = kKernels[k];
      const int lines = kn.luma ? 16 : 8;
      for (int trial = 0; trial < 1500; ++trial) {
        const int stride = 32 + uni(rng, 0, 40), offset = uni(rng, 0, 15);
        const int alpha[2] = {randomAlpha(rng), randomAlpha(rng)}, beta[2] = {randomBeta(rng), randomBeta(rng)};
        int8_t tc0[2][4];
        for (auto& row : tc0)
          for (auto& t : row) t = randomTc0(rng);
        const int mode = trial % 7;
        std::vector<int16_t> a(64 * stride + 16);
        for (auto& x : a) x = sample(rng, mode >= 5 ? 0 : mode);
        int16_t* cb = a.data() + 8 * stride + 8 + offset;
        int16_t* cr = cb + 32 * stride;
        const ptrdiff_t across = kn.vertical ? 1 : stride, along = kn.vertical ? stride : 1;
        if (mode == 0 || mode >= 5) {
          // Edge-like lines; mode 5 shifts them through the whole exact range and past its ends.
          const int base = mode == 5 ? uni(rng, -2100, 2100) : 0;
          for (int i = 0; i < lines; ++i) {
            writeLine(cb + i * along, across, rng, alpha[0], beta[0], base);
            writeLine(cr + i * along, across, rng, alpha[1], beta[1], base);
          }
        }
        if (mode == 6) {
          // One outlier at any tap p3..q3 of one line of either edge: in a tap a filter reads it
          // sends the edge to the portable path, in one it does not read it must stay as it was.
          int16_t* e = (uni(rng, 0, 1) ? cr : cb) + uni(rng, 0, lines - 1) * along;
          const int tap = uni(rng, -4, 3);
          e[tap * across] = outlier(rng, e[(tap < 0 ? -1 : 0) * across]);
        }
        std::vector<int16_t> b = a;
        run(portable, k, cb, cr, stride, alpha, beta, tc0);
        run(simd, k, b.data() + (cb - a.data()), b.data() + (cr - a.data()), stride, alpha, beta, tc0);
        ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(int16_t)))
            << kn.name << " at " << simdtest::levelName(level) << " trial " << trial << " alpha " << alpha[0]
            << " beta " << beta[0];
      }
    }
  }
}

// Every threshold pair of the tables (indexA, indexB 0..51) with every bS: bS 4 by the strong
// filters, bS 0..3 mixed over the segments of the normal ones, Cr with thresholds of its own.
TEST(Deblock16Simd, EveryTableThresholdMatchesPortable) {
  const D& portable = deblockDsp16();
  std::mt19937 rng(31);
  constexpr int kStride = 40;
  for (SimdLevel level : simdtest::simdLevels()) {
    const D& simd = dspTables(level).deblock16;
    for (int k = 0; k < 12; ++k) {
      const Kernel& kn = kKernels[k];
      const int lines = kn.luma ? 16 : 8;
      const ptrdiff_t across = kn.vertical ? 1 : kStride, along = kn.vertical ? kStride : 1;
      for (int indexA = 0; indexA < 52; ++indexA)
        for (int indexB = 0; indexB < 52; ++indexB) {
          const int indexACr = uni(rng, 0, 51), indexBCr = uni(rng, 0, 51);
          const int alpha[2] = {kDeblockAlpha[indexA], kDeblockAlpha[indexACr]};
          const int beta[2] = {kDeblockBeta[indexB], kDeblockBeta[indexBCr]};
          int8_t tc0[2][4];
          for (int seg = 0; seg < 4; ++seg) {
            const int bs = uni(rng, 0, 3);
            tc0[0][seg] = static_cast<int8_t>(bs ? kDeblockTc0[indexA][bs - 1] : -1);
            tc0[1][seg] = static_cast<int8_t>(bs ? kDeblockTc0[indexACr][bs - 1] : -1);
          }
          // Layer-like samples, or edges anywhere in the exact range.
          const int base = (indexA + indexB) % 2 ? 0 : uni(rng, -2048, 1792);
          std::vector<int16_t> a(48 * kStride, 0);
          int16_t* cb = a.data() + 4 * kStride + 4;
          int16_t* cr = cb + 22 * kStride;
          for (int i = 0; i < lines; ++i) {
            writeLine(cb + i * along, across, rng, alpha[0], beta[0], base);
            writeLine(cr + i * along, across, rng, alpha[1], beta[1], base);
          }
          std::vector<int16_t> b = a;
          run(portable, k, cb, cr, kStride, alpha, beta, tc0);
          run(simd, k, b.data() + (cb - a.data()), b.data() + (cr - a.data()), kStride, alpha, beta, tc0);
          ASSERT_EQ(a, b) << kn.name << " at " << simdtest::levelName(level) << " indexA " << indexA << " indexB "
                          << indexB;
        }
    }
  }
}

TEST(Deblock16Simd, SelectedTableFollowsTheLevel) {
  const SimdLevel best = simdLevel();
  setSimdLevel(SimdLevel::Portable);
  EXPECT_EQ(selectedDeblockDsp16().lumaVer, deblockDsp16().lumaVer);
  EXPECT_EQ(selectedDeblockDsp16().chromaHorStrongPair, deblockDsp16().chromaHorStrongPair);
  setSimdLevel(best);
  EXPECT_EQ(selectedDeblockDsp16().lumaVer, dspTables(best).deblock16.lumaVer);
}

}  // namespace
