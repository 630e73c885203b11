/*
 * Writes residual blocks as CAVLC codes and remembers how many coefficients each 4x4 block had,
 * because the counts to the left and above choose the code table of the next block. beginSlice
 * binds the output and clears the counts; setMb then names the macroblock before its blocks are
 * written or setAllCounts fills in its counts. writeLuma and writeChroma work out nC per block,
 * pass it to writeBlock and store the total it returns, so the decoding order must be kept.
 */
#include "CavlcResidualWriter.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "CavlcEncodeTables.h"

namespace rvtest {

namespace {

// A zero length marks a table entry with no code; throwing keeps an impossible combination from
// silently writing nothing.
void put(BitWriter& w, const VlcCode& c) {
  if (c.length == 0)
    throw std::logic_error("CavlcResidualWriter: value without a code");
  w.u(c.value, c.length);
}

}  // namespace

CavlcResidualWriter::CavlcResidualWriter(int widthMbs, int heightMbs) : m_w(widthMbs), m_h(heightMbs) {}

void CavlcResidualWriter::beginSlice(BitWriter& w, int firstMb) {
  m_bw = &w;
  m_first = firstMb;
  m_cur = firstMb;
  m_nLuma.assign(size_t(m_w * m_h * 16), 0);
  for (auto& c : m_nChroma)
    c.assign(size_t(m_w * m_h * 4), 0);
}

bool CavlcResidualWriter::mbAvailable(int mbx, int mby) const {
  if (mbx < 0 || mby < 0 || mbx >= m_w || mby >= m_h)
    return false;
  // Addresses below m_first belong to an earlier slice: in a picture 4 wide with a slice from 5,
  // macroblock 4 is not available to 5.
  int addr = mby * m_w + mbx;
  return addr >= m_first && addr <= m_cur;  // the current macroblock's own blocks count
}

int CavlcResidualWriter::lumaNc(int bx, int by) const {
  int stride = m_w * 4;
  bool availA = bx > 0 && mbAvailable((bx - 1) / 4, by / 4);
  bool availB = by > 0 && mbAvailable(bx / 4, (by - 1) / 4);
  int nA = availA ? m_nLuma[size_t(by * stride + bx - 1)] : 0;
  int nB = availB ? m_nLuma[size_t((by - 1) * stride + bx)] : 0;
  // Two neighbours are averaged with rounding up, so 3 and 4 give 4. A single one is used as it
  // is, and none gives 0.
  if (availA && availB)
    return (nA + nB + 1) >> 1;
  return availA ? nA : availB ? nB : 0;
}

int CavlcResidualWriter::chromaNc(int c, int cx, int cy) const {
  int stride = m_w * 2;
  bool availA = cx > 0 && mbAvailable((cx - 1) / 2, cy / 2);
  bool availB = cy > 0 && mbAvailable(cx / 2, (cy - 1) / 2);
  int nA = availA ? m_nChroma[c][size_t(cy * stride + cx - 1)] : 0;
  int nB = availB ? m_nChroma[c][size_t((cy - 1) * stride + cx)] : 0;
  if (availA && availB)
    return (nA + nB + 1) >> 1;
  return availA ? nA : availB ? nB : 0;
}

int CavlcResidualWriter::writeBlock(const int* coeff, int maxNumCoeff, int nC) {
  BitWriter& w = *m_bw;
  int pos[16], level[16];
  int total = 0;
  // Collects from the highest frequency down, the order in which levels and runs are sent; pos[0]
  // is the last nonzero position.
  for (int i = maxNumCoeff - 1; i >= 0; --i)
    if (coeff[i] != 0) {
      pos[total] = i;
      level[total++] = coeff[i];
    }
  int t1 = 0;
  while (t1 < total && t1 < 3 && std::abs(level[t1]) == 1)
    ++t1;
  int table = nC < 0 ? 4 : nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
  put(w, kEncCoeffToken[table][t1][total]);
  if (total == 0)
    return 0;
  int suffixLength = (total > 10 && t1 < 3) ? 1 : 0;
  for (int i = 0; i < total; ++i) {
    if (i < t1) {
      w.u(level[i] < 0 ? 1u : 0u, 1);
      continue;
    }
    // Maps 1, -1, 2, -2 to 0, 1, 2, 3. After fewer than three trailing ones the next level cannot
    // be 1 or -1, so the code drops by 2 and a level of 2 becomes 0.
    int code = level[i] > 0 ? 2 * level[i] - 2 : -2 * level[i] - 1;
    if (i == t1 && t1 < 3)
      code -= 2;
    int prefix, suffixBits, suffix;
    // Without a suffix length, codes from 14 need an escape: 20 becomes prefix 14 with the 4-bit
    // suffix 6.
    if (suffixLength == 0) {
      if (code < 14) {
        prefix = code, suffixBits = 0, suffix = 0;
      } else if (code < 30) {
        prefix = 14, suffixBits = 4, suffix = code - 14;
      } else {
        prefix = 15, suffixBits = 12, suffix = code - 30;
      }
    } else if (code < (15 << suffixLength)) {
      prefix = code >> suffixLength, suffixBits = suffixLength, suffix = code & ((1 << suffixLength) - 1);
    } else {
      prefix = 15, suffixBits = 12, suffix = code - (15 << suffixLength);
    }
    if (suffix >= (1 << 12))
      throw std::logic_error("CavlcResidualWriter: level too large");
    // Writes prefix zeros and a closing 1.
    w.u(1, prefix + 1);
    if (suffixBits > 0)
      w.u(uint32_t(suffix), suffixBits);
    if (suffixLength == 0)
      suffixLength = 1;
    // Larger levels lengthen the suffix for the next one: at length 1, a magnitude above 3 moves
    // it to 2.
    if (std::abs(level[i]) > (3 << (suffixLength - 1)) && suffixLength < 6)
      ++suffixLength;
  }
  // Zeros below the highest coefficient. Positions 0, 2 and 5 leave 3, sent as runs of 2 and 1. A
  // full block has no room for zeros and sends no count.
  int zerosLeft = pos[0] + 1 - total;
  if (total < maxNumCoeff) {
    if (maxNumCoeff == 4)
      put(w, kEncTotalZerosChromaDc[total][zerosLeft]);
    else
      put(w, kEncTotalZeros4x4[total][zerosLeft]);
  }
  // The lowest coefficient's run is whatever remains, so it is not sent.
  for (int i = 0; i < total - 1 && zerosLeft > 0; ++i) {
    int run = pos[i] - pos[i + 1] - 1;
    put(w, kEncRunBefore[std::min(zerosLeft, 7)][run]);
    zerosLeft -= run;
  }
  return total;
}

void CavlcResidualWriter::writeLumaDc(const MbResidual& r) {
  int mbx = m_cur % m_w, mby = m_cur / m_w;
  // The total is not stored, since writeLuma sets this block's count from its AC coefficients.
  writeBlock(r.lumaDc.data(), 16, lumaNc(mbx * 4, mby * 4));
}

void CavlcResidualWriter::writeLuma(int cbpLuma, bool ac, const MbResidual& r) {
  int mbx = m_cur % m_w, mby = m_cur / m_w;
  for (int blk = 0; blk < 16; ++blk) {
    // Turns the decoding index into picture block coordinates: blk 6 lies at column 2, row 1 of
    // the macroblock.
    int bx = mbx * 4 + (blk / 4 % 2) * 2 + blk % 2;
    int by = mby * 4 + (blk / 8) * 2 + blk / 2 % 2;
    int n = 0;
    if (cbpLuma & (1 << (blk / 4))) {
      int nC = lumaNc(bx, by);
      n = ac ? writeBlock(r.luma[size_t(blk)].data() + 1, 15, nC) : writeBlock(r.luma[size_t(blk)].data(), 16, nC);
    }
    m_nLuma[size_t(by * m_w * 4 + bx)] = uint8_t(n);
  }
}

void CavlcResidualWriter::writeChroma(int cbpChroma, const MbResidual& r) {
  int mbx = m_cur % m_w, mby = m_cur / m_w;
  if (cbpChroma & 3)
    for (int c = 0; c < 2; ++c)
      writeBlock(r.chromaDc[size_t(c)].data(), 4, -1);
  for (int c = 0; c < 2; ++c)
    for (int blk = 0; blk < 4; ++blk) {
      int cx = mbx * 2 + blk % 2, cy = mby * 2 + blk / 2;
      int n = 0;
      if (cbpChroma & 2)
        n = writeBlock(r.chromaAc[size_t(c)][size_t(blk)].data() + 1, 15, chromaNc(c, cx, cy));
      m_nChroma[c][size_t(cy * m_w * 2 + cx)] = uint8_t(n);
    }
}

void CavlcResidualWriter::setAllCounts(uint8_t n) {
  int mbx = m_cur % m_w, mby = m_cur / m_w;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      m_nLuma[size_t((mby * 4 + y) * m_w * 4 + mbx * 4 + x)] = n;
  for (int c = 0; c < 2; ++c)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        m_nChroma[c][size_t((mby * 2 + y) * m_w * 2 + mbx * 2 + x)] = n;
}

}  // namespace rvtest
