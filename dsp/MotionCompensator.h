#pragma once
#include <cstdint>
#include <memory>

#include "common/Result.h"
#include "picture/MbContext.h"
#include "picture/MotionVectorPredictor.h"

namespace h264 {

class SliceHdr;
class SubpelInterpolator;
class InverseTransform;
class WeightedPrediction;
class PictureBuffer;
class MbRecordStore;
class SignificanceProvider;

// Where a macroblock's prediction goes: its top-left luma, Cb and Cr samples and the strides.
template <typename Pel>
struct McTarget {
  Pel* luma;
  Pel* cb;
  Pel* cr;
  int lumaStride;
  int chromaStride;
};

// Inter prediction of one macroblock: walks its partitions, clips each vector to a box around
// the macroblock (so every read stays inside the padded margins of the reference), predicts luma
// and chroma per list and averages bi-predicted partitions.
//
// Destinations are either planes with strides (McTarget) or the start of a macroblock sample
// buffer (704 elements, stride 24, luma at 36, chroma at 444/456 for 8 bits and 468/480 for 16 bits). Reference lists hold BytePictureBuffer
// views (8-bit) or PictureBuffer views (16-bit) in MvRefPic::pic, padded, of the same layout as
// the current picture.
class MotionCompensator {
 public:
  static Result create(std::unique_ptr<MotionCompensator>& out);
  // ErrFailed when the interpolator, the weighted prediction or the vector predictor is missing.
  // The inverse transform is only kept for the refinement prediction and may be null.
  // Interpolator and transform are not const: the refinement prediction switches their clipping off.
  Result init(SubpelInterpolator* interpolator, InverseTransform* transform, WeightedPrediction* weightedPrediction,
              MotionVectorPredictor* predictor);
  Result uninit();
  void destroy() {}

  // Picture size from the SPS (height halved for field pictures). With lists given, also sets up
  // the vector predictor for the slice (lists of the slice's structure, POC from the header).
  Result setPictureSize(const SliceHdr& sliceHdr);
  Result setPictureSize(const SliceHdr& sliceHdr, const MvRefList* list0, const MvRefList* list1);
  // heightMbs is that of the current picture (a field's height for field pictures).
  Result setPictureSize(uint32_t widthMbs, uint32_t heightMbs);
  // Clipping box of the macroblock at (mbX, mbY) (row within the field). 0.
  Result setClipBox(int32_t mbY, int32_t mbX, const MbContext& ctx);

  // Base layer: derives the vectors, then predicts from the predictor's slice lists.
  // ErrFailed when a direct derivation fails. Intra macroblocks: nothing, ErrOk.
  Result compensateMb8(MbContext& ctx, uint8_t* dst, bool fallback = false);
  // The same straight into a picture (or any planes with their own strides): a full-sample
  // vector is then one copy from the reference.
  Result compensateMb8(MbContext& ctx, const McTarget<uint8_t>& dst, bool fallback = false);
  // Base layer prediction from the vectors already in the motion records (after deriveMotionOnly).
  Result predictMb8(MbContext& ctx, uint8_t* dst);
  Result predictMb8(MbContext& ctx, const McTarget<uint8_t>& dst);
  // Scalable layers: 16-bit prediction from the given lists (vectors derived first when derive is
  // set). The 8x8 modes are refused (message, ErrFailed).
  Result compensateMb16(MbContext& ctx, const MvRefList& list0, const MvRefList& list1, int16_t* dst,
                        bool derive);
  // One 8x8 partition (first 4x4 block blk4, partition blk8) with its sub-partitions.
  Result compensate8x8Block16(int blk4, int blk8, MbContext& ctx, const MvRefList& list0, const MvRefList& list1,
                              int16_t* dst, bool derive, bool direct);
  // compensateMb16 without derivation; the 8x8 modes quadrant by quadrant.
  Result compensateMbSplit16(MbContext& ctx, const MvRefList& list0, const MvRefList& list1, int16_t* dst);
  // The same into any planes with their own strides (a picture's macroblock).
  Result compensateMbSplit16(MbContext& ctx, const MvRefList& list0, const MvRefList& list1,
                             const McTarget<int16_t>& dst);
  // Motion derivation of compensateMb8 without prediction.
  Result deriveMotionOnly(MbContext& ctx, bool fallback = false);

  // Leaky prediction of a quality refinement (dsp/AdaptiveReference.cpp): every inter macroblock of
  // `out` becomes `current` plus the motion-compensated difference ref2 - ref1, attenuated per block
  // by the slice's base_ref_weight_for_zero_base_block / _coeff and, where the base quality had
  // significant coefficients, cleared coefficient by coefficient. Intra macroblocks of `out` are
  // left alone. A missing reference (null) is a zero difference: inter macroblocks become `current`.
  // The pictures are views of the slice's structure, all of the layout's size. mbData is prepared
  // for the slice with slice boundaries ignored and stays so. The interpolator's and the transform's
  // clip flags, the picture size and the vector predictor's slice are restored on every return. The
  // difference picture lives in a buffer kept for later calls (grown when a larger layout comes), so
  // the prediction allocates only when the picture size grows.
  Result predictAdaptiveReference(PictureLayout& layout, PictureBuffer& out, const PictureBuffer& current,
                                  const PictureBuffer* ref1, const PictureBuffer* ref2, MbRecordStore& mbData,
                                  const SignificanceProvider& significance, const SliceHdr& sliceHdr);

  int32_t minX() const { return m_iMinX; }
  int32_t minY() const { return m_iMinY; }
  int32_t maxX() const { return m_iMaxX; }
  int32_t maxY() const { return m_iMaxY; }

 private:
  template <typename Pel>
  Result xCompensateMb(MbContext& ctx, const MvRefList* const lists[2], const McTarget<Pel>& dst);
  template <typename Pel>
  Result xPartition(const MbContext& ctx, const MvRefList* const lists[2], const McTarget<Pel>& dst, int blk4,
                    int w, int h);
  template <typename Pel>
  Result x8x8(const MbContext& ctx, const MvRefList* const lists[2], const McTarget<Pel>& dst, int part,
              bool direct);
  template <typename Pel>
  Result xBlock(const McTarget<Pel>& target, const void* ref, const MbContext& ctx, int blk4, uint32_t mv, int w,
                int h) const;
  uint32_t xClip(uint32_t mv) const;

  Result xAdaptiveMb(MbContext& ctx, int16_t* pred, const SignificanceProvider& significance, int32_t wB,
                     int32_t wC) const;

  SubpelInterpolator* m_pcInterpolator = nullptr;
  InverseTransform* m_pcTransform = nullptr;
  WeightedPrediction* m_pcWeightedPrediction = nullptr;
  MotionVectorPredictor* m_pcPredictor = nullptr;
  uint32_t m_uiWidthMbs = 0;
  uint32_t m_uiHeightMbs = 0;
  int32_t m_iMinX = 0, m_iMinY = 0, m_iMaxX = 0, m_iMaxY = 0;
  // Difference picture of the refinement prediction (allocated at its first use).
  std::unique_ptr<int16_t[]> m_pArDiff;
  uint32_t m_uiArDiffSize = 0;
};

}  // namespace h264
