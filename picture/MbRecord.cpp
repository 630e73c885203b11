#include "picture/MbRecord.h"

#include <cstring>

namespace h264 {

void MbRecord::clearForNewMb(uint8_t newQp, int32_t newSliceNum, bool field) {
  sliceNum = newSliceNum;
  mode = MbSkip;
  codedBlockBits = 0;
  codedFlags = 0;
  usage = 0;
  qp = newQp;
  chromaIntraMode = 0;
  for (uint8_t& m : blockModes) m = Blk8x8;
  for (int8_t& m : intraModes) m = IntraPredDc;
  residualPrediction = 0;
  baseCbp = 0;
  effectiveCbp = 0;
  transform8x8 = false;
  skipFlag = false;
  fieldMb = field;
  baseModeFlag = false;
  baseRefinementFlag = false;
  baseDataPresent = false;
  if (coeffs) coeffs->clear();
  for (int l = 0; l < 2; ++l) {
    if (mvd[l]) mvd[l]->clear();
    if (motion[l]) motion[l]->reset(RefListUnused);
  }
  if (interLayer) std::memset(interLayer, 0, sizeof(*interLayer));
}

void MbRecord::updateEffectiveCbp() {
  if (isIntra()) {
    effectiveCbp = 0;
    return;
  }
  uint16_t cbp = static_cast<uint16_t>(lumaCbp() | (chromaCbp() ? 16 : 0));
  if (residualPrediction & 1) cbp |= baseCbp;
  effectiveCbp = cbp;
}

}  // namespace h264
