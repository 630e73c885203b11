#pragma once
// Helpers shared by the x86 deblocking kernels. Include this inside a file's own instruction-set
// region, after <emmintrin.h> or a later intrinsics header: the helpers have internal linkage,
// so each file gets a copy compiled for its own instruction set.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace h264 {
namespace {

// Thresholds are clamped to 0..256, which decides |d| < t for every 8-bit difference the same way.
inline int clampThreshold(int t) { return t < 0 ? 0 : (t > 256 ? 256 : t); }

// Lines in 16-bit lanes, taps as separate vectors (index 0..7 = p3..q3).
inline __m128i absDiff(__m128i a, __m128i b) { return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a)); }
inline __m128i select(__m128i m, __m128i a, __m128i b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
inline __m128i clipTc(__m128i v, __m128i tc) {
  return _mm_min_epi16(_mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), tc)), tc);
}
inline __m128i edgeMask(const __m128i* t, __m128i alpha, __m128i beta) {
  const __m128i m = _mm_and_si128(_mm_cmplt_epi16(absDiff(t[3], t[4]), alpha),
                                  _mm_cmplt_epi16(absDiff(t[2], t[3]), beta));
  return _mm_and_si128(m, _mm_cmplt_epi16(absDiff(t[5], t[4]), beta));
}

inline __m128i load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// 8 rows of p1 p0 q0 q1 -> p1 of the 8 lines then p0 (pp), q0 then q1 (qq).
inline void loadChroma8x4(const uint8_t* p, ptrdiff_t s, __m128i& pp, __m128i& qq) {
  __m128i r[8];
  for (int i = 0; i < 8; ++i) r[i] = load4(p + i * s);
  const __m128i a = _mm_unpacklo_epi16(_mm_unpacklo_epi8(r[0], r[1]), _mm_unpacklo_epi8(r[2], r[3]));
  const __m128i b = _mm_unpacklo_epi16(_mm_unpacklo_epi8(r[4], r[5]), _mm_unpacklo_epi8(r[6], r[7]));
  pp = _mm_unpacklo_epi32(a, b);
  qq = _mm_unpackhi_epi32(a, b);
}

// Only p0 and q0 change: one 16-bit store per line; `w` holds p0 q0 of the 8 lines.
inline void store2(uint8_t* p, int v) {
  const uint16_t x = static_cast<uint16_t>(v);
  std::memcpy(p, &x, 2);
}
inline void storeChromaP0Q0(uint8_t* p, ptrdiff_t s, __m128i w) {
  store2(p, _mm_extract_epi16(w, 0));
  store2(p + s, _mm_extract_epi16(w, 1));
  store2(p + 2 * s, _mm_extract_epi16(w, 2));
  store2(p + 3 * s, _mm_extract_epi16(w, 3));
  store2(p + 4 * s, _mm_extract_epi16(w, 4));
  store2(p + 5 * s, _mm_extract_epi16(w, 5));
  store2(p + 6 * s, _mm_extract_epi16(w, 6));
  store2(p + 7 * s, _mm_extract_epi16(w, 7));
}

}  // namespace
}  // namespace h264
