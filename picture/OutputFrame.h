#pragma once
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>

namespace h264 {

// A frame buffer lent by the application's pool to the decoder. The layout for a
// picture of W x H macroblocks is planar 4:2:0 with margins: luma stride 16W + 64,
// 16H + 128 rows, origin at row 64, column 32; each chroma plane half of that.
// Sample memory comes from calloc: fresh pages are zero without being touched, and a picture
// left partly undecoded by a broken stream never shows earlier heap contents.
struct SampleMemoryFree {
  void operator()(uint8_t* p) const { std::free(p); }
};
using SampleMemory = std::unique_ptr<uint8_t[], SampleMemoryFree>;
inline SampleMemory allocateSampleMemory(size_t bytes) {
  return SampleMemory(static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1)));
}

struct OutputFrame {
  SampleMemory m_pucSamples;
  uint32_t m_uiSize = 0;   // bytes in m_pucSamples
  int32_t m_iUseCount = 0;  // maintained by the decoder
  int32_t m_iPoc = 0;       // set by the decoder when it hands the frame out for output
  // Free for the decoder's own bookkeeping; the application never reads them.
  void* m_pvDecoderData = nullptr;
  int32_t m_iDecoderTag = 0;
};

// Frame lists exchanged with the decoder, oldest first; entries may be null.
using FrameList = std::deque<OutputFrame*>;

// Frame buffer geometry for W x H macroblocks.
struct FrameGeometry {
  static uint32_t lumaStride(uint32_t w) { return 16 * w + 64; }
  static uint64_t lumaPlaneSize(uint32_t w, uint32_t h) {
    return static_cast<uint64_t>(16 * w + 64) * (16 * h + 128);
  }
  static uint64_t lumaOrigin(uint32_t w) { return 1024ull * w + 4128; }
  static uint64_t cbOrigin(uint32_t w, uint32_t h) { return lumaPlaneSize(w, h) + 256ull * w + 1040; }
  static uint64_t crOrigin(uint32_t w, uint32_t h) { return lumaPlaneSize(w, h) * 5 / 4 + 256ull * w + 1040; }
  static uint64_t frameSize(uint32_t w, uint32_t h) { return 384ull * (w + 4) * (h + 8); }
};

}  // namespace h264
