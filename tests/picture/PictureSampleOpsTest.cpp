/*
 * Checks the sample arithmetic on whole pictures and on single macroblocks held in a working
 * buffer 24 samples wide. The fixture binds three 16-bit pictures and one 8-bit picture over one
 * shared layout, and setMbPosition on that layout selects the macroblock that the macroblock calls
 * then read or write. Expected values are mostly worked out from the formula that filled the
 * source, so a shifted block or swapped plane shows as a wrong number. The 16-bit side may hold
 * values outside 0..255; storing to 8 bits clips them.
 */
#include <gtest/gtest.h>

#include "decoder/layers/MbSampleBuffer.h"
#include "decoder/layers/PictureSampleOps.h"

using namespace h264;

namespace {

class SampleOpsTest : public ::testing::Test {
 protected:
  // Declared before the pictures, which take its address in their initialisers and must not
  // outlive it. SetUp gives it a size before the first bind.
  PictureLayout layout;
  PictureBuffer a{&layout, PicFrame}, b{&layout, PicFrame}, d{&layout, PicFrame};
  BytePictureBuffer bytes{&layout, PicFrame};

  void SetUp() override {
    ASSERT_EQ(layout.init(32, 48, 64, 32, 0), ErrOk);
    for (PictureBuffer* p : {&a, &b, &d}) {
      int16_t* m = nullptr;
      ASSERT_EQ(p->bind(m), ErrOk);
    }
    uint8_t* m = nullptr;
    ASSERT_EQ(bytes.bind(m), ErrOk);
  }
  // Calls f(sample, x, y, plane) over the visible area.
  template <typename Buf, typename F>
  static void each(Buf& v, F f) {
    // An ASSERT inside f returns from f alone, so the walk goes on after a mismatch.
    for (int p = 0; p < 3; ++p) {
      auto* o = p == 0 ? v.luma() : (p == 1 ? v.cb() : v.cr());
      const int s = p ? v.chromaStride() : v.lumaStride();
      for (int y = 0; y < (p ? v.height() / 2 : v.height()); ++y)
        for (int x = 0; x < (p ? v.width() / 2 : v.width()); ++x) f(o[y * s + x], x, y, p);
    }
  }
};

}  // namespace

TEST_F(SampleOpsTest, SubtractThenAddRestores) {
  each(a, [](int16_t& s, int x, int y, int p) { s = int16_t((x * 31 + y * 17 + p) % 256); });
  each(b, [](int16_t& s, int x, int y, int p) { s = int16_t(255 - (x * 11 + y * 3 * p) % 256); });
  // Both inputs lie in 0..255, so a difference needs a sign and nine bits: luma (0, 0) gives 0 -
  // 255 = -255.
  subtract(d, a, b);
  int lo = 0, hi = 0;
  each(d, [&](int16_t& s, int, int, int) { lo = std::min<int>(lo, s), hi = std::max<int>(hi, s); });
  EXPECT_GE(lo, -255);
  EXPECT_LE(hi, 255);
  EXPECT_LT(lo, 0);
  addFrom(d, b);
  each(d, [&](int16_t& s, int x, int y, int p) {
    ASSERT_EQ(s, int16_t((x * 31 + y * 17 + p) % 256)) << x << " " << y << " " << p;
  });
}

// One pass of addClipFrom is addFrom then clipTo8bit, the 16-bit wrap-around included; the
// margins stay as they were.
TEST_F(SampleOpsTest, AddClipIsAddThenClip) {
  // addFrom overwrites a, so the same input has to be written again before the one-pass form runs.
  // The 400 sits in the left margin, where a clip that went too far would turn it into 255.
  const auto fill = [&]() {
    each(a, [](int16_t& s, int x, int y, int p) { s = int16_t((x * 97 + y * 53 + p * 7) % 700 - 350); });
    each(b, [](int16_t& s, int x, int y, int p) {
      s = int16_t(x % 5 == 0 ? 32767 - y : (x * 13 - y * 29 + p * 101) % 600 - 200);
    });
    a.luma()[-1] = 400;
  };
  fill();
  addFrom(a, b);
  clipTo8bit(a);
  copyFrom(d, a);
  fill();
  addClipFrom(a, b);
  each(a, [&](int16_t& s, int x, int y, int p) {
    const int16_t* o = p == 0 ? d.luma() : (p == 1 ? d.cb() : d.cr());
    ASSERT_EQ(s, o[y * (p ? d.chromaStride() : d.lumaStride()) + x]) << x << " " << y << " " << p;
  });
  EXPECT_EQ(a.luma()[-1], 400);
  // Wrap-around before the clip: 300 + 32767 wraps to a negative value, clipped to 0.
  a.luma()[0] = 300;
  b.luma()[0] = 32767;
  addClipFrom(a, b);
  EXPECT_EQ(a.luma()[0], 0);
}

TEST_F(SampleOpsTest, ClipAndEightBitRoundTrip) {
  each(a, [](int16_t& s, int x, int, int) { s = int16_t(x % 3 == 0 ? -5 : (x % 3 == 1 ? 300 : x)); });
  a.luma()[-1] = -5;  // margins are not visible: left alone
  clipTo8bit(a);
  each(a, [](int16_t& s, int x, int, int p) { ASSERT_EQ(s, x % 3 == 0 ? 0 : (x % 3 == 1 ? 255 : x)) << p; });
  EXPECT_EQ(a.luma()[-1], -5);
  // Runs past both ends of a byte: x = 47, y = 0 gives 1880 and is stored as 255, x = 0, y = 31
  // gives -279 and is stored as 0.
  each(b, [](int16_t& s, int x, int y, int) { s = int16_t(x * 40 - y * 9); });
  ASSERT_EQ(storeTo8bit(b, bytes), ErrOk);
  each(bytes, [](uint8_t& s, int x, int y, int) { ASSERT_EQ(s, std::clamp(x * 40 - y * 9, 0, 255)); });
  bytes.padMargins();
  ASSERT_EQ(loadFrom8bit(d, bytes), ErrOk);
  // Goes over the whole allocation, because the load widens the margins along with the visible
  // samples.
  for (uint32_t i = 0; i < d.allocationSize(); ++i) ASSERT_EQ(d.samples()[i], bytes.samples()[i]) << i;
  BytePictureBuffer unbound(&layout, PicFrame);
  EXPECT_EQ(loadFrom8bit(d, unbound), ErrFailed);
  EXPECT_EQ(storeTo8bit(d, unbound), ErrFailed);
}

TEST_F(SampleOpsTest, BlockNonzeroLooksOnlyAtItsBlock) {
  setZero(a);
  // lumaMb follows this position. Row 1, column 1 has a macroblock to its left and one above,
  // which the last checks need.
  layout.setMbPosition(1, 1, false);
  int16_t* mb = a.lumaMb();
  const int s = a.lumaStride();
  // Nonzero samples around block 5 (x 4..7, y 4..7) but not inside.
  mb[3 * s + 4] = 1;
  mb[4 * s + 3] = 1;
  mb[8 * s + 7] = 1;
  mb[7 * s + 8] = 1;
  EXPECT_FALSE(blockNonzero(a, 5));
  // Blocks count in raster order, so the sample set at x 4, y 3 belongs to block 1.
  EXPECT_TRUE(blockNonzero(a, 1));
  mb[7 * s + 7] = -2;
  EXPECT_TRUE(blockNonzero(a, 5));
  // Left and above look 16 samples / 16 rows away.
  mb[1 * s + 1 - 16] = 4;
  EXPECT_TRUE(leftBlockNonzero(a, 0));
  EXPECT_FALSE(aboveBlockNonzero(a, 0));
  mb[-16 * s + 15] = 4;
  EXPECT_TRUE(aboveBlockNonzero(a, 3));
}

TEST(MbSampleBuffer, RegionsDisjointAndInside) {
  // Luma with its one-sample border, then each chroma block with its border.
  auto mark = [](int origin, int n, std::vector<int>& use, int id) {
    for (int y = -1; y <= n; ++y)
      for (int x = -1; x <= n; ++x) {
        const int i = origin + y * 24 + x;
        ASSERT_GE(i, 11);
        ASSERT_LT(i, 704);
        // use holds the id of the region that owns an element, 0 while it is free, so an overlap
        // fails at the first shared element.
        ASSERT_EQ(use[i], 0) << "element " << i << " used by " << use[i] << " and " << id;
        use[i] = id;
      }
  };
  std::vector<int> use(704, 0);
  mark(MbSampleBuffer::LumaOrigin, 16, use, 1);
  mark(MbSampleBuffer::CbOff, 8, use, 2);
  mark(MbSampleBuffer::CrOff, 8, use, 3);
  // The luma row above reaches x = 19.
  for (int x = 17; x < 20; ++x) EXPECT_EQ(use[MbSampleBuffer::LumaOrigin - 24 + x], 0);
}

TEST_F(SampleOpsTest, MbLoadStoreAndIntraNeighbours) {
  each(a, [](int16_t& s, int x, int y, int p) { s = int16_t(p * 1000 + y * 50 + x); });
  padMargins(a);  // macroblock (1, 1) is on the bottom row: its lower border is margin
  layout.setMbPosition(1, 1, false);
  MbSampleBuffer mb;
  mb.loadIntraNeighbours(a);
  const int16_t* l = mb.luma();
  // Only y is clamped: rows past 31 repeat the last one through the padding, while the largest x
  // asked for, 39, is still inside the 48-wide picture.
  auto lumaAt = [](int x, int y) { return int16_t(std::min(y, 31) * 50 + x); };  // picture coordinates
  for (int x = -1; x < 20; ++x) EXPECT_EQ(l[x - 24], lumaAt(16 + x, 15)) << x;
  // These four samples sit in row 0, just right of the macroblock: l[16] is picture (36, 15), so
  // 15 * 50 + 36 = 786.
  for (int x = 16; x < 20; ++x) EXPECT_EQ(l[x], lumaAt(16 + x + 4, 15)) << x;  // above-right 5..8
  for (int y = 0; y < 16; ++y) EXPECT_EQ(l[y * 24 - 1], lumaAt(15, 16 + y));
  for (int x = -1; x < 8; ++x) EXPECT_EQ(mb.cr()[x - 24], int16_t(2000 + 7 * 50 + 8 + x));
  for (int y = 0; y < 8; ++y) EXPECT_EQ(mb.cb()[y * 24 - 1], int16_t(1000 + (8 + y) * 50 + 7));

  MbSampleBuffer border;
  border.loadMbWithBorder(a);
  for (int y = -1; y <= 16; ++y)
    for (int x = -1; x <= 16; ++x) ASSERT_EQ(border.luma()[y * 24 + x], lumaAt(16 + x, 16 + y));
  for (int y = -1; y <= 8; ++y)
    for (int x = -1; x <= 8; ++x) ASSERT_EQ(border.cr()[y * 24 + x], int16_t(2000 + std::min(8 + y, 15) * 50 + 8 + x));

  // Store into another picture at macroblock (0, 2), then 8-bit with clipping.
  MbSampleBuffer src;
  src.setZero();
  EXPECT_TRUE(src.isZero());
  src.copyLuma(border);
  src.copyChroma(border);
  EXPECT_FALSE(src.isZero());
  setZero(b);
  layout.setMbPosition(0, 2, false);
  storeMb(b, src);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(b.luma()[y * b.lumaStride() + 32 + x], lumaAt(16 + x, 16 + y));
  EXPECT_EQ(b.luma()[31], 0);
  EXPECT_EQ(b.cb()[16], int16_t(1000 + 8 * 50 + 8));
  // One value inside the byte range and one below it. The sample after them is still 16 * 50 + 21
  // = 821, so the clip is checked at both ends.
  src.luma()[3] = 77;
  src.luma()[4] = -9;
  src.storeMb(bytes);
  EXPECT_EQ(bytes.cb()[16], 255);  // 1408 clipped
  EXPECT_EQ(bytes.luma()[32 + 3], 77);
  EXPECT_EQ(bytes.luma()[32 + 4], 0);
  EXPECT_EQ(bytes.luma()[32 + 5], 255);

  ByteMbSampleBuffer b8;
  b8.loadMb(bytes);
  MbSampleBuffer wide;
  wide.setZero();
  loadFrom8bitMb(wide, b8);
  EXPECT_EQ(wide.luma()[3], 77);
  EXPECT_EQ(wide.cr()[0], 255);
  // Partial copies and arithmetic.
  MbSampleBuffer part;
  part.setZero();
  part.copyLuma4x4(src, 6);  // x 8..11, y 4..7
  part.copyLuma8x8(src, 2);  // x 0..7, y 8..15
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool in = (y >= 4 && y < 8 && x >= 8 && x < 12) || (y >= 8 && x < 8);
      ASSERT_EQ(part.luma()[y * 24 + x], in ? src.luma()[y * 24 + x] : 0) << x << " " << y;
    }
  // Adding a macroblock and taking it away again must give back part as it was, in copied and in
  // zero blocks.
  part.addMb(src);
  part.subtractMb(src);
  EXPECT_EQ(part.luma()[4 * 24 + 8], src.luma()[4 * 24 + 8]);
  EXPECT_EQ(part.luma()[0], 0);
}
