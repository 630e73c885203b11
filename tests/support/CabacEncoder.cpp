/*
 * Narrows the interval given by m_low and m_range with each bin and writes bits as soon as they
 * are settled. start() resets the interval but keeps the buffer, so raw bits and several
 * arithmetic runs can follow one another in it. A run has to be closed with encodeTerminate(1)
 * before raw bits are put.
 */
#include "CabacEncoder.h"

#include "entropy/CabacTables.h"

namespace h264test {

void CabacEncoder::start() {
  m_low = 0;
  m_range = 510;
  m_firstBit = true;
  m_outstanding = 0;
}

void CabacEncoder::writeBit(uint32_t bit) {
  if ((m_bitCount & 7) == 0)
    m_bytes.push_back(0);
  if (bit)
    m_bytes.back() |= static_cast<uint8_t>(0x80u >> (m_bitCount & 7));
  ++m_bitCount;
}

void CabacEncoder::putBits(uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i)
    writeBit((value >> i) & 1);
}

void CabacEncoder::alignWith(uint32_t bit) {
  while (m_bitCount & 7)
    writeBit(bit);
}

void CabacEncoder::putBit(uint32_t bit) {
  // The first bit after start() comes from the spare top position of m_low and is not part of the
  // code.
  if (m_firstBit)
    m_firstBit = false;
  else
    writeBit(bit);
  for (; m_outstanding > 0; --m_outstanding)
    writeBit(1 - bit);
}

void CabacEncoder::renorm() {
  while (m_range < 256) {
    if (m_low < 256) {
      putBit(0);
    } else if (m_low >= 512) {
      m_low -= 512;
      putBit(1);
    } else {
      // Here the bit still depends on later bins, so it is only counted; putBit writes it as the
      // inverse of the next settled bit.
      m_low -= 256;
      ++m_outstanding;
    }
    m_range <<= 1;
    m_low <<= 1;
  }
}

void CabacEncoder::encodeDecision(Context& ctx, uint32_t bin) {
  const uint32_t lps = h264::g_cabacRangeTabLPS[ctx.pStateIdx][(m_range >> 6) & 3];
  m_range -= lps;
  if (bin != ctx.valMPS) {
    m_low += m_range;
    m_range = lps;
    if (ctx.pStateIdx == 0)
      ctx.valMPS = static_cast<uint8_t>(1 - ctx.valMPS);
    ctx.pStateIdx = h264::g_cabacTransIdxLPS[ctx.pStateIdx];
  } else {
    ctx.pStateIdx = h264::g_cabacTransIdxMPS[ctx.pStateIdx];
  }
  renorm();
}

void CabacEncoder::encodeBypass(uint32_t bin) {
  // Doubling m_low stands in for halving the range, so the limits below are twice those in
  // renorm().
  m_low <<= 1;
  if (bin)
    m_low += m_range;
  if (m_low >= 1024) {
    putBit(1);
    m_low -= 1024;
  } else if (m_low < 512) {
    putBit(0);
  } else {
    m_low -= 512;
    ++m_outstanding;
  }
}

void CabacEncoder::encodeTerminate(uint32_t bin) {
  m_range -= 2;
  if (!bin) {
    renorm();
    return;
  }
  m_low += m_range;
  // A range of 2 makes renorm() shift seven times; the bits below then finish the code, the last
  // one forced to 1.
  m_range = 2;
  renorm();
  putBit((m_low >> 9) & 1);
  putBits(((m_low >> 7) & 3) | 1, 2);
}

}  // namespace h264test
