#pragma once
#include <cstdint>
#include <memory>

#include "common/Result.h"

namespace h264 {

struct IntraDsp8;

// Neighbour bits of an availability nibble / block flags (set = unavailable).
enum IntraAvailBits : uint8_t {
  kIntraLeftNA = 1,
  kIntraAboveNA = 2,
  kIntraAboveLeftNA = 4,
  kIntraAboveRightNA = 8,
};

// Block flags per availability nibble (row) and 4x4 block raster index within a half macroblock.
extern const uint8_t kBlockAvailability[16][8];

// Intra prediction written in place into a macroblock sample buffer or a picture: `p` is the
// block's top-left sample; the neighbours lie at -stride (above, above-right), -1 (left) and
// -stride - 1 (corner). In a macroblock sample buffer (stride kMbBufferStride) the above-right
// samples 4..7 of the top-right 8x8 block are read from row 0, columns 16..19 of the macroblock
// (columns 8..11 right of that block's origin); with any other stride from the row above, as in a
// picture. Both sample depths are offered.
class IntraPredictor {
 public:
  static constexpr int kMbBufferStride = 24;

  IntraPredictor();

  static Result create(std::unique_ptr<IntraPredictor>& out);
  void destroy() {}

  // Low nibble: neighbours of the upper two 4x4 rows; high nibble: of the lower two.
  void setAvailability(uint8_t avail) { m_uiAvail = avail; }
  uint8_t availability() const { return m_uiAvail; }

  // mode 0..8, blockIdx = 4x4 raster index. ErrFailed for an invalid mode or index.
  Result predictIntra4x4(int16_t* p, int stride, int mode, int blockIdx);
  Result predictIntra4x4(uint8_t* p, int stride, int mode, int blockIdx);
  // rasterIdx of the first 4x4 block (0, 2, 8, 10), scanIdx the 4x4 scan index (0, 4, 8, 12).
  // ErrInvalidValue for a mode above 8; ErrNotAvailable (after predicting) when the mode needs a
  // neighbour marked unavailable.
  Result predictIntra8x8(int16_t* p, int stride, int mode, int rasterIdx, int scanIdx);
  Result predictIntra8x8(uint8_t* p, int stride, int mode, int rasterIdx, int scanIdx);
  // Only the low 4 bits of mode count; ErrFailed for 4..15.
  Result predictIntra16x16(int16_t* p, int stride, int mode);
  Result predictIntra16x16(uint8_t* p, int stride, int mode);
  // mode 0 DC, 1 horizontal, 2 vertical, 3 plane, applied to both components.
  Result predictIntraChroma(int16_t* cb, int16_t* cr, int stride, int mode);
  Result predictIntraChroma(uint8_t* cb, uint8_t* cr, int stride, int mode);

 private:
  template <typename Pel>
  Result x4x4(Pel* p, int stride, int mode, int blockIdx);
  template <typename Pel>
  Result x8x8(Pel* p, int stride, int mode, int rasterIdx, int scanIdx);
  template <typename Pel>
  Result x16x16(Pel* p, int stride, int mode);
  template <typename Pel>
  Result xChroma(Pel* cb, Pel* cr, int stride, int mode);

  uint8_t blockFlags(int blockIdx) const;
  uint8_t mbFlags() const { return static_cast<uint8_t>((m_uiAvail | (m_uiAvail >> 4)) & 15); }

  // 8-bit kernels of the instruction level in use at construction.
  const IntraDsp8* m_pcDsp8;
  uint8_t m_uiAvail = 0;
  uint8_t m_uiFlags = 0;
};

}  // namespace h264
