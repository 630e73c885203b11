#pragma once
#include "picture/PictureBufferBase.h"

namespace h264 {

// 8-bit samples: base-layer reference pictures and output frames.
class BytePictureBuffer : public PictureBufferBase<uint8_t> {
 public:
  using PictureBufferBase<uint8_t>::PictureBufferBase;
  // Copies the picture area with its side margins and pads the rows above and below.
  // Fails unless stride x height agree. Between a field view and a frame view the whole frame is copied.
  Result copyFrom(const BytePictureBuffer& src);
};

}  // namespace h264
