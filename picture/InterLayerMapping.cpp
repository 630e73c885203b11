#include "picture/InterLayerMapping.h"

#include <cstdlib>

#include "decoder/layers/ResizeParameters.h"
#include "picture/MbRecordStore.h"

namespace h264 {

namespace {

constexpr int kFirstBlk8[4] = {0, 2, 8, 10};

int32_t clampMvComponent(int64_t v) {
  return static_cast<int32_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

int32_t clampTo(int64_t v, int32_t lo, int32_t hi) { return static_cast<int32_t>(v < lo ? lo : v > hi ? hi : v); }

uint16_t usageFromRefs(const MbRecord& r) {
  uint16_t usage = 0;
  for (int k = 0; k < 4; ++k) {
    const uint16_t u = static_cast<uint16_t>((r.motion[0]->refIdx[k] > 0 ? UsageL0 : 0) |
                                             (r.motion[1]->refIdx[k] > 0 ? UsageL1 : 0));
    usage = static_cast<uint16_t>(usage | (u << (4 * k)));
  }
  return usage;
}

// ---- Same resolution ----

// One base record onto one enhancement record of the same grid.
void mapSameResolution(MbRecord& e, const MbRecord& b, int32_t sliceNum, bool direct8x8Inference,
                       bool withMvds) {
  e.sliceNum = sliceNum;
  e.baseModeFlag = false;
  e.baseRefinementFlag = false;
  const bool skip = b.mode == MbSkip;
  e.mode = skip ? Mb8x8 : b.mode;
  const uint8_t directAs = direct8x8Inference ? Blk8x8 : Blk4x4;
  for (int k = 0; k < 4; ++k) e.blockModes[k] = (skip || b.blockModes[k] == BlkDirect) ? directAs : b.blockModes[k];
  for (int l = 0; l < 2; ++l) *e.motion[l] = *b.motion[l];
  e.usage = (skip || b.mode == Mb8x8) ? usageFromRefs(e) : b.usage;
  for (int l = 0; l < 2; ++l) {
    if (withMvds)
      *e.mvd[l] = *b.mvd[l];
    else
      e.mvd[l]->clear();
  }
  // The residual a layer above adds carries the base's coded blocks (deblocking).
  e.codedBlockBits = (e.codedBlockBits & ~0xFFFFu) | (b.codedBlockBits & 0xFFFFu);
  e.baseCbp = b.effectiveCbp;
  e.baseDataPresent = true;
}

// ---- Twice the base size ----

// Quadrant k (0 top-left .. 3 bottom-right) of base record b onto enhancement record e.
void mapDyadicQuadrant(MbRecord& e, const MbRecord& b, int k, int32_t sliceNum, uint8_t qp, bool direct8x8Inference) {
  e.clearForNewMb(qp, sliceNum, false, false);
  const int q = kFirstBlk8[k];
  const int quad[4] = {q, q + 1, q + 4, q + 5};
  static constexpr uint32_t kBlk8Bits[4] = {0x0033, 0x00CC, 0x3300, 0xCC00};
  for (int p = 0; p < 4; ++p)
    if (b.blockHasCoeffs(quad[p])) e.codedBlockBits |= kBlk8Bits[p];

  const bool intra = b.isIntra();
  if (intra) {
    e.mode = MbIntraNxN;
  } else if (b.mode == Mb8x8 || b.mode == Mb8x8Ref0 || b.mode == MbSkip) {
    // 8x8 with all reference indices 0 keeps its sub-partitions like any 8x8.
    const uint8_t bm = b.mode == MbSkip ? static_cast<uint8_t>(BlkDirect) : b.blockModes[k];
    switch (bm) {
      case Blk8x8: e.mode = Mb16x16; break;
      case Blk8x4: e.mode = Mb16x8; break;
      case Blk4x8: e.mode = Mb8x16; break;
      case Blk4x4: e.mode = Mb8x8; break;
      case BlkDirect: e.mode = direct8x8Inference ? Mb16x16 : Mb8x8; break;
      default: e.mode = Mb8x8; break;  // not a block mode: the finest partitioning
    }
  } else {
    e.mode = Mb16x16;
  }

  for (int l = 0; l < 2; ++l) {
    MbMotion& m = *e.motion[l];
    m.reset(intra ? RefListUnused : b.motion[l]->refIdx[k]);
    if (intra) continue;
    for (int p = 0; p < 4; ++p) {
      const uint32_t v = b.motion[l]->mv[quad[p]];
      const int first = kFirstBlk8[p];
      m.setMvRect(first & 3, first >> 2, 2, 2,
                  mvPack(clampMvComponent(2 * int64_t(mvX(v))), clampMvComponent(2 * int64_t(mvY(v)))));
    }
  }
  e.usage = usageFromRefs(e);
  e.baseCbp = static_cast<uint16_t>((b.effectiveCbp & 16) | (((b.effectiveCbp >> k) & 1) ? 15 : 0));
  e.baseDataPresent = true;
}

Result mapDyadic(MbRecordStore& enh, const MbRecordStore& base, const ResizeParameters& rp, int32_t sliceNum) {
  const int32_t x0 = rp.m_iPosX / 16, y0 = rp.m_iPosY / 16;
  const int32_t w = rp.m_iOutWidth / 16, h = rp.m_iOutHeight / 16;
  const int32_t ew = static_cast<int32_t>(enh.width()), eh = static_cast<int32_t>(enh.height());
  const int32_t bw = static_cast<int32_t>(base.width()), bh = static_cast<int32_t>(base.height());
  const bool inference = base.direct8x8Inference();
  const uint8_t qp = enh.currentQp();
  // Only the part of the window inside the enhancement picture is visited.
  const int32_t yBegin = y0 < 0 ? 0 : y0, yEnd = y0 + h < eh ? y0 + h : eh;
  const int32_t xBegin = x0 < 0 ? 0 : x0, xEnd = x0 + w < ew ? x0 + w : ew;
  for (int32_t y = yBegin; y < yEnd; ++y) {
    const int32_t by = (y - y0) >> 1;
    if (by >= bh) break;
    for (int32_t x = xBegin; x < xEnd; ++x) {
      const int32_t bx = (x - x0) >> 1;
      if (bx >= bw) break;
      const int k = ((x - x0) & 1) + 2 * ((y - y0) & 1);
      mapDyadicQuadrant(*enh.record(y, x), *base.record(by, bx), k, sliceNum, qp, inference);
    }
  }
  return ErrOk;
}

// ---- Arbitrary ratio with a crop window ----

// The geometry of one direction of one enhancement macroblock: where the base grid lies around
// its centre and which base 4x4 column (row) each of its own columns (rows) falls into.
struct EssAxis {
  int64_t f = 0;       // projected base macroblock edge near the centre, from the centre
  int64_t s = 0;       // projected base macroblock middle line
  int64_t mbPos = 0;   // base macroblock of B0 in this direction (may lie outside the picture)
  int32_t slot[4]{};   // per 4x4 column: bits 0-1 the base 4x4 column, bit 2 the second base macroblock
  int lowCode = 0;     // case codes of the two halves
  int highCode = 0;
};

int64_t roundAwayTo4(int64_t v) { return v < 0 ? -((-v + 2) & ~int64_t(3)) : ((v + 2) & ~int64_t(3)); }

int caseCode(int64_t f, int64_t s, int64_t t) {
  if (f == t) return 1;
  if (s == t) return 2;
  if ((f + s) / 2 == t || (3 * f - s) / 2 == t || (3 * s - f) / 2 == t) return 3;
  return 0;
}

// pos: macroblock position from the window origin (non-negative); in, out: base and window size.
void essAxis(int32_t pos, int32_t in, int32_t out, EssAxis& a) {
  const int64_t i = in, o = out, p = pos;
  const int64_t c = ((p + 8) * i + i / 2) / o;
  const int64_t k = c >> 3;
  const int64_t e0 = (i / 2 + 8 * k * o) / i - p - 8;
  const int64_t e1 = (i / 2 + 8 * (k + 1) * o) / i - p - 8;
  int64_t f = (c & 8) ? e1 : e0;
  int64_t s = (c & 8) ? e0 : e1;
  // c - 16 >= -16: the shift of a non-negative value.
  const int64_t used = (f > -6 && f <= 0) ? c - 16 : c;
  a.mbPos = ((used + 16) >> 4) - 1;
  f = roundAwayTo4(f);
  s = roundAwayTo4(s);
  if (f < 0 && s == 0)
    f = -f;
  else if (f == 0 && s < 0)
    s = -s;
  if (std::abs(f - s) == 20) s += s > 0 ? -4 : 4;
  a.f = f;
  a.s = s;
  // Edge and middle line coincide only far beyond the supported ratios; one keeps the division defined.
  int64_t d = std::abs(s - f);
  if (d == 0) d = 1;
  const int64_t g = f <= -8 ? -2 * f : 2 * (2 * d - f);
  // Only the low three bits of a slot are used.
  for (int j = 0; j < 4; ++j) a.slot[j] = static_cast<int32_t>(((g + 8 * j - 12 - (j & 1)) / d) & 7);
  a.lowCode = caseCode(f, s, -4);
  a.highCode = caseCode(f, s, 4);
}

// One base macroblock as the derivation sees it.
struct EssBase {
  const MbRecord* rec = nullptr;
  bool used = false;
  bool intra = false;
  int32_t mode = 0;       // 0 and 5 count as 4
  uint8_t blockModes[4]{};  // direct resolved by direct_8x8_inference_flag
};

// Partition width and height of an inter mode; 0 for intra.
int32_t modeWidth(const EssBase& b) { return b.intra ? 0 : (b.mode == Mb16x16 || b.mode == Mb16x8) ? 16 : 8; }
int32_t modeHeight(const EssBase& b) { return b.intra ? 0 : (b.mode == Mb16x16 || b.mode == Mb8x16) ? 16 : 8; }
// Sub-partition width and height of a block mode; an intra macroblock counts as one 8x8.
int32_t subWidth(const EssBase& b, int blk8) {
  if (b.intra) return 8;
  const uint8_t m = b.blockModes[blk8];
  return (m == Blk4x8 || m == Blk4x4) ? 4 : 8;
}
int32_t subHeight(const EssBase& b, int blk8) {
  if (b.intra) return 8;
  const uint8_t m = b.blockModes[blk8];
  return (m == Blk8x4 || m == Blk4x4) ? 4 : 8;
}

int32_t minPositive(int32_t a, int32_t b) {
  if (a <= 0) return b > 0 ? b : 0;
  if (b <= 0) return a;
  return a < b ? a : b;
}

// Working state of one enhancement macroblock.
struct EssMb {
  EssAxis ax, ay;
  EssBase b[4];
  uint8_t n[16];        // per enhancement 4x4 block: which of B0..B3 lies under it
  uint8_t blk[16];      // and the base 4x4 block there
  int8_t ref[2][16];
  uint32_t mv[2][16];
  uint8_t blockModes[4];
  bool usable[4];

  const EssBase& baseOf(int blk4) const { return b[n[blk4]]; }
  int baseBlk8Of(int blk4) const { return blk8Of(blk[blk4]); }
};

// Size s of the macroblock partition in one direction, adjusted to the projected base grid.
int32_t adjustSize(int32_t s, const EssAxis& a, bool anyMode4, const EssMb& m, bool horizontal) {
  if (s == 16) return 16;
  const int64_t absS = std::abs(a.s);
  int32_t r;
  switch (absS) {
    case 0: r = 8; break;
    case 4: r = 4; break;
    case 8: r = 16; break;
    case 12: r = 4; break;
    case 16: r = 8; break;
    default: r = 16; break;  // 20 to 36, and the larger distances of ratios above 2
  }
  if (r == 16 && anyMode4 && absS == 8 && std::abs(a.f) == 8) {
    const int32_t s0 = horizontal ? subWidth(m.baseOf(0), m.baseBlk8Of(0)) : subHeight(m.baseOf(0), m.baseBlk8Of(0));
    const int32_t s1 =
        horizontal ? subWidth(m.baseOf(10), m.baseBlk8Of(10)) : subHeight(m.baseOf(10), m.baseBlk8Of(10));
    r = 2 * (s0 < s1 ? s0 : s1);
  }
  return r;
}

int32_t essMode(const EssMb& m) {
  const bool two = m.b[1].used, below = m.b[2].used;
  bool anyMode4 = false;
  for (const EssBase& b : m.b)
    if (b.used && !b.intra && b.mode == Mb8x8) anyMode4 = true;
  if (two && below) return Mb8x8;
  int32_t w, h;
  if (two) {
    // Intra neighbours have no partition size; the inter one decides.
    h = adjustSize(minPositive(modeHeight(m.b[0]), modeHeight(m.b[1])), m.ay, anyMode4, m, false);
    w = std::abs(m.ax.f) == 4 ? 4 : 8;
  } else if (below) {
    w = adjustSize(minPositive(modeWidth(m.b[0]), modeWidth(m.b[2])), m.ax, anyMode4, m, true);
    h = std::abs(m.ay.f) == 4 ? 4 : 8;
  } else {
    w = adjustSize(modeWidth(m.b[0]), m.ax, anyMode4, m, true);
    h = adjustSize(modeHeight(m.b[0]), m.ay, anyMode4, m, false);
  }
  if (w == 4 || h == 4) return Mb8x8;
  if (w == 16) return h == 16 ? Mb16x16 : Mb16x8;
  return h == 16 ? Mb8x16 : Mb8x8;
}

// Partition size in one direction from its case code (sub-blocks 0 and 3 of the partition).
int32_t partitionSize(int code, const EssMb& m, int first, bool horizontal) {
  const int last = first + 5;
  const EssBase& b0 = m.baseOf(first);
  const EssBase& b3 = m.baseOf(last);
  switch (code) {
    case 0: return 8;
    case 1: return 4;
    case 2:
      return horizontal ? minPositive(modeWidth(b0), modeWidth(b3)) / 2 : minPositive(modeHeight(b0), modeHeight(b3)) / 2;
    default:
      return horizontal ? minPositive(subWidth(b0, m.baseBlk8Of(first)), subWidth(b3, m.baseBlk8Of(last)))
                        : minPositive(subHeight(b0, m.baseBlk8Of(first)), subHeight(b3, m.baseBlk8Of(last)));
  }
}

void copySubBlock(EssMb& m, int l, int to, int from) {
  m.ref[l][to] = m.ref[l][from];
  m.mv[l][to] = m.mv[l][from];
}

// One reference index per list over a partition split below 8x8.
void makeUniform(EssMb& m, int p) {
  const int first = kFirstBlk8[p];
  const int sub[4] = {first, first + 1, first + 4, first + 5};
  const uint8_t bm = m.blockModes[p];
  for (int l = 0; l < 2; ++l) {
    int32_t best = 0;
    for (int s = 0; s < 4; ++s) {
      const bool representative = bm == Blk4x4 || (bm == Blk8x4 && (s & 1) == 0) || (bm == Blk4x8 && s < 2);
      const int32_t r = m.ref[l][sub[s]];
      if (representative && r > 0 && (best == 0 || r < best)) best = r;
    }
    if (best == 0) {
      for (int s = 0; s < 4; ++s) {
        m.ref[l][sub[s]] = RefListUnused;
        m.mv[l][sub[s]] = 0;
      }
      continue;
    }
    for (int s = 0; s < 4; ++s) {
      if (m.ref[l][sub[s]] == best) continue;
      if (m.ref[l][sub[s ^ 1]] == best) {
        copySubBlock(m, l, sub[s], sub[s ^ 1]);
        continue;
      }
      // The vertical neighbour agrees first through its own horizontal neighbour.
      const int v = s ^ 2;
      if (m.ref[l][sub[v]] != best && m.ref[l][sub[v ^ 1]] == best) copySubBlock(m, l, sub[v], sub[v ^ 1]);
      if (m.ref[l][sub[v]] == best) copySubBlock(m, l, sub[s], sub[v]);
    }
  }
}

void copyPartition(EssMb& m, int to, int from) {
  m.blockModes[to] = m.blockModes[from];
  const int a = kFirstBlk8[to], b = kFirstBlk8[from];
  for (int l = 0; l < 2; ++l)
    for (int o : {0, 1, 4, 5}) copySubBlock(m, l, a + o, b + o);
}

void essPartitions(EssMb& m, uint32_t& codedBits) {
  bool allIntra = true;
  for (const EssBase& b : m.b)
    if (b.used && !b.intra) allIntra = false;
  for (int p = 0; p < 4; ++p) {
    const int codeX = (p & 1) ? m.ax.highCode : m.ax.lowCode;
    const int codeY = (p & 2) ? m.ay.highCode : m.ay.lowCode;
    const int first = kFirstBlk8[p];
    m.blockModes[p] = Blk8x8;
    bool usable = (codeX == 1 && codeY == 1) ? !allIntra : !(m.baseOf(first).intra && m.baseOf(first + 5).intra);
    int32_t w = 0, h = 0;
    if (usable) {
      w = partitionSize(codeX, m, first, true);
      h = partitionSize(codeY, m, first, false);
      if (w < 1 || h < 1) usable = false;
    }
    m.usable[p] = usable;
    if (!usable) continue;
    m.blockModes[p] = w == 8 ? (h == 8 ? Blk8x8 : Blk8x4) : (h == 8 ? Blk4x8 : Blk4x4);
    for (int o : {0, 1, 4, 5}) {
      const int e = first + o;
      const EssBase& b = m.baseOf(e);
      for (int l = 0; l < 2; ++l) {
        m.ref[l][e] = b.intra ? RefListUnused : b.rec->motion[l]->refIdx[blk8Of(m.blk[e])];
        m.mv[l][e] = b.intra ? 0 : b.rec->motion[l]->mv[m.blk[e]];
      }
      if (b.rec->blockHasCoeffs(m.blk[e])) codedBits |= 1u << e;
    }
  }
  for (int p = 0; p < 4; ++p)
    if (m.usable[p] && m.blockModes[p] != Blk8x8) makeUniform(m, p);
  // Partitions without base motion borrow a neighbour's, horizontal first; with none the start
  // values stay.
  for (int p = 0; p < 4; ++p) {
    if (m.usable[p]) continue;
    if (m.usable[p ^ 1]) {
      copyPartition(m, p, p ^ 1);
      continue;
    }
    const int v = p ^ 2;
    if (m.usable[v]) {
      copyPartition(m, p, v);
    } else if (m.usable[v ^ 1]) {
      copyPartition(m, v, v ^ 1);
      copyPartition(m, p, v);
    }
  }
}

struct EssContext {
  const MbRecordStore* base;
  const ResizeParameters* rp;
  const RefWindowOrigins* origins;  // with a window per picture
  int32_t sliceNum;
  uint8_t qp;
};

void mapEssMb(MbRecord& e, int32_t x, int32_t y, const EssContext& cx) {
  const ResizeParameters& rp = *cx.rp;
  const MbRecordStore& base = *cx.base;
  const int32_t wi = rp.m_iInWidth, hi = rp.m_iInHeight, wo = rp.m_iOutWidth, ho = rp.m_iOutHeight;
  const int32_t bw = static_cast<int32_t>(base.width()), bh = static_cast<int32_t>(base.height());
  const bool inference = base.direct8x8Inference();

  e.clearForNewMb(cx.qp, cx.sliceNum, false, false);
  e.mode = MbIntraNxN;
  e.baseDataPresent = true;

  // Base coded block pattern over the base macroblocks the area covers.
  {
    const int32_t bx0 = clampTo(((int64_t(x) * wi + wi / 2) / wo) >> 4, 0, bw - 1);
    const int32_t bx1 = clampTo(((int64_t(x + 15) * wi + wi / 2) / wo) >> 4, 0, bw - 1);
    const int32_t by0 = clampTo(((int64_t(y) * hi + hi / 2) / ho) >> 4, 0, bh - 1);
    const int32_t by1 = clampTo(((int64_t(y + 15) * hi + hi / 2) / ho) >> 4, 0, bh - 1);
    uint16_t cbp = 0;
    for (int32_t by = by0; by <= by1; ++by)
      for (int32_t bx = bx0; bx <= bx1; ++bx) {
        const uint16_t c = base.record(by, bx)->effectiveCbp;
        if (c & 16) cbp |= 16;
        if (c & 15) cbp |= 15;
      }
    e.baseCbp = cbp;
  }

  EssMb m;
  essAxis(x, wi, wo, m.ax);
  essAxis(y, hi, ho, m.ay);
  const bool right = std::abs(m.ax.f) < 8, down = std::abs(m.ay.f) < 8;
  bool allIntra = true;
  for (int i = 0; i < 4; ++i) {
    EssBase& b = m.b[i];
    const int32_t col = clampTo(m.ax.mbPos + (i & 1), 0, bw - 1);
    const int32_t row = clampTo(m.ay.mbPos + (i >> 1), 0, bh - 1);
    b.rec = base.record(row, col);
    b.used = i == 0 || (i == 1 && right) || (i == 2 && down) || (i == 3 && right && down);
    b.intra = b.rec->isIntra();
    b.mode = (b.rec->mode == MbSkip || b.rec->mode == Mb8x8Ref0) ? Mb8x8 : b.rec->mode;
    for (int k = 0; k < 4; ++k) {
      const uint8_t bm = b.rec->blockModes[k];
      b.blockModes[k] = bm == BlkDirect ? static_cast<uint8_t>(inference ? Blk8x8 : Blk4x4) : bm;
    }
    if (b.used && !b.intra) allIntra = false;
  }
  for (int blk = 0; blk < 16; ++blk) {
    const int32_t sx = m.ax.slot[blk & 3], sy = m.ay.slot[blk >> 2];
    m.n[blk] = static_cast<uint8_t>(((sx >> 2) & 1) + 2 * ((sy >> 2) & 1));
    m.blk[blk] = static_cast<uint8_t>((sy & 3) * 4 + (sx & 3));
  }
  if (allIntra) return;

  for (int l = 0; l < 2; ++l)
    for (int blk = 0; blk < 16; ++blk) {
      m.ref[l][blk] = RefListUnused;
      m.mv[l][blk] = 0;
    }
  e.mode = essMode(m);
  uint32_t codedBits = 0;
  essPartitions(m, codedBits);
  e.codedBlockBits = codedBits;

  const bool perPicture = rp.m_iExtendedSpatialScalability == 2;
  for (int l = 0; l < 2; ++l) {
    MbMotion& mo = *e.motion[l];
    for (int p = 0; p < 4; ++p) {
      const int first = kFirstBlk8[p];
      const int8_t r = m.ref[l][first] > 0 ? m.ref[l][first] : RefListUnused;
      mo.refIdx[p] = r;
      mo.refPic[p] = nullptr;
      mo.refPicId[p] = 0;
      int64_t dx = 0, dy = 0;
      if (perPicture && r > 0 && cx.origins) {
        if (const RefWindowOrigins::Origin* o = cx.origins->find(l, r)) {
          dx = 4 * (int64_t(o->x) - rp.m_iPosX);
          dy = 4 * (int64_t(o->y) - rp.m_iPosY);
        }
      }
      for (int off : {0, 1, 4, 5}) {
        const int blk = first + off;
        const int64_t vx = mvX(m.mv[l][blk]), vy = mvY(m.mv[l][blk]);
        int64_t sx = vx < 0 ? -((-vx * wo + wi / 2) / wi) : (vx * wo + wi / 2) / wi;
        int64_t sy = vy < 0 ? -((-vy * ho + hi / 2) / hi) : (vy * ho + hi / 2) / hi;
        if (perPicture) {
          if (r > 0) {
            sx += dx;
            sy += dy;
          } else {
            sx = sy = 0;
          }
        }
        mo.mv[blk] = mvPack(clampMvComponent(sx), clampMvComponent(sy));
      }
    }
  }
  for (int p = 0; p < 4; ++p) e.blockModes[p] = m.blockModes[p];
  e.usage = usageFromRefs(e);
}

// A macroblock outside the window: no base data.
void clearEssMb(MbRecord& e, uint8_t qp) {
  e.clearForNewMb(qp, 0, false, false);
  e.baseCbp = 0;
  e.motion[0]->reset(RefNotAvailable);
  e.motion[1]->reset(RefNotAvailable);
}

Result mapEss(MbRecordStore& enh, const MbRecordStore& base, const ResizeParameters& rp,
              const RefWindowOrigins* origins, int32_t sliceNum) {
  RV_CHECK_COND(rp.m_iInWidth > 0 && rp.m_iInHeight > 0 && rp.m_iOutWidth > 0 && rp.m_iOutHeight > 0, ErrFailed);
  RV_CHECK_COND(rp.m_iExtendedSpatialScalability != 2 || origins != nullptr, ErrFailed);
  const EssContext cx{&base, &rp, origins, sliceNum, enh.currentQp()};
  const int64_t left = rp.m_iPosX, top = rp.m_iPosY;
  const int64_t rightEdge = left + rp.m_iOutWidth, bottomEdge = top + rp.m_iOutHeight;
  const int32_t ew = static_cast<int32_t>(enh.width()), eh = static_cast<int32_t>(enh.height());
  for (int32_t row = 0; row < eh; ++row) {
    const bool rowInside = 16 * int64_t(row) >= top && 16 * int64_t(row) + 16 <= bottomEdge;
    for (int32_t col = 0; col < ew; ++col) {
      MbRecord& e = *enh.record(row, col);
      if (rowInside && 16 * int64_t(col) >= left && 16 * int64_t(col) + 16 <= rightEdge)
        mapEssMb(e, static_cast<int32_t>(16 * int64_t(col) - left), static_cast<int32_t>(16 * int64_t(row) - top), cx);
      else
        clearEssMb(e, cx.qp);
    }
  }
  return ErrOk;
}

}  // namespace

Result mapBaseLayer(MbRecordStore& enhancement, const MbRecordStore& base, const ResizeParameters& rp,
                    const RefWindowOrigins* refOrigins) {
  RV_CHECK_COND(enhancement.isInitialised() && base.isInitialised(), ErrFailed);
  RV_CHECK_COND(!base.fieldPicture() && !enhancement.fieldPicture(), ErrFailed);
  const int32_t sliceNum = static_cast<int32_t>(enhancement.sliceCounter());
  RV_CHECK_COND(sliceNum > 0, ErrFailed);
  if (rp.m_iSpatialScalabilityType == 1) return mapDyadic(enhancement, base, rp, sliceNum);
  if (rp.m_iSpatialScalabilityType != 0) return mapEss(enhancement, base, rp, refOrigins, sliceNum);

  const int32_t x0 = rp.m_iPosX / 16, y0 = rp.m_iPosY / 16;
  const int32_t w = rp.m_iOutWidth / 16, h = rp.m_iOutHeight / 16;
  const int32_t ew = static_cast<int32_t>(enhancement.width()), eh = static_cast<int32_t>(enhancement.height());
  const int32_t bw = static_cast<int32_t>(base.width()), bh = static_cast<int32_t>(base.height());
  // Mvds only while the base store's shared scratch still holds them.
  const bool withMvds = base.ownsScratch();
  const bool inference = base.direct8x8Inference();
  for (int32_t y = y0; y < y0 + h; ++y) {
    for (int32_t x = x0; x < x0 + w; ++x) {
      const int32_t by = y - y0, bx = x - x0;
      // The window is checked against both grids at set-up; positions outside either are skipped.
      if (x < 0 || y < 0 || x >= ew || y >= eh || bx >= bw || by >= bh) continue;
      mapSameResolution(*enhancement.record(y, x), *base.record(by, bx), sliceNum, inference, withMvds);
    }
  }
  return ErrOk;
}

}  // namespace h264
