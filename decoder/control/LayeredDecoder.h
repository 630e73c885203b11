#pragma once
#include <cstdint>
#include <memory>

#include "entropy/NalUnitBuffer.h"
#include "picture/OutputFrame.h"
#include "common/LayerCount.h"
#include "common/Result.h"
#include "decoder/control/BaseLayerPath.h"
#include "decoder/layers/LayerDecoder.h"
#include "syntax/SliceHdr.h"

namespace h264 {

class ErrorContext;
class SliceParser;
class SliceReconstructor;
class ProgressiveRefinementDecoder;
class RefPictureManager;
class NalUnitReader;
class ControlMngH264AVCDecoder;
class LoopFilter;
class HeaderSyntaxReader;
class ParamSetStore;
class PictureOrderCounter;
class MotionCompensator;


// The decoder's single entry: looks ahead over the first access unit, inspects
// every NAL unit (headers, parameter sets) and decodes it, handing frames back on
// the output, spare and release lists.
//
// AVC slices are decoded by the base-layer path, scalable slices by the layer decoder of their
// dependency_id; the layered decoder hands each layer its base layer's data.
class LayeredDecoder : public BaseLayerProvider {
 public:
  static Result create(std::unique_ptr<LayeredDecoder>& decoder);

  Result init(LayerDecoder* const layerDecoders[kMaxLayers], SliceParser* sliceParser,
              SliceReconstructor* sliceReconstructor, ProgressiveRefinementDecoder* refinementDecoder,
              RefPictureManager* refPictureManager, NalUnitReader* nalUnitReader,
              ControlMngH264AVCDecoder* controlManager, LoopFilter* loopFilter,
              HeaderSyntaxReader* headerReader, ParamSetStore* paramSetStore,
              PictureOrderCounter* basePocCounter, MotionCompensator* motionCompensator);
  Result uninit();
  // Where failures are described (optional; also handed to the slice parser by the assembly).
  void setErrorContext(ErrorContext* context) { m_pcErrorContext = context; }

  Result scanAccessUnit(const NalUnitView* unit, bool& done);
  Result inspectNalUnit(const NalUnitView* unit, uint32_t& nalUnitType, uint32_t& widthInMbs,
                        uint32_t& heightInMbs, uint32_t& frameBufferSize);
  Result decodeNalUnit(OutputFrame* frame, FrameList& outputList, FrameList& spareList, FrameList& releaseList);

  bool isInitialised() const { return m_bInitialised; }
  bool isEndOfStream() const { return m_bEndOfStream; }
  bool isScalableStream() const { return m_bScalableStream; }
  int32_t getBaseRefinementLimit() const { return m_iBaseRefinementLimit; }
  // Quality levels the look-ahead allows layer decoder i to decode (3 until it has run).
  int32_t getQualityLimit(int32_t layer) const { return m_aiQualityLimit[layer & (kMaxLayers - 1)]; }
  const SliceHdr* currentSliceHdr() const { return m_pcCurrentSliceHdr.get(); }
  int32_t getTopLayer() const { return m_iTopLayer; }
  // The highest layer of the first access unit is the top layer from its first slice on, also
  // while the layers below it are initialised first.
  void setTopLayer(int32_t layer) { m_iTopLayer = m_bAnalysed && m_iHighestLayer > layer ? m_iHighestLayer : layer; }
  void setBaseLayerIsAvc(bool avc) { m_bBaseLayerIsAvc = avc; }
  // Inter-layer data of layer baseLayer's picture poc for layer requestingLayer.
  Result getBaseLayerData(int32_t requestingLayer, int32_t baseLayer, int32_t poc, BaseLayerData& out) override;

 private:
  LayeredDecoder() = default;
  Result xFinishScan();
  Result xReadSliceHeader(bool topPriority);
  bool xIsCutRefinement(Result r, uint32_t nalUnitType) const;
  Result xActivateBaseSps(SliceHdr& sh);
  Result xClosePending(FrameList& outputList, FrameList& spareList);
  Result xBaseRefinement(OutputFrame*& frame);
  Result xEndOfStream(OutputFrame*& frame, FrameList& outputList, FrameList& spareList, FrameList& releaseList);


  // Components (not owned).
  LayerDecoder* m_apcLayerDecoder[kMaxLayers] = {};
  SliceParser* m_pcSliceParser = nullptr;
  SliceReconstructor* m_pcSliceReconstructor = nullptr;
  ProgressiveRefinementDecoder* m_pcRefinementDecoder = nullptr;
  RefPictureManager* m_pcRefPictureManager = nullptr;
  NalUnitReader* m_pcNalUnitReader = nullptr;
  ControlMngH264AVCDecoder* m_pcControlManager = nullptr;
  LoopFilter* m_pcLoopFilter = nullptr;
  HeaderSyntaxReader* m_pcHeaderReader = nullptr;
  ParamSetStore* m_pcParamSetStore = nullptr;
  PictureOrderCounter* m_pcBasePocCounter = nullptr;
  MotionCompensator* m_pcMotionCompensator = nullptr;
  ErrorContext* m_pcErrorContext = nullptr;

  bool m_bInitialised = false;
  bool m_bEndOfStream = false;
  OutputFrame* m_pcBaseRefinementFrame = nullptr;
  bool m_bScalableStream = false;
  bool m_bBaseLayerIsAvc = false;
  bool m_bBaseSliceSeen = false;
  int32_t m_iTopLayer = 0;
  int32_t m_iCurrentLayer = -1;
  int32_t m_iBaseRefinementLimit = 3;

  std::unique_ptr<SliceHdr> m_pcCurrentSliceHdr;
  std::unique_ptr<SliceHdr> m_pcPreviousSliceHdr;
  BaseLayerPath m_cBasePath;
  std::shared_ptr<const SeqParamSet> m_pcFirstSps;
  std::shared_ptr<const SeqParamSet> m_pcActiveBaseSps;  // SPS of the base layer's sequence

  // Look-ahead over the first access unit.
  bool m_bScanning = false;
  bool m_bAnalysed = false;
  int32_t m_iCompletedPoc = -1;
  int32_t m_iFirstLayer = 0;
  int32_t m_iFirstPoc = 0;
  int32_t m_iHighestLayer = 0;
  uint32_t m_uiTopWidthInMbs = 0;  // picture size of the highest layer of the first access unit
  uint32_t m_uiTopHeightInMbs = 0;
  bool m_bAvcBase = false;
  bool m_bScanBaseRefinement = false;
  bool m_bDroppedUnit = false;  // the unit inspected last is a refinement unit cut inside its header  // the first access unit refines its AVC base layer
  int32_t m_aiScanBaseLayerId[kMaxLayers] = {-1, -1, -1, -1, -1, -1, -1, -1};
  uint32_t m_auiScanBaseQualityLevel[kMaxLayers] = {};
  // As handed to the layer decoders at the end of the look-ahead (read by tests).
  int32_t m_aiQualityLimit[kMaxLayers] = {3, 3, 3, 3, 3, 3, 3, 3};
};

}  // namespace h264
