#include "MbWriter.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "CavlcEncodeTables.h"

namespace rvtest {

namespace {

void put(BitWriter& w, const VlcCode& c) {
  if (c.length == 0)
    throw std::logic_error("MbWriter: value without a code");
  w.u(c.value, c.length);
}

int median3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

}  // namespace

MbWriter::MbWriter(int widthMbs, int heightMbs) : m_w(widthMbs), m_h(heightMbs) {}

void MbWriter::beginSlice(BitWriter& w, bool pSlice, int numRefIdxActive, int sliceQp) {
  m_bw = &w;
  m_p = pSlice;
  m_numRef = numRefIdxActive;
  m_qp = sliceQp;
  m_cur = 0;
  m_skipRun = 0;
  m_mb.assign(size_t(m_w * m_h), MbInfo());
  m_nLuma.assign(size_t(m_w * m_h * 16), 0);
  for (auto& c : m_nChroma)
    c.assign(size_t(m_w * m_h * 4), 0);
}

void MbWriter::endSlice() {
  if (m_skipRun > 0)
    m_bw->ue(uint32_t(m_skipRun));
  m_skipRun = 0;
}

bool MbWriter::mbAvailable(int mbx, int mby) const {
  if (mbx < 0 || mby < 0 || mbx >= m_w || mby >= m_h)
    return false;
  int addr = mby * m_w + mbx;
  return addr == m_cur || m_mb[size_t(addr)].decoded;  // the current macroblock's own blocks count
}

int MbWriter::lumaNc(int bx, int by) const {
  int stride = m_w * 4;
  bool availA = bx > 0 && mbAvailable((bx - 1) / 4, by / 4);
  bool availB = by > 0 && mbAvailable(bx / 4, (by - 1) / 4);
  int nA = availA ? m_nLuma[size_t(by * stride + bx - 1)] : 0;
  int nB = availB ? m_nLuma[size_t((by - 1) * stride + bx)] : 0;
  if (availA && availB)
    return (nA + nB + 1) >> 1;
  return availA ? nA : availB ? nB : 0;
}

int MbWriter::chromaNc(int c, int cx, int cy) const {
  int stride = m_w * 2;
  bool availA = cx > 0 && mbAvailable((cx - 1) / 2, cy / 2);
  bool availB = cy > 0 && mbAvailable(cx / 2, (cy - 1) / 2);
  int nA = availA ? m_nChroma[c][size_t(cy * stride + cx - 1)] : 0;
  int nB = availB ? m_nChroma[c][size_t((cy - 1) * stride + cx)] : 0;
  if (availA && availB)
    return (nA + nB + 1) >> 1;
  return availA ? nA : availB ? nB : 0;
}

// residual_block_cavlc(); returns TotalCoeff.
int MbWriter::writeBlock(const int* coeff, int maxNumCoeff, int nC) {
  BitWriter& w = *m_bw;
  int pos[16], level[16];
  int total = 0;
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
    int code = level[i] > 0 ? 2 * level[i] - 2 : -2 * level[i] - 1;
    if (i == t1 && t1 < 3)
      code -= 2;
    int prefix, suffixBits, suffix;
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
      throw std::logic_error("MbWriter: level too large");
    w.u(1, prefix + 1);
    if (suffixBits > 0)
      w.u(uint32_t(suffix), suffixBits);
    if (suffixLength == 0)
      suffixLength = 1;
    if (std::abs(level[i]) > (3 << (suffixLength - 1)) && suffixLength < 6)
      ++suffixLength;
  }
  int zerosLeft = pos[0] + 1 - total;
  if (total < maxNumCoeff) {
    if (maxNumCoeff == 4)
      put(w, kEncTotalZerosChromaDc[total][zerosLeft]);
    else
      put(w, kEncTotalZeros4x4[total][zerosLeft]);
  }
  for (int i = 0; i < total - 1 && zerosLeft > 0; ++i) {
    int run = pos[i] - pos[i + 1] - 1;
    put(w, kEncRunBefore[std::min(zerosLeft, 7)][run]);
    zerosLeft -= run;
  }
  return total;
}

void MbWriter::flushSkipRun() {
  if (m_p) {
    m_bw->ue(uint32_t(m_skipRun));
    m_skipRun = 0;
  }
}

void MbWriter::writeMbType(int type) {
  flushSkipRun();
  m_bw->ue(uint32_t(type));
}

void MbWriter::applyQpDelta(int qpDelta) {
  m_qp += qpDelta;
  if (qpDelta < -26 || qpDelta > 25 || m_qp < 0 || m_qp > 51)
    throw std::logic_error("MbWriter: QP out of range");
  m_bw->se(qpDelta);
}

void MbWriter::writeLumaResidual(int cbpLuma, bool ac, const MbResidual& r) {
  int mbx = m_cur % m_w, mby = m_cur / m_w;
  for (int blk = 0; blk < 16; ++blk) {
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

void MbWriter::writeChromaResidual(int cbpChroma, const MbResidual& r) {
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

void MbWriter::finishMb(bool intra, int ref, int mvx, int mvy) {
  MbInfo& mb = m_mb[size_t(m_cur)];
  mb.decoded = true;
  mb.intra = intra;
  mb.ref = ref;
  mb.mvx = mvx;
  mb.mvy = mvy;
  ++m_cur;
}

void MbWriter::pcm(const uint8_t samples[384]) {
  writeMbType(m_p ? 5 + 25 : 25);
  m_bw->alignZero();
  for (int i = 0; i < 384; ++i)
    m_bw->u(samples[i], 8);
  int mbx = m_cur % m_w, mby = m_cur / m_w;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      m_nLuma[size_t((mby * 4 + y) * m_w * 4 + mbx * 4 + x)] = 16;
  for (int c = 0; c < 2; ++c)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        m_nChroma[c][size_t((mby * 2 + y) * m_w * 2 + mbx * 2 + x)] = 16;
  finishMb(true, -1, 0, 0);
}

void MbWriter::intra16x16(int predMode, int chromaMode, int cbpLuma, int cbpChroma, int qpDelta,
                          const MbResidual& r) {
  int mbx = m_cur % m_w, mby = m_cur / m_w;
  bool left = mbAvailable(mbx - 1, mby), top = mbAvailable(mbx, mby - 1), topLeft = mbAvailable(mbx - 1, mby - 1);
  if ((predMode == 0 && !top) || (predMode == 1 && !left) || (predMode == 3 && !(left && top && topLeft)))
    predMode = 2;
  // chroma: 0 DC, 1 horizontal, 2 vertical, 3 plane
  if ((chromaMode == 1 && !left) || (chromaMode == 2 && !top) || (chromaMode == 3 && !(left && top && topLeft)))
    chromaMode = 0;
  int type = 1 + predMode + cbpChroma * 4 + (cbpLuma ? 12 : 0);
  writeMbType(m_p ? 5 + type : type);
  m_bw->ue(uint32_t(chromaMode));
  applyQpDelta(qpDelta);
  writeBlock(r.lumaDc.data(), 16, lumaNc(mbx * 4, mby * 4));
  writeLumaResidual(cbpLuma ? 15 : 0, true, r);
  writeChromaResidual(cbpChroma, r);
  finishMb(true, -1, 0, 0);
}

void MbWriter::intra4x4(int cbp, int qpDelta, const MbResidual& r) {
  writeMbType(m_p ? 5 : 0);
  for (int i = 0; i < 16; ++i)
    m_bw->u(1, 1);  // prev_intra4x4_pred_mode_flag
  m_bw->ue(0);      // intra_chroma_pred_mode DC
  m_bw->ue(kEncCbpIntra[cbp]);
  if (cbp > 0)
    applyQpDelta(qpDelta);
  writeLumaResidual(cbp & 15, false, r);
  writeChromaResidual(cbp >> 4, r);
  finishMb(true, -1, 0, 0);
}

void MbWriter::inter16x16(int refIdx, int mvx, int mvy, int cbp, int qpDelta, const MbResidual& r) {
  if (!m_p || refIdx < 0 || refIdx >= m_numRef)
    throw std::logic_error("MbWriter: bad inter macroblock");
  std::array<int, 2> mvp = predictMv(refIdx);
  writeMbType(0);
  if (m_numRef == 2)
    m_bw->u(refIdx ? 0u : 1u, 1);
  else if (m_numRef > 2)
    m_bw->ue(uint32_t(refIdx));
  m_bw->se(mvx - mvp[0]);
  m_bw->se(mvy - mvp[1]);
  m_bw->ue(kEncCbpInter[cbp]);
  if (cbp > 0)
    applyQpDelta(qpDelta);
  writeLumaResidual(cbp & 15, false, r);
  writeChromaResidual(cbp >> 4, r);
  finishMb(false, refIdx, mvx, mvy);
}

void MbWriter::skip() {
  if (!m_p)
    throw std::logic_error("MbWriter: skip in an I slice");
  std::array<int, 2> mv = skipMv();
  ++m_skipRun;
  int mbx = m_cur % m_w, mby = m_cur / m_w;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      m_nLuma[size_t((mby * 4 + y) * m_w * 4 + mbx * 4 + x)] = 0;
  for (int c = 0; c < 2; ++c)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        m_nChroma[c][size_t((mby * 2 + y) * m_w * 2 + mbx * 2 + x)] = 0;
  finishMb(false, 0, mv[0], mv[1]);
}

MbWriter::Neighbour MbWriter::neighbour(int dx, int dy) const {
  int mbx = m_cur % m_w + dx, mby = m_cur / m_w + dy;
  if (!mbAvailable(mbx, mby))
    return {false, -1, 0, 0};
  const MbInfo& mb = m_mb[size_t(mby * m_w + mbx)];
  if (mb.intra)
    return {true, -1, 0, 0};
  return {true, mb.ref, mb.mvx, mb.mvy};
}

std::array<int, 2> MbWriter::predictMv(int refIdx) const {
  Neighbour a = neighbour(-1, 0), b = neighbour(0, -1), c = neighbour(1, -1);
  if (!c.avail)
    c = neighbour(-1, -1);
  if (!b.avail && !c.avail && a.avail)
    b = c = a;
  int matches = (a.ref == refIdx) + (b.ref == refIdx) + (c.ref == refIdx);
  if (matches == 1) {
    const Neighbour& n = a.ref == refIdx ? a : b.ref == refIdx ? b : c;
    return {n.mvx, n.mvy};
  }
  return {median3(a.mvx, b.mvx, c.mvx), median3(a.mvy, b.mvy, c.mvy)};
}

std::array<int, 2> MbWriter::skipMv() const {
  Neighbour a = neighbour(-1, 0), b = neighbour(0, -1);
  if (!a.avail || !b.avail || (a.ref == 0 && a.mvx == 0 && a.mvy == 0) || (b.ref == 0 && b.mvx == 0 && b.mvy == 0))
    return {0, 0};
  return predictMv(0);
}

}  // namespace rvtest
