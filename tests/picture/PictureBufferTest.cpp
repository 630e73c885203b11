/*
 * Checks the arithmetic that places three planes with margins in one allocation, and the buffers
 * that reach their samples through it. A layout is initialised first and gives offsets for the
 * frame and for two fields that step over every other row; buffers then bind memory, their own or
 * a caller's, against that layout. The helpers write a pattern into a view's visible samples and
 * compare the margins with it after padding. Buffers take the layout by pointer, so it is declared
 * before them and outlives them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "picture/PictureFrame.h"

using namespace h264;

TEST(PictureLayout, RejectsBadGeometry) {
  // Each entry breaks one argument and keeps the others valid: a zero height, a width of 40 that
  // is no multiple of 16, a final argument of 3, a margin of 31, a negative height.
  struct Case { int h, w, v, m, s; } bad[] = {
      {0, 176, 64, 32, 0}, {144, 40, 64, 32, 0}, {144, 176, 64, 32, 3}, {144, 176, 64, 31, 0}, {-16, 176, 64, 32, 0}};
  for (const auto& c : bad) {
    PictureLayout l;
    EXPECT_EQ(l.init(c.h, c.w, c.v, c.m, c.s), ErrFailed) << c.h << " " << c.w << " " << c.m << " " << c.s;
    EXPECT_FALSE(l.isInitialised());
  }
}

TEST(PictureLayout, GeometryOfQcif) {
  PictureLayout l;
  ASSERT_EQ(l.init(144, 176, 64, 32, 0), ErrOk);
  // The stride is 176 + 2 * 32 = 240. A chroma plane has half of each padded dimension, 120 by
  // 136, so 16320 samples.
  const int S = 240, C = (88 + 32) * (72 + 64);
  EXPECT_EQ(l.lumaStride(), S);
  EXPECT_EQ(l.lumaOrigin(), 64 * 240 + 32);
  EXPECT_EQ(l.chromaPlaneSize(), uint32_t(C));
  const PictureView& f = l.view(PicFrame);
  EXPECT_EQ(f.cbOrigin, 240 * 272 + 32 * 120 + 16);
  EXPECT_EQ(f.crOrigin, f.cbOrigin + C);
  // The application's frame buffer: 384 (W + 4)(H + 8) bytes for W x H macroblocks.
  EXPECT_EQ(l.allocationSize(), 384u * (11 + 4) * (9 + 8));
  const PictureView& t = l.view(PicTopField);
  const PictureView& b = l.view(PicBottomField);
  EXPECT_EQ(t.lumaStride, 2 * S);
  EXPECT_EQ(t.lumaHeight, 72);
  EXPECT_EQ(b.lumaOrigin, f.lumaOrigin + S);
  EXPECT_EQ(b.cbOrigin, f.cbOrigin + S / 2);
  EXPECT_EQ(b.crOrigin, f.crOrigin + S / 2);
  // f and b refer to views inside the layout, so this call moves their cur offsets. Row 2, column
  // 3 lies 32 rows and 48 samples in: 32 * 240 + 48 = 7728 past the frame origin.
  l.setMbPosition(2, 3, false);
  EXPECT_EQ(f.curLuma, f.lumaOrigin + 16 * (2 * S + 3));
  EXPECT_EQ(f.curCr, f.crOrigin + 8 * (2 * S / 2 + 3));
  EXPECT_EQ(b.curLuma, b.lumaOrigin + 16 * (2 * 2 * S + 3));
  l.setMbPosition(2, 3, true);  // field views take the halved row
  EXPECT_EQ(b.curLuma, b.lumaOrigin + 16 * (1 * 2 * S + 3));
  EXPECT_EQ(f.curLuma, f.lumaOrigin + 16 * (2 * S + 3));
}

// Views over an external 8-bit buffer (the application's frame): no copy, and the
// field views address alternate frame rows of every plane.
TEST(BytePictureFrame, FieldViewsOverExternalBuffer) {
  PictureLayout l;
  ASSERT_EQ(l.init(32, 48, 64, 32, 0), ErrOk);
  std::vector<uint8_t> mem(384 * (3 + 4) * (2 + 8));
  ASSERT_EQ(mem.size(), l.allocationSize());
  BytePictureFrame f;
  f.setLayout(&l);
  ASSERT_EQ(f.bindMemory(mem.data()), ErrOk);
  EXPECT_FALSE(f.frame().ownsMemory());
  EXPECT_EQ(f.top().samples(), mem.data());
  uint8_t* other = nullptr;
  EXPECT_EQ(f.frame().bind(other), ErrFailed);  // already bound
  BytePictureBuffer& fr = f.frame();
  for (int p = 0; p < 3; ++p) {
    auto plane = [&](BytePictureBuffer& v) { return p == 0 ? v.luma() : (p == 1 ? v.cb() : v.cr()); };
    const int stride = p ? fr.chromaStride() : fr.lumaStride();
    const int h = p ? 8 : 16;
    for (int y = 0; y < h; ++y) {
      // With the stride doubled, field row y is frame row 2y in the top view and 2y + 1 in the
      // bottom one. The luma values, 10..25 and 100..115, do not meet, so a sample from the wrong
      // field shows.
      plane(f.top())[y * (2 * stride) + 1] = uint8_t(10 + y);
      plane(f.bottom())[y * (2 * stride) + 1] = uint8_t(100 + y);
    }
    for (int y = 0; y < 2 * h; ++y)
      EXPECT_EQ(plane(fr)[y * stride + 1], (y & 1) ? 100 + y / 2 : 10 + y / 2) << p << " " << y;
  }
  f.release();
  EXPECT_FALSE(f.isBound());
}

namespace {

// Fills the visible area of every plane of a view with a position-dependent pattern.
template <typename Buf>
void fillPattern(Buf& v, int seed) {
  // Stride and size come from the view, so a field view writes only its own rows. The mask keeps
  // values in 0..255, which both sample types can hold.
  for (int p = 0; p < 3; ++p) {
    auto* o = p == 0 ? v.luma() : (p == 1 ? v.cb() : v.cr());
    const int s = p ? v.chromaStride() : v.lumaStride(), w = p ? v.width() / 2 : v.width(),
              h = p ? v.height() / 2 : v.height();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) o[y * s + x] = static_cast<std::remove_reference_t<decltype(o[0])>>((x * 7 + y * 13 + p * 50 + seed) & 0xFF);
  }
}

// Every sample within the padded area equals the visible sample at the clamped position.
template <typename Buf>
void expectPadded(Buf& v, const PictureLayout& l) {
  for (int p = 0; p < 3; ++p) {
    auto* o = p == 0 ? v.luma() : (p == 1 ? v.cb() : v.cr());
    const int s = p ? v.chromaStride() : v.lumaStride(), w = p ? v.width() / 2 : v.width(),
              h = p ? v.height() / 2 : v.height();
    const int m = p ? l.horizontalMargin() / 2 : l.horizontalMargin();
    const int n = p ? l.verticalPadding() / 2 : l.verticalPadding();
    for (int y = -n; y < h + n; ++y)
      for (int x = -m; x < w + m; ++x) {
        // In a plane 48 wide, x = -5 is compared with column 0 and x = 60 with column 47. In the
        // margin corners both coordinates clamp, so the corner sample repeats.
        const int cy = std::clamp(y, 0, h - 1), cx = std::clamp(x, 0, w - 1);
        ASSERT_EQ(o[y * s + x], o[cy * s + cx]) << "plane " << p << " x " << x << " y " << y;
      }
  }
}

}  // namespace

TEST(PictureBuffers, PadMarginsFrameAndFields) {
  PictureLayout l;
  ASSERT_EQ(l.init(32, 48, 64, 32, 0), ErrOk);
  BytePictureFrame f;
  f.setLayout(&l);
  ASSERT_EQ(f.bindMemory(), ErrOk);
  EXPECT_TRUE(f.frame().ownsMemory());
  fillPattern(f.frame(), 3);
  f.frame().padMargins();
  expectPadded(f.frame(), l);
  // Field padding reaches the full 64-row margin of the frame, each field repeating its own rows.
  fillPattern(f.top(), 1);
  fillPattern(f.bottom(), 9);
  f.top().padMargins();
  f.bottom().padMargins();
  // Checked only after both fields are padded, so that padding one field over the other's rows
  // would be caught.
  expectPadded(f.top(), l);
  expectPadded(f.bottom(), l);
  // 16-bit pictures, a 16x16 picture with margins 32 on every side.
  PictureLayout small;
  ASSERT_EQ(small.init(16, 16, 64, 32, 0), ErrOk);
  PictureBuffer pb(&small, PicFrame);
  int16_t* mem = nullptr;
  ASSERT_EQ(pb.bind(mem), ErrOk);
  EXPECT_EQ(mem[small.allocationSize() - 1], 222);
  fillPattern(pb, 5);
  // Set after the fill, which would overwrite it. -300 does not fit a byte, so finding it in the
  // margin corner shows that padding copies whole 16-bit samples.
  pb.luma()[0] = -300;
  pb.padMargins();
  expectPadded(pb, small);
  EXPECT_EQ(pb.luma()[-32 * pb.lumaStride() - 32], -300);
}

TEST(PictureBuffers, ByteCopyFromCopiesSideMarginsAndPads) {
  PictureLayout l;
  ASSERT_EQ(l.init(32, 48, 64, 32, 0), ErrOk);
  BytePictureBuffer a(&l, PicFrame), b(&l, PicFrame), top(&l, PicTopField);
  uint8_t* ma = nullptr;
  uint8_t* mb = nullptr;
  ASSERT_EQ(a.bind(ma), ErrOk);
  ASSERT_EQ(b.bind(mb), ErrOk);
  EXPECT_EQ(b.copyFrom(top), ErrFailed);  // unbound source
  fillPattern(a, 4);
  // b is not padded by the test, so its margins must come out of copyFrom alone; the side margins
  // it takes over have to be filled in a first.
  a.padMargins();
  ASSERT_EQ(b.copyFrom(a), ErrOk);
  const int n = l.verticalPadding();
  for (int y = -n; y < 32 + n; ++y)
    for (int x = -32; x < 48 + 32; ++x) ASSERT_EQ(b.luma()[y * b.lumaStride() + x], a.luma()[y * a.lumaStride() + x]);
  expectPadded(b, l);
}

TEST(PictureFrame, ThreeViewsShareOneAllocation) {
  PictureLayout l;
  ASSERT_EQ(l.init(32, 32, 64, 32, 0), ErrOk);
  PictureFrame pf;
  pf.setLayout(&l);
  ASSERT_EQ(pf.bindMemory(true), ErrOk);
  Picture& fr = pf.picture(PicFrame);
  Picture& bot = pf.picture(PicBottomField);
  EXPECT_EQ(fr.main().samples(), bot.main().samples());
  EXPECT_EQ(fr.second().samples(), pf.picture(PicTopField).second().samples());
  EXPECT_TRUE(bot.secondValid());
  EXPECT_EQ(bot.owner(), &pf);
  // As int16_t the value is negative, hence the unsigned comparison.
  EXPECT_EQ(uint16_t(fr.main().luma()[0]), 0x8080);
  bot.main().luma()[0] = 77;  // bottom field (0, 0) is frame (0, 1)
  EXPECT_EQ(fr.main().luma()[fr.main().lumaStride()], 77);
  pf.release();
  EXPECT_FALSE(fr.main().isBound());
  Picture lone;
  EXPECT_EQ(lone.bindMemory(false), ErrFailed);  // no layout
}
