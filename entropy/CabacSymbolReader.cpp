/*
 * Decodes the macroblock-level syntax elements of a CABAC slice into the current macroblock
 * record, choosing context models from what the left and above records hold. A reader is created,
 * attached to a bit reader and given a slice through startSlice, which resets the models and
 * starts the arithmetic engine; the read methods rely on all three steps. Elements must then be
 * read in bitstream order, since each decoded bin changes the engine and usually a model. Results
 * stored for one block or macroblock become the context of later ones, and a flag about the
 * previous QP delta travels between macroblocks outside the records.
 */
#include "entropy/CabacSymbolReader.h"

#include <new>

#include "common/StdTables.h"
#include "entropy/BitReader.h"
#include "entropy/MbSymbolStore.h"
#include "entropy/MbTypeSetter.h"
#include "picture/MbContext.h"
#include "syntax/SliceHdr.h"

namespace h264 {

namespace {

// All per-block coded flags: luma 4x4, chroma AC, chroma DC and the Intra16x16 DC.
constexpr uint32_t kAllCodedFlags = (1u << (CodedFlagIntra16x16Dc + 1)) - 1;

inline int absInt(int v) { return v < 0 ? -v : v; }

// Luma and chroma coded_block_pattern of a neighbour; Intra16x16 macroblocks carry theirs in
// the mb_type (Table 7-11): luma 15 from mb_type 13 on, chroma ((mb_type - 1) / 4) % 3.
inline uint32_t lumaCbpOf(const MbRecord* r) {
  if (isIntra16x16Mode(r->mode)) return r->mode - MbIntra16x16 >= 12 ? 15u : 0u;
  return r->lumaCbp();
}
// The offset from MbIntra16x16 is mb_type - 1. For mb_type 18 it is 17, giving luma 15 because 17
// >= 12, and chroma (17 >> 2) % 3 = 1.
inline uint32_t chromaCbpOf(const MbRecord* r) {
  if (isIntra16x16Mode(r->mode)) return static_cast<uint32_t>(((r->mode - MbIntra16x16) >> 2) % 3);
  return r->chromaCbp();
}

// |mvd| of one component of a neighbouring 4x4 block (9.3.3.1.1.7); skipped, direct and intra
// neighbours and unused lists hold zero differences.
inline void absMvdOf(const MbContext& ctx, MbNeighbour n, int list, int& ax, int& ay) {
  // Availability is tested first, so that the record of an unavailable neighbour is not consulted.
  if (!ctx.isAvailable(n.rec) || n.rec->isIntra()) {
    ax = ay = 0;
    return;
  }
  // Skipped and direct blocks are not filtered out here, so whoever fills their records must have
  // stored zero, or the context choice goes wrong.
  const uint32_t v = n.rec->mvd[list]->mvd[n.blk];
  ax = absInt(mvX(v));
  ay = absInt(mvY(v));
}

// refIdxZeroFlag-free condition of 9.3.3.1.1.6 (no MBAFF): ref_idx > 0 of a neighbouring 8x8
// partition that really uses the list; skip, direct and intra neighbours count as 0.
inline uint32_t refIdxCond(const MbContext& ctx, MbNeighbour n, int list) {
  const MbRecord* r = n.rec;
  if (!ctx.isAvailable(r) || r->isIntra() || r->mode == MbSkip) return 0;
  // With four sub types, one partition may be direct while its siblings are not, so the test is
  // made per 8x8 block.
  if ((r->mode == Mb8x8 || r->mode == Mb8x8Ref0) && r->blockModes[n.blk] == BlkDirect) return 0;
  // Stored values are ref_idx + 1, as written by xReadRefIdx. A stored 1 is ref_idx 0 and
  // contributes nothing; a stored 2 is ref_idx 1 and counts.
  return r->motion[list]->refIdx[n.blk] > 1 ? 1u : 0u;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

CabacSymbolReader::CabacSymbolReader() = default;
CabacSymbolReader::~CabacSymbolReader() { m_cSets.destroy(); }

// On failure the caller's pointer ends up empty, and a reader it held before is released in either
// case.
Result CabacSymbolReader::create(std::unique_ptr<CabacSymbolReader>& reader) {
  reader.reset(new (std::nothrow) CabacSymbolReader);
  if (!reader) return ErrFailed;
  const Result r = reader->m_cSets.create();
  if (r != ErrOk) {
    reader.reset();
    return r;
  }
  // The cached row pointers refer to storage sized by m_cSets.create, so binding has to come after
  // it.
  reader->xBindModelRows();
  reader->m_bCreated = true;
  return ErrOk;
}

Result CabacSymbolReader::attach(BitReader* bitReader) {
  RV_CHECK_COND(bitReader != nullptr, ErrFailed);
  RV_CHECK(m_cDecoder.attach(bitReader));
  // Kept for startSlice and the PCM path, and set once the engine has accepted the reader.
  m_pcBitReader = bitReader;
  return ErrOk;
}

Result CabacSymbolReader::detach() {
  // With the pointer cleared, startSlice returns ErrFailed until attach is called again.
  m_pcBitReader = nullptr;
  return ErrOk;
}

void CabacSymbolReader::xOnStop() {
  // A bare throw rethrows the exception being handled, so this must be called from within a
  // handler; with no active exception it would end in std::terminate. For other slices it simply
  // returns.
  if (m_bRefinementSlice) throw;
}

// Walks a bin-string decision tree; only the root bin takes a ctxIdxInc.
Result CabacSymbolReader::xDecodeTree(const CabacBinNode* tree, uint32_t row, bool subType, int rootInc,
                                      uint32_t& value) {
  CabaDecoder::Local e(m_cDecoder);
  CabacContextModel* models = subType ? m_cSets.m_cSubType.row(row) : m_cSets.m_cMbType.row(row);
  const int base = subType ? kCabacSubTypeRowBase[row] : kCabacMbTypeRowBase[row];
  int node = 0;
  // Tree nodes carry absolute ctxIdx values, while models starts at the row's first one. A root
  // with ctxIdx 27 in the B row (base 24) and rootInc 2 therefore uses model 27 + 2 - 24 = 5.
  int inc = rootInc - base;
  Result r = ErrFailed;
  // The step limit bounds the walk; running out of steps leaves r at ErrFailed.
  for (int step = 0; step < 16; ++step) {
    const CabacBinNode& n = tree[node];
    uint32_t bin = 0;
    if (n.ctxIdx == kCabacCtxTerminate) {
      bin = e.terminate();
    } else {
      bin = e.decision(models[n.ctxIdx + inc]);
    }
    // From the second bin on just the base is subtracted, as the neighbour increment belongs to
    // the root.
    inc = -base;
    const int next = n.next[bin];
    // Tested before the sign, so that the invalid marker cannot be taken for a leaf value.
    if (next == kCabacBinInvalid) break;
    if (next < 0) {
      // Leaves are stored as -(value + 1), which lets value 0 differ from node 0: -1 yields 0 and
      // -6 yields 5.
      value = static_cast<uint32_t>(-(next + 1));
      r = ErrOk;
      break;
    }
    node = next;
  }
  // Failures leave the loop by break rather than return, so this commit is reached on every
  // outcome.
  e.commit();
  return r;
}

// ---------------------------------------------------------------------------------------------
// Macroblock-level flags and types

Result CabacSymbolReader::readIntraBaseFlag(MbContext& ctx) {
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    uint32_t bin = 0;
    bin = e.decision(m_cSets.m_cIntraBase.at(0, 0));
    // A zero bin leaves the mode as it was, so the caller can go on to read the ordinary type.
    if (bin) ctx.cur->mode = MbIntraBase;
    return ErrOk;
  });
}

bool CabacSymbolReader::readSkipFlag(MbContext& ctx) {
  MbRecord& mb = *ctx.cur;
  clearCoeffCounts(*mb.coeffs);
  if (m_uiSliceType != kSliceP && m_uiSliceType != kSliceB) {
    mb.skipFlag = false;
    return false;
  }
  mb.skipFlag = false;
  const bool skipped = xGuardFlag(
      [&](CabaDecoder::Local& e) -> bool {
        // Counts the available neighbours that were not skipped, giving 0..2, which matches the
        // three models behind m_pcSkipModels. Both neighbours' skipFlag must therefore be final
        // before this call.
        const uint32_t inc = (ctx.isAvailable(ctx.left) && !ctx.left->skipFlag ? 1u : 0u) +
                             (ctx.isAvailable(ctx.above) && !ctx.above->skipFlag ? 1u : 0u);
        uint32_t bin = 0;
        bin = e.decision(m_pcSkipModels[inc]);
        return bin != 0;
      },
      false);
  mb.skipFlag = skipped;
  if (skipped) {
    // A skipped macroblock carries no mb_qp_delta, so the next one has to see a previous delta of
    // zero.
    m_bPrevQpDeltaNonZero = false;
    mb.codedFlags = 0;
  }
  return skipped;
}

bool CabacSymbolReader::readBaseModeFlag(MbContext& ctx) {
  MbRecord& mb = *ctx.cur;
  clearCoeffCounts(*mb.coeffs);
  const bool flag = xGuardFlag(
      [&](CabaDecoder::Local& e) -> bool {
        const uint32_t inc = (ctx.left->baseModeFlag ? 0u : 1u) + (ctx.above->baseModeFlag ? 0u : 1u);
        uint32_t bin = 0;
        bin = e.decision(m_cSets.m_cBaseMode.at(0, inc));
        return bin != 0;
      },
      false);
  mb.baseModeFlag = flag;
  return flag;
}

bool CabacSymbolReader::readBaseModeRefinementFlag(MbContext& ctx) {
  const bool flag = xGuardFlag(
      [&](CabaDecoder::Local& e) -> bool {
        uint32_t bin = 0;
        bin = e.decision(m_cSets.m_cRefinementFlags.at(0, 0));
        return bin != 0;
      },
      false);
  ctx.cur->baseRefinementFlag = flag;
  return flag;
}

bool CabacSymbolReader::isEndOfSlice() {
  return xGuardFlag(
      [&](CabaDecoder::Local& e) -> bool {
        uint32_t bin = 0;
        // The end flag is a terminate bin and uses no adaptive model.
        bin = e.terminate();
        return bin != 0;
      },
      true);
}

Result CabacSymbolReader::readSubMbTypes(MbContext& ctx) {
  // The plain guard hands over no engine object, because xDecodeTree opens its own on the same
  // decoder.
  return xGuardPlain([&]() -> Result {
    const bool p = m_uiSliceType == kSliceP;
    RV_CHECK_COND(p || m_uiSliceType == kSliceB, ErrFailed);
    // The four sub types stand together in the bitstream, ahead of any reference index or vector
    // difference. Each is applied as soon as it is read, so a failure at k = 2 leaves partitions 0
    // and 1 already set.
    for (int k = 0; k < 4; ++k) {
      uint32_t t = 0;
      RV_CHECK(xDecodeTree(p ? g_cabacSubMbTypePTree : g_cabacSubMbTypeBTree, p ? 0 : 1, true, 0, t));
      RV_CHECK(setSubMbType(ctx, k, t));
    }
    return ErrOk;
  });
}

Result CabacSymbolReader::readMbType(MbContext& ctx) {
  MbRecord& mb = *ctx.cur;
  clearCoeffCounts(*mb.coeffs);
  // Cleared before the type is known, so no flags of an earlier use of the record survive into
  // this macroblock.
  mb.codedFlags = 0;
  return xGuardPlain([&]() -> Result {
    uint32_t t = 0;
    switch (m_uiSliceType) {
      case kSliceI: {
        // 9.3.3.1.1.3: available neighbours that are not I_NxN.
        const int inc = (ctx.isAvailable(ctx.left) && ctx.left->mode != MbIntraNxN ? 1 : 0) +
                        (ctx.isAvailable(ctx.above) && ctx.above->mode != MbIntraNxN ? 1 : 0);
        RV_CHECK(xDecodeTree(g_cabacMbTypeITree, kCabacRowI, false, inc, t));
        break;
      }
      case kSliceP:
        // In P slices the first bin does not depend on neighbours, hence the increment of 0.
        RV_CHECK(xDecodeTree(g_cabacMbTypePTree, kCabacRowP, false, 0, t));
        break;
      case kSliceB: {
        // Available neighbours that are neither B_Skip nor B_Direct_16x16.
        const int inc = (ctx.isAvailable(ctx.left) && ctx.left->mode != MbSkip ? 1 : 0) +
                        (ctx.isAvailable(ctx.above) && ctx.above->mode != MbSkip ? 1 : 0);
        RV_CHECK(xDecodeTree(g_cabacMbTypeBTree, kCabacRowB, false, inc, t));
        break;
      }
      default:
        return ErrFailed;
    }
    return setMbType(ctx, t);
  });
}

Result CabacSymbolReader::readResidualPredictionFlag(MbContext& ctx) {
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    uint32_t bin = 0;
    // A non-zero base pattern selects model 1. In P and B slices the two models start at opposite
    // leanings: n = 16 gives state 47 with MPS 0, n = 80 gives state 16 with MPS 1.
    bin = e.decision(m_cSets.m_cResidualPred.at(0, ctx.cur->baseCbp ? 1 : 0));
    // Set is stored as all ones, not 1, so users should test for non-zero or use it as a mask.
    ctx.cur->residualPrediction = bin ? static_cast<int16_t>(-1) : static_cast<int16_t>(0);
    return ErrOk;
  });
}

// ---------------------------------------------------------------------------------------------
// Motion

Result CabacSymbolReader::xReadMvRefinement(MbContext& ctx, int list, int blk4, int w4, int h4) {
  RV_CHECK_COND(list == 0 || list == 1, ErrFailed);
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    int32_t v[2];
    for (int c = 0; c < 2; ++c) {
      uint32_t bin = 0;
      // Both components share model 3 and adapt it in turn, horizontal first.
      bin = e.decision(m_cSets.m_cRefinementFlags.at(0, 3));
      v[c] = 0;
      if (bin) {
        bin = e.bypass();
        // Here bypass bin 1 means +1, the reverse of the sign convention in xReadMvd, where 1
        // means negative.
        v[c] = bin ? 1 : -1;
      }
    }
    storeMvd(*ctx.cur, list, blk4, w4, h4, mvPack(v[0], v[1]));
    return ErrOk;
  });
}

Result CabacSymbolReader::readMvRefinement8x8(MbContext& ctx, int list, int partition) {
  // Partition is the raster index of the top-left 4x4 block, four per row, so the right half of a
  // macroblock starts at 2 and the lower half at 8.
  RV_CHECK_COND(partition >= 0 && partition < 16, ErrFailed);
  return xReadMvRefinement(ctx, list, partition, 2, 2);
}
Result CabacSymbolReader::readMvRefinement8x16(MbContext& ctx, int list, int partition) {
  RV_CHECK_COND(partition == 0 || partition == 2, ErrFailed);
  return xReadMvRefinement(ctx, list, partition, 2, 4);
}
Result CabacSymbolReader::readMvRefinement16x8(MbContext& ctx, int list, int partition) {
  RV_CHECK_COND(partition == 0 || partition == 8, ErrFailed);
  return xReadMvRefinement(ctx, list, partition, 4, 2);
}
Result CabacSymbolReader::readMvRefinement16x16(MbContext& ctx, int list) {
  return xReadMvRefinement(ctx, list, 0, 4, 4);
}

// mvd_lX pair (9.3.2.3 UEG3, signedValFlag 1, uCoff 9; 9.3.3.1.1.7 for the first bin).
// The pair comes back packed: each partition shape stores it with its constant extent.
Result CabacSymbolReader::xReadMvd(MbContext& ctx, int list, int blk4, uint32_t& packed) {
  RV_CHECK_COND((list == 0 || list == 1) && blk4 >= 0 && blk4 < 16, ErrFailed);
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    int ax = 0, ay = 0, bx = 0, by = 0;
    // The neighbour sums come from stored differences, not final vectors, so earlier partitions of
    // this macroblock must already have been stored.
    absMvdOf(ctx, ctx.leftOf(blk4), list, ax, ay);
    absMvdOf(ctx, ctx.aboveOf(blk4), list, bx, by);
    const int sum[2] = {ax + bx, ay + by};
    int32_t v[2];
    for (int c = 0; c < 2; ++c) {
      CabacContextModel* models = m_apcMvd[c];
      // A sum of 2 selects model 0, 3 to 32 select model 1, and 33 or more model 2. Each component
      // uses its own sum and its own row.
      const uint32_t inc = sum[c] < 3 ? 0u : sum[c] <= 32 ? 1u : 2u;
      uint32_t bin = 0;
      bin = e.decision(models[inc]);
      v[c] = 0;
      // A zero component ends here, as no sign bin follows it.
      if (!bin) continue;
      uint32_t rest = 0;
      // Models 0..2 are taken by the first bin, so the further bins start at model 3.
      RV_CHECK_COND(e.mvdRest(models + 3, rest), ErrFailed);
      // H.264 bounds mvd to [-8192, 8191.75] samples: 16 bits in quarter samples.
      RV_CHECK_COND(rest < 32768, ErrFailed);
      const int32_t magnitude = 1 + static_cast<int32_t>(rest);
      // Sign applied and tested without a branch on it (a coin toss).
      const int32_t sign = static_cast<int32_t>(e.bypass());
      // With sign 1, magnitude 5 becomes (5 ^ -1) + 1 = -6 + 1 = -5; with sign 0 both operations
      // leave it unchanged.
      v[c] = (magnitude ^ -sign) + sign;
      // The earlier limit lets magnitude reach 32768, which fits 16 bits as -32768 but not as a
      // positive value.
      RV_CHECK_COND(v[c] <= 32767, ErrFailed);
    }
    packed = mvPack(v[0], v[1]);
    return ErrOk;
  });
}

// The extents are in 4x4 blocks and have to match the partition, because every covered block can
// become a neighbour of a later read. Nothing is stored when decoding fails.
template <int W4, int H4>
Result CabacSymbolReader::xReadMvdShape(MbContext& ctx, int list, int blk4) {
  uint32_t packed = 0;
  RV_CHECK(xReadMvd(ctx, list, blk4, packed));
  storeMvd(*ctx.cur, list, blk4, W4, H4, packed);
  return ErrOk;
}

Result CabacSymbolReader::readMvd4x4(MbContext& ctx, int list, int blk8, int subOffset) {
  // Offsets 0, 1, 4 and 5 are the four 4x4 blocks of an 8x8 block in raster steps, where 4 moves
  // down one row.
  RV_CHECK_COND(subOffset == 0 || subOffset == 1 || subOffset == 4 || subOffset == 5, ErrFailed);
  return xReadMvdShape<1, 1>(ctx, list, subBlockOf(blk8, subOffset));
}
Result CabacSymbolReader::readMvd4x8(MbContext& ctx, int list, int blk8, int subOffset) {
  // The two 4x8 halves lie side by side, so the second starts one block to the right.
  RV_CHECK_COND(subOffset == 0 || subOffset == 1, ErrFailed);
  return xReadMvdShape<1, 2>(ctx, list, subBlockOf(blk8, subOffset));
}
Result CabacSymbolReader::readMvd8x4(MbContext& ctx, int list, int blk8, int subOffset) {
  // The two 8x4 halves are stacked, so the second starts one block row down.
  RV_CHECK_COND(subOffset == 0 || subOffset == 4, ErrFailed);
  return xReadMvdShape<2, 1>(ctx, list, subBlockOf(blk8, subOffset));
}
Result CabacSymbolReader::readMvd8x8(MbContext& ctx, int list, int partition) {
  RV_CHECK_COND(partition == 0 || partition == 2 || partition == 8 || partition == 10, ErrFailed);
  return xReadMvdShape<2, 2>(ctx, list, partition);
}
Result CabacSymbolReader::readMvd8x16(MbContext& ctx, int list, int partition) {
  RV_CHECK_COND(partition == 0 || partition == 2, ErrFailed);
  return xReadMvdShape<2, 4>(ctx, list, partition);
}
Result CabacSymbolReader::readMvd16x8(MbContext& ctx, int list, int partition) {
  RV_CHECK_COND(partition == 0 || partition == 8, ErrFailed);
  return xReadMvdShape<4, 2>(ctx, list, partition);
}
Result CabacSymbolReader::readMvd16x16(MbContext& ctx, int list) { return xReadMvdShape<4, 4>(ctx, list, 0); }

// ref_idx_lX: unary, bins 0 (ctxIdxInc 0..3), 1 (4) and further (5).
Result CabacSymbolReader::xReadRefIdx(MbContext& ctx, int list, int blk8, int8_t& stored) {
  RV_CHECK_COND((list == 0 || list == 1) && blk8 >= 0 && blk8 < 4, ErrFailed);
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    const uint32_t n = m_uiNumRefIdxActive[list];
    // The left neighbour weighs 1 and the above one 2, so the four combinations select models
    // 0..3.
    const uint32_t inc = refIdxCond(ctx, ctx.left8Of(blk8), list) + 2 * refIdxCond(ctx, ctx.above8Of(blk8), list);
    CabacContextModel* models = m_cSets.m_cRefIdx.row(0);
    uint32_t bin = 0;
    uint32_t ref = 0;
    bin = e.decision(models[inc]);
    // Counts ones up to the first zero. ref_idx 2 is coded 1, 1, 0: the first bin uses the
    // neighbour-based model, the second model 4 and the third model 5.
    while (bin) {
      ++ref;
      // Checked inside the loop so that a long run of ones stops early; the 127 limit keeps ref +
      // 1 within int8_t.
      RV_CHECK_COND(ref < n && ref < 127, ErrFailed);
      bin = e.decision(models[ref == 1 ? 4 : 5]);
    }
    // Still needed when the first bin is 0: with no active references, even ref_idx 0 is out of
    // range.
    RV_CHECK_COND(ref < n, ErrFailed);
    // The offset of 1 leaves 0 free as a value that no decoded index produces.
    stored = static_cast<int8_t>(ref + 1);
    return ErrOk;
  });
}

// The index is decoded into a local and stored after success, so an error leaves the record's
// motion untouched. The other shapes differ in how far they spread the value.
Result CabacSymbolReader::readRefIdx8x8(MbContext& ctx, int list, int blk8) {
  int8_t r = 0;
  RV_CHECK(xReadRefIdx(ctx, list, blk8, r));
  storeRefIdx8x8(*ctx.cur, list, blk8, r);
  return ErrOk;
}
Result CabacSymbolReader::readRefIdx8x16(MbContext& ctx, int list, int blk8) {
  int8_t r = 0;
  RV_CHECK(xReadRefIdx(ctx, list, blk8, r));
  storeRefIdx8x16(*ctx.cur, list, blk8, r);
  return ErrOk;
}
Result CabacSymbolReader::readRefIdx16x8(MbContext& ctx, int list, int blk8) {
  int8_t r = 0;
  RV_CHECK(xReadRefIdx(ctx, list, blk8, r));
  storeRefIdx16x8(*ctx.cur, list, blk8, r);
  return ErrOk;
}
Result CabacSymbolReader::readRefIdx16x16(MbContext& ctx, int list) {
  int8_t r = 0;
  RV_CHECK(xReadRefIdx(ctx, list, 0, r));
  ctx.cur->motion[list]->setRefIdx(r);
  return ErrOk;
}

// The record has no per-block motion prediction bits; the flag goes back to the parser.
Result CabacSymbolReader::readMotionPredFlag16x16(MbContext&, int list, bool& flag) {
  RV_CHECK_COND(list == 0 || list == 1, ErrFailed);
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    uint32_t bin = 0;
    bin = e.decision(m_cSets.m_cMotionPred.at(static_cast<uint32_t>(list), 0));
    flag = bin != 0;
    return ErrOk;
  });
}
// The partition index is ignored because one model per list serves every shape; the caller must
// keep the flags of different partitions apart.
Result CabacSymbolReader::readMotionPredFlag8x8(MbContext& ctx, int list, int, bool& flag) {
  return readMotionPredFlag16x16(ctx, list, flag);
}
Result CabacSymbolReader::readMotionPredFlag8x16(MbContext& ctx, int list, int, bool& flag) {
  return readMotionPredFlag16x16(ctx, list, flag);
}
Result CabacSymbolReader::readMotionPredFlag16x8(MbContext& ctx, int list, int, bool& flag) {
  return readMotionPredFlag16x16(ctx, list, flag);
}

// ---------------------------------------------------------------------------------------------
// Coded block pattern, QP, intra modes, transform size

Result CabacSymbolReader::readCodedBlockPattern(MbContext& ctx) {
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    MbRecord& mb = *ctx.cur;
    // Luma prefix (9.3.3.1.1.4): a neighbouring 8x8 block counts when it is available, not
    // I_PCM and has its luma bit clear (skipped macroblocks have none). Unavailable and I_PCM
    // neighbours therefore read as all bits set.
    const MbRecord* l = ctx.left;
    const MbRecord* t = ctx.above;
    const uint32_t lc = (!ctx.isAvailable(l) || l->mode == MbIntraPcm) ? 15u : lumaCbpOf(l);
    const uint32_t tc = (!ctx.isAvailable(t) || t->mode == MbIntraPcm) ? 15u : lumaCbpOf(t);
    CabacContextModel* luma = m_cSets.m_cCbp.row(0);
    uint32_t b0 = 0, b1 = 0, b2 = 0, b3 = 0;
    // Bits 0..3 are the 8x8 blocks in raster order. Block 0 borders bit 1 of the left macroblock
    // and bit 2 of the above one, and a clear bit adds 1 or 2. With lc = 13 and tc = 15, the
    // increment is 1.
    b0 = e.decision(luma[((~lc >> 1) & 1) + ((~tc >> 1) & 2)]);
    // The left neighbour of block 1 is block 0 of this macroblock, so b0 itself feeds the context,
    // and the four bins cannot be reordered.
    b1 = e.decision(luma[(b0 ^ 1) + ((~tc >> 2) & 2)]);
    b2 = e.decision(luma[((~lc >> 3) & 1) + 2 * (b0 ^ 1)]);
    // Both neighbours of block 3 lie inside this macroblock, so no outside pattern takes part.
    b3 = e.decision(luma[(b2 ^ 1) + 2 * (b1 ^ 1)]);
    const uint32_t lumaCbp = b0 | (b1 << 1) | (b2 << 2) | (b3 << 3);
    // Chroma suffix: I_PCM neighbours count as chroma 2, unavailable and skipped ones as 0.
    const uint32_t cl = !ctx.isAvailable(l) ? 0u : l->mode == MbIntraPcm ? 2u : chromaCbpOf(l);
    const uint32_t ct = !ctx.isAvailable(t) ? 0u : t->mode == MbIntraPcm ? 2u : chromaCbpOf(t);
    CabacContextModel* chromaModels = m_cSets.m_cCbp.row(1);
    uint32_t chroma = 0;
    uint32_t bin = 0;
    // The first bin separates 0 from non-zero, so a neighbour counts with chroma 1 or 2.
    bin = e.decision(chromaModels[(cl ? 1u : 0u) + (ct ? 2u : 0u)]);
    if (bin) {
      // The second bin tells 1 from 2, has its own row, and counts neighbours whose value is
      // exactly 2.
      bin = e.decision(m_cSets.m_cCbp.at(2, (cl == 2 ? 1u : 0u) + (ct == 2 ? 2u : 0u)));
      chroma = 1 + bin;
    }
    mb.setCbp(lumaCbp, chroma);
    // Without coded blocks no mb_qp_delta follows here, so the next macroblock must not see an
    // older non-zero delta.
    if (lumaCbp == 0 && chroma == 0) m_bPrevQpDeltaNonZero = false;
    return ErrOk;
  });
}

Result CabacSymbolReader::readQpDelta(MbContext& ctx) {
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    CabacContextModel* models = m_cSets.m_cQpDelta.row(0);
    uint32_t bin = 0;
    uint32_t k = 0;
    bin = e.decision(models[m_bPrevQpDeltaNonZero ? 1 : 0]);
    if (bin) {
      k = 1;
      // The second bin has model 2 to itself, and later ones share model 3.
      CabacContextModel* m = &models[2];
      for (;;) {
        bin = e.decision(*m);
        if (!bin) break;
        // The largest useful count is 52, which maps to -26; a longer run of ones is rejected at
        // once.
        RV_CHECK_COND(++k <= 52, ErrFailed);
        m = &models[3];
      }
    }
    // Counts alternate in sign: 1, 2, 3, 4 become 1, -1, 2, -2. Count 51 would give 26 and fails
    // the range check below.
    const int32_t delta = (k & 1) ? static_cast<int32_t>((k + 1) >> 1) : -static_cast<int32_t>(k >> 1);
    RV_CHECK_COND(delta >= -26 && delta <= 25, ErrFailed);
    m_bPrevQpDeltaNonZero = delta != 0;
    // The delta is added to the value already in qp, so the predictor has to be there beforehand.
    // Adding 52 before the modulo handles both ends: 50 + 5 wraps to 3 and 2 - 5 to 49.
    ctx.cur->qp = static_cast<uint8_t>((ctx.cur->qp + delta + 52) % 52);
    return ErrOk;
  });
}

Result CabacSymbolReader::xReadIntraMode(MbContext& ctx, int blk4, int8_t& mode) {
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    const int pred = predictedIntraMode(ctx, blk4);
    CabacContextModel& flagModel = m_cSets.m_cIntraModes.at(0, 0);
    CabacContextModel& remModel = m_cSets.m_cIntraModes.at(0, 1);
    uint32_t bin = 0;
    bin = e.decision(flagModel);
    // A set flag means the predicted mode is used as it is, and no further bins follow.
    if (bin) {
      mode = static_cast<int8_t>(pred);
      return ErrOk;
    }
    int rem = 0;
    for (int i = 0; i < 3; ++i) {
      bin = e.decision(remModel);
      // The least significant bit comes first, so bins 1, 0, 1 give 5. All three share one model.
      rem |= static_cast<int>(bin) << i;
    }
    mode = intraModeFromRem(pred, rem);
    return ErrOk;
  });
}

Result CabacSymbolReader::readIntra4x4PredMode(MbContext& ctx, int blk4) {
  RV_CHECK_COND(blk4 >= 0 && blk4 < 16, ErrFailed);
  int8_t mode = 0;
  RV_CHECK(xReadIntraMode(ctx, blk4, mode));
  // Stored at once, since the prediction for the following blocks draws on their neighbours'
  // modes.
  ctx.cur->intraModes[blk4] = mode;
  return ErrOk;
}

Result CabacSymbolReader::readIntra8x8PredMode(MbContext& ctx, int blk4, int) {
  // The two bit tests demand an even column and an even row, which leaves 0, 2, 8 and 10, the
  // corners of the 8x8 blocks.
  RV_CHECK_COND(blk4 >= 0 && blk4 < 16 && (blk4 & 1) == 0 && (blk4 & 4) == 0, ErrFailed);
  int8_t mode = 0;
  RV_CHECK(xReadIntraMode(ctx, blk4, mode));
  storeIntra8x8Mode(*ctx.cur, blk4, mode);
  return ErrOk;
}

Result CabacSymbolReader::readIntraChromaPredMode(MbContext& ctx) {
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    auto cond = [&](const MbRecord* r) -> uint32_t {
      // The intra test comes before the mode value is used, so whatever an inter macroblock holds
      // in chromaIntraMode does not affect the context.
      return ctx.isAvailable(r) && r->isIntra() && r->mode != MbIntraPcm && r->chromaIntraMode != 0 ? 1u : 0u;
    };
    CabacContextModel* models = m_cSets.m_cChromaPred.row(0);
    uint32_t bin = 0;
    bin = e.decision(models[cond(ctx.left) + cond(ctx.above)]);
    uint32_t v = 0;
    if (bin) {
      // Truncated unary, at most 2, all further bins with model 3.
      v = 1 + e.decision(models[3]);
      // Bins 0, 10, 110 and 111 give 0, 1, 2 and 3; at 3 no closing zero is read.
      if (v == 2) v += e.decision(models[3]);
    }
    ctx.cur->chromaIntraMode = static_cast<uint8_t>(v);
    return ErrOk;
  });
}

Result CabacSymbolReader::readFieldDecodingFlag(MbContext& ctx) {
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    // Counts the field-coded neighbours, so the result 0..2 fits the three models of this set.
    const uint32_t inc = (ctx.isAvailable(ctx.left) && ctx.left->fieldMb ? 1u : 0u) +
                         (ctx.isAvailable(ctx.above) && ctx.above->fieldMb ? 1u : 0u);
    uint32_t bin = 0;
    bin = e.decision(m_cSets.m_cFieldDecoding.at(0, inc));
    ctx.cur->fieldMb = bin != 0;
    return ErrOk;
  });
}

Result CabacSymbolReader::readTransformSize8x8Flag(MbContext& ctx) {
  return xGuard([&](CabaDecoder::Local& e) -> Result {
    // An unavailable neighbour counts like one without the 8x8 transform, so the first macroblock
    // of a slice uses model 0.
    const uint32_t inc = (ctx.isAvailable(ctx.left) && ctx.left->transform8x8 ? 1u : 0u) +
                         (ctx.isAvailable(ctx.above) && ctx.above->transform8x8 ? 1u : 0u);
    uint32_t bin = 0;
    bin = e.decision(m_cSets.m_cTransformSize.at(0, inc));
    ctx.cur->transform8x8 = bin != 0;
    return ErrOk;
  });
}

// The terminate bin of mb_type left the bit reader at the byte after the last bit the engine
// used; the samples follow the alignment bits and the engine restarts after them.
Result CabacSymbolReader::readPcmSamples(MbContext& ctx) {
  return xGuardPlain([&]() -> Result {
    BitReader& br = *m_pcBitReader;
    // The engine has to be finished before the raw reads, since both work on the same bit reader
    // position.
    RV_CHECK(m_cDecoder.finish());
    RV_CHECK(br.skipBits(br.bitsToByteBoundary()));
    // 384 bytes are 256 luma and two times 64 chroma samples of a 4:2:0 macroblock. The length is
    // checked before anything is read or stored.
    RV_CHECK_COND(br.bitsLeft() >= 384 * 8, ErrEndOfBuffer);
    uint8_t samples[384];
    RV_CHECK(br.readBytes(samples, 384));
    MbRecord& mb = *ctx.cur;
    storePcmSamples(*mb.coeffs, samples);
    // PCM counts as coded in every block, which later macroblocks see when they use these flags as
    // context.
    mb.codedFlags = kAllCodedFlags;
    m_bPrevQpDeltaNonZero = false;
    // Just the engine restarts; the models keep what they learned earlier in the slice.
    return m_cDecoder.start();
  });
}

Result CabacSymbolReader::startSlice(const SliceHdr& sliceHdr) {
  RV_CHECK_COND(m_bCreated && m_pcBitReader != nullptr, ErrFailed);
  m_iDeferredError = ErrOk;
  // Has to be set before xBindModelRows below, which picks the skip models by slice type.
  m_uiSliceType = sliceHdr.slice_type;
  m_uiNumRefIdxActive[0] = sliceHdr.num_ref_idx_l0_active;
  m_uiNumRefIdxActive[1] = sliceHdr.num_ref_idx_l1_active;
  // The first macroblock of a slice has no predecessor, so its QP delta context starts from zero.
  m_bPrevQpDeltaNonZero = false;
  m_bRefinementSlice = sliceHdr.slice_type == kSlicePR;
  RV_CHECK(m_cSets.init(sliceHdr.slice_type == kSliceI, sliceHdr.cabac_init_idc, sliceHdr.sliceQp()));
  xBindModelRows();
  // The engine starts last, once models and slice state are ready for the first bin.
  return xGuardPlain([&]() -> Result { return m_cDecoder.start(); });
}

void CabacSymbolReader::xBindModelRows() {
  // mb_skip_flag: the first three models of the P or B row (ctxIdx 11..13, 24..26).
  m_pcSkipModels = m_cSets.m_cMbType.row(m_uiSliceType == kSliceB ? kCabacRowB : kCabacRowP);
  m_apcMvd[0] = m_cSets.m_cMvd.row(0);
  m_apcMvd[1] = m_cSets.m_cMvd.row(1);
  // Six categories are bound although the residual sets have eight rows; the last two hold neutral
  // filler. Frame and field blocks differ in the position models and share the level models.
  for (uint32_t cat = 0; cat < 6; ++cat) {
    for (int field = 0; field < 2; ++field)
      m_aResidualModels[field][cat] = {(field ? m_cSets.m_cSigField : m_cSets.m_cSigFrame).row(cat),
                                       (field ? m_cSets.m_cLastField : m_cSets.m_cLastFrame).row(cat),
                                       m_cSets.m_cLevelFirst.row(cat), m_cSets.m_cLevelOther.row(cat)};
    // Luma 8x8 gets no pointer, as the coded_block_flag layout assigns no standard contexts from
    // row 5 on.
    if (cat < 5) m_apcCodedBlockFlag[cat] = m_cSets.m_cCodedBlockFlag.row(cat);
  }
}

}  // namespace h264
