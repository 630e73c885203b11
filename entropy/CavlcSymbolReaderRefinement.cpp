// Progressive refinement symbols of the CAVLC reader: adaptive group codes for flags and
// refinement bits, significance runs whose code parameter comes from the tables sent at the
// start of the slice.
#include <cstring>

#include "common/StdTables.h"
#include "entropy/CavlcResidual.h"
#include "entropy/CavlcSymbolReader.h"
#include "picture/MbContext.h"
#include "syntax/SliceHdr.h"

namespace h264 {

namespace {

// Chroma DC scan positions in the eight 16-coefficient chroma blocks of one component.
constexpr uint8_t kChromaDcPos[4] = {0, 16, 32, 48};
// Raster index of the top-left 4x4 block in each 8x8 block; 8x8 block 3 starts at row 2, column 2,
// which is 10.
constexpr int kFirst4x4Of8x8[4] = {0, 2, 8, 10};

// Clamps before narrowing, so 40000 becomes 32767 instead of wrapping to a negative level.
inline int16_t clip16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

}  // namespace

// Reads no bits and leaves m_cRef as it is; clearing happens at the start of the next refinement
// slice.
Result CavlcSymbolReader::finishProgressiveSlice(const SliceHdr&) { return ErrOk; }

// Forgets all flag statistics and caches, then reads the 16 luma end values from the current bit
// position. Null record pointers force the first flag call of the slice to decode afresh.
Result CavlcSymbolReader::startRefinementSlice() {
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  m_cRef.refinementFlags.reset();
  m_cRef.directions.reset();
  m_cRef.luma4x4Count[0] = m_cRef.luma4x4Count[1] = 0;
  std::memset(m_cRef.luma8x8Count, 0, sizeof(m_cRef.luma8x8Count));
  m_cRef.luma4x4Cache = m_cRef.luma4x4Valid = m_cRef.luma8x8Cache = 0;
  m_cRef.luma4x4Mb = m_cRef.luma8x8Mb = nullptr;
  std::memset(m_cRef.flags, 0, sizeof(m_cRef.flags));
  return readRefEndTable(*m_pcBitReader, m_cRef.lumaEnd, 16);
}

Result CavlcSymbolReader::readRefinementChromaTables() {
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  // Entry 0, used while a block has no new coefficient before the current position, is fixed; just
  // the other 15 are read.
  m_cRef.chromaEnd[0] = 15;
  return readRefEndTable(*m_pcBitReader, m_cRef.chromaEnd + 1, 15);
}

// Both arguments are ignored: one call fills the whole 16x16 table.
Result CavlcSymbolReader::readRefinementCycleTables(uint32_t, uint32_t) {
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  return readRefCycleTable(*m_pcBitReader, m_cRef.cycle);
}

// Reads a truncated unary code: 0 gives 1, 10 gives 2 and 11 gives 3, so start stays within 1 to
// 3.
Result CavlcSymbolReader::readRefinementChromaStart(uint32_t& start) {
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  uint32_t b1 = 0, b2 = 0;
  RV_CHECK(m_pcBitReader->readBit(b1));
  if (b1) RV_CHECK(m_pcBitReader->readBit(b2));
  start = 1 + b1 + b2;
  return ErrOk;
}

Result CavlcSymbolReader::readRefinementQpDelta(MbContext& ctx, MbContext&) {
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  int32_t delta = 0;
  RV_CHECK(m_pcBitReader->readSe(delta));
  RV_CHECK_COND(delta >= -26 && delta <= 25, ErrFailed);
  // Adding 52 keeps the dividend from going negative before the wrap: qp 50 with delta 5 gives 107
  // % 52 = 3, and qp 10 with delta -20 gives 42.
  ctx.cur->qp = static_cast<uint8_t>((ctx.cur->qp + delta + 52) % 52);
  return ErrOk;
}

Result CavlcSymbolReader::readRefinementTransformSize8x8Flag(MbContext& ctx, MbContext& base) {
  bool flag = false;
  RV_CHECK(xReadFlag(flag));
  // Both records take the flag, so that they agree on the transform size.
  ctx.cur->transform8x8 = flag;
  base.cur->transform8x8 = flag;
  return ErrOk;
}

// Decodes four flags at once at the top-left 4x4 block of an 8x8 block and answers the other three
// from the cache. The top-left block must therefore be asked for first, or the call fails.
Result CavlcSymbolReader::readRefinementLuma4x4Flag(MbContext&, MbContext& base, int blk4, bool& flag) {
  RV_CHECK_COND(m_pcBitReader != nullptr && blk4 >= 0 && blk4 < 16, ErrFailed);
  RefinementState& s = m_cRef;
  // Maps raster 4x4 to 8x8 index: block 6 gives 0 * 2 + 1 = 1, block 13 gives 1 * 2 + 0 = 2.
  const int blk8 = (blk4 >> 3) * 2 + ((blk4 & 3) >> 1);
  if (blk4 == kFirst4x4Of8x8[blk8]) {
    const uint32_t c0 = s.luma4x4Count[0], c1 = s.luma4x4Count[1];
    const uint32_t big = c0 > c1 ? c0 : c1, small = c0 > c1 ? c1 : c0;
    uint32_t bits = 0;
    // Plain bits serve while neither flag value is at least twice as frequent as the other. With
    // both counts at 0 the test is false, so a slice starts with the group code.
    if (big < 2 * small)
      RV_CHECK(m_pcBitReader->readBits(bits, 4));
    else
      RV_CHECK(readRefGroupCode(*m_pcBitReader, kRefGroup4Codes, 16, bits));
    // Flips the group when ones have been more frequent. With counts 3 and 10 the group code is
    // used, and a decoded 0001 becomes 1110: the first three blocks are flagged, the fourth is
    // not.
    if (c0 < c1) bits ^= 15;
    // Another macroblock makes the cached bits stale; clearing the valid mask is enough, as no bit
    // is used without it.
    if (s.luma4x4Mb != base.cur) {
      s.luma4x4Mb = base.cur;
      s.luma4x4Valid = 0;
    }
    static constexpr int kOrder[4] = {0, 1, 4, 5};
    for (int i = 0; i < 4; ++i) {
      const uint32_t f = (bits >> (3 - i)) & 1;
      const int b = blk4 + kOrder[i];
      s.luma4x4Cache = (s.luma4x4Cache & ~(1u << b)) | (f << b);
      // Only sets bits, so a block marked earlier stays marked even if its new flag is 0.
      base.cur->codedFlags |= f << b;
      ++s.luma4x4Count[f];
    }
    if (s.luma4x4Count[0] + s.luma4x4Count[1] > 512) s.luma4x4Count[0] >>= 2;
    s.luma4x4Valid |= 1u << blk8;
  } else {
    // The other three come from the decoding at the top-left block.
    RV_CHECK_COND(s.luma4x4Mb == base.cur && ((s.luma4x4Valid >> blk8) & 1), ErrFailed);
  }
  // Taken from the cache and not from codedFlags, where a bit may have been set earlier.
  flag = (s.luma4x4Cache >> blk4) & 1;
  return ErrOk;
}

Result CavlcSymbolReader::readRefinementLuma8x8Flag(MbContext&, MbContext& base, int blk8, int, bool& flag) {
  RV_CHECK_COND(m_pcBitReader != nullptr && blk8 >= 0 && blk8 < 4, ErrFailed);
  RefinementState& s = m_cRef;
  if (s.luma8x8Mb != base.cur) {
    // All four at the first 8x8 block of the macroblock, grouped by the base pattern bit.
    const uint32_t cbp = base.cur->lumaCbp();
    uint32_t result = 0;
    // Blocks are grouped by the pattern as it was on entry. With cbp 0101, group 0 holds blocks 1
    // and 3 and group 1 holds blocks 0 and 2, and each group reads its own bits.
    for (uint32_t g = 0; g < 2; ++g) {
      int members[4];
      int n = 0;
      for (int k = 0; k < 4; ++k)
        if (((cbp >> k) & 1) == g) members[n++] = k;
      if (!n) continue;
      const uint32_t s0 = s.luma8x8Count[g][0], s1 = s.luma8x8Count[g][1];
      const bool invert = s1 >= s0;
      const uint32_t big = invert ? s1 : s0, small = invert ? s0 : s1;
      // One or two flags are sent as plain bits. Three or four use a group code once one value is
      // at least twice as frequent as the other, as with counts 8 and 3.
      const int mode = n <= 2 ? 0 : big >= 2 * small ? (n == 3 ? 1 : 2) : 0;
      uint32_t bits = 0;
      if (mode == 0)
        RV_CHECK(m_pcBitReader->readBits(bits, static_cast<uint32_t>(n)));
      else if (mode == 1)
        RV_CHECK(readRefGroupCode(*m_pcBitReader, kRefGroup3Codes, 8, bits));
      else
        RV_CHECK(readRefGroupCode(*m_pcBitReader, kRefGroup4Codes, 16, bits));
      if (invert) bits ^= (1u << n) - 1;
      for (int i = 0; i < n; ++i) {
        // The first member has the highest bit: a final value of 10 for members 1 and 3 flags
        // block 1 alone.
        const uint32_t f = (bits >> (n - 1 - i)) & 1;
        result |= f << members[i];
        ++s.luma8x8Count[g][f];
      }
    }
    // New bits are merged into the old pattern, so no luma block loses its mark, and the chroma
    // part is kept.
    base.cur->setCbp(base.cur->lumaCbp() | result, base.cur->chromaCbp());
    s.luma8x8Cache = result;
    // Set last, so a failed read in either group does not leave a cache that looks valid.
    s.luma8x8Mb = base.cur;
  }
  flag = (s.luma8x8Cache >> blk8) & 1;
  return ErrOk;
}

Result CavlcSymbolReader::readRefinementChromaDcFlag(MbContext&, MbContext& base, int comp, bool& flag) {
  // The index is tested before reading, so a bad one consumes no bits.
  RV_CHECK_COND(comp == 0 || comp == 1, ErrFailed);
  RV_CHECK(xReadFlag(flag));
  if (flag) base.cur->codedFlags |= 1u << (CodedFlagChromaDc0 + comp);
  return ErrOk;
}

Result CavlcSymbolReader::readRefinementChromaAcFlag(MbContext&, MbContext& base, int blk, bool& flag) {
  RV_CHECK_COND(blk >= 0 && blk < 8, ErrFailed);
  RV_CHECK(xReadFlag(flag));
  // A flag of 0 leaves the earlier mark in place, as for DC.
  if (flag) base.cur->codedFlags |= 1u << (CodedFlagChromaAc0 + blk);
  return ErrOk;
}

// The chroma pattern only grows: DC present makes it at least 1, AC present 2.
Result CavlcSymbolReader::readRefinementChromaDcPresent(MbContext& ctx, MbContext& base, bool& flag) {
  RV_CHECK(xReadFlag(flag));
  if (flag) {
    // The test keeps a pattern of 2 from dropping to 1 and losing its AC mark.
    for (MbRecord* r : {ctx.cur, base.cur})
      if (r->chromaCbp() < 1) r->setCbp(r->lumaCbp(), 1);
  }
  return ErrOk;
}

Result CavlcSymbolReader::readRefinementChromaAcPresent(MbContext& ctx, MbContext& base, bool& flag) {
  RV_CHECK(xReadFlag(flag));
  if (flag) {
    // No test is needed here, since 2 is the highest chroma pattern.
    for (MbRecord* r : {ctx.cur, base.cur}) r->setCbp(r->lumaCbp(), 2);
  }
  return ErrOk;
}

Result CavlcSymbolReader::readRefinementSliceEnd(bool& end) {
  // Consumes no bits and gives the same answer at each call.
  end = true;
  return ErrOk;
}

// Raises some new levels of a block above 1 in three steps: value yields a count and a maximum,
// bits then select which levels are raised, and unary codes give their magnitudes. Fails if the
// block has no new level, which also keeps the divisions below from dividing by 0.
Result CavlcSymbolReader::xMagnitudes(int16_t* cur, const int16_t* base, const uint8_t* pos, int f, int e,
                                      uint32_t value) {
  int list[16];
  int n = 0;
  for (int k = f; k < e; ++k)
    if (!base[pos[k]] && cur[pos[k]]) list[n++] = k;
  RV_CHECK_COND(n > 0, ErrFailed);
  const uint32_t un = static_cast<uint32_t>(n);
  uint32_t big, top;
  // Small values pair each count with a maximum of 2 or 3, larger ones go on from 4. With three
  // new levels, value 3 gives big 2 and top 3, while value 7 gives 7 % 3 + 1 = 2 and 7 / 3 + 2 =
  // 4.
  if (value < 2 * un) {
    big = (value >> 1) + 1;
    top = (value & 1) + 2;
  } else {
    big = value % un + 1;
    top = value / un + 2;
  }
  // A larger maximum would not fit the 16-bit levels.
  RV_CHECK_COND(top <= 32767, ErrFailed);
  int marked[16];
  uint32_t m = 0;
  for (uint32_t c = 0; c < un && m < big; ++c) {
    bool mark = true;
    // Once the candidates left are exactly as many as still needed, all are marked without a bit.
    // With three candidates and big 2, a first bit of 0 implies the other two.
    if (c + (big - m) != un) {
      uint32_t bit = 0;
      RV_CHECK(m_pcBitReader->readBit(bit));
      mark = bit != 0;
    }
    if (mark) marked[m++] = list[c];
  }
  uint32_t magnitude[16];
  bool sawTop = false;
  uint32_t i = 0;
  for (; i < m; ++i) {
    // Some level must reach top, so if none has yet, the last one is known without reading.
    if (!sawTop && m - i == 1) break;
    // Truncated unary: a magnitude never exceeds top.
    uint32_t ones = 0;
    // With top 4, bits 10 give magnitude 3, and 11 gives 4 with no closing 0. With top 2 nothing
    // is read.
    while (ones < top - 2) {
      uint32_t bit = 0;
      RV_CHECK(m_pcBitReader->readBit(bit));
      if (!bit) break;
      ++ones;
    }
    magnitude[i] = 2 + ones;
    sawTop |= magnitude[i] == top;
  }
  for (; i < m; ++i) magnitude[i] = top;
  // Written only once every bit is read, so a cut leaves the levels as they were.
  for (uint32_t j = 0; j < m; ++j) {
    // The sign was stored with the level when it was found; only the magnitude changes.
    int16_t& c = cur[pos[marked[j]]];
    c = static_cast<int16_t>(c < 0 ? -static_cast<int32_t>(magnitude[j]) : static_cast<int32_t>(magnitude[j]));
  }
  return ErrOk;
}

// Decodes one symbol from scan position p, which must be zero in base: either the end of the block
// or a run of zeros up to the next new coefficient. Positions with a nonzero base level are
// stepped over, as xRefinement handles them.
Result CavlcSymbolReader::xSignificanceRun(int16_t* cur, const int16_t* base, const uint8_t* pos, int f, int e,
                                           int p, const int32_t* endTable, bool& started, uint32_t& run) {
  RV_CHECK_COND(m_pcBitReader != nullptr && p >= f && p < e && !base[pos[p]], ErrFailed);
  BitReader& br = *m_pcBitReader;
  int lastBase = 0;
  for (int k = f; k < e; ++k)
    if (base[pos[k]]) lastBase = k;
  // Stored as one past the position, so 0 can mean none. It cannot exceed p and thus stays inside
  // the 16-entry tables.
  int lastNew = 0;
  for (int k = f; k < p; ++k)
    if (!base[pos[k]] && cur[pos[k]]) lastNew = k + 1;
  const int32_t cutoff = m_cRef.cycle[lastNew][lastBase];
  RV_CHECK_COND(cutoff >= 0, ErrFailed);
  uint32_t v = 0;
  RV_CHECK(readRefCodeB(br, static_cast<uint32_t>(cutoff), v));
  const bool wasStarted = started;
  const int64_t eob = endTable[lastNew];
  run = 0;
  if (started) {
    // One more than the base-zero positions left, which puts it above any run that fits even after
    // the shift for the end symbol.
    uint32_t r = 1;
    for (int k = p; k < e; ++k)
      if (!base[pos[k]]) ++r;
    // Ends the block and carries the magnitude value too. With 12 base-zero positions left r is
    // 13, so v = 15 passes on 1, which means one level raised to 3.
    if (v > r) {
      RV_CHECK(xMagnitudes(cur, base, pos, f, e, v - r - 1));
      return ErrOk;
    }
    // Either value ends the block with its new levels left at 1 or -1.
    if (v == eob || v == r) return ErrOk;
    started = false;
  }
  uint32_t z = v;
  // The end symbol takes one number out of the run codes, so runs above it shift down. With eob 2,
  // v = 1 means one zero and v = 3 means two.
  if (wasStarted && v > eob) --z;
  run = 1;
  int q = p;
  for (; z; --z) {
    // Base-nonzero positions are passed without being counted. From p = 4 with a base level at 5,
    // one zero leads to position 6 and run 2.
    do {
      ++q;
    } while (q < e && base[pos[q]]);
    // A run beyond the block's last position is corrupt data.
    RV_CHECK_COND(q < e, ErrFailed);
    ++run;
  }
  uint32_t sign = 0;
  RV_CHECK(br.readBit(sign));
  // Stored before any magnitudes are read, because xMagnitudes finds the new levels by their
  // nonzero value in cur.
  cur[pos[q]] = static_cast<int16_t>(sign ? -1 : 1);
  bool zeroAfter = false;
  for (int k = q + 1; k < e && !zeroAfter; ++k) zeroAfter = !base[pos[k]];
  // With no base-zero position left there will be no later call to carry an end symbol, so the
  // magnitudes follow at once; 0 means that all levels stay at 1 or -1.
  if (!zeroAfter) {
    uint32_t l = 0;
    RV_CHECK(readRefCodeB(br, static_cast<uint32_t>(cutoff), l));
    if (l > 0) RV_CHECK(xMagnitudes(cur, base, pos, f, e, l - 1));
  }
  return ErrOk;
}

// Collects one flag per refined position and touches cur only at the last one. The flags are
// shared by all blocks, so one block has to be finished before the next begins.
Result CavlcSymbolReader::xRefinement(int16_t* cur, const int16_t* base, const uint8_t* pos, int size, int q,
                                      uint32_t remaining) {
  RV_CHECK_COND(m_pcBitReader != nullptr && q >= 0 && q < size && base[pos[q]] && remaining >= 1, ErrFailed);
  uint32_t sym = 0;
  RV_CHECK(m_cRef.refinementFlags.next(*m_pcBitReader, remaining, sym));
  m_cRef.flags[q] = static_cast<uint8_t>(sym);
  if (remaining != 1) return ErrOk;
  // Last refinement of the block: the directions of the flagged positions.
  int flagged[16];
  uint32_t u = 0;
  for (int k = 0; k < size; ++k)
    if (m_cRef.flags[k]) flagged[u++] = k;
  int16_t value[16];
  // Directions go to a local array first, so a failed read leaves cur as it was.
  for (uint32_t i = 0; i < u; ++i) {
    uint32_t d = 0;
    RV_CHECK(m_cRef.directions.next(*m_pcBitReader, u - i, d));
    const bool negative = base[pos[flagged[i]]] < 0;
    // Direction 0 repeats the sign of the base level and 1 opposes it: base -3 gives -1 for 0 and
    // 1 for 1.
    value[i] = static_cast<int16_t>((d == 1) == negative ? 1 : -1);
  }
  for (uint32_t i = 0; i < u; ++i) cur[pos[flagged[i]]] = value[i];
  // Leftover flags would count as flagged positions in the next block.
  std::memset(m_cRef.flags, 0, sizeof(m_cRef.flags));
  return ErrOk;
}

Result CavlcSymbolReader::readRefinementLumaSignificance(MbContext& ctx, MbContext& base, int kind, int blk4,
                                                         int startPos, bool& started, uint32_t& run) {
  RV_CHECK_COND(kind == ResLuma4x4 && blk4 >= 0 && blk4 < 16, ErrFailed);
  return xSignificanceRun(ctx.cur->coeffs->lumaBlock(blk4), base.cur->coeffs->lumaBlock(blk4), kZigzag4x4, 0, 16,
                          startPos, m_cRef.lumaEnd, started, run);
}

Result CavlcSymbolReader::readRefinementLumaRefinement(MbContext& ctx, MbContext& base, int kind, int blk4,
                                                       int scanPos, uint32_t remaining) {
  RV_CHECK_COND(kind == ResLuma4x4 && blk4 >= 0 && blk4 < 16, ErrFailed);
  return xRefinement(ctx.cur->coeffs->lumaBlock(blk4), base.cur->coeffs->lumaBlock(blk4), kZigzag4x4, 16, scanPos,
                     remaining);
}

Result CavlcSymbolReader::readRefinementChromaSignificance(MbContext& ctx, MbContext& base, int kind, int blk,
                                                           int startPos, bool& started, uint32_t& run) {
  RV_CHECK_COND(blk >= 0 && blk < 8, ErrFailed);
  if (kind == ResChromaDc) {
    // DC levels of a component are addressed from its first block, so only 0 and 4 are valid.
    RV_CHECK_COND((blk & 3) == 0, ErrFailed);
    return xSignificanceRun(ctx.cur->coeffs->chromaBlock(blk), base.cur->coeffs->chromaBlock(blk), kChromaDcPos, 0, 4,
                            startPos, m_cRef.chromaEnd, started, run);
  }
  RV_CHECK_COND(kind == ResChromaAc, ErrFailed);
  // AC starts at scan position 1, because position 0 belongs to the DC pass.
  return xSignificanceRun(ctx.cur->coeffs->chromaBlock(blk), base.cur->coeffs->chromaBlock(blk), kZigzag4x4, 1, 16,
                          startPos, m_cRef.chromaEnd, started, run);
}

Result CavlcSymbolReader::readRefinementChromaRefinement(MbContext& ctx, MbContext& base, int kind, int blk,
                                                         int scanPos, uint32_t remaining) {
  RV_CHECK_COND(blk >= 0 && blk < 8, ErrFailed);
  if (kind == ResChromaDc) {
    RV_CHECK_COND((blk & 3) == 0, ErrFailed);
    return xRefinement(ctx.cur->coeffs->chromaBlock(blk), base.cur->coeffs->chromaBlock(blk), kChromaDcPos, 4, scanPos,
                       remaining);
  }
  // Position 0 is refused, so its flag stays clear although xRefinement scans from 0.
  RV_CHECK_COND(kind == ResChromaAc && scanPos >= 1, ErrFailed);
  return xRefinement(ctx.cur->coeffs->chromaBlock(blk), base.cur->coeffs->chromaBlock(blk), kZigzag4x4, 16, scanPos,
                     remaining);
}

Result CavlcSymbolReader::readRefinementLuma8x8Significance(MbContext& ctx, MbContext& base, int blk8, int scanPos,
                                                            bool& started) {
  RV_CHECK_COND(m_pcBitReader != nullptr && blk8 >= 0 && blk8 < 4 && scanPos >= 0 && scanPos < 64, ErrFailed);
  const int at = 64 * blk8 + kZigzag8x8[scanPos];
  RV_CHECK_COND(!base.cur->coeffs->luma[at], ErrFailed);
  // The mask 0x33 covers bits 0, 1, 4 and 5, the four 4x4 blocks of an 8x8 block; for block 3 it
  // lands on 10, 11, 14 and 15. They are marked even if no new level follows.
  base.cur->codedFlags |= 0x33u << kFirst4x4Of8x8[blk8];
  uint32_t bit = 0;
  if (started) {
    // While started is set, a 1 ends the block and leaves it set; a 0 clears it, and the
    // significance bit follows.
    RV_CHECK(m_pcBitReader->readBit(bit));
    if (bit) return ErrOk;
    started = false;
  }
  RV_CHECK(m_pcBitReader->readBit(bit));
  if (!bit) return ErrOk;
  int32_t code = 0;
  RV_CHECK(cavlcReadLevelCode(*m_pcBitReader, 0, code));
  // Even codes are positive and odd ones negative: 0, 1, 2, 3 give 1, -1, 2, -2. No code gives
  // zero.
  const int32_t level = (code & 1) ? -((code + 1) >> 1) : (code + 2) >> 1;
  ctx.cur->coeffs->luma[at] = clip16(level);
  return ErrOk;
}

Result CavlcSymbolReader::readRefinementLuma8x8Refinement(MbContext& ctx, MbContext& base, int blk8, int scanPos) {
  RV_CHECK_COND(m_pcBitReader != nullptr && blk8 >= 0 && blk8 < 4 && scanPos >= 0 && scanPos < 64, ErrFailed);
  const int16_t* b = base.cur->coeffs->luma + 64 * blk8;
  RV_CHECK_COND(b[kZigzag8x8[scanPos]] != 0, ErrFailed);
  int first = 0;
  while (!b[kZigzag8x8[first]]) ++first;
  // The call for the first nonzero base position reads the bits for the whole block; calls for
  // later positions return without reading.
  if (scanPos != first) return ErrOk;
  int positions[64];
  int n = 0;
  for (int k = 0; k < 64; ++k)
    if (b[kZigzag8x8[k]]) positions[n++] = k;
  uint8_t bits[64];
  int done = 0;
  // Bits come in coded groups of three, and the one or two left over are plain. Eight positions
  // take two groups and two single bits.
  while (n - done >= 3) {
    uint32_t g = 0;
    RV_CHECK(readRefGroupCode(*m_pcBitReader, kRef8x8GroupCodes, 8, g));
    for (int i = 0; i < 3; ++i) bits[done++] = static_cast<uint8_t>((g >> (2 - i)) & 1);
  }
  while (done < n) {
    uint32_t bit = 0;
    RV_CHECK(m_pcBitReader->readBit(bit));
    bits[done++] = static_cast<uint8_t>(bit);
  }
  int16_t* c = ctx.cur->coeffs->luma + 64 * blk8;
  for (int i = 0; i < n; ++i) c[kZigzag8x8[positions[i]]] = bits[i];
  return ErrOk;
}

// An index out of range counts as not coded. The bits include those set by the flag methods above
// during refinement.
bool CavlcSymbolReader::isRefinementBlockCoded(MbContext&, MbContext& base, int blk4) {
  return blk4 >= 0 && blk4 < 16 && ((base.cur->codedFlags >> blk4) & 1);
}

}  // namespace h264
