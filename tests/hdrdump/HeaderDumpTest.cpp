// Reads every committed stream through the decoder's own header classes and compares each
// SPS, PPS and slice-header field the decoder keeps with the ffmpeg trace_headers dump (NAME.hdr)
// committed next to it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/BitWriter.h"
#include "entropy/BitReader.h"
#include "entropy/CavlcSymbolReader.h"
#include "entropy/NalUnitReader.h"
#include "syntax/ParamSetStore.h"
#include "syntax/PicParamSet.h"
#include "syntax/ScalingMatrix.h"
#include "syntax/SeqParamSet.h"
#include "syntax/SliceHdr.h"

namespace {

using namespace h264;

// Has no trailing slash, so the paths below add their own.
const std::string kData = RAVELIN_TEST_DATA;

// ---------------------------------------------------------------------------------------------
// The dump: one unit per SPS, PPS or slice NAL unit, its elements in stream order.

struct DumpElement {
  std::string name;  // without subscript
  int sub = -1;      // array subscript, -1 without
  int64_t value = 0;
};
// The kind strings must be spelled as in DecodedUnit, because checkUnit compares them before it
// looks at a field.
struct DumpUnit {
  std::string kind;  // SPS, PPS, SH
  std::vector<DumpElement> elements;
};

// A line holding just a kind opens a unit, and each name=value line after it is added to that
// unit. Lines without an equals sign, or before the first unit, are ignored. A missing file gives
// an empty result, which the test refuses. A value that is not a number makes stoll throw.
std::vector<DumpUnit> readDump(const std::string& path) {
  std::vector<DumpUnit> units;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    if (line == "SPS" || line == "PPS" || line == "SH") {
      units.push_back({line, {}});
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || units.empty())
      continue;
    DumpElement e;
    e.name = line.substr(0, eq);
    e.value = std::stoll(line.substr(eq + 1));
    // offset_for_ref_frame[2]=5 becomes the name offset_for_ref_frame, subscript 2 and value 5.
    // The subscript must be parsed before resize cuts it off; stoi stops at the closing bracket by
    // itself.
    const size_t br = e.name.find('[');
    if (br != std::string::npos) {
      e.sub = std::stoi(e.name.substr(br + 1));
      e.name.resize(br);
    }
    units.back().elements.push_back(e);
  }
  return units;
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------------------------
// What the decoder read for one NAL unit.

struct DecodedUnit {
  // An SPS unit fills sps and a PPS unit fills pps, while a slice has all three, with the sets
  // that were in force when it was read. Shared ownership keeps those sets alive after the store
  // inside decodeHeaders is gone.
  std::string kind;
  uint32_t nal_ref_idc = 0;
  uint32_t nal_unit_type = 0;
  std::shared_ptr<const SeqParamSet> sps;
  std::shared_ptr<const PicParamSet> pps;
  std::shared_ptr<const SliceHdr> sh;
};

// Reads every SPS, PPS and slice header of a stream; fails the test at the first error.
std::vector<DecodedUnit> decodeHeaders(const std::string& path) {
  // The checks are EXPECT and not ASSERT because ASSERT cannot be used in a function that returns
  // a value. After an error the units read so far are returned, so the caller's size comparison
  // fails too.
  std::vector<DecodedUnit> out;
  std::unique_ptr<BitReader> bits;
  std::unique_ptr<NalUnitReader> nal;
  std::unique_ptr<CavlcSymbolReader> reader;
  EXPECT_EQ(ErrOk, BitReader::create(bits));
  EXPECT_EQ(ErrOk, NalUnitReader::create(nal));
  EXPECT_EQ(ErrOk, CavlcSymbolReader::create(reader));
  // Both readers share one BitReader: the NAL reader points it at a payload and the symbol reader
  // consumes from there. A unit must therefore be parsed completely before the next one is loaded.
  EXPECT_EQ(ErrOk, nal->attachBitReader(bits.get()));
  EXPECT_EQ(ErrOk, reader->attach(bits.get()));
  ParamSetStore store;

  const std::vector<rvtest::Bytes> units = rvtest::splitAnnexB(readFile(path));
  EXPECT_FALSE(units.empty()) << path;
  for (size_t n = 0; n < units.size(); n++) {
    // Reading a unit removes emulation-prevention bytes in place, so it works on a copy. The copy
    // lives until the end of the iteration, while the header is still being parsed from it.
    rvtest::Bytes copy = units[n];
    const Result rc = nal->readNalUnit(copy.data(), static_cast<uint32_t>(copy.size()));
    EXPECT_EQ(ErrOk, rc) << "NAL unit " << n;
    if (rc != ErrOk)
      return out;
    DecodedUnit u;
    u.nal_ref_idc = nal->getNalRefIdc();
    u.nal_unit_type = nal->getNalUnitType();
    Result r = ErrOk;
    // A parameter set goes into the store after it was read without error, so that later slices
    // can find it by its id.
    if (u.nal_unit_type == 7) {
      auto sps = std::make_shared<SeqParamSet>();
      r = sps->read(*reader, u.nal_unit_type);
      if (r == ErrOk)
        r = store.storeSps(sps);
      u.kind = "SPS";
      u.sps = sps;
    } else if (u.nal_unit_type == 8) {
      auto pps = std::make_shared<PicParamSet>();
      r = pps->read(*reader, u.nal_unit_type);
      if (r == ErrOk)
        r = store.storePps(pps);
      u.kind = "PPS";
      u.pps = pps;
    } else if (u.nal_unit_type == 1 || u.nal_unit_type == 5) {
      u.kind = "SH";
      // A slice header can't be parsed in one go: its beginning names the PPS, the PPS names the
      // SPS, and the remaining syntax depends on both. Each step runs only if the one before
      // succeeded, which also keeps u.pps from being used after a failed lookup.
      SliceHeaderStart start;
      std::unique_ptr<SliceHdr> sh;
      r = readSliceHeaderStart(*reader, u.nal_unit_type, start);
      if (r == ErrOk)
        r = store.getPps(start.pic_parameter_set_id, u.pps);
      if (r == ErrOk)
        r = store.getSps(u.pps->seq_parameter_set_id, u.sps);
      if (r == ErrOk)
        r = SliceHdr::create(u.sps, u.pps, sh);
      if (r == ErrOk) {
        // These values must be in place before readSliceHeader: the start of the header has
        // already been consumed, and the NAL type decides which elements follow, such as
        // idr_pic_id for type 5.
        sh->nal_ref_idc = u.nal_ref_idc;
        sh->nal_unit_type = u.nal_unit_type;
        sh->first_mb_in_slice = start.first_mb_in_slice;
        sh->slice_type = start.slice_type;
        r = sh->readSliceHeader(*reader);
        u.sh = std::move(sh);
      }
    } else {
      // The dump has units for SPS, PPS and slices alone. Leaving out other NAL types here keeps
      // both sequences aligned index by index.
      continue;
    }
    EXPECT_EQ(ErrOk, r) << u.kind << " in NAL unit " << n;
    if (r != ErrOk)
      return out;
    out.push_back(std::move(u));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Mapping of ffmpeg's element names onto the decoder's fields.

// State of the walk over one unit's elements: which reordering list or marking command the
// next command elements belong to, and the scaling lists collected for the final check.
struct Walk {
  const DecodedUnit* u = nullptr;
  // Stays -1 until a list modification flag has been seen, then holds the list that the following
  // commands belong to.
  int list = -1;
  // Commands seen so far per list, the ending one included, so the current command is at this
  // count minus 1.
  uint32_t command[2] = {0, 0};
  // long_term_pic_num occurs both in list modification and in reference marking. This flag tells
  // which of the two the walk has reached.
  bool inMarking = false;
  // Index of the current marking command. It starts at -1 because the first operation increments
  // it before use.
  int mmco = -1;
  int scalingList = -1;
  std::map<int, std::vector<int32_t>> deltas;  // scaling list index -> delta_scale values

  // The accessors dereference without a check. They hold because checkUnit picks the field table
  // by the unit's kind, and a slice unit has all three pointers set.
  const SeqParamSet& sps() const { return *u->sps; }
  const PicParamSet& pps() const { return *u->pps; }
  const SliceHdr& sh() const { return *u->sh; }
  // The command the last modification_of_pic_nums_idc belongs to (a blank one when the decoder
  // stored fewer commands than the dump has; the idc comparison reports that).
  const SliceHdr::ReorderCommand& lastCommand() const {
    // Filled with the largest 32-bit value, which is no valid command code, so a command the
    // decoder did not store shows up as a mismatch and not as a read past the stored ones.
    static const SliceHdr::ReorderCommand blank{~0u, ~0u};
    const uint32_t n = list < 0 ? 0 : command[list];
    return n == 0 || n > sh().reordering[list].count ? blank : sh().reordering[list].commands[n - 1];
  }
  const SliceHdr::MmcoCommand& lastMmco() const {
    static const SliceHdr::MmcoCommand blank{~0u, ~0u, ~0u};
    return mmco < 0 || static_cast<uint32_t>(mmco) >= sh().num_mmco ? blank : sh().mmco[mmco];
  }
};

// get returns the decoder's value; dump converts the dump's value into the decoder's convention.
struct Field {
  // The walk is passed as non-const because some entries advance it while fetching their value.
  std::function<int64_t(Walk&, int sub)> get;
  std::function<int64_t(int64_t)> dump = [](int64_t v) { return v; };
};
using FieldTable = std::map<std::string, Field>;

// Wraps an expression over w and sub in a function, so a table row needs just the field access.
// The cast to void avoids a warning in rows that have no subscript.
#define RV_VAL(expr) [](Walk& w, int sub) -> int64_t { (void)sub; return static_cast<int64_t>(expr); }
// Turns the stream's minus-N form into the full value: log2_max_frame_num_minus4 = 0 in the dump
// is compared with 4 in the decoder.
#define RV_ADD(k) [](int64_t v) { return v + (k); }

// Elements the decoder reads but does not keep; the values it accepts are enforced by reading.
const std::set<std::string> kSkipped = {
    "constraint_set4_flag", "constraint_set5_flag", "reserved_zero_2bits", "chroma_format_idc",
    "bit_depth_luma_minus8", "bit_depth_chroma_minus8", "qpprime_y_zero_transform_bypass_flag",
    "frame_cropping_flag", "vui_parameters_present_flag",  // the committed streams carry no VUI
    "num_slice_groups_minus1", "weighted_pred_flag", "weighted_bipred_idc", "pic_init_qs_minus26",
    "redundant_pic_cnt_present_flag",
};

// Makes this list the target of the delta_scale elements that follow. The bare subscript
// expression creates an empty entry even when the flag is 0, which lets checkScaling tell a list
// with flag 0 from one the dump doesn't mention.
int64_t scalingFlag(Walk& w, int sub, const ScalingMatrixSet& set) {
  w.scalingList = sub;
  w.deltas[sub];
  return set.signalled(sub);
}

// Keys are the dump's names, which can differ from the decoder's, as max_num_ref_frames does from
// num_ref_frames. An offset_for_ref_frame subscript beyond the stored array yields INT64_MIN,
// which no real offset equals, so the comparison fails without an out-of-range access.
const FieldTable& spsFields() {
  static const FieldTable t = {
      {"nal_ref_idc", {RV_VAL(w.u->nal_ref_idc)}},
      {"nal_unit_type", {RV_VAL(w.sps().nal_unit_type)}},
      {"profile_idc", {RV_VAL(w.sps().profile_idc)}},
      {"constraint_set0_flag", {RV_VAL(w.sps().constrained_set0_flag)}},
      {"constraint_set1_flag", {RV_VAL(w.sps().constrained_set1_flag)}},
      {"constraint_set2_flag", {RV_VAL(w.sps().constrained_set2_flag)}},
      {"constraint_set3_flag", {RV_VAL(w.sps().constrained_set3_flag)}},
      {"level_idc", {RV_VAL(w.sps().level_idc)}},
      {"seq_parameter_set_id", {RV_VAL(w.sps().seq_parameter_set_id)}},
      {"seq_scaling_matrix_present_flag", {RV_VAL(w.sps().seq_scaling_matrix_present_flag)}},
      {"seq_scaling_list_present_flag", {RV_VAL(scalingFlag(w, sub, w.sps().scaling))}},
      {"log2_max_frame_num_minus4", {RV_VAL(w.sps().log2_max_frame_num), RV_ADD(4)}},
      {"pic_order_cnt_type", {RV_VAL(w.sps().pic_order_cnt_type)}},
      {"log2_max_pic_order_cnt_lsb_minus4", {RV_VAL(w.sps().log2_max_pic_order_cnt_lsb), RV_ADD(4)}},
      {"delta_pic_order_always_zero_flag", {RV_VAL(w.sps().delta_pic_order_always_zero_flag)}},
      {"offset_for_non_ref_pic", {RV_VAL(w.sps().offset_for_non_ref_pic)}},
      {"offset_for_top_to_bottom_field", {RV_VAL(w.sps().offset_for_top_to_bottom_field)}},
      {"num_ref_frames_in_pic_order_cnt_cycle",
       {RV_VAL(w.sps().num_ref_frames_in_pic_order_cnt_cycle)}},
      {"offset_for_ref_frame",
       {RV_VAL(static_cast<size_t>(sub) < w.sps().offset_for_ref_frame.size() ? w.sps().offset_for_ref_frame[sub]
                                                                              : INT64_MIN)}},
      {"max_num_ref_frames", {RV_VAL(w.sps().num_ref_frames)}},
      {"gaps_in_frame_num_allowed_flag", {RV_VAL(w.sps().gaps_in_frame_num_value_allowed_flag)}},
      {"pic_width_in_mbs_minus1", {RV_VAL(w.sps().pic_width_in_mbs), RV_ADD(1)}},
      // Map units are frame macroblock rows, or pairs of them without frame_mbs_only_flag.
      {"pic_height_in_map_units_minus1",
       {RV_VAL(w.sps().frame_height_in_mbs / (w.sps().frame_mbs_only_flag ? 1 : 2)), RV_ADD(1)}},
      {"frame_mbs_only_flag", {RV_VAL(w.sps().frame_mbs_only_flag)}},
      {"mb_adaptive_frame_field_flag", {RV_VAL(w.sps().mb_adaptive_frame_field_flag)}},
      {"direct_8x8_inference_flag", {RV_VAL(w.sps().direct_8x8_inference_flag)}},
  };
  return t;
}

// Counts and the initial QP are stored here without their minus form: a dumped pic_init_qp_minus26
// of -3 has to match 23.
const FieldTable& ppsFields() {
  static const FieldTable t = {
      {"nal_ref_idc", {RV_VAL(w.u->nal_ref_idc)}},
      {"nal_unit_type", {RV_VAL(w.pps().nal_unit_type)}},
      {"pic_parameter_set_id", {RV_VAL(w.pps().pic_parameter_set_id)}},
      {"seq_parameter_set_id", {RV_VAL(w.pps().seq_parameter_set_id)}},
      {"entropy_coding_mode_flag", {RV_VAL(w.pps().entropy_coding_mode_flag)}},
      {"bottom_field_pic_order_in_frame_present_flag", {RV_VAL(w.pps().pic_order_present_flag)}},
      {"num_ref_idx_l0_default_active_minus1", {RV_VAL(w.pps().num_ref_idx_l0_active), RV_ADD(1)}},
      {"num_ref_idx_l1_default_active_minus1", {RV_VAL(w.pps().num_ref_idx_l1_active), RV_ADD(1)}},
      {"pic_init_qp_minus26", {RV_VAL(w.pps().pic_init_qp), RV_ADD(26)}},
      {"chroma_qp_index_offset", {RV_VAL(w.pps().chroma_qp_index_offset)}},
      {"deblocking_filter_control_present_flag", {RV_VAL(w.pps().deblocking_filter_parameters_present_flag)}},
      {"constrained_intra_pred_flag", {RV_VAL(w.pps().constrained_intra_pred_flag)}},
      {"transform_8x8_mode_flag", {RV_VAL(w.pps().transform_8x8_mode_flag)}},
      {"pic_scaling_matrix_present_flag", {RV_VAL(w.pps().pic_scaling_matrix_present_flag)}},
      {"pic_scaling_list_present_flag", {RV_VAL(scalingFlag(w, sub, w.pps().scaling))}},
      {"second_chroma_qp_index_offset", {RV_VAL(w.pps().second_chroma_qp_index_offset)}},
  };
  return t;
}

// Marking parameters: param1 is the first value of the operation, param2 the long_term_frame_idx
// of operation 3.
const FieldTable& shFields() {
  // Rows with a comma expression move the walk first and return the value second, so each must be
  // fetched once per element and in stream order. For modification_of_pic_nums_idc the list's
  // counter goes up, then lastCommand returns the command just counted. Fetching such a row a
  // second time would shift the commands that follow.
  static const FieldTable t = {
      {"nal_ref_idc", {RV_VAL(w.sh().nal_ref_idc)}},
      {"nal_unit_type", {RV_VAL(w.sh().nal_unit_type)}},
      {"first_mb_in_slice", {RV_VAL(w.sh().first_mb_in_slice)}},
      // The header holds slice_type modulo 5.
      {"slice_type", {RV_VAL(w.sh().slice_type), [](int64_t v) { return v % 5; }}},
      {"pic_parameter_set_id", {RV_VAL(w.sh().pic_parameter_set_id)}},
      {"frame_num", {RV_VAL(w.sh().frame_num)}},
      {"field_pic_flag", {RV_VAL(w.sh().field_pic_flag)}},
      {"bottom_field_flag", {RV_VAL(w.sh().bottom_field_flag)}},
      {"idr_pic_id", {RV_VAL(w.sh().idr_pic_id)}},
      {"pic_order_cnt_lsb", {RV_VAL(w.sh().pic_order_cnt_lsb)}},
      {"delta_pic_order_cnt_bottom", {RV_VAL(w.sh().delta_pic_order_cnt_bottom)}},
      {"delta_pic_order_cnt", {RV_VAL(sub >= 0 && sub < 2 ? w.sh().delta_pic_order_cnt[sub] : INT64_MIN)}},
      {"direct_spatial_mv_pred_flag", {RV_VAL(w.sh().direct_spatial_mv_pred_flag)}},
      {"num_ref_idx_active_override_flag", {RV_VAL(w.sh().num_ref_idx_active_override_flag)}},
      {"num_ref_idx_l0_active_minus1", {RV_VAL(w.sh().num_ref_idx_l0_active), RV_ADD(1)}},
      {"num_ref_idx_l1_active_minus1", {RV_VAL(w.sh().num_ref_idx_l1_active), RV_ADD(1)}},
      {"ref_pic_list_modification_flag_l0",
       {RV_VAL((w.list = 0, w.sh().reordering[0].ref_pic_list_reordering_flag))}},
      {"ref_pic_list_modification_flag_l1",
       {RV_VAL((w.list = 1, w.sh().reordering[1].ref_pic_list_reordering_flag))}},
      {"modification_of_pic_nums_idc",
       {RV_VAL((w.command[w.list < 0 ? 0 : w.list]++, w.lastCommand().remapping_of_pic_nums_idc))}},
      {"abs_diff_pic_num_minus1", {RV_VAL(w.lastCommand().value)}},
      {"long_term_pic_num", {RV_VAL(w.inMarking ? w.lastMmco().param1 : w.lastCommand().value)}},
      {"no_output_of_prior_pics_flag", {RV_VAL(w.sh().no_output_of_prior_pics_flag)}},
      {"long_term_reference_flag", {RV_VAL(w.sh().long_term_reference_flag)}},
      {"adaptive_ref_pic_marking_mode_flag",
       {RV_VAL((w.inMarking = true, w.sh().adaptive_ref_pic_buffering_mode_flag))}},
      {"memory_management_control_operation",
       {RV_VAL((++w.mmco, w.lastMmco().memory_management_control_operation))}},
      {"difference_of_pic_nums_minus1", {RV_VAL(w.lastMmco().param1)}},
      {"long_term_frame_idx",
       {RV_VAL(w.lastMmco().memory_management_control_operation == 3 ? w.lastMmco().param2 : w.lastMmco().param1)}},
      {"max_long_term_frame_idx_plus1", {RV_VAL(w.lastMmco().param1)}},
      {"cabac_init_idc", {RV_VAL(w.sh().cabac_init_idc)}},
      {"slice_qp_delta", {RV_VAL(w.sh().slice_qp_delta)}},
      {"disable_deblocking_filter_idc", {RV_VAL(w.sh().disable_deblocking_filter_idc)}},
      // The header keeps the offsets doubled.
      {"slice_alpha_c0_offset_div2", {RV_VAL(w.sh().slice_alpha_c0_offset), [](int64_t v) { return 2 * v; }}},
      {"slice_beta_offset_div2", {RV_VAL(w.sh().slice_beta_offset), [](int64_t v) { return 2 * v; }}},
  };
  return t;
}

// Values of elements absent from a unit, as H.264 infers them; checked when the dump lacks the
// element. Missing here: elements whose absence leaves the decoder's value unused.
using Inferred = std::map<std::string, std::function<int64_t(const Walk&)>>;

// The expected values are in the decoder's convention, since no dump conversion is applied to
// them. The same holds for the two tables below.
const Inferred& spsInferred() {
  static const Inferred t = {
      {"seq_scaling_matrix_present_flag", [](const Walk&) { return 0; }},
      {"mb_adaptive_frame_field_flag", [](const Walk&) { return 0; }},
  };
  return t;
}
// Without its own element the second chroma offset takes the value of the first, so the
// expectation is read from the same PPS.
const Inferred& ppsInferred() {
  static const Inferred t = {
      {"transform_8x8_mode_flag", [](const Walk&) { return 0; }},
      {"pic_scaling_matrix_present_flag", [](const Walk&) { return 0; }},
      {"second_chroma_qp_index_offset", [](const Walk& w) { return w.pps().chroma_qp_index_offset; }},
  };
  return t;
}
// Without an override a slice takes its reference count from the PPS, which already holds the full
// count. The rows named here have getters that leave the walk unchanged, so fetching them after
// the walk does not disturb the command counts.
const Inferred& shInferred() {
  static const Inferred t = {
      {"field_pic_flag", [](const Walk&) { return 0; }},
      {"bottom_field_flag", [](const Walk&) { return 0; }},
      {"delta_pic_order_cnt_bottom", [](const Walk&) { return 0; }},
      {"num_ref_idx_l0_active_minus1", [](const Walk& w) { return w.pps().num_ref_idx_l0_active; }},
      {"disable_deblocking_filter_idc", [](const Walk&) { return 0; }},
      {"slice_alpha_c0_offset_div2", [](const Walk&) { return 0; }},
      {"slice_beta_offset_div2", [](const Walk&) { return 0; }},
  };
  return t;
}

// Weights (raster order) of one scaling list from its delta_scale values, or none when the list
// signals the default matrix.
std::optional<std::vector<int>> expectedWeights(const std::vector<int32_t>& deltas, const std::vector<int>& scan) {
  // Each delta is added to the previous weight modulo 256, starting from 8: a first delta of 8
  // gives 16. A next value of 0 ends the coded part and repeats the last weight to the end of the
  // list. If it comes at the first position, as with a delta of -8, the list means the default
  // matrix.
  std::vector<int> weights(scan.size(), 0);
  int last = 8, next = 8;
  size_t d = 0;
  for (size_t j = 0; j < scan.size(); j++) {
    if (next != 0) {
      // Adding 256 before the second modulo keeps the result positive: 10 - 20 = -10 becomes 246.
      // If the deltas run out too early, next turns into -1, which cannot equal a stored uint8_t
      // weight.
      next = d < deltas.size() ? ((last + deltas[d++]) % 256 + 256) % 256 : -1;
      if (j == 0 && next == 0)
        return std::nullopt;
    }
    last = next == 0 ? last : next;
    // Deltas arrive in scan order, whereas the decoder's list is compared in raster order, hence
    // the detour through scan.
    weights[scan[j]] = last;
  }
  return weights;
}

// Frame zig-zag scan of an n x n block: scan index -> raster position, walking the
// anti-diagonals alternately up and down.
std::vector<int> zigzag(int n) {
  // On diagonal d the coordinates add up to d. Odd diagonals run down from the top right and even
  // ones run up from the bottom left, and points outside the block are dropped. For n = 4 the scan
  // begins 0, 1, 4, 8, 5, 2.
  std::vector<int> scan;
  for (int d = 0; d < 2 * n - 1; d++) {
    for (int k = 0; k <= d; k++) {
      const int x = (d & 1) ? d - k : k;
      const int y = d - x;
      if (x < n && y < n)
        scan.push_back(y * n + x);
    }
  }
  return scan;
}

// There are three cases per list. No entry means the dump never mentioned it, so it must not be
// signalled. An empty entry means its flag was 0. An entry with deltas is turned into weights and
// compared.
void checkScaling(const Walk& w, const ScalingMatrixSet& set, const std::string& where) {
  for (int i = 0; i < ScalingMatrixSet::kNumLists; i++) {
    const auto it = w.deltas.find(i);
    if (it == w.deltas.end()) {
      EXPECT_FALSE(set.signalled(i)) << where << ": scaling list " << i << " not in the dump";
      continue;
    }
    if (it->second.empty())
      continue;  // not signalled; the flag itself was compared
    // Lists 0 to 5 are for 4x4 blocks and the rest for 8x8 blocks.
    const std::vector<int> scan = zigzag(i < 6 ? 4 : 8);
    const std::optional<std::vector<int>> expected = expectedWeights(it->second, scan);
    EXPECT_EQ(!expected, set.useDefault(i)) << where << ": scaling list " << i << " use-default";
    const uint8_t* got = set.list(i);
    // A list that signals the default matrix has no weights of its own, so the decoder must return
    // a null pointer for it.
    if (!expected) {
      EXPECT_EQ(nullptr, got) << where << ": scaling list " << i;
      continue;
    }
    ASSERT_NE(nullptr, got) << where << ": scaling list " << i;
    for (size_t k = 0; k < scan.size(); k++)
      EXPECT_EQ((*expected)[k], got[k]) << where << ": scaling list " << i << " raster position " << k;
  }
}

// Walks the dumped elements in order and compares each with the decoder's field, then checks the
// inferred values of absent elements, and last the scaling lists or command counts gathered on the
// way. The last two steps need the completed walk.
void checkUnit(const DumpUnit& dump, const DecodedUnit& u, const std::string& where) {
  ASSERT_EQ(dump.kind, u.kind) << where;
  const bool isSps = u.kind == "SPS", isPps = u.kind == "PPS";
  const FieldTable& table = isSps ? spsFields() : isPps ? ppsFields() : shFields();
  const Inferred& inferred = isSps ? spsInferred() : isPps ? ppsInferred() : shInferred();
  Walk w;
  w.u = &u;
  std::set<std::string> seen;
  for (const DumpElement& e : dump.elements) {
    seen.insert(e.name);
    if (kSkipped.count(e.name))
      continue;
    // delta_scale has no field to compare with directly. The values are collected under the list
    // named by the preceding flag element and checked together in checkScaling.
    if (e.name == "delta_scale" && !u.sh) {
      w.deltas[w.scalingList].push_back(static_cast<int32_t>(e.value));
      continue;
    }
    const auto it = table.find(e.name);
    // An element that is neither mapped nor listed in kSkipped is a failure, so new syntax in a
    // stream cannot pass unnoticed.
    if (it == table.end()) {
      ADD_FAILURE() << where << ": element " << e.name << " has no mapping";
      continue;
    }
    EXPECT_EQ(it->second.dump(e.value), it->second.get(w, e.sub))
          << where << ": " << e.name << (e.sub >= 0 ? "[" + std::to_string(e.sub) + "]" : "") << " (dump " << e.value
          << ")";
  }
  for (const auto& entry : inferred) {
    // The subscript -1 fits because the inferred elements are not arrays. The expected value comes
    // from the rule and the actual one from the same getter the dump comparison uses.
    if (!seen.count(entry.first)) {
      EXPECT_EQ(entry.second(w), table.at(entry.first).get(w, -1)) << where << ": inferred " << entry.first;
    }
  }
  if (isSps) {
    checkScaling(w, u.sps->scaling, where);
  } else if (isPps) {
    checkScaling(w, u.pps->scaling, where);
  } else {
    // Every command the decoder stored was in the dump, the ending ones included.
    for (int l = 0; l < 2; l++) {
      // The per-element comparison covers what the dump contains; the counts catch extra commands
      // that only the decoder has. A list with flag 0 has no commands to count.
      if (u.sh->reordering[l].ref_pic_list_reordering_flag) {
        EXPECT_EQ(u.sh->reordering[l].count, w.command[l]) << where << ": reordering commands of list " << l;
      }
    }
    if (u.sh->adaptive_ref_pic_buffering_mode_flag) {
      // mmco is the index of the last command, so the number of commands is one more, and 0 if
      // there was none.
      EXPECT_EQ(u.sh->num_mmco, static_cast<uint32_t>(w.mmco + 1)) << where << ": marking commands";
    }
  }
}

// Stream names (without .264) of the vector index and the conformance list.
std::vector<std::string> streams() {
  // Takes the first tab-separated column of each list, skips comments and the heading row, and
  // drops a .264 ending, so both lists yield names such as vectors/NAME. A list that cannot be
  // opened adds no names.
  std::vector<std::string> names;
  const std::pair<const char*, const char*> lists[] = {{"vectors", "index.tsv"}, {"conformance", "expected.tsv"}};
  for (const auto& l : lists) {
    std::ifstream in(kData + "/" + l.first + "/" + l.second);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#')
        continue;
      std::string name = line.substr(0, line.find('\t'));
      if (name == "name" || name == "stream")
        continue;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".264") == 0)
        name.resize(name.size() - 4);
      names.push_back(std::string(l.first) + "/" + name);
    }
  }
  return names;
}

class HeaderDump : public ::testing::TestWithParam<std::string> {};

TEST_P(HeaderDump, FieldsEqualDump) {
  const std::string base = kData + "/" + GetParam();
  const std::vector<DumpUnit> dump = readDump(base + ".hdr");
  const std::vector<DecodedUnit> decoded = decodeHeaders(base + ".264");
  ASSERT_FALSE(dump.empty()) << base << ".hdr";
  // Must be an ASSERT: the loop below indexes decoded with positions of the dump, so the two sizes
  // have to agree first.
  ASSERT_EQ(dump.size(), decoded.size()) << "units in the dump and read by the decoder";
  for (size_t i = 0; i < dump.size(); i++)
    checkUnit(dump[i], decoded[i], GetParam() + " unit " + std::to_string(i) + " (" + dump[i].kind + ")");
}

INSTANTIATE_TEST_SUITE_P(Streams, HeaderDump, ::testing::ValuesIn(streams()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // GoogleTest accepts just letters, digits and underscores in parameter
                           // names, so slashes, dots and dashes become underscores. The results
                           // must stay distinct: a-b and a_b in the same directory would collide.
                           std::string n = info.param;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return n;
                         });

// Every committed stream is in one of the lists, so none escapes the comparison.
TEST(HeaderDumpStreams, EveryCommittedStreamIsListed) {
  // Comparing the two sets works in both directions: it finds a stream file that no list names and
  // a listed name that has no file. Only the two directories that streams() also reads are
  // searched.
  std::set<std::string> files;
  for (const char* dir : {"vectors", "conformance"}) {
    for (const auto& f : std::filesystem::directory_iterator(kData + "/" + dir)) {
      if (f.path().extension() == ".264")
        files.insert(std::string(dir) + "/" + f.path().stem().string());
    }
  }
  const std::vector<std::string> listed = streams();
  EXPECT_FALSE(files.empty());
  EXPECT_EQ(files, std::set<std::string>(listed.begin(), listed.end()));
}
}  // namespace
