#pragma once
#include <cstdint>
#include <memory>

#include "common/Result.h"

namespace h264 {

class MbReconstructor;
class ControlMngIf;
class InverseTransform;
class SliceHdr;
class BytePictureBuffer;

// Reconstructs the samples of a parsed slice, macroblock by macroblock.
class SliceReconstructor {
 public:
  static Result create(std::unique_ptr<SliceReconstructor>& out);
  Result init(MbReconstructor* mbReconstructor, ControlMngIf* controlManager,
              InverseTransform* transform);
  Result uninit();

  // The 8-bit picture AVC macroblocks are written into (no inter-layer pictures kept).
  Result setBaseTargets(BytePictureBuffer& picture);
  // Every macroblock from first_mb_in_slice to the last one the parser recorded.
  Result reconstructBaseSlice(SliceHdr& sliceHdr, bool predict);

 private:
  SliceReconstructor() = default;

  MbReconstructor* m_pcMbReconstructor = nullptr;
  ControlMngIf* m_pcControlManager = nullptr;
  InverseTransform* m_pcTransform = nullptr;
  bool m_bReady = false;
};

}  // namespace h264
