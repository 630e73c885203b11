/*
 * Reconstructs single macroblocks from hand-written records and compares the samples with values
 * computed here from the H.264 formulas, with the input, or with a second run. A reconstruction
 * test starts a slice, fetches a macroblock context, fills its record with mode and coefficients,
 * names the output pictures and then reconstructs. Up to three outputs are watched: the picture
 * itself, a 16-bit picture for the residual or the unclipped intra texture, and the prediction;
 * the last two are optional. One 32 by 32 layout serves all pictures, and one record store
 * supplies the contexts.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <memory>
#include <random>

#include "dsp/IntraPredictor.h"
#include "dsp/InverseTransform.h"
#include "dsp/MotionCompensator.h"
#include "dsp/SubpelInterpolator.h"
#include "dsp/WeightedPrediction.h"
#include "entropy/MbSymbolReader.h"
#include "picture/BytePictureBuffer.h"
#include "picture/MbRecordStore.h"
#include "picture/MotionVectorPredictor.h"
#include "picture/PictureBuffer.h"
#include "reconstruction/MbReconstructor.h"
#include "syntax/SliceHdr.h"

namespace h264 {
namespace {

// H.264 Table 8-15 for qPI >= 30 (below 30 QPc = qPI).
int refChromaQp(int qpi) {
  // Entry 0 belongs to qPI 30 and entry 21 to 51, so the caller has to clamp to 0..51 first. A qPI
  // of 45 reads t[15] = 38.
  static const int t[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
  return qpi < 30 ? qpi : t[qpi - 30];
}
// Scale of the DC position in a 4x4 block, chosen by qp % 6 and multiplied by the matrix weight,
// which is 16 when there is no matrix. QP 28 has remainder 4 and gives 16 * 16 = 256.
const int kDcNorm[6] = {10, 11, 13, 14, 16, 18};

// A 2x2-macroblock picture with its records and the reconstruction components.
class ReconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(layout.init(32, 32, 64, 32, 0), ErrOk);
    for (auto* p : {&pic, &ref}) {
      p->setLayout(&layout, PicFrame);
      uint8_t* m = nullptr;
      ASSERT_EQ(p->bind(m), ErrOk);
    }
    for (auto* p : {&resPic, &predPic}) {
      p->setLayout(&layout, PicFrame);
      int16_t* m = nullptr;
      ASSERT_EQ(p->bind(m), ErrOk);
    }
    // The order follows the dependencies: the compensator is handed the interpolator, transform,
    // weighting and vector predictor, and the reconstructor is handed the compensator. They are
    // passed as plain pointers while the fixture's unique_ptrs keep ownership.
    ASSERT_EQ(InverseTransform::create(it), ErrOk);
    ASSERT_EQ(IntraPredictor::create(ip), ErrOk);
    ASSERT_EQ(SubpelInterpolator::create(interp), ErrOk);
    ASSERT_EQ(interp->init(), ErrOk);
    ASSERT_EQ(WeightedPrediction::create(wp), ErrOk);
    ASSERT_EQ(wp->init(), ErrOk);
    ASSERT_EQ(MotionVectorPredictor::create(mvp), ErrOk);
    ASSERT_EQ(mvp->init(), ErrOk);
    ASSERT_EQ(MotionCompensator::create(mc), ErrOk);
    ASSERT_EQ(mc->init(interp.get(), it.get(), wp.get(), mvp.get()), ErrOk);
    ASSERT_EQ(mc->setPictureSize(2, 2), ErrOk);
    ASSERT_EQ(MbReconstructor::create(rc), ErrOk);
    ASSERT_EQ(rc->init(it.get(), ip.get(), mc.get(), nullptr, mvp.get()), ErrOk);
    ASSERT_EQ(store.init(2, 2), ErrOk);
  }

  // Slice header over fresh parameter sets; the store starts a picture with one slice.
  void startSlice(uint32_t sliceType, int cbOffset = 0, int crOffset = 0, bool seqMatrices = false) {
    // New parameter sets on each call keep the offsets and matrices of an earlier pass out of the
    // next one. The header is stored in the fixture because the slice setup carries only a plain
    // pointer to it.
    auto sps = std::make_shared<SeqParamSet>();
    sps->seq_scaling_matrix_present_flag = seqMatrices;
    sps->pic_width_in_mbs = 2;
    sps->frame_height_in_mbs = 2;
    auto pps = std::make_shared<PicParamSet>();
    pps->chroma_qp_index_offset = cbOffset;
    pps->second_chroma_qp_index_offset = crOffset;
    sh = std::make_unique<SliceHdr>(sps, pps);
    sh->slice_type = sliceType;
    MbSliceSetup setup;
    setup.sliceHdr = sh.get();
    ASSERT_EQ(store.startPicture(PicFrame), ErrOk);
    ASSERT_EQ(store.initSlice(setup, MbAccessParse), ErrOk);
    // Inter slices need something to predict from: list 0 has ref as its single entry and list 1
    // stays empty.
    if (sliceType != kSliceI) {
      refList.count = 1;
      refList.entries[0].pic = &ref;
      refList.entries[0].id = refPicIdentity(1, PicFrame);
      MvSliceSetup ms;
      ms.lists[0] = &refList;
      ms.lists[1] = &emptyList;
      ms.numRefIdxActive[0] = 1;
      ms.bSlice = sliceType == kSliceB;
      ASSERT_EQ(mvp->setSlice(ms), ErrOk);
    }
  }
  MbContext& mbAt(int row, int col, uint8_t qp) {
    // EXPECT is used because ASSERT works only in functions returning void. The call sets ctx, and
    // the QP is written by hand as no parser runs here.
    EXPECT_EQ(store.getMbContext(row, col, ctx), ErrOk);
    ctx->cur->qp = qp;
    return *ctx;
  }
  int lumaAt(int x, int y) const { return pic.luma()[y * pic.lumaStride() + x]; }
  int resAt(int x, int y) const { return resPic.luma()[y * resPic.lumaStride() + x]; }
  int predAt(int x, int y) const { return predPic.luma()[y * predPic.lumaStride() + x]; }

  // Members are destroyed in reverse order, so the reconstructor goes before the components it was
  // given, and the pictures go before their layout. Keep that order when adding members.
  PictureLayout layout;
  BytePictureBuffer pic, ref;
  PictureBuffer resPic, predPic;
  std::unique_ptr<InverseTransform> it;
  std::unique_ptr<IntraPredictor> ip;
  std::unique_ptr<SubpelInterpolator> interp;
  std::unique_ptr<WeightedPrediction> wp;
  std::unique_ptr<MotionVectorPredictor> mvp;
  std::unique_ptr<MotionCompensator> mc;
  std::unique_ptr<MbReconstructor> rc;
  std::unique_ptr<SliceHdr> sh;
  MbRecordStore store;
  MbContext* ctx = nullptr;
  MvRefList refList, emptyList;
};

TEST(MbReconstructorQp, ChromaQpMapping) {
  // The sum is clamped before the table is read: 0 - 12 becomes 0, and 45 + 12 = 57 becomes 51,
  // which maps to 39.
  EXPECT_EQ(MbReconstructor::chromaQp(0, -12), 0);
  EXPECT_EQ(MbReconstructor::chromaQp(45, 12), 39);
  for (int qp = 0; qp <= 51; ++qp)
    for (int off : {-12, -3, 0, 5, 12}) {
      const int qpi = qp + off < 0 ? 0 : (qp + off > 51 ? 51 : qp + off);
      EXPECT_EQ(MbReconstructor::chromaQp(qp, off), refChromaQp(qpi)) << qp << " " << off;
    }
}

TEST_F(ReconTest, InitRefusesMissingComponents) {
  MbReconstructor r;
  EXPECT_EQ(r.init(nullptr, ip.get(), mc.get(), nullptr), ErrFailed);
  MbContext local;
  // After a failed init the object has to refuse work with an error and not go on without its
  // components.
  EXPECT_EQ(r.reconstructBaseMb(local, true), ErrFailed);
}

// A clipped intra 4x4 block is what the next block predicts from; the texture kept for the next
// layer is the unclipped reconstruction and the prediction buffer the plain prediction.
TEST_F(ReconTest, Intra4x4ResidualFeedsNextBlockClipped) {
  startSlice(kSliceI);
  MbContext& c = mbAt(0, 0, 28);  // per 4, rem 4: flat DC scale 16 << 4
  MbRecord& r = *c.cur;
  r.mode = MbIntraNxN;
  r.intraModes[0] = 2;  // DC: 128 with no neighbours
  r.intraModes[1] = 1;  // horizontal, from block 0's right column
  r.coeffs->luma[0] = 40;
  r.coeffs->lumaCount[0] = 1;
  // Bit 0 of the luma cbp covers the top-left 8x8 block, that is 4x4 blocks 0, 1, 4 and 5 in
  // raster order. Block 1 is therefore coded too, but has no coefficients.
  r.setCbp(1, 0);
  rc->setBaseTargets(&pic, &resPic, &predPic);
  ASSERT_EQ(rc->reconstructBaseMb(c, true), ErrOk);
  // Scaling gives 40 * 256 = 10240, and the rounded shift of the transform leaves 160 in each
  // sample. 128 + 160 = 288 is clipped to 255 in the picture and stays 288 in resPic.
  const int residual = (40 * 256 + 32) >> 6;  // 160
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(lumaAt(x, y), 255);
      EXPECT_EQ(resAt(x, y), 128 + residual);
      EXPECT_EQ(predAt(x, y), 128);
      EXPECT_EQ(lumaAt(4 + x, y), 255);   // predicted from 255, not from 288
      EXPECT_EQ(predAt(4 + x, y), 255);
      EXPECT_EQ(resAt(4 + x, y), 255);
    }
}

// Intra16x16 DC under the default intra scaling list, against 8.5.10 written out directly.
TEST_F(ReconTest, Intra16x16DcUnderScalingMatrix) {
  const int levels[16] = {7, -3, 0, 1, 0, 12, -5, 0, 2, 0, 0, -9, 0, 4, 0, 1};
  // The QPs lie on both sides of 36, where the DC scaling changes from a rounded right shift to a
  // left shift; 35 and 36 are the two next to the border.
  for (int qp : {0, 5, 11, 20, 29, 35, 36, 41, 51}) {
    startSlice(kSliceI, 0, 0, true);
    ASSERT_NE(sh->scalingMatrix(0), nullptr);
    const int w0 = sh->scalingMatrix(0)[0];
    // With a weight of 16 the result would equal flat scaling, and the test could not tell whether
    // the matrix was used.
    ASSERT_NE(w0, 16);
    MbContext& c = mbAt(0, 0, static_cast<uint8_t>(qp));
    MbRecord& r = *c.cur;
    r.mode = MbIntra16x16 + 2;  // DC prediction, no AC
    for (int b = 0; b < 16; ++b) r.coeffs->luma[16 * b] = static_cast<int16_t>(levels[b]);
    rc->setBaseTargets(&pic, &resPic, nullptr);
    ASSERT_EQ(rc->reconstructBaseMb(c, true), ErrOk);

    static const int A[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    int t[4][4] = {}, f[4][4] = {};
    // Computes A * levels and then multiplies by A from the right. A equals its own transpose, so
    // no transposed copy is needed.
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) t[i][j] += A[i][k] * levels[4 * k + j];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) f[i][j] += t[i][k] * A[k][j];
    const int ls = w0 * kDcNorm[qp % 6];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        // The power of two is a factor and not a shift of the product, since f may be negative. At
        // QP 29 the right shift is 6 - 4 = 2 with 2 added for rounding; at QP 41 the factor is 1.
        const int dcY = qp >= 36 ? (f[i][j] * ls) * (1 << (qp / 6 - 6))
                                 : (f[i][j] * ls + (1 << (5 - qp / 6))) >> (6 - qp / 6);
        // A block with nothing but a DC has the same residual in all 16 samples, so one v serves
        // the whole 4x4 block.
        const int v = 128 + ((dcY + 32) >> 6);
        const int clipped = v < 0 ? 0 : (v > 255 ? 255 : v);
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x) {
            ASSERT_EQ(resAt(4 * j + x, 4 * i + y), v) << "qp " << qp << " block " << i << "," << j;
            ASSERT_EQ(lumaAt(4 * j + x, 4 * i + y), clipped);
          }
      }
  }
}

// Cb and Cr each dequantised with their own chroma QP; DC scaled after the Hadamard.
TEST_F(ReconTest, ChromaDcUsesPerComponentQp) {
  struct Case {
    int qp, cbOff, crOff;
  };
  // For Cb and Cr these cases give QPc 36 and 28, 0 and 0, 39 and 39, 31 and 25. The second case
  // and the Cb of the third need the clamp to 0..51.
  for (const Case& k : {Case{40, 0, -12}, Case{0, -12, -12}, Case{45, 12, 3}, Case{30, 2, -5}}) {
    startSlice(kSliceI, k.cbOff, k.crOff);
    MbContext& c = mbAt(0, 0, static_cast<uint8_t>(k.qp));
    MbRecord& r = *c.cur;
    // The number of an Intra16x16 mode carries the prediction mode, 2 for DC, plus four times the
    // chroma cbp.
    r.mode = MbIntra16x16 + 2 + 4 * 1;  // chroma cbp 1
    r.setCbp(0, 1);
    r.chromaIntraMode = 0;
    const int lv[2][4] = {{3, -1, 2, 0}, {-4, 2, 0, 5}};
    // Chroma keeps 16 coefficients for each 4x4 block, the four Cb blocks before the four Cr
    // blocks, so the first Cr DC is at index 64.
    for (int comp = 0; comp < 2; ++comp)
      for (int b = 0; b < 4; ++b) r.coeffs->chroma[16 * (4 * comp + b)] = static_cast<int16_t>(lv[comp][b]);
    // The readers mark each component whose DC they wrote.
    r.codedFlags |= (1u << CodedFlagChromaDc0) | (1u << (CodedFlagChromaDc0 + 1));
    rc->setBaseTargets(&pic, nullptr, nullptr);
    ASSERT_EQ(rc->reconstructBaseMb(c, true), ErrOk);
    for (int comp = 0; comp < 2; ++comp) {
      const int qpi = k.qp + (comp ? k.crOff : k.cbOff);
      const int qpc = refChromaQp(qpi < 0 ? 0 : (qpi > 51 ? 51 : qpi));
      const int* l = lv[comp];
      const int f[4] = {l[0] + l[1] + l[2] + l[3], l[0] - l[1] + l[2] - l[3], l[0] + l[1] - l[2] - l[3],
                        l[0] - l[1] - l[2] + l[3]};
      const uint8_t* plane = comp ? pic.cr() : pic.cb();
      for (int b = 0; b < 4; ++b) {
        // Cb of the first case has QPc 36 and f[0] = 3 - 1 + 2 + 0 = 4, so 4 * 160 * 64 >> 5 =
        // 1280. That adds (1280 + 32) >> 6 = 20 to the prediction of 128.
        const int dcC = ((f[b] * 16 * kDcNorm[qpc % 6]) * (1 << (qpc / 6))) >> 5;
        int v = 128 + ((dcC + 32) >> 6);
        v = v < 0 ? 0 : (v > 255 ? 255 : v);
        const int x0 = 4 * (b & 1), y0 = 4 * (b >> 1);
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x)
            ASSERT_EQ(plane[(y0 + y) * pic.chromaStride() + x0 + x], v) << "qp " << k.qp << " comp " << comp;
      }
    }
  }
}

TEST_F(ReconTest, IntraPcmCopiesSamples) {
  startSlice(kSliceI);
  MbContext& c = mbAt(1, 1, 26);
  MbRecord& r = *c.cur;
  r.mode = MbIntraPcm;
  // PCM samples travel in the coefficient arrays. They run in raster order over the whole
  // macroblock, not block by block, and chroma holds 64 Cb samples followed by 64 Cr samples.
  for (int i = 0; i < 256; ++i) r.coeffs->luma[i] = static_cast<int16_t>((i * 7) & 255);
  for (int i = 0; i < 128; ++i) r.coeffs->chroma[i] = static_cast<int16_t>(255 - i);
  rc->setBaseTargets(&pic, &resPic, &predPic);
  ASSERT_EQ(rc->reconstructBaseMb(c, true), ErrOk);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      EXPECT_EQ(lumaAt(16 + x, 16 + y), ((16 * y + x) * 7) & 255);
      EXPECT_EQ(predAt(16 + x, 16 + y), ((16 * y + x) * 7) & 255);
      // The texture kept for the layer above is the samples, as for every intra macroblock.
      EXPECT_EQ(resAt(16 + x, 16 + y), ((16 * y + x) * 7) & 255);
    }
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(pic.cb()[(8 + y) * pic.chromaStride() + 8 + x], 255 - (8 * y + x));
      EXPECT_EQ(pic.cr()[(8 + y) * pic.chromaStride() + 8 + x], 255 - (64 + 8 * y + x));
    }
}

// Without motion compensation an inter macroblock keeps its exact residual for the next layer
// and writes it clipped into the picture.
TEST_F(ReconTest, InterWithoutPredictionKeepsUnclippedResidual) {
  startSlice(kSliceP);
  MbContext& c = mbAt(0, 0, 28);
  MbRecord& r = *c.cur;
  r.mode = Mb16x16;
  r.usage = 0x1111;
  r.motion[0]->setRefIdx(1);
  r.motion[1]->setRefIdx(RefListUnused);
  r.coeffs->luma[0] = -10;
  r.coeffs->lumaCount[0] = 1;
  // Block 5 is the second block of the second row, so it shares the 8x8 block of block 0 and the
  // single cbp bit covers both.
  r.coeffs->luma[16 * 5] = 100;
  r.coeffs->lumaCount[5] = 1;
  r.setCbp(1, 0);
  rc->setBaseTargets(&pic, &resPic, &predPic);
  ASSERT_EQ(rc->reconstructBaseMb(c, false), ErrOk);
  // (-2560 + 32) >> 6 rounds down to -40 and (25600 + 32) >> 6 gives 400, so one value lies beyond
  // each end of the byte range.
  const int neg = (-10 * 256 + 32) >> 6, pos = (100 * 256 + 32) >> 6;
  ASSERT_LT(neg, 0);
  ASSERT_GT(pos, 255);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(resAt(x, y), neg);
      EXPECT_EQ(lumaAt(x, y), 0);
      EXPECT_EQ(resAt(4 + x, 4 + y), pos);
      EXPECT_EQ(lumaAt(4 + x, 4 + y), 255);
      EXPECT_EQ(resAt(8 + x, y), 0);
      EXPECT_EQ(predAt(x, y), 0);
    }
}

// P skip with unavailable neighbours has the zero vector: the macroblock copies the reference.
TEST_F(ReconTest, PSkipCopiesReference) {
  // Each plane gets its own gradient, which changes with every step in x or y, so a vector off by
  // one sample or swapped chroma planes would show.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) ref.luma()[y * ref.lumaStride() + x] = static_cast<uint8_t>(x * 5 + y * 3);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      ref.cb()[y * ref.chromaStride() + x] = static_cast<uint8_t>(200 - x - y);
      ref.cr()[y * ref.chromaStride() + x] = static_cast<uint8_t>(20 + 2 * x + y);
    }
  ref.padMargins();
  startSlice(kSliceP);
  MbContext& c = mbAt(1, 1, 26);
  c.cur->mode = MbSkip;
  c.cur->usage = UsagePSkip;
  rc->setBaseTargets(&pic, nullptr, nullptr);
  ASSERT_EQ(rc->reconstructBaseMb(c, true), ErrOk);
  for (int y = 16; y < 32; ++y)
    for (int x = 16; x < 32; ++x) EXPECT_EQ(lumaAt(x, y), ref.luma()[y * ref.lumaStride() + x]);
  for (int y = 8; y < 16; ++y)
    for (int x = 8; x < 16; ++x) {
      EXPECT_EQ(pic.cb()[y * pic.chromaStride() + x], ref.cb()[y * ref.chromaStride() + x]);
      EXPECT_EQ(pic.cr()[y * pic.chromaStride() + x], ref.cr()[y * ref.chromaStride() + x]);
    }
}

// Without inter-layer pictures the macroblocks are predicted and reconstructed in the picture
// itself; the result must equal the working-buffer path (the one keeping inter-layer pictures),
// neighbours at the picture edge and the above-right samples of an 8x8 block included.
TEST_F(ReconTest, InPictureMatchesBufferedPath) {
  BytePictureBuffer alt;
  alt.setLayout(&layout, PicFrame);
  uint8_t* m = nullptr;
  ASSERT_EQ(alt.bind(m), ErrOk);
  std::mt19937 rng(11);
  // pic and alt start from the same bytes, margins included. The comparison at the end can then
  // cover the whole allocation and also finds a stray write outside the macroblocks made by one
  // path only.
  for (uint32_t i = 0; i < pic.allocationSize(); ++i) {
    pic.samples()[i] = alt.samples()[i] = static_cast<uint8_t>(rng());
    ref.samples()[i] = static_cast<uint8_t>(rng());
  }
  // The loop above put random bytes into the margins too; prediction that reaches past the picture
  // edge needs them to repeat the edge samples.
  ref.padMargins();

  // Raster order: intra 4x4 (no neighbours), P 16x16, intra 8x8 (left missing, above-right
  // present), intra 4x4 with every mode, then the same rows once more with 16x16 and PCM.
  auto configure = [&](MbRecord& r, int k) {
    // The seed depends on k alone, so both passes get the same coefficients. Levels lie in
    // -30..30, and the cast to int comes before the subtraction because g() is unsigned.
    std::mt19937 g(100 + k);
    auto level = [&]() { return static_cast<int16_t>(static_cast<int>(g() % 61) - 30); };
    r.setCbp(15, 2);
    for (int b = 0; b < 16; ++b)
      if (g() & 1) {
        for (int i = 0; i < 4; ++i) r.coeffs->luma[16 * b + (g() % 16)] = level();
        r.coeffs->lumaCount[b] = 1;
      }
    for (int j = 0; j < 8; ++j) {
      r.coeffs->chroma[16 * j] = level();
      if (g() & 1) {
        r.coeffs->chroma[16 * j + 1 + g() % 15] = level();
        r.coeffs->chromaCount[j] = 1;
      }
    }
    switch (k) {
      case 0:
        r.mode = MbIntraNxN;
        // Block 0 uses DC and the other blocks look only inside the macroblock: column 0 predicts
        // vertically from the block above, the rest horizontally from the left. None of them needs
        // a neighbouring macroblock.
        for (int b = 0; b < 16; ++b) r.intraModes[b] = (b == 0) ? 2 : ((b & 3) ? 1 : 0);
        r.chromaIntraMode = 0;
        break;
      case 1:
        r.mode = Mb16x16;
        r.usage = 0x1111;
        r.motion[0]->setRefIdx(1);
        r.motion[1]->setRefIdx(RefListUnused);
        // The left neighbour is intra and there is none above, so the predictor is zero. Neither 5
        // nor -3 is a multiple of 4, and in H.264's quarter-sample units both directions then need
        // interpolation.
        for (uint32_t& v : r.mvd[0]->mvd) v = mvPack(5, -3);
        break;
      case 2: {
        r.mode = MbIntraNxN;
        r.transform8x8 = true;
        const int modes[4] = {3, 7, 0, 4};
        // The mode of an 8x8 block is stored at its top-left 4x4 block in raster order, at 0, 2, 8
        // and 10 for q = 0..3.
        for (int q = 0; q < 4; ++q) r.intraModes[(q >> 1) * 8 + (q & 1) * 2] = static_cast<int8_t>(modes[q]);
        r.chromaIntraMode = 2;
        break;
      }
      case 3:
        r.mode = MbIntraNxN;
        // Steps of 5 modulo 9 reach all nine modes within the first nine blocks: 0, 5, 1, 6, 2, 7,
        // 3, 8, 4.
        for (int b = 0; b < 16; ++b) r.intraModes[b] = static_cast<int8_t>((b * 5) % 9);
        r.chromaIntraMode = 3;
        break;
      case 4:
        r.mode = MbIntra16x16 + 3 + 4 * 2;  // plane
        r.chromaIntraMode = 1;
        break;
      default:
        r.mode = MbIntraPcm;
        for (int i = 0; i < 256; ++i) r.coeffs->luma[i] = static_cast<int16_t>(g() & 255);
        for (int i = 0; i < 128; ++i) r.coeffs->chroma[i] = static_cast<int16_t>(g() & 255);
        break;
    }
  };
  // Each entry is macroblock row, column and the kind passed to configure. The intra 8x8
  // macroblock at (1, 0) has to come after (0, 1), which supplies its above-right samples.
  const int order[6][3] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 2}, {1, 1, 3}, {0, 1, 4}, {1, 0, 5}};
  for (BytePictureBuffer* target : {&pic, &alt}) {
    // Starting the slice again gives the second pass a new picture in the store, so it does not
    // depend on records filled by the first.
    startSlice(kSliceP);
    // The pass into pic keeps both inter-layer pictures and so takes the working buffer; the pass
    // into alt passes null for both and works in the picture.
    rc->setBaseTargets(target, target == &pic ? &resPic : nullptr, target == &pic ? &predPic : nullptr);
    for (const auto& o : order) {
      SCOPED_TRACE(o[2]);
      MbContext& c = mbAt(o[0], o[1], 30);
      if (o[2] >= 4) c.availMask = 0;  // every neighbour, the picture edge's margin samples included
      configure(*c.cur, o[2]);
      ASSERT_EQ(rc->reconstructBaseMb(c, true), ErrOk);
    }
  }
  for (uint32_t i = 0; i < pic.allocationSize(); ++i) ASSERT_EQ(pic.samples()[i], alt.samples()[i]) << i;
}

// IntraBase without residual reproduces the base texture, unclipped values included.
TEST_F(ReconTest, IntraBaseReproducesTexture) {
  startSlice(kSliceI);
  PictureBuffer target, texture;
  for (auto* p : {&target, &texture}) {
    p->setLayout(&layout, PicFrame);
    int16_t* m = nullptr;
    ASSERT_EQ(p->bind(m), ErrOk);
  }
  // In the macroblock under test x runs from 16 to 31, so values reach 31 * 9 = 279. A byte could
  // not hold that, which is why the target is a 16-bit picture.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) texture.luma()[y * texture.lumaStride() + x] = static_cast<int16_t>(x * 9 - y);
  MbContext& c = mbAt(0, 1, 30);
  c.cur->mode = MbIntraBase;
  ASSERT_EQ(rc->reconstructEnhancementMb(c, nullptr, target, &resPic, &predPic, &texture, nullptr, nullptr,
                                         nullptr, true),
            ErrOk);
  for (int y = 0; y < 16; ++y)
    for (int x = 16; x < 32; ++x) {
      EXPECT_EQ(target.luma()[y * target.lumaStride() + x], x * 9 - y);
      EXPECT_EQ(predAt(x, y), x * 9 - y);
      EXPECT_EQ(resAt(x, y), 0);
    }
}

// Reconstructing with retire gives the same samples as without, leaves every coefficient value
// zero (the counts stay for the neighbours) and the record retired, whatever kind of macroblock.
struct RetireCase {
  const char* name;
  int32_t mode;
  bool transform8x8;
  // The luma value has one bit for each 8x8 block. The chroma value is 0 for none, 1 for DC only
  // and 2 for DC and AC.
  uint32_t lumaCbp, chromaCbp;
  std::vector<std::pair<int, int>> luma, chroma;  // (index, value) in MbCoeffs::luma / chroma
};

class ReconRetireTest : public ReconTest, public ::testing::WithParamInterface<RetireCase> {};

TEST_P(ReconRetireTest, RetiringReconstructionZeroesWhatItRead) {
  const RetireCase& tc = GetParam();
  std::vector<uint8_t> first;
  // The plain pass has to come first, because its samples are what the retiring pass is compared
  // with.
  for (bool retire : {false, true}) {
    startSlice(kSliceI);
    MbContext& c = mbAt(0, 0, 30);
    MbRecord& r = *c.cur;
    r.mode = tc.mode;
    r.transform8x8 = tc.transform8x8;
    r.setCbp(tc.lumaCbp, tc.chromaCbp);
    MbCoeffs& k = *r.coeffs;
    for (auto& v : tc.luma) {
      k.luma[v.first] = static_cast<int16_t>(v.second);
      // Counts and flags go by 4x4 block in raster order. With the 8x8 transform, 64 coefficients
      // form one block: index 255 is in 8x8 block 3 and marks entry 8 + 2 = 10. With 4x4 blocks,
      // index 149 marks entry 9.
      const int blk = tc.transform8x8 ? (v.first / 64 / 2) * 8 + (v.first / 64 % 2) * 2 : v.first / 16;
      k.lumaCount[blk] = 1;
      r.codedFlags |= 1u << blk;
    }
    for (auto& v : tc.chroma) {
      k.chroma[v.first] = static_cast<int16_t>(v.second);
      // A chroma index that is a multiple of 16 is a DC and is flagged by component: 64 gives 1,
      // the second one. Other indices are AC and are flagged by block, so 82 marks block 5.
      if (v.first % 16)
        r.codedFlags |= 1u << (CodedFlagChromaAc0 + v.first / 16);
      else
        r.codedFlags |= 1u << (CodedFlagChromaDc0 + v.first / 64);
      if (v.first % 16) k.chromaCount[v.first / 16] = 1;
    }
    uint8_t counts[24];
    std::memcpy(counts, k.lumaCount, 24);
    // Any nonzero mark would do: the plain pass must leave it alone and the retiring pass must
    // bring it to 0.
    r.coeffsTenure = 7;
    rc->setBaseTargets(&pic, nullptr, nullptr);
    ASSERT_EQ(rc->reconstructBaseMb(c, true, retire), ErrOk);
    std::vector<uint8_t> samples;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) samples.push_back(static_cast<uint8_t>(lumaAt(x, y)));
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        samples.push_back(pic.cbMb()[y * pic.chromaStride() + x]);
        samples.push_back(pic.crMb()[y * pic.chromaStride() + x]);
      }
    if (!retire) {
      first = samples;
      EXPECT_EQ(7u, r.coeffsTenure);
      continue;
    }
    EXPECT_EQ(first, samples);
    EXPECT_EQ(0u, r.coeffsTenure);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(0, k.luma[i]) << "luma " << i;
    for (int i = 0; i < 128; ++i) ASSERT_EQ(0, k.chroma[i]) << "chroma " << i;
    EXPECT_EQ(0, std::memcmp(counts, k.lumaCount, 24));
  }
}

// The luma indices fall into 8x8 blocks whose cbp bit is set: 16 * 9 + 5 is in 4x4 block 9, row 2
// and column 1, hence 8x8 block 2, which is bit 2 of 0x5. Keep this when adding cases. The name
// becomes part of the test name, so googletest needs it to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Macroblocks, ReconRetireTest,
    ::testing::Values(
        RetireCase{"Intra4x4", MbIntraNxN, false, 0x5, 2, {{0, 12}, {3, -4}, {16 * 9 + 5, 7}}, {{0, 9}, {16 * 5 + 2, -3}, {64, -6}}},
        RetireCase{"Intra8x8", MbIntraNxN, true, 0xA, 1, {{64 + 0, 20}, {64 + 33, -2}, {192 + 63, 5}}, {{16 * 6, 4}}},
        RetireCase{"Intra16x16", MbIntra16x16 + 12 + 2, false, 15, 2, {{0, 30}, {16 * 7, -8}, {16 * 7 + 3, 2}}, {{16 * 2 + 1, 5}}},
        RetireCase{"NoResidual", MbIntraNxN, false, 0, 0, {}, {}}),
    [](const ::testing::TestParamInfo<RetireCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace h264
