#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "decoder/layers/IntraBorderExtension.h"
#include "decoder/layers/MbSampleBuffer.h"
#include "dsp/LoopFilter.h"
#include "picture/MbRecordStore.h"
#include "picture/PictureBuffer.h"

using namespace h264;

namespace {

// A plane as a 2-D array with a border: the model reads and writes it by picture coordinates.
struct Plane {
  int w, h;
  std::vector<int> v;
  Plane(int w_, int h_) : w(w_), h(h_), v(size_t(w_) * h_) {}
  int& at(int x, int y) { return v[size_t(y) * w + x]; }
};

// The extension of the n x n block at (bx, by) of a plane, written from the rules: for each
// quadrant the corner lies outside the block next to the quadrant, (dx, dy) points into it.
void modelExtend(Plane& p, int bx, int by, int n, uint32_t mask) {
  const Plane src = p;
  const int s = n / 2;
  const uint32_t vBit[4] = {1u << 0, 1u << 0, 1u << 4, 1u << 4};  // above, above, below, below
  const uint32_t hBit[4] = {1u << 6, 1u << 2, 1u << 6, 1u << 2};  // left, right, left, right
  const uint32_t kBit[4] = {1u << 7, 1u << 1, 1u << 5, 1u << 3};  // the corners
  for (int q = 0; q < 4; ++q) {
    const bool V = mask & vBit[q], H = mask & hBit[q], K = mask & kBit[q];
    const int dx = q & 1 ? -1 : 1, dy = q & 2 ? -1 : 1;
    const int cx = q & 1 ? bx + n : bx - 1, cy = q & 2 ? by + n : by - 1;
    auto out = [&](int u, int w) -> int& { return p.at(cx + dx * (u + 1), cy + dy * (w + 1)); };
    auto S = [&](int x, int y) { return const_cast<Plane&>(src).at(x, y); };
    std::vector<int> R(s + 1), C(s + 1);
    for (int i = 1; i <= s; ++i) {
      R[i] = S(cx + dx * i, cy);
      C[i] = S(cx, cy + dy * i);
    }
    R[0] = C[0] = K ? S(cx, cy) : (R[1] + C[1] + 1) >> 1;
    for (int w = 0; w < s; ++w)
      for (int u = 0; u < s; ++u) {
        if (V && H) {
          const int d = u - w;
          out(u, w) = d > 0 ? (R[d - 1] + 2 * R[d] + R[d + 1] + 2) >> 2
                            : d < 0 ? (C[-d - 1] + 2 * C[-d] + C[-d + 1] + 2) >> 2 : (C[1] + 2 * C[0] + R[1] + 2) >> 2;
        } else if (V) {
          out(u, w) = S(cx + dx * (u + 1), cy);
        } else if (H) {
          out(u, w) = S(cx, cy + dy * (w + 1));
        } else if (K) {
          out(u, w) = S(cx, cy);
        }
      }
  }
}

struct Pic {
  PictureLayout layout;
  PictureBuffer pic{&layout, PicFrame};
  Pic(int w, int h) {
    EXPECT_EQ(layout.init(h, w, 64, 32, 0), ErrOk);
    int16_t* m = nullptr;
    EXPECT_EQ(pic.bind(m), ErrOk);
    pic.clear();
  }
  int16_t* plane(int c) { return c == 0 ? pic.luma() : (c == 1 ? pic.cb() : pic.cr()); }
  int stride(int c) const { return c ? pic.chromaStride() : pic.lumaStride(); }
  // The visible plane with a one-sample border (margins), coordinates shifted by one.
  Plane get(int c) {
    const int sh = c ? 1 : 0;
    Plane p((pic.width() >> sh) + 2, (pic.height() >> sh) + 2);
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x) p.at(x, y) = plane(c)[(y - 1) * stride(c) + x - 1];
    return p;
  }
  void randomise(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int c = 0; c < 3; ++c) {
      const int sh = c ? 1 : 0;
      for (int y = -1; y <= pic.height() >> sh; ++y)
        for (int x = -1; x <= pic.width() >> sh; ++x) plane(c)[y * stride(c) + x] = int16_t(rng() % 256);
    }
  }
};

void expectSame(Pic& t, Plane (&want)[3]) {
  for (int c = 0; c < 3; ++c) {
    const Plane got = t.get(c);
    int bad = 0;
    for (int y = 1; y < got.h - 1 && bad < 5; ++y)
      for (int x = 1; x < got.w - 1 && bad < 5; ++x)
        if (const_cast<Plane&>(got).at(x, y) != want[c].at(x, y)) {
          ADD_FAILURE() << "plane " << c << " (" << x - 1 << ", " << y - 1 << ")";
          ++bad;
        }
  }
}

}  // namespace

// Every combination of neighbour bits on the middle macroblock of a 3 x 3 picture, and the
// neighbours that exist at the corners of the picture.
TEST(IntraBorderExtension, EveryNeighbourCombinationMatchesTheRules) {
  std::unique_ptr<IntraBorderExtension> ext;
  ASSERT_EQ(IntraBorderExtension::create(ext), ErrOk);
  struct Where {
    int row, col;
    uint32_t allowed;  // neighbours inside the picture
  } where[] = {{1, 1, 0xFF}, {0, 0, 0x1C}, {2, 2, 0xC1}, {0, 2, 0x70}, {2, 0, 0x07}};
  for (const Where& w : where)
    for (uint32_t mask = 0; mask < 256; ++mask) {
      if (mask & ~w.allowed) continue;
      SCOPED_TRACE(testing::Message() << w.row << "," << w.col << " mask " << mask);
      Pic t(48, 48);
      t.randomise(mask * 7 + w.row);
      Plane want[3] = {t.get(0), t.get(1), t.get(2)};
      modelExtend(want[0], 1 + 16 * w.col, 1 + 16 * w.row, 16, mask);
      for (int c = 1; c < 3; ++c) modelExtend(want[c], 1 + 8 * w.col, 1 + 8 * w.row, 8, mask);
      ASSERT_EQ(ext->extendMb(t.pic, w.row, w.col, mask), ErrOk);
      expectSame(t, want);
    }
}

// Only the left neighbour intra: the left quadrants repeat the left border sample in each row,
// the right ones stay. Above and left without the corner: the corner is the rounded average of
// the first above and the first left sample.
TEST(IntraBorderExtension, LeftOnlyAndAveragedCorner) {
  MbSampleBuffer mb;
  auto fill = [&] {
    for (int i = 0; i < MbSampleBuffer::Size; ++i) mb.s[i] = int16_t(i % 97);
  };
  fill();
  MbSampleBuffer before = mb;
  extendMbBuffer(mb, NbLeft);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(mb.luma()[y * 24 + x], x < 8 ? before.luma()[y * 24 - 1] : before.luma()[y * 24 + x]) << x << " " << y;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(mb.cb()[y * 24 + x], x < 4 ? before.cb()[y * 24 - 1] : before.cb()[y * 24 + x]);

  fill();
  mb.luma()[-25] = 250;  // the corner sample, not to be used
  mb.luma()[-24] = 11;   // first above
  mb.luma()[-1] = 20;    // first left
  before = mb;
  extendMbBuffer(mb, NbLeft | NbAbove);
  const int corner = (11 + 20 + 1) >> 1;
  EXPECT_EQ(mb.luma()[0], (20 + 2 * corner + 11 + 2) >> 2);
  EXPECT_EQ(mb.luma()[1], (corner + 2 * 11 + before.luma()[-23] + 2) >> 2);
  EXPECT_EQ(mb.luma()[24], (corner + 2 * 20 + before.luma()[23] + 2) >> 2);
  EXPECT_EQ(mb.luma()[8 + 24 * 5], before.luma()[8 - 24]);  // top-right: no right neighbour, columns repeat
  EXPECT_EQ(mb.luma()[8 + 24 * 8], before.luma()[8 + 24 * 8]);  // bottom-right: no neighbour at all
  // With the corner intra it is used as it is.
  fill();
  mb.luma()[-25] = 250;
  mb.luma()[-24] = 11;
  mb.luma()[-1] = 20;
  extendMbBuffer(mb, NbLeft | NbAbove | NbAboveLeft);
  EXPECT_EQ(mb.luma()[0], (20 + 2 * 250 + 11 + 2) >> 2);
}

TEST(IntraBorderExtension, RefusesMacroblocksOutsideThePicture) {
  IntraBorderExtension ext;
  Pic t(32, 32);
  EXPECT_EQ(ext.extendMb(t.pic, 2, 0, NbAbove), ErrFailed);
  EXPECT_EQ(ext.extendMb(t.pic, 0, -1, NbAbove), ErrFailed);
  PictureLayout l;
  PictureBuffer unbound(&l, PicFrame);
  EXPECT_EQ(ext.extendMb(unbound, 0, 0, NbAbove), ErrFailed);
}

// Through the loop filter's extension-only mode: every inter macroblock next to intra ones is
// extended from them; intra macroblocks and inter ones without intra neighbours stay.
TEST(IntraBorderExtension, RunByTheLoopFilter) {
  constexpr int W = 4, H = 3;
  const bool intra[H][W] = {{true, false, false, false}, {false, false, true, false}, {false, false, false, false}};
  MbRecordStore store;
  ASSERT_EQ(store.init(W, H), ErrOk);
  ASSERT_EQ(store.startPicture(PicFrame), ErrOk);
  ASSERT_EQ(store.initSlice(MbSliceSetup{}, MbAccessParse), ErrOk);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      MbContext* c = nullptr;
      ASSERT_EQ(store.getMbContext(y, x, c), ErrOk);
      store.record(y, x)->mode = intra[y][x] ? MbIntraNxN : Mb16x16;
    }
  Pic t(16 * W, 16 * H);
  t.randomise(99);
  Plane want[3] = {t.get(0), t.get(1), t.get(2)};
  const int dy[8] = {-1, -1, 0, 1, 1, 1, 0, -1}, dx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  int extended = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (intra[y][x]) continue;
      uint32_t mask = 0;
      for (int k = 0; k < 8; ++k) {
        const int ny = y + dy[k], nx = x + dx[k];
        if (ny >= 0 && nx >= 0 && ny < H && nx < W && intra[ny][nx]) mask |= 1u << k;
      }
      extended += mask != 0;
      modelExtend(want[0], 1 + 16 * x, 1 + 16 * y, 16, mask);
      for (int c = 1; c < 3; ++c) modelExtend(want[c], 1 + 8 * x, 1 + 8 * y, 8, mask);
    }
  ASSERT_EQ(extended, 9);
  LoopFilter* filter = nullptr;
  ASSERT_EQ(LoopFilter::create(filter), ErrOk);
  ASSERT_EQ(filter->init(), ErrOk);
  IntraBorderExtension ext;
  filter->setBorderExtension(&ext);
  filter->setFilterMode(12);  // extension only, so the intra samples stay as painted
  ASSERT_EQ(filter->filterLayerPicture(t.pic, &store, store, W, LoopFilterRefPics{}, false), ErrOk);
  filter->setFilterMode(0);
  expectSame(t, want);
  filter->uninit();
  filter->destroy();
}
