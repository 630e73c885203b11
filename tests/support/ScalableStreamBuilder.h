#pragma once
// Builds a scalable stream on top of an AVC base layer: every picture of the base gets a slice in
// each planned layer, at the base's resolution, with the base's frame_num, POC, nal_ref_idc,
// reference counts, reordering and marking unless the plan says otherwise.
#include <cstdint>
#include <functional>
#include <vector>

#include "BaseLayerParse.h"
#include "BitWriter.h"
#include "EnhancementMb.h"
#include "NalBuilders.h"

namespace rvtest {

struct LayerPlan {
  uint32_t dependencyId = 1;
  int baseLayer = 0;  // dependency_id of the layer it predicts from (quality level 0); -1: none
  bool adaptivePrediction = false;
  // adaptive_prediction_flag of picture pic; unset: adaptivePrediction for every picture.
  std::function<bool(size_t pic)> adaptiveFor;
  uint32_t disableDeblockingFilterIdc = 1;
  bool constrainedIntraPred = false;
  // Description of macroblock addr of picture pic given its base macroblock; unset: base mode
  // without residual (or, without a base macroblock, an intra 16x16 DC macroblock).
  std::function<EnhMbDesc(size_t pic, int addr, const BaseMbInfo& base, const EnhSliceSetup& setup)> mb;
  // Changes to the mirrored slice header and nal_ref_idc of picture pic; unset: none.
  std::function<void(size_t pic, SliceHeaderParams& sh, uint32_t& nalRefIdc)> header;
};

// The layers come in order; a layer's base is the base layer (0) or an earlier layer.
Bytes buildScalableStream(const BaseLayer& base, const std::vector<LayerPlan>& layers);

// The SPS and PPS a layer of the given base gets (ids equal to the layer's dependency_id).
SpsParams layerSps(const BaseLayer& base, uint32_t dependencyId);
PpsParams layerPps(const BaseLayer& base, const LayerPlan& plan);

}  // namespace rvtest
