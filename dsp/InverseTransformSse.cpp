/*
 * Adds the inverse 4x4 and 8x8 transforms of a coefficient block to 8-bit prediction samples using
 * SSE2, clipping the result to 0..255. Each kernel widens the 16-bit coefficients to 32-bit lanes,
 * transposes so the lane-wise butterfly transforms rows, transposes back, runs the same butterfly
 * over the columns, then rounds and adds to dst. The kernels keep no state and are reached through
 * the table that addTransformSse2 fills. Without SSE2 that function leaves the table as it was.
 */
#include <cstdint>
#include <cstring>

#include "dsp/DspDispatch.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace h264 {

#if defined(__SSE2__)

namespace {

// The butterflies run in 32-bit lanes like the portable kernels, so any 16-bit coefficients give
// the same result, not only those of conforming streams.
inline __m128i widenLo(__m128i x) { return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16); }
// Pairing each value with itself puts it in the top half of its lane, so the arithmetic shift
// brings it down with its sign: 0xFFFE becomes 0xFFFEFFFE, then -2.
inline __m128i widenHi(__m128i x) { return _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16); }

inline void transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
  const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t1);
  b = _mm_unpackhi_epi64(t0, t1);
  c = _mm_unpacklo_epi64(t2, t3);
  d = _mm_unpackhi_epi64(t2, t3);
}

// One 4-point pass over four independent lanes, in place; e0..e3 are all taken before x is
// overwritten. The halving shifts round down (-1 >> 1 is -1), so rows must go before columns to
// stay bit-exact.
inline void idct4(__m128i* x) {
  const __m128i e0 = _mm_add_epi32(x[0], x[2]), e1 = _mm_sub_epi32(x[0], x[2]);
  const __m128i e2 = _mm_sub_epi32(_mm_srai_epi32(x[1], 1), x[3]);
  const __m128i e3 = _mm_add_epi32(x[1], _mm_srai_epi32(x[3], 1));
  x[0] = _mm_add_epi32(e0, e3);
  x[1] = _mm_add_epi32(e1, e2);
  x[2] = _mm_sub_epi32(e1, e2);
  x[3] = _mm_sub_epi32(e0, e3);
}

// One 8-point pass, in place: the even inputs form b0, b2, b4, b6 and the odd ones b1, b3, b5, b7.
// Outputs i and 7 - i are the sum and difference of the same pair.
inline void idct8(__m128i* d) {
  const __m128i a0 = _mm_add_epi32(d[0], d[4]);
  const __m128i a4 = _mm_sub_epi32(d[0], d[4]);
  const __m128i a2 = _mm_sub_epi32(_mm_srai_epi32(d[2], 1), d[6]);
  const __m128i a6 = _mm_add_epi32(d[2], _mm_srai_epi32(d[6], 1));
  const __m128i b0 = _mm_add_epi32(a0, a6), b2 = _mm_add_epi32(a4, a2);
  const __m128i b4 = _mm_sub_epi32(a4, a2), b6 = _mm_sub_epi32(a0, a6);
  const __m128i a1 =
      _mm_sub_epi32(_mm_sub_epi32(_mm_sub_epi32(d[5], d[3]), d[7]), _mm_srai_epi32(d[7], 1));
  const __m128i a3 =
      _mm_sub_epi32(_mm_sub_epi32(_mm_add_epi32(d[1], d[7]), d[3]), _mm_srai_epi32(d[3], 1));
  const __m128i a5 =
      _mm_add_epi32(_mm_add_epi32(_mm_sub_epi32(d[7], d[1]), d[5]), _mm_srai_epi32(d[5], 1));
  const __m128i a7 =
      _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(d[3], d[5]), d[1]), _mm_srai_epi32(d[1], 1));
  const __m128i b1 = _mm_add_epi32(a1, _mm_srai_epi32(a7, 2)), b7 = _mm_sub_epi32(a7, _mm_srai_epi32(a1, 2));
  const __m128i b3 = _mm_add_epi32(a3, _mm_srai_epi32(a5, 2)), b5 = _mm_sub_epi32(_mm_srai_epi32(a3, 2), a5);
  d[0] = _mm_add_epi32(b0, b7);
  d[1] = _mm_add_epi32(b2, b5);
  d[2] = _mm_add_epi32(b4, b3);
  d[3] = _mm_add_epi32(b6, b1);
  d[4] = _mm_sub_epi32(b6, b1);
  d[5] = _mm_sub_epi32(b4, b3);
  d[6] = _mm_sub_epi32(b2, b5);
  d[7] = _mm_sub_epi32(b0, b7);
}

// Rounds to the nearest multiple of 64 once both passes are done: 31 gives 0, 32 gives 1, -32
// gives 0 and -33 gives -1. A lone DC of 64 thus adds 1 to each sample.
inline __m128i round6(__m128i v) { return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(32)), 6); }

// memcpy allows any alignment and touches exactly four bytes, so samples beside the block are
// neither read nor written.
inline __m128i load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

inline void store4(uint8_t* p, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}

// Two 4-sample rows of dst plus residual, clipped: packs saturates beyond 16 bits and packus
// clips to 0..255, the same as clipping the 32-bit sum.
inline void addRows4(uint8_t* d0, uint8_t* d1, __m128i r0, __m128i r1) {
  const __m128i z = _mm_setzero_si128();
  const __m128i p0 = _mm_unpacklo_epi16(_mm_unpacklo_epi8(load4(d0), z), z);
  const __m128i p1 = _mm_unpacklo_epi16(_mm_unpacklo_epi8(load4(d1), z), z);
  const __m128i w = _mm_packs_epi32(_mm_add_epi32(p0, round6(r0)), _mm_add_epi32(p1, round6(r1)));
  const __m128i b = _mm_packus_epi16(w, w);
  store4(d0, b);
  // Bytes 0..3 of b are the first row and bytes 4..7 the second.
  store4(d1, _mm_srli_si128(b, 4));
}

void idct4x4AddClipSse2(uint8_t* dst, int stride, const int16_t* c) {
  const __m128i c01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
  const __m128i c23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8));
  __m128i x[4] = {widenLo(c01), widenHi(c01), widenLo(c23), widenHi(c23)};  // rows
  transpose4(x[0], x[1], x[2], x[3]);  // columns: the row transforms run lane-wise
  idct4(x);
  transpose4(x[0], x[1], x[2], x[3]);
  idct4(x);
  addRows4(dst, dst + stride, x[0], x[1]);
  addRows4(dst + 2 * stride, dst + 3 * stride, x[2], x[3]);
}

// 8x8 of 32-bit lanes as lo[y] (x 0..3) and hi[y] (x 4..7).
inline void transpose8(__m128i* lo, __m128i* hi) {
  transpose4(lo[0], lo[1], lo[2], lo[3]);
  transpose4(hi[0], hi[1], hi[2], hi[3]);
  transpose4(lo[4], lo[5], lo[6], lo[7]);
  transpose4(hi[4], hi[5], hi[6], hi[7]);
  // Each 4x4 quadrant is already transposed; swapping top-right with bottom-left completes the 8x8
  // transpose.
  for (int i = 0; i < 4; ++i) {
    const __m128i t = hi[i];
    hi[i] = lo[4 + i];
    lo[4 + i] = t;
  }
}

void idct8x8AddClipSse2(uint8_t* dst, int stride, const int16_t* c) {
  __m128i lo[8], hi[8];
  for (int y = 0; y < 8; ++y) {
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8 * y));
    lo[y] = widenLo(r);
    hi[y] = widenHi(r);
  }
  transpose8(lo, hi);
  // After the transpose lo carries rows 0..3 and hi rows 4..7, one row per lane; after the next
  // one they carry columns 0..3 and 4..7.
  idct8(lo);
  idct8(hi);
  transpose8(lo, hi);
  idct8(lo);
  idct8(hi);
  const __m128i z = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y, dst += stride) {
    const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), z);
    const __m128i s0 = _mm_add_epi32(_mm_unpacklo_epi16(p, z), round6(lo[y]));
    const __m128i s1 = _mm_add_epi32(_mm_unpackhi_epi16(p, z), round6(hi[y]));
    const __m128i w = _mm_packs_epi32(s0, s1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(w, w));
  }
}

}  // namespace

// Replaces just these two entries, so t's other kernels stay as the caller set them.
void addTransformSse2(DspTables& t) {
  t.transform8.idct4x4AddClip = &idct4x4AddClipSse2;
  t.transform8.idct8x8AddClip = &idct8x8AddClipSse2;
}

#else

void addTransformSse2(DspTables&) {}

#endif

}  // namespace h264
