/*
 * Draws random but repeatable descriptions of enhancement-layer macroblocks. The plan returned by
 * mixedLayer() holds a callback into one generator, which picks a prediction kind for each
 * macroblock, fills in its syntax values and then adds residual. The random sequence and the
 * running QP carry over from call to call, so macroblocks must be requested in coding order.
 * Adding, removing or moving a draw changes everything that follows it for the same seed.
 */
#include "MixedLayer.h"

#include <memory>

#include "StreamCatalog.h"
#include "support/TestRandom.h"

namespace rvtest {

namespace {

// Every draw is a statement of its own: the order of two draws in one expression is unspecified
// and would make the streams compiler-dependent.
class MixedLayer {
 public:
  MixedLayer(uint32_t seed, MixStyle style) : m_rng(seed), m_st(style) {}

  EnhMbDesc mb(size_t, int addr, const BaseMbInfo& b, const EnhSliceSetup& s) {
    // The QP deltas accumulate from the slice QP, so the running value restarts with the picture.
    if (addr == 0) m_qp = s.sliceQp;
    Rng& rng = m_rng;
    const bool basePresent = s.hasBaseLayer && b.available;
    // Outside adaptive slices a macroblock with base data takes base mode without a draw.
    if (basePresent && (!s.adaptivePrediction || rng.chance(m_st.baseModePercent))) {
      EnhMbDesc d = baseModeMb(b, s);
      if (s.adaptivePrediction && !b.intra()) d.residualPred = rng.chance(80);
      residual(d, enhShape(s, d, b), s);
      return d;
    }
    EnhMbDesc d;
    d.baseMode = false;
    // The draw comes last, so it is consumed only where refinement is possible.
    if (m_st.refinementPercent > 0 && enhRefinementFlagPresent(s, d, b) && wholeBlocks(b) &&
        rng.chance(m_st.refinementPercent)) {
      d.refinement = true;
      const MbShape sh = enhShape(s, d, b);
      for (int l = 0; l < (s.sliceType == kEnhB ? 2 : 1); ++l)
        for (int p = 0; p < sh.numParts; ++p)
          if (sh.partUsage(p) >> l & 1)
            for (int& v : d.mvRefinement[size_t(l)][size_t(p)]) v = rng.range(-1, 1);
      d.residualPred = rng.chance(60);
      residual(d, sh, s);
      return d;
    }
    const bool inter = s.sliceType != kEnhI && rng.chance(m_st.interPercent);
    if (!inter) {
      const int r = rng.range(0, 99);
      if (r < m_st.pcmPercent) {
        // I_PCM is type 25 in I-slice numbering. Its 384 samples are 256 luma and twice 64 chroma;
        // it has no residual or QP delta, hence the early return.
        d.mbType = intraOffset(s.sliceType) + 25;
        for (int i = 0; i < 384; ++i) d.pcm[size_t(i)] = uint8_t(rng.range(60, 200));
        return d;
      }
      if (r < 50) {
        d.mbType = intraOffset(s.sliceType);
        d.intraBase = enhIntraBaseFlagPresent(s, b) && rng.chance(m_st.intraBasePercent);
      } else {
        // Intra16x16 DC prediction (always available), chroma DC
        const int cbpChroma = rng.range(0, 2);
        const int withAc = rng.chance(50) ? 12 : 0;
        // The type packs prediction mode 2 and the coded block pattern: chroma 2 with luma AC
        // gives 1 + 2 + 8 + 12 = 23.
        d.mbType = intraOffset(s.sliceType) + 1 + 2 + 4 * cbpChroma + withAc;
      }
      residual(d, enhShape(s, d, b), s);
      return d;
    }
    if (s.sliceType == kEnhP) {
      d.mbType = rng.range(0, 3);
      for (int& st : d.subMbType) st = rng.range(0, 3);
    } else {
      // 22 is B_8x8. With directPercent 10 the shares are 10% direct, 27% B_8x8 and 63% other
      // partitions.
      d.mbType = rng.chance(m_st.directPercent) ? 0 : rng.chance(30) ? 22 : rng.range(1, 21);
      for (int& st : d.subMbType) st = rng.chance(m_st.directPercent * 2) ? 0 : rng.range(1, 12);
    }
    const MbShape sh = enhShape(s, d, b);
    const int lists = s.sliceType == kEnhB ? 2 : 1;
    for (int l = 0; l < lists; ++l)
      for (int p = 0; p < sh.numParts; ++p) {
        if (!(sh.partUsage(p) >> l & 1) || (sh.mode == kMode8x8 && sh.blockModes[size_t(p)] == kBlkDirect)) continue;
        // The flag needs a base block that uses the same list; without it the reference index is
        // drawn instead.
        const bool flagged = s.adaptivePrediction && b.available && (b.usage[size_t(sh.partFirst8x8(p))] >> l & 1);
        d.motionPred[size_t(l)][size_t(p)] = flagged && rng.chance(m_st.motionPredPercent);
        if (!d.motionPred[size_t(l)][size_t(p)]) d.refIdx[size_t(l)][size_t(p)] = rng.range(0, s.numRefIdxActive[size_t(l)] - 1);
        const int subs = sh.mode == kMode8x8 ? sh.subParts[size_t(p)] : 1;
        for (int j = 0; j < subs; ++j)
          for (int& v : d.mvd[size_t(l)][size_t(p)][size_t(j)]) v = rng.range(-m_st.maxMvd, m_st.maxMvd);
      }
    d.residualPred = s.adaptivePrediction && rng.chance(50);
    residual(d, sh, s);
    return d;
  }

 private:
  // The refinement takes base 8x8 macroblocks only when every sub-partition is 8x8.
  static bool wholeBlocks(const BaseMbInfo& b) {
    for (uint8_t m : b.blockModes)
      if (b.mode == kMode8x8 && m != kBlk8x8) return false;
    return true;
  }

  void residual(EnhMbDesc& d, const MbShape& sh, const EnhSliceSetup&) {
    Rng& rng = m_rng;
    const bool i16 = isIntra16x16Code(sh.mode);
    if (!i16 && rng.chance(m_st.codedPercent)) {
      const int luma = rng.range(1, 15);
      // The luma part is at least 1, so the pattern is never zero here. Luma 5 with chroma 2 gives
      // 37.
      d.cbp = luma | rng.range(0, 2) << 4;
    }
    const int cbpLuma = i16 ? sh.cbpLuma : d.cbp & 15, cbpChroma = i16 ? sh.cbpChroma : d.cbp >> 4;
    if (i16 || d.cbp) {
      d.qpDelta = rng.range(-2, 2);
      // A step that would leave 20 to 40 is reversed: 39 with +2 becomes 37. The QP moves only
      // when a delta is coded, keeping it in step with the decoder.
      if (m_qp + d.qpDelta < 20 || m_qp + d.qpDelta > 40) d.qpDelta = -d.qpDelta;
      m_qp += d.qpDelta;
    }
    const int density = rng.range(5, m_st.maxDensity);
    if (i16) fillSparseBlock(rng, d.residual.lumaDc, 0, density);
    // Four consecutive blocks share one pattern bit, so block 6 tests bit 1. Intra16x16 starts at
    // coefficient 1 because its DC values are in lumaDc.
    for (int blk = 0; blk < 16; ++blk)
      if (cbpLuma >> (blk / 4) & 1) fillSparseBlock(rng, d.residual.luma[size_t(blk)], i16 ? 1 : 0, density);
    for (int c = 0; c < 2; ++c) {
      if (cbpChroma) fillSparseBlock(rng, d.residual.chromaDc[size_t(c)], 0, 40);
      if (cbpChroma == 2)
        for (auto& blk : d.residual.chromaAc[size_t(c)]) fillSparseBlock(rng, blk, 1, density / 2);
    }
  }

  Rng m_rng;
  MixStyle m_st;
  int m_qp = 26;
};

}  // namespace

LayerPlan mixedLayer(uint32_t dependencyId, int baseLayer, uint32_t seed, MixStyle style) {
  LayerPlan p;
  p.dependencyId = dependencyId;
  p.baseLayer = baseLayer;
  p.adaptivePrediction = true;
  // Copies of the callback share this generator, so calling a plan again continues the sequence
  // rather than restarting it.
  auto gen = std::make_shared<MixedLayer>(seed, style);
  p.mb = [gen](size_t pic, int addr, const BaseMbInfo& b, const EnhSliceSetup& s) { return gen->mb(pic, addr, b, s); };
  return p;
}

}  // namespace rvtest
