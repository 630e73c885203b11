#include "picture/MbContext.h"

namespace h264 {

// Block 0's left, above, above-left and block 3's above-right are the neighbouring macroblocks;
// block 8's left and above-left are both the left one.
void MbContext::updateAvailMask() {
  uint32_t m = AvailLowerAboveRight;  // above-right of block 8 is decoded later
  if (!isAvailableForIntra(left)) m |= AvailLeft | AvailLowerLeft | AvailLowerAboveLeft;
  if (!isAvailableForIntra(above)) m |= AvailAbove;
  if (!isAvailableForIntra(aboveLeft)) m |= AvailAboveLeft;
  if (!isAvailableForIntra(aboveRight)) m |= AvailAboveRight;
  availMask = m;
}

}  // namespace h264
