/*
 * Predicts H.264 intra blocks in place for 8-bit and 16-bit samples. A public call picks its
 * sample type by overload, then a shared template checks mode and position and derives flags for
 * the unavailable neighbours. Overloaded helpers send 16-bit samples to the generic formulas and
 * 8-bit ones to the kernel table captured at construction. The flags come from the byte last
 * stored with setAvailability, so it must be set before a macroblock's blocks are predicted.
 */
#include "dsp/IntraPredictor.h"

#include <new>

#include "dsp/DspDispatch.h"
#include "dsp/IntraFormulas.h"

namespace h264 {

// Columns 5 and 7 hold 8 in every row, because the block above-right of them is decoded later or
// lies in the next macroblock. The nibble's own above-right bit changes only column 3, the last
// block of the upper row.
const uint8_t kBlockAvailability[16][8] = {
    {0, 0, 0, 0, 0, 8, 0, 8},      {1, 0, 0, 0, 1, 8, 0, 8},      {10, 14, 14, 6, 0, 8, 0, 8},
    {11, 14, 14, 6, 1, 8, 0, 8},   {4, 0, 0, 0, 0, 8, 0, 8},      {5, 0, 0, 0, 1, 8, 0, 8},
    {14, 14, 14, 6, 0, 8, 0, 8},   {15, 14, 14, 6, 1, 8, 0, 8},   {0, 0, 0, 8, 0, 8, 0, 8},
    {1, 0, 0, 8, 1, 8, 0, 8},      {10, 14, 14, 14, 0, 8, 0, 8},  {11, 14, 14, 14, 1, 8, 0, 8},
    {4, 0, 0, 8, 0, 8, 0, 8},      {5, 0, 0, 8, 1, 8, 0, 8},      {14, 14, 14, 14, 0, 8, 0, 8},
    {15, 14, 14, 14, 1, 8, 0, 8},
};

// The kernel table is borrowed, not owned, and must outlive the predictor.
IntraPredictor::IntraPredictor() : m_pcDsp8(&activeDsp().intra8) {}

Result IntraPredictor::create(std::unique_ptr<IntraPredictor>& out) {
  out.reset(new (std::nothrow) IntraPredictor());
  return out ? ErrOk : ErrFailed;
}

// Expects blockIdx 0..15. With m_uiAvail 0x02, block 3 reads row 2, column 3 and gets 6 (above and
// corner missing); block 11 uses the high nibble, 0, and gets 0.
uint8_t IntraPredictor::blockFlags(int blockIdx) const {
  const int nibble = blockIdx < 8 ? (m_uiAvail & 15) : (m_uiAvail >> 4);
  return kBlockAvailability[nibble][blockIdx & 7];
}

namespace {

// Neighbours that modes 0..8 cannot do without. Above-right is not among them, so its absence
// alone is no error.
constexpr uint8_t kNeeded8x8[9] = {kIntraAboveNA, kIntraLeftNA, 0, kIntraAboveNA, 7, 7, 7, kIntraAboveNA, kIntraLeftNA};

// 16-bit samples take the generic formulas; 8-bit ones the kernels chosen at construction.
void run4x4(const IntraDsp8&, int16_t* p, int stride, int mode, uint8_t flags) {
  intra::Refs<4> r;
  intra::loadRefs4x4(p, stride, flags, r);
  intra::predictNxN<4>(p, stride, mode, r, flags);
}
void run4x4(const IntraDsp8& d, uint8_t* p, int stride, int mode, uint8_t flags) { d.pred4x4[mode](p, stride, flags); }

void run8x8(const IntraDsp8&, int16_t* p, int stride, int mode, uint8_t flags, bool aboveRightInRow0) {
  intra::Refs<8> r;
  intra::filterRefs8x8(p, stride, flags, aboveRightInRow0, r);
  intra::predictNxN<8>(p, stride, mode, r, flags);
}
void run8x8(const IntraDsp8& d, uint8_t* p, int stride, int mode, uint8_t flags, bool aboveRightInRow0) {
  d.pred8x8[mode](p, stride, flags, aboveRightInRow0);
}

void run16x16(const IntraDsp8&, int16_t* p, int stride, int mode, uint8_t flags) {
  intra::predict16x16(p, stride, mode, flags);
}
void run16x16(const IntraDsp8& d, uint8_t* p, int stride, int mode, uint8_t flags) {
  d.pred16x16[mode](p, stride, flags);
}

void runChroma(const IntraDsp8&, int16_t* cb, int16_t* cr, int stride, int mode, uint8_t flags) {
  intra::chromaComponent(cb, stride, mode, flags);
  intra::chromaComponent(cr, stride, mode, flags);
}
void runChroma(const IntraDsp8& d, uint8_t* cb, uint8_t* cr, int stride, int mode, uint8_t flags) {
  const IntraMbKernel8 k = d.predChroma[mode];
  k(cb, stride, flags);
  k(cr, stride, flags);
}

}  // namespace

template <typename Pel>
Result IntraPredictor::x4x4(Pel* p, int stride, int mode, int blockIdx) {
  if (mode < 0 || mode > 8 || blockIdx < 0 || blockIdx > 15) return ErrFailed;
  m_uiFlags = blockFlags(blockIdx);
  run4x4(*m_pcDsp8, p, stride, mode, m_uiFlags);
  return ErrOk;
}

template <typename Pel>
Result IntraPredictor::x8x8(Pel* p, int stride, int mode, int rasterIdx, int scanIdx) {
  if (rasterIdx != 0 && rasterIdx != 2 && rasterIdx != 8 && rasterIdx != 10) return ErrFailed;
  if (scanIdx < 0 || scanIdx > 15) return ErrFailed;
  if (mode < 0 || mode > 8) return ErrInvalidValue;
  // The first 4x4 block supplies left, above and corner, the one to its right above-right.
  // Availability 0x02 with rasterIdx 2 gives (14 & 7) | (6 & 8) = 6.
  const uint8_t flags =
      static_cast<uint8_t>((blockFlags(rasterIdx) & 7) | (blockFlags(rasterIdx + 1) & kIntraAboveRightNA));
  m_uiFlags = flags;
  // Decided by scanIdx, not rasterIdx, so both must name the same 8x8 block: scan 4 goes with
  // raster 2.
  const bool aboveRightInRow0 = stride == kMbBufferStride && scanIdx >= 4 && scanIdx < 8;
  run8x8(*m_pcDsp8, p, stride, mode, flags, aboveRightInRow0);
  return (flags & kNeeded8x8[mode]) ? ErrNotAvailable : ErrOk;
}

template <typename Pel>
Result IntraPredictor::x16x16(Pel* p, int stride, int mode) {
  // Higher bits are dropped: 0x12 predicts with mode 2, 0x14 fails as 4.
  mode &= 15;
  if (mode > 3) return ErrFailed;
  // A neighbour missing beside either half counts as missing for the whole macroblock:
  // availability 0x10 gives flag 1.
  run16x16(*m_pcDsp8, p, stride, mode, mbFlags());
  return ErrOk;
}

template <typename Pel>
Result IntraPredictor::xChroma(Pel* cb, Pel* cr, int stride, int mode) {
  if (mode < 0 || mode > 3) return ErrFailed;
  runChroma(*m_pcDsp8, cb, cr, stride, mode, mbFlags());
  return ErrOk;
}

Result IntraPredictor::predictIntra4x4(int16_t* p, int stride, int mode, int blockIdx) {
  return x4x4(p, stride, mode, blockIdx);
}
Result IntraPredictor::predictIntra4x4(uint8_t* p, int stride, int mode, int blockIdx) {
  return x4x4(p, stride, mode, blockIdx);
}
Result IntraPredictor::predictIntra8x8(int16_t* p, int stride, int mode, int rasterIdx, int scanIdx) {
  return x8x8(p, stride, mode, rasterIdx, scanIdx);
}
Result IntraPredictor::predictIntra8x8(uint8_t* p, int stride, int mode, int rasterIdx, int scanIdx) {
  return x8x8(p, stride, mode, rasterIdx, scanIdx);
}
Result IntraPredictor::predictIntra16x16(int16_t* p, int stride, int mode) { return x16x16(p, stride, mode); }
Result IntraPredictor::predictIntra16x16(uint8_t* p, int stride, int mode) { return x16x16(p, stride, mode); }
Result IntraPredictor::predictIntraChroma(int16_t* cb, int16_t* cr, int stride, int mode) {
  return xChroma(cb, cr, stride, mode);
}
Result IntraPredictor::predictIntraChroma(uint8_t* cb, uint8_t* cr, int stride, int mode) {
  return xChroma(cb, cr, stride, mode);
}

}  // namespace h264
