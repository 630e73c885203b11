/*
 * Decodes CAVLC residual blocks from the bit reader. A block is read in a fixed order: coeff_token
 * gives the counts, then come the signs of the trailing ones, the other levels, the total number
 * of zeros and the runs between coefficients. Table lookups and short levels work on one peeked
 * 32-bit word and consume bits only once the code is known to fit in the buffer. cavlcReadBlockTo
 * does the whole job, and cavlcReadResidualBlock wraps it for callers that want plain scan order.
 */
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
  // The symbol packs both counts: 0x65 means 3 trailing ones and 5 coefficients.
  trailingOnes = sym >> 5;
  totalCoeff = sym & 31;
  RV_CHECK_COND(totalCoeff <= maxNumCoeff && trailingOnes <= totalCoeff, ErrFailed);
  return ErrOk;
}

Result cavlcReadLevelCode(BitReader& br, uint32_t suffixLength, int32_t& levelCode) {
  const uint32_t word = br.peekBits(32);
  // The count of leading zeros is undefined for 0, so a word without a closing 1 bit has to be
  // rejected first.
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
  // Each longer prefix starts where the previous range ends: prefix 15 covers 4096 codes, so
  // prefix 16 adds 8192 - 4096 = 4096.
  if (prefix >= 16)
    code += (1 << (prefix - 3)) - 4096;
  levelCode = code;
  return ErrOk;
}

Result cavlcReadResidualBlock(BitReader& br, int nC, uint32_t maxNumCoeff, int32_t* coeff,
                              uint32_t& totalCoeff) {
  RV_CHECK_COND(maxNumCoeff >= 1 && maxNumCoeff <= 16, ErrFailed);
  static constexpr uint8_t kIdentity[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  int16_t block[16] = {};
  totalCoeff = 0;
  const Result r = cavlcReadBlockTo(br, nC, maxNumCoeff, block, kIdentity, totalCoeff);
  // The copy also runs after a failed read, so coeff may then hold part of a block while
  // totalCoeff is 0.
  for (uint32_t i = 0; i < maxNumCoeff; ++i)
    coeff[i] = block[i];
  return r;
}

namespace {

// One lookup of a generated VLC in the peeked 32-bit word: (length << 8) | symbol, length 0
// for a bit string that is no code.
inline uint32_t vlcEntry(uint32_t word, const CavlcVlc& vlc) {
  uint32_t z = word ? static_cast<uint32_t>(__builtin_clz(word)) : 32u;
  // Longer runs of zeros share the last group of the table.
  if (z > vlc.zCap) z = vlc.zCap;
  const CavlcVlcGroup& g = kCavlcVlcGroups[vlc.groupStart + z];
  // Drops the leading zeros and the bit after them. The guards here and on g.bits avoid shifts by
  // 32, which are undefined.
  const uint32_t rest = z < 31 ? word << (z + 1) : 0;
  return kCavlcVlcEntries[g.offset + (g.bits ? rest >> (32 - g.bits) : 0)];
}

// Decodes one VLC symbol, consuming its code.
inline Result vlcRead(BitReader& br, const CavlcVlc& vlc, uint32_t& symbol) {
  const uint32_t entry = vlcEntry(br.peekBits(32), vlc);
  const uint32_t length = entry >> 8;
  if (length == 0) return ErrFailed;
  if (length > br.bitsLeft()) return ErrEndOfBuffer;
  br.dropPeeked(length);
  symbol = entry & 0xFF;
  return ErrOk;
}

// level_prefix up to 15 with its suffix, from one peeked word (at most 28 bits); longer
// prefixes take cavlcReadLevelCode.
inline Result readLevelCodeFast(BitReader& br, uint32_t suffixLength, int32_t& levelCode) {
  const uint32_t word = br.peekBits(32);
  const uint32_t prefix = word ? static_cast<uint32_t>(__builtin_clz(word)) : 32u;
  // Nothing has been consumed yet, so the slower function can start again from the same bit.
  if (prefix > 15) return cavlcReadLevelCode(br, suffixLength, levelCode);
  uint32_t suffixSize = suffixLength;
  if (prefix == 14 && suffixLength == 0)
    suffixSize = 4;
  else if (prefix == 15)
    suffixSize = 12;
  const uint32_t length = prefix + 1 + suffixSize;
  if (length > br.bitsLeft()) return ErrEndOfBuffer;
  const uint32_t suffix = suffixSize ? (word << (prefix + 1)) >> (32 - suffixSize) : 0;
  br.dropPeeked(length);
  int32_t code = static_cast<int32_t>((prefix << suffixLength) + suffix);
  if (prefix == 15 && suffixLength == 0) code += 15;
  levelCode = code;
  return ErrOk;
}

// The levels of a block, highest frequency first.
inline Result readLevels(BitReader& br, uint32_t trailingOnes, uint32_t totalCoeff, int32_t* levels) {
  if (trailingOnes) {
    const uint32_t signs = br.peekBits(trailingOnes);
    RV_CHECK_COND(trailingOnes <= br.bitsLeft(), ErrEndOfBuffer);
    br.dropPeeked(trailingOnes);
    // A sign bit of 1 means -1: signs 101 give -1, +1, -1.
    for (uint32_t i = 0; i < trailingOnes; ++i)
      levels[i] = 1 - static_cast<int32_t>(((signs >> (trailingOnes - 1 - i)) & 1) << 1);
  }
  uint32_t suffixLength = (totalCoeff > 10 && trailingOnes < 3) ? 1 : 0;
  for (uint32_t i = trailingOnes; i < totalCoeff; ++i) {
    int32_t levelCode = 0;
    RV_CHECK(readLevelCodeFast(br, suffixLength, levelCode));
    // With fewer than three trailing ones, this level cannot be +1 or -1, as it would have been
    // counted among them. The code therefore starts two lower, and a code of 0 means level 2.
    if (i == trailingOnes && trailingOnes < 3)
      levelCode += 2;
    // Even codes are positive and odd ones negative: 0, 1, 2, 3 become 1, -1, 2, -2.
    const int32_t level = (levelCode & 1) ? (-levelCode - 1) >> 1 : (levelCode + 2) >> 1;
    // Callers narrow the levels to int16_t, so larger values must stop here.
    RV_CHECK_COND(level >= -32768 && level <= 32767, ErrFailed);
    levels[i] = level;
    // Both steps can apply to one level: from suffixLength 0, a magnitude of 4 leads straight to
    // 2.
    if (suffixLength == 0)
      suffixLength = 1;
    const int32_t magnitude = level < 0 ? -level : level;
    if (suffixLength < 6 && magnitude > (3 << (suffixLength - 1)))
      ++suffixLength;
  }
  return ErrOk;
}

}  // namespace

Result cavlcReadLevels(BitReader& br, uint32_t trailingOnes, uint32_t totalCoeff, int32_t* levels) {
  return readLevels(br, trailingOnes, totalCoeff, levels);
}

// maxNumCoeff must not exceed 16, the size of the local level array. After a failure dst may
// already hold some coefficients, but totalCoeff stays 0.
Result cavlcReadBlockTo(BitReader& br, int nC, uint32_t maxNumCoeff, int16_t* dst, const uint8_t* pos,
                        uint32_t& totalCoeff) {
  totalCoeff = 0;
  uint32_t sym = 0;
  RV_CHECK(vlcRead(br, kCoeffTokenVlc[cavlcCoeffTokenClass(nC)], sym));
  const uint32_t trailingOnes = sym >> 5;
  const uint32_t total = sym & 31;
  RV_CHECK_COND(total <= maxNumCoeff && trailingOnes <= total, ErrFailed);
  if (total == 0)
    return ErrOk;

  int32_t levels[16];
  RV_CHECK(readLevels(br, trailingOnes, total, levels));

  uint32_t zerosLeft = 0;
  // A full block has no room for zeros, so no total_zeros code is present.
  if (total < maxNumCoeff) {
    const CavlcVlc& vlc = maxNumCoeff == 4 ? kTotalZerosChromaDcVlc[total] : kTotalZeros4x4Vlc[total];
    RV_CHECK(vlcRead(br, vlc, zerosLeft));
    RV_CHECK_COND(zerosLeft <= maxNumCoeff - total, ErrFailed);
  }
  // Highest frequency first: each coefficient sits run_before zeros above the next one down.
  uint32_t p = total + zerosLeft - 1;
  uint32_t i = 0;
  // p always equals the coefficients still below this one plus zerosLeft, so the check on run
  // keeps it from going under 0. With 3 coefficients, 2 zeros and runs 1 and 1, the levels land at
  // scan indices 4, 2 and 0. The last coefficient has no run code; the zeros left lie below it.
  for (; zerosLeft && i + 1 < total; ++i) {
    dst[pos[p]] = static_cast<int16_t>(levels[i]);
    uint32_t run = 0;
    RV_CHECK(vlcRead(br, kRunBeforeVlc[zerosLeft < 7 ? zerosLeft : 7], run));
    RV_CHECK_COND(run <= zerosLeft, ErrFailed);
    zerosLeft -= run;
    p -= run + 1;
  }
  // No zeros left: the remaining coefficients are consecutive.
  for (; i < total; ++i, --p)
    dst[pos[p]] = static_cast<int16_t>(levels[i]);
  totalCoeff = total;
  return ErrOk;
}

}  // namespace h264
