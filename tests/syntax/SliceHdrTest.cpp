/*
 * Checks that SliceHdr recovers slice header fields from a bit stream, refuses values outside its
 * limits, and detects where a new picture or frame starts. The parsing tests take the settings
 * from avc() or scalable(), change a few fields and hand them to parse(), which encodes SPS, PPS
 * and slice header with the test writer and decodes them with the code under test. One Stream
 * feeds both sides, so the writer's field widths and optional fields match the parameter sets the
 * reader sees. The last two tests skip the bit stream and construct SliceHdr directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "RbspReader.h"
#include "support/NalBuilders.h"
#include "syntax/SliceHdr.h"

using namespace h264;
using rvtest::PpsParams;
using rvtest::SliceHeaderParams;
using rvtest::SpsParams;

namespace {

// Settings that decide how a slice header is laid out in bits. The defaults describe a non-IDR
// slice (type 1) of a reference picture; nal_ref_idc has to be nonzero for the header to carry
// reference marking commands, which several tests count.
struct Stream {
  SpsParams sps;
  PpsParams pps;
  uint32_t nalType = 1;
  uint32_t nalRefIdc = 2;
  uint32_t dependencyId = 0;
};

// The picture is 11 macroblocks wide and 9 map units high, so a progressive frame has 99
// macroblocks and valid addresses run from 0 to 98. The boundary cases below are built on these
// numbers.
Stream avc() {
  Stream s;
  s.sps.profile_idc = 100;
  s.sps.pic_width_in_mbs_minus1 = 10;
  s.sps.pic_height_in_map_units_minus1 = 8;
  // Makes frame_num 5 bits wide; the next line makes pic_order_cnt_lsb 7 bits wide, so test values
  // must stay below 32 and 128.
  s.sps.log2_max_frame_num_minus4 = 1;
  s.sps.log2_max_pic_order_cnt_lsb_minus4 = 3;
  s.pps.num_ref_idx_l0_active_minus1 = 2;
  s.pps.num_ref_idx_l1_active_minus1 = 0;
  return s;
}

// Keeps the picture size and field widths of avc(). Dependency layer 2 leaves layers 0 and 1 as
// possible base layers, which the base_id_plus1 cases depend on.
Stream scalable() {
  Stream s = avc();
  s.sps.profile_idc = 83;
  s.nalType = 20;
  s.dependencyId = 2;
  return s;
}

// Builds the header with the test writer and reads it back the way the slice reader does.
Result parse(const Stream& s, const SliceHeaderParams& sh, std::unique_ptr<SliceHdr>& out) {
  // Both parameter sets go through their own writer and reader as well, so derived members are
  // filled by read() and not by the test.
  auto sps = std::make_shared<SeqParamSet>();
  auto pps = std::make_shared<PicParamSet>();
  {
    rvtest::RbspReader r(rvtest::buildSpsRbsp(s.sps));
    // Parameter set errors are reported with EXPECT because ASSERT needs a function returning
    // void. They do not become the return value, which is left to the slice header steps.
    EXPECT_EQ(sps->read(r, 7), ErrOk);
    rvtest::RbspReader q(rvtest::buildPpsRbsp(s.pps));
    EXPECT_EQ(pps->read(q, 8), ErrOk);
  }
  rvtest::BitWriter w;
  rvtest::writeSliceHeader(w, sh, s.sps, s.pps, s.nalType, s.nalRefIdc);
  // A known byte right behind the header shows whether the reader stopped at the correct bit. If
  // it stopped one bit early, the 8-bit read below would give 0x2A or 0xAA instead of 0x55.
  w.u(0x55, 8);  // slice data follows
  w.trailingBits();
  rvtest::RbspReader r(w.bytes());
  SliceHeaderStart start;
  // The slice address and type are read before a SliceHdr exists, and are then copied into it
  // together with the NAL values. readSliceHeader() continues from the same reader position, so
  // these steps cannot be reordered.
  RV_CHECK(readSliceHeaderStart(r, s.nalType, start));
  RV_CHECK(SliceHdr::create(sps, pps, out));
  // The NAL type, reference idc and dependency id are not part of the slice header bits, so they
  // have to be set before readSliceHeader() is called.
  out->nal_unit_type = s.nalType;
  out->nal_ref_idc = s.nalRefIdc;
  out->dependency_id = s.dependencyId;
  out->first_mb_in_slice = start.first_mb_in_slice;
  out->slice_type = start.slice_type;
  RV_CHECK(out->readSliceHeader(r));
  uint32_t next = 0;
  EXPECT_EQ(r.readCode(next, 8, ""), ErrOk);
  EXPECT_EQ(next, 0x55u) << "header length";
  return ErrOk;
}

// For tests that need just the result code; the parsed header is discarded.
Result parseResult(const Stream& s, const SliceHeaderParams& sh) {
  std::unique_ptr<SliceHdr> h;
  return parse(s, sh, h);
}

}  // namespace

TEST(SliceHdr, AvcBSliceWithReorderingMarkingAndCabac) {
  Stream s = avc();
  s.pps.entropy_coding_mode_flag = true;
  s.pps.pic_order_present_flag = true;
  SliceHeaderParams p;
  p.first_mb_in_slice = 33;
  p.slice_type = 6;  // B, all slices of the picture
  // Types 5 to 9 repeat 0 to 4, so 6 must come back as 6 - 5 = 1, the B type.
  p.frame_num = 5;
  p.pic_order_cnt_lsb = 77;
  p.delta_pic_order_cnt_bottom = -1;
  p.direct_spatial_mv_pred_flag = false;
  p.num_ref_idx_active_override_flag = true;
  p.num_ref_idx_l0_active_minus1 = 1;
  p.num_ref_idx_l1_active_minus1 = 3;
  p.reorder[0].flag = true;
  // Each pair is an idc and its value. The writer adds the end marker, idc 3, and the reader
  // stores it too, so two commands give a count of 3.
  p.reorder[0].commands = {{0, 4}, {2, 1}};
  p.reorder[1].flag = true;
  p.reorder[1].commands = {{1, 0}};
  p.adaptive_ref_pic_marking_mode_flag = true;
  // Operation, first parameter, second parameter. Operation 3 uses both parameters, 5 uses none
  // and 6 uses one. With the closing operation 0 the reader holds five entries.
  p.mmco = {{1, 3, 0}, {3, 2, 1}, {5, 0, 0}, {6, 9, 0}};
  p.cabac_init_idc = 2;
  p.slice_qp_delta = -4;
  p.disable_deblocking_filter_idc = 2;
  p.slice_alpha_c0_offset_div2 = 6;
  p.slice_beta_offset_div2 = -6;
  std::unique_ptr<SliceHdr> h;
  ASSERT_EQ(parse(s, p, h), ErrOk);
  EXPECT_EQ(h->first_mb_in_slice, 33u);
  EXPECT_EQ(h->slice_type, uint32_t{kSliceB});
  EXPECT_EQ(h->frame_num, 5u);
  EXPECT_EQ(h->pic_order_cnt_lsb, 77u);
  EXPECT_EQ(h->delta_pic_order_cnt_bottom, -1);
  EXPECT_FALSE(h->direct_spatial_mv_pred_flag);
  EXPECT_EQ(h->num_ref_idx_l0_active, 2u);
  EXPECT_EQ(h->num_ref_idx_l1_active, 4u);
  ASSERT_EQ(h->reordering[0].count, 3u);
  EXPECT_EQ(h->reordering[0].commands[0].remapping_of_pic_nums_idc, 0u);
  EXPECT_EQ(h->reordering[0].commands[0].value, 4u);
  EXPECT_EQ(h->reordering[0].commands[1].remapping_of_pic_nums_idc, 2u);
  EXPECT_EQ(h->reordering[0].commands[1].value, 1u);
  EXPECT_EQ(h->reordering[0].commands[2].remapping_of_pic_nums_idc, 3u);
  ASSERT_EQ(h->reordering[1].count, 2u);
  EXPECT_EQ(h->reordering[1].commands[0].remapping_of_pic_nums_idc, 1u);
  ASSERT_EQ(h->num_mmco, 5u);
  EXPECT_EQ(h->mmco[1].memory_management_control_operation, 3u);
  EXPECT_EQ(h->mmco[1].param1, 2u);
  EXPECT_EQ(h->mmco[1].param2, 1u);
  EXPECT_EQ(h->mmco[3].param1, 9u);
  EXPECT_EQ(h->mmco[4].memory_management_control_operation, 0u);
  EXPECT_EQ(h->cabac_init_idc, 2u);
  // The slice QP is the PPS starting value of 26 plus the delta: 26 - 4 = 22.
  EXPECT_EQ(h->sliceQp(), 22);
  EXPECT_EQ(h->disable_deblocking_filter_idc, 2u);
  // The stream carries half of each filter offset, so 6 is read back as 12 and -6 as -12. Both are
  // the extremes that are accepted; 7 and -7 appear among the failures.
  EXPECT_EQ(h->slice_alpha_c0_offset, 12);
  EXPECT_EQ(h->slice_beta_offset, -12);
  EXPECT_EQ(h->pictureStructure(), kFrame);
}

TEST(SliceHdr, AvcSliceType7IsIntra) {
  Stream s = avc();
  s.pps.entropy_coding_mode_flag = true;
  SliceHeaderParams p;
  p.slice_type = 7;
  p.adaptive_ref_pic_marking_mode_flag = true;
  p.mmco = {{5, 0, 0}};
  std::unique_ptr<SliceHdr> h;
  ASSERT_EQ(parse(s, p, h), ErrOk);
  EXPECT_EQ(h->slice_type, uint32_t{kSliceI});
  EXPECT_EQ(h->num_mmco, 2u);
  EXPECT_EQ(h->num_ref_idx_l0_active, 3u);  // from the PPS
}

TEST(SliceHdr, AvcIdrFieldWithPocType1) {
  Stream s = avc();
  s.nalType = 5;
  // Allowing fields makes the 9 map units count as 18 macroblock rows per frame, so one field is
  // 11 x 9 = 99 macroblocks.
  s.sps.frame_mbs_only_flag = false;
  s.sps.pic_order_cnt_type = 1;
  // A single entry gives the picture order count cycle a length of one.
  s.sps.offset_for_ref_frame = {2};
  s.pps.pic_order_present_flag = true;
  SliceHeaderParams p;
  p.slice_type = 2;
  p.field_pic_flag = true;
  p.bottom_field_flag = true;
  p.idr_pic_id = 9;
  p.delta_pic_order_cnt = {-5, 3};  // [1] is absent for a field
  p.no_output_of_prior_pics_flag = false;
  p.first_mb_in_slice = 11 * 9 - 1;  // last macroblock of a field
  std::unique_ptr<SliceHdr> h;
  ASSERT_EQ(parse(s, p, h), ErrOk);
  EXPECT_TRUE(h->field_pic_flag);
  EXPECT_TRUE(h->bottom_field_flag);
  EXPECT_EQ(h->pictureStructure(), kBottomField);
  EXPECT_EQ(h->idr_pic_id, 9u);
  EXPECT_EQ(h->delta_pic_order_cnt[0], -5);
  // The second delta belongs to frames only. The 3 set above is never written, so the member has
  // to keep its zero.
  EXPECT_EQ(h->delta_pic_order_cnt[1], 0);
  EXPECT_FALSE(h->no_output_of_prior_pics_flag);
  EXPECT_TRUE(h->isIdr());
}

// Each case changes one aspect of a header built on avc() and states the exact error code. Values
// outside their range give ErrFailed, while a bad or overlong command list gives ErrInvalidValue.
TEST(SliceHdr, AvcFailures) {
  using Mod = std::function<void(Stream&, SliceHeaderParams&)>;
  struct Case {
    const char* name;
    Mod mod;
    Result expected;
  };
  // Several entries sit just past a limit: address 99 follows the last valid 98, and QP deltas of
  // 26 and -27 lead to 52 and -1 around the range 0 to 51. Type 9 is 4 after subtracting 5, which
  // is SI.
  const Case cases[] = {
      {"SP slice", [](Stream&, SliceHeaderParams& p) { p.slice_type = 3; }, ErrFailed},
      {"SI slice", [](Stream&, SliceHeaderParams& p) { p.slice_type = 9; }, ErrFailed},
      {"slice type 10", [](Stream&, SliceHeaderParams& p) { p.slice_type = 10; }, ErrFailed},
      {"IDR frame_num 3", [](Stream& s, SliceHeaderParams& p) { s.nalType = 5; p.frame_num = 3; }, ErrFailed},
      {"long-term IDR", [](Stream& s, SliceHeaderParams& p) { s.nalType = 5; p.long_term_reference_flag = true; },
       ErrFailed},
      {"first mb outside picture", [](Stream&, SliceHeaderParams& p) { p.first_mb_in_slice = 99; }, ErrFailed},
      {"first mb outside field",
       [](Stream& s, SliceHeaderParams& p) {
         // The whole frame now has 198 macroblocks, so address 99 would fit a frame. It is refused
         // because the slice belongs to a field, which ends at 98.
         s.sps.frame_mbs_only_flag = false;
         p.field_pic_flag = true;
         p.first_mb_in_slice = 11 * 9;
       },
       ErrFailed},
      {"qp 52", [](Stream&, SliceHeaderParams& p) { p.slice_qp_delta = 26; }, ErrFailed},
      {"qp -1", [](Stream&, SliceHeaderParams& p) { p.slice_qp_delta = -27; }, ErrFailed},
      {"alpha 7", [](Stream&, SliceHeaderParams& p) { p.slice_alpha_c0_offset_div2 = 7; }, ErrFailed},
      {"beta -7", [](Stream&, SliceHeaderParams& p) { p.slice_beta_offset_div2 = -7; }, ErrFailed},
      {"deblocking idc 3", [](Stream&, SliceHeaderParams& p) { p.disable_deblocking_filter_idc = 3; }, ErrFailed},
      {"override 33",
       [](Stream&, SliceHeaderParams& p) {
         p.slice_type = 0;
         p.num_ref_idx_active_override_flag = true;
         // The field stores the count minus one, so this asks for 33 references.
         p.num_ref_idx_l0_active_minus1 = 32;
       },
       ErrFailed},
      {"cabac_init_idc 3",
       [](Stream& s, SliceHeaderParams& p) {
         s.pps.entropy_coding_mode_flag = true;
         p.slice_type = 0;
         p.cabac_init_idc = 3;
       },
       ErrFailed},
      {"reordering beyond active count",
       [](Stream& s, SliceHeaderParams& p) {
         // One active reference leaves room for one command and the end marker; the second command
         // below is one too many.
         s.pps.num_ref_idx_l0_active_minus1 = 0;
         p.slice_type = 0;
         p.reorder[0].flag = true;
         p.reorder[0].commands = {{0, 5}, {1, 2}};
       },
       ErrInvalidValue},
      {"reordering idc 4",
       [](Stream&, SliceHeaderParams& p) {
         p.slice_type = 0;
         p.reorder[0].flag = true;
         p.reorder[0].commands = {{4, 0}};
       },
       ErrInvalidValue},
      {"mmco 7",
       [](Stream&, SliceHeaderParams& p) {
         p.adaptive_ref_pic_marking_mode_flag = true;
         p.mmco = {{7, 0, 0}};
       },
       ErrInvalidValue},
      {"33 mmco commands",
       [](Stream&, SliceHeaderParams& p) {
         p.adaptive_ref_pic_marking_mode_flag = true;
         // The writer's end marker makes this 33 entries, one above the 32 that
         // ReorderingFillsActiveCountPlusEnd shows to fit.
         p.mmco.assign(32, {5, 0, 0});
       },
       ErrInvalidValue},
  };
  for (const Case& c : cases) {
    // A fresh stream and header for each case keep one modification from leaking into the next.
    Stream s = avc();
    SliceHeaderParams p;
    c.mod(s, p);
    EXPECT_EQ(parseResult(s, p), c.expected) << c.name;
  }
}

// Counterpart of the two overlong list failures: here both lists are filled exactly to their
// limits and must still parse.
TEST(SliceHdr, ReorderingFillsActiveCountPlusEnd) {
  Stream s = avc();
  s.pps.num_ref_idx_l0_active_minus1 = 0;
  SliceHeaderParams p;
  p.slice_type = 0;
  p.reorder[0].flag = true;
  p.reorder[0].commands = {{0, 5}};
  std::unique_ptr<SliceHdr> h;
  ASSERT_EQ(parse(s, p, h), ErrOk);
  EXPECT_EQ(h->reordering[0].count, 2u);
  // 31 commands plus the end: the most that fits.
  p.adaptive_ref_pic_marking_mode_flag = true;
  p.mmco.assign(31, {1, 0, 0});
  // The reordering command is still set in p, so this header carries both full lists. The earlier
  // SliceHdr is replaced through the same pointer.
  ASSERT_EQ(parse(s, p, h), ErrOk);
  EXPECT_EQ(h->num_mmco, 32u);
}

TEST(SliceHdr, ScalableBSliceWithBaseLayerAndEss) {
  Stream s = scalable();
  s.sps.extended_spatial_scalability = 2;
  // Type 21 is the IDR form of the scalable slice unit, which is why idr_pic_id is present in the
  // header.
  s.nalType = 21;
  SliceHeaderParams p;
  p.slice_type = 0;  // B in scalable NAL units
  p.frame_num = 0;
  p.idr_pic_id = 4;
  p.pic_order_cnt_lsb = 6;
  p.direct_spatial_mv_pred_flag = false;
  // The value minus one packs layer and quality: 6 - 1 = 5 = 1 * 4 + 1, so layer 1 and quality
  // level 1. Layer 1 lies below the stream's layer 2, as required.
  p.base_id_plus1 = 6;
  p.adaptive_prediction_flag = true;
  p.reorder[1].flag = true;
  p.reorder[1].commands = {{0, 1}};
  p.base_chroma_phase_x_plus1 = 2;
  p.base_chroma_phase_y_plus1 = 0;
  // The order is left, top, right, bottom; four different values reveal any swap between them.
  p.scaled_base_offsets = {1, 2, 3, 4};
  std::unique_ptr<SliceHdr> h;
  ASSERT_EQ(parse(s, p, h), ErrOk);
  EXPECT_EQ(h->slice_type, uint32_t{kSliceB});
  EXPECT_EQ(h->idr_pic_id, 4u);
  EXPECT_EQ(h->pic_order_cnt_lsb, 6u);
  EXPECT_FALSE(h->direct_spatial_mv_pred_flag);
  EXPECT_EQ(h->base_layer_id, 1);
  EXPECT_EQ(h->base_quality_level, 1u);
  EXPECT_TRUE(h->adaptive_prediction_flag);
  EXPECT_EQ(h->reordering[1].count, 2u);
  EXPECT_EQ(h->BaseChromaPhaseXPlus1, 2u);
  EXPECT_EQ(h->BaseChromaPhaseYPlus1, 0u);
  EXPECT_EQ(h->ScaledBaseLeftOffset, 1);
  EXPECT_EQ(h->ScaledBaseTopOffset, 2);
  EXPECT_EQ(h->ScaledBaseRightOffset, 3);
  EXPECT_EQ(h->ScaledBaseBottomOffset, 4);
}

TEST(SliceHdr, ScalablePSliceWithoutBaseLayer) {
  Stream s = scalable();
  SliceHeaderParams p;
  p.slice_type = 1;  // P in scalable NAL units
  // Zero means no base layer, which is reported as layer -1.
  p.base_id_plus1 = 0;
  p.adaptive_prediction_flag = true;  // not written without a base layer
  std::unique_ptr<SliceHdr> h;
  ASSERT_EQ(parse(s, p, h), ErrOk);
  EXPECT_EQ(h->slice_type, uint32_t{kSliceP});
  EXPECT_EQ(h->base_layer_id, -1);
  EXPECT_FALSE(h->adaptive_prediction_flag);
  // The PPS default gives one list 1 reference, but a P slice has no list 1, so the count must be
  // cleared.
  EXPECT_EQ(h->num_ref_idx_l1_active, 0u);
}

// Type 3 is refused as SP in AVC units but selects a progressive refinement slice in scalable
// units.
TEST(SliceHdr, ProgressiveRefinementSlice) {
  Stream s = scalable();
  s.sps.extended_spatial_scalability = 2;  // not read for PR slices
  SliceHeaderParams p;
  p.slice_type = 3;
  p.first_mb_in_slice = 10;
  // Starting at 10, 89 macroblocks end exactly at the picture's 99. ScalableFailures uses 90 to
  // step over that edge.
  p.num_mbs_in_slice = 89;
  p.fgs_comp_sep = true;
  p.slice_qp_delta = 3;
  p.disable_deblocking_filter_idc = 1;
  p.base_layer_key_pic_flag = true;
  // The weight is a 5-bit field whose top code 31 stands for 32, while a small value such as 7 is
  // kept as it is.
  p.base_ref_weight_for_zero_base_block = 31;
  p.base_ref_weight_for_zero_base_coeff = 7;
  std::unique_ptr<SliceHdr> h;
  ASSERT_EQ(parse(s, p, h), ErrOk);
  EXPECT_EQ(h->slice_type, uint32_t{kSlicePR});
  EXPECT_EQ(h->num_mbs_in_slice, 89u);
  EXPECT_TRUE(h->fgs_comp_sep);
  EXPECT_EQ(h->slice_qp_delta, 3);
  EXPECT_EQ(h->disable_deblocking_filter_idc, 1u);
  EXPECT_TRUE(h->base_layer_key_pic_flag);
  EXPECT_EQ(h->base_ref_weight_for_zero_base_block, 32u);
  EXPECT_EQ(h->base_ref_weight_for_zero_base_coeff, 7u);
  EXPECT_EQ(h->base_layer_id, -1);

  // Without the key picture flag the weights are not taken from the stream: p still holds 31 and
  // 7, yet both must read as 32.
  p.base_layer_key_pic_flag = false;
  ASSERT_EQ(parse(s, p, h), ErrOk);
  EXPECT_EQ(h->base_ref_weight_for_zero_base_block, 32u);
  EXPECT_EQ(h->base_ref_weight_for_zero_base_coeff, 32u);
}

// The expected result is ErrFailed for every entry, so a case here is just a name and a
// modification. In the base layer case, 9 - 1 = 8 = 2 * 4 + 0 names layer 2, the slice's own
// layer.
TEST(SliceHdr, ScalableFailures) {
  using Mod = std::function<void(Stream&, SliceHeaderParams&)>;
  const std::vector<std::pair<const char*, Mod>> cases = {
      {"delta bottom", [](Stream&, SliceHeaderParams& p) { p.delta_pic_order_cnt_bottom = 1; }},
      {"base layer not below", [](Stream&, SliceHeaderParams& p) { p.base_id_plus1 = 9; }},  // layer 2
      {"PR beyond picture",
       [](Stream&, SliceHeaderParams& p) {
         p.slice_type = 3;
         p.first_mb_in_slice = 10;
         p.num_mbs_in_slice = 90;
       }},
      // A window may reach past the picture, but not be empty or absurdly far away.
      {"ESS window empty",
       [](Stream& s, SliceHeaderParams& p) {
         s.sps.extended_spatial_scalability = 2;
         // Window offsets count in steps of two luma samples, so a macroblock is 8 steps wide and
         // the picture 8 * 11 = 88. Left and right offsets of 44 each then leave a width of zero.
         const int32_t halfWidth = 8 * static_cast<int32_t>(s.sps.pic_width_in_mbs_minus1 + 1);
         p.scaled_base_offsets = {halfWidth / 2, 0, halfWidth - halfWidth / 2, 0};
       }},
      {"ESS window far away",
       [](Stream& s, SliceHeaderParams& p) {
         s.sps.extended_spatial_scalability = 2;
         p.scaled_base_offsets = {-(1 << 21), 0, 0, 0};
       }},
      {"slice type 4", [](Stream&, SliceHeaderParams& p) { p.slice_type = 4; }},
  };
  for (const auto& c : cases) {
    Stream s = scalable();
    SliceHeaderParams p;
    c.second(s, p);
    EXPECT_EQ(parseResult(s, p), ErrFailed) << c.first;
  }
}

TEST(SliceHdr, WindowReachingPastThePictureIsAccepted) {
  Stream s = scalable();
  s.sps.extended_spatial_scalability = 2;
  SliceHeaderParams p;
  // Negative offsets push an edge outwards. The width becomes 88 + 4 - 3 = 89 steps and the height
  // 72 + 2 + 1 = 75, so the window is larger than the picture but not empty.
  p.scaled_base_offsets = {-4, -2, 3, -1};
  EXPECT_EQ(parseResult(s, p), ErrOk);
}

TEST(SliceHdr, StartsNewPicture) {
  auto sps = std::make_shared<SeqParamSet>();
  // No SPS is parsed in this test, so the derived sizes are filled in by hand before a SliceHdr is
  // built from it.
  sps->pic_width_in_mbs = 4;
  sps->frame_height_in_mbs = 4;
  auto pps = std::make_shared<PicParamSet>();
  using Mod = std::function<void(SliceHdr&, SliceHdr&)>;  // (previous, current)
  struct Case {
    const char* name;
    Mod mod;
    // A new frame implies a new picture, but not the reverse: the second field of a frame is a new
    // picture inside the same frame.
    bool newPicture, newFrame;
  };
  const Case cases[] = {
      {"same picture", [](SliceHdr&, SliceHdr&) {}, false, false},
      {"frame_num", [](SliceHdr&, SliceHdr& c) { c.frame_num = 1; }, true, true},
      {"reference to non-reference", [](SliceHdr&, SliceHdr& c) { c.nal_ref_idc = 0; }, true, true},
      {"reference idc 1 vs 3", [](SliceHdr& p, SliceHdr&) { p.nal_ref_idc = 3; }, false, false},
      {"poc lsb", [](SliceHdr&, SliceHdr& c) { c.pic_order_cnt_lsb = 2; }, true, true},
      {"delta bottom", [](SliceHdr&, SliceHdr& c) { c.delta_pic_order_cnt_bottom = 2; }, true, true},
      {"pps id ignored", [](SliceHdr&, SliceHdr& c) { c.pic_parameter_set_id = 3; }, false, false},
      {"idr after non-idr", [](SliceHdr&, SliceHdr& c) { c.nal_unit_type = 5; }, true, true},
      {"idr pic id",
       [](SliceHdr& p, SliceHdr& c) {
         // Both slices must be IDR for this comparison; with one of them non-IDR the difference in
         // type alone would start a picture.
         p.nal_unit_type = c.nal_unit_type = 5;
         c.idr_pic_id = 1;
       },
       true, true},
      {"same idr picture", [](SliceHdr& p, SliceHdr& c) { p.nal_unit_type = c.nal_unit_type = 5; }, false, false},
      {"second field",
       [](SliceHdr& p, SliceHdr& c) {
         p.field_pic_flag = c.field_pic_flag = true;
         c.bottom_field_flag = true;
         // The fields of one frame may differ in picture order count, so this must not be taken as
         // a new frame.
         c.pic_order_cnt_lsb = 1;
       },
       true, false},
      {"second field same poc",
       [](SliceHdr& p, SliceHdr& c) {
         p.field_pic_flag = c.field_pic_flag = true;
         c.bottom_field_flag = true;
       },
       true, false},
      {"same field",
       [](SliceHdr& p, SliceHdr& c) {
         p.field_pic_flag = c.field_pic_flag = true;
         // Equal parity means both slices belong to the same field; the second field cases differ
         // from this one in parity.
         p.bottom_field_flag = c.bottom_field_flag = true;
       },
       false, false},
      {"field after frame", [](SliceHdr&, SliceHdr& c) { c.field_pic_flag = true; }, true, true},
  };
  for (const Case& t : cases) {
    SliceHdr prev(sps, pps), cur(sps, pps);
    // Both headers start out identical, so the outcome comes from the one change made by the case.
    // Nonzero nal_ref_idc makes both reference slices.
    prev.nal_unit_type = cur.nal_unit_type = 1;
    prev.nal_ref_idc = cur.nal_ref_idc = 1;
    t.mod(prev, cur);
    bool newPicture = false, newFrame = false;
    cur.startsNewPicture(&prev, newPicture, newFrame);
    EXPECT_EQ(newPicture, t.newPicture) << t.name;
    EXPECT_EQ(newFrame, t.newFrame) << t.name;
  }
  SliceHdr only(sps, pps);
  bool newPicture = false, newFrame = false;
  // With no previous slice, the first slice starts both a picture and a frame.
  only.startsNewPicture(nullptr, newPicture, newFrame);
  EXPECT_TRUE(newPicture && newFrame);
}

TEST(SliceHdr, KeepsReplacedParameterSetsAlive) {
  auto sps = std::make_shared<SeqParamSet>();
  auto pps = std::make_shared<PicParamSet>();
  pps->pic_parameter_set_id = 7;
  pps->num_ref_idx_l0_active = 5;
  // A weak pointer observes the PPS without keeping it alive, so it expires unless the header
  // holds a share of its own.
  std::weak_ptr<PicParamSet> weak = pps;
  SliceHdr h(sps, pps);
  // Dropping the test's pointers leaves the header as the owner, as when a new parameter set takes
  // the place of one still in use.
  sps.reset();
  pps.reset();
  EXPECT_FALSE(weak.expired());
  EXPECT_EQ(h.pps().pic_parameter_set_id, 7u);
  // The constructor copies the id and the default reference count from the PPS, so both are valid
  // before any header is read.
  EXPECT_EQ(h.pic_parameter_set_id, 7u);
  EXPECT_EQ(h.num_ref_idx_l0_active, 5u);
  std::unique_ptr<SliceHdr> out;
  // A missing SPS is reported as an error by create() instead of producing a header.
  EXPECT_EQ(SliceHdr::create(nullptr, std::make_shared<PicParamSet>(), out), ErrFailed);
}
