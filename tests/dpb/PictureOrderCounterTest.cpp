#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "picture/PictureOrderCounter.h"
#include "syntax/SliceHdr.h"

namespace h264 {
namespace {

struct PocPic {
  uint32_t nalType;  // 5 IDR, 1 other
  uint32_t ref;
  uint32_t structure;
  uint32_t frameNum;
  uint32_t lsb;
  int32_t delta0;  // delta_pic_order_cnt_bottom (type 0) or delta_pic_order_cnt[0] (type 1)
  int32_t top;     // expected (frames and top fields)
  int32_t bottom;  // expected (frames and bottom fields)
};

class PocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sps = std::make_shared<SeqParamSet>();
    sps->log2_max_frame_num = 4;
    sps->log2_max_pic_order_cnt_lsb = 4;
    sps->frame_mbs_only_flag = false;
    pps = std::make_shared<PicParamSet>();
  }
  void run(const std::vector<PocPic>& pics) {
    PictureOrderCounter poc;
    ASSERT_EQ(poc.init(*sps), ErrOk);
    for (size_t i = 0; i < pics.size(); ++i) {
      const PocPic& p = pics[i];
      SliceHdr sh(sps, pps);
      sh.nal_unit_type = p.nalType;
      sh.nal_ref_idc = p.ref;
      sh.field_pic_flag = p.structure != kFrame;
      sh.bottom_field_flag = p.structure == kBottomField;
      sh.frame_num = p.frameNum;
      sh.pic_order_cnt_lsb = p.lsb;
      sh.delta_pic_order_cnt_bottom = sps->pic_order_cnt_type == 0 ? p.delta0 : 0;
      sh.delta_pic_order_cnt[0] = sps->pic_order_cnt_type == 1 ? p.delta0 : 0;
      sh.top_poc = sh.bottom_poc = -999;
      ASSERT_EQ(poc.computePoc(sh), ErrOk);
      if (p.structure != kBottomField) {
        EXPECT_EQ(sh.top_poc, p.top) << "picture " << i;
      }
      if (p.structure != kTopField) {
        EXPECT_EQ(sh.bottom_poc, p.bottom) << "picture " << i;
      }
    }
  }
  std::shared_ptr<SeqParamSet> sps;
  std::shared_ptr<PicParamSet> pps;
};

TEST_F(PocTest, Type0LsbWrapNonReferenceAndIdrLsb) {
  // MaxPicOrderCntLsb 16. The IDR keeps its own lsb; a non-reference picture does not move
  // prevPicOrderCntLsb; the msb steps up and down across the wrap.
  run({
      {5, 1, kFrame, 0, 6, 0, 6, 6},
      {1, 1, kFrame, 1, 14, 1, 14, 15},
      {1, 0, kFrame, 2, 2, 0, 18, 18},   // msb 16 relative to lsb 14
      {1, 1, kFrame, 2, 0, 0, 16, 16},   // still relative to 14
      {1, 0, kFrame, 3, 14, 0, 14, 14},  // back down: lsb - prev > 8
      {1, 1, kFrame, 3, 6, 0, 22, 22},   // relative to the reference 16 (msb 16, lsb 0)
      {5, 1, kFrame, 0, 0, 0, 0, 0},
  });
}

TEST_F(PocTest, Type0Fields) {
  run({
      {5, 1, kTopField, 0, 0, 0, 0, 0},
      {1, 1, kBottomField, 0, 1, 0, 0, 1},
      {1, 1, kTopField, 1, 6, 0, 6, 0},
      {1, 1, kBottomField, 1, 7, 0, 0, 7},
      {1, 1, kTopField, 2, 12, 0, 12, 0},
      {1, 1, kBottomField, 2, 13, 0, 0, 13},
      {1, 1, kTopField, 3, 2, 0, 18, 0},  // wraps relative to the bottom field's lsb 13
      {1, 0, kBottomField, 3, 3, 0, 0, 19},
  });
}

TEST_F(PocTest, Type1CycleNonReferenceAndFields) {
  sps->pic_order_cnt_type = 1;
  sps->num_ref_frames_in_pic_order_cnt_cycle = 2;
  sps->offset_for_ref_frame = {3, 1};  // expected delta per cycle 4
  sps->offset_for_non_ref_pic = -2;
  sps->offset_for_top_to_bottom_field = 1;
  // expectedPOC(abs) = 4 * ((abs - 1) / 2) + (3 or 4), 0 for abs 0
  run({
      {5, 1, kFrame, 0, 0, 0, 0, 1},
      {1, 1, kFrame, 1, 0, 0, 3, 4},
      {1, 1, kFrame, 2, 0, 2, 6, 7},    // abs 2: 4 + delta 2; bottom = top + 1 (delta[1] 0)
      {1, 0, kFrame, 3, 0, 0, 2, 3},    // abs 3 - 1 = 2: 4, plus -2
      {1, 1, kTopField, 3, 0, 0, 7, 0},  // abs 3: 4 + 3
      {1, 1, kBottomField, 3, 0, 0, 0, 8},
  });
}

TEST_F(PocTest, Type1FrameNumWrap) {
  sps->pic_order_cnt_type = 1;
  sps->num_ref_frames_in_pic_order_cnt_cycle = 1;
  sps->offset_for_ref_frame = {2};
  std::vector<PocPic> pics{{5, 1, kFrame, 0, 0, 0, 0, 0}};
  for (int i = 1; i < 20; ++i) pics.push_back({1, 1, kFrame, static_cast<uint32_t>(i % 16), 0, 0, 2 * i, 2 * i});
  run(pics);
}

TEST_F(PocTest, Type2ReferenceNonReferenceAndWrap) {
  sps->pic_order_cnt_type = 2;
  std::vector<PocPic> pics{{5, 1, kFrame, 0, 0, 0, 0, 0}};
  for (int i = 1; i < 16; ++i) pics.push_back({1, 1, kFrame, static_cast<uint32_t>(i), 0, 0, 2 * i, 2 * i});
  // A non-reference picture after the wrap, then the next reference picture with the same frame_num.
  pics.push_back({1, 0, kFrame, 0, 0, 0, 31, 31});
  pics.push_back({1, 1, kFrame, 0, 0, 0, 32, 32});
  pics.push_back({1, 1, kTopField, 1, 0, 0, 34, 0});
  pics.push_back({1, 1, kBottomField, 1, 0, 0, 0, 34});
  run(pics);
}

TEST_F(PocTest, UnknownTypeFails) {
  sps->pic_order_cnt_type = 3;
  PictureOrderCounter poc;
  EXPECT_EQ(poc.init(*sps), ErrFailed);
}

}  // namespace
}  // namespace h264
