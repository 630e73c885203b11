#pragma once
#include <cstdint>

#include "common/Result.h"

namespace h264 {

// Which transform coefficients were significant (nonzero) in the base quality of a picture under
// refinement; read by MotionCompensator::predictAdaptiveReference. Macroblocks are given by column
// and row (row within the field for field pictures, as in the macroblock data). Each operation
// writes one byte, 0 or 1, per coefficient in raster order inside the block.
class SignificanceProvider {
 public:
  virtual ~SignificanceProvider() = default;
  // Luma 4x4 block blk4 (raster order in the macroblock).
  virtual Result lumaSignificance4x4(int32_t col, int32_t row, int blk4, uint8_t out[16]) const = 0;
  // The 8x8 block whose top-left 4x4 block is blk4TopLeft (0, 2, 8 or 10).
  virtual Result lumaSignificance8x8(int32_t col, int32_t row, int blk4TopLeft, uint8_t out[64]) const = 0;
  // Chroma 4x4 block 0..7 (0..3 Cb, 4..7 Cr, raster order in the component); byte 0 is the DC.
  virtual Result chromaSignificance4x4(int32_t col, int32_t row, int blk, uint8_t out[16]) const = 0;
  // Component 0 (Cb) or 1 (Cr) as a whole: bytes 16 b .. 16 b + 15 are its block b.
  virtual Result chromaSignificance8x8(int32_t col, int32_t row, int comp, uint8_t out[64]) const = 0;
};

}  // namespace h264
