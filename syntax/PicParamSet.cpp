#include "syntax/PicParamSet.h"

#include "entropy/HeaderSyntaxReader.h"

namespace h264 {

Result PicParamSet::read(HeaderSyntaxReader& r, uint32_t nalUnitType) {
  nal_unit_type = nalUnitType;
  uint32_t v = 0;
  bool flag = false;
  int32_t s = 0;
  RV_CHECK(r.readUvlc(pic_parameter_set_id, "PPS: pic_parameter_set_id"));
  RV_CHECK_COND(pic_parameter_set_id <= 255, ErrFailed);
  RV_CHECK(r.readUvlc(seq_parameter_set_id, "PPS: seq_parameter_set_id"));
  RV_CHECK_COND(seq_parameter_set_id <= 31, ErrFailed);
  RV_CHECK(r.readFlag(entropy_coding_mode_flag, "PPS: entropy_coding_mode_flag"));
  RV_CHECK(r.readFlag(pic_order_present_flag, "PPS: pic_order_present_flag"));
  RV_CHECK(r.readUvlc(v, "PPS: num_slice_groups_minus1"));
  RV_CHECK_COND(v == 0, ErrFailed);
  RV_CHECK(r.readUvlc(v, "PPS: num_ref_idx_l0_active_minus1"));
  RV_CHECK_COND(v <= 31, ErrFailed);
  num_ref_idx_l0_active = v + 1;
  RV_CHECK(r.readUvlc(v, "PPS: num_ref_idx_l1_active_minus1"));
  RV_CHECK_COND(v <= 31, ErrFailed);
  num_ref_idx_l1_active = v + 1;
  RV_CHECK(r.readFlag(flag, "PPS: weighted_pred_flag"));
  RV_CHECK_COND(!flag, ErrFailed);
  RV_CHECK(r.readCode(v, 2, "PPS: weighted_bipred_idc"));
  RV_CHECK_COND(v == 0, ErrFailed);
  RV_CHECK(r.readSvlc(s, "PPS: pic_init_qp_minus26"));
  RV_CHECK_COND(s >= -26 && s <= 25, ErrFailed);
  pic_init_qp = static_cast<uint32_t>(s + 26);
  RV_CHECK(r.readSvlc(s, "PPS: pic_init_qs_minus26"));
  RV_CHECK(r.readSvlc(chroma_qp_index_offset, "PPS: chroma_qp_index_offset"));
  RV_CHECK_COND(chroma_qp_index_offset >= -12 && chroma_qp_index_offset <= 12, ErrFailed);
  second_chroma_qp_index_offset = chroma_qp_index_offset;
  RV_CHECK(r.readFlag(deblocking_filter_parameters_present_flag, "PPS: deblocking_filter_parameters_present_flag"));
  RV_CHECK(r.readFlag(constrained_intra_pred_flag, "PPS: constrained_intra_pred_flag"));
  RV_CHECK(r.readFlag(flag, "PPS: redundant_pic_cnt_present_flag"));
  RV_CHECK_COND(!flag, ErrFailed);
  if (r.moreRbspData()) {
    RV_CHECK(r.readFlag(transform_8x8_mode_flag, "PPS: transform_8x8_mode_flag"));
    RV_CHECK(r.readFlag(pic_scaling_matrix_present_flag, "PPS: pic_scaling_matrix_present_flag"));
    if (pic_scaling_matrix_present_flag)
      RV_CHECK(scaling.readScalingLists(r, transform_8x8_mode_flag));
    RV_CHECK(r.readSvlc(second_chroma_qp_index_offset, "PPS: second_chroma_qp_index_offset"));
    RV_CHECK_COND(second_chroma_qp_index_offset >= -12 && second_chroma_qp_index_offset <= 12, ErrFailed);
  }
  return ErrOk;
}

}  // namespace h264
