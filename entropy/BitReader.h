#pragma once
#include <cstdint>
#include <memory>

#include "common/Result.h"

namespace h264 {

// Reads the RBSP of one NAL unit, most significant bit first. The bytes belong to
// the NAL unit buffer; the reader only keeps pointers into them.
//
// The next bits live in a 64-bit window (the current word and the following one),
// refilled with whole big-endian 32-bit words, so that every read of up to 32 bits
// is a shift of the window. Bits beyond the payload read as zero in peekBits();
// every consuming read is bounded by bitsLeft(), which counts up to and including
// the RBSP stop bit.
class BitReader {
 public:
  static Result create(std::unique_ptr<BitReader>& reader);

  // Binds the reader to bitCount bits starting at data (byte-aligned).
  Result init(const uint8_t* data, uint32_t bitCount);

  // n from 1 to 32. ErrEndOfBuffer, consuming nothing, when n exceeds bitsLeft().
  inline Result readBits(uint32_t& value, uint32_t n) {
    if (n - 1u > 31u)
      return ErrFailed;
    if (n > m_uiBitsLeft)
      return ErrEndOfBuffer;
    value = peekBits(n);
    dropPeeked(n);
    return ErrOk;
  }

  inline Result readBit(uint32_t& value) {
    if (m_uiBitsLeft == 0)
      return ErrEndOfBuffer;
    value = peekBits(1);
    dropPeeked(1);
    return ErrOk;
  }

  // Discards n bits (any n); ErrEndOfBuffer, consuming nothing, when n exceeds bitsLeft().
  inline Result skipBits(uint32_t n) {
    if (n > m_uiBitsLeft)
      return ErrEndOfBuffer;
    if (n <= 32) {
      if (n)
        xConsume(n);
      return ErrOk;
    }
    xSkipLong(n);
    return ErrOk;
  }

  // The next n bits (1 to 32) without consuming them; zero beyond the payload.
  // Meant for table lookups followed by skipBits() of the matched length.
  inline uint32_t peekBits(uint32_t n) {
    if (m_iCacheBits < static_cast<int32_t>(n))
      xRefill();
    return static_cast<uint32_t>(m_ulCache >> (64 - n));
  }

  // Drops n bits (1 to 32) just seen through peekBits(m), n <= m, that the caller has checked
  // against bitsLeft(): the peek left them in the window, so no refill is needed.
  inline void dropPeeked(uint32_t n) {
    m_ulCache <<= n;
    m_iCacheBits -= static_cast<int32_t>(n);
    m_uiBitsLeft -= n;
  }

  // ue(v) and se(v). A prefix of 32 or more zero bits is refused with ErrFailed;
  // a code running past the end fails with ErrEndOfBuffer and consumes nothing.
  inline Result readUe(uint32_t& value) {
    const uint32_t word = peekBits(32);
    if (word == 0)
      return m_uiBitsLeft <= 32 ? ErrEndOfBuffer : ErrFailed;
    const uint32_t zeros = static_cast<uint32_t>(__builtin_clz(word));
    const uint32_t length = 2 * zeros + 1;
    if (length > m_uiBitsLeft)
      return ErrEndOfBuffer;
    if (length <= 32) {
      value = (word >> (32 - length)) - 1;
      dropPeeked(length);
      return ErrOk;
    }
    xConsume(zeros + 1);
    const uint32_t info = peekBits(zeros);
    xConsume(zeros);
    value = info + ((1u << zeros) - 1);
    return ErrOk;
  }

  inline Result readSe(int32_t& value) {
    uint32_t codeNum = 0;
    RV_CHECK(readUe(codeNum));
    const uint32_t magnitude = (codeNum >> 1) + (codeNum & 1);
    value = (codeNum & 1) ? static_cast<int32_t>(magnitude) : -static_cast<int32_t>(magnitude);
    return ErrOk;
  }

  // count consecutive 8-bit reads (I_PCM samples); stops at the first failure.
  Result readBytes(uint8_t* destination, uint32_t count);

  uint32_t bitsLeft() const { return m_uiBitsLeft; }
  // The payload byte holding the next bit (the CABAC engine reads bytes from there itself).
  const uint8_t* bytePosition() const {
    return m_pucEnd - (m_uiBitCount + 7) / 8 + (m_uiBitCount - m_uiBitsLeft) / 8;
  }
  // Bits up to the next byte boundary of the payload (0 when aligned).
  uint32_t bitsToByteBoundary() const { return (8u - ((m_uiBitCount - m_uiBitsLeft) & 7u)) & 7u; }

 private:
  inline void xConsume(uint32_t n) {  // 1 <= n <= 32, n <= bitsLeft
    if (m_iCacheBits < static_cast<int32_t>(n))
      xRefill();
    m_ulCache <<= n;
    m_iCacheBits -= static_cast<int32_t>(n);
    m_uiBitsLeft -= n;
  }
  void xRefill();
  // n > 32, n <= bitsLeft: the window is dropped and the byte pointer moved (the CABAC engine
  // hands back whole slices this way).
  void xSkipLong(uint32_t n);

  const uint8_t* m_pucNext = nullptr;  // first payload byte not yet in the window
  const uint8_t* m_pucEnd = nullptr;   // one past the last payload byte
  uint64_t m_ulCache = 0;              // next bit in the most significant position
  int32_t m_iCacheBits = 0;            // valid bits in m_ulCache
  uint32_t m_uiBitsLeft = 0;
  uint32_t m_uiBitCount = 0;
};

}  // namespace h264
