/*
 * Turns the description of one enhancement macroblock and the record of its base macroblock into a
 * mode, partitions and list usage, and from there into the record the macroblock leaves behind.
 * Three predicates decide which flags belong to the syntax; enhShape consults them in the order
 * base mode, refinement, intra base. enhResultInfo calls enhShape and adds coded block pattern,
 * residual flags and reference indices, and mapSameResolution rewrites such a record for the layer
 * above. The functions keep no state between calls.
 */
#include "EnhancementMb.h"

#include <stdexcept>

#include "MbTypeTables.h"

namespace rvtest {

namespace {

// Code 4 (direct) counts as using both lists, 3; other codes keep their low two bits as the list
// bits.
uint8_t usageOfPred(int pred) { return uint8_t(pred == 4 ? 3 : pred & 3); }

int blkModeOf(const EncSubMbTypeInfo& t) {
  if (t.pred == 4)
    return kBlkDirect;
  if (t.width == 8)
    return t.height == 8 ? kBlk8x8 : kBlk8x4;
  return t.height == 8 ? kBlk4x8 : kBlk4x4;
}

void setIntra(MbShape& sh, int iType) {
  if (iType < 0 || iType > 25)
    throw std::logic_error("EnhancementMb: intra mb_type out of range");
  // Types 1..24 land on modes 7..30, so type 13 becomes mode 19.
  sh.mode = iType == 0 ? kModeIntraNxN : iType == 25 ? kModeIntraPcm : kModeIntra16x16 + iType - 1;
  if (iType >= 1 && iType <= 24) {
    // The types run through four prediction modes, then three chroma patterns, then luma off and
    // on. Type 18 gives 17 / 4 % 3 = 1 for chroma and 15 for luma.
    sh.cbpChroma = (iType - 1) / 4 % 3;
    sh.cbpLuma = iType >= 13 ? 15 : 0;
  }
}

}  // namespace

uint8_t MbShape::partUsage(int p) const { return usage[size_t(partFirst8x8(p))]; }

// Bottom half of 16x8 starts at block 2, right half of 8x16 at block 1.
int MbShape::partFirst8x8(int p) const {
  switch (mode) {
    case kMode16x8:
      return 2 * p;
    case kMode8x16:
    case kMode8x8:
      return p;
    default:
      return 0;
  }
}

bool enhBaseModeInEffect(const EnhSliceSetup& s, const EnhMbDesc& d, const BaseMbInfo& b) {
  if (!s.hasBaseLayer || !b.available)
    return false;
  // Without adaptive prediction the description's own baseMode is ignored and the base decides.
  return s.adaptivePrediction ? d.baseMode : true;
}

bool enhRefinementFlagPresent(const EnhSliceSetup& s, const EnhMbDesc& d, const BaseMbInfo& b) {
  return s.hasBaseLayer && b.available && s.adaptivePrediction && !d.baseMode && s.spatialType != 0 && !b.intra();
}

bool enhIntraBaseFlagPresent(const EnhSliceSetup& s, const BaseMbInfo& b) {
  // An intra base is enough by itself; over an inter base the base layer must also leave intra
  // prediction unconstrained.
  return s.hasBaseLayer && b.available && (b.intra() || !s.baseConstrainedIntra);
}

MbShape enhShape(const EnhSliceSetup& s, const EnhMbDesc& d, const BaseMbInfo& b) {
  MbShape sh;
  // Returning here leaves numParts at 0 and mbType unread.
  if (enhBaseModeInEffect(s, d, b)) {
    sh.baseMode = true;
    sh.mode = b.intra() ? kModeIntraBase : b.mode;
    sh.usage = b.usage;
    sh.blockModes = b.blockModes;
    return sh;
  }
  if (d.refinement && enhRefinementFlagPresent(s, d, b)) {
    sh.refinement = true;
    sh.mode = b.mode;
    sh.usage = b.usage;
    sh.blockModes = b.blockModes;
    sh.numParts = b.mode == kMode16x16 ? 1 : b.mode == kMode16x8 || b.mode == kMode8x16 ? 2 : b.mode == kMode8x8 ? 4 : 0;
    return sh;
  }
  const int t = d.mbType;
  if (s.sliceType == kEnhI) {
    setIntra(sh, t);
  } else if (s.sliceType == kEnhP && t >= 5) {
    // Intra types follow the inter ones, from 5 in P and from 23 in B: P type 18 is intra type 13.
    setIntra(sh, t - 5);
  } else if (s.sliceType == kEnhB && t >= 23) {
    setIntra(sh, t - 23);
  } else {
    // Must come before the table lookups below, which index with t unchecked.
    if (t < 0 || (s.sliceType == kEnhP && t > 4) || s.sliceType > kEnhI)
      throw std::logic_error("EnhancementMb: inter mb_type out of range");
    const EncMbTypeInfo& info = s.sliceType == kEnhP ? kEncPMbTypes[t] : kEncBMbTypes[t];
    const uint8_t u0 = usageOfPred(info.pred[0]), u1 = usageOfPred(info.pred[1]);
    // A negative partition count marks the direct entry, which has no partitions to write.
    if (info.numParts < 0) {
      sh.mode = kModeDirect16x16;
      sh.usage = {{3, 3, 3, 3}};
      sh.blockModes = {{kBlkDirect, kBlkDirect, kBlkDirect, kBlkDirect}};
    } else if (info.numParts == 1) {
      sh.mode = kMode16x16;
      sh.numParts = 1;
      sh.usage = {{u0, u0, u0, u0}};
    } else if (info.numParts == 2) {
      sh.numParts = 2;
      if (info.width == 16) {
        sh.mode = kMode16x8;
        sh.usage = {{u0, u0, u1, u1}};
      } else {
        sh.mode = kMode8x16;
        sh.usage = {{u0, u1, u0, u1}};
      }
    } else {
      sh.mode = s.sliceType == kEnhP && t == 4 ? kMode8x8Ref0 : kMode8x8;
      sh.numParts = 4;
      for (int k = 0; k < 4; ++k) {
        const int st = d.subMbType[size_t(k)];
        const int count = s.sliceType == kEnhP ? 4 : 13;
        if (st < 0 || st >= count)
          throw std::logic_error("EnhancementMb: sub_mb_type out of range");
        const EncSubMbTypeInfo& si = s.sliceType == kEnhP ? kEncPSubMbTypes[st] : kEncBSubMbTypes[st];
        sh.blockModes[size_t(k)] = uint8_t(blkModeOf(si));
        sh.usage[size_t(k)] = usageOfPred(si.pred);
        // A direct block carries no motion syntax, so the table's count is dropped.
        sh.subParts[size_t(k)] = si.pred == 4 ? 0 : si.numParts;
      }
    }
  }
  if (sh.mode == kModeIntraNxN && d.intraBase && enhIntraBaseFlagPresent(s, b))
    sh.mode = kModeIntraBase;
  return sh;
}

BaseMbInfo enhResultInfo(const EnhSliceSetup& s, const EnhMbDesc& d, const BaseMbInfo& b) {
  const MbShape sh = enhShape(s, d, b);
  BaseMbInfo r;
  r.available = true;
  r.mode = sh.mode;
  r.usage = sh.usage;
  r.blockModes = sh.blockModes;
  const bool i16 = isIntra16x16Code(sh.mode);
  // I_PCM counts as fully coded, 15 | 2 << 4 = 47.
  r.cbp = sh.mode == kModeIntraPcm ? 15 | 2 << 4 : i16 ? sh.cbpLuma | sh.cbpChroma << 4 : d.cbp;
  if (!sh.intra()) {
    const bool residualPred = s.adaptivePrediction ? d.residualPred : s.hasBaseLayer;
    // A pattern of 33 (luma 1, chroma 2) gives 1 | 16 = 17; with residual prediction over base
    // flags 4 it becomes 21.
    r.effCbp = (r.cbp & 15) | (r.cbp >> 4 ? 16 : 0) | (residualPred ? b.effCbp : 0);
  }
  if (sh.baseMode || sh.refinement) {
    r.refIdx = b.refIdx;
    return r;
  }
  const int lists = s.sliceType == kEnhB ? 2 : 1;
  for (int l = 0; l < lists && !sh.intra(); ++l)
    for (int k = 0; k < 4; ++k) {
      // Direct blocks record index 0 in each list of the slice type, whatever the description
      // holds.
      if (sh.mode == kModeDirect16x16 || (sh.mode == kMode8x8 && sh.blockModes[size_t(k)] == kBlkDirect)) {
        r.refIdx[size_t(l)][size_t(k)] = 0;
        continue;
      }
      if (!(sh.usage[size_t(k)] >> l & 1))
        continue;
      // the motion partition that holds 8x8 block k
      const int p = sh.mode == kMode16x16 ? 0 : sh.mode == kMode16x8 ? k / 2 : sh.mode == kMode8x16 ? k % 2 : k;
      // A predicted index comes from the partition's first 8x8 block: for the bottom of 16x8 that
      // is block 2 of the base.
      r.refIdx[size_t(l)][size_t(k)] = d.motionPred[size_t(l)][size_t(p)] ? b.refIdx[size_t(l)][size_t(sh.partFirst8x8(p))]
                                                                         : d.refIdx[size_t(l)][size_t(p)];
    }
  return r;
}

BaseMbInfo mapSameResolution(const BaseMbInfo& rec, bool direct8x8Inference) {
  BaseMbInfo m = rec;
  if (!rec.available || rec.intra())
    return m;
  const bool skip = rec.mode == kModeDirect16x16;
  if (skip)
    m.mode = kMode8x8;
  for (size_t k = 0; k < 4; ++k) {
    if (skip || rec.blockModes[k] == kBlkDirect)
      m.blockModes[k] = uint8_t(direct8x8Inference ? kBlk8x8 : kBlk4x4);
    // Indices 0 and -1 give usage 1, indices 0 and 0 give 3; other modes keep the usage they came
    // with.
    if (skip || rec.mode == kMode8x8)
      m.usage[k] = uint8_t((rec.refIdx[0][k] >= 0 ? 1 : 0) | (rec.refIdx[1][k] >= 0 ? 2 : 0));
  }
  return m;
}

}  // namespace rvtest
