/*
 * Owns the refinement of one picture on top of a decoded base. startPicture binds the header and
 * the base store, and prepareStates derives the position states and turns the base levels into
 * scaled coefficients, once per picture. Each decodeSlice gathers new levels in m_cRefStore
 * through xDecodeCycles, and xMerge scales them and adds them to the base, so later slices build
 * on the sum. reconstructResidual transforms that sum into a residual picture, and the
 * significance maps expose the states to callers. endPicture lets go of the borrowed header and
 * store; the buffers stay for the next picture.
 */
#include "reconstruction/ProgressiveRefinementDecoder.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/StdTables.h"
#include "decoder/layers/MbSampleBuffer.h"
#include "dsp/InverseTransform.h"
#include "entropy/CabaDecoder.h"
#include "entropy/CavlcTables.h"
#include "entropy/MbSymbolReader.h"
#include "picture/PictureBuffer.h"
#include "picture/PictureLayout.h"
#include "reconstruction/MbReconstructor.h"
#include "syntax/SliceHdr.h"

namespace h264 {

namespace {

constexpr int kFirst4x4Of8x8[4] = {0, 2, 8, 10};
constexpr int kSub4x4[4] = {0, 1, 4, 5};

// Saturates, so that large scaled sums stay at the limit instead of wrapping to the other sign.
inline int16_t clip16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// transform_size_8x8_flag could follow the coded block pattern of this macroblock.
bool allows8x8(const MbRecord& mb, const SliceHdr& sh) {
  if (!sh.pps().transform_8x8_mode_flag) return false;
  if (mb.mode == MbIntraBase) return true;
  if (mb.isIntra()) return false;
  // Direct and skipped blocks may be split down to 4x4 motion unless direct_8x8_inference_flag is
  // set, and an 8x8 transform must not cross such a split. One unsuitable sub-block rules out the
  // macroblock.
  const bool inference = sh.sps().direct_8x8_inference_flag;
  if (mb.mode == MbSkip) return inference;
  if (mb.mode == Mb8x8 || mb.mode == Mb8x8Ref0) {
    for (uint8_t m : mb.blockModes)
      if (m == BlkDirect ? !inference : m != Blk8x8) return false;
  }
  return true;
}

// Storage offset of luma scan position k of 4x4 block b.
inline int lumaPos(bool t8, int b, int k) {
  if (!t8) return 16 * b + kZigzag4x4[k];
  // States are always kept per 4x4 block, while the coefficients of an 8x8 transform lie in one
  // run of 64. Block 7 with k = 2 gives blk8 = 1 and i = 3, so the offset is 64 + kZigzag8x8[11].
  const int blk8 = (b >> 3) * 2 + ((b & 3) >> 1);
  const int i = (b & 1) | ((b >> 1) & 2);
  return 64 * blk8 + kZigzag8x8[4 * k + i];
}

}  // namespace

Result ProgressiveRefinementDecoder::create(std::unique_ptr<ProgressiveRefinementDecoder>& out) {
  out.reset(new (std::nothrow) ProgressiveRefinementDecoder);
  return out ? ErrOk : ErrFailed;
}

Result ProgressiveRefinementDecoder::init(PictureLayout* const layouts[kMaxLayers], InverseTransform* transform,
                                          MbSymbolReader* cavlcReader, MbSymbolReader* cabacReader) {
  // A second init without uninit is refused. The layouts, transform and readers are borrowed, so
  // they must outlive this object or its uninit.
  RV_CHECK_COND(!m_bInitialised && layouts && transform && cavlcReader && cabacReader, ErrFailed);
  for (int i = 0; i < kMaxLayers; ++i) RV_CHECK_COND(layouts[i] != nullptr, ErrFailed);
  for (int i = 0; i < kMaxLayers; ++i) m_apcLayouts[i] = layouts[i];
  m_pcTransform = transform;
  m_pcCavlc = cavlcReader;
  m_pcCabac = cabacReader;
  m_bInitialised = true;
  m_bActive = m_bRefinementData = m_bTruncated = false;
  return ErrOk;
}

Result ProgressiveRefinementDecoder::uninit() {
  for (PictureLayout*& l : m_apcLayouts) l = nullptr;
  m_pcTransform = nullptr;
  m_pcCavlc = m_pcCabac = m_pcReader = nullptr;
  m_pcPictureHdr = nullptr;
  m_pcBaseStore = nullptr;
  // Swapping with an empty vector gives the memory back, which clear() would not do.
  std::vector<MbState>().swap(m_acStates);
  m_cRefStore.uninit();
  m_uiWidth = m_uiHeight = 0;
  m_bInitialised = m_bActive = m_bRefinementData = m_bTruncated = false;
  return ErrOk;
}

const ProgressiveRefinementDecoder::MbState* ProgressiveRefinementDecoder::stateAt(int32_t mbX, int32_t mbY) const {
  // Null also covers the time before prepareStates has run, when the array may still hold the
  // states of an earlier picture.
  if (!m_bActive || !m_bStatesReady || mbX < 0 || mbY < 0 || static_cast<uint32_t>(mbX) >= m_uiWidth ||
      static_cast<uint32_t>(mbY) >= m_uiHeight)
    return nullptr;
  return &m_acStates[static_cast<uint32_t>(mbY) * m_uiWidth + static_cast<uint32_t>(mbX)];
}

// ---------------------------------------------------------------------------------------------
// Picture start

void ProgressiveRefinementDecoder::xInitStates(uint32_t addr) {
  MbState& s = m_acStates[addr];
  std::memset(&s, 0, sizeof(s));
  const MbRecord& mb = *m_pcBaseStore->recordAtIndex(addr);
  // PCM macroblocks carry samples and not levels, so they are left out of every later pass and
  // their coefficients are never scaled.
  if (mb.mode == MbIntraPcm) {
    s.word = MbNotRefined | MbQpDeltaRead | MbTransformRead;
    return;
  }
  const MbCoeffs& c = *mb.coeffs;
  const bool t8 = mb.transform8x8;
  // Works on the levels as decoded, so it has to run before xScaleBase overwrites them.
  for (int b = 0; b < 16; ++b) {
    for (int k = 0; k < 16; ++k) {
      const int16_t v = c.luma[lumaPos(t8, b, k)];
      if (v) {
        s.luma[b][k] = static_cast<uint8_t>(StateSignificant | (v < 0 ? StateNegative : 0));
        s.block4x4[b] = StateSignificant;
      }
    }
  }
  uint32_t cbpLuma = mb.lumaCbp(), cbpChroma = mb.chromaCbp();
  const bool i16 = isIntra16x16Mode(mb.mode);
  if (i16) {
    // An Intra16x16 macroblock carries its coded block pattern in its type, so the stored one is
    // not used.
    cbpLuma = kIntra16x16Types[mb.mode - MbIntra16x16].cbpLuma;
    cbpChroma = kIntra16x16Types[mb.mode - MbIntra16x16].cbpChroma;
  }
  // The 8x8 state follows the coded block pattern and the 4x4 state the coefficients, so an 8x8
  // block can be significant with four empty 4x4 blocks.
  for (int k = 0; k < 4; ++k) s.block8x8[k] = ((cbpLuma >> k) & 1) ? StateSignificant : 0;
  for (int comp = 0; comp < 2; ++comp) {
    for (int k = 0; k < 4; ++k) {
      const int16_t v = c.chroma[64 * comp + 16 * k];
      if (v) {
        s.chromaDc[comp][k] = static_cast<uint8_t>(StateSignificant | (v < 0 ? StateNegative : 0));
        s.dcComp[comp] = StateSignificant;
      }
    }
  }
  for (int b = 0; b < 8; ++b) {
    for (int k = 1; k < 16; ++k) {
      const int16_t v = c.chroma[16 * b + kZigzag4x4[k]];
      if (v) {
        s.chromaAc[b][k] = static_cast<uint8_t>(StateSignificant | (v < 0 ? StateNegative : 0));
        s.acBlock[b] = StateSignificant;
      }
    }
  }
  // Headers the base has already sent are marked as read. A base with residual data brought both;
  // I_NxN sends its transform flag even without residual; and where no 8x8 transform is possible
  // there is no flag to wait for.
  if (i16 || cbpLuma || cbpChroma)
    s.word = MbQpDeltaRead | MbTransformRead;
  else if (mb.mode == MbIntraNxN || !allows8x8(mb, *m_pcPictureHdr))
    s.word = MbTransformRead;
}

// Scales levels as the reconstruction does, but keeps the DCs in the coefficients: the chroma DC
// pre-multiplied by its level scale, the Intra16x16 luma DC by the luma DC scale, so that the
// residual needs only the DC transforms with a unit scale.
void ProgressiveRefinementDecoder::xScaleLevels(const MbRecord& rec, int qp, const int16_t* src, int16_t* dst) const {
  const SliceHdr& sh = *m_pcPictureHdr;
  const bool intra = rec.isIntra();
  // Source and destination may be the same array; otherwise all 384 values are copied first: 256
  // luma, then 64 for each chroma component.
  if (dst != src) std::memcpy(dst, src, 384 * sizeof(int16_t));
  const QpScale qy = QpScale::fromQp(qp);
  if (isIntra16x16Mode(rec.mode)) {
    const uint8_t* w = sh.scalingMatrix(0);
    // The division by 16 here and the one by 4 in the luma DC transform of reconstructResidual
    // make up the full shift of 6. At QP 28, per is 4 and the two shifts by 4 cancel.
    const int32_t s = (dcLevelScale(w, qy) << qy.per) >> 4;
    for (int b = 0; b < 16; ++b) {
      scaleCoeffs4x4(dst + 16 * b, w, 1, qy);
      dst[16 * b] = clip16(dst[16 * b] * s);
    }
  } else if (rec.transform8x8) {
    // Lists 0 to 2 are intra and 3 to 5 inter 4x4, each for luma and the two chroma components; 6
    // and 7 are the 8x8 luma lists.
    for (int k = 0; k < 4; ++k) scaleCoeffs8x8(dst + 64 * k, sh.scalingMatrix(intra ? 6 : 7), qy);
  } else {
    for (int b = 0; b < 16; ++b) scaleCoeffs4x4(dst + 16 * b, sh.scalingMatrix(intra ? 0 : 3), 0, qy);
  }
  const int offset[2] = {sh.pps().chroma_qp_index_offset, sh.pps().second_chroma_qp_index_offset};
  for (int comp = 0; comp < 2; ++comp) {
    const QpScale qc = QpScale::fromQp(MbReconstructor::chromaQp(qp, offset[comp]));
    const uint8_t* w = sh.scalingMatrix((intra ? 1 : 4) + comp);
    // The weight w[0] is left out on purpose: reconstructResidual applies it in the chroma DC
    // transform, and using it here as well would count it twice.
    const int32_t dcScale = kNormAdjust4x4[qc.rem][0] << qc.per;
    for (int k = 0; k < 4; ++k) {
      int16_t* blk = dst + 256 + 16 * (4 * comp + k);
      scaleCoeffs4x4(blk, w, 1, qc);
      blk[0] = clip16(blk[0] * dcScale);
    }
  }
}

Result ProgressiveRefinementDecoder::xScaleBase(MbRecord& rec) {
  MbCoeffs& c = *rec.coeffs;
  alignas(32) int16_t levels[384];
  // Luma and chroma are put end to end, since xScaleLevels expects a single array with chroma at
  // 256.
  std::memcpy(levels, c.luma, 256 * sizeof(int16_t));
  std::memcpy(levels + 256, c.chroma, 128 * sizeof(int16_t));
  // From here on the base holds scaled coefficients. A second pass would scale them again, which
  // is why prepareStates runs this once per picture.
  xScaleLevels(rec, rec.qp, levels, levels);
  std::memcpy(c.luma, levels, 256 * sizeof(int16_t));
  std::memcpy(c.chroma, levels + 256, 128 * sizeof(int16_t));
  if (isIntra16x16Mode(rec.mode)) {
    const Intra16x16Type& t = kIntra16x16Types[rec.mode - MbIntra16x16];
    // Makes the pattern explicit, so that lumaCbp() and chromaCbp() can be used for Intra16x16 as
    // for other modes.
    rec.setCbp(t.cbpLuma, t.cbpChroma);
  }
  return ErrOk;
}

Result ProgressiveRefinementDecoder::startPicture(SliceHdr* pictureHeader, MbRecordStore* baseStore) {
  RV_CHECK_COND(m_bInitialised && !m_bActive && pictureHeader && baseStore, ErrFailed);
  const uint32_t w = pictureHeader->sps().pic_width_in_mbs, h = pictureHeader->sps().frame_height_in_mbs;
  RV_CHECK_COND(w && h && baseStore->isInitialised() && baseStore->width() == w && baseStore->frameSize() == w * h,
                ErrFailed);
  // The coefficients must still be the base store's own (a shared scratch may have moved on).
  RV_CHECK_COND(!baseStore->scratch() || baseStore->ownsScratch(), ErrFailed);
  // The array only grows. A smaller picture uses its front part, and xInitStates clears each entry
  // before use.
  if (m_acStates.size() < w * h) {
    std::vector<MbState>(w * h).swap(m_acStates);
  }
  if (!m_cRefStore.isInitialised() || m_cRefStore.width() != w || m_cRefStore.frameSize() != w * h)
    RV_CHECK(m_cRefStore.init(w, h));
  m_uiWidth = w;
  m_uiHeight = h;
  m_bCabac = pictureHeader->pps().entropy_coding_mode_flag;
  m_pcReader = m_bCabac ? m_pcCabac : m_pcCavlc;
  // Both pointers are borrowed until endPicture, and both objects are modified: decodeSlice
  // rewrites fields of the header and xMerge the base records.
  m_pcPictureHdr = pictureHeader;
  m_pcBaseStore = baseStore;
  m_bActive = true;
  // Forces prepareStates to work on the new base, whatever the last picture left behind.
  m_bStatesReady = false;
  m_bRefinementData = m_bTruncated = false;
  return ErrOk;
}

// Most pictures opened for refinement get none: their states and scaled coefficients are made
// only when a refinement first needs them.
Result ProgressiveRefinementDecoder::prepareStates() {
  RV_CHECK_COND(m_bActive, ErrFailed);
  if (m_bStatesReady) return ErrOk;
  RV_CHECK_COND(!m_pcBaseStore->scratch() || m_pcBaseStore->ownsScratch(), ErrFailed);
  for (uint32_t a = 0; a < m_uiWidth * m_uiHeight; ++a) {
    // States first, scaling second: significance and sign are taken from the levels.
    xInitStates(a);
    MbRecord& rec = *m_pcBaseStore->recordAtIndex(a);
    if (!(m_acStates[a].word & MbNotRefined)) RV_CHECK(xScaleBase(rec));
  }
  m_bStatesReady = true;
  return ErrOk;
}

// ---------------------------------------------------------------------------------------------
// Slices

Result ProgressiveRefinementDecoder::decodeSlice(const SliceHdr& refinementHeader) {
  RV_CHECK(prepareStates());
  // Every slice: the coefficients must still be the base store's own.
  RV_CHECK_COND(!m_pcBaseStore->scratch() || m_pcBaseStore->ownsScratch(), ErrFailed);
  // In 64 bits the sum cannot wrap: a first of 4294967295 with a count of 1 stays far outside the
  // picture instead of becoming 0.
  const uint64_t first = refinementHeader.first_mb_in_slice, count = refinementHeader.num_mbs_in_slice;
  // The range indexes the state arrays: one that leaves the picture is refused.
  RV_CHECK_COND(first + count <= static_cast<uint64_t>(m_uiWidth) * m_uiHeight, ErrFailed);
  if (refinementHeader.fgs_comp_sep && !m_bCompSepWarned) {
    std::fprintf(stderr, "Warning: refinement slice with separate chroma coding, decoded with the chroma "
                         "interleaved\n");
    m_bCompSepWarned = true;
  }
  // The readers and the scaling work from the picture header, so the slice's range and QP are
  // written into it.
  SliceHdr& hdr = *m_pcPictureHdr;
  hdr.first_mb_in_slice = refinementHeader.first_mb_in_slice;
  hdr.num_mbs_in_slice = refinementHeader.num_mbs_in_slice;
  // Expressed against the picture header's own pic_init_qp: a refinement QP of 24 with a
  // pic_init_qp of 28 gives -4.
  hdr.slice_qp_delta = refinementHeader.sliceQp() - static_cast<int32_t>(hdr.pps().pic_init_qp);
  m_bRefinementData = true;
  m_bTruncated = false;
  m_uiFirstMb = static_cast<uint32_t>(first);
  m_uiNumMbs = static_cast<uint32_t>(count);

  for (uint32_t a = m_uiFirstMb; a < m_uiFirstMb + m_uiNumMbs; ++a) {
    const MbRecord& base = *m_pcBaseStore->recordAtIndex(a);
    MbRecord& cur = *m_cRefStore.recordAtIndex(a);
    cur.coeffs->clear();
    // Mode and transform size are copied because they select scan and scaling, while the levels
    // and coded flags start empty.
    cur.mode = base.mode;
    cur.transform8x8 = base.transform8x8;
    cur.codedBlockBits = 0;
    cur.codedFlags = 0;
    // Six QP steps halve the quantiser step, which is the starting point when no delta is read: 28
    // becomes 22, and 4 is held at 0.
    cur.qp = static_cast<uint8_t>(base.qp >= 6 ? base.qp - 6 : 0);
  }

  Result r = ErrOk;
  try {
    r = xDecodeCycles();
  } catch (const ReadStop&) {
    // The readers can signal the end of data by exception or by result; both end up as
    // ErrEndOfBuffer.
    r = ErrEndOfBuffer;
  }
  // Running out of data is the cut the feature exists for: the slice ends with what it has.
  if (r == ErrEndOfBuffer) {
    m_bTruncated = true;
    r = ErrOk;
  }
  if (r != ErrOk) {
    // No merge; the states stay those of the slices before.
    for (uint32_t a = m_uiFirstMb; a < m_uiFirstMb + m_uiNumMbs; ++a) {
      MbState& st = m_acStates[a];
      if (st.word & MbNotRefined) continue;
      // Positions made significant by the failed slice are not in the base coefficients.
      const MbCoeffs& c = *m_pcBaseStore->recordAtIndex(a)->coeffs;
      const bool t8 = m_pcBaseStore->recordAtIndex(a)->transform8x8;
      auto sync = [](uint8_t& state, int16_t v) {
        // Rebuilds the state from the unchanged base coefficient, which drops the Coded bit
        // together with any significance the failed slice added.
        state = static_cast<uint8_t>((v ? StateSignificant : 0) | (v < 0 ? StateNegative : 0));
      };
      for (int b = 0; b < 16; ++b)
        for (int k = 0; k < 16; ++k) sync(st.luma[b][k], c.luma[lumaPos(t8, b, k)]);
      for (int comp = 0; comp < 2; ++comp)
        for (int k = 0; k < 4; ++k) sync(st.chromaDc[comp][k], c.chroma[64 * comp + 16 * k]);
      for (int blk = 0; blk < 8; ++blk)
        for (int k = 1; k < 16; ++k) sync(st.chromaAc[blk][k], c.chroma[16 * blk + kZigzag4x4[k]]);
      xClearCoded(st);
    }
    return r;
  }
  RV_CHECK(m_pcReader->finishProgressiveSlice(hdr));
  // A cut slice is still merged below but does not count as a complete quality level.
  if (!m_bTruncated) ++hdr.quality_level;

  const int32_t sliceQp = hdr.sliceQp();
  // Merging waits until the whole slice is decoded, so its cycles all work against the same base
  // and an error can leave the base coefficients as they were.
  for (uint32_t a = m_uiFirstMb; a < m_uiFirstMb + m_uiNumMbs; ++a) RV_CHECK(xMerge(a, sliceQp));
  return ErrOk;
}

Result ProgressiveRefinementDecoder::xMerge(uint32_t addr, int32_t sliceQp) {
  MbState& s = m_acStates[addr];
  if (s.word & MbNotRefined) return ErrOk;
  MbRecord& base = *m_pcBaseStore->recordAtIndex(addr);
  MbRecord& cur = *m_cRefStore.recordAtIndex(addr);
  cur.transform8x8 = base.transform8x8;
  alignas(32) int16_t levels[384];
  std::memcpy(levels, cur.coeffs->luma, 256 * sizeof(int16_t));
  std::memcpy(levels + 256, cur.coeffs->chroma, 128 * sizeof(int16_t));
  // Scaling with the refinement QP brings the new levels into the same domain as the base, after
  // which a plain addition combines them.
  xScaleLevels(base, cur.qp, levels, levels);

  auto merge = [&](uint8_t& state, int16_t& coeff, int16_t v) {
    // A coded zero changes neither the coefficient nor its state.
    if (!(state & StateCoded) || !v) return;
    coeff = clip16(coeff + v);
    // Significance follows the merged value, as the symbol readers see it.
    state = static_cast<uint8_t>((state & StateCoded) | (coeff ? StateSignificant : 0) | (coeff < 0 ? StateNegative : 0));
  };
  MbCoeffs& c = *base.coeffs;
  const bool t8 = base.transform8x8;
  for (int b = 0; b < 16; ++b)
    for (int k = 0; k < 16; ++k) {
      const int at = lumaPos(t8, b, k);
      merge(s.luma[b][k], c.luma[at], levels[at]);
    }
  for (int comp = 0; comp < 2; ++comp)
    for (int k = 0; k < 4; ++k) merge(s.chromaDc[comp][k], c.chroma[64 * comp + 16 * k], levels[256 + 64 * comp + 16 * k]);
  for (int blk = 0; blk < 8; ++blk)
    for (int k = 1; k < 16; ++k) {
      const int at = 16 * blk + kZigzag4x4[k];
      merge(s.chromaAc[blk][k], c.chroma[at], levels[256 + at]);
    }

  // Coded block pattern from the refined coefficients.
  uint32_t bits = 0;
  // Position 0 counts as well, so an Intra16x16 block with nothing but a DC also sets its bit.
  for (int b = 0; b < 16; ++b)
    for (int k = 0; k < 16; ++k)
      if (c.luma[lumaPos(t8, b, k)]) {
        bits |= 1u << b;
        break;
      }
  // 0x33 covers bits 0, 1, 4 and 5; shifted by 2 for 8x8 block 1 it covers blocks 2, 3, 6 and 7.
  // One 8x8 transform spreads over all four, so a single hit marks them all.
  if (t8)
    for (int k = 0; k < 4; ++k)
      if (bits & (0x33u << kFirst4x4Of8x8[k])) bits |= 0x33u << kFirst4x4Of8x8[k];
  uint32_t cbpLuma = 0;
  for (int k = 0; k < 4; ++k)
    if (bits & (0x33u << kFirst4x4Of8x8[k])) cbpLuma |= 1u << k;
  bool anyAc = false, anyDc = false;
  for (int blk = 0; blk < 8; ++blk)
    for (int k = 0; k < 16; ++k) {
      if (!c.chroma[16 * blk + k]) continue;
      if (k)
        anyAc = true;
      else
        anyDc = true;
    }
  base.codedBlockBits = bits;
  // Chroma pattern: 2 as soon as any AC is non-zero, 1 for DC alone, 0 for neither.
  base.setCbp(cbpLuma, anyAc ? 2 : anyDc ? 1 : 0);
  const uint32_t coded = s.word >> 16;
  if (s.word & MbQpDeltaRead) {
    // Each full 64 of the 384 positions left uncoded add one QP step: 384 coded add 0, 192 add 3,
    // and none adds 6, which takes back the six steps decodeSlice started with.
    const uint32_t qp = cur.qp + (384 - coded) / 64;
    base.qp = static_cast<uint8_t>(qp > 51 ? 51 : qp);
  } else {
    base.qp = static_cast<uint8_t>(sliceQp < 0 ? 0 : sliceQp > 51 ? 51 : sliceQp);
  }

  // Comes last, since the merge needs the Coded bits and the QP needs the count in word.
  xClearCoded(s);
  return ErrOk;
}

// Ready for the next slice: no position, block or component coded.
void ProgressiveRefinementDecoder::xClearCoded(MbState& s) {
  auto clearCoded = [](uint8_t* p, size_t n) {
    // Only the Coded bit goes; significance and sign carry over as the starting state of the next
    // slice.
    for (size_t i = 0; i < n; ++i) p[i] &= static_cast<uint8_t>(~StateCoded);
  };
  clearCoded(&s.luma[0][0], sizeof(s.luma));
  clearCoded(&s.chromaAc[0][0], sizeof(s.chromaAc));
  clearCoded(&s.chromaDc[0][0], sizeof(s.chromaDc));
  clearCoded(s.block4x4, sizeof(s.block4x4));
  clearCoded(s.block8x8, sizeof(s.block8x8));
  clearCoded(s.acBlock, sizeof(s.acBlock));
  clearCoded(s.dcComp, sizeof(s.dcComp));
  s.word &= MbKeptBits;
}

// ---------------------------------------------------------------------------------------------
// Residual and end of picture

Result ProgressiveRefinementDecoder::reconstructResidual(PictureBuffer& output) {
  RV_CHECK_COND(m_bActive && output.isBound() && output.layout() && output.structure() == PicFrame, ErrFailed);
  // Also needed for a picture without any refinement slice, as the transforms below expect scaled
  // coefficients.
  RV_CHECK(prepareStates());
  const uint32_t dep = m_pcPictureHdr->dependency_id;
  RV_CHECK_COND(dep < kMaxLayers, ErrFailed);
  // The layer's layout places the macroblocks; a picture bound to another layout object of the
  // same geometry is placed with its own, which is where its views look.
  PictureLayout& layout = output.layout() == m_apcLayouts[dep] ? *m_apcLayouts[dep] : *output.layout();
  RV_CHECK_COND(output.width() >= static_cast<int32_t>(16 * m_uiWidth) &&
                    output.height() >= static_cast<int32_t>(16 * m_uiHeight),
                ErrFailed);
  const SliceHdr& sh = *m_pcPictureHdr;
  const bool clip = m_pcTransform->clipOutput();
  // A residual is signed, so clipping to the sample range must be off; the caller's setting is put
  // back at the end.
  m_pcTransform->setClipOutput(false);
  Result r = ErrOk;
  alignas(32) MbSampleBuffer buf;
  for (uint32_t a = 0; a < m_uiWidth * m_uiHeight && r == ErrOk; ++a) {
    const MbRecord& mb = *m_pcBaseStore->recordAtIndex(a);
    layout.setMbPosition(static_cast<int32_t>(a / m_uiWidth), static_cast<int32_t>(a % m_uiWidth), false);
    // Starting from zero means a PCM macroblock stores an all-zero residual.
    buf.setZero();
    if (!(m_acStates[a].word & MbNotRefined)) {
      const MbCoeffs& c = *mb.coeffs;
      alignas(32) int16_t blk[64];
      int16_t* luma = buf.luma();
      constexpr int st = MbSampleBuffer::Stride;
      if (isIntra16x16Mode(mb.mode)) {
        int16_t dc[16];
        // The transform runs on a copy, so the DCs in the base stay as they are for a later slice.
        for (int b = 0; b < 16; ++b) dc[b] = c.luma[16 * b];
        InverseTransform::invTransformLumaDc(dc, QpScale{4, 0}, 1);  // (f + 2) >> 2: a unit scale
        for (int b = 0; b < 16; ++b) {
          std::memcpy(blk, c.luma + 16 * b, 16 * sizeof(int16_t));
          // Blocks lie in rows of four: block 6 goes to row 4, column 8 of the macroblock.
          blk[0] = dc[b];
          m_pcTransform->invTransform4x4(luma + 4 * st * (b >> 2) + 4 * (b & 3), st, blk);
        }
      } else if (mb.transform8x8) {
        for (int k = 0; k < 4; ++k)
          m_pcTransform->invTransform8x8(luma + 8 * st * (k >> 1) + 8 * (k & 1), st, c.luma + 64 * k);
      } else {
        for (int b = 0; b < 16; ++b)
          m_pcTransform->invTransform4x4(luma + 4 * st * (b >> 2) + 4 * (b & 3), st, c.luma + 16 * b);
      }
      const bool intra = mb.isIntra();
      for (int comp = 0; comp < 2; ++comp) {
        const uint8_t* w = sh.scalingMatrix((intra ? 1 : 4) + comp);
        int16_t dc[4];
        // The four DCs of a component are 16 apart, at the start of each chroma block.
        for (int k = 0; k < 4; ++k) dc[k] = c.chroma[64 * comp + 16 * k];
        // (w0 f) >> 5 with a list, f >> 1 flat: the DCs carry their level scale already.
        InverseTransform::invTransformChromaDc(dc, QpScale{0, 0}, w ? w[0] : 16);
        int16_t* dst = buf.chroma(comp);
        for (int k = 0; k < 4; ++k) {
          std::memcpy(blk, c.chroma + 16 * (4 * comp + k), 16 * sizeof(int16_t));
          blk[0] = dc[k];
          m_pcTransform->invTransform4x4(dst + 4 * st * (k >> 1) + 4 * (k & 1), st, blk);
        }
      }
    }
    buf.storeMb(output);
  }
  layout.setMbPosition(0, 0, false);
  m_pcTransform->setClipOutput(clip);
  return r;
}

Result ProgressiveRefinementDecoder::endPicture() {
  RV_CHECK_COND(m_bActive, ErrFailed);
  // m_bStatesReady may stay set, because stateAt and prepareStates test m_bActive first and
  // startPicture resets it.
  m_bActive = m_bRefinementData = m_bTruncated = false;
  m_pcPictureHdr = nullptr;
  m_pcBaseStore = nullptr;
  m_pcReader = nullptr;
  return ErrOk;
}

// ---------------------------------------------------------------------------------------------
// Significance maps

Result ProgressiveRefinementDecoder::lumaSignificance4x4(int32_t mbX, int32_t mbY, int blk4, uint8_t flags[16]) const {
  const MbState* s = stateAt(mbX, mbY);
  RV_CHECK_COND(s && flags && blk4 >= 0 && blk4 < 16, ErrFailed);
  // States are in scan order and the map in coefficient order, hence the table on the left. An
  // entry is 0 or StateSignificant, so test it for non-zero and not for 1.
  for (int k = 0; k < 16; ++k) flags[kZigzag4x4[k]] = s->luma[blk4][k] & StateSignificant;
  return ErrOk;
}

Result ProgressiveRefinementDecoder::lumaSignificance8x8(int32_t mbX, int32_t mbY, int blk4, uint8_t flags[64]) const {
  const MbState* s = stateAt(mbX, mbY);
  // blk4 must be the first 4x4 block of an 8x8 block; any other value would gather states across
  // 8x8 borders.
  RV_CHECK_COND(s && flags && (blk4 == 0 || blk4 == 2 || blk4 == 8 || blk4 == 10), ErrFailed);
  for (int k = 0; k < 64; ++k) flags[kZigzag8x8[k]] = s->luma[blk4 + kSub4x4[k & 3]][k >> 2] & StateSignificant;
  return ErrOk;
}

Result ProgressiveRefinementDecoder::chromaSignificance4x4(int32_t mbX, int32_t mbY, int blk, uint8_t flags[16]) const {
  const MbState* s = stateAt(mbX, mbY);
  RV_CHECK_COND(s && flags && blk >= 0 && blk < 8, ErrFailed);
  // Blocks 0 to 3 belong to component 0 and 4 to 7 to component 1; block 5 takes its DC from
  // chromaDc[1][1]. DC and AC live in separate arrays and are joined here.
  flags[0] = s->chromaDc[blk >> 2][blk & 3] & StateSignificant;
  for (int k = 1; k < 16; ++k) flags[kZigzag4x4[k]] = s->chromaAc[blk][k] & StateSignificant;
  return ErrOk;
}

Result ProgressiveRefinementDecoder::chromaSignificance8x8(int32_t mbX, int32_t mbY, int comp, uint8_t flags[64]) const {
  RV_CHECK_COND(comp == 0 || comp == 1, ErrFailed);
  // The result is four maps of 16 entries one after another, not one 8x8 raster.
  for (int b = 0; b < 4; ++b) RV_CHECK(chromaSignificance4x4(mbX, mbY, 4 * comp + b, flags + 16 * b));
  return ErrOk;
}

}  // namespace h264
