#pragma once
// Builders for parameter sets, slice headers and SEI messages from plain parameter records.
// Every field is written as given (no validation), so tests can build invalid units too.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "BitWriter.h"

namespace rvtest {

// Scan position -> raster position of the frame zig-zag scan of an n x n block (n = 4 or 8).
std::vector<int> zigzagScan(int n);

struct ScalingListParams {
  bool present = false;     // scaling_list_present_flag
  bool useDefault = false;  // written as a first delta_scale giving 0
  std::vector<int> weights; // raster order, 16 or 64 entries (flat 16 when empty)
  bool truncateTail = true; // end the list early when the remaining weights repeat the last one
  std::vector<int> deltas;   // when not empty: the delta_scale values written as they are
};

// Writes one scaling_list() of size 16 or 64.
void writeScalingList(BitWriter& w, const ScalingListParams& list, int size);

struct PriorityEntryParams {
  uint32_t priority_id = 0;
  uint32_t temporal_level = 0;
  uint32_t dependency_id = 0;
  uint32_t quality_level = 0;
};

struct SpsParams {
  uint32_t profile_idc = 66;
  std::array<bool, 4> constrained_set_flags{};
  uint32_t reserved_zero_4bits = 0;
  uint32_t level_idc = 30;
  uint32_t seq_parameter_set_id = 0;
  // profile 83
  bool nal_unit_extension_flag = true;
  std::vector<PriorityEntryParams> priorityEntries;  // count written as size - 1
  // Frame-only line: written after the priority-list block when set.
  std::optional<bool> always_decode_base_layer;
  // profiles 83 and 100 (and every profile with the high block, see hasHighBlock)
  uint32_t chroma_format_idc = 1;
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t bit_depth_chroma_minus8 = 0;
  bool qpprime_y_zero_transform_bypass_flag = false;
  bool seq_scaling_matrix_present_flag = false;
  std::array<ScalingListParams, 8> scalingLists;
  uint32_t log2_max_frame_num_minus4 = 0;
  uint32_t pic_order_cnt_type = 0;
  uint32_t log2_max_pic_order_cnt_lsb_minus4 = 2;
  bool delta_pic_order_always_zero_flag = false;
  int32_t offset_for_non_ref_pic = 0;
  int32_t offset_for_top_to_bottom_field = 0;
  std::vector<int32_t> offset_for_ref_frame;  // count written as its size
  uint32_t num_ref_frames = 1;
  bool gaps_in_frame_num_value_allowed_flag = false;
  uint32_t pic_width_in_mbs_minus1 = 0;
  uint32_t pic_height_in_map_units_minus1 = 0;
  bool frame_mbs_only_flag = true;
  bool mb_adaptive_frame_field_flag = false;
  bool direct_8x8_inference_flag = true;
  bool frame_cropping_flag = false;
  std::array<uint32_t, 4> frame_crop_offsets{};  // left, right, top, bottom
  // profile 83
  uint32_t extended_spatial_scalability = 0;
  uint32_t chroma_phase_x_plus1 = 1;
  uint32_t chroma_phase_y_plus1 = 1;
  std::array<int32_t, 4> scaled_base_offsets{};  // left, top, right, bottom
  // When set, a VUI with every present flag cleared is written.
  bool vui_parameters_present_flag = false;

  bool hasHighBlock() const;
};

struct PpsParams {
  uint32_t pic_parameter_set_id = 0;
  uint32_t seq_parameter_set_id = 0;
  bool entropy_coding_mode_flag = false;
  bool pic_order_present_flag = false;
  uint32_t num_slice_groups_minus1 = 0;  // nothing further of the slice-group syntax is written
  uint32_t num_ref_idx_l0_active_minus1 = 0;
  uint32_t num_ref_idx_l1_active_minus1 = 0;
  bool weighted_pred_flag = false;
  uint32_t weighted_bipred_idc = 0;
  int32_t pic_init_qp_minus26 = 0;
  int32_t pic_init_qs_minus26 = 0;
  int32_t chroma_qp_index_offset = 0;
  bool deblocking_filter_control_present_flag = true;
  bool constrained_intra_pred_flag = false;
  bool redundant_pic_cnt_present_flag = false;
  // The trailing high-profile elements are written only when this is set.
  bool hasExtension = false;
  bool transform_8x8_mode_flag = false;
  bool pic_scaling_matrix_present_flag = false;
  std::array<ScalingListParams, 8> scalingLists;  // 6 and 7 written only with transform_8x8_mode_flag
  int32_t second_chroma_qp_index_offset = 0;
};

struct ReorderCommand {
  uint32_t idc = 0;  // remapping_of_pic_nums_idc (0, 1, 2; 3 is appended)
  uint32_t value = 0;
};

struct ReorderParams {
  bool flag = false;
  std::vector<ReorderCommand> commands;
  bool terminate = true;  // append the ending idc 3
};

struct MmcoCommand {
  uint32_t op = 0;
  uint32_t param1 = 0;
  uint32_t param2 = 0;
};

// Slice types as coded: AVC 0 P, 1 B, 2 I, 3 SP, 4 SI (+5 allowed);
// scalable NAL units 0 B, 1 P, 2 I, 3 PR.
struct SliceHeaderParams {
  uint32_t first_mb_in_slice = 0;
  uint32_t slice_type = 2;
  uint32_t pic_parameter_set_id = 0;
  uint32_t frame_num = 0;
  bool field_pic_flag = false;
  bool bottom_field_flag = false;
  uint32_t idr_pic_id = 0;
  uint32_t pic_order_cnt_lsb = 0;
  int32_t delta_pic_order_cnt_bottom = 0;
  std::array<int32_t, 2> delta_pic_order_cnt{};
  uint32_t redundant_pic_cnt = 0;
  bool direct_spatial_mv_pred_flag = true;
  bool num_ref_idx_active_override_flag = false;
  uint32_t num_ref_idx_l0_active_minus1 = 0;
  uint32_t num_ref_idx_l1_active_minus1 = 0;
  ReorderParams reorder[2];
  // dec_ref_pic_marking
  bool no_output_of_prior_pics_flag = false;
  bool long_term_reference_flag = false;
  bool adaptive_ref_pic_marking_mode_flag = false;
  std::vector<MmcoCommand> mmco;  // the ending op 0 is appended
  uint32_t cabac_init_idc = 0;
  int32_t slice_qp_delta = 0;
  bool sp_for_switch_flag = false;
  int32_t slice_qs_delta = 0;
  uint32_t disable_deblocking_filter_idc = 0;
  int32_t slice_alpha_c0_offset_div2 = 0;
  int32_t slice_beta_offset_div2 = 0;
  // scalable slices
  // Fragmented refinement slices: written after slice_type of a PR slice when set; a
  // continuation fragment (flag set, order not 0) then has no pic_parameter_set_id,
  // num_mbs_in_slice or fgs_comp_sep.
  struct Fragment {
    bool fgs_frag_flag = false;
    uint32_t fgs_frag_order = 0;
    bool fgs_last_frag_flag = false;
  };
  std::optional<Fragment> fragment;
  bool isContinuationFragment() const {
    return fragment && fragment->fgs_frag_flag && fragment->fgs_frag_order != 0;
  }
  uint32_t num_mbs_in_slice = 0;
  bool fgs_comp_sep = false;
  uint32_t base_id_plus1 = 0;
  bool adaptive_prediction_flag = false;
  uint32_t base_chroma_phase_x_plus1 = 1;
  uint32_t base_chroma_phase_y_plus1 = 1;
  std::array<int32_t, 4> scaled_base_offsets{};  // left, top, right, bottom
  bool base_layer_key_pic_flag = false;
  uint32_t base_ref_weight_for_zero_base_block = 0;
  uint32_t base_ref_weight_for_zero_base_coeff = 0;
};

// seq_parameter_set_rbsp() including trailing bits.
Bytes buildSpsRbsp(const SpsParams& sps);
// pic_parameter_set_rbsp() including trailing bits; the SPS is not needed for the syntax.
Bytes buildPpsRbsp(const PpsParams& pps);

// Writes the slice header (AVC syntax for NAL unit types 1 and 5, the scalable syntax for 20
// and 21) without trailing bits; slice data follows in the same writer. For CABAC slices the
// caller writes cabac_alignment_one_bit (alignOnes) afterwards.
void writeSliceHeader(BitWriter& w, const SliceHeaderParams& sh, const SpsParams& sps, const PpsParams& pps,
                      uint32_t nal_unit_type, uint32_t nal_ref_idc);

// Complete NAL units, emulation prevention included.
Bytes buildSpsNal(const SpsParams& sps);
Bytes buildPpsNal(const PpsParams& pps);

// One SEI message: payload bytes as they appear in the RBSP.
struct SeiMessage {
  uint32_t payloadType = 0;
  Bytes payload;
};
// sei_rbsp(): every message with its 0xFF-extended type and size, then trailing bits.
Bytes buildSeiRbsp(const std::vector<SeiMessage>& messages);
// Ends a payload that was written bit by bit: a one and zeros up to the byte boundary when not
// aligned, and returns its bytes.
Bytes finishSeiPayload(BitWriter& payload);

struct SubSeqSeiParams {
  uint32_t sub_seq_layer_num = 0;
  uint32_t sub_seq_layer_id = 0;
  bool first_ref_pic_flag = false;
  bool leading_non_ref_pic_flag = false;
  bool last_pic_flag = false;
  bool sub_seq_frame_num_flag = false;
  uint32_t sub_seq_frame_num = 0;
};
SeiMessage buildSubSeqSei(const SubSeqSeiParams& p);                         // type 10
SeiMessage buildDeadSubstreamSei(uint32_t dependencyId, uint32_t deltaBytes);  // type 21
SeiMessage buildSubPicLayerSei(uint32_t layerId);                              // type 23

struct QualityLevelEntry {
  uint32_t quality_level = 0;
  uint32_t delta_bytes_rate_of_level = 0;
};
SeiMessage buildQualityLevelSei(uint32_t dependencyId, const std::vector<QualityLevelEntry>& levels);  // type 25

struct ScalableSeiLayer {
  uint32_t layer_id = 0;
  bool fgs_layer_flag = false;
  bool sub_pic_layer_flag = false;
  bool sub_region_layer_flag = false;
  bool profile_level_info_present_flag = false;
  bool decoding_dependency_info_present_flag = false;
  bool bitrate_info_present_flag = false;
  bool frm_rate_info_present_flag = false;
  bool frm_size_info_present_flag = false;
  bool layer_dependency_info_present_flag = false;
  bool init_parameter_sets_info_present_flag = false;
  uint32_t layer_profile_idc = 0;
  std::array<bool, 4> layer_constraint_set_flags{};
  uint32_t layer_level_idc = 0;
  uint32_t temporal_level = 0, dependency_level = 0, quality_level = 0;
  uint32_t avg_bitrate = 0, max_bitrate = 0;
  uint32_t constant_frm_bitrate_idc = 0, avg_frm_rate = 0;
  uint32_t frm_width_in_mbs_minus1 = 0, frm_height_in_mbs_minus1 = 0;
  uint32_t base_region_layer_id = 0;
  bool dynamic_rect_flag = false;
  uint32_t horizontal_offset = 0, vertical_offset = 0, region_width = 0, region_height = 0;
  std::vector<uint32_t> directly_dependent_layers_id_delta;  // count written as its size
  std::vector<uint32_t> init_seq_parameter_set_id_delta;     // count written as size - 1
  std::vector<uint32_t> init_pic_parameter_set_id_delta;     // count written as size - 1
};
// type 22; num_layers_minus1 written as layers.size() - 1
SeiMessage buildScalableSei(const std::vector<ScalableSeiLayer>& layers);

}  // namespace rvtest
