/*
 * Runs the sub-sample interpolation and averaging kernels of each SIMD level beside the portable
 * ones on the same random samples and requires equal destination buffers, byte for byte. The
 * interpolation tests take their kernels straight from dspTables(level), while the averaging and
 * forced-level tests set the level in use and then call init() on a component, which is when it
 * picks its kernels. That order matters: a level set after init() is not seen until the next
 * init(). Where simdLevels() is empty, the level loops do nothing and those tests pass without a
 * comparison.
 */
#include <gtest/gtest.h>

#include "SimdTestUtil.h"

namespace {

using namespace h264;

// Rows and columns kept around the source block on each side, because interpolation reads beyond
// it: the six-tap luma filter of H.264 needs 2 samples before and 3 after.
constexpr int kMargin = 8;

// One block through a level's kernel and the portable one, on identical random planes with a
// random alignment offset; the whole destination (with guard samples) must match.
struct Case {
  // stride must hold the width, both margins and the offset. The same offset, 0 to 15, shifts the
  // source and both destinations.
  int width, height, stride, dstStride, offset;
};

// run is called once with both destinations and must write the tested kernel's block to the first
// and the portable one's to the second.
template <typename Run>
void compareBlock(const Case& c, std::mt19937& rng, int mode, Run run) {
  // The 64 spare bytes leave room for the offset in the last row. With height 16 and stride 48 the
  // plane has 32 * 48 + 64 = 1600 bytes and the block starts at 8 * 48 + 8 + offset.
  std::vector<uint8_t> ref((c.height + 2 * kMargin) * c.stride + 64);
  simdtest::fill(ref, rng, mode);
  const uint8_t* src = ref.data() + kMargin * c.stride + kMargin + c.offset;
  // The block starts one row and one column in, with a spare row below. Both copies begin with the
  // same random samples, so a write outside the block shows up as a difference.
  std::vector<uint8_t> a((c.height + 2) * c.dstStride + 64), b;
  simdtest::fill(a, rng, 0);
  b = a;
  uint8_t* da = a.data() + c.dstStride + 1 + c.offset;
  uint8_t* db = b.data() + c.dstStride + 1 + c.offset;
  run(da, db, src);
  // A failed ASSERT leaves just this function, so the caller's loops go on to the next case.
  ASSERT_EQ(a, b);
}

TEST(SubpelSimd, LumaMatchesPortableAtEveryPosition) {
  const SubpelKernels& p = portableSubpelKernels();
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> off(0, 15), extra(0, 40);
  for (SimdLevel level : simdtest::simdLevels()) {
    const SubpelKernels& s = dspTables(level).subpel;
    for (int pos = 0; pos < 16; ++pos)
      for (int wi = 0; wi < 3; ++wi)
        for (int h = 1; h <= 16; ++h)
          for (int mode = 0; mode < 4; ++mode) {
            const int w = 4 << wi;
            // A 16 wide block at offset 15 covers columns 23 to 38 of at least 48, so 9 columns
            // stay free on its right. Braced initialisers run left to right, which fixes the order
            // of the draws from rng.
            const Case c{w, h, w + 2 * kMargin + 16 + extra(rng), w + 2 + extra(rng), off(rng)};
            SCOPED_TRACE(simdtest::levelName(level) + " pos " + std::to_string(pos) + " w " + std::to_string(w) +
                         " h " + std::to_string(h) + " mode " + std::to_string(mode));
            compareBlock(c, rng, mode, [&](uint8_t* da, uint8_t* db, const uint8_t* src) {
              s.luma8[pos][wi](da, c.dstStride, src, c.stride, h);
              p.luma8[pos][wi](db, c.dstStride, src, c.stride, h);
            });
          }
  }
}

TEST(SubpelSimd, ChromaMatchesPortableAtEveryFraction) {
  const SubpelKernels& p = portableSubpelKernels();
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> off(0, 15), extra(0, 40);
  for (SimdLevel level : simdtest::simdLevels()) {
    const SubpelKernels& s = dspTables(level).subpel;
    for (int dx = 0; dx < 8; ++dx)
      for (int dy = 0; dy < 8; ++dy)
        for (int wi = 0; wi < 3; ++wi)
          for (int h = 1; h <= 8; ++h)
            for (int mode = 0; mode < 4; ++mode) {
              const int w = 2 << wi;
              const Case c{w, h, w + 2 * kMargin + 16 + extra(rng), w + 2 + extra(rng), off(rng)};
              SCOPED_TRACE(simdtest::levelName(level) + " d " + std::to_string(dx) + "," + std::to_string(dy) +
                           " w " + std::to_string(w) + " h " + std::to_string(h));
              compareBlock(c, rng, mode, [&](uint8_t* da, uint8_t* db, const uint8_t* src) {
                s.chroma8[wi](da, c.dstStride, src, c.stride, h, dx, dy);
                p.chroma8[wi](db, c.dstStride, src, c.stride, h, dx, dy);
              });
            }
  }
}

// Cb and Cr in one call equal each plane through the portable single-plane kernel; the planes
// are filled differently and lie at different alignments.
TEST(SubpelSimd, ChromaPairMatchesPortableAtEveryFraction) {
  const SubpelKernels& p = portableSubpelKernels();
  std::mt19937 rng(13);
  std::uniform_int_distribution<int> off(0, 15), extra(0, 40);
  for (SimdLevel level : simdtest::simdLevels()) {
    const SubpelKernels& s = dspTables(level).subpel;
    for (int dx = 0; dx < 8; ++dx)
      for (int dy = 0; dy < 8; ++dy)
        for (int wi = 0; wi < 3; ++wi)
          for (int h = 1; h <= 8; ++h)
            for (int mode = 0; mode < 4; ++mode) {
              const int w = 2 << wi, ss = w + 2 * kMargin + 16 + extra(rng), ds = w + 2 + extra(rng);
              SCOPED_TRACE(simdtest::levelName(level) + " d " + std::to_string(dx) + "," + std::to_string(dy) +
                           " w " + std::to_string(w) + " h " + std::to_string(h));
              std::vector<uint8_t> cb((h + 2 * kMargin) * ss + 64), cr(cb.size());
              simdtest::fill(cb, rng, mode);
              // fill takes the mode modulo 4, so mode 3 gives Cr the uniform fill of mode 0.
              simdtest::fill(cr, rng, mode + 1);
              const uint8_t* scb = cb.data() + kMargin * ss + kMargin + off(rng);
              const uint8_t* scr = cr.data() + kMargin * ss + kMargin + off(rng);
              std::vector<uint8_t> aCb((h + 2) * ds + 64), aCr(aCb.size());
              simdtest::fill(aCb, rng, 0);
              simdtest::fill(aCr, rng, 0);
              std::vector<uint8_t> bCb = aCb, bCr = aCr;
              // Each plane has its own offset past the guard row and column, but one stride serves
              // both, as the pair kernel takes a single destination stride.
              const int oCb = ds + 1 + off(rng), oCr = ds + 1 + off(rng);
              s.chromaPair8[wi](aCb.data() + oCb, aCr.data() + oCr, ds, scb, scr, ss, h, dx, dy);
              p.chroma8[wi](bCb.data() + oCb, ds, scb, ss, h, dx, dy);
              p.chroma8[wi](bCr.data() + oCr, ds, scr, ss, h, dx, dy);
              ASSERT_EQ(aCb, bCb);
              ASSERT_EQ(aCr, bCr);
            }
  }
}

// The interpolator and the weighted prediction pick their kernels from the level in use.
TEST(SubpelSimd, ForcedLevelReachesTheComponents) {
  const SimdLevel best = detectedSimdLevel();
  std::unique_ptr<SubpelInterpolator> ip;
  ASSERT_EQ(SubpelInterpolator::create(ip), ErrOk);
  EXPECT_EQ(setSimdLevel(SimdLevel::Portable), SimdLevel::Portable);
  ASSERT_EQ(ip->init(), ErrOk);
  EXPECT_EQ(ip->kernels().luma8[5][1], portableSubpelKernels().luma8[5][1]);
  // The request is capped at what the CPU runs, so the expected result is best and not Avx2. This
  // also leaves the level at best for whatever runs next.
  EXPECT_EQ(setSimdLevel(SimdLevel::Avx2), best);
  ASSERT_EQ(ip->init(), ErrOk);
  EXPECT_EQ(ip->kernels().luma8[5][1], dspTables(best).subpel.luma8[5][1]);
}

// The portable object is initialised once, while the level is Portable, and must not be
// initialised again after the loop raises the level. The other object is initialised anew for each
// level.
TEST(AverageSimd, MatchesPortableForEveryWidth) {
  const SimdLevel best = detectedSimdLevel();
  std::unique_ptr<WeightedPrediction> portable, simd;
  ASSERT_EQ(WeightedPrediction::create(portable), ErrOk);
  ASSERT_EQ(WeightedPrediction::create(simd), ErrOk);
  setSimdLevel(SimdLevel::Portable);
  ASSERT_EQ(portable->init(), ErrOk);
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> off(0, 15), extra(0, 40);
  for (SimdLevel level : simdtest::simdLevels()) {
    setSimdLevel(level);
    ASSERT_EQ(simd->init(), ErrOk);
    for (int w : {2, 4, 8, 16})
      for (int h = 1; h <= 16; ++h)
        for (int mode = 0; mode < 4; ++mode) {
          // The kernel index is w / 2 - 1, so widths 2, 4, 8 and 16 use entries 0, 1, 3 and 7.
          // Either stride may equal the width, which leaves no gap between rows.
          const int i = w / 2 - 1, ds = w + extra(rng), ss = w + extra(rng);
          std::vector<uint8_t> src(h * ss + 32), a(h * ds + 32);
          simdtest::fill(src, rng, mode);
          simdtest::fill(a, rng, mode + 1);
          std::vector<uint8_t> b = a;
          const int o = off(rng);
          simd->m_apAverage8[i](a.data() + o, ds, src.data() + o, ss, h);
          portable->m_apAverage8[i](b.data() + o, ds, src.data() + o, ss, h);
          ASSERT_EQ(a, b) << simdtest::levelName(level) << " w " << w << " h " << h;
        }
  }
  setSimdLevel(best);
}

}  // namespace
