/*
 * Serialises parameter sets, slice headers and SEI messages from plain parameter structs into
 * bits, for building test streams. The Rbsp builders write fields in syntax order and close with
 * trailing bits, and the SPS and PPS Nal builders wrap the result with a header. writeSliceHeader
 * writes the common start and then branches to the AVC or the scalable form, with field widths and
 * optional parts taken from the SPS and PPS given. Those must therefore be the sets the slice
 * refers to. SEI builders return a payload with its type, which buildSeiRbsp frames.
 */
#include "NalBuilders.h"

namespace rvtest {

// Entry i is the raster index of the i-th coefficient in scan order; for n = 4 the list begins 0,
// 1, 4, 8, 5, 2.
std::vector<int> zigzagScan(int n) {
  // Walk the anti-diagonals, alternating direction, starting to the right of the corner.
  std::vector<int> scan;
  for (int d = 0; d < 2 * n - 1; ++d) {
    for (int i = 0; i <= d; ++i) {
      int row = (d & 1) ? i : d - i;
      int col = d - row;
      // Diagonals beyond the main one stick out of the block, and their outside cells are dropped.
      if (row < n && col < n)
        scan.push_back(row * n + col);
    }
  }
  return scan;
}

// Brings a difference into -128..127, the range of a scaling list delta: 200 becomes -56, which
// the decoder's modulo 256 turns back. The added 256 is needed because % keeps the sign of a
// negative operand.
static int wrapDelta(int d) {
  d = ((d % 256) + 256) % 256;
  return d > 127 ? d - 256 : d;
}

void writeScalingList(BitWriter& w, const ScalingListParams& list, int size) {
  // Explicit deltas win over useDefault, which wins over weights. They are written as given, with
  // no check of count or range, so a test can code any sequence.
  if (!list.deltas.empty()) {
    for (int d : list.deltas)
      w.se(d);
    return;
  }
  if (list.useDefault) {
    // The decoder starts from 8, so -8 makes the first scale 0, which selects the default list.
    w.se(-8);
    return;
  }
  std::vector<int> scan = zigzagScan(size == 16 ? 4 : 8);
  // Weights are held in raster order and looked up through the scan; an empty list stands for a
  // flat 16.
  auto weight = [&](int scanPos) { return list.weights.empty() ? 16 : list.weights[size_t(scan[size_t(scanPos)])]; };
  // The decoder's starting scale is also 8, so a flat list is coded as 8 followed by zeros.
  int last = 8;
  for (int j = 0; j < size; ++j) {
    // Position 0 is left out because a zero scale there would mean the default list instead of a
    // repeated tail.
    if (list.truncateTail && j > 0) {
      bool rest = true;
      for (int k = j; k < size && rest; ++k)
        rest = weight(k) == last;
      if (rest) {
        // Takes the next scale to 0, after which the decoder repeats the last value. A flat list
        // of 16 shrinks to the deltas 8 and -16.
        w.se(wrapDelta(-last));
        return;
      }
    }
    int target = weight(j);
    w.se(wrapDelta(target - last));
    last = target;
  }
}

// scaling_list_present_flag and scaling_list() of the first count lists (six 4x4, then 8x8).
static void writeScalingMatrix(BitWriter& w, const std::array<ScalingListParams, 8>& lists, int count) {
  for (int i = 0; i < count; ++i) {
    w.flag(lists[size_t(i)].present);
    if (lists[size_t(i)].present)
      writeScalingList(w, lists[size_t(i)], i < 6 ? 16 : 64);
  }
}

// Decides whether the SPS carries the chroma format, bit depth and scaling matrix fields; a
// decoder expects them for exactly the profiles it lists for itself, so a wrong answer shifts the
// fields that follow.
bool SpsParams::hasHighBlock() const {
  switch (profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
      return true;
    default:
      return false;
  }
}

static void writeVuiAllAbsent(BitWriter& w) {
  for (int i = 0; i < 9; ++i)  // aspect ratio .. bitstream_restriction_flag, with both HRD flags
    w.flag(false);
}

Bytes buildSpsRbsp(const SpsParams& s) {
  BitWriter w;
  w.u(s.profile_idc, 8);
  for (bool f : s.constrained_set_flags)
    w.flag(f);
  w.u(s.reserved_zero_4bits, 4);
  w.u(s.level_idc, 8);
  w.ue(s.seq_parameter_set_id);
  if (s.profile_idc == 83) {
    w.flag(s.nal_unit_extension_flag);
    if (!s.nal_unit_extension_flag) {
      // The count is coded minus one, so this branch needs at least one entry.
      w.ue(uint32_t(s.priorityEntries.size()) - 1u);
      for (const PriorityEntryParams& e : s.priorityEntries) {
        w.u(e.priority_id, 6);
        w.u(e.temporal_level, 3);
        w.u(e.dependency_id, 3);
        w.u(e.quality_level, 2);
      }
    }
    // Written just when the optional holds a value; an empty one leaves the bit out altogether.
    if (s.always_decode_base_layer)
      w.flag(*s.always_decode_base_layer);
  }
  if (s.hasHighBlock()) {
    w.ue(s.chroma_format_idc);
    // This flag exists for 4:4:4 alone.
    if (s.chroma_format_idc == 3)
      w.flag(false);  // separate_colour_plane_flag
    w.ue(s.bit_depth_luma_minus8);
    w.ue(s.bit_depth_chroma_minus8);
    w.flag(s.qpprime_y_zero_transform_bypass_flag);
    w.flag(s.seq_scaling_matrix_present_flag);
    if (s.seq_scaling_matrix_present_flag)
      writeScalingMatrix(w, s.scalingLists, 8);
  }
  w.ue(s.log2_max_frame_num_minus4);
  w.ue(s.pic_order_cnt_type);
  // Types other than 0 and 1 add no fields of their own.
  if (s.pic_order_cnt_type == 0) {
    w.ue(s.log2_max_pic_order_cnt_lsb_minus4);
  } else if (s.pic_order_cnt_type == 1) {
    w.flag(s.delta_pic_order_always_zero_flag);
    w.se(s.offset_for_non_ref_pic);
    w.se(s.offset_for_top_to_bottom_field);
    // The count comes from the vector, so it cannot disagree with the offsets that follow.
    w.ue(uint32_t(s.offset_for_ref_frame.size()));
    for (int32_t o : s.offset_for_ref_frame)
      w.se(o);
  }
  w.ue(s.num_ref_frames);
  w.flag(s.gaps_in_frame_num_value_allowed_flag);
  w.ue(s.pic_width_in_mbs_minus1);
  w.ue(s.pic_height_in_map_units_minus1);
  w.flag(s.frame_mbs_only_flag);
  // The macroblock-adaptive flag exists only where field coding is allowed.
  if (!s.frame_mbs_only_flag)
    w.flag(s.mb_adaptive_frame_field_flag);
  w.flag(s.direct_8x8_inference_flag);
  w.flag(s.frame_cropping_flag);
  if (s.frame_cropping_flag)
    for (uint32_t o : s.frame_crop_offsets)
      w.ue(o);
  if (s.profile_idc == 83) {
    w.u(s.extended_spatial_scalability, 2);
    if (s.extended_spatial_scalability != 0) {
      w.u(s.chroma_phase_x_plus1, 2);
      w.u(s.chroma_phase_y_plus1, 2);
      // Value 1 puts the base window offsets here; value 2 puts them into the slice headers, see
      // writeScalableSliceHeader.
      if (s.extended_spatial_scalability == 1)
        for (int32_t o : s.scaled_base_offsets)
          w.se(o);
    }
  }
  w.flag(s.vui_parameters_present_flag);
  if (s.vui_parameters_present_flag)
    writeVuiAllAbsent(w);
  w.trailingBits();
  return w.bytes();
}

Bytes buildPpsRbsp(const PpsParams& p) {
  BitWriter w;
  w.ue(p.pic_parameter_set_id);
  w.ue(p.seq_parameter_set_id);
  w.flag(p.entropy_coding_mode_flag);
  w.flag(p.pic_order_present_flag);
  w.ue(p.num_slice_groups_minus1);
  w.ue(p.num_ref_idx_l0_active_minus1);
  w.ue(p.num_ref_idx_l1_active_minus1);
  w.flag(p.weighted_pred_flag);
  w.u(p.weighted_bipred_idc, 2);
  w.se(p.pic_init_qp_minus26);
  w.se(p.pic_init_qs_minus26);
  w.se(p.chroma_qp_index_offset);
  w.flag(p.deblocking_filter_control_present_flag);
  w.flag(p.constrained_intra_pred_flag);
  w.flag(p.redundant_pic_cnt_present_flag);
  // These fields sit at the end of the PPS, and a decoder detects them by finding more data before
  // the trailing bits. Leaving them out gives the older, shorter form.
  if (p.hasExtension) {
    w.flag(p.transform_8x8_mode_flag);
    w.flag(p.pic_scaling_matrix_present_flag);
    // The two 8x8 lists are present only when the 8x8 transform is on, so the count is 8 or 6.
    if (p.pic_scaling_matrix_present_flag)
      writeScalingMatrix(w, p.scalingLists, p.transform_8x8_mode_flag ? 8 : 6);
    w.se(p.second_chroma_qp_index_offset);
  }
  w.trailingBits();
  return w.bytes();
}

static void writeReordering(BitWriter& w, const ReorderParams& r) {
  w.flag(r.flag);
  if (!r.flag)
    return;
  for (const ReorderCommand& c : r.commands) {
    w.ue(c.idc);
    // Commands 0 to 2 carry a value; a larger code is written alone.
    if (c.idc <= 2)
      w.ue(c.value);
  }
  // Code 3 closes the list. With terminate off the list stays open, and what follows is read as a
  // further command.
  if (r.terminate)
    w.ue(3);
}

// num_ref_idx_active_override_flag with its counts, then the reordering of each list used.
static void writeRefListSetup(BitWriter& w, const SliceHeaderParams& sh, bool isB) {
  w.flag(sh.num_ref_idx_active_override_flag);
  if (sh.num_ref_idx_active_override_flag) {
    // Counts are written only with the override flag; otherwise a decoder uses those of the PPS.
    w.ue(sh.num_ref_idx_l0_active_minus1);
    if (isB)
      w.ue(sh.num_ref_idx_l1_active_minus1);
  }
  writeReordering(w, sh.reorder[0]);
  if (isB)
    writeReordering(w, sh.reorder[1]);
}

static void writeMarking(BitWriter& w, const SliceHeaderParams& sh, bool idr) {
  // An IDR picture has two plain flags in place of the command list.
  if (idr) {
    w.flag(sh.no_output_of_prior_pics_flag);
    w.flag(sh.long_term_reference_flag);
    return;
  }
  w.flag(sh.adaptive_ref_pic_marking_mode_flag);
  if (!sh.adaptive_ref_pic_marking_mode_flag)
    return;
  for (const MmcoCommand& c : sh.mmco) {
    w.ue(c.op);
    // Operation 3 takes two parameters, 1, 2, 4 and 6 take one, and 5 takes none.
    if (c.op == 1 || c.op == 2 || c.op == 3 || c.op == 4 || c.op == 6)
      w.ue(c.param1);
    if (c.op == 3)
      w.ue(c.param2);
  }
  // Operation 0 ends the list, even when it holds no commands.
  w.ue(0);
}

static void writeDeblocking(BitWriter& w, const SliceHeaderParams& sh) {
  w.ue(sh.disable_deblocking_filter_idc);
  // Value 1 switches the filter off, so there are no offsets to send.
  if (sh.disable_deblocking_filter_idc != 1) {
    w.se(sh.slice_alpha_c0_offset_div2);
    w.se(sh.slice_beta_offset_div2);
  }
}

static void writeAvcSliceHeader(BitWriter& w, const SliceHeaderParams& sh, const SpsParams& sps, const PpsParams& pps,
                                uint32_t nalType, uint32_t nalRefIdc) {
  uint32_t type = sh.slice_type % 5;
  bool isP = type == 0 || type == 3, isB = type == 1, isI = type == 2 || type == 4;
  bool idr = nalType == 5;
  // The width must match the SPS: a log2 value of 0 minus 4 means 4 bits.
  w.u(sh.frame_num, int(sps.log2_max_frame_num_minus4 + 4));
  if (!sps.frame_mbs_only_flag) {
    w.flag(sh.field_pic_flag);
    if (sh.field_pic_flag)
      w.flag(sh.bottom_field_flag);
  }
  if (idr)
    w.ue(sh.idr_pic_id);
  if (sps.pic_order_cnt_type == 0) {
    w.u(sh.pic_order_cnt_lsb, int(sps.log2_max_pic_order_cnt_lsb_minus4 + 4));
    // The bottom field's offset belongs to frame pictures only; a field picture has its own order
    // count.
    if (pps.pic_order_present_flag && !sh.field_pic_flag)
      w.se(sh.delta_pic_order_cnt_bottom);
  }
  if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
    w.se(sh.delta_pic_order_cnt[0]);
    if (pps.pic_order_present_flag && !sh.field_pic_flag)
      w.se(sh.delta_pic_order_cnt[1]);
  }
  if (pps.redundant_pic_cnt_present_flag)
    w.ue(sh.redundant_pic_cnt);
  if (isB)
    w.flag(sh.direct_spatial_mv_pred_flag);
  if (isP || isB)
    writeRefListSetup(w, sh, isB);
  // Marking is sent just for reference pictures, so nal_ref_idc must be the value in the NAL
  // header.
  if (nalRefIdc != 0)
    writeMarking(w, sh, idr);
  if (pps.entropy_coding_mode_flag && !isI)
    w.ue(sh.cabac_init_idc);
  w.se(sh.slice_qp_delta);
  if (type == 3 || type == 4) {
    if (type == 3)
      w.flag(sh.sp_for_switch_flag);
    // The QS delta belongs to both SP and SI, the switch flag to SP alone.
    w.se(sh.slice_qs_delta);
  }
  if (pps.deblocking_filter_control_present_flag)
    writeDeblocking(w, sh);
}

static void writeScalableSliceHeader(BitWriter& w, const SliceHeaderParams& sh, const SpsParams& sps,
                                     const PpsParams& pps, uint32_t nalType, uint32_t nalRefIdc) {
  // Coded values: 0 B, 1 P, 2 I, 3 PR; others are written like P.
  bool isB = sh.slice_type == 0, isI = sh.slice_type == 2, isPR = sh.slice_type == 3;
  bool isP = !isB && !isI && !isPR;
  // A continuation fragment leaves out the macroblock count and the flag after it.
  if (isPR && !sh.isContinuationFragment()) {
    w.ue(sh.num_mbs_in_slice);
    w.flag(sh.fgs_comp_sep);
  }
  w.u(sh.frame_num, int(sps.log2_max_frame_num_minus4 + 4));
  if (nalType == 21)
    w.ue(sh.idr_pic_id);
  // Written whatever pic_order_cnt_type says, and likewise the bottom delta, unlike in the AVC
  // header.
  w.u(sh.pic_order_cnt_lsb, int(sps.log2_max_pic_order_cnt_lsb_minus4 + 4));
  w.se(sh.delta_pic_order_cnt_bottom);
  if (isB)
    w.flag(sh.direct_spatial_mv_pred_flag);
  // PR slices skip the base reference, reference lists, marking and CABAC index, and go straight
  // to the QP delta.
  if (!isPR) {
    w.ue(sh.base_id_plus1);
    // With no base layer there is nothing to predict from, so the adaptive flag is absent.
    if (sh.base_id_plus1 != 0)
      w.flag(sh.adaptive_prediction_flag);
    if (isP || isB)
      writeRefListSetup(w, sh, isB);
    if (nalRefIdc != 0)
      writeMarking(w, sh, nalType == 21);
    if (pps.entropy_coding_mode_flag && !isI)
      w.ue(sh.cabac_init_idc);
  }
  w.se(sh.slice_qp_delta);
  if (pps.deblocking_filter_control_present_flag)
    writeDeblocking(w, sh);
  if (!isPR) {
    if (sps.extended_spatial_scalability != 0) {
      w.u(sh.base_chroma_phase_x_plus1, 2);
      w.u(sh.base_chroma_phase_y_plus1, 2);
      // Value 2 sends the window with each slice, so it may change between pictures; value 1 has
      // it in the SPS.
      if (sps.extended_spatial_scalability == 2)
        for (int32_t o : sh.scaled_base_offsets)
          w.se(o);
    }
    return;
  }
  // Reached by PR slices only; the two weights follow the key picture flag.
  w.flag(sh.base_layer_key_pic_flag);
  if (sh.base_layer_key_pic_flag) {
    w.u(sh.base_ref_weight_for_zero_base_block, 5);
    w.u(sh.base_ref_weight_for_zero_base_coeff, 5);
  }
}

void writeSliceHeader(BitWriter& w, const SliceHeaderParams& sh, const SpsParams& sps, const PpsParams& pps,
                      uint32_t nal_unit_type, uint32_t nal_ref_idc) {
  w.ue(sh.first_mb_in_slice);
  w.ue(sh.slice_type);
  const bool scalable = nal_unit_type == 20 || nal_unit_type == 21;
  // Fragment fields are written for a PR slice of type 20 or 21 and ignored otherwise.
  if (scalable && sh.slice_type == 3 && sh.fragment) {
    w.flag(sh.fragment->fgs_frag_flag);
    if (sh.fragment->fgs_frag_flag) {
      w.ue(sh.fragment->fgs_frag_order);
      // The first fragment, order 0, has no last-fragment flag.
      if (sh.fragment->fgs_frag_order != 0)
        w.flag(sh.fragment->fgs_last_frag_flag);
    }
  }
  // A continuation fragment does not repeat the PPS id.
  if (!(scalable && sh.isContinuationFragment()))
    w.ue(sh.pic_parameter_set_id);
  if (scalable)
    writeScalableSliceHeader(w, sh, sps, pps, nal_unit_type, nal_ref_idc);
  else
    writeAvcSliceHeader(w, sh, sps, pps, nal_unit_type, nal_ref_idc);
}

Bytes buildSpsNal(const SpsParams& sps) {
  NalHeader h;
  // Parameter sets must not carry a nal_ref_idc of 0; 3 is the highest value.
  h.nal_ref_idc = 3;
  h.nal_unit_type = 7;
  return makeNalUnit(h, buildSpsRbsp(sps));
}

Bytes buildPpsNal(const PpsParams& pps) {
  NalHeader h;
  h.nal_ref_idc = 3;
  h.nal_unit_type = 8;
  return makeNalUnit(h, buildPpsRbsp(pps));
}

// Codes a number as bytes of 255 plus a final smaller byte: 600 becomes 255, 255, 90. Exactly 255
// becomes 255, 0, since the reader stops at the first byte below 255.
static void writeFfExtended(BitWriter& w, uint32_t v) {
  while (v >= 255) {
    w.u(255, 8);
    v -= 255;
  }
  w.u(v, 8);
}

Bytes buildSeiRbsp(const std::vector<SeiMessage>& messages) {
  BitWriter w;
  for (const SeiMessage& m : messages) {
    writeFfExtended(w, m.payloadType);
    // The size is counted in whole bytes, which is why the payload builders pass through
    // finishSeiPayload first.
    writeFfExtended(w, uint32_t(m.payload.size()));
    w.appendBytes(m.payload);
  }
  w.trailingBits();
  return w.bytes();
}

// Pads a payload to whole bytes with a stop bit and zeros; one that already ends on a byte
// boundary gets nothing added.
Bytes finishSeiPayload(BitWriter& p) {
  if (!p.byteAligned())
    p.trailingBits();
  return p.bytes();
}

SeiMessage buildSubSeqSei(const SubSeqSeiParams& s) {
  BitWriter p;
  p.ue(s.sub_seq_layer_num);
  p.ue(s.sub_seq_layer_id);
  p.flag(s.first_ref_pic_flag);
  p.flag(s.leading_non_ref_pic_flag);
  p.flag(s.last_pic_flag);
  p.flag(s.sub_seq_frame_num_flag);
  if (s.sub_seq_frame_num_flag)
    p.ue(s.sub_seq_frame_num);
  // The number in front is the SEI payload type, as in the builders below.
  return {10, finishSeiPayload(p)};
}

SeiMessage buildDeadSubstreamSei(uint32_t dependencyId, uint32_t deltaBytes) {
  BitWriter p;
  p.u(dependencyId, 3);
  p.ue(deltaBytes);
  return {21, finishSeiPayload(p)};
}

SeiMessage buildSubPicLayerSei(uint32_t layerId) {
  BitWriter p;
  p.ue(layerId);
  return {23, finishSeiPayload(p)};
}

SeiMessage buildQualityLevelSei(uint32_t dependencyId, const std::vector<QualityLevelEntry>& levels) {
  BitWriter p;
  p.u(dependencyId, 3);
  // The count has four bits, so at most 15 levels fit.
  p.u(uint32_t(levels.size()), 4);
  for (const QualityLevelEntry& l : levels) {
    p.u(l.quality_level, 8);
    p.ue(l.delta_bytes_rate_of_level);
  }
  return {25, finishSeiPayload(p)};
}

// Writes the layer count, then per layer its id, a run of flags and the optional groups those
// flags announce. The groups must follow the order below, as the reader has no other marks to find
// them by.
SeiMessage buildScalableSei(const std::vector<ScalableSeiLayer>& layers) {
  BitWriter p;
  // Coded minus one, so at least one layer is required.
  p.ue(uint32_t(layers.size()) - 1u);
  for (const ScalableSeiLayer& l : layers) {
    p.u(l.layer_id, 8);
    p.flag(l.fgs_layer_flag);
    p.flag(l.sub_pic_layer_flag);
    p.flag(l.sub_region_layer_flag);
    p.flag(l.profile_level_info_present_flag);
    p.flag(l.decoding_dependency_info_present_flag);
    p.flag(l.bitrate_info_present_flag);
    p.flag(l.frm_rate_info_present_flag);
    p.flag(l.frm_size_info_present_flag);
    p.flag(l.layer_dependency_info_present_flag);
    p.flag(l.init_parameter_sets_info_present_flag);
    if (l.profile_level_info_present_flag) {
      p.u(l.layer_profile_idc, 8);
      for (bool f : l.layer_constraint_set_flags)
        p.flag(f);
      p.u(0, 4);
      p.u(l.layer_level_idc, 8);
    }
    if (l.decoding_dependency_info_present_flag) {
      p.u(l.temporal_level, 3);
      p.u(l.dependency_level, 3);
      p.u(l.quality_level, 2);
    }
    if (l.bitrate_info_present_flag) {
      p.u(l.avg_bitrate, 16);
      p.u(l.max_bitrate, 16);
    }
    if (l.frm_rate_info_present_flag) {
      p.u(l.constant_frm_bitrate_idc, 2);
      p.u(l.avg_frm_rate, 16);
    }
    if (l.frm_size_info_present_flag) {
      p.ue(l.frm_width_in_mbs_minus1);
      p.ue(l.frm_height_in_mbs_minus1);
    }
    // The region group comes after the frame size although its flag stands before that one.
    if (l.sub_region_layer_flag) {
      p.u(l.base_region_layer_id, 8);
      p.flag(l.dynamic_rect_flag);
      // A fixed rectangle is sent; without the flag just the base region's layer id is.
      if (l.dynamic_rect_flag) {
        p.u(l.horizontal_offset, 16);
        p.u(l.vertical_offset, 16);
        p.u(l.region_width, 16);
        p.u(l.region_height, 16);
      }
    }
    if (l.layer_dependency_info_present_flag) {
      // This count is coded as it is and may be 0, unlike the two parameter set counts below,
      // which are coded minus one and need at least one entry.
      p.ue(uint32_t(l.directly_dependent_layers_id_delta.size()));
      for (uint32_t d : l.directly_dependent_layers_id_delta)
        p.ue(d);
    }
    if (l.init_parameter_sets_info_present_flag) {
      p.ue(uint32_t(l.init_seq_parameter_set_id_delta.size()) - 1u);
      for (uint32_t d : l.init_seq_parameter_set_id_delta)
        p.ue(d);
      p.ue(uint32_t(l.init_pic_parameter_set_id_delta.size()) - 1u);
      for (uint32_t d : l.init_pic_parameter_set_id_delta)
        p.ue(d);
    }
  }
  return {22, finishSeiPayload(p)};
}

}  // namespace rvtest
