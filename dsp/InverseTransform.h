#pragma once
#include <cstdint>
#include <memory>

#include "common/Result.h"

namespace h264 {

// (qP / 6, qP % 6) of the quantisation parameter in use.
struct QpScale {
  int per;
  int rem;
  static QpScale fromQp(int qp) { return QpScale{qp / 6, qp % 6}; }
};

// Dequantisation of one block in place (raster order). `weights` is the raster-order scaling list in
// force for the block kind, or null for flat 16. Positions start..15 are scaled (start 1 leaves the DC
// of Intra16x16 and chroma blocks to the DC transforms).
void scaleCoeffs4x4(int16_t* c, const uint8_t* weights, int start, QpScale qp);
void scaleCoeffs8x8(int16_t* c, const uint8_t* weights, QpScale qp);
// The same from src into dst, every position scaled (the caller puts the DC of Intra16x16 and
// chroma blocks in place afterwards). SSE2 where available; the Portable forms are the plain loops.
void scaleCoeffs4x4(int16_t* dst, const int16_t* src, const uint8_t* weights, QpScale qp);
void scaleCoeffs8x8(int16_t* dst, const int16_t* src, const uint8_t* weights, QpScale qp);
void scaleCoeffs4x4Portable(int16_t* dst, const int16_t* src, const uint8_t* weights, QpScale qp);
void scaleCoeffs8x8Portable(int16_t* dst, const int16_t* src, const uint8_t* weights, QpScale qp);

// LevelScale(qP % 6, 0, 0) for the DC transforms: first weight of the list (16 when flat) times
// normAdjust4x4(qP % 6, 0, 0).
int dcLevelScale(const uint8_t* weights, QpScale qp);

// Block kernels. Coefficients are raster order; destination samples are 16-bit with any stride.
// "Add" kernels add the residual to the prediction in dst; the Clip form clips each sum to 0..255.
void idct4x4Add(int16_t* dst, int stride, const int16_t* c);
void idct4x4AddClip(int16_t* dst, int stride, const int16_t* c);
void idct4x4AddClip(uint8_t* dst, int stride, const int16_t* c);
void idct8x8Add(int16_t* dst, int stride, const int16_t* c);
void idct8x8AddClip(int16_t* dst, int stride, const int16_t* c);
void idct8x8AddClip(uint8_t* dst, int stride, const int16_t* c);
void idct4x4Replace(int16_t* dst, int stride, const int16_t* c);
void fdct4x4(const int16_t* src, int stride, int16_t* c);
void fdct8x8(const int16_t* src, int stride, int16_t* c);

// Transforms of the macroblock reconstruction: the 4x4/8x8 inverse transforms added to a prediction,
// the Intra16x16 luma DC and chroma DC transforms with their scaling, and the block operations the
// scalable layers use on residual buffers.
class InverseTransform {
 public:
  static Result create(std::unique_ptr<InverseTransform>& out);
  void destroy() {}

  // When false, add-to-prediction results are stored unclipped (residual-only transforms).
  void setClipOutput(bool clip) { m_bClipOutput = clip; }
  bool clipOutput() const { return m_bClipOutput; }

  Result invTransform4x4(int16_t* dst, int stride, const int16_t* coeffs) const;
  Result invTransform4x4Quad(int16_t* dst, int stride, const int16_t* coeffs) const;
  Result invTransform8x8(int16_t* dst, int stride, const int16_t* coeffs) const;

  // 16 DC levels (raster order of the DC matrix) -> dcY, in place. levelScale = dcLevelScale(list, qp).
  static Result invTransformLumaDc(int16_t* dc, QpScale qp, int levelScale);
  // 4 DC levels (top-left, top-right, bottom-left, bottom-right) -> dcC, in place; raw levels in, the
  // scaling follows the Hadamard so no intermediate is cut to 16 bits.
  static Result invTransformChromaDc(int16_t* dc, QpScale qp, int levelScale);

  static Result fwdTransform4x4(const int16_t* src, int stride, int16_t* coeffs);
  static Result invTransform4x4Replace(int16_t* dst, int stride, const int16_t* coeffs);
  static Result fwdTransform8x8(const int16_t* src, int stride, int16_t* coeffs);
  // 8x8 chroma block <-> four 16-coefficient blocks (raster order of the 4x4 blocks).
  static Result fwdTransformChroma(const int16_t* src, int stride, int16_t* coeffs);
  static Result invTransformChroma(int16_t* dst, int stride, int16_t* coeffs);

 private:
  bool m_bClipOutput = true;
};

}  // namespace h264
