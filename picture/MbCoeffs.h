#pragma once
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace h264 {

// Transform coefficients of one macroblock and the per-block nonzero counts that
// the entropy decoders use as context.
struct alignas(32) MbCoeffs {
  int16_t luma[256];       // 16 blocks of 16, block b (raster order) at 16 * b
  int16_t chroma[128];     // Cb blocks 0..3 then Cr blocks 0..3; coefficient 0 is the DC
  uint8_t lumaCount[16];   // nonzero coefficients per luma 4x4 block (raster order)
  uint8_t chromaCount[8];  // the same per chroma 4x4 block (AC, DC excluded by the readers)

  void clear() { std::memset(this, 0, sizeof(*this)); }
  // Bit b set when lumaCount[b] (chromaCount[b]) is nonzero.
  uint32_t lumaCountMask() const {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lumaCount));
    return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) & 0xFFFF;
#else
    uint32_t m = 0;
    for (int i = 0; i < 16; ++i) m |= (lumaCount[i] ? 1u : 0u) << i;
    return m;
#endif
  }
  uint32_t chromaCountMask() const {
#if defined(__SSE2__)
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(chromaCount));
    return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) & 0xFF;
#else
    uint32_t m = 0;
    for (int i = 0; i < 8; ++i) m |= (chromaCount[i] ? 1u : 0u) << i;
    return m;
#endif
  }
  // Zeroes the 16-coefficient luma slots of lumaSlots (bit s: luma[16 s .. 16 s + 15]) and the
  // chroma blocks of chromaBlocks (bit j: chroma[16 j .. 16 j + 15]), and every count.
  void clearBlocks(uint32_t lumaSlots, uint32_t chromaBlocks) {
    for (; lumaSlots; lumaSlots &= lumaSlots - 1) std::memset(&luma[16 * __builtin_ctz(lumaSlots)], 0, 32);
    for (; chromaBlocks; chromaBlocks &= chromaBlocks - 1) std::memset(&chroma[16 * __builtin_ctz(chromaBlocks)], 0, 32);
    std::memset(lumaCount, 0, sizeof(lumaCount) + sizeof(chromaCount));
  }
  // The same without the counts.
  void clearBlockValues(uint32_t lumaSlots, uint32_t chromaBlocks) {
    for (; lumaSlots; lumaSlots &= lumaSlots - 1) std::memset(&luma[16 * __builtin_ctz(lumaSlots)], 0, 32);
    for (; chromaBlocks; chromaBlocks &= chromaBlocks - 1) std::memset(&chroma[16 * __builtin_ctz(chromaBlocks)], 0, 32);
  }
  void clearChromaAc(int blk) { std::memset(&chroma[16 * blk + 1], 0, 15 * sizeof(int16_t)); }
  int16_t* lumaBlock(int blk) { return &luma[16 * blk]; }
  int16_t* chromaBlock(int blk) { return &chroma[16 * blk]; }
};

}  // namespace h264
