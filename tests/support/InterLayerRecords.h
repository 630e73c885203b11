#pragma once
// What a layer of a scalable stream sees of its base layer, as the decoder sets it up: the resize
// parameters of the pair of layers and the base records mapped onto the layer's grid by the
// decoder's own mapping. Test tooling for the syntax conditions of the enhancement writers and
// the parse checks (which macroblocks have base data, their modes, lists and indices); the
// pictures these streams decode to are not derived from it.
#include <string>
#include <vector>

#include "EnhancementMb.h"
#include "decoder/layers/ResizeParameters.h"
#include "picture/InterLayerMapping.h"
#include "syntax/SeqParamSet.h"

namespace rvtest {

// The resize parameters of the layer whose SPS is given over a base layer of baseWidthMbs x
// baseHeightMbs, as the decoder makes them at the layer's first slice (the SPS's window, then the
// spatial scalability type). Returns "" or why the decoder refuses the pair.
std::string initLayerResize(const h264::SeqParamSet& layerSps, int baseWidthMbs, int baseHeightMbs,
                            h264::ResizeParameters& rp);

// The base records (raster order, base size) mapped onto a layer of widthMbs x heightMbs under rp
// (its window members those of the current picture); origins as the mapping needs them with a
// window per picture. Throws std::runtime_error when the mapping fails.
std::vector<BaseMbInfo> mapBaseRecords(const std::vector<BaseMbInfo>& base, int baseWidthMbs, int baseHeightMbs,
                                       bool baseDirect8x8Inference, int widthMbs, int heightMbs,
                                       const h264::ResizeParameters& rp, const h264::RefWindowOrigins* origins);

}  // namespace rvtest
