#pragma once
// Builds a scalable stream on top of an AVC base layer: every picture of the base gets a slice in
// each planned layer, at the layer's resolution, with the base's frame_num, POC, nal_ref_idc,
// reference counts, reordering and marking unless the plan says otherwise. What a layer's syntax
// reads of its base layer is the decoder's own mapping of the base records onto the layer's grid.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "BaseLayerParse.h"
#include "BitWriter.h"
#include "EnhancementMb.h"
#include "NalBuilders.h"
#include "RefinementWriter.h"

namespace rvtest {

// One refinement slice of a picture, written after its quality-0 slice (the slices of a picture
// take quality levels 1, 2, ... in order) over every macroblock of the picture. The quality-0
// macroblocks must carry no coefficients, so the coefficients refined are those the earlier
// refinement slices of the picture made significant.
struct RefinementSlicePlan {
  int sliceQp = 26;
  uint32_t chromaStart = 1;  // 1..3
  // Per macroblock (raster order): at positions already significant the refinement (-1, 0, 1),
  // elsewhere the new level (-1, 0, 1).
  std::vector<RefLevels> targets;
  std::vector<int> qpDelta;  // per macroblock, written where the QP delta is read; empty: all 0
  bool keyPicFlag = false;   // base_layer_key_pic_flag; the weights are coded as given (31 means 32)
  uint32_t weightBlock = 0, weightCoeff = 0;
  int keepPercent = 0;  // the NAL unit cut to that share of its bytes (emulation prevention included); 0: whole
};

struct LayerPlan {
  uint32_t dependencyId = 1;
  int baseLayer = 0;  // dependency_id of the layer it predicts from (quality level 0); -1: none
  bool adaptivePrediction = false;
  // adaptive_prediction_flag of picture pic; unset: adaptivePrediction for every picture.
  std::function<bool(size_t pic)> adaptiveFor;
  // Size in macroblocks; 0: that of the layer it predicts from (of the AVC base without one).
  int widthMbs = 0, heightMbs = 0;
  // extended_spatial_scalability: 0 none, 1 the window in the SPS (spsOffsets), 2 a window per
  // picture (window, in each slice header).
  uint32_t ess = 0;
  std::array<int32_t, 4> spsOffsets{};  // scaled base offsets left, top, right, bottom (two luma samples)
  uint32_t chromaPhaseXPlus1 = 1, chromaPhaseYPlus1 = 1;          // SPS, with ESS
  uint32_t baseChromaPhaseXPlus1 = 1, baseChromaPhaseYPlus1 = 1;  // slice headers, with ESS
  // ESS 2: the scaled base offsets (left, top, right, bottom) of picture pic. The layer decoder
  // then needs, for every P and B picture, as many earlier pictures of a lower temporal level
  // (key pictures: earlier key pictures) as it has active references; the builder refuses a
  // stream without them.
  std::function<std::array<int32_t, 4>(size_t pic)> window;
  uint32_t disableDeblockingFilterIdc = 1;
  bool constrainedIntraPred = false;
  // Description of macroblock addr (raster order in the layer) of picture pic given its base
  // macroblock (mapped onto the layer's grid); unset: base mode
  // without residual (or, without a base macroblock, an intra 16x16 DC macroblock).
  std::function<EnhMbDesc(size_t pic, int addr, const BaseMbInfo& base, const EnhSliceSetup& setup)> mb;
  // Changes to the mirrored slice header and nal_ref_idc of picture pic; unset: none.
  std::function<void(size_t pic, SliceHeaderParams& sh, uint32_t& nalRefIdc)> header;
  // Refinement slices of picture pic given the layer's macroblocks and slice; unset: none.
  std::function<std::vector<RefinementSlicePlan>(size_t pic, const std::vector<BaseMbInfo>& mbs, const EnhSliceSetup& setup)>
      refinements;
};

// The refinement slice writer's macroblocks for targets over accumulated significance: levels
// holds, per macroblock, the sign of the latest nonzero level of each position (0: not
// significant) and qpRead whether a QP delta was read for it; both are updated for the next slice.
std::vector<RefWriterMb> refinementMbs(const RefinementSlicePlan& plan, const std::vector<BaseMbInfo>& mbs,
                                       std::vector<RefLevels>& levels, std::vector<bool>& qpRead);

// The layers come in order; a layer's base is the base layer (0) or an earlier layer.
Bytes buildScalableStream(const BaseLayer& base, const std::vector<LayerPlan>& layers);

// The SPS and PPS a layer of the given base gets (ids equal to the layer's dependency_id).
SpsParams layerSps(const BaseLayer& base, uint32_t dependencyId);
// The same for a layer of its own size and window.
SpsParams layerSps(const BaseLayer& base, const LayerPlan& plan, int widthMbs, int heightMbs);
PpsParams layerPps(const BaseLayer& base, const LayerPlan& plan);

}  // namespace rvtest
