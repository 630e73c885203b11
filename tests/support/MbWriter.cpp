/*
 * Writes the macroblocks of one slice in raster order as CAVLC syntax and tracks what later ones
 * depend on: position, QP, the pending skip run and stored motion. beginSlice has to come before
 * the macroblock calls and endSlice after them. Each macroblock method ends in finishMb, which
 * stores its motion and moves this writer and the residual writer on together. inter16x16 and skip
 * read that stored motion to predict vectors.
 */
#include "MbWriter.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "CavlcEncodeTables.h"

namespace rvtest {

namespace {

// For 5, -2 and 1 this is max(-2, min(5, 1)) = 1.
int median3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

}  // namespace

MbWriter::MbWriter(int widthMbs, int heightMbs) : m_w(widthMbs), m_h(heightMbs), m_res(widthMbs, heightMbs) {}

void MbWriter::beginSlice(BitWriter& w, bool pSlice, int numRefIdxActive, int sliceQp) {
  // Just the pointer is kept, so the BitWriter must outlive the slice.
  m_bw = &w;
  m_p = pSlice;
  m_numRef = numRefIdxActive;
  m_qp = sliceQp;
  m_cur = 0;
  m_skipRun = 0;
  m_mb.assign(size_t(m_w * m_h), MbInfo());
  m_res.beginSlice(w, 0);
}

void MbWriter::endSlice() {
  if (m_skipRun > 0)
    m_bw->ue(uint32_t(m_skipRun));
  m_skipRun = 0;
}

bool MbWriter::mbAvailable(int mbx, int mby) const { return m_res.mbAvailable(mbx, mby); }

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
  // A sum outside 0..51 is refused instead of wrapped, and the check comes before the delta is
  // written.
  if (qpDelta < -26 || qpDelta > 25 || m_qp < 0 || m_qp > 51)
    throw std::logic_error("MbWriter: QP out of range");
  m_bw->se(qpDelta);
}

void MbWriter::finishMb(bool intra, int ref, int mvx, int mvy) {
  MbInfo& mb = m_mb[size_t(m_cur)];
  mb.decoded = true;
  mb.intra = intra;
  mb.ref = ref;
  mb.mvx = mvx;
  mb.mvy = mvy;
  ++m_cur;
  m_res.setMb(m_cur);
}

void MbWriter::pcm(const uint8_t samples[384]) {
  writeMbType(m_p ? 5 + 25 : 25);
  m_bw->alignZero();
  for (int i = 0; i < 384; ++i)
    m_bw->u(samples[i], 8);
  // CAVLC treats I_PCM blocks as having 16 coefficients when neighbours derive nC. This must
  // precede finishMb, which moves the residual writer to the next macroblock.
  m_res.setAllCounts(16);
  finishMb(true, -1, 0, 0);
}

void MbWriter::intra16x16(int predMode, int chromaMode, int cbpLuma, int cbpChroma, int qpDelta,
                          const MbResidual& r) {
  int mbx = m_cur % m_w, mby = m_cur / m_w;
  bool left = mbAvailable(mbx - 1, mby), top = mbAvailable(mbx, mby - 1), topLeft = mbAvailable(mbx - 1, mby - 1);
  // Vertical needs the top neighbour, horizontal the left, plane also the top left; 2 is DC.
  if ((predMode == 0 && !top) || (predMode == 1 && !left) || (predMode == 3 && !(left && top && topLeft)))
    predMode = 2;
  // chroma: 0 DC, 1 horizontal, 2 vertical, 3 plane
  if ((chromaMode == 1 && !left) || (chromaMode == 2 && !top) || (chromaMode == 3 && !(left && top && topLeft)))
    chromaMode = 0;
  // DC prediction with chroma 1 and coded luma gives 1 + 2 + 4 + 12 = 19.
  int type = 1 + predMode + cbpChroma * 4 + (cbpLuma ? 12 : 0);
  writeMbType(m_p ? 5 + type : type);
  m_bw->ue(uint32_t(chromaMode));
  // Intra16x16 carries the QP delta even when nothing is coded, unlike the other types here.
  applyQpDelta(qpDelta);
  m_res.writeLumaDc(r);
  m_res.writeLuma(cbpLuma ? 15 : 0, true, r);
  m_res.writeChroma(cbpChroma, r);
  finishMb(true, -1, 0, 0);
}

void MbWriter::intra4x4(int cbp, int qpDelta, const MbResidual& r) {
  writeMbType(m_p ? 5 : 0);
  for (int i = 0; i < 16; ++i)
    m_bw->u(1, 1);  // prev_intra4x4_pred_mode_flag
  m_bw->ue(0);      // intra_chroma_pred_mode DC
  m_bw->ue(kEncCbpIntra[cbp]);
  // With an empty pattern the delta is not in the syntax, and the running QP stays as it was.
  if (cbp > 0)
    applyQpDelta(qpDelta);
  m_res.writeLuma(cbp & 15, false, r);
  m_res.writeChroma(cbp >> 4, r);
  finishMb(true, -1, 0, 0);
}

void MbWriter::intra8x8(int cbpChroma, int qpDelta, const MbResidual& r) {
  writeMbType(m_p ? 5 : 0);
  m_bw->u(1, 1);  // transform_size_8x8_flag
  for (int i = 0; i < 4; ++i)
    m_bw->u(1, 1);  // prev_intra8x8_pred_mode_flag
  m_bw->ue(0);      // intra_chroma_pred_mode DC
  const int cbp = cbpChroma << 4;
  m_bw->ue(kEncCbpIntra[cbp]);
  if (cbp > 0)
    applyQpDelta(qpDelta);
  m_res.writeLuma(0, false, r);
  m_res.writeChroma(cbpChroma, r);
  finishMb(true, -1, 0, 0);
}

void MbWriter::inter16x16(int refIdx, int mvx, int mvy, int cbp, int qpDelta, const MbResidual& r) {
  if (!m_p || refIdx < 0 || refIdx >= m_numRef)
    throw std::logic_error("MbWriter: bad inter macroblock");
  std::array<int, 2> mvp = predictMv(refIdx);
  writeMbType(0);
  // With two references the index is a single inverted bit: 1 for reference 0. With one reference
  // nothing is written.
  if (m_numRef == 2)
    m_bw->u(refIdx ? 0u : 1u, 1);
  else if (m_numRef > 2)
    m_bw->ue(uint32_t(refIdx));
  m_bw->se(mvx - mvp[0]);
  m_bw->se(mvy - mvp[1]);
  m_bw->ue(kEncCbpInter[cbp]);
  if (cbp > 0)
    applyQpDelta(qpDelta);
  m_res.writeLuma(cbp & 15, false, r);
  m_res.writeChroma(cbp >> 4, r);
  finishMb(false, refIdx, mvx, mvy);
}

void MbWriter::skip() {
  if (!m_p)
    throw std::logic_error("MbWriter: skip in an I slice");
  std::array<int, 2> mv = skipMv();
  // Nothing reaches the bitstream yet; the next coded macroblock or endSlice writes the run.
  ++m_skipRun;
  m_res.setAllCounts(0);
  finishMb(false, 0, mv[0], mv[1]);
}

MbWriter::Neighbour MbWriter::neighbour(int dx, int dy) const {
  int mbx = m_cur % m_w + dx, mby = m_cur / m_w + dy;
  if (!mbAvailable(mbx, mby))
    return {false, -1, 0, 0};
  const MbInfo& mb = m_mb[size_t(mby * m_w + mbx)];
  // An intra neighbour is available but matches no reference and adds a zero vector to the median.
  if (mb.intra)
    return {true, -1, 0, 0};
  return {true, mb.ref, mb.mvx, mb.mvy};
}

std::array<int, 2> MbWriter::predictMv(int refIdx) const {
  Neighbour a = neighbour(-1, 0), b = neighbour(0, -1), c = neighbour(1, -1);
  // A missing top right neighbour is replaced by the top left one.
  if (!c.avail)
    c = neighbour(-1, -1);
  // In the first row the left neighbour stands in for all three, so the median is its vector.
  if (!b.avail && !c.avail && a.avail)
    b = c = a;
  int matches = (a.ref == refIdx) + (b.ref == refIdx) + (c.ref == refIdx);
  // A single neighbour with the same reference gives the prediction alone; none or several lead to
  // the median.
  if (matches == 1) {
    const Neighbour& n = a.ref == refIdx ? a : b.ref == refIdx ? b : c;
    return {n.mvx, n.mvy};
  }
  return {median3(a.mvx, b.mvx, c.mvx), median3(a.mvy, b.mvy, c.mvy)};
}

std::array<int, 2> MbWriter::skipMv() const {
  Neighbour a = neighbour(-1, 0), b = neighbour(0, -1);
  // A missing or motionless neighbour on the left or above forces the zero vector before any
  // prediction.
  if (!a.avail || !b.avail || (a.ref == 0 && a.mvx == 0 && a.mvy == 0) || (b.ref == 0 && b.mvx == 0 && b.mvy == 0))
    return {0, 0};
  return predictMv(0);
}

}  // namespace rvtest
