// Rebuilds every SPS, PPS and slice header of the committed streams from the ffmpeg header dump
// with the builders and compares the result with the bits the encoder wrote.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/BitWriter.h"
#include "support/NalBuilders.h"
#include "support/SliceParseDriver.h"

using namespace rvtest;

namespace {

// Root of the test data, set by the build; the tests append subdirectories with a leading slash.
const std::string kData = RAVELIN_TEST_DATA;

// One header from the dump: its title and its elements in stream order. Repeated elements are
// kept, since lists and command sequences are rebuilt from them.
struct Block {
  std::string kind;
  std::vector<std::pair<std::string, long long>> elems;  // names without their subscripts
  // Returns the first match, so repeated elements need a loop over elems instead. An element that
  // was not in the stream is not in the dump either and gives def.
  long long get(const std::string& name, long long def = 0) const {
    for (const auto& e : elems)
      if (e.first == name)
        return e.second;
    return def;
  }
  bool has(const std::string& name) const {
    for (const auto& e : elems)
      if (e.first == name)
        return true;
    return false;
  }
};

// A line without an equals sign opens a block and the name=value lines after it fill that block. A
// file that cannot be opened yields no blocks, which checkStream() reports.
std::vector<Block> readDump(const std::string& path) {
  std::vector<Block> blocks;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      blocks.push_back({line, {}});
      continue;
    }
    std::string name = line.substr(0, eq);
    // Cuts a subscript, so offset_for_ref_frame[2] becomes offset_for_ref_frame. Without a
    // bracket, find() returns npos and the whole name is kept.
    name = name.substr(0, name.find('['));
    // Values ahead of the first title have no block to belong to and are dropped.
    if (!blocks.empty())
      blocks.back().elems.emplace_back(name, std::stoll(line.substr(eq + 1)));
  }
  return blocks;
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Scaling lists as raw deltas: a present flag opens the next list, delta_scale lines follow it.
void readScalingLists(const Block& b, const std::string& flagName, std::array<ScalingListParams, 8>& lists) {
  // No list is open before the first present flag.
  int current = -1;
  for (const auto& e : b.elems) {
    if (e.first == flagName) {
      // The index advances for a flag of 0 too, because an absent list still occupies its place in
      // the order.
      ++current;
      lists[size_t(current)].present = e.second != 0;
    } else if (e.first == "delta_scale" && current >= 0) {
      lists[size_t(current)].deltas.push_back(int(e.second));
    }
  }
}

// Translates dump names into builder fields; some differ, such as max_num_ref_frames for
// num_ref_frames. Elements the stream left out fall back to zero unless a default is given.
SpsParams spsFrom(const Block& b) {
  SpsParams s;
  s.profile_idc = uint32_t(b.get("profile_idc"));
  for (int i = 0; i < 4; ++i)
    s.constrained_set_flags[size_t(i)] = b.get("constraint_set" + std::to_string(i) + "_flag") != 0;
  // The builder treats the four bits after the first constraint flags as one number, while the
  // dump splits them. With both flags set and the last two bits zero, the result is 8 + 4 = 12.
  s.reserved_zero_4bits = uint32_t(b.get("constraint_set4_flag") << 3 | b.get("constraint_set5_flag") << 2 |
                                   b.get("reserved_zero_2bits"));
  s.level_idc = uint32_t(b.get("level_idc"));
  s.seq_parameter_set_id = uint32_t(b.get("seq_parameter_set_id"));
  // Profiles that do not code this element imply 4:2:0, which is 1, so zero would be the wrong
  // default.
  s.chroma_format_idc = uint32_t(b.get("chroma_format_idc", 1));
  s.bit_depth_luma_minus8 = uint32_t(b.get("bit_depth_luma_minus8"));
  s.bit_depth_chroma_minus8 = uint32_t(b.get("bit_depth_chroma_minus8"));
  s.qpprime_y_zero_transform_bypass_flag = b.get("qpprime_y_zero_transform_bypass_flag") != 0;
  s.seq_scaling_matrix_present_flag = b.get("seq_scaling_matrix_present_flag") != 0;
  readScalingLists(b, "seq_scaling_list_present_flag", s.scalingLists);
  s.log2_max_frame_num_minus4 = uint32_t(b.get("log2_max_frame_num_minus4"));
  s.pic_order_cnt_type = uint32_t(b.get("pic_order_cnt_type"));
  s.log2_max_pic_order_cnt_lsb_minus4 = uint32_t(b.get("log2_max_pic_order_cnt_lsb_minus4"));
  s.delta_pic_order_always_zero_flag = b.get("delta_pic_order_always_zero_flag") != 0;
  s.offset_for_non_ref_pic = int32_t(b.get("offset_for_non_ref_pic"));
  s.offset_for_top_to_bottom_field = int32_t(b.get("offset_for_top_to_bottom_field"));
  // get() would return just the first offset, so all of them are collected here in their order.
  for (const auto& e : b.elems)
    if (e.first == "offset_for_ref_frame")
      s.offset_for_ref_frame.push_back(int32_t(e.second));
  s.num_ref_frames = uint32_t(b.get("max_num_ref_frames"));
  s.gaps_in_frame_num_value_allowed_flag = b.get("gaps_in_frame_num_allowed_flag") != 0;
  s.pic_width_in_mbs_minus1 = uint32_t(b.get("pic_width_in_mbs_minus1"));
  s.pic_height_in_map_units_minus1 = uint32_t(b.get("pic_height_in_map_units_minus1"));
  s.frame_mbs_only_flag = b.get("frame_mbs_only_flag") != 0;
  s.mb_adaptive_frame_field_flag = b.get("mb_adaptive_frame_field_flag") != 0;
  s.direct_8x8_inference_flag = b.get("direct_8x8_inference_flag") != 0;
  s.frame_cropping_flag = b.get("frame_cropping_flag") != 0;
  s.vui_parameters_present_flag = b.get("vui_parameters_present_flag") != 0;
  return s;
}

// Counterpart of spsFrom() for picture parameter sets. The dump uses the newer name
// bottom_field_pic_order_in_frame_present_flag for pic_order_present_flag.
PpsParams ppsFrom(const Block& b) {
  PpsParams p;
  p.pic_parameter_set_id = uint32_t(b.get("pic_parameter_set_id"));
  p.seq_parameter_set_id = uint32_t(b.get("seq_parameter_set_id"));
  p.entropy_coding_mode_flag = b.get("entropy_coding_mode_flag") != 0;
  p.pic_order_present_flag = b.get("bottom_field_pic_order_in_frame_present_flag") != 0;
  p.num_slice_groups_minus1 = uint32_t(b.get("num_slice_groups_minus1"));
  p.num_ref_idx_l0_active_minus1 = uint32_t(b.get("num_ref_idx_l0_default_active_minus1"));
  p.num_ref_idx_l1_active_minus1 = uint32_t(b.get("num_ref_idx_l1_default_active_minus1"));
  p.weighted_pred_flag = b.get("weighted_pred_flag") != 0;
  p.weighted_bipred_idc = uint32_t(b.get("weighted_bipred_idc"));
  p.pic_init_qp_minus26 = int32_t(b.get("pic_init_qp_minus26"));
  p.pic_init_qs_minus26 = int32_t(b.get("pic_init_qs_minus26"));
  p.chroma_qp_index_offset = int32_t(b.get("chroma_qp_index_offset"));
  p.deblocking_filter_control_present_flag = b.get("deblocking_filter_control_present_flag") != 0;
  p.constrained_intra_pred_flag = b.get("constrained_intra_pred_flag") != 0;
  p.redundant_pic_cnt_present_flag = b.get("redundant_pic_cnt_present_flag") != 0;
  // Presence counts here, not the value: a coded transform_8x8_mode_flag of 0 still means that the
  // optional tail of the PPS was written and must be rebuilt.
  p.hasExtension = b.has("transform_8x8_mode_flag");
  p.transform_8x8_mode_flag = b.get("transform_8x8_mode_flag") != 0;
  p.pic_scaling_matrix_present_flag = b.get("pic_scaling_matrix_present_flag") != 0;
  readScalingLists(b, "pic_scaling_list_present_flag", p.scalingLists);
  p.second_chroma_qp_index_offset = int32_t(b.get("second_chroma_qp_index_offset"));
  return p;
}

// Plain elements are copied by name first. Repeated commands then need a pass in stream order,
// because a parameter belongs to the command in front of it.
SliceHeaderParams sliceFrom(const Block& b) {
  SliceHeaderParams h;
  h.first_mb_in_slice = uint32_t(b.get("first_mb_in_slice"));
  h.slice_type = uint32_t(b.get("slice_type"));
  h.pic_parameter_set_id = uint32_t(b.get("pic_parameter_set_id"));
  h.frame_num = uint32_t(b.get("frame_num"));
  h.field_pic_flag = b.get("field_pic_flag") != 0;
  h.bottom_field_flag = b.get("bottom_field_flag") != 0;
  h.idr_pic_id = uint32_t(b.get("idr_pic_id"));
  h.pic_order_cnt_lsb = uint32_t(b.get("pic_order_cnt_lsb"));
  h.delta_pic_order_cnt_bottom = int32_t(b.get("delta_pic_order_cnt_bottom"));
  h.direct_spatial_mv_pred_flag = b.get("direct_spatial_mv_pred_flag") != 0;
  h.num_ref_idx_active_override_flag = b.get("num_ref_idx_active_override_flag") != 0;
  h.num_ref_idx_l0_active_minus1 = uint32_t(b.get("num_ref_idx_l0_active_minus1"));
  h.num_ref_idx_l1_active_minus1 = uint32_t(b.get("num_ref_idx_l1_active_minus1"));
  h.no_output_of_prior_pics_flag = b.get("no_output_of_prior_pics_flag") != 0;
  h.long_term_reference_flag = b.get("long_term_reference_flag") != 0;
  h.adaptive_ref_pic_marking_mode_flag = b.get("adaptive_ref_pic_marking_mode_flag") != 0;
  h.cabac_init_idc = uint32_t(b.get("cabac_init_idc"));
  h.slice_qp_delta = int32_t(b.get("slice_qp_delta"));
  h.disable_deblocking_filter_idc = uint32_t(b.get("disable_deblocking_filter_idc"));
  h.slice_alpha_c0_offset_div2 = int32_t(b.get("slice_alpha_c0_offset_div2"));
  h.slice_beta_offset_div2 = int32_t(b.get("slice_beta_offset_div2"));
  // Reordering commands and marking operations in their order; the end markers are appended
  // by the builder, so they are not copied.
  int list = -1;
  // long_term_pic_num occurs in both command lists. Reordering comes first in a slice header, so
  // the name belongs to marking once the first marking operation has been seen.
  bool inMmco = false;
  for (const auto& e : b.elems) {
    const std::string& n = e.first;
    uint32_t v = uint32_t(e.second);
    if (n == "ref_pic_list_modification_flag_l0" || n == "ref_pic_list_modification_flag_l1") {
      // The last character of the element name, 0 or 1, is the list number.
      list = n.back() - '0';
      h.reorder[list].flag = v != 0;
    } else if (n == "modification_of_pic_nums_idc" && v != 3) {
      // The command is stored with a zero value, which the parameter element that follows it
      // replaces.
      h.reorder[list].commands.push_back({v, 0});
    } else if ((n == "abs_diff_pic_num_minus1" || (n == "long_term_pic_num" && !inMmco)) && list >= 0) {
      h.reorder[list].commands.back().value = v;
    } else if (n == "memory_management_control_operation") {
      // Set for the closing operation 0 as well, although that one is not stored.
      inMmco = true;
      if (v != 0)
        h.mmco.push_back({v, 0, 0});
    } else if (n == "difference_of_pic_nums_minus1" || n == "long_term_pic_num" || n == "long_term_frame_idx" ||
               n == "max_long_term_frame_idx_plus1") {
      // Marking parameters follow their operation in the dump, so the last stored command is the
      // one they complete.
      MmcoCommand& c = h.mmco.back();
      // Operation 3 is the one with two parameters: a picture difference of 2 and a frame index of
      // 1 give {3, 2, 1}. For the other operations the single parameter goes into param1.
      if (c.op == 3 && n == "long_term_frame_idx")
        c.param2 = v;
      else
        c.param1 = v;
    }
  }
  return h;
}

// Walks dump blocks and NAL units in parallel, rebuilding each header and comparing it with the
// stream. Parameter sets are remembered on the way because the layout of a slice header depends on
// them.
void checkStream(const std::string& streamPath, const std::string& dumpPath) {
  std::vector<Block> blocks = readDump(dumpPath);
  std::vector<Bytes> units;
  for (Bytes& u : splitAnnexB(readFile(streamPath))) {
    int t = u.empty() ? 0 : (u[0] & 31);
    // Keeps slices, IDR slices, SPS and PPS, the units that have a block in the dump. Other types
    // would shift the pairing by index; the low five bits of the first byte hold the type.
    if (t == 1 || t == 5 || t == 7 || t == 8)
      units.push_back(std::move(u));
  }
  ASSERT_FALSE(blocks.empty()) << dumpPath;
  // The loop below indexes both vectors with the same i, so it must not start with unequal counts.
  ASSERT_EQ(blocks.size(), units.size()) << dumpPath;
  std::map<uint32_t, SpsParams> spss;
  std::map<uint32_t, PpsParams> ppss;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    NalHeader nh;
    nh.nal_ref_idc = uint32_t(b.get("nal_ref_idc"));
    nh.nal_unit_type = uint32_t(b.get("nal_unit_type"));
    // Catches a dump and stream that are out of step before their contents are compared.
    ASSERT_EQ(nh.nal_unit_type, uint32_t(units[i][0] & 31)) << dumpPath << " unit " << i;
    if (b.kind == "SPS") {
      SpsParams s = spsFrom(b);
      // Parameter sets are compared as whole units, including the NAL header, trailing bits and
      // emulation prevention bytes.
      EXPECT_EQ(makeNalUnit(nh, buildSpsRbsp(s)), units[i]) << dumpPath << " SPS unit " << i;
      // A later set with the same id replaces the earlier one, so slices are rebuilt with the set
      // in force at their place in the stream.
      spss[s.seq_parameter_set_id] = s;
    } else if (b.kind == "PPS") {
      PpsParams p = ppsFrom(b);
      EXPECT_EQ(makeNalUnit(nh, buildPpsRbsp(p)), units[i]) << dumpPath << " PPS unit " << i;
      ppss[p.pic_parameter_set_id] = p;
    } else {
      SliceHeaderParams h = sliceFrom(b);
      // at() throws if a slice refers to a set that has not appeared, instead of quietly using
      // default values.
      const PpsParams& p = ppss.at(h.pic_parameter_set_id);
      BitWriter w;
      writeSliceHeader(w, h, spss.at(p.seq_parameter_set_id), p, nh.nal_unit_type, nh.nal_ref_idc);
      // Skips the NAL header byte and removes emulation prevention, since the writer's slice
      // header bits are not escaped.
      Bytes rbsp = removeEmulationPrevention(Bytes(units[i].begin() + 1, units[i].end()));
      // Guards the comparisons below, which read as many bits from the unit as the writer
      // produced.
      ASSERT_GE(rbsp.size() * 8, w.bitCount());
      // Slice data follows the header directly and is not rebuilt, so the comparison covers the
      // full bytes of the header and then its remaining bits.
      size_t bits = w.bitCount(), whole = bits / 8;
      bool same = std::equal(w.bytes().begin(), w.bytes().begin() + long(whole), rbsp.begin());
      if (bits % 8) {
        // Selects the header bits of the shared byte. For 13 bits, 13 % 8 = 5 and 0xFF00 >> 5 is
        // 0x7F8, whose low byte 0xF8 covers the upper five bits.
        uint8_t mask = uint8_t(0xFF00 >> (bits % 8));
        same = same && (w.bytes()[whole] & mask) == (rbsp[whole] & mask);
      }
      EXPECT_TRUE(same) << dumpPath << " slice unit " << i;
    }
  }
}

TEST(HeaderRoundTrip, EveryCommittedVector) {
  std::vector<std::string> names = vectorNames(kData);
  // Without a minimum count, an empty or misplaced data directory would let the loop run zero
  // times and the test pass.
  ASSERT_GE(names.size(), 20u);
  // A failed ASSERT in checkStream() leaves that call alone, so the remaining streams are still
  // checked.
  for (const std::string& n : names)
    checkStream(kData + "/vectors/" + n + ".264", kData + "/vectors/" + n + ".hdr");
}

TEST(HeaderRoundTrip, ConformanceStreams) {
  // These streams are named one by one, so a missing file shows up as a failure instead of
  // shortening the list.
  for (const char* n : {"baseline-multi-idr", "baseline-nonref", "field-cabac-scaling", "field-cabac", "field-cavlc",
                        "main-ipcm"})
    checkStream(kData + "/conformance/" + std::string(n) + ".264", kData + "/conformance/" + n + ".hdr");
}

}  // namespace
