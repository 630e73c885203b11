#pragma once
#include <cstdint>
#include <vector>

#include "common/Result.h"
#include "syntax/ScalingMatrix.h"

namespace h264 {

class ErrorContext;
class HeaderSyntaxReader;
class ResizeParameters;

// Whether a scaled base window given by offsets (in units of two luma samples) lies inside a
// picture of the given size and is not empty.
bool scaledBaseWindowFits(uint32_t widthInMbs, uint32_t heightInMbs, int32_t left, int32_t top, int32_t right,
                          int32_t bottom);

// Sequence parameter set, with the scalable-profile fields (profile_idc 83). Fields carry
// H.264's names; a record does not change once read successfully.
class SeqParamSet {
 public:
  static constexpr uint32_t kMaxPriorityEntries = 64;
  // Largest picture of any level, in macroblocks.
  static constexpr uint64_t kMaxFrameSizeInMbs = 139264;
  static constexpr uint64_t kMaxDimensionInMbs = 1055;

  struct PriorityEntry {
    uint32_t temporal_level;
    uint32_t dependency_id;
    uint32_t quality_level;
  };

  // context, when given, receives the cause of a failure.
  Result read(HeaderSyntaxReader& reader, uint32_t nalUnitType, ErrorContext* context = nullptr);

  // Frames of this picture size that the level's decoded picture buffer holds (0 without a limit).
  uint32_t maxDpbFrames() const;
  PriorityEntry priorityEntry(uint32_t i) const;
  void fillResizeParameters(ResizeParameters& params) const;

  uint32_t maxFrameNum() const { return 1u << log2_max_frame_num; }
  uint32_t maxPicOrderCntLsb() const { return 1u << log2_max_pic_order_cnt_lsb; }
  uint32_t frameSizeInMbs() const { return pic_width_in_mbs * frame_height_in_mbs; }

  uint32_t nal_unit_type = 0;
  uint32_t profile_idc = 83;
  bool constrained_set0_flag = false;
  bool constrained_set1_flag = false;
  bool constrained_set2_flag = false;
  bool constrained_set3_flag = false;
  uint32_t level_idc = 0;
  uint32_t seq_parameter_set_id = ~0u;
  bool seq_scaling_matrix_present_flag = false;
  ScalingMatrixSet scaling;
  uint32_t log2_max_frame_num = 0;
  uint32_t pic_order_cnt_type = 0;
  uint32_t log2_max_pic_order_cnt_lsb = 4;
  bool delta_pic_order_always_zero_flag = false;
  int32_t offset_for_non_ref_pic = 0;
  int32_t offset_for_top_to_bottom_field = 0;
  uint32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
  std::vector<int32_t> offset_for_ref_frame;
  uint32_t num_ref_frames = 0;
  bool gaps_in_frame_num_value_allowed_flag = false;
  uint32_t pic_width_in_mbs = 0;
  uint32_t frame_height_in_mbs = 0;
  bool direct_8x8_inference_flag = false;
  bool nal_unit_extension_flag = true;
  uint32_t num_priority_entries = 0;
  uint32_t temporal_level_list[kMaxPriorityEntries] = {};
  uint32_t dependency_id_list[kMaxPriorityEntries] = {};
  uint32_t quality_level_list[kMaxPriorityEntries] = {};
  uint32_t ExtendedSpatialScalability = 0;
  uint32_t ChromaPhaseXPlus1 = 1;
  uint32_t ChromaPhaseYPlus1 = 1;
  int32_t ScaledBaseLeftOffset = 0;
  int32_t ScaledBaseTopOffset = 0;
  int32_t ScaledBaseRightOffset = 0;
  int32_t ScaledBaseBottomOffset = 0;
  bool frame_mbs_only_flag = true;
  // Can be true only in revision 3.0, which reads it without refusing the SPS.
  bool mb_adaptive_frame_field_flag = false;
  // Frame-only line, profile 83: the enhancement layers always decode their base layer.
  bool always_decode_base_layer = false;

 private:
  Result xRead(HeaderSyntaxReader& reader, uint32_t nalUnitType, ErrorContext* context);
};

}  // namespace h264
