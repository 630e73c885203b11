/*
 * Derives the top and bottom picture order count of a slice, by the method that pic_order_cnt_type
 * selects. init resets the state for a sequence, and computePoc then has to see the slices in
 * decoding order, because it detects counter wraps by comparing with the values of earlier
 * pictures. Another slice with the same header values gets the same result.
 */
#include "picture/PictureOrderCounter.h"

#include "syntax/SeqParamSet.h"
#include "syntax/SliceHdr.h"

namespace h264 {

Result PictureOrderCounter::init(const SeqParamSet& sps) {
  RV_CHECK_COND(sps.pic_order_cnt_type <= 2, ErrFailed);
  m_iPrevPicOrderCntMsb = 0;
  m_iPrevPicOrderCntLsb = 0;
  m_iMaxPicOrderCntLsb = static_cast<int32_t>(sps.maxPicOrderCntLsb());
  m_iFrameNumOffset = 0;
  m_iPrevFrameNum = 0;
  // The sum is how far the expected POC advances over one full cycle of reference frames, used by
  // type 1.
  int32_t sum = 0;
  for (int32_t o : sps.offset_for_ref_frame) sum += o;
  m_iExpectedDeltaPerPicOrderCntCycle = sum;
  return ErrOk;
}

Result PictureOrderCounter::computePoc(SliceHdr& sh) {
  const SeqParamSet& sps = sh.sps();
  const bool idr = sh.isIdr();
  const bool ref = sh.nal_ref_idc != 0;
  const uint32_t structure = sh.pictureStructure();
  const int32_t frameNum = static_cast<int32_t>(sh.frame_num);
  const int32_t maxFrameNum = static_cast<int32_t>(sps.maxFrameNum());

  switch (sps.pic_order_cnt_type) {
    case 0: {
      // Taken per slice so that a new SPS with another lsb length is followed at once.
      m_iMaxPicOrderCntLsb = static_cast<int32_t>(sps.maxPicOrderCntLsb());
      if (idr) m_iPrevPicOrderCntMsb = m_iPrevPicOrderCntLsb = 0;
      const int32_t lsb = static_cast<int32_t>(sh.pic_order_cnt_lsb);
      RV_CHECK_COND(lsb < m_iMaxPicOrderCntLsb, ErrFailed);
      int32_t msb = m_iPrevPicOrderCntMsb;
      // The step of less than half the range is taken as the true one. With a maximum of 16, msb 0
      // and previous lsb 14, an lsb of 2 gives msb 16 and POC 18; with msb 16 and previous lsb 1,
      // an lsb of 15 gives msb 0 and POC 15.
      if (lsb < m_iPrevPicOrderCntLsb && m_iPrevPicOrderCntLsb - lsb >= m_iMaxPicOrderCntLsb / 2)
        msb += m_iMaxPicOrderCntLsb;
      else if (lsb > m_iPrevPicOrderCntLsb && lsb - m_iPrevPicOrderCntLsb > m_iMaxPicOrderCntLsb / 2)
        msb -= m_iMaxPicOrderCntLsb;
      // A field writes only its own POC and leaves the other value in the header as it was.
      if (structure == kFrame) {
        sh.top_poc = msb + lsb;
        sh.bottom_poc = sh.top_poc + sh.delta_pic_order_cnt_bottom;
      } else if (structure == kTopField) {
        sh.top_poc = msb + lsb;
      } else {
        sh.bottom_poc = msb + lsb;
      }
      // Only reference pictures become the base for the next one, so a dropped non-reference
      // picture doesn't change later POCs.
      if (ref) {
        m_iPrevPicOrderCntMsb = msb;
        m_iPrevPicOrderCntLsb = lsb;
      }
      return ErrOk;
    }
    case 1: {
      // A smaller frame_num than before means a wrap: with MaxFrameNum 16, going from 15 to 0
      // raises the offset by 16.
      if (idr)
        m_iFrameNumOffset = 0;
      else if (frameNum < m_iPrevFrameNum)
        m_iFrameNumOffset += maxFrameNum;
      m_iPrevFrameNum = frameNum;
      const int32_t cycle = static_cast<int32_t>(sps.num_ref_frames_in_pic_order_cnt_cycle);
      // inCycle stays below cycle, so this check bounds the index into the offsets further down.
      RV_CHECK_COND(sps.offset_for_ref_frame.size() >= static_cast<size_t>(cycle), ErrFailed);
      // An empty cycle gives 0 here, which also keeps the division by cycle from being reached.
      int32_t absFrameNum = cycle != 0 ? m_iFrameNumOffset + frameNum : 0;
      if (!ref && absFrameNum > 0) absFrameNum--;
      int32_t expected = 0;
      if (absFrameNum > 0) {
        // With offsets 2 and 4 (sum 6) and absFrameNum 5, there are two full cycles and inCycle is
        // 0, so expected is 12 + 2 = 14.
        const int32_t cycleCnt = (absFrameNum - 1) / cycle;
        const int32_t inCycle = (absFrameNum - 1) % cycle;
        expected = cycleCnt * m_iExpectedDeltaPerPicOrderCntCycle;
        for (int32_t i = 0; i <= inCycle; ++i) expected += sps.offset_for_ref_frame[i];
      }
      if (!ref) expected += sps.offset_for_non_ref_pic;
      if (structure == kFrame) {
        sh.top_poc = expected + sh.delta_pic_order_cnt[0];
        sh.bottom_poc = sh.top_poc + sps.offset_for_top_to_bottom_field + sh.delta_pic_order_cnt[1];
      } else if (structure == kTopField) {
        sh.top_poc = expected + sh.delta_pic_order_cnt[0];
      } else {
        sh.bottom_poc = expected + sps.offset_for_top_to_bottom_field + sh.delta_pic_order_cnt[0];
      }
      return ErrOk;
    }
    case 2: {
      // prevFrameNum follows every picture in decoding order, so a non-reference picture
      // after a frame_num wrap does not add MaxFrameNum a second time at the next one.
      int32_t value = 0;
      if (idr) {
        m_iFrameNumOffset = 0;
      } else {
        if (frameNum < m_iPrevFrameNum) m_iFrameNumOffset += maxFrameNum;
        // POC follows decoding order: frame_num 3 with offset 0 gives 6 for a reference picture
        // and 5 for a non-reference one.
        value = 2 * (m_iFrameNumOffset + frameNum) - (ref ? 0 : 1);
      }
      m_iPrevFrameNum = frameNum;
      if (structure == kFrame)
        sh.top_poc = sh.bottom_poc = value;
      else if (structure == kTopField)
        sh.top_poc = value;
      else
        sh.bottom_poc = value;
      return ErrOk;
    }
    default:
      return ErrFailed;
  }
}

}  // namespace h264
