#pragma once
#include <cstdint>
#include <memory>

#include "picture/OutputFrame.h"
#include "common/Result.h"
#include "decoder/layers/BaseLayerData.h"
#include "syntax/SliceHdr.h"

namespace h264 {

class RefPictureManager;
class ControlMngH264AVCDecoder;
class SliceParser;
class SliceReconstructor;
class LoopFilter;
class PictureOrderCounter;
class DpbFrame;
class BytePictureBuffer;
class ProgressiveRefinementDecoder;
class MotionCompensator;

// Decoding of layer 0 when it is coded as plain H.264 (NAL unit types 1 and 5), frames and
// field pictures, slice by slice through the base layer's decoded picture buffer.
class BaseLayerPath {
 public:
  BaseLayerPath() = default;
  BaseLayerPath(const BaseLayerPath&) = delete;
  BaseLayerPath& operator=(const BaseLayerPath&) = delete;

  Result init(RefPictureManager* refPictureManager, ControlMngH264AVCDecoder* controlManager,
              SliceParser* sliceParser, SliceReconstructor* sliceReconstructor, LoopFilter* loopFilter,
              PictureOrderCounter* pocCounter);
  void uninit();

  // Refinement of the base layer's pictures up to a quality limit (0: none is opened).
  void setRefinement(ProgressiveRefinementDecoder* decoder, MotionCompensator* motionCompensator) {
    m_pcRefinement = decoder;
    m_pcMotionCompensator = motionCompensator;
  }
  void setRefinementLimit(int32_t limit) { m_iRefinementLimit = limit; }
  // One progressive refinement slice of layer 0 (the current header); may take the frame.
  Result decodeBaseRefinement(SliceHdr& sh, OutputFrame*& frame);
  // An SPS was stored since the last base-layer slice.
  void noteNewSps() { m_bNewSps = true; }
  // An SPS of profile 83 was stored: the base layer serves the layers above.
  Result setScalableStream(bool scalable);

  // One AVC slice with the previous slice header of the layer (or none); may take the frame.
  Result decodeBaseSlice(SliceHdr& sh, const SliceHdr* previous, OutputFrame*& frame);

  // Built from the SPS and PPS of the base layer's sequence; never read from the stream.
  const SliceHdr* templateSliceHdr() const { return m_pcTemplateSliceHdr.get(); }

  // The refinement picture opened on each complete frame of a scalable stream; finished before
  // the next unit unless that unit is the next quality level of the same picture.
  bool refinementOpen() const { return m_pcOpenFrame != nullptr; }
  Result closePending(const SliceHdr* next);
  // next is the next quality level of the open picture.
  bool continuesRefinement(const SliceHdr& next) const;
  Result finishBaseRefinement();

  // Inter-layer data of the base picture with output key poc for a layer of widthMbs x heightMbs.
  Result getBaseLayerData(int32_t poc, uint32_t widthMbs, uint32_t heightMbs, BaseLayerData& out);

 private:
  Result xSetLoopFilterRefs(const SliceHdr& sh);
  Result xFinishPicture(SliceHdr& sh);
  // Completes the picture once the slice's macroblocks are in.
  Result xFinishSlice(SliceHdr& sh);
  // The frame's reconstruction picture becomes the picture before deblocking and its residual
  // picture the residual with intra macroblocks zero.
  Result xFinishInterLayerPictures(DpbFrame& frame, const BytePictureBuffer& decoded);
  // Whether a finished inter-layer picture is opened in the refinement decoder.
  bool xOpensRefinement() const { return m_pcRefinement && m_iRefinementLimit > 0; }
  Result xDeblockRefined(DpbFrame& frame);

  RefPictureManager* m_pcRefPictureManager = nullptr;
  ControlMngH264AVCDecoder* m_pcControlManager = nullptr;
  SliceParser* m_pcSliceParser = nullptr;
  SliceReconstructor* m_pcSliceReconstructor = nullptr;
  LoopFilter* m_pcLoopFilter = nullptr;
  PictureOrderCounter* m_pcPocCounter = nullptr;
  bool m_bFrameComplete = true;
  bool m_bNewSps = false;
  bool m_bScalableStream = false;
  // Deblocking by rows while a plain picture is decoded: rows done, the address after the last
  // reconstructed macroblock, and whether the slices so far followed each other.
  int32_t m_iDeblockedRows = 0;
  uint32_t m_uiNextMb = 0;
  bool m_bRowDeblocking = false;
  std::unique_ptr<SliceHdr> m_pcTemplateSliceHdr;
  ProgressiveRefinementDecoder* m_pcRefinement = nullptr;
  MotionCompensator* m_pcMotionCompensator = nullptr;
  int32_t m_iRefinementLimit = 3;
  bool m_bRefinementDecoderOpen = false;  // the open picture is open in the refinement decoder
  bool m_bRefinedCopied = false;  // the open picture's refined version was written when it was finished
  OutputFrame* m_pcRefinementFrame = nullptr;  // frame of the refined picture, from quality level 1 on
  // Open refinement picture.
  DpbFrame* m_pcOpenFrame = nullptr;
  int32_t m_iOpenPoc = 0;
  uint32_t m_uiOpenQualityLevel = 0;
  // POC of the picture in the refined base picture (working frame 0); valid once set.
  int32_t m_iRefinedPoc = 0;
  bool m_bRefinedValid = false;
  // POC of the picture in the deblocked refined base picture (working frame 1).
  int32_t m_iDeblockedPoc = 0;
  bool m_bDeblockedValid = false;
};

}  // namespace h264
