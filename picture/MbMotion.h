#pragma once
#include <cstdint>

namespace h264 {

// Motion vectors are packed into 32 bits: x (quarter samples) in the low half, y in the high half.
inline uint32_t mvPack(int32_t x, int32_t y) {
  return static_cast<uint16_t>(x) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}
inline int32_t mvX(uint32_t mv) { return static_cast<int16_t>(mv & 0xFFFF); }
inline int32_t mvY(uint32_t mv) { return static_cast<int16_t>(mv >> 16); }

// Reference index codes as stored per 8x8 partition.
constexpr int8_t RefListUnused = -1;   // intra, or only the other list is used
constexpr int8_t RefNotAvailable = 0;  // no motion (the unavailable neighbour)
// Any value k + 1 > 0 is reference index k.

// The 8x8 partition of each luma 4x4 block (raster order).
constexpr int blk8Of(int blk4) { return ((blk4 >> 3) << 1) + ((blk4 & 3) >> 1); }

// Motion of one macroblock in one list.
struct MbMotion {
  uint32_t mv[16];        // per 4x4 block, raster order, packed (mvPack)
  int8_t refIdx[4];       // per 8x8 partition: ref_idx + 1, 0 not available, -1 list unused
  int32_t refPicId[4];    // identity number of the selected reference picture
  const void* refPic[4];  // the selected picture view (BytePictureBuffer in the base layer,
                          // PictureBuffer in scalable layers); null when none

  // All vectors zero, all reference indices set to ref, no pictures.
  void reset(int8_t ref) {
    for (uint32_t& v : mv) v = 0;
    for (int k = 0; k < 4; ++k) {
      refIdx[k] = ref;
      refPicId[k] = 0;
      refPic[k] = nullptr;
    }
  }
  void setMv(uint32_t v) {
    for (uint32_t& m : mv) m = v;
  }
  void setRefIdx(int8_t ref) {
    for (int8_t& r : refIdx) r = ref;
  }
  // Fills the 4x4 blocks of a rectangle given in 4x4 units.
  void setMvRect(int x4, int y4, int w4, int h4, uint32_t v) {
    for (int y = y4; y < y4 + h4; ++y)
      for (int x = x4; x < x4 + w4; ++x) mv[y * 4 + x] = v;
  }
  uint32_t mvOf(int blk4) const { return mv[blk4]; }
  int8_t refIdxOf(int blk4) const { return refIdx[blk8Of(blk4)]; }
};

// Motion vector differences per 4x4 block (CABAC contexts), packed like vectors.
struct MbMvd {
  uint32_t mvd[16];
  void clear() {
    for (uint32_t& v : mvd) v = 0;
  }
};

}  // namespace h264
