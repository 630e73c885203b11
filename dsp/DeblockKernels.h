#pragma once
#include <cstddef>
#include <cstdint>

namespace h264 {

// Edge filters of the deblocking filter. `pix` points at sample q0 of the first line of the edge:
// for a vertical edge the first column right of it, for a horizontal edge the first row below it.
// A luma call filters 16 lines, a chroma call 8. The bS < 4 filters take one tC0 per 4 luma lines
// (per 2 chroma lines); a negative tC0 marks a segment with bS 0 that stays untouched. The bS 4
// filters cover the whole edge. Results are clipped to 0..255 for both sample types.
template <typename Pel>
struct DeblockDsp {
  using Normal = void (*)(Pel* pix, ptrdiff_t stride, int alpha, int beta, const int8_t tc0[4]);
  using Strong = void (*)(Pel* pix, ptrdiff_t stride, int alpha, int beta);
  // The same chroma edge of Cb and Cr in one call (planes with one stride): index 0 Cb, 1 Cr.
  // An alpha of 0 leaves that component untouched.
  using NormalPair = void (*)(Pel* cb, Pel* cr, ptrdiff_t stride, const int alpha[2], const int beta[2],
                              const int8_t tc0[2][4]);
  using StrongPair = void (*)(Pel* cb, Pel* cr, ptrdiff_t stride, const int alpha[2], const int beta[2]);
  Normal lumaVer;
  Normal lumaHor;
  Strong lumaVerStrong;
  Strong lumaHorStrong;
  Normal chromaVer;
  Normal chromaHor;
  Strong chromaVerStrong;
  Strong chromaHorStrong;
  NormalPair chromaVerPair;
  NormalPair chromaHorPair;
  StrongPair chromaVerStrongPair;
  StrongPair chromaHorStrongPair;
};

// Portable implementations for 8-bit pictures and for the 16-bit pictures of the scalable layers.
const DeblockDsp<uint8_t>& deblockDsp8();
const DeblockDsp<int16_t>& deblockDsp16();

}  // namespace h264
