#pragma once
// Small sample and position helpers shared by the base-layer and the enhancement reconstruction.
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/StdTables.h"
#include "common/Sym.h"
#include "decoder/layers/MbSampleBuffer.h"
#include "dsp/DspDispatch.h"
#include "dsp/InverseTransform.h"
#include "dsp/MotionCompensator.h"
#include "picture/MbContext.h"
#include "picture/PictureBuffer.h"
#include "picture/PictureLayout.h"

namespace h264 {
namespace recon {

constexpr int kStride = MbSampleBuffer::Stride;
constexpr int kFirstBlk8[4] = {0, 2, 8, 10};
// Raster 4x4 blocks of each 8x8 block.
constexpr uint32_t kQuadBits[4] = {0x0033, 0x00CC, 0x3300, 0xCC00};

inline int lumaOff(int blk4, int stride = kStride) { return (blk4 >> 2) * 4 * stride + (blk4 & 3) * 4; }
inline int lumaOff8(int blk8, int stride = kStride) { return (blk8 >> 1) * 8 * stride + (blk8 & 1) * 8; }
inline int chromaOff(int blk, int stride = kStride) { return (blk >> 1) * 4 * stride + (blk & 1) * 4; }

template <typename D, typename S>
inline void copyRegion(D* d, const S* s, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) d[y * kStride + x] = static_cast<D>(s[y * kStride + x]);
}

// d = clip(d + r) over a region of two stride-24 buffers.
template <typename Pel>
inline void addClipRegion(Pel* d, const int16_t* r, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int32_t v = d[y * kStride + x] + r[y * kStride + x];
      d[y * kStride + x] = static_cast<Pel>(clipPel(v));
    }
}

// d = clip(a + b) over the three blocks of 16-bit macroblock buffers.
inline void addClipMb(MbSampleBuffer& d, const MbSampleBuffer& a, const MbSampleBuffer& b) {
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int i = y * kStride + x;
      d.luma()[i] = clipPel(a.luma()[i] + b.luma()[i]);
    }
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int i = y * kStride + x;
      d.cb()[i] = clipPel(a.cb()[i] + b.cb()[i]);
      d.cr()[i] = clipPel(a.cr()[i] + b.cr()[i]);
    }
}

// d = clip(a + b) and d = clip(a) over N samples. The SSE2 form's saturating 16-bit sum clips
// to the same value as the exact sum.
template <int N>
inline void sumClipRow(int16_t* d, const int16_t* a, const int16_t* b) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), max = _mm_set1_epi16(255);
  for (int x = 0; x < N; x += 8) {
    const __m128i s = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_min_epi16(_mm_max_epi16(s, zero), max));
  }
#else
  for (int x = 0; x < N; ++x) d[x] = clipPel(a[x] + b[x]);
#endif
}

template <int N>
inline void clipRow(int16_t* d, const int16_t* a) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), max = _mm_set1_epi16(255);
  for (int x = 0; x < N; x += 8) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_min_epi16(_mm_max_epi16(s, zero), max));
  }
#else
  for (int x = 0; x < N; ++x) d[x] = clipPel(a[x]);
#endif
}

// The three blocks of a macroblock in a picture (at its current macroblock) or in a working
// buffer. The passes below run on either, so a result that only goes to a picture is formed
// there, without the round trip through a buffer.
using MbPlanes = McTarget<int16_t>;

inline MbPlanes planesOf(PictureBuffer& pic) {
  return {pic.lumaMb(), pic.cbMb(), pic.crMb(), pic.lumaStride(), pic.chromaStride()};
}
inline MbPlanes planesOf(MbSampleBuffer& buf) { return {buf.luma(), buf.cb(), buf.cr(), kStride, kStride}; }

// Row pass over the 16 luma and 2 x 8 chroma rows of planes d and s.
template <typename Luma, typename Chroma>
inline void forRows(const MbPlanes& d, const MbPlanes& s, Luma&& luma, Chroma&& chroma) {
  for (int y = 0; y < 16; ++y) luma(d.luma + y * d.lumaStride, s.luma + y * s.lumaStride);
  for (int y = 0; y < 8; ++y) {
    chroma(d.cb + y * d.chromaStride, s.cb + y * s.chromaStride);
    chroma(d.cr + y * d.chromaStride, s.cr + y * s.chromaStride);
  }
}

// d = clip(a + b).
inline void sumClipped(const MbPlanes& d, const MbPlanes& a, const MbPlanes& b) {
  for (int y = 0; y < 16; ++y)
    sumClipRow<16>(d.luma + y * d.lumaStride, a.luma + y * a.lumaStride, b.luma + y * b.lumaStride);
  for (int y = 0; y < 8; ++y) {
    sumClipRow<8>(d.cb + y * d.chromaStride, a.cb + y * a.chromaStride, b.cb + y * b.chromaStride);
    sumClipRow<8>(d.cr + y * d.chromaStride, a.cr + y * a.chromaStride, b.cr + y * b.chromaStride);
  }
}

// d = clip(s).
inline void clipped(const MbPlanes& d, const MbPlanes& s) {
  forRows(d, s, [](int16_t* dr, const int16_t* sr) { clipRow<16>(dr, sr); },
          [](int16_t* dr, const int16_t* sr) { clipRow<8>(dr, sr); });
}

// d = s.
inline void copied(const MbPlanes& d, const MbPlanes& s) {
  forRows(d, s, [](int16_t* dr, const int16_t* sr) { std::memcpy(dr, sr, 16 * sizeof(int16_t)); },
          [](int16_t* dr, const int16_t* sr) { std::memcpy(dr, sr, 8 * sizeof(int16_t)); });
}

inline void zeroed(const MbPlanes& d) {
  forRows(d, d, [](int16_t* dr, const int16_t*) { std::memset(dr, 0, 16 * sizeof(int16_t)); },
          [](int16_t* dr, const int16_t*) { std::memset(dr, 0, 8 * sizeof(int16_t)); });
}

// The current macroblock of a picture that is only read.
inline MbPlanes planesOf(const PictureBuffer& pic) { return planesOf(const_cast<PictureBuffer&>(pic)); }

template <bool Clip, typename Pel>
inline void add4x4(Pel* p, int stride, const int16_t* c) {
  if constexpr (Clip)
    selectedIdct4x4AddClip(p, stride, c);
  else
    idct4x4Add(p, stride, c);
}

template <bool Clip, typename Pel>
inline void add8x8(Pel* p, int stride, const int16_t* c) {
  if constexpr (Clip)
    selectedIdct8x8AddClip(p, stride, c);
  else
    idct8x8Add(p, stride, c);
}

inline uint32_t mvAdd(uint32_t a, uint32_t b) { return mvPack(mvX(a) + mvX(b), mvY(a) + mvY(b)); }

inline void setPosition(PictureLayout* layout, const MbContext& ctx) {
  // Rows are counted within the picture of the view used (a field's own rows for field pictures).
  if (layout) layout->setMbPosition(ctx.mbY, ctx.mbX, false);
}

template <typename Pic>
inline void positionAt(Pic* pic, const MbContext& ctx) {
  if (pic) setPosition(pic->layout(), ctx);
}

// I_PCM samples from the coefficient storage.
template <typename Buf>
inline void loadPcm(Buf& out, const MbCoeffs& c) {
  using Pel = std::remove_reference_t<decltype(out.s[0])>;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) out.luma()[y * kStride + x] = static_cast<Pel>(static_cast<uint8_t>(c.luma[16 * y + x]));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      out.cb()[y * kStride + x] = static_cast<Pel>(static_cast<uint8_t>(c.chroma[8 * y + x]));
      out.cr()[y * kStride + x] = static_cast<Pel>(static_cast<uint8_t>(c.chroma[64 + 8 * y + x]));
    }
}


}  // namespace recon
}  // namespace h264
