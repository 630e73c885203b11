// Leaky prediction of quality refinements: MotionCompensator::predictAdaptiveReference.
#include "dsp/AdaptiveReference.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/Sym.h"
#include "dsp/InverseTransform.h"
#include "dsp/MotionCompensator.h"
#include "dsp/SubpelInterpolator.h"
#include "picture/MbRecordStore.h"
#include "picture/PictureBuffer.h"
#include "syntax/SliceHdr.h"

namespace h264 {

namespace {

// Macroblock sample buffer layout of the 16-bit motion compensation.
constexpr int kStride = 24;
constexpr int kBufSize = 704;
// Luma rows are 24 apart and end at index 411, before chroma begins.
constexpr int kLumaOrg = 36;
// Cb and Cr share their rows: they start 12 apart, so each 24-sample row holds 8 of Cb, 4 unused,
// 8 of Cr and 4 unused.
constexpr int kChromaOrg[2] = {468, 480};
// First 4x4 block, in raster order, of each 8x8 quarter of the macroblock: block 10 is column 2,
// row 2.
constexpr int kFirstBlk[4] = {0, 2, 8, 10};

// MbRecord::codedFlags: chroma AC blocks from bit 16 (Cb 0..3, Cr 0..3), chroma DC of Cb and Cr at 24, 25.
constexpr int kCodedChromaAc = 16;
constexpr int kCodedChromaDc = 24;

// The clipping box lets a block start 24 samples past the picture edge and the 6-tap filter reads
// 3 more beyond a block that can sit 12 samples inside the macroblock, so reads reach 26 samples out.
constexpr int32_t kMinMargin = 26;

// Undo the norm of one forward/inverse pass so the transform-domain rules leave a block unchanged
// at zero attenuation.
constexpr int32_t kArNorm4x4[16] = {512, 410, 512, 410, 410, 328, 410, 328,
                                    512, 410, 512, 410, 410, 328, 410, 328};
// Used with a shift by 9, so 512 stands for a factor of 1 and 1311 for about 2.56; the 4x4 table
// goes with a shift by 7, where 512 is a factor of 4.
constexpr int32_t kArNorm8x8[64] = {
    512, 454, 819,  454, 512, 454, 819,  454, 454, 402, 726, 402, 454, 402, 726, 402,
    819, 726, 1311, 726, 819, 726, 1311, 726, 454, 402, 726, 402, 454, 402, 726, 402,
    512, 454, 819,  454, 512, 454, 819,  454, 454, 402, 726, 402, 454, 402, 726, 402,
    819, 726, 1311, 726, 819, 726, 1311, 726, 454, 402, 726, 402, 454, 402, 726, 402};

// Keeps the low 16 bits without saturating.
inline int16_t s16(int32_t v) { return static_cast<int16_t>(v); }

// Samples of an n x n block attenuated by (32 - w) / 32, rounded half away from zero.
void scaleSamples(int16_t* s, int n, int32_t w) {
  // Share that is kept, in 1/32: w = 0 leaves the samples as they are and w = 32 clears them.
  const int32_t g = 32 - w;
  for (int y = 0; y < n; ++y, s += kStride)
    for (int x = 0; x < n; ++x) s[x] = s16(sym(g * s[x], 5));
}

// Coded 4x4 block: significant coefficients removed, the others attenuated the less the more the
// base quality already carried; more than four significant ones leave nothing to predict.
void rule4x4(int16_t* s, int32_t w, const uint8_t sig[16]) {
  int n = 0;
  for (int i = 0; i < 16; ++i) n += sig[i] != 0;
  if (n > 4) {
    for (int y = 0; y < 4; ++y) std::memset(s + y * kStride, 0, 4 * sizeof(int16_t));
    return;
  }
  // No significant coefficient counts as one. With n = 0 the formula below would exceed g, for
  // example 40 for g = 32, and amplify the block.
  n = std::max(n, 1);
  const int32_t g = 32 - w;
  // Each further significant coefficient takes about a quarter of g off the share that is kept:
  // for g = 32, h is 32, 24, 16 and 8 for n = 1 to 4.
  const int32_t h = g - (((n - 1) * g + 2) >> 2);
  int16_t c[16];
  InverseTransform::fwdTransform4x4(s, kStride, c);
  for (int i = 0; i < 16; ++i) {
    // The coefficient is scaled first and then normalised on the next line; both steps round by
    // adding half of the divisor.
    const int32_t v = sig[i] ? 0 : s16((c[i] * h + 16) >> 5);
    c[i] = s16((v * kArNorm4x4[i] + 64) >> 7);
  }
  InverseTransform::invTransform4x4Replace(s, kStride, c);
}

// Unlike the 4x4 rule, the number of significant coefficients does not change the gain here: each
// remaining one is scaled by the same g.
void rule8x8(const InverseTransform& tr, int16_t* s, int32_t w, const uint8_t sig[64]) {
  const int32_t g = 32 - w;
  int16_t c[64];
  InverseTransform::fwdTransform8x8(s, kStride, c);
  for (int i = 0; i < 64; ++i) {
    const int32_t v = sig[i] ? 0 : s16((c[i] * g + 16) >> 5);
    c[i] = s16((v * kArNorm8x8[i] + 256) >> 9);
  }
  // Cleared only after the forward transform has read the samples, so the inverse transform starts
  // from zero and the old prediction does not stay under the result.
  for (int y = 0; y < 8; ++y) std::memset(s + y * kStride, 0, 8 * sizeof(int16_t));
  tr.invTransform8x8(s, kStride, c);
}

// Chroma component with coded DC: the whole 8x8 block with its 2x2 DC transform.
void ruleChroma(int16_t* s, int32_t w, const uint8_t sig[64]) {
  const int32_t g = 32 - w;
  int16_t c[64];
  InverseTransform::fwdTransformChroma(s, kStride, c);
  for (int p = 0; p < 64; ++p) {
    const int i = p & 15;
    const int32_t v = sig[p] ? 0 : s16((c[p] * g + 16) >> 5);
    // Index 0 of each 4x4 block is a DC value that also went through the 2x2 transform, so it is
    // shifted by one bit more: a DC of 100 becomes 200, while any other coefficient with norm 512
    // becomes 400.
    c[p] = i ? s16((v * kArNorm4x4[i] + 64) >> 7) : s16((v * kArNorm4x4[0] + 128) >> 8);
  }
  InverseTransform::invTransformChroma(s, kStride, c);
}

// Plane samples of one macroblock <-> the sample buffer.
void loadMbPlanes(int16_t* buf, const PictureBuffer& pic, int32_t row, int32_t col) {
  // Fills just the 16x16 luma and the two 8x8 chroma areas; the rest of the buffer is left alone.
  const int ls = pic.lumaStride(), cs = pic.chromaStride();
  const int16_t* l = pic.luma() + 16 * row * ls + 16 * col;
  for (int y = 0; y < 16; ++y) std::memcpy(buf + kLumaOrg + y * kStride, l + y * ls, 16 * sizeof(int16_t));
  const int16_t* ch[2] = {pic.cb() + 8 * row * cs + 8 * col, pic.cr() + 8 * row * cs + 8 * col};
  for (int k = 0; k < 2; ++k)
    for (int y = 0; y < 8; ++y)
      std::memcpy(buf + kChromaOrg[k] + y * kStride, ch[k] + y * cs, 8 * sizeof(int16_t));
}

void storeMbPlanes(PictureBuffer& pic, const int16_t* buf, int32_t row, int32_t col) {
  const int ls = pic.lumaStride(), cs = pic.chromaStride();
  int16_t* l = pic.luma() + 16 * row * ls + 16 * col;
  for (int y = 0; y < 16; ++y) std::memcpy(l + y * ls, buf + kLumaOrg + y * kStride, 16 * sizeof(int16_t));
  int16_t* ch[2] = {pic.cb() + 8 * row * cs + 8 * col, pic.cr() + 8 * row * cs + 8 * col};
  for (int k = 0; k < 2; ++k)
    for (int y = 0; y < 8; ++y)
      std::memcpy(ch[k] + y * cs, buf + kChromaOrg[k] + y * kStride, 8 * sizeof(int16_t));
}

// this = a - b over the visible area of one plane.
void subtractPlane(int16_t* d, int ds, const int16_t* a, int as, const int16_t* b, int bs, int w, int h) {
  for (int y = 0; y < h; ++y, d += ds, a += as, b += bs)
    for (int x = 0; x < w; ++x) d[x] = s16(a[x] - b[x]);
}

}  // namespace

// Attenuates the predicted difference of one macroblock in place, block by block. Coded blocks go
// through the transform-domain rules with wC and the significance of their coefficients; uncoded
// blocks are scaled in the sample domain with wB. A failing significance lookup ends the call with
// pred partly processed.
Result MotionCompensator::xAdaptiveMb(MbContext& ctx, int16_t* pred, const SignificanceProvider& significance,
                                      int32_t wB, int32_t wC) const {
  const MbRecord& rec = *ctx.cur;
  const int32_t col = ctx.mbX, row = ctx.mbY;
  uint8_t sig[64];
  int16_t* luma = pred + kLumaOrg;
  for (int k = 0; k < 4; ++k) {
    const int b0 = kFirstBlk[k];
    if (rec.transform8x8) {
      // The low two bits of the block index give its column and the rest its row, in units of 4
      // samples: b0 = 10 lies 8 samples right and 8 rows down.
      int16_t* s = luma + 4 * (b0 & 3) + 4 * kStride * (b0 >> 2);
      if ((rec.lumaCbp() >> k) & 1) {
        RV_CHECK(significance.lumaSignificance8x8(col, row, b0, sig));
        rule8x8(*m_pcTransform, s, wC, sig);
      } else {
        scaleSamples(s, 8, wB);
      }
      continue;
    }
    // The four 4x4 blocks of the quarter in raster numbering: quarter 10 holds blocks 10, 11, 14
    // and 15.
    for (int sub : {0, 1, 4, 5}) {
      const int b = b0 + sub;
      int16_t* s = luma + 4 * (b & 3) + 4 * kStride * (b >> 2);
      if (rec.blockHasCoeffs(b)) {
        RV_CHECK(significance.lumaSignificance4x4(col, row, b, sig));
        rule4x4(s, wC, sig);
        continue;
      }
      // Next to a coded block the base quality is closer to the refinement: attenuate more.
      const MbNeighbour l = ctx.leftOf(b), a = ctx.aboveOf(b);
      // Both records are read without a null test, so the context has to supply one at the picture
      // edges too.
      const bool nextToCoded = l.rec->blockHasCoeffs(l.blk) || a.rec->blockHasCoeffs(a.blk);
      // The limit of 32 keeps the gain from turning negative. Only uncoded 4x4 luma blocks get the
      // extra 4; 8x8 blocks and chroma use wB as it is.
      scaleSamples(s, 4, nextToCoded ? std::min<int32_t>(32, wB + 4) : wB);
    }
  }
  for (int comp = 0; comp < 2; ++comp) {
    int16_t* s = pred + kChromaOrg[comp];
    // A coded DC ties the four blocks of the component together, so all of it is handled as one
    // 8x8 block and the AC flags are not looked at.
    if ((rec.codedFlags >> (kCodedChromaDc + comp)) & 1) {
      RV_CHECK(significance.chromaSignificance8x8(col, row, comp, sig));
      ruleChroma(s, wC, sig);
      continue;
    }
    for (int b = 0; b < 4; ++b) {
      int16_t* bs = s + 4 * (b & 1) + 4 * kStride * (b >> 1);
      // Cr block 2, for example, is bit 16 + 4 + 2 = 22, and its significance is asked for as
      // block 6.
      if ((rec.codedFlags >> (kCodedChromaAc + 4 * comp + b)) & 1) {
        RV_CHECK(significance.chromaSignificance4x4(col, row, 4 * comp + b, sig));
        rule4x4(bs, wC, sig);
      } else {
        scaleSamples(bs, 4, wB);
      }
    }
  }
  return ErrOk;
}

// Builds out as current plus the motion-compensated, attenuated difference ref2 - ref1, for inter
// macroblocks only. If either reference is missing, those macroblocks are copied from current
// unchanged.
Result MotionCompensator::predictAdaptiveReference(PictureLayout& layout, PictureBuffer& out,
                                                   const PictureBuffer& current, const PictureBuffer* ref1,
                                                   const PictureBuffer* ref2, MbRecordStore& mbData,
                                                   const SignificanceProvider& significance, const SliceHdr& sh) {
  RV_CHECK_COND(m_pcInterpolator && m_pcTransform && m_pcPredictor && layout.isInitialised(), ErrFailed);
  const int32_t structure = static_cast<int32_t>(sh.pictureStructure());
  const PictureView& view = layout.view(structure);
  // A missing picture passes the test, so absent references are accepted here and dealt with
  // through withDiff.
  auto fits = [&](const PictureBuffer* p) {
    return !p || (p->isBound() && p->structure() == structure && p->width() == view.lumaWidth &&
                  p->height() == view.lumaHeight);
  };
  RV_CHECK_COND(fits(&out) && fits(&current) && fits(ref1) && fits(ref2), ErrFailed);
  RV_CHECK_COND(layout.horizontalMargin() >= kMinMargin && layout.verticalPadding() >= kMinMargin, ErrFailed);
  // Limited while still unsigned, so a huge value cannot become negative and the gains 32 - w stay
  // in 0..32.
  const int32_t wB = static_cast<int32_t>(std::min<uint32_t>(sh.base_ref_weight_for_zero_base_block, 32));
  const int32_t wC = static_cast<int32_t>(std::min<uint32_t>(sh.base_ref_weight_for_zero_base_coeff, 32));

  // Whatever the callers set up for their slices is back in place on every return.
  struct Restore {
    // The members take their values when restore is created, so it has to stand before the first
    // setting is changed. The destructor also runs on the early returns inside the checks below.
    MotionCompensator& mc;
    const bool interpClip = mc.m_pcInterpolator->clipOutput();
    const bool transformClip = mc.m_pcTransform->clipOutput();
    const uint32_t widthMbs = mc.m_uiWidthMbs, heightMbs = mc.m_uiHeightMbs;
    const MvSliceSetup slice = mc.m_pcPredictor->slice();
    ~Restore() {
      mc.m_pcInterpolator->setClipOutput(interpClip);
      mc.m_pcTransform->setClipOutput(transformClip);
      mc.m_uiWidthMbs = widthMbs;
      mc.m_uiHeightMbs = heightMbs;
      mc.m_pcPredictor->setSlice(slice);
    }
  } restore{*this};
  // The difference of two pictures is signed, so clipping to the sample range would destroy its
  // negative half.
  m_pcInterpolator->setClipOutput(false);
  m_pcTransform->setClipOutput(false);

  // The difference is the only reference; every index of the refinement's list selects it.
  const bool withDiff = ref1 && ref2;
  PictureBuffer diff(&layout, structure);
  MvRefList list0, list1;
  if (withDiff) {
    const uint32_t size = layout.allocationSize();
    if (size > m_uiArDiffSize) {
      // The size is zeroed before the allocation, so a failure does not leave the old size
      // recorded for a buffer that is gone. The buffer only grows and is reused by later calls.
      m_uiArDiffSize = 0;
      m_pArDiff.reset(new (std::nothrow) int16_t[size]);
      RV_CHECK_COND(m_pArDiff != nullptr, ErrFailed);
      m_uiArDiffSize = size;
    }
    int16_t* mem = m_pArDiff.get();
    RV_CHECK(diff.attach(mem));
    subtractPlane(diff.luma(), diff.lumaStride(), ref2->luma(), ref2->lumaStride(), ref1->luma(), ref1->lumaStride(),
                  view.lumaWidth, view.lumaHeight);
    subtractPlane(diff.cb(), diff.chromaStride(), ref2->cb(), ref2->chromaStride(), ref1->cb(), ref1->chromaStride(),
                  view.chromaWidth(), view.chromaHeight());
    subtractPlane(diff.cr(), diff.chromaStride(), ref2->cr(), ref2->chromaStride(), ref1->cr(), ref1->chromaStride(),
                  view.chromaWidth(), view.chromaHeight());
    // Must follow the subtraction, because motion vectors may point outside the picture and the
    // margins have to repeat the finished difference.
    diff.padMargins();
    list0.count = MvRefList::kMaxEntries;
    // All entries name the same picture with the same identity, so whatever reference index a
    // block carries leads to the difference. list1 stays empty.
    for (MvRefPic& e : list0.entries) e = MvRefPic{&diff, refPicIdentity(0, structure), sh.poc()};
    RV_CHECK(setPictureSize(sh, &list0, &list1));
  } else {
    RV_CHECK(setPictureSize(sh));
  }
  RV_CHECK(mbData.initSlice(sliceSetupOf(sh), MbAccessNoSlices));
  // The macroblock loops, the planes and the macroblock data must agree in size, since the loops
  // index all three by row and column without further checks.
  RV_CHECK_COND(16 * m_uiWidthMbs == static_cast<uint32_t>(view.lumaWidth) &&
                    16 * m_uiHeightMbs == static_cast<uint32_t>(view.lumaHeight) &&
                    mbData.width() == m_uiWidthMbs && mbData.height() == m_uiHeightMbs,
                ErrFailed);

  alignas(32) int16_t pred[kBufSize];
  alignas(32) int16_t cur[kBufSize];
  for (int32_t row = 0; row < static_cast<int32_t>(m_uiHeightMbs); ++row) {
    for (int32_t col = 0; col < static_cast<int32_t>(m_uiWidthMbs); ++col) {
      layout.setMbPosition(row, col, false);
      MbContext* ctx = nullptr;
      RV_CHECK(mbData.getMbContext(row, col, ctx));
      // Intra macroblocks are not written at all: their samples in out stay as the caller left
      // them.
      if (ctx->cur->isIntra()) continue;
      if (!withDiff) {
        loadMbPlanes(cur, current, row, col);
        storeMbPlanes(out, cur, row, col);
        continue;
      }
      std::memset(pred, 0, sizeof(pred));
      // The order is fixed: the clipping box limits the vectors used by the compensation, and the
      // attenuation works on the samples that the compensation leaves in pred.
      RV_CHECK(setClipBox(row, col, *ctx));
      RV_CHECK(compensateMbSplit16(*ctx, list0, list1, pred));
      RV_CHECK(xAdaptiveMb(*ctx, pred, significance, wB, wC));
      loadMbPlanes(cur, current, row, col);
      // Adds the two buffers over their whole length, gaps included; storeMbPlanes later picks out
      // just the sample areas. The sum is not limited to 0..255.
      for (int i = 0; i < kBufSize; ++i) pred[i] = s16(pred[i] + cur[i]);
      storeMbPlanes(out, pred, row, col);
    }
  }
  layout.setMbPosition(0, 0, false);
  return ErrOk;
}

}  // namespace h264
