// Round trip of the test-side enhancement macroblock writers: slices written from random
// descriptions are parsed by the decoder's own macroblock parser, with a base MbRecordStore filled
// here, and every record field must equal the description; each slice must end exactly where its
// payload ends.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "entropy/BitReader.h"
#include "entropy/CabacSymbolReader.h"
#include "entropy/CavlcSymbolReader.h"
#include "entropy/MbSyntaxParser.h"
#include "entropy/NalUnitReader.h"
#include "picture/MbRecordStore.h"
#include "support/BitWriter.h"
#include "support/CabacScalableMbWriter.h"
#include "support/EnhancementMb.h"
#include "support/NalBuilders.h"
#include "support/ScalableMbWriter.h"
#include "support/TestRandom.h"
#include "syntax/ParamSetStore.h"
#include "syntax/PicParamSet.h"
#include "syntax/SeqParamSet.h"
#include "syntax/SliceHdr.h"

using namespace rvtest;

namespace {

// Tests the CAVLC and CABAC enhancement writers against MbSyntaxParser on small random pictures.
// For each case, roundTrip draws base macroblocks with randomBase and copies them into a record
// store, then alternates randomDesc and the writer, because the next description depends on the QP
// the writer has reached. The finished slice goes through the NAL, parameter set and slice header
// readers to the parser, and compareRecord checks each parsed record. Description, writing and
// comparison must share one slice setup and the same base macroblock, from which enhShape derives
// the partition layout. A second test feeds both writers descriptions they must reject with
// std::logic_error.
constexpr int kW = 8, kH = 6;

struct Case {
  const char* name;
  int sliceType;  // kEnhP, kEnhB, kEnhI
  bool hasBase;
  bool adaptive;
  bool baseConstrainedIntra;
  int numRef0, numRef1;
  uint32_t seed;
  int spatialType = 0;  // 0: the base's resolution; otherwise the refinement flag is part of the syntax
};

// The names become the gtest parameter names, so they must stay unique and use only letters,
// digits and underscores. The seed fixes the random content of a case.
const Case kCases[] = {
    {"P_implied_base_mode", kEnhP, true, false, false, 1, 0, 1},
    {"P_adaptive_one_ref", kEnhP, true, true, false, 1, 0, 2},
    {"P_adaptive_two_refs", kEnhP, true, true, false, 2, 0, 3},
    {"P_adaptive_four_refs", kEnhP, true, true, true, 4, 0, 4},
    {"P_no_base_layer", kEnhP, false, false, false, 3, 0, 5},
    {"B_implied_base_mode", kEnhB, true, false, false, 2, 2, 6},
    {"B_adaptive_one_ref", kEnhB, true, true, false, 1, 1, 7},
    {"B_adaptive_mixed_refs", kEnhB, true, true, true, 3, 2, 8},
    {"B_no_base_layer", kEnhB, false, false, false, 2, 3, 9},
    {"I_adaptive", kEnhI, true, true, false, 1, 0, 10},
    {"I_adaptive_constrained_base", kEnhI, true, true, true, 1, 0, 11},
    {"I_implied_base_mode", kEnhI, true, false, false, 1, 0, 12},
    {"I_no_base_layer", kEnhI, false, false, false, 1, 0, 13},
    {"P_dyadic_refinement", kEnhP, true, true, false, 2, 0, 14, 1},
    {"B_dyadic_refinement", kEnhB, true, true, false, 2, 2, 15, 1},
    {"P_ess_refinement", kEnhP, true, true, true, 3, 0, 16, 3},
    {"B_ess_refinement", kEnhB, true, true, false, 1, 3, 17, 3},
    {"B_dyadic_implied_base_mode", kEnhB, true, false, false, 1, 1, 18, 1},
    {"I_ess_adaptive", kEnhI, true, true, false, 1, 0, 19, 3},
};

// A mapped base macroblock of every kind (mapping never leaves mode 0, and across resolutions
// never mode 5); some positions have no base record at all.
BaseMbInfo randomBase(Rng& rng, const Case& c) {
  // The remaining fields are filled even when available is false, so users must test available
  // before they trust mode, usage or reference indices.
  BaseMbInfo b;
  b.available = rng.chance(85);
  // Kinds 0 to 2 pick one of the three intra modes, the other seven an inter mode, so about 30% of
  // the bases are intra.
  const int kind = rng.range(0, 9);
  if (kind < 3) {
    const int modes[] = {kModeIntraNxN, kModeIntra16x16 + rng.range(0, 23), kModeIntraPcm};
    b.mode = modes[kind];
    b.usage = {};
  } else {
    b.mode = rng.range(1, c.spatialType ? 4 : 5);
    // Across resolutions, often an 8x8 base of 8x8 blocks only (the one the refinement takes).
    const bool whole8x8 = c.spatialType && rng.chance(50);
    for (int k = 0; k < 4; ++k) {
      // Bit 0 stands for list 0 and bit 1 for list 1, so 3 means prediction from both. Outside B
      // slices list 0 alone is used.
      b.usage[size_t(k)] = uint8_t(c.sliceType == kEnhB ? rng.range(1, 3) : 1);
      if (b.mode == kMode8x8 && !whole8x8)
        b.blockModes[size_t(k)] = uint8_t(rng.range(kBlk8x8, kBlk4x4));
      // Indices here count from 0, with -1 for an unused list; the record store keeps them one
      // higher, see roundTrip.
      for (int l = 0; l < 2; ++l)
        b.refIdx[size_t(l)][size_t(k)] = (b.usage[size_t(k)] >> l & 1) ? rng.range(0, 3) : -1;
    }
  }
  {
    const int luma = rng.range(0, 15);
    const int chroma = rng.range(0, 2);
    b.cbp = luma | chroma << 4;
  }
  // The chroma pattern shrinks to a single flag in bit 4: luma 5 with chroma 2 gives cbp 5 | 2 <<
  // 4 = 37, and effCbp 5 | 16 = 21. An intra base hands on no residual flags.
  b.effCbp = b.intra() ? 0 : (b.cbp & 15) | (b.cbp >> 4 ? 16 : 0);
  return b;
}

// Returns a delta within -26..25 that keeps the QP within 0..51, provided qp itself is in that
// range. A delta that leaves the range is mirrored first: at QP 50, +3 would give 53, so -3 is
// used and the QP becomes 47.
int randomQpDelta(Rng& rng, int qp) {
  int d = rng.chance(10) ? rng.range(-26, 25) : rng.range(-3, 3);
  if (qp + d < 0 || qp + d > 51)
    d = -d;
  // Mirroring can fail too. At QP 24 a drawn -26 gives -2 and is turned into +26; the QP of 50
  // would be valid, but 26 exceeds the largest delta, so 0 is taken.
  if (qp + d < 0 || qp + d > 51 || d > 25)
    d = 0;
  return d;
}

// A description that uses every syntax element the macroblock can carry.
EnhMbDesc randomDesc(Rng& rng, const EnhSliceSetup& s, const BaseMbInfo& b, int qp) {
  EnhMbDesc d;
  const bool basePresent = s.hasBaseLayer && b.available;
  // In a slice without adaptive prediction an available base forces base mode, because there is
  // then no choice to code. Without an available base the macroblock has to describe itself.
  d.baseMode = basePresent && (!s.adaptivePrediction || rng.chance(35));
  // A refinement over an 8x8 base with any smaller sub-partition makes the writers throw, so such
  // bases are filtered out before the flag is drawn.
  bool subBlocks = false;
  for (uint8_t m : b.blockModes) subBlocks = subBlocks || (b.mode == kMode8x8 && m != kBlk8x8);
  if (enhRefinementFlagPresent(s, d, b) && !subBlocks && rng.chance(50)) {
    // Set before enhShape is called, so that the shape is that of the refined base, whose
    // partitions and list usage decide which refinements are drawn.
    d.refinement = true;
    const MbShape sh = enhShape(s, d, b);
    for (int l = 0; l < (s.sliceType == kEnhB ? 2 : 1); ++l)
      for (int p = 0; p < sh.numParts; ++p)
        if (sh.partUsage(p) >> l & 1)
          for (int& v : d.mvRefinement[size_t(l)][size_t(p)]) v = rng.range(-1, 1);
  }
  if (!d.baseMode && !d.refinement) {
    // Intra types follow the inter types of the slice: 5 of them in P, 23 in B, none in I. In a B
    // slice I_NxN is therefore 23, Intra16x16 24..47 and I_PCM 48.
    const int intraOffset = s.sliceType == kEnhP ? 5 : s.sliceType == kEnhB ? 23 : 0;
    const int k = rng.range(0, 9);
    // The parser refuses an inter macroblock of an adaptive slice without a base macroblock.
    if (s.sliceType == kEnhI || k < 3 || (s.hasBaseLayer && s.adaptivePrediction && !b.available)) {
      // Of ten draws, five give I_NxN, four one of the 24 Intra16x16 types and one I_PCM.
      const int r = rng.range(0, 9);
      d.mbType = intraOffset + (r < 5 ? 0 : r < 9 ? rng.range(1, 24) : 25);
    } else {
      // P stops at 3, which leaves out type 4, P_8x8ref0. The sub-macroblock types below are drawn
      // for every inter type but matter only when the macroblock is split into 8x8 blocks.
      d.mbType = s.sliceType == kEnhP ? rng.range(0, 3) : rng.range(0, 22);
      for (int& st : d.subMbType)
        st = s.sliceType == kEnhP ? rng.range(0, 3) : rng.range(0, 12);
    }
    if (d.mbType == intraOffset && enhIntraBaseFlagPresent(s, b))
      d.intraBase = rng.chance(50);
  }
  // The shape is taken afresh now that base mode, refinement and mb_type are settled; everything
  // below depends on it. A B_Direct_16x16 macroblock skips the motion part because it carries no
  // reference index or vector difference.
  const MbShape sh = enhShape(s, d, b);
  if (!sh.baseMode && !sh.refinement && !sh.intra() && sh.mode != kModeDirect16x16) {
    const int lists = s.sliceType == kEnhB ? 2 : 1;
    for (int l = 0; l < lists; ++l)
      for (int p = 0; p < sh.numParts; ++p) {
        if (!(sh.partUsage(p) >> l & 1) || (sh.mode == kMode8x8 && sh.blockModes[size_t(p)] == kBlkDirect))
          continue;
        // A motion prediction flag exists only if the base uses this list in the partition's first
        // 8x8 block. With base usage 1 there, list 0 has a flag and list 1 has none. An intra base
        // has usage 0 and so never offers one.
        const bool flagged = s.adaptivePrediction && b.available && (b.usage[size_t(sh.partFirst8x8(p))] >> l & 1);
        d.motionPred[size_t(l)][size_t(p)] = flagged && rng.chance(50);
        // A predicted partition codes no reference index, so none is drawn; its vector differences
        // are still coded and drawn below.
        if (!d.motionPred[size_t(l)][size_t(p)])
          d.refIdx[size_t(l)][size_t(p)] = rng.range(0, s.numRefIdxActive[size_t(l)] - 1);
        const int subs = sh.mode == kMode8x8 ? sh.subParts[size_t(p)] : 1;
        // One component in five is drawn from the wide range, to reach the long codes, including
        // the Exp-Golomb suffix CABAC uses from magnitude 9 on.
        for (int j = 0; j < subs; ++j)
          for (int& v : d.mvd[size_t(l)][size_t(p)][size_t(j)])
            v = rng.chance(20) ? rng.range(-300, 300) : rng.range(-6, 6);
      }
  }
  if (!sh.baseMode && sh.mode == kModeIntraNxN)
    for (int& r : d.intraRem)
      r = rng.chance(40) ? rng.range(0, 7) : -1;
  if (!sh.baseMode && sh.mode >= kModeIntraNxN && sh.mode <= 30)
    d.chromaPredMode = rng.range(0, 3);
  // I_PCM carries raw samples and neither coded block pattern, QP delta nor residual, so the
  // description ends here with those fields at their defaults.
  if (sh.mode == kModeIntraPcm) {
    for (uint8_t& v : d.pcm)
      v = uint8_t(rng.range(0, 255));
    return d;
  }
  // The flag is coded only for inter macroblocks of adaptive slices. Elsewhere it stays at its
  // default, and compareRecord works out the implied value.
  d.residualPred = s.adaptivePrediction && !sh.intra() && rng.chance(50);
  const bool i16 = isIntra16x16Code(sh.mode);
  // Intra16x16 has its coded block pattern inside mb_type, so d.cbp is left alone. For the others
  // a quarter keep pattern 0, which covers macroblocks without residual or QP delta.
  if (!i16)
    if (!rng.chance(25)) {
      const int luma = rng.range(0, 15);
      d.cbp = luma | rng.range(0, 2) << 4;
    }
  const int cbpLuma = i16 ? sh.cbpLuma : d.cbp & 15, cbpChroma = i16 ? sh.cbpChroma : d.cbp >> 4;
  // The QP delta is in the syntax only for Intra16x16 or a nonzero pattern. Setting it elsewhere
  // would describe a QP change that the stream cannot carry.
  if (i16 || d.cbp)
    d.qpDelta = randomQpDelta(rng, qp);
  const int density = rng.range(5, 60);
  if (i16)
    fillSparseBlock(rng, d.residual.lumaDc, 0, density);
  // Blocks are in decoding order, four to each 8x8 block, so pattern 5 fills blocks 0..3 and
  // 8..11. For Intra16x16 filling starts at coefficient 1, since the DC values travel in their own
  // block.
  for (int blk = 0; blk < 16; ++blk)
    if (cbpLuma >> (blk / 4) & 1)
      fillSparseBlock(rng, d.residual.luma[size_t(blk)], i16 ? 1 : 0, density);
  // Chroma pattern 1 means DC only and 2 means DC and AC. Coefficients outside the pattern stay
  // zero, and compareRecord expects them to be parsed as zero.
  for (int c = 0; c < 2; ++c) {
    if (cbpChroma)
      fillSparseBlock(rng, d.residual.chromaDc[size_t(c)], 0, 50);
    if (cbpChroma == 2)
      for (auto& blk : d.residual.chromaAc[size_t(c)])
        fillSparseBlock(rng, blk, 1, density / 2);
  }
  return d;
}

SpsParams makeSps() {
  SpsParams sps;
  sps.profile_idc = 83;
  // Must cover the largest reference count in kCases, which is 4.
  sps.num_ref_frames = 4;
  sps.pic_width_in_mbs_minus1 = kW - 1;
  sps.pic_height_in_map_units_minus1 = kH - 1;
  return sps;
}

// Gives each 8x8 block four bits, block 0 lowest, as the records store it: {1, 3, 2, 0} becomes
// 0x0231.
uint16_t packUsage(const std::array<uint8_t, 4>& u) {
  return uint16_t(u[0] | u[1] << 4 | u[2] << 8 | u[3] << 12);
}

// 4x4 blocks (raster) covered by sub-partition j of motion partition p.
std::vector<int> partitionBlocks(const MbShape& sh, int p, int j) {
  std::vector<int> out;
  // Coordinates and sizes are in 4x4 blocks, so a whole macroblock is 4 by 4.
  auto rect = [&](int x0, int y0, int w, int h) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x)
        out.push_back(y * 4 + x);
  };
  switch (sh.mode) {
    case kMode16x16:
      rect(0, 0, 4, 4);
      break;
    case kMode16x8:
      rect(0, 2 * p, 4, 2);
      break;
    case kMode8x16:
      rect(2 * p, 0, 2, 4);
      break;
    default: {
      // For 8x8 blocks p gives the quadrant and j the piece inside it. Partition 3 starts at (2,
      // 2); as kBlk8x4 with j = 1 it covers row 3, columns 2 and 3, which are blocks 14 and 15.
      const int x0 = (p & 1) * 2, y0 = (p >> 1) * 2;
      switch (sh.blockModes[size_t(p)]) {
        case kBlk8x8:
          rect(x0, y0, 2, 2);
          break;
        case kBlk8x4:
          rect(x0, y0 + j, 2, 1);
          break;
        case kBlk4x8:
          rect(x0 + j, y0, 1, 2);
          break;
        default:
          rect(x0 + (j & 1), y0 + (j >> 1), 1, 1);
          break;
      }
    }
  }
  return out;
}

// Text for a failed parse. The mode is resolved through enhShape, because mb_type means nothing
// when base mode or a refinement is set.
std::string describe(const EnhSliceSetup& s, const EnhMbDesc& d, const BaseMbInfo& b) {
  const MbShape sh = enhShape(s, d, b);
  std::ostringstream o;
  o << "base " << (b.available ? "available" : "missing") << " mode " << b.mode << "; base mode " << sh.baseMode
    << ", refinement " << sh.refinement
    << ", mb_type " << d.mbType << ", mode " << sh.mode << ", cbp " << d.cbp;
  return o.str();
}

// Has no state of its own: roundTrip builds every store, writer and reader locally, so the cases
// cannot affect one another.
class EnhancementWriterRoundTrip : public ::testing::TestWithParam<Case> {};

// Everything the parser must have stored for macroblock d; returns "" or the first difference.
std::string compareRecord(const h264::MbRecord& mb, const EnhSliceSetup& s, const EnhMbDesc& d, const BaseMbInfo& b,
                          const h264::MbRecord& baseRec, int qp) {
  std::ostringstream err;
  const MbShape sh = enhShape(s, d, b);
  // Only the first mismatch is written, because the stream position is 0 only while err is empty.
  // Checks that come early therefore decide what is reported.
  auto fail = [&](const char* what, long got, long want) {
    if (err.tellp() == 0)
      err << what << ": parsed " << got << ", described " << want;
  };
  if (mb.mode != sh.mode) fail("mode", mb.mode, sh.mode);
  if (mb.baseModeFlag != sh.baseMode) fail("base_mode_flag", mb.baseModeFlag, sh.baseMode);
  if (mb.baseRefinementFlag != sh.refinement) fail("base-mode refinement flag", mb.baseRefinementFlag, sh.refinement);
  // Base mode and refinement both take modes, reference indices and vectors from the base record,
  // so these are checked against the base and not against the description.
  const bool fromBase = sh.baseMode || sh.refinement;
  if (mb.usage != packUsage(sh.usage)) fail("usage", mb.usage, packUsage(sh.usage));
  if (sh.mode == kMode8x8 || fromBase)
    for (int k = 0; k < 4; ++k)
      if (mb.blockModes[k] != sh.blockModes[size_t(k)]) fail("sub-macroblock mode", mb.blockModes[k], sh.blockModes[size_t(k)]);
  const int lists = s.sliceType == kEnhB ? 2 : 1;
  for (int l = 0; l < 2; ++l) {
    for (int k = 0; k < 4; ++k) {
      // Expected index in the record's numbering: -1 for an unused list, otherwise the described
      // index plus 1. Values from baseRec already have that offset, while those from b and d still
      // need it.
      int want = -1;
      if (fromBase) {
        want = baseRec.motion[l]->refIdx[k];
      } else if (sh.intra()) {
        want = -1;
      } else if (l >= lists) {
        want = -1;
      } else if (sh.mode == kModeDirect16x16 || (sh.mode == kMode8x8 && sh.blockModes[size_t(k)] == kBlkDirect)) {
        // Direct blocks code no index; the parser must store 1, the record's form of index 0, for
        // both lists of a B slice.
        want = 1;
      } else if (sh.usage[size_t(k)] >> l & 1) {
        // Finds the partition that covers 8x8 block k. In a 16x8 macroblock, partition 1 covers
        // 4x4 blocks 8..15, so k = 2 and k = 3 both give p = 1. Sub-partition 0 is enough, since
        // it already lies in the right 8x8 block.
        int p = 0;
        for (int q = 0; q < sh.numParts; ++q)
          for (int blk : partitionBlocks(sh, q, 0))
            if (h264::blk8Of(blk) == k) p = q;
        // A predicted partition takes the base index of its first 8x8 block.
        want = d.motionPred[size_t(l)][size_t(p)] ? b.refIdx[size_t(l)][size_t(sh.partFirst8x8(p))] + 1
                                                  : d.refIdx[size_t(l)][size_t(p)] + 1;
      }
      if (mb.motion[l]->refIdx[k] != want) fail("reference index", mb.motion[l]->refIdx[k], want);
    }
    // Blocks without a described difference must be stored as zero, so stale values in the record
    // are caught as well.
    std::array<uint32_t, 16> mvd{};
    // The refinements are kept where the mvds are.
    if (sh.refinement && l < lists)
      for (int p = 0; p < sh.numParts; ++p)
        if (sh.partUsage(p) >> l & 1)
          for (int blk : partitionBlocks(sh, p, 0))
            mvd[size_t(blk)] = h264::mvPack(d.mvRefinement[size_t(l)][size_t(p)][0], d.mvRefinement[size_t(l)][size_t(p)][1]);
    if (!fromBase && !sh.intra() && sh.mode != kModeDirect16x16 && l < lists)
      for (int p = 0; p < sh.numParts; ++p) {
        if (!(sh.partUsage(p) >> l & 1)) continue;
        const int subs = sh.mode == kMode8x8 ? sh.subParts[size_t(p)] : 1;
        // Each 4x4 block must hold the difference of the sub-partition that covers it, not just
        // the first block of that sub-partition.
        for (int j = 0; j < subs; ++j)
          for (int blk : partitionBlocks(sh, p, j))
            mvd[size_t(blk)] = h264::mvPack(d.mvd[size_t(l)][size_t(p)][size_t(j)][0], d.mvd[size_t(l)][size_t(p)][size_t(j)][1]);
      }
    // With a refinement the copied vectors must still equal the base's exactly: the parser keeps
    // the refinement beside them and does not add it.
    for (int blk = 0; blk < 16; ++blk) {
      if (mb.mvd[l]->mvd[blk] != mvd[size_t(blk)]) fail("motion vector difference", long(mb.mvd[l]->mvd[blk]), long(mvd[size_t(blk)]));
      if (fromBase && mb.motion[l]->mv[blk] != baseRec.motion[l]->mv[blk]) fail("copied motion vector", long(mb.motion[l]->mv[blk]), long(baseRec.motion[l]->mv[blk]));
    }
  }
  // PCM samples are stored in the coefficient arrays in coded order, with Cb at chroma 0..63 and
  // Cr at 64..127. The pattern, QP and residual checks below are skipped.
  if (sh.mode == kModeIntraPcm) {
    for (int i = 0; i < 256; ++i)
      if (mb.coeffs->luma[i] != d.pcm[size_t(i)]) fail("PCM luma sample", mb.coeffs->luma[i], d.pcm[size_t(i)]);
    for (int i = 0; i < 128; ++i)
      if (mb.coeffs->chroma[i] != d.pcm[size_t(256 + i)]) fail("PCM chroma sample", mb.coeffs->chroma[i], d.pcm[size_t(256 + i)]);
    return err.str();
  }
  const bool i16 = isIntra16x16Code(sh.mode);
  const int cbpLuma = i16 ? sh.cbpLuma : d.cbp & 15, cbpChroma = i16 ? sh.cbpChroma : d.cbp >> 4;
  if (int(mb.lumaCbp()) != cbpLuma) fail("luma coded block pattern", mb.lumaCbp(), cbpLuma);
  if (int(mb.chromaCbp()) != cbpChroma) fail("chroma coded block pattern", mb.chromaCbp(), cbpChroma);
  if (mb.qp != qp) fail("QP", mb.qp, qp);
  // The record holds 0 or -1. Inter macroblocks of a slice that has a base but no adaptive
  // prediction get -1 without any flag, even where the base macroblock is missing.
  const int resPred = sh.intra() ? 0 : s.adaptivePrediction ? (d.residualPred ? -1 : 0) : s.hasBaseLayer ? -1 : 0;
  if (mb.residualPrediction != resPred) fail("residual prediction", mb.residualPrediction, resPred);
  if (!sh.baseMode && sh.mode >= kModeIntraNxN && sh.mode <= 30 && mb.chromaIntraMode != d.chromaPredMode)
    fail("intra_chroma_pred_mode", mb.chromaIntraMode, d.chromaPredMode);
  static const std::vector<int> scan = zigzagScan(4);
  for (int blk = 0; blk < 16; ++blk) {
    // Turns decoding order into raster order. Block 11: row (11 / 8) * 2 + 11 / 2 % 2 = 3, column
    // (11 / 4 % 2) * 2 + 11 % 2 = 1, so raster 3 * 4 + 1 = 13.
    const int raster = ((blk / 8) * 2 + blk / 2 % 2) * 4 + (blk / 4 % 2) * 2 + blk % 2;
    for (int i = 0; i < 16; ++i) {
      int want = d.residual.luma[size_t(blk)][size_t(i)];
      // Position 0 of an Intra16x16 block holds a value from the separate DC block, which is
      // compared below.
      if (i16 && i == 0) continue;
      const int got = mb.coeffs->luma[16 * raster + scan[size_t(i)]];
      if (got != want) fail("luma coefficient", got, want);
    }
    if (i16) {
      // DC coefficient i belongs to the block at raster position scan[i] of the 4x4 grid.
      const int got = mb.coeffs->luma[16 * scan[size_t(blk)]];
      if (got != d.residual.lumaDc[size_t(blk)]) fail("Intra16x16 DC coefficient", got, d.residual.lumaDc[size_t(blk)]);
    }
  }
  for (int c = 0; c < 2; ++c)
    for (int blk = 0; blk < 4; ++blk) {
      // Cb blocks 0..3 come first, then Cr, at 16 coefficients each: Cr block 2 starts at 16 * (4
      // + 2) = 96.
      const int16_t* cb = &mb.coeffs->chroma[16 * (4 * c + blk)];
      if (cb[0] != d.residual.chromaDc[size_t(c)][size_t(blk)]) fail("chroma DC coefficient", cb[0], d.residual.chromaDc[size_t(c)][size_t(blk)]);
      for (int i = 1; i < 16; ++i)
        if (cb[scan[size_t(i)]] != d.residual.chromaAc[size_t(c)][size_t(blk)][size_t(i)])
          fail("chroma AC coefficient", cb[scan[size_t(i)]], d.residual.chromaAc[size_t(c)][size_t(blk)][size_t(i)]);
    }
  return err.str();
}

void roundTrip(const Case& c, bool cabac) {
  using namespace h264;
  // The offset gives CABAC other random data than the CAVLC run of the same case. The random draws
  // form one sequence, so adding or moving one changes everything after it.
  Rng rng(c.seed + (cabac ? 1000u : 0u));
  const SpsParams spsP = makeSps();
  PpsParams ppsP;
  ppsP.entropy_coding_mode_flag = cabac;

  EnhSliceSetup setup;
  setup.sliceType = c.sliceType;
  setup.hasBaseLayer = c.hasBase;
  setup.adaptivePrediction = c.adaptive;
  setup.baseConstrainedIntra = c.baseConstrainedIntra;
  setup.numRefIdxActive = {{c.numRef0, c.sliceType == kEnhB ? c.numRef1 : 0}};
  // Must agree with the slice header: 24 is coded below as a delta of -2 from 26.
  setup.sliceQp = 24;
  setup.cabacInitIdc = rng.range(0, 2);
  setup.spatialType = c.spatialType;

  // The base layer's records.
  MbRecordStore baseStore;
  ASSERT_EQ(baseStore.init(kW, kH), ErrOk);
  ASSERT_EQ(baseStore.startPicture(3), ErrOk);
  MbSliceSetup baseSetup;
  ASSERT_EQ(baseStore.initSlice(baseSetup, MbAccessParse), ErrOk);
  std::vector<BaseMbInfo> base;
  for (int addr = 0; addr < kW * kH; ++addr) {
    BaseMbInfo b = randomBase(rng, c);
    // Missing macroblocks are kept in the list too, so that base can be indexed by macroblock
    // address; only their record stays as the store set it up.
    base.push_back(b);
    if (!b.available) continue;
    MbContext* ctx = nullptr;
    ASSERT_EQ(baseStore.getMbContext(addr / kW, addr % kW, ctx), ErrOk);
    MbRecord& r = *ctx->cur;
    r.mode = b.mode;
    r.usage = packUsage(b.usage);
    for (int k = 0; k < 4; ++k) {
      r.blockModes[k] = b.blockModes[size_t(k)];
      for (int l = 0; l < 2; ++l) r.motion[l]->refIdx[k] = int8_t(b.refIdx[size_t(l)][size_t(k)] < 0 ? -1 : b.refIdx[size_t(l)][size_t(k)] + 1);
    }
    for (int l = 0; l < 2; ++l)
      for (uint32_t& mv : r.motion[l]->mv) {
        // Drawn in its own statement because C++ leaves the evaluation order of function arguments
        // open; two draws in one call could swap x and y between compilers.
        const int x = rng.range(-100, 100);
        mv = mvPack(x, rng.range(-100, 100));
      }
    r.setCbp(uint32_t(b.cbp & 15), uint32_t(b.cbp >> 4));
    r.baseCbp = uint16_t(b.effCbp);  // what the mapping hands on as the base's residual flags
  }

  // The enhancement slice.
  SliceHeaderParams sh;
  sh.slice_type = c.sliceType == kEnhB ? 0 : c.sliceType == kEnhP ? 1 : 2;  // as coded in scalable units
  sh.base_id_plus1 = c.hasBase ? 1 : 0;
  sh.adaptive_prediction_flag = c.adaptive;
  // Without the override the reference counts below would not be written, and the parser would use
  // those of the picture parameter set.
  sh.num_ref_idx_active_override_flag = true;
  sh.num_ref_idx_l0_active_minus1 = uint32_t(c.numRef0 - 1);
  sh.num_ref_idx_l1_active_minus1 = uint32_t(c.sliceType == kEnhB ? c.numRef1 - 1 : 0);
  sh.slice_qp_delta = setup.sliceQp - 26;
  sh.cabac_init_idc = uint32_t(setup.cabacInitIdc);
  BitWriter w;
  // The macroblock data follows the header in the same bit writer, with no new buffer between
  // them.
  writeSliceHeader(w, sh, spsP, ppsP, 20, 1);
  std::vector<EnhMbDesc> descs;
  std::vector<int> qps;
  if (cabac) {
    CabacScalableMbWriter mw(kW, kH);
    mw.beginSlice(w, setup);
    for (int addr = 0; addr < kW * kH; ++addr) {
      // randomDesc needs the QP left by the previous macroblock to choose a valid delta, so
      // drawing and writing have to alternate. The QP pushed after the write is the one the parser
      // must arrive at.
      descs.push_back(randomDesc(rng, setup, base[size_t(addr)], mw.qp()));
      mw.write(descs.back(), base[size_t(addr)]);
      qps.push_back(mw.qp());
    }
    mw.endSlice();
  } else {
    ScalableMbWriter mw(kW, kH);
    mw.beginSlice(w, setup);
    for (int addr = 0; addr < kW * kH; ++addr) {
      descs.push_back(randomDesc(rng, setup, base[size_t(addr)], mw.qp()));
      mw.write(descs.back(), base[size_t(addr)]);
      qps.push_back(mw.qp());
    }
    // The CAVLC writer leaves the end of the payload to the caller, while the CABAC branch closes
    // its slice with endSlice.
    w.trailingBits();
  }
  NalHeader nh;
  nh.nal_ref_idc = 1;
  nh.nal_unit_type = 20;
  nh.dependency_id = 1;
  // The order matters: the loop below reads units 0 and 1 as the sequence and picture parameter
  // sets, and unit 2 is the slice.
  std::vector<Bytes> units = {buildSpsNal(spsP), buildPpsNal(ppsP), makeNalUnit(nh, w.bytes())};

  // Parse it back.
  std::unique_ptr<BitReader> br;
  ASSERT_EQ(BitReader::create(br), ErrOk);
  std::unique_ptr<NalUnitReader> nal;
  ASSERT_EQ(NalUnitReader::create(nal), ErrOk);
  ASSERT_EQ(nal->attachBitReader(br.get()), ErrOk);
  // Both symbol readers share one BitReader. Parameter sets and slice header are read through
  // cavlc in either mode, and the chosen reader carries on where the header ends.
  CavlcSymbolReader cavlc;
  ASSERT_EQ(cavlc.attach(br.get()), ErrOk);
  std::unique_ptr<CabacSymbolReader> cabacReader;
  ASSERT_EQ(CabacSymbolReader::create(cabacReader), ErrOk);
  ASSERT_EQ(cabacReader->attach(br.get()), ErrOk);
  MbSymbolReader* reader = cabac ? static_cast<MbSymbolReader*>(cabacReader.get()) : &cavlc;
  ParamSetStore ps;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(nal->readNalUnit(units[size_t(i)].data(), uint32_t(units[size_t(i)].size())), ErrOk);
    if (i == 0) {
      auto sps = std::make_shared<SeqParamSet>();
      ASSERT_EQ(sps->read(cavlc, 7), ErrOk);
      ASSERT_EQ(ps.storeSps(sps), ErrOk);
    } else {
      auto pps = std::make_shared<PicParamSet>();
      ASSERT_EQ(pps->read(cavlc, 8), ErrOk);
      ASSERT_EQ(ps.storePps(pps), ErrOk);
    }
  }
  ASSERT_EQ(nal->readNalUnit(units[2].data(), uint32_t(units[2].size())), ErrOk);
  // The header is read in two steps: its start names the picture parameter set, which must be
  // looked up, along with its sequence parameter set, before the rest can be interpreted. The
  // fields already consumed are copied into hdr by hand.
  SliceHeaderStart start;
  ASSERT_EQ(readSliceHeaderStart(cavlc, 20, start), ErrOk);
  std::shared_ptr<const PicParamSet> pps;
  std::shared_ptr<const SeqParamSet> sps;
  ASSERT_EQ(ps.getPps(start.pic_parameter_set_id, pps), ErrOk);
  ASSERT_EQ(ps.getSps(pps->seq_parameter_set_id, sps), ErrOk);
  std::unique_ptr<SliceHdr> hdr;
  ASSERT_EQ(SliceHdr::create(sps, pps, hdr), ErrOk);
  hdr->nal_unit_type = 20;
  hdr->nal_ref_idc = 1;
  hdr->dependency_id = 1;
  hdr->first_mb_in_slice = start.first_mb_in_slice;
  hdr->slice_type = start.slice_type;
  hdr->pic_parameter_set_id = start.pic_parameter_set_id;
  ASSERT_EQ(hdr->readSliceHeader(cavlc), ErrOk);
  // Supplied by the test rather than read from the slice, and must match
  // setup.baseConstrainedIntra, which the writer worked from.
  hdr->base_layer_constrained_intra = c.baseConstrainedIntra;
  ASSERT_EQ(int(hdr->slice_type), c.sliceType);

  MbRecordStore store;
  ASSERT_EQ(store.init(kW, kH), ErrOk);
  ASSERT_EQ(store.startPicture(3), ErrOk);
  MbSliceSetup ms;
  ms.sliceHdr = hdr.get();
  ms.sliceQp = hdr->sliceQp();
  ASSERT_EQ(store.initSlice(ms, MbAccessParse), ErrOk);
  // Comes after readSliceHeader, since slice data starts at the bit where the header ended.
  ASSERT_EQ(reader->startSlice(*hdr), ErrOk);
  MbSyntaxParser parser;
  ASSERT_EQ(parser.attachReader(reader), ErrOk);
  for (int addr = 0; addr < kW * kH; ++addr) {
    MbContext* ctx = nullptr;
    ASSERT_EQ(store.getMbContext(addr / kW, addr % kW, ctx), ErrOk);
    const BaseMbInfo& b = base[size_t(addr)];
    const MbRecord* baseRec = baseStore.record(addr / kW, addr % kW);
    bool end = false;
    // A parse error stops the test, as the following macroblocks could not be located in the
    // bitstream. The base record is passed even for missing base macroblocks; null stands for a
    // slice without a base layer.
    ASSERT_EQ(parser.parseEnhancementMb(*ctx, c.hasBase ? baseRec : nullptr, c.spatialType, end), ErrOk)
        << "mb " << addr << ": " << describe(setup, descs[size_t(addr)], b);
    // The end of the slice must be reported at address 47, the last macroblock, and not before.
    EXPECT_EQ(end, addr == kW * kH - 1) << "mb " << addr;
    EXPECT_EQ(compareRecord(*ctx->cur, setup, descs[size_t(addr)], b, *baseRec, qps[size_t(addr)]), "") << "mb " << addr;
  }
  // The adaptive slices of another resolution carry refinements (I slices too, over inter bases).
  bool anyRefinement = false;
  // Guards against a case that passes without testing refinements. A changed seed or draw order
  // can make this fail although writer and parser agree.
  for (const EnhMbDesc& d : descs) anyRefinement = anyRefinement || d.refinement;
  EXPECT_EQ(anyRefinement, c.spatialType != 0 && c.adaptive);
  // CAVLC: only the stop bit is left; CABAC: the engine has read the byte holding it.
  EXPECT_EQ(br->bitsLeft(), cabac ? 0u : 1u);
  // Symbol readers can hold back an error instead of returning it at once, so it is collected
  // after the last macroblock.
  EXPECT_EQ(reader->takeDeferredError(), ErrOk);
}

TEST_P(EnhancementWriterRoundTrip, EveryFieldAsDescribedCavlc) { roundTrip(GetParam(), false); }
TEST_P(EnhancementWriterRoundTrip, EveryFieldAsDescribedCabac) { roundTrip(GetParam(), true); }

// Both writers refuse what the parser refuses or cannot read: a refinement over a base 8x8
// macroblock with a sub-partition smaller than 8x8, a refinement flag at the base's resolution or
// over an intra base, a refinement outside -1..1 or for a list the partition does not use.
TEST(EnhancementWriterRefusal, RefinementOnlyWhereTheSyntaxCarriesIt) {
  struct Refusal {
    const char* name;
    int spatialType;
    int baseMode;
    int blockMode3;  // of 8x8 block 3
    int usage;       // of every 8x8 block
    int refinement[2];  // list 0 and list 1 horizontal refinement of partition 0
    bool refused;
  };
  // The two accepted rows show that the setup itself is valid, so each refusal comes from the
  // property its row is named after. The 4x4 row uses zero refinements, which shows that the shape
  // alone is enough to be refused.
  const Refusal cases[] = {
      {"whole 8x8 blocks", 1, kMode8x8, kBlk8x8, 1, {1, 0}, false},
      {"8x4 sub-partition", 1, kMode8x8, kBlk8x4, 1, {1, 0}, true},
      {"4x4 sub-partition", 3, kMode8x8, kBlk4x4, 3, {0, 0}, true},
      {"same resolution", 0, kMode16x16, kBlk8x8, 1, {1, 0}, true},
      {"intra base", 1, kModeIntraNxN, kBlk8x8, 0, {0, 0}, true},
      {"refinement of 2", 3, kMode16x8, kBlk8x8, 1, {2, 0}, true},
      {"list 1 not used", 3, kMode16x16, kBlk8x8, 1, {0, -1}, true},
      {"list 1 used", 3, kMode8x16, kBlk8x8, 3, {-1, 1}, false},
  };
  for (const Refusal& c : cases)
    for (bool cabac : {false, true}) {
      EnhSliceSetup s;
      s.sliceType = kEnhB;
      s.adaptivePrediction = true;
      s.spatialType = c.spatialType;
      BaseMbInfo b;
      b.available = true;
      b.mode = c.baseMode;
      // Only the last block is split, so a writer that checked just the first one would fail the
      // test.
      b.blockModes[3] = uint8_t(c.blockMode3);
      b.usage = {{uint8_t(c.usage), uint8_t(c.usage), uint8_t(c.usage), uint8_t(c.usage)}};
      EnhMbDesc d;
      d.baseMode = false;
      d.refinement = true;
      // Indexed by list, partition and component, so these are the horizontal values of partition
      // 0.
      d.mvRefinement[0][0][0] = c.refinement[0];
      d.mvRefinement[1][0][0] = c.refinement[1];
      BitWriter w;
      bool refused = false;
      // Writers are built anew for each row and entropy mode, so a refused write leaves nothing
      // behind. Only std::logic_error counts as a refusal; any other exception escapes and fails
      // the test.
      try {
        if (cabac) {
          CabacScalableMbWriter mw(kW, kH);
          mw.beginSlice(w, s);
          mw.write(d, b);
        } else {
          ScalableMbWriter mw(kW, kH);
          mw.beginSlice(w, s);
          mw.write(d, b);
        }
      } catch (const std::logic_error&) {
        refused = true;
      }
      EXPECT_EQ(refused, c.refused) << c.name << (cabac ? " (CABAC)" : " (CAVLC)");
    }
}

INSTANTIATE_TEST_SUITE_P(Slices, EnhancementWriterRoundTrip, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
