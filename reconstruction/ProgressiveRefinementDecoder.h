#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "common/LayerCount.h"
#include "common/Result.h"
#include "dsp/AdaptiveReference.h"
#include "picture/MbContext.h"
#include "picture/MbRecordStore.h"

namespace h264 {

class InverseTransform;
class MbSymbolReader;
class PictureBuffer;
class PictureLayout;
class SliceHdr;

// Decodes progressive refinement (quality) slices of one picture: keeps a coding state per
// coefficient, runs the cycles of significance and refinement passes over all blocks of a
// slice through the symbol reader, merges each decoded refinement into the base coefficients
// and finally turns the refined coefficients into a residual picture.
//
// A slice cut off anywhere (the CABAC engine's ReadStop, or the CAVLC reader running out of
// data) ends normally with isTruncated() set; what was completed before the cut is merged.
class ProgressiveRefinementDecoder : public SignificanceProvider {
 public:
  // Bits of a coefficient or block state byte.
  static constexpr uint8_t StateSignificant = 1;
  static constexpr uint8_t StateCoded = 2;
  static constexpr uint8_t StateNegative = 32;

  static Result create(std::unique_ptr<ProgressiveRefinementDecoder>& out);
  void destroy() {}

  // layouts: one per dependency_id. ErrFailed when already initialised or for a null argument.
  Result init(PictureLayout* const layouts[kMaxLayers], InverseTransform* transform, MbSymbolReader* cavlcReader,
              MbSymbolReader* cabacReader);
  Result uninit();

  // Opens a refinement picture on a base-quality slice header of the picture and the store of
  // its macroblocks.
  Result startPicture(SliceHdr* pictureHeader, MbRecordStore* baseStore);
  // Initialises the states and scales the base coefficients in place, once per picture: before
  // the significance maps are read; decodeSlice does it itself.
  Result prepareStates();
  // One refinement slice; the picture header takes over its macroblock range and QP.
  Result decodeSlice(const SliceHdr& refinementHeader);
  // Residual of the refined coefficients of every macroblock into the picture, placed with the
  // layout of the picture header's dependency_id.
  Result reconstructResidual(PictureBuffer& output);
  Result endPicture();

  bool isActive() const { return m_bActive; }
  bool hasRefinementData() const { return m_bRefinementData; }
  bool isTruncated() const { return m_bTruncated; }
  SliceHdr* pictureHeader() const { return m_pcPictureHdr; }
  MbRecordStore* baseStore() const { return m_pcBaseStore; }
  // Records of the slice being decoded (refinement levels and QPs).
  MbRecordStore& refinementStore() { return m_cRefStore; }

  // Significance maps of the open picture (bit 0 of the coefficient states as they stand), one
  // byte (0 or 1) per coefficient in raster order inside the block. Macroblocks by column, row.
  // blk4: raster 4x4 block of the macroblock; blk4 of the 8x8 form: its top-left 4x4 block.
  Result lumaSignificance4x4(int32_t mbX, int32_t mbY, int blk4, uint8_t flags[16]) const override;
  Result lumaSignificance8x8(int32_t mbX, int32_t mbY, int blk4, uint8_t flags[64]) const override;
  // blk: 0..3 Cb, 4..7 Cr; byte 0 is the DC state of the block's DC position.
  Result chromaSignificance4x4(int32_t mbX, int32_t mbY, int blk, uint8_t flags[16]) const override;
  // comp: 0 Cb, 1 Cr; the four blocks' 16-byte maps one after the other.
  Result chromaSignificance8x8(int32_t mbX, int32_t mbY, int comp, uint8_t flags[64]) const override;

  // Coding state of one macroblock. Luma states by 4x4 block (raster) and scan position; an
  // 8x8-transformed block interleaves its four 4x4 blocks (8x8 scan position 4 k + i is
  // position k of its i-th 4x4 block).
  struct MbState {
    uint8_t luma[16][16];
    uint8_t chromaAc[8][16];  // position 0 unused
    uint8_t chromaDc[2][4];
    uint8_t block4x4[16];
    uint8_t block8x8[4];
    uint8_t acBlock[8];
    uint8_t dcComp[2];
    uint32_t word;  // Mb* bits below; bits 16..31 count the coefficients coded in the slice
  };
  static constexpr uint32_t MbQpDeltaRead = 1;
  static constexpr uint32_t MbHeaderDone = 2;
  static constexpr uint32_t MbTransformRead = 4;
  static constexpr uint32_t MbDcPresenceRead = 8;
  static constexpr uint32_t MbAcPresenceRead = 16;
  static constexpr uint32_t MbNotRefined = 64;  // I_PCM: samples, no coefficients to refine
  static constexpr uint32_t MbKeptBits = MbQpDeltaRead | MbTransformRead | MbNotRefined;

  const MbState* stateAt(int32_t mbX, int32_t mbY) const;

  // The cycles that handle chroma DC and chroma AC for chroma start s.
  static bool chromaDcCycle(uint32_t c, uint32_t s) { return c == 0 || (c >= s && ((c - s) & 1) == 0); }
  static bool chromaAcCycle(uint32_t c, uint32_t s) { return c > 0 && (c == s || (c > s && (c - s) % 3 == 1)); }

 private:
  // Refinement cycles of one slice (ProgressiveRefinementCycles.cpp).
  Result xDecodeCycles();
  Result xSetMb(uint32_t addr);
  Result xLumaSignificance(int blk4, bool& allDone);
  Result xLuma8x8Significance(int blk8, bool& allDone);
  Result xLumaRefinement(int blk4, int pos);
  Result xChromaDcPresence(bool& stop);
  Result xChromaDcSignificance(int comp, bool& allDone);
  Result xChromaAcSignificance(int blk, bool& allDone);
  Result xChromaRefinement(bool dc, int blk, int pos);
  Result xMbHeader();
  Result xChromaHeader();
  Result xMarkCoded(uint8_t& state, bool significant);
  Result xMarkBlockCoded(uint8_t* states, int first, int last);
  Result xMarkAllChroma();

  // Picture and slice steps (ProgressiveRefinementDecoder.cpp).
  void xInitStates(uint32_t addr);
  Result xScaleBase(MbRecord& rec);
  Result xMerge(uint32_t addr, int32_t sliceQp);
  void xClearCoded(MbState& s);
  // Scales the 384 levels of src as the coefficients of rec at QP qp (src may be dst).
  void xScaleLevels(const MbRecord& rec, int qp, const int16_t* src, int16_t* dst) const;

  PictureLayout* m_apcLayouts[kMaxLayers] = {};
  InverseTransform* m_pcTransform = nullptr;
  MbSymbolReader* m_pcCavlc = nullptr;
  MbSymbolReader* m_pcCabac = nullptr;
  MbSymbolReader* m_pcReader = nullptr;
  SliceHdr* m_pcPictureHdr = nullptr;
  MbRecordStore* m_pcBaseStore = nullptr;
  MbRecordStore m_cRefStore;
  std::vector<MbState> m_acStates;
  uint32_t m_uiWidth = 0;
  uint32_t m_uiHeight = 0;
  bool m_bCabac = false;
  bool m_bInitialised = false;
  bool m_bActive = false;
  bool m_bStatesReady = false;
  bool m_bRefinementData = false;
  bool m_bTruncated = false;
  bool m_bCompSepWarned = false;

  // Slice being decoded.
  uint32_t m_uiFirstMb = 0;
  uint32_t m_uiNumMbs = 0;
  int32_t m_iQpPred = 0;
  // Current macroblock of the cycles.
  MbState* m_pcState = nullptr;
  MbContext m_cCur;
  MbContext m_cBase;
};

}  // namespace h264
