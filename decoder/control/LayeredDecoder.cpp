#include "decoder/control/LayeredDecoder.h"

#include <new>

#include "entropy/NalUnitReader.h"

namespace h264 {

namespace {
bool isSliceType(uint32_t t) { return t == 1 || t == 5 || t == 20 || t == 21; }
}  // namespace

Result LayeredDecoder::create(std::unique_ptr<LayeredDecoder>& decoder) {
  decoder.reset(new (std::nothrow) LayeredDecoder);
  return decoder ? ErrOk : ErrFailed;
}

Result LayeredDecoder::init(LayerDecoder* const layerDecoders[kMaxLayers], SliceParser* sliceParser,
                            SliceReconstructor* sliceReconstructor, ProgressiveRefinementDecoder* refinementDecoder,
                            RefPictureManager* refPictureManager, NalUnitReader* nalUnitReader,
                            ControlMngH264AVCDecoder* controlManager, LoopFilter* loopFilter,
                            HeaderSyntaxReader* headerReader, ParamSetStore* paramSetStore,
                            PictureOrderCounter* basePocCounter, MotionCompensator* motionCompensator) {
  // Only the components the unit inspection uses so far are required.
  RV_CHECK_COND(nalUnitReader != nullptr && headerReader != nullptr, ErrFailed);
  for (int i = 0; i < kMaxLayers; i++)
    m_apcLayerDecoder[i] = layerDecoders ? layerDecoders[i] : nullptr;
  m_pcSliceParser = sliceParser;
  m_pcSliceReconstructor = sliceReconstructor;
  m_pcRefinementDecoder = refinementDecoder;
  m_pcRefPictureManager = refPictureManager;
  m_pcNalUnitReader = nalUnitReader;
  m_pcControlManager = controlManager;
  m_pcLoopFilter = loopFilter;
  m_pcHeaderReader = headerReader;
  m_pcParamSetStore = paramSetStore;
  m_pcBasePocCounter = basePocCounter;
  m_pcMotionCompensator = motionCompensator;

  m_pcBaseRefinementFrame = nullptr;
  m_bScalableStream = false;
  m_bBaseLayerIsAvc = false;
  m_bNewSps = false;
  m_bBaseSliceSeen = false;
  m_iTopLayer = 0;
  m_iCurrentLayer = -1;
  m_bInitialised = true;
  return ErrOk;
}

Result LayeredDecoder::uninit() {
  for (auto& layer : m_apcLayerDecoder)
    layer = nullptr;
  m_pcSliceParser = nullptr;
  m_pcSliceReconstructor = nullptr;
  m_pcRefinementDecoder = nullptr;
  m_pcRefPictureManager = nullptr;
  m_pcNalUnitReader = nullptr;
  m_pcControlManager = nullptr;
  m_pcLoopFilter = nullptr;
  m_pcHeaderReader = nullptr;
  m_pcParamSetStore = nullptr;
  m_pcBasePocCounter = nullptr;
  m_pcMotionCompensator = nullptr;
  m_bInitialised = false;
  m_bEndOfStream = false;
  m_bFrameComplete = true;
  m_bNewSps = false;
  return ErrOk;
}

Result LayeredDecoder::scanAccessUnit(const NalUnitView* unit, bool& done) {
  done = false;
  RV_CHECK_COND(m_bInitialised && unit != nullptr, ErrFailed);
  if (m_bAnalysed) {
    done = true;
    return ErrOk;
  }
  if (unit->empty()) {
    done = true;
    return xFinishScan();
  }
  RV_CHECK(m_pcNalUnitReader->readNalUnit(*unit, nullptr));
  if (!isSliceType(m_pcNalUnitReader->getNalUnitType())) {
    done = !m_bScanning;
    return ErrOk;
  }
  // Slice headers are not read yet, so the first slice ends the look-ahead.
  done = true;
  return xFinishScan();
}

Result LayeredDecoder::xFinishScan() {
  m_bScanning = false;
  m_bAnalysed = true;
  return ErrOk;
}

Result LayeredDecoder::inspectNalUnit(const NalUnitView* unit, uint32_t& nalUnitType, uint32_t& widthInMbs,
                                      uint32_t& heightInMbs, uint32_t& frameBufferSize) {
  RV_CHECK_COND(m_bInitialised && unit != nullptr, ErrFailed);
  if (unit->empty()) {
    m_bEndOfStream = true;
    return ErrOk;
  }
  bool topPriority = false;
  RV_CHECK(m_pcNalUnitReader->readNalUnit(*unit, &topPriority));
  nalUnitType = m_pcNalUnitReader->getNalUnitType();
  switch (nalUnitType) {
    case 1:
    case 5:
      m_bBaseSliceSeen = true;
      return ErrOk;
    case 20:
    case 21:
    case 6:
    case 7:
    case 8:
    case 10:
    case 11:
      return ErrOk;
    case 9:
      return m_pcNalUnitReader->readAccessUnitDelimiter();
    default:
      return ErrFailed;
  }
}

Result LayeredDecoder::decodeNalUnit(OutputFrame* frame, FrameList& outputList, FrameList& spareList,
                                     FrameList& releaseList) {
  RV_CHECK_COND(m_bInitialised, ErrFailed);
  if (m_bEndOfStream) {
    if (frame)
      spareList.push_back(frame);
    return ErrOk;
  }
  const uint32_t type = m_pcNalUnitReader->getNalUnitType();
  RV_CHECK_COND(isSliceType(type) || (type >= 6 && type <= 11), ErrFailed);
  if (type == 1 || type == 5)
    m_iCurrentLayer = 0;
  else if (type == 20 || type == 21)
    m_iCurrentLayer = static_cast<int32_t>(m_pcNalUnitReader->getDependencyId());
  if (frame)
    spareList.push_back(frame);
  m_pcNalUnitReader->reset();
  return ErrOk;
}

}  // namespace h264
