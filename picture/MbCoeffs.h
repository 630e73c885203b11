#pragma once
#include <cstdint>
#include <cstring>

namespace h264 {

// Transform coefficients of one macroblock and the per-block nonzero counts that
// the entropy decoders use as context.
struct alignas(32) MbCoeffs {
  int16_t luma[256];       // 16 blocks of 16, block b (raster order) at 16 * b
  int16_t chroma[128];     // Cb blocks 0..3 then Cr blocks 0..3; coefficient 0 is the DC
  uint8_t lumaCount[16];   // nonzero coefficients per luma 4x4 block (raster order)
  uint8_t chromaCount[8];  // the same per chroma 4x4 block (AC, DC excluded by the readers)

  void clear() { std::memset(this, 0, sizeof(*this)); }
  void clearChromaAc(int blk) { std::memset(&chroma[16 * blk + 1], 0, 15 * sizeof(int16_t)); }
  int16_t* lumaBlock(int blk) { return &luma[16 * blk]; }
  int16_t* chromaBlock(int blk) { return &chroma[16 * blk]; }
};

}  // namespace h264
