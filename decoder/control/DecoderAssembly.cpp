/*
 * Builds the decoder in two stages: create allocates the components without linking them, and init
 * then passes them to one another as raw pointers. The unique_ptr members and the loop filter
 * pointer keep ownership, so the links are valid only until destroy. uninit undoes the set-up but
 * keeps the objects, whereas destroy frees them. Once connected, the calls for access units and
 * NAL units are forwarded to the layered decoder. Set-up and teardown stop at the first component
 * that reports an error.
 */
#include "decoder/control/DecoderAssembly.h"

#include <new>

#include "decoder/control/ControlMngH264AVCDecoder.h"
#include "decoder/layers/IntraBorderExtension.h"
#include "decoder/layers/LayerDecoder.h"
#include "decoder/layers/LayerPictureStore.h"
#include "dsp/IntraPredictor.h"
#include "dsp/InverseTransform.h"
#include "dsp/LoopFilter.h"
#include "dsp/MotionCompensator.h"
#include "dsp/SubpelInterpolator.h"
#include "dsp/WeightedPrediction.h"
#include "entropy/BitReader.h"
#include "entropy/CabacSymbolReader.h"
#include "entropy/CavlcSymbolReader.h"
#include "entropy/MbSyntaxParser.h"
#include "entropy/NalUnitReader.h"
#include "picture/MotionVectorPredictor.h"
#include "picture/PictureLayout.h"
#include "picture/PictureOrderCounter.h"
#include "picture/RefPictureManager.h"
#include "reconstruction/MbReconstructor.h"
#include "reconstruction/ProgressiveRefinementDecoder.h"
#include "reconstruction/SliceParser.h"
#include "reconstruction/SliceReconstructor.h"
#include "syntax/ParamSetStore.h"

namespace h264 {

namespace {
// For component types that have an accessible default constructor and are not built through a
// create function of their own. A failed allocation leaves out null and returns ErrFailed.
template <typename T>
Result makePlain(std::unique_ptr<T>& out) {
  out.reset(new (std::nothrow) T);
  return out ? ErrOk : ErrFailed;
}
}  // namespace

DecoderAssembly::DecoderAssembly() = default;
// The result of destroy is dropped, since a destructor cannot report it. After an earlier
// successful destroy all pointers are null and this call has nothing left to free.
DecoderAssembly::~DecoderAssembly() { destroy(); }

// When a component fails, the caller still receives the partly filled object; the components after
// the failed one stay null, and init refuses to run on it.
Result DecoderAssembly::create(std::unique_ptr<DecoderAssembly>& assembly) {
  assembly.reset(new (std::nothrow) DecoderAssembly);
  RV_CHECK_COND(assembly != nullptr, ErrFailed);
  return assembly->xCreateComponents();
}

// No component is given another one here, so the order carries no dependency; the links are made
// in init.
Result DecoderAssembly::xCreateComponents() {
  RV_CHECK(makePlain(m_pcParamSetStore));
  RV_CHECK(RefPictureManager::create(m_pcRefPictureManager));
  RV_CHECK(BitReader::create(m_pcBitReader));
  RV_CHECK(NalUnitReader::create(m_pcNalUnitReader));
  RV_CHECK(SliceParser::create(m_pcSliceParser));
  RV_CHECK(SliceReconstructor::create(m_pcSliceReconstructor));
  RV_CHECK(CavlcSymbolReader::create(m_pcCavlcSymbolReader));
  RV_CHECK(CabacSymbolReader::create(m_pcCabacSymbolReader));
  RV_CHECK(MbSyntaxParser::create(m_pcMbSyntaxParser));
  RV_CHECK(MbReconstructor::create(m_pcMbReconstructor));
  RV_CHECK(LoopFilter::create(m_pcLoopFilter));
  RV_CHECK(IntraPredictor::create(m_pcIntraPredictor));
  RV_CHECK(MotionCompensator::create(m_pcMotionCompensator));
  RV_CHECK(MotionVectorPredictor::create(m_pcMotionVectorPredictor));
  RV_CHECK(LayeredDecoder::create(m_pcLayeredDecoder));
  RV_CHECK(ControlMngH264AVCDecoder::create(m_pcControlMng));
  RV_CHECK(IntraBorderExtension::create(m_pcBorderExtension));
  RV_CHECK(ProgressiveRefinementDecoder::create(m_pcRefinementDecoder));
  // The full set of per-layer objects is created up front, whatever number of layers the stream
  // will use.
  for (int i = 0; i < kMaxLayers; i++) {
    RV_CHECK(LayerPictureStore::create(m_apcLayerStore[i]));
    RV_CHECK(LayerDecoder::create(m_apcLayerDecoder[i]));
    RV_CHECK(makePlain(m_apcPocCounter[i]));
    RV_CHECK(makePlain(m_apcLayout[i]));
  }
  RV_CHECK(WeightedPrediction::create(m_pcWeightedPrediction));
  RV_CHECK(SubpelInterpolator::create(m_pcInterpolator));
  RV_CHECK(InverseTransform::create(m_pcTransform));
  return ErrOk;
}

// Connects the components. Many receive pointers to objects that are initialised further down;
// those addresses are already valid because create allocated everything beforehand.
Result DecoderAssembly::init() {
  RV_CHECK_COND(m_pcParamSetStore && m_pcRefPictureManager && m_pcBitReader && m_pcNalUnitReader &&
                    m_pcSliceParser && m_pcSliceReconstructor && m_pcCavlcSymbolReader && m_pcCabacSymbolReader &&
                    m_pcMbSyntaxParser &&
                    m_pcMbReconstructor && m_pcLoopFilter && m_pcIntraPredictor && m_pcMotionCompensator &&
                    m_pcMotionVectorPredictor && m_pcLayeredDecoder && m_pcControlMng && m_pcWeightedPrediction &&
                    m_pcInterpolator && m_pcTransform,
                ErrFailed);
  // Plain pointer views of the owned per-layer objects. The arrays end with this call while the
  // objects live on, so a receiver has to copy the entries, as the control manager does.
  PictureOrderCounter* pocCounters[kMaxLayers];
  PictureLayout* layouts[kMaxLayers];
  LayerDecoder* layerDecoders[kMaxLayers];
  for (int i = 0; i < kMaxLayers; i++) {
    RV_CHECK_COND(m_apcPocCounter[i] && m_apcLayout[i] && m_apcLayerStore[i] && m_apcLayerDecoder[i], ErrFailed);
    pocCounters[i] = m_apcPocCounter[i].get();
    layouts[i] = m_apcLayout[i].get();
    layerDecoders[i] = m_apcLayerDecoder[i].get();
  }

  // The NAL unit reader and both symbol readers share one bit reader, so they all work on the same
  // bitstream state.
  RV_CHECK(m_pcNalUnitReader->attachBitReader(m_pcBitReader.get()));
  RV_CHECK(m_pcCavlcSymbolReader->attach(m_pcBitReader.get()));
  RV_CHECK(m_pcCabacSymbolReader->attach(m_pcBitReader.get()));
  RV_CHECK(m_pcInterpolator->init());
  RV_CHECK(m_pcWeightedPrediction->init());
  // The reference picture manager is given the geometry of layer 0 only; each higher layer gets
  // its own layout and picture store in the loop below.
  RV_CHECK(m_pcRefPictureManager->init(layouts[0], nullptr, m_pcInterpolator.get()));
  // The slice reconstructor and the slice parser get the control manager here, although its own
  // init is the last step of this function.
  RV_CHECK(m_pcSliceReconstructor->init(m_pcMbReconstructor.get(), m_pcControlMng.get(), m_pcTransform.get()));
  RV_CHECK(m_pcSliceParser->init(m_pcCavlcSymbolReader.get(), m_pcParamSetStore.get(), m_pcMbSyntaxParser.get(),
                                 m_pcControlMng.get()));
  RV_CHECK(m_pcMbSyntaxParser->init(m_pcTransform.get()));
  RV_CHECK(m_pcLoopFilter->init());
  // The first check does not cover the border extension, so it is tested just before its first
  // use; the refinement decoder is handled the same way below.
  RV_CHECK_COND(m_pcBorderExtension != nullptr, ErrFailed);
  m_pcLoopFilter->setBorderExtension(m_pcBorderExtension.get());
  RV_CHECK(m_pcMotionVectorPredictor->init());
  RV_CHECK(m_pcMotionCompensator->init(m_pcInterpolator.get(), m_pcTransform.get(), m_pcWeightedPrediction.get(),
                                       m_pcMotionVectorPredictor.get()));
  RV_CHECK(m_pcMbReconstructor->init(m_pcTransform.get(), m_pcIntraPredictor.get(), m_pcMotionCompensator.get(),
                                     m_pcRefPictureManager.get(), m_pcMotionVectorPredictor.get()));
  RV_CHECK_COND(m_pcRefinementDecoder != nullptr, ErrFailed);
  RV_CHECK(m_pcRefinementDecoder->init(layouts, m_pcTransform.get(), m_pcCavlcSymbolReader.get(),
                                       m_pcCabacSymbolReader.get()));
  // The layered decoder gets the picture order counter of layer 0, the same object that layer
  // decoder 0 receives in the loop.
  RV_CHECK(m_pcLayeredDecoder->init(layerDecoders, m_pcSliceParser.get(), m_pcSliceReconstructor.get(),
                                    m_pcRefinementDecoder.get(),
                                    m_pcRefPictureManager.get(), m_pcNalUnitReader.get(), m_pcControlMng.get(),
                                    m_pcLoopFilter, m_pcCavlcSymbolReader.get(), m_pcParamSetStore.get(),
                                    pocCounters[0], m_pcMotionCompensator.get()));
  // Layer decoders share the parser, the reconstructor, the loop filter and the motion
  // compensator, but each has its own counter, layout and picture store. The store is initialised
  // before the decoder that takes it.
  for (int i = 0; i < kMaxLayers; i++) {
    RV_CHECK(m_apcLayerStore[i]->init(layouts[i], i));
    RV_CHECK(m_apcLayerDecoder[i]->init(m_pcLayeredDecoder.get(), m_pcSliceParser.get(), m_pcSliceReconstructor.get(),
                                        m_pcControlMng.get(), m_pcLoopFilter, pocCounters[i], layouts[i],
                                        m_apcLayerStore[i].get(), m_pcMotionCompensator.get()));
    m_apcLayerDecoder[i]->setRefinementDecoder(m_pcRefinementDecoder.get());
  }
  // Comes last, when everything it refers to has been set up. From here on it can serve initLayer
  // and initSlice calls.
  RV_CHECK(m_pcControlMng->init(m_pcRefPictureManager.get(), m_pcParamSetStore.get(), pocCounters,
                                m_pcSliceParser.get(), m_pcNalUnitReader.get(), m_pcSliceReconstructor.get(),
                                m_pcBitReader.get(), m_pcCavlcSymbolReader.get(), m_pcMbSyntaxParser.get(),
                                m_pcLoopFilter, m_pcMbReconstructor.get(), m_pcTransform.get(),
                                m_pcIntraPredictor.get(), m_pcMotionCompensator.get(), layouts, m_pcInterpolator.get(),
                                m_pcCabacSymbolReader.get(), m_pcWeightedPrediction.get(), layerDecoders, m_pcLayeredDecoder.get()));
  return ErrOk;
}

// The null checks let this run on an assembly whose creation broke off midway. An error ends the
// call, and the components further down are then not released.
Result DecoderAssembly::uninit() {
  if (m_pcRefPictureManager)
    RV_CHECK(m_pcRefPictureManager->uninit());
  if (m_pcParamSetStore)
    RV_CHECK(m_pcParamSetStore->uninit());
  if (m_pcSliceReconstructor)
    RV_CHECK(m_pcSliceReconstructor->uninit());
  if (m_pcSliceParser)
    RV_CHECK(m_pcSliceParser->uninit());
  if (m_pcCavlcSymbolReader)
    RV_CHECK(m_pcCavlcSymbolReader->detach());
  if (m_pcMbSyntaxParser)
    RV_CHECK(m_pcMbSyntaxParser->release());
  if (m_pcLoopFilter)
    RV_CHECK(m_pcLoopFilter->uninit());
  if (m_pcMbReconstructor)
    RV_CHECK(m_pcMbReconstructor->uninit());
  if (m_pcMotionCompensator)
    RV_CHECK(m_pcMotionCompensator->uninit());
  if (m_pcCabacSymbolReader)
    RV_CHECK(m_pcCabacSymbolReader->detach());
  if (m_pcLayeredDecoder)
    RV_CHECK(m_pcLayeredDecoder->uninit());
  if (m_pcControlMng)
    RV_CHECK(m_pcControlMng->uninit());
  if (m_pcRefinementDecoder)
    m_pcRefinementDecoder->uninit();
  for (int i = 0; i < kMaxLayers; i++) {
    // A store is released only if its init was reached, which matters when init stopped before or
    // inside the layer loop.
    if (m_apcLayerStore[i] && m_apcLayerStore[i]->isInitialised())
      RV_CHECK(m_apcLayerStore[i]->uninit());
    if (m_apcLayerDecoder[i])
      RV_CHECK(m_apcLayerDecoder[i]->uninit());
  }
  return ErrOk;
}

// Frees the components without calling uninit. Each pointer is null afterwards, so a repeated call
// skips what is already gone.
Result DecoderAssembly::destroy() {
  // Runs while the layout and the interpolator given to the manager in init still exist; both are
  // freed further down.
  if (m_pcRefPictureManager)
    RV_CHECK(m_pcRefPictureManager->destroy());
  m_pcRefPictureManager.reset();
  m_pcSliceReconstructor.reset();
  m_pcSliceParser.reset();
  m_pcBitReader.reset();
  m_pcCavlcSymbolReader.reset();
  m_pcMbSyntaxParser.reset();
  // The loop filter is a raw pointer that ends through its own destroy. The member is cleared
  // first, so a failing destroy cannot lead to a second attempt on the same object.
  if (m_pcLoopFilter) {
    LoopFilter* filter = m_pcLoopFilter;
    m_pcLoopFilter = nullptr;
    RV_CHECK(filter->destroy());
  }
  m_pcMbReconstructor.reset();
  m_pcTransform.reset();
  m_pcIntraPredictor.reset();
  m_pcCabacSymbolReader.reset();
  m_pcMotionCompensator.reset();
  m_pcMotionVectorPredictor.reset();
  m_pcInterpolator.reset();
  m_pcNalUnitReader.reset();
  m_pcParamSetStore.reset();
  m_pcWeightedPrediction.reset();
  m_pcLayeredDecoder.reset();
  m_pcControlMng.reset();
  m_pcBorderExtension.reset();
  m_pcRefinementDecoder.reset();
  // By now the shared components given to the layer decoders are gone, so the destroy functions of
  // stores and layer decoders must not reach for them. The layout goes last in each round, after
  // the store and the decoder that point to it.
  for (int i = 0; i < kMaxLayers; i++) {
    if (m_apcLayerStore[i])
      RV_CHECK(m_apcLayerStore[i]->destroy());
    m_apcLayerStore[i].reset();
    if (m_apcLayerDecoder[i])
      RV_CHECK(m_apcLayerDecoder[i]->destroy());
    m_apcLayerDecoder[i].reset();
    m_apcPocCounter[i].reset();
    m_apcLayout[i].reset();
  }
  return ErrOk;
}

// Passes the context to the two components that take one. A missing component is skipped silently,
// as there is no result to report it with.
void DecoderAssembly::setErrorContext(ErrorContext* context) {
  if (m_pcLayeredDecoder)
    m_pcLayeredDecoder->setErrorContext(context);
  if (m_pcSliceParser)
    m_pcSliceParser->setErrorContext(context);
}

// Like the two calls below, fails only by itself when the layered decoder is missing, before
// creation or after destroy; otherwise the result is that of the layered decoder.
Result DecoderAssembly::scanAccessUnit(const NalUnitView* unit, bool& done) {
  RV_CHECK_COND(m_pcLayeredDecoder != nullptr, ErrFailed);
  return m_pcLayeredDecoder->scanAccessUnit(unit, done);
}

Result DecoderAssembly::inspectNalUnit(const NalUnitView* unit, uint32_t& nalUnitType, uint32_t& widthInMbs,
                                       uint32_t& heightInMbs, uint32_t& frameBufferSize) {
  RV_CHECK_COND(m_pcLayeredDecoder != nullptr, ErrFailed);
  return m_pcLayeredDecoder->inspectNalUnit(unit, nalUnitType, widthInMbs, heightInMbs, frameBufferSize);
}

Result DecoderAssembly::decodeNalUnit(OutputFrame* frame, FrameList& outputList, FrameList& spareList,
                                      FrameList& releaseList) {
  RV_CHECK_COND(m_pcLayeredDecoder != nullptr, ErrFailed);
  return m_pcLayeredDecoder->decodeNalUnit(frame, outputList, spareList, releaseList);
}

}  // namespace h264
