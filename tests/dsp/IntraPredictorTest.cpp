#include <gtest/gtest.h>

#include <random>

#include "dsp/IntraPredictor.h"

using namespace h264;

namespace {

constexpr int kS = 24, kOrigin = 36;

struct Fixture {
  int16_t buf[704];
  std::unique_ptr<IntraPredictor> ip;
  explicit Fixture(unsigned seed) {
    std::mt19937 rng(seed);
    for (auto& v : buf) v = static_cast<int16_t>(rng() % 256);
    EXPECT_EQ(IntraPredictor::create(ip), ErrOk);
  }
  int16_t* luma() { return buf + kOrigin; }
};

// Literal 4x4 formulas on P(x, y), x or y = -1 for the neighbours.
template <typename P>
int ref4x4(int mode, int x, int y, P p, bool leftOk, bool aboveOk) {
  switch (mode) {
    case 0: return p(x, -1);
    case 1: return p(-1, y);
    case 2: {
      int st = 0, sl = 0;
      for (int i = 0; i < 4; ++i) st += p(i, -1), sl += p(-1, i);
      return leftOk && aboveOk ? (st + sl + 4) >> 3 : leftOk ? (sl + 2) >> 2 : aboveOk ? (st + 2) >> 2 : 128;
    }
    case 3:
      return x == 3 && y == 3 ? (p(6, -1) + 3 * p(7, -1) + 2) >> 2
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
      return (p(-1, y - 1) + 2 * p(-1, y - 2) + p(-1, y - 3) + 2) >> 2;
    }
    case 6: {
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
  for (int avail = 0; avail < 256; avail += 17)
    for (int blk = 0; blk < 16; ++blk)
      for (int mode = 0; mode < 9; ++mode) {
        Fixture f(avail * 31 + blk * 9 + mode);
        f.ip->setAvailability(static_cast<uint8_t>(avail));
        int16_t* p = f.luma() + 4 * (blk & 3) + 4 * kS * (blk >> 2);
        int16_t ref[72 * 24];
        std::copy(f.buf, f.buf + 704, ref);
        const int16_t* rp = ref + (p - f.buf);
        const uint8_t fl = kBlockAvailability[blk < 8 ? avail & 15 : avail >> 4][blk & 7];
        auto P = [&](int x, int y) {
          if (y == -1 && x > 3 && (fl & kIntraAboveRightNA)) x = 3;  // above-right substitution
          return int(rp[y * kS + x]);
        };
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

  Fixture g(4);
  g.ip->setAvailability(0x00);
  int16_t* p = g.luma();
  auto P = [&](int x, int y) { return int(p[y * kS + x]); };
  // Top filtered values for vertical: p'[x] = (p[x-1] + 2p[x] + p[x+1] + 2) >> 2.
  int expect[8];
  for (int x = 0; x < 8; ++x) expect[x] = (P(x - 1, -1) + 2 * P(x, -1) + P(x + 1, -1) + 2) >> 2;
  ASSERT_EQ(g.ip->predictIntra8x8(p, kS, 0, 0, 0), ErrOk);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(p[y * kS + x], expect[x]);

  // Top-right 8x8 block: above-right samples 4..7 come from row 0, columns 16..19.
  Fixture h(5);
  h.ip->setAvailability(0x00);
  int16_t* q = h.luma() + 8;
  auto Q = [&](int x) { return x < 12 ? int(q[x - kS]) : int(q[x - 4]); };
  int t15 = (Q(14) + 3 * Q(15) + 2) >> 2;
  ASSERT_EQ(h.ip->predictIntra8x8(q, kS, 3, 2, 4), ErrOk);  // diagonal down-left
  EXPECT_EQ(q[7 * kS + 7], ((Q(13) + 2 * Q(14) + Q(15) + 2) >> 2) + 3 * t15 + 2 >> 2);
}

TEST(IntraPredictor, Intra16x16PlaneMatchesFormulaAndClips) {
  for (int trial = 0; trial < 20; ++trial) {
    Fixture f(10 + trial);
    int16_t* p = f.luma();
    if (trial == 0)  // steep gradient
      for (int i = -1; i < 16; ++i) p[i - kS] = static_cast<int16_t>(i < 8 ? 0 : 255), p[i * kS - 1] = p[i - kS];
    auto P = [&](int x, int y) { return int(p[y * kS + x]); };
    int H = 0, V = 0;
    for (int i = 0; i < 8; ++i) {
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
      const bool preferAbove = b == 1, preferLeft = b == 2;
      if ((b == 0 || b == 3) && left && above) e[b] = (sT(bx) + sL(by) + 4) >> 3;
      else if (preferAbove && above) e[b] = (sT(bx) + 2) >> 2;
      else if (preferLeft && left) e[b] = (sL(by) + 2) >> 2;
      else if (left) e[b] = (sL(by) + 2) >> 2;
      else e[b] = (sT(bx) + 2) >> 2;
    }
    f.ip->setAvailability(avail);
    ASSERT_EQ(f.ip->predictIntraChroma(cb, f.buf + 480, kS, 0), ErrOk);
    for (int b = 0; b < 4; ++b) EXPECT_EQ(cb[(4 * (b >> 1) + 1) * kS + 4 * (b & 1) + 2], e[b]) << int(avail);
  }
}
