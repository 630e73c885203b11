#pragma once
#include <cstdint>
#include <memory>

#include "common/Result.h"
#include "decoder/layers/MbSampleBuffer.h"
#include "dsp/LayerLoopFilter.h"

namespace h264 {

// Intra neighbour bits of a macroblock (MbRecordStore::intraNeighbourMask), clockwise from above.
enum IntraNeighbourBit : uint32_t {
  NbAbove = 1u << 0,
  NbAboveRight = 1u << 1,
  NbRight = 1u << 2,
  NbBelowRight = 1u << 3,
  NbBelow = 1u << 4,
  NbBelowLeft = 1u << 5,
  NbLeft = 1u << 6,
  NbAboveLeft = 1u << 7,
};

// Fills each quadrant of an inter macroblock next to intra ones with texture extrapolated from
// those neighbours, so that inter-layer intra prediction of the layer above sees only
// intra-derived samples around intra regions. The loop filter runs it per macroblock.
class IntraBorderExtension : public LayerBorderExtension {
 public:
  static Result create(std::unique_ptr<IntraBorderExtension>& out);
  Result destroy() { return ErrOk; }

  // Loads the macroblock with a one-sample border, extends it and stores it back. ErrFailed for a
  // macroblock outside the picture or an unbound picture.
  Result extendMb(PictureBuffer& picture, int32_t mbRow, int32_t mbCol, uint32_t intraNeighbours) override;

 private:
  MbSampleBuffer m_cBuffer;
};

// The extension of a buffer loaded with loadMbWithBorder: luma 8x8 and chroma 4x4 quadrants.
void extendMbBuffer(MbSampleBuffer& mb, uint32_t intraNeighbours);
// One block of size 2s (border at -1 and 2s around it, rows of stride): its four quadrants.
void extendBlockQuadrants(int16_t* block, int32_t stride, int32_t s, uint32_t intraNeighbours);

}  // namespace h264
