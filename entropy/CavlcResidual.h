#pragma once
#include <cstdint>

#include "common/Result.h"
#include "entropy/BitReader.h"
#include "entropy/CavlcTables.h"

namespace h264 {

// CAVLC residual decoding (residual_block_cavlc) over the bit reader, without any
// macroblock context: the caller supplies nC and places the coefficients.

// Decodes one symbol of a generated VLC; ErrFailed for a bit string that is no code.
inline Result cavlcDecodeVlc(BitReader& br, const CavlcVlc& vlc, uint32_t& symbol) {
  const uint32_t word = br.peekBits(32);
  uint32_t z = word ? static_cast<uint32_t>(__builtin_clz(word)) : 32u;
  if (z > vlc.zCap) z = vlc.zCap;
  const CavlcVlcGroup& g = kCavlcVlcGroups[vlc.groupStart + z];
  const uint32_t rest = z < 31 ? word << (z + 1) : 0;
  const uint32_t entry = kCavlcVlcEntries[g.offset + (g.bits ? rest >> (32 - g.bits) : 0)];
  if ((entry >> 8) == 0)
    return ErrFailed;
  RV_CHECK(br.skipBits(entry >> 8));
  symbol = entry & 0xFF;
  return ErrOk;
}

// nC class of the coeff_token table: -1 (chroma DC) gives 4.
inline int cavlcCoeffTokenClass(int nC) {
  return nC < 0 ? 4 : nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
}

// coeff_token; TotalCoeff above maxNumCoeff fails with ErrFailed.
Result cavlcReadCoeffToken(BitReader& br, int nC, uint32_t maxNumCoeff, uint32_t& trailingOnes,
                           uint32_t& totalCoeff);

// The levels of a block with totalCoeff coefficients, highest frequency first (levels[0] is
// the last coefficient in scan order).
Result cavlcReadLevels(BitReader& br, uint32_t trailingOnes, uint32_t totalCoeff, int32_t* levels);

// One level with a given suffixLength (also used by the refinement symbols); the +2 of the
// first level after fewer than three trailing ones is not applied here.
Result cavlcReadLevelCode(BitReader& br, uint32_t suffixLength, int32_t& levelCode);

// A whole block: coeff[0..maxNumCoeff-1] in scan order (zeroed first); totalCoeff out.
// nC -1 selects the chroma DC tables (maxNumCoeff 4).
Result cavlcReadResidualBlock(BitReader& br, int nC, uint32_t maxNumCoeff, int32_t* coeff,
                              uint32_t& totalCoeff);

// The same, straight into the coefficient storage: the coefficient at scan index k
// (k < maxNumCoeff) goes to dst[pos[k]]. Only nonzero coefficients are written, so those
// positions must be zero already.
Result cavlcReadBlockTo(BitReader& br, int nC, uint32_t maxNumCoeff, int16_t* dst, const uint8_t* pos,
                        uint32_t& totalCoeff);

}  // namespace h264
