#pragma once
#include <cstdint>
#include <memory>

#include "common/Result.h"
#include "syntax/PicParamSet.h"
#include "syntax/SeqParamSet.h"

namespace h264 {

class ErrorContext;

class HeaderSyntaxReader;
class DpbFrame;

// Slice types as held in the header (scalable NAL units are swapped to this numbering).
enum SliceType : uint32_t { kSliceP = 0, kSliceB = 1, kSliceI = 2, kSlicePR = 3 };

// Picture structure codes.
constexpr uint32_t kTopField = 1;
constexpr uint32_t kBottomField = 2;
constexpr uint32_t kFrame = 3;

// The first elements of every slice header, read before the parameter sets are known.
struct SliceHeaderStart {
  uint32_t first_mb_in_slice = 0;
  uint32_t slice_type = 0;
  uint32_t pic_parameter_set_id = 0;
  // Fragmented refinement slices (Revision::kRefinementFragments only).
  bool fgs_frag_flag = false;
  uint32_t fgs_frag_order = 0;
  bool fgs_last_frag_flag = false;

  // A continuation fragment carries no pic_parameter_set_id, num_mbs_in_slice or fgs_comp_sep.
  bool isContinuationFragment() const { return fgs_frag_flag && fgs_frag_order != 0; }
};

// Which reading of a NAL unit a slice header belongs to: the look-ahead over the first access
// unit or the reading for decoding. They keep separate fragment memories.
enum class HeaderPass { Decode = 0, LookAhead = 1 };

// Reads first_mb_in_slice, slice_type, the fragment information of a scalable refinement slice
// where the build has it, and pic_parameter_set_id unless the slice is a continuation fragment;
// an AVC slice_type above 4 is reduced by 5.
Result readSliceHeaderStart(HeaderSyntaxReader& reader, uint32_t nalUnitType, SliceHeaderStart& start,
                            HeaderPass pass = HeaderPass::Decode);

class ParamSetStore;
class SliceHdr;

// NAL unit header values a slice header needs.
struct SliceNalValues {
  uint32_t nal_unit_type = 0;
  uint32_t nal_ref_idc = 0;
  uint32_t dependency_id = 0;
  uint32_t temporal_level = 0;
  uint32_t quality_level = 0;
};

// Reads a whole slice header: its start, the parameter sets it names (fetched from the store),
// and the rest. missingParamSet, when given, tells a failure because the PPS or its SPS is not
// stored; context, when given, receives the cause of a failure. fragments is the memory of the
// refinement fragment read before in the same pass (none: a continuation fragment is refused).
class RefinementFragmentMemory;
Result readSliceHeaderWithParamSets(HeaderSyntaxReader& reader, ParamSetStore& store, const SliceNalValues& nal,
                                    std::unique_ptr<SliceHdr>& sliceHdr, bool* missingParamSet = nullptr,
                                    ErrorContext* context = nullptr, RefinementFragmentMemory* fragments = nullptr,
                                    HeaderPass pass = HeaderPass::Decode);

// Header of one AVC or scalable slice, with the parameter sets it uses (held alive by it), the
// selected scaling matrices and the fields the reference management fills in. Fields carry
// H.264's names.
class SliceHdr {
 public:
  static constexpr uint32_t kMaxReorderCommands = 33;
  static constexpr uint32_t kMaxMmcoCommands = 32;
  static constexpr uint32_t kMaxRefIdxActive = 32;

  struct ReorderCommand {
    uint32_t remapping_of_pic_nums_idc = 0;
    uint32_t value = 0;  // abs_diff_pic_num_minus1 or long_term_pic_num
  };
  struct Reordering {
    bool ref_pic_list_reordering_flag = false;
    uint32_t count = 0;  // commands stored, the ending 3 included
    ReorderCommand commands[kMaxReorderCommands];
  };
  struct MmcoCommand {
    uint32_t memory_management_control_operation = 0;
    uint32_t param1 = 0;
    uint32_t param2 = 0;
  };
  struct RefPicEntry {
    DpbFrame* frame = nullptr;
    uint32_t structure = kFrame;
  };
  struct RefPicList {
    uint32_t count = 0;
    RefPicEntry entries[kMaxRefIdxActive];
  };

  SliceHdr(std::shared_ptr<const SeqParamSet> sps, std::shared_ptr<const PicParamSet> pps);
  // Constructs a header for two parameter sets; ErrFailed when either is missing.
  static Result create(std::shared_ptr<const SeqParamSet> sps, std::shared_ptr<const PicParamSet> pps,
                       std::unique_ptr<SliceHdr>& out);

  // Reads everything after pic_parameter_set_id. The NAL header values, first_mb_in_slice and
  // slice_type (as coded, AVC values already reduced) must be set before.
  // context, when given, receives the cause of a failure.
  Result readSliceHeader(HeaderSyntaxReader& reader, ErrorContext* context = nullptr);

  // Compares this header with the previous slice header of the same layer (or none).
  void startsNewPicture(const SliceHdr* previous, bool& newPicture, bool& newFrame) const;

  const SeqParamSet& sps() const { return *m_pSps; }
  const PicParamSet& pps() const { return *m_pPps; }
  const std::shared_ptr<const SeqParamSet>& spsShared() const { return m_pSps; }
  const std::shared_ptr<const PicParamSet>& ppsShared() const { return m_pPps; }

  bool isIdr() const { return nal_unit_type == 5 || nal_unit_type == 21; }
  bool isScalable() const { return nal_unit_type == 20 || nal_unit_type == 21; }
  bool isIntra() const { return slice_type == kSliceI; }
  bool isContinuationFragment() const { return fgs_frag_flag && fgs_frag_order != 0; }
  uint32_t pictureStructure() const {
    return !field_pic_flag ? kFrame : (bottom_field_flag ? kBottomField : kTopField);
  }
  int32_t poc() const {
    if (field_pic_flag)
      return bottom_field_flag ? bottom_poc : top_poc;
    return top_poc < bottom_poc ? top_poc : bottom_poc;
  }
  int32_t sliceQp() const { return static_cast<int32_t>(m_pPps->pic_init_qp) + slice_qp_delta; }
  // Macroblocks of the picture this slice belongs to (a field has half the frame's).
  uint32_t picSizeInMbs() const {
    return m_pSps->frameSizeInMbs() / (field_pic_flag ? 2u : 1u);
  }
  // Scaling matrix i (0..7), null for flat 16.
  const uint8_t* scalingMatrix(int i) const { return m_apScalingMatrix[i]; }
  void setBaseRefWeightForZeroBaseBlock(uint32_t w) { base_ref_weight_for_zero_base_block = w > 30 ? 32 : w; }
  void setBaseRefWeightForZeroBaseCoeff(uint32_t w) { base_ref_weight_for_zero_base_coeff = w > 30 ? 32 : w; }

  // NAL unit header
  uint32_t nal_ref_idc = 0;
  uint32_t nal_unit_type = 0;
  uint32_t dependency_id = 0;
  uint32_t temporal_level = 0;
  uint32_t quality_level = 0;

  uint32_t first_mb_in_slice = 0;
  uint32_t slice_type = kSliceB;
  uint32_t pic_parameter_set_id = 0;
  uint32_t frame_num = 0;
  uint32_t num_mbs_in_slice = 0;
  bool fgs_comp_sep = false;
  // Fragmented refinement slices (Revision::kRefinementFragments only); a continuation
  // fragment's num_mbs_in_slice and fgs_comp_sep are set from its first fragment before reading.
  bool fgs_frag_flag = false;
  uint32_t fgs_frag_order = 0;
  bool fgs_last_frag_flag = false;
  uint32_t idr_pic_id = 0;
  uint32_t pic_order_cnt_lsb = 0;
  bool direct_spatial_mv_pred_flag = true;
  bool key_picture = false;
  int32_t base_layer_id = -1;
  uint32_t base_quality_level = 0;
  bool adaptive_prediction_flag = false;
  bool num_ref_idx_active_override_flag = false;
  uint32_t num_ref_idx_l0_active = 0;
  uint32_t num_ref_idx_l1_active = 0;
  Reordering reordering[2];
  bool no_output_of_prior_pics_flag = true;
  bool long_term_reference_flag = false;
  bool adaptive_ref_pic_buffering_mode_flag = false;
  uint32_t num_mmco = 0;  // commands stored, the ending 0 included
  MmcoCommand mmco[kMaxMmcoCommands];
  uint32_t cabac_init_idc = 0;
  int32_t slice_qp_delta = 0;
  uint32_t disable_deblocking_filter_idc = 0;
  int32_t slice_alpha_c0_offset = 0;  // slice_alpha_c0_offset_div2 * 2
  int32_t slice_beta_offset = 0;      // slice_beta_offset_div2 * 2
  bool field_pic_flag = false;
  bool bottom_field_flag = false;
  int32_t delta_pic_order_cnt_bottom = 0;
  int32_t delta_pic_order_cnt[2] = {0, 0};
  uint32_t BaseChromaPhaseXPlus1 = 1;
  uint32_t BaseChromaPhaseYPlus1 = 1;
  int32_t ScaledBaseLeftOffset = 0;
  int32_t ScaledBaseTopOffset = 0;
  int32_t ScaledBaseRightOffset = 0;
  int32_t ScaledBaseBottomOffset = 0;
  bool base_layer_key_pic_flag = false;
  uint32_t base_ref_weight_for_zero_base_block = 32;
  uint32_t base_ref_weight_for_zero_base_coeff = 32;

  // Filled by the reference management: lists 0/1 of the top field, the bottom field and the
  // frame, indexed [structure - 1][list].
  RefPicList ref_pic_list[3][2];
  int32_t top_poc = 0;
  int32_t bottom_poc = 0;
  DpbFrame* frame_store = nullptr;
  bool base_layer_constrained_intra = false;
  uint32_t last_mb_address = 0;

 private:
  Result xReadAvc(HeaderSyntaxReader& reader);
  Result xReadScalable(HeaderSyntaxReader& reader);
  Result xReadNumRefIdxOverride(HeaderSyntaxReader& reader);
  Result xReadReordering(HeaderSyntaxReader& reader, int list);
  Result xReadMarking(HeaderSyntaxReader& reader);
  Result xReadDeblocking(HeaderSyntaxReader& reader);
  Result xReadSliceQp(HeaderSyntaxReader& reader);

  std::shared_ptr<const SeqParamSet> m_pSps;
  std::shared_ptr<const PicParamSet> m_pPps;
  ErrorContext* m_pcErrorContext = nullptr;  // set while readSliceHeader runs
  const uint8_t* m_apScalingMatrix[ScalingMatrixSet::kNumLists] = {};
};

// The fragment of a refinement slice read last in one pass, which a continuation fragment
// takes its parameter set and macroblock count from.
class RefinementFragmentMemory {
 public:
  // Before the parameter sets are fetched. Decode pass: a continuation fragment is refused with
  // ErrFailed, after "pb with fragment ordering information" when its order does not follow the
  // fragment before it (how its coefficients would join the first fragment's is not defined).
  // Look-ahead: it takes the preceding fragment's pic_parameter_set_id; without a preceding
  // fragment it is refused as in the decode pass.
  Result prepare(SliceHeaderStart& start, HeaderPass pass, ErrorContext* context = nullptr) const;
  // Before readSliceHeader: a continuation fragment's num_mbs_in_slice and fgs_comp_sep.
  void inherit(SliceHdr& sh) const;
  // After a slice header of this pass was read (null when reading failed).
  void note(const SliceHdr* sh);
  void clear() { m_bValid = false; }

 private:
  bool m_bValid = false;
  uint32_t m_uiOrder = 0;
  uint32_t m_uiPicParameterSetId = 0;
  uint32_t m_uiNumMbsInSlice = 0;
  bool m_bCompSep = false;
};

}  // namespace h264
