#pragma once
#include <cstdint>

#include "common/Result.h"

namespace h264 {

class MbRecordStore;
class ResizeParameters;

// Window origins (luma samples of the enhancement layer) of the reference pictures of the
// current picture, by list and stored reference index (ref_idx + 1, 1..32). With a window per
// picture, motion mapped from the base layer is moved by the distance between the window of the
// current picture and that of the reference it points to. The caller fills it from the
// reference positions and the per-picture windows of the resize parameters.
struct RefWindowOrigins {
  static constexpr int kMaxStoredRefIdx = 32;
  struct Origin {
    int32_t x = 0;
    int32_t y = 0;
    bool known = false;
  };
  Origin at[2][kMaxStoredRefIdx + 1];

  void clear() {
    for (auto& list : at)
      for (Origin& o : list) o = Origin();
  }
  // Positions outside 1..32 or a list other than 0 and 1 are ignored.
  void set(int list, int storedRefIdx, int32_t x, int32_t y) {
    if (list < 0 || list > 1 || storedRefIdx < 1 || storedRefIdx > kMaxStoredRefIdx) return;
    at[list][storedRefIdx] = Origin{x, y, true};
  }
  // Null when the reference's window is not known.
  const Origin* find(int list, int storedRefIdx) const {
    if (list < 0 || list > 1 || storedRefIdx < 1 || storedRefIdx > kMaxStoredRefIdx) return nullptr;
    const Origin& o = at[list][storedRefIdx];
    return o.known ? &o : nullptr;
  }
};

// Maps the base layer's macroblock data (modes, partitions, motion, coded block pattern) onto an
// enhancement layer's grid, so that its macroblocks find a base record at their own position.
// The enhancement store must have been prepared for the slice (its slice counter names the
// records written); the base store is only read.
//
// By m_iSpatialScalabilityType: 0 the same grid, 1 twice the base size in both directions, any
// other value an arbitrary ratio with a crop window. Records that get base data have their base-data
// flag set and the store's slice number; outside the window they keep what they had (types 0
// and 1) or are cleared to slice number 0 with reference indices 0 (other types).
//
// With a window per picture (m_iExtendedSpatialScalability 2) and an arbitrary ratio, the
// caller first makes the window members of rp those of the current picture and passes the
// window origins of its references (refOrigins is then required; a reference whose origin is
// not known gets no offset). Base positions near the picture edges are clamped to the base
// picture; the mapping reads nothing outside either store.
Result mapBaseLayer(MbRecordStore& enhancement, const MbRecordStore& base, const ResizeParameters& rp,
                    const RefWindowOrigins* refOrigins = nullptr);

}  // namespace h264
