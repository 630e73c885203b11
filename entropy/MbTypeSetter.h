#pragma once
#include <cstdint>

#include "common/Result.h"

namespace h264 {

class MbContext;

// Turns a decoded mb_type / sub_mb_type of the current slice type into the record's mode,
// block modes and usage (both symbol readers use these). Numbers out of range for the slice
// type fail with ErrFailed.
//  - I: 0 IntraNxN, 1..24 Intra16x16 (mode 7..30), 25 IntraPcm; P: 0..4 inter, 5..30 intra;
//    B: 0 direct 16x16 (mode 0, block modes direct, usage both lists), 1..22 inter, 23..48 intra.
//  - Intra types get usage 0; inter partitions the lists of their prediction.
Result setMbType(MbContext& ctx, uint32_t mbType);
// Sub-macroblock type of 8x8 block blk8 (P: 0..3, B: 0..12): block mode and usage of the block.
Result setSubMbType(MbContext& ctx, int blk8, uint32_t subMbType);

}  // namespace h264
