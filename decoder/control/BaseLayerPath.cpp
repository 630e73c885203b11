#include "decoder/control/BaseLayerPath.h"

#include <algorithm>
#include <cstdio>

#include "decoder/control/ControlMngH264AVCDecoder.h"
#include "dsp/LoopFilter.h"
#include "picture/BaseRefLists.h"
#include "picture/MotionVectorPredictor.h"
#include "picture/PictureOrderCounter.h"
#include "picture/RefPictureManager.h"
#include "reconstruction/SliceParser.h"
#include "reconstruction/SliceReconstructor.h"

namespace h264 {

namespace {
const char* structureName(uint32_t structure) {
  return structure == kFrame ? "FRAME" : (structure == kTopField ? "TOP_FIELD" : "BOT_FIELD");
}
char sliceTypeLetter(uint32_t t) { return t == kSliceB ? 'B' : (t == kSliceP ? 'P' : 'I'); }
}  // namespace

Result BaseLayerPath::init(RefPictureManager* refPictureManager, ControlMngH264AVCDecoder* controlManager,
                           SliceParser* sliceParser, SliceReconstructor* sliceReconstructor, LoopFilter* loopFilter,
                           PictureOrderCounter* pocCounter) {
  RV_CHECK_COND(refPictureManager && controlManager && sliceParser && sliceReconstructor && loopFilter && pocCounter,
                ErrFailed);
  m_pcRefPictureManager = refPictureManager;
  m_pcControlManager = controlManager;
  m_pcSliceParser = sliceParser;
  m_pcSliceReconstructor = sliceReconstructor;
  m_pcLoopFilter = loopFilter;
  m_pcPocCounter = pocCounter;
  m_bFrameComplete = true;
  m_bNewSps = false;
  m_bScalableStream = false;
  m_pcTemplateSliceHdr.reset();
  return ErrOk;
}

void BaseLayerPath::uninit() {
  m_pcRefPictureManager = nullptr;
  m_pcControlManager = nullptr;
  m_pcSliceParser = nullptr;
  m_pcSliceReconstructor = nullptr;
  m_pcLoopFilter = nullptr;
  m_pcPocCounter = nullptr;
  m_bFrameComplete = true;
  m_bNewSps = false;
  m_pcTemplateSliceHdr.reset();
}

Result BaseLayerPath::xSetLoopFilterRefs(const SliceHdr& sh) {
  const uint32_t sliceNum = m_pcControlManager->currentStore()->sliceCounter();
  LoopFilterRefPics refs;
  if (sh.slice_type != kSliceI) {
    const uint32_t s = sh.pictureStructure();
    for (int list = 0; list < (sh.slice_type == kSliceB ? 2 : 1); list++) {
      const SliceHdr::RefPicList& l = sh.ref_pic_list[s - 1][list];
      const uint32_t n = std::min<uint32_t>(l.count, LoopFilterRefPics::kMaxRefs);
      refs.numRefs[list] = static_cast<int32_t>(n);
      for (uint32_t i = 0; i < n; i++) {
        const SliceHdr::RefPicEntry& e = l.entries[i];
        refs.picId[list][i] = e.frame ? refPicIdentity(e.frame->frameKey(), static_cast<int32_t>(e.structure)) : 0;
      }
    }
  }
  return m_pcLoopFilter->setSliceRefPics(sliceNum, refs);
}

Result BaseLayerPath::decodeBaseSlice(SliceHdr& sh, const SliceHdr* previous, OutputFrame*& frame) {
  RV_CHECK(m_pcPocCounter->computePoc(sh));
  if (!m_pcTemplateSliceHdr || (m_bNewSps && sh.sps().profile_idc != 83)) {
    m_pcTemplateSliceHdr.reset();
    RV_CHECK(SliceHdr::create(sh.spsShared(), sh.ppsShared(), m_pcTemplateSliceHdr));
  }
  m_bNewSps = false;

  bool newPicture = true, newFrame = true;
  sh.startsNewPicture(previous, newPicture, newFrame);
  if (newFrame || m_bFrameComplete) {
    RV_CHECK(m_pcRefPictureManager->startFrame(sh, frame));
    frame = nullptr;
    newPicture = true;
  }
  if (newPicture) {
    RV_CHECK(m_pcRefPictureManager->startPicture(sh));
    m_pcLoopFilter->clearSliceRefPics();
  } else {
    RV_CHECK_COND(previous != nullptr && previous->frame_store != nullptr, ErrFailed);
    sh.frame_store = previous->frame_store;
  }
  RV_CHECK(m_pcRefPictureManager->buildRefLists(sh, false));
  padRefLists(sh);
  RV_CHECK(m_pcControlManager->initSlice(sh, ControlMngH264AVCDecoder::kModeParse));
  RV_CHECK(xSetLoopFilterRefs(sh));

  const uint32_t structure = sh.pictureStructure();
  std::printf("  Slice POC %4d ( LId 0, TL X, QL 0, AVC-%c, BId-1, AP 0, QP%3d, %s )\n", sh.poc(),
              sliceTypeLetter(sh.slice_type), sh.sliceQp(), structureName(structure));

  RV_CHECK(m_pcSliceParser->parseBaseSlice(sh));
  const bool reconstruct = !(m_bScalableStream && sh.pps().constrained_intra_pred_flag);
  RV_CHECK(m_pcControlManager->initSlice(sh, ControlMngH264AVCDecoder::kModeDecode));
  RV_CHECK(m_pcSliceReconstructor->setBaseTargets(m_pcRefPictureManager->viewOfCurrent(static_cast<int32_t>(structure))));
  RV_CHECK(m_pcSliceReconstructor->reconstructBaseSlice(sh, reconstruct));
  bool pictureComplete = false;
  RV_CHECK(m_pcControlManager->finishSlice(sh, pictureComplete, m_bFrameComplete));
  if (pictureComplete)
    RV_CHECK(xFinishPicture(sh));
  return ErrOk;
}

Result BaseLayerPath::xFinishPicture(SliceHdr& sh) {
  const int32_t structure = static_cast<int32_t>(sh.pictureStructure());
  BytePictureBuffer& pic = m_pcRefPictureManager->viewOfCurrent(structure);
  LoopFilterPlanes<uint8_t> planes;
  planes.y = pic.luma();
  planes.cb = pic.cb();
  planes.cr = pic.cr();
  planes.lumaStride = pic.lumaStride();
  planes.chromaStride = pic.chromaStride();
  RV_CHECK_COND(sh.frame_store != nullptr, ErrFailed);
  RV_CHECK(m_pcLoopFilter->filterPicture(sh.frame_store->mbData(), planes));
  return m_pcRefPictureManager->finishPicture(sh);
}

}  // namespace h264
