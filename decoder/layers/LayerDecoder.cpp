/*
 * Decodes the picture and refinement slices of one layer and hands its results to the layer above.
 * After init and initLayer, the caller runs closePending before each unit, which works out the
 * next slice's POC and finishes the open picture, and then decodeSlice. A picture slice is set up
 * against its base layer, parsed, reconstructed into a store entry and left open as m_pcOpen, so
 * that refinement slices can still add quality levels to it. xFinishPicture then applies the
 * refinement, saves the texture for the layer above, deblocks a top-layer picture and releases its
 * output. The working pictures in m_acPictures are shared by these stages, so the order of copying
 * and in-place filtering matters.
 */
#include "decoder/layers/LayerDecoder.h"

#include <cstdio>
#include <new>

#include "common/ErrorContext.h"
#include "reconstruction/ControlMngIf.h"
#include "decoder/layers/LayerPictureStore.h"
#include "decoder/layers/PictureSampleOps.h"
#include "decoder/layers/ResizeParameters.h"
#include "dsp/LoopFilter.h"
#include "dsp/MotionCompensator.h"
#include "decoder/layers/Upsampler.h"
#include "picture/InterLayerMapping.h"
#include "picture/PictureLayout.h"
#include "picture/PictureOrderCounter.h"
#include "reconstruction/ProgressiveRefinementDecoder.h"
#include "reconstruction/SliceParser.h"
#include "reconstruction/SliceReconstructor.h"

namespace h264 {

namespace {
// The roles the same-resolution layers use; the others stay unallocated.
constexpr int kUsedRoles[] = {LayerPicScratch, LayerPicResidual, LayerPicTexture, LayerPicPrediction};

char sliceTypeLetter(uint32_t t) { return t == kSliceI ? 'I' : (t == kSliceP ? 'P' : 'B'); }
}  // namespace

LayerDecoder::LayerDecoder() = default;
LayerDecoder::~LayerDecoder() = default;

// The nothrow form turns a failed allocation of the object into ErrFailed instead of an exception.
// Whatever out held before is deleted in either case.
Result LayerDecoder::create(std::unique_ptr<LayerDecoder>& out) {
  out.reset(new (std::nothrow) LayerDecoder());
  return out ? ErrOk : ErrFailed;
}

Result LayerDecoder::destroy() {
  // A run that failed before its end did not disconnect the decoder.
  if (m_bWired) RV_CHECK(uninit());
  xReleasePictures();
  return ErrOk;
}

// All nine collaborators are required and are borrowed: they are never deleted here and must
// outlive the wiring. The resize parameters, refinement decoder and error context come through
// their own setters and are not touched by init. m_bLayerReady is cleared, so initLayer has to run
// again before a slice is decoded.
Result LayerDecoder::init(BaseLayerProvider* provider, SliceParser* sliceParser,
                          SliceReconstructor* sliceReconstructor, ControlMngIf* controlManager,
                          LoopFilter* loopFilter, PictureOrderCounter* pocCounter, PictureLayout* layout,
                          LayerPictureStore* store, MotionCompensator* motionCompensator) {
  RV_CHECK_COND(provider && sliceParser && sliceReconstructor && controlManager && loopFilter && pocCounter &&
                    layout && store && motionCompensator,
                ErrFailed);
  m_pcProvider = provider;
  m_pcSliceParser = sliceParser;
  m_pcSliceReconstructor = sliceReconstructor;
  m_pcControlManager = controlManager;
  m_pcLoopFilter = loopFilter;
  m_pcPocCounter = pocCounter;
  m_pcLayout = layout;
  m_pcStore = store;
  m_pcMotionCompensator = motionCompensator;
  m_bWired = true;
  m_bWaitingForIdr = true;
  m_bLayerReady = false;
  m_iLayer = 0;
  m_uiWidth = m_uiHeight = 0;
  m_pcOpen = nullptr;
  m_bTextureValid = false;
  m_bHaveLast = false;
  return ErrOk;
}

// Drops the resize parameters as well, so setResizeParameters must be called again before a slice
// with a base layer can be decoded. The refinement decoder, the error context and the quality
// limit stay as they were set.
Result LayerDecoder::uninit() {
  m_pcProvider = nullptr;
  m_pcSliceParser = nullptr;
  m_pcSliceReconstructor = nullptr;
  m_pcControlManager = nullptr;
  m_pcLoopFilter = nullptr;
  m_pcPocCounter = nullptr;
  m_pcLayout = nullptr;
  m_pcStore = nullptr;
  m_pcMotionCompensator = nullptr;
  m_pcResize = nullptr;
  m_uiWidth = m_uiHeight = 0;
  m_pcOpen = nullptr;
  xReleasePictures();
  m_cInterLayer.uninit();
  m_bLayerReady = false;
  m_bWired = false;
  return ErrOk;
}

// Copies only when needed. If role 8 was last copied from role 12 at generation 5 and role 12 is
// still at generation 5, nothing is done; one xWritten(12) makes it 6 and the next call copies
// again. This holds only if code that changes a role used as a source also calls xWritten for it.
void LayerDecoder::xCopyRole(int dst, int src) {
  const CopyOrigin& o = m_acCopyOrigin[dst];
  if (o.role == src && o.generation == m_auiGeneration[src]) return;
  copyFrom(xPic(dst), xPic(src));
  // Must come before the origin is stored, because xWritten resets the origin of dst. It also
  // moves dst to a new generation, so copies made from its old content count as stale.
  xWritten(dst);
  m_acCopyOrigin[dst] = CopyOrigin{src, m_auiGeneration[src]};
}

void LayerDecoder::xReleasePictures() {
  for (PictureFrame& p : m_acPictures) p.release();
  // The samples are gone, so no recorded copy may count as current. The reset origin has role -1,
  // which matches no source.
  for (int role = 0; role < LayerPicCount; ++role) xWritten(role);
  m_bInterLayerPicturesBound = false;
  m_bRefinementPicturesBound = false;
}

// Binds on first use, so a layer without refinement does not pay for these five pictures. The flag
// is set only once all of them are bound, so a failure part way is tried again at the next
// picture.
Result LayerDecoder::xBindRefinementPictures() {
  if (m_bRefinementPicturesBound) return ErrOk;
  for (int role : {LayerPicAdaptiveCurrent, LayerPicAdaptiveRef0, LayerPicAdaptiveRef1, LayerPicRefined0,
                   LayerPicRefined1}) {
    m_acPictures[role].setLayout(m_pcLayout);
    RV_CHECK(m_acPictures[role].bindMemory(false));
    xWritten(role);
  }
  m_bRefinementPicturesBound = true;
  return ErrOk;
}

// Takes effect once: while the layer is ready, later calls return without looking at the SPS, and
// xPictureSlice refuses slices of another size. The sizes are in macroblocks.
Result LayerDecoder::initLayer(const SliceHdr& sh) {
  RV_CHECK_COND(m_bWired, ErrFailed);
  if (m_bLayerReady) return ErrOk;
  m_iLayer = static_cast<int32_t>(sh.dependency_id);
  m_uiWidth = sh.sps().pic_width_in_mbs;
  m_uiHeight = sh.sps().frame_height_in_mbs;
  // Also clears the two bound flags, so the pictures bound on first use are bound again for the
  // new size.
  xReleasePictures();
  for (int role : kUsedRoles) {
    m_acPictures[role].setLayout(m_pcLayout);
    RV_CHECK(m_acPictures[role].bindMemory(false));
    xWritten(role);
  }
  RV_CHECK(m_cInterLayer.init(m_uiWidth, m_uiHeight));
  RV_CHECK(m_pcStore->initSequence(sh.sps()));
  m_pcStore->setFinishing(true);
  // Each layer counts its pictures with its own SPS.
  RV_CHECK(m_pcPocCounter->init(sh.sps()));
  // Set last: if a step above fails, the layer stays not ready and decodeSlice refuses its slices.
  m_bLayerReady = true;
  return ErrOk;
}

// Past the first check, failures are kept in r instead of returned at once, so the cleanup at the
// end runs on each path: a frame the picture store did not take goes to the spare list, and the
// header is released. Slices before the first IDR picture are dropped with ErrOk, while a layer
// that is not ready gives ErrFailed.
Result LayerDecoder::decodeSlice(std::unique_ptr<SliceHdr>& sliceHdr, OutputFrame*& frame, FrameList& targetList,
                                 FrameList& spareList, bool isTop) {
  RV_CHECK_COND(m_bWired && sliceHdr != nullptr, ErrFailed);
  Result r = ErrOk;
  if (m_bWaitingForIdr && !sliceHdr->isIdr()) {
    // Nothing of the layer is decoded before its first IDR picture.
  } else if (!m_bLayerReady) {
    r = ErrFailed;
  } else {
    m_bWaitingForIdr = false;
    if (sliceHdr->slice_type == kSlicePR)
      r = xRefinementSlice(*sliceHdr);
    else
      r = xPictureSlice(sliceHdr, frame, targetList, spareList, isTop);
  }
  if (frame) spareList.push_back(frame);
  frame = nullptr;
  sliceHdr.reset();
  return r;
}

Result LayerDecoder::xPictureSlice(std::unique_ptr<SliceHdr>& sliceHdr, OutputFrame*& frame, FrameList& targetList,
                                   FrameList& spareList, bool isTop) {
  SliceHdr& sh = *sliceHdr;
  // The working pictures and macroblock stores were sized by initLayer for frames of this size, so
  // field pictures and other dimensions cannot be decoded into them.
  RV_CHECK_COND(!sh.field_pic_flag && sh.sps().pic_width_in_mbs == m_uiWidth &&
                    sh.sps().frame_height_in_mbs == m_uiHeight,
                ErrFailed);
  // One slice per picture: a second slice of the same picture is outside what is decoded.
  if (m_bHaveLast && sh.poc() == m_iLastPoc && sh.frame_num == m_uiLastFrameNum && sh.isIdr() == m_bLastIdr &&
      (!sh.isIdr() || sh.idr_pic_id == m_uiLastIdrPicId)) {
    std::fprintf(stderr, "\nERROR: more than one slice per picture in layer %d is not supported\n\n", m_iLayer);
    setCause(m_pcErrorContext, "more than one slice per picture in layer %d is not supported", m_iLayer);
    return ErrFailed;
  }
  if (m_pcErrorContext) m_pcErrorContext->setPoc(sh.poc());
  // Recorded before decoding, so a further slice of a picture that failed is refused too. Two IDR
  // pictures in a row can both have POC 0 and frame_num 0; only idr_pic_id then tells them apart.
  m_bHaveLast = true;
  m_iLastPoc = sh.poc();
  m_uiLastFrameNum = sh.frame_num;
  m_bLastIdr = sh.isIdr();
  m_uiLastIdrPicId = sh.idr_pic_id;

  std::printf("  Frame %4d ( LId%2d, TL%2d, QL%2d, %s-%c, BId%2d, AP%2d, QP%3d )\n", sh.poc(),
              static_cast<int>(sh.dependency_id), static_cast<int>(sh.temporal_level),
              static_cast<int>(sh.quality_level), sh.isScalable() ? "SVC" : "AVC", sliceTypeLetter(sh.slice_type),
              static_cast<int>(sh.base_layer_id), sh.adaptive_prediction_flag ? 1 : 0, sh.sliceQp());

  // Roles 8 and 9 must be taken from 12 and 13 now, because the end of this method may overwrite
  // role 12 with the new picture. With a count of 1 only 12 is copied to 8; with 2, 13 is copied
  // to 9 as well.
  if (xRefines()) {
    RV_CHECK(xBindRefinementPictures());
    for (int32_t i = 0; i < m_iRefinementRefCount; i++)
      xCopyRole(LayerPicAdaptiveRef0 + i, LayerPicRefined0 + i);
  }
  LayerPictureEntry* entry = nullptr;
  RV_CHECK(m_pcStore->startPicture(entry, frame, sliceHdr, targetList, spareList));
  RV_CHECK_COND(entry != nullptr && entry->sliceHdr != nullptr && entry->mbData != nullptr, ErrFailed);
  // The header now belongs to the store entry, so from here on it is read through h and no longer
  // through sh.
  SliceHdr& h = *entry->sliceHdr;
  RV_CHECK(xSetupInterLayer(*entry, h));

  // A lower layer with constrained intra prediction is not fully reconstructed; a top layer is
  // whatever the flag says. xFinishPicture uses the same condition to decide whether 8-bit copies
  // are made, so the two must change together.
  const bool reconstruct = isTop || !h.pps().constrained_intra_pred_flag;
  if (reconstruct) std::printf("\t==> reconstruct\n");
  RV_CHECK(m_pcStore->buildLists(*entry));

  MbRecordStore& store = *entry->mbData;
  const MbRecordStore* base = entry->baseMbData;
  RV_CHECK(m_pcControlManager->initSliceParse(h));
  RV_CHECK_CAUSE(m_pcSliceParser->parseEnhancementSlice(h, store, base, entry->m_iSpatialScalabilityType, m_uiWidth) ==
                     ErrOk,
                 ErrFailed, m_pcErrorContext, "corrupt slice data in layer %d", m_iLayer);

  // Has to stand between parsing and reconstruction: it picks the macroblocks to up-sample from
  // the parsed records, and reconstruction reads the result through entry->baseTexture and
  // entry->baseResidual.
  RV_CHECK(xUpsampleInterLayer(store));
  RV_CHECK(m_pcControlManager->initSliceDecode(h));
  LayerPictureStore::motionList(*entry, 0, m_acMvList[0]);
  LayerPictureStore::motionList(*entry, 1, m_acMvList[1]);
  // The single & is deliberate: && would skip filling the second list when the first is not exact.
  // The 8-bit lists are used for both directions or for neither, so if only list 0 is exact, both
  // samples8 pointers become null.
  const bool exact8 = LayerPictureStore::motionList8(*entry, 0, m_acMvList8[0]) &
                      LayerPictureStore::motionList8(*entry, 1, m_acMvList8[1]);
  for (int l = 0; l < 2; ++l) m_acMvList[l].samples8 = exact8 ? &m_acMvList8[l] : nullptr;
  RV_CHECK(m_pcMotionCompensator->setPictureSize(h, &m_acMvList[0], &m_acMvList[1]));
  // A key picture needs two versions, one before and one after deblocking, so it is built in the
  // scratch picture and copied. Other pictures are built directly in their store entry.
  PictureBuffer& target = h.key_picture ? xPic(LayerPicScratch) : entry->picture.main();
  if (h.key_picture) xWritten(LayerPicScratch);
  RV_CHECK(m_pcSliceReconstructor->reconstructEnhancementSlice(
      h, store, base, target, &xPic(LayerPicResidual), &xPic(LayerPicPrediction), entry->baseTexture,
      entry->baseResidual, m_acMvList[0], m_acMvList[1], reconstruct, m_uiWidth));

  if (h.key_picture) {
    // The decoded picture is stored; its deblocked version is the key picture's reference.
    copyFrom(entry->picture.main(), xPic(LayerPicScratch));
    m_pcLoopFilter->setResidualPicture(&xPic(LayerPicResidual));
    RV_CHECK(xDeblock(*entry, xPic(LayerPicScratch), entry->resolutionChange));
    RV_CHECK(m_pcStore->finishPicture(entry, targetList, spareList, &xPic(LayerPicScratch)));
  } else {
    RV_CHECK(m_pcStore->finishPicture(entry, targetList, spareList, nullptr));
  }
  // Finished (texture for the layer above, deblocking for output) once no refinement follows.
  m_pcOpen = m_pcStore->newestEntry();
  RV_CHECK_COND(m_pcOpen != nullptr && !m_pcOpen->copy, ErrFailed);
  m_iOpenPoc = m_iLastPoc;
  m_uiOpenTemporalLevel = m_pcOpen->sliceHdr->temporal_level;
  m_uiOpenQualityLevel = m_pcOpen->sliceHdr->quality_level;
  if (xRefines()) {
    RV_CHECK(m_pcRefinement->startPicture(m_pcOpen->sliceHdr.get(), m_pcOpen->mbData.get()));
    m_bRefinementOpen = true;
    // Starts role 12 from the scratch picture, which for a key picture is now its deblocked
    // version. If the scratch picture has not been written since the last such copy and role 12 is
    // unchanged, xCopyRole does nothing.
    xCopyRole(LayerPicRefined0, LayerPicScratch);
  }
  return ErrOk;
}

// Adds one quality level to the open picture. With level 0 open, level 1 is taken and then level
// 2, but level 2 straight after 0 is dropped with ErrOk. The picture's samples are not rebuilt
// here; that happens once, in xApplyRefinement, when the picture is finished.
Result LayerDecoder::xRefinementSlice(const SliceHdr& sh) {
  // Slices above the layer's limit, or that do not continue the open picture, are dropped.
  // A picture whose last refinement was cut off takes no further level.
  if (!m_pcOpen || !m_bRefinementOpen || !m_pcRefinement || !m_pcRefinement->isActive() ||
      m_pcRefinement->isTruncated() || sh.poc() != m_iOpenPoc ||
      sh.temporal_level != m_uiOpenTemporalLevel || sh.quality_level != m_uiOpenQualityLevel + 1 ||
      static_cast<int32_t>(sh.quality_level) > m_iQualityLimit)
    return ErrOk;
  std::printf("  Frame %4d ( LId%2d, TL%2d, QL%2d, PrRef,              QP%3d )\n", sh.poc(),
              static_cast<int>(sh.dependency_id), static_cast<int>(sh.temporal_level),
              static_cast<int>(sh.quality_level), sh.sliceQp());
  SliceHdr& r = *m_pcOpen->sliceHdr;
  if (r.temporal_level == 0 && r.slice_type == kSliceP && sh.quality_level == 1) {
    // Key pictures: the refinement is predicted from the earlier refined key pictures (leaky).
    copyFrom(xPic(LayerPicAdaptiveCurrent), xPic(LayerPicPrediction));
    // The weights arrive in the refinement slice, but the prediction below is given the open
    // picture's header r, so they have to be put there first.
    r.setBaseRefWeightForZeroBaseBlock(sh.base_ref_weight_for_zero_base_block);
    r.setBaseRefWeightForZeroBaseCoeff(sh.base_ref_weight_for_zero_base_coeff);
    RV_CHECK(m_pcRefinement->prepareStates());
    RV_CHECK(m_pcMotionCompensator->predictAdaptiveReference(
        *m_pcLayout, xPic(LayerPicPrediction), xPic(LayerPicAdaptiveCurrent), &xPic(LayerPicAdaptiveRef0),
        &xPic(LayerPicAdaptiveRef1), *m_pcOpen->mbData, *m_pcRefinement, r));
  }
  RV_CHECK_CAUSE(m_pcRefinement->decodeSlice(sh) == ErrOk, ErrFailed, m_pcErrorContext,
                 "corrupt refinement slice data in layer %d", m_iLayer);
  // Raised only after the slice decoded without error, since closePending and the check above
  // expect exactly this level plus one next.
  m_uiOpenQualityLevel = sh.quality_level;
  // From now on the refined picture is kept in role 13 beside role 12, and the following pictures
  // copy both as leaky references.
  if (r.temporal_level == 0) m_iRefinementRefCount = 2;
  return ErrOk;
}

// Uses b first as a residual buffer and only at the end as the picture. A refined residual of 5, a
// base residual of -3 and a prediction of 100 give 2 in the residual picture and 102 in b. The
// residual must be copied out before the prediction is added, and intra macroblocks are zeroed in
// that copy only, so b keeps their residual.
Result LayerDecoder::xApplyRefinement(LayerPictureEntry& q, PictureBuffer& b) {
  RV_CHECK(m_pcRefinement->reconstructResidual(b));
  const MbRecordStore& store = *q.mbData;
  if (q.baseResidual) {
    // Inter macroblocks that predict their residual add the base's to the refined one.
    MbSampleBuffer add;
    for (int32_t y = 0; y < static_cast<int32_t>(m_uiHeight); y++)
      for (int32_t x = 0; x < static_cast<int32_t>(m_uiWidth); x++) {
        const MbRecord& rec = *store.record(y, x);
        if (rec.isIntra() || !(rec.residualPrediction & 1)) continue;
        // The base residual may use another layout than this layer's pictures, so both are moved
        // to the same macroblock before loading and storing.
        if (q.baseResidual->layout()) q.baseResidual->layout()->setMbPosition(y, x, false);
        m_pcLayout->setMbPosition(y, x, false);
        add.loadMb(*q.baseResidual);
        MbSampleBuffer cur;
        cur.loadMb(b);
        cur.addMb(add);
        cur.storeMb(b);
      }
    // The layout is shared by the layer's other working pictures, so it is not left pointing at
    // the last macroblock.
    m_pcLayout->setMbPosition(0, 0, false);
    if (q.baseResidual->layout()) q.baseResidual->layout()->setMbPosition(0, 0, false);
  }
  copyFrom(xPic(LayerPicResidual), b);
  zeroIntraMbs(xPic(LayerPicResidual), store);
  addClipFrom(b, xPic(LayerPicPrediction));
  return ErrOk;
}

// Ends in one of three states: no base (negative base_layer_id), with null pointers in the entry;
// a base of the same size and window, whose pictures are used directly; or a base to be resized,
// where the entry points at roles 6 and 7 before they are filled. In the last case nothing may
// read them until xUpsampleInterLayer has run.
Result LayerDecoder::xSetupInterLayer(LayerPictureEntry& entry, SliceHdr& sh) {
  entry.baseTexture = nullptr;
  entry.baseResidual = nullptr;
  entry.baseMbData = nullptr;
  m_bUpsamplePending = false;
  entry.resolutionChange = false;
  entry.m_iSpatialScalabilityType = 0;
  entry.mbData->setBaseData(nullptr);
  if (sh.base_layer_id < 0) return ErrOk;
  // A base layer is a lower layer that has been decoded.
  RV_CHECK_CAUSE(sh.base_layer_id < static_cast<int32_t>(sh.dependency_id) && m_pcResize != nullptr, ErrFailed,
                 m_pcErrorContext, "layer %d names layer %d as its base, which is not below it", m_iLayer,
                 sh.base_layer_id);
  BaseLayerData data;
  RV_CHECK_CAUSE(m_pcProvider->getBaseLayerData(m_iLayer, sh.base_layer_id, sh.poc(), data) == ErrOk, ErrFailed,
                 m_pcErrorContext, "layer %d: its base layer %d has no usable picture with POC %d", m_iLayer,
                 sh.base_layer_id, sh.poc());
  RV_CHECK_COND(data.texture && data.residual && data.mbData, ErrFailed);
  entry.resolutionChange = data.resolutionChange;
  ResizeParameters& rp = *m_pcResize;
  entry.m_iSpatialScalabilityType = rp.m_iSpatialScalabilityType;
  // The window is recorded under this POC so that xReferenceOrigins can look it up when a later
  // picture refers to this one. The chroma phases are coded plus one: a coded 1 means phase 0 and
  // a coded 0 means phase -1.
  const int32_t poc = sh.poc();
  // The window of this picture (per picture with ESS 2, else the sequence's, recorded for it).
  RV_CHECK(rp.setCropWindowFromOffsets(poc, sh.ScaledBaseLeftOffset, sh.ScaledBaseRightOffset,
                                       sh.ScaledBaseTopOffset, sh.ScaledBaseBottomOffset,
                                       static_cast<int32_t>(sh.BaseChromaPhaseXPlus1) - 1,
                                       static_cast<int32_t>(sh.BaseChromaPhaseYPlus1) - 1));
  rp.m_iCurrentPicture = poc;
  const RefWindowOrigins* origins = nullptr;
  if (rp.m_iSpatialScalabilityType != 0 && rp.m_iExtendedSpatialScalability == 2) {
    RV_CHECK(xReferenceOrigins(entry));
    origins = &m_cRefOrigins;
  }

  // m_cInterLayer is one store reused for each picture with a base, so the mapped data an entry
  // points at lasts only until the next such picture is set up.
  RV_CHECK(m_cInterLayer.startPicture(PicFrame));
  RV_CHECK(m_cInterLayer.initSlice(sliceSetupOf(sh), MbAccessParse));
  RV_CHECK_CAUSE(mapBaseLayer(m_cInterLayer, *data.mbData, rp, origins) == ErrOk, ErrFailed, m_pcErrorContext,
                 "layer %d: the base layer's macroblock data cannot be mapped onto its window", m_iLayer);
  entry.mbData->setBaseData(&m_cInterLayer);
  entry.baseMbData = &m_cInterLayer;
  sh.base_layer_constrained_intra = data.constrainedIntra;
  if (!data.resolutionChange && rp.m_iSpatialScalabilityType == 0 && !rp.m_bCrop) {
    // At the same resolution the base pictures serve as they are: the base layer does not touch
    // them before this picture and its refinements are decoded.
    entry.baseResidual = data.residual;
    entry.baseTexture = data.texture;
    return ErrOk;
  }
  // Brought to this layer's size once the slice is parsed (xUpsampleInterLayer).
  RV_CHECK(xBindInterLayerPictures());
  // Copies pointers, not samples: the base layer's pictures must stay unchanged until
  // xUpsampleInterLayer reads them later in the same xPictureSlice call.
  m_cPendingBase = data;
  m_bUpsamplePending = true;
  entry.baseResidual = &xPic(LayerPicBaseResidual);
  entry.baseTexture = &xPic(LayerPicBaseTexture);
  return ErrOk;
}

Result LayerDecoder::xUpsampleInterLayer(const MbRecordStore& store) {
  if (!m_bUpsamplePending) return ErrOk;
  m_bUpsamplePending = false;
  const BaseLayerData& data = m_cPendingBase;
  const ResizeParameters& rp = *m_pcResize;
  // Only what the parsed macroblocks read: the residual of inter macroblocks that predict it, the
  // texture of IntraBase macroblocks.
  const size_t count = static_cast<size_t>(m_uiWidth) * m_uiHeight;
  // One byte per macroblock in raster order: at a width of 22, the macroblock at x = 3, y = 2 has
  // index 2 * 22 + 3 = 47. The loop writes every entry, so nothing remains from the previous
  // picture.
  m_readResidual.resize(count);
  m_readTexture.resize(count);
  for (uint32_t y = 0, i = 0; y < m_uiHeight; ++y)
    for (uint32_t x = 0; x < m_uiWidth; ++x, ++i) {
      const MbRecord& rec = *store.record(static_cast<int32_t>(y), static_cast<int32_t>(x));
      m_readResidual[i] = !rec.isIntra() && (rec.residualPrediction & 1);
      m_readTexture[i] = rec.mode == MbIntraBase;
    }
  UpsampleReadMask readResidual{m_readResidual.data(), static_cast<int32_t>(m_uiWidth),
                                static_cast<int32_t>(m_uiHeight)};
  UpsampleReadMask readTexture{m_readTexture.data(), static_cast<int32_t>(m_uiWidth),
                               static_cast<int32_t>(m_uiHeight)};
  // The base residual with its own macroblock data (its transform block sizes), the texture as
  // deblocked by the base.
  PictureBuffer& residual = xPic(LayerPicBaseResidual);
  PictureBuffer& texture = xPic(LayerPicBaseTexture);
  RV_CHECK(m_cUpsampler.upsampleResidual(residual, *data.residual, rp, *data.mbData, false, &readResidual));
  RV_CHECK(m_cUpsampler.upsampleIntra(texture, *data.texture, rp, true, &readTexture));
  return ErrOk;
}

Result LayerDecoder::xBindInterLayerPictures() {
  if (m_bInterLayerPicturesBound) return ErrOk;
  for (int role : {LayerPicBaseTexture, LayerPicBaseResidual}) {
    m_acPictures[role].setLayout(m_pcLayout);
    RV_CHECK(m_acPictures[role].bindMemory(false));
    xWritten(role);
  }
  // The up-sampler is sized in luma samples: 22 by 18 macroblocks become 352 by 288.
  RV_CHECK(m_cUpsampler.init(static_cast<int32_t>(16 * m_uiWidth), static_cast<int32_t>(16 * m_uiHeight)));
  m_bInterLayerPicturesBound = true;
  return ErrOk;
}

// Collects the window origin of each active reference, for streams whose window can change from
// picture to picture. Both tables are cleared first, so a reference with no recorded window stays
// unset instead of keeping an earlier picture's origin.
Result LayerDecoder::xReferenceOrigins(const LayerPictureEntry& entry) {
  ResizeParameters& rp = *m_pcResize;
  m_cRefOrigins.clear();
  rp.clearReferencePositions();
  int32_t pocs[2][ResizeParameters::kNumRefPositions / 2];
  uint32_t counts[2] = {0, 0};
  RV_CHECK_CAUSE(m_pcStore->pocsOfReferences(entry, pocs, counts) == ErrOk, ErrFailed, m_pcErrorContext,
                 "layer %d: fewer earlier pictures than the slice's active references", m_iLayer);
  for (int l = 0; l < 2; l++)
    for (uint32_t i = 0; i < counts[l]; i++) {
      // Positions are counted from 1, so the first reference of a list (i = 0) is stored at 1.
      const int32_t stored = static_cast<int32_t>(i + 1);
      RV_CHECK(rp.setReferencePoc(l, stored, pocs[l][i]));
      ResizeParameters::CropWindow w;
      if (rp.cropWindowOf(pocs[l][i], w)) m_cRefOrigins.set(l, stored, w.m_iPosX, w.m_iPosY);
    }
  return ErrOk;
}

// Filters picture in place, so callers that still need the samples before deblocking copy them
// first. Intra slices have no motion to compare, so null is passed for the motion data.
Result LayerDecoder::xDeblock(const LayerPictureEntry& entry, PictureBuffer& picture, bool intraBaseRule) {
  const SliceHdr& h = *entry.sliceHdr;
  MbRecordStore& store = *entry.mbData;
  LoopFilterRefPics refs;
  LayerPictureStore::filterRefs(entry, refs);
  RV_CHECK(store.initSlice(sliceSetupOf(h), 0));
  return m_pcLoopFilter->filterLayerPicture(picture, h.isIntra() ? nullptr : &store, store, m_uiWidth, refs,
                                            intraBaseRule);
}

// Must run after initLayer and before decodeSlice, which relies on the POC computed here. The POC
// also comes first because the test for a continuing refinement compares it. A null next, as at
// the end of the stream, finishes whatever picture is open.
Result LayerDecoder::closePending(SliceHdr* next, bool isTop, FrameList& targetList, FrameList& spareList) {
  if (!m_bLayerReady) return ErrOk;
  if (next && static_cast<int32_t>(next->dependency_id) == m_iLayer) RV_CHECK(m_pcPocCounter->computePoc(*next));
  if (!m_pcOpen) return ErrOk;
  if (next && static_cast<int32_t>(next->dependency_id) == m_iLayer && next->slice_type == kSlicePR &&
      next->temporal_level == m_uiOpenTemporalLevel && next->quality_level == m_uiOpenQualityLevel + 1 &&
      next->poc() == m_iOpenPoc)
    return ErrOk;
  return xFinishPicture(isTop, targetList, spareList);
}

Result LayerDecoder::xFinishPicture(bool isTop, FrameList& targetList, FrameList& spareList) {
  LayerPictureEntry* q = m_pcStore->newestEntry();
  // The open picture must still be the newest store entry, so nothing may start another picture in
  // the store before this one is finished.
  RV_CHECK_COND(q != nullptr && q == m_pcOpen && q->sliceHdr != nullptr, ErrFailed);
  // Cleared before the work starts, so a picture that fails below is not finished a second time.
  m_pcOpen = nullptr;
  PictureBuffer& b = q->picture.main();
  if (m_bRefinementOpen) {
    m_bRefinementOpen = false;
    if (m_pcRefinement->hasRefinementData()) {
      RV_CHECK(xApplyRefinement(*q, b));
      // Kept, deblocked, for the leaky prediction of later key pictures.
      PictureBuffer& kept = xPic(LayerPicRefined0 + m_iRefinementRefCount - 1);
      // The index follows the reference count: 12 + 1 - 1 = 12 while there is one reference, and
      // 12 + 2 - 1 = 13 once a refinement of temporal level 0 has been decoded, which leaves role
      // 12 to the copy made in xPictureSlice.
      xWritten(LayerPicRefined0 + m_iRefinementRefCount - 1);
      copyFrom(kept, b);
      RV_CHECK(xDeblock(*q, kept, false));
    }
    RV_CHECK(m_pcRefinement->endPicture());
  }
  // The texture the layer above predicts from: this picture before deblocking. The top layer has
  // none above it.
  if (!isTop) copyFrom(xPic(LayerPicTexture), b);
  // provideBaseData compares this POC and the valid flag, so the layer above cannot be given the
  // texture of another picture.
  m_iTexturePoc = q->poc;
  m_bTextureValid = !isTop;
  if (isTop) {
    m_pcLoopFilter->setResidualPicture(&xPic(LayerPicResidual));
    RV_CHECK(xDeblock(*q, b, false));
  }
  // The margins are filled from the picture itself, so this follows the last change to b and
  // precedes the 8-bit copies.
  padMargins(b);
  // Only reconstructed pictures are predicted from.
  if (isTop || !q->sliceHdr->pps().constrained_intra_pred_flag) RV_CHECK(m_pcStore->makeSamples8(*q));
  // The store holds back the output of a picture until it is finished.
  return m_pcStore->completeOutput(targetList, spareList);
}

// Does not finish an open picture: closePending with a null next has to come first. For a layer
// that is not ready, highestOutputPoc is left unchanged.
Result LayerDecoder::flush(FrameList& targetList, FrameList& spareList, int32_t& highestOutputPoc) {
  if (!m_bLayerReady) return ErrOk;
  return m_pcStore->flush(targetList, spareList, highestOutputPoc);
}

// Works only for the picture finished last, and only if it was finished as a lower layer, because
// there is a single texture picture. The pointers in out lead to this decoder's own pictures and
// macroblock data, so they must be used before the layer decodes its next picture.
Result LayerDecoder::provideBaseData(int32_t poc, bool resolutionChange, BaseLayerData& out) {
  out = BaseLayerData();
  RV_CHECK_COND(m_bLayerReady, ErrFailed);
  const LayerPictureEntry* e = m_pcStore->findForInterLayer(poc);
  RV_CHECK_COND(e != nullptr && e->sliceHdr != nullptr && m_bTextureValid && m_iTexturePoc == poc, ErrFailed);
  out.mbData = e->mbData.get();
  out.texture = &xPic(LayerPicTexture);
  if (resolutionChange) {
    // Texture that is up-sampled is deblocked first.
    PictureBuffer& pic = xPic(LayerPicScratch);
    // The scratch picture gets new content here, so its generation moves on and xCopyRole will not
    // take an earlier copy of it for current.
    xWritten(LayerPicScratch);
    copyFrom(pic, xPic(LayerPicTexture));
    if (e->constrainedIntra) {
      MbRecordStore& store = *e->mbData;
      RV_CHECK(store.initSlice(sliceSetupOf(*e->sliceHdr), 0));
      LoopFilterRefPics none;
      m_pcLoopFilter->setFilterMode(5);
      const Result r = m_pcLoopFilter->filterLayerPicture(pic, &store, store, m_uiWidth, none, false);
      // The mode is put back before the result is checked; otherwise a failure would leave the
      // filter in mode 5 for the pictures that follow.
      m_pcLoopFilter->setFilterMode(0);
      RV_CHECK(r);
    } else {
      m_pcLoopFilter->setResidualPicture(&xPic(LayerPicResidual));
      RV_CHECK(xDeblock(*e, pic, false));
    }
    out.texture = &pic;
  }
  out.residual = &xPic(LayerPicResidual);
  out.constrainedIntra = e->constrainedIntra;
  out.resolutionChange = resolutionChange;
  return ErrOk;
}

}  // namespace h264
