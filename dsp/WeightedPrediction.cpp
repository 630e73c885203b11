/*
 * Blends two predictions of a partition by rounded averaging, the result replacing the first. The
 * selectTargets methods hand out the two destinations, the caller fills them, and an average call
 * then mixes the internal buffer into the destination at the same block position. With a single
 * prediction both targets are the destination, and the average call only checks its arguments.
 * init must run first, since an empty kernel slot makes the average calls fail. There is one
 * internal buffer per sample type, so a partition must be averaged before a later prediction
 * overwrites its area.
 */
#include "dsp/WeightedPrediction.h"

#include <new>

#include "dsp/DspDispatch.h"

namespace h264 {

namespace {

// The sum is formed in int, so 255 + 255 + 1 does not overflow. Halves round up: 10 and 13 give
// 12.
template <int W, typename Pel>
void average(Pel* dst, int dstStride, const Pel* src, int srcStride, int rows) {
  for (int y = 0; y < rows; ++y, dst += dstStride, src += srcStride)
    for (int x = 0; x < W; ++x) dst[x] = static_cast<Pel>((dst[x] + src[x] + 1) >> 1);
}

// Widths 2, 4, 8 and 16 map to 0, 1, 3 and 7; callers must catch -1 before indexing.
inline int slot(int width) {
  return (width == 2 || width == 4 || width == 8 || width == 16) ? width / 2 - 1 : -1;
}

// The partition must lie inside the 16x16 luma (8x8 chroma) block.
inline bool fits(int blockIdx, int width, int height, int size, int unit) {
  // blockIdx holds the column in its low two bits and the row above them. For luma, index 5 with
  // width 16 gives 4 + 16 = 20, over 16, and is refused.
  return blockIdx >= 0 && blockIdx <= 15 && height >= 1 && (blockIdx & 3) * unit + width <= size &&
         (blockIdx >> 2) * unit + height <= size;
}

// 96 is four rows of stride 24: b = 6 gives 36 + 8 + 96 = 140.
inline int lumaOffset(int b) { return WeightedPrediction::kLumaOrigin + 4 * (b & 3) + 96 * (b >> 2); }
// Relative to a chroma plane's origin, which the callers add: b = 6 gives 4 + 48 = 52.
inline int chromaOffset(int b) { return 2 * (b & 3) + 48 * (b >> 2); }

}  // namespace

// An object already in out is released, and the new one still needs init.
Result WeightedPrediction::create(std::unique_ptr<WeightedPrediction>& out) {
  out.reset(new (std::nothrow) WeightedPrediction());
  return out ? ErrOk : ErrFailed;
}

Result WeightedPrediction::init() {
  m_apAverage8[0] = &average<2, uint8_t>;
  m_apAverage8[1] = &average<4, uint8_t>;
  m_apAverage8[3] = &average<8, uint8_t>;
  m_apAverage8[7] = &average<16, uint8_t>;
  // Runs after the portable kernels are stored, so a slot it leaves alone still has one.
  selectAverage8(m_apAverage8);
  m_apAverage16[0] = &average<2, int16_t>;
  m_apAverage16[1] = &average<4, int16_t>;
  m_apAverage16[3] = &average<8, int16_t>;
  m_apAverage16[7] = &average<16, int16_t>;
  return ErrOk;
}

void WeightedPrediction::selectTargets8(uint8_t* dst, bool biPred, uint8_t* targets[2]) {
  targets[0] = dst;
  targets[1] = biPred ? m_aucBuffer8 : dst;
}

void WeightedPrediction::selectTargets16(int16_t* dst, bool biPred, int16_t* targets[2]) {
  targets[0] = dst;
  targets[1] = biPred ? m_asBuffer16 : dst;
}

namespace {

template <typename Pel, typename Kernel>
Result averageLumaAt(const Kernel* table, const Pel* buf, Pel* luma, int stride, int width, int height,
                     int blockIdx, bool biPred) {
  const int s = slot(width);
  // s < 1 refuses width 2 along with unsupported widths, and is tested first so that -1 never
  // indexes the table.
  if (s < 1 || !table[s] || !fits(blockIdx, width, height, 16, 4)) return ErrFailed;
  if (!biPred) return ErrOk;
  const int bx = 4 * (blockIdx & 3), by = 4 * (blockIdx >> 2);
  table[s](luma + by * stride + bx, stride, buf + lumaOffset(blockIdx), WeightedPrediction::kStride, height);
  return ErrOk;
}

template <typename Pel, typename Kernel>
Result averageChromaAt(const Kernel* table, const Pel* bufCb, const Pel* bufCr, Pel* cb, Pel* cr, int stride,
                       int width, int height, int blockIdx, bool biPred) {
  const int s = slot(width);
  // Width 16 has a slot but fails fits, as the chroma block is 8 wide.
  if (s < 0 || !table[s] || !fits(blockIdx, width, height, 8, 2)) return ErrFailed;
  if (!biPred) return ErrOk;
  const int o = 2 * (blockIdx & 3) + 2 * (blockIdx >> 2) * stride, ob = chromaOffset(blockIdx);
  table[s](cb + o, stride, bufCb + ob, WeightedPrediction::kStride, height);
  table[s](cr + o, stride, bufCr + ob, WeightedPrediction::kStride, height);
  return ErrOk;
}

}  // namespace

Result WeightedPrediction::averageLumaAt8(uint8_t* luma, int stride, int width, int height, int blockIdx,
                                          bool biPred) const {
  return averageLumaAt(m_apAverage8, m_aucBuffer8, luma, stride, width, height, blockIdx, biPred);
}

Result WeightedPrediction::averageChromaAt8(uint8_t* cb, uint8_t* cr, int stride, int width, int height,
                                            int blockIdx, bool biPred) const {
  // The chroma origins differ between the 8-bit and 16-bit buffers, while luma starts at 36 in
  // both.
  return averageChromaAt(m_apAverage8, m_aucBuffer8 + kCbOrigin8, m_aucBuffer8 + kCrOrigin8, cb, cr, stride, width,
                         height, blockIdx, biPred);
}

Result WeightedPrediction::averageLumaAt16(int16_t* luma, int stride, int width, int height, int blockIdx,
                                           bool biPred) const {
  return averageLumaAt(m_apAverage16, m_asBuffer16, luma, stride, width, height, blockIdx, biPred);
}

Result WeightedPrediction::averageChromaAt16(int16_t* cb, int16_t* cr, int stride, int width, int height,
                                             int blockIdx, bool biPred) const {
  return averageChromaAt(m_apAverage16, m_asBuffer16 + kCbOrigin16, m_asBuffer16 + kCrOrigin16, cb, cr, stride,
                         width, height, blockIdx, biPred);
}

Result WeightedPrediction::averageLuma8(uint8_t* dst, int width, int height, int blockIdx, bool biPred) const {
  return averageLumaAt8(dst + kLumaOrigin, kStride, width, height, blockIdx, biPred);
}

Result WeightedPrediction::averageChroma8(uint8_t* dst, int width, int height, int blockIdx, bool biPred) const {
  return averageChromaAt8(dst + kCbOrigin8, dst + kCrOrigin8, kStride, width, height, blockIdx, biPred);
}

Result WeightedPrediction::averageLuma16(int16_t* dst, int width, int height, int blockIdx, bool biPred) const {
  return averageLumaAt16(dst + kLumaOrigin, kStride, width, height, blockIdx, biPred);
}

Result WeightedPrediction::averageChroma16(int16_t* dst, int width, int height, int blockIdx,
                                           bool biPred) const {
  return averageChromaAt16(dst + kCbOrigin16, dst + kCrOrigin16, kStride, width, height, blockIdx, biPred);
}

}  // namespace h264
