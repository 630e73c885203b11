/*
 * Checks the parsing of SEI messages into a list of typed objects. Builders produce each payload,
 * buildSeiRbsp wraps the messages into one RBSP, and readSeiMessages reads them back through
 * RbspReader. Good input must give one object per message in the order written, including types
 * the parser does not interpret, and wrong counts or sizes must end in ErrFailed.
 */
#include <gtest/gtest.h>

#include "RbspReader.h"
#include "support/NalBuilders.h"
#include "syntax/SeiMessage.h"

using namespace h264;
using rvtest::Bytes;

namespace {

Result readAll(const std::vector<rvtest::SeiMessage>& msgs, SeiMessageList& list) {
  rvtest::RbspReader r(rvtest::buildSeiRbsp(msgs));
  return readSeiMessages(&r, list);
}

// Wraps arbitrary payload bytes under any type, for messages without a builder and for malformed
// ones.
rvtest::SeiMessage raw(uint32_t type, Bytes payload) { return {type, std::move(payload)}; }

}  // namespace

TEST(Sei, ReadsKnownMessagesAndSkipsOthers) {
  rvtest::SubSeqSeiParams sub;
  sub.sub_seq_layer_num = 3;
  sub.sub_seq_layer_id = 4;
  sub.last_pic_flag = true;
  sub.sub_seq_frame_num_flag = true;
  sub.sub_seq_frame_num = 17;
  // A reserved payload whose bytes would read as another message header if not skipped.
  const std::vector<rvtest::SeiMessage> msgs = {
      raw(5, {0x0a, 0x01, 0xff, 0x00}),
      rvtest::buildSubSeqSei(sub),
      raw(540, {0x16, 0x00}),
      rvtest::buildDeadSubstreamSei(5, 1000),
      rvtest::buildSubPicLayerSei(12),
      rvtest::buildQualityLevelSei(2, {{7, 300}, {9, 0}}),
      rvtest::buildQualityLevelSei(1, {}),
  };
  SeiMessageList list;
  ASSERT_EQ(readAll(msgs, list), ErrOk);
  // Later checks index the list and cast by position, so the count must be right before they run.
  ASSERT_EQ(list.size(), msgs.size());
  // Type 5 is not interpreted: it comes back as a reserved message with type 26, and only its size
  // of 4 bytes is checked.
  EXPECT_EQ(list[0]->payloadType(), 26u);
  EXPECT_EQ(static_cast<ReservedSEI&>(*list[0]).payload_size, 4u);
  auto& s = static_cast<SubSeqSEI&>(*list[1]);
  EXPECT_EQ(s.sub_seq_layer_num, 3u);
  EXPECT_EQ(s.sub_seq_layer_id, 4u);
  EXPECT_TRUE(s.last_pic_flag);
  EXPECT_FALSE(s.first_ref_pic_flag);
  EXPECT_EQ(s.sub_seq_frame_num, 17u);
  // Types above 255 are sent in several bytes: 540 is 255 + 255 + 30. Losing one of these bytes
  // would shift all messages after it.
  EXPECT_EQ(list[2]->payloadType(), 26u);
  auto& d = static_cast<DeadSubstreamSEI&>(*list[3]);
  EXPECT_EQ(d.DependencyId, 5u);
  EXPECT_EQ(d.DeltaBytesDeadSubstream, 1000u);
  EXPECT_EQ(static_cast<SubPicScalableLayerSEI&>(*list[4]).layer_id, 12u);
  auto& q = static_cast<QualityLevelSEI&>(*list[5]);
  EXPECT_EQ(q.DependencyId, 2u);
  // Stops before the arrays are read if the number of levels is wrong. The second quality message
  // covers the case of no levels at all.
  ASSERT_EQ(q.NumLevels, 2u);
  EXPECT_EQ(q.QualityLevel[0], 7u);
  EXPECT_EQ(q.DeltaBytesRateOfLevel[0], 300u);
  EXPECT_EQ(q.QualityLevel[1], 9u);
  EXPECT_EQ(static_cast<QualityLevelSEI&>(*list[6]).NumLevels, 0u);
}

TEST(Sei, EmptyUnitHasNoMessages) {
  // 0x80 is just the stop bit and its padding, so there is no message to read. That counts as
  // success, while a null reader is an error.
  rvtest::RbspReader r({0x80});
  SeiMessageList list;
  EXPECT_EQ(readSeiMessages(&r, list), ErrOk);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(readSeiMessages(nullptr, list), ErrFailed);
}

TEST(Sei, ScalableLayers) {
  // Layer a sends few optional groups and layer b most of them, so the parser must follow the
  // presence flags of each layer separately; a group read or skipped wrongly in a would misplace
  // all of b.
  rvtest::ScalableSeiLayer a;
  a.layer_id = 3;
  a.sub_region_layer_flag = true;
  a.base_region_layer_id = 9;
  a.init_parameter_sets_info_present_flag = true;
  a.init_seq_parameter_set_id_delta = {2};
  a.init_pic_parameter_set_id_delta = {1, 4};
  rvtest::ScalableSeiLayer b;
  b.layer_id = 200;
  b.profile_level_info_present_flag = true;
  b.layer_profile_idc = 83;
  b.layer_constraint_set_flags = {false, true, false, true};
  b.layer_level_idc = 30;
  b.decoding_dependency_info_present_flag = true;
  b.temporal_level = 5;
  b.dependency_level = 6;
  b.quality_level = 3;
  b.bitrate_info_present_flag = true;
  b.avg_bitrate = 1234;
  b.max_bitrate = 65535;
  b.frm_rate_info_present_flag = true;
  b.constant_frm_bitrate_idc = 2;
  b.avg_frm_rate = 7680;
  b.frm_size_info_present_flag = true;
  b.frm_width_in_mbs_minus1 = 21;
  b.frm_height_in_mbs_minus1 = 17;
  b.sub_region_layer_flag = true;
  b.dynamic_rect_flag = true;
  b.horizontal_offset = 16;
  b.vertical_offset = 32;
  b.region_width = 176;
  b.region_height = 144;
  b.layer_dependency_info_present_flag = true;
  b.directly_dependent_layers_id_delta = {1, 2, 3};
  SeiMessageList list;
  ASSERT_EQ(readAll({rvtest::buildScalableSei({a, b})}, list), ErrOk);
  ASSERT_EQ(list.size(), 1u);
  auto& s = static_cast<ScalableSEI&>(*list[0]);
  // Guards the two index accesses below; the field holds the layer count minus one, so two layers
  // give 1.
  ASSERT_EQ(s.num_layers_minus1, 1u);
  const auto& la = s.layers[0];
  EXPECT_EQ(la.layer_id, 3u);
  EXPECT_EQ(la.base_region_layer_id, 9u);
  // Layer a has a sub-region but no dynamic rectangle, so it sends a base region layer id and the
  // flag must read as false.
  EXPECT_FALSE(la.dynamic_rect_flag);
  EXPECT_EQ(la.init_seq_parameter_set_id_delta, (std::vector<uint32_t>{2}));
  EXPECT_EQ(la.init_pic_parameter_set_id_delta, (std::vector<uint32_t>{1, 4}));
  const auto& lb = s.layers[1];
  EXPECT_EQ(lb.layer_id, 200u);
  EXPECT_EQ(lb.layer_profile_idc, 83u);
  // The four constraint flags are separate fields; the mixed pattern 0101 would expose a reversed
  // order.
  EXPECT_TRUE(lb.layer_constraint_set1_flag && lb.layer_constraint_set3_flag && !lb.layer_constraint_set0_flag);
  EXPECT_EQ(lb.layer_level_idc, 30u);
  EXPECT_EQ(lb.temporal_level, 5u);
  EXPECT_EQ(lb.dependency_level, 6u);
  EXPECT_EQ(lb.quality_level, 3u);
  EXPECT_EQ(lb.avg_bitrate, 1234u);
  EXPECT_EQ(lb.max_bitrate, 65535u);
  EXPECT_EQ(lb.constant_frm_bitrate_idc, 2u);
  EXPECT_EQ(lb.avg_frm_rate, 7680u);
  EXPECT_EQ(lb.frm_width_in_mbs_minus1, 21u);
  EXPECT_EQ(lb.frm_height_in_mbs_minus1, 17u);
  EXPECT_EQ(lb.region_height, 144u);
  EXPECT_EQ(lb.vertical_offset, 32u);
  EXPECT_EQ(lb.directly_dependent_layers_id_delta, (std::vector<uint32_t>{1, 2, 3}));
}

TEST(Sei, PayloadBoundsAreEnforced) {
  // A dependent-layer count far beyond what a 4-byte payload can carry.
  rvtest::BitWriter w;
  // A single layer: num_layers_minus1 is 0, then come an 8-bit layer id and ten presence flags.
  w.ue(0);
  w.u(1, 8);
  w.u(0x2, 10);  // layer_dependency_info_present_flag only
  // The count alone takes 33 bits and no entries follow it, so the parser must fail instead of
  // reading or reserving entries on the strength of the count.
  w.ue(100000);
  const Bytes counted = rvtest::finishSeiPayload(w);
  SeiMessageList list;
  EXPECT_EQ(readAll({raw(22, counted)}, list), ErrFailed);

  // num_layers_minus1 of 256.
  rvtest::BitWriter v;
  // This announces 257 layers and supplies none.
  v.ue(256);
  list.clear();
  EXPECT_EQ(readAll({raw(22, rvtest::finishSeiPayload(v))}, list), ErrFailed);

  // A sub-sequence message whose payload size is one byte short of its fields.
  rvtest::SubSeqSeiParams sub;
  // 1000 needs a 19-bit Exp-Golomb code, which makes the fields long enough to run over when the
  // last byte goes.
  sub.sub_seq_layer_num = 1000;
  sub.sub_seq_frame_num_flag = true;
  sub.sub_seq_frame_num = 1000;
  rvtest::SeiMessage m = rvtest::buildSubSeqSei(sub);
  m.payload.pop_back();
  list.clear();
  // The second message puts more bytes behind the shortened payload. A parser that checked only
  // the end of the whole unit could read on into them, so the failure has to come from the
  // payload's own size.
  EXPECT_EQ(readAll({m, raw(5, {1, 2})}, list), ErrFailed);
}
