#pragma once
#include <cstdint>
#include <memory>

#include "app/OutputFrame.h"
#include "common/Result.h"
#include "syntax/SliceHdr.h"

namespace h264 {

class RefPictureManager;
class ControlMngH264AVCDecoder;
class SliceParser;
class SliceReconstructor;
class LoopFilter;
class PictureOrderCounter;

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

  // An SPS was stored since the last base-layer slice.
  void noteNewSps() { m_bNewSps = true; }
  // An SPS of profile 83 was stored: the base layer serves the layers above.
  void setScalableStream(bool scalable) { m_bScalableStream = scalable; }

  // One AVC slice with the previous slice header of the layer (or none); may take the frame.
  Result decodeBaseSlice(SliceHdr& sh, const SliceHdr* previous, OutputFrame*& frame);

  // Built from the SPS and PPS of the base layer's sequence; never read from the stream.
  const SliceHdr* templateSliceHdr() const { return m_pcTemplateSliceHdr.get(); }

 private:
  Result xSetLoopFilterRefs(const SliceHdr& sh);
  Result xFinishPicture(SliceHdr& sh);

  RefPictureManager* m_pcRefPictureManager = nullptr;
  ControlMngH264AVCDecoder* m_pcControlManager = nullptr;
  SliceParser* m_pcSliceParser = nullptr;
  SliceReconstructor* m_pcSliceReconstructor = nullptr;
  LoopFilter* m_pcLoopFilter = nullptr;
  PictureOrderCounter* m_pcPocCounter = nullptr;
  bool m_bFrameComplete = true;
  bool m_bNewSps = false;
  bool m_bScalableStream = false;
  std::unique_ptr<SliceHdr> m_pcTemplateSliceHdr;
};

}  // namespace h264
