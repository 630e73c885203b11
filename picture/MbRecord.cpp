#include "picture/MbRecord.h"

#include <cstring>

namespace h264 {

namespace {

// Each bit of a 4-bit mask widened to four bits.
constexpr uint16_t kQuadSlots[16] = {0x0000, 0x000F, 0x00F0, 0x00FF, 0x0F00, 0x0F0F, 0x0FF0, 0x0FFF,
                                     0xF000, 0xF00F, 0xF0F0, 0xF0FF, 0xFF00, 0xFF0F, 0xFFF0, 0xFFFF};

// Zeroes the coefficients the previous macroblock of this record may have left. The readers
// mark every block they write: a nonzero count or coded_block_flag bit per 4x4 block (each 4x4
// block of an 8x8 block, whose 64 coefficients fill four consecutive 16-coefficient slots), the
// chroma DC bit per component. Both luma layouts are cleared for a marked block, so a stale
// transform size cannot hide one. I_PCM and Intra16x16 (DC spread over every slot) and any
// marker outside the known ones clear everything. Counts false: the counts are left as they are.
void clearCoefficientsOf(const MbRecord& r, MbCoeffs& c, bool counts = true) {
  const uint32_t flags = r.codedFlags;
  if (r.mode == MbIntraPcm || isIntra16x16Mode(r.mode) || (flags >> 26)) {
    if (counts)
      c.clear();
    else
      std::memset(c.luma, 0, sizeof(c.luma) + sizeof(c.chroma));
    return;
  }
  const uint32_t luma = ((r.codedBlockBits | flags) & 0xFFFF) | c.lumaCountMask();
  // 8x8 block k is marked by any of its raster 4x4 blocks (bits 0, 2, 8, 10 after folding) or
  // by its cbp bit.
  uint32_t q = luma | (luma >> 1);
  q |= q >> 4;
  const uint32_t quads = (q & 1) | ((q >> 1) & 2) | ((q >> 6) & 4) | ((q >> 7) & 8) | ((r.codedBlockBits >> 24) & 15);
  const uint32_t slots = luma | kQuadSlots[quads];
  uint32_t chroma = ((flags >> 16) & 0xFF) | c.chromaCountMask();
  chroma |= ((flags >> 24) & 1) * 0x0F | ((flags >> 25) & 1) * 0xF0;
  if (!counts) {
    c.clearBlockValues(slots, chroma);
    return;
  }
  if (!slots && !chroma) {
    std::memset(c.lumaCount, 0, sizeof(c.lumaCount) + sizeof(c.chromaCount));
    return;
  }
  c.clearBlocks(slots, chroma);
}

}  // namespace

void MbRecord::clearCoefficients() {
  if (coeffs) clearCoefficientsOf(*this, *coeffs);
}

void MbRecord::retireCoefficients() {
  if (!coeffs) return;
  clearCoefficientsOf(*this, *coeffs, false);
  coeffsTenure = 0;
}

void MbRecord::clearForNewMb(uint8_t newQp, int32_t newSliceNum, bool field, bool coeffsDirty) {
  if (coeffs) {
    if (coeffsDirty)
      clearCoefficientsOf(*this, *coeffs);
    else
      std::memset(coeffs->lumaCount, 0, sizeof(coeffs->lumaCount) + sizeof(coeffs->chromaCount));
  }
  sliceNum = newSliceNum;
  mode = MbSkip;
  codedBlockBits = 0;
  codedFlags = 0;
  usage = 0;
  qp = newQp;
  chromaIntraMode = 0;
  for (uint8_t& m : blockModes) m = Blk8x8;
  for (int8_t& m : intraModes) m = IntraPredDc;
  residualPrediction = 0;
  baseCbp = 0;
  effectiveCbp = 0;
  transform8x8 = false;
  skipFlag = false;
  fieldMb = field;
  baseModeFlag = false;
  baseRefinementFlag = false;
  baseDataPresent = false;
  motionPredBits[0] = motionPredBits[1] = 0;
  for (int l = 0; l < 2; ++l) {
    if (mvd[l]) mvd[l]->clear();
    if (motion[l]) motion[l]->reset(RefListUnused);
  }
  // interLayer is scratch, written before it is read: left as it is.
}

}  // namespace h264
