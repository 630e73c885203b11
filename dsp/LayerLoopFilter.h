#pragma once
#include <cstdint>

#include "common/Result.h"

// The scalable-layer entry of LoopFilter (filterLayerPicture, setResidualPicture) is declared in
// dsp/LoopFilter.h and implemented in dsp/LayerLoopFilter.cpp; it shares the edge filters, the
// thresholds and the motion comparison of the base-layer filter.

namespace h264 {

class PictureBuffer;

// Extrapolates the texture of neighbouring intra macroblocks into an inter macroblock, for
// pictures that feed inter-layer intra prediction (LoopFilter filterMode bit 2). Called once per
// inter macroblock that touches an intra one, after that macroblock was deblocked.
class LayerBorderExtension {
 public:
  virtual ~LayerBorderExtension() = default;
  // intraNeighbours: the texture store's intraNeighbourMask of the macroblock (never 0 here).
  virtual Result extendMb(PictureBuffer& picture, int32_t mbRow, int32_t mbCol, uint32_t intraNeighbours) = 0;
};

}  // namespace h264
