/*
 * Runs the life of a frame store: one start call binds the primary views to sample memory and
 * readies the macroblock data, POCs are set per field, decoded samples get their margins, and a
 * reset returns the store to idle. A start is refused while an output frame is still held, so a
 * reset must come between two uses. Primary samples live either in the output frame or, for a
 * non-existing frame, in memory of the store. Allocations outlive a reset and are reused until the
 * picture size changes.
 */
#include "picture/DpbFrame.h"

#include "decoder/layers/PictureSampleOps.h"

#include <cstring>
#include <new>

#include "picture/OutputFrame.h"
#include "syntax/SeqParamSet.h"

namespace h264 {

namespace {

// Copies the picture area (no margins) of one view into the same view of another allocation.
void copyPictureArea(BytePictureBuffer& dst, const BytePictureBuffer& src) {
  const int32_t w = src.width(), h = src.height();
  for (int32_t y = 0; y < h; ++y) std::memcpy(dst.luma() + y * dst.lumaStride(), src.luma() + y * src.lumaStride(), w);
  // Chroma is 4:2:0, so a 1920x1080 luma area goes with two 960x540 planes.
  for (int32_t y = 0; y < h / 2; ++y) {
    std::memcpy(dst.cb() + y * dst.chromaStride(), src.cb() + y * src.chromaStride(), w / 2);
    std::memcpy(dst.cr() + y * dst.chromaStride(), src.cr() + y * src.chromaStride(), w / 2);
  }
}

}  // namespace

DpbFrame::DpbFrame() = default;
DpbFrame::~DpbFrame() = default;

// Must succeed before mbData() is used, since that dereferences the record store created here.
// Only the pointer to the layout is kept, so the layout has to outlive this object.
Result DpbFrame::init(PictureLayout* layout) {
  RV_CHECK_COND(layout != nullptr, ErrFailed);
  m_pcLayout = layout;
  m_cPrimary.setLayout(layout);
  m_cFieldCopy.setLayout(layout);
  m_cRefined.setLayout(layout);
  m_cRecon.setLayout(layout);
  m_cResidual.setLayout(layout);
  m_pcMbData.reset(new (std::nothrow) MbRecordStore());
  RV_CHECK_COND(m_pcMbData != nullptr, ErrFailed);
  return ErrOk;
}

const BytePictureBuffer& DpbFrame::refView(int32_t structure, bool refined) const {
  if (refined && m_pcRefinedOutput) return m_cRefined.view(structure);
  if (structure != PicFrame && m_bFieldCopyValid) return m_cFieldCopy.view(structure);
  return m_cPrimary.view(structure);
}

int32_t DpbFrame::poc(int32_t structure) const { return m_aiPoc[PictureLayout::viewIndex(structure)]; }

bool DpbFrame::isReference(int32_t structure) const {
  // Field structure values double as status bits. With status 1 the top field is a reference but
  // the frame is not, because a frame needs both bits.
  const uint32_t bits = structure == PicFrame ? StatusRefMask : static_cast<uint32_t>(structure);
  return (m_uiStatus & bits) == bits;
}

Result DpbFrame::xInitMbData(const SeqParamSet& sps) {
  std::shared_ptr<MbScratch> shared;
  if (m_pcScratchSource) {
    // One scratch per frame size for all stores of the manager; stores of an older size keep
    // theirs until they are started again.
    std::shared_ptr<MbScratch>& source = *m_pcScratchSource;
    const uint64_t size = static_cast<uint64_t>(sps.pic_width_in_mbs) * sps.frame_height_in_mbs;
    if (!source || source->coeffs.size() != size) source = std::make_shared<MbScratch>();
    shared = source;
  }
  // The scratch pointer is compared as well as the size: if other stores moved to another size and
  // back, the source holds a new scratch although this store's dimensions never changed.
  // Dimensions are compared separately because 45x36 and 36x45 give the same macroblock count.
  if (!m_pcMbData->isInitialised() || m_uiMbWidth != sps.pic_width_in_mbs || m_uiMbHeight != sps.frame_height_in_mbs ||
      (shared && m_pcMbData->scratch() != shared.get())) {
    RV_CHECK(m_pcMbData->init(sps.pic_width_in_mbs, sps.frame_height_in_mbs, shared));
    m_uiMbWidth = sps.pic_width_in_mbs;
    m_uiMbHeight = sps.frame_height_in_mbs;
  }
  return ErrOk;
}

Result DpbFrame::xBindInterLayer() {
  if (m_bInterLayerBound) return ErrOk;
  RV_CHECK(m_cResidual.bindMemory(false));
  m_bInterLayerBound = true;
  return ErrOk;
}

// Needs xBindInterLayer first; once bound, later calls return at once.
Result DpbFrame::bindReconstruction() {
  RV_CHECK_COND(m_bInterLayerBound, ErrFailed);
  if (m_bReconBound) return ErrOk;
  RV_CHECK(m_cRecon.bindMemory(false));
  m_bReconBound = true;
  return ErrOk;
}

// Slots are filled in order and keep their pictures across xReset, which only zeroes the count, so
// a later frame overwrites them without allocating. The count rises last, so a failed call exposes
// no new version. A fifth version is refused.
Result DpbFrame::xAddRefinementVersion(const PictureBuffer& picture) {
  RV_CHECK_COND(m_iRefinementVersions < kMaxRefinementVersions, ErrFailed);
  std::unique_ptr<PictureFrame>& v = m_apcVersions[m_iRefinementVersions];
  if (!v) {
    v.reset(new (std::nothrow) PictureFrame());
    RV_CHECK_COND(v != nullptr, ErrFailed);
    v->setLayout(m_pcLayout);
    RV_CHECK(v->bindMemory(false));
  }
  copyFrom(v->picture(PicFrame).main(), picture);
  // Margins are derived from the picture's edge samples, so padding has to follow the copy.
  padMargins(v->picture(PicFrame).main());
  m_iRefinementVersions++;
  return ErrOk;
}

Result DpbFrame::xStart(OutputFrame* frame, const SeqParamSet& sps, uint32_t frameKey) {
  RV_CHECK_COND(frame != nullptr && m_pcOutput == nullptr && m_pcLayout != nullptr, ErrFailed);
  RV_CHECK_COND(frame->m_pucSamples && frame->m_uiSize >= m_pcLayout->allocationSize(), ErrFailed);
  m_cPrimary.release();
  RV_CHECK(m_cPrimary.bindMemory(frame->m_pucSamples.get()));
  RV_CHECK(xInitMbData(sps));
  // The frame is taken and its use count raised only after every step that can fail, so a failed
  // start leaves no count to undo.
  m_pcOutput = frame;
  frame->m_iUseCount++;
  m_uiFrameKey = frameKey;
  m_bFieldCopyValid = false;
  m_bNonExisting = false;
  return ErrOk;
}

Result DpbFrame::xStartNonExisting(const DpbFrame* source, const SeqParamSet& sps, uint32_t frameKey) {
  RV_CHECK_COND(m_pcOutput == nullptr && m_pcLayout != nullptr, ErrFailed);
  const uint32_t size = m_pcLayout->allocationSize();
  RV_CHECK(xOwnMemory(m_pucOwnMem, m_cPrimary));
  RV_CHECK(xInitMbData(sps));
  m_bFieldCopyValid = false;
  if (source && source->m_cPrimary.isBound()) {
    // The whole allocation is copied, margins included, so no padding is needed afterwards. This
    // relies on source using the same layout size.
    std::memcpy(m_pucOwnMem.get(), source->m_cPrimary.view(PicFrame).samples(), size);
    if (source->m_bFieldCopyValid) {
      RV_CHECK(xOwnMemory(m_pucFieldCopyMem, m_cFieldCopy));
      std::memcpy(m_pucFieldCopyMem.get(), source->m_cFieldCopy.view(PicFrame).samples(), size);
      m_bFieldCopyValid = true;
    }
  } else {
    // 128 is mid-grey in luma and neutral in both chroma planes for 8-bit samples.
    std::memset(m_pucOwnMem.get(), 128, size);
  }
  m_uiFrameKey = frameKey;
  m_bNonExisting = true;
  m_iStructuresDecoded = PicFrame;
  return ErrOk;
}

Result DpbFrame::xAttachRefined(OutputFrame* frame) {
  RV_CHECK_COND(frame != nullptr && m_pcRefinedOutput == nullptr, ErrFailed);
  RV_CHECK_COND(frame->m_pucSamples && frame->m_uiSize >= m_pcLayout->allocationSize(), ErrFailed);
  m_cRefined.release();
  RV_CHECK(m_cRefined.bindMemory(frame->m_pucSamples.get()));
  m_pcRefinedOutput = frame;
  // This is a separate hold from the one on the primary output frame, so each is counted on its
  // own frame.
  frame->m_iUseCount++;
  return ErrOk;
}

// With top POC 8 set first, the frame POC and output key are 8; a bottom POC of 6 arriving later
// lowers both to 6.
void DpbFrame::xSetPoc(int32_t structure, int32_t poc) {
  const int idx = PictureLayout::viewIndex(structure);
  m_aiPoc[idx] = poc;
  m_abPocSet[idx] = true;
  // The frame's POC and the output key follow the fields present.
  if (m_abPocSet[0] && m_abPocSet[1])
    m_aiPoc[2] = m_aiPoc[0] < m_aiPoc[1] ? m_aiPoc[0] : m_aiPoc[1];
  else
    m_aiPoc[2] = m_abPocSet[0] ? m_aiPoc[0] : m_aiPoc[1];
  m_abPocSet[2] = true;
  m_iOutputKey = m_aiPoc[2];
}

Result DpbFrame::xPrepareReference(int32_t structure, bool fieldRefs) {
  // For a second field, the caller must have updated m_iStructuresDecoded before this call,
  // otherwise the frame margins are not padded below.
  const bool fieldsDone = m_iStructuresDecoded == PicFrame;
  if (structure != PicFrame || fieldRefs) {
    // When the second field arrives the copy is already valid, so it stays bound and the first
    // field's padded samples are kept.
    if (!m_bFieldCopyValid) RV_CHECK(xOwnMemory(m_pucFieldCopyMem, m_cFieldCopy));
    for (int32_t s = PicTopField; s <= PicBottomField; ++s) {
      if (structure != PicFrame && s != structure) continue;
      copyPictureArea(m_cFieldCopy.view(s), m_cPrimary.view(s));
      m_cFieldCopy.view(s).padMargins();
    }
    m_bFieldCopyValid = true;
  }
  // Frame margins wait until both fields are present, because the edge rows belong to both
  // parities and would otherwise spread samples not yet decoded.
  if (structure == PicFrame || fieldsDone) m_cPrimary.frame().padMargins();
  return ErrOk;
}

// m_uiOwnSize covers both owned buffers, so a request for the second one at an unchanged size
// leaves the first alone.
Result DpbFrame::xOwnMemory(std::unique_ptr<uint8_t[]>& mem, BytePictureFrame& views) {
  const uint32_t size = m_pcLayout->allocationSize();
  if (size != m_uiOwnSize) {
    // The layout changed with a new sequence: buffers of the old size are dropped.
    m_cFieldCopy.release();
    m_pucFieldCopyMem.reset();
    m_pucOwnMem.reset();
    m_bFieldCopyValid = false;
    m_uiOwnSize = size;
  }
  if (!mem) {
    mem.reset(new (std::nothrow) uint8_t[size]);
    RV_CHECK_COND(mem != nullptr, ErrFailed);
  }
  views.release();
  return views.bindMemory(mem.get());
}

// Use counts are not lowered here. Owned memory, macroblock data, inter-layer pictures and the
// frame key stay as they are.
void DpbFrame::xReset() {
  m_cPrimary.release();
  m_cRefined.release();
  m_bFieldCopyValid = false;
  m_pcOutput = nullptr;
  m_pcRefinedOutput = nullptr;
  for (int i = 0; i < 3; ++i) {
    m_aiPoc[i] = 0;
    m_abPocSet[i] = false;
  }
  m_iStructuresDecoded = 0;
  m_iRefinementVersions = 0;
  m_iFieldOrder = 0;
  m_iCodingFlag = 0;
  m_uiFrameNum = 0;
  m_uiStatus = 0;
  m_iOutputKey = 0;
  m_bNonExisting = false;
  m_bInOutputList = m_bInWaitingList = m_bInRefList = m_bCounted = false;
}

}  // namespace h264
