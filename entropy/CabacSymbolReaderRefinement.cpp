// Progressive refinement symbols of the CABAC reader. They reuse the residual context sets of
// frame macroblocks, the coded block pattern and flag contexts (with the neighbours of the
// macroblock being refined) and the refinement set. Running out of data throws ReadStop to the
// refinement decoder, which ends its slice there.
#include "common/StdTables.h"
#include "entropy/CabacSymbolReader.h"
#include "picture/MbContext.h"
#include "syntax/SliceHdr.h"

namespace h264 {

namespace {

// Coefficient index of each chroma DC scan position. The four DC values sit in coefficient 0 of
// consecutive 16-coefficient blocks, hence the step of 16.
constexpr uint8_t kChromaDcPos[4] = {0, 16, 32, 48};
// Raster index of the top-left 4x4 block of each 8x8 block. With 0x33 shifted by it, blk8 3 covers
// bits 10, 11, 14 and 15.
constexpr int kFirst4x4Of8x8[4] = {0, 2, 8, 10};

inline uint32_t lumaCbpOf(const MbRecord* r) {
  // The Intra16x16 mode itself carries the pattern: offsets of 12 and above mean all four 8x8
  // blocks are coded, lower ones none. Offset 17 gives 15.
  if (isIntra16x16Mode(r->mode)) return r->mode - MbIntra16x16 >= 12 ? 15u : 0u;
  return r->lumaCbp();
}
inline uint32_t chromaCbpOf(const MbRecord* r) {
  // Each group of four Intra16x16 modes shares one chroma pattern, cycling through 0, 1, 2. Offset
  // 17 gives (17 >> 2) % 3 = 1.
  if (isIntra16x16Mode(r->mode)) return static_cast<uint32_t>(((r->mode - MbIntra16x16) >> 2) % 3);
  return r->chromaCbp();
}
// coded_block_flag condition of a neighbouring macroblock's block (as for residual blocks).
inline uint32_t cbfCond(const MbContext& ctx, const MbRecord* r, uint32_t bit) {
  // An unavailable neighbour takes its value from the current macroblock's type: 1 for intra, 0
  // for inter. Callers here pass the base context, so the base macroblock decides.
  if (!ctx.isAvailable(r)) return ctx.cur->isIntra() ? 1u : 0u;
  if (r->mode == MbIntraPcm) return 1u;
  return (r->codedFlags >> bit) & 1u;
}
// Chroma pattern of a neighbour for the chroma bins: I_PCM counts as 2, unavailable as 0.
inline uint32_t chromaCond(const MbContext& ctx, const MbRecord* r) {
  if (!ctx.isAvailable(r)) return 0;
  return r->mode == MbIntraPcm ? 2u : chromaCbpOf(r);
}

}  // namespace

Result CabacSymbolReader::finishProgressiveSlice(const SliceHdr&) { return ErrOk; }

Result CabacSymbolReader::startRefinementSlice() {
  // From here on xOnStop rethrows ReadStop, so the guarded reads below end in an exception instead
  // of ErrEndOfBuffer when the payload runs out.
  m_bRefinementSlice = true;
  return ErrOk;
}
// CABAC adapts its contexts while decoding, so there are no tables to read: both calls succeed
// without consuming any bits.
Result CabacSymbolReader::readRefinementChromaTables() { return ErrOk; }
Result CabacSymbolReader::readRefinementCycleTables(uint32_t, uint32_t) { return ErrOk; }

bool CabacSymbolReader::isRefinementBlockCoded(MbContext&, MbContext& base, int blk4) {
  // Reads no bins. An index outside 0..15 counts as not coded. The bits tested include those that
  // the luma flag and 8x8 significance reads below have added to the base record.
  return blk4 >= 0 && blk4 < 16 && ((base.cur->codedFlags >> blk4) & 1);
}

Result CabacSymbolReader::readRefinementChromaStart(uint32_t& start) {
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    // Truncated unary in bypass bins: 0 gives 1, 10 gives 2 and 11 gives 3. The result is assigned
    // only after the last bin, so running out of data leaves start unchanged.
    uint32_t s = 1 + e.bypass();
    if (s == 2) s += e.bypass();
    start = s;
    return ErrOk;
  });
}

// mb_qp_delta with model 0 for the first bin always; the context of the next ordinary mb_qp_delta
// is left alone.
Result CabacSymbolReader::readRefinementQpDelta(MbContext& ctx, MbContext&) {
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    // Unary count k: bin 0 uses model 0, bin 1 model 2 and all later bins model 3.
    CabacContextModel* models = m_cSets.m_cQpDelta.row(0);
    uint32_t k = 0;
    if (e.decision(models[0])) {
      k = 1;
      CabacContextModel* m = &models[2];
      while (e.decision(*m)) {
        // Bounds the unary run, so corrupt data cannot keep the loop going: a 53rd one bin fails
        // the read.
        RV_CHECK_COND(++k <= 52, ErrFailed);
        m = &models[3];
      }
    }
    // Odd counts are positive and even ones negative: k = 1, 2, 3, 4 give +1, -1, +2, -2. k = 51
    // would be +26 and is rejected below, while k = 52 gives the permitted -26.
    const int32_t delta = (k & 1) ? static_cast<int32_t>((k + 1) >> 1) : -static_cast<int32_t>(k >> 1);
    RV_CHECK_COND(delta >= -26 && delta <= 25, ErrFailed);
    // Wraps modulo 52. Adding 52 first keeps the dividend from going negative: qp 3 with delta -5
    // gives 50 % 52 = 50.
    ctx.cur->qp = static_cast<uint8_t>((ctx.cur->qp + delta + 52) % 52);
    return ErrOk;
  });
}

Result CabacSymbolReader::readRefinementTransformSize8x8Flag(MbContext& ctx, MbContext& base) {
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    // ctxIdxInc is the number of available neighbours, left and above, that use the 8x8 transform,
    // so 0 to 2.
    const uint32_t inc = (base.isAvailable(base.left) && base.left->transform8x8 ? 1u : 0u) +
                         (base.isAvailable(base.above) && base.above->transform8x8 ? 1u : 0u);
    const bool flag = e.decision(m_cSets.m_cTransformSize.at(0, inc)) != 0;
    ctx.cur->transform8x8 = flag;
    // The base record is updated too, because following macroblocks form their context from the
    // base neighbours read above.
    base.cur->transform8x8 = flag;
    return ErrOk;
  });
}

Result CabacSymbolReader::readRefinementLuma4x4Flag(MbContext&, MbContext& base, int blk4, bool& flag) {
  RV_CHECK_COND(blk4 >= 0 && blk4 < 16, ErrFailed);
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    MbRecord& mb = *base.cur;
    // Blocks are in raster order. Block 5 looks at bits 4 and 1 of its own macroblock; block 0
    // looks at bit 3 of the left macroblock and bit 12 of the one above.
    const uint32_t ca = (blk4 & 3) ? (mb.codedFlags >> (blk4 - 1)) & 1u
                                   : cbfCond(base, base.left, static_cast<uint32_t>(blk4 + 3));
    const uint32_t cb = blk4 > 3 ? (mb.codedFlags >> (blk4 - 4)) & 1u
                                 : cbfCond(base, base.above, static_cast<uint32_t>(blk4 + 12));
    flag = e.decision(m_cSets.m_cCodedBlockFlag.at(kCabacCatLuma4x4, ca + 2 * cb)) != 0;
    // Flags are only added: a decoded 0 leaves a bit that the base had already set. Later blocks
    // and macroblocks then see the union of both.
    if (flag) mb.codedFlags |= 1u << blk4;
    return ErrOk;
  });
}

Result CabacSymbolReader::readRefinementChromaDcFlag(MbContext&, MbContext& base, int comp, bool& flag) {
  RV_CHECK_COND(comp == 0 || comp == 1, ErrFailed);
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    // There is one DC flag per component and macroblock, so both neighbours lie in other
    // macroblocks.
    const uint32_t bit = CodedFlagChromaDc0 + static_cast<uint32_t>(comp);
    const uint32_t inc = cbfCond(base, base.left, bit) + 2 * cbfCond(base, base.above, bit);
    flag = e.decision(m_cSets.m_cCodedBlockFlag.at(kCabacCatChromaDc, inc)) != 0;
    if (flag) base.cur->codedFlags |= 1u << bit;
    return ErrOk;
  });
}

Result CabacSymbolReader::readRefinementChromaAcFlag(MbContext&, MbContext& base, int blk, bool& flag) {
  RV_CHECK_COND(blk >= 0 && blk < 8, ErrFailed);
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    MbRecord& mb = *base.cur;
    const uint32_t b = static_cast<uint32_t>(blk & 3);
    // Each component has four AC flags in a 2x2 layout. For blk 6, the second component's b = 2,
    // the left neighbour is flag 3 of the left macroblock and the upper one is flag 0 of this
    // macroblock.
    const uint32_t first = CodedFlagChromaAc0 + 4 * static_cast<uint32_t>(blk >> 2);
    const uint32_t ca = (b & 1) ? (mb.codedFlags >> (first + b - 1)) & 1u : cbfCond(base, base.left, first + b + 1);
    const uint32_t cb = b > 1 ? (mb.codedFlags >> (first + b - 2)) & 1u : cbfCond(base, base.above, first + b + 2);
    flag = e.decision(m_cSets.m_cCodedBlockFlag.at(kCabacCatChromaAc, ca + 2 * cb)) != 0;
    if (flag) mb.codedFlags |= 1u << (first + b);
    return ErrOk;
  });
}

// The chroma pattern only grows: DC present makes it at least 1, AC present 2.
Result CabacSymbolReader::readRefinementChromaDcPresent(MbContext&, MbContext& base, bool& flag) {
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    const uint32_t cl = chromaCond(base, base.left), ct = chromaCond(base, base.above);
    // Any chroma pattern above 0 in a neighbour counts here, whereas the AC bin below counts only
    // pattern 2. With left 2 and above 1 the increment is 3 here and 1 there.
    flag = e.decision(m_cSets.m_cCbp.at(1, (cl ? 1u : 0u) + (ct ? 2u : 0u))) != 0;
    MbRecord& mb = *base.cur;
    // The test keeps a base pattern of 2 from being lowered to 1.
    if (flag && mb.chromaCbp() < 1) mb.setCbp(mb.lumaCbp(), 1);
    return ErrOk;
  });
}

Result CabacSymbolReader::readRefinementChromaAcPresent(MbContext&, MbContext& base, bool& flag) {
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    const uint32_t cl = chromaCond(base, base.left), ct = chromaCond(base, base.above);
    flag = e.decision(m_cSets.m_cCbp.at(2, (cl == 2 ? 1u : 0u) + (ct == 2 ? 2u : 0u))) != 0;
    MbRecord& mb = *base.cur;
    if (flag) mb.setCbp(mb.lumaCbp(), 2);
    return ErrOk;
  });
}

// Luma bin of coded_block_pattern for one 8x8 block (9.3.3.1.1.4): a neighbouring 8x8 block
// counts when it is available, not I_PCM and has its bit clear; inside the macroblock the bits
// stand as the base and the flags decoded so far left them.
Result CabacSymbolReader::readRefinementLuma8x8Flag(MbContext&, MbContext& base, int blk8, int, bool& flag) {
  RV_CHECK_COND(blk8 >= 0 && blk8 < 4, ErrFailed);
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    MbRecord& mb = *base.cur;
    auto bitOf = [&](const MbRecord* r, int b8) -> uint32_t {
      // Tested first, so that the blocks of this macroblock skip the availability and I_PCM rules
      // meant for neighbours.
      if (r == base.cur) return (lumaCbpOf(r) >> b8) & 1u;
      if (!base.isAvailable(r) || r->mode == MbIntraPcm) return 1u;
      return (lumaCbpOf(r) >> b8) & 1u;
    };
    // Block 0 uses block 1 of the left macroblock and block 2 of the one above; block 3 uses
    // blocks 2 and 1 of its own.
    const uint32_t a = (blk8 & 1) ? bitOf(&mb, blk8 - 1) : bitOf(base.left, blk8 + 1);
    const uint32_t b = blk8 > 1 ? bitOf(&mb, blk8 - 2) : bitOf(base.above, blk8 + 2);
    // The increments count clear bits, hence the inversion. The 1 returned for unavailable and
    // I_PCM neighbours therefore adds nothing.
    flag = e.decision(m_cSets.m_cCbp.at(0, (a ^ 1) + 2 * (b ^ 1))) != 0;
    if (flag) mb.setCbp(mb.lumaCbp() | (1u << blk8), mb.chromaCbp());
    return ErrOk;
  });
}

Result CabacSymbolReader::readRefinementSliceEnd(bool& end) {
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    // The terminating bin uses no adaptive context. Reaching the end is reported through end, and
    // the result is still ErrOk.
    end = e.terminate() != 0;
    return ErrOk;
  });
}

// Refinement symbol at one position: 0, or +-1 towards or away from the base coefficient's sign.
Result CabacSymbolReader::xRefinementSymbol(int16_t& cur, int16_t base) {
  // Only positions where the base is non-zero carry a refinement symbol; zero positions belong to
  // the significance reads.
  RV_CHECK_COND(base != 0, ErrFailed);
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    int16_t v = 0;
    if (e.decision(m_cSets.m_cRefinement.at(0, 0))) {
      const uint32_t d = e.decision(m_cSets.m_cRefinement.at(0, 1));
      // d = 0 moves away from zero and d = 1 towards it: base 5 with d = 0 gives +1, base -5 gives
      // -1 with d = 0 and +1 with d = 1.
      v = static_cast<int16_t>((d == 1) == (base < 0) ? 1 : -1);
    }
    cur = v;
    return ErrOk;
  });
}

// Sign and magnitude of a new coefficient: first-bin model 1, further bins with model 0.
Result CabacSymbolReader::xNewLevel(CabaDecoder::Local& e, uint32_t cat, int16_t& out) {
  // The sign comes before the magnitude here, the reverse of the order in ordinary residual
  // blocks, so these two reads must not be swapped.
  const uint32_t sign = e.bypass();
  int32_t level = 1;
  if (e.decision(m_cSets.m_cLevelFirst.at(cat, 1))) {
    uint32_t rest = 0;
    // The limit keeps the level at or below 2 + 32765 = 32767, which fits int16_t with either
    // sign.
    RV_CHECK_COND(e.levelRest(m_cSets.m_cLevelOther.at(cat, 0), rest) && rest <= 32765, ErrFailed);
    level = 2 + static_cast<int32_t>(rest);
  }
  out = static_cast<int16_t>(sign ? -level : level);
  return ErrOk;
}

// Contexts by levelListIdx (scan position - f), as in the residual blocks of the category: the
// chroma AC rows start at position 1.
Result CabacSymbolReader::xSignificanceRun(int16_t* cur, const int16_t* base, const uint8_t* pos, uint32_t cat,
                                           int f, int e, int p, bool& started, uint32_t& run) {
  // The run must start inside the block at a position whose base coefficient is zero.
  RV_CHECK_COND(p >= f && p < e && !base[pos[p]], ErrFailed);
  return xGuard([&](CabaDecoder::Local& eng) -> Result {
    run = 0;
    if (started) {
      RV_CHECK_COND(p > f, ErrFailed);
      // started asks for an end-of-block flag first, with the context of the position before p. If
      // it is set, the call returns with run 0, started still true and no coefficient written.
      if (eng.decision(m_cSets.m_cLastFrame.at(cat, static_cast<uint32_t>(p - 1 - f)))) return ErrOk;
      started = false;
    }
    int i = p;
    for (;;) {
      // run counts the zero-base positions visited, including the one that receives the level.
      // From p = 2 with a base coefficient at 3, a 0 at position 2 and a 1 at position 4 give run
      // 2.
      ++run;
      int next = i + 1;
      while (next < e && base[pos[next]]) ++next;
      // No zero-base position is left after i, so its significance is inferred and no flag is
      // read. A run that gets past the end-of-block flag therefore always yields a level.
      if (next >= e) break;
      if (eng.decision(m_cSets.m_cSigFrame.at(cat, static_cast<uint32_t>(i - f)))) break;
      i = next;
    }
    int16_t level = 0;
    RV_CHECK(xNewLevel(eng, cat, level));
    cur[pos[i]] = level;
    return ErrOk;
  });
}

Result CabacSymbolReader::readRefinementLumaSignificance(MbContext& ctx, MbContext& base, int kind, int blk4,
                                                         int startPos, bool& started, uint32_t& run) {
  RV_CHECK_COND(kind == ResLuma4x4 && blk4 >= 0 && blk4 < 16, ErrFailed);
  return xSignificanceRun(ctx.cur->coeffs->lumaBlock(blk4), base.cur->coeffs->lumaBlock(blk4), kZigzag4x4,
                          kCabacCatLuma4x4, 0, 16, startPos, started, run);
}

Result CabacSymbolReader::readRefinementChromaSignificance(MbContext& ctx, MbContext& base, int kind, int blk,
                                                           int startPos, bool& started, uint32_t& run) {
  RV_CHECK_COND(blk >= 0 && blk < 8, ErrFailed);
  if (kind == ResChromaDc) {
    // DC is addressed through the first block of a component, so blk is 0 or 4.
    RV_CHECK_COND((blk & 3) == 0, ErrFailed);
    return xSignificanceRun(ctx.cur->coeffs->chromaBlock(blk), base.cur->coeffs->chromaBlock(blk), kChromaDcPos,
                            kCabacCatChromaDc, 0, 4, startPos, started, run);
  }
  RV_CHECK_COND(kind == ResChromaAc && startPos >= 1, ErrFailed);
  return xSignificanceRun(ctx.cur->coeffs->chromaBlock(blk), base.cur->coeffs->chromaBlock(blk), kZigzag4x4,
                          kCabacCatChromaAc, 1, 16, startPos, started, run);
}

Result CabacSymbolReader::readRefinementLumaRefinement(MbContext& ctx, MbContext& base, int kind, int blk4,
                                                       int scanPos, uint32_t) {
  RV_CHECK_COND(kind == ResLuma4x4 && blk4 >= 0 && blk4 < 16 && scanPos >= 0 && scanPos < 16, ErrFailed);
  // The scan position is mapped to a coefficient index, and the same index serves the current and
  // the base block.
  const int at = kZigzag4x4[scanPos];
  return xRefinementSymbol(ctx.cur->coeffs->lumaBlock(blk4)[at], base.cur->coeffs->lumaBlock(blk4)[at]);
}

Result CabacSymbolReader::readRefinementChromaRefinement(MbContext& ctx, MbContext& base, int kind, int blk,
                                                         int scanPos, uint32_t) {
  RV_CHECK_COND(blk >= 0 && blk < 8, ErrFailed);
  int at = 0;
  if (kind == ResChromaDc) {
    RV_CHECK_COND((blk & 3) == 0 && scanPos >= 0 && scanPos < 4, ErrFailed);
    at = kChromaDcPos[scanPos];
  } else {
    RV_CHECK_COND(kind == ResChromaAc && scanPos >= 1 && scanPos < 16, ErrFailed);
    at = kZigzag4x4[scanPos];
  }
  return xRefinementSymbol(ctx.cur->coeffs->chromaBlock(blk)[at], base.cur->coeffs->chromaBlock(blk)[at]);
}

Result CabacSymbolReader::readRefinementLuma8x8Refinement(MbContext& ctx, MbContext& base, int blk8, int scanPos) {
  RV_CHECK_COND(blk8 >= 0 && blk8 < 4 && scanPos >= 0 && scanPos < 64, ErrFailed);
  // The luma array holds 64 coefficients per 8x8 block: blk8 2 at scan position 0 is index 128.
  const int at = 64 * blk8 + kZigzag8x8[scanPos];
  return xRefinementSymbol(ctx.cur->coeffs->luma[at], base.cur->coeffs->luma[at]);
}

// The 8x8 context tables stop at position 62 (the standard never codes a flag for 63): the last
// position uses the contexts of 62.
Result CabacSymbolReader::readRefinementLuma8x8Significance(MbContext& ctx, MbContext& base, int blk8, int scanPos,
                                                            bool& started) {
  RV_CHECK_COND(blk8 >= 0 && blk8 < 4 && scanPos >= 0 && scanPos < 64, ErrFailed);
  const int at = 64 * blk8 + kZigzag8x8[scanPos];
  RV_CHECK_COND(!base.cur->coeffs->luma[at], ErrFailed);
  // Set before any bin is read, so all four 4x4 blocks count as coded for later contexts even if
  // this position turns out to have no level.
  base.cur->codedFlags |= 0x33u << kFirst4x4Of8x8[blk8];
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    const uint8_t* inc = g_cabacCtxIdxInc8x8[scanPos < 63 ? scanPos : 62];
    if (started) {
      // As in xSignificanceRun, a set flag returns with started still true, which tells the caller
      // that the block has ended.
      if (e.decision(m_cSets.m_cLastFrame.at(kCabacCatLuma8x8, inc[2]))) return ErrOk;
      started = false;
    }
    // One call handles one position, and its flag is always read, with no inference at position
    // 63. A 0 returns ErrOk and leaves the coefficient untouched.
    if (!e.decision(m_cSets.m_cSigFrame.at(kCabacCatLuma8x8, inc[0]))) return ErrOk;
    int16_t level = 0;
    RV_CHECK(xNewLevel(e, kCabacCatLuma8x8, level));
    ctx.cur->coeffs->luma[at] = level;
    return ErrOk;
  });
}

}  // namespace h264
