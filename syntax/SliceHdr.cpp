/*
 * Turns the bits of a slice header into a SliceHdr in two stages, because the parameter sets that
 * decide the layout are named inside the header itself. readSliceHeaderWithParamSets drives this:
 * it reads the leading elements, fetches the PPS and then its SPS, builds the header from them and
 * lets readSliceHeader take the AVC or the scalable route. Elements are consumed strictly in
 * bitstream order, and later reads depend on earlier values. A RefinementFragmentMemory carries
 * values from one refinement fragment to the next within a pass. Once headers are read,
 * startsNewPicture compares two of them to find picture and frame boundaries.
 */
#include "syntax/SliceHdr.h"

#include <cstdio>

#include "common/ErrorContext.h"
#include "common/Revision.h"
#include "entropy/HeaderSyntaxReader.h"
#include "syntax/ParamSetStore.h"

namespace h264 {

Result readSliceHeaderStart(HeaderSyntaxReader& r, uint32_t nalUnitType, SliceHeaderStart& start, HeaderPass pass) {
  RV_CHECK(r.readUvlc(start.first_mb_in_slice, "SH: first_mb_in_slice"));
  RV_CHECK(r.readUvlc(start.slice_type, "SH: slice_type"));
  const bool scalable = nalUnitType == 20 || nalUnitType == 21;
  // In H.264 the values 5 to 9 repeat 0 to 4 and add that the whole picture uses that type, so a
  // coded 7 becomes 2 (I). A value such as 10 becomes 5 and is refused later by xReadAvc.
  if (!scalable && start.slice_type > 4)
    start.slice_type -= 5;
  start.fgs_frag_flag = false;
  start.fgs_frag_order = 0;
  start.fgs_last_frag_flag = false;
  // The type is still the coded one here. That is enough, since the swap in readSliceHeader
  // exchanges only 0 and 1 and leaves 3 alone.
  if (Revision::kRefinementFragments && scalable && start.slice_type == kSlicePR) {
    // The pass changes only the element names given to the reader; the same bits are read either
    // way.
    const bool ahead = pass == HeaderPass::LookAhead;
    RV_CHECK(r.readFlag(start.fgs_frag_flag, ahead ? "SH: fragmented_flag" : "SH: fgs_frag_flag"));
    if (start.fgs_frag_flag) {
      RV_CHECK(r.readUvlc(start.fgs_frag_order, ahead ? "SH: fragment_order" : "SH: fgs_frag_order"));
      if (start.fgs_frag_order != 0)
        RV_CHECK(r.readFlag(start.fgs_last_frag_flag, ahead ? "SH: last_fragment_flag" : "SH: fgs_last_frag_flag"));
    }
    // The bitstream has no pic_parameter_set_id at this point for a continuation fragment, so
    // reading on would consume bits of the next element. RefinementFragmentMemory::prepare
    // supplies the id instead.
    if (start.isContinuationFragment())
      return ErrOk;
  }
  RV_CHECK(r.readUvlc(start.pic_parameter_set_id, "SH: pic_parameter_set_id"));
  return ErrOk;
}

Result readSliceHeaderWithParamSets(HeaderSyntaxReader& r, ParamSetStore& store, const SliceNalValues& nal,
                                    std::unique_ptr<SliceHdr>& sliceHdr, bool* missingParamSet, ErrorContext* ctx,
                                    RefinementFragmentMemory* fragments, HeaderPass pass) {
  sliceHdr.reset();
  if (missingParamSet)
    *missingParamSet = false;
  // Only a fragment read just before counts as the preceding one.
  RefinementFragmentMemory none;
  RefinementFragmentMemory& memory = fragments ? *fragments : none;
  // The copy must be taken before the clear, as prepare and inherit work from it. Clearing at once
  // means that a failing return further down leaves no fragment behind for the next header to
  // continue.
  const RefinementFragmentMemory preceding = memory;
  memory.clear();
  SliceHeaderStart start;
  Result res = readSliceHeaderStart(r, nal.nal_unit_type, start, pass);
  if (res != ErrOk) {
    setCause(ctx, "slice header ends early");
    return res;
  }
  // This has to precede the PPS lookup, because for a continuation fragment it fills in the id
  // that the lookup uses.
  RV_CHECK(preceding.prepare(start, pass, ctx));
  std::shared_ptr<const PicParamSet> pps;
  std::shared_ptr<const SeqParamSet> sps;
  res = store.getPps(start.pic_parameter_set_id, pps);
  if (res != ErrOk) {
    setCause(ctx, "slice refers to picture parameter set %u, which was never sent", start.pic_parameter_set_id);
  } else {
    res = store.getSps(pps->seq_parameter_set_id, sps);
    if (res != ErrOk)
      setCause(ctx, "picture parameter set %u refers to sequence parameter set %u, which was never sent",
               start.pic_parameter_set_id, pps->seq_parameter_set_id);
  }
  // Only a failed lookup sets missingParamSet. A header that is malformed or refused leaves it
  // false, so a caller can tell the two kinds of failure apart.
  if (res != ErrOk) {
    if (missingParamSet)
      *missingParamSet = true;
    return res;
  }
  // The constructor takes its defaults from the parameter sets, and the values known so far are
  // then copied in, since readSliceHeader branches on them. If that later call fails, sliceHdr
  // still holds the partly filled header, so callers must go by the result and not by the pointer.
  RV_CHECK(SliceHdr::create(sps, pps, sliceHdr));
  SliceHdr& sh = *sliceHdr;
  sh.nal_unit_type = nal.nal_unit_type;
  sh.nal_ref_idc = nal.nal_ref_idc;
  sh.dependency_id = nal.dependency_id;
  sh.temporal_level = nal.temporal_level;
  sh.quality_level = nal.quality_level;
  sh.first_mb_in_slice = start.first_mb_in_slice;
  sh.slice_type = start.slice_type;
  sh.pic_parameter_set_id = start.pic_parameter_set_id;
  sh.fgs_frag_flag = start.fgs_frag_flag;
  sh.fgs_frag_order = start.fgs_frag_order;
  sh.fgs_last_frag_flag = start.fgs_last_frag_flag;
  // The position matters: inherit tests the fragment fields assigned just above, and xReadScalable
  // range-checks the inherited macroblock count instead of reading one.
  preceding.inherit(sh);
  RV_CHECK(sh.readSliceHeader(r, ctx));
  // A continuation fragment is noted as well, so in the look-ahead pass a chain of orders 0, 1, 2
  // hands the parameter set id and macroblock count on from link to link.
  memory.note(&sh);
  return ErrOk;
}

Result RefinementFragmentMemory::prepare(SliceHeaderStart& start, HeaderPass pass, ErrorContext* ctx) const {
  if (!start.isContinuationFragment())
    return ErrOk;
  // Without a fragment before it, not even the look-ahead can read it (it has no parameter set).
  if (pass == HeaderPass::Decode || !m_bValid) {
    // The stored order means something only while the memory is valid, hence the test order. After
    // order 0 the expected value is 1. The comparison decides only about the message; the fragment
    // is refused either way.
    if (!m_bValid || start.fgs_frag_order != m_uiOrder + 1)
      std::printf("pb with fragment ordering information\n");
    setCause(ctx, "continuation fragments of refinement slices (fgs_frag_order %u) are not decoded",
             start.fgs_frag_order);
    return ErrFailed;
  }
  start.pic_parameter_set_id = m_uiPicParameterSetId;
  return ErrOk;
}

// Does nothing for slices that are not continuation fragments, as those read both values from
// their own header.
void RefinementFragmentMemory::inherit(SliceHdr& sh) const {
  if (!sh.isContinuationFragment() || !m_bValid)
    return;
  sh.num_mbs_in_slice = m_uiNumMbsInSlice;
  sh.fgs_comp_sep = m_bCompSep;
}

void RefinementFragmentMemory::note(const SliceHdr* sh) {
  // A slice without fgs_frag_flag also invalidates the memory, so a continuation must directly
  // follow another fragment. The remaining members keep old values then and must not be used while
  // m_bValid is false.
  m_bValid = sh != nullptr && sh->fgs_frag_flag;
  if (!m_bValid)
    return;
  m_uiOrder = sh->fgs_frag_order;
  m_uiPicParameterSetId = sh->pic_parameter_set_id;
  m_uiNumMbsInSlice = sh->num_mbs_in_slice;
  m_bCompSep = sh->fgs_comp_sep;
}

SliceHdr::SliceHdr(std::shared_ptr<const SeqParamSet> sps, std::shared_ptr<const PicParamSet> pps)
    : m_pSps(std::move(sps)), m_pPps(std::move(pps)) {
  // The parameters were moved from in the initializer list and are empty now, so the body has to
  // go through the members. The reference counts copied here are the PPS defaults, which stay in
  // force unless xReadNumRefIdxOverride replaces them.
  pic_parameter_set_id = m_pPps->pic_parameter_set_id;
  num_ref_idx_l0_active = m_pPps->num_ref_idx_l0_active;
  num_ref_idx_l1_active = m_pPps->num_ref_idx_l1_active;
  selectScalingMatrices(m_pSps->scaling, m_pSps->seq_scaling_matrix_present_flag, m_pPps->scaling,
                        m_pPps->pic_scaling_matrix_present_flag, m_apScalingMatrix);
}

Result SliceHdr::create(std::shared_ptr<const SeqParamSet> sps, std::shared_ptr<const PicParamSet> pps,
                        std::unique_ptr<SliceHdr>& out) {
  // The constructor dereferences both pointers, so the check has to come before it.
  RV_CHECK_COND(sps && pps, ErrFailed);
  out = std::make_unique<SliceHdr>(std::move(sps), std::move(pps));
  return ErrOk;
}

Result SliceHdr::readSliceHeader(HeaderSyntaxReader& r, ErrorContext* ctx) {
  m_pcErrorContext = ctx;
  Result result = ErrOk;
  if (!isScalable()) {
    result = xReadAvc(r);
  } else {
    // In scalable NAL units the coded value 0 means B and 1 means P.
    if (slice_type == 0)
      slice_type = kSliceB;
    else if (slice_type == 1)
      slice_type = kSliceP;
    result = xReadScalable(r);
  }
  // The xRead helpers return to this point on failure too, so the borrowed context pointer does
  // not outlive the call.
  m_pcErrorContext = nullptr;
  if (result == ErrEndOfBuffer)
    setCause(ctx, "slice header ends early");
  else if (result != ErrOk)
    setCause(ctx, "invalid slice header");
  return result;
}

Result SliceHdr::xReadAvc(HeaderSyntaxReader& r) {
  const SeqParamSet& sps = *m_pSps;
  const PicParamSet& pps = *m_pPps;
  // SP and SI slices (and anything beyond) are not decodable here.
  RV_CHECK_CAUSE(slice_type <= kSliceI, ErrFailed, m_pcErrorContext, "SP and SI slices are not supported");
  RV_CHECK(r.readCode(frame_num, sps.log2_max_frame_num, "SH: frame_num"));
  RV_CHECK_CAUSE(nal_unit_type != 5 || frame_num == 0, ErrFailed, m_pcErrorContext, "IDR slice has frame_num %u (must be 0)", frame_num);
  // When the flags are not read, field_pic_flag stays false and the slice counts as a frame slice.
  // They must be known before the checks below, because picSizeInMbs depends on them.
  if (Revision::kFieldPictures && !sps.frame_mbs_only_flag) {
    RV_CHECK(r.readFlag(field_pic_flag, "SH: field_pic_flag"));
    if (field_pic_flag)
      RV_CHECK(r.readFlag(bottom_field_flag, "SH: bottom_field_flag"));
  }
  // Only revision 3.0 takes such an SPS; its frame pictures are MBAFF-coded, which no build
  // decodes, so they are refused rather than decoded wrongly.
  RV_CHECK_CAUSE(!sps.mb_adaptive_frame_field_flag || field_pic_flag, ErrFailed, m_pcErrorContext,
                 "MBAFF frame slices (mb_adaptive_frame_field_flag 1) are not supported");
  // For a field the limit is half the frame: with 45 x 36 = 1620 macroblocks, a field slice may
  // start at 809 at most.
  RV_CHECK_CAUSE(first_mb_in_slice < picSizeInMbs(), ErrFailed, m_pcErrorContext, "first_mb_in_slice %u lies outside the picture",
                 first_mb_in_slice);
  if (nal_unit_type == 5)
    RV_CHECK(r.readUvlc(idr_pic_id, "SH: idr_pic_id"));
  if (sps.pic_order_cnt_type == 0) {
    RV_CHECK(r.readCode(pic_order_cnt_lsb, sps.log2_max_pic_order_cnt_lsb, "SH: pic_order_cnt_lsb"));
    // A bottom field offset makes sense only for a frame, which holds both fields; a field picture
    // has a single order count of its own.
    if (pps.pic_order_present_flag && !field_pic_flag)
      RV_CHECK(r.readSvlc(delta_pic_order_cnt_bottom, "SH: delta_pic_order_cnt_bottom"));
  }
  if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
    RV_CHECK(r.readSvlc(delta_pic_order_cnt[0], "SH: delta_picture_order_cnt[0]"));
    if (pps.pic_order_present_flag && !field_pic_flag)
      RV_CHECK(r.readSvlc(delta_pic_order_cnt[1], "SH: delta_picture_order_cnt[1]"));
  }
  if (slice_type == kSliceB)
    RV_CHECK(r.readFlag(direct_spatial_mv_pred_flag, "SH: direct_spatial_mv_pred_flag"));
  // The override comes first both in the bitstream and by need, since xReadReordering derives its
  // command limit from the final number of active references.
  if (slice_type != kSliceI) {
    RV_CHECK(xReadNumRefIdxOverride(r));
    RV_CHECK(xReadReordering(r, 0));
  }
  if (slice_type == kSliceB)
    RV_CHECK(xReadReordering(r, 1));
  if (nal_ref_idc != 0)
    RV_CHECK(xReadMarking(r));
  if (pps.entropy_coding_mode_flag && slice_type != kSliceI) {
    RV_CHECK(r.readUvlc(cabac_init_idc, "SH: cabac_init_idc"));
    RV_CHECK_CAUSE(cabac_init_idc <= 2, ErrFailed, m_pcErrorContext, "cabac_init_idc %u is out of range (0 to 2)", cabac_init_idc);
  }
  RV_CHECK(xReadSliceQp(r));
  if (pps.deblocking_filter_parameters_present_flag)
    RV_CHECK(xReadDeblocking(r));
  return ErrOk;
}

Result SliceHdr::xReadScalable(HeaderSyntaxReader& r) {
  const SeqParamSet& sps = *m_pSps;
  const PicParamSet& pps = *m_pPps;
  RV_CHECK_CAUSE(slice_type <= kSlicePR, ErrFailed, m_pcErrorContext, "slice_type %u is out of range (0 to 3)", slice_type);
  const bool pr = slice_type == kSlicePR;
  // No field flag is read on this route, so positions are checked against the whole frame.
  const uint64_t picSize = sps.frameSizeInMbs();
  RV_CHECK_CAUSE(first_mb_in_slice < picSize, ErrFailed, m_pcErrorContext, "first_mb_in_slice %u lies outside the picture",
                 first_mb_in_slice);
  if (pr) {
    // A continuation fragment has them from its first fragment.
    const bool continuation = isContinuationFragment();
    if (!continuation)
      RV_CHECK(r.readUvlc(num_mbs_in_slice, "SH: num_mbs_in_slice"));
    // The sum is formed in 64 bits because it could wrap in 32: 10 + 4294967290 would give 4 and
    // pass. The check also covers a count inherited from an earlier fragment, combined with this
    // fragment's own first_mb_in_slice.
    RV_CHECK_CAUSE(static_cast<uint64_t>(first_mb_in_slice) + num_mbs_in_slice <= picSize, ErrFailed, m_pcErrorContext,
                   "num_mbs_in_slice %u runs past the picture", num_mbs_in_slice);
    if (!continuation)
      RV_CHECK(r.readFlag(fgs_comp_sep, "SH: fgs_comp_sep"));
  }
  RV_CHECK(r.readCode(frame_num, sps.log2_max_frame_num, "SH: frame_num"));
  if (nal_unit_type == 21)
    RV_CHECK(r.readUvlc(idr_pic_id, "SH: idr_pic_id"));
  // Unlike in xReadAvc, the order count elements are read here without looking at
  // pic_order_cnt_type.
  RV_CHECK(r.readCode(pic_order_cnt_lsb, sps.log2_max_pic_order_cnt_lsb, "SH: pic_order_cnt_lsb"));
  RV_CHECK(r.readSvlc(delta_pic_order_cnt_bottom, "SH: delta_pic_order_cnt_bottom"));
  RV_CHECK_CAUSE(delta_pic_order_cnt_bottom == 0, ErrFailed, m_pcErrorContext,
                 "delta_pic_order_cnt_bottom %d of a scalable slice is not 0", delta_pic_order_cnt_bottom);
  if (slice_type == kSliceB)
    RV_CHECK(r.readFlag(direct_spatial_mv_pred_flag, "SH: direct_spatial_mv_pred_flag"));
  if (!pr) {
    uint32_t baseIdPlus1 = 0;
    RV_CHECK(r.readUvlc(baseIdPlus1, "SH: base_id_plus1"));
    if (baseIdPlus1 > 0) {
      // After subtracting 1, the two low bits are the quality level and the rest is the layer: a
      // coded 6 gives 5, thus layer 1 and quality level 1. A coded 0 means no base layer and is
      // stored as -1.
      const uint32_t baseId = (baseIdPlus1 - 1) >> 2;
      // A layer predicts only from a layer below it.
      RV_CHECK_CAUSE(baseId < dependency_id, ErrFailed, m_pcErrorContext, "layer %u names layer %u, which is not below it, as its base",
                     dependency_id, baseId);
      base_layer_id = static_cast<int32_t>(baseId);
      base_quality_level = (baseIdPlus1 - 1) & 3;
    } else {
      base_layer_id = -1;
      base_quality_level = 0;
    }
    if (base_layer_id != -1)
      RV_CHECK(r.readFlag(adaptive_prediction_flag, "SH: adaptive_prediction_flag"));
    if (slice_type == kSliceP || slice_type == kSliceB)
      RV_CHECK(xReadNumRefIdxOverride(r));
    // The constructor copied the list 1 count from the PPS; only B slices have such a list, so
    // other types drop it.
    if (slice_type != kSliceB)
      num_ref_idx_l1_active = 0;
    if (slice_type == kSliceP || slice_type == kSliceB)
      RV_CHECK(xReadReordering(r, 0));
    if (slice_type == kSliceB)
      RV_CHECK(xReadReordering(r, 1));
    if (nal_ref_idc != 0)
      RV_CHECK(xReadMarking(r));
    if (pps.entropy_coding_mode_flag && slice_type != kSliceI) {
      RV_CHECK(r.readUvlc(cabac_init_idc, "SH: cabac_init_idc"));
      RV_CHECK_CAUSE(cabac_init_idc <= 2, ErrFailed, m_pcErrorContext, "cabac_init_idc %u is out of range (0 to 2)", cabac_init_idc);
    }
  }
  RV_CHECK(xReadSliceQp(r));
  if (pps.deblocking_filter_parameters_present_flag)
    RV_CHECK(xReadDeblocking(r));
  // Refinement slices carry no base window geometry, so the other types finish inside this block
  // and only refinement slices reach the weights below.
  if (!pr) {
    if (sps.ExtendedSpatialScalability != 0) {
      RV_CHECK(r.readCode(BaseChromaPhaseXPlus1, 2, "SH: BaseChromaPhaseXPlus1"));
      RV_CHECK(r.readCode(BaseChromaPhaseYPlus1, 2, "SH: BaseChromaPhaseYPlus1"));
      // Only mode 2 sends the window offsets in the slice; in other modes the header's offsets
      // stay 0.
      if (sps.ExtendedSpatialScalability == 2) {
        RV_CHECK(r.readSvlc(ScaledBaseLeftOffset, "SH: ScaledBaseLeftOffset"));
        RV_CHECK(r.readSvlc(ScaledBaseTopOffset, "SH: ScaledBaseTopOffset"));
        RV_CHECK(r.readSvlc(ScaledBaseRightOffset, "SH: ScaledBaseRightOffset"));
        RV_CHECK(r.readSvlc(ScaledBaseBottomOffset, "SH: ScaledBaseBottomOffset"));
        RV_CHECK_CAUSE(scaledBaseWindowFits(sps.pic_width_in_mbs, sps.frame_height_in_mbs, ScaledBaseLeftOffset,
                                            ScaledBaseTopOffset, ScaledBaseRightOffset, ScaledBaseBottomOffset),
                       ErrFailed, m_pcErrorContext, "the scaled base window is empty or out of range");
      }
    }
    return ErrOk;
  }
  RV_CHECK(r.readFlag(base_layer_key_pic_flag, "SH: base_layer_key_pic_flag"));
  if (base_layer_key_pic_flag) {
    uint32_t w = 0;
    RV_CHECK(r.readCode(w, 5, "SH: base_ref_weight_for_zero_base_block"));
    // Five bits reach only 31, so the setter stores 31 as 32, the full weight. A coded 30 stays
    // 30, and 31 itself is never held.
    setBaseRefWeightForZeroBaseBlock(w);
    RV_CHECK(r.readCode(w, 5, "SH: base_ref_weight_for_zero_base_coeff"));
    setBaseRefWeightForZeroBaseCoeff(w);
  } else {
    base_ref_weight_for_zero_base_block = 32;
    base_ref_weight_for_zero_base_coeff = 32;
  }
  return ErrOk;
}

Result SliceHdr::xReadNumRefIdxOverride(HeaderSyntaxReader& r) {
  RV_CHECK(r.readFlag(num_ref_idx_active_override_flag, "SH: num_ref_idx_active_override_flag"));
  if (!num_ref_idx_active_override_flag)
    return ErrOk;
  uint32_t v = 0;
  RV_CHECK(r.readUvlc(v, "SH: num_ref_idx_l0_active_minus1"));
  // Checking before adding 1 keeps a huge coded value from wrapping to 0, and it bounds the count
  // by the size of RefPicList::entries.
  RV_CHECK_CAUSE(v < kMaxRefIdxActive, ErrFailed, m_pcErrorContext, "num_ref_idx_l0_active_minus1 %u is out of range (0 to 31)", v);
  num_ref_idx_l0_active = v + 1;
  if (slice_type == kSliceB) {
    RV_CHECK(r.readUvlc(v, "SH: num_ref_idx_l1_active_minus1"));
    RV_CHECK_CAUSE(v < kMaxRefIdxActive, ErrFailed, m_pcErrorContext, "num_ref_idx_l0_active_minus1 %u is out of range (0 to 31)", v);
    num_ref_idx_l1_active = v + 1;
  }
  return ErrOk;
}

Result SliceHdr::xReadReordering(HeaderSyntaxReader& r, int list) {
  Reordering& ro = reordering[list];
  RV_CHECK(r.readFlag(ro.ref_pic_list_reordering_flag, "RIR: ref_pic_list_reordering_flag"));
  if (!ro.ref_pic_list_reordering_flag)
    return ErrOk;
  // With 2 active references the limit is 3: two commands and the ending 3. The separate test
  // against kMaxReorderCommands protects the array whatever count the PPS supplied.
  const uint32_t maxCommands = (list == 0 ? num_ref_idx_l0_active : num_ref_idx_l1_active) + 1;
  ro.count = 0;
  for (;;) {
    // One command per active index plus the ending 3.
    RV_CHECK_CAUSE(ro.count < maxCommands && ro.count < kMaxReorderCommands, ErrInvalidValue, m_pcErrorContext,
                   "reference list reordering has more commands than references");
    ReorderCommand& c = ro.commands[ro.count];
    RV_CHECK(r.readUvlc(c.remapping_of_pic_nums_idc, "RPLR: remapping_of_pic_nums_idc"));
    RV_CHECK_CAUSE(c.remapping_of_pic_nums_idc <= 3, ErrInvalidValue, m_pcErrorContext,
                   "remapping_of_pic_nums_idc %u is out of range (0 to 3)", c.remapping_of_pic_nums_idc);
    // Counted only after the idc has passed its check, and before the end test, so the ending 3 is
    // included.
    ro.count++;
    if (c.remapping_of_pic_nums_idc == 3)
      return ErrOk;
    if (c.remapping_of_pic_nums_idc == 2)
      RV_CHECK(r.readUvlc(c.value, "RPLR: long_term_pic_num"));
    else
      RV_CHECK(r.readUvlc(c.value, "RPLR: abs_diff_pic_num_minus1"));
  }
}

Result SliceHdr::xReadMarking(HeaderSyntaxReader& r) {
  // IDR pictures carry two plain flags in place of a command list, since an IDR picture already
  // discards all earlier references.
  if (isIdr()) {
    RV_CHECK(r.readFlag(no_output_of_prior_pics_flag, "DRPM: no_output_of_prior_pics_flag"));
    RV_CHECK(r.readFlag(long_term_reference_flag, "DRPM: long_term_reference_flag"));
    // Long-term references are not supported.
    RV_CHECK_CAUSE(!long_term_reference_flag, ErrFailed, m_pcErrorContext, "long-term reference pictures are not supported");
    return ErrOk;
  }
  RV_CHECK(r.readFlag(adaptive_ref_pic_buffering_mode_flag, "DRPM: adaptive_ref_pic_buffering_mode_flag"));
  if (!adaptive_ref_pic_buffering_mode_flag)
    return ErrOk;
  num_mmco = 0;
  for (;;) {
    // The ending 0 takes a slot as well, so at most 31 real commands fit. The test must come
    // before the array is indexed.
    RV_CHECK_CAUSE(num_mmco < kMaxMmcoCommands, ErrInvalidValue, m_pcErrorContext, "more than %u marking commands", kMaxMmcoCommands);
    MmcoCommand& c = mmco[num_mmco];
    RV_CHECK(r.readUvlc(c.memory_management_control_operation, "DRPM: memory_mangement_control_operation"));
    const uint32_t op = c.memory_management_control_operation;
    RV_CHECK_CAUSE(op <= 6, ErrInvalidValue, m_pcErrorContext, "memory_management_control_operation %u is out of range (0 to 6)", op);
    num_mmco++;
    if (op == 0)
      return ErrOk;
    // Operation 5 clears all references and needs no operand. Operation 3 takes two, a picture
    // number difference and a long-term index; 1, 2, 4 and 6 take one.
    if (op != 5)
      RV_CHECK(r.readUvlc(c.param1, "DRPM: MMCO Param"));
    if (op == 3)
      RV_CHECK(r.readUvlc(c.param2, "DRPM: MMCO Param"));
  }
}

Result SliceHdr::xReadDeblocking(HeaderSyntaxReader& r) {
  RV_CHECK(r.readUvlc(disable_deblocking_filter_idc, "SH: disable_deblocking_filter_idc"));
  RV_CHECK_CAUSE(disable_deblocking_filter_idc <= 2, ErrFailed, m_pcErrorContext,
                 "disable_deblocking_filter_idc %u is out of range (0 to 2)", disable_deblocking_filter_idc);
  // The value 1 switches the filter off, and the bitstream then has no offsets; they remain 0.
  // Otherwise the coded halves are doubled, so -3 is stored as -6 and the range is -12 to 12.
  if (disable_deblocking_filter_idc != 1) {
    int32_t v = 0;
    RV_CHECK(r.readSvlc(v, "SH: slice_alpha_c0_offset_div2"));
    RV_CHECK_CAUSE(v >= -6 && v <= 6, ErrFailed, m_pcErrorContext, "slice_alpha_c0_offset_div2 %d is out of range (-6 to 6)", v);
    slice_alpha_c0_offset = 2 * v;
    RV_CHECK(r.readSvlc(v, "SH: slice_beta_offset_div2"));
    RV_CHECK_CAUSE(v >= -6 && v <= 6, ErrFailed, m_pcErrorContext, "slice_beta_offset_div2 %d is out of range (-6 to 6)", v);
    slice_beta_offset = 2 * v;
  }
  return ErrOk;
}

Result SliceHdr::xReadSliceQp(HeaderSyntaxReader& r) {
  RV_CHECK(r.readSvlc(slice_qp_delta, "SH: slice_qp_delta"));
  // The sum is formed in 64 bits so that an extreme delta cannot overflow before the range test.
  // With pic_init_qp 26, a delta of 25 gives 51 and passes, while 26 is refused. Once this has
  // passed, sliceQp() stays within 0 to 51.
  const int64_t qp = static_cast<int64_t>(m_pPps->pic_init_qp) + slice_qp_delta;
  RV_CHECK_CAUSE(qp >= 0 && qp <= 51, ErrFailed, m_pcErrorContext, "slice QP %lld is out of range (0 to 51)", static_cast<long long>(qp));
  return ErrOk;
}

// Both results start as true and early returns keep them. Three outcomes exist: both true for a
// new frame, only newPicture true for the second field of the same frame, and both false for
// another slice of the same picture.
void SliceHdr::startsNewPicture(const SliceHdr* prev, bool& newPicture, bool& newFrame) const {
  newPicture = true;
  newFrame = true;
  // Two consecutive IDR pictures are told apart by idr_pic_id. A non-IDR slice after an IDR one is
  // not decided here, because the second field of an IDR picture may be non-IDR; the comparisons
  // below settle it.
  if (isIdr() && (!prev || !prev->isIdr() || prev->idr_pic_id != idr_pic_id))
    return;
  // Of nal_ref_idc only zero against non-zero counts, so 1 and 3 may occur in one picture.
  if (!prev || ((nal_ref_idc == 0) != (prev->nal_ref_idc == 0)) || frame_num != prev->frame_num ||
      field_pic_flag != prev->field_pic_flag)
    return;
  // False only for two fields of opposite parity; two frame slices count as the same parity.
  const bool sameParity = !(field_pic_flag && prev->field_pic_flag && bottom_field_flag != prev->bottom_field_flag);
  // Set before the order counts are compared, because paired fields may differ in them. A top
  // field with lsb 8 followed by a bottom field with lsb 9 and the same frame_num returns below as
  // a new picture in the same frame.
  newFrame = sameParity;
  bool differs = false;
  switch (m_pSps->pic_order_cnt_type) {
    case 0:
      differs = pic_order_cnt_lsb != prev->pic_order_cnt_lsb ||
                (!field_pic_flag && delta_pic_order_cnt_bottom != prev->delta_pic_order_cnt_bottom);
      break;
    case 1:
      differs = delta_pic_order_cnt[0] != prev->delta_pic_order_cnt[0] ||
                (!field_pic_flag && (delta_pic_order_cnt[1] != prev->delta_pic_order_cnt[1] ||
                                     delta_pic_order_cnt_bottom != prev->delta_pic_order_cnt_bottom));
      break;
    default:
      differs = !field_pic_flag && delta_pic_order_cnt_bottom != prev->delta_pic_order_cnt_bottom;
      break;
  }
  if (differs)
    return;
  // With equal order counts the frame continues, but a change of parity still starts a new
  // picture, so newPicture is cleared only for equal parity.
  newFrame = false;
  if (sameParity && !(isIdr() && !prev->isIdr()))
    newPicture = false;
}

}  // namespace h264
