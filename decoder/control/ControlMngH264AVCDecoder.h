#pragma once
#include <cstdint>
#include <memory>

#include "common/LayerCount.h"
#include "common/Result.h"
#include "reconstruction/ControlMngIf.h"
#include "decoder/layers/ResizeParameters.h"
#include "picture/MotionVectorPredictor.h"

namespace h264 {

class RefPictureManager;
class ParamSetStore;
class PictureOrderCounter;
class SliceParser;
class NalUnitReader;
class SliceReconstructor;
class BitReader;
class CavlcSymbolReader;
class CabacSymbolReader;
class MbSymbolReader;
class MbSyntaxParser;
class LoopFilter;
class MbReconstructor;
class InverseTransform;
class IntraPredictor;
class MotionCompensator;
class PictureLayout;
class SubpelInterpolator;
class WeightedPrediction;
class LayerDecoder;
class LayeredDecoder;
class MbRecordStore;
class MbContext;
class SeqParamSet;

// Switchboard between the per-layer state and the shared decoding components: selects the
// entropy decoder of a slice, positions the layer's geometry and the motion compensator at a
// macroblock and hands out its record; initialises each layer at its first slice.
class ControlMngH264AVCDecoder : public ControlMngIf {
 public:
  static constexpr int kLayers = kMaxLayers;
  // initSlice modes.
  static constexpr int32_t kModeParse = 1;
  static constexpr int32_t kModeDecode = 2;
  // Both at once: each macroblock reconstructed right after it is parsed.
  static constexpr int32_t kModeParseDecode = kModeParse | kModeDecode;
  static constexpr int32_t kModeNoSlices = 4;

  static Result create(std::unique_ptr<ControlMngH264AVCDecoder>& out);
  ~ControlMngH264AVCDecoder() override;

  Result init(RefPictureManager* refPictureManager, ParamSetStore* paramSetStore,
              PictureOrderCounter* const pocCounters[kLayers], SliceParser* sliceParser,
              NalUnitReader* nalUnitReader, SliceReconstructor* sliceReconstructor, BitReader* bitReader,
              CavlcSymbolReader* cavlcReader, MbSyntaxParser* mbParser, LoopFilter* loopFilter,
              MbReconstructor* mbReconstructor, InverseTransform* transform, IntraPredictor* intraPredictor,
              MotionCompensator* motionCompensator, PictureLayout* const layouts[kLayers],
              SubpelInterpolator* interpolator, CabacSymbolReader* cabacReader,
              WeightedPrediction* weightedPrediction, LayerDecoder* const layerDecoders[kLayers],
              LayeredDecoder* layeredDecoder);
  Result uninit() { return ErrOk; }
  Result destroy() { return ErrOk; }

  Result initLayer(SliceHdr& sliceHdr) override;
  Result initSequence(const SeqParamSet& sps, int32_t layer) override;
  Result initSlice(SliceHdr& sliceHdr, int32_t mode) override;
  Result finishSlice(const SliceHdr& sliceHdr, bool& pictureComplete, bool& frameComplete) override;
  Result initMbParse(MbRecord*& rec, uint32_t mbAddress) override;
  Result initMbDecodeWith(MbRecord& rec, uint32_t mbAddress) override;
  Result initMbDecode(MbRecord*& rec, uint32_t mbAddress) override;
  Result positionMb(uint32_t ignored, uint32_t mbAddress) override;
  Result initMbParseAgain(MbRecord*& rec, uint32_t mbAddress) override;
  Result initSliceParse(SliceHdr& sliceHdr) override;
  Result initSliceDecode(SliceHdr& sliceHdr) override;
  Result setCurrentLayer(const SliceHdr& sliceHdr) override;

  // The MbContext of the macroblock the last initMbParse / initMbDecode fetched.
  MbContext* currentContext() const override { return m_pcCurrentCtx; }
  // The store slices of the current layer are parsed into; set by initSlice (or by the caller
  // for stores initSlice does not know).
  MbRecordStore* currentStore() const { return m_pcCurrentStore; }
  void setCurrentStore(MbRecordStore* store) { m_pcCurrentStore = store; }
  MbSymbolReader* currentSymbolReader() const { return m_pcCurrentReader; }

  int32_t currentLayer() const { return m_iCurrentLayer; }
  bool baseLayerIsAvc() const { return m_bBaseLayerIsAvc; }
  bool layerInitialised(int32_t layer) const { return layer >= 0 && layer < kLayers && m_abInitialised[layer]; }
  uint32_t layerWidth(int32_t layer) const { return m_auiWidth[layer & 7]; }
  uint32_t layerHeight(int32_t layer) const { return m_auiHeight[layer & 7]; }
  const ResizeParameters& resizeParameters(int32_t layer) const { return m_acResize[layer & 7]; }
  // Drops layer 0's initialisation so that a new sequence re-initialises it at its next slice.
  void resetBaseLayer() { m_abInitialised[0] = false; }

  // Set-up of the spatial relation between the header's layer and its base layer.
  Result initEES(const SliceHdr& sliceHdr);

 private:
  ControlMngH264AVCDecoder();
  Result xFetch(MbRecord*& rec, uint32_t mbAddress, bool parse);
  Result xPosition(uint32_t mbAddress, int32_t& row, int32_t& col);
  Result xSelectReader(SliceHdr& sliceHdr);
  Result xSetupMotion(SliceHdr& sliceHdr);
  Result xBindStore(SliceHdr& sliceHdr);
  Result xPrepareStore(SliceHdr& sliceHdr, int32_t mode);

  int32_t m_iCurrentLayer = -1;
  bool m_bBaseLayerIsAvc = true;
  bool m_bMbaff = false;
  MbRecordStore* m_pcCurrentStore = nullptr;
  MbContext* m_pcCurrentCtx = nullptr;
  MbSymbolReader* m_pcCurrentReader = nullptr;
  MvRefList m_acMvList[2];  // motion compensation lists of the current base-layer slice

  uint32_t m_auiWidth[kLayers] = {};
  uint32_t m_auiHeight[kLayers] = {};
  PictureOrderCounter* m_apcPocCounter[kLayers] = {};
  PictureLayout* m_apcLayout[kLayers] = {};
  LayerDecoder* m_apcLayerDecoder[kLayers] = {};
  ResizeParameters m_acResize[kLayers];
  bool m_abInitialised[kLayers] = {};

  RefPictureManager* m_pcRefPictureManager = nullptr;
  ParamSetStore* m_pcParamSetStore = nullptr;
  SliceParser* m_pcSliceParser = nullptr;
  NalUnitReader* m_pcNalUnitReader = nullptr;
  SliceReconstructor* m_pcSliceReconstructor = nullptr;
  BitReader* m_pcBitReader = nullptr;
  CavlcSymbolReader* m_pcCavlcReader = nullptr;
  MbSyntaxParser* m_pcMbParser = nullptr;
  LoopFilter* m_pcLoopFilter = nullptr;
  MbReconstructor* m_pcMbReconstructor = nullptr;
  InverseTransform* m_pcTransform = nullptr;
  IntraPredictor* m_pcIntraPredictor = nullptr;
  MotionCompensator* m_pcMotionCompensator = nullptr;
  SubpelInterpolator* m_pcInterpolator = nullptr;
  CabacSymbolReader* m_pcCabacReader = nullptr;
  WeightedPrediction* m_pcWeightedPrediction = nullptr;
  LayeredDecoder* m_pcLayeredDecoder = nullptr;
};

}  // namespace h264
