#include <cstdint>
#include <cstring>

#include "dsp/DspDispatch.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Interpolation on the 16-bit pictures of the scalable layers: the eighth-sample chroma blocks
// (unclipped, rounded half away from zero) and the full-sample luma copies.
namespace h264 {

#if defined(__SSE2__)

namespace {

// Pairs (s[x], s[x + 1]) times (w0, w1) summed in 32 bits: exact for 16-bit samples and weights
// up to 64.
template <int W>
inline void chromaRow(__m128i& lo, __m128i& hi, const int16_t* s, __m128i w) {
  if (W == 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 1));
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
  } else {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 1));
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
  }
}

// v / 64 rounded half away from zero.
inline __m128i symShift6(__m128i v) {
  const __m128i m = _mm_srai_epi32(v, 31);
  const __m128i r = _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_xor_si128(v, m), m), _mm_set1_epi32(32)), 6);
  return _mm_sub_epi32(_mm_xor_si128(r, m), m);
}

template <int W>
void chroma16Sse2(int16_t* dst, int ds, const int16_t* src, int ss, int height, int dx, int dy) {
  const int32_t wa = (8 - dx) * (8 - dy), wb = dx * (8 - dy), wc = (8 - dx) * dy, wd = dx * dy;
  const __m128i top = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(wb) << 16) | static_cast<uint32_t>(wa)));
  const __m128i bottom = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(wd) << 16) | static_cast<uint32_t>(wc)));
  for (int y = 0; y < height; ++y) {
    const int16_t* s0 = src + y * ss;
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    chromaRow<W>(lo, hi, s0, top);
    chromaRow<W>(lo, hi, s0 + ss, bottom);
    // The results lie in -32768..32767, so the saturating pack only narrows.
    const __m128i v = _mm_packs_epi32(symShift6(lo), symShift6(hi));
    if (W == 8)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * ds), v);
    else
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * ds), v);
  }
}

template <int W>
void lumaFull16(int16_t* dst, int ds, const int16_t* src, int ss, int height) {
  for (int y = 0; y < height; ++y) std::memcpy(dst + y * ds, src + y * ss, W * sizeof(int16_t));
}

}  // namespace

void addSubpel16Sse2(DspTables& t) {
  t.subpel.chroma16[1] = &chroma16Sse2<4>;
  t.subpel.chroma16[2] = &chroma16Sse2<8>;
  // Position (0, 0) is a copy in both roundings.
  const LumaKernel16 full[3] = {&lumaFull16<4>, &lumaFull16<8>, &lumaFull16<16>};
  for (int w = 0; w < 3; ++w) t.subpel.luma16[0][w] = t.subpel.luma16Sym[0][w] = full[w];
}

#else

void addSubpel16Sse2(DspTables&) {}

#endif

}  // namespace h264
