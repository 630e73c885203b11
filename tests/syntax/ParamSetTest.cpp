/*
 * Checks how sequence and picture parameter sets are parsed, range-checked and stored. The parsing
 * tests fill a plain parameter struct, serialise it to RBSP bytes and read those back through
 * RbspReader, so the writer and the parser have to agree on field order and coding. The rejection
 * tables apply one case at a time to a fresh struct and print the case label on failure.
 * MaxDpbFrames and the store tests fill the set objects directly and need no bitstream.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "support/NalBuilders.h"
#include "RbspReader.h"
#include "decoder/layers/ResizeParameters.h"
#include "syntax/ParamSetStore.h"

using namespace h264;
using rvtest::PpsParams;
using rvtest::SpsParams;

namespace {

// Hands back the parser's result unchecked, so that the rejection tests can use it too. 7 is the
// H.264 NAL unit type of a sequence parameter set.
Result readSps(const SpsParams& p, SeqParamSet& sps) {
  rvtest::RbspReader r(rvtest::buildSpsRbsp(p));
  return sps.read(r, 7);
}

// The same path for a picture parameter set, whose H.264 NAL unit type is 8.
Result readPps(const PpsParams& p, PicParamSet& pps) {
  rvtest::RbspReader r(rvtest::buildPpsRbsp(p));
  return pps.read(r, 8);
}

// A High profile picture of 22 x 18 macroblocks, 352 x 288 luma samples, as long as
// frame_mbs_only_flag keeps its default.
SpsParams highSps() {
  SpsParams p;
  p.profile_idc = 100;
  p.pic_width_in_mbs_minus1 = 21;
  p.pic_height_in_map_units_minus1 = 17;
  return p;
}

}  // namespace

TEST(SeqParamSet, ReadsBaselineFields) {
  SpsParams p;
  p.level_idc = 21;
  p.seq_parameter_set_id = 3;
  // 12 + 4 = 16 bits is the longest field that passes, since 13 is refused in the rejection table;
  // maxFrameNum() is then 1 << 16 = 65536.
  p.log2_max_frame_num_minus4 = 12;
  p.log2_max_pic_order_cnt_lsb_minus4 = 12;
  p.num_ref_frames = 16;
  p.gaps_in_frame_num_value_allowed_flag = true;
  p.pic_width_in_mbs_minus1 = 10;
  p.pic_height_in_map_units_minus1 = 8;
  p.direct_8x8_inference_flag = true;
  SeqParamSet sps;
  ASSERT_EQ(readSps(p, sps), ErrOk);
  // The test does not set the profile, so 66 is the default of SpsParams.
  EXPECT_EQ(sps.profile_idc, 66u);
  EXPECT_EQ(sps.level_idc, 21u);
  EXPECT_EQ(sps.seq_parameter_set_id, 3u);
  EXPECT_EQ(sps.log2_max_frame_num, 16u);
  EXPECT_EQ(sps.maxFrameNum(), 65536u);
  EXPECT_EQ(sps.log2_max_pic_order_cnt_lsb, 16u);
  EXPECT_EQ(sps.num_ref_frames, 16u);
  EXPECT_TRUE(sps.gaps_in_frame_num_value_allowed_flag);
  EXPECT_EQ(sps.pic_width_in_mbs, 11u);
  EXPECT_EQ(sps.frame_height_in_mbs, 9u);
  EXPECT_FALSE(sps.seq_scaling_matrix_present_flag);
  EXPECT_EQ(sps.ExtendedSpatialScalability, 0u);
  EXPECT_EQ(sps.scaling.list(0), nullptr);
}

TEST(SeqParamSet, FieldCodingDoublesHeightAndPocType1ReadsCycle) {
  SpsParams p = highSps();
  p.frame_mbs_only_flag = false;
  // Without frame_mbs_only_flag a map unit spans two macroblock rows of the frame, so 8 + 1 = 9
  // map units give a height of 18.
  p.pic_height_in_map_units_minus1 = 8;
  p.pic_order_cnt_type = 1;
  // Negative offsets exercise the signed Exp-Golomb mapping: -3 travels as code number 6.
  p.offset_for_non_ref_pic = -3;
  p.offset_for_top_to_bottom_field = 1;
  p.offset_for_ref_frame = {4, -2, 7};
  SeqParamSet sps;
  ASSERT_EQ(readSps(p, sps), ErrOk);
  EXPECT_EQ(sps.frame_height_in_mbs, 18u);
  EXPECT_FALSE(sps.frame_mbs_only_flag);
  EXPECT_EQ(sps.offset_for_non_ref_pic, -3);
  EXPECT_EQ(sps.offset_for_top_to_bottom_field, 1);
  EXPECT_EQ(sps.offset_for_ref_frame, (std::vector<int32_t>{4, -2, 7}));
}

TEST(SeqParamSet, RejectsUnsupportedAndOutOfRangeValues) {
  using Mod = std::function<void(SpsParams&)>;
  // Each case changes its own fresh highSps(), so changes do not add up. Several cases sit one
  // step past a value that another test accepts, such as 17 reference frames against 16. The empty
  // cycle case sets only the POC type and leaves the offset list as it is by default.
  const std::vector<std::pair<const char*, Mod>> cases = {
      {"profile 110", [](SpsParams& p) { p.profile_idc = 110; }},
      {"profile 144", [](SpsParams& p) { p.profile_idc = 144; }},
      {"reserved bits", [](SpsParams& p) { p.reserved_zero_4bits = 1; }},
      {"chroma 4:2:2", [](SpsParams& p) { p.chroma_format_idc = 2; }},
      {"10-bit luma", [](SpsParams& p) { p.bit_depth_luma_minus8 = 2; }},
      {"10-bit chroma", [](SpsParams& p) { p.bit_depth_chroma_minus8 = 2; }},
      {"transform bypass", [](SpsParams& p) { p.qpprime_y_zero_transform_bypass_flag = true; }},
      {"frame_num 17 bits", [](SpsParams& p) { p.log2_max_frame_num_minus4 = 13; }},
      {"poc lsb 17 bits", [](SpsParams& p) { p.log2_max_pic_order_cnt_lsb_minus4 = 13; }},
      {"poc type 3", [](SpsParams& p) { p.pic_order_cnt_type = 3; }},
      {"empty poc cycle", [](SpsParams& p) { p.pic_order_cnt_type = 1; }},
      {"poc cycle 256", [](SpsParams& p) {
         // H.264 allows at most 255 offsets in the cycle, so 256 is the first count out of range.
         p.pic_order_cnt_type = 1;
         p.offset_for_ref_frame.assign(256, 1);
       }},
      {"17 reference frames", [](SpsParams& p) { p.num_ref_frames = 17; }},
      {"mbaff", [](SpsParams& p) {
         // mb_adaptive_frame_field_flag is present in the syntax only when frame_mbs_only_flag is
         // 0, so both have to change for the flag to reach the parser.
         p.frame_mbs_only_flag = false;
         p.mb_adaptive_frame_field_flag = true;
       }},
      {"cropping", [](SpsParams& p) { p.frame_cropping_flag = true; }},
      {"vui", [](SpsParams& p) { p.vui_parameters_present_flag = true; }},
      {"width 1056", [](SpsParams& p) { p.pic_width_in_mbs_minus1 = 1055; }},
      {"field height 1056", [](SpsParams& p) {
         // 528 map units double to 1056 rows. At 22 macroblocks wide that is only 23232
         // macroblocks, so the side length is what must be refused, and it must be tested after
         // the doubling.
         p.frame_mbs_only_flag = false;
         p.pic_height_in_map_units_minus1 = 527;
       }},
      {"139265 macroblocks", [](SpsParams& p) {
         // Both sides are below 1056, which leaves the area as the reason to refuse: it is one
         // more than 139264, the largest frame size in the H.264 level table.
         p.pic_width_in_mbs_minus1 = 5 * 7 * 23 - 1;  // 805 x 173 = 139265
         p.pic_height_in_map_units_minus1 = 173 - 1;
       }},
      {"huge width", [](SpsParams& p) { p.pic_width_in_mbs_minus1 = 0xfffffffeu; }},
  };
  for (const auto& c : cases) {
    SpsParams p = highSps();
    c.second(p);
    SeqParamSet sps;
    // Only ErrFailed counts as a rejection; a read that runs out of bits and returns
    // ErrEndOfBuffer would fail the case.
    EXPECT_EQ(readSps(p, sps), ErrFailed) << c.first;
  }
}

TEST(SeqParamSet, AcceptsLargestLevelPicture) {
  SpsParams p = highSps();
  // 1055 is the widest side that passes, as 1056 is refused above. One more row would make 1055 x
  // 133 = 140315 macroblocks, beyond the 139264 limit.
  p.pic_width_in_mbs_minus1 = 1055 - 1;
  p.pic_height_in_map_units_minus1 = 132 - 1;  // 1055 x 132 = 139260
  SeqParamSet sps;
  EXPECT_EQ(readSps(p, sps), ErrOk);
}

TEST(SeqParamSet, Profile66HasNoHighBlock) {
  // The writer puts the high block only in high profiles; a baseline SPS must parse without it.
  SpsParams p;
  // This field directly follows the place of the high block, so a parser that wrongly expected the
  // block would take these bits for chroma_format_idc and miss the result 3 + 4 = 7.
  p.log2_max_frame_num_minus4 = 3;
  SeqParamSet sps;
  ASSERT_EQ(readSps(p, sps), ErrOk);
  EXPECT_EQ(sps.log2_max_frame_num, 7u);
}

TEST(SeqParamSet, ScalableProfilePriorityListAndEss) {
  SpsParams p = highSps();
  p.profile_idc = 83;
  p.nal_unit_extension_flag = false;
  // Each entry is priority id, temporal level, dependency id, quality level; the lookups below go
  // by the first number, not by position in the list.
  p.priorityEntries = {{5, 1, 2, 3}, {9, 7, 6, 1}};
  p.extended_spatial_scalability = 1;
  p.chroma_phase_x_plus1 = 0;
  p.chroma_phase_y_plus1 = 2;
  p.scaled_base_offsets = {3, 4, 5, 6};  // left, top, right, bottom
  SeqParamSet sps;
  ASSERT_EQ(readSps(p, sps), ErrOk);
  EXPECT_FALSE(sps.nal_unit_extension_flag);
  EXPECT_EQ(sps.num_priority_entries, 2u);
  const auto e5 = sps.priorityEntry(5), e9 = sps.priorityEntry(9), e0 = sps.priorityEntry(0);
  EXPECT_EQ((std::vector<uint32_t>{e5.temporal_level, e5.dependency_id, e5.quality_level}),
            (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ((std::vector<uint32_t>{e9.temporal_level, e9.dependency_id, e9.quality_level}),
            (std::vector<uint32_t>{7, 6, 1}));
  // No entry has id 0, and the lookup still returns a usable value, with dependency_id 0.
  EXPECT_EQ(e0.dependency_id, 0u);
  EXPECT_EQ(sps.ExtendedSpatialScalability, 1u);
  EXPECT_EQ(sps.ScaledBaseLeftOffset, 3);
  EXPECT_EQ(sps.ScaledBaseBottomOffset, 6);

  ResizeParameters rp;
  // A marker value: fillResizeParameters must set the output window without touching the input
  // width, which the last check confirms.
  rp.m_iInWidth = 77;
  sps.fillResizeParameters(rp);
  EXPECT_EQ(rp.m_iExtendedSpatialScalability, 1);
  EXPECT_EQ(rp.m_bCrop, 1);
  EXPECT_EQ(rp.m_iGlobWidth, 352);
  EXPECT_EQ(rp.m_iGlobHeight, 288);
  // The phases are coded plus one, so 0 becomes -1 and 2 becomes 1.
  EXPECT_EQ(rp.m_iChromaPhaseX, -1);
  EXPECT_EQ(rp.m_iChromaPhaseY, 1);
  // The offsets count in units of two luma samples: left 3 and top 4 give position (6, 8), right 5
  // and bottom 6 take off another 10 and 12, leaving a window of 336 x 268.
  EXPECT_EQ(rp.m_iPosX, 6);
  EXPECT_EQ(rp.m_iPosY, 8);
  EXPECT_EQ(rp.m_iOutWidth, 352 - 6 - 10);
  EXPECT_EQ(rp.m_iOutHeight, 288 - 8 - 12);
  EXPECT_EQ(rp.m_iInWidth, 77);  // untouched
}

TEST(SeqParamSet, ScalableProfileLimits) {
  SpsParams p = highSps();
  p.profile_idc = 83;
  p.nal_unit_extension_flag = false;
  // 65 entries are one more than the 64 ids that six bits can tell apart. The mask keeps each id
  // in that range, so the last entry repeats id 0 and the count is what goes too far.
  for (uint32_t i = 0; i < 65; i++)
    p.priorityEntries.push_back({i & 63, 0, 0, 0});
  SeqParamSet sps;
  EXPECT_EQ(readSps(p, sps), ErrFailed);

  SpsParams q = highSps();
  q.profile_idc = 83;
  q.extended_spatial_scalability = 1;
  // The window would be 352 - 400 = -48 columns wide, so the offsets must be checked against the
  // picture width while parsing.
  q.scaled_base_offsets = {100, 0, 100, 0};  // 2 * 200 luma columns of 352
  SeqParamSet sps2;
  EXPECT_EQ(readSps(q, sps2), ErrFailed);
}

TEST(SeqParamSet, NoEssGivesFullWindow) {
  SpsParams p = highSps();
  p.profile_idc = 83;
  SeqParamSet sps;
  ASSERT_EQ(readSps(p, sps), ErrOk);
  EXPECT_TRUE(sps.nal_unit_extension_flag);
  EXPECT_EQ(sps.num_priority_entries, 0u);
  // With no spatial scalability signalled, the window is the whole 352 x 288 picture at position 0
  // with cropping off, and the chroma phase is 0.
  ResizeParameters rp;
  sps.fillResizeParameters(rp);
  EXPECT_EQ(rp.m_bCrop, 0);
  EXPECT_EQ(rp.m_iPosX, 0);
  EXPECT_EQ(rp.m_iOutWidth, 352);
  EXPECT_EQ(rp.m_iOutHeight, 288);
  EXPECT_EQ(rp.m_iChromaPhaseX, 0);
}

TEST(SeqParamSet, MaxDpbFrames) {
  struct Case {
    uint32_t profile, level, w, h;
    bool set3;
    uint32_t frames;
  };
  // MaxDpbMbs of the level table / frame size in macroblocks.
  const Case cases[] = {
      {100, 30, 22, 18, false, 8100 / 396},  // 20
      {100, 10, 11, 9, false, 396 / 99},
      {66, 11, 11, 9, true, 396 / 99},       // level 1b
      {100, 9, 11, 9, false, 396 / 99},      // level 1b
      {100, 11, 11, 9, true, 900 / 99},      // constraint_set3 means nothing in High
      {100, 51, 120, 68, false, 184320 / 8160},
      {100, 52, 120, 68, false, 184320 / 8160},
      {100, 25, 11, 9, false, 0},
      {100, 60, 11, 9, false, 0},
  };
  for (const Case& c : cases) {
    SeqParamSet sps;
    sps.profile_idc = c.profile;
    sps.level_idc = c.level;
    sps.constrained_set3_flag = c.set3;
    sps.pic_width_in_mbs = c.w;
    sps.frame_height_in_mbs = c.h;
    EXPECT_EQ(sps.maxDpbFrames(), c.frames) << c.level;
  }
}

TEST(PicParamSet, ShortPpsKeepsDefaults) {
  // Ids 255 and 31, 32 references, QP 0 and chroma offset -12 are the last values in range; the
  // rejection table below goes one further for the ids, the references and the negative offset.
  PpsParams p;
  p.pic_parameter_set_id = 255;
  p.seq_parameter_set_id = 31;
  p.entropy_coding_mode_flag = true;
  p.num_ref_idx_l0_active_minus1 = 31;
  p.num_ref_idx_l1_active_minus1 = 2;
  p.pic_init_qp_minus26 = -26;
  p.chroma_qp_index_offset = -12;
  PicParamSet pps;
  ASSERT_EQ(readPps(p, pps), ErrOk);
  EXPECT_EQ(pps.pic_parameter_set_id, 255u);
  EXPECT_EQ(pps.seq_parameter_set_id, 31u);
  EXPECT_TRUE(pps.entropy_coding_mode_flag);
  EXPECT_EQ(pps.num_ref_idx_l0_active, 32u);
  EXPECT_EQ(pps.num_ref_idx_l1_active, 3u);
  EXPECT_EQ(pps.pic_init_qp, 0u);
  EXPECT_EQ(pps.chroma_qp_index_offset, -12);
  EXPECT_TRUE(pps.deblocking_filter_parameters_present_flag);
  EXPECT_FALSE(pps.transform_8x8_mode_flag);
  EXPECT_FALSE(pps.pic_scaling_matrix_present_flag);
  // Absent, it equals chroma_qp_index_offset.
  EXPECT_EQ(pps.second_chroma_qp_index_offset, -12);
}

TEST(PicParamSet, ReadsHighProfileTail) {
  PpsParams p;
  p.hasExtension = true;
  p.transform_8x8_mode_flag = true;
  // The two offsets differ, so a parser that copied the first into the second, as it must when the
  // tail is absent, would be caught.
  p.chroma_qp_index_offset = 2;
  p.second_chroma_qp_index_offset = -3;
  PicParamSet pps;
  ASSERT_EQ(readPps(p, pps), ErrOk);
  EXPECT_TRUE(pps.transform_8x8_mode_flag);
  EXPECT_EQ(pps.chroma_qp_index_offset, 2);
  EXPECT_EQ(pps.second_chroma_qp_index_offset, -3);
}

TEST(PicParamSet, RejectsUnsupportedAndOutOfRangeValues) {
  using Mod = std::function<void(PpsParams&)>;
  // The base here is a default PpsParams. For the QP case, 26 + 26 = 52 is one above the 8-bit
  // maximum of 51.
  const std::vector<std::pair<const char*, Mod>> cases = {
      {"pps id 256", [](PpsParams& p) { p.pic_parameter_set_id = 256; }},
      {"sps id 32", [](PpsParams& p) { p.seq_parameter_set_id = 32; }},
      {"slice groups", [](PpsParams& p) { p.num_slice_groups_minus1 = 1; }},
      {"33 l0 refs", [](PpsParams& p) { p.num_ref_idx_l0_active_minus1 = 32; }},
      {"33 l1 refs", [](PpsParams& p) { p.num_ref_idx_l1_active_minus1 = 32; }},
      {"weighted pred", [](PpsParams& p) { p.weighted_pred_flag = true; }},
      {"weighted bipred", [](PpsParams& p) { p.weighted_bipred_idc = 1; }},
      {"qp 52", [](PpsParams& p) { p.pic_init_qp_minus26 = 26; }},
      {"chroma offset 13", [](PpsParams& p) { p.chroma_qp_index_offset = 13; }},
      {"chroma offset -13", [](PpsParams& p) { p.chroma_qp_index_offset = -13; }},
      {"redundant pictures", [](PpsParams& p) { p.redundant_pic_cnt_present_flag = true; }},
      {"second offset 13", [](PpsParams& p) {
         // The second offset belongs to the optional tail, so the tail must be switched on for the
         // bad value to be sent.
         p.hasExtension = true;
         p.second_chroma_qp_index_offset = 13;
       }},
  };
  for (const auto& c : cases) {
    PpsParams p;
    c.second(p);
    PicParamSet pps;
    EXPECT_EQ(readPps(p, pps), ErrFailed) << c.first;
  }
}

TEST(ParamSetStore, ReplacedSetStaysAliveWhileHeld) {
  ParamSetStore store;
  auto first = std::make_shared<SeqParamSet>();
  first->seq_parameter_set_id = 4;
  first->level_idc = 10;
  ASSERT_EQ(store.storeSps(first), ErrOk);
  std::shared_ptr<const SeqParamSet> held;
  ASSERT_EQ(store.getSps(4, held), ErrOk);
  EXPECT_EQ(store.lastSpsId(), 4);
  // Drops the test's own reference, leaving the store and held as owners. Otherwise the weak
  // pointer below could not expire.
  first.reset();

  auto second = std::make_shared<SeqParamSet>();
  second->seq_parameter_set_id = 4;
  second->level_idc = 20;
  ASSERT_EQ(store.storeSps(second), ErrOk);
  // Replacing id 4 must not alter the set a user still holds: held keeps level 10 while a new
  // lookup gives level 20.
  EXPECT_EQ(held->level_idc, 10u);
  std::weak_ptr<const SeqParamSet> weak = held;
  held.reset();
  EXPECT_TRUE(weak.expired());  // the store no longer owns the replaced set
  std::shared_ptr<const SeqParamSet> now;
  ASSERT_EQ(store.getSps(4, now), ErrOk);
  EXPECT_EQ(now->level_idc, 20u);
}

TEST(ParamSetStore, RejectsBadIdsAndMissingSets) {
  ParamSetStore store;
  std::shared_ptr<const SeqParamSet> sps;
  std::shared_ptr<const PicParamSet> pps;
  EXPECT_EQ(store.storeSps(nullptr), ErrFailed);
  // A new SeqParamSet carries an id far out of range, so a set that was never parsed cannot enter
  // the store.
  EXPECT_EQ(store.storeSps(std::make_shared<SeqParamSet>()), ErrFailed);  // id all ones
  auto p = std::make_shared<PicParamSet>();
  p->pic_parameter_set_id = 256;
  EXPECT_EQ(store.storePps(p), ErrFailed);
  p->pic_parameter_set_id = 255;
  EXPECT_EQ(store.storePps(p), ErrOk);
  EXPECT_EQ(store.getPps(255, pps), ErrOk);
  // An id out of range (256) and a valid id with nothing stored (0) give the same error, so
  // callers cannot tell them apart by the result.
  EXPECT_EQ(store.getPps(256, pps), ErrFailed);
  EXPECT_EQ(store.getPps(0, pps), ErrFailed);
  EXPECT_EQ(store.getSps(32, sps), ErrFailed);
  // The refused id 256 and the failed lookups leave the last stored id alone.
  EXPECT_EQ(store.lastPpsId(), 255);
  store.clear();
  EXPECT_EQ(store.getPps(255, pps), ErrFailed);
}
