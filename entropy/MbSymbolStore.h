#pragma once
// Where both symbol readers put decoded macroblock symbols in the record: motion vector
// differences and reference indices per partition, intra prediction modes, I_PCM samples.
// Inline: these run per symbol.
#include <cstdint>

#include "picture/MbContext.h"

namespace h264 {

// Raster 4x4 block of sub-partition subOffset (0, 1, 4, 5) inside 8x8 block blk8.
inline int subBlockOf(int blk8, int subOffset) {
  static constexpr int kBlk8First[4] = {0, 2, 8, 10};
  return kBlk8First[blk8 & 3] + subOffset;
}

// The packed difference in every 4x4 block of a w4 x h4 partition starting at raster block blk4.
inline void storeMvd(MbRecord& mb, int list, int blk4, int w4, int h4, uint32_t packed) {
  uint32_t* dst = mb.mvd[list]->mvd;
  for (int y = 0; y < h4; ++y)
    for (int x = 0; x < w4; ++x) dst[blk4 + 4 * y + x] = packed;
}

// Reference index code (ref_idx + 1) of the 8x8 blocks a partition with first 8x8 block blk8 covers.
inline void storeRefIdx8x8(MbRecord& mb, int list, int blk8, int8_t ref) { mb.motion[list]->refIdx[blk8] = ref; }
inline void storeRefIdx8x16(MbRecord& mb, int list, int blk8, int8_t ref) {
  int8_t* r = mb.motion[list]->refIdx;
  r[blk8] = r[(blk8 + 2) & 3] = ref;
}
inline void storeRefIdx16x8(MbRecord& mb, int list, int blk8, int8_t ref) {
  int8_t* r = mb.motion[list]->refIdx;
  r[blk8] = r[blk8 ^ 1] = ref;
}

// Predicted Intra 4x4 / 8x8 mode (H.264 8.3.1.1, 8.3.2.1): DC when a neighbour is missing or,
// under constrained intra prediction, inter; a neighbour not coded as NxN counts as DC. The
// 8x8 modes are kept in all four 4x4 entries, which gives the cross cases directly.
inline int predictedIntraMode(const MbContext& ctx, int blk4) {
  const MbNeighbour a = ctx.leftOf(blk4), b = ctx.aboveOf(blk4);
  if (!ctx.isAvailableForIntra(a.rec) || !ctx.isAvailableForIntra(b.rec)) return IntraPredDc;
  const int ma = a.rec->mode == MbIntraNxN ? a.rec->intraModes[a.blk] : IntraPredDc;
  const int mb = b.rec->mode == MbIntraNxN ? b.rec->intraModes[b.blk] : IntraPredDc;
  return ma < mb ? ma : mb;
}

// Mode given by rem_intra_pred_mode (0..7), which skips the predicted mode.
inline int8_t intraModeFromRem(int pred, int rem) { return static_cast<int8_t>(rem < pred ? rem : rem + 1); }

// An 8x8 mode goes to the four 4x4 entries of its block (blk4: its first 4x4 block).
inline void storeIntra8x8Mode(MbRecord& mb, int blk4, int8_t mode) {
  int8_t* m = mb.intraModes;
  m[blk4] = m[blk4 + 1] = m[blk4 + 4] = m[blk4 + 5] = mode;
}

// No coefficient counted in any block yet (a new macroblock, or one without residual).
inline void clearCoeffCounts(MbCoeffs& c) {
  for (uint8_t& n : c.lumaCount) n = 0;
  for (uint8_t& n : c.chromaCount) n = 0;
}

// I_PCM samples in stream order (256 luma, 64 Cb, 64 Cr) go to the coefficient storage in
// raster order: luma[0..255], Cb chroma[0..63], Cr chroma[64..127]; every block counts as full.
inline void storePcmSamples(MbCoeffs& c, const uint8_t* samples) {
  for (int i = 0; i < 256; ++i) c.luma[i] = samples[i];
  for (int i = 0; i < 128; ++i) c.chroma[i] = samples[256 + i];
  for (uint8_t& n : c.lumaCount) n = 16;
  for (uint8_t& n : c.chromaCount) n = 16;
}

}  // namespace h264
