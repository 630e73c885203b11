#pragma once
#include <cstdint>
#include <memory>

#include "common/Result.h"

namespace h264 {

class MbReconstructor;
class ControlMngH264AVCDecoder;
class InverseTransform;
class SliceHdr;
class BytePictureBuffer;

// Reconstructs the samples of a parsed slice, macroblock by macroblock.
class SliceReconstructor {
 public:
  static Result create(std::unique_ptr<SliceReconstructor>& out);
  Result init(MbReconstructor* mbReconstructor, ControlMngH264AVCDecoder* controlManager,
              InverseTransform* transform);
  Result uninit();

  // The 8-bit picture AVC macroblocks are written into (no inter-layer pictures kept).
  Result setBaseTargets(BytePictureBuffer& picture);
  // Every macroblock from first_mb_in_slice to the last one the parser recorded.
  Result reconstructBaseSlice(SliceHdr& sliceHdr, bool predict);

 private:
  SliceReconstructor() = default;

  MbReconstructor* m_pcMbReconstructor = nullptr;
  ControlMngH264AVCDecoder* m_pcControlManager = nullptr;
  InverseTransform* m_pcTransform = nullptr;
  bool m_bReady = false;
};

}  // namespace h264
