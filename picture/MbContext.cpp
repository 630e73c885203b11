#include "picture/MbContext.h"

namespace h264 {

void MbContext::updateAvailMask() {
  uint32_t m = AvailLowerAboveRight;  // above-right of block 8 is decoded later
  if (!isAvailableForIntra(leftOf(0).rec)) m |= AvailLeft;
  if (!isAvailableForIntra(aboveOf(0).rec)) m |= AvailAbove;
  if (!isAvailableForIntra(aboveLeftOf(0).rec)) m |= AvailAboveLeft;
  if (!isAvailableForIntra(aboveRightOf(3).rec)) m |= AvailAboveRight;
  if (!isAvailableForIntra(leftOf(8).rec)) m |= AvailLowerLeft;
  if (!isAvailableForIntra(aboveLeftOf(8).rec)) m |= AvailLowerAboveLeft;
  availMask = m;
}

}  // namespace h264
