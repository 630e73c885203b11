/*
 * Checks motion-compensated prediction sample by sample against a slow model computed straight
 * from the interpolation formulas. The fixture fills two small reference pictures with repeatable
 * noise, wires a macroblock record and its context to motion data it owns, and sets up the
 * compensator. A test then sets up the slice, writes mode, reference indices and vectors into that
 * record, runs a prediction and compares the result with the model, which reads the same motion
 * records. Further cases compare 16-bit output with 8-bit output, look for writes outside the
 * macroblock, and cover a refused mode and prediction between fields of opposite parity.
 */
#include <gtest/gtest.h>

#include <string>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "decoder/layers/MbSampleBuffer.h"
#include "decoder/layers/PictureSampleOps.h"
#include "dsp/MotionCompensator.h"
#include "dsp/SubpelInterpolator.h"
#include "dsp/WeightedPrediction.h"
#include "picture/PictureFrame.h"

using namespace h264;

namespace {

// Picture size in macroblocks: 48x32 luma samples and 24x16 samples in each chroma plane, small
// enough that modest vectors already cross the edges.
constexpr int WMb = 3, HMb = 2;

// Reference sample process on the picture area with edge clamping (no margins involved).
struct RefPlane {
  const uint8_t* org;
  int stride, w, h;
  // Clamping both coordinates lets a vector point arbitrarily far outside: at(-5, 40) in a 48x32
  // plane reads column 0 of row 31.
  int at(int x, int y) const { return org[std::clamp(y, 0, h - 1) * stride + std::clamp(x, 0, w - 1)]; }
  // Six-tap sum for the half position between x and x + 1, left unrounded and scaled by 32 (1 - 5
  // + 20 + 20 - 5 + 1) because j() filters these raw sums again.
  int tapH(int x, int y) const {
    return at(x - 2, y) - 5 * at(x - 1, y) + 20 * at(x, y) + 20 * at(x + 1, y) - 5 * at(x + 2, y) + at(x + 3, y);
  }
  int tapV(int x, int y) const {
    return at(x, y - 2) - 5 * at(x, y - 1) + 20 * at(x, y) + 20 * at(x, y + 1) - 5 * at(x, y + 2) + at(x, y + 3);
  }
  static int c(int v) { return std::clamp(v, 0, 255); }
  // Rounds and removes the scale of 32, then clips, since the negative taps can push the sum below
  // 0 or above 255. A flat area of 100 gives (3200 + 16) >> 5 = 100.
  int b(int x, int y) const { return c((tapH(x, y) + 16) >> 5); }
  int hh(int x, int y) const { return c((tapV(x, y) + 16) >> 5); }
  // Centre half sample: the vertical taps run over six raw horizontal sums, so the scale is 32 *
  // 32 = 1024 and rounding happens once, at the end. Starting from the rounded b() values would
  // give different samples.
  int j(int x, int y) const {
    const int j1 = tapH(x, y - 2) - 5 * tapH(x, y - 1) + 20 * tapH(x, y) + 20 * tapH(x, y + 1) -
                   5 * tapH(x, y + 2) + tapH(x, y + 3);
    return c((j1 + 512) >> 10);
  }
  // Luma sample at integer (x, y) plus quarter fraction (fx, fy).
  int luma(int x, int y, int fx, int fy) const {
    const int G = at(x, y);
    auto avg = [](int p, int q) { return (p + q + 1) >> 1; };
    // The case number is four times the vertical fraction plus the horizontal one. For fx = 3, fy
    // = 2 it is 11: the centre sample averaged with the vertical half sample of the next column.
    switch (fy * 4 + fx) {
      case 0: return G;
      case 1: return avg(G, b(x, y));
      case 2: return b(x, y);
      case 3: return avg(at(x + 1, y), b(x, y));
      case 4: return avg(G, hh(x, y));
      case 5: return avg(b(x, y), hh(x, y));
      case 6: return avg(b(x, y), j(x, y));
      case 7: return avg(b(x, y), hh(x + 1, y));
      case 8: return hh(x, y);
      case 9: return avg(hh(x, y), j(x, y));
      case 10: return j(x, y);
      case 11: return avg(j(x, y), hh(x + 1, y));
      case 12: return avg(at(x, y + 1), hh(x, y));
      case 13: return avg(hh(x, y), b(x, y + 1));
      case 14: return avg(j(x, y), b(x, y + 1));
      default: return avg(hh(x + 1, y), b(x, y + 1));
    }
  }
  // Bilinear in eighths with weights that add up to 64. For fx = 4, fy = 2 they are 24, 24, 8 and
  // 8.
  int chroma(int x, int y, int fx, int fy) const {
    return ((8 - fx) * (8 - fy) * at(x, y) + fx * (8 - fy) * at(x + 1, y) + (8 - fx) * fy * at(x, y + 1) +
            fx * fy * at(x + 1, y + 1) + 32) >> 6;
  }
};

class McTest : public ::testing::Test {
 protected:
  PictureLayout layout;
  BytePictureFrame refs[2];
  std::unique_ptr<SubpelInterpolator> interp;
  std::unique_ptr<WeightedPrediction> wp;
  MotionVectorPredictor mvp;
  MotionCompensator mc;
  MvRefList lists[2];
  MbCoeffs coeffs;
  MbMvd mvd[2];
  MbMotion motion[2];
  MbRecord rec;
  MbContext ctx;

  // The order matters: the layout comes before the frames bound to it, samples before margins, and
  // the helpers before the compensator that receives pointers to them.
  void SetUp() override {
    ASSERT_EQ(layout.init(16 * HMb, 16 * WMb, 64, 32, 0), ErrOk);
    std::mt19937 rng(7);
    for (int k = 0; k < 2; ++k) {
      refs[k].setLayout(&layout);
      ASSERT_EQ(refs[k].bindMemory(nullptr), ErrOk);
      BytePictureBuffer& f = refs[k].frame();
      for (int y = 0; y < 16 * HMb; ++y)
        for (int x = 0; x < 16 * WMb; ++x) f.luma()[y * f.lumaStride() + x] = rng() & 255;
      for (int y = 0; y < 8 * HMb; ++y)
        for (int x = 0; x < 8 * WMb; ++x) {
          f.cb()[y * f.chromaStride() + x] = rng() & 255;
          f.cr()[y * f.chromaStride() + x] = rng() & 255;
        }
      // Has to follow the sample fill. The model clamps at the picture edge, so predictions
      // reaching outside agree with it only if the margins repeat the final edge samples.
      f.padMargins();
      lists[k].count = 1;
      lists[k].entries[0] = {&f, refPicIdentity(k + 1, PicFrame), 0};
    }
    ASSERT_EQ(SubpelInterpolator::create(interp), ErrOk);
    ASSERT_EQ(interp->init(), ErrOk);
    ASSERT_EQ(WeightedPrediction::create(wp), ErrOk);
    ASSERT_EQ(wp->init(), ErrOk);
    ASSERT_EQ(mvp.init(), ErrOk);
    // Initialisation without the weighted predictor must be refused, and the same object must
    // still accept a complete set afterwards.
    EXPECT_EQ(mc.init(interp.get(), nullptr, nullptr, &mvp), ErrFailed);
    ASSERT_EQ(mc.init(interp.get(), nullptr, wp.get(), &mvp), ErrOk);
    ASSERT_EQ(mc.setPictureSize(WMb, HMb), ErrOk);
    rec.coeffs = &coeffs;
    // The record only points at coefficients, vector differences and motion, so the fixture's
    // members back it. Both lists start unused, and each test enables what it needs.
    for (int l = 0; l < 2; ++l) {
      rec.mvd[l] = &mvd[l];
      rec.motion[l] = &motion[l];
      motion[l].reset(RefListUnused);
    }
    ctx.cur = &rec;
  }
  void slice(bool bSlice) {
    MvSliceSetup s;
    s.lists[0] = &lists[0];
    s.lists[1] = &lists[1];
    s.numRefIdxActive[0] = s.numRefIdxActive[1] = 1;
    s.bSlice = bSlice;
    ASSERT_EQ(mvp.setSlice(s), ErrOk);
  }
  // Checks the prediction of the current macroblock against the per-sample reference, with the
  // unclipped vectors of the motion records.
  void check(const ByteMbSampleBuffer& buf) { check(buf.luma(), 24, buf.cb(), buf.cr(), 24); }
  // Works per sample rather than per partition, so it needs no knowledge of the macroblock mode.
  // The vectors must therefore be uniform inside each partition that the compensator predicts as
  // one block.
  void check(const uint8_t* luma, int ls, const uint8_t* cb, const uint8_t* cr, int cs) {
    for (int c = 0; c < 3; ++c) {
      const int n = c ? 8 : 16;
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          // Maps a sample to its 4x4 luma block in raster order; a block covers only 2x2 chroma
          // samples. Chroma sample (5, 2) belongs to block 2 + 4 * 1 = 6.
          const int blk = c ? (x >> 1) + 4 * (y >> 1) : (x >> 2) + 4 * (y >> 2);
          int p[2], np = 0;
          for (int l = 0; l < 2; ++l) {
            // Stored reference indices are one-based: 1 means the first list entry, and zero or
            // less means that the list is not used here.
            if (motion[l].refIdxOf(blk) <= 0) continue;
            const BytePictureBuffer& f = refs[l].frame();
            const uint32_t mv = motion[l].mv[blk];
            const int mx = mvX(mv), my = mvY(mv);
            if (c == 0) {
              RefPlane pl{f.luma(), f.lumaStride(), 16 * WMb, 16 * HMb};
              // The arithmetic shift rounds down and the mask gives a non-negative fraction, which
              // also suits negative vectors: -3 becomes -1 whole sample plus 1/4. Chroma splits
              // the same vector in eighths, giving -1 plus 5/8.
              p[np++] = pl.luma(16 * ctx.mbX + x + (mx >> 2), 16 * ctx.mbY + y + (my >> 2), mx & 3, my & 3);
            } else {
              RefPlane pl{c == 1 ? f.cb() : f.cr(), f.chromaStride(), 8 * WMb, 8 * HMb};
              p[np++] = pl.chroma(8 * ctx.mbX + x + (mx >> 3), 8 * ctx.mbY + y + (my >> 3), mx & 7, my & 7);
            }
          }
          ASSERT_GT(np, 0);
          // Two predictions are averaged with halves rounded up, so 10 and 13 give 12; a single
          // one is taken unchanged.
          const int expected = np == 2 ? (p[0] + p[1] + 1) >> 1 : p[0];
          const uint8_t* plane = c == 0 ? luma : (c == 1 ? cb : cr);
          ASSERT_EQ(plane[y * (c ? cs : ls) + x], expected) << "plane " << c << " at " << x << "," << y;
        }
    }
  }
};

struct Mv16Case {
  int mbX, mbY, x, y;
};
const Mv16Case kMv16Cases[] = {
    {0, 0, -400, 0},      // clipped to 24 samples left of the picture
    {0, 0, 5, 7},         {1, 1, -3, -2},     {2, 1, 3000, -2000},  {2, 0, -32768, 32767},
    {1, 0, 2, 2},         {1, 1, 1, 3},       {0, 1, -97, 131},     {2, 1, 38, 38},
    {1, 0, -125, -127},   {2, 1, 6, 10},      {0, 0, 1, 1},
};

// The model uses the full vector while the compensator clips it. Both agree because, far enough
// outside, filter taps see only repeated edge samples: -400 is 100 samples to the left, where each
// row is constant, just as it is 24 samples out.
TEST_F(McTest, P16x16AgainstSampleFormulasIncludingFarVectors) {
  slice(false);
  for (const Mv16Case& c : kMv16Cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    rec.mode = Mb16x16;
    motion[0].setRefIdx(1);
    motion[0].setMv(mvPack(c.x, c.y));
    motion[1].reset(RefListUnused);
    ctx.mbX = c.mbX;
    ctx.mbY = c.mbY;
    ByteMbSampleBuffer buf{};
    ASSERT_EQ(mc.predictMb8(ctx, buf.s), ErrOk);
    check(buf);
  }
  // The box of the first macroblock: 24 samples left and above, 8 right and below.
  mc.setClipBox(0, 0, ctx);
  // The limits are in quarter samples: -96 is 24 samples, and 64 * 3 + 32 = 224 is 56 samples, the
  // picture width of 48 plus 8.
  EXPECT_EQ(mc.minX(), -96);
  EXPECT_EQ(mc.maxX(), 64 * WMb + 32);
  EXPECT_EQ(mc.maxY(), 64 * HMb + 32);
}

// Sub-partitions with their own vectors and a bi-predicted 16x8 split. The 16-bit prediction of
// the layers gives the same samples from 16-bit pictures as from their exact 8-bit copies.
TEST_F(McTest, PartitionWalkAndBiPrediction) {
  PictureBuffer wide[2] = {PictureBuffer(&layout, PicFrame), PictureBuffer(&layout, PicFrame)};
  MvRefList lists16[2], lists8[2];
  for (int k = 0; k < 2; ++k) {
    int16_t* mem = nullptr;
    ASSERT_EQ(wide[k].bind(mem), ErrOk);
    ASSERT_EQ(loadFrom8bit(wide[k], refs[k].frame()), ErrOk);
    lists16[k] = lists[k];
    lists16[k].entries[0].pic = &wide[k];
    lists8[k] = lists[k];
  }
  std::mt19937 rng(3);
  // Vectors from -150 to 150 quarter samples, up to 37.5 samples each way, so they mix fractions
  // and often leave the picture.
  auto rmv = [&]() { return mvPack(static_cast<int>(rng() % 301) - 150, static_cast<int>(rng() % 301) - 150); };
  for (int iter = 0; iter < 40; ++iter) {
    const int shape = iter % 4;
    slice(shape >= 2);
    ctx.mbX = iter % WMb;
    ctx.mbY = (iter / WMb) % HMb;
    for (int l = 0; l < 2; ++l) {
      // Gives each 4x4 block its own vector first; the shapes below then copy vectors across the
      // blocks that share a partition.
      for (int b = 0; b < 16; ++b) motion[l].mv[b] = rmv();
      motion[l].setRefIdx(RefListUnused);
    }
    if (shape == 0) {
      // P 8x8 with 8x8, 8x4, 4x8 and 4x4 sub-partitions: every 4x4 its own vector is enough
      // for the reference (the walk must use the right block's vector per sub-block).
      rec.mode = Mb8x8;
      const uint8_t subs[4] = {Blk4x4, Blk8x4, Blk4x8, Blk8x8};
      // Rotates the sub-partition types by one each time this shape returns, so partition 0 is 4x4
      // at iteration 0 and 8x4 at iteration 4.
      for (int p = 0; p < 4; ++p) rec.blockModes[p] = subs[(p + iter / 4) % 4];
      motion[0].setRefIdx(1);
      // Uniform vectors inside each sub-partition.
      for (int p = 0; p < 4; ++p) {
        // First 4x4 block of 8x8 partition p, the others being b + 1, b + 4 and b + 5. For p = 3
        // this is 8 + 2 = 10.
        const int b = ((p >> 1) << 3) + ((p & 1) << 1);
        if (rec.blockModes[p] == Blk8x8) motion[0].mv[b + 1] = motion[0].mv[b + 4] = motion[0].mv[b + 5] = motion[0].mv[b];
        if (rec.blockModes[p] == Blk8x4) motion[0].mv[b + 1] = motion[0].mv[b], motion[0].mv[b + 5] = motion[0].mv[b + 4];
        if (rec.blockModes[p] == Blk4x8) motion[0].mv[b + 4] = motion[0].mv[b], motion[0].mv[b + 5] = motion[0].mv[b + 1];
      }
    } else if (shape == 1) {
      rec.mode = Mb8x16;
      motion[0].setRefIdx(1);
      motion[0].setMvRect(0, 0, 2, 4, motion[0].mv[0]);
      motion[0].setMvRect(2, 0, 2, 4, motion[0].mv[2]);
    } else if (shape == 2) {
      // B 16x8: upper bi-predicted, lower from list 1 only.
      rec.mode = Mb16x8;
      motion[0].refIdx[0] = motion[0].refIdx[1] = 1;
      motion[1].setRefIdx(1);
      for (int l = 0; l < 2; ++l) {
        motion[l].setMvRect(0, 0, 4, 2, motion[l].mv[0]);
        motion[l].setMvRect(0, 2, 4, 2, motion[l].mv[8]);
      }
    } else {
      // B 8x8 with bi-predicted direct-like partitions (vectors per 4x4 block) and a 4x4 one.
      rec.mode = Mb8x8;
      for (int p = 0; p < 4; ++p) rec.blockModes[p] = p == 1 ? Blk4x4 : BlkDirect;
      motion[0].setRefIdx(1);
      motion[1].setRefIdx(1);
      // Leaves partition 2 predicted from list 0 alone, next to bi-predicted ones.
      motion[1].refIdx[2] = RefListUnused;
      // Every second pass of this shape gives partition 0 one common vector per list, so direct
      // blocks are tried with both equal and differing vectors.
      if (iter & 4) motion[0].setMvRect(0, 0, 2, 2, motion[0].mv[0]), motion[1].setMvRect(0, 0, 2, 2, motion[1].mv[0]);
    }
    SCOPED_TRACE(iter);
    ByteMbSampleBuffer buf{};
    ASSERT_EQ(mc.predictMb8(ctx, buf.s), ErrOk);
    check(buf);
    // The same into planes of a picture's strides: the macroblock's samples, nothing around them.
    constexpr int kLs = 72, kCs = 36, kGuard = 0xA5;
    // Each plane has one guard row above and below the macroblock and guard columns beside it,
    // hence 18 luma and 10 chroma rows.
    std::vector<uint8_t> planes(kLs * 18 + 2 * kCs * 10, kGuard);
    uint8_t* luma = planes.data() + kLs + 4;
    uint8_t* cb = planes.data() + kLs * 18 + kCs + 4;
    uint8_t* cr = cb + kCs * 10;
    ASSERT_EQ(mc.predictMb8(ctx, McTarget<uint8_t>{luma, cb, cr, kLs, kCs}), ErrOk);
    check(luma, kLs, cb, cr, kCs);
    // The first pass reads the 16-bit pictures; the second attaches the 8-bit lists through
    // samples8. Both must reproduce the 8-bit prediction exactly.
    for (int from8 = 0; from8 < 2; ++from8) {
      for (int k = 0; k < 2; ++k) lists16[k].samples8 = from8 ? &lists8[k] : nullptr;
      MbSampleBuffer wideBuf{};
      ASSERT_EQ(mc.compensateMbSplit16(ctx, lists16[0], lists16[1], wideBuf.s), ErrOk);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(wideBuf.luma()[y * 24 + x], buf.luma()[y * 24 + x]) << from8;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          ASSERT_EQ(wideBuf.cb()[y * 24 + x], buf.cb()[y * 24 + x]) << from8;
          ASSERT_EQ(wideBuf.cr()[y * 24 + x], buf.cr()[y * 24 + x]) << from8;
        }
    }
    // Turns the buffer offset back into macroblock coordinates, folding Cr onto Cb with the
    // modulo. Offset 1336 is 40 into the Cb plane, which gives x = 0, y = 0, the first predicted
    // sample. Whatever falls outside must still hold the guard value.
    for (size_t i = 0; i < planes.size(); ++i) {
      const bool inLuma = i < kLs * 18u;
      const int o = static_cast<int>(inLuma ? i : (i - kLs * 18) % (kCs * 10)), st = inLuma ? kLs : kCs;
      const int n = inLuma ? 16 : 8, x = o % st - 4, y = o / st - 1;
      if (x < 0 || x >= n || y < 0 || y >= n) {
        ASSERT_EQ(planes[i], kGuard) << i;
      }
    }
  }
}

TEST_F(McTest, Mb16RefusesThe8x8Modes) {
  slice(false);
  rec.mode = Mb8x8;
  MbSampleBuffer buf{};
  // Capturing must start before the call, because the refusal is checked by its printed message as
  // well as by its result.
  testing::internal::CaptureStdout();
  EXPECT_EQ(mc.compensateMb16(ctx, lists[0], lists[1], buf.s, false), ErrFailed);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "function not defined for the case\n");
}

}  // namespace

namespace {

// A bottom field predicted from a top field moves the chroma vector down by 2 eighth samples.
TEST_F(McTest, BottomFieldFromTopFieldShiftsChroma) {
  BytePictureBuffer& top = refs[0].top();
  top.padMargins();
  lists[0].entries[0] = {&top, refPicIdentity(1, PicTopField), 0};
  slice(false);
  // A field has half the frame's rows, so the height becomes 2 * 8 / 16 = 1 macroblock row.
  ASSERT_EQ(mc.setPictureSize(WMb, HMb * 8 / 16), ErrOk);
  ctx.picStructure = PicBottomField;
  ctx.mbX = 1;
  ctx.mbY = 0;
  rec.mode = Mb16x16;
  motion[0].setRefIdx(1);
  motion[0].setMv(mvPack(4, 8));
  ByteMbSampleBuffer buf{};
  ASSERT_EQ(mc.predictMb8(ctx, buf.s), ErrOk);
  RefPlane cb{top.cb(), top.chromaStride(), 8 * WMb, 4 * HMb};
  // The vector (4, 8) is half a chroma column and one whole row in eighths; the parity shift adds
  // 2, giving row y + 1 with fraction 2.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(buf.cb()[y * 24 + x], cb.chroma(8 + x, y + 1, 4, 2)) << x << "," << y;
  // Luma gets no parity shift: the same vector is exactly one column and two rows, so plain
  // samples are expected.
  RefPlane luma{top.luma(), top.lumaStride(), 16 * WMb, 8 * HMb};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(buf.luma()[y * 24 + x], luma.luma(16 + x + 1, y + 2, 0, 0));
}

}  // namespace
