#pragma once
#include <cstdint>

#include "common/Result.h"

namespace h264 {

// How a base layer maps onto its enhancement layer. Filled from the SPS by the control manager;
// the up-sampler and the inter-layer motion mapping read it.
class ResizeParameters {
 public:
  static constexpr int kNumCropWindows = 128;
  // Reference positions 1..32 hold list 0 by stored reference index (ref_idx + 1), 33..64 list 1;
  // position 0 is unused.
  static constexpr int kNumRefPositions = 65;
  static constexpr int kRefsPerList = 32;

  struct CropWindow {
    int32_t m_iPosX = -1;
    int32_t m_iPosY = -1;
    int32_t m_iOutWidth = -1;
    int32_t m_iOutHeight = -1;
    int32_t m_iBaseChromaPhaseX = 0;
    int32_t m_iBaseChromaPhaseY = 0;
  };

  ResizeParameters();

  // Records the window of picture poc; with a window per picture (m_iExtendedSpatialScalability 2)
  // the members take it first, so the table always receives the members in force.
  void setCropWindow(int32_t poc, int32_t x, int32_t y, int32_t width, int32_t height, int32_t baseChromaPhaseX,
                     int32_t baseChromaPhaseY);
  // The same from the slice header's scaled base offsets (two luma samples each). ErrFailed when
  // the window does not fit 32-bit members (nothing changes then).
  Result setCropWindowFromOffsets(int32_t poc, int32_t left, int32_t right, int32_t top, int32_t bottom,
                                  int32_t baseChromaPhaseX, int32_t baseChromaPhaseY);
  // With a window per picture the members take the window recorded for poc. ErrFailed (members
  // unchanged) when no window of that POC is held.
  Result useCropWindowOf(int32_t poc);
  // The window recorded for poc; false when none is held.
  bool cropWindowOf(int32_t poc, CropWindow& window) const;

  // m_iSpatialScalabilityType from the sizes, the window origin and the ESS mode: 0 same size,
  // 1 twice, 2 three halves (each with a window aligned to macroblocks, fixed for the sequence),
  // 3 anything else.
  void classifyScalability();
  // The window is not empty and at most twice the base size in each direction (what the
  // inter-layer mapping covers).
  bool windowSupported() const;

  void clearReferencePositions();
  // list 0 or 1, storedRefIdx 1..32 (ref_idx + 1); ErrFailed outside.
  Result setReferencePoc(int list, int32_t storedRefIdx, int32_t poc);
  // -1 for positions outside the table or not set.
  int32_t referencePoc(int list, int32_t storedRefIdx) const;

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

  // Windows by POC. Each POC has its own entry: a new POC takes a free entry or the one written
  // longest ago, so the last 128 POCs written are all held (a layer holds far fewer pictures).
  struct CropEntry {
    bool used = false;
    int32_t poc = 0;
    uint32_t written = 0;  // write sequence number
    CropWindow window;
  };
  CropEntry m_aCropWindows[kNumCropWindows];
  int32_t m_aiRefPocs[kNumRefPositions];
  int32_t m_iCurrentPicture = 0;

 private:
  int xFindEntry(int32_t poc) const;  // -1 when absent
  uint32_t m_uiWriteCount = 0;
};

}  // namespace h264
