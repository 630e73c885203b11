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

// Picture-side forms of the macroblock passes, at the picture's current macroblock: they save
// the round trip through a working buffer when a pass's result only goes to the picture. The
// plane pointers are taken once (the vector stores may alias anything).
struct MbPlanes {
  int16_t* y;
  int16_t* cb;
  int16_t* cr;
  int32_t ls, cs;
  explicit MbPlanes(PictureBuffer& pic)
      : y(pic.lumaMb()), cb(pic.cbMb()), cr(pic.crMb()), ls(pic.lumaStride()), cs(pic.chromaStride()) {}
};

// pic = clip(a + b).
inline void storeSumClipped(PictureBuffer& pic, const MbSampleBuffer& a, const MbSampleBuffer& b) {
  const MbPlanes p(pic);
  for (int y = 0; y < 16; ++y) sumClipRow<16>(p.y + y * p.ls, a.luma() + y * kStride, b.luma() + y * kStride);
  for (int y = 0; y < 8; ++y) {
    sumClipRow<8>(p.cb + y * p.cs, a.cb() + y * kStride, b.cb() + y * kStride);
    sumClipRow<8>(p.cr + y * p.cs, a.cr() + y * kStride, b.cr() + y * kStride);
  }
}

// pic = clip(a).
inline void storeClipped(PictureBuffer& pic, const MbSampleBuffer& a) {
  const MbPlanes p(pic);
  for (int y = 0; y < 16; ++y) clipRow<16>(p.y + y * p.ls, a.luma() + y * kStride);
  for (int y = 0; y < 8; ++y) {
    clipRow<8>(p.cb + y * p.cs, a.cb() + y * kStride);
    clipRow<8>(p.cr + y * p.cs, a.cr() + y * kStride);
  }
}

inline void zeroMb(PictureBuffer& pic) {
  const MbPlanes p(pic);
  for (int y = 0; y < 16; ++y) std::memset(p.y + y * p.ls, 0, 16 * sizeof(int16_t));
  for (int y = 0; y < 8; ++y) {
    std::memset(p.cb + y * p.cs, 0, 8 * sizeof(int16_t));
    std::memset(p.cr + y * p.cs, 0, 8 * sizeof(int16_t));
  }
}

// The current macroblock of src into the current macroblock of dst.
inline void copyMb(PictureBuffer& dst, const PictureBuffer& src) {
  const MbPlanes d(dst);
  const int16_t* sy = src.lumaMb();
  const int16_t* scb = src.cbMb();
  const int16_t* scr = src.crMb();
  const int32_t sls = src.lumaStride(), scs = src.chromaStride();
  for (int y = 0; y < 16; ++y) std::memcpy(d.y + y * d.ls, sy + y * sls, 16 * sizeof(int16_t));
  for (int y = 0; y < 8; ++y) {
    std::memcpy(d.cb + y * d.cs, scb + y * scs, 8 * sizeof(int16_t));
    std::memcpy(d.cr + y * d.cs, scr + y * scs, 8 * sizeof(int16_t));
  }
}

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
