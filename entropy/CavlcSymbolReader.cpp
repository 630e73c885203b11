#include "entropy/CavlcSymbolReader.h"

#include <new>

namespace h264 {

Result CavlcSymbolReader::create(std::unique_ptr<CavlcSymbolReader>& reader) {
  reader.reset(new (std::nothrow) CavlcSymbolReader);
  return reader ? ErrOk : ErrFailed;
}

Result CavlcSymbolReader::attach(BitReader* bitReader) {
  RV_CHECK_COND(bitReader != nullptr, ErrFailed);
  m_pcBitReader = bitReader;
  return ErrOk;
}

Result CavlcSymbolReader::detach() {
  m_pcBitReader = nullptr;
  return ErrOk;
}

Result CavlcSymbolReader::readSvlc(int32_t& value, const char*) {
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  return m_pcBitReader->readSe(value);
}

Result CavlcSymbolReader::readUvlc(uint32_t& value, const char*) {
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  return m_pcBitReader->readUe(value);
}

Result CavlcSymbolReader::readCode(uint32_t& value, uint32_t bits, const char*) {
  RV_CHECK_COND(m_pcBitReader != nullptr && bits >= 1 && bits <= 32, ErrFailed);
  return m_pcBitReader->readBits(value, bits);
}

Result CavlcSymbolReader::readFlag(bool& value, const char*) {
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  uint32_t bit = 0;
  RV_CHECK(m_pcBitReader->readBit(bit));
  value = bit == 1;
  return ErrOk;
}

Result CavlcSymbolReader::readTrailingBits() {
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  const uint32_t n = m_pcBitReader->bitsToByteBoundary();
  if (n == 0)
    return ErrOk;
  uint32_t bits = 0;
  RV_CHECK(m_pcBitReader->readBits(bits, n));
  return bits == (1u << (n - 1)) ? ErrOk : ErrFailed;
}

bool CavlcSymbolReader::moreRbspData() {
  return m_pcBitReader != nullptr && m_pcBitReader->bitsLeft() > 1;
}

}  // namespace h264
