// Residual blocks of the CABAC reader: coded_block_flag, significance map and levels, per
// block and per macroblock.
#include "common/StdTables.h"
#include "entropy/CabacSymbolReader.h"
#include "entropy/MbSymbolStore.h"
#include "picture/MbContext.h"

namespace h264 {

namespace {

constexpr uint8_t kIdentity[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

inline bool isFieldCoded(const MbContext& ctx) { return ctx.picStructure != 3 || ctx.cur->fieldMb; }

// coded_block_flag condition of a neighbouring block (9.3.3.1.1.9): an unavailable macroblock
// counts as coded for intra and as not coded for inter macroblocks, I_PCM always as coded;
// otherwise the block's decoded flag, which is 0 for skipped macroblocks and blocks outside
// the coded block pattern.
inline uint32_t cbfCond(const MbContext& ctx, const MbRecord* r, uint32_t bit) {
  if (!ctx.isAvailable(r)) return ctx.cur->isIntra() ? 1u : 0u;
  if (r->mode == MbIntraPcm) return 1u;
  return (r->codedFlags >> bit) & 1u;
}

enum LevelKind { kLevels4x4, kLevelsChromaDc, kLevels8x8 };

// Significance map and levels (9.3.2.x, 9.3.3.1.3): numCoeff - 1 coded positions with
// ctxIdxInc = levelListIdx (Table 9-43 for 8x8 blocks); the last position is significant when
// no last flag came before it. Levels from the highest frequency down, each written straight to
// dst[step * pos[levelListIdx]]. Returns the number of levels, -1 for a level out of range.
// Out of line with its own engine registers: the loops then keep everything in registers.
template <int Kind, bool Field>
[[gnu::noinline]] int readLevels(CabaDecoder& d, const CabacResidualModels& m, int numCoeff, const uint8_t* pos,
                                 int step, int16_t* dst) {
  CabaDecoder::Local e(d);
  uint8_t coeff[64];
  uint8_t* out = coeff;
  if (Kind == kLevels8x8) {
    // Per levelListIdx: significance ctxIdxInc in column Field, last ctxIdxInc in column 2.
    CabacContextModel* const sig = m.sig;
    CabacContextModel* const last = m.last;
    for (int i = 0; i < 63; ++i) {
      const uint8_t* inc = g_cabacCtxIdxInc8x8[i];
      if (e.decision(sig[inc[Field ? 1 : 0]])) {
        *out++ = pos[i];
        if (e.decision(last[inc[2]])) goto levels;
      }
    }
    *out++ = pos[63];
  } else {
    // One index for the positions and both model rows: fewer registers live across the loop.
    const int lastPos = Kind == kLevelsChromaDc ? 3 : numCoeff - 1;
    CabacContextModel* const sig = m.sig;
    CabacContextModel* const last = m.last;
    int i = 0;
    for (; i < lastPos; ++i) {
      if (e.decision(sig[i])) {
        *out++ = pos[i];
        if (e.decision(last[i])) goto levels;
      }
    }
    *out++ = pos[lastPos];
  }
levels:
  {
    constexpr int kMaxOther = Kind == kLevelsChromaDc ? 3 : 4;
    const int n = static_cast<int>(out - coeff);
    CabacContextModel* const first = m.first;
    CabacContextModel* other = m.other;
    CabacContextModel* const otherEnd = m.other + kMaxOther;
    // First-bin ctxIdxInc: 0 once a level above 1 occurred, else min(4, 1 + levels equal to 1).
    uint32_t inc = 1;
    do {
      int32_t level = 1;
      if (!e.decision(first[inc])) {
        inc += inc - 1 < 3 ? 1u : 0u;
      } else {
        // Bins 1..13 of coeff_abs_level_minus1 with one model, then the UEG0 suffix.
        uint32_t rest = 0;
        uint32_t state = other->m_ucState;
        while (e.decisionOn(state)) {
          if (++rest == 13) {
            uint32_t suffix = 0;
            // Levels of 8-bit video fit 16 bits.
            if (!e.expGolombBypass(0, suffix) || suffix > 32766 - 13) {
              other->m_ucState = static_cast<uint8_t>(state);
              e.commit();
              return -1;
            }
            rest += suffix;
            break;
          }
        }
        other->m_ucState = static_cast<uint8_t>(state);
        level = 2 + static_cast<int32_t>(rest);
        inc = 0;
        other += other < otherEnd ? 1 : 0;
      }
      const int32_t sign = static_cast<int32_t>(e.bypass());
      // One test of the signed value: a branch on the sign itself would be a coin toss.
      const int32_t value = (level ^ -sign) + sign;
      if (value > 32767) {
        e.commit();
        return -1;
      }
      dst[step * *--out] = static_cast<int16_t>(value);
    } while (out > coeff);
    e.commit();
    return n;
  }
}

// Engine registers written back around the out-of-line level reader.
template <int Kind>
inline int readLevelsAt(CabaDecoder::Local& e, CabaDecoder& d, const CabacResidualModels& m, int numCoeff,
                        bool field, const uint8_t* pos, int step, int16_t* dst) {
  e.commit();
  const int n = field ? readLevels<Kind, true>(d, m, numCoeff, pos, step, dst)
                      : readLevels<Kind, false>(d, m, numCoeff, pos, step, dst);
  e.reload();
  return n;
}

}  // namespace

// The residual blocks on the caller's engine registers (inlined into each operation).
[[gnu::always_inline]] inline Result CabacSymbolReader::xLuma4x4(CabaDecoder::Local& e, MbContext& ctx, int blk4,
                                                                uint32_t cat, bool field, uint32_t& codedBits) {
  MbRecord& mb = *ctx.cur;
  MbCoeffs& c = *mb.coeffs;
  const int first = cat == kCabacCatLumaAc ? 1 : 0;
  // Neighbours inside the macroblock are available and not I_PCM: their decoded flag.
  const uint32_t ca = (blk4 & 3) ? (mb.codedFlags >> (blk4 - 1)) & 1u
                                 : cbfCond(ctx, ctx.left, static_cast<uint32_t>(blk4 + 3));
  const uint32_t cb = blk4 > 3 ? (mb.codedFlags >> (blk4 - 4)) & 1u
                               : cbfCond(ctx, ctx.above, static_cast<uint32_t>(blk4 + 12));
  if (!e.decision(m_apcCodedBlockFlag[cat][ca + 2 * cb])) {
    c.lumaCount[blk4] = 0;
    codedBits &= ~(1u << blk4);
    return ErrOk;
  }
  const uint8_t* scan = field ? kField4x4 : kZigzag4x4;
  const int n = readLevelsAt<kLevels4x4>(e, m_cDecoder, xResidualModels(cat, field), 16 - first, field, scan + first, 1,
                                         c.lumaBlock(blk4));
  RV_CHECK_COND(n >= 0, ErrFailed);
  c.lumaCount[blk4] = static_cast<uint8_t>(n);
  mb.codedFlags |= 1u << blk4;
  return ErrOk;
}

// 8x8 blocks have no coded_block_flag in 4:2:0 (inferred 1): the block always has a level.
[[gnu::always_inline]] inline Result CabacSymbolReader::xLuma8x8(CabaDecoder::Local& e, MbContext& ctx, int blk8,
                                                                bool field) {
  MbRecord& mb = *ctx.cur;
  MbCoeffs& c = *mb.coeffs;
  const int blk4 = subBlockOf(blk8, 0);
  const uint8_t* scan = field ? kField8x8 : kZigzag8x8;
  const int n = readLevelsAt<kLevels8x8>(e, m_cDecoder, xResidualModels(kCabacCatLuma8x8, field), 64, field, scan, 1,
                                         &c.luma[64 * blk8]);
  RV_CHECK_COND(n >= 0, ErrFailed);
  const uint8_t count = static_cast<uint8_t>(n < 16 ? n : 16);
  c.lumaCount[blk4] = c.lumaCount[blk4 + 1] = c.lumaCount[blk4 + 4] = c.lumaCount[blk4 + 5] = count;
  mb.codedFlags |= 0x33u << blk4;
  return ErrOk;
}

[[gnu::always_inline]] inline Result CabacSymbolReader::xChromaDc(CabaDecoder::Local& e, MbContext& ctx, int comp,
                                                                 bool field) {
  MbRecord& mb = *ctx.cur;
  const uint32_t bit = CodedFlagChromaDc0 + static_cast<uint32_t>(comp);
  const uint32_t inc = cbfCond(ctx, ctx.left, bit) + 2 * cbfCond(ctx, ctx.above, bit);
  if (!e.decision(m_apcCodedBlockFlag[kCabacCatChromaDc][inc])) return ErrOk;
  const int n = readLevelsAt<kLevelsChromaDc>(e, m_cDecoder, xResidualModels(kCabacCatChromaDc, field), 4, field,
                                              kIdentity, 16, mb.coeffs->chromaBlock(4 * comp));
  RV_CHECK_COND(n >= 0, ErrFailed);
  mb.codedFlags |= 1u << bit;
  return ErrOk;
}

[[gnu::always_inline]] inline Result CabacSymbolReader::xChromaAc(CabaDecoder::Local& e, MbContext& ctx, int blk,
                                                                 bool field) {
  MbRecord& mb = *ctx.cur;
  MbCoeffs& c = *mb.coeffs;
  const uint32_t b = static_cast<uint32_t>(blk & 3);
  const uint32_t base = CodedFlagChromaAc0 + 4 * static_cast<uint32_t>(blk >> 2);
  const uint32_t ca = (b & 1) ? (mb.codedFlags >> (base + b - 1)) & 1u : cbfCond(ctx, ctx.left, base + b + 1);
  const uint32_t cb = b > 1 ? (mb.codedFlags >> (base + b - 2)) & 1u : cbfCond(ctx, ctx.above, base + b + 2);
  if (!e.decision(m_apcCodedBlockFlag[kCabacCatChromaAc][ca + 2 * cb])) {
    c.chromaCount[blk] = 0;
    return ErrOk;
  }
  const uint8_t* scan = field ? kField4x4 : kZigzag4x4;
  const int n = readLevelsAt<kLevels4x4>(e, m_cDecoder, xResidualModels(kCabacCatChromaAc, field), 15, field, scan + 1,
                                         1, c.chromaBlock(blk));
  RV_CHECK_COND(n >= 0, ErrFailed);
  c.chromaCount[blk] = static_cast<uint8_t>(n);
  mb.codedFlags |= 1u << (CodedFlagChromaAc0 + static_cast<uint32_t>(blk));
  return ErrOk;
}

Result CabacSymbolReader::readLumaBlock(MbContext& ctx, int blk4, int kind, uint32_t& codedBits) {
  RV_CHECK_COND(blk4 >= 0 && blk4 < 16, ErrFailed);
  RV_CHECK_COND(kind == ResIntra16x16Dc || kind == ResIntra16x16Ac || kind == ResLuma4x4, ErrFailed);
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    MbRecord& mb = *ctx.cur;
    const bool field = isFieldCoded(ctx);
    if (kind == ResIntra16x16Dc) {
      const uint32_t inc = cbfCond(ctx, ctx.left, CodedFlagIntra16x16Dc) +
                           2 * cbfCond(ctx, ctx.above, CodedFlagIntra16x16Dc);
      if (!e.decision(m_apcCodedBlockFlag[kCabacCatLumaDc][inc])) return ErrOk;
      const uint8_t* scan = field ? kField4x4 : kZigzag4x4;
      const int n = readLevelsAt<kLevels4x4>(e, m_cDecoder, xResidualModels(kCabacCatLumaDc, field), 16, field, scan,
                                             16, mb.coeffs->luma);
      RV_CHECK_COND(n >= 0, ErrFailed);
      mb.codedFlags |= 1u << CodedFlagIntra16x16Dc;
      return ErrOk;
    }
    return xLuma4x4(e, ctx, blk4, kind == ResIntra16x16Ac ? kCabacCatLumaAc : kCabacCatLuma4x4, field, codedBits);
  });
}

Result CabacSymbolReader::readChromaBlock(MbContext& ctx, int blk, int kind) {
  RV_CHECK_COND(blk >= 0 && blk < 8, ErrFailed);
  RV_CHECK_COND(kind == ResChromaAc || (kind == ResChromaDc && (blk & 3) == 0), ErrFailed);
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    const bool field = isFieldCoded(ctx);
    return kind == ResChromaDc ? xChromaDc(e, ctx, blk >> 2, field) : xChromaAc(e, ctx, blk, field);
  });
}

Result CabacSymbolReader::readLuma8x8Block(MbContext& ctx, int blk4, int blk8) {
  RV_CHECK_COND(blk8 >= 0 && blk8 < 4 && blk4 == subBlockOf(blk8, 0), ErrFailed);
  return xGuard([&](CabaDecoder::Local& e) -> Result { return xLuma8x8(e, ctx, blk8, isFieldCoded(ctx)); });
}

// One engine run over the macroblock's luma blocks.
Result CabacSymbolReader::readLumaResidual(MbContext& ctx, uint32_t& codedBits) {
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    MbRecord& mb = *ctx.cur;
    const bool field = isFieldCoded(ctx);
    const uint32_t cbp = mb.lumaCbp();
    const bool t8x8 = mb.transform8x8;
    for (int k = 0; k < 4; ++k) {
      if (!((cbp >> k) & 1)) continue;
      const int b0 = subBlockOf(k, 0);
      const uint32_t quad = 0x33u << b0;
      if (t8x8) {
        RV_CHECK(xLuma8x8(e, ctx, k, field));
        codedBits |= mb.codedFlags & quad;
      } else {
        codedBits |= quad;
        RV_CHECK(xLuma4x4(e, ctx, b0, kCabacCatLuma4x4, field, codedBits));
        RV_CHECK(xLuma4x4(e, ctx, b0 + 1, kCabacCatLuma4x4, field, codedBits));
        RV_CHECK(xLuma4x4(e, ctx, b0 + 4, kCabacCatLuma4x4, field, codedBits));
        RV_CHECK(xLuma4x4(e, ctx, b0 + 5, kCabacCatLuma4x4, field, codedBits));
      }
    }
    return ErrOk;
  });
}

Result CabacSymbolReader::readChromaResidual(MbContext& ctx, uint32_t chromaCbp) {
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    const bool field = isFieldCoded(ctx);
    RV_CHECK(xChromaDc(e, ctx, 0, field));
    RV_CHECK(xChromaDc(e, ctx, 1, field));
    if (chromaCbp == 2)
      for (int b = 0; b < 8; ++b) RV_CHECK(xChromaAc(e, ctx, b, field));
    return ErrOk;
  });
}

}  // namespace h264
