#pragma once
#include <cstdint>
#include <memory>

#include "common/Result.h"

namespace h264 {

// d = (d + s + 1) >> 1 over `rows` rows of a fixed width.
using AverageKernel8 = void (*)(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int rows);
using AverageKernel16 = void (*)(int16_t* dst, int dstStride, const int16_t* src, int srcStride, int rows);

// Default bi-predictive averaging. Owns the list 1 targets: macroblock sample buffers of 704
// elements (stride 24, luma origin 36, chroma origins 444/456 for 8-bit and 468/480 for 16-bit).
// Destinations passed in are the start of such a buffer, or (the ...At forms) the top-left
// samples of the macroblock's planes with their own stride, e.g. in a picture.
class WeightedPrediction {
 public:
  static constexpr int kStride = 24;
  static constexpr int kBufferSize = 704;
  static constexpr int kLumaOrigin = 36;
  static constexpr int kCbOrigin8 = 444, kCrOrigin8 = 456;
  static constexpr int kCbOrigin16 = 468, kCrOrigin16 = 480;

  static Result create(std::unique_ptr<WeightedPrediction>& out);
  Result init();
  void destroy() {}

  // targets[0] = dst; targets[1] = the internal buffer when biPred, else dst.
  void selectTargets8(uint8_t* dst, bool biPred, uint8_t* targets[2]);
  void selectTargets16(int16_t* dst, bool biPred, int16_t* targets[2]);
  // The list 1 target buffers.
  uint8_t* buffer8() { return m_aucBuffer8; }
  int16_t* buffer16() { return m_asBuffer16; }

  // Average the partition of width x height (luma) at 4x4 raster index blockIdx when biPred.
  // ErrFailed for a width other than 4, 8, 16 (luma) or 2, 4, 8 (chroma), or a partition
  // reaching outside the block.
  Result averageLuma8(uint8_t* dst, int width, int height, int blockIdx, bool biPred) const;
  Result averageChroma8(uint8_t* dst, int width, int height, int blockIdx, bool biPred) const;
  Result averageLuma16(int16_t* dst, int width, int height, int blockIdx, bool biPred) const;
  Result averageChroma16(int16_t* dst, int width, int height, int blockIdx, bool biPred) const;
  // The same into planes of any stride (luma: the macroblock's top-left sample; chroma: the
  // top-left samples of Cb and Cr, one stride for both).
  Result averageLumaAt8(uint8_t* luma, int stride, int width, int height, int blockIdx, bool biPred) const;
  Result averageChromaAt8(uint8_t* cb, uint8_t* cr, int stride, int width, int height, int blockIdx,
                          bool biPred) const;
  Result averageLumaAt16(int16_t* luma, int stride, int width, int height, int blockIdx, bool biPred) const;
  Result averageChromaAt16(int16_t* cb, int16_t* cr, int stride, int width, int height, int blockIdx,
                           bool biPred) const;

  // Indexed by width / 2 - 1 for widths 2, 4, 8 and 16 (slot 2 unused).
  AverageKernel8 m_apAverage8[8] = {};
  AverageKernel16 m_apAverage16[8] = {};

 private:
  alignas(32) uint8_t m_aucBuffer8[kBufferSize] = {};
  alignas(32) int16_t m_asBuffer16[kBufferSize] = {};
};

}  // namespace h264
