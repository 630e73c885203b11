#include "ScalableStreamBuilder.h"

#include <map>
#include <stdexcept>

#include "CabacScalableMbWriter.h"
#include "ScalableMbWriter.h"

namespace rvtest {

namespace {

constexpr uint32_t kLog2MaxPocLsb = 16;

EnhMbDesc passThrough(const BaseMbInfo& b, const EnhSliceSetup& s) {
  EnhMbDesc d;
  d.baseMode = s.hasBaseLayer && b.available;
  if (!d.baseMode)
    d.mbType = (s.sliceType == kEnhP ? 5 : s.sliceType == kEnhB ? 23 : 0) + 3;  // Intra16x16 DC, no residual
  return d;
}

}  // namespace

SpsParams layerSps(const BaseLayer& base, uint32_t dependencyId) {
  SpsParams sps;
  sps.profile_idc = 83;
  sps.level_idc = 30;
  sps.seq_parameter_set_id = dependencyId;
  sps.log2_max_frame_num_minus4 = base.log2MaxFrameNum - 4;
  sps.pic_order_cnt_type = 0;
  sps.log2_max_pic_order_cnt_lsb_minus4 = kLog2MaxPocLsb - 4;
  sps.num_ref_frames = base.numRefFrames;
  sps.pic_width_in_mbs_minus1 = uint32_t(base.widthMbs - 1);
  sps.pic_height_in_map_units_minus1 = uint32_t(base.heightMbs - 1);
  sps.direct_8x8_inference_flag = true;
  return sps;
}

PpsParams layerPps(const BaseLayer& base, const LayerPlan& plan) {
  PpsParams pps;
  pps.pic_parameter_set_id = plan.dependencyId;
  pps.seq_parameter_set_id = plan.dependencyId;
  pps.entropy_coding_mode_flag = base.cabac;
  pps.constrained_intra_pred_flag = plan.constrainedIntraPred;
  pps.deblocking_filter_control_present_flag = true;
  return pps;
}

Bytes buildScalableStream(const BaseLayer& base, const std::vector<LayerPlan>& layers) {
  AnnexBStream out;
  std::map<size_t, size_t> pictureOfUnit;
  for (size_t i = 0; i < base.pictures.size(); ++i)
    pictureOfUnit[base.pictures[i].unitIndex] = i;
  std::vector<SpsParams> sps;
  std::vector<PpsParams> pps;
  for (const LayerPlan& l : layers) {
    sps.push_back(layerSps(base, l.dependencyId));
    pps.push_back(layerPps(base, l));
  }
  bool parameterSetsWritten = false;
  // What each layer's macroblocks of the current picture leave for the layers above.
  std::map<int, std::vector<BaseMbInfo>> records;
  std::map<int, bool> constrainedIntra, inference;
  constrainedIntra[0] = base.constrainedIntraPred;
  inference[0] = base.direct8x8Inference;
  for (size_t u = 0; u < base.units.size(); ++u) {
    auto it = pictureOfUnit.find(u);
    if (it != pictureOfUnit.end() && !parameterSetsWritten) {
      for (size_t k = 0; k < layers.size(); ++k) {
        out.add(buildSpsNal(sps[k]));
        out.add(buildPpsNal(pps[k]));
      }
      parameterSetsWritten = true;
    }
    out.add(base.units[u]);
    if (it == pictureOfUnit.end())
      continue;
    const size_t picIndex = it->second;
    const BasePicture& pic = base.pictures[picIndex];
    records[0] = pic.mbs;
    for (size_t k = 0; k < layers.size(); ++k) {
      const LayerPlan& plan = layers[k];
      SliceHeaderParams sh;
      sh.slice_type = pic.sliceType == kEnhB ? 0 : pic.sliceType == kEnhP ? 1 : 2;
      sh.pic_parameter_set_id = plan.dependencyId;
      sh.frame_num = pic.frame_num;
      sh.idr_pic_id = pic.idr_pic_id;
      sh.pic_order_cnt_lsb = uint32_t(pic.poc) & ((1u << kLog2MaxPocLsb) - 1);
      sh.direct_spatial_mv_pred_flag = pic.direct_spatial_mv_pred_flag;
      sh.base_id_plus1 = plan.baseLayer < 0 ? 0 : uint32_t(plan.baseLayer) * 4 + 1;
      const bool adaptive = plan.adaptiveFor ? plan.adaptiveFor(picIndex) : plan.adaptivePrediction;
      sh.adaptive_prediction_flag = adaptive;
      const bool b = pic.sliceType == kEnhB;
      sh.num_ref_idx_active_override_flag = pic.sliceType != kEnhI && (pic.num_ref_idx_active[0] != 1 || (b && pic.num_ref_idx_active[1] != 1));
      sh.num_ref_idx_l0_active_minus1 = pic.num_ref_idx_active[0] ? pic.num_ref_idx_active[0] - 1 : 0;
      sh.num_ref_idx_l1_active_minus1 = pic.num_ref_idx_active[1] ? pic.num_ref_idx_active[1] - 1 : 0;
      sh.reorder[0] = pic.reorder[0];
      sh.reorder[1] = pic.reorder[1];
      sh.no_output_of_prior_pics_flag = pic.no_output_of_prior_pics_flag;
      sh.adaptive_ref_pic_marking_mode_flag = pic.adaptive_ref_pic_marking_mode_flag;
      sh.mmco = pic.mmco;
      sh.cabac_init_idc = pic.cabac_init_idc;
      sh.slice_qp_delta = pic.slice_qp - 26;
      sh.disable_deblocking_filter_idc = plan.disableDeblockingFilterIdc;
      uint32_t nalRefIdc = pic.nal_ref_idc;
      if (plan.header)
        plan.header(picIndex, sh, nalRefIdc);

      EnhSliceSetup setup;
      setup.sliceType = pic.sliceType;
      setup.hasBaseLayer = plan.baseLayer >= 0;
      setup.adaptivePrediction = sh.base_id_plus1 != 0 && sh.adaptive_prediction_flag;
      setup.baseConstrainedIntra = setup.hasBaseLayer && constrainedIntra.at(plan.baseLayer);
      const bool override = sh.num_ref_idx_active_override_flag;
      setup.numRefIdxActive = {{override ? int(sh.num_ref_idx_l0_active_minus1) + 1 : 1,
                                override ? int(sh.num_ref_idx_l1_active_minus1) + 1 : 1}};
      setup.sliceQp = 26 + sh.slice_qp_delta;
      setup.cabacInitIdc = int(sh.cabac_init_idc);
      std::vector<BaseMbInfo> below(size_t(base.widthMbs * base.heightMbs));
      if (setup.hasBaseLayer)
        for (size_t i = 0; i < below.size(); ++i)
          below[i] = mapSameResolution(records.at(plan.baseLayer)[i], inference.at(plan.baseLayer));

      BitWriter w;
      const uint32_t nalType = pic.nal_unit_type == 5 ? 21 : 20;
      writeSliceHeader(w, sh, sps[k], pps[k], nalType, nalRefIdc);
      ScalableMbWriter cavlc(base.widthMbs, base.heightMbs);
      CabacScalableMbWriter cabac(base.widthMbs, base.heightMbs);
      if (base.cabac)
        cabac.beginSlice(w, setup);
      else
        cavlc.beginSlice(w, setup);
      std::vector<BaseMbInfo> mine;
      for (int addr = 0; addr < base.widthMbs * base.heightMbs; ++addr) {
        const BaseMbInfo& bi = below[size_t(addr)];
        const EnhMbDesc d = plan.mb ? plan.mb(picIndex, addr, bi, setup) : passThrough(bi, setup);
        if (base.cabac)
          cabac.write(d, bi);
        else
          cavlc.write(d, bi);
        mine.push_back(enhResultInfo(setup, d, bi));
      }
      if (base.cabac)
        cabac.endSlice();
      else
        w.trailingBits();
      NalHeader nh;
      nh.nal_ref_idc = nalRefIdc;
      nh.nal_unit_type = nalType;
      nh.temporal_level = nalRefIdc ? 0 : 1;
      nh.dependency_id = plan.dependencyId;
      out.add(makeNalUnit(nh, w.bytes()));
      records[int(plan.dependencyId)] = std::move(mine);
      constrainedIntra[int(plan.dependencyId)] = plan.constrainedIntraPred;
      inference[int(plan.dependencyId)] = sps[k].direct_8x8_inference_flag;
    }
  }
  return out.bytes();
}

}  // namespace rvtest
