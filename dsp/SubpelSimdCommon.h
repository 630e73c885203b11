#pragma once
// Helpers shared by the x86 interpolation kernels. Include this inside a file's own
// instruction-set region, after <emmintrin.h> or a later intrinsics header: the helpers have
// internal linkage, so each file gets a copy compiled for its own instruction set.
#include <cstdint>
#include <cstring>

namespace h264 {
namespace {

// Loads or stores L (2, 4 or 8) samples: exactly the samples the portable kernels touch.
template <int L>
inline __m128i load8(const uint8_t* p) {
  if (L == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return _mm_cvtsi32_si128(v);
  } else if (L == 4) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  } else {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  }
}

template <int L>
inline void store8(uint8_t* p, __m128i v) {
  if (L == 2) {
    const uint16_t x = static_cast<uint16_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &x, 2);
  } else if (L == 4) {
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  }
}

// clip255((v + 16) >> 5), packed to bytes in the low half.
inline __m128i half(__m128i v) {
  const __m128i r = _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(16)), 5);
  return _mm_packus_epi16(r, r);
}

// clip255((j + 512) >> 10) for j = the vertical 6-tap over six rows of horizontal sums, in 32 bits.
inline __m128i centre(__m128i r0, __m128i r1, __m128i r2, __m128i r3, __m128i r4, __m128i r5) {
  const __m128i k01 = _mm_set_epi16(-5, 1, -5, 1, -5, 1, -5, 1);
  const __m128i k23 = _mm_set1_epi16(20);
  const __m128i k45 = _mm_set_epi16(1, -5, 1, -5, 1, -5, 1, -5);
  const __m128i rnd = _mm_set1_epi32(512);
  __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(r0, r1), k01),
                             _mm_madd_epi16(_mm_unpacklo_epi16(r2, r3), k23));
  lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(r4, r5), k45));
  __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(r0, r1), k01),
                             _mm_madd_epi16(_mm_unpackhi_epi16(r2, r3), k23));
  hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(r4, r5), k45));
  lo = _mm_srai_epi32(_mm_add_epi32(lo, rnd), 10);
  hi = _mm_srai_epi32(_mm_add_epi32(hi, rnd), 10);
  const __m128i w = _mm_packs_epi32(lo, hi);
  return _mm_packus_epi16(w, w);
}

}  // namespace
}  // namespace h264
