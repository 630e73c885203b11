#pragma once
#include <cstdint>
#include <memory>

#include "common/Result.h"
#include "decoder/layers/MbSampleBuffer.h"
#include "picture/MbContext.h"
#include "picture/MotionVectorPredictor.h"

namespace h264 {

class InverseTransform;
class IntraPredictor;
class MotionCompensator;
class MotionVectorPredictor;
class RefPictureManager;
class BytePictureBuffer;
class PictureBuffer;
class SliceHdr;

// Turns one parsed macroblock into samples: prediction (intra, motion-compensated, I_PCM,
// inter-layer), dequantisation and inverse transforms of its residual, and the store into the
// picture being decoded.
//
// Residual-only transforms run unclipped; only prediction + residual into a reconstruction clips.
// Intra blocks are clipped before later blocks of the macroblock predict from them.
//
// I_PCM samples are expected in the coefficient storage as one value per sample: luma[16 y + x],
// chroma[8 y + x] for Cb and chroma[64 + 8 y + x] for Cr.
class MbReconstructor {
 public:
  static Result create(std::unique_ptr<MbReconstructor>& out);
  // ErrFailed for a null transform, intra predictor or motion compensator. The picture manager
  // may be null when the base-layer targets are set with setBaseTargets. The vector predictor is
  // needed only for the motion of scalable slices.
  Result init(InverseTransform* transform, IntraPredictor* intra, MotionCompensator* mc,
              RefPictureManager* pictureManager, MotionVectorPredictor* mvPredictor = nullptr);
  Result uninit();
  void destroy() {}

  // Base-layer pictures of the current picture: the 8-bit picture (or field view) being decoded,
  // and, for streams whose next layer predicts from this one, the two 16-bit inter-layer pictures
  // (residual-or-texture and prediction). Null inter-layer pictures skip that keeping entirely.
  void setBaseTargets(BytePictureBuffer* picture, PictureBuffer* residualOrTexture, PictureBuffer* prediction);
  // Only what a layer above reads when no refinement of the picture can follow: the residual,
  // zero in intra macroblocks (their texture is the 8-bit picture's).
  void setBaseResidualTarget(BytePictureBuffer* picture, PictureBuffer* residual);

  // AVC macroblock. With predict clear no motion compensation runs (inter prediction is zero).
  // retire: nothing reads the coefficients afterwards; they are zeroed as they are scaled and
  // the record retires them (MbRecord::retireCoefficients). Ignored while inter-layer pictures
  // are kept: a layer above or a refinement may read them.
  Result reconstructBaseMb(MbContext& ctx, bool predict, bool retire = false);

  // Macroblock of a scalable slice. residual/prediction may be null; baseTexture and baseResidual
  // are needed only by IntraBase and by residual prediction; the lists only with predict set.
  // base: the co-located record of the base layer's data mapped onto this layer, or null.
  Result reconstructEnhancementMb(MbContext& ctx, const MbRecord* base, PictureBuffer& target,
                                  PictureBuffer* residual, PictureBuffer* prediction,
                                  const PictureBuffer* baseTexture, const PictureBuffer* baseResidual,
                                  const MvRefList* list0, const MvRefList* list1, bool predict);

  // Chroma QP (Table 8-15 mapping) for a luma QP and a chroma QP index offset.
  static int chromaQp(int qp, int offset);

  // Scaled coefficients of the last macroblock (luma 256: 16 per 4x4 block, or 64 per 8x8 block;
  // chroma 128), valid for the blocks that had coefficients.
  const int16_t* scaledCoeffs() const { return m_coef; }

 private:
  // Scales the coded blocks into m_coef and sets m_uiLumaMask / m_uiChromaMask (blocks that need
  // a transform: bit b per 4x4 block, or bits 0..3 per 8x8 block with the 8x8 transform).
  // consume: each block read is zeroed behind the reading; m_bConsumedAll tells whether that
  // left every value of the record zero (not for I_PCM and Intra16x16).
  Result xScaleCoeffs(const MbRecord& rec, const SliceHdr* sh, bool consume = false);
  void xDeriveEnhancementMotion(MbContext& ctx, const MbRecord* base);

  // Adds the luma / chroma residual of the masked blocks; Clip selects prediction + residual
  // clipped (reconstruction) or the plain unclipped sum (residual buffers).
  template <bool Clip, typename Pel>
  void xLumaResidual(Pel* luma, int stride = MbSampleBuffer::Stride) const;
  template <bool Clip, typename Pel>
  void xChromaResidual(Pel* cb, Pel* cr, int stride = MbSampleBuffer::Stride) const;
  // Intra prediction and residual in `out` (neighbours loaded). pred, when given, receives each
  // block's prediction; res, when given, the unclipped residual (out then takes the clipped sum).
  template <typename Buf>
  Result xIntra(MbContext& ctx, Buf& out, MbSampleBuffer* pred, MbSampleBuffer* res);
  // Base layer without inter-layer pictures: prediction and residual straight into the picture
  // at the current macroblock, no working buffer.
  Result xBaseInPicture(MbContext& ctx, BytePictureBuffer& pic, bool predict);

  InverseTransform* m_pcTransform = nullptr;
  IntraPredictor* m_pcIntra = nullptr;
  MotionCompensator* m_pcMc = nullptr;
  RefPictureManager* m_pcPictureManager = nullptr;
  MotionVectorPredictor* m_pcMvPredictor = nullptr;
  bool m_bReady = false;

  BytePictureBuffer* m_pcBasePicture = nullptr;
  PictureBuffer* m_pcBaseResidual = nullptr;
  PictureBuffer* m_pcBasePrediction = nullptr;
  bool m_bBaseResidualOnly = false;

  uint32_t m_uiLumaMask = 0;
  uint32_t m_uiChromaMask = 0;
  bool m_bTransform8x8 = false;

  alignas(32) int16_t m_coef[384];
  bool m_bConsumedAll = false;
  ByteMbSampleBuffer m_cOut8;
  MbSampleBuffer m_cPred;
  MbSampleBuffer m_cRes;
  MbSampleBuffer m_cRec;
};

}  // namespace h264
