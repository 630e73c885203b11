/*
 * Reads one macroblock's residual through the per-block virtual reads, visiting only the 8x8 luma
 * blocks and chroma planes the coded block pattern marks; a failed read ends it.
 */
#include "entropy/MbSymbolReader.h"

#include <initializer_list>

#include "picture/MbContext.h"

namespace h264 {

namespace {
// First 4x4 block (raster) of each 8x8 block.
constexpr int kBlk8First[4] = {0, 2, 8, 10};
}  // namespace

Result MbSymbolReader::readLumaResidual(MbContext& ctx, uint32_t& codedBits) {
  MbRecord& mb = *ctx.cur;
  const uint32_t cbp = mb.lumaCbp();
  for (int k = 0; k < 4; ++k) {
    if (!((cbp >> k) & 1)) continue;
    const int b0 = kBlk8First[k];
    // 0x33 has bits 0, 1, 4 and 5; for k = 3 the shift by 10 gives 0xCC00, blocks 10, 11, 14 and
    // 15.
    const uint32_t quad = 0x33u << b0;
    if (mb.transform8x8) {
      RV_CHECK(readLuma8x8Block(ctx, b0, k));
      codedBits |= mb.codedFlags & quad;
    } else {
      // Set beforehand because readLumaBlock only clears bits.
      codedBits |= quad;
      for (int s : {0, 1, 4, 5}) RV_CHECK(readLumaBlock(ctx, b0 + s, ResLuma4x4, codedBits));
    }
  }
  return ErrOk;
}

Result MbSymbolReader::readChromaResidual(MbContext& ctx, uint32_t chromaCbp) {
  RV_CHECK(readChromaBlock(ctx, 0, ResChromaDc));
  RV_CHECK(readChromaBlock(ctx, 4, ResChromaDc));
  if (chromaCbp == 2)
    for (int b = 0; b < 8; ++b) RV_CHECK(readChromaBlock(ctx, b, ResChromaAc));
  return ErrOk;
}

}  // namespace h264
