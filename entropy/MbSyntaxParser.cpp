/*
 * Walks the macroblock syntax with an attached symbol reader and fills the current macroblock
 * record: type, references, motion vector differences, intra modes, then residual. Base and
 * enhancement macroblocks have separate entry points and type logic but share the helpers for
 * references, differences, intra modes and residual. The order of the reads is the order of the
 * bitstream, and later steps choose what to read from fields that earlier ones stored. Between
 * macroblocks the parser carries the last QP, which predicts the next one. A reader must be
 * attached before the first parse.
 */
#include "entropy/MbSyntaxParser.h"

#include "common/Revision.h"

#include <cstring>
#include <new>

#include "entropy/CavlcTables.h"
#include "entropy/MbSymbolReader.h"
#include "entropy/MbTypeSetter.h"
#include "picture/MbContext.h"
#include "picture/MotionVectorPredictor.h"
#include "syntax/SliceHdr.h"

namespace h264 {

namespace {

// Decoding order of the 4x4 blocks (raster indices), 8x8 block by 8x8 block.
constexpr int kDecodeOrder[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
// First 4x4 block (raster) of each 8x8 block.
constexpr int kBlk8First[4] = {0, 2, 8, 10};

// usage holds four bits per 8x8 block, of which bit 0 stands for list 0 and bit 1 for list 1.
// Block 2 with list 1 tests bit 9.
inline bool usesList(const MbRecord& mb, int blk8, int list) { return (mb.usage >> (4 * blk8)) & (1 << list); }
inline uint32_t numRefIdxActive(const SliceHdr& sh, int list) {
  return list ? sh.num_ref_idx_l1_active : sh.num_ref_idx_l0_active;
}

// Inherits type, partition shapes and motion from the base macroblock. The motion contents are
// copied into the record's own storage, so the two records stay independent. Differences start at
// zero and only refinement reads fill them; an intra type of whatever kind becomes MbIntraBase.
void copyFromBase(MbRecord& mb, const MbRecord& base) {
  mb.mode = base.mode;
  mb.usage = base.usage;
  std::memcpy(mb.blockModes, base.blockModes, sizeof(mb.blockModes));
  for (int l = 0; l < 2; ++l) {
    *mb.motion[l] = *base.motion[l];
    mb.mvd[l]->clear();
  }
  if (mb.isIntra()) mb.mode = MbIntraBase;
}

}  // namespace

Result MbSyntaxParser::create(std::unique_ptr<MbSyntaxParser>& parser) {
  // A failed allocation gives a null pointer here instead of an exception, and the caller sees
  // ErrFailed.
  parser.reset(new (std::nothrow) MbSyntaxParser);
  return parser ? ErrOk : ErrFailed;
}

Result MbSyntaxParser::init(const InverseTransform* transform) {
  RV_CHECK_COND(transform != nullptr, ErrFailed);
  // Borrowed, like the reader: release() drops both pointers without deleting them.
  m_pcTransform = transform;
  return ErrOk;
}

Result MbSyntaxParser::attachReader(MbSymbolReader* reader) {
  RV_CHECK_COND(reader != nullptr, ErrFailed);
  m_pcReader = reader;
  m_bReady = true;
  // -1 means no macroblock has been parsed with this reader yet, so the next parse starts from the
  // qp already in its record.
  m_iQpPred = -1;
  return ErrOk;
}

Result MbSyntaxParser::release() {
  m_pcReader = nullptr;
  m_pcTransform = nullptr;
  m_apRefLists[0] = m_apRefLists[1] = nullptr;
  // Both parse entry points fail from here on until attachReader() is called again.
  m_bReady = false;
  return ErrOk;
}

// Resolves the one-based reference codes of a list to picture and id for each 8x8 block. Code 1 is
// entry 0 of the list. An unused code, a missing list or an index at or beyond the list's count
// binds to no picture and is not reported as an error.
void MbSyntaxParser::xBind(MbContext& ctx, int list) {
  MbMotion& m = *ctx.cur->motion[list];
  const MvRefList* rl = m_apRefLists[list];
  for (int k = 0; k < 4; ++k) {
    // Partitions mostly share their index: the previous block's binding serves.
    if (k && m.refIdx[k] == m.refIdx[k - 1]) {
      m.refPic[k] = m.refPic[k - 1];
      m.refPicId[k] = m.refPicId[k - 1];
      continue;
    }
    const int ref = m.refIdx[k] - 1;
    if (rl && ref >= 0 && static_cast<uint32_t>(ref) < rl->count) {
      m.refPic[k] = rl->entries[ref].pic;
      m.refPicId[k] = rl->entries[ref].id;
    } else {
      m.refPic[k] = nullptr;
      m.refPicId[k] = NoRefPicId;
    }
  }
}

Result MbSyntaxParser::parseBaseMb(MbContext& ctx, bool& endOfSlice) {
  // Set before any check, so a failed parse also reports the end of the slice.
  endOfSlice = true;
  RV_CHECK_COND(m_bReady && ctx.cur && ctx.sliceHdr, ErrFailed);
  RV_CHECK(xParseBase(ctx));
  // The skip and mode flags return plain values, so a failure among them shows up only here. It is
  // asked for before the QP is passed on to the next macroblock.
  RV_CHECK(m_pcReader->takeDeferredError());
  ctx.cur->updateEffectiveCbp();
  // A macroblock that read no QP delta still holds the prediction in qp, so the chain runs on
  // through skipped macroblocks.
  m_iQpPred = ctx.cur->qp;
  endOfSlice = m_pcReader->isEndOfSlice();
  return ErrOk;
}

// Follows the same sequence as parseBaseMb. base may be null only when the slice header has
// base_layer_id -1, and the coded reference indices are not bound to pictures on this path.
Result MbSyntaxParser::parseEnhancementMb(MbContext& ctx, const MbRecord* base, int32_t spatialScalabilityType,
                                          bool& endOfSlice) {
  endOfSlice = true;
  RV_CHECK_COND(m_bReady && ctx.cur && ctx.sliceHdr, ErrFailed);
  RV_CHECK(xParseEnhancement(ctx, base, spatialScalabilityType));
  RV_CHECK(m_pcReader->takeDeferredError());
  ctx.cur->updateEffectiveCbp();
  m_iQpPred = ctx.cur->qp;
  endOfSlice = m_pcReader->isEndOfSlice();
  return ErrOk;
}

Result MbSyntaxParser::xParseBase(MbContext& ctx) {
  MbRecord& mb = *ctx.cur;
  const SliceHdr& sh = *ctx.sliceHdr;
  MbSymbolReader& rd = *m_pcReader;
  // Only a negative value means unset; a previous QP of 0 is a valid prediction.
  const int32_t qpPred = m_iQpPred >= 0 ? m_iQpPred : mb.qp;
  mb.qp = static_cast<uint8_t>(qpPred);

  const bool skipped = rd.readSkipFlag(ctx);
  // Asked at once, because the flag decides the whole path below and a failed read must not be
  // taken for a real answer.
  RV_CHECK(rd.takeDeferredError());
  if (skipped) {
    // After a claim the markers are clear and the counts zero: nothing to do. A macroblock
    // parsed a second time in the picture loses what its first parse wrote.
    if (mb.codedFlags || mb.codedBlockBits || mb.mode == MbIntraPcm || isIntra16x16Mode(mb.mode) || !mb.coeffs ||
        mb.coeffs->lumaCountMask() || mb.coeffs->chromaCountMask())
      mb.clearCoefficients();
    // A skipped macroblock reads nothing further, so values from an earlier parse of this record
    // are put back to neutral here. Its qp keeps the prediction stored above.
    for (int8_t& m : mb.intraModes) m = IntraPredDc;
    mb.chromaIntraMode = 0;
    mb.setCbp(0, 0);
    mb.codedBlockBits = 0;
    mb.codedFlags = 0;
    mb.transform8x8 = false;
    for (int l = 0; l < 2; ++l) mb.mvd[l]->clear();
    if (sh.slice_type == kSliceB) {
      // Type 0 in a B slice is the direct type. Both lists get code 1, reference index 0, and are
      // not bound here, while the P skip below binds list 0 at once.
      RV_CHECK(setMbType(ctx, 0));
      mb.motion[0]->reset(1);
      mb.motion[1]->reset(1);
    } else {
      mb.mode = MbSkip;
      mb.usage = UsagePSkip;
      for (uint8_t& m : mb.blockModes) m = Blk8x8;
      mb.motion[0]->reset(1);
      mb.motion[1]->reset(RefListUnused);
      xBind(ctx, 0);
    }
    return ErrOk;
  }

  RV_CHECK(rd.readMbType(ctx));
  // Types come first because xRefIdx and xMvd decide from usage and blockModes which blocks have
  // anything to read.
  if (mb.mode == Mb8x8 || mb.mode == Mb8x8Ref0) RV_CHECK(rd.readSubMbTypes(ctx));
  if (!mb.isIntra()) {
    const int lists = sh.slice_type == kSliceB ? 2 : 1;
    // The stream holds the reference indices of both lists before the first motion vector
    // difference, so the two loops cannot be merged.
    for (int l = 0; l < lists; ++l) RV_CHECK(xRefIdx(ctx, l, false, nullptr));
    if (lists == 1) mb.motion[1]->reset(RefListUnused);
    for (int l = 0; l < lists; ++l) RV_CHECK(xMvd(ctx, l));
  } else {
    mb.motion[0]->reset(RefListUnused);
    mb.motion[1]->reset(RefListUnused);
  }
  if (mb.mode == MbIntraPcm) {
    // Raw samples take the place of modes, QP delta and coefficients. The pattern is set to full,
    // all four luma blocks plus chroma DC and AC, and the parse ends here.
    mb.setCbp(15, 2);
    return rd.readPcmSamples(ctx);
  }
  RV_CHECK(xIntraModes(ctx));
  return xResidual(ctx, false);
}

// An enhancement macroblock takes one of three forms. With base mode it inherits type and motion,
// with refinement it inherits them and reads small vector corrections, and otherwise it reads its
// own type and motion, possibly with reference indices predicted from the base. All but I_PCM go
// on to xResidual.
Result MbSyntaxParser::xParseEnhancement(MbContext& ctx, const MbRecord* base, int32_t spatialScalabilityType) {
  MbRecord& mb = *ctx.cur;
  const SliceHdr& sh = *ctx.sliceHdr;
  MbSymbolReader& rd = *m_pcReader;
  const int32_t qpPred = m_iQpPred >= 0 ? m_iQpPred : mb.qp;
  mb.qp = static_cast<uint8_t>(qpPred);
  const bool hasBaseLayer = sh.base_layer_id != -1;
  RV_CHECK_COND(!hasBaseLayer || base != nullptr, ErrFailed);
  // A base record whose sliceNum is not above zero counts as absent: no base flags are read and
  // nothing is inherited.
  const bool basePresent = hasBaseLayer && base->sliceNum > 0;
  // What the enhancement syntax reads of the mapped base macroblock (the residual prediction
  // context looks at its coded block pattern).
  mb.baseDataPresent = basePresent;
  mb.baseCbp = basePresent ? base->baseCbp : 0;
  const bool bSlice = sh.slice_type == kSliceB;
  const int lists = bSlice ? 2 : 1;

  bool baseMode = false, refinement = false;
  // Without adaptive prediction a present base is used whole and no flag is read. The refinement
  // flag follows only a cleared base mode flag, with a nonzero scalability type and an inter base.
  if (basePresent && sh.adaptive_prediction_flag) {
    baseMode = rd.readBaseModeFlag(ctx);
    if (!baseMode && spatialScalabilityType != 0 && !base->isIntra())
      refinement = rd.readBaseModeRefinementFlag(ctx);
  } else if (basePresent) {
    baseMode = true;
  }
  RV_CHECK(rd.takeDeferredError());
  mb.baseModeFlag = baseMode;
  mb.baseRefinementFlag = refinement;

  if (!baseMode && !refinement) {
    RV_CHECK(rd.readMbType(ctx));
    // With an inter base and base_layer_constrained_intra set, the flag is read only if both the
    // revision constant and the SPS's always_decode_base_layer allow it.
    if (hasBaseLayer && mb.mode == MbIntraNxN && basePresent &&
        (base->isIntra() || !sh.base_layer_constrained_intra ||
         (Revision::kIntraBaseWithAlwaysDecodeBaseLayer && sh.sps().always_decode_base_layer)))
      RV_CHECK(rd.readIntraBaseFlag(ctx));
  }
  if (baseMode) copyFromBase(mb, *base);
  if (refinement) {
    copyFromBase(mb, *base);
    for (int l = 0; l < lists; ++l) {
      switch (mb.mode) {
        case Mb16x16:
          if (usesList(mb, 0, l)) RV_CHECK(rd.readMvRefinement16x16(ctx, l));
          break;
        case Mb16x8:
          // p = 1 is the lower half: 8x8 block 2 in the usage test, raster block 8 in the read.
          for (int p = 0; p < 2; ++p)
            if (usesList(mb, 2 * p, l)) RV_CHECK(rd.readMvRefinement16x8(ctx, l, 8 * p));
          break;
        case Mb8x16:
          // p = 1 is the right half: 8x8 block 1 in the usage test, raster block 2 in the read.
          for (int p = 0; p < 2; ++p)
            if (usesList(mb, p, l)) RV_CHECK(rd.readMvRefinement8x16(ctx, l, 2 * p));
          break;
        case Mb8x8:
          for (int k = 0; k < 4; ++k) {
            // Refinements exist for whole 8x8 blocks only, so an inherited block of another shape
            // fails the macroblock, whether or not it uses this list.
            RV_CHECK_COND(mb.blockModes[k] == Blk8x8, ErrFailed);
            if (usesList(mb, k, l)) RV_CHECK(rd.readMvRefinement8x8(ctx, l, kBlk8First[k]));
          }
          break;
        default:
          break;
      }
    }
  }
  if (!baseMode && !refinement) {
    if (mb.mode == Mb8x8 || mb.mode == Mb8x8Ref0) {
      // The Ref0 type is refused in enhancement macroblocks; xRefIdx holds to the same rule.
      RV_CHECK_COND(mb.mode == Mb8x8, ErrFailed);
      RV_CHECK(rd.readSubMbTypes(ctx));
    }
    if (mb.isIntra()) {
      for (int l = 0; l < 2; ++l) {
        mb.motion[l]->reset(RefListUnused);
        mb.mvd[l]->clear();
      }
    } else if (mb.mode == MbSkip) {
      // Skip comes out of readMbType here, as this path reads no skip flag. Such a macroblock has
      // no motion to read but still goes through xResidual with its own coded block pattern.
      mb.usage = bSlice ? UsageBDirect : UsagePSkip;
      mb.motion[0]->reset(1);
      mb.motion[1]->reset(bSlice ? 1 : RefListUnused);
      mb.mvd[0]->clear();
      mb.mvd[1]->clear();
    } else {
      // The reset has to come before xMotionPredFlags, which stores base indices that xRefIdx then
      // leaves in place.
      mb.motion[0]->reset(RefListUnused);
      mb.motion[1]->reset(RefListUnused);
      for (int k = 0; k < 4; ++k)
        if (mb.mode == Mb8x8 && mb.blockModes[k] == BlkDirect) {
          mb.motion[0]->refIdx[k] = 1;
          mb.motion[1]->refIdx[k] = 1;
        }
      bool predFlags[2][4] = {};
      if (sh.adaptive_prediction_flag) {
        // A base record outside the window has no lists, so it reads no flags.
        RV_CHECK_COND(hasBaseLayer, ErrFailed);
        if (basePresent)
          for (int l = 0; l < lists; ++l) RV_CHECK(xMotionPredFlags(ctx, *base, l, predFlags[l]));
      }
      for (int l = 0; l < lists; ++l) {
        // One bit per 8x8 block: a 16x8 macroblock that predicts only its upper half from the base
        // gets 3.
        mb.motionPredBits[l] = 0;
        for (int k = 0; k < 4; ++k)
          if (predFlags[l][k]) mb.motionPredBits[l] |= static_cast<uint8_t>(1u << k);
      }
      for (int l = 0; l < lists; ++l) RV_CHECK(xRefIdx(ctx, l, true, predFlags[l]));
      for (int l = 0; l < lists; ++l) RV_CHECK(xMvd(ctx, l));
    }
  }
  if (mb.mode == MbIntraPcm) {
    mb.setCbp(15, 2);
    return rd.readPcmSamples(ctx);
  }
  // A macroblock in base mode has no intra modes of its own to read.
  if (!baseMode) RV_CHECK(xIntraModes(ctx));
  return xResidual(ctx, true);
}

// Reads a flag for each partition that uses this list in both the current and the base macroblock.
// A set flag copies the base's one-based index as it is and marks the covered 8x8 blocks in
// predFlags, so that xRefIdx reads no index for them. Their vector differences are still read by
// xMvd.
Result MbSyntaxParser::xMotionPredFlags(MbContext& ctx, const MbRecord& base, int list, bool* predFlags) {
  MbRecord& mb = *ctx.cur;
  MbSymbolReader& rd = *m_pcReader;
  MbMotion& m = *mb.motion[list];
  const MbMotion& bm = *base.motion[list];
  bool flag = false;
  switch (mb.mode) {
    case Mb16x16:
      if (usesList(mb, 0, list) && usesList(base, 0, list)) {
        RV_CHECK(rd.readMotionPredFlag16x16(ctx, list, flag));
        if (flag) {
          m.setRefIdx(bm.refIdx[0]);
          for (int k = 0; k < 4; ++k) predFlags[k] = true;
        }
      }
      break;
    case Mb16x8:
      for (int k = 0; k < 4; k += 2)
        if (usesList(mb, k, list) && usesList(base, k, list)) {
          RV_CHECK(rd.readMotionPredFlag16x8(ctx, list, k, flag));
          if (flag) {
            m.refIdx[k] = m.refIdx[k + 1] = bm.refIdx[k];
            predFlags[k] = predFlags[k + 1] = true;
          }
        }
      break;
    case Mb8x16:
      for (int k = 0; k < 2; ++k)
        if (usesList(mb, k, list) && usesList(base, k, list)) {
          RV_CHECK(rd.readMotionPredFlag8x16(ctx, list, k, flag));
          if (flag) {
            // A vertical partition covers blocks k and k + 2, so k = 1 fills 1 and 3.
            m.refIdx[k] = m.refIdx[k + 2] = bm.refIdx[k];
            predFlags[k] = predFlags[k + 2] = true;
          }
        }
      break;
    case Mb8x8:
      for (int k = 0; k < 4; ++k)
        if (mb.blockModes[k] != BlkDirect && usesList(mb, k, list) && usesList(base, k, list)) {
          RV_CHECK(rd.readMotionPredFlag8x8(ctx, list, k, flag));
          if (flag) {
            m.refIdx[k] = bm.refIdx[k];
            predFlags[k] = true;
          }
        }
      break;
    default:
      // Skip, intra and Ref0 macroblocks never get this far, so another mode is an error.
      return ErrFailed;
  }
  return ErrOk;
}

// Reference indices of one list. Direct 8x8 blocks keep reference index 0 of both lists for the
// direct derivation and read nothing (H.264 7.3.5.2).
Result MbSyntaxParser::xRefIdx(MbContext& ctx, int list, bool enhancement, const bool* predFlags) {
  MbRecord& mb = *ctx.cur;
  MbSymbolReader& rd = *m_pcReader;
  MbMotion& m = *mb.motion[list];
  // With one active reference the stream carries no index; it is inferred as 0 and stored as code
  // 1.
  const bool single = numRefIdxActive(*ctx.sliceHdr, list) <= 1;
  // Base macroblocks pass a null predFlags, so nothing is kept for them.
  auto kept = [&](int k) { return predFlags && predFlags[k]; };
  switch (mb.mode) {
    case MbSkip:  // B_Direct_16x16
      m.setRefIdx(1);
      // Leaves before the binding at the end, so the direct type gets its indices but no pictures.
      return ErrOk;
    case Mb16x16:
      if (!usesList(mb, 0, list)) {
        m.setRefIdx(RefListUnused);
      } else if (!kept(0)) {
        if (single)
          m.setRefIdx(1);
        else
          RV_CHECK(rd.readRefIdx16x16(ctx, list));
      }
      break;
    case Mb16x8:
      for (int k = 0; k < 4; k += 2) {
        if (!usesList(mb, k, list)) {
          m.refIdx[k] = m.refIdx[k + 1] = RefListUnused;
        } else if (!kept(k)) {
          if (single)
            m.refIdx[k] = m.refIdx[k + 1] = 1;
          else
            RV_CHECK(rd.readRefIdx16x8(ctx, list, k));
        }
      }
      break;
    case Mb8x16:
      for (int k = 0; k < 2; ++k) {
        if (!usesList(mb, k, list)) {
          m.refIdx[k] = m.refIdx[k + 2] = RefListUnused;
        } else if (!kept(k)) {
          if (single)
            m.refIdx[k] = m.refIdx[k + 2] = 1;
          else
            RV_CHECK(rd.readRefIdx8x16(ctx, list, k));
        }
      }
      break;
    case Mb8x8:
      for (int k = 0; k < 4; ++k) {
        if (mb.blockModes[k] == BlkDirect) {
          m.refIdx[k] = 1;
        } else if (!usesList(mb, k, list)) {
          m.refIdx[k] = RefListUnused;
        } else if (!kept(k)) {
          if (single)
            m.refIdx[k] = 1;
          else
            RV_CHECK(rd.readRefIdx8x8(ctx, list, k));
        }
      }
      break;
    case Mb8x8Ref0:
      RV_CHECK_COND(!enhancement, ErrFailed);
      // Ref0 implies index 0 for each block that uses the list, and nothing is read.
      for (int k = 0; k < 4; ++k) m.refIdx[k] = usesList(mb, k, list) ? 1 : RefListUnused;
      break;
    default:
      m.setRefIdx(RefListUnused);
      return ErrOk;
  }
  // Only base macroblocks resolve their fresh indices to pictures at this point.
  if (!enhancement)
    xBind(ctx, list);
  return ErrOk;
}

// Reads one difference per partition that uses the list. Larger partitions are named by their
// first raster block, sub-partitions by 8x8 block and offset within it.
Result MbSyntaxParser::xMvd(MbContext& ctx, int list) {
  MbRecord& mb = *ctx.cur;
  MbSymbolReader& rd = *m_pcReader;
  switch (mb.mode) {
    case Mb16x16:
      if (usesList(mb, 0, list)) RV_CHECK(rd.readMvd16x16(ctx, list));
      break;
    case Mb16x8:
      for (int p = 0; p < 2; ++p)
        if (usesList(mb, 2 * p, list)) RV_CHECK(rd.readMvd16x8(ctx, list, 8 * p));
      break;
    case Mb8x16:
      for (int p = 0; p < 2; ++p)
        if (usesList(mb, p, list)) RV_CHECK(rd.readMvd8x16(ctx, list, 2 * p));
      break;
    case Mb8x8:
    case Mb8x8Ref0:
      for (int k = 0; k < 4; ++k) {
        if (!usesList(mb, k, list)) continue;
        switch (mb.blockModes[k]) {
          // Direct blocks have no difference in the stream, even when their usage bits name the
          // list.
          case BlkDirect:
            break;
          case Blk8x8:
            RV_CHECK(rd.readMvd8x8(ctx, list, kBlk8First[k]));
            break;
          case Blk8x4:
            // Offset 4 is one row of 4x4 blocks down and offset 1 is one column right. In block 3
            // the lower 8x4 half starts at raster block 10 + 4 = 14.
            RV_CHECK(rd.readMvd8x4(ctx, list, k, 0));
            RV_CHECK(rd.readMvd8x4(ctx, list, k, 4));
            break;
          case Blk4x8:
            RV_CHECK(rd.readMvd4x8(ctx, list, k, 0));
            RV_CHECK(rd.readMvd4x8(ctx, list, k, 1));
            break;
          case Blk4x4:
            for (int s : {0, 1, 4, 5}) RV_CHECK(rd.readMvd4x4(ctx, list, k, s));
            break;
          default:
            return ErrFailed;
        }
      }
      break;
    default:
      break;
  }
  return ErrOk;
}

Result MbSyntaxParser::xIntraModes(MbContext& ctx) {
  MbRecord& mb = *ctx.cur;
  MbSymbolReader& rd = *m_pcReader;
  if (mb.mode == MbIntraNxN) {
    // For intra NxN the transform size precedes the modes, since it decides between four 8x8 modes
    // and sixteen 4x4 modes.
    if (ctx.sliceHdr->pps().transform_8x8_mode_flag) RV_CHECK(rd.readTransformSize8x8Flag(ctx));
    if (mb.transform8x8) {
      for (int k = 0; k < 4; ++k) RV_CHECK(rd.readIntra8x8PredMode(ctx, kBlk8First[k], k));
    } else {
      // Modes are sent one 8x8 block after another, so raster block 4 is read before block 2.
      for (int b : kDecodeOrder) RV_CHECK(rd.readIntra4x4PredMode(ctx, b));
    }
  }
  // The range test depends on the NxN and 16x16 modes being contiguous in the enumeration.
  if (mb.mode >= MbIntraNxN && mb.mode <= MbIntra16x16Last) RV_CHECK(rd.readIntraChromaPredMode(ctx));
  return ErrOk;
}

// transform_size_8x8_flag after coded_block_pattern (H.264 7.3.5): not for intra NxN and
// 16x16, not with sub-8x8 partitions, and for direct blocks only with direct_8x8_inference_flag.
bool MbSyntaxParser::xAllow8x8(const MbContext& ctx) const {
  const MbRecord& mb = *ctx.cur;
  if (!ctx.sliceHdr->pps().transform_8x8_mode_flag) return false;
  // Has to stay ahead of the isIntra() test, which turns away the other intra types.
  if (mb.mode == MbIntraBase) return true;
  if (mb.isIntra()) return false;
  const bool inference = ctx.sliceHdr->sps().direct_8x8_inference_flag;
  if (mb.mode == MbSkip) return inference;
  if (mb.mode == Mb8x8 || mb.mode == Mb8x8Ref0) {
    for (uint8_t m : mb.blockModes) {
      // One unsuitable block rules out the 8x8 transform for the whole macroblock: a 4x4 block
      // does so regardless, a direct block only without inference.
      if (m == BlkDirect ? !inference : m != Blk8x8) return false;
    }
  }
  return true;
}

// Reads pattern, transform size, QP delta, residual prediction and coefficients in that order. The
// pattern controls the rest, so it must be stored in the record first.
Result MbSyntaxParser::xResidual(MbContext& ctx, bool enhancement) {
  MbRecord& mb = *ctx.cur;
  const SliceHdr& sh = *ctx.sliceHdr;
  MbSymbolReader& rd = *m_pcReader;
  const bool i16 = isIntra16x16Mode(mb.mode);
  if (i16) {
    // A 16x16 type already implies its pattern, so the table supplies it and none is read.
    const Intra16x16Type& t = kIntra16x16Types[mb.mode - MbIntra16x16];
    mb.setCbp(t.cbpLuma, t.cbpChroma);
  } else {
    RV_CHECK(rd.readCodedBlockPattern(ctx));
    if (mb.lumaCbp() && xAllow8x8(ctx)) RV_CHECK(rd.readTransformSize8x8Flag(ctx));
  }
  // Intra 16x16 reads a QP delta even with an empty pattern, because its DC block is present
  // regardless.
  if (mb.lumaCbp() || mb.chromaCbp() || i16) RV_CHECK(rd.readQpDelta(ctx));
  if (enhancement && !mb.isIntra()) {
    // Without adaptive prediction the flag is not in the stream; a slice with a base layer then
    // stores -1, and one without leaves the field alone.
    if (sh.adaptive_prediction_flag)
      RV_CHECK(rd.readResidualPredictionFlag(ctx));
    else if (sh.base_layer_id != -1)
      mb.residualPrediction = -1;
  }

  uint32_t codedBits = 0;
  if (i16) {
    RV_CHECK(rd.readLumaBlock(ctx, 0, ResIntra16x16Dc, codedBits));
    if (mb.lumaCbp()) {
      // Starts with all 16 bits set, as the reads only clear them. When the pattern has no luma
      // this is skipped and the bits stay 0, whatever the DC block held.
      codedBits = 0xFFFF;
      for (int b : kDecodeOrder) RV_CHECK(rd.readLumaBlock(ctx, b, ResIntra16x16Ac, codedBits));
    }
  } else if (mb.lumaCbp()) {
    RV_CHECK(rd.readLumaResidual(ctx, codedBits));
  }
  // Replaces the 16 luma bits and keeps the higher ones.
  mb.codedBlockBits = (mb.codedBlockBits & ~0xFFFFu) | (codedBits & 0xFFFF);

  const uint32_t c = mb.chromaCbp();
  // 1 means DC only and 2 means DC and AC; with 0 no chroma is read.
  if (c) RV_CHECK(rd.readChromaResidual(ctx, c));
  return ErrOk;
}

}  // namespace h264
