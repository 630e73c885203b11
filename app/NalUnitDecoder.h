#pragma once
#include <cstdint>

#include "entropy/NalUnitBuffer.h"
#include "picture/OutputFrame.h"
#include "common/Result.h"

namespace h264 {

class ErrorContext;

// What the decode loop drives: the decoder assembly, or a stand-in in tests.
class NalUnitDecoder {
 public:
  virtual ~NalUnitDecoder() = default;
  virtual Result init() = 0;
  virtual Result uninit() = 0;
  // Releases every component; the owner frees the object afterwards.
  virtual Result destroy() = 0;
  // Where the decoder describes its failures; a stand-in may ignore it.
  virtual void setErrorContext(ErrorContext* context) {}

  virtual Result scanAccessUnit(const NalUnitView* unit, bool& done) = 0;
  // widthInMbs/heightInMbs are written only for a sequence parameter set, which also
  // raises frameBufferSize to its frame buffer size; nalUnitType stays as it is for
  // the empty unit at the end of the stream.
  virtual Result inspectNalUnit(const NalUnitView* unit, uint32_t& nalUnitType, uint32_t& widthInMbs,
                                uint32_t& heightInMbs, uint32_t& frameBufferSize) = 0;
  virtual Result decodeNalUnit(OutputFrame* frame, FrameList& outputList, FrameList& spareList,
                               FrameList& releaseList) = 0;
};

}  // namespace h264
