/*
 * Parses a picture parameter set in bitstream order, checks ranges as it goes and refuses features
 * the decoder does not handle. read wraps xRead and adds a general cause to a failure. Values are
 * read straight into the members, so after a failure the object is partly filled and should not be
 * stored.
 */
#include "syntax/PicParamSet.h"

#include "common/ErrorContext.h"
#include "entropy/HeaderSyntaxReader.h"

namespace h264 {

Result PicParamSet::read(HeaderSyntaxReader& r, uint32_t nalUnitType, ErrorContext* ctx) {
  const Result result = xRead(r, nalUnitType, ctx);
  // Running out of data is told apart from a bad value; the result code itself is returned
  // unchanged.
  if (result == ErrEndOfBuffer)
    setCause(ctx, "picture parameter set ends early");
  else if (result != ErrOk)
    setCause(ctx, "invalid picture parameter set");
  return result;
}

Result PicParamSet::xRead(HeaderSyntaxReader& r, uint32_t nalUnitType, ErrorContext* ctx) {
  nal_unit_type = nalUnitType;
  uint32_t v = 0;
  bool flag = false;
  int32_t s = 0;
  RV_CHECK(r.readUvlc(pic_parameter_set_id, "PPS: pic_parameter_set_id"));
  RV_CHECK_CAUSE(pic_parameter_set_id <= 255, ErrFailed, ctx, "pic_parameter_set_id %u is out of range (0 to 255)",
                 pic_parameter_set_id);
  RV_CHECK(r.readUvlc(seq_parameter_set_id, "PPS: seq_parameter_set_id"));
  RV_CHECK_CAUSE(seq_parameter_set_id <= 31, ErrFailed, ctx, "seq_parameter_set_id %u of the PPS is out of range (0 to 31)",
                 seq_parameter_set_id);
  RV_CHECK(r.readFlag(entropy_coding_mode_flag, "PPS: entropy_coding_mode_flag"));
  RV_CHECK(r.readFlag(pic_order_present_flag, "PPS: pic_order_present_flag"));
  RV_CHECK(r.readUvlc(v, "PPS: num_slice_groups_minus1"));
  // A larger value would be followed by slice group map syntax, which is not parsed here, so
  // reading on would misplace every later field.
  RV_CHECK_CAUSE(v == 0, ErrFailed, ctx, "slice groups are not supported");
  RV_CHECK(r.readUvlc(v, "PPS: num_ref_idx_l0_active_minus1"));
  RV_CHECK_CAUSE(v <= 31, ErrFailed, ctx, "num_ref_idx_l0_active_minus1 %u is out of range (0 to 31)", v);
  // Stored as a count, not minus one: 0 becomes 1 and 31 becomes 32.
  num_ref_idx_l0_active = v + 1;
  RV_CHECK(r.readUvlc(v, "PPS: num_ref_idx_l1_active_minus1"));
  RV_CHECK_CAUSE(v <= 31, ErrFailed, ctx, "num_ref_idx_l1_active_minus1 %u is out of range (0 to 31)", v);
  num_ref_idx_l1_active = v + 1;
  RV_CHECK(r.readFlag(flag, "PPS: weighted_pred_flag"));
  RV_CHECK_CAUSE(!flag, ErrFailed, ctx, "weighted prediction is not supported");
  RV_CHECK(r.readCode(v, 2, "PPS: weighted_bipred_idc"));
  RV_CHECK_CAUSE(v == 0, ErrFailed, ctx, "weighted bi-prediction (weighted_bipred_idc %u) is not supported", v);
  RV_CHECK(r.readSvlc(s, "PPS: pic_init_qp_minus26"));
  RV_CHECK_CAUSE(s >= -26 && s <= 25, ErrFailed, ctx, "pic_init_qp_minus26 %d is out of range (-26 to 25)", s);
  // The range check keeps the sum from going negative before the cast: -26 gives 0 and 25 gives
  // 51.
  pic_init_qp = static_cast<uint32_t>(s + 26);
  // Read to move past it; the value is dropped, and s is not used again.
  RV_CHECK(r.readSvlc(s, "PPS: pic_init_qs_minus26"));
  RV_CHECK(r.readSvlc(chroma_qp_index_offset, "PPS: chroma_qp_index_offset"));
  RV_CHECK_CAUSE(chroma_qp_index_offset >= -12 && chroma_qp_index_offset <= 12, ErrFailed, ctx,
                 "chroma_qp_index_offset %d is out of range (-12 to 12)", chroma_qp_index_offset);
  // Default for sets without the optional tail below, where both chroma components share one
  // offset. It has to precede the tail, which may overwrite it.
  second_chroma_qp_index_offset = chroma_qp_index_offset;
  RV_CHECK(r.readFlag(deblocking_filter_parameters_present_flag, "PPS: deblocking_filter_parameters_present_flag"));
  RV_CHECK(r.readFlag(constrained_intra_pred_flag, "PPS: constrained_intra_pred_flag"));
  RV_CHECK(r.readFlag(flag, "PPS: redundant_pic_cnt_present_flag"));
  RV_CHECK_CAUSE(!flag, ErrFailed, ctx, "redundant pictures are not supported");
  // The tail is optional: when no data remain, the 8x8 transform and scaling matrix flags keep the
  // values they had before the call.
  if (r.moreRbspData()) {
    RV_CHECK(r.readFlag(transform_8x8_mode_flag, "PPS: transform_8x8_mode_flag"));
    RV_CHECK(r.readFlag(pic_scaling_matrix_present_flag, "PPS: pic_scaling_matrix_present_flag"));
    // transform_8x8_mode_flag must already be read, because it decides whether 8x8 lists follow
    // the 4x4 ones.
    if (pic_scaling_matrix_present_flag)
      RV_CHECK(scaling.readScalingLists(r, transform_8x8_mode_flag));
    RV_CHECK(r.readSvlc(second_chroma_qp_index_offset, "PPS: second_chroma_qp_index_offset"));
    RV_CHECK_CAUSE(second_chroma_qp_index_offset >= -12 && second_chroma_qp_index_offset <= 12, ErrFailed, ctx,
                   "second_chroma_qp_index_offset %d is out of range (-12 to 12)", second_chroma_qp_index_offset);
  }
  return ErrOk;
}

}  // namespace h264
