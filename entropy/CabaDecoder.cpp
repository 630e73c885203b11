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
    // A run of bins may have overdrawn the bit count before asking for the byte.
    if (m_iBits < 0) m_iBits = 0;
    xSyncReader();
    throw ReadStop();
  }
  ++m_pucNext;
  m_uiValue = (m_uiValue << 8) | m_uiLastByte;
  m_iBits += 8;
}

// Whole bytes still pending in the register count as not yet read.
void CabaDecoder::xSyncReader() {
  const uint8_t* const at = m_pucNext - (m_iBits >> 3);
  const uint32_t bits = 8 * static_cast<uint32_t>(at - m_pucSynced);
  const uint32_t left = m_pcBitReader->bitsLeft();
  m_pcBitReader->skipBits(bits < left ? bits : left);
  m_pucSynced = at;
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
  Local l(*this);
  Result r = ErrOk;
  value = 0;
  if (l.decision(*first)) {
    CabacContextModel& next = first[step];
    do {
      if (++value > kMaxUnary) {
        r = ErrFailed;
        break;
      }
    } while (l.decision(next));
  }
  l.commit();
  return r;
}

Result CabaDecoder::decodeUnaryMax(uint32_t& value, CabacContextModel* first, int step, uint32_t maximum) {
  value = 0;
  if (maximum == 0) return ErrOk;
  Local l(*this);
  if (l.decision(*first)) {
    CabacContextModel& next = first[step];
    value = 1;
    while (value < maximum && l.decision(next)) ++value;
  }
  l.commit();
  return ErrOk;
}

Result CabaDecoder::decodeExpGolombBypass(uint32_t& value, uint32_t k) {
  Local l(*this);
  const bool ok = l.expGolombBypass(k, value);
  l.commit();
  return ok ? ErrOk : ErrFailed;
}

Result CabaDecoder::decodeMvdPrefixSuffix(uint32_t& value, CabacContextModel* first) {
  Local l(*this);
  const bool ok = l.mvdRest(first, value);
  l.commit();
  return ok ? ErrOk : ErrFailed;
}

Result CabaDecoder::decodeLevelPrefixSuffix(uint32_t& value, CabacContextModel& model) {
  Local l(*this);
  const bool ok = l.levelRest(model, value);
  l.commit();
  return ok ? ErrOk : ErrFailed;
}

}  // namespace h264
