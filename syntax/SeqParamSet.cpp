/*
 * Parses a sequence parameter set and derives picture size, buffer capacity and resampling
 * geometry from it. read() wraps xRead, which takes the fields strictly in bitstream order and
 * stops at the first value the decoder cannot handle. Since fields are stored as they are read, an
 * object whose read failed is partly filled and should not be used. maxDpbFrames and
 * fillResizeParameters work from the stored fields, so they need a successful read first.
 */
#include "syntax/SeqParamSet.h"

#include "common/ErrorContext.h"
#include "common/Revision.h"
#include "decoder/layers/ResizeParameters.h"
#include "entropy/HeaderSyntaxReader.h"
#include "syntax/LevelLimits.h"

namespace h264 {

// Checks that the offsets leave a window of at least one unit in both directions. A width of 20
// macroblocks is 160 units, so left 40 and right 40 pass with 80 units left, while 80 and 80 leave
// nothing and fail.
bool scaledBaseWindowFits(uint32_t widthInMbs, uint32_t heightInMbs, int32_t left, int32_t top, int32_t right,
                          int32_t bottom) {
  // Offsets count two luma samples; the window may reach past the picture (negative offsets) but
  // must not be empty, and stays within a range whose positions fit 32 bits.
  const int64_t w = 8 * static_cast<int64_t>(widthInMbs);
  const int64_t h = 8 * static_cast<int64_t>(heightInMbs);
  constexpr int64_t kLimit = 1 << 20;
  // Bounding each offset first also lets fillResizeParameters double it in 32 bits without
  // overflow.
  for (int64_t o : {int64_t(left), int64_t(top), int64_t(right), int64_t(bottom)})
    if (o < -kLimit || o > kLimit) return false;
  return static_cast<int64_t>(left) + right < w && static_cast<int64_t>(top) + bottom < h;
}

// Runs xRead and reports a general cause on failure, telling a set that ends early from one with
// an invalid value. The result code itself is passed on unchanged.
Result SeqParamSet::read(HeaderSyntaxReader& r, uint32_t nalUnitType, ErrorContext* ctx) {
  const Result result = xRead(r, nalUnitType, ctx);
  if (result == ErrEndOfBuffer)
    setCause(ctx, "sequence parameter set ends early");
  else if (result != ErrOk)
    setCause(ctx, "invalid sequence parameter set");
  return result;
}

Result SeqParamSet::xRead(HeaderSyntaxReader& r, uint32_t nalUnitType, ErrorContext* ctx) {
  nal_unit_type = nalUnitType;
  uint32_t v = 0;
  RV_CHECK(r.readCode(profile_idc, 8, "SPS: profile_idc"));
  // Checked before anything else is read, because the profile decides which optional groups
  // follow.
  RV_CHECK_CAUSE(Revision::acceptsProfile(profile_idc), ErrFailed, ctx, "profile_idc %u is not supported (%s are)",
                 profile_idc, Revision::kProfileList);
  RV_CHECK(r.readFlag(constrained_set0_flag, "SPS: constrained_set0_flag"));
  RV_CHECK(r.readFlag(constrained_set1_flag, "SPS: constrained_set1_flag"));
  RV_CHECK(r.readFlag(constrained_set2_flag, "SPS: constrained_set2_flag"));
  RV_CHECK(r.readFlag(constrained_set3_flag, "SPS: constrained_set3_flag"));
  RV_CHECK(r.readCode(v, 4, "SPS: reserved_zero_4bits"));
  // Here and below, v is a scratch variable for values that are only checked or are stored in
  // another form.
  RV_CHECK_CAUSE(v == 0, ErrFailed, ctx, "reserved_zero_4bits of the SPS is %u, not 0", v);
  RV_CHECK(r.readCode(level_idc, 8, "SPS: level_idc"));
  RV_CHECK(r.readUvlc(seq_parameter_set_id, "SPS: seq_parameter_set_id"));

  if (profile_idc == 83) {
    RV_CHECK(r.readFlag(nal_unit_extension_flag, "SPS: nal_unit_extension_flag"));
    if (!nal_unit_extension_flag) {
      RV_CHECK(r.readUvlc(v, "SPS: number_of_simple_priority_id_values_minus1"));
      // The lists have one place per 6-bit priority_id.
      RV_CHECK_CAUSE(v < kMaxPriorityEntries, ErrFailed, ctx, "%u priority entries are more than 64", v + 1);
      num_priority_entries = v + 1;
      // The lists are indexed by the priority_id read, not by i, so entries may come in any order
      // and a repeated id overwrites the earlier one. The id has 6 bits and so cannot exceed 63.
      for (uint32_t i = 0; i < num_priority_entries; i++) {
        uint32_t id = 0;
        RV_CHECK(r.readCode(id, 6, "SPS: priority_id"));
        RV_CHECK(r.readCode(temporal_level_list[id], 3, "SPS: temporal_level_list[priority_id]"));
        RV_CHECK(r.readCode(dependency_id_list[id], 3, "SPS: dependency_id_list[priority_id]"));
        RV_CHECK(r.readCode(quality_level_list[id], 2, "SPS: quality_level_list[priority_id]"));
      }
    }
    // Revision states whether the stream carries this bit. Reading it wrongly, or missing it,
    // would shift every field that follows.
    if (Revision::kAlwaysDecodeBaseLayerFlag)
      RV_CHECK(r.readFlag(always_decode_base_layer, "SPS: always_decode_base_layer"));
  }

  // Streams of the other accepted profiles do not carry this group and go straight on to the frame
  // number length.
  if (profile_idc == 83 || profile_idc == 100) {
    RV_CHECK(r.readUvlc(v, "SPS: chroma_format_idc"));
    RV_CHECK_CAUSE(v == 1, ErrFailed, ctx, "chroma_format_idc %u is not supported (only 1, 4:2:0, is)", v);
    RV_CHECK(r.readUvlc(v, "SPS: bit_depth_luma_minus8"));
    RV_CHECK_CAUSE(v == 0, ErrFailed, ctx, "luma bit depth %u is not supported (only 8 is)", v + 8);
    RV_CHECK(r.readUvlc(v, "SPS: bit_depth_chroma_minus8"));
    RV_CHECK_CAUSE(v == 0, ErrFailed, ctx, "chroma bit depth %u is not supported (only 8 is)", v + 8);
    bool bypass = false;
    RV_CHECK(r.readFlag(bypass, "SPS: qpprime_y_zero_transform_bypass_flag"));
    // The sample format fields are read only to reject what is not supported; accepted streams
    // have 4:2:0 chroma, 8-bit samples and no bypass, so nothing is stored for them.
    RV_CHECK_CAUSE(!bypass, ErrFailed, ctx, "lossless transform bypass is not supported");
    RV_CHECK(r.readFlag(seq_scaling_matrix_present_flag, "SPS: seq_scaling_matrix_present_flag"));
    // The true argument includes the two 8x8 lists, so all eight list flags are read here.
    if (seq_scaling_matrix_present_flag)
      RV_CHECK(scaling.readScalingLists(r, true));
  }

  RV_CHECK(r.readUvlc(v, "SPS: log2_max_frame_num_minus_4"));
  RV_CHECK_CAUSE(v <= 12, ErrFailed, ctx, "log2_max_frame_num_minus4 %u is out of range (0 to 12)", v);
  // The stored value is the full bit count, 4 to 16, so users need not add the 4 again: a coded 0
  // means 4 bits and frame numbers modulo 16.
  log2_max_frame_num = v + 4;

  RV_CHECK(r.readUvlc(pic_order_cnt_type, "SPS: pic_order_cnt_type"));
  // When Revision::kPocTypes1And2 is off only type 0 passes. When it is on, larger values get
  // through here and are rejected in the last branch below.
  RV_CHECK_CAUSE(pic_order_cnt_type == 0 || Revision::kPocTypes1And2, ErrFailed, ctx,
                 "pic_order_cnt_type %u is not supported in this build (0 is)", pic_order_cnt_type);
  if (pic_order_cnt_type == 0) {
    RV_CHECK(r.readUvlc(v, "SPS: log2_max_pic_order_cnt_lsb_minus4"));
    RV_CHECK_CAUSE(v <= 12, ErrFailed, ctx, "log2_max_pic_order_cnt_lsb_minus4 %u is out of range (0 to 12)", v);
    log2_max_pic_order_cnt_lsb = v + 4;
  } else if (pic_order_cnt_type == 1) {
    RV_CHECK(r.readFlag(delta_pic_order_always_zero_flag, "SPS: delta_pic_order_always_zero_flag"));
    RV_CHECK(r.readSvlc(offset_for_non_ref_pic, "SPS: offset_for_non_ref_pic"));
    RV_CHECK(r.readSvlc(offset_for_top_to_bottom_field, "SPS: offset_for_top_to_bottom_field"));
    RV_CHECK(r.readUvlc(num_ref_frames_in_pic_order_cnt_cycle, "SPS: num_ref_frames_in_pic_order_cnt_cycle"));
    // The range check comes before the vector is sized, so the stream can request at most 255
    // offsets.
    RV_CHECK_CAUSE(num_ref_frames_in_pic_order_cnt_cycle != 0 && num_ref_frames_in_pic_order_cnt_cycle <= 255,
                   ErrFailed, ctx, "num_ref_frames_in_pic_order_cnt_cycle %u is out of range (1 to 255)",
                   num_ref_frames_in_pic_order_cnt_cycle);
    offset_for_ref_frame.assign(num_ref_frames_in_pic_order_cnt_cycle, 0);
    for (int32_t& offset : offset_for_ref_frame)
      RV_CHECK(r.readSvlc(offset, "SPS: offset_for_ref_frame"));
  } else {
    RV_CHECK_CAUSE(pic_order_cnt_type == 2, ErrFailed, ctx, "pic_order_cnt_type %u is out of range (0 to 2)",
                   pic_order_cnt_type);
  }

  RV_CHECK(r.readUvlc(num_ref_frames, "SPS: num_ref_frames"));
  RV_CHECK_CAUSE(num_ref_frames <= 16, ErrFailed, ctx, "num_ref_frames %u is out of range (0 to 16)", num_ref_frames);
  RV_CHECK(r.readFlag(gaps_in_frame_num_value_allowed_flag, "SPS: required_frame_num_update_behaviour_flag"));

  uint32_t widthMinus1 = 0;
  uint32_t mapUnitsMinus1 = 0;
  RV_CHECK(r.readUvlc(widthMinus1, "SPS: pic_width_in_mbs_minus_1"));
  RV_CHECK(r.readUvlc(mapUnitsMinus1, "SPS: pic_height_in_map_units_minus_1"));
  RV_CHECK(r.readFlag(frame_mbs_only_flag, "SPS: frame_mbs_only_flag"));
  RV_CHECK_CAUSE(frame_mbs_only_flag || Revision::kFieldPictures, ErrFailed, ctx,
                 "field pictures (frame_mbs_only_flag 0) are not supported in this build");
  // The arithmetic is in 64 bits because a coded value of UINT32_MAX plus 1 would wrap to 0 in 32
  // bits and pass as a small size.
  const uint64_t width = static_cast<uint64_t>(widthMinus1) + 1;
  // With frame_mbs_only_flag clear a map unit covers two macroblock rows of the frame: a coded 17
  // is 18 units and gives 36 rows.
  const uint64_t height = (static_cast<uint64_t>(mapUnitsMinus1) + 1) * (frame_mbs_only_flag ? 1 : 2);
  // The single dimensions are tested first, and && then skips the product for oversized ones,
  // which could overflow even 64 bits.
  RV_CHECK_CAUSE(width <= kMaxDimensionInMbs && height <= kMaxDimensionInMbs && width * height <= kMaxFrameSizeInMbs,
                 ErrFailed, ctx, "a picture of %llux%llu macroblocks is too large",
                 static_cast<unsigned long long>(width), static_cast<unsigned long long>(height));
  pic_width_in_mbs = static_cast<uint32_t>(width);
  frame_height_in_mbs = static_cast<uint32_t>(height);
  // Cleared explicitly because the flag is in the stream only when frame_mbs_only_flag is 0; a
  // reused object would otherwise keep its old value.
  mb_adaptive_frame_field_flag = false;
  if (!frame_mbs_only_flag) {
    RV_CHECK(r.readFlag(mb_adaptive_frame_field_flag, "SPS: mb_adaptive_frame_field_flag"));
    RV_CHECK_CAUSE(!mb_adaptive_frame_field_flag || Revision::kMbaffSpsAccepted, ErrFailed, ctx, "MBAFF is not supported");
  }
  RV_CHECK(r.readFlag(direct_8x8_inference_flag, "SPS: direct_8x8_inference_flag"));
  bool cropping = false;
  RV_CHECK(r.readFlag(cropping, "SPS: frame_cropping_flag"));
  // A set flag would be followed by crop offsets, which are not parsed here, so reading cannot go
  // on past it.
  RV_CHECK_CAUSE(!cropping, ErrFailed, ctx, "frame cropping is not supported");

  if (profile_idc == 83) {
    // Two bits, so 0 to 3. Any value but 0 brings the chroma phases, and only 1 brings the window
    // offsets as well.
    RV_CHECK(r.readCode(ExtendedSpatialScalability, 2, "SPS: ExtendedSpatialScalability"));
    if (ExtendedSpatialScalability != 0) {
      RV_CHECK(r.readCode(ChromaPhaseXPlus1, 2, "SPS: ChromaPhaseXPlus1"));
      RV_CHECK(r.readCode(ChromaPhaseYPlus1, 2, "SPS: ChromaPhaseYPlus1"));
      if (ExtendedSpatialScalability == 1) {
        RV_CHECK(r.readSvlc(ScaledBaseLeftOffset, "SPS: ScaledBaseLeftOffset"));
        RV_CHECK(r.readSvlc(ScaledBaseTopOffset, "SPS: ScaledBaseTopOffset"));
        RV_CHECK(r.readSvlc(ScaledBaseRightOffset, "SPS: ScaledBaseRightOffset"));
        RV_CHECK(r.readSvlc(ScaledBaseBottomOffset, "SPS: ScaledBaseBottomOffset"));
        // Needs the picture size stored above, and guarantees that fillResizeParameters computes a
        // positive output size.
        RV_CHECK_CAUSE(scaledBaseWindowFits(pic_width_in_mbs, frame_height_in_mbs, ScaledBaseLeftOffset,
                                            ScaledBaseTopOffset, ScaledBaseRightOffset, ScaledBaseBottomOffset),
                       ErrFailed, ctx, "the scaled base window is empty or out of range");
      }
    }
  } else {
    // Reset for the other profiles, so that fillResizeParameters takes the full-picture branch for
    // them.
    ExtendedSpatialScalability = 0;
  }

  bool vui = false;
  RV_CHECK(r.readFlag(vui, "SPS: vui_parameters_present_flag"));
  // The flag is the last field read; trailing bits are left to the caller.
  RV_CHECK_CAUSE(!vui, ErrFailed, ctx, "VUI parameters are not supported");
  return ErrOk;
}

// Number of whole frames of this picture size that fit the level's buffer. It returns 0 for an
// unknown level or when no picture size has been read, so callers must handle 0.
uint32_t SeqParamSet::maxDpbFrames() const {
  uint32_t idc = level_idc;
  // Level 1b: level_idc 9, or 11 with constraint_set3_flag outside the high profiles; it shares
  // level 1.0's buffer. Level 5.2 shares level 5.1's.
  if (idc == 9 || (idc == 11 && constrained_set3_flag && (profile_idc == 66 || profile_idc == 77 ||
                                                          profile_idc == 88)))
    idc = 10;
  else if (idc == 52)
    idc = 51;
  // The range test must come first, since level_idc is any 8-bit value from the stream and indexes
  // the table.
  if (idc >= kNumLevelLimits || !kLevelLimits[idc].valid)
    return 0;
  // A macroblock takes 384 bytes: 256 luma and 2 x 64 chroma samples at 8 bits in 4:2:0.
  const uint64_t frameBytes = static_cast<uint64_t>(pic_width_in_mbs) * frame_height_in_mbs * 384;
  if (frameBytes == 0)
    return 0;
  // The division rounds down. With a MaxDPB of 152064, a picture of 11x9 macroblocks takes 38016
  // bytes and the result is 4.
  return static_cast<uint32_t>(kLevelLimits[idc].MaxDPB / frameBytes);
}

// The index is a priority_id, as in the lists xRead fills, not the position of an entry in the
// stream. An index past the lists gives all zeros.
SeqParamSet::PriorityEntry SeqParamSet::priorityEntry(uint32_t i) const {
  if (i >= kMaxPriorityEntries)
    return {0, 0, 0};
  return {temporal_level_list[i], dependency_id_list[i], quality_level_list[i]};
}

// Converts the stored units to luma samples: macroblocks times 16, window offsets times 2. The
// full size is set first because the output size is derived from it.
void SeqParamSet::fillResizeParameters(ResizeParameters& p) const {
  p.m_iExtendedSpatialScalability = static_cast<int32_t>(ExtendedSpatialScalability);
  p.m_bCrop = ExtendedSpatialScalability != 0 ? 1 : 0;
  p.m_iGlobWidth = static_cast<int32_t>(16 * pic_width_in_mbs);
  p.m_iGlobHeight = static_cast<int32_t>(16 * frame_height_in_mbs);
  // The coded phase is offset by one, so 0 to 3 become -1 to 2.
  p.m_iChromaPhaseX = static_cast<int32_t>(ChromaPhaseXPlus1) - 1;
  p.m_iChromaPhaseY = static_cast<int32_t>(ChromaPhaseYPlus1) - 1;
  if (ExtendedSpatialScalability == 1) {
    p.m_iPosX = 2 * ScaledBaseLeftOffset;
    p.m_iPosY = 2 * ScaledBaseTopOffset;
    // For a width of 320 and left and right offsets of 40, this gives 320 - 80 - 80 = 160 samples,
    // starting at position 80. Negative offsets make the window larger than the picture.
    p.m_iOutWidth = p.m_iGlobWidth - 2 * ScaledBaseLeftOffset - 2 * ScaledBaseRightOffset;
    p.m_iOutHeight = p.m_iGlobHeight - 2 * ScaledBaseTopOffset - 2 * ScaledBaseBottomOffset;
  } else {
    // Modes other than 1 carry no offsets in this set, so the window is the whole picture, even
    // though m_bCrop is 1 for modes 2 and 3.
    p.m_iPosX = 0;
    p.m_iPosY = 0;
    p.m_iOutWidth = p.m_iGlobWidth;
    p.m_iOutHeight = p.m_iGlobHeight;
  }
}

}  // namespace h264
