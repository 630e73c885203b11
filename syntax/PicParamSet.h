#pragma once
#include <cstdint>

#include "common/Result.h"
#include "syntax/ScalingMatrix.h"

namespace h264 {

class ErrorContext;
class HeaderSyntaxReader;

// Picture parameter set; fields carry H.264's names.
class PicParamSet {
 public:
  // context, when given, receives the cause of a failure.
  Result read(HeaderSyntaxReader& reader, uint32_t nalUnitType, ErrorContext* context = nullptr);

  uint32_t nal_unit_type = 0;
  uint32_t pic_parameter_set_id = ~0u;
  uint32_t seq_parameter_set_id = ~0u;
  bool entropy_coding_mode_flag = false;
  bool pic_order_present_flag = false;
  uint32_t num_ref_idx_l0_active = 0;
  uint32_t num_ref_idx_l1_active = 0;
  uint32_t pic_init_qp = 26;
  int32_t chroma_qp_index_offset = 0;
  bool deblocking_filter_parameters_present_flag = false;
  bool constrained_intra_pred_flag = false;
  bool transform_8x8_mode_flag = false;
  bool pic_scaling_matrix_present_flag = false;
  ScalingMatrixSet scaling;
  // Equal to chroma_qp_index_offset when the PPS does not carry it.
  int32_t second_chroma_qp_index_offset = 0;

 private:
  Result xRead(HeaderSyntaxReader& reader, uint32_t nalUnitType, ErrorContext* context);
};

}  // namespace h264
