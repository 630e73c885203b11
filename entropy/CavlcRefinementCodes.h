#pragma once
#include <cstdint>

#include "common/Result.h"
#include "entropy/BitReader.h"
#include "entropy/RefinementCodeTables.h"

namespace h264 {

// Codes of the CAVLC refinement symbols that need no macroblock context.

// Reads one group code of `count` entries bit by bit; ErrFailed when no code matches.
Result readRefGroupCode(BitReader& br, const RefGroupCode* codes, uint32_t count, uint32_t& value);
// Code A with parameter m >= 1 (m = 1 is unary).
Result readRefCodeA(BitReader& br, uint32_t m, uint32_t& value);
// Code B with cutoff c.
Result readRefCodeB(BitReader& br, uint32_t cutoff, uint32_t& value);
// Run table: n entries starting at value start, each run one lower; entries left over are 0.
// A run that would go below 0 fails (ErrFailed).
Result readRefRunTable(BitReader& br, int32_t* out, int32_t start, uint32_t n);
// End table of n entries (16 for luma, 15 for chroma entries 1..15).
Result readRefEndTable(BitReader& br, int32_t* out, uint32_t n);
// 16 x 16 cycle table (rows: last new position, columns: last base position).
Result readRefCycleTable(BitReader& br, int32_t (*table)[16]);

// Binary symbols in adaptive groups whose size and code follow the running symbol counts.
class GroupSymbolSource {
 public:
  void reset();
  // wanted: symbols still wanted in the current context; a new group never exceeds it.
  Result next(BitReader& br, uint32_t wanted, uint32_t& symbol);

  uint32_t mode() const { return m_uiMode; }
  bool inverted() const { return m_bInvert; }
  uint32_t count0() const { return m_auiCount[0]; }
  uint32_t count1() const { return m_auiCount[1]; }

 private:
  uint32_t m_auiCount[2] = {0, 0};
  uint32_t m_uiMode = 1;
  bool m_bInvert = false;
  uint32_t m_uiGroup = 0;  // bits of the current group, first symbol highest
  uint32_t m_uiLeft = 0;   // bits of it not yet returned
};

}  // namespace h264
