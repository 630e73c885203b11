/*
 * Smooths 8-bit luma and chroma samples across block edges with 128-bit registers and enters the
 * kernels in a dispatch table. Samples are widened to 16-bit lanes, eight lines per register,
 * filtered in place in an array of taps p3..q3, then packed with saturation and stored. A 16-line
 * luma edge therefore runs the arithmetic twice, on a lo and a hi set, and the chroma pair kernels
 * use the same split for Cb and Cr. Pixel pointers address q0, and edges whose taps lie along a
 * row are transposed before and after. Without __SSE2__ the registration does nothing.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp/DspDispatch.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include "dsp/DeblockSimdCommon.h"
#endif

namespace h264 {

#if defined(__SSE2__)

namespace {

// Lines run in 16-bit lanes, 8 at a time (the lane helpers are in DeblockSimdCommon.h).

// delta = clip(tc, ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3), applied to p0 / q0 under the mask.
inline void filterP0Q0(__m128i* t, __m128i mask, __m128i tc) {
  // Both results are computed from these copies, so writing t[3] cannot disturb q0. For 60, 62,
  // 70, 71 and tc = 2 the raw delta 3 becomes 2, giving p0 = 64 and q0 = 68.
  const __m128i p1 = t[2], p0 = t[3], q0 = t[4], q1 = t[5];
  __m128i d = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
  d = clipTc(_mm_srai_epi16(_mm_add_epi16(d, _mm_set1_epi16(4)), 3), tc);
  // Lines outside the mask keep their old sample. This is needed because a line with tc0 = -1 can
  // reach here with a negative tc, for which the clip has no valid range.
  t[3] = select(mask, _mm_add_epi16(p0, d), p0);
  t[4] = select(mask, _mm_sub_epi16(q0, d), q0);
}

// Filters p0 and q0 within a widened limit, then p1 and q1 within tc0, the latter only where p2 or
// q2 is close to its edge sample. Reads taps 1..6 and writes 2..5, so callers may leave t[0] and
// t[7] unset.
[[gnu::always_inline]] inline void lumaNormal(__m128i* t, __m128i alpha, __m128i beta, __m128i tc0) {
  const __m128i p2 = t[1], p1 = t[2], p0 = t[3], q0 = t[4], q1 = t[5], q2 = t[6];
  const __m128i mask = _mm_and_si128(edgeMask(t, alpha, beta), _mm_cmpgt_epi16(tc0, _mm_set1_epi16(-1)));
  const __m128i ap = _mm_cmplt_epi16(absDiff(p2, p0), beta);
  const __m128i aq = _mm_cmplt_epi16(absDiff(q2, q0), beta);
  // The compare masks are -1 where true, so subtracting them adds 1 per smooth side: tc0 = 2 with
  // both sides smooth allows a change of 4.
  filterP0Q0(t, mask, _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq));
  // Rounded mean (p0 + q0 + 1) >> 1 of the unfiltered samples; t[3] and t[4] already hold new
  // values at this point.
  const __m128i avg = _mm_avg_epu16(p0, q0);
  const __m128i dp = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, avg), _mm_slli_epi16(p1, 1)), 1);
  const __m128i dq = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, avg), _mm_slli_epi16(q1, 1)), 1);
  // Unclipped, p1 + dp equals (p2 + avg) >> 1, and clipping only pulls it back towards p1, so the
  // result stays within 0..255.
  t[2] = select(_mm_and_si128(mask, ap), _mm_add_epi16(p1, clipTc(dp, tc0)), p1);
  t[5] = select(_mm_and_si128(mask, aq), _mm_add_epi16(q1, clipTc(dq, tc0)), q1);
}

// Replaces up to three samples per side with averages. Where the step is small and the side is
// smooth, p0, p1 and p2 all change; elsewhere under the mask only p0 does, and the q side decides
// separately. p3 and q3 are read but never written.
[[gnu::always_inline]] inline void lumaStrong(__m128i* t, __m128i alpha, __m128i beta, __m128i flatLimit) {
  const __m128i p3 = t[0], p2 = t[1], p1 = t[2], p0 = t[3], q0 = t[4], q1 = t[5], q2 = t[6], q3 = t[7];
  const __m128i mask = edgeMask(t, alpha, beta);
  const __m128i flat = _mm_and_si128(mask, _mm_cmplt_epi16(absDiff(p0, q0), flatLimit));
  const __m128i ap = _mm_and_si128(flat, _mm_cmplt_epi16(absDiff(p2, p0), beta));
  const __m128i aq = _mm_and_si128(flat, _mm_cmplt_epi16(absDiff(q2, q0), beta));
  // The largest sum is 8 * 255 + 4 = 2044, far below the 16-bit limit, and no sum is negative, so
  // a logical right shift is correct.
  const __m128i c2 = _mm_set1_epi16(2), c4 = _mm_set1_epi16(4);
  const __m128i p0q0 = _mm_add_epi16(p0, q0);
  const __m128i sumP = _mm_add_epi16(_mm_add_epi16(p2, p1), p0q0);  // p2 + p1 + p0 + q0
  const __m128i sumQ = _mm_add_epi16(_mm_add_epi16(q2, q1), p0q0);
  // p0' = (p2 + 2 p1 + 2 p0 + 2 q0 + q1 + 4) >> 3 = (sumP + p1 + p0 + q0 + q1 + 4) >> 3
  const __m128i p0a = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(sumP, _mm_add_epi16(p1, q1)), _mm_add_epi16(p0q0, c4)), 3);
  const __m128i p1a = _mm_srli_epi16(_mm_add_epi16(sumP, c2), 2);
  const __m128i p2a = _mm_srli_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(p3, p2), 1), sumP), c4), 3);
  // Short form for a side that is not smooth: with p1..q1 = 50, 52, 60, 62 it gives p0 = 216 >> 2
  // = 54, and q0b gives 236 >> 2 = 59.
  const __m128i p0b = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, c2)), 2);
  const __m128i q0a = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(sumQ, _mm_add_epi16(q1, p1)), _mm_add_epi16(p0q0, c4)), 3);
  const __m128i q1a = _mm_srli_epi16(_mm_add_epi16(sumQ, c2), 2);
  const __m128i q2a = _mm_srli_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(q3, q2), 1), sumQ), c4), 3);
  const __m128i q0b = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, c2)), 2);
  // Two nested choices: the edge mask decides whether p0 changes at all, ap which average it
  // takes. The outer taps need ap alone, since it already includes the mask.
  t[3] = select(mask, select(ap, p0a, p0b), p0);
  t[2] = select(ap, p1a, p1);
  t[1] = select(ap, p2a, p2);
  t[4] = select(mask, select(aq, q0a, q0b), q0);
  t[5] = select(aq, q1a, q1);
  t[6] = select(aq, q2a, q2);
}

[[gnu::always_inline]] inline void chromaNormal(__m128i* t, __m128i alpha, __m128i beta, __m128i tc0) {
  // The test is on tc0 before 1 is added: -1 means the line is skipped, while 0 still permits a
  // change of 1.
  const __m128i mask = _mm_and_si128(edgeMask(t, alpha, beta), _mm_cmpgt_epi16(tc0, _mm_set1_epi16(-1)));
  filterP0Q0(t, mask, _mm_add_epi16(tc0, _mm_set1_epi16(1)));
}

// Uses the short average for every line under the mask; chroma has no flatness test and changes
// one sample per side.
[[gnu::always_inline]] inline void chromaStrong(__m128i* t, __m128i alpha, __m128i beta) {
  const __m128i p1 = t[2], p0 = t[3], q0 = t[4], q1 = t[5], c2 = _mm_set1_epi16(2);
  const __m128i mask = edgeMask(t, alpha, beta);
  const __m128i p0b = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, c2)), 2);
  const __m128i q0b = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, c2)), 2);
  t[3] = select(mask, p0b, p0);
  t[4] = select(mask, q0b, q0);
}

// Byte vectors of 16 lines <-> two sets of 16-bit taps.
inline void widen(const __m128i* b, __m128i* lo, __m128i* hi, int first, int last) {
  const __m128i z = _mm_setzero_si128();
  for (int i = first; i <= last; ++i) {
    lo[i] = _mm_unpacklo_epi8(b[i], z);
    hi[i] = _mm_unpackhi_epi8(b[i], z);
  }
}
inline void narrow(__m128i* b, const __m128i* lo, const __m128i* hi, int first, int last) {
  // The pack saturates to 0..255, which is what clamps p0 and q0 after a delta has pushed them out
  // of range.
  for (int i = first; i <= last; ++i) b[i] = _mm_packus_epi16(lo[i], hi[i]);
}

inline __m128i tcLanes4(const int8_t* tc0, int s) {
  // Spreads two neighbouring segments over eight lines, four each. _mm_set_epi16 names the highest
  // lane first, so a, the earlier segment, ends up in lanes 0..3. The int16_t copies keep the sign
  // of a -1.
  const int16_t a = tc0[s], b = tc0[s + 1];
  return _mm_set_epi16(b, b, b, b, a, a, a, a);
}

// 16 rows of the 8 samples p3..q3 <-> 8 vectors of 16 lines.
void loadTransposed16x8(const uint8_t* p, ptrdiff_t s, __m128i* c) {
  __m128i t[8], u[8], v[8];
  // Three interleaving steps gather columns: t[k] pairs rows 2k and 2k + 1, u joins four rows, and
  // v joins eight rows with two columns per register.
  for (int k = 0; k < 8; ++k)
    t[k] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 * k * s)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + (2 * k + 1) * s)));
  for (int k = 0; k < 4; ++k) {
    u[2 * k] = _mm_unpacklo_epi16(t[2 * k], t[2 * k + 1]);
    u[2 * k + 1] = _mm_unpackhi_epi16(t[2 * k], t[2 * k + 1]);
  }
  for (int h = 0; h < 2; ++h) {
    const __m128i* uu = u + 4 * h;
    v[4 * h + 0] = _mm_unpacklo_epi32(uu[0], uu[2]);
    v[4 * h + 1] = _mm_unpackhi_epi32(uu[0], uu[2]);
    v[4 * h + 2] = _mm_unpacklo_epi32(uu[1], uu[3]);
    v[4 * h + 3] = _mm_unpackhi_epi32(uu[1], uu[3]);
  }
  for (int k = 0; k < 4; ++k) {
    // v[k] holds columns 2k and 2k + 1 of rows 0..7 and v[4 + k] the same columns of rows 8..15,
    // so joining their halves gives one full column of 16 lines.
    c[2 * k] = _mm_unpacklo_epi64(v[k], v[4 + k]);
    c[2 * k + 1] = _mm_unpackhi_epi64(v[k], v[4 + k]);
  }
}

inline void store2Rows(uint8_t* p, ptrdiff_t s, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p + s), _mm_srli_si128(v, 8));
}

// Undoes loadTransposed16x8, eight rows per pass: the low bytes of each column supply rows 0..7,
// the high bytes rows 8..15. All eight bytes of each row are rewritten, so every c[0..7] must be
// valid.
void storeTransposed16x8(uint8_t* p, ptrdiff_t s, const __m128i* c) {
  for (int h = 0; h < 2; ++h) {
    __m128i t[4];
    for (int k = 0; k < 4; ++k)
      t[k] = h ? _mm_unpackhi_epi8(c[2 * k], c[2 * k + 1]) : _mm_unpacklo_epi8(c[2 * k], c[2 * k + 1]);
    const __m128i u0 = _mm_unpacklo_epi16(t[0], t[1]), u1 = _mm_unpackhi_epi16(t[0], t[1]);
    const __m128i u2 = _mm_unpacklo_epi16(t[2], t[3]), u3 = _mm_unpackhi_epi16(t[2], t[3]);
    uint8_t* r = p + 8 * h * s;
    store2Rows(r, s, _mm_unpacklo_epi32(u0, u2));
    store2Rows(r + 2 * s, s, _mm_unpackhi_epi32(u0, u2));
    store2Rows(r + 4 * s, s, _mm_unpacklo_epi32(u1, u3));
    store2Rows(r + 6 * s, s, _mm_unpackhi_epi32(u1, u3));
  }
}

// first and last bound the taps that are widened and packed again. They must cover what the chosen
// filter touches: 1..6 for the normal one, 0..7 for the strong one.
template <bool Strong>
inline void lumaLines(__m128i* b, int alpha, int beta, const int8_t* tc0, int first, int last) {
  __m128i lo[8], hi[8];
  widen(b, lo, hi, first, last);
  const __m128i a = _mm_set1_epi16(static_cast<int16_t>(clampThreshold(alpha)));
  const __m128i be = _mm_set1_epi16(static_cast<int16_t>(clampThreshold(beta)));
  if (Strong) {
    const __m128i flat = _mm_set1_epi16(static_cast<int16_t>(clampThreshold((alpha >> 2) + 2)));
    lumaStrong(lo, a, be, flat);
    lumaStrong(hi, a, be, flat);
  } else {
    lumaNormal(lo, a, be, tcLanes4(tc0, 0));
    lumaNormal(hi, a, be, tcLanes4(tc0, 2));
  }
  narrow(b, lo, hi, first, last);
}

void lumaHorSse2(uint8_t* pix, ptrdiff_t s, int alpha, int beta, const int8_t tc0[4]) {
  __m128i b[8];
  for (int i = 1; i <= 6; ++i) b[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pix + (i - 4) * s));
  lumaLines<false>(b, alpha, beta, tc0, 1, 6);
  // Only p1..q1 can have changed, so the p2 and q2 rows are read but not stored.
  for (int i = 2; i <= 5; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(pix + (i - 4) * s), b[i]);
}

void lumaHorStrongSse2(uint8_t* pix, ptrdiff_t s, int alpha, int beta) {
  __m128i b[8];
  for (int i = 0; i <= 7; ++i) b[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pix + (i - 4) * s));
  lumaLines<true>(b, alpha, beta, nullptr, 0, 7);
  for (int i = 1; i <= 6; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(pix + (i - 4) * s), b[i]);
}

// Vertical edges read and rewrite p3..q3 of each row; the normal filter leaves p3, p2, q2, q3 as
// they were, the strong one p3 and q3.
void lumaVerSse2(uint8_t* pix, ptrdiff_t s, int alpha, int beta, const int8_t tc0[4]) {
  __m128i b[8];
  // p3 sits four bytes before q0, so the transposed block starts at pix - 4.
  loadTransposed16x8(pix - 4, s, b);
  lumaLines<false>(b, alpha, beta, tc0, 0, 7);
  storeTransposed16x8(pix - 4, s, b);
}

void lumaVerStrongSse2(uint8_t* pix, ptrdiff_t s, int alpha, int beta) {
  __m128i b[8];
  loadTransposed16x8(pix - 4, s, b);
  lumaLines<true>(b, alpha, beta, nullptr, 0, 7);
  storeTransposed16x8(pix - 4, s, b);
}

// Chroma: 8 lines of p1..q1 in taps 2..5.
template <bool Strong>
inline void chromaLines(__m128i* t, int alpha, int beta, const int8_t* tc0) {
  const __m128i a = _mm_set1_epi16(static_cast<int16_t>(clampThreshold(alpha)));
  const __m128i be = _mm_set1_epi16(static_cast<int16_t>(clampThreshold(beta)));
  if (Strong) {
    chromaStrong(t, a, be);
  } else {
    // Each tc0 value covers two of the eight lines: tc0[0] lands in lanes 0 and 1, tc0[3] in lanes
    // 6 and 7. This branch must not run with the null tc0 of the strong callers.
    chromaNormal(t, a, be, _mm_set_epi16(tc0[3], tc0[3], tc0[2], tc0[2], tc0[1], tc0[1], tc0[0], tc0[0]));
  }
}

template <bool Strong>
void chromaHor(uint8_t* pix, ptrdiff_t s, int alpha, int beta, const int8_t* tc0) {
  __m128i t[8];
  const __m128i z = _mm_setzero_si128();
  for (int i = 2; i <= 5; ++i)
    t[i] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pix + (i - 4) * s)), z);
  chromaLines<Strong>(t, alpha, beta, tc0);
  // Packing a register with itself fills both halves with the same eight bytes; the store takes
  // the low half. p1 and q1 stay untouched in memory.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(pix - s), _mm_packus_epi16(t[3], t[3]));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(pix), _mm_packus_epi16(t[4], t[4]));
}


template <bool Strong>
void chromaVer(uint8_t* pix, ptrdiff_t s, int alpha, int beta, const int8_t* tc0) {
  uint8_t* p = pix - 2;
  __m128i r[8];
  for (int i = 0; i < 8; ++i) r[i] = load4(p + i * s);
  const __m128i a = _mm_unpacklo_epi16(_mm_unpacklo_epi8(r[0], r[1]), _mm_unpacklo_epi8(r[2], r[3]));
  const __m128i b = _mm_unpacklo_epi16(_mm_unpacklo_epi8(r[4], r[5]), _mm_unpacklo_epi8(r[6], r[7]));
  const __m128i pp = _mm_unpacklo_epi32(a, b);  // p1 of lines 0..7, then p0
  const __m128i qq = _mm_unpackhi_epi32(a, b);  // q0, then q1
  const __m128i z = _mm_setzero_si128();
  __m128i t[8];
  t[2] = _mm_unpacklo_epi8(pp, z);
  t[3] = _mm_unpackhi_epi8(pp, z);
  t[4] = _mm_unpacklo_epi8(qq, z);
  t[5] = _mm_unpackhi_epi8(qq, z);
  chromaLines<Strong>(t, alpha, beta, tc0);
  const __m128i pb = _mm_packus_epi16(t[2], t[3]), qb = _mm_packus_epi16(t[4], t[5]);
  const __m128i pi = _mm_unpacklo_epi8(pb, _mm_srli_si128(pb, 8));  // p1 p0 per line
  const __m128i qi = _mm_unpacklo_epi8(qb, _mm_srli_si128(qb, 8));  // q0 q1 per line
  __m128i rows = _mm_unpacklo_epi16(pi, qi);
  for (int i = 0; i < 8; ++i) {
    if (i == 4) rows = _mm_unpackhi_epi16(pi, qi);
    const int32_t v = _mm_cvtsi128_si32(rows);
    // Writes p1, p0, q0, q1 together; p1 and q1 go back unchanged. memcpy permits any alignment of
    // the destination.
    std::memcpy(p + i * s, &v, 4);
    rows = _mm_srli_si128(rows, 4);
  }
}

// Cb in the low, Cr in the high 8 lines of one byte vector per tap.
template <bool Strong>
void chromaHorPair(uint8_t* cb, uint8_t* cr, ptrdiff_t s, const int* alpha, const int* beta, const int8_t (*tc0)[4]) {
  __m128i lo[8], hi[8];
  const __m128i z = _mm_setzero_si128();
  for (int i = 2; i <= 5; ++i) {
    const __m128i b = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + (i - 4) * s)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + (i - 4) * s)));
    lo[i] = _mm_unpacklo_epi8(b, z);
    hi[i] = _mm_unpackhi_epi8(b, z);
  }
  // Cb and Cr run separately, each with its own thresholds and tc0 row. The conditional keeps the
  // strong variant from indexing a null tc0.
  chromaLines<Strong>(lo, alpha[0], beta[0], Strong ? nullptr : tc0[0]);
  chromaLines<Strong>(hi, alpha[1], beta[1], Strong ? nullptr : tc0[1]);
  const __m128i p0 = _mm_packus_epi16(lo[3], hi[3]), q0 = _mm_packus_epi16(lo[4], hi[4]);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(cb - s), p0);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), q0);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(cr - s), _mm_srli_si128(p0, 8));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(cr), _mm_srli_si128(q0, 8));
}



template <bool Strong>
void chromaVerPair(uint8_t* cb, uint8_t* cr, ptrdiff_t s, const int* alpha, const int* beta, const int8_t (*tc0)[4]) {
  __m128i ppB, qqB, ppR, qqR;
  loadChroma8x4(cb - 2, s, ppB, qqB);
  loadChroma8x4(cr - 2, s, ppR, qqR);
  const __m128i z = _mm_setzero_si128();
  __m128i lo[8], hi[8];
  // In each loaded pair the low eight bytes are one tap and the high eight the next: p1, p0 in pp
  // and q0, q1 in qq.
  lo[2] = _mm_unpacklo_epi8(ppB, z);
  lo[3] = _mm_unpackhi_epi8(ppB, z);
  lo[4] = _mm_unpacklo_epi8(qqB, z);
  lo[5] = _mm_unpackhi_epi8(qqB, z);
  hi[2] = _mm_unpacklo_epi8(ppR, z);
  hi[3] = _mm_unpackhi_epi8(ppR, z);
  hi[4] = _mm_unpacklo_epi8(qqR, z);
  hi[5] = _mm_unpackhi_epi8(qqR, z);
  chromaLines<Strong>(lo, alpha[0], beta[0], Strong ? nullptr : tc0[0]);
  chromaLines<Strong>(hi, alpha[1], beta[1], Strong ? nullptr : tc0[1]);
  const __m128i p0 = _mm_packus_epi16(lo[3], hi[3]), q0 = _mm_packus_epi16(lo[4], hi[4]);
  // p0 and q0 hold Cb's lines in their low half and Cr's in the high half, so the two interleaves
  // produce each plane's p0, q0 pairs, stored from column p0 onwards.
  storeChromaP0Q0(cb - 1, s, _mm_unpacklo_epi8(p0, q0));
  storeChromaP0Q0(cr - 1, s, _mm_unpackhi_epi8(p0, q0));
}

void chromaHorPairSse2(uint8_t* cb, uint8_t* cr, ptrdiff_t s, const int alpha[2], const int beta[2],
                       const int8_t tc0[2][4]) {
  chromaHorPair<false>(cb, cr, s, alpha, beta, tc0);
}
void chromaHorStrongPairSse2(uint8_t* cb, uint8_t* cr, ptrdiff_t s, const int alpha[2], const int beta[2]) {
  chromaHorPair<true>(cb, cr, s, alpha, beta, nullptr);
}
void chromaVerPairSse2(uint8_t* cb, uint8_t* cr, ptrdiff_t s, const int alpha[2], const int beta[2],
                       const int8_t tc0[2][4]) {
  chromaVerPair<false>(cb, cr, s, alpha, beta, tc0);
}
void chromaVerStrongPairSse2(uint8_t* cb, uint8_t* cr, ptrdiff_t s, const int alpha[2], const int beta[2]) {
  chromaVerPair<true>(cb, cr, s, alpha, beta, nullptr);
}

void chromaHorSse2(uint8_t* pix, ptrdiff_t s, int alpha, int beta, const int8_t tc0[4]) {
  chromaHor<false>(pix, s, alpha, beta, tc0);
}
void chromaHorStrongSse2(uint8_t* pix, ptrdiff_t s, int alpha, int beta) {
  chromaHor<true>(pix, s, alpha, beta, nullptr);
}
void chromaVerSse2(uint8_t* pix, ptrdiff_t s, int alpha, int beta, const int8_t tc0[4]) {
  chromaVer<false>(pix, s, alpha, beta, tc0);
}
void chromaVerStrongSse2(uint8_t* pix, ptrdiff_t s, int alpha, int beta) {
  chromaVer<true>(pix, s, alpha, beta, nullptr);
}

}  // namespace

// Sets all twelve deblock8 entries used in this file, single-plane and paired chroma alike.
// addDeblockAvx2 can write eight of the same entries, so running this one after it would replace
// them.
void addDeblockSse2(DspTables& t) {
  t.deblock8.lumaVer = &lumaVerSse2;
  t.deblock8.lumaHor = &lumaHorSse2;
  t.deblock8.lumaVerStrong = &lumaVerStrongSse2;
  t.deblock8.lumaHorStrong = &lumaHorStrongSse2;
  t.deblock8.chromaVer = &chromaVerSse2;
  t.deblock8.chromaHor = &chromaHorSse2;
  t.deblock8.chromaVerStrong = &chromaVerStrongSse2;
  t.deblock8.chromaHorStrong = &chromaHorStrongSse2;
  t.deblock8.chromaVerPair = &chromaVerPairSse2;
  t.deblock8.chromaHorPair = &chromaHorPairSse2;
  t.deblock8.chromaVerStrongPair = &chromaVerStrongPairSse2;
  t.deblock8.chromaHorStrongPair = &chromaHorStrongPairSse2;
}

#else

// Leaves the table unchanged, so callers need no build check of their own.
void addDeblockSse2(DspTables&) {}

#endif

}  // namespace h264
