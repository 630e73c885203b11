#pragma once
#include <cstdint>
#include <cstring>

#include "common/Result.h"
#include "entropy/CabacContext.h"
#include "entropy/CabacTables.h"

namespace h264 {

class BitReader;

inline uint64_t loadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);
}

// Thrown by the engine when it needs input beyond the payload.
struct ReadStop {};

// Binary arithmetic decoding engine. The offset register is kept together with the
// not yet consumed bits of the input: m_uiValue = (codIOffset << m_iBits) | pending bits,
// so renormalisation only lowers m_iBits. The 64-bit register takes six payload bytes per
// refill (0 <= m_iBits <= 48 between operations), so most bins pass no refill; within the last
// eight bytes of the payload input arrives a byte at a time. Whole pending bytes count as not
// yet read: the bit reader is brought to the byte after the last consumed bit when a terminate
// bin is 1 (end of slice, I_PCM) and when the payload runs out, so I_PCM samples follow
// directly in the bit reader.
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

  // The engine registers copied into locals for a run of bins: the context model stores
  // (bytes, which may alias anything) then no longer force the registers through memory.
  // commit() writes them back; running out of payload stores them before ReadStop.
  class Local {
   public:
    explicit Local(CabaDecoder& d)
        : m_d(d), m_range(d.m_uiRange), m_value(d.m_uiValue), m_bits(d.m_iBits), m_next(d.m_pucNext) {}
    // After the decoder was driven directly (by another Local, say).
    void reload() {
      m_range = m_d.m_uiRange;
      m_value = m_d.m_uiValue;
      m_bits = m_d.m_iBits;
      m_next = m_d.m_pucNext;
    }
    void commit() {
      m_d.m_uiRange = m_range;
      m_d.m_uiValue = m_value;
      m_d.m_iBits = m_bits;
      m_d.m_pucNext = m_next;
    }

    uint32_t decision(CabacContextModel& model) { return decisionOn(model.m_ucState); }
    // A decision on a context byte held elsewhere: a run of bins with one model keeps it in a
    // register instead of a store and reload per bin.
    template <class State>
    uint32_t decisionOn(State& model) {
      const uint32_t state = model;
      const CabacEngineTable& t = g_cabacEngineTab;
      // Column base from the context byte, row from the range: a single masking on the range's
      // dependency chain (the empty asms keep the compiler from reassociating the address).
      const uint8_t* column = t.rangeLps + state;
      __asm__("" : "+r"(column));
      uint64_t row = m_range & 0xC0u;
      __asm__("" : "+r"(row));
      const uint32_t lps = column[2 * row];
      const uint32_t range = m_range - lps;
      const uint64_t scaled = static_cast<uint64_t>(range) << m_bits;
      if (m_value < scaled) {
        model = t.nextMps[state];
        // After an MPS the range is 128..510: at most one bit of renormalisation, done without
        // a branch (whether it is needed is hard to predict) and with two steps on the range.
        const uint32_t keep = range >> 8;
        m_range = (range << 1) >> keep;
        m_bits -= static_cast<int32_t>(keep ^ 1);
        if (m_bits < 0) xRefill();
        return state & 1;
      }
      m_value -= scaled;
      model = t.nextLps[state];
      const int shift = __builtin_clz(lps) - 23;
      m_range = lps << shift;
      m_bits -= shift;
      if (m_bits < 0) xRefill();
      return (state & 1) ^ 1;
    }

    uint32_t bypass() {
      if (--m_bits < 0) xRefill();
      const uint64_t scaled = static_cast<uint64_t>(m_range) << m_bits;
      const uint32_t bin = m_value >= scaled ? 1u : 0u;
      m_value -= scaled & (0ull - bin);
      return bin;
    }

    // Terminate bin of 0 expected; 1 ends the run (the registers are committed, the reader synced).
    uint32_t terminate() {
      m_range -= 2;
      const uint64_t scaled = static_cast<uint64_t>(m_range) << m_bits;
      if (m_value >= scaled) {
        commit();
        m_d.xSyncReader();
        return 1;
      }
      if (m_range < 256) {
        m_range <<= 1;
        if (--m_bits < 0) xRefill();
      }
      return 0;
    }

    // k-th order Exp-Golomb suffix in bypass bins; false when the value does not fit.
    bool expGolombBypass(uint32_t k, uint32_t& value) {
      uint32_t v = 0;
      while (bypass()) {
        v += 1u << k;
        // A longer prefix no longer fits the value: corrupt data.
        if (++k >= 31) return false;
      }
      while (k--) v += bypass() << k;
      value = v;
      return true;
    }
    // coeff_abs_level_minus1 without its first bin: bins 1..13 with one model, UEG0 suffix.
    bool levelRest(CabacContextModel& model, uint32_t& value) {
      for (uint32_t k = 0; k < 13; ++k) {
        if (!decision(model)) {
          value = k;
          return true;
        }
      }
      uint32_t suffix = 0;
      if (!expGolombBypass(0, suffix)) return false;
      value = 13 + suffix;
      return true;
    }
    // mvd prefix bins 1..8 (bin k uses first[min(k - 1, 3)]) and the UEG3 suffix.
    bool mvdRest(CabacContextModel* first, uint32_t& value) {
      for (uint32_t k = 1; k <= 8; ++k) {
        if (!decision(first[k - 1 < 3 ? k - 1 : 3])) {
          value = k - 1;
          return true;
        }
      }
      uint32_t suffix = 0;
      if (!expGolombBypass(3, suffix)) return false;
      value = 8 + suffix;
      return true;
    }

   private:
    // m_bits may be negative (down to -7) on entry: the bytes fill the shortfall. Six bytes
    // keep the register below 2^58 even when a bypass bin has doubled the offset.
    void xRefill() {
      if (m_d.m_pucFullEnd - m_next >= 8) {
        m_value = (m_value << 48) | (loadBigEndian64(m_next) >> 16);
        m_next += 6;
        m_bits += 48;
      } else if (m_next < m_d.m_pucFullEnd) {
        m_value = (m_value << 8) | *m_next++;
        m_bits += 8;
      } else {
        xRefillLast();
      }
    }
    void xRefillLast() {
      commit();
      m_d.xReadLastByte();
      reload();
    }

    CabaDecoder& m_d;
    uint32_t m_range;
    uint64_t m_value;
    int32_t m_bits;
    const uint8_t* m_next;
  };

  Result decodeDecision(uint32_t& bin, CabacContextModel& model) {
    Local l(*this);
    bin = l.decision(model);
    l.commit();
    return ErrOk;
  }

  Result decodeBypass(uint32_t& bin) {
    Local l(*this);
    bin = l.bypass();
    l.commit();
    return ErrOk;
  }

  Result decodeTerminate(uint32_t& bin) {
    Local l(*this);
    bin = l.terminate();
    if (!bin) l.commit();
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
  uint64_t m_uiValue = 0;
  int32_t m_iBits = 0;
};

}  // namespace h264
