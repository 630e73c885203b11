#pragma once
#include <cstdint>

#include "common/Result.h"

namespace h264 {

class SeqParamSet;
class SliceHdr;

// Picture order count of one layer (types 0, 1 and 2). Plain value type: a copy computes
// POCs without touching the original (look-ahead).
class PictureOrderCounter {
 public:
  // Resets the state for a new sequence; ErrFailed for an unknown pic_order_cnt_type.
  Result init(const SeqParamSet& sps);
  // Writes top_poc and bottom_poc of the slice header and advances the state.
  Result computePoc(SliceHdr& sh);

  int32_t prevPicOrderCntMsb() const { return m_iPrevPicOrderCntMsb; }
  int32_t prevPicOrderCntLsb() const { return m_iPrevPicOrderCntLsb; }
  int32_t frameNumOffset() const { return m_iFrameNumOffset; }

 private:
  int32_t m_iPrevPicOrderCntMsb = 0;
  int32_t m_iPrevPicOrderCntLsb = 0;
  int32_t m_iMaxPicOrderCntLsb = 16;
  int32_t m_iFrameNumOffset = 0;
  int32_t m_iExpectedDeltaPerPicOrderCntCycle = 0;
  int32_t m_iPrevFrameNum = 0;
};

}  // namespace h264
