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
class PictureBuffer;
class MbRecordStore;
struct MvRefList;

// Reconstructs the samples of a parsed slice, macroblock by macroblock.
class SliceReconstructor {
 public:
  static Result create(std::unique_ptr<SliceReconstructor>& out);
  Result init(MbReconstructor* mbReconstructor, ControlMngIf* controlManager,
              InverseTransform* transform);
  Result uninit();

  // The 8-bit picture AVC macroblocks are written into (no inter-layer pictures kept).
  Result setBaseTargets(BytePictureBuffer& picture);
  // The same, keeping each macroblock's residual (intra: its unclipped texture) and its
  // prediction in two 16-bit pictures for the layer above.
  Result setBaseTargets(BytePictureBuffer& picture, PictureBuffer& residualOrTexture, PictureBuffer& prediction);
  // Only the residual, zero in intra macroblocks, for a picture no refinement can follow.
  Result setBaseResidualTarget(BytePictureBuffer& picture, PictureBuffer& residual);
  // Every macroblock from first_mb_in_slice to the last one the parser recorded.
  Result reconstructBaseSlice(SliceHdr& sliceHdr, bool predict);
  // The macroblock the parser has just read, in the context it was read in: a slice decoded
  // macroblock by macroblock, while the macroblock's data are still in the cache. Its
  // coefficients are retired after it unless pictures are kept for a layer above.
  Result reconstructParsedMb(uint32_t mbAddress, bool predict);
  // The macroblocks the parser covered in a scalable slice; pictures, lists and predict as the
  // macroblock reconstructor takes them.
  Result reconstructEnhancementSlice(SliceHdr& sliceHdr, MbRecordStore& layerStore, const MbRecordStore* baseStore,
                                     PictureBuffer& target, PictureBuffer* residual, PictureBuffer* prediction,
                                     const PictureBuffer* baseTexture, const PictureBuffer* baseResidual,
                                     const MvRefList& list0, const MvRefList& list1, bool predict,
                                     uint32_t widthInMbs);

 private:
  SliceReconstructor() = default;

  MbReconstructor* m_pcMbReconstructor = nullptr;
  ControlMngIf* m_pcControlManager = nullptr;
  InverseTransform* m_pcTransform = nullptr;
  bool m_bReady = false;
};

}  // namespace h264
