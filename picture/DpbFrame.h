#pragma once
#include <cstdint>
#include <memory>

#include "common/Result.h"
#include "picture/BytePictureBuffer.h"
#include "picture/MbRecordStore.h"
#include "picture/PictureFrame.h"

namespace h264 {

struct OutputFrame;
class SeqParamSet;

// One frame store of the base layer's decoded picture buffer: a frame and its two fields
// over the memory of an application output frame, with the macroblock data of the frame.
//
// Frame and field references need different margins (a frame pads 32 frame rows, a field 32
// rows of its own parity, and both share the rows around the picture). The frame margins live
// in the output frame's memory; the fields of a reference store are copied into a second
// allocation of the same layout in which each field view is padded for itself. Field
// references read that copy, frame references the primary memory.
class DpbFrame {
 public:
  static constexpr uint32_t StatusTopRef = 1;
  static constexpr uint32_t StatusBottomRef = 2;
  static constexpr uint32_t StatusRefMask = 3;
  static constexpr uint32_t StatusOutputDone = 16;

  DpbFrame();
  ~DpbFrame();
  DpbFrame(const DpbFrame&) = delete;
  DpbFrame& operator=(const DpbFrame&) = delete;

  // Layout of the pictures; binds nothing.
  Result init(PictureLayout* layout);

  // Views of the picture being decoded (primary memory).
  BytePictureBuffer& view(int32_t structure) { return m_cPrimary.view(structure); }
  const BytePictureBuffer& view(int32_t structure) const { return m_cPrimary.view(structure); }
  // The picture a reference list entry of that structure reads: the frame from the primary
  // memory, a field from the padded field copy (primary memory while no copy exists);
  // refined selects the attached refinement representation when there is one.
  const BytePictureBuffer& refView(int32_t structure, bool refined = false) const;

  // POC of the frame (smaller of the two present fields) or of one field.
  int32_t poc(int32_t structure) const;
  int32_t topPoc() const { return m_aiPoc[0]; }
  int32_t bottomPoc() const { return m_aiPoc[1]; }
  bool pocSet(int32_t structure) const { return m_abPocSet[PictureLayout::viewIndex(structure)]; }
  // Distinct for every use of the store (refPicIdentity of the motion vector prediction).
  uint32_t frameKey() const { return m_uiFrameKey; }
  MbRecordStore& mbData() { return *m_pcMbData; }
  const MbRecordStore& mbData() const { return *m_pcMbData; }

  int32_t structuresDecoded() const { return m_iStructuresDecoded; }
  int32_t fieldOrder() const { return m_iFieldOrder; }
  int32_t codingFlag() const { return m_iCodingFlag; }
  uint32_t frameNum() const { return m_uiFrameNum; }
  uint32_t status() const { return m_uiStatus; }
  int32_t outputKey() const { return m_iOutputKey; }
  bool isReference(int32_t structure) const;
  bool nonExisting() const { return m_bNonExisting; }
  bool decodedAsFields() const { return m_iFieldOrder >= 3; }
  OutputFrame* outputFrame() const { return m_pcOutput; }
  // Scalable streams only (bound when the manager keeps inter-layer pictures): the 16-bit
  // reconstruction (prediction while the picture is decoded, then the picture before
  // deblocking) and residual (residual, or the unclipped texture of intra macroblocks, while
  // decoding; then the residual with intra macroblocks zero) pictures.
  // The reconstruction is bound only when first needed (bindReconstruction): only a picture that
  // a refinement can follow is decoded into it.
  bool hasInterLayerPictures() const { return m_bInterLayerBound; }
  Result bindReconstruction();
  PictureFrame& reconstruction() { return m_cRecon; }
  PictureFrame& residual() { return m_cResidual; }
  // Refined versions of the frame (quality refinements of the base layer), oldest first; the
  // leaky prediction of later key pictures reads them.
  static constexpr int kMaxRefinementVersions = 4;
  int32_t refinementVersions() const { return m_iRefinementVersions; }
  const PictureFrame* refinementVersion(int k) const {
    return k >= 0 && k < m_iRefinementVersions ? m_apcVersions[k].get() : nullptr;
  }
  // constrained_intra_pred_flag of the PPS of the frame's first slice.
  bool constrainedIntra() const { return m_bConstrainedIntra; }
  OutputFrame* refinedOutputFrame() const { return m_pcRefinedOutput; }

 private:
  friend class RefPictureManager;

  Result xStart(OutputFrame* frame, const SeqParamSet& sps, uint32_t frameKey);
  Result xStartNonExisting(const DpbFrame* source, const SeqParamSet& sps, uint32_t frameKey);
  Result xAttachRefined(OutputFrame* frame);
  void xSetPoc(int32_t structure, int32_t poc);
  // Margins for use as a reference after decoding `structure`; fieldRefs: the stream may
  // reference fields, so a frame also gets its padded field copy.
  Result xPrepareReference(int32_t structure, bool fieldRefs);
  Result xInitMbData(const SeqParamSet& sps);
  Result xBindInterLayer();
  // Allocates (once per layout size) memory owned by the store and binds the views to it.
  Result xOwnMemory(std::unique_ptr<uint8_t[]>& mem, BytePictureFrame& views);
  // Unbinds all views and clears the state; the caller takes the output frames first.
  void xReset();

  PictureLayout* m_pcLayout = nullptr;
  BytePictureFrame m_cPrimary;
  BytePictureFrame m_cFieldCopy;
  BytePictureFrame m_cRefined;
  PictureFrame m_cRecon;
  PictureFrame m_cResidual;
  bool m_bInterLayerBound = false;
  bool m_bReconBound = false;
  std::unique_ptr<PictureFrame> m_apcVersions[kMaxRefinementVersions];
  int32_t m_iRefinementVersions = 0;
  Result xAddRefinementVersion(const PictureBuffer& picture);
  bool m_bConstrainedIntra = false;
  std::unique_ptr<uint8_t[]> m_pucFieldCopyMem;
  std::unique_ptr<uint8_t[]> m_pucOwnMem;  // samples of a non-existing frame
  uint32_t m_uiOwnSize = 0;
  bool m_bFieldCopyValid = false;
  std::unique_ptr<MbRecordStore> m_pcMbData;
  std::shared_ptr<MbScratch>* m_pcScratchSource = nullptr;  // the manager's shared scratch, if any
  uint32_t m_uiMbWidth = 0;
  uint32_t m_uiMbHeight = 0;

  OutputFrame* m_pcOutput = nullptr;
  OutputFrame* m_pcRefinedOutput = nullptr;
  int32_t m_aiPoc[3] = {0, 0, 0};  // top, bottom, frame
  bool m_abPocSet[3] = {false, false, false};
  int32_t m_iStructuresDecoded = 0;
  int32_t m_iFieldOrder = 0;
  int32_t m_iCodingFlag = 0;
  uint32_t m_uiFrameNum = 0;
  uint32_t m_uiStatus = 0;
  int32_t m_iOutputKey = 0;
  uint32_t m_uiFrameKey = 0;
  bool m_bNonExisting = false;
  bool m_bInOutputList = false;
  bool m_bInWaitingList = false;
  bool m_bInRefList = false;
  bool m_bCounted = false;  // in the manager's fullness
};

}  // namespace h264
