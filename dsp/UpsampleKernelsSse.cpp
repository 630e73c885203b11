/*
 * Upsamples sample rows by two in separate vertical and horizontal passes, using SSE2. The
 * vertical kernels turn 16-bit rows into 32-bit sums with a gain of 32; the horizontal ones apply
 * another 32 and write two clipped 16-bit samples per input. The product of 1024 is divided out
 * once, in roundDiv1024, so nothing is rounded between the passes. addUpsampleSse2 stores the
 * kernels in the dispatch table, or does nothing without SSE2.
 */
#include <cstdint>

#include "dsp/DspDispatch.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace h264 {

#if defined(__SSE2__)

namespace {

// Four 32-bit values per register; the tails fall back to the portable rows.
inline __m128i ld(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void st(int32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// a + 20 c - 5 b
inline __m128i combine6(__m128i a, __m128i b, __m128i c) {
  const __m128i t = _mm_sub_epi32(_mm_slli_epi32(c, 2), b);
  // With t = 4c - b, a + t + 4t gives a + 20c - 5b from shifts and adds alone; SSE2 has no low
  // 32-bit multiply.
  return _mm_add_epi32(a, _mm_add_epi32(t, _mm_slli_epi32(t, 2)));
}

// (v + 512) / 1024 truncating towards zero.
inline __m128i roundDiv1024(__m128i v) {
  const __m128i t = _mm_add_epi32(v, _mm_set1_epi32(512));
  // An arithmetic shift rounds down, so negative sums first get 1023 added. For v = -600, t is -88
  // and 935 >> 10 gives 0, where -88 >> 10 would give -1.
  return _mm_srai_epi32(_mm_add_epi32(t, _mm_and_si128(_mm_srai_epi32(t, 31), _mm_set1_epi32(1023))), 10);
}

// Even outputs e and odd outputs o of four inputs, rounded, interleaved and clipped: eight samples.
inline void storePairs(int16_t* dst, __m128i e, __m128i o, __m128i lo, __m128i hi) {
  e = roundDiv1024(e);
  o = roundDiv1024(o);
  // The pack saturates to 16 bits, so an outsized value still ends on a clip bound instead of
  // wrapping.
  const __m128i v = _mm_packs_epi32(_mm_unpacklo_epi32(e, o), _mm_unpackhi_epi32(e, o));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_min_epi16(_mm_max_epi16(v, lo), hi));
}

void widenRowSse2(const int16_t* src, int32_t n, int32_t* dst) {
  int32_t c = 0;
  for (; c + 8 <= n; c += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c));
    const __m128i sign = _mm_srai_epi16(v, 15);
    st(dst + c, _mm_unpacklo_epi16(v, sign));
    st(dst + c + 4, _mm_unpackhi_epi16(v, sign));
  }
  // Up to seven samples remain: n = 20 leaves 4, and a row shorter than 8 goes through here whole.
  if (c < n) portableUpsampleDsp().widenRow(src + c, n - c, dst + c);
}

// Eight 16-bit samples as two registers of four 32-bit values.
inline void ld16(const int16_t* p, __m128i& lo, __m128i& hi) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i sign = _mm_srai_epi16(v, 15);
  lo = _mm_unpacklo_epi16(v, sign);
  hi = _mm_unpackhi_epi16(v, sign);
}

void scaleRowSse2(const int16_t* a, int32_t n, int32_t* dst) {
  int32_t c = 0;
  for (; c + 8 <= n; c += 8) {
    __m128i l, h;
    ld16(a + c, l, h);
    // 32 is the sum of the six-tap weights 1, -5, 20, 20, -5, 1, so copied rows match the scale of
    // filtered ones.
    st(dst + c, _mm_slli_epi32(l, 5));
    st(dst + c + 4, _mm_slli_epi32(h, 5));
  }
  if (c < n) portableUpsampleDsp().scaleRow(a + c, n - c, dst + c);
}

void sixTapRowsSse2(const int16_t* const r[6], int32_t n, int32_t* dst) {
  int32_t c = 0;
  for (; c + 8 <= n; c += 8) {
    __m128i l[6], h[6];
    for (int i = 0; i < 6; ++i) ld16(r[i] + c, l[i], h[i]);
    st(dst + c, combine6(_mm_add_epi32(l[0], l[5]), _mm_add_epi32(l[1], l[4]), _mm_add_epi32(l[2], l[3])));
    st(dst + c + 4, combine6(_mm_add_epi32(h[0], h[5]), _mm_add_epi32(h[1], h[4]), _mm_add_epi32(h[2], h[3])));
  }
  if (c < n) {
    const int16_t* const rest[6] = {r[0] + c, r[1] + c, r[2] + c, r[3] + c, r[4] + c, r[5] + c};
    portableUpsampleDsp().sixTapRows(rest, n - c, dst + c);
  }
}

void bilinearRowsSse2(const int16_t* a, const int16_t* b, int32_t n, int32_t* dst) {
  int32_t c = 0;
  for (; c + 8 <= n; c += 8) {
    __m128i al, ah, bl, bh;
    ld16(a + c, al, ah);
    ld16(b + c, bl, bh);
    // Weights of 16 and 16 keep the gain of 32.
    st(dst + c, _mm_slli_epi32(_mm_add_epi32(al, bl), 4));
    st(dst + c + 4, _mm_slli_epi32(_mm_add_epi32(ah, bh), 4));
  }
  if (c < n) portableUpsampleDsp().bilinearRows(a + c, b + c, n - c, dst + c);
}

void sixTapRowHSse2(const int32_t* s, int32_t inLen, int32_t lo, int32_t hi, int16_t* dst) {
  const __m128i vlo = _mm_set1_epi16(static_cast<int16_t>(lo)), vhi = _mm_set1_epi16(static_cast<int16_t>(hi));
  int32_t j = 0;
  for (; j + 4 <= inLen; j += 4) {
    const __m128i e = _mm_slli_epi32(ld(s + j), 5);
    // Each odd output lies between s[j] and s[j + 1]. The loads span s[j - 2] to s[j + 6], so the
    // row needs two readable samples before it and three after inLen.
    const __m128i o = combine6(_mm_add_epi32(ld(s + j - 2), ld(s + j + 3)), _mm_add_epi32(ld(s + j - 1), ld(s + j + 2)),
                               _mm_add_epi32(ld(s + j), ld(s + j + 1)));
    storePairs(dst + 2 * j, e, o, vlo, vhi);
  }
  // The tail keeps its clamped neighbours: src[inLen..inLen+2] hold the last sample.
  if (j < inLen) portableUpsampleDsp().sixTapRowH(s + j, inLen - j, lo, hi, dst + 2 * j);
}

void bilinearRowHSse2(const int32_t* s, int32_t inLen, const uint8_t* sizes, int32_t fixedSize, int32_t lo, int32_t hi,
                      int16_t* dst) {
  const __m128i vlo = _mm_set1_epi16(static_cast<int16_t>(lo)), vhi = _mm_set1_epi16(static_cast<int16_t>(hi));
  const __m128i last = _mm_setr_epi32(0, 0, 0, -1);
  // inLen is a multiple of the block sizes (powers of two, at least 4).
  for (int32_t j = 0; j + 4 <= inLen; j += 4) {
    // One entry of sizes covers 16 inputs. With size 8, j = 4 gives 8 & 7 = 0 and the fourth lane
    // is replaced below, while j = 0 keeps s[4] as its neighbour.
    const int32_t size = sizes ? sizes[j >> 4] : fixedSize;
    const __m128i v = ld(s + j);
    // Loads up to s[j + 4], so s[inLen] must be readable even though the block edge discards it.
    __m128i next = ld(s + j + 1);
    // The last sample of a block is its own right neighbour.
    if (((j + 4) & (size - 1)) == 0) next = _mm_or_si128(_mm_and_si128(last, v), _mm_andnot_si128(last, next));
    storePairs(dst + 2 * j, _mm_slli_epi32(v, 5), _mm_slli_epi32(_mm_add_epi32(v, next), 4), vlo, vhi);
  }
}

}  // namespace

void addUpsampleSse2(DspTables& t) {
  t.upsample.widenRow = &widenRowSse2;
  t.upsample.scaleRow = &scaleRowSse2;
  t.upsample.sixTapRows = &sixTapRowsSse2;
  t.upsample.bilinearRows = &bilinearRowsSse2;
  t.upsample.sixTapRowH = &sixTapRowHSse2;
  t.upsample.bilinearRowH = &bilinearRowHSse2;
}

#else

void addUpsampleSse2(DspTables&) {}

#endif

}  // namespace h264
