#pragma once
#include "common/Result.h"

namespace h264 {

class MbRecordStore;
class ResizeParameters;

// Maps the base layer's macroblock data (modes, partitions, motion, coded block pattern) onto an
// enhancement layer's grid, so that its macroblocks find a base record at their own position.
// The enhancement store must have been prepared for the slice (its slice counter names the
// records written); the base store is only read.
//
// Same resolution (type 0) is built; the dyadic and general geometries fail with ErrFailed.
Result mapBaseLayer(MbRecordStore& enhancement, const MbRecordStore& base, const ResizeParameters& rp);

}  // namespace h264
