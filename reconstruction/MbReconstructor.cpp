/*
 * Turns a parsed macroblock into picture samples: coefficients are scaled into m_coef, a
 * prediction is formed, and the inverse-transformed residual is added with clipping. xScaleCoeffs
 * runs first and leaves two block masks and a transform-size flag, which the residual and intra
 * methods read instead of the record's markers. With no inter-layer pictures set, the work is done
 * directly in the base picture; otherwise it goes mostly through working buffers, so that residual
 * and prediction can be stored too. init and one of the target setters must have been called
 * before reconstructBaseMb.
 */
#include "reconstruction/MbReconstructor.h"
#include "reconstruction/MbReconstructorKernels.h"

#include <cstring>
#include <type_traits>

#include "common/StdTables.h"
#include "common/Sym.h"
#include "dsp/IntraPredictor.h"
#include "dsp/DspDispatch.h"
#include "dsp/InverseTransform.h"
#include "dsp/MotionCompensator.h"
#include "picture/BytePictureBuffer.h"
#include "picture/PictureBuffer.h"
#include "syntax/SliceHdr.h"

namespace h264 {

using namespace recon;


// The sum is clipped before the lookup so the index stays within 0 to 51: qp 50 with offset 5
// gives 55 and reads entry 51, while qp 3 with offset -12 gives -9 and reads entry 0.
int MbReconstructor::chromaQp(int qp, int offset) { return kChromaQp[clip3(0, 51, qp + offset)]; }

// The nothrow form yields null when allocation fails, which becomes ErrFailed instead of an
// exception.
Result MbReconstructor::create(std::unique_ptr<MbReconstructor>& out) {
  out.reset(new (std::nothrow) MbReconstructor());
  return out ? ErrOk : ErrFailed;
}

Result MbReconstructor::init(InverseTransform* transform, IntraPredictor* intra, MotionCompensator* mc,
                             RefPictureManager* pictureManager, MotionVectorPredictor* mvPredictor) {
  // Only these three are required; the picture manager and the vector predictor are stored even
  // when null.
  RV_CHECK_COND(transform && intra && mc, ErrFailed);
  m_pcTransform = transform;
  m_pcIntra = intra;
  m_pcMc = mc;
  m_pcPictureManager = pictureManager;
  m_pcMvPredictor = mvPredictor;
  m_bReady = true;
  return ErrOk;
}

// Deletes nothing, since the components belong to the caller. The targets are dropped as well, so
// reconstructBaseMb fails until both init and a target setter have run again.
Result MbReconstructor::uninit() {
  m_pcTransform = nullptr;
  m_pcIntra = nullptr;
  m_pcMc = nullptr;
  m_pcPictureManager = nullptr;
  m_pcMvPredictor = nullptr;
  m_pcBasePicture = nullptr;
  m_pcBaseResidual = nullptr;
  m_pcBasePrediction = nullptr;
  m_bBaseResidualOnly = false;
  m_bReady = false;
  return ErrOk;
}

// The two inter-layer pictures may be null; if both are, reconstructBaseMb works directly in the
// base picture. Residual-only mode is switched off here, so an earlier setBaseResidualTarget has
// no lasting effect.
void MbReconstructor::setBaseTargets(BytePictureBuffer* picture, PictureBuffer* residualOrTexture,
                                     PictureBuffer* prediction) {
  m_pcBasePicture = picture;
  m_pcBaseResidual = residualOrTexture;
  m_pcBasePrediction = prediction;
  m_bBaseResidualOnly = false;
}

// The flag must be set after setBaseTargets, which clears it. A null residual leaves the mode off.
void MbReconstructor::setBaseResidualTarget(BytePictureBuffer* picture, PictureBuffer* residual) {
  setBaseTargets(picture, residual, nullptr);
  m_bBaseResidualOnly = residual != nullptr;
}

// Fills m_coef with luma at 0 to 255 and chroma from 256, 16 values per 4x4 block. m_uiLumaMask
// gets one bit per 4x4 block, or one per 8x8 block when m_bTransform8x8 is set; chroma bits 0 to 3
// are the first component and 4 to 7 the second. With consume, source coefficients are zeroed as
// they are read.
Result MbReconstructor::xScaleCoeffs(const MbRecord& rec, const SliceHdr* sh, bool consume) {
  // Stays false on the PCM exit, so the caller then clears through the record instead of assuming
  // zeroed coefficients.
  m_bConsumedAll = false;
  RV_CHECK_COND(sh && rec.coeffs && rec.qp <= 51, ErrFailed);
  MbCoeffs& c = *rec.coeffs;
  m_bTransform8x8 = false;
  m_uiLumaMask = 0;
  m_uiChromaMask = 0;
  // PCM records hold samples in the coefficient arrays, so nothing is scaled and both masks stay
  // empty.
  if (rec.mode == MbIntraPcm) return ErrOk;
  // Intra16x16 keeps the clearing by the record (its DC lies in every block).
  consume = consume && !isIntra16x16Mode(rec.mode);
  const bool intra = rec.isIntra();
  const QpScale qy = QpScale::fromQp(rec.qp);

  // A block is transformed when any of the parser's markers says it has coefficients; the
  // coefficients of an unmarked block are zero (cleared when the macroblock is claimed).
  const uint32_t coded = ((rec.codedBlockBits | rec.codedFlags) & 0xFFFF) | c.lumaCountMask();

  uint32_t mask = 0;
  if (isIntra16x16Mode(rec.mode)) {
    int16_t dc[16];
    int any = 0;
    // Assigns and tests in one step: any ends up non-zero if at least one of the sixteen DC values
    // is. If all are zero, the DC transform is skipped and dc is already right.
    for (int b = 0; b < 16; ++b) any |= dc[b] = c.luma[16 * b];
    if (any) RV_CHECK(InverseTransform::invTransformLumaDc(dc, qy, dcLevelScale(sh->scalingMatrix(0), qy)));
    for (int b = 0; b < 16; ++b) {
      int16_t* d = m_coef + 16 * b;
      if ((coded >> b) & 1) {
        scaleCoeffs4x4(d, c.luma + 16 * b, sh->scalingMatrix(0), qy);
      } else if (dc[b]) {
        // A block with only a DC must have its other 15 values cleared, because m_coef may still
        // hold those of an earlier macroblock.
        std::memset(d, 0, 16 * sizeof(int16_t));
      } else {
        continue;
      }
      // Written after the scaling, which also covers position 0; the DC has already been scaled by
      // its own transform and must replace that result.
      d[0] = dc[b];
      mask |= 1u << b;
    }
  } else if (rec.transform8x8) {
    m_bTransform8x8 = true;
    // Matrix indices as used here: 0 to 2 are intra 4x4 for luma and the two chroma components, 3
    // to 5 the same for inter, 6 intra 8x8 and 7 inter 8x8. The second chroma component of an
    // inter macroblock thus uses 4 + 1 = 5.
    const uint8_t* w = sh->scalingMatrix(intra ? 6 : 7);
    for (int k = 0; k < 4; ++k) {
      // An 8x8 block counts as coded if its pattern bit is set or if any of its four 4x4 markers
      // is.
      if (!((rec.lumaCbp() >> k) & 1) && !(coded & kQuadBits[k])) continue;
      scaleCoeffs8x8(m_coef + 64 * k, c.luma + 64 * k, w, qy);
      if (consume) std::memset(c.luma + 64 * k, 0, 64 * sizeof(int16_t));
      mask |= 1u << k;
    }
  } else if (coded) {
    const uint8_t* w = sh->scalingMatrix(intra ? 0 : 3);
    // Each pass drops the lowest set bit, so only coded blocks are visited: 0b1010 handles block
    // 1, then block 3.
    for (uint32_t left = coded; left; left &= left - 1) {
      const int b = __builtin_ctz(left);
      scaleCoeffs4x4(m_coef + 16 * b, c.luma + 16 * b, w, qy);
      if (consume) std::memset(c.luma + 16 * b, 0, 16 * sizeof(int16_t));
    }
    mask = coded;
  }
  m_uiLumaMask = mask;

  // Chroma: the DC of each component through the 2x2 transform (scaled after the Hadamard, with
  // the component's own QP), then the AC of each block.
  const uint32_t acCoded = ((rec.codedFlags >> 16) & 0xFF) | c.chromaCountMask();
  // codedFlags holds luma blocks in bits 0 to 15, chroma AC blocks in 16 to 23 and one DC bit per
  // component in 24 and 25.
  const uint32_t dcCoded = (rec.codedFlags >> 24) & 3;
  if (!acCoded && !dcCoded) {
    m_bConsumedAll = consume;
    return ErrOk;
  }

  const PicParamSet& pps = sh->pps();
  const int qpOffset[2] = {pps.chroma_qp_index_offset, pps.second_chroma_qp_index_offset};
  uint32_t cmask = 0;
  for (int comp = 0; comp < 2; ++comp) {
    // For acCoded 0x20 and no DC bits, component 0 is skipped, and component 1 is handled for its
    // block k = 1, which is j = 5.
    if (!((acCoded >> (4 * comp)) & 15) && !((dcCoded >> comp) & 1)) continue;
    const QpScale qc = QpScale::fromQp(chromaQp(rec.qp, qpOffset[comp]));
    const uint8_t* w = sh->scalingMatrix((intra ? 1 : 4) + comp);
    int16_t dc[4];
    int any = 0;
    for (int k = 0; k < 4; ++k) {
      any |= dc[k] = c.chroma[16 * (4 * comp + k)];
      // The DC has to be zeroed here because a block without AC never reaches the memset below,
      // yet m_bConsumedAll promises that nothing is left behind.
      if (consume) c.chroma[16 * (4 * comp + k)] = 0;
    }
    if (any) RV_CHECK(InverseTransform::invTransformChromaDc(dc, qc, dcLevelScale(w, qc)));
    for (int k = 0; k < 4; ++k) {
      const int j = 4 * comp + k;
      int16_t* d = m_coef + 256 + 16 * j;
      if ((acCoded >> j) & 1) {
        scaleCoeffs4x4(d, c.chroma + 16 * j, w, qc);
        if (consume) std::memset(c.chroma + 16 * j, 0, 16 * sizeof(int16_t));
      } else if (dc[k]) {
        std::memset(d, 0, 16 * sizeof(int16_t));
      } else {
        continue;
      }
      d[0] = dc[k];
      cmask |= 1u << j;
    }
  }
  m_uiChromaMask = cmask;
  // Set only once the chroma loop has finished, so a failing DC transform does not leave the flag
  // true.
  m_bConsumedAll = consume;
  return ErrOk;
}

// With Clip the residual is added to samples and limited to their range; without it, it
// accumulates unclipped in a 16-bit buffer. The mask is read according to m_bTransform8x8, so the
// method depends on the last xScaleCoeffs call.
template <bool Clip, typename Pel>
void MbReconstructor::xLumaResidual(Pel* luma, int stride) const {
  uint32_t mask = m_uiLumaMask;
  if (!mask) return;
  if constexpr (Clip && std::is_same_v<Pel, uint8_t>) {
    // The 8-bit kernels of the selected instruction set, looked up once per macroblock.
    const TransformDsp8& t = activeDsp().transform8;
    if (m_bTransform8x8) {
      for (int k = 0; k < 4; ++k)
        if ((mask >> k) & 1) t.idct8x8AddClip(luma + lumaOff8(k, stride), stride, m_coef + 64 * k);
      return;
    }
    for (; mask; mask &= mask - 1) {
      const int b = __builtin_ctz(mask);
      t.idct4x4AddClip(luma + lumaOff(b, stride), stride, m_coef + 16 * b);
    }
  } else {
    if (m_bTransform8x8) {
      for (int k = 0; k < 4; ++k)
        if ((mask >> k) & 1) add8x8<Clip>(luma + lumaOff8(k, stride), stride, m_coef + 64 * k);
      return;
    }
    for (; mask; mask &= mask - 1) {
      const int b = __builtin_ctz(mask);
      add4x4<Clip>(luma + lumaOff(b, stride), stride, m_coef + 16 * b);
    }
  }
}

// Bit j selects the plane by j < 4 and the block inside it by j & 3: j = 6 is block 2 of cr, with
// coefficients at 256 + 96.
template <bool Clip, typename Pel>
void MbReconstructor::xChromaResidual(Pel* cb, Pel* cr, int stride) const {
  uint32_t mask = m_uiChromaMask;
  if (!mask) return;
  if constexpr (Clip && std::is_same_v<Pel, uint8_t>) {
    const auto idct = activeDsp().transform8.idct4x4AddClip;
    for (; mask; mask &= mask - 1) {
      const int j = __builtin_ctz(mask);
      idct((j < 4 ? cb : cr) + chromaOff(j & 3, stride), stride, m_coef + 256 + 16 * j);
    }
  } else {
    for (; mask; mask &= mask - 1) {
      const int j = __builtin_ctz(mask);
      add4x4<Clip>((j < 4 ? cb : cr) + chromaOff(j & 3, stride), stride, m_coef + 256 + 16 * j);
    }
  }
}

// Leaves the clipped reconstruction in out. pred, if given, receives the prediction, and res the
// unclipped residual. The 4x4 and 8x8 cases finish one block before predicting the next, since
// later blocks predict from reconstructed samples in out.
template <typename Buf>
Result MbReconstructor::xIntra(MbContext& ctx, Buf& out, MbSampleBuffer* pred, MbSampleBuffer* res) {
  const MbRecord& rec = *ctx.cur;
  m_pcIntra->setAvailability(static_cast<uint8_t>(ctx.availMask & 0xFF));
  // Blocks without coefficients are never written to res, so it must start at zero.
  if (res) res->setZero();

  // One predicted region: keep its prediction, then add its residual (clipped into out).
  auto finish = [&](int off, int w, int h, bool coded, auto&& transform) {
    // Has to come before the residual is added, because out holds the pure prediction only until
    // then.
    if (pred) copyRegion(pred->luma() + off, out.luma() + off, w, h);
    if (!coded) return;
    if (res) {
      transform(res->luma() + off);
      addClipRegion(out.luma() + off, res->luma() + off, w, h);
    } else {
      transform(out.luma() + off);
    }
  };

  if (isIntra16x16Mode(rec.mode)) {
    // The remainder by 4 extracts the prediction mode from the macroblock mode: an offset of 6
    // from MbIntra16x16 gives mode 2.
    RV_CHECK(m_pcIntra->predictIntra16x16(out.luma(), kStride, (rec.mode - MbIntra16x16) % 4));
    if (pred) copyRegion(pred->luma(), out.luma(), 16, 16);
    if (res) {
      xLumaResidual<false>(res->luma());
      addClipRegion(out.luma(), res->luma(), 16, 16);
    } else {
      xLumaResidual<true>(out.luma());
    }
  } else if (rec.transform8x8) {
    for (int k = 0; k < 4; ++k) {
      // intraModes is indexed by 4x4 block even for 8x8 prediction, so the entry of the quadrant's
      // first 4x4 block is used.
      const int b = kFirstBlk8[k], off = lumaOff(b);
      RV_CHECK(m_pcIntra->predictIntra8x8(out.luma() + off, kStride, rec.intraModes[b], b, 4 * k));
      const int16_t* c = m_coef + 64 * k;
      // A 16-bit pointer can be either the residual buffer or a 16-bit output, so res decides at
      // run time whether to clip. For 8-bit samples only the clipping kernel applies.
      finish(off, 8, 8, (m_uiLumaMask >> k) & 1, [&](auto* p) {
        if constexpr (std::is_same_v<std::remove_pointer_t<decltype(p)>, int16_t>)
          res ? idct8x8Add(p, kStride, c) : idct8x8AddClip(p, kStride, c);
        else
          selectedIdct8x8AddClip(p, kStride, c);
      });
    }
  } else {
    for (int b = 0; b < 16; ++b) {
      const int off = lumaOff(b);
      RV_CHECK(m_pcIntra->predictIntra4x4(out.luma() + off, kStride, rec.intraModes[b], b));
      const int16_t* c = m_coef + 16 * b;
      finish(off, 4, 4, (m_uiLumaMask >> b) & 1, [&](auto* p) {
        if constexpr (std::is_same_v<std::remove_pointer_t<decltype(p)>, int16_t>)
          res ? idct4x4Add(p, kStride, c) : idct4x4AddClip(p, kStride, c);
        else
          selectedIdct4x4AddClip(p, kStride, c);
      });
    }
  }

  // Chroma is predicted as a whole and its residual added afterwards, so the copy into pred can be
  // taken between the two steps.
  RV_CHECK(m_pcIntra->predictIntraChroma(out.cb(), out.cr(), kStride, rec.chromaIntraMode));
  if (pred) {
    copyRegion(pred->cb(), out.cb(), 8, 8);
    copyRegion(pred->cr(), out.cr(), 8, 8);
  }
  if (res) {
    xChromaResidual<false>(res->cb(), res->cr());
    addClipRegion(out.cb(), res->cb(), 8, 8);
    addClipRegion(out.cr(), res->cr(), 8, 8);
  } else {
    xChromaResidual<true>(out.cb(), out.cr());
  }
  return ErrOk;
}

// Reconstructs without working buffers, using the picture's own strides. It relies on the masks
// and m_coef left by xScaleCoeffs, except for PCM, which reads the record directly.
Result MbReconstructor::xBaseInPicture(MbContext& ctx, BytePictureBuffer& pic, bool predict) {
  const MbRecord& rec = *ctx.cur;
  uint8_t* const y = pic.lumaMb();
  uint8_t* const cb = pic.cbMb();
  uint8_t* const cr = pic.crMb();
  const int ls = pic.lumaStride(), cs = pic.chromaStride();

  if (rec.mode == MbIntraPcm) {
    const MbCoeffs& c = *rec.coeffs;
    // PCM samples lie in raster order, not in 4x4 blocks: luma row 2, column 3 is entry 35. Cb
    // takes the first 64 chroma entries and Cr the next 64, so Cr row 1, column 2 is entry 74.
    for (int j = 0; j < 16; ++j)
      for (int i = 0; i < 16; ++i) y[j * ls + i] = static_cast<uint8_t>(c.luma[16 * j + i]);
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 8; ++i) {
        cb[j * cs + i] = static_cast<uint8_t>(c.chroma[8 * j + i]);
        cr[j * cs + i] = static_cast<uint8_t>(c.chroma[64 + 8 * j + i]);
      }
    return ErrOk;
  }
  if (rec.mode == MbIntraBase) return ErrFailed;  // needs a base layer

  if (!rec.isIntra()) {
    if (predict) {
      // The compensator sets the vector clipping box of the macroblock itself.
      RV_CHECK(m_pcMc->compensateMb8(ctx, McTarget<uint8_t>{y, cb, cr, ls, cs}, false));
    } else {
      // Motion is still derived when prediction is off. The samples are zeroed because the
      // residual is added to whatever the picture holds, so the result is the clipped residual
      // alone.
      RV_CHECK(m_pcMc->deriveMotionOnly(ctx, false));
      for (int j = 0; j < 16; ++j) std::memset(y + j * ls, 0, 16);
      for (int j = 0; j < 8; ++j) {
        std::memset(cb + j * cs, 0, 8);
        std::memset(cr + j * cs, 0, 8);
      }
    }
    xLumaResidual<true>(y, ls);
    xChromaResidual<true>(cb, cr, cs);
    return ErrOk;
  }

  // Intra: the neighbours are the picture's own samples around the macroblock; each block is
  // clipped in place before the next one predicts from it.
  m_pcIntra->setAvailability(static_cast<uint8_t>(ctx.availMask & 0xFF));
  const TransformDsp8& t = activeDsp().transform8;
  if (isIntra16x16Mode(rec.mode)) {
    RV_CHECK(m_pcIntra->predictIntra16x16(y, ls, (rec.mode - MbIntra16x16) % 4));
    xLumaResidual<true>(y, ls);
  } else if (rec.transform8x8) {
    for (int k = 0; k < 4; ++k) {
      uint8_t* p = y + lumaOff8(k, ls);
      RV_CHECK(m_pcIntra->predictIntra8x8(p, ls, rec.intraModes[kFirstBlk8[k]], kFirstBlk8[k], 4 * k));
      if ((m_uiLumaMask >> k) & 1) t.idct8x8AddClip(p, ls, m_coef + 64 * k);
    }
  } else {
    for (int b = 0; b < 16; ++b) {
      uint8_t* p = y + lumaOff(b, ls);
      RV_CHECK(m_pcIntra->predictIntra4x4(p, ls, rec.intraModes[b], b));
      if ((m_uiLumaMask >> b) & 1) t.idct4x4AddClip(p, ls, m_coef + 16 * b);
    }
  }
  RV_CHECK(m_pcIntra->predictIntraChroma(cb, cr, cs, rec.chromaIntraMode));
  xChromaResidual<true>(cb, cr, cs);
  return ErrOk;
}

// predict affects only inter macroblocks. retire clears the record's coefficients after use, but
// only when no inter-layer picture is set; otherwise they remain in the record.
Result MbReconstructor::reconstructBaseMb(MbContext& ctx, bool predict, bool retire) {
  RV_CHECK_COND(m_bReady && m_pcBasePicture && ctx.cur, ErrFailed);
  MbRecord& rec = *ctx.cur;
  BytePictureBuffer& pic = *m_pcBasePicture;
  // The inter-layer pictures are kept only for a scalable next layer.
  const bool keep = m_pcBaseResidual || m_pcBasePrediction;
  positionAt(m_pcBasePicture, ctx);
  positionAt(m_pcBaseResidual, ctx);
  positionAt(m_pcBasePrediction, ctx);
  RV_CHECK(xScaleCoeffs(rec, ctx.sliceHdr, retire && !keep));
  if (!keep) {
    // The result is held rather than returned at once, so the coefficients are retired even if
    // reconstruction failed.
    const Result r = xBaseInPicture(ctx, pic, predict);
    if (retire) {
      // The scaling zeroed what it read, which is every value a non-PCM, non-Intra16x16
      // macroblock's markers name: only the others go through the record's clearing.
      if (m_bConsumedAll)
        rec.retireZeroedCoefficients();
      else
        rec.retireCoefficients();
    }
    return r;
  }
  if (m_bBaseResidualOnly && (rec.isIntra() || (!m_uiLumaMask && !m_uiChromaMask))) {
    // Nothing reconstructs from the kept pictures: intra samples, and the prediction of an inter
    // macroblock without residual, go straight into the picture; the residual kept is zero.
    RV_CHECK(xBaseInPicture(ctx, pic, predict));
    // For intra macroblocks a zero residual is stored even though they may have coefficients,
    // because in this mode only inter residual is kept.
    zeroed(planesOf(*m_pcBaseResidual));
    return ErrOk;
  }

  if (rec.mode == MbIntraPcm) {
    loadPcm(m_cOut8, *rec.coeffs);
    if (keep) {
      // The texture a layer above predicts from is the samples, as for every intra macroblock.
      loadFrom8bitMb(m_cRes, m_cOut8);
      loadFrom8bitMb(m_cPred, m_cOut8);
    }
  } else if (!rec.isIntra()) {
    if (predict) {
      RV_CHECK(m_pcMc->setClipBox(ctx.mbY, ctx.mbX, ctx));
      RV_CHECK(m_pcMc->compensateMb8(ctx, m_cOut8.s, false));
    } else {
      RV_CHECK(m_pcMc->deriveMotionOnly(ctx, false));
      // A zero prediction makes the stored output equal to the clipped residual.
      m_cOut8.setZero();
    }
    if (keep) {
      // Copied before the residual goes into m_cOut8, which afterwards no longer holds the
      // prediction.
      if (m_pcBasePrediction) loadFrom8bitMb(m_cPred, m_cOut8);
      // The residual is built separately so it can be kept unclipped: prediction 250 plus residual
      // 20 stores 255 in the picture, but 20 in the residual picture.
      m_cRes.setZero();
      xLumaResidual<false>(m_cRes.luma());
      xChromaResidual<false>(m_cRes.cb(), m_cRes.cr());
      addClipRegion(m_cOut8.luma(), m_cRes.luma(), 16, 16);
      addClipRegion(m_cOut8.cb(), m_cRes.cb(), 8, 8);
      addClipRegion(m_cOut8.cr(), m_cRes.cr(), 8, 8);
    } else {
      xLumaResidual<true>(m_cOut8.luma());
      xChromaResidual<true>(m_cOut8.cb(), m_cOut8.cr());
    }
  } else if (rec.mode == MbIntraBase) {
    return ErrFailed;  // needs a base layer
  } else {
    // The working buffer needs the surrounding samples from the picture before xIntra predicts
    // from them.
    m_cOut8.loadIntraNeighbours(pic);
    RV_CHECK(xIntra(ctx, m_cOut8, keep ? &m_cPred : nullptr, keep ? &m_cRes : nullptr));
    // The texture kept for the next layer: prediction + residual, unclipped.
    if (keep) m_cRes.addMb(m_cPred);
  }

  // Reached only on success; the error returns above leave the target pictures without this
  // macroblock's buffers.
  m_cOut8.storeMb(pic);
  if (m_pcBaseResidual) m_cRes.storeMb(*m_pcBaseResidual);
  if (m_pcBasePrediction) m_cPred.storeMb(*m_pcBasePrediction);
  return ErrOk;
}

// Used by the enhancement reconstruction (MbReconstructorEnhancement.cpp).
template void MbReconstructor::xLumaResidual<false, int16_t>(int16_t*, int) const;
// The template bodies live in this source file, so other translation units can link only against
// the instantiations named here.
template void MbReconstructor::xLumaResidual<true, int16_t>(int16_t*, int) const;
template void MbReconstructor::xChromaResidual<false, int16_t>(int16_t*, int16_t*, int) const;
template void MbReconstructor::xChromaResidual<true, int16_t>(int16_t*, int16_t*, int) const;
template Result MbReconstructor::xIntra<MbSampleBuffer>(MbContext&, MbSampleBuffer&, MbSampleBuffer*, MbSampleBuffer*);

}  // namespace h264
