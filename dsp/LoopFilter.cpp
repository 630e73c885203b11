#include "dsp/LoopFilter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/Revision.h"
#include "common/StdTables.h"
#include "common/Sym.h"
#include "dsp/DeblockKernels.h"
#include "dsp/DeblockTables.h"
#include "dsp/DspDispatch.h"
#include "picture/MbRecordStore.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace h264 {

namespace {

// The upper bound of slice numbers is one slice per macroblock of the largest level.
constexpr uint32_t kMaxSliceNum = 139264 + 1;

inline int mbQp(const MbRecord& rec) { return rec.mode == MbIntraPcm ? 0 : std::min<int>(rec.qp, 51); }

using LineMotion = LoopFilter::LineMotion;

#if defined(__SSE2__)

inline __m128i load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline __m128i sel(__m128i m, __m128i a, __m128i b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
inline __m128i notV(__m128i a) { return _mm_xor_si128(a, _mm_set1_epi32(-1)); }

// -1 where a vector component differs by the limit or more; `lim` holds limit - 1 per half.
inline __m128i mvDiff(__m128i a, __m128i b, __m128i lim) {
  const __m128i d = _mm_sub_epi16(_mm_max_epi16(a, b), _mm_min_epi16(a, b));  // exact as unsigned
  return notV(_mm_cmpeq_epi32(_mm_subs_epu16(d, lim), _mm_setzero_si128()));
}

// -1 in each line whose blocks p and q give bS 1 from their motion: the number of vectors, the
// reference pictures as a set, and the vector differences paired by reference picture.
inline __m128i motionLanes(const LineMotion& p, const LineMotion& q, __m128i lim) {
  const __m128i p0 = load(p.mv[0]), p1 = load(p.mv[1]), q0 = load(q.mv[0]), q1 = load(q.mv[1]);
  const __m128i ip0 = load(p.id[0]), ip1 = load(p.id[1]), iq0 = load(q.id[0]), iq1 = load(q.id[1]);
  const __m128i up0 = load(p.use[0]), up1 = load(p.use[1]), uq0 = load(q.use[0]), uq1 = load(q.use[1]);
  // Equal usage, references and vectors give 0 (the common case).
  __m128i eq = _mm_and_si128(_mm_cmpeq_epi32(p0, q0), _mm_cmpeq_epi32(p1, q1));
  eq = _mm_and_si128(eq, _mm_and_si128(_mm_cmpeq_epi32(ip0, iq0), _mm_cmpeq_epi32(ip1, iq1)));
  eq = _mm_and_si128(eq, _mm_and_si128(_mm_cmpeq_epi32(up0, uq0), _mm_cmpeq_epi32(up1, uq1)));
  if (_mm_movemask_epi8(eq) == 0xFFFF) return _mm_setzero_si128();
  if (_mm_movemask_epi8(_mm_or_si128(up1, uq1)) == 0) {
    // List 0 only on both sides: bS 1 where one side has no vector, or both have one and they differ.
    const __m128i differs = _mm_or_si128(notV(_mm_cmpeq_epi32(ip0, iq0)), mvDiff(p0, q0, lim));
    return _mm_andnot_si128(eq, _mm_or_si128(_mm_xor_si128(up0, uq0), _mm_and_si128(_mm_and_si128(up0, uq0), differs)));
  }
  const __m128i countDiffers = notV(_mm_cmpeq_epi32(_mm_add_epi32(up0, up1), _mm_add_epi32(uq0, uq1)));
  const __m128i one = _mm_xor_si128(up0, up1), two = _mm_and_si128(up0, up1);
  // One vector each: the list each side uses.
  const __m128i r1 = _mm_or_si128(notV(_mm_cmpeq_epi32(sel(up0, ip0, ip1), sel(uq0, iq0, iq1))),
                                  mvDiff(sel(up0, p0, p1), sel(uq0, q0, q1), lim));
  // Two vectors each.
  const __m128i straight = _mm_and_si128(_mm_cmpeq_epi32(ip0, iq0), _mm_cmpeq_epi32(ip1, iq1));
  const __m128i crossed = _mm_and_si128(_mm_cmpeq_epi32(ip0, iq1), _mm_cmpeq_epi32(ip1, iq0));
  const __m128i dS = _mm_or_si128(mvDiff(p0, q0, lim), mvDiff(p1, q1, lim));
  const __m128i dC = _mm_or_si128(mvDiff(p0, q1, lim), mvDiff(p1, q0, lim));
  const __m128i r2 = _mm_or_si128(notV(_mm_or_si128(straight, crossed)),
                                  sel(_mm_cmpeq_epi32(ip0, ip1), _mm_and_si128(dS, dC), sel(straight, dS, dC)));
  const __m128i r = _mm_or_si128(countDiffers, _mm_or_si128(_mm_and_si128(one, r1), _mm_and_si128(two, r2)));
  return _mm_andnot_si128(eq, r);
}

// bS of one edge's four lines: 2 where `codedBits` has the lane's bit, else the motion's 0 or 1.
inline __m128i edgeLanes(const LineMotion& p, const LineMotion& q, __m128i lim, uint32_t codedBits, __m128i laneBits,
                         bool motion) {
  const __m128i coded = _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(codedBits)), laneBits), laneBits);
  const __m128i two = _mm_and_si128(coded, _mm_set1_epi32(2));
  if (!motion || _mm_movemask_epi8(coded) == 0xFFFF) return two;
  return _mm_or_si128(two, _mm_andnot_si128(coded, _mm_and_si128(motionLanes(p, q, lim), _mm_set1_epi32(1))));
}

// When every 4x4 block has the same motion in each list it uses, `out` gets that motion in all
// four lanes (zeros for an unused list) and the result is true.
inline bool uniformRecord(const MbRecord& rec, const int32_t (&ids)[2][LoopFilterRefPics::kMaxRefs + 1],
                          LineMotion& out) {
  for (int l = 0; l < 2; ++l) {
    const MbMotion& m = *rec.motion[l];
    uint32_t refs;
    std::memcpy(&refs, m.refIdx, 4);
    if (refs != (refs & 0xFF) * 0x01010101u) return false;
    const int8_t r = m.refIdx[0];
    __m128i mv = _mm_setzero_si128();
    int32_t id = 0;
    if (r > 0) {
      const __m128i* src = reinterpret_cast<const __m128i*>(m.mv);
      const __m128i r0 = _mm_loadu_si128(src), r1 = _mm_loadu_si128(src + 1);
      const __m128i r2 = _mm_loadu_si128(src + 2), r3 = _mm_loadu_si128(src + 3);
      mv = _mm_shuffle_epi32(r0, 0);
      const __m128i same = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(r0, mv), _mm_cmpeq_epi32(r1, mv)),
                                         _mm_and_si128(_mm_cmpeq_epi32(r2, mv), _mm_cmpeq_epi32(r3, mv)));
      if (_mm_movemask_epi8(same) != 0xFFFF) return false;
      id = r <= LoopFilterRefPics::kMaxRefs ? ids[l][r] : 0;
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(out.mv[l]), mv);
    _mm_store_si128(reinterpret_cast<__m128i*>(out.id[l]), _mm_set1_epi32(id));
    _mm_store_si128(reinterpret_cast<__m128i*>(out.use[l]), _mm_set1_epi32(r > 0 ? -1 : 0));
  }
  return true;
}

inline void storeEdges(uint8_t (&out)[4][4], __m128i e0, __m128i e1, __m128i e2, __m128i e3) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_packus_epi16(_mm_packs_epi32(e0, e1), _mm_packs_epi32(e2, e3)));
}

#else

// bS 1 or 0 from the motion of line k of two lines of blocks.
inline uint8_t motionBs(const LineMotion& p, const LineMotion& q, int k, int lim) {
  auto differs = [lim](uint32_t a, uint32_t b) {
    return std::abs(mvX(a) - mvX(b)) >= 4 || std::abs(mvY(a) - mvY(b)) >= lim;
  };
  const int up = (p.use[0][k] & 1) | (p.use[1][k] & 2), uq = (q.use[0][k] & 1) | (q.use[1][k] & 2);
  const int np = (up & 1) + (up >> 1), nq = (uq & 1) + (uq >> 1);
  if (np != nq) return 1;
  if (np == 0) return 0;
  const int32_t pi[2] = {p.id[0][k], p.id[1][k]}, qi[2] = {q.id[0][k], q.id[1][k]};
  const uint32_t pm[2] = {p.mv[0][k], p.mv[1][k]}, qm[2] = {q.mv[0][k], q.mv[1][k]};
  if (np == 1) {
    const int lp = up >> 1, lq = uq >> 1;
    return (pi[lp] != qi[lq] || differs(pm[lp], qm[lq])) ? 1 : 0;
  }
  const bool straight = pi[0] == qi[0] && pi[1] == qi[1];
  const bool crossed = pi[0] == qi[1] && pi[1] == qi[0];
  if (!straight && !crossed) return 1;
  const bool diffStraight = differs(pm[0], qm[0]) || differs(pm[1], qm[1]);
  const bool diffCrossed = differs(pm[0], qm[1]) || differs(pm[1], qm[0]);
  if (pi[0] != pi[1]) return (straight ? diffStraight : diffCrossed) ? 1 : 0;
  return (diffStraight && diffCrossed) ? 1 : 0;
}

#endif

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
  xSetIds(refs, m_sliceRefs[sliceNum]);
  m_sliceRefsSet[sliceNum] = 1;
  return ErrOk;
}

void LoopFilter::xSetIds(const LoopFilterRefPics& refs, SliceIds& ids) {
  for (int l = 0; l < 2; ++l)
    for (int k = 0; k <= LoopFilterRefPics::kMaxRefs; ++k)
      ids.id[l][k] = k > 0 && k <= refs.numRefs[l] ? refs.picId[l][k - 1] : 0;
}

void LoopFilter::clearSliceRefPics() { std::fill(m_sliceRefsSet.begin(), m_sliceRefsSet.end(), 0); }

void LoopFilter::xLoadMotion(const MbRecord& rec, const SliceIds& refs, MbLineMotion& out) {
  for (int l = 0; l < 2; ++l) {
    const MbMotion& m = *rec.motion[l];
    const int32_t* const ids = refs.id[l];
    int32_t id[4], use[4];
    for (int k = 0; k < 4; ++k) {
      // Negative values become large and, like indices beyond the table, give 0.
      const uint32_t r = static_cast<uint8_t>(m.refIdx[k]);
      id[k] = r <= static_cast<uint32_t>(LoopFilterRefPics::kMaxRefs) ? ids[r] : 0;
      use[k] = m.refIdx[k] > 0 ? -1 : 0;
    }
#if defined(__SSE2__)
    const __m128i* src = reinterpret_cast<const __m128i*>(m.mv);
    const __m128i r0 = _mm_loadu_si128(src), r1 = _mm_loadu_si128(src + 1);
    const __m128i r2 = _mm_loadu_si128(src + 2), r3 = _mm_loadu_si128(src + 3);
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
    const __m128i rows[4] = {r0, r1, r2, r3};
    const __m128i cols[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                             _mm_unpackhi_epi64(t2, t3)};
    // Rows 2 h, 2 h + 1: partitions 2 h, 2 h + 1; columns 2 h, 2 h + 1: partitions h, h + 2.
    const __m128i idRow[2] = {_mm_setr_epi32(id[0], id[0], id[1], id[1]), _mm_setr_epi32(id[2], id[2], id[3], id[3])};
    const __m128i idCol[2] = {_mm_setr_epi32(id[0], id[0], id[2], id[2]), _mm_setr_epi32(id[1], id[1], id[3], id[3])};
    const __m128i useRow[2] = {_mm_setr_epi32(use[0], use[0], use[1], use[1]),
                               _mm_setr_epi32(use[2], use[2], use[3], use[3])};
    const __m128i useCol[2] = {_mm_setr_epi32(use[0], use[0], use[2], use[2]),
                               _mm_setr_epi32(use[1], use[1], use[3], use[3])};
    for (int r = 0; r < 4; ++r) {
      LineMotion& row = out.row[r];
      LineMotion& col = out.col[r];
      _mm_store_si128(reinterpret_cast<__m128i*>(row.mv[l]), rows[r]);
      _mm_store_si128(reinterpret_cast<__m128i*>(col.mv[l]), cols[r]);
      _mm_store_si128(reinterpret_cast<__m128i*>(row.id[l]), idRow[r >> 1]);
      _mm_store_si128(reinterpret_cast<__m128i*>(col.id[l]), idCol[r >> 1]);
      _mm_store_si128(reinterpret_cast<__m128i*>(row.use[l]), useRow[r >> 1]);
      _mm_store_si128(reinterpret_cast<__m128i*>(col.use[l]), useCol[r >> 1]);
    }
#else
    for (int r = 0; r < 4; ++r) {
      // Row r: partitions 2 (r / 2) and 2 (r / 2) + 1; column r: partitions r / 2 and r / 2 + 2.
      const int kr = (r >> 1) * 2, kc = r >> 1;
      LineMotion& row = out.row[r];
      LineMotion& col = out.col[r];
      for (int i = 0; i < 4; ++i) {
        row.mv[l][i] = m.mv[r * 4 + i];
        col.mv[l][i] = m.mv[i * 4 + r];
        row.id[l][i] = id[kr + (i >> 1)];
        row.use[l][i] = use[kr + (i >> 1)];
        col.id[l][i] = id[kc + (i >> 1) * 2];
        col.use[l][i] = use[kc + (i >> 1) * 2];
      }
    }
#endif
  }
}

void LoopFilter::xLoadMotion(const MbRecord& rec, MbLineMotion& out) const {
  const int32_t sn = rec.sliceNum;
  static const SliceIds kNoIds = {};
  xLoadMotion(rec, sn > 0 && static_cast<size_t>(sn) < m_sliceRefs.size() && m_sliceRefsSet[sn] ? m_sliceRefs[sn] : kNoIds,
              out);
}

void LoopFilter::xLoadLayerMotion(const MbRecord& rec, MbLineMotion& out) const { xLoadMotion(rec, m_layerIds, out); }

bool LoopFilter::xUniformLayerMotion(const MbRecord& rec, LineMotion& out) const {
#if defined(__SSE2__)
  return uniformRecord(rec, m_layerIds.id, out);
#else
  for (int l = 0; l < 2; ++l) {
    const MbMotion& m = *rec.motion[l];
    const int8_t r = m.refIdx[0];
    for (int k = 1; k < 4; ++k)
      if (m.refIdx[k] != r) return false;
    if (r > 0)
      for (int b = 1; b < 16; ++b)
        if (m.mv[b] != m.mv[0]) return false;
    for (int i = 0; i < 4; ++i) {
      out.mv[l][i] = r > 0 ? m.mv[0] : 0;
      out.id[l][i] = r > 0 && r <= LoopFilterRefPics::kMaxRefs ? m_layerIds.id[l][r] : 0;
      out.use[l][i] = r > 0 ? -1 : 0;
    }
  }
  return true;
#endif
}

void LoopFilter::xGetBs(const MbRecord& cur, const MbRecord* left, const MbRecord* above, bool field,
                        bool leftCached, bool aboveCached, LineMotion& aboveSlot) {
  const bool curIntra = cur.isIntra();
  // Horizontal macroblock edges of field macroblocks next to intra get 3, vertical ones 4.
  const uint8_t intraMbEdgeHor = field ? 3 : 4;
  if (curIntra) {
    std::memset(m_bsVer, 3, sizeof(m_bsVer));
    std::memset(m_bsHor, 3, sizeof(m_bsHor));
    for (int i = 0; i < 4; ++i) {
      m_bsVer[0][i] = left ? 4 : 0;
      m_bsHor[0][i] = above ? intraMbEdgeHor : 0;
    }
  } else {
    const uint32_t coded = xCodedMask(cur);
    MbLineMotion& cm = m_cMotion;
#if defined(__SSE2__)
    // One motion for the whole macroblock (the common case): its lines are all `uni`.
    LineMotion uni;
    const int32_t sn = cur.sliceNum;
    static const SliceIds kNoIds = {};
    const bool uniform = uniformRecord(
        cur, (static_cast<size_t>(sn) < m_sliceRefs.size() && m_sliceRefsSet[sn] ? m_sliceRefs[sn] : kNoIds).id, uni);
    if (!uniform) xLoadMotion(cur, cm);
    const LineMotion& col0 = uniform ? uni : cm.col[0];
    const LineMotion& row0 = uniform ? uni : cm.row[0];
#else
    xLoadMotion(cur, cm);
#endif
    const bool leftInter = left && !left->isIntra(), aboveInter = above && !above->isIntra();
    // The neighbours' motion: kept when they were filtered, else loaded now.
    const LineMotion* lm = leftCached ? &m_cLastMotion : nullptr;
    const LineMotion* am = aboveCached ? &aboveSlot : nullptr;
    if ((leftInter && !lm) || (aboveInter && !am)) {
      MbLineMotion nm;
      if (leftInter && !lm) {
        xLoadMotion(*left, nm);
        m_cLastMotion = nm.col[3];
        lm = &m_cLastMotion;
      }
      if (aboveInter && !am) {
        xLoadMotion(*above, nm);
        m_aboveTmp = nm.row[3];
        am = &m_aboveTmp;
      }
    }
    // Coded blocks on either side, bit 4 line + edge (vertical) and 4 edge + line (horizontal).
    const uint32_t lc = leftInter ? xCodedMask(*left) : 0, ac = aboveInter ? xCodedMask(*above) : 0;
    const uint32_t codedVer = coded | ((coded << 1) & 0xEEEE) | ((lc >> 3) & 0x1111);
    const uint32_t codedHor = (coded | (coded << 4) | (ac >> 12)) & 0xFFFF;
    const bool inner = !cur.transform8x8;  // edges 1 and 3
    const int lim = field ? 2 : 4;
#if defined(__SSE2__)
    const __m128i limV = _mm_set1_epi32(((lim - 1) << 16) | 3);
    const __m128i verBits = _mm_setr_epi32(0x1, 0x10, 0x100, 0x1000);
    const __m128i horBits = _mm_setr_epi32(0x1, 0x2, 0x4, 0x8);
    const __m128i z = _mm_setzero_si128();
    // Inner edges need the motion only where some line is not coded on either side.
    const uint32_t verInner = inner ? 0xEEEE : 0x4444, horInner = inner ? 0xFFF0 : 0x0F00;
    const bool allCoded = (codedVer & verInner) == verInner && (codedHor & horInner) == horInner;
    const bool mo = !uniform && !allCoded;
    storeEdges(m_bsVer, leftInter ? edgeLanes(*lm, col0, limV, codedVer, verBits, true) : z,
               inner ? edgeLanes(cm.col[0], cm.col[1], limV, codedVer, _mm_slli_epi32(verBits, 1), mo) : z,
               edgeLanes(cm.col[1], cm.col[2], limV, codedVer, _mm_slli_epi32(verBits, 2), mo),
               inner ? edgeLanes(cm.col[2], cm.col[3], limV, codedVer, _mm_slli_epi32(verBits, 3), mo) : z);
    storeEdges(m_bsHor, aboveInter ? edgeLanes(*am, row0, limV, codedHor, horBits, true) : z,
               inner ? edgeLanes(cm.row[0], cm.row[1], limV, codedHor, _mm_slli_epi32(horBits, 4), mo) : z,
               edgeLanes(cm.row[1], cm.row[2], limV, codedHor, _mm_slli_epi32(horBits, 8), mo),
               inner ? edgeLanes(cm.row[2], cm.row[3], limV, codedHor, _mm_slli_epi32(horBits, 12), mo) : z);
#else
    for (int e = 0; e < 4; ++e) {
      const bool on = e == 0 ? true : (e & 1) ? inner : true;
      for (int i = 0; i < 4; ++i) {
        uint8_t v = 0, h = 0;
        if (on && (e > 0 || leftInter))
          v = (codedVer >> (4 * i + e)) & 1 ? 2 : motionBs(e ? cm.col[e - 1] : *lm, cm.col[e], i, lim);
        if (on && (e > 0 || aboveInter))
          h = (codedHor >> (4 * e + i)) & 1 ? 2 : motionBs(e ? cm.row[e - 1] : *am, cm.row[e], i, lim);
        m_bsVer[e][i] = v;
        m_bsHor[e][i] = h;
      }
    }
#endif
    if (left && !leftInter) std::memset(m_bsVer[0], 4, 4);
    if (above && !aboveInter) std::memset(m_bsHor[0], intraMbEdgeHor, 4);
    // This macroblock's last column and row for its right and lower neighbours.
#if defined(__SSE2__)
    m_cLastMotion = uniform ? uni : cm.col[3];
    aboveSlot = uniform ? uni : cm.row[3];
#else
    m_cLastMotion = cm.col[3];
    aboveSlot = cm.row[3];
#endif
    m_pcLastRecord = &cur;
  }
  if (cur.transform8x8)
    for (int i = 0; i < 4; ++i) m_bsVer[1][i] = m_bsVer[3][i] = m_bsHor[1][i] = m_bsHor[3][i] = 0;
}

uint32_t LoopFilter::xMotionBs(const LineMotion& p, const LineMotion& q, bool field) {
  const int lim = field ? 2 : 4;
#if defined(__SSE2__)
  const __m128i lanes = motionLanes(p, q, _mm_set1_epi32(((lim - 1) << 16) | 3));
  // Bit i of the lanes' signs is line i: spread into bit 8 i.
  const uint32_t m = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(lanes)));
  return (m * 0x204081u) & 0x01010101u;
#else
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(motionBs(p, q, k, lim)) << (8 * k);
  return v;
#endif
}

void LoopFilter::xSetOffsets(int32_t offA, int32_t offB, int32_t cbOffset, int32_t crOffset) {
  if (m_offsets[0] == offA && m_offsets[1] == offB && m_offsets[2] == cbOffset && m_offsets[3] == crOffset) return;
  m_offsets[0] = offA;
  m_offsets[1] = offB;
  m_offsets[2] = cbOffset;
  m_offsets[3] = crOffset;
  for (int qp = 0; qp < 52; ++qp) {
    const int indexA = clip3(0, 51, qp + offA);
    const int indexB = clip3(0, 51, qp + offB);
    EdgeThresholds& t = m_thresholds[qp];
    t.alpha = kDeblockAlpha[indexA];
    t.beta = kDeblockBeta[indexB];
    if (t.beta == 0) t.alpha = 0;  // no sample passes either way
    t.tc0[0] = -1;
    for (int b = 1; b < 4; ++b) t.tc0[b] = static_cast<int8_t>(kDeblockTc0[indexA][b - 1]);
    m_chromaQp[0][qp] = kChromaQp[clip3(0, 51, qp + cbOffset)];
    m_chromaQp[1][qp] = kChromaQp[clip3(0, 51, qp + crOffset)];
  }
}

namespace {

inline uint32_t bsWord(const uint8_t bs[4]) {
  uint32_t w;
  std::memcpy(&w, bs, 4);
  return w;
}

// The thresholds hold alpha 0 whenever alpha or beta is 0.
inline bool passes(const LoopFilter::EdgeThresholds& t) { return t.alpha != 0; }

// tC0 per segment from the bS; one lookup when the edge has a single bS (the common case).
inline void edgeTc0(int8_t out[4], const uint8_t bs[4], const LoopFilter::EdgeThresholds& t) {
  uint32_t w;
  std::memcpy(&w, bs, 4);
  if (w == (w & 0xFF) * 0x01010101u) {
    const uint32_t v = static_cast<uint8_t>(t.tc0[w & 0xFF]) * 0x01010101u;
    std::memcpy(out, &v, 4);
    return;
  }
  for (int i = 0; i < 4; ++i) out[i] = t.tc0[bs[i]];
}

// One edge with some bS nonzero and thresholds that can pass: the strong filter when bS is 4
// (which always holds for the whole edge), else the normal filter with tC0 per segment.
template <typename Pel>
inline void filterEdge(Pel* pix, ptrdiff_t stride, const uint8_t bs[4], const LoopFilter::EdgeThresholds& t,
                       typename DeblockDsp<Pel>::Normal normal, typename DeblockDsp<Pel>::Strong strong) {
  if (bs[0] == 4) {
    strong(pix, stride, t.alpha, t.beta);
    return;
  }
  int8_t tc0[4];
  edgeTc0(tc0, bs, t);
  normal(pix, stride, t.alpha, t.beta, tc0);
}

// The same edge of Cb and Cr in one call; `tCr` null when Cr has Cb's thresholds.
template <typename Pel>
inline void filterChromaEdge(Pel* cb, Pel* cr, ptrdiff_t stride, const uint8_t bs[4],
                             const LoopFilter::EdgeThresholds& tCb, const LoopFilter::EdgeThresholds* tCr,
                             typename DeblockDsp<Pel>::NormalPair normal, typename DeblockDsp<Pel>::StrongPair strong) {
  if (!tCr) tCr = &tCb;
  if (!passes(tCb) && !passes(*tCr)) return;
  const int alpha[2] = {tCb.alpha, tCr->alpha}, beta[2] = {tCb.beta, tCr->beta};
  if (bs[0] == 4) {
    strong(cb, cr, stride, alpha, beta);
    return;
  }
  int8_t tc0[2][4];
  edgeTc0(tc0[0], bs, tCb);
  edgeTc0(tc0[1], bs, *tCr);
  normal(cb, cr, stride, alpha, beta, tc0);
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
  if (Revision::kReportsDeblock8x8 && cur.transform8x8) std::printf("LoopFilter::xFilterMb error!!!\n");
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

  xGetBs(cur, left, above, store.fieldPicture(), left && left == lastRecord, above && above == aboveRecord,
         m_aboveMotion[mbX]);
  m_aboveRecord[mbX] = m_pcLastRecord;
  xFilterEdges(planes, dsp, mbX, mbY, sp, cur, left, above);
}

template <typename Pel>
void LoopFilter::xFilterEdges(const LoopFilterPlanes<Pel>& planes, const DeblockDsp<Pel>& dsp, int32_t mbX,
                              int32_t mbY, const SliceDeblockParams& sp, const MbRecord& cur, const MbRecord* left,
                              const MbRecord* above) {
  // Local copies: the kernels write memory, so members would be reloaded after every call.
  uint8_t bsV[4][4], bsH[4][4];
  std::memcpy(bsV, m_bsVer, sizeof(bsV));
  std::memcpy(bsH, m_bsHor, sizeof(bsH));
  // Bit e: edge e has some bS nonzero.
#if defined(__SSE2__)
  const __m128i z = _mm_setzero_si128();
  const uint32_t onV = 15 ^ static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(
                                _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bsV)), z))));
  const uint32_t onH = 15 ^ static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(
                                _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bsH)), z))));
#else
  uint32_t onV = 0, onH = 0;
  for (int e = 0; e < 4; ++e) {
    onV |= (bsWord(bsV[e]) != 0) << e;
    onH |= (bsWord(bsH[e]) != 0) << e;
  }
#endif
  if ((onV | onH) == 0) return;  // nothing to filter (static inter areas)

  if (m_offsets[0] != sp.alphaOffset || m_offsets[1] != sp.betaOffset || m_offsets[2] != sp.chromaQpIndexOffset ||
      m_offsets[3] != sp.secondChromaQpIndexOffset)
    xSetOffsets(sp.alphaOffset, sp.betaOffset, sp.chromaQpIndexOffset, sp.secondChromaQpIndexOffset);
  const int qp = mbQp(cur);
  const int qpL = left ? mbQp(*left) : qp, qpA = above ? mbQp(*above) : qp;

  const typename DeblockDsp<Pel>::Normal lumaVer = dsp.lumaVer, lumaHor = dsp.lumaHor;
  const typename DeblockDsp<Pel>::Strong lumaVerStrong = dsp.lumaVerStrong, lumaHorStrong = dsp.lumaHorStrong;
  const ptrdiff_t ys = planes.lumaStride;
  Pel* const y = planes.y + 16 * mbY * ys + 16 * mbX;
  const EdgeThresholds tIn = m_thresholds[qp];
  const EdgeThresholds tLeft = m_thresholds[(qpL + qp + 1) >> 1];
  const EdgeThresholds tAbove = m_thresholds[(qpA + qp + 1) >> 1];
  const uint32_t inMask = passes(tIn) ? 0xE : 0;
  const uint32_t lumaV = onV & (inMask | (passes(tLeft) ? 1 : 0));
  const uint32_t lumaH = onH & (inMask | (passes(tAbove) ? 1 : 0));
  if (lumaV & 1) filterEdge(y, ys, bsV[0], tLeft, lumaVer, lumaVerStrong);
  for (int e = 1; e < 4; ++e)
    if (lumaV & (1u << e)) filterEdge(y + 4 * e, ys, bsV[e], tIn, lumaVer, lumaVerStrong);
  if (lumaH & 1) filterEdge(y, ys, bsH[0], tAbove, lumaHor, lumaHorStrong);
  for (int e = 1; e < 4; ++e)
    if (lumaH & (1u << e)) filterEdge(y + 4 * e * ys, ys, bsH[e], tIn, lumaHor, lumaHorStrong);

  // Chroma edges 0 and 2; the neighbour's chroma QP uses this macroblock's offset as well. With
  // equal Cb and Cr offsets both components share the thresholds.
  if (((onV | onH) & 5) == 0) return;
  const typename DeblockDsp<Pel>::NormalPair chromaVer = dsp.chromaVerPair, chromaHor = dsp.chromaHorPair;
  const typename DeblockDsp<Pel>::StrongPair chromaVerStrong = dsp.chromaVerStrongPair,
                                             chromaHorStrong = dsp.chromaHorStrongPair;
  const ptrdiff_t cs = planes.chromaStride;
  const ptrdiff_t cOff = 8 * mbY * cs + 8 * mbX;
  Pel* const cb = planes.cb + cOff;
  Pel* const cr = planes.cr + cOff;
  const bool sameOffsets = m_offsets[2] == m_offsets[3];
  const uint8_t* const cq0 = m_chromaQp[0];
  const uint8_t* const cq1 = m_chromaQp[1];
  const int qpc0 = cq0[qp], qpc1 = cq1[qp];
  const EdgeThresholds& tc0In = m_thresholds[qpc0];
  const EdgeThresholds* const tc1In = sameOffsets ? nullptr : &m_thresholds[qpc1];
  if (onV & 1)
    filterChromaEdge(cb, cr, cs, bsV[0], m_thresholds[(cq0[qpL] + qpc0 + 1) >> 1],
                     sameOffsets ? nullptr : &m_thresholds[(cq1[qpL] + qpc1 + 1) >> 1], chromaVer, chromaVerStrong);
  if (onV & 4) filterChromaEdge(cb + 4, cr + 4, cs, bsV[2], tc0In, tc1In, chromaVer, chromaVerStrong);
  if (onH & 1)
    filterChromaEdge(cb, cr, cs, bsH[0], m_thresholds[(cq0[qpA] + qpc0 + 1) >> 1],
                     sameOffsets ? nullptr : &m_thresholds[(cq1[qpA] + qpc1 + 1) >> 1], chromaHor, chromaHorStrong);
  if (onH & 4) filterChromaEdge(cb + 4 * cs, cr + 4 * cs, cs, bsH[2], tc0In, tc1In, chromaHor, chromaHorStrong);
}

template <typename Pel>
Result LoopFilter::xFilterPicture(const MbRecordStore& store, const LoopFilterPlanes<Pel>& planes,
                                  const DeblockDsp<Pel>& dsp, int32_t firstRow, int32_t endRow) {
  RV_CHECK_COND(m_bInit && store.isInitialised(), ErrFailed);
  RV_CHECK_COND(planes.y && planes.cb && planes.cr && planes.lumaStride > 0 && planes.chromaStride > 0, ErrFailed);
  const int32_t w = static_cast<int32_t>(store.width()), h = static_cast<int32_t>(store.height());
  RV_CHECK_COND(firstRow >= 0, ErrFailed);
  if (endRow > h) endRow = h;
  if (firstRow == 0) {
    // The motion cached from the row above belongs to the previous range of this picture only.
    m_pcLastRecord = nullptr;
    if (m_aboveMotion.size() < static_cast<size_t>(w)) {
      m_aboveMotion.resize(w);  // grows only
      m_aboveRecord.resize(w);
    }
    std::fill(m_aboveRecord.begin(), m_aboveRecord.end(), nullptr);
  }
  RV_CHECK_COND(m_aboveRecord.size() >= static_cast<size_t>(w), ErrFailed);
  for (int32_t mbY = firstRow; mbY < endRow; ++mbY) {
    // The rows of a macroblock row are first touched here, long after reconstruction wrote them:
    // fetch the lines a few macroblocks ahead so the vertical edges do not wait for them.
    const Pel* y = planes.y + 16 * mbY * planes.lumaStride;
    const ptrdiff_t cOff = 8 * mbY * planes.chromaStride;
    for (int32_t mbX = 0; mbX < w; ++mbX) {
      if (mbX + 4 < w) {
        for (int r = 0; r < 16; ++r) __builtin_prefetch(y + r * planes.lumaStride + 16 * (mbX + 4));
        if ((mbX & 1) == 0)
          for (int r = 0; r < 8; ++r) {
            __builtin_prefetch(planes.cb + cOff + r * planes.chromaStride + 8 * (mbX + 4));
            __builtin_prefetch(planes.cr + cOff + r * planes.chromaStride + 8 * (mbX + 4));
          }
      }
      // Likewise the records and the motion they point to.
      if (mbX + 8 < w) {
        const char* rec = reinterpret_cast<const char*>(store.record(mbY, mbX + 8));
        __builtin_prefetch(rec);
        __builtin_prefetch(rec + sizeof(MbRecord) - 1);
      }
      if (mbX + 4 < w) {
        const MbRecord& rec = *store.record(mbY, mbX + 4);
        for (const MbMotion* m : rec.motion)
          if (m) {
            __builtin_prefetch(m->mv);
            __builtin_prefetch(m->refIdx);
          }
      }
      xFilterMb(store, planes, dsp, mbX, mbY);
    }
  }
  return ErrOk;
}

// The scalable layers filter 16-bit pictures with the same edge code.
void LoopFilter::xFilterLayerEdges(const LoopFilterPlanes<int16_t>& planes, int32_t mbX, int32_t mbY,
                                   const SliceDeblockParams& sp, const MbRecord& cur, const MbRecord* left,
                                   const MbRecord* above) {
  xFilterEdges(planes, selectedDeblockDsp16(), mbX, mbY, sp, cur, left, above);
}

Result LoopFilter::filterPicture(const MbRecordStore& store, const LoopFilterPlanes<uint8_t>& planes) {
  return xFilterPicture(store, planes, selectedDeblockDsp8(), 0, static_cast<int32_t>(store.height()));
}

Result LoopFilter::filterPicture(const MbRecordStore& store, const LoopFilterPlanes<int16_t>& planes) {
  return xFilterPicture(store, planes, selectedDeblockDsp16(), 0, static_cast<int32_t>(store.height()));
}

Result LoopFilter::filterRows(const MbRecordStore& store, const LoopFilterPlanes<uint8_t>& planes, int32_t firstRow,
                              int32_t endRow) {
  return xFilterPicture(store, planes, selectedDeblockDsp8(), firstRow, endRow);
}

}  // namespace h264
