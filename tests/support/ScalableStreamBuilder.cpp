/*
 * Turns a parsed AVC base stream and a list of layer plans into one Annex B stream. The base's
 * units are copied in order, and right after each unit that holds a picture come the layers'
 * slices for it, each with its refinement slices. Sizes and geometry are checked first. Then,
 * picture by picture and layer by layer, the code mirrors the base header, maps the lower layer's
 * macroblock records onto this layer's grid, writes the macroblocks and leaves their records for
 * the layers above. A layer must therefore be listed after the one it predicts from. A plan that
 * fails a check throws logic_error.
 */
#include "ScalableStreamBuilder.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

#include "CabacScalableMbWriter.h"
#include "InterLayerRecords.h"
#include "ScalableMbWriter.h"

namespace rvtest {

namespace {

// The SPS carries this width minus 4 (12) and each slice header the POC masked to it, so both have
// to come from this one constant. A POC of -2 is written as 65534.
constexpr uint32_t kLog2MaxPocLsb = 16;

// Default macroblock when a plan has no mb callback. Base mode needs an available mapped record as
// well as a base layer; otherwise the type is intra, numbered after the 5 P or 23 B types of the
// slice: 3 in I, 8 in P and 26 in B slices.
EnhMbDesc passThrough(const BaseMbInfo& b, const EnhSliceSetup& s) {
  EnhMbDesc d;
  d.baseMode = s.hasBaseLayer && b.available;
  if (!d.baseMode)
    d.mbType = (s.sliceType == kEnhP ? 5 : s.sliceType == kEnhB ? 23 : 0) + 3;  // Intra16x16 DC, no residual
  return d;
}

[[noreturn]] void refuse(const std::string& what) { throw std::logic_error("buildScalableStream: " + what); }

// The earlier pictures of one layer, for the reference POCs the layer decoder finds for the window
// origins of a picture (vectors moved by them are all that depends on them): list 0 the nearest
// POCs below the current one, list 1 above, among pictures of a lower temporal level (for a key
// picture: the key pictures' own copies). Pictures are never dropped here.
struct RefModel {
  struct Pic {
    int32_t poc;
    uint32_t temporalLevel;
    bool key;
  };
  std::vector<Pic> pics;

  // POCs of list l, n entries; false when the decoder would find fewer.
  bool list(int l, int32_t poc, uint32_t temporalLevel, bool key, int n, std::vector<int32_t>& out) const {
    out.clear();
    int64_t previous = poc;
    // Each round takes the POC nearest to the previous pick and strictly beyond it, so equal POCs
    // count once. With earlier POCs 0, 8 and 4 and current POC 6, list 0 yields 4, then 0; list 1
    // yields 8, and a second entry fails.
    for (int i = 0; i < n; ++i) {
      bool found = false;
      int64_t best = 0;
      for (const Pic& e : pics) {
        if (key ? !e.key : e.temporalLevel >= temporalLevel) continue;
        const bool beyond = l == 0 ? e.poc < previous : e.poc > previous;
        if (beyond && (!found || (l == 0 ? e.poc > best : e.poc < best))) {
          best = e.poc;
          found = true;
        }
      }
      if (!found) return false;
      out.push_back(int32_t(best));
      previous = best;
    }
    return true;
  }
};

// What one layer leaves for the layers above.
struct LayerRecords {
  std::vector<BaseMbInfo> mbs;
  int widthMbs = 0, heightMbs = 0;
  bool constrainedIntra = false;
  bool inference = true;
};

uint32_t lumaCbp(const RefLevels& l) {
  uint32_t cbp = 0;
  // b counts 4x4 blocks in raster order, and one nonzero level sets the bit of the enclosing 8x8
  // block: block 6 (row 1, column 2) sets bit 1, block 13 (row 3, column 1) sets bit 2.
  for (int b = 0; b < 16; ++b)
    for (int k = 0; k < 16; ++k)
      if (l.luma[b][k]) cbp |= 1u << ((b >> 3) * 2 + ((b & 3) >> 1));
  return cbp;
}

int sign(int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// Calls f(level, target) for every position of a macroblock.
template <typename F>
void eachPosition(RefLevels& levels, const RefLevels& target, F f) {
  for (int b = 0; b < 16; ++b)
    for (int k = 0; k < 16; ++k) f(levels.luma[b][k], target.luma[b][k]);
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 4; ++k) f(levels.dc[c][k], target.dc[c][k]);
  // Starts at 1 because chroma DC levels are kept in dc and were visited by the loop before;
  // ac[b][0] is not touched here.
  for (int b = 0; b < 8; ++b)
    for (int k = 1; k < 16; ++k) f(levels.ac[b][k], target.ac[b][k]);
}

// The NAL unit of one refinement slice of the picture whose quality-0 slice header is sh.
Bytes refinementUnit(const RefinementSlicePlan& plan, const SliceHeaderParams& base, const SpsParams& sps,
                     const PpsParams& pps, NalHeader nh, int sliceType, const std::vector<BaseMbInfo>& mbs,
                     int widthMbs, std::vector<RefLevels>& levels, std::vector<bool>& qpRead) {
  // The identity fields, POC and deblocking control come from the quality-0 header, after any
  // change by the plan's header callback; QP, key flag and weights come from the refinement plan.
  SliceHeaderParams sh;
  // Type 3 is the refinement slice; quality-0 slices use 0 for B, 1 for P and 2 for I.
  sh.slice_type = 3;
  sh.pic_parameter_set_id = base.pic_parameter_set_id;
  sh.frame_num = base.frame_num;
  sh.idr_pic_id = base.idr_pic_id;
  sh.pic_order_cnt_lsb = base.pic_order_cnt_lsb;
  sh.num_mbs_in_slice = uint32_t(mbs.size());
  sh.slice_qp_delta = plan.sliceQp - 26;
  sh.disable_deblocking_filter_idc = base.disable_deblocking_filter_idc;
  sh.base_layer_key_pic_flag = plan.keyPicFlag;
  sh.base_ref_weight_for_zero_base_block = plan.weightBlock;
  sh.base_ref_weight_for_zero_base_coeff = plan.weightCoeff;
  BitWriter w;
  writeSliceHeader(w, sh, sps, pps, nh.nal_unit_type, nh.nal_ref_idc);
  // Advances levels and qpRead, so the slices of a picture must be built in quality order, each
  // exactly once.
  std::vector<RefWriterMb> wm = refinementMbs(plan, mbs, levels, qpRead);
  RefinementSliceWriter writer(pps.entropy_coding_mode_flag, widthMbs);
  if (pps.entropy_coding_mode_flag) {
    w.alignOnes();
    // The contexts start from the picture's own slice type and cabac_init_idc at the refinement QP.
    writer.beginCabac(sliceType == kEnhI ? 2 : sliceType == kEnhB ? 1 : 0, int(base.cabac_init_idc), plan.sliceQp);
    writer.writeSlice(w, wm, plan.chromaStart);
    w.appendBytes(writer.endCabac());
  } else {
    writer.writeTables(w);
    writer.writeSlice(w, wm, plan.chromaStart);
    w.trailingBits();
  }
  Bytes unit = makeNalUnit(nh, w.bytes());
  // The cut falls on the finished unit and rounds down: 40 percent of 101 bytes keeps the first
  // 40. Values of 100 or more keep the unit whole.
  if (plan.keepPercent > 0 && plan.keepPercent < 100) unit.resize(unit.size() * size_t(plan.keepPercent) / 100);
  return unit;
}

}  // namespace

// Pairs each macroblock's significance so far with the plan's targets, then folds the targets into
// levels and qpRead. A throw from the range check can leave levels partly updated, so the arrays
// are not reusable after it.
std::vector<RefWriterMb> refinementMbs(const RefinementSlicePlan& plan, const std::vector<BaseMbInfo>& mbs,
                                       std::vector<RefLevels>& levels, std::vector<bool>& qpRead) {
  if (plan.targets.size() != mbs.size() || levels.size() != mbs.size() || qpRead.size() != mbs.size() ||
      (!plan.qpDelta.empty() && plan.qpDelta.size() != mbs.size()))
    refuse("refinement plan of the wrong size");
  std::vector<RefWriterMb> out(mbs.size());
  for (size_t a = 0; a < mbs.size(); ++a) {
    RefWriterMb& m = out[a];
    // Copied before eachPosition changes levels: the writer needs the state before this slice,
    // here and in baseCbpLuma and qpKnown.
    m.base = levels[a];
    m.target = plan.targets[a];
    m.baseCbpLuma = lumaCbp(levels[a]);
    m.qpKnown = qpRead[a];
    m.transformKnown = true;
    m.intra = mbs[a].intra();
    m.qpDelta = plan.qpDelta.empty() ? 0 : plan.qpDelta[a];
    // A new level anywhere makes the macroblock read its header (the QP delta) in this slice.
    bool anyNew = false;
    // Newness has to be tested before level is overwritten. Level 0 with target -1 is new and
    // becomes -1; target 1 in the next slice only refines it and makes it 1; target 0 leaves it
    // alone.
    eachPosition(levels[a], plan.targets[a], [&](int& level, int target) {
      if (!level && target) anyNew = true;
      if (target < -1 || target > 1) refuse("refinement target out of range");
      if (target) level = sign(target);
    });
    if (anyNew) qpRead[a] = true;
  }
  return out;
}

// Starts from the base-sized SPS and replaces the size and window fields. Offsets are copied only
// for ESS 1; with ESS 2 they travel in the slice headers.
SpsParams layerSps(const BaseLayer& base, const LayerPlan& plan, int widthMbs, int heightMbs) {
  SpsParams sps = layerSps(base, plan.dependencyId);
  sps.pic_width_in_mbs_minus1 = uint32_t(widthMbs - 1);
  sps.pic_height_in_map_units_minus1 = uint32_t(heightMbs - 1);
  sps.extended_spatial_scalability = plan.ess;
  sps.chroma_phase_x_plus1 = plan.chromaPhaseXPlus1;
  sps.chroma_phase_y_plus1 = plan.chromaPhaseYPlus1;
  if (plan.ess == 1)
    sps.scaled_base_offsets = plan.spsOffsets;
  return sps;
}

SpsParams layerSps(const BaseLayer& base, uint32_t dependencyId) {
  SpsParams sps;
  sps.profile_idc = 83;
  sps.level_idc = 30;
  sps.seq_parameter_set_id = dependencyId;
  // frame_num is copied from the base into the layer's headers, so its field must have the same
  // width; log2MaxFrameNum must be at least 4.
  sps.log2_max_frame_num_minus4 = base.log2MaxFrameNum - 4;
  sps.pic_order_cnt_type = 0;
  sps.log2_max_pic_order_cnt_lsb_minus4 = kLog2MaxPocLsb - 4;
  sps.num_ref_frames = base.numRefFrames;
  sps.pic_width_in_mbs_minus1 = uint32_t(base.widthMbs - 1);
  sps.pic_height_in_map_units_minus1 = uint32_t(base.heightMbs - 1);
  sps.direct_8x8_inference_flag = true;
  return sps;
}

// The entropy mode has to follow base.cabac because buildScalableStream picks the macroblock
// writer by that flag alone. The deblocking control flag makes room in slice headers for
// disable_deblocking_filter_idc.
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
  // What each layer's macroblocks of the current picture leave for the layers above.
  std::map<int, LayerRecords> records;
  records[0] = LayerRecords{{}, base.widthMbs, base.heightMbs, base.constrainedIntraPred, base.direct8x8Inference};
  std::vector<SpsParams> sps;
  std::vector<PpsParams> pps;
  // Kept across pictures, because each picture's window is recorded under its POC and later
  // pictures look up those of their references.
  std::vector<h264::ResizeParameters> resize(layers.size());
  std::vector<RefModel> refModels(layers.size());
  std::map<int, std::pair<int, int>> sizes{{0, {base.widthMbs, base.heightMbs}}};
  for (size_t k = 0; k < layers.size(); ++k) {
    const LayerPlan& l = layers[k];
    // Looked up before this layer's own size is entered, so a layer finds only the base and layers
    // listed earlier. A layer with no base (-1) takes its default size from the AVC base.
    const auto below = sizes.find(l.baseLayer < 0 ? 0 : l.baseLayer);
    if (below == sizes.end())
      refuse("layer " + std::to_string(l.dependencyId) + " predicts from a layer not below it");
    const int w = l.widthMbs ? l.widthMbs : below->second.first, h = l.heightMbs ? l.heightMbs : below->second.second;
    sizes[int(l.dependencyId)] = {w, h};
    sps.push_back(layerSps(base, l, w, h));
    pps.push_back(layerPps(base, l));
    if (l.ess == 2 && !l.window)
      refuse("a window per picture without its window callback");
    if (l.baseLayer < 0)
      continue;
    h264::SeqParamSet ps;
    ps.pic_width_in_mbs = uint32_t(w);
    ps.frame_height_in_mbs = uint32_t(h);
    ps.ExtendedSpatialScalability = l.ess;
    ps.ChromaPhaseXPlus1 = l.chromaPhaseXPlus1;
    ps.ChromaPhaseYPlus1 = l.chromaPhaseYPlus1;
    ps.ScaledBaseLeftOffset = l.ess == 1 ? l.spsOffsets[0] : 0;
    ps.ScaledBaseTopOffset = l.ess == 1 ? l.spsOffsets[1] : 0;
    ps.ScaledBaseRightOffset = l.ess == 1 ? l.spsOffsets[2] : 0;
    ps.ScaledBaseBottomOffset = l.ess == 1 ? l.spsOffsets[3] : 0;
    const std::string why = initLayerResize(ps, below->second.first, below->second.second, resize[k]);
    if (!why.empty())
      refuse("layer " + std::to_string(l.dependencyId) + ": the decoder refuses its geometry: " + why);
  }
  bool parameterSetsWritten = false;
  for (size_t u = 0; u < base.units.size(); ++u) {
    auto it = pictureOfUnit.find(u);
    // The layers' parameter sets go out once, just ahead of the first base picture and thus before
    // any layer slice that refers to them.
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
    records[0].mbs = pic.mbs;
    for (size_t k = 0; k < layers.size(); ++k) {
      const LayerPlan& plan = layers[k];
      const int widthMbs = int(sps[k].pic_width_in_mbs_minus1) + 1, heightMbs = int(sps[k].pic_height_in_map_units_minus1) + 1;
      SliceHeaderParams sh;
      sh.slice_type = pic.sliceType == kEnhB ? 0 : pic.sliceType == kEnhP ? 1 : 2;
      sh.pic_parameter_set_id = plan.dependencyId;
      sh.frame_num = pic.frame_num;
      sh.idr_pic_id = pic.idr_pic_id;
      sh.pic_order_cnt_lsb = uint32_t(pic.poc) & ((1u << kLog2MaxPocLsb) - 1);
      sh.direct_spatial_mv_pred_flag = pic.direct_spatial_mv_pred_flag;
      // dependency_id times 4 plus quality level 0, plus 1 so that 0 can mean no base: layer 2
      // gives 9.
      sh.base_id_plus1 = plan.baseLayer < 0 ? 0 : uint32_t(plan.baseLayer) * 4 + 1;
      const bool adaptive = plan.adaptiveFor ? plan.adaptiveFor(picIndex) : plan.adaptivePrediction;
      sh.adaptive_prediction_flag = adaptive;
      const bool b = pic.sliceType == kEnhB;
      // Without the override one reference per list applies. A P picture with 2 references sets
      // the flag, whatever its list 1 count; a B picture with 1 and 1 leaves it clear.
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
      sh.base_chroma_phase_x_plus1 = plan.baseChromaPhaseXPlus1;
      sh.base_chroma_phase_y_plus1 = plan.baseChromaPhaseYPlus1;
      if (plan.ess == 2)
        sh.scaled_base_offsets = plan.window(picIndex);
      uint32_t nalRefIdc = pic.nal_ref_idc;
      // Runs after the mirrored fields are set and before setup is derived, so changes to QP,
      // reference counts or flags reach the macroblock coding. Slice type and POC are still taken
      // from pic for that, so changing them in sh alters only the written headers.
      if (plan.header)
        plan.header(picIndex, sh, nalRefIdc);

      EnhSliceSetup setup;
      setup.sliceType = pic.sliceType;
      setup.hasBaseLayer = plan.baseLayer >= 0;
      setup.adaptivePrediction = sh.base_id_plus1 != 0 && sh.adaptive_prediction_flag;
      const LayerRecords* below = setup.hasBaseLayer ? &records.at(plan.baseLayer) : nullptr;
      setup.baseConstrainedIntra = below && below->constrainedIntra;
      const bool override = sh.num_ref_idx_active_override_flag;
      setup.numRefIdxActive = {{override ? int(sh.num_ref_idx_l0_active_minus1) + 1 : 1,
                                override ? int(sh.num_ref_idx_l1_active_minus1) + 1 : 1}};
      setup.sliceQp = 26 + sh.slice_qp_delta;
      setup.cabacInitIdc = int(sh.cabac_init_idc);
      std::vector<BaseMbInfo> mapped(size_t(widthMbs * heightMbs));
      const uint32_t temporalLevel = nalRefIdc ? 0 : 1;
      const bool idr = pic.nal_unit_type == 5;
      if (below) {
        h264::ResizeParameters& rp = resize[k];
        setup.spatialType = rp.m_iSpatialScalabilityType;
        // The window of this picture, recorded under its POC as the layer decoder does.
        const auto& o = sh.scaled_base_offsets;
        const bool perPicture = plan.ess == 2;
        // The arguments are left, right, top, bottom while o is left, top, right, bottom, hence
        // the swapped indices. The phases are coded plus 1 and passed without it.
        if (rp.setCropWindowFromOffsets(pic.poc, perPicture ? o[0] : 0, perPicture ? o[2] : 0, perPicture ? o[1] : 0,
                                        perPicture ? o[3] : 0, int32_t(sh.base_chroma_phase_x_plus1) - 1,
                                        int32_t(sh.base_chroma_phase_y_plus1) - 1) != h264::ErrOk)
          refuse("a window outside 32-bit members");
        rp.m_iCurrentPicture = pic.poc;
        h264::RefWindowOrigins origins;
        origins.clear();
        const bool withOrigins = rp.m_iSpatialScalabilityType != 0 && perPicture;
        if (withOrigins) {
          const bool key = nalRefIdc == 3;
          for (int l = 0; l < (b ? 2 : 1); ++l) {
            std::vector<int32_t> pocs;
            if (pic.sliceType != kEnhI &&
                !refModels[k].list(l, pic.poc, temporalLevel, key, setup.numRefIdxActive[size_t(l)], pocs))
              refuse("picture " + std::to_string(picIndex) + " of layer " + std::to_string(plan.dependencyId) +
                     ": fewer earlier pictures of a lower temporal level than its active references");
            // Entry numbers in origins start at 1, so the nearest POC goes to entry 1. A POC
            // without a recorded window leaves its entry cleared.
            for (size_t i = 0; i < pocs.size(); ++i) {
              h264::ResizeParameters::CropWindow w;
              if (rp.cropWindowOf(pocs[i], w))
                origins.set(l, int(i) + 1, w.m_iPosX, w.m_iPosY);
            }
          }
        }
        mapped = mapBaseRecords(below->mbs, below->widthMbs, below->heightMbs, below->inference, widthMbs, heightMbs, rp,
                                withOrigins ? &origins : nullptr);
      }
      // Added after the lookup, so the model held only earlier pictures during it. Layers without
      // a base or without a window per picture are recorded too.
      refModels[k].pics.push_back({pic.poc, temporalLevel, nalRefIdc == 3});

      BitWriter w;
      const uint32_t nalType = idr ? 21 : 20;
      writeSliceHeader(w, sh, sps[k], pps[k], nalType, nalRefIdc);
      ScalableMbWriter cavlc(widthMbs, heightMbs);
      CabacScalableMbWriter cabac(widthMbs, heightMbs);
      if (base.cabac)
        cabac.beginSlice(w, setup);
      else
        cavlc.beginSlice(w, setup);
      std::vector<BaseMbInfo> mine;
      for (int addr = 0; addr < widthMbs * heightMbs; ++addr) {
        const BaseMbInfo& bi = mapped[size_t(addr)];
        const EnhMbDesc d = plan.mb ? plan.mb(picIndex, addr, bi, setup) : passThrough(bi, setup);
        // Refinement here refines the coefficients of its own slices only.
        if (plan.refinements && (!d.baseMode || d.cbp))
          refuse("refined pictures take quality-0 macroblocks in base mode without residual");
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
      nh.temporal_level = temporalLevel;
      nh.dependency_id = plan.dependencyId;
      out.add(makeNalUnit(nh, w.bytes()));
      if (plan.refinements) {
        const std::vector<RefinementSlicePlan> slices = plan.refinements(picIndex, mine, setup);
        // Fresh for each picture: at first nothing is significant and no QP delta was read, then
        // both accumulate over the picture's refinement slices.
        std::vector<RefLevels> levels(mine.size());
        std::vector<bool> qpRead(mine.size(), false);
        for (size_t q = 0; q < slices.size(); ++q) {
          NalHeader rh = nh;
          rh.quality_level = uint32_t(q + 1);
          out.add(refinementUnit(slices[q], sh, sps[k], pps[k], rh, pic.sliceType, mine, widthMbs, levels, qpRead));
        }
      }
      // mine is moved away here, so this has to follow the refinement slices. Layers above read it
      // within the same picture.
      records[int(plan.dependencyId)] =
          LayerRecords{std::move(mine), widthMbs, heightMbs, plan.constrainedIntraPred, sps[k].direct_8x8_inference_flag};
    }
  }
  return out.bytes();
}

}  // namespace rvtest
