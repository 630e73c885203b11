#pragma once
#include <cstdint>
#include <memory>

#include "common/Result.h"
#include "syntax/PicParamSet.h"
#include "syntax/SeqParamSet.h"

namespace h264 {

// Parameter sets by id. Sets are shared: a replaced or cleared set lives on while a slice header
// or a decoder component still holds it.
class ParamSetStore {
 public:
  static constexpr uint32_t kNumSps = 32;
  static constexpr uint32_t kNumPps = 256;

  Result storeSps(std::shared_ptr<SeqParamSet> sps);
  Result storePps(std::shared_ptr<PicParamSet> pps);
  Result getSps(uint32_t id, std::shared_ptr<const SeqParamSet>& sps);
  Result getPps(uint32_t id, std::shared_ptr<const PicParamSet>& pps);
  void clear();
  // Shutdown of the decoder: drops every stored set.
  Result uninit() {
    clear();
    return ErrOk;
  }

  int32_t lastSpsId() const { return m_iLastSpsId; }
  int32_t lastPpsId() const { return m_iLastPpsId; }

 private:
  std::shared_ptr<const SeqParamSet> m_apSps[kNumSps];
  std::shared_ptr<const PicParamSet> m_apPps[kNumPps];
  int32_t m_iLastSpsId = -1;
  int32_t m_iLastPpsId = -1;
};

}  // namespace h264
