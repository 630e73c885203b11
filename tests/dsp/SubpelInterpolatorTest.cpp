/*
 * Checks luma and chroma sub-sample interpolation against a slow reference computed in 64-bit
 * arithmetic. The tests fill planes with random or flat samples, hand the interpolator a pointer
 * to the undisplaced block plus a vector, and compare its output with the reference at the
 * displaced position. 16-bit luma has two modes, switched by setClipOutput: one must equal the
 * 8-bit result, the other keeps negative values and rounds them symmetrically.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dsp/SubpelInterpolator.h"

using namespace h264;

namespace {

// Reference picture with margins; samples read through G(x, y).
struct Plane {
  // The margin lets x and y run from -8 to 71; at and G add it, so (0, 0) lies at index 8 * 80 + 8
  // = 648.
  static constexpr int kW = 64, kH = 64, kPad = 8;
  std::vector<int32_t> v = std::vector<int32_t>((kW + 2 * kPad) * (kH + 2 * kPad));
  int stride() const { return kW + 2 * kPad; }
  int32_t& at(int x, int y) { return v[(y + kPad) * stride() + x + kPad]; }
  int32_t G(int x, int y) const { return v[(y + kPad) * (kW + 2 * kPad) + x + kPad]; }
};

// Divides by 2^s with halves rounded away from zero, so negative values mirror positive ones. With
// s = 5, 16 gives 1 and -16 gives -1, where a plain (v + 16) >> 5 would turn -16 into 0.
int64_t symRef(int64_t v, int s) {
  const int64_t h = int64_t(1) << (s - 1);
  return v >= 0 ? (v + h) >> s : -((h - v) >> s);
}
int64_t clip(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Sample at quarter position (4x + dx, 4y + dy), written per the standard's named samples.
int64_t refLuma(const Plane& p, int x, int y, int dx, int dy, bool sym) {
  // The taps 1, -5, 20, 20, -5, 1 sum to 32, so b1 and h1 are 32 times the sample scale and j1,
  // filtered twice, is 1024 times. The shifts by 5 and 10 undo that.
  auto b1 = [&](int xx, int yy) {
    return int64_t(p.G(xx - 2, yy)) - 5 * p.G(xx - 1, yy) + 20 * p.G(xx, yy) + 20 * p.G(xx + 1, yy) -
           5 * p.G(xx + 2, yy) + p.G(xx + 3, yy);
  };
  auto h1 = [&](int xx, int yy) {
    return int64_t(p.G(xx, yy - 2)) - 5 * p.G(xx, yy - 1) + 20 * p.G(xx, yy) + 20 * p.G(xx, yy + 1) -
           5 * p.G(xx, yy + 2) + p.G(xx, yy + 3);
  };
  auto j1 = [&](int xx, int yy) {  // horizontal 6-tap over the vertical intermediates
    return h1(xx - 2, yy) - 5 * h1(xx - 1, yy) + 20 * h1(xx, yy) + 20 * h1(xx + 1, yy) - 5 * h1(xx + 2, yy) +
           h1(xx + 3, yy);
  };
  auto half = [&](int64_t v) { return sym ? symRef(v, 5) : clip((v + 16) >> 5); };
  auto jj = [&](int xx, int yy) { return sym ? symRef(j1(xx, yy), 10) : clip((j1(xx, yy) + 512) >> 10); };
  auto avg = [](int64_t a, int64_t b) { return (a + b + 1) >> 1; };
  const int64_t G = p.G(x, y);
  // The modes differ in where they round. Clipped mode averages two samples that are already
  // rounded and clipped. Symmetric mode adds unrounded sums of equal scale and rounds once: 32 * G
  // matches b1, giving a shift of 6, and 32 * b1 matches j1, giving a shift of 11.
  switch (dy * 4 + dx) {
    case 0: return G;
    case 1: return sym ? symRef(b1(x, y) + 32 * G, 6) : avg(G, half(b1(x, y)));
    case 2: return half(b1(x, y));
    case 3: return sym ? symRef(b1(x, y) + 32 * p.G(x + 1, y), 6) : avg(p.G(x + 1, y), half(b1(x, y)));
    case 4: return sym ? symRef(h1(x, y) + 32 * G, 6) : avg(G, half(h1(x, y)));
    case 8: return half(h1(x, y));
    case 12: return sym ? symRef(h1(x, y) + 32 * p.G(x, y + 1), 6) : avg(p.G(x, y + 1), half(h1(x, y)));
    case 5: return sym ? symRef(b1(x, y) + h1(x, y), 6) : avg(half(b1(x, y)), half(h1(x, y)));
    case 7: return sym ? symRef(b1(x, y) + h1(x + 1, y), 6) : avg(half(b1(x, y)), half(h1(x + 1, y)));
    case 13: return sym ? symRef(b1(x, y + 1) + h1(x, y), 6) : avg(half(b1(x, y + 1)), half(h1(x, y)));
    case 15: return sym ? symRef(b1(x, y + 1) + h1(x + 1, y), 6) : avg(half(b1(x, y + 1)), half(h1(x + 1, y)));
    case 10: return jj(x, y);
    case 6: return sym ? symRef(j1(x, y) + 32 * b1(x, y), 11) : avg(half(b1(x, y)), jj(x, y));
    case 14: return sym ? symRef(j1(x, y) + 32 * b1(x, y + 1), 11) : avg(half(b1(x, y + 1)), jj(x, y));
    case 9: return sym ? symRef(j1(x, y) + 32 * h1(x, y), 11) : avg(half(h1(x, y)), jj(x, y));
    case 11: return sym ? symRef(j1(x, y) + 32 * h1(x + 1, y), 11) : avg(half(h1(x + 1, y)), jj(x, y));
  }
  return 0;
}

void fillPlane(Plane& p, std::mt19937& rng, int lo, int hi) {
  std::uniform_int_distribution<int> d(lo, hi);
  for (auto& s : p.v) s = d(rng);
}

}  // namespace

class LumaPositionTest : public ::testing::TestWithParam<int> {};

// Every quarter position and width, 8-bit and both 16-bit modes, on random and extreme samples.
TEST_P(LumaPositionTest, MatchesReferenceFormula) {
  const int pos = GetParam(), dx = pos & 3, dy = pos >> 2;
  std::unique_ptr<SubpelInterpolator> ip;
  ASSERT_EQ(SubpelInterpolator::create(ip), ErrOk);
  ASSERT_EQ(ip->init(), ErrOk);
  std::mt19937 rng(pos);
  for (int trial = 0; trial < 4; ++trial) {
    Plane p;
    const bool extremes = trial & 1;
    fillPlane(p, rng, 0, 255);
    // Parity turns the random values into 0 or 255, which pushes the 6-tap sums past both ends of
    // the 8-bit range (from -10 * 255 to 42 * 255 before the shift), so clipping is exercised.
    if (extremes)
      for (auto& s : p.v) s = (s & 1) ? 255 : 0;
    std::vector<uint8_t> ref8(p.v.begin(), p.v.end());
    Plane q;  // 16-bit layer plane: residual-like values whose 6-tap sums overflow 16 bits
    fillPlane(q, rng, extremes ? -2000 : -300, extremes ? 2000 : 300);
    std::vector<int16_t> ref16(q.v.begin(), q.v.end());
    std::vector<int16_t> ref16c(p.v.begin(), p.v.end());
    for (int width : {4, 8, 16}) {
      // Width 8 gets height 4, so a block that isn't square is covered too.
      const int height = width == 8 ? 4 : width;
      const int bx = 20, by = 24;
      // The whole-sample part runs from -1 to 2 in x and from 1 to -2 in y over the four trials.
      // The arithmetic shift below rounds down: trial 0 with dx 3 gives mvx -1, which is sample -1
      // plus 3 quarters.
      const int mvx = 4 * (trial - 1) + dx, mvy = 4 * (1 - trial) + dy;
      const int ix = bx + (mvx >> 2), iy = by + (mvy >> 2);
      const uint32_t mv = SubpelInterpolator::packMv(mvx, mvy);
      // Points at the block before displacement; the interpolator must add the whole-sample part
      // of the vector itself.
      const int off = (by + Plane::kPad) * p.stride() + bx + Plane::kPad;
      uint8_t d8[16 * 24];
      int16_t d16[16 * 24], d16c[16 * 24];
      ASSERT_EQ(ip->interpLuma8(d8, 24, ref8.data() + off, p.stride(), mv, width, height), ErrOk);
      // The mode stays set between calls, so it is chosen before each 16-bit call. The 8-bit
      // results must be clipped even in later rounds, which start with the flag false.
      ip->setClipOutput(true);
      ASSERT_EQ(ip->interpLuma16(d16c, 24, ref16c.data() + off, p.stride(), mv, width, height), ErrOk);
      ip->setClipOutput(false);
      ASSERT_EQ(ip->interpLuma16(d16, 24, ref16.data() + off, p.stride(), mv, width, height), ErrOk);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const int64_t e8 = refLuma(p, ix + x, iy + y, dx, dy, false);
          ASSERT_EQ(d8[y * 24 + x], e8) << "pos " << pos << " w " << width << " at " << x << "," << y;
          ASSERT_EQ(d16c[y * 24 + x], e8) << "pos " << pos << " w " << width;
          ASSERT_EQ(d16[y * 24 + x], refLuma(q, ix + x, iy + y, dx, dy, true)) << "pos " << pos << " w " << width;
        }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllPositions, LumaPositionTest, ::testing::Range(0, 16));

// A flat area must come back unchanged at all 16 positions, since the filters have unit gain after
// the shift: 32 * -37 = -1184, and -((1184 + 16) >> 5) is -37. With clipping it would become 0.
TEST(SubpelInterpolator, UnclippedModeKeepsNegativeFlatArea) {
  std::unique_ptr<SubpelInterpolator> ip;
  ASSERT_EQ(SubpelInterpolator::create(ip), ErrOk);
  ASSERT_EQ(ip->init(), ErrOk);
  ip->setClipOutput(false);
  std::vector<int16_t> plane(40 * 40, -37);
  int16_t d[16 * 24];
  for (int pos = 0; pos < 16; ++pos) {
    ASSERT_EQ(ip->interpLuma16(d, 24, plane.data() + 12 * 40 + 12, 40, SubpelInterpolator::packMv(pos & 3, pos >> 2),
                               16, 16),
              ErrOk);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(d[y * 24 + x], -37) << pos;
  }
}

TEST(SubpelInterpolator, ChromaMatchesBilinearFormula) {
  std::unique_ptr<SubpelInterpolator> ip;
  ASSERT_EQ(SubpelInterpolator::create(ip), ErrOk);
  ASSERT_EQ(ip->init(), ErrOk);
  std::mt19937 rng(7);
  Plane p, q;
  fillPlane(p, rng, 0, 255);
  fillPlane(q, rng, -32768, 32767);  // weighted sums need far more than 16 bits
  std::vector<uint8_t> r8(p.v.begin(), p.v.end());
  std::vector<int16_t> r16(q.v.begin(), q.v.end());
  const int off = (10 + Plane::kPad) * p.stride() + 10 + Plane::kPad;
  // Chroma vectors count eighths of a sample. The range -9 to 9 covers all eight fractions with
  // both signs and crosses whole samples: -9 splits into sample -2 and fraction 7.
  for (int mvy = -9; mvy <= 9; ++mvy)
    for (int mvx = -9; mvx <= 9; ++mvx)
      for (int width : {2, 4, 8}) {
        uint8_t d8[8 * 24];
        int16_t d16[8 * 24];
        ASSERT_EQ(ip->interpChroma8(d8, 24, r8.data() + off, p.stride(), mvx, mvy, width, width), ErrOk);
        ASSERT_EQ(ip->interpChroma16(d16, 24, r16.data() + off, p.stride(), mvx, mvy, width, width), ErrOk);
        const int fx = mvx & 7, fy = mvy & 7, ix = 10 + (mvx >> 3), iy = 10 + (mvy >> 3);
        for (int y = 0; y < width; ++y)
          for (int x = 0; x < width; ++x) {
            // The four weights sum to 64, hence the shift by 6. The result is a weighted mean of
            // its inputs, so it stays within their range and needs no clipping.
            auto w = [&](const Plane& s) {
              return int64_t(8 - fx) * (8 - fy) * s.G(ix + x, iy + y) + int64_t(fx) * (8 - fy) * s.G(ix + x + 1, iy + y) +
                     int64_t(8 - fx) * fy * s.G(ix + x, iy + y + 1) + int64_t(fx) * fy * s.G(ix + x + 1, iy + y + 1);
            };
            ASSERT_EQ(d8[y * 24 + x], (w(p) + 32) >> 6);
            ASSERT_EQ(d16[y * 24 + x], static_cast<int16_t>(symRef(w(q), 6)));
          }
      }
}

TEST(SubpelInterpolator, RejectsUnsupportedWidth) {
  std::unique_ptr<SubpelInterpolator> ip;
  ASSERT_EQ(SubpelInterpolator::create(ip), ErrOk);
  ASSERT_EQ(ip->init(), ErrOk);
  uint8_t buf[64 * 64] = {};
  // Each width is valid only for the other plane type: 2 is tested above for chroma and 16 for
  // luma.
  EXPECT_EQ(ip->interpLuma8(buf, 24, buf + 32 * 64 + 16, 64, 0, 2, 4), ErrFailed);
  EXPECT_EQ(ip->interpChroma8(buf, 24, buf + 32 * 64 + 16, 64, 0, 0, 16, 4), ErrFailed);
}
