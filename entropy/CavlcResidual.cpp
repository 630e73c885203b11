#include "entropy/CavlcResidual.h"

namespace h264 {

namespace {
// Longest level_prefix accepted: its suffix still fits a 32-bit read and the level an int16.
constexpr uint32_t kMaxLevelPrefix = 25;
}  // namespace

Result cavlcReadCoeffToken(BitReader& br, int nC, uint32_t maxNumCoeff, uint32_t& trailingOnes,
                           uint32_t& totalCoeff) {
  uint32_t sym = 0;
  RV_CHECK(cavlcDecodeVlc(br, kCoeffTokenVlc[cavlcCoeffTokenClass(nC)], sym));
  trailingOnes = sym >> 5;
  totalCoeff = sym & 31;
  RV_CHECK_COND(totalCoeff <= maxNumCoeff && trailingOnes <= totalCoeff, ErrFailed);
  return ErrOk;
}

Result cavlcReadLevelCode(BitReader& br, uint32_t suffixLength, int32_t& levelCode) {
  const uint32_t word = br.peekBits(32);
  RV_CHECK_COND(word != 0, br.bitsLeft() <= 32 ? ErrEndOfBuffer : ErrFailed);
  const uint32_t prefix = static_cast<uint32_t>(__builtin_clz(word));
  RV_CHECK_COND(prefix <= kMaxLevelPrefix, ErrFailed);
  RV_CHECK(br.skipBits(prefix + 1));
  uint32_t suffixSize = suffixLength;
  if (prefix == 14 && suffixLength == 0)
    suffixSize = 4;
  else if (prefix >= 15)
    suffixSize = prefix - 3;
  uint32_t suffix = 0;
  if (suffixSize)
    RV_CHECK(br.readBits(suffix, suffixSize));
  int32_t code = static_cast<int32_t>(((prefix < 15 ? prefix : 15u) << suffixLength) + suffix);
  if (prefix >= 15 && suffixLength == 0)
    code += 15;
  if (prefix >= 16)
    code += (1 << (prefix - 3)) - 4096;
  levelCode = code;
  return ErrOk;
}

Result cavlcReadLevels(BitReader& br, uint32_t trailingOnes, uint32_t totalCoeff, int32_t* levels) {
  if (trailingOnes) {
    uint32_t signs = 0;
    RV_CHECK(br.readBits(signs, trailingOnes));
    for (uint32_t i = 0; i < trailingOnes; ++i)
      levels[i] = ((signs >> (trailingOnes - 1 - i)) & 1) ? -1 : 1;
  }
  uint32_t suffixLength = (totalCoeff > 10 && trailingOnes < 3) ? 1 : 0;
  for (uint32_t i = trailingOnes; i < totalCoeff; ++i) {
    int32_t levelCode = 0;
    RV_CHECK(cavlcReadLevelCode(br, suffixLength, levelCode));
    if (i == trailingOnes && trailingOnes < 3)
      levelCode += 2;
    const int32_t level = (levelCode & 1) ? (-levelCode - 1) >> 1 : (levelCode + 2) >> 1;
    RV_CHECK_COND(level >= -32768 && level <= 32767, ErrFailed);
    levels[i] = level;
    if (suffixLength == 0)
      suffixLength = 1;
    const int32_t magnitude = level < 0 ? -level : level;
    if (suffixLength < 6 && magnitude > (3 << (suffixLength - 1)))
      ++suffixLength;
  }
  return ErrOk;
}

Result cavlcReadResidualBlock(BitReader& br, int nC, uint32_t maxNumCoeff, int32_t* coeff,
                              uint32_t& totalCoeff) {
  for (uint32_t i = 0; i < maxNumCoeff; ++i)
    coeff[i] = 0;
  uint32_t trailingOnes = 0;
  totalCoeff = 0;
  RV_CHECK(cavlcReadCoeffToken(br, nC, maxNumCoeff, trailingOnes, totalCoeff));
  if (totalCoeff == 0)
    return ErrOk;
  int32_t levels[16];
  RV_CHECK(cavlcReadLevels(br, trailingOnes, totalCoeff, levels));
  uint32_t zerosLeft = 0;
  if (totalCoeff < maxNumCoeff) {
    const CavlcVlc& vlc = maxNumCoeff == 4 ? kTotalZerosChromaDcVlc[totalCoeff] : kTotalZeros4x4Vlc[totalCoeff];
    RV_CHECK(cavlcDecodeVlc(br, vlc, zerosLeft));
    RV_CHECK_COND(zerosLeft <= maxNumCoeff - totalCoeff, ErrFailed);
  }
  // Highest frequency first: each coefficient sits run_before zeros above the next one down.
  int32_t pos = static_cast<int32_t>(totalCoeff + zerosLeft) - 1;
  for (uint32_t i = 0; i + 1 < totalCoeff; ++i) {
    coeff[pos] = levels[i];
    uint32_t run = 0;
    if (zerosLeft) {
      RV_CHECK(cavlcDecodeVlc(br, kRunBeforeVlc[zerosLeft < 7 ? zerosLeft : 7], run));
      RV_CHECK_COND(run <= zerosLeft, ErrFailed);
      zerosLeft -= run;
    }
    pos -= static_cast<int32_t>(run) + 1;
  }
  coeff[pos] = levels[totalCoeff - 1];
  return ErrOk;
}

}  // namespace h264
