#pragma once
#include <cstdint>
#include <vector>

#include "common/Result.h"
#include "entropy/CabacTables.h"

namespace h264 {

// One adaptive probability model: (pStateIdx << 1) | valMPS.
struct CabacContextModel {
  uint8_t m_ucState = 0;

  uint32_t stateIdx() const { return m_ucState >> 1; }
  uint32_t mps() const { return m_ucState & 1; }
  // H.264 9.3.1.1 with SliceQPY clipped to 0..51.
  void init(const CabacInitPair& pair, int sliceQp);
};

// rows x columns models, row-major; init takes the (m, n) pairs in the same order.
class CabacContextSet {
 public:
  Result create(uint32_t rows, uint32_t columns);
  void destroy() { m_acModels.clear(); m_uiRows = m_uiColumns = 0; }

  CabacContextModel& at(uint32_t row, uint32_t column) { return m_acModels[row * m_uiColumns + column]; }
  const CabacContextModel& at(uint32_t row, uint32_t column) const {
    return m_acModels[row * m_uiColumns + column];
  }
  CabacContextModel* row(uint32_t row) { return &m_acModels[row * m_uiColumns]; }

  // ErrFailed when the set was never created.
  Result init(const CabacInitPair* pairs, int sliceQp);

  uint32_t rows() const { return m_uiRows; }
  uint32_t columns() const { return m_uiColumns; }
  uint32_t size() const { return m_uiRows * m_uiColumns; }

 private:
  std::vector<CabacContextModel> m_acModels;
  uint32_t m_uiRows = 0;
  uint32_t m_uiColumns = 0;
};

}  // namespace h264
