#include "entropy/CabaDecoder.h"

#include "entropy/BitReader.h"

namespace h264 {

Result CabaDecoder::attach(BitReader* bitReader) {
  RV_CHECK_COND(bitReader != nullptr, ErrFailed);
  m_pcBitReader = bitReader;
  return ErrOk;
}

// The byte holding the RBSP stop bit is only partly counted by the bit reader; it is taken
// whole, its bits after the stop bit being zero. Anything further is beyond the payload.
void CabaDecoder::xReadLastByte() {
  if (m_pucNext >= m_pucEnd) {
    xSyncReader();
    throw ReadStop();
  }
  ++m_pucNext;
  m_uiValue = (m_uiValue << 8) | m_uiLastByte;
  m_iBits += 8;
}

void CabaDecoder::xSyncReader() {
  const uint32_t bits = 8 * static_cast<uint32_t>(m_pucNext - m_pucSynced);
  const uint32_t left = m_pcBitReader->bitsLeft();
  m_pcBitReader->skipBits(bits < left ? bits : left);
  m_pucSynced = m_pucNext;
}

Result CabaDecoder::start() {
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  m_uiRange = 510;
  m_uiValue = 0;
  m_iBits = 0;
  // cabac_alignment_one_bit: value ignored.
  const uint32_t align = m_pcBitReader->bitsToByteBoundary();
  if (align) {
    if (m_pcBitReader->skipBits(align) != ErrOk)
      throw ReadStop();
  }
  const uint32_t left = m_pcBitReader->bitsLeft();
  m_pucNext = m_pucSynced = m_pcBitReader->bytePosition();
  m_pucFullEnd = m_pucNext + left / 8;
  m_pucEnd = m_pucNext + (left + 7) / 8;
  m_uiLastByte = (left & 7) ? *m_pucFullEnd & (0xFF00u >> (left & 7)) & 0xFFu : 0u;
  xReadByte();
  xReadByte();
  m_iBits -= 9;  // codIOffset = first 9 bits
  return ErrOk;
}

Result CabaDecoder::decodeUnary(uint32_t& value, CabacContextModel* first, int step) {
  uint32_t bin = 0;
  value = 0;
  RV_CHECK(decodeDecision(bin, *first));
  if (!bin)
    return ErrOk;
  CabacContextModel& next = first[step];
  do {
    if (++value > kMaxUnary)
      return ErrFailed;
    RV_CHECK(decodeDecision(bin, next));
  } while (bin);
  return ErrOk;
}

Result CabaDecoder::decodeUnaryMax(uint32_t& value, CabacContextModel* first, int step, uint32_t maximum) {
  uint32_t bin = 0;
  value = 0;
  if (maximum == 0)
    return ErrOk;
  RV_CHECK(decodeDecision(bin, *first));
  if (!bin)
    return ErrOk;
  CabacContextModel& next = first[step];
  value = 1;
  while (value < maximum) {
    RV_CHECK(decodeDecision(bin, next));
    if (!bin)
      break;
    ++value;
  }
  return ErrOk;
}

Result CabaDecoder::decodeExpGolombBypass(uint32_t& value, uint32_t k) {
  uint32_t bin = 0;
  uint32_t v = 0;
  for (;;) {
    RV_CHECK(decodeBypass(bin));
    if (!bin)
      break;
    v += 1u << k;
    // A longer prefix no longer fits the value: corrupt data.
    if (++k >= 31)
      return ErrFailed;
  }
  while (k--) {
    RV_CHECK(decodeBypass(bin));
    v += bin << k;
  }
  value = v;
  return ErrOk;
}

Result CabaDecoder::decodeMvdPrefixSuffix(uint32_t& value, CabacContextModel* first) {
  uint32_t bin = 0;
  for (uint32_t k = 1; k <= 8; ++k) {
    RV_CHECK(decodeDecision(bin, first[k - 1 < 3 ? k - 1 : 3]));
    if (!bin) {
      value = k - 1;
      return ErrOk;
    }
  }
  uint32_t suffix = 0;
  RV_CHECK(decodeExpGolombBypass(suffix, 3));
  value = 8 + suffix;
  return ErrOk;
}

Result CabaDecoder::decodeLevelPrefixSuffix(uint32_t& value, CabacContextModel& model) {
  uint32_t bin = 0;
  for (uint32_t k = 0; k < 13; ++k) {
    RV_CHECK(decodeDecision(bin, model));
    if (!bin) {
      value = k;
      return ErrOk;
    }
  }
  uint32_t suffix = 0;
  RV_CHECK(decodeExpGolombBypass(suffix, 0));
  value = 13 + suffix;
  return ErrOk;
}

}  // namespace h264
