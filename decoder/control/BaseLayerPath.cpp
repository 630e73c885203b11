#include "decoder/control/BaseLayerPath.h"

#include <algorithm>
#include <cstdio>

#include "common/Revision.h"
#include "decoder/control/ControlMngH264AVCDecoder.h"
#include "decoder/layers/PictureSampleOps.h"
#include "dsp/LoopFilter.h"
#include "picture/BaseRefLists.h"
#include "picture/DpbFrame.h"
#include "picture/MotionVectorPredictor.h"
#include "picture/PictureOrderCounter.h"
#include "picture/RefPictureManager.h"
#include "dsp/MotionCompensator.h"
#include "reconstruction/ProgressiveRefinementDecoder.h"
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
  m_pcOpenFrame = nullptr;
  m_bRefinedValid = false;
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
  m_pcOpenFrame = nullptr;
  m_bRefinedValid = false;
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
    m_iDeblockedRows = 0;
    m_uiNextMb = 0;
    m_bRowDeblocking = true;
  } else {
    RV_CHECK_COND(previous != nullptr && previous->frame_store != nullptr, ErrFailed);
    sh.frame_store = previous->frame_store;
  }
  RV_CHECK(m_pcRefPictureManager->buildRefLists(sh, false));
  padRefLists(sh);
  // A plain stream reconstructs each macroblock as soon as it is parsed, and so does the base of
  // a scalable stream that keeps only its residual; with a refinement to follow, the whole slice
  // is parsed first.
  const bool keeps = sh.frame_store && sh.frame_store->hasInterLayerPictures();
  const bool residualOnly = keeps && !xOpensRefinement();
  const bool interleave = (!m_bScalableStream && !keeps) || residualOnly;
  RV_CHECK(m_pcControlManager->initSlice(sh, interleave ? ControlMngH264AVCDecoder::kModeParseDecode
                                                        : ControlMngH264AVCDecoder::kModeParse));
  RV_CHECK(xSetLoopFilterRefs(sh));

  const uint32_t structure = sh.pictureStructure();
  if (Revision::kFrameProgressLine)
    std::printf("Frame %4d ( LId 0, TL X, QL 0, AVC-%c, BId-1, AP 0, QP%3d )\n", sh.poc(),
                sliceTypeLetter(sh.slice_type), sh.sliceQp());
  else
    std::printf("  Slice POC %4d ( LId 0, TL X, QL 0, AVC-%c, BId-1, AP 0, QP%3d, %s )\n", sh.poc(),
                sliceTypeLetter(sh.slice_type), sh.sliceQp(), structureName(structure));

  const bool reconstruct = !(m_bScalableStream && sh.pps().constrained_intra_pred_flag);
  if (interleave) {
    BytePictureBuffer& target = m_pcRefPictureManager->viewOfCurrent(static_cast<int32_t>(structure));
    if (residualOnly)
      RV_CHECK(m_pcSliceReconstructor->setBaseResidualTarget(target, sh.frame_store->residual().picture(structure).main()));
    else
      RV_CHECK(m_pcSliceReconstructor->setBaseTargets(target));
    RV_CHECK(m_pcSliceParser->startBaseSlice(sh));
    // Rows are deblocked as the picture goes while its slices follow each other without a gap;
    // whatever is left is deblocked with the picture. The layer above takes the picture before
    // it is deblocked.
    if (sh.first_mb_in_slice != m_uiNextMb || keeps) m_bRowDeblocking = false;
    RV_CHECK_COND(sh.frame_store != nullptr, ErrFailed);
    const MbRecordStore& records = sh.frame_store->mbData();
    const uint32_t w = records.width();
    RV_CHECK_COND(w > 0, ErrFailed);
    for (uint32_t a = sh.first_mb_in_slice;; a++) {
      bool end = false;
      RV_CHECK(m_pcSliceParser->parseBaseMb(sh, a, end));
      RV_CHECK(m_pcSliceReconstructor->reconstructParsedMb(a, reconstruct));
      m_uiNextMb = a + 1;
      // A row is deblocked once the row below it is reconstructed: that row predicted from its
      // unfiltered samples, and its cache lines are still warm.
      if (m_bRowDeblocking && (a + 1) % w == 0 && a / w >= 1) {
        const int32_t row = static_cast<int32_t>(a / w) - 1;
        if (row == m_iDeblockedRows) {
          RV_CHECK(m_pcLoopFilter->filterRows(records, planesOf(target), row, row + 1));
          m_iDeblockedRows = row + 1;
        }
      }
      if (end) break;
    }
    return xFinishSlice(sh);
  }
  m_bRowDeblocking = false;
  RV_CHECK(m_pcSliceParser->parseBaseSlice(sh));
  RV_CHECK(m_pcControlManager->initSlice(sh, ControlMngH264AVCDecoder::kModeDecode));
  BytePictureBuffer& target = m_pcRefPictureManager->viewOfCurrent(static_cast<int32_t>(structure));
  DpbFrame* store = sh.frame_store;
  if (keeps) {
    RV_CHECK(store->bindReconstruction());
    RV_CHECK(m_pcSliceReconstructor->setBaseTargets(target, store->residual().picture(structure).main(),
                                                    store->reconstruction().picture(structure).main()));
  } else
    RV_CHECK(m_pcSliceReconstructor->setBaseTargets(target));
  RV_CHECK(m_pcSliceReconstructor->reconstructBaseSlice(sh, reconstruct));
  return xFinishSlice(sh);
}

Result BaseLayerPath::xFinishSlice(SliceHdr& sh) {
  bool pictureComplete = false;
  RV_CHECK(m_pcControlManager->finishSlice(sh, pictureComplete, m_bFrameComplete));
  if (pictureComplete)
    RV_CHECK(xFinishPicture(sh));
  return ErrOk;
}

Result BaseLayerPath::xFinishPicture(SliceHdr& sh) {
  const int32_t structure = static_cast<int32_t>(sh.pictureStructure());
  BytePictureBuffer& pic = m_pcRefPictureManager->viewOfCurrent(structure);
  const LoopFilterPlanes<uint8_t> planes = planesOf(pic);
  RV_CHECK_COND(sh.frame_store != nullptr, ErrFailed);
  DpbFrame& frame = *sh.frame_store;
  const bool interLayer = structure == PicFrame && frame.hasInterLayerPictures();
  if (interLayer) {
    RV_CHECK(m_pcControlManager->initSlice(sh, ControlMngH264AVCDecoder::kModeNoSlices));
    RV_CHECK(xFinishInterLayerPictures(frame, pic));
  }
  // The rows deblocked while the picture was decoded are not filtered again.
  RV_CHECK(m_pcLoopFilter->filterRows(frame.mbData(), planes, m_iDeblockedRows,
                                      static_cast<int32_t>(frame.mbData().height())));
  m_iDeblockedRows = 0;
  RV_CHECK(m_pcRefPictureManager->finishPicture(sh));
  if (interLayer) {
    m_pcOpenFrame = &frame;
    m_iOpenPoc = sh.poc();
    m_uiOpenQualityLevel = sh.quality_level;
    // Only a picture whose refinement a layer above uses is opened in the refinement decoder.
    m_bRefinementDecoderOpen = false;
    if (xOpensRefinement()) {
      RV_CHECK(m_pcRefinement->startPicture(&sh, &frame.mbData()));
      m_bRefinementDecoderOpen = true;
    }
  }
  return ErrOk;
}

Result BaseLayerPath::decodeBaseRefinement(SliceHdr& sh, OutputFrame*& frame) {
  // A picture whose last refinement was cut off takes no further level.
  if (!m_pcOpenFrame || !m_bRefinementDecoderOpen || !m_pcRefinement->isActive() || m_pcRefinement->isTruncated())
    return ErrOk;
  SliceHdr& r = *m_pcRefinement->pictureHeader();
  if (!continuesRefinement(sh)) return ErrOk;
  if (static_cast<int32_t>(sh.quality_level) > m_iRefinementLimit) return ErrOk;
  // The POC was computed on a copy of the counter by continuesRefinement.
  std::printf("  Frame %4d ( LId%2d, TL%2d, QL%2d, PrRef,              QP%3d )\n", m_iOpenPoc,
              static_cast<int>(sh.dependency_id), static_cast<int>(sh.temporal_level),
              static_cast<int>(sh.quality_level), sh.sliceQp());
  if (sh.quality_level == 1) {
    RV_CHECK_COND(m_pcRefinementFrame == nullptr && frame != nullptr, ErrFailed);
    m_pcRefinementFrame = frame;
    frame = nullptr;
  }
  DpbFrame& f = *m_pcOpenFrame;
  if (sh.temporal_level == 0 && r.slice_type == kSliceP && sh.quality_level == 1) {
    // Key pictures: the refinement is predicted from the refined versions of the first reference.
    PictureBuffer& prediction = m_pcRefPictureManager->workingFrame(2).picture(PicFrame).main();
    PictureBuffer& current = m_pcRefPictureManager->workingFrame(0).picture(PicFrame).main();
    copyFrom(current, prediction);
    r.setBaseRefWeightForZeroBaseBlock(sh.base_ref_weight_for_zero_base_block);
    r.setBaseRefWeightForZeroBaseCoeff(sh.base_ref_weight_for_zero_base_coeff);
    const PictureBuffer* versions[2] = {nullptr, nullptr};
    const SliceHdr::RefPicList& l0 = r.ref_pic_list[kFrame - 1][0];
    if (l0.count > 0 && l0.entries[0].frame) {
      const DpbFrame& ref = *l0.entries[0].frame;
      // Version k, or the last one when there are fewer.
      const int32_t n = ref.refinementVersions();
      for (int k = 0; k < 2 && n > 0; k++)
        versions[k] = &ref.refinementVersion(std::min(k, n - 1))->picture(PicFrame).main();
    }
    RV_CHECK(m_pcRefinement->prepareStates());
    RV_CHECK(m_pcMotionCompensator->predictAdaptiveReference(*prediction.layout(), prediction, current, versions[0],
                                                             versions[1], f.mbData(), *m_pcRefinement, r));
  }
  RV_CHECK(m_pcRefinement->decodeSlice(sh));
  m_uiOpenQualityLevel = sh.quality_level;
  return ErrOk;
}

Result BaseLayerPath::xFinishInterLayerPictures(DpbFrame& frame, const BytePictureBuffer& decoded) {
  m_bRefinedCopied = !xOpensRefinement();
  if (m_bRefinedCopied) {
    // Decoded keeping only the residual: the refined picture is the decoded one, not yet deblocked.
    return widenFrom8bit(m_pcRefPictureManager->workingFrame(0).picture(PicFrame).main(), decoded);
  }
  PictureBuffer& recon = frame.reconstruction().picture(PicFrame).main();
  PictureBuffer& residual = frame.residual().picture(PicFrame).main();
  // The prediction is kept for a refinement's residual; every intra macroblock of the picture,
  // whatever slice it belongs to, takes its residual picture's samples.
  splitBaseReconstruction(recon, residual, frame.mbData(), m_pcRefPictureManager->workingFrame(2).picture(PicFrame).main());
  return ErrOk;
}

Result BaseLayerPath::setScalableStream(bool scalable) {
  m_bScalableStream = scalable;
  return m_pcRefPictureManager->setInterLayerPictures(scalable);
}

Result BaseLayerPath::closePending(const SliceHdr* next) {
  if (!m_pcOpenFrame) return ErrOk;
  if (next && continuesRefinement(*next)) return ErrOk;
  return finishBaseRefinement();
}

bool BaseLayerPath::continuesRefinement(const SliceHdr& next) const {
  if (!m_pcOpenFrame || next.dependency_id != 0 || next.quality_level != m_uiOpenQualityLevel + 1) return false;
  // The header's POC is computed only when it is decoded; the check uses copies.
  PictureOrderCounter counter = *m_pcPocCounter;
  SliceHdr probe = next;
  return counter.computePoc(probe) == ErrOk && probe.poc() == m_iOpenPoc;
}

Result BaseLayerPath::finishBaseRefinement() {
  RV_CHECK_COND(m_pcOpenFrame != nullptr, ErrFailed);
  DpbFrame& frame = *m_pcOpenFrame;
  m_pcOpenFrame = nullptr;
  RV_CHECK_COND(frame.hasInterLayerPictures(), ErrFailed);
  PictureBuffer& recon = frame.reconstruction().picture(PicFrame).main();
  bool refined = false;
  if (m_bRefinementDecoderOpen) {
    m_bRefinementDecoderOpen = false;
    refined = m_pcRefinement->hasRefinementData();
    if (refined) {
      // The refined residual on the decoded prediction; its intra-free copy for the layer above.
      PictureBuffer& residual = frame.residual().picture(PicFrame).main();
      RV_CHECK(m_pcRefinement->reconstructResidual(recon));
      copyFrom(residual, recon);
      zeroIntraMbs(residual, frame.mbData());
      addClipFrom(recon, m_pcRefPictureManager->workingFrame(2).picture(PicFrame).main());
    }
    RV_CHECK(m_pcRefinement->endPicture());
  }
  if (!m_bRefinedCopied || refined) copyFrom(m_pcRefPictureManager->workingFrame(0).picture(PicFrame).main(), recon);
  m_bRefinedCopied = false;
  if (refined && !m_bScalableStream) {
    // The base layer is the top layer: its refined picture is deblocked for output and reference.
    RV_CHECK(m_pcLoopFilter->filterPicture(frame.mbData(), planesOf(recon)));
  }
  if (refined) {
    // Later base pictures predict from the refined version (non-key pictures read the refined
    // output, key pictures' refinements the versions).
    RV_CHECK(m_pcRefPictureManager->addRefinementVersion(recon));
    if (m_pcRefinementFrame) {
      OutputFrame* out = m_pcRefinementFrame;
      m_pcRefinementFrame = nullptr;
      RV_CHECK(m_pcRefPictureManager->attachRefinedOutput(out));
      BytePictureFrame view;
      view.setLayout(recon.layout());
      RV_CHECK(view.bindMemory(out->m_pucSamples.get()));
      RV_CHECK(storeTo8bit(recon, view.frame()));
      view.frame().padMargins();
    }
  }
  m_iRefinedPoc = frame.outputKey();
  m_bRefinedValid = true;
  m_bDeblockedValid = false;
  return ErrOk;
}

Result BaseLayerPath::xDeblockRefined(DpbFrame& frame) {
  PictureBuffer& pic = m_pcRefPictureManager->workingFrame(1).picture(PicFrame).main();
  const MbRecordStore& store = frame.mbData();
  if (!frame.constrainedIntra() && !xOpensRefinement()) {
    // Unrefined, the refined picture is the decoded one: deblocked, it is the base's own picture.
    RV_CHECK(widenFrom8bit(pic, frame.view(PicFrame)));
  } else {
    copyFrom(pic, m_pcRefPictureManager->workingFrame(0).picture(PicFrame).main());
    if (frame.constrainedIntra()) {
      // Only the intra macroblocks carry texture; their borders are extended into the others.
      m_pcLoopFilter->setFilterMode(5);
      LoopFilterRefPics none;
      const Result r = m_pcLoopFilter->filterLayerPicture(pic, &store, store, store.width(), none, false);
      m_pcLoopFilter->setFilterMode(0);
      RV_CHECK(r);
    } else {
      RV_CHECK(m_pcLoopFilter->filterPicture(store, planesOf(pic)));
    }
  }
  m_iDeblockedPoc = frame.outputKey();
  m_bDeblockedValid = true;
  return ErrOk;
}

Result BaseLayerPath::getBaseLayerData(int32_t poc, uint32_t widthMbs, uint32_t heightMbs, BaseLayerData& out) {
  out = BaseLayerData();
  RV_CHECK_COND(m_pcTemplateSliceHdr != nullptr, ErrFailed);
  const SeqParamSet& sps = m_pcTemplateSliceHdr->sps();
  out.resolutionChange = sps.pic_width_in_mbs != widthMbs || sps.frame_height_in_mbs != heightMbs;
  DpbFrame* frame = m_pcRefPictureManager->findByOutputKey(poc);
  RV_CHECK_COND(frame != nullptr, ErrFailed);
  if (frame->decodedAsFields() || frame->codingFlag() != 0) {
    std::fprintf(stderr, "\nERROR: a scalable layer over a base layer coded as fields is not supported\n\n");
    return ErrFailed;
  }
  RV_CHECK_COND(frame->hasInterLayerPictures() && m_bRefinedValid && m_iRefinedPoc == poc, ErrFailed);
  if (out.resolutionChange) {
    // Texture for up-sampling is deblocked; made when a layer first asks for it.
    if (!m_bDeblockedValid || m_iDeblockedPoc != poc) RV_CHECK(xDeblockRefined(*frame));
    out.texture = &m_pcRefPictureManager->workingFrame(1).picture(PicFrame).main();
  } else {
    out.texture = &m_pcRefPictureManager->workingFrame(0).picture(PicFrame).main();
  }
  out.residual = &frame->residual().picture(PicFrame).main();
  out.mbData = &frame->mbData();
  out.constrainedIntra = frame->constrainedIntra();
  return ErrOk;
}

}  // namespace h264
