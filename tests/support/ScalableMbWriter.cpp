/*
 * Turns macroblock descriptions into CAVLC syntax, one per call, in raster order. write() derives
 * a shape from the description, the slice setup and the base macroblock, has checkEnhDescription
 * reject values the syntax would silently drop, then emits the fields in bitstream order.
 * beginSlice must run first, because it sets the bit writer, the running QP and the macroblock
 * address that later calls advance. The residual writer is moved to the same address before each
 * macroblock.
 */
#include "ScalableMbWriter.h"

#include <stdexcept>

#include "CavlcEncodeTables.h"

namespace rvtest {

namespace {

[[noreturn]] void refuse(const char* what) { throw std::logic_error(std::string("ScalableMbWriter: ") + what); }

// Base mode, refinement, intra and direct 16x16 macroblocks send no reference indices or vector
// differences of their own.
bool motionSyntax(const MbShape& sh) {
  return !sh.baseMode && !sh.refinement && !sh.intra() && sh.mode != kModeDirect16x16;
}

}  // namespace

void checkEnhDescription(const EnhSliceSetup& s, const EnhMbDesc& d, const BaseMbInfo& base, const MbShape& sh) {
  const bool basePresent = s.hasBaseLayer && base.available;
  if (!(basePresent && s.adaptivePrediction) && d.baseMode != basePresent)
    refuse("base_mode_flag is implied here");
  if (sh.mode == kMode8x8Ref0 && !sh.baseMode && !sh.refinement)
    refuse("P_8x8ref0 as the mb_type of a scalable slice");
  if (d.refinement && !sh.refinement)
    refuse("base-mode refinement flag without its syntax");
  if (sh.refinement && sh.mode == kMode8x8)
    for (uint8_t m : sh.blockModes)
      if (m != kBlk8x8)
        refuse("base-mode refinement over a base sub-partition smaller than 8x8");
  for (int l = 0; l < 2; ++l)
    for (int p = 0; p < 4; ++p) {
      // The shift binds before the mask, so this tests bit l of the usage: usage 2 means list 1
      // only.
      const bool coded = sh.refinement && p < sh.numParts && (sh.partUsage(p) >> l & 1) && (l == 0 || s.sliceType == kEnhB);
      for (int v : d.mvRefinement[size_t(l)][size_t(p)])
        if (v < -1 || v > 1 || (v != 0 && !coded))
          refuse("motion vector refinement without its syntax");
    }
  if (d.intraBase && sh.mode != kModeIntraBase)
    refuse("intra-base flag without its syntax");
  for (int l = 0; l < 2; ++l)
    for (int p = 0; p < 4; ++p) {
      const bool used = motionSyntax(sh) && p < sh.numParts && (sh.partUsage(p) >> l & 1) &&
                        !(sh.mode == kMode8x8 && sh.blockModes[size_t(p)] == kBlkDirect);
      // Must match the condition in writeMotion, or a flag accepted here would never be written.
      // The base is looked up at the partition's first 8x8 block.
      const bool flagged = used && s.adaptivePrediction && base.available &&
                           (base.usage[size_t(sh.partFirst8x8(p))] >> l & 1);
      if (d.motionPred[size_t(l)][size_t(p)] && !flagged)
        refuse("motion prediction flag without its syntax");
      const int ref = d.refIdx[size_t(l)][size_t(p)];
      // A partition predicted from the base sends no index, so its index has to stay 0.
      if (ref < 0 || (ref != 0 && (!used || d.motionPred[size_t(l)][size_t(p)])))
        refuse("reference index without its syntax");
      if (ref != 0 && ref >= s.numRefIdxActive[size_t(l)])
        refuse("reference index not below num_ref_idx_active");
      // Vector slots past the partition's count must be zero: 1 for a whole partition, 0 when the
      // list is unused. With two sub-partitions, slots 2 and 3 are checked.
      const int subs = !used ? 0 : sh.mode == kMode8x8 ? sh.subParts[size_t(p)] : 1;
      for (int j = subs; j < 4; ++j)
        if (d.mvd[size_t(l)][size_t(p)][size_t(j)][0] || d.mvd[size_t(l)][size_t(p)][size_t(j)][1])
          refuse("motion vector difference without its syntax");
    }
  if (d.residualPred && !(s.adaptivePrediction && !sh.intra()))
    refuse("residual_prediction_flag without its syntax");
  const bool i16 = isIntra16x16Code(sh.mode);
  if ((i16 || sh.mode == kModeIntraPcm) && d.cbp != 0)
    refuse("coded block pattern of a type that carries its own");
  if (d.cbp < 0 || d.cbp > 47 || (d.cbp >> 4) > 2)
    refuse("coded block pattern out of range");
  if (d.qpDelta != 0 && !(i16 || (d.cbp != 0 && sh.mode != kModeIntraPcm)))
    refuse("mb_qp_delta without its syntax");
  const bool nxn = !sh.baseMode && sh.mode == kModeIntraNxN;
  // -1 selects the predicted mode and is the required value for every other macroblock type; 0 to
  // 7 fits the three bits written.
  for (int r : d.intraRem)
    if (r != -1 && (!nxn || r < 0 || r > 7))
      refuse("rem_intra4x4_pred_mode without its syntax");
  if (d.chromaPredMode != 0 && (sh.baseMode || !(sh.mode >= kModeIntraNxN && sh.mode <= 30)))
    refuse("intra_chroma_pred_mode without its syntax");
}

ScalableMbWriter::ScalableMbWriter(int widthMbs, int heightMbs) : m_w(widthMbs), m_h(heightMbs), m_res(widthMbs, heightMbs) {}

void ScalableMbWriter::beginSlice(BitWriter& w, const EnhSliceSetup& setup) {
  m_bw = &w;
  // The setup is copied, so clearing the list 1 count leaves the caller's setup unchanged.
  m_s = setup;
  if (m_s.sliceType != kEnhB)
    m_s.numRefIdxActive[1] = 0;
  m_qp = setup.sliceQp;
  m_cur = 0;
  m_res.beginSlice(w, 0);
}

// Flags, indices and differences go out in three separate passes, each with list 0 before list 1.
// Merging the loops would change the order of the bits.
void ScalableMbWriter::writeMotion(const EnhMbDesc& d, const BaseMbInfo& base, const MbShape& sh) {
  BitWriter& w = *m_bw;
  const int lists = m_s.sliceType == kEnhB ? 2 : 1;
  auto used = [&](int l, int p) {
    return (sh.partUsage(p) >> l & 1) && !(sh.mode == kMode8x8 && sh.blockModes[size_t(p)] == kBlkDirect);
  };
  if (m_s.adaptivePrediction)
    for (int l = 0; l < lists; ++l)
      for (int p = 0; p < sh.numParts; ++p)
        if (used(l, p) && base.available && (base.usage[size_t(sh.partFirst8x8(p))] >> l & 1))
          w.flag(d.motionPred[size_t(l)][size_t(p)]);
  for (int l = 0; l < lists; ++l)
    for (int p = 0; p < sh.numParts; ++p) {
      if (!used(l, p) || d.motionPred[size_t(l)][size_t(p)])
        continue;
      // With one active reference nothing is written, as only index 0 passed the check. With
      // three, index 2 becomes ue(2), the bits 011.
      const int n = m_s.numRefIdxActive[size_t(l)];
      const int ref = d.refIdx[size_t(l)][size_t(p)];
      if (n == 2)
        w.u(ref ? 0u : 1u, 1);  // te(v) with one bit, inverted
      else if (n > 2)
        w.ue(uint32_t(ref));
    }
  for (int l = 0; l < lists; ++l)
    for (int p = 0; p < sh.numParts; ++p) {
      // Motion prediction drops the index but not the vector differences, so only unused
      // partitions are skipped here.
      if (!used(l, p))
        continue;
      const int subs = sh.mode == kMode8x8 ? sh.subParts[size_t(p)] : 1;
      for (int j = 0; j < subs; ++j) {
        w.se(d.mvd[size_t(l)][size_t(p)][size_t(j)][0]);
        w.se(d.mvd[size_t(l)][size_t(p)][size_t(j)][1]);
      }
    }
}

void ScalableMbWriter::writeRefinements(const EnhMbDesc& d, const MbShape& sh) {
  const int lists = m_s.sliceType == kEnhB ? 2 : 1;
  for (int l = 0; l < lists; ++l)
    for (int p = 0; p < sh.numParts; ++p) {
      if (!(sh.partUsage(p) >> l & 1))
        continue;
      for (int v : d.mvRefinement[size_t(l)][size_t(p)]) {
        // 0 is written as 0, 1 as 11 and -1 as 10.
        w().flag(v != 0);
        if (v != 0)
          w().flag(v > 0);
      }
    }
}

void ScalableMbWriter::write(const EnhMbDesc& d, const BaseMbInfo& base) {
  if (m_cur >= m_w * m_h)
    refuse("more macroblocks than the picture has");
  BitWriter& w = *m_bw;
  m_res.setMb(m_cur);
  const MbShape sh = enhShape(m_s, d, base);
  // Runs before the first bit of this macroblock is written.
  checkEnhDescription(m_s, d, base, sh);
  const bool basePresent = m_s.hasBaseLayer && base.available;
  if (basePresent && m_s.adaptivePrediction)
    w.flag(sh.baseMode);
  if (enhRefinementFlagPresent(m_s, d, base))
    w.flag(sh.refinement);
  if (sh.refinement)
    writeRefinements(d, sh);
  else if (!sh.baseMode) {
    w.ue(uint32_t(d.mbType));
    if ((sh.mode == kModeIntraNxN || sh.mode == kModeIntraBase) && enhIntraBaseFlagPresent(m_s, base))
      w.flag(sh.mode == kModeIntraBase);
    if (sh.mode == kMode8x8)
      for (int st : d.subMbType)
        w.ue(uint32_t(st));
    if (motionSyntax(sh))
      writeMotion(d, base, sh);
  }
  // PCM samples start byte-aligned. Every block then counts as 16 coefficients for the contexts of
  // later neighbours, and the running QP stays as it was.
  if (sh.mode == kModeIntraPcm) {
    w.alignZero();
    for (uint8_t v : d.pcm)
      w.u(v, 8);
    m_res.setAllCounts(16);
    ++m_cur;
    return;
  }
  if (!sh.baseMode && sh.mode == kModeIntraNxN)
    for (int r : d.intraRem) {
      // -1 takes the single bit 1; mode 5 takes 0101.
      w.flag(r < 0);
      if (r >= 0)
        w.u(uint32_t(r), 3);
    }
  if (!sh.baseMode && sh.mode >= kModeIntraNxN && sh.mode <= 30)
    w.ue(uint32_t(d.chromaPredMode));
  const bool i16 = isIntra16x16Code(sh.mode);
  if (!i16)
    w.ue(sh.intra() ? kEncCbpIntra[d.cbp] : kEncCbpInter[d.cbp]);
  // Intra 16x16 sends the delta even without coded AC or chroma, because its luma DC block is
  // always written.
  if (i16 || d.cbp != 0) {
    // The sum is not wrapped: QP 50 with delta 3 is refused, although H.264 decoding would wrap it
    // to 1.
    if (d.qpDelta < -26 || d.qpDelta > 25 || m_qp + d.qpDelta < 0 || m_qp + d.qpDelta > 51)
      refuse("QP out of range");
    w.se(d.qpDelta);
    m_qp += d.qpDelta;
  }
  if (!sh.intra() && m_s.adaptivePrediction)
    w.flag(d.residualPred);
  if (i16) {
    m_res.writeLumaDc(d.residual);
    m_res.writeLuma(sh.cbpLuma, true, d.residual);
    m_res.writeChroma(sh.cbpChroma, d.residual);
  } else {
    // The low four bits are luma and the rest chroma: 35 gives luma 3, chroma 2.
    m_res.writeLuma(d.cbp & 15, false, d.residual);
    m_res.writeChroma(d.cbp >> 4, d.residual);
  }
  ++m_cur;
}

}  // namespace rvtest
