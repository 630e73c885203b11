#pragma once
#include <cstdint>

#include "common/Result.h"
#include "entropy/CabacContext.h"
#include "entropy/CabacTables.h"

namespace h264 {

class BitReader;

// Thrown by the engine when it needs input beyond the payload.
struct ReadStop {};

// Binary arithmetic decoding engine. The offset register is kept together with the
// not yet consumed bits of the input: m_uiValue = (codIOffset << m_iBits) | pending bits,
// so renormalisation only lowers m_iBits and input arrives a whole byte at a time.
// Invariant between operations: 0 <= m_iBits <= 7, hence the engine never holds a
// whole unconsumed byte. Bytes are read straight from the payload; the bit reader is
// brought to the engine's byte position when a terminate bin is 1 (end of slice, I_PCM)
// and when the payload runs out, so I_PCM samples follow directly in the bit reader.
class CabaDecoder {
 public:
  CabaDecoder() = default;

  Result attach(BitReader* bitReader);

  // Initialises the engine at the next byte boundary of the bit reader.
  Result start();
  // Before I_PCM samples: the bit reader stands at the byte after the last consumed bit.
  Result finish() {
    xSyncReader();
    return ErrOk;
  }

  Result decodeDecision(uint32_t& bin, CabacContextModel& model) {
    const uint32_t state = model.m_ucState;
    const CabacStateEntry& e = g_cabacStateTab[state];
    const uint32_t lps = e.rangeLps[(m_uiRange >> 6) & 3];
    uint32_t range = m_uiRange - lps;
    const uint32_t scaled = range << m_iBits;
    if (m_uiValue < scaled) {
      bin = state & 1;
      model.m_ucState = e.nextMps;
      if (range >= 256) {
        m_uiRange = range;
        return ErrOk;
      }
    } else {
      m_uiValue -= scaled;
      bin = (state & 1) ^ 1;
      model.m_ucState = e.nextLps;
      range = lps;
    }
    const int shift = __builtin_clz(range) - 23;  // range is 9 bits wide after the shift
    m_uiRange = range << shift;
    if (m_iBits < shift)
      xReadByte();
    m_iBits -= shift;
    return ErrOk;
  }

  Result decodeBypass(uint32_t& bin) {
    if (m_iBits == 0)
      xReadByte();
    --m_iBits;
    const uint32_t scaled = m_uiRange << m_iBits;
    bin = m_uiValue >= scaled;
    if (bin)
      m_uiValue -= scaled;
    return ErrOk;
  }

  Result decodeTerminate(uint32_t& bin) {
    m_uiRange -= 2;
    const uint32_t scaled = m_uiRange << m_iBits;
    if (m_uiValue >= scaled) {
      bin = 1;
      xSyncReader();
      return ErrOk;
    }
    bin = 0;
    if (m_uiRange < 256) {
      m_uiRange <<= 1;
      if (m_iBits == 0)
        xReadByte();
      --m_iBits;
    }
    return ErrOk;
  }

  // Bin 0 with `first`; while bins are 1, further bins with first[step]. Value = number of 1 bins.
  Result decodeUnary(uint32_t& value, CabacContextModel* first, int step);
  // As decodeUnary, ending after `maximum` 1 bins (truncated unary).
  Result decodeUnaryMax(uint32_t& value, CabacContextModel* first, int step, uint32_t maximum);
  // k-th order Exp-Golomb suffix in bypass bins.
  Result decodeExpGolombBypass(uint32_t& value, uint32_t k);
  // mvd prefix bins 1..8 (bin k uses first[min(k - 1, 3)]) and the UEG3 suffix.
  Result decodeMvdPrefixSuffix(uint32_t& value, CabacContextModel* first);
  // coeff_abs_level_minus1 bins 1..13 with one model and the UEG0 suffix.
  Result decodeLevelPrefixSuffix(uint32_t& value, CabacContextModel& model);

  // Longest unary run accepted before the stream is taken as corrupt.
  static constexpr uint32_t kMaxUnary = 1u << 16;

 private:
  void xReadByte() {
    if (m_pucNext < m_pucFullEnd) {
      m_uiValue = (m_uiValue << 8) | *m_pucNext++;
      m_iBits += 8;
    } else {
      xReadLastByte();
    }
  }
  // The byte holding the stop bit, or ReadStop beyond it.
  void xReadLastByte();
  void xSyncReader();

  BitReader* m_pcBitReader = nullptr;
  const uint8_t* m_pucNext = nullptr;     // next payload byte
  const uint8_t* m_pucFullEnd = nullptr;  // end of the bytes wholly inside the payload
  const uint8_t* m_pucEnd = nullptr;      // end of the readable bytes (the last one partial)
  const uint8_t* m_pucSynced = nullptr;   // byte position the bit reader stands at
  uint32_t m_uiLastByte = 0;              // the partial byte, bits beyond the payload cleared
  uint32_t m_uiRange = 510;
  uint32_t m_uiValue = 0;
  int32_t m_iBits = 0;
};

}  // namespace h264
