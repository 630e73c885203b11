#pragma once
#include <cstdint>

namespace h264 {

// How a base layer maps onto its enhancement layer. Filled from the SPS by the control manager;
// the up-sampler and the inter-layer motion mapping read it.
class ResizeParameters {
 public:
  static constexpr int kNumCropWindows = 128;
  // Reference positions 1..32 hold list 0 by stored reference index (ref_idx + 1), 33..64 list 1;
  // position 0 is unused.
  static constexpr int kNumRefPositions = 65;

  struct CropWindow {
    int32_t m_iPosX = -1;
    int32_t m_iPosY = -1;
    int32_t m_iOutWidth = -1;
    int32_t m_iOutHeight = -1;
    int32_t m_iBaseChromaPhaseX = 0;
    int32_t m_iBaseChromaPhaseY = 0;
  };

  ResizeParameters();

  int32_t m_iExtendedSpatialScalability = 0;
  int32_t m_iSpatialScalabilityType = 0;
  int32_t m_bCrop = 0;
  int32_t m_iInWidth = 0;
  int32_t m_iInHeight = 0;
  int32_t m_iGlobWidth = 0;
  int32_t m_iGlobHeight = 0;
  int32_t m_iChromaPhaseX = 0;
  int32_t m_iChromaPhaseY = 0;
  int32_t m_iPosX = 0;
  int32_t m_iPosY = 0;
  int32_t m_iOutWidth = 0;
  int32_t m_iOutHeight = 0;
  int32_t m_iBaseChromaPhaseX = 0;
  int32_t m_iBaseChromaPhaseY = 0;
  int32_t m_iIntraUpsamplingType = 2;

  CropWindow m_aCropWindows[kNumCropWindows];
  int32_t m_aiRefPocs[kNumRefPositions];
  int32_t m_iCurrentPicture = 0;
};

}  // namespace h264
