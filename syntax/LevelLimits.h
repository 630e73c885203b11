#pragma once
#include <cstdint>

namespace h264 {

// Limits of one level_idc. Only MaxDPB is used by the decoder; it is held in bytes.
struct LevelLimits {
  bool valid;
  uint32_t MaxMBPS;
  uint32_t MaxFS;
  uint32_t MaxDPB;
  uint32_t MaxBR;
  uint32_t MaxCPB;
  uint32_t MaxVmvR;
  uint32_t MinCR;
  uint32_t MaxMvsPer2Mb;
};

constexpr uint32_t kNumLevelLimits = 52;

// Indexed by level_idc 0..51; rows without a level of their own are zero and not valid.
extern const LevelLimits kLevelLimits[kNumLevelLimits];

}  // namespace h264
