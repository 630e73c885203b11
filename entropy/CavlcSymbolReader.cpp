/*
 * Reads the syntax elements of a slice's macroblocks in CAVLC mode and stores them in the current
 * macroblock record. A BitReader must be attached before reading, and startSlice resets the state
 * that lasts across macroblocks: the pending skip run and the deferred error. Most methods read a
 * value, check its range and write it through ctx.cur. The residual methods also keep the
 * coefficient count of each block, from which later blocks and macroblocks predict the code table
 * they use, so blocks have to be read in coding order.
 */
#include "entropy/CavlcSymbolReader.h"

#include <cstring>
#include <new>

#include "common/StdTables.h"
#include "entropy/CavlcResidual.h"
#include "entropy/CavlcTables.h"
#include "entropy/MbSymbolStore.h"
#include "entropy/MbTypeSetter.h"
#include "picture/MbContext.h"
#include "syntax/SliceHdr.h"

namespace h264 {

// Precomputes where coefficients go, with index 0 for zigzag and 1 for field scan, so that a block
// can be written straight to its final place.
CavlcSymbolReader::CavlcSymbolReader() {
  const uint8_t* scans4[2] = {kZigzag4x4, kField4x4};
  const uint8_t* scans8[2] = {kZigzag8x8, kField8x8};
  for (int f = 0; f < 2; ++f) {
    // Each DC value goes to the first entry of a group of 16 coefficients. The largest product, 16
    // * 15 = 240, still fits a uint8_t.
    for (int k = 0; k < 16; ++k) m_aucDcPos[f][k] = static_cast<uint8_t>(16 * scans4[f][k]);
    // An 8x8 block is sent as four interleaved 4x4 blocks: coefficient k of part i has 8x8 scan
    // index 4 * k + i, so part 1 holds indices 1, 5, 9 and so on.
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 16; ++k) m_aucPos8x8[f][i][k] = scans8[f][4 * k + i];
  }
}

// Allocation failure is reported as ErrFailed instead of an exception.
Result CavlcSymbolReader::create(std::unique_ptr<CavlcSymbolReader>& reader) {
  reader.reset(new (std::nothrow) CavlcSymbolReader);
  return reader ? ErrOk : ErrFailed;
}

// Only the pointer is kept, so the bit reader must stay alive until detach or the next attach.
Result CavlcSymbolReader::attach(BitReader* bitReader) {
  RV_CHECK_COND(bitReader != nullptr, ErrFailed);
  m_pcBitReader = bitReader;
  return ErrOk;
}

Result CavlcSymbolReader::detach() {
  m_pcBitReader = nullptr;
  return ErrOk;
}

Result CavlcSymbolReader::readSvlc(int32_t& value, const char*) {
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  return m_pcBitReader->readSe(value);
}

Result CavlcSymbolReader::readUvlc(uint32_t& value, const char*) {
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  return m_pcBitReader->readUe(value);
}

Result CavlcSymbolReader::readCode(uint32_t& value, uint32_t bits, const char*) {
  RV_CHECK_COND(m_pcBitReader != nullptr && bits >= 1 && bits <= 32, ErrFailed);
  return m_pcBitReader->readBits(value, bits);
}

Result CavlcSymbolReader::readFlag(bool& value, const char*) {
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  uint32_t bit = 0;
  RV_CHECK(m_pcBitReader->readBit(bit));
  value = bit == 1;
  return ErrOk;
}

Result CavlcSymbolReader::readTrailingBits() {
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  const uint32_t n = m_pcBitReader->bitsToByteBoundary();
  if (n == 0)
    return ErrOk;
  uint32_t bits = 0;
  RV_CHECK(m_pcBitReader->readBits(bits, n));
  // The bits up to the byte boundary must be a single 1 followed by zeros: with n = 3 the only
  // accepted value is 100, which is 4.
  return bits == (1u << (n - 1)) ? ErrOk : ErrFailed;
}

// A single remaining bit does not count as data, and neither does anything when no bit reader is
// attached.
bool CavlcSymbolReader::moreRbspData() {
  return m_pcBitReader != nullptr && m_pcBitReader->bitsLeft() > 1;
}

// ---------------------------------------------------------------------------------------------
// Macroblock layer

namespace {

// Blocks inside the current macroblock are available in every case. For another record, slice
// number 0 never counts as a match.
inline bool sameSlice(const MbContext& ctx, const MbRecord* rec) {
  return rec == ctx.cur || (rec->sliceNum == ctx.cur->sliceNum && rec->sliceNum > 0);
}

// nC of 9.2.1 from the counts of the neighbouring blocks of the same slice.
inline int predictNc(const MbContext& ctx, MbNeighbour a, MbNeighbour b, bool chroma, int comp) {
  const bool availA = sameSlice(ctx, a.rec), availB = sameSlice(ctx, b.rec);
  const int nA = availA ? (chroma ? a.rec->coeffs->chromaCount[4 * comp + a.blk] : a.rec->coeffs->lumaCount[a.blk]) : 0;
  const int nB = availB ? (chroma ? b.rec->coeffs->chromaCount[4 * comp + b.blk] : b.rec->coeffs->lumaCount[b.blk]) : 0;
  // Two available neighbours are averaged, rounding up: counts 3 and 4 give 4. With one available
  // its count is used as is, and with none the result is 0.
  if (availA && availB) return (nA + nB + 1) >> 1;
  return availA ? nA : nB;
}

// Field scan applies to every macroblock of a field picture, and to field macroblocks of a frame
// picture.
inline bool isFieldScan(const MbContext& ctx) { return ctx.picStructure != 3 || ctx.cur->fieldMb; }

}  // namespace

Result CavlcSymbolReader::xReadFlag(bool& flag) {
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  uint32_t bit = 0;
  RV_CHECK(m_pcBitReader->readBit(bit));
  flag = bit != 0;
  return ErrOk;
}

Result CavlcSymbolReader::readIntraBaseFlag(MbContext& ctx) {
  bool flag = false;
  RV_CHECK(xReadFlag(flag));
  // A flag of 0 leaves the mode as it was.
  if (flag) ctx.cur->mode = MbIntraBase;
  return ErrOk;
}

// The counts are cleared once per macroblock: by readMbType for a coded one, by the parser's
// skip path (clearCoefficients) for a skipped one.
bool CavlcSymbolReader::readSkipFlag(MbContext& ctx) {
  if (!m_bSkipRunsPresent) {
    ctx.cur->skipFlag = false;
    return false;
  }
  // m_uiSkipRun counts the current macroblock too. After reading a run of 3, this call and the
  // next two report a skip; the fourth counts down to 0 and reports a coded macroblock without
  // reading a new run. Only the call after that reads again.
  if (m_uiSkipRun) {
    --m_uiSkipRun;
  } else {
    Result r = m_pcBitReader ? m_pcBitReader->readUe(m_uiSkipRun) : ErrFailed;
    // A run may end the picture but not go beyond it.
    if (r == ErrOk && ctx.sliceHdr && m_uiSkipRun > ctx.sliceHdr->picSizeInMbs() - static_cast<uint32_t>(ctx.mbAddr))
      r = ErrFailed;
    if (r != ErrOk) {
      // The bool result cannot carry an error, so it is deferred. With the run set to 0, the
      // macroblock is then reported as not skipped.
      xDeferError(r);
      m_uiSkipRun = 0;
    }
  }
  ctx.cur->skipFlag = m_uiSkipRun != 0;
  return ctx.cur->skipFlag;
}

bool CavlcSymbolReader::readBaseModeFlag(MbContext& ctx) {
  bool flag = false;
  const Result r = xReadFlag(flag);
  if (r != ErrOk) xDeferError(r);
  // Clears the counts even if the read failed, so that later nC predictions never see those of an
  // earlier macroblock.
  clearCoeffCounts(*ctx.cur->coeffs);
  ctx.cur->baseModeFlag = flag;
  return flag;
}

bool CavlcSymbolReader::readBaseModeRefinementFlag(MbContext& ctx) {
  bool flag = false;
  const Result r = xReadFlag(flag);
  if (r != ErrOk) xDeferError(r);
  ctx.cur->baseRefinementFlag = flag;
  return flag;
}

bool CavlcSymbolReader::isEndOfSlice() {
  // A run of 2 or more means further skipped macroblocks follow, even though the data may already
  // be used up. At 1 the current macroblock is the last of the run, so the remaining bits decide.
  if (m_uiSkipRun > 1) return false;
  return !moreRbspData();
}

Result CavlcSymbolReader::readSubMbTypes(MbContext& ctx) {
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  for (int k = 0; k < 4; ++k) {
    uint32_t t = 0;
    RV_CHECK(m_pcBitReader->readUe(t));
    // The type is stored at once, so after an error the earlier blocks keep their new types.
    RV_CHECK(setSubMbType(ctx, k, t));
  }
  return ErrOk;
}

Result CavlcSymbolReader::readMbType(MbContext& ctx) {
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  // Blocks that are not coded are never read, so their counts and flags have to start at 0 here.
  clearCoeffCounts(*ctx.cur->coeffs);
  ctx.cur->codedFlags = 0;
  uint32_t t = 0;
  RV_CHECK(m_pcBitReader->readUe(t));
  return setMbType(ctx, t);
}

Result CavlcSymbolReader::readResidualPredictionFlag(MbContext& ctx) {
  bool flag = false;
  RV_CHECK(xReadFlag(flag));
  // The flag is stored as a mask: all bits set or none.
  ctx.cur->residualPrediction = flag ? static_cast<int16_t>(-1) : static_cast<int16_t>(0);
  return ErrOk;
}

Result CavlcSymbolReader::xReadRefinementPair(uint32_t& packed) {
  int32_t v[2];
  for (int i = 0; i < 2; ++i) {
    bool b1 = false, b2 = false;
    RV_CHECK(xReadFlag(b1));
    if (b1) RV_CHECK(xReadFlag(b2));
    // Each component is one of three codes: 0 gives 0, 10 gives -1 and 11 gives +1. The horizontal
    // one comes first.
    v[i] = b1 ? (b2 ? 1 : -1) : 0;
  }
  packed = mvPack(v[0], v[1]);
  return ErrOk;
}

Result CavlcSymbolReader::readMvRefinement8x8(MbContext& ctx, int list, int partition) {
  uint32_t v = 0;
  RV_CHECK(xReadRefinementPair(v));
  // The last two sizes are width and height in 4x4 blocks, so the value is copied to all blocks of
  // the partition; the other sizes below follow the same pattern.
  storeMvd(*ctx.cur, list, partition, 2, 2, v);
  return ErrOk;
}
Result CavlcSymbolReader::readMvRefinement8x16(MbContext& ctx, int list, int partition) {
  uint32_t v = 0;
  RV_CHECK(xReadRefinementPair(v));
  storeMvd(*ctx.cur, list, partition, 2, 4, v);
  return ErrOk;
}
Result CavlcSymbolReader::readMvRefinement16x8(MbContext& ctx, int list, int partition) {
  uint32_t v = 0;
  RV_CHECK(xReadRefinementPair(v));
  storeMvd(*ctx.cur, list, partition, 4, 2, v);
  return ErrOk;
}
Result CavlcSymbolReader::readMvRefinement16x16(MbContext& ctx, int list) {
  uint32_t v = 0;
  RV_CHECK(xReadRefinementPair(v));
  storeMvd(*ctx.cur, list, 0, 4, 4, v);
  return ErrOk;
}

Result CavlcSymbolReader::xReadMvdPair(uint32_t& packed) {
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  int32_t x = 0, y = 0;
  RV_CHECK(m_pcBitReader->readSe(x));
  RV_CHECK(m_pcBitReader->readSe(y));
  // H.264 bounds mvd to [-8192, 8191.75] samples: 16 bits in quarter samples.
  RV_CHECK_COND(x >= -32768 && x <= 32767 && y >= -32768 && y <= 32767, ErrFailed);
  packed = mvPack(x, y);
  return ErrOk;
}

Result CavlcSymbolReader::readMvd4x4(MbContext& ctx, int list, int blk8, int subOffset) {
  uint32_t v = 0;
  RV_CHECK(xReadMvdPair(v));
  // Sub-partitions are addressed by their 8x8 block and an offset inside it, which subBlockOf
  // turns into one 4x4 block index.
  storeMvd(*ctx.cur, list, subBlockOf(blk8, subOffset), 1, 1, v);
  return ErrOk;
}
Result CavlcSymbolReader::readMvd4x8(MbContext& ctx, int list, int blk8, int subOffset) {
  uint32_t v = 0;
  RV_CHECK(xReadMvdPair(v));
  storeMvd(*ctx.cur, list, subBlockOf(blk8, subOffset), 1, 2, v);
  return ErrOk;
}
Result CavlcSymbolReader::readMvd8x4(MbContext& ctx, int list, int blk8, int subOffset) {
  uint32_t v = 0;
  RV_CHECK(xReadMvdPair(v));
  storeMvd(*ctx.cur, list, subBlockOf(blk8, subOffset), 2, 1, v);
  return ErrOk;
}
Result CavlcSymbolReader::readMvd8x8(MbContext& ctx, int list, int partition) {
  uint32_t v = 0;
  RV_CHECK(xReadMvdPair(v));
  storeMvd(*ctx.cur, list, partition, 2, 2, v);
  return ErrOk;
}
Result CavlcSymbolReader::readMvd8x16(MbContext& ctx, int list, int partition) {
  uint32_t v = 0;
  RV_CHECK(xReadMvdPair(v));
  storeMvd(*ctx.cur, list, partition, 2, 4, v);
  return ErrOk;
}
Result CavlcSymbolReader::readMvd16x8(MbContext& ctx, int list, int partition) {
  uint32_t v = 0;
  RV_CHECK(xReadMvdPair(v));
  storeMvd(*ctx.cur, list, partition, 4, 2, v);
  return ErrOk;
}
Result CavlcSymbolReader::readMvd16x16(MbContext& ctx, int list) {
  uint32_t v = 0;
  RV_CHECK(xReadMvdPair(v));
  storeMvd(*ctx.cur, list, 0, 4, 4, v);
  return ErrOk;
}

Result CavlcSymbolReader::readCodedBlockPattern(MbContext& ctx) {
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  uint32_t k = 0;
  RV_CHECK(m_pcBitReader->readUe(k));
  // Both mapping tables are indexed by k, so it has to be checked before the lookup.
  RV_CHECK_COND(k < 48, ErrFailed);
  // The mapping depends on the macroblock type, so the type must already be stored.
  const uint32_t cbp = ctx.cur->isIntra() ? kCbpIntra[k] : kCbpInter[k];
  // The low four bits are the luma blocks and the rest is the chroma part: 47 gives luma 15 and
  // chroma 2.
  ctx.cur->setCbp(cbp & 15, cbp >> 4);
  return ErrOk;
}

Result CavlcSymbolReader::xReadRefIdx(MbContext& ctx, int list, int8_t& stored) {
  RV_CHECK_COND(m_pcBitReader != nullptr && ctx.sliceHdr != nullptr, ErrFailed);
  const uint32_t n = list ? ctx.sliceHdr->num_ref_idx_l1_active : ctx.sliceHdr->num_ref_idx_l0_active;
  uint32_t ref = 0;
  // With two active references one inverted bit is enough: 1 means index 0. With one reference
  // nothing is read and the index is 0. With none, the check below fails.
  if (n == 2) {
    uint32_t bit = 0;
    RV_CHECK(m_pcBitReader->readBit(bit));
    ref = 1 - bit;
  } else if (n > 2) {
    RV_CHECK(m_pcBitReader->readUe(ref));
  }
  RV_CHECK_COND(ref < n && ref < 127, ErrFailed);
  // Stored one higher than the index; the limit of 127 above keeps the sum within int8_t.
  stored = static_cast<int8_t>(ref + 1);
  return ErrOk;
}

Result CavlcSymbolReader::readRefIdx8x8(MbContext& ctx, int list, int blk8) {
  int8_t r = 0;
  RV_CHECK(xReadRefIdx(ctx, list, r));
  storeRefIdx8x8(*ctx.cur, list, blk8, r);
  return ErrOk;
}
Result CavlcSymbolReader::readRefIdx8x16(MbContext& ctx, int list, int blk8) {
  int8_t r = 0;
  RV_CHECK(xReadRefIdx(ctx, list, r));
  storeRefIdx8x16(*ctx.cur, list, blk8, r);
  return ErrOk;
}
Result CavlcSymbolReader::readRefIdx16x8(MbContext& ctx, int list, int blk8) {
  int8_t r = 0;
  RV_CHECK(xReadRefIdx(ctx, list, r));
  storeRefIdx16x8(*ctx.cur, list, blk8, r);
  return ErrOk;
}
Result CavlcSymbolReader::readRefIdx16x16(MbContext& ctx, int list) {
  int8_t r = 0;
  RV_CHECK(xReadRefIdx(ctx, list, r));
  // One reference covers the whole macroblock, so it is set through the motion data itself and not
  // per 8x8 block.
  ctx.cur->motion[list]->setRefIdx(r);
  return ErrOk;
}

// The record has no per-block motion prediction bits; the flag goes back to the parser.
Result CavlcSymbolReader::readMotionPredFlag8x8(MbContext&, int, int, bool& flag) { return xReadFlag(flag); }
Result CavlcSymbolReader::readMotionPredFlag8x16(MbContext&, int, int, bool& flag) { return xReadFlag(flag); }
Result CavlcSymbolReader::readMotionPredFlag16x8(MbContext&, int, int, bool& flag) { return xReadFlag(flag); }
Result CavlcSymbolReader::readMotionPredFlag16x16(MbContext&, int, bool& flag) { return xReadFlag(flag); }

// blk runs over both chroma components: 0 to 3 belong to the first and 4 to 7 to the second.
Result CavlcSymbolReader::readChromaBlock(MbContext& ctx, int blk, int kind) {
  RV_CHECK_COND(m_pcBitReader != nullptr && blk >= 0 && blk < 8, ErrFailed);
  MbRecord& mb = *ctx.cur;
  MbCoeffs& c = *mb.coeffs;
  const int comp = blk >> 2;
  uint32_t total = 0;
  if (kind == ResChromaDc) {
    // DC values are coded once per component, so only its first block is accepted here.
    RV_CHECK_COND((blk & 3) == 0, ErrFailed);
    static constexpr uint8_t kDcPos[4] = {0, 16, 32, 48};
    int16_t* dst = c.chromaBlock(blk);
    // cavlcReadBlockTo writes only nonzero coefficients, so old values have to be cleared first.
    // Just the four DC places are touched, which leaves the AC coefficients alone.
    for (int i = 0; i < 4; ++i) dst[kDcPos[i]] = 0;
    RV_CHECK(cavlcReadBlockTo(*m_pcBitReader, -1, 4, dst, kDcPos, total));
    // The DC count is not kept in chromaCount, since nC of the AC blocks is predicted from AC
    // counts alone.
    if (total) mb.codedFlags |= 1u << (CodedFlagChromaDc0 + comp);
    return ErrOk;
  }
  RV_CHECK_COND(kind == ResChromaAc, ErrFailed);
  const int b = blk & 3;
  const int nC = predictNc(ctx, ctx.chromaLeftOf(b), ctx.chromaAboveOf(b), true, comp);
  c.clearChromaAc(blk);
  const uint8_t* scan = isFieldScan(ctx) ? kField4x4 : kZigzag4x4;
  // An AC block has 15 coefficients and starts at scan position 1, hence scan + 1.
  RV_CHECK(cavlcReadBlockTo(*m_pcBitReader, nC, 15, c.chromaBlock(blk), scan + 1, total));
  // Has to be stored before the next block is read, which may use it for its own nC.
  c.chromaCount[blk] = static_cast<uint8_t>(total);
  if (total) mb.codedFlags |= 1u << (CodedFlagChromaAc0 + blk);
  return ErrOk;
}

Result CavlcSymbolReader::readLumaBlock(MbContext& ctx, int blk4, int kind, uint32_t& codedBits) {
  RV_CHECK_COND(m_pcBitReader != nullptr && blk4 >= 0 && blk4 < 16, ErrFailed);
  MbRecord& mb = *ctx.cur;
  MbCoeffs& c = *mb.coeffs;
  const bool field = isFieldScan(ctx);
  uint32_t total = 0;
  const int nC = predictNc(ctx, ctx.leftOf(blk4), ctx.aboveOf(blk4), false, 0);
  switch (kind) {
    case ResIntra16x16Dc: {
      const uint8_t* pos = m_aucDcPos[field];
      // Clears only the first coefficient of each group of 16. The DC block sets its own flag and
      // leaves lumaCount and codedBits unchanged.
      for (int i = 0; i < 16; ++i) c.luma[16 * i] = 0;
      RV_CHECK(cavlcReadBlockTo(*m_pcBitReader, nC, 16, c.luma, pos, total));
      if (total) mb.codedFlags |= 1u << CodedFlagIntra16x16Dc;
      return ErrOk;
    }
    case ResIntra16x16Ac:
    case ResLuma4x4: {
      const uint8_t* scan = field ? kField4x4 : kZigzag4x4;
      int16_t* dst = c.lumaBlock(blk4);
      // Scan position 0 is the DC: an Intra 16x16 AC block keeps the one its DC block wrote.
      if (kind == ResIntra16x16Ac) {
        std::memset(dst + 1, 0, 15 * sizeof(int16_t));
        RV_CHECK(cavlcReadBlockTo(*m_pcBitReader, nC, 15, dst, scan + 1, total));
      } else {
        std::memset(dst, 0, 16 * sizeof(int16_t));
        RV_CHECK(cavlcReadBlockTo(*m_pcBitReader, nC, 16, dst, scan, total));
      }
      c.lumaCount[blk4] = static_cast<uint8_t>(total);
      // codedBits only ever loses bits: a block announced as coded that turns out empty has its
      // bit removed, so 0xF with block 1 empty becomes 0xD.
      if (total)
        mb.codedFlags |= 1u << blk4;
      else
        codedBits &= ~(1u << blk4);
      return ErrOk;
    }
    default:
      return ErrFailed;
  }
}

// blk4 and blk8 must name the same 8x8 block: blk4 drives the counts and flags, blk8 the place of
// the coefficients.
Result CavlcSymbolReader::readLuma8x8Block(MbContext& ctx, int blk4, int blk8) {
  RV_CHECK_COND(m_pcBitReader != nullptr && blk8 >= 0 && blk8 < 4, ErrFailed);
  MbRecord& mb = *ctx.cur;
  MbCoeffs& c = *mb.coeffs;
  const bool field = isFieldScan(ctx);
  int16_t* dst = &c.luma[64 * blk8];
  // Cleared once before the loop, because all four parts write into the same 64 coefficients.
  std::memset(dst, 0, 64 * sizeof(int16_t));
  // Offsets of the four 4x4 blocks in a grid four blocks wide: blk4 = 10 covers 10, 11, 14 and 15.
  static const int kSub[4] = {0, 1, 4, 5};
  uint32_t any = 0;
  for (int i = 0; i < 4; ++i) {
    const int b = blk4 + kSub[i];
    const int nC = predictNc(ctx, ctx.leftOf(b), ctx.aboveOf(b), false, 0);
    uint32_t total = 0;
    RV_CHECK(cavlcReadBlockTo(*m_pcBitReader, nC, 16, dst, m_aucPos8x8[field][i], total));
    // Stored inside the loop because the later parts use the earlier ones as left or upper
    // neighbours.
    c.lumaCount[b] = static_cast<uint8_t>(total);
    any |= total;
  }
  // Deblocking looks at the 4x4 flags: they mark the whole 8x8 block when it has any coefficient.
  if (any)
    for (int i = 0; i < 4; ++i) mb.codedFlags |= 1u << (blk4 + kSub[i]);
  return ErrOk;
}

Result CavlcSymbolReader::readQpDelta(MbContext& ctx) {
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  int32_t delta = 0;
  RV_CHECK(m_pcBitReader->readSe(delta));
  RV_CHECK_COND(delta >= -26 && delta <= 25, ErrFailed);
  // ctx.cur->qp must hold the predicted QP on entry. The sum wraps within 0 to 51: 50 + 5 gives 3
  // and 2 - 5 gives 49. Adding 52 keeps the dividend from going negative.
  ctx.cur->qp = static_cast<uint8_t>((ctx.cur->qp + delta + 52) % 52);
  return ErrOk;
}

Result CavlcSymbolReader::xReadIntraMode(MbContext& ctx, int blk4, int8_t& mode) {
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  // The prediction draws on neighbouring blocks, so each mode must be stored before the next one
  // is read.
  const int pred = predictedIntraMode(ctx, blk4);
  uint32_t bit = 0;
  RV_CHECK(m_pcBitReader->readBit(bit));
  if (bit) {
    mode = static_cast<int8_t>(pred);
    return ErrOk;
  }
  uint32_t rem = 0;
  // Three bits suffice because the predicted mode is ruled out, which leaves eight of the nine.
  RV_CHECK(m_pcBitReader->readBits(rem, 3));
  mode = intraModeFromRem(pred, static_cast<int>(rem));
  return ErrOk;
}

Result CavlcSymbolReader::readIntra4x4PredMode(MbContext& ctx, int blk4) {
  RV_CHECK_COND(blk4 >= 0 && blk4 < 16, ErrFailed);
  int8_t mode = 0;
  RV_CHECK(xReadIntraMode(ctx, blk4, mode));
  ctx.cur->intraModes[blk4] = mode;
  return ErrOk;
}

Result CavlcSymbolReader::readIntra8x8PredMode(MbContext& ctx, int blk4, int) {
  // Only 0, 2, 8 and 10 pass, the top-left 4x4 blocks of the four 8x8 blocks.
  RV_CHECK_COND(blk4 >= 0 && blk4 < 16 && (blk4 & 1) == 0 && (blk4 & 4) == 0, ErrFailed);
  int8_t mode = 0;
  RV_CHECK(xReadIntraMode(ctx, blk4, mode));
  storeIntra8x8Mode(*ctx.cur, blk4, mode);
  return ErrOk;
}

Result CavlcSymbolReader::readIntraChromaPredMode(MbContext& ctx) {
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  uint32_t v = 0;
  RV_CHECK(m_pcBitReader->readUe(v));
  RV_CHECK_COND(v <= 3, ErrFailed);
  ctx.cur->chromaIntraMode = static_cast<uint8_t>(v);
  return ErrOk;
}

Result CavlcSymbolReader::readFieldDecodingFlag(MbContext& ctx) {
  bool flag = false;
  RV_CHECK(xReadFlag(flag));
  ctx.cur->fieldMb = flag;
  return ErrOk;
}

Result CavlcSymbolReader::readPcmSamples(MbContext& ctx) {
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  BitReader& br = *m_pcBitReader;
  // PCM samples start on a byte boundary, so the bits before it are skipped.
  RV_CHECK(br.skipBits(br.bitsToByteBoundary()));
  // 384 bytes are 256 luma samples and two times 64 chroma samples of 8 bits. Checking the length
  // first means nothing is stored from a short buffer.
  RV_CHECK_COND(br.bitsLeft() >= 384 * 8, ErrEndOfBuffer);
  uint8_t samples[384];
  RV_CHECK(br.readBytes(samples, 384));
  storePcmSamples(*ctx.cur->coeffs, samples);
  return ErrOk;
}

Result CavlcSymbolReader::startSlice(const SliceHdr& sliceHdr) {
  m_bSkipRunsPresent = sliceHdr.slice_type != kSliceI;
  // A run left over from the previous slice would otherwise skip macroblocks of this one.
  m_uiSkipRun = 0;
  m_iDeferredError = ErrOk;
  return ErrOk;
}

Result CavlcSymbolReader::readTransformSize8x8Flag(MbContext& ctx) {
  bool flag = false;
  RV_CHECK(xReadFlag(flag));
  ctx.cur->transform8x8 = flag;
  return ErrOk;
}

}  // namespace h264
