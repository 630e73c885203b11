#include "entropy/BitReader.h"

#include <new>

namespace h264 {

Result BitReader::create(std::unique_ptr<BitReader>& reader) {
  reader.reset(new (std::nothrow) BitReader);
  return reader ? ErrOk : ErrFailed;
}

Result BitReader::init(const uint8_t* data, uint32_t bitCount) {
  if (data == nullptr || bitCount == 0)
    return ErrFailed;
  m_pucNext = data;
  m_pucEnd = data + (static_cast<uint64_t>(bitCount) + 7) / 8;
  m_ulCache = 0;
  m_iCacheBits = 0;
  m_uiBitsLeft = bitCount;
  m_uiBitCount = bitCount;
  xRefill();
  return ErrOk;
}

void BitReader::xRefill() {
  if (m_iCacheBits <= 32 && m_pucEnd - m_pucNext >= 4) {
    const uint32_t word = (static_cast<uint32_t>(m_pucNext[0]) << 24) | (static_cast<uint32_t>(m_pucNext[1]) << 16) |
                          (static_cast<uint32_t>(m_pucNext[2]) << 8) | m_pucNext[3];
    m_ulCache |= static_cast<uint64_t>(word) << (32 - m_iCacheBits);
    m_iCacheBits += 32;
    m_pucNext += 4;
    return;
  }
  // Tail of the payload: byte by byte; the window is zero-filled beyond it.
  while (m_iCacheBits <= 56 && m_pucNext < m_pucEnd) {
    m_ulCache |= static_cast<uint64_t>(*m_pucNext++) << (56 - m_iCacheBits);
    m_iCacheBits += 8;
  }
}

void BitReader::xSkipLong(uint32_t n) {
  // The window holds the next m_iCacheBits bits of the bytes before m_pucNext (possibly past
  // the payload's last bit, never past its last byte).
  const uint32_t held = static_cast<uint32_t>(m_iCacheBits);
  if (n <= held) {
    while (n > 32) {
      xConsume(32);
      n -= 32;
    }
    xConsume(n);
    return;
  }
  m_uiBitsLeft -= held;
  n -= held;
  m_ulCache = 0;
  m_iCacheBits = 0;
  m_pucNext += n / 8;
  m_uiBitsLeft -= n & ~7u;
  n &= 7u;
  xRefill();
  if (n)
    xConsume(n);
}

Result BitReader::readBytes(uint8_t* destination, uint32_t count) {
  if (count && destination == nullptr)
    return ErrFailed;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t value = 0;
    RV_CHECK(readBits(value, 8));
    destination[i] = static_cast<uint8_t>(value);
  }
  return ErrOk;
}

}  // namespace h264
