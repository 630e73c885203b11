#pragma once
#include "picture/PictureBufferBase.h"

namespace h264 {

// 16-bit signed samples: scalable-layer pictures, residuals and unclipped intermediates.
// The whole-picture arithmetic lives in decoder/layers/PictureSampleOps.h.
class PictureBuffer : public PictureBufferBase<int16_t> {
 public:
  using PictureBufferBase<int16_t>::PictureBufferBase;
  // Allocating bind also sets the last sample to 222 as a guard.
  Result bind(int16_t*& memory, bool zeroed = true);
  Result attach(int16_t* memory) { return bind(memory); }
  void fillBytes128();  // every byte of the allocation to 128
};

}  // namespace h264
