#pragma once
#include <cstdint>
#include <vector>

namespace h264test {

// Arithmetic encoder of H.264 9.3.4 writing into its own bit buffer, for building CABAC
// test streams. Raw bits (headers, alignment, I_PCM samples) go through putBits().
class CabacEncoder {
 public:
  struct Context {
    uint8_t pStateIdx = 0;
    uint8_t valMPS = 0;
  };

  // 9.3.4.1; call at a byte boundary (after cabac_alignment_one_bit or I_PCM samples).
  void start();
  void encodeDecision(Context& ctx, uint32_t bin);
  void encodeBypass(uint32_t bin);
  // A 1 flushes the engine (end_of_slice_flag, or the I_PCM bin of mb_type); the last bit
  // written is then the rbsp_stop_one_bit or ends the arithmetic code before I_PCM.
  void encodeTerminate(uint32_t bin);

  void putBits(uint32_t value, int n);  // n 0..32, most significant bit first
  void alignWith(uint32_t bit);         // pad to the next byte boundary

  const std::vector<uint8_t>& bytes() const { return m_bytes; }
  uint32_t bitCount() const { return m_bitCount; }

 private:
  void putBit(uint32_t bit);
  void writeBit(uint32_t bit);
  void renorm();

  std::vector<uint8_t> m_bytes;
  uint32_t m_bitCount = 0;
  uint32_t m_low = 0;
  uint32_t m_range = 510;
  uint32_t m_outstanding = 0;
  bool m_firstBit = true;
};

}  // namespace h264test
