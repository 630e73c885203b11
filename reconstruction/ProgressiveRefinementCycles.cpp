// The cycles of one refinement slice: significance and refinement passes over every block of
// the slice, luma at every cycle, chroma DC and AC at the cycles the chroma start selects.
#include "common/StdTables.h"
#include "entropy/MbSymbolReader.h"
#include "reconstruction/ProgressiveRefinementDecoder.h"
#include "syntax/SliceHdr.h"

namespace h264 {

namespace {

// Decodes the symbols of one refinement slice into the coefficients of m_cRefStore and into the
// per-position states. xDecodeCycles walks the macroblocks of the slice again and again: xSetMb
// points both contexts at a macroblock, then the significance methods code positions that are
// still zero in the base. Once a component has none left, the refinement methods visit the
// positions that were significant before. All of them report through xMarkCoded, whose Coded bit
// keeps a position from being visited twice. Flags and headers are read at first need and
// remembered in MbState, so the order of calls decides which symbol the reader meets next.
constexpr int kFirst4x4Of8x8[4] = {0, 2, 8, 10};
// Offsets from a first block. Blocks are numbered in rows of four across the macroblock, so 8x8
// block 3 holds 10, 11, 14 and 15.
constexpr int kSub4x4[4] = {0, 1, 4, 5};
// A cycle count no slice can reach: every cycle either codes a position or moves a refinement
// position on.
constexpr uint32_t kMaxCycles = 4096;

// Undoes kSub4x4: bit 0 of the block number is the column in the 8x8 block and bit 2 the row.
// Block 13 gives 1 | 2 = 3, the last of 8, 9, 12 and 13.
inline int indexIn8x8(int blk4) { return (blk4 & 1) | ((blk4 >> 1) & 2); }

// Work left for the significance passes.
inline bool uncodedNonSignificant(uint8_t s) {
  return !(s & (ProgressiveRefinementDecoder::StateSignificant | ProgressiveRefinementDecoder::StateCoded));
}
// Work left for the refinement passes. A position found significant in this slice gets both bits
// together, so it is not refined again in the same slice.
inline bool significantUncoded(uint8_t s) {
  return (s & (ProgressiveRefinementDecoder::StateSignificant | ProgressiveRefinementDecoder::StateCoded)) ==
         ProgressiveRefinementDecoder::StateSignificant;
}
inline bool anyUncodedNonSignificant(const uint8_t* s, int first, int last) {
  for (int k = first; k <= last; ++k)
    if (uncodedNonSignificant(s[k])) return true;
  return false;
}
inline bool anyCoded(const uint8_t* s, int first, int last) {
  for (int k = first; k <= last; ++k)
    if (s[k] & ProgressiveRefinementDecoder::StateCoded) return true;
  return false;
}

}  // namespace

Result ProgressiveRefinementDecoder::xMarkCoded(uint8_t& state, bool significant) {
  // A second call for the same position must not count it again: the number of coded positions,
  // kept in the upper 16 bits of word, later sets the macroblock's QP in xMerge.
  if (state & StateCoded) return ErrOk;
  state |= StateCoded;
  if (significant) state |= StateSignificant;
  m_pcState->word += 1u << 16;
  // Every coefficient is coded at most once per slice, so this holds for any stream; it keeps
  // the count an honest bound.
  RV_CHECK_COND((m_pcState->word >> 16) <= 384, ErrFailed);
  return ErrOk;
}

// Every non-significant position first..last of one block's states becomes coded (as zero).
Result ProgressiveRefinementDecoder::xMarkBlockCoded(uint8_t* states, int first, int last) {
  // Positions already significant are skipped and stay uncoded, because a zero block flag only
  // speaks for new coefficients; the refinement passes still visit them.
  for (int k = first; k <= last; ++k)
    if (!(states[k] & StateSignificant)) RV_CHECK(xMarkCoded(states[k], false));
  return ErrOk;
}

Result ProgressiveRefinementDecoder::xMarkAllChroma() {
  MbState& s = *m_pcState;
  for (int comp = 0; comp < 2; ++comp) {
    // Setting Coded on the components and blocks as well as on the positions stops later cycles
    // from reading a flag for them.
    RV_CHECK(xMarkBlockCoded(s.chromaDc[comp], 0, 3));
    s.dcComp[comp] |= StateCoded;
  }
  for (int b = 0; b < 8; ++b) {
    RV_CHECK(xMarkBlockCoded(s.chromaAc[b], 1, 15));
    s.acBlock[b] |= StateCoded;
  }
  return ErrOk;
}

Result ProgressiveRefinementDecoder::xSetMb(uint32_t addr) {
  const int32_t x = static_cast<int32_t>(addr % m_uiWidth), y = static_cast<int32_t>(addr / m_uiWidth);
  m_pcState = &m_acStates[addr];
  // Neighbours count when they lie in the picture and in this refinement slice.
  auto inSlice = [&](int32_t nx, int32_t ny) {
    if (nx < 0 || ny < 0 || nx >= static_cast<int32_t>(m_uiWidth)) return false;
    const uint32_t a = static_cast<uint32_t>(ny) * m_uiWidth + static_cast<uint32_t>(nx);
    // The upper bound excludes macroblocks at or after the current one in raster order. The test
    // on nx is needed because x + 1 at the right edge would otherwise index the first macroblock
    // of the next row.
    return a >= m_uiFirstMb && a < addr;
  };
  // The reader takes two views of the same macroblock: the refinement records being filled and the
  // base records. Both get the same neighbour rule, and an absent neighbour is the store's own
  // unavailable record, not null.
  for (int which = 0; which < 2; ++which) {
    MbRecordStore& store = which ? *m_pcBaseStore : m_cRefStore;
    MbContext& c = which ? m_cBase : m_cCur;
    const MbRecord* none = store.unavailable();
    auto at = [&](int32_t nx, int32_t ny) -> const MbRecord* {
      return inSlice(nx, ny) ? store.recordAtIndex(static_cast<uint32_t>(ny) * m_uiWidth + static_cast<uint32_t>(nx))
                             : none;
    };
    c.cur = store.recordAtIndex(addr);
    c.left = at(x - 1, y);
    c.above = at(x, y - 1);
    c.aboveLeft = at(x - 1, y - 1);
    c.aboveRight = at(x + 1, y - 1);
    c.unavailable = none;
    c.colocated[0] = c.colocated[1] = none;
    c.sliceHdr = m_pcPictureHdr;
    c.mbX = x;
    c.mbY = y;
    c.mbAddr = static_cast<int32_t>(addr);
    c.picStructure = PicFrame;
  }
  return ErrOk;
}

Result ProgressiveRefinementDecoder::xMbHeader() {
  MbState& s = *m_pcState;
  if (s.word & MbHeaderDone) return ErrOk;
  if (!(s.word & MbQpDeltaRead)) {
    // The prediction goes into the record before the read and the result comes back out, so the QP
    // runs from one macroblock to the next in the order in which the deltas are read. If the delta
    // counts as read already, the record keeps the QP decodeSlice gave it and the prediction does
    // not move.
    m_cCur.cur->qp = static_cast<uint8_t>(m_iQpPred);
    RV_CHECK(m_pcReader->readRefinementQpDelta(m_cCur, m_cBase));
    m_iQpPred = m_cCur.cur->qp;
    s.word |= MbQpDeltaRead;
  }
  if (!(s.word & MbTransformRead)) {
    RV_CHECK(m_pcReader->readRefinementTransformSize8x8Flag(m_cCur, m_cBase));
    s.word |= MbTransformRead;
  }
  s.word |= MbHeaderDone;
  return ErrOk;
}

Result ProgressiveRefinementDecoder::xChromaHeader() {
  MbState& s = *m_pcState;
  // Chroma may be the first thing coded in a macroblock. Only the QP delta is taken here and
  // MbHeaderDone stays clear, so that a luma block coded later still makes xMbHeader read the
  // transform flag.
  if (s.word & (MbQpDeltaRead | MbHeaderDone)) return ErrOk;
  m_cCur.cur->qp = static_cast<uint8_t>(m_iQpPred);
  RV_CHECK(m_pcReader->readRefinementQpDelta(m_cCur, m_cBase));
  m_iQpPred = m_cCur.cur->qp;
  s.word |= MbQpDeltaRead;
  return ErrOk;
}

Result ProgressiveRefinementDecoder::xLuma8x8Significance(int blk8, bool& allDone) {
  MbState& s = *m_pcState;
  const int first = kFirst4x4Of8x8[blk8];
  // The 64 scan positions are dealt out in turn to the four 4x4 blocks. For blk8 = 1, j = 6 is
  // position 1 of block 2 + 4 = 6.
  auto state = [&](int j) -> uint8_t& { return s.luma[first + kSub4x4[j & 3]][j >> 2]; };
  auto anyLeft = [&]() {
    for (int j = 0; j < 64; ++j)
      if (uncodedNonSignificant(state(j))) return true;
    return false;
  };
  int p = 0;
  while (p < 64 && !uncodedNonSignificant(state(p))) ++p;
  if (p < 64) {
    const int16_t* cur = m_cCur.cur->coeffs->luma + 64 * blk8;
    // Each round codes one position. Zeros are stepped over within the same call, and the first
    // new non-zero coefficient ends it. xLumaSignificance comes here once for each of the four 4x4
    // blocks, so an 8x8 block can gain up to four coefficients in a cycle.
    for (;;) {
      bool started = false;
      for (int j = 0; j < 64 && !started; ++j) started = (state(j) & StateCoded) != 0;
      RV_CHECK(m_pcReader->readRefinementLuma8x8Significance(m_cCur, m_cBase, blk8, p, started));
      // If started is still true after the read, no new coefficient follows, and the remaining
      // non-significant positions are closed as zero.
      if (started) {
        for (int j = p; j < 64; ++j)
          if (!(state(j) & StateSignificant)) RV_CHECK(xMarkCoded(state(j), false));
        break;
      }
      const bool significant = cur[kZigzag8x8[p]] != 0;
      RV_CHECK(xMarkCoded(state(p), significant));
      if (significant) break;
      do {
        ++p;
      } while (p < 64 && !uncodedNonSignificant(state(p)));
      if (p == 64) break;
    }
  }
  // allDone is shared by the whole slice, so a block may only clear it, never set it.
  if (anyLeft()) allDone = false;
  return ErrOk;
}

Result ProgressiveRefinementDecoder::xLumaSignificance(int blk4, bool& allDone) {
  MbState& s = *m_pcState;
  const int blk8 = blk8Of(blk4);
  const int first = kFirst4x4Of8x8[blk8];
  // The 8x8 flag is read at the first visit in the slice. When it is zero, all four 4x4 blocks are
  // closed here, and the later visits to them find no position to code and read no flag.
  if (!(s.block8x8[blk8] & StateCoded)) {
    bool flag = false;
    RV_CHECK(m_pcReader->readRefinementLuma8x8Flag(m_cCur, m_cBase, blk8, first, flag));
    s.block8x8[blk8] |= StateCoded;
    if (!flag) {
      for (int i = 0; i < 4; ++i) {
        RV_CHECK(xMarkBlockCoded(s.luma[first + kSub4x4[i]], 0, 15));
        s.block4x4[first + kSub4x4[i]] |= StateCoded;
      }
      return ErrOk;
    }
    s.block8x8[blk8] |= StateSignificant;
    // The header comes only after the first non-zero 8x8 flag, so a macroblock without new luma
    // never reads it from here.
    RV_CHECK(xMbHeader());
  }
  if (m_cBase.cur->transform8x8) return xLuma8x8Significance(blk8, allDone);

  uint8_t* st = s.luma[blk4];
  if (!(s.block4x4[blk4] & StateCoded)) {
    // The first 4x4 block visited reads the flags of all four, ahead of any coefficient of the 8x8
    // block.
    for (int i = 0; i < 4; ++i) {
      const int b = first + kSub4x4[i];
      if (s.block4x4[b] & StateCoded) continue;
      bool flag = false;
      RV_CHECK(m_pcReader->readRefinementLuma4x4Flag(m_cCur, m_cBase, b, flag));
      s.block4x4[b] |= StateCoded;
      if (flag)
        s.block4x4[b] |= StateSignificant;
      else
        RV_CHECK(xMarkBlockCoded(s.luma[b], 0, 15));
    }
  }
  if (m_pcReader->isRefinementBlockCoded(m_cCur, m_cBase, blk4)) {
    int p = 0;
    while (p < 16 && !uncodedNonSignificant(st[p])) ++p;
    if (p < 16) {
      bool started = anyCoded(st, 0, 15);
      uint32_t run = 0;
      RV_CHECK(m_pcReader->readRefinementLumaSignificance(m_cCur, m_cBase, ResLuma4x4, blk4, p, started, run));
      const int16_t* cur = m_cCur.cur->coeffs->lumaBlock(blk4);
      // Either the rest of the block is closed as zero (started) or run positions are coded.
      // Positions significant in the base do not use up the run: with p = 2, run = 3 and position
      // 3 significant, the loop codes 2, 4 and 5.
      for (int k = p; k < 16 && (started || run); ++k) {
        if (st[k] & StateSignificant) continue;
        RV_CHECK(xMarkCoded(st[k], !started && cur[kZigzag4x4[k]] != 0));
        if (!started) --run;
      }
    }
  }
  if (anyUncodedNonSignificant(st, 0, 15)) allDone = false;
  return ErrOk;
}

Result ProgressiveRefinementDecoder::xLumaRefinement(int blk4, int pos) {
  MbState& s = *m_pcState;
  uint8_t* st = s.luma[blk4];
  const bool t8 = m_cBase.cur->transform8x8;
  for (int k = pos; k < 16; ++k) {
    if (!significantUncoded(st[k])) {
      // Nothing is coded for the block until the slice-wide position reaches a coefficient of its
      // own that is waiting. Blocks whose positions were coded ahead by CAVLC also leave here.
      if (k == pos) return ErrOk;
      continue;
    }
    if (t8) {
      // Position in the 8x8 scan: block 13 with k = 2 gives 4 * 2 + 3 = 11.
      RV_CHECK(m_pcReader->readRefinementLuma8x8Refinement(m_cCur, m_cBase, blk8Of(blk4), 4 * k + indexIn8x8(blk4)));
    } else {
      uint32_t remaining = 0;
      // The count includes k itself. With 3, 7 and 9 waiting, CAVLC passes 3, 2 and 1 in turn.
      for (int j = k; j < 16; ++j) remaining += significantUncoded(st[j]) ? 1u : 0u;
      RV_CHECK(m_pcReader->readRefinementLumaRefinement(m_cCur, m_cBase, ResLuma4x4, blk4, k, remaining));
    }
    RV_CHECK(xMarkCoded(st[k], true));
    // CABAC refines one position per cycle; CAVLC codes the rest of the block at once.
    if (m_bCabac) break;
  }
  return ErrOk;
}

// Chroma DC presence, once per macroblock; stop: nothing of the chroma is coded.
Result ProgressiveRefinementDecoder::xChromaDcPresence(bool& stop) {
  MbState& s = *m_pcState;
  stop = false;
  if (s.word & MbDcPresenceRead) return ErrOk;
  bool flag = false;
  RV_CHECK(m_pcReader->readRefinementChromaDcPresent(m_cCur, m_cBase, flag));
  s.word |= MbDcPresenceRead;
  if (!flag) {
    stop = true;
    // This closes the AC blocks too, so the AC passes find no open position and never ask for
    // their own presence flag.
    return xMarkAllChroma();
  }
  return xChromaHeader();
}

Result ProgressiveRefinementDecoder::xChromaDcSignificance(int comp, bool& allDone) {
  MbState& s = *m_pcState;
  uint8_t* st = s.chromaDc[comp];
  int p = 0;
  while (p < 4 && !uncodedNonSignificant(st[p])) ++p;
  // Leaving allDone alone is right here: a component with no open position must not hold the phase
  // back.
  if (p == 4) return ErrOk;
  bool stop = false;
  RV_CHECK(xChromaDcPresence(stop));
  if (stop) return ErrOk;
  if (!(s.dcComp[comp] & StateCoded)) {
    bool flag = false;
    RV_CHECK(m_pcReader->readRefinementChromaDcFlag(m_cCur, m_cBase, comp, flag));
    s.dcComp[comp] |= StateCoded;
    if (!flag) return xMarkBlockCoded(st, 0, 3);
    s.dcComp[comp] |= StateSignificant;
  }
  bool started = anyCoded(st, 0, 3);
  uint32_t run = 0;
  RV_CHECK(m_pcReader->readRefinementChromaSignificance(m_cCur, m_cBase, ResChromaDc, 4 * comp, p, started, run));
  const int16_t* cur = m_cCur.cur->coeffs->chroma + 64 * comp;
  for (int k = p; k < 4 && (started || run); ++k) {
    if (st[k] & StateSignificant) continue;
    // The DC of each chroma block sits at the start of its 16 coefficients: component 1, k = 2 is
    // chroma[64 + 32].
    RV_CHECK(xMarkCoded(st[k], !started && cur[16 * k] != 0));
    if (!started) --run;
  }
  if (anyUncodedNonSignificant(st, 0, 3)) allDone = false;
  return ErrOk;
}

Result ProgressiveRefinementDecoder::xChromaAcSignificance(int blk, bool& allDone) {
  MbState& s = *m_pcState;
  uint8_t* st = s.chromaAc[blk];
  // Position 0 belongs to the DC passes.
  int p = 1;
  while (p < 16 && !uncodedNonSignificant(st[p])) ++p;
  if (p == 16) return ErrOk;
  bool stop = false;
  // An AC cycle can come before any DC cycle has reached this macroblock, so the chroma-wide flag
  // has to be settled first.
  RV_CHECK(xChromaDcPresence(stop));
  if (stop) return ErrOk;
  if (!(s.word & MbAcPresenceRead)) {
    bool flag = false;
    RV_CHECK(m_pcReader->readRefinementChromaAcPresent(m_cCur, m_cBase, flag));
    s.word |= MbAcPresenceRead;
    // One flag covers the eight blocks of both components, so all are closed together.
    if (!flag) {
      for (int b = 0; b < 8; ++b) {
        RV_CHECK(xMarkBlockCoded(s.chromaAc[b], 1, 15));
        s.acBlock[b] |= StateCoded;
      }
      return ErrOk;
    }
  }
  if (!(s.acBlock[blk] & StateCoded)) {
    bool flag = false;
    RV_CHECK(m_pcReader->readRefinementChromaAcFlag(m_cCur, m_cBase, blk, flag));
    s.acBlock[blk] |= StateCoded;
    if (!flag) return xMarkBlockCoded(st, 1, 15);
    s.acBlock[blk] |= StateSignificant;
  }
  bool started = anyCoded(st, 1, 15);
  uint32_t run = 0;
  RV_CHECK(m_pcReader->readRefinementChromaSignificance(m_cCur, m_cBase, ResChromaAc, blk, p, started, run));
  const int16_t* cur = m_cCur.cur->coeffs->chromaBlock(blk);
  for (int k = p; k < 16 && (started || run); ++k) {
    if (st[k] & StateSignificant) continue;
    RV_CHECK(xMarkCoded(st[k], !started && cur[kZigzag4x4[k]] != 0));
    if (!started) --run;
  }
  if (anyUncodedNonSignificant(st, 1, 15)) allDone = false;
  return ErrOk;
}

// blk: component (dc) or chroma block 0..7 (AC).
Result ProgressiveRefinementDecoder::xChromaRefinement(bool dc, int blk, int pos) {
  MbState& s = *m_pcState;
  // Same scheme as xLumaRefinement, with DC and AC differing in the state array, the end of the
  // scan and the block number given to the reader (0 or 4 for DC).
  uint8_t* st = dc ? s.chromaDc[blk] : s.chromaAc[blk];
  const int end = dc ? 4 : 16;
  for (int k = pos; k < end; ++k) {
    if (!significantUncoded(st[k])) {
      if (k == pos) return ErrOk;
      continue;
    }
    uint32_t remaining = 0;
    for (int j = k; j < end; ++j) remaining += significantUncoded(st[j]) ? 1u : 0u;
    RV_CHECK(m_pcReader->readRefinementChromaRefinement(m_cCur, m_cBase, dc ? ResChromaDc : ResChromaAc,
                                                        dc ? 4 * blk : blk, k, remaining));
    RV_CHECK(xMarkCoded(st[k], true));
    if (m_bCabac) break;
  }
  return ErrOk;
}

Result ProgressiveRefinementDecoder::xDecodeCycles() {
  MbSymbolReader& rd = *m_pcReader;
  RV_CHECK(rd.startSlice(*m_pcPictureHdr));
  RV_CHECK(rd.startRefinementSlice());
  RV_CHECK(rd.readRefinementChromaTables());
  RV_CHECK(rd.readRefinementCycleTables(16, 16));
  m_iQpPred = m_pcPictureHdr->sliceQp();

  int lumaPos = 0, dcPos = 0, acPos = 1;
  uint32_t chromaStart = 0;
  bool lumaDone = false, dcDone = false, acDone = false;
  const uint32_t end = m_uiFirstMb + m_uiNumMbs;
  for (uint32_t c = 0; lumaPos < 16 || dcPos < 4 || acPos < 16; ++c) {
    // Ends the loop with an error should the states ever stop making progress.
    RV_CHECK_COND(c < kMaxCycles, ErrFailed);
    const bool dcHandled = chromaDcCycle(c, chromaStart);
    const bool acHandled = chromaAcCycle(c, chromaStart);
    // A cycle that leaves out DC or AC starts with false there, since a component that was not
    // visited must not be taken as finished.
    bool lumaAll = true, dcAll = dcHandled, acAll = acHandled;
    for (uint32_t addr = m_uiFirstMb; addr < end; ++addr) {
      if (m_acStates[addr].word & MbNotRefined) continue;
      RV_CHECK(xSetMb(addr));
      for (int blk8 = 0; blk8 < 4; ++blk8) {
        for (int i = 0; i < 4; ++i) {
          const int b = kFirst4x4Of8x8[blk8] + kSub4x4[i];
          // Significance and refinement never mix within a cycle for one component: the done flags
          // change only after the last macroblock.
          if (!lumaDone)
            RV_CHECK(xLumaSignificance(b, lumaAll));
          else if (lumaPos < 16)
            RV_CHECK(xLumaRefinement(b, lumaPos));
        }
      }
      if (dcHandled) {
        for (int comp = 0; comp < 2; ++comp) {
          if (!dcDone)
            RV_CHECK(xChromaDcSignificance(comp, dcAll));
          else if (dcPos < 4)
            RV_CHECK(xChromaRefinement(true, comp, dcPos));
        }
      }
      if (acHandled) {
        for (int blk = 0; blk < 8; ++blk) {
          if (!acDone)
            RV_CHECK(xChromaAcSignificance(blk, acAll));
          else if (acPos < 16)
            RV_CHECK(xChromaRefinement(false, blk, acPos));
        }
      }
    }
    // The positions advance before the flags are updated. The cycle that finishes significance
    // therefore leaves lumaPos at 0, and refinement begins with position 0 in the next one; luma
    // takes at least 1 + 16 cycles.
    if (lumaDone) ++lumaPos;
    if (dcDone && dcHandled) ++dcPos;
    if (acDone && acHandled) ++acPos;
    // The chroma start follows the first cycle in the stream, so cycle 0 itself runs with the
    // value 0.
    if (c == 0) RV_CHECK(rd.readRefinementChromaStart(chromaStart));
    lumaDone |= lumaAll;
    dcDone |= dcAll;
    acDone |= acAll;
  }
  bool sliceEnd = false;
  RV_CHECK(rd.readRefinementSliceEnd(sliceEnd));
  // Without the end flag the slice counts as cut short: decodeSlice still merges what was read but
  // does not raise the quality level.
  if (!sliceEnd) m_bTruncated = true;
  return ErrOk;
}

}  // namespace h264
