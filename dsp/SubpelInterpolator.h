#pragma once
#include <cstdint>
#include <memory>

#include "common/Result.h"

namespace h264 {

// Block kernels over reference planes with margins: `src` is the reference sample at the block's
// integer position (vector integer part already applied); kernels read up to 2 samples left/above
// and 3 right/below the block without clamping.
using LumaKernel8 = void (*)(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int height);
using LumaKernel16 = void (*)(int16_t* dst, int dstStride, const int16_t* src, int srcStride, int height);
using ChromaKernel8 = void (*)(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int height,
                               int dx, int dy);
using ChromaKernel16 = void (*)(int16_t* dst, int dstStride, const int16_t* src, int srcStride, int height,
                                int dx, int dy);
// The same block of Cb and Cr (one stride for both planes) in one call.
using ChromaPairKernel8 = void (*)(uint8_t* dstCb, uint8_t* dstCr, int dstStride, const uint8_t* cb,
                                   const uint8_t* cr, int srcStride, int height, int dx, int dy);

// Luma tables are indexed [dy * 4 + dx][width index: 4, 8, 16]; chroma [width index: 2, 4, 8].
struct SubpelKernels {
  LumaKernel8 luma8[16][3];
  LumaKernel16 luma16[16][3];     // clipped standard rounding on 16-bit planes
  LumaKernel16 luma16Sym[16][3];  // unclipped, symmetric rounding
  ChromaKernel8 chroma8[3];
  ChromaPairKernel8 chromaPair8[3];
  ChromaKernel16 chroma16[3];     // symmetric rounding, never clipped
};
const SubpelKernels& portableSubpelKernels();

// Quarter-sample luma and eighth-sample chroma prediction of one block.
class SubpelInterpolator {
 public:
  static Result create(std::unique_ptr<SubpelInterpolator>& out);
  Result init();
  void destroy() {}

  // 16-bit planes only: true = clipped standard rounding, false = unclipped symmetric rounding.
  void setClipOutput(bool clip) { m_bClipOutput = clip; }
  bool clipOutput() const { return m_bClipOutput; }

  // Packed vector: x in the low, y in the high 16 bits, quarter luma samples.
  static int32_t mvX(uint32_t mv) { return static_cast<int16_t>(mv & 0xffff); }
  static int32_t mvY(uint32_t mv) { return static_cast<int16_t>(mv >> 16); }
  static uint32_t packMv(int32_t x, int32_t y) {
    return (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x);
  }

  // `ref` is the reference sample co-located with the block's top-left sample. Luma width 4, 8 or 16
  // (ErrFailed otherwise), any height.
  Result interpLuma8(uint8_t* dst, int dstStride, const uint8_t* ref, int refStride, uint32_t mv, int width,
                     int height) const;
  Result interpLuma16(int16_t* dst, int dstStride, const int16_t* ref, int refStride, uint32_t mv, int width,
                      int height) const;
  // Chroma: vector (mvx, mvy) in eighth chroma samples (vertical field offset already added);
  // width 2, 4 or 8.
  Result interpChroma8(uint8_t* dst, int dstStride, const uint8_t* ref, int refStride, int mvx, int mvy,
                       int width, int height) const;
  Result interpChroma16(int16_t* dst, int dstStride, const int16_t* ref, int refStride, int mvx, int mvy,
                        int width, int height) const;

  // Unchecked forms for callers whose block shapes are fixed by construction: luma width 4, 8 or
  // 16 and height up to 16; the chroma of such a block in both planes (half its width and height).
  void lumaBlock8(uint8_t* dst, int dstStride, const uint8_t* ref, int refStride, uint32_t mv, int width,
                  int height) const {
    const int32_t x = mvX(mv), y = mvY(mv);
    m_kernels.luma8[(y & 3) * 4 + (x & 3)][width >> 3](dst, dstStride, ref + (y >> 2) * refStride + (x >> 2),
                                                       refStride, height);
  }
  void chromaBlocks8(uint8_t* dstCb, uint8_t* dstCr, int dstStride, const uint8_t* cb, const uint8_t* cr,
                     int refStride, int mvx, int mvy, int lumaWidth, int lumaHeight) const {
    const int off = (mvy >> 3) * refStride + (mvx >> 3);
    m_kernels.chromaPair8[lumaWidth >> 3](dstCb, dstCr, dstStride, cb + off, cr + off, refStride, lumaHeight >> 1,
                                          mvx & 7, mvy & 7);
  }

  // The same on 16-bit planes, with the rounding the clip flag selects.
  void lumaBlock16(int16_t* dst, int dstStride, const int16_t* ref, int refStride, uint32_t mv, int width,
                   int height) const {
    const int32_t x = mvX(mv), y = mvY(mv);
    const auto& table = m_bClipOutput ? m_kernels.luma16 : m_kernels.luma16Sym;
    table[(y & 3) * 4 + (x & 3)][width >> 3](dst, dstStride, ref + (y >> 2) * refStride + (x >> 2), refStride,
                                             height);
  }
  void chromaBlocks16(int16_t* dstCb, int16_t* dstCr, int dstStride, const int16_t* cb, const int16_t* cr,
                      int refStride, int mvx, int mvy, int lumaWidth, int lumaHeight) const {
    const int off = (mvy >> 3) * refStride + (mvx >> 3);
    const ChromaKernel16 k = m_kernels.chroma16[lumaWidth >> 3];
    k(dstCb, dstStride, cb + off, refStride, lumaHeight >> 1, mvx & 7, mvy & 7);
    k(dstCr, dstStride, cr + off, refStride, lumaHeight >> 1, mvx & 7, mvy & 7);
  }

  // The position routines in use; a platform variant may replace single entries after init.
  SubpelKernels& kernels() { return m_kernels; }

 private:
  bool m_bClipOutput = true;
  SubpelKernels m_kernels{};
};

}  // namespace h264
