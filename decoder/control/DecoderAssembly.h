/*
 * Declares the owner of the decoder's object graph behind the NalUnitDecoder interface. The
 * expected order is create, init, any number of scan, inspect and decode calls, then uninit and
 * destroy; the destructor also calls destroy. Components see each other through raw pointers, so
 * none of them may be replaced on its own after init.
 */
#pragma once
#include <memory>

#include "app/NalUnitDecoder.h"
#include "common/Result.h"
#include "decoder/control/LayeredDecoder.h"

namespace h264 {

// Forward declarations are enough for the unique_ptr members as long as the constructor and the
// destructor are defined in the source file, where the types are complete.
class BitReader;
class NalUnitReader;
class CavlcSymbolReader;
class CabacSymbolReader;
class ParamSetStore;
class RefPictureManager;
class SliceParser;
class SliceReconstructor;
class MbSyntaxParser;
class MbReconstructor;
class LoopFilter;
class IntraPredictor;
class MotionCompensator;
class MotionVectorPredictor;
class ControlMngH264AVCDecoder;
class PictureOrderCounter;
class PictureLayout;
class WeightedPrediction;
class SubpelInterpolator;
class InverseTransform;
class LayerDecoder;
class LayerPictureStore;
class IntraBorderExtension;
class ProgressiveRefinementDecoder;

// Owns every decoder component, connects them (init), disconnects them (uninit)
// and destroys them; the per-unit calls go to the LayeredDecoder unchanged.
//

class DecoderAssembly : public NalUnitDecoder {
 public:
  // The assembly is handed out even when a component fails to be created.
  static Result create(std::unique_ptr<DecoderAssembly>& assembly);
  // Must stay out of line: a destructor defaulted here would have to delete incomplete types.
  ~DecoderAssembly() override;

  Result init() override;
  Result uninit() override;
  Result destroy() override;
  void setErrorContext(ErrorContext* context) override;

  Result scanAccessUnit(const NalUnitView* unit, bool& done) override;
  Result inspectNalUnit(const NalUnitView* unit, uint32_t& nalUnitType, uint32_t& widthInMbs,
                        uint32_t& heightInMbs, uint32_t& frameBufferSize) override;
  Result decodeNalUnit(OutputFrame* frame, FrameList& outputList, FrameList& spareList,
                       FrameList& releaseList) override;

  // Both accessors lend a pointer that the assembly still owns. It is null if creation stopped
  // earlier, and dangling once destroy has run.
  LayeredDecoder* getLayeredDecoder() const { return m_pcLayeredDecoder.get(); }
  ControlMngH264AVCDecoder* getControlManager() const { return m_pcControlMng.get(); }

 private:
  // Private, so that an assembly can only come from create, which also allocates the components.
  DecoderAssembly();
  Result xCreateComponents();

  // Members would be destroyed in reverse order of declaration, but destroy resets them in its own
  // order first. A new component therefore needs a line there as well as in xCreateComponents and
  // init.
  std::unique_ptr<ParamSetStore> m_pcParamSetStore;
  std::unique_ptr<RefPictureManager> m_pcRefPictureManager;
  std::unique_ptr<BitReader> m_pcBitReader;
  std::unique_ptr<NalUnitReader> m_pcNalUnitReader;
  std::unique_ptr<SliceParser> m_pcSliceParser;
  std::unique_ptr<SliceReconstructor> m_pcSliceReconstructor;
  std::unique_ptr<CavlcSymbolReader> m_pcCavlcSymbolReader;
  std::unique_ptr<CabacSymbolReader> m_pcCabacSymbolReader;
  std::unique_ptr<MbSyntaxParser> m_pcMbSyntaxParser;
  std::unique_ptr<MbReconstructor> m_pcMbReconstructor;
  LoopFilter* m_pcLoopFilter = nullptr;  // created and destroyed through its own operations
  std::unique_ptr<IntraPredictor> m_pcIntraPredictor;
  std::unique_ptr<MotionCompensator> m_pcMotionCompensator;
  std::unique_ptr<MotionVectorPredictor> m_pcMotionVectorPredictor;
  std::unique_ptr<LayeredDecoder> m_pcLayeredDecoder;
  std::unique_ptr<ControlMngH264AVCDecoder> m_pcControlMng;
  std::unique_ptr<IntraBorderExtension> m_pcBorderExtension;
  std::unique_ptr<ProgressiveRefinementDecoder> m_pcRefinementDecoder;
  // The four arrays are parallel: index i selects the store, decoder, counter and layout of the
  // same layer.
  std::unique_ptr<LayerPictureStore> m_apcLayerStore[kMaxLayers];
  std::unique_ptr<LayerDecoder> m_apcLayerDecoder[kMaxLayers];
  std::unique_ptr<PictureOrderCounter> m_apcPocCounter[kMaxLayers];
  std::unique_ptr<PictureLayout> m_apcLayout[kMaxLayers];
  std::unique_ptr<WeightedPrediction> m_pcWeightedPrediction;
  std::unique_ptr<SubpelInterpolator> m_pcInterpolator;
  std::unique_ptr<InverseTransform> m_pcTransform;
};

}  // namespace h264
