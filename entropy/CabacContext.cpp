/*
 * Turns (m, n) pairs and a slice QP into starting probability states. A set has to be created
 * before init, which reads one pair per model from the caller's array.
 */
#include "entropy/CabacContext.h"

#include <cstddef>

namespace h264 {

void CabacContextModel::init(const CabacInitPair& pair, int sliceQp) {
  const int qp = sliceQp < 0 ? 0 : sliceQp > 51 ? 51 : sliceQp;
  // Arithmetic shift: (m * qp) >> 4 floors for negative products.
  int pre = ((pair.m * qp) >> 4) + pair.n;
  // The clamp keeps stateIdx within 0..62. For example, pre 17 gives (63 - 17) << 1 = 92, state 46
  // with MPS 0, while pre 64 gives 1, state 0 with MPS 1.
  pre = pre < 1 ? 1 : pre > 126 ? 126 : pre;
  m_ucState = static_cast<uint8_t>(pre <= 63 ? (63 - pre) << 1 : ((pre - 64) << 1) | 1);
}

Result CabacContextSet::create(uint32_t rows, uint32_t columns) {
  RV_CHECK_COND(rows > 0 && columns > 0, ErrFailed);
  m_acModels.assign(rows * columns, CabacContextModel());
  m_uiRows = rows;
  m_uiColumns = columns;
  return ErrOk;
}

Result CabacContextSet::init(const CabacInitPair* pairs, int sliceQp) {
  RV_CHECK_COND(!m_acModels.empty() && pairs != nullptr, ErrFailed);
  for (std::size_t i = 0; i < m_acModels.size(); ++i)
    m_acModels[i].init(pairs[i], sliceQp);
  return ErrOk;
}

}  // namespace h264
