#pragma once
#include <cstdint>

#include "picture/BytePictureBuffer.h"
#include "picture/PictureBuffer.h"

namespace h264 {

// Working buffer of one macroblock with its neighbour samples, row stride 24.
// Luma 16x16 at lumaOrigin; the row above at origin - 24 (x = -1..19), left column at
// origin - 1, right column at origin + 16, row below at origin + 24 * 16; above-right
// samples 4..7 of the top-right 8x8 block at row 0, x = 16..19. Each chroma 8x8 block
// has the same neighbour positions relative to its origin.
template <typename T, int CbOrigin, int CrOrigin>
struct alignas(32) MbSampleBufferT {
  static constexpr int Stride = 24;
  static constexpr int Size = 704;
  static constexpr int LumaOrigin = 36;
  static constexpr int CbOff = CbOrigin;
  static constexpr int CrOff = CrOrigin;

  T s[Size];

  T* luma() { return s + LumaOrigin; }
  T* cb() { return s + CbOrigin; }
  T* cr() { return s + CrOrigin; }
  const T* luma() const { return s + LumaOrigin; }
  const T* cb() const { return s + CbOrigin; }
  const T* cr() const { return s + CrOrigin; }
  T* chroma(int comp) { return s + (comp ? CrOrigin : CbOrigin); }
  const T* chroma(int comp) const { return s + (comp ? CrOrigin : CbOrigin); }

  // Picture <-> buffer at the picture's current macroblock (PictureLayout::setMbPosition).
  template <typename P>
  void loadMb(const PictureBufferBase<P>& pic);
  template <typename P>
  void storeMb(PictureBufferBase<P>& pic) const;
  // Corner, 16 above and 8 above-right (the last 4 at row 0, x = 16..19), 16 left luma
  // samples; per chroma block the corner, 8 above and 8 left.
  template <typename P>
  void loadIntraNeighbours(const PictureBufferBase<P>& pic);
  // The macroblock plus a one-sample border all round, luma and each chroma block.
  template <typename P>
  void loadMbWithBorder(const PictureBufferBase<P>& pic);

  void addMb(const MbSampleBufferT& o);
  void subtractMb(const MbSampleBufferT& o);
  void copyLuma(const MbSampleBufferT& o);
  void copyChroma(const MbSampleBufferT& o);
  void copyLuma4x4(const MbSampleBufferT& o, int blk4);  // raster 4x4 index
  void copyLuma8x8(const MbSampleBufferT& o, int blk8);
  void setZero();
  bool isZero() const;
};

// 16-bit form (scalable layers) and 8-bit form (base-layer path).
using MbSampleBuffer = MbSampleBufferT<int16_t, 468, 480>;
using ByteMbSampleBuffer = MbSampleBufferT<uint8_t, 444, 456>;

// The samples (not the neighbours) of an 8-bit buffer widened into a 16-bit one.
void loadFrom8bitMb(MbSampleBuffer& dst, const ByteMbSampleBuffer& src);

extern template struct MbSampleBufferT<int16_t, 468, 480>;
extern template struct MbSampleBufferT<uint8_t, 444, 456>;

}  // namespace h264
