/*
 * Keeps parameter sets in tables indexed by id and remembers the id of the last successful lookup
 * of each kind.
 */
#include "syntax/ParamSetStore.h"

namespace h264 {

Result ParamSetStore::storeSps(std::shared_ptr<SeqParamSet> sps) {
  RV_CHECK_COND(sps && sps->seq_parameter_set_id < kNumSps, ErrFailed);
  // std::move is only a cast, so the index is still read from the set before the assignment
  // empties sps.
  m_apSps[sps->seq_parameter_set_id] = std::move(sps);
  return ErrOk;
}

Result ParamSetStore::storePps(std::shared_ptr<PicParamSet> pps) {
  RV_CHECK_COND(pps && pps->pic_parameter_set_id < kNumPps, ErrFailed);
  m_apPps[pps->pic_parameter_set_id] = std::move(pps);
  return ErrOk;
}

Result ParamSetStore::getSps(uint32_t id, std::shared_ptr<const SeqParamSet>& sps) {
  RV_CHECK_COND(id < kNumSps && m_apSps[id], ErrFailed);
  sps = m_apSps[id];
  m_iLastSpsId = static_cast<int32_t>(id);
  return ErrOk;
}

Result ParamSetStore::getPps(uint32_t id, std::shared_ptr<const PicParamSet>& pps) {
  RV_CHECK_COND(id < kNumPps && m_apPps[id], ErrFailed);
  pps = m_apPps[id];
  m_iLastPpsId = static_cast<int32_t>(id);
  return ErrOk;
}

// The last looked-up ids keep their values.
void ParamSetStore::clear() {
  for (auto& sps : m_apSps)
    sps.reset();
  for (auto& pps : m_apPps)
    pps.reset();
}

}  // namespace h264
