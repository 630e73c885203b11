#pragma once
#include <cstddef>
#include <cstdint>

namespace h264 {

// Row operations of the 16-bit pictures of the scalable layers (n samples each).
struct SampleDsp16 {
  void (*addRow)(int16_t* dst, const int16_t* a, int32_t n);                    // dst += a, wrapping
  void (*addClipRow)(int16_t* dst, const int16_t* a, int32_t n);  // dst += a, wrapping, then into 0..255
  void (*subtractRow)(int16_t* dst, const int16_t* a, const int16_t* b, int32_t n);  // dst = a - b, wrapping
  void (*clipRow)(int16_t* dst, int32_t n);                                     // into 0..255
  void (*widenRow)(int16_t* dst, const uint8_t* src, int32_t n);                // 8-bit to 16-bit
  void (*narrowRow)(uint8_t* dst, const int16_t* src, int32_t n);               // clipped into 0..255
  // The same, and whether every sample was already in 0..255 (the copy is then exact).
  bool (*narrowExactRow)(uint8_t* dst, const int16_t* src, int32_t n);
  // The 4x4 blocks of the 16x16 block at p with some nonzero sample: bit b for raster block b.
  uint32_t (*nonzero4x4)(const int16_t* p, ptrdiff_t stride);
};

const SampleDsp16& portableSampleDsp16();

}  // namespace h264
