/*
 * Decodes fixed-length and Exp-Golomb codes from a byte vector it owns; every read goes through
 * readCode, which checks it against an end fixed at construction.
 */
#pragma once
// Minimal MSB-first HeaderSyntaxReader over one RBSP, for the header syntax tests.
#include <cstdint>
#include <vector>

#include "entropy/HeaderSyntaxReader.h"

namespace rvtest {

class RbspReader : public h264::HeaderSyntaxReader {
 public:
  explicit RbspReader(std::vector<uint8_t> rbsp) : m_data(std::move(rbsp)) {
    // Bits up to and including the stop bit.
    m_size = m_data.size() * 8;
    // Drops zero bits after the last 1 bit; empty or all-zero data ends with size 0.
    while (m_size > 0 && !bit(m_size - 1))
      m_size--;
  }
  h264::Result readCode(uint32_t& v, uint32_t bits, const char*) override {
    // A read that does not fit consumes nothing and leaves v unchanged.
    if (m_pos + bits > m_size)
      return h264::ErrEndOfBuffer;
    v = 0;
    for (uint32_t i = 0; i < bits; i++)
      v = (v << 1) | bit(m_pos++);
    return h264::ErrOk;
  }
  h264::Result readFlag(bool& v, const char* l) override {
    uint32_t b = 0;
    h264::Result r = readCode(b, 1, l);
    v = b != 0;
    return r;
  }
  h264::Result readUvlc(uint32_t& v, const char* l) override {
    uint32_t zeros = 0, b = 0;
    for (;;) {
      RV_CHECK(readCode(b, 1, l));
      if (b)
        break;
      // At most 31 zeros are accepted, so the largest result is 0xfffffffe and fits 32 bits.
      if (++zeros > 31)
        return h264::ErrFailed;
    }
    uint32_t info = 0;
    RV_CHECK(readCode(info, zeros, l));
    // Bits 00101: two zeros, info 1, so 4 - 1 + 1 = 4.
    v = static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + info);
    return h264::ErrOk;
  }
  h264::Result readSvlc(int32_t& v, const char* l) override {
    uint32_t k = 0;
    RV_CHECK(readUvlc(k, l));
    // Code numbers 1, 2, 3, 4 map to 1, -1, 2, -2.
    v = (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    return h264::ErrOk;
  }
  h264::Result readTrailingBits() override {
    const uint32_t n = (8 - (m_pos & 7)) & 7;
    if (n == 0)
      return h264::ErrOk;
    uint32_t v = 0;
    RV_CHECK(readCode(v, n, ""));
    return v == (1u << (n - 1)) ? h264::ErrOk : h264::ErrFailed;
  }
  // A single remaining bit is the stop bit, not data.
  bool moreRbspData() override { return m_size - m_pos > 1; }
  uint64_t position() const { return m_pos; }

 private:
  bool bit(uint64_t i) const { return (m_data[i >> 3] >> (7 - (i & 7))) & 1; }
  std::vector<uint8_t> m_data;
  uint64_t m_size = 0;
  uint64_t m_pos = 0;
};

}  // namespace rvtest
