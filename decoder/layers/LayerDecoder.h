#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "picture/OutputFrame.h"
#include "common/Result.h"
#include "decoder/layers/BaseLayerData.h"
#include "decoder/layers/Upsampler.h"
#include "picture/InterLayerMapping.h"
#include "picture/MbRecordStore.h"
#include "picture/MotionVectorPredictor.h"
#include "picture/PictureFrame.h"
#include "syntax/SliceHdr.h"

namespace h264 {

class SliceParser;
class SliceReconstructor;
class ControlMngIf;
class LoopFilter;
class PictureOrderCounter;
class PictureLayout;
class LayerPictureStore;
struct LayerPictureEntry;
class MotionCompensator;
class ProgressiveRefinementDecoder;
class ResizeParameters;
class ErrorContext;

// Where a layer decoder gets the data of its base layer: the layered decoder, which knows every
// layer and the AVC base layer's picture buffer.
class BaseLayerProvider {
 public:
  virtual ~BaseLayerProvider() = default;
  virtual Result getBaseLayerData(int32_t requestingLayer, int32_t baseLayer, int32_t poc, BaseLayerData& out) = 0;
};

// The layer decoder's working pictures, by role.
enum LayerPictureRole : int {
  LayerPicScratch = 0,       // key pictures are reconstructed here, then deblocked into their base representation
  LayerPicAdaptiveCurrent = 2,  // copy of the prediction picture, the leaky prediction's current picture
  LayerPicResidual = 3,      // the layer's residual, intra macroblocks zero (for the layer above)
  LayerPicTexture = 4,       // the layer's picture before deblocking (for the layer above)
  LayerPicPrediction = 5,    // the prediction signal of the current picture
  LayerPicBaseTexture = 6,   // the base layer's texture at this layer's resolution
  LayerPicBaseResidual = 7,  // the base layer's residual at this layer's resolution
  LayerPicAdaptiveRef0 = 8,  // the two references of the leaky prediction (copies of 12, 13)
  LayerPicAdaptiveRef1 = 9,
  LayerPicRefined0 = 12,     // deblocked refined pictures kept for the leaky prediction
  LayerPicRefined1 = 13,
  LayerPicCount = 16,
};

// Decodes the scalable slices of one dependency_id: each slice is one frame picture, predicted
// from earlier pictures of the layer (its picture store) and from the layer named as its base
// (mapped macroblock data, residual and texture).
class LayerDecoder {
 public:
  LayerDecoder();
  ~LayerDecoder();
  LayerDecoder(const LayerDecoder&) = delete;
  LayerDecoder& operator=(const LayerDecoder&) = delete;

  static Result create(std::unique_ptr<LayerDecoder>& out);
  Result destroy();

  Result init(BaseLayerProvider* provider, SliceParser* sliceParser, SliceReconstructor* sliceReconstructor,
              ControlMngIf* controlManager, LoopFilter* loopFilter, PictureOrderCounter* pocCounter,
              PictureLayout* layout, LayerPictureStore* store, MotionCompensator* motionCompensator);
  Result uninit();

  // At the layer's first slice: pictures, stores and the POC counter for its SPS.
  Result initLayer(const SliceHdr& sh);
  void setResizeParameters(ResizeParameters* params) { m_pcResize = params; }
  // The refinement decoder shared by all layers (null: refinement slices are not decoded).
  void setRefinementDecoder(ProgressiveRefinementDecoder* decoder) { m_pcRefinement = decoder; }
  // Where the first failure's cause goes (may be null).
  void setErrorContext(ErrorContext* context) { m_pcErrorContext = context; }
  bool isReady() const { return m_bLayerReady; }
  int32_t layer() const { return m_iLayer; }
  uint32_t widthMbs() const { return m_uiWidth; }
  uint32_t heightMbs() const { return m_uiHeight; }

  // Quality levels of refinement slices decoded on top of each picture (the look-ahead's limit).
  void setQualityLimit(int32_t limit) { m_iQualityLimit = limit; }
  int32_t qualityLimit() const { return m_iQualityLimit; }

  // One slice of the layer. Takes the header (sliceHdr becomes null) and, for a picture slice,
  // the frame; an unused frame goes to the spare list. Output pictures go to targetList.
  Result decodeSlice(std::unique_ptr<SliceHdr>& sliceHdr, OutputFrame*& frame, FrameList& targetList,
                     FrameList& spareList, bool isTop);
  // Before every unit: the open picture is finished unless next continues it (the next quality
  // level of the same picture). Its output (when the store output it already) goes to targetList.
  Result closePending(SliceHdr* next, bool isTop, FrameList& targetList, FrameList& spareList);
  Result flush(FrameList& targetList, FrameList& spareList, int32_t& highestOutputPoc);

  // The data of this layer's picture poc for the layer above.
  Result provideBaseData(int32_t poc, bool resolutionChange, BaseLayerData& out);

  const MbRecordStore& interLayerData() const { return m_cInterLayer; }

 private:
  Result xPictureSlice(std::unique_ptr<SliceHdr>& sliceHdr, OutputFrame*& frame, FrameList& targetList,
                       FrameList& spareList, bool isTop);
  Result xRefinementSlice(const SliceHdr& sh);
  Result xSetupInterLayer(LayerPictureEntry& entry, SliceHdr& sh);
  // The base residual and texture set up by xSetupInterLayer, up-sampled where the parsed slice
  // (store) reads them.
  Result xUpsampleInterLayer(const MbRecordStore& store);
  Result xFinishPicture(bool isTop, FrameList& targetList, FrameList& spareList);
  Result xDeblock(const LayerPictureEntry& entry, PictureBuffer& picture, bool intraBaseRule);
  PictureBuffer& xPic(int role) { return m_acPictures[role].picture(PicFrame).main(); }
  // The leaky prediction's pictures are copied at every picture but change only at key pictures
  // and refinements: a copy is skipped when the destination holds the source's content already.
  void xWritten(int role) {
    ++m_auiGeneration[role];
    m_acCopyOrigin[role] = CopyOrigin();
  }
  void xCopyRole(int dst, int src);
  void xReleasePictures();
  // Pictures 6 and 7 and the up-sampler, for a base layer of another size or window.
  Result xBindInterLayerPictures();
  // Pictures 2, 8, 9, 12 and 13, for layers whose pictures are refined.
  Result xBindRefinementPictures();
  bool xRefines() const { return m_pcRefinement != nullptr && m_iQualityLimit > 0; }
  // With refinement data: the refined residual, the base residual where predicted, the prediction.
  Result xApplyRefinement(LayerPictureEntry& q, PictureBuffer& b);
  // Window origins of the reference pictures (windows per picture).
  Result xReferenceOrigins(const LayerPictureEntry& entry);

  BaseLayerProvider* m_pcProvider = nullptr;
  SliceParser* m_pcSliceParser = nullptr;
  SliceReconstructor* m_pcSliceReconstructor = nullptr;
  ControlMngIf* m_pcControlManager = nullptr;
  LoopFilter* m_pcLoopFilter = nullptr;
  PictureOrderCounter* m_pcPocCounter = nullptr;
  PictureLayout* m_pcLayout = nullptr;
  LayerPictureStore* m_pcStore = nullptr;
  MotionCompensator* m_pcMotionCompensator = nullptr;
  ResizeParameters* m_pcResize = nullptr;
  ErrorContext* m_pcErrorContext = nullptr;
  ProgressiveRefinementDecoder* m_pcRefinement = nullptr;
  bool m_bRefinementPicturesBound = false;
  bool m_bRefinementOpen = false;    // this layer's picture is open in the refinement decoder
  int32_t m_iRefinementRefCount = 1;

  bool m_bWired = false;
  bool m_bWaitingForIdr = true;
  bool m_bLayerReady = false;
  int32_t m_iLayer = 0;
  uint32_t m_uiWidth = 0;
  uint32_t m_uiHeight = 0;
  int32_t m_iQualityLimit = 3;

  PictureFrame m_acPictures[LayerPicCount];
  struct CopyOrigin {
    int role = -1;
    uint32_t generation = 0;
  };
  uint32_t m_auiGeneration[LayerPicCount] = {};
  CopyOrigin m_acCopyOrigin[LayerPicCount];
  MbRecordStore m_cInterLayer;  // the base layer's data mapped onto this layer
  Upsampler m_cUpsampler;
  bool m_bInterLayerPicturesBound = false;
  BaseLayerData m_cPendingBase;     // waiting for xUpsampleInterLayer
  bool m_bUpsamplePending = false;
  std::vector<uint8_t> m_readResidual, m_readTexture;  // per macroblock: read by the slice
  RefWindowOrigins m_cRefOrigins;
  MvRefList m_acMvList[2];      // motion compensation lists of the current picture
  MvRefList m_acMvList8[2];     // the same over the pictures' exact 8-bit copies

  // The picture decoded last, until it is finished (refinement, texture for the layer above,
  // deblocking for output).
  LayerPictureEntry* m_pcOpen = nullptr;
  int32_t m_iOpenPoc = 0;
  uint32_t m_uiOpenTemporalLevel = 0;
  uint32_t m_uiOpenQualityLevel = 0;
  // The picture whose texture and residual pictures 4 and 3 hold.
  int32_t m_iTexturePoc = 0;
  bool m_bTextureValid = false;
  // Identity of the last picture slice, to refuse a second slice of one picture.
  bool m_bHaveLast = false;
  int32_t m_iLastPoc = 0;
  uint32_t m_uiLastFrameNum = 0;
  bool m_bLastIdr = false;
  uint32_t m_uiLastIdrPicId = 0;
};

}  // namespace h264
