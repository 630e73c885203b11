#include "dsp/LoopFilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/StdTables.h"
#include "common/Sym.h"
#include "dsp/DeblockKernels.h"
#include "dsp/DeblockTables.h"
#include "dsp/DspDispatch.h"
#include "picture/MbRecordStore.h"

namespace h264 {

namespace {

// The upper bound of slice numbers is one slice per macroblock of the largest level.
constexpr uint32_t kMaxSliceNum = 139264 + 1;

// 4x4 blocks of each 8x8 partition.
constexpr uint32_t kBlocksOf8x8[4] = {0x0033, 0x00CC, 0x3300, 0xCC00};

// Luma 4x4 blocks that carry coefficients; with the 8x8 transform a coded 8x8 block counts for
// all four of its 4x4 blocks.
inline uint32_t codedMask(const MbRecord& rec) {
  const uint32_t bits = rec.codedBlockBits & 0xFFFF;
  if (!rec.transform8x8) return bits;
  uint32_t mask = 0;
  for (uint32_t m : kBlocksOf8x8)
    if (bits & m) mask |= m;
  return mask;
}

inline int mbQp(const MbRecord& rec) { return rec.mode == MbIntraPcm ? 0 : rec.qp; }

inline int chromaQp(int qp, int offset) { return kChromaQp[clip3(0, 51, qp + offset)]; }

inline bool mvDiffers(uint32_t a, uint32_t b, int mvyLimit) {
  return std::abs(mvX(a) - mvX(b)) >= 4 || std::abs(mvY(a) - mvY(b)) >= mvyLimit;
}

// One reference index and one vector per list for the whole macroblock.
inline bool uniformMotion(const MbRecord& rec) {
  for (int l = 0; l < 2; ++l) {
    const MbMotion& m = *rec.motion[l];
    for (int k = 1; k < 4; ++k)
      if (m.refIdx[k] != m.refIdx[0]) return false;
    for (int b = 1; b < 16; ++b)
      if (m.mv[b] != m.mv[0]) return false;
  }
  return true;
}

struct BlkMotion {
  int32_t id[2];
  uint32_t mv[2];
  uint8_t used;
};

inline BlkMotion blkMotion(const LoopFilter::PartMotion& m, int b) {
  const int k = blk8Of(b);
  return BlkMotion{{m.id[0][k], m.id[1][k]}, {m.mv[0][b], m.mv[1][b]}, m.used[k]};
}

// bS 1 or 0 from the motion of two inter blocks: number of vectors, the reference pictures as a
// set, and the vector differences paired by reference picture.
template <typename M>
inline uint8_t motionBs(const M& p, const M& q, int lim) {
  const int np = (p.used & 1) + (p.used >> 1), nq = (q.used & 1) + (q.used >> 1);
  if (np != nq) return 1;
  if (np == 0) return 0;
  if (np == 1) {
    const int lp = p.used >> 1, lq = q.used >> 1;
    return (p.id[lp] != q.id[lq] || mvDiffers(p.mv[lp], q.mv[lq], lim)) ? 1 : 0;
  }
  const bool straight = p.id[0] == q.id[0] && p.id[1] == q.id[1];
  const bool crossed = p.id[0] == q.id[1] && p.id[1] == q.id[0];
  if (!straight && !crossed) return 1;
  const bool diffStraight = mvDiffers(p.mv[0], q.mv[0], lim) || mvDiffers(p.mv[1], q.mv[1], lim);
  const bool diffCrossed = mvDiffers(p.mv[0], q.mv[1], lim) || mvDiffers(p.mv[1], q.mv[0], lim);
  if (p.id[0] != p.id[1]) return (straight ? diffStraight : diffCrossed) ? 1 : 0;
  return (diffStraight && diffCrossed) ? 1 : 0;
}

// Equal usage, references and vectors give 0 at once (the common case); within one 8x8
// partition of a macroblock the usage and references are the same by construction.
inline bool sameMotion(const LoopFilter::PartMotion& a, int pa, const LoopFilter::PartMotion& b, int pb) {
  if (a.mv[0][pa] != b.mv[0][pb] || a.mv[1][pa] != b.mv[1][pb]) return false;
  const int ka = blk8Of(pa), kb = blk8Of(pb);
  return (&a == &b && ka == kb) ||
         (a.used[ka] == b.used[kb] && a.id[0][ka] == b.id[0][kb] && a.id[1][ka] == b.id[1][kb]);
}

inline uint8_t pairBs(const LoopFilter::PartMotion& a, int pa, const LoopFilter::PartMotion& b, int pb, int lim) {
  if (sameMotion(a, pa, b, pb)) return 0;
  return motionBs(blkMotion(a, pa), blkMotion(b, pb), lim);
}

}  // namespace

Result LoopFilter::create(LoopFilter*& filter) {
  filter = new (std::nothrow) LoopFilter();
  return filter ? ErrOk : ErrFailed;
}

Result LoopFilter::destroy() {
  delete this;
  return ErrOk;
}

Result LoopFilter::init() {
  m_bInit = true;
  m_iFilterMode = 0;
  clearSliceRefPics();
  return ErrOk;
}

Result LoopFilter::uninit() {
  m_bInit = false;
  m_sliceRefs.clear();
  m_sliceRefsSet.clear();
  return ErrOk;
}

Result LoopFilter::setSliceRefPics(uint32_t sliceNum, const LoopFilterRefPics& refs) {
  RV_CHECK_COND(sliceNum > 0 && sliceNum < kMaxSliceNum, ErrFailed);
  for (int l = 0; l < 2; ++l)
    RV_CHECK_COND(refs.numRefs[l] >= 0 && refs.numRefs[l] <= LoopFilterRefPics::kMaxRefs, ErrFailed);
  if (sliceNum >= m_sliceRefs.size()) {
    // Grows only; a picture size's worth of slices is allocated once.
    const size_t size = std::max<size_t>(sliceNum + 1, m_sliceRefs.size() * 2);
    m_sliceRefs.resize(size);
    m_sliceRefsSet.resize(size, 0);
  }
  m_sliceRefs[sliceNum] = refs;
  m_sliceRefsSet[sliceNum] = 1;
  return ErrOk;
}

void LoopFilter::clearSliceRefPics() { std::fill(m_sliceRefsSet.begin(), m_sliceRefsSet.end(), 0); }

void LoopFilter::xLoadMotion(const MbRecord& rec, PartMotion& out) const {
  const int32_t sn = rec.sliceNum;
  const LoopFilterRefPics* refs =
      sn > 0 && static_cast<size_t>(sn) < m_sliceRefs.size() && m_sliceRefsSet[sn] ? &m_sliceRefs[sn] : nullptr;
  for (int l = 0; l < 2; ++l) {
    const MbMotion& m = *rec.motion[l];
    out.mv[l] = m.mv;
    for (int k = 0; k < 4; ++k) {
      const int32_t idx = m.refIdx[k] - 1;
      out.id[l][k] = idx >= 0 && refs && idx < refs->numRefs[l] ? refs->picId[l][idx] : 0;
    }
  }
  for (int k = 0; k < 4; ++k)
    out.used[k] = static_cast<uint8_t>((rec.motion[0]->refIdx[k] > 0 ? 1 : 0) | (rec.motion[1]->refIdx[k] > 0 ? 2 : 0));
}

void LoopFilter::xGetBs(const MbRecord& cur, const MbRecord* left, const MbRecord* above, bool field,
                        const PartMotion* leftMotion, const PartMotion* aboveMotion) {
  const bool curIntra = cur.isIntra();
  // Horizontal macroblock edges of field macroblocks next to intra get 3, vertical ones 4.
  const uint8_t intraMbEdgeHor = field ? 3 : 4;
  if (curIntra) {
    for (int i = 0; i < 4; ++i) {
      m_bsVer[0][i] = left ? 4 : 0;
      m_bsHor[0][i] = above ? intraMbEdgeHor : 0;
      for (int e = 1; e < 4; ++e) m_bsVer[e][i] = m_bsHor[e][i] = 3;
    }
  } else {
    const int lim = field ? 2 : 4;
    const uint32_t coded = codedMask(cur);
    PartMotion cm, nm;
    xLoadMotion(cur, cm);
    // 16x16 partitions and P skip have one motion for the whole macroblock; B skip and direct
    // only when the derived motion happens to be the same everywhere (its usage can look like
    // P skip's while the vectors differ per 8x8 or 4x4 block).
    const bool uniform = cur.mode == Mb16x16 || (cur.mode == MbSkip && uniformMotion(cur));
    // With the 8x8 transform the odd edges are not filtered (cleared below).
    for (int e = cur.transform8x8 ? 2 : 1; e < 4; e += cur.transform8x8 ? 2 : 1)
      for (int i = 0; i < 4; ++i) {
        const int qv = i * 4 + e, pv = qv - 1;
        const int qh = e * 4 + i, ph = qh - 4;
        m_bsVer[e][i] = ((coded >> qv) & 1) || ((coded >> pv) & 1) ? 2 : uniform ? 0 : pairBs(cm, pv, cm, qv, lim);
        m_bsHor[e][i] = ((coded >> qh) & 1) || ((coded >> ph) & 1) ? 2 : uniform ? 0 : pairBs(cm, ph, cm, qh, lim);
      }
    if (!left) {
      for (int i = 0; i < 4; ++i) m_bsVer[0][i] = 0;
    } else if (left->isIntra()) {
      for (int i = 0; i < 4; ++i) m_bsVer[0][i] = 4;
    } else {
      const uint32_t lc = codedMask(*left);
      if (!leftMotion) xLoadMotion(*left, nm);
      const PartMotion& lm = leftMotion ? *leftMotion : nm;
      for (int i = 0; i < 4; ++i) {
        const int q = i * 4, p = q + 3;
        m_bsVer[0][i] = ((coded >> q) & 1) || ((lc >> p) & 1) ? 2 : pairBs(lm, p, cm, q, lim);
      }
    }
    if (!above) {
      for (int i = 0; i < 4; ++i) m_bsHor[0][i] = 0;
    } else if (above->isIntra()) {
      for (int i = 0; i < 4; ++i) m_bsHor[0][i] = intraMbEdgeHor;
    } else {
      const uint32_t ac = codedMask(*above);
      if (!aboveMotion) xLoadMotion(*above, nm);
      const PartMotion& am = aboveMotion ? *aboveMotion : nm;
      for (int i = 0; i < 4; ++i) {
        const int q = i, p = 12 + i;
        m_bsHor[0][i] = ((coded >> q) & 1) || ((ac >> p) & 1) ? 2 : pairBs(am, p, cm, q, lim);
      }
    }
    m_cLastMotion = cm;
    m_pcLastRecord = &cur;
  }
  if (cur.transform8x8)
    for (int i = 0; i < 4; ++i) m_bsVer[1][i] = m_bsVer[3][i] = m_bsHor[1][i] = m_bsHor[3][i] = 0;
}

namespace {

// Thresholds of one averaged QP: computed once per QP of the macroblock, not per edge.
struct EdgeThresholds {
  int indexA;
  int alpha;
  int beta;
};

inline EdgeThresholds thresholds(int qpAv, int offsetA, int offsetB) {
  const int indexA = clip3(0, 51, qpAv + offsetA);
  const int indexB = clip3(0, 51, qpAv + offsetB);
  return EdgeThresholds{indexA, kDeblockAlpha[indexA], kDeblockBeta[indexB]};
}

// One edge: nothing with all bS 0 or thresholds that never pass; the strong filter when bS is 4
// (which always holds for the whole edge), else the normal filter with tC0 per segment.
template <typename Pel, typename Normal, typename Strong>
inline void filterEdge(Pel* pix, ptrdiff_t stride, const uint8_t bs[4], const EdgeThresholds& t, Normal normal,
                       Strong strong) {
  if ((bs[0] | bs[1] | bs[2] | bs[3]) == 0) return;
  if (t.alpha == 0 || t.beta == 0) return;
  if (bs[0] == 4) {
    strong(pix, stride, t.alpha, t.beta);
    return;
  }
  int8_t tc0[4];
  for (int s = 0; s < 4; ++s)
    tc0[s] = bs[s] ? static_cast<int8_t>(kDeblockTc0[t.indexA][bs[s] - 1]) : static_cast<int8_t>(-1);
  normal(pix, stride, t.alpha, t.beta, tc0);
}

}  // namespace

template <typename Pel>
void LoopFilter::xFilterMb(const MbRecordStore& store, const LoopFilterPlanes<Pel>& planes,
                           const DeblockDsp<Pel>& dsp, int32_t mbX, int32_t mbY) {
  const MbRecord& cur = *store.record(mbY, mbX);
  // The motion of the left and the above macroblock as loaded when they were filtered.
  const MbRecord* const lastRecord = m_pcLastRecord;
  const MbRecord* const aboveRecord = m_aboveRecord[mbX];
  m_pcLastRecord = nullptr;
  m_aboveRecord[mbX] = nullptr;
  std::memset(m_bsVer, 0, sizeof(m_bsVer));
  std::memset(m_bsHor, 0, sizeof(m_bsHor));
  if (cur.sliceNum <= 0) return;  // never decoded (lost slice)
  const SliceDeblockParams& sp = store.sliceParams(static_cast<uint32_t>(cur.sliceNum));
  if (sp.disableDeblockingFilterIdc == 1) return;
  if ((m_iFilterMode & 1) && !cur.isIntra()) return;

  // A neighbour is filtered against when it exists and was decoded, and with idc 2 when it is
  // in the same slice.
  auto usable = [&](const MbRecord* n) {
    return n->sliceNum > 0 && (sp.disableDeblockingFilterIdc != 2 || n->sliceNum == cur.sliceNum);
  };
  const MbRecord* left = mbX > 0 ? store.record(mbY, mbX - 1) : nullptr;
  const MbRecord* above = mbY > 0 ? store.record(mbY - 1, mbX) : nullptr;
  if (left && !usable(left)) left = nullptr;
  if (above && !usable(above)) above = nullptr;

  xGetBs(cur, left, above, store.fieldPicture(), left && left == lastRecord ? &m_cLastMotion : nullptr,
         above && above == aboveRecord ? &m_aboveMotion[mbX] : nullptr);
  if (m_pcLastRecord) {
    m_aboveMotion[mbX] = m_cLastMotion;
    m_aboveRecord[mbX] = m_pcLastRecord;
  }
  uint64_t bs[4];
  std::memcpy(bs, m_bsVer, sizeof(m_bsVer));
  std::memcpy(bs + 2, m_bsHor, sizeof(m_bsHor));
  if ((bs[0] | bs[1] | bs[2] | bs[3]) == 0) return;  // nothing to filter (static inter areas)

  const int offA = sp.alphaOffset, offB = sp.betaOffset;
  const int qp = mbQp(cur);
  const int qpLeft = left ? (mbQp(*left) + qp + 1) >> 1 : qp;
  const int qpAbove = above ? (mbQp(*above) + qp + 1) >> 1 : qp;

  const ptrdiff_t ys = planes.lumaStride;
  Pel* y = planes.y + 16 * mbY * ys + 16 * mbX;
  const EdgeThresholds tIn = thresholds(qp, offA, offB);
  const EdgeThresholds tLeft = thresholds(qpLeft, offA, offB), tAbove = thresholds(qpAbove, offA, offB);
  for (int e = 0; e < 4; ++e)
    filterEdge(y + 4 * e, ys, m_bsVer[e], e ? tIn : tLeft, dsp.lumaVer, dsp.lumaVerStrong);
  for (int e = 0; e < 4; ++e)
    filterEdge(y + 4 * e * ys, ys, m_bsHor[e], e ? tIn : tAbove, dsp.lumaHor, dsp.lumaHorStrong);

  const ptrdiff_t cs = planes.chromaStride;
  const int offsets[2] = {sp.chromaQpIndexOffset, sp.secondChromaQpIndexOffset};
  Pel* const chroma[2] = {planes.cb + 8 * mbY * cs + 8 * mbX, planes.cr + 8 * mbY * cs + 8 * mbX};
  for (int c = 0; c < 2; ++c) {
    // The neighbour's chroma QP uses this macroblock's offset as well.
    const int qpc = chromaQp(qp, offsets[c]);
    const int qpcLeft = left ? (chromaQp(mbQp(*left), offsets[c]) + qpc + 1) >> 1 : qpc;
    const int qpcAbove = above ? (chromaQp(mbQp(*above), offsets[c]) + qpc + 1) >> 1 : qpc;
    Pel* p = chroma[c];
    const EdgeThresholds tc = thresholds(qpc, offA, offB);
    filterEdge(p, cs, m_bsVer[0], thresholds(qpcLeft, offA, offB), dsp.chromaVer, dsp.chromaVerStrong);
    filterEdge(p + 4, cs, m_bsVer[2], tc, dsp.chromaVer, dsp.chromaVerStrong);
    filterEdge(p, cs, m_bsHor[0], thresholds(qpcAbove, offA, offB), dsp.chromaHor, dsp.chromaHorStrong);
    filterEdge(p + 4 * cs, cs, m_bsHor[2], tc, dsp.chromaHor, dsp.chromaHorStrong);
  }
}

template <typename Pel>
Result LoopFilter::xFilterPicture(const MbRecordStore& store, const LoopFilterPlanes<Pel>& planes,
                                  const DeblockDsp<Pel>& dsp) {
  RV_CHECK_COND(m_bInit && store.isInitialised(), ErrFailed);
  RV_CHECK_COND(planes.y && planes.cb && planes.cr && planes.lumaStride > 0 && planes.chromaStride > 0, ErrFailed);
  const int32_t w = static_cast<int32_t>(store.width()), h = static_cast<int32_t>(store.height());
  m_pcLastRecord = nullptr;
  if (m_aboveMotion.size() < static_cast<size_t>(w)) {
    m_aboveMotion.resize(w);  // grows only
    m_aboveRecord.resize(w);
  }
  std::fill(m_aboveRecord.begin(), m_aboveRecord.end(), nullptr);
  for (int32_t mbY = 0; mbY < h; ++mbY)
    for (int32_t mbX = 0; mbX < w; ++mbX) xFilterMb(store, planes, dsp, mbX, mbY);
  return ErrOk;
}

Result LoopFilter::filterPicture(const MbRecordStore& store, const LoopFilterPlanes<uint8_t>& planes) {
  return xFilterPicture(store, planes, selectedDeblockDsp8());
}

Result LoopFilter::filterPicture(const MbRecordStore& store, const LoopFilterPlanes<int16_t>& planes) {
  return xFilterPicture(store, planes, deblockDsp16());
}

}  // namespace h264
