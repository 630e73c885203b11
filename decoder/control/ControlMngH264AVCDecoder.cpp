/*
 * Keeps the state of each dependency layer (size in macroblocks, geometry, resize parameters) and
 * points the shared components at the layer, slice and macroblock in work. A layer is set up once
 * by initLayer; initSlice then makes it current, binds and prepares the macroblock store, and
 * depending on the mode starts an entropy reader and sets up motion compensation. The macroblock
 * calls turn an address into row and column with the current layer's width and leave the fetched
 * context in m_pcCurrentCtx for later calls. finishSlice reports completion and clears the current
 * layer, so macroblock calls fail until a slice or layer call sets it again.
 */
#include "decoder/control/ControlMngH264AVCDecoder.h"

#include <cstdio>
#include <new>

#include "decoder/control/LayeredDecoder.h"
#include "decoder/layers/LayerDecoder.h"
#include "dsp/MotionCompensator.h"
#include "entropy/CabacSymbolReader.h"
#include "entropy/CavlcSymbolReader.h"
#include "entropy/MbSyntaxParser.h"
#include "picture/BaseRefLists.h"
#include "picture/DpbFrame.h"
#include "picture/MbRecordStore.h"
#include "picture/PictureLayout.h"
#include "picture/RefPictureManager.h"
#include "syntax/SliceHdr.h"

namespace h264 {

// Gives each layer neutral resize parameters, so that resizeParameters() can be read before
// initEES has filled them from an SPS.
ControlMngH264AVCDecoder::ControlMngH264AVCDecoder() {
  for (ResizeParameters& rp : m_acResize) {
    rp.m_iExtendedSpatialScalability = 0;
    rp.m_iSpatialScalabilityType = 0;
    rp.m_bCrop = 0;
    rp.m_iChromaPhaseX = 0;
    rp.m_iChromaPhaseY = 0;
    rp.m_iBaseChromaPhaseX = 0;
    rp.m_iBaseChromaPhaseY = 0;
    rp.m_iIntraUpsamplingType = 2;
  }
}

ControlMngH264AVCDecoder::~ControlMngH264AVCDecoder() = default;

// On allocation failure out is left null and ErrFailed is returned. The new object holds no
// components until init has run.
Result ControlMngH264AVCDecoder::create(std::unique_ptr<ControlMngH264AVCDecoder>& out) {
  out.reset(new (std::nothrow) ControlMngH264AVCDecoder);
  return out ? ErrOk : ErrFailed;
}

// Stores borrowed pointers only: the components belong to the caller and must outlive their use
// here. The two per-layer arrays are copied entry by entry, so the arrays themselves may be
// temporary.
Result ControlMngH264AVCDecoder::init(
    RefPictureManager* refPictureManager, ParamSetStore* paramSetStore, PictureOrderCounter* const pocCounters[kLayers],
    SliceParser* sliceParser, NalUnitReader* nalUnitReader, SliceReconstructor* sliceReconstructor,
    BitReader* bitReader, CavlcSymbolReader* cavlcReader, MbSyntaxParser* mbParser, LoopFilter* loopFilter,
    MbReconstructor* mbReconstructor, InverseTransform* transform, IntraPredictor* intraPredictor,
    MotionCompensator* motionCompensator, PictureLayout* const layouts[kLayers], SubpelInterpolator* interpolator,
    CabacSymbolReader* cabacReader, WeightedPrediction* weightedPrediction, LayerDecoder* const layerDecoders[kLayers],
    LayeredDecoder* layeredDecoder) {
  RV_CHECK_COND(refPictureManager && paramSetStore && pocCounters && sliceParser && nalUnitReader &&
                    sliceReconstructor && bitReader && cavlcReader && mbParser && loopFilter && mbReconstructor &&
                    transform && intraPredictor && motionCompensator && layouts && interpolator &&
                    weightedPrediction && layeredDecoder,
                ErrFailed);
  // The CABAC reader and the layer decoders may be absent (tests of AVC slices); a scalable slice
  // then fails.
  for (int i = 0; i < kLayers; i++) {
    // Each layer needs its own counter and layout, even when the stream turns out to use fewer
    // layers.
    RV_CHECK_COND(pocCounters[i] && layouts[i], ErrFailed);
    m_apcPocCounter[i] = pocCounters[i];
    m_apcLayout[i] = layouts[i];
    m_apcLayerDecoder[i] = layerDecoders ? layerDecoders[i] : nullptr;
  }
  m_pcRefPictureManager = refPictureManager;
  m_pcParamSetStore = paramSetStore;
  m_pcSliceParser = sliceParser;
  m_pcNalUnitReader = nalUnitReader;
  m_pcSliceReconstructor = sliceReconstructor;
  m_pcBitReader = bitReader;
  m_pcCavlcReader = cavlcReader;
  m_pcMbParser = mbParser;
  m_pcLoopFilter = loopFilter;
  m_pcMbReconstructor = mbReconstructor;
  m_pcTransform = transform;
  m_pcIntraPredictor = intraPredictor;
  m_pcMotionCompensator = motionCompensator;
  m_pcInterpolator = interpolator;
  m_pcCabacReader = cabacReader;
  m_pcWeightedPrediction = weightedPrediction;
  m_pcLayeredDecoder = layeredDecoder;
  // -1 stands for no current layer; xFetch and xPosition return ErrFailed while it is set.
  m_iCurrentLayer = -1;
  m_bBaseLayerIsAvc = true;
  return ErrOk;
}

// Runs its body once per layer, at the first slice that names it; later calls return at once. The
// base layer has to be sized before an enhancement layer gets here, because initEES reads the base
// size from m_auiWidth and m_auiHeight.
Result ControlMngH264AVCDecoder::initLayer(SliceHdr& sh) {
  const uint32_t d = sh.dependency_id;
  RV_CHECK_COND(d < kLayers, ErrFailed);
  if (m_abInitialised[d])
    return ErrOk;
  m_auiWidth[d] = sh.sps().pic_width_in_mbs;
  m_auiHeight[d] = sh.sps().frame_height_in_mbs;
  RV_CHECK_COND(m_apcLayout[d] != nullptr, ErrFailed);
  // The layout takes luma samples, height first: 22x18 macroblocks give 288 and then 352.
  RV_CHECK(m_apcLayout[d]->init(static_cast<int32_t>(16 * m_auiHeight[d]), static_cast<int32_t>(16 * m_auiWidth[d]),
                                64, 32, 0));
  if (d == 0) {
    // NAL unit types 1 and 5 are the plain AVC slices (non-IDR and IDR). With another type, layer
    // 0 counts as a scalable base layer.
    m_bBaseLayerIsAvc = sh.nal_unit_type == 1 || sh.nal_unit_type == 5;
    RV_CHECK(m_pcRefPictureManager->initSequence(sh));
    m_pcLayeredDecoder->setTopLayer(0);
    m_pcLayeredDecoder->setBaseLayerIsAvc(m_bBaseLayerIsAvc);
  } else {
    // The top layer follows the layer initialised last, so it rises as the first slices of higher
    // layers come in.
    m_pcLayeredDecoder->setTopLayer(static_cast<int32_t>(d));
  }
  if (sh.isScalable()) {
    // init accepts missing layer decoders, so their presence is checked here, where a scalable
    // slice first needs one.
    RV_CHECK_COND(m_apcLayerDecoder[d] != nullptr, ErrFailed);
    RV_CHECK(m_apcLayerDecoder[d]->initLayer(sh));
  }
  RV_CHECK(initEES(sh));
  // Set last: if a step above fails, the next slice of this layer tries the whole set-up again.
  m_abInitialised[d] = true;
  return ErrOk;
}

// Fills the layer's resize parameters from its SPS. If there is a base layer, it adds the base
// size, classifies the ratio between the two and rejects relations that cannot be mapped.
Result ControlMngH264AVCDecoder::initEES(const SliceHdr& sh) {
  const uint32_t d = sh.dependency_id;
  RV_CHECK_COND(d < kLayers, ErrFailed);
  ResizeParameters& rp = m_acResize[d];
  sh.sps().fillResizeParameters(rp);
  // A negative base_layer_id means there is no layer to predict from, so the input size and the
  // classification are left alone.
  if (sh.base_layer_id < 0)
    return ErrOk;
  const uint32_t b = static_cast<uint32_t>(sh.base_layer_id);
  RV_CHECK_COND(b < kLayers, ErrFailed);
  // The input size is the whole base picture in luma samples: a base layer of 20x15 macroblocks
  // gives 320x240. classifyScalability must come after these two assignments because it compares
  // against them.
  rp.m_iInWidth = static_cast<int32_t>(16 * m_auiWidth[b]);
  rp.m_iInHeight = static_cast<int32_t>(16 * m_auiHeight[b]);
  rp.classifyScalability();
  // The inter-layer mapping covers windows up to twice the base size; an empty one covers nothing.
  if (!rp.windowSupported()) {
    std::fprintf(stderr,
                 "\nERROR: layer %u: an up-sampled window of %dx%d over a base layer of %dx%d is not supported\n\n", d,
                 rp.m_iOutWidth, rp.m_iOutHeight, rp.m_iInWidth, rp.m_iInHeight);
    return ErrFailed;
  }
  if (rp.m_iExtendedSpatialScalability == 0 && rp.m_iSpatialScalabilityType > 1) {
    std::printf("\nControlMngH264AVCDecoder::initEES() - use of Extended Spatial Scalability not signaled\n");
    return ErrFailed;
  }
  // The layer decoder receives the address of the entry in m_acResize, which stays in place for
  // the lifetime of this object.
  if (m_apcLayerDecoder[d]) m_apcLayerDecoder[d]->setResizeParameters(&rp);
  if (rp.m_iExtendedSpatialScalability == 1)
    std::printf("Extended Spatial Scalability - crop win: origin=(%3d,%3d) - size=(%3d,%3d)\n\n", rp.m_iPosX,
                rp.m_iPosY, rp.m_iOutWidth, rp.m_iOutHeight);
  else if (rp.m_iExtendedSpatialScalability == 2)
    std::printf("Extended Spatial Scalability - crop win by picture\n\n");
  return ErrOk;
}

// Records only the size and leaves m_abInitialised false, so the first slice still runs the full
// initLayer and takes the size from its own SPS.
Result ControlMngH264AVCDecoder::initSequence(const SeqParamSet& sps, int32_t layer) {
  RV_CHECK_COND(layer >= 0 && layer < kLayers, ErrFailed);
  // An initialised layer keeps the size of its first slice's SPS: a later SPS (of another
  // layer, or one no slice uses) must not move its macroblock addressing.
  if (m_abInitialised[layer])
    return ErrOk;
  m_auiWidth[layer] = sps.pic_width_in_mbs;
  m_auiHeight[layer] = sps.frame_height_in_mbs;
  return ErrOk;
}

// Chooses the macroblock store of the slice. An AVC slice uses the one inside its frame store,
// replacing whatever store was current.
Result ControlMngH264AVCDecoder::xBindStore(SliceHdr& sh) {
  if (sh.isScalable()) {
    // The layer decoders hand their store in through setCurrentStore.
    RV_CHECK_COND(m_pcCurrentStore != nullptr, ErrFailed);
    return ErrOk;
  }
  RV_CHECK_COND(sh.frame_store != nullptr, ErrFailed);
  m_pcCurrentStore = &sh.frame_store->mbData();
  return ErrOk;
}

// Resets the bound store for the slice, so xBindStore has to run first. Co-located data is looked
// up for AVC slices only; a scalable slice passes a null store and parity 0.
Result ControlMngH264AVCDecoder::xPrepareStore(SliceHdr& sh, int32_t mode) {
  const MbSliceSetup setup = sliceSetupOf(sh);
  const MbRecordStore* colStore = nullptr;
  int32_t colParity = 0;
  if (!sh.isScalable())
    colocatedOfSlice(sh, colStore, colParity);
  // The parse bit wins: mode 3 (parse and decode) gives MbAccessParse, mode 4 gives
  // MbAccessNoSlices, and mode 2 (decode only) gives 0.
  const int32_t access = (mode & kModeParse) ? MbAccessParse : (mode == kModeNoSlices ? MbAccessNoSlices : 0);
  return m_pcCurrentStore->initSlice(setup, access, colStore, colParity);
}

// Picks CABAC or CAVLC by the PPS flag and starts the reader on the slice before the macroblock
// parser is attached to it. A CABAC slice fails here if init was given no CABAC reader.
Result ControlMngH264AVCDecoder::xSelectReader(SliceHdr& sh) {
  m_pcCurrentReader = nullptr;
  if (sh.pps().entropy_coding_mode_flag)
    m_pcCurrentReader = m_pcCabacReader;
  else
    m_pcCurrentReader = m_pcCavlcReader;
  RV_CHECK_COND(m_pcCurrentReader != nullptr, ErrFailed);
  RV_CHECK(m_pcCurrentReader->startSlice(sh));
  return m_pcMbParser->attachReader(m_pcCurrentReader);
}

// Tells the motion compensator the picture size and, for AVC slices, the reference lists. The
// lists are members because their addresses are passed on and must not point into this call's
// stack.
Result ControlMngH264AVCDecoder::xSetupMotion(SliceHdr& sh) {
  if (sh.isScalable())
    return m_pcMotionCompensator->setPictureSize(sh);
  if (sh.slice_type == kSliceI) {
    m_acMvList[0].count = m_acMvList[1].count = 0;
    return m_pcMotionCompensator->setPictureSize(sh, &m_acMvList[0], &m_acMvList[1]);
  }
  RV_CHECK(motionListsOfSlice(sh, m_acMvList[0], m_acMvList[1]));
  return m_pcMotionCompensator->setPictureSize(sh, &m_acMvList[0], &m_acMvList[1]);
}

// The order matters: the store must be bound before it is prepared. Parse and decode set-up are
// independent bits, and kModeNoSlices (4) has neither, so it only prepares the store.
Result ControlMngH264AVCDecoder::initSlice(SliceHdr& sh, int32_t mode) {
  RV_CHECK_COND(sh.dependency_id < kLayers, ErrFailed);
  m_iCurrentLayer = static_cast<int32_t>(sh.dependency_id);
  RV_CHECK(xBindStore(sh));
  RV_CHECK(xPrepareStore(sh, mode));
  if (mode & kModeParse)
    RV_CHECK(xSelectReader(sh));
  if (mode & kModeDecode)
    RV_CHECK(xSetupMotion(sh));
  // A field picture has no frame/field macroblock pairs, even when the SPS allows them, so its
  // macroblocks are addressed plainly.
  m_bMbaff = sh.field_pic_flag ? false : sh.sps().mb_adaptive_frame_field_flag;
  return ErrOk;
}

Result ControlMngH264AVCDecoder::finishSlice(const SliceHdr& sh, bool& pictureComplete, bool& frameComplete) {
  pictureComplete = frameComplete = false;
  RV_CHECK_COND(m_pcCurrentStore != nullptr, ErrFailed);
  const uint32_t frameMbs = m_pcCurrentStore->frameSize();
  const uint32_t decoded = m_pcCurrentStore->decodedCounter();
  // For a frame of 396 macroblocks, a field picture is complete at 198 decoded macroblocks and a
  // frame picture at 396.
  pictureComplete = decoded >= (sh.field_pic_flag ? frameMbs / 2 : frameMbs);
  // The store counts per picture, so a field completes the frame when the other field
  // was decoded into the same frame store before it.
  uint32_t earlier = 0;
  if (!sh.isScalable() && sh.frame_store)
    earlier = static_cast<uint32_t>(sh.frame_store->structuresDecoded());
  frameComplete = pictureComplete && (!sh.field_pic_flag || (earlier | sh.pictureStructure()) == kFrame);
  // Only the layer is cleared; the store stays bound and can still be read through currentStore().
  m_iCurrentLayer = -1;
  return ErrOk;
}

// Splits a raster address by the layer width and moves the layout there: address 50 in a layer 22
// macroblocks wide is row 2, column 6.
Result ControlMngH264AVCDecoder::xPosition(uint32_t a, int32_t& row, int32_t& col) {
  RV_CHECK_COND(m_iCurrentLayer >= 0 && m_iCurrentLayer < kLayers, ErrFailed);
  const uint32_t w = m_auiWidth[m_iCurrentLayer];
  RV_CHECK_COND(w != 0, ErrFailed);
  row = static_cast<int32_t>(a / w);
  col = static_cast<int32_t>(a % w);
  m_apcLayout[m_iCurrentLayer]->setMbPosition(row, col, m_bMbaff);
  return ErrOk;
}

// Looks up the context and record of a macroblock. rec is null on failure, while m_pcCurrentCtx
// changes only on success.
Result ControlMngH264AVCDecoder::xFetch(MbRecord*& rec, uint32_t a, bool /*parse*/) {
  rec = nullptr;
  RV_CHECK_COND(m_iCurrentLayer >= 0 && m_iCurrentLayer < kLayers && m_pcCurrentStore, ErrFailed);
  const uint32_t w = m_auiWidth[m_iCurrentLayer];
  // The address is split with the layer's width but used in the store, so both widths must agree,
  // or the address would land on another macroblock.
  RV_CHECK_COND(w != 0 && w == m_pcCurrentStore->width(), ErrFailed);
  MbContext* ctx = nullptr;
  RV_CHECK(m_pcCurrentStore->getMbContext(static_cast<int32_t>(a / w), static_cast<int32_t>(a % w), ctx));
  m_pcCurrentCtx = ctx;
  rec = ctx->cur;
  return ErrOk;
}

Result ControlMngH264AVCDecoder::initMbParse(MbRecord*& rec, uint32_t a) {
  RV_CHECK(xFetch(rec, a, true));
  // The context holds the position xPosition would derive again (with a second division).
  m_apcLayout[m_iCurrentLayer]->setMbPosition(m_pcCurrentCtx->mbY, m_pcCurrentCtx->mbX, m_bMbaff);
  return ErrOk;
}

// For a caller that already has the record, such as one decoding right after parsing. The clip box
// is set from the context of the last fetch, so that fetch must have been for the same address.
Result ControlMngH264AVCDecoder::initMbDecodeWith(MbRecord& rec, uint32_t a) {
  int32_t row = 0, col = 0;
  RV_CHECK(xPosition(a, row, col));
  (void)rec;
  RV_CHECK_COND(m_pcCurrentCtx != nullptr, ErrFailed);
  return m_pcMotionCompensator->setClipBox(row, col, *m_pcCurrentCtx);
}

// Fetches the record again for a decoding pass that runs apart from parsing, then positions the
// layout and the motion compensator.
Result ControlMngH264AVCDecoder::initMbDecode(MbRecord*& rec, uint32_t a) {
  RV_CHECK(xFetch(rec, a, false));
  return initMbDecodeWith(*rec, a);
}

// Moves only the layout; the current context and the clip box stay as they were.
Result ControlMngH264AVCDecoder::positionMb(uint32_t, uint32_t a) {
  int32_t row = 0, col = 0;
  return xPosition(a, row, col);
}

Result ControlMngH264AVCDecoder::initMbParseAgain(MbRecord*& rec, uint32_t a) { return initMbParse(rec, a); }

// Switches the entropy reader to another slice without touching the store, so whatever initSlice
// prepared there is kept. initSliceDecode does the same for motion compensation.
Result ControlMngH264AVCDecoder::initSliceParse(SliceHdr& sh) {
  RV_CHECK_COND(sh.dependency_id < kLayers, ErrFailed);
  m_iCurrentLayer = static_cast<int32_t>(sh.dependency_id);
  return xSelectReader(sh);
}

Result ControlMngH264AVCDecoder::initSliceDecode(SliceHdr& sh) {
  RV_CHECK_COND(sh.dependency_id < kLayers, ErrFailed);
  m_iCurrentLayer = static_cast<int32_t>(sh.dependency_id);
  return xSetupMotion(sh);
}

// Makes a layer current for macroblock addressing alone, for instance after finishSlice has
// cleared it.
Result ControlMngH264AVCDecoder::setCurrentLayer(const SliceHdr& sh) {
  RV_CHECK_COND(sh.dependency_id < kLayers, ErrFailed);
  m_iCurrentLayer = static_cast<int32_t>(sh.dependency_id);
  return ErrOk;
}

}  // namespace h264
