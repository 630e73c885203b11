#include "reconstruction/MbReconstructor.h"

#include <cstring>

#include "dsp/MotionCompensator.h"
#include "picture/MotionVectorPredictor.h"
#include "picture/PictureBuffer.h"
#include "reconstruction/MbReconstructorKernels.h"
#include "syntax/SliceHdr.h"

// Macroblocks of scalable slices: motion from the base layer or predicted, residual prediction,
// intra-base texture.
namespace h264 {

using namespace recon;

void MbReconstructor::xDeriveEnhancementMotion(MbContext& ctx, const MbRecord* base) {
  MbRecord& rec = *ctx.cur;
  const bool bSlice = ctx.sliceHdr && ctx.sliceHdr->slice_type == kSliceB;
  if (rec.mode == MbSkip && !bSlice) {
    m_pcMvPredictor->predictPSkip(ctx);
    return;
  }
  for (int list = 0; list < (bSlice ? 2 : 1); ++list) {
    MbMotion& m = *rec.motion[list];
    const MbMvd& d = *rec.mvd[list];
    const uint8_t fromBase = base ? rec.motionPredBits[list] : 0;
    // Later partitions see the vectors of the earlier ones, so each is written at once.
    auto part = [&](int blk, int w4, int h4, MvPredShape shape, bool withMvd) {
      const int32_t r = m.refIdx[blk8Of(blk)];
      if (r <= 0) return;
      uint32_t v = ((fromBase >> blk8Of(blk)) & 1) ? base->motion[list]->mv[blk]
                                                    : m_pcMvPredictor->predictMv(ctx, list, r, shape, blk);
      if (withMvd) v = mvAdd(v, d.mvd[blk]);
      m.setMvRect(blk & 3, blk >> 2, w4, h4, v);
    };
    switch (rec.mode) {
      case MbSkip:
        part(0, 4, 4, MvShape16x16, false);
        break;
      case Mb16x16:
        part(0, 4, 4, MvShape16x16, true);
        break;
      case Mb16x8:
        part(0, 4, 2, MvShape16x8, true);
        part(8, 4, 2, MvShape16x8, true);
        break;
      case Mb8x16:
        part(0, 2, 4, MvShape8x16, true);
        part(2, 2, 4, MvShape8x16, true);
        break;
      default:
        for (int k = 0; k < 4; ++k) {
          const int b = kFirstBlk8[k];
          switch (rec.blockModes[k]) {
            case Blk8x4:
              part(b, 2, 1, MvShape8x4, true);
              part(b + 4, 2, 1, MvShape8x4, true);
              break;
            case Blk4x8:
              part(b, 1, 2, MvShape4x8, true);
              part(b + 1, 1, 2, MvShape4x8, true);
              break;
            case Blk4x4:
              part(b, 1, 1, MvShape4x4, true);
              part(b + 1, 1, 1, MvShape4x4, true);
              part(b + 4, 1, 1, MvShape4x4, true);
              part(b + 5, 1, 1, MvShape4x4, true);
              break;
            case BlkDirect:
              part(b, 2, 2, MvShape8x8, false);
              break;
            default:
              part(b, 2, 2, MvShape8x8, true);
              break;
          }
        }
        break;
    }
  }
}

namespace {

// The compensator writes every partition that has a reference in some list; only a macroblock
// with a partition that has none needs its prediction cleared first.
inline bool predictsEveryPartition(const MbRecord& rec) {
  const int8_t* r0 = rec.motion[0]->refIdx;
  const int8_t* r1 = rec.motion[1]->refIdx;
  for (int k = 0; k < 4; ++k)
    if (r0[k] <= 0 && r1[k] <= 0) return false;
  return true;
}

}  // namespace

Result MbReconstructor::reconstructEnhancementMb(MbContext& ctx, const MbRecord* base, PictureBuffer& target,
                                                 PictureBuffer* residual, PictureBuffer* prediction,
                                                 const PictureBuffer* baseTexture, const PictureBuffer* baseResidual,
                                                 const MvRefList* list0, const MvRefList* list1, bool predict) {
  RV_CHECK_COND(m_bReady && ctx.cur, ErrFailed);
  MbRecord& rec = *ctx.cur;
  // The pictures of a layer share one layout: it is placed once.
  PictureLayout* const own = target.layout();
  setPosition(own, ctx);
  for (const PictureBuffer* p : {static_cast<const PictureBuffer*>(residual), static_cast<const PictureBuffer*>(prediction),
                                 baseTexture, baseResidual})
    if (p && p->layout() != own) setPosition(p->layout(), ctx);
  RV_CHECK(xScaleCoeffs(rec, ctx.sliceHdr));

  if (!rec.isIntra()) {
    if (rec.baseRefinementFlag && !rec.baseModeFlag) {
      for (int list = 0; list < 2; ++list) {
        MbMotion& m = *rec.motion[list];
        for (int k = 0; k < 4; ++k) {
          if (m.refIdx[k] <= 0) continue;
          const int b = kFirstBlk8[k];
          m.setMvRect(b & 3, b >> 2, 2, 2, mvAdd(m.mv[b], rec.mvd[list]->mvd[b]));
        }
      }
    } else if (!rec.baseModeFlag) {
      RV_CHECK_COND(m_pcMvPredictor, ErrFailed);
      xDeriveEnhancementMotion(ctx, base);
    }
    // Prediction and residual are formed in their pictures when given, else in the buffers.
    const MbPlanes pred = prediction ? planesOf(*prediction) : planesOf(m_cPred);
    const MbPlanes res = residual ? planesOf(*residual) : planesOf(m_cRes);
    const MbPlanes out = planesOf(target);
    if (predict) {
      RV_CHECK_COND(list0 && list1, ErrFailed);
      if (!predictsEveryPartition(rec)) zeroed(pred);
      RV_CHECK(m_pcMc->compensateMbSplit16(ctx, *list0, *list1, pred));
    } else if (prediction) {
      zeroed(pred);
    }
    const bool residualPredicted = (rec.residualPrediction & 1) && baseResidual;
    if (residualPredicted || m_uiLumaMask || m_uiChromaMask) {
      // The base residual is the starting point the transformed blocks add to (the 16-bit sums
      // wrap the same in either order).
      if (residualPredicted) {
        copied(res, planesOf(*baseResidual));
        // The deblocking filter sees the base macroblock's coded blocks as this one's.
        if (base) rec.codedBlockBits |= base->codedBlockBits & 0xFFFF;
      } else {
        zeroed(res);
      }
      xLumaResidual<false>(res.luma, res.lumaStride);
      xChromaResidual<false>(res.cb, res.cr, res.chromaStride);
      if (predict)
        sumClipped(out, pred, res);
      else
        copied(out, res);
    } else {
      // No residual at all.
      if (residual) zeroed(res);
      if (predict)
        clipped(out, pred);
      else
        zeroed(out);
    }
    return ErrOk;
  }

  if (residual) zeroed(planesOf(*residual));
  if (rec.mode == MbIntraPcm) {
    loadPcm(m_cPred, *rec.coeffs);
    m_cPred.storeMb(target);
    if (prediction) m_cPred.storeMb(*prediction);
  } else if (rec.mode == MbIntraBase) {
    // The base texture is the prediction; the residual is added to it in the picture.
    RV_CHECK_COND(baseTexture, ErrFailed);
    const MbPlanes texture = planesOf(*baseTexture);
    copied(planesOf(target), texture);
    if (prediction) copied(planesOf(*prediction), texture);
    xLumaResidual<true>(target.lumaMb(), target.lumaStride());
    xChromaResidual<true>(target.cbMb(), target.crMb(), target.chromaStride());
  } else {
    m_cRec.loadIntraNeighbours(target);
    RV_CHECK(xIntra(ctx, m_cRec, &m_cPred, nullptr));
    m_cRec.storeMb(target);
    if (prediction) m_cPred.storeMb(*prediction);
  }
  return ErrOk;
}

}  // namespace h264
