/*
 * Turns macroblock descriptions into CABAC bins for a scalable slice and keeps a record of each
 * one, from which later macroblocks take their context increments. beginSlice comes first, because
 * it binds the output, sets up the contexts and clears the records; write then runs once per
 * macroblock in raster order, and endSlice hands the engine's bytes to the BitWriter. In write,
 * the shape derived from the description and the base macroblock decides which syntax elements are
 * sent. The motion and residual helpers update m_st as they go, so it answers for blocks inside
 * the current macroblock, and it is copied to m_mb once the macroblock is complete.
 */
#include "CabacScalableMbWriter.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "CabacEncodeTables.h"
#include "ScalableMbWriter.h"

namespace rvtest {

namespace {

// H.264 gives this index to the terminate bin, which has no adaptive state, so writeMbType sends
// it through terminate() and not bin().
constexpr int kCtxTerminate = 276;
// Bit positions in Rec::codedFlags. The component is added to the DC bit and four times the
// component to the AC bit, so AC block 2 of the second component is bit 16 + 4 + 2 = 22.
constexpr int kBitI16Dc = 26, kBitChromaDc = 24, kBitChromaAc = 16;
// Decoding order of the 4x4 blocks (raster indices), 8x8 block by 8x8 block.
constexpr int kDecodeOrder[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

[[noreturn]] void refuse(const char* what) { throw std::logic_error(std::string("CabacScalableMbWriter: ") + what); }

}  // namespace

CabacScalableMbWriter::CabacScalableMbWriter(int widthMbs, int heightMbs)
    : m_w(widthMbs), m_h(heightMbs), m_mb(size_t(widthMbs * heightMbs)) {}

void CabacScalableMbWriter::beginSlice(BitWriter& w, const EnhSliceSetup& setup) {
  m_bw = &w;
  w.alignOnes();
  m_s = setup;
  if (m_s.sliceType != kEnhB)
    m_s.numRefIdxActive[1] = 0;
  m_qp = setup.sliceQp;
  m_cur = 0;
  m_prevQpDeltaNonZero = false;
  m_mb.assign(size_t(m_w * m_h), Rec());
  // AVC numbering of the slice type for the standard tables: I or not is all that matters.
  m_cw.beginSlice(setup.sliceType == kEnhI ? 2 : 0, setup.cabacInitIdc, setup.sliceQp);
  // The scalable contexts do not depend on the QP (m = 0).
  for (auto& c : m_baseMode)
    c = CabacBinWriter::initContext(0, 64, setup.sliceQp);
  // With n = 40 the H.264 initialisation starts this context at state 63 - 40 = 23 with 0 as the
  // likely value; the n = 64 contexts start at state 0 with 1 as the likely value.
  m_intraBase = CabacBinWriter::initContext(0, 40, setup.sliceQp);
  m_refinementFlag = CabacBinWriter::initContext(0, 64, setup.sliceQp);
  m_refinementMv = CabacBinWriter::initContext(0, 64, setup.sliceQp);
  for (auto& c : m_motionPred)
    c = CabacBinWriter::initContext(0, 64, setup.sliceQp);
  const bool intraSlice = setup.sliceType == kEnhI;
  m_residualPred[0] = CabacBinWriter::initContext(0, intraSlice ? 64 : 16, setup.sliceQp);
  m_residualPred[1] = CabacBinWriter::initContext(0, intraSlice ? 64 : 80, setup.sliceQp);
}

// Must follow the last write, which leaves its own end_of_slice_flag open for this call. The zero
// padding makes the engine's output whole bytes before it is appended.
void CabacScalableMbWriter::endSlice() {
  m_cw.terminate(1);  // end_of_slice_flag; the flush ends with the stop bit
  m_cw.engine().alignWith(0);
  m_bw->appendBytes(m_cw.engine().bytes());
}

// Availability is judged by position alone. That is enough because the slice starts at macroblock
// 0 and runs in raster order, so a left or upper neighbour inside the picture is already recorded.
const CabacScalableMbWriter::Rec* CabacScalableMbWriter::left() const {
  return m_cur % m_w > 0 ? &m_mb[size_t(m_cur - 1)] : nullptr;
}

const CabacScalableMbWriter::Rec* CabacScalableMbWriter::above() const {
  return m_cur >= m_w ? &m_mb[size_t(m_cur - m_w)] : nullptr;
}

// A block in column 0 looks into column 3 of the left macroblock: b = 4 gives its block 7. The
// record is null at the picture edge, so test it before using the index.
std::pair<const CabacScalableMbWriter::Rec*, int> CabacScalableMbWriter::left4(int b) const {
  return (b & 3) ? std::make_pair(&m_st, b - 1) : std::make_pair(left(), b + 3);
}

// A block in row 0 looks into the bottom row of the macroblock above: b = 2 gives its block 14.
std::pair<const CabacScalableMbWriter::Rec*, int> CabacScalableMbWriter::above4(int b) const {
  return b > 3 ? std::make_pair(&m_st, b - 4) : std::make_pair(above(), b + 12);
}

void CabacScalableMbWriter::writeMbType(int mbType) {
  const Rec* a = left();
  const Rec* b = above();
  const EncBinString* s = nullptr;
  int inc = 0;
  if (m_s.sliceType == kEnhI) {
    s = &kEncMbTypeI[mbType];
    // Counts the neighbours that exist and are not I_NxN, so an Intra16x16 on the left and an
    // I_NxN above give 1. A missing neighbour adds nothing.
    inc = (a && a->mode != kModeIntraNxN) + (b && b->mode != kModeIntraNxN);
  } else if (m_s.sliceType == kEnhP) {
    s = &kEncMbTypeP[mbType];
  } else {
    s = &kEncMbTypeB[mbType];
    inc = (a && a->mode != kModeDirect16x16) + (b && b->mode != kModeDirect16x16);
  }
  if (s->length == 0)
    refuse("mb_type without a bin string");
  // The neighbour increment belongs to the first bin only; later bins use the table's context
  // unchanged.
  for (int i = 0; i < s->length; ++i) {
    const int ctx = s->ctxIdx[i];
    if (ctx == kCtxTerminate)
      m_cw.terminate(s->bins[i]);
    else
      m_cw.bin(ctx + (i == 0 ? inc : 0), s->bins[i]);
  }
}

// Sends ref in unary with a closing 0. The first bin's context depends on whether the left and
// upper 8x8 blocks use a reference above 0. For example, ref 2 with 1 on the left and 0 above
// sends 1, 1, 0 in contexts 55, 58 and 59.
void CabacScalableMbWriter::writeRefIdx(int list, int blk8, int ref) {
  auto cond = [&](const Rec* r, int k) {
    if (!r || r->intra() || r->mode == kModeDirect16x16)
      return 0;
    if ((r->mode == kMode8x8 || r->mode == kMode8x8Ref0) && r->blockModes[size_t(k)] == kBlkDirect)
      return 0;
    return r->refIdx[size_t(list)][size_t(k)] > 0 ? 1 : 0;
  };
  // Blocks 1 and 3 have their left neighbour in this macroblock, so writeMotion must store each
  // partition's reference before the next one is written. Blocks 0 and 2 use blocks 1 and 3 of the
  // left macroblock.
  const int condA = (blk8 & 1) ? cond(&m_st, blk8 - 1) : cond(left(), blk8 + 1);
  const int condB = blk8 > 1 ? cond(&m_st, blk8 - 2) : cond(above(), blk8 + 2);
  for (int i = 0;; ++i) {
    const int ctx = 54 + (i == 0 ? condA + 2 * condB : i == 1 ? 4 : 5);
    m_cw.bin(ctx, i < ref ? 1 : 0);
    if (i >= ref)
      break;
  }
}

// Sends each component as a unary prefix of up to 9, an Exp-Golomb remainder and a bypass sign. A
// value of 11 gives nine 1 bins with no closing 0, then remainder 2, then sign 0; a value of 0 is
// a single 0 bin with no sign.
void CabacScalableMbWriter::writeMvd(int list, int blk4, int w4, int h4, const std::array<int, 2>& mvd) {
  const auto a = left4(blk4), b = above4(blk4);
  auto absMvd = [&](const std::pair<const Rec*, int>& n, int comp) {
    if (!n.first || n.first->intra())
      return 0;
    return std::abs(n.first->mvd[size_t(list)][size_t(n.second)][size_t(comp)]);
  };
  for (int comp = 0; comp < 2; ++comp) {
    const int base = comp == 0 ? 40 : 47;
    const int sum = absMvd(a, comp) + absMvd(b, comp);
    // The neighbours' summed magnitudes pick the first context: 0 to 2 gives 0, 3 to 32 gives 1,
    // more gives 2.
    const int inc0 = sum < 3 ? 0 : sum <= 32 ? 1 : 2;
    const int value = mvd[size_t(comp)];
    const int mag = std::abs(value);
    const int prefix = std::min(mag, 9);
    for (int i = 0; i <= prefix && i < 9; ++i)
      m_cw.bin(base + (i == 0 ? inc0 : std::min(i + 2, 6)), i < prefix ? 1 : 0);
    if (mag >= 9)
      m_cw.expGolomb(unsigned(mag - 9), 3);
    if (mag != 0)
      m_cw.bypass(value < 0 ? 1 : 0);
  }
  // The difference is copied to each 4x4 block it covers, since the next partition and later
  // macroblocks look up single blocks. Block 2 with w4 = 2 and h4 = 4 fills columns 2 and 3 of all
  // rows.
  const int x0 = blk4 & 3, y0 = blk4 >> 2;
  for (int y = y0; y < y0 + h4; ++y)
    for (int x = x0; x < x0 + w4; ++x)
      m_st.mvd[size_t(list)][size_t(y * 4 + x)] = mvd;
}

// Makes three separate passes over lists and partitions, because the syntax sends all motion
// prediction flags first, then all reference indices, then all vector differences. Merging the
// loops would change the bin order.
void CabacScalableMbWriter::writeMotion(const EnhMbDesc& d, const BaseMbInfo& base, const MbShape& sh) {
  const int lists = m_s.sliceType == kEnhB ? 2 : 1;
  auto used = [&](int l, int p) {
    return (sh.partUsage(p) >> l & 1) && !(sh.mode == kMode8x8 && sh.blockModes[size_t(p)] == kBlkDirect);
  };
  // 8x8 blocks of motion partition p.
  auto blocks = [&](int p) -> std::vector<int> {
    switch (sh.mode) {
      case kMode16x16:
        return {0, 1, 2, 3};
      case kMode16x8:
        return {2 * p, 2 * p + 1};
      case kMode8x16:
        return {p, p + 2};
      default:
        return {p};
    }
  };
  // Blocks that no partition sets for a list keep -1, which writeRefIdx counts like reference 0.
  // Direct sub-blocks hold 0 and send no motion.
  for (int l = 0; l < 2; ++l)
    for (int k = 0; k < 4; ++k)
      m_st.refIdx[size_t(l)][size_t(k)] =
          sh.mode == kMode8x8 && sh.blockModes[size_t(k)] == kBlkDirect ? 0 : -1;
  if (m_s.adaptivePrediction)
    for (int l = 0; l < lists; ++l)
      for (int p = 0; p < sh.numParts; ++p)
        if (used(l, p) && base.available && (base.usage[size_t(sh.partFirst8x8(p))] >> l & 1)) {
          const bool flag = d.motionPred[size_t(l)][size_t(p)];
          m_cw.bin(m_motionPred[l], flag ? 1 : 0);
          // A predicted partition sends no reference index, yet the base's index is recorded,
          // because neighbouring blocks derive their contexts from it.
          if (flag)
            for (int k : blocks(p))
              m_st.refIdx[size_t(l)][size_t(k)] = base.refIdx[size_t(l)][size_t(sh.partFirst8x8(p))];
        }
  for (int l = 0; l < lists; ++l)
    for (int p = 0; p < sh.numParts; ++p) {
      if (!used(l, p) || d.motionPred[size_t(l)][size_t(p)])
        continue;
      const int ref = d.refIdx[size_t(l)][size_t(p)];
      if (m_s.numRefIdxActive[size_t(l)] > 1)
        writeRefIdx(l, sh.partFirst8x8(p), ref);
      for (int k : blocks(p))
        m_st.refIdx[size_t(l)][size_t(k)] = ref;
    }
  for (int l = 0; l < lists; ++l)
    for (int p = 0; p < sh.numParts; ++p) {
      // Partitions with motion prediction are not skipped here: their flag replaces the reference
      // index, while the vector difference is still sent.
      if (!used(l, p))
        continue;
      const auto& mv = d.mvd[size_t(l)][size_t(p)];
      switch (sh.mode) {
        case kMode16x16:
          writeMvd(l, 0, 4, 4, mv[0]);
          break;
        case kMode16x8:
          writeMvd(l, 8 * p, 4, 2, mv[0]);
          break;
        case kMode8x16:
          writeMvd(l, 2 * p, 2, 4, mv[0]);
          break;
        default: {
          // Raster index of the first 4x4 block of 8x8 block p: 0, 2, 8 or 10.
          const int first = (p >> 1) * 8 + (p & 1) * 2;
          switch (sh.blockModes[size_t(p)]) {
            case kBlk8x8:
              writeMvd(l, first, 2, 2, mv[0]);
              break;
            case kBlk8x4:
              writeMvd(l, first, 2, 1, mv[0]);
              writeMvd(l, first + 4, 2, 1, mv[1]);
              break;
            case kBlk4x8:
              writeMvd(l, first, 1, 2, mv[0]);
              writeMvd(l, first + 1, 1, 2, mv[1]);
              break;
            default:
              for (int j = 0; j < 4; ++j)
                writeMvd(l, first + (j >> 1) * 4 + (j & 1), 1, 1, mv[size_t(j)]);
              break;
          }
        }
      }
    }
}

void CabacScalableMbWriter::writeRefinements(const EnhMbDesc& d, const MbShape& sh) {
  const int lists = m_s.sliceType == kEnhB ? 2 : 1;
  for (int l = 0; l < lists; ++l)
    for (int p = 0; p < sh.numParts; ++p) {
      if (!(sh.partUsage(p) >> l & 1))
        continue;
      const auto& v = d.mvRefinement[size_t(l)][size_t(p)];
      // Only zero or a direction is sent: +1 gives bins 1, 1 and -1 gives 1, 0. The sign bin is 1
      // for positive here, the reverse of writeMvd.
      for (int c : v) {
        m_cw.bin(m_refinementMv, c != 0 ? 1 : 0);
        if (c != 0)
          m_cw.bypass(c > 0 ? 1 : 0);
      }
      // The refinement is kept as the partition's mvd (the mvd contexts of later macroblocks).
      const int first = sh.mode == kMode16x8 ? 8 * p : sh.mode == kMode8x16 ? 2 * p : sh.mode == kMode8x8 ? (p >> 1) * 8 + (p & 1) * 2 : 0;
      // Sizes in 4x4 blocks. An 8x8 partition counts as a full 2x2 square whatever its sub-type,
      // as it has one refinement per list.
      const int w4 = sh.mode == kMode16x16 || sh.mode == kMode16x8 ? 4 : 2;
      const int h4 = sh.mode == kMode16x16 || sh.mode == kMode8x16 ? 4 : 2;
      for (int y = first >> 2; y < (first >> 2) + h4; ++y)
        for (int x = first & 3; x < (first & 3) + w4; ++x)
          m_st.mvd[size_t(l)][size_t(y * 4 + x)] = v;
    }
}

// Each luma bin's context counts the left (1) and upper (2) 8x8 blocks whose bit is 0. Missing and
// I_PCM neighbours count as fully coded and add nothing, so with an uncoded left macroblock and
// none above the first bin uses context 74.
void CabacScalableMbWriter::writeCbp(int cbpLuma, int cbpChroma) {
  const Rec* l = left();
  const Rec* t = above();
  const int lc = (!l || l->mode == kModeIntraPcm) ? 15 : l->cbpLuma;
  const int tc = (!t || t->mode == kModeIntraPcm) ? 15 : t->cbpLuma;
  auto bit = [](int v, int k) { return (v >> k) & 1; };
  const int b0 = bit(cbpLuma, 0), b1 = bit(cbpLuma, 1), b2 = bit(cbpLuma, 2), b3 = bit(cbpLuma, 3);
  m_cw.bin(73 + !bit(lc, 1) + 2 * !bit(tc, 2), b0);
  m_cw.bin(73 + !b0 + 2 * !bit(tc, 3), b1);
  m_cw.bin(73 + !bit(lc, 3) + 2 * !b0, b2);
  m_cw.bin(73 + !b2 + 2 * !b1, b3);
  // For chroma, a missing neighbour counts as 0 and I_PCM as 2. With 1 on the left and 2 above,
  // the two bins use contexts 80 and 83.
  const int cl = !l ? 0 : l->mode == kModeIntraPcm ? 2 : l->cbpChroma;
  const int ct = !t ? 0 : t->mode == kModeIntraPcm ? 2 : t->cbpChroma;
  m_cw.bin(77 + (cl != 0) + 2 * (ct != 0), cbpChroma != 0);
  if (cbpChroma != 0)
    m_cw.bin(81 + (cl == 2) + 2 * (ct == 2), cbpChroma == 2);
  // No mb_qp_delta follows an empty pattern, so the next one must see a previous delta of zero.
  if (cbpLuma == 0 && cbpChroma == 0)
    m_prevQpDeltaNonZero = false;
}

void CabacScalableMbWriter::writeQpDelta(int qpDelta) {
  if (qpDelta < -26 || qpDelta > 25 || m_qp + qpDelta < 0 || m_qp + qpDelta > 51)
    refuse("QP out of range");
  // Signed values are interleaved for the unary code: 1, -1, 2, -2 become 1, 2, 3, 4. A delta of
  // -1 therefore sends 1, 1, 0.
  const int mapped = qpDelta > 0 ? 2 * qpDelta - 1 : -2 * qpDelta;
  for (int i = 0;; ++i) {
    m_cw.bin(60 + (i == 0 ? (m_prevQpDeltaNonZero ? 1 : 0) : i == 1 ? 2 : 3), i < mapped ? 1 : 0);
    if (i >= mapped)
      break;
  }
  m_prevQpDeltaNonZero = qpDelta != 0;
  m_qp += qpDelta;
}

// A missing neighbour counts as coded for an intra macroblock and as not coded for an inter one,
// so m_st.mode must be set before this is called.
int CabacScalableMbWriter::cbfCond(const Rec* n, int bit) const {
  if (!n)
    return m_st.intra() ? 1 : 0;
  if (n->mode == kModeIntraPcm)
    return 1;
  return int((n->codedFlags >> bit) & 1);
}

void CabacScalableMbWriter::writeResidual(const MbResidual& r, bool i16) {
  const Rec* a = left();
  const Rec* b = above();
  // The Intra16x16 DC block is sent whatever the coded block pattern says.
  if (i16 && m_cw.block(0, r.lumaDc.data(), 16, cbfCond(a, kBitI16Dc) + 2 * cbfCond(b, kBitI16Dc)))
    m_st.codedFlags |= 1u << kBitI16Dc;
  for (int blkIdx = 0; blkIdx < 16; ++blkIdx) {
    // Coefficients and cbpLuma follow decoding order while the flags are in raster order: blkIdx 4
    // belongs to pattern bit 1 and flag bit 2.
    const int blk = kDecodeOrder[blkIdx];  // raster
    if (!((m_st.cbpLuma >> (blkIdx / 4)) & 1))
      continue;
    const int condA = (blk & 3) ? int((m_st.codedFlags >> (blk - 1)) & 1) : cbfCond(a, blk + 3);
    const int condB = blk > 3 ? int((m_st.codedFlags >> (blk - 4)) & 1) : cbfCond(b, blk + 12);
    const auto& coeff = r.luma[size_t(blkIdx)];
    const bool coded = i16 ? m_cw.block(1, coeff.data() + 1, 15, condA + 2 * condB)
                           : m_cw.block(2, coeff.data(), 16, condA + 2 * condB);
    if (coded)
      m_st.codedFlags |= 1u << blk;
  }
  if (m_st.cbpChroma == 0)
    return;
  for (int c = 0; c < 2; ++c) {
    const int bit = kBitChromaDc + c;
    if (m_cw.block(3, r.chromaDc[size_t(c)].data(), 4, cbfCond(a, bit) + 2 * cbfCond(b, bit)))
      m_st.codedFlags |= 1u << bit;
  }
  if (m_st.cbpChroma != 2)
    return;
  for (int c = 0; c < 2; ++c) {
    const int base = kBitChromaAc + 4 * c;
    for (int blk = 0; blk < 4; ++blk) {
      // Chroma AC blocks form a 2x2 square, so block 0 looks at block 1 of the left macroblock and
      // block 2 of the one above.
      const int condA = (blk & 1) ? int((m_st.codedFlags >> (base + blk - 1)) & 1) : cbfCond(a, base + blk + 1);
      const int condB = blk > 1 ? int((m_st.codedFlags >> (base + blk - 2)) & 1) : cbfCond(b, base + blk + 2);
      if (m_cw.block(4, r.chromaAc[size_t(c)][size_t(blk)].data() + 1, 15, condA + 2 * condB))
        m_st.codedFlags |= 1u << (base + blk);
    }
  }
}

void CabacScalableMbWriter::write(const EnhMbDesc& d, const BaseMbInfo& base) {
  if (m_cur >= m_w * m_h)
    refuse("more macroblocks than the picture has");
  const MbShape sh = enhShape(m_s, d, base);
  checkEnhDescription(m_s, d, base, sh);
  // The flag is sent one macroblock late because only endSlice knows which macroblock is the last.
  if (m_cur > 0)
    m_cw.terminate(0);  // end_of_slice_flag of the previous macroblock
  m_st = Rec();
  m_st.written = true;
  m_st.mode = sh.mode;
  m_st.baseModeFlag = sh.baseMode;
  m_st.blockModes = sh.blockModes;
  const Rec* a = left();
  const Rec* b = above();
  const bool basePresent = m_s.hasBaseLayer && base.available;
  if (basePresent && m_s.adaptivePrediction) {
    // Counts neighbours that are missing or not in base mode, so the first macroblock of the
    // picture uses context 2.
    const int inc = !(a && a->baseModeFlag) + !(b && b->baseModeFlag);
    m_cw.bin(m_baseMode[inc], sh.baseMode ? 1 : 0);
  }
  if (enhRefinementFlagPresent(m_s, d, base))
    m_cw.bin(m_refinementFlag, sh.refinement ? 1 : 0);
  if (sh.baseMode) {
    m_st.refIdx = base.refIdx;
  } else if (sh.refinement) {
    m_st.refIdx = base.refIdx;
    writeRefinements(d, sh);
  } else {
    for (auto& l : m_st.refIdx)
      l.fill(-1);
    writeMbType(d.mbType);
    // Both modes share one mb_type, and this flag tells them apart.
    if ((sh.mode == kModeIntraNxN || sh.mode == kModeIntraBase) && enhIntraBaseFlagPresent(m_s, base))
      m_cw.bin(m_intraBase, sh.mode == kModeIntraBase ? 1 : 0);
    if (sh.mode == kMode8x8)
      for (int st : d.subMbType) {
        const EncBinString& s = m_s.sliceType == kEnhP ? kEncSubMbTypeP[st] : kEncSubMbTypeB[st];
        for (int i = 0; i < s.length; ++i)
          m_cw.bin(s.ctxIdx[i], s.bins[i]);
      }
    if (sh.mode == kModeDirect16x16)
      for (auto& l : m_st.refIdx)
        l.fill(0);
    else if (!sh.intra())
      writeMotion(d, base, sh);
  }
  if (sh.mode == kModeIntraPcm) {
    // mb_type ended with the terminate bin 1, which flushed the engine.
    m_cw.engine().alignWith(0);  // pcm_alignment_zero_bit
    // Samples bypass the arithmetic coder as raw bytes, so the engine has to be started again
    // before the next bin.
    for (uint8_t v : d.pcm)
      m_cw.engine().putBits(v, 8);
    m_cw.engine().start();
    // Sets all 27 flags, so later blocks see this macroblock as fully coded.
    m_st.codedFlags = (1u << (kBitI16Dc + 1)) - 1;
    m_st.cbpLuma = 15;
    m_st.cbpChroma = 2;
    m_prevQpDeltaNonZero = false;
    m_mb[size_t(m_cur++)] = m_st;
    return;
  }
  if (!sh.baseMode && sh.mode == kModeIntraNxN)
    for (int r : d.intraRem) {
      // A negative entry means the predicted mode is used and sends a single 1. Otherwise three
      // bits follow the 0, lowest first: 6 sends 0, 0, 1, 1.
      m_cw.bin(68, r < 0 ? 1 : 0);
      if (r >= 0)
        for (int i = 0; i < 3; ++i)
          m_cw.bin(69, (r >> i) & 1);
    }
  if (!sh.baseMode && sh.mode >= kModeIntraNxN && sh.mode <= 30) {
    auto cond = [](const Rec* n) { return n && n->intra() && n->mode != kModeIntraPcm && n->chromaMode != 0; };
    const int mode = d.chromaPredMode;
    // Truncated unary with a maximum of 3: mode 2 sends 1, 1, 0, and mode 3 sends 1, 1, 1 with no
    // closing 0.
    for (int i = 0; i < 3; ++i) {
      m_cw.bin(64 + (i == 0 ? cond(a) + cond(b) : 3), i < mode ? 1 : 0);
      if (i >= mode)
        break;
    }
    m_st.chromaMode = mode;
  }
  const bool i16 = isIntra16x16Code(sh.mode);
  // Intra16x16 carries its pattern inside mb_type, so it comes from the shape and writeCbp is not
  // called. Other modes unpack d.cbp: 0x2F is luma 15 and chroma 2.
  m_st.cbpLuma = i16 ? sh.cbpLuma : d.cbp & 15;
  m_st.cbpChroma = i16 ? sh.cbpChroma : d.cbp >> 4;
  if (!i16)
    writeCbp(m_st.cbpLuma, m_st.cbpChroma);
  if (i16 || d.cbp != 0)
    writeQpDelta(d.qpDelta);
  if (!sh.intra() && m_s.adaptivePrediction)
    m_cw.bin(m_residualPred[base.effCbp != 0 ? 1 : 0], d.residualPred ? 1 : 0);
  writeResidual(d.residual, i16);
  m_mb[size_t(m_cur++)] = m_st;
}

}  // namespace rvtest
