#pragma once
// Test-side writer of the codes of the CAVLC refinement symbols: codes A and B, group codes, the
// adaptive group source and the tables a slice starts with.
#include <array>
#include <cstdint>
#include <vector>

#include "BitWriter.h"
#include "RefinementEncodeTables.h"

namespace rvtest {

void writeRefCodeA(BitWriter& w, uint32_t m, uint32_t value);
void writeRefCodeB(BitWriter& w, uint32_t cutoff, uint32_t value);
void writeRefGroupCode(BitWriter& w, const RefEncCode* codes, uint32_t value);

// Mirror of the decoder's adaptive group source: writes the symbols of one context (the
// decoder asks with "symbols still wanted" = symbols.size() - i for symbol i).
class GroupSymbolWriter {
 public:
  void write(BitWriter& w, const std::vector<int>& symbols);
  uint32_t mode() const { return m_mode; }
  uint32_t count(int v) const { return m_count[v]; }

 private:
  uint32_t m_count[2] = {0, 0};
  uint32_t m_mode = 1;
  bool m_invert = false;
};

// A run table of n entries from start: runs[i] entries get start - i (for values down to 1);
// returns the table (left-over entries 0).
std::vector<int> writeRefRunTable(BitWriter& w, int start, int n, const std::vector<uint32_t>& runs);
// End table of n entries: k leading entries n - 1 (k 0..3, 0 coded as three 1 bits), entry k = v,
// then a run table from v.
std::vector<int> writeRefEndTable(BitWriter& w, int n, int k, uint32_t v, const std::vector<uint32_t>& runs);
// Cycle table from a and the run lists (first column, then each row); returns [row][column].
std::array<std::array<int, 16>, 16> writeRefCycleTable(BitWriter& w, uint32_t a, const std::vector<uint32_t>& firstRuns,
                                                       const std::vector<std::vector<uint32_t>>& rowRuns);

}  // namespace rvtest
