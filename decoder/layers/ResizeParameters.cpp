/*
 * Holds the mapping from a base layer to its enhancement layer: the crop window in force, a table
 * of windows by POC and the POCs of reference positions. Slice offsets are turned into a window,
 * which setCropWindow puts in the members (in mode 2) and records in the table; useCropWindowOf
 * later brings a recorded window back. classifyScalability and windowSupported read the members,
 * so they describe the window in force when they are called.
 */
#include "decoder/layers/ResizeParameters.h"

#include <limits>

namespace h264 {

// The reference table has no default initialiser, so without this call its entries would be
// indeterminate.
ResizeParameters::ResizeParameters() {
  clearReferencePositions();
}

// The used flag is tested too, since an empty entry holds POC 0, which is also a real value.
// setCropWindow reuses a matching entry, so a POC appears at most once.
int ResizeParameters::xFindEntry(int32_t poc) const {
  for (int i = 0; i < kNumCropWindows; ++i)
    if (m_aCropWindows[i].used && m_aCropWindows[i].poc == poc) return i;
  return -1;
}

void ResizeParameters::setCropWindow(int32_t poc, int32_t x, int32_t y, int32_t width, int32_t height,
                                     int32_t baseChromaPhaseX, int32_t baseChromaPhaseY) {
  // In other modes the window arguments are ignored and the current members are recorded for poc.
  if (m_iExtendedSpatialScalability == 2) {
    m_iPosX = x;
    m_iPosY = y;
    m_iOutWidth = width;
    m_iOutHeight = height;
    m_iBaseChromaPhaseX = baseChromaPhaseX;
    m_iBaseChromaPhaseY = baseChromaPhaseY;
  }
  int slot = xFindEntry(poc);
  if (slot < 0) {
    slot = 0;
    for (int i = 0; i < kNumCropWindows; ++i) {
      if (!m_aCropWindows[i].used) {
        slot = i;
        break;
      }
      // Remembers the oldest entry in case none is free: with write numbers 5, 3 and 9, slot 1 is
      // replaced. A free entry ends the search at once.
      if (m_aCropWindows[i].written < m_aCropWindows[slot].written) slot = i;
    }
  }
  CropEntry& e = m_aCropWindows[slot];
  e.used = true;
  e.poc = poc;
  e.written = ++m_uiWriteCount;
  e.window.m_iPosX = m_iPosX;
  e.window.m_iPosY = m_iPosY;
  e.window.m_iOutWidth = m_iOutWidth;
  e.window.m_iOutHeight = m_iOutHeight;
  e.window.m_iBaseChromaPhaseX = m_iBaseChromaPhaseX;
  e.window.m_iBaseChromaPhaseY = m_iBaseChromaPhaseY;
  m_iCurrentPicture = poc;
  // The ages are relative; renumber before the counter wraps.
  if (m_uiWriteCount == std::numeric_limits<uint32_t>::max()) {
    uint32_t base = e.written;
    for (CropEntry& c : m_aCropWindows)
      if (c.used && c.written < base) base = c.written;
    // Subtracting base - 1 makes the oldest entry 1 and keeps the order. With the oldest at
    // 4294967000 and the newest at 4294967295, they become 1 and 296, and counting continues from
    // 296.
    for (CropEntry& c : m_aCropWindows)
      if (c.used) c.written -= base - 1;
    m_uiWriteCount = e.written;
  }
}

Result ResizeParameters::setCropWindowFromOffsets(int32_t poc, int32_t left, int32_t right, int32_t top,
                                                  int32_t bottom, int32_t baseChromaPhaseX,
                                                  int32_t baseChromaPhaseY) {
  // Worked in 64 bits so that doubling and adding cannot overflow before the range check. With a
  // global width of 1280 and left and right both 80, x is 160 and w is 960. A zero or negative
  // size passes here and is rejected by windowSupported.
  const int64_t x = 2 * static_cast<int64_t>(left), y = 2 * static_cast<int64_t>(top);
  const int64_t w = m_iGlobWidth - 2 * (static_cast<int64_t>(left) + right);
  const int64_t h = m_iGlobHeight - 2 * (static_cast<int64_t>(top) + bottom);
  const auto fits = [](int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
  };
  RV_CHECK_COND(fits(x) && fits(y) && fits(w) && fits(h), ErrFailed);
  setCropWindow(poc, static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                static_cast<int32_t>(h), baseChromaPhaseX, baseChromaPhaseY);
  return ErrOk;
}

bool ResizeParameters::cropWindowOf(int32_t poc, CropWindow& window) const {
  const int slot = xFindEntry(poc);
  if (slot < 0) return false;
  window = m_aCropWindows[slot].window;
  return true;
}

Result ResizeParameters::useCropWindowOf(int32_t poc) {
  // With a fixed window there is nothing to switch, so this succeeds even for a POC that was never
  // recorded and leaves m_iCurrentPicture alone.
  if (m_iExtendedSpatialScalability < 2) return ErrOk;
  CropWindow w;
  RV_CHECK_COND(cropWindowOf(poc, w), ErrFailed);
  m_iPosX = w.m_iPosX;
  m_iPosY = w.m_iPosY;
  m_iOutWidth = w.m_iOutWidth;
  m_iOutHeight = w.m_iOutHeight;
  m_iBaseChromaPhaseX = w.m_iBaseChromaPhaseX;
  m_iBaseChromaPhaseY = w.m_iBaseChromaPhaseY;
  m_iCurrentPicture = poc;
  return ErrOk;
}

void ResizeParameters::clearReferencePositions() {
  for (int32_t& poc : m_aiRefPocs)
    poc = -1;
}

Result ResizeParameters::setReferencePoc(int list, int32_t storedRefIdx, int32_t poc) {
  RV_CHECK_COND((list == 0 || list == 1) && storedRefIdx >= 1 && storedRefIdx <= kRefsPerList, ErrFailed);
  // List 0 fills positions 1..32 and list 1 positions 33..64, so list 1 with index 1 goes to 33. A
  // stored POC of -1 reads back the same as an unset position.
  m_aiRefPocs[kRefsPerList * list + storedRefIdx] = poc;
  return ErrOk;
}

int32_t ResizeParameters::referencePoc(int list, int32_t storedRefIdx) const {
  if ((list != 0 && list != 1) || storedRefIdx < 1 || storedRefIdx > kRefsPerList) return -1;
  return m_aiRefPocs[kRefsPerList * list + storedRefIdx];
}

// Ratios are compared by cross-multiplying in 64 bits, which avoids rounding: 640 to 960 matches
// three halves because 3 * 640 = 2 * 960. Both directions must match, so 640x480 to 1280x720 is
// type 3. A window per picture gives type 3 even at equal sizes.
void ResizeParameters::classifyScalability() {
  const bool aligned = m_iPosX % 16 == 0 && m_iPosY % 16 == 0;
  const bool plain = aligned && m_iExtendedSpatialScalability < 2;
  const int64_t inW = m_iInWidth, inH = m_iInHeight, outW = m_iOutWidth, outH = m_iOutHeight;
  if (plain && inW == outW && inH == outH)
    m_iSpatialScalabilityType = 0;
  else if (plain && 2 * inW == outW && 2 * inH == outH)
    m_iSpatialScalabilityType = 1;
  else if (plain && 3 * inW == 2 * outW && 3 * inH == 2 * outH)
    m_iSpatialScalabilityType = 2;
  else
    m_iSpatialScalabilityType = 3;
}

bool ResizeParameters::windowSupported() const {
  const int64_t inW = m_iInWidth, inH = m_iInHeight, outW = m_iOutWidth, outH = m_iOutHeight;
  // There is no lower limit relative to the base, so a window smaller than the base passes. For a
  // base width of 640, 1280 is accepted and 1282 is not.
  return outW > 0 && outH > 0 && outW <= 2 * inW && outH <= 2 * inH;
}

}  // namespace h264
