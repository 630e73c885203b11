/*
 * Smooths 8-bit samples across block edges, 16 luma lines or 8 Cb plus 8 Cr lines per call, and
 * enters these kernels in a dispatch table. Each kernel loads the taps around the edge into an
 * array of V, runs the normal or strong arithmetic on it in place, then packs the result and
 * writes it back. The Ver kernels find the taps side by side in a row and transpose them, while
 * the Hor kernels find them in successive rows. The pixel pointers address q0, so the p taps lie
 * at negative offsets. Without RV_HAVE_AVX2_KERNELS the registration is an empty function.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp/DspDispatch.h"

#include "dsp/Avx2TargetPush.h"
#if defined(RV_HAVE_AVX2_KERNELS)
#include "dsp/DeblockSimdCommon.h"
#endif

namespace h264 {

#if defined(RV_HAVE_AVX2_KERNELS)

namespace {

// The arithmetic of the SSE2 kernels with all 16 lines of a luma edge, or the 8 lines of Cb
// (low half) and of Cr (high half), in the 16-bit lanes of one register. Taps 0..7 = p3..q3.
using V = __m256i;


inline V absDiff(V a, V b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }
// A true lane is -1, not 1; lumaNormal relies on that when it subtracts such masks from tc0.
inline V lt(V a, V b) { return _mm256_cmpgt_epi16(b, a); }
inline V select(V m, V a, V b) { return _mm256_blendv_epi8(b, a, m); }
// Limits v to -tc..tc. A negative tc gives no usable range, so callers must mask those lanes out.
inline V clipTc(V v, V tc) { return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_sub_epi16(_mm256_setzero_si256(), tc)), tc); }

// A line passes if |p0 - q0| < alpha and both |p1 - p0| and |q1 - q0| < beta. The compares are
// strict, so a zero threshold lane rejects its line. Taps 2..5 are all it reads, which lets the
// chroma kernels leave the others unset.
inline V edgeMask(const V* t, V alpha, V beta) {
  return _mm256_and_si256(_mm256_and_si256(lt(absDiff(t[3], t[4]), alpha), lt(absDiff(t[2], t[3]), beta)),
                          lt(absDiff(t[5], t[4]), beta));
}

// Moves p0 and q0 towards each other by one clipped delta. With p1..q1 = 60, 62, 70, 71 the delta
// is (32 - 11 + 4) >> 3 = 3; a tc of 2 cuts it to 2, giving p0 = 64 and q0 = 68.
inline void filterP0Q0(V* t, V mask, V tc) {
  const V p1 = t[2], p0 = t[3], q0 = t[4], q1 = t[5];
  V d = _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2), _mm256_sub_epi16(p1, q1));
  // Masking the delta makes it 0 on rejected lines, including those whose tc is negative.
  d = _mm256_and_si256(mask, clipTc(_mm256_srai_epi16(_mm256_add_epi16(d, _mm256_set1_epi16(4)), 3), tc));
  // The sum may leave 0..255 here; the unsigned saturating pack before the store brings it back,
  // so 254 + 3 ends as 255.
  t[3] = _mm256_add_epi16(p0, d);
  t[4] = _mm256_sub_epi16(q0, d);
}

inline void lumaNormal(V* t, V alpha, V beta, V tc0) {
  const V p2 = t[1], p1 = t[2], p0 = t[3], q0 = t[4], q1 = t[5], q2 = t[6];
  // A negative tc0 switches the lines of its segment off, whatever the samples are.
  const V mask = _mm256_and_si256(edgeMask(t, alpha, beta), _mm256_cmpgt_epi16(tc0, _mm256_set1_epi16(-1)));
  const V ap = lt(absDiff(p2, p0), beta);
  const V aq = lt(absDiff(q2, q0), beta);
  // ap and aq are 0 or -1, so each subtraction widens the limit by 1 for a smooth side: tc0 = 2
  // with only ap set gives 3.
  filterP0Q0(t, mask, _mm256_sub_epi16(_mm256_sub_epi16(tc0, ap), aq));
  // Uses the copies of p0 and q0 taken before filterP0Q0 overwrote t[3] and t[4]; reading t here
  // would change the result.
  const V avg = _mm256_avg_epu16(p0, q0);
  const V dp = _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(p2, avg), _mm256_slli_epi16(p1, 1)), 1);
  const V dq = _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(q2, avg), _mm256_slli_epi16(q1, 1)), 1);
  // p1 is limited by the plain tc0, not the widened one, so tc0 = 0 leaves p1 and q1 alone while
  // p0 and q0 may still move.
  t[2] = _mm256_add_epi16(p1, _mm256_and_si256(_mm256_and_si256(mask, ap), clipTc(dp, tc0)));
  t[5] = _mm256_add_epi16(q1, _mm256_and_si256(_mm256_and_si256(mask, aq), clipTc(dq, tc0)));
}

// Each side picks long averages when the step is below flatLimit and the side is smooth, else a
// short average of p0 or q0 alone. On a flat step 50 50 50 50 | 58 58 58 58 the long form yields
// 50 51 52 53 | 55 56 57 58. All inputs are copied first, so no output feeds another.
inline void lumaStrong(V* t, V alpha, V beta, V flatLimit) {
  const V p3 = t[0], p2 = t[1], p1 = t[2], p0 = t[3], q0 = t[4], q1 = t[5], q2 = t[6], q3 = t[7];
  const V mask = edgeMask(t, alpha, beta);
  const V flat = _mm256_and_si256(mask, lt(absDiff(p0, q0), flatLimit));
  // flat already contains the edge mask, so selecting by ap or aq alone is enough for the outer
  // taps below.
  const V ap = _mm256_and_si256(flat, lt(absDiff(p2, p0), beta));
  const V aq = _mm256_and_si256(flat, lt(absDiff(q2, q0), beta));
  const V c2 = _mm256_set1_epi16(2), c4 = _mm256_set1_epi16(4);
  const V p0q0 = _mm256_add_epi16(p0, q0);
  const V sumP = _mm256_add_epi16(_mm256_add_epi16(p2, p1), p0q0);
  const V sumQ = _mm256_add_epi16(_mm256_add_epi16(q2, q1), p0q0);
  const V p1q1 = _mm256_add_epi16(p1, q1), p0q0c4 = _mm256_add_epi16(p0q0, c4);
  const V p0a = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(sumP, p1q1), p0q0c4), 3);
  const V p1a = _mm256_srli_epi16(_mm256_add_epi16(sumP, c2), 2);
  const V p2a = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_add_epi16(p3, p2), 1), sumP), c4), 3);
  const V p0b = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p1, 1), p0), _mm256_add_epi16(q1, c2)), 2);
  const V q0a = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(sumQ, p1q1), p0q0c4), 3);
  const V q1a = _mm256_srli_epi16(_mm256_add_epi16(sumQ, c2), 2);
  const V q2a = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_add_epi16(q3, q2), 1), sumQ), c4), 3);
  const V q0b = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q1, 1), q0), _mm256_add_epi16(p1, c2)), 2);
  t[3] = select(mask, select(ap, p0a, p0b), p0);
  t[2] = select(ap, p1a, p1);
  t[1] = select(ap, p2a, p2);
  t[4] = select(mask, select(aq, q0a, q0b), q0);
  t[5] = select(aq, q1a, q1);
  t[6] = select(aq, q2a, q2);
}

inline void chromaNormal(V* t, V alpha, V beta, V tc0) {
  const V mask = _mm256_and_si256(edgeMask(t, alpha, beta), _mm256_cmpgt_epi16(tc0, _mm256_set1_epi16(-1)));
  // The limit is tc0 + 1 regardless of p2 and q2, so a line with tc0 = 0 can still change by 1.
  filterP0Q0(t, mask, _mm256_add_epi16(tc0, _mm256_set1_epi16(1)));
}

inline void chromaStrong(V* t, V alpha, V beta) {
  const V p1 = t[2], p0 = t[3], q0 = t[4], q1 = t[5], c2 = _mm256_set1_epi16(2);
  const V mask = edgeMask(t, alpha, beta);
  const V p0b = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p1, 1), p0), _mm256_add_epi16(q1, c2)), 2);
  const V q0b = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q1, 1), q0), _mm256_add_epi16(p1, c2)), 2);
  t[3] = select(mask, p0b, p0);
  t[4] = select(mask, q0b, q0);
}

inline V widen(__m128i b) { return _mm256_cvtepu8_epi16(b); }
// Packing the two halves as separate 128-bit operands keeps line order; a 256-bit pack works
// within each half and would interleave them.
inline __m128i narrow(V v) { return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)); }
inline V splat(int v) { return _mm256_set1_epi16(static_cast<int16_t>(clampThreshold(v))); }
// Cb and Cr may have different thresholds, so each gets its own 128-bit half, matching the sample
// layout.
inline V splat2(int cb, int cr) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi16(static_cast<int16_t>(clampThreshold(cb)))),
                                 _mm_set1_epi16(static_cast<int16_t>(clampThreshold(cr))), 1);
}
inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// tC0 of 4 segments of `lines` lines each, one per byte of `tc`, spread over 16 lanes.
inline V tcLanes(const int8_t* tc, int count, __m128i spread) {
  // Copies exactly count bytes and leaves the rest zero. The widening is signed, so a -1 stays -1
  // and still disables its lines.
  int64_t v = 0;
  std::memcpy(&v, tc, count);
  return _mm256_cvtepi8_epi16(_mm_shuffle_epi8(_mm_cvtsi64_si128(v), spread));
}

template <bool Strong>
inline void lumaLines(V* t, int alpha, int beta, const int8_t* tc0) {
  const V a = splat(alpha), b = splat(beta);
  if (Strong) {
    // The flatness limit derives from alpha: 40 gives (40 >> 2) + 2 = 12, so steps of 11 or less
    // qualify.
    lumaStrong(t, a, b, splat((alpha >> 2) + 2));
  } else {
    lumaNormal(t, a, b, tcLanes(tc0, 4, _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3)));
  }
}

template <bool Strong>
void lumaHor(uint8_t* pix, ptrdiff_t s, int alpha, int beta, const int8_t* tc0) {
  // The normal filter neither reads p3 and q3 nor changes p2 and q2, so it loads rows 1..6 and
  // stores 2..5; the strong one loads 0..7 and stores 1..6. Unloaded entries of t stay unset.
  constexpr int first = Strong ? 0 : 1, last = Strong ? 7 : 6;
  V t[8];
  for (int i = first; i <= last; ++i) t[i] = widen(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pix + (i - 4) * s)));
  lumaLines<Strong>(t, alpha, beta, tc0);
  for (int i = first + 1; i <= last - 1; ++i)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pix + (i - 4) * s), narrow(t[i]));
}

// 16 rows of p3..q3: rows k and k + 8 share a register (one per 128-bit half), so the in-half
// unpacks transpose both 8x8 blocks at once; the 16-bit taps come out of the last step directly.
void loadTransposed(const uint8_t* p, ptrdiff_t s, V* t) {
  V r[8];
  for (int k = 0; k < 8; ++k)
    r[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(load8(p + k * s)), load8(p + (k + 8) * s), 1);
  V a[4], b[4], c[4];
  for (int k = 0; k < 4; ++k) a[k] = _mm256_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
  b[0] = _mm256_unpacklo_epi16(a[0], a[1]);  // columns 0..3 of rows 0..3
  b[1] = _mm256_unpackhi_epi16(a[0], a[1]);  // columns 4..7 of rows 0..3
  b[2] = _mm256_unpacklo_epi16(a[2], a[3]);
  b[3] = _mm256_unpackhi_epi16(a[2], a[3]);
  c[0] = _mm256_unpacklo_epi32(b[0], b[2]);  // columns 0, 1 of rows 0..7
  c[1] = _mm256_unpackhi_epi32(b[0], b[2]);
  c[2] = _mm256_unpacklo_epi32(b[1], b[3]);
  c[3] = _mm256_unpackhi_epi32(b[1], b[3]);
  const V z = _mm256_setzero_si256();
  for (int k = 0; k < 4; ++k) {
    t[2 * k] = _mm256_unpacklo_epi8(c[k], z);
    t[2 * k + 1] = _mm256_unpackhi_epi8(c[k], z);
  }
}

inline void store2Rows(uint8_t* p, ptrdiff_t s, __m128i v) {
  store8(p, v);
  store8(p + s, _mm_unpackhi_epi64(v, v));
}

void storeTransposed(uint8_t* p, ptrdiff_t s, const V* t) {
  V c[4];
  // The pack works per half: rows 0..7 of both columns land in the low half and rows 8..15 in the
  // high half, which is why each rows[k] below holds rows 2k, 2k + 1 and 2k + 8, 2k + 9.
  for (int k = 0; k < 4; ++k) c[k] = _mm256_packus_epi16(t[2 * k], t[2 * k + 1]);  // columns 2k, 2k + 1
  V a[4];
  for (int k = 0; k < 4; ++k) a[k] = _mm256_unpacklo_epi8(c[k], _mm256_srli_si256(c[k], 8));
  const V b0 = _mm256_unpacklo_epi16(a[0], a[1]), b1 = _mm256_unpackhi_epi16(a[0], a[1]);  // rows 0..3, 4..7
  const V b2 = _mm256_unpacklo_epi16(a[2], a[3]), b3 = _mm256_unpackhi_epi16(a[2], a[3]);
  const V rows[4] = {_mm256_unpacklo_epi32(b0, b2), _mm256_unpackhi_epi32(b0, b2), _mm256_unpacklo_epi32(b1, b3),
                     _mm256_unpackhi_epi32(b1, b3)};
  for (int k = 0; k < 4; ++k) {
    store2Rows(p + 2 * k * s, s, _mm256_castsi256_si128(rows[k]));
    store2Rows(p + (2 * k + 8) * s, s, _mm256_extracti128_si256(rows[k], 1));
  }
}

template <bool Strong>
void lumaVer(uint8_t* pix, ptrdiff_t s, int alpha, int beta, const int8_t* tc0) {
  V t[8];
  // All eight taps must be loaded even for the normal filter, because storeTransposed rewrites all
  // eight bytes of every row.
  loadTransposed(pix - 4, s, t);
  lumaLines<Strong>(t, alpha, beta, tc0);
  storeTransposed(pix - 4, s, t);
}

template <bool Strong>
inline void chromaLines(V* t, const int* alpha, const int* beta, const int8_t (*tc0)[4]) {
  const V a = splat2(alpha[0], alpha[1]), b = splat2(beta[0], beta[1]);
  if (Strong) {
    chromaStrong(t, a, b);
  } else {
    // The two rows of tc0 lie back to back, so one 8-byte copy takes Cb's four values and then
    // Cr's. Each value covers two lines.
    chromaNormal(t, a, b, tcLanes(tc0[0], 8, _mm_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7)));
  }
}

template <bool Strong>
void chromaHorPair(uint8_t* cb, uint8_t* cr, ptrdiff_t s, const int* alpha, const int* beta, const int8_t (*tc0)[4]) {
  V t[8];
  for (int i = 2; i <= 5; ++i) t[i] = widen(_mm_unpacklo_epi64(load8(cb + (i - 4) * s), load8(cr + (i - 4) * s)));
  chromaLines<Strong>(t, alpha, beta, tc0);
  // Chroma filtering changes p0 and q0 only, so p1 and q1 are never written back.
  const __m128i p0 = narrow(t[3]), q0 = narrow(t[4]);
  store8(cb - s, p0);
  store8(cb, q0);
  store8(cr - s, _mm_unpackhi_epi64(p0, p0));
  store8(cr, _mm_unpackhi_epi64(q0, q0));
}




template <bool Strong>
void chromaVerPair(uint8_t* cb, uint8_t* cr, ptrdiff_t s, const int* alpha, const int* beta, const int8_t (*tc0)[4]) {
  __m128i ppB, qqB, ppR, qqR;
  loadChroma8x4(cb - 2, s, ppB, qqB);
  loadChroma8x4(cr - 2, s, ppR, qqR);
  V t[8];
  // Joins the Cb and Cr lines of each tap, Cb in the low half, as splat2 and the tc0 spread
  // expect.
  t[2] = widen(_mm_unpacklo_epi64(ppB, ppR));
  t[3] = widen(_mm_unpackhi_epi64(ppB, ppR));
  t[4] = widen(_mm_unpacklo_epi64(qqB, qqR));
  t[5] = widen(_mm_unpackhi_epi64(qqB, qqR));
  chromaLines<Strong>(t, alpha, beta, tc0);
  const __m128i p0 = narrow(t[3]), q0 = narrow(t[4]);
  // After the interleave each line is a p0, q0 byte pair: Cb's eight pairs come from the low
  // bytes, Cr's from the high ones. The store starts at column p0, hence cb - 1.
  storeChromaP0Q0(cb - 1, s, _mm_unpacklo_epi8(p0, q0));
  storeChromaP0Q0(cr - 1, s, _mm_unpackhi_epi8(p0, q0));
}

void lumaVerAvx2(uint8_t* pix, ptrdiff_t s, int alpha, int beta, const int8_t tc0[4]) {
  lumaVer<false>(pix, s, alpha, beta, tc0);
}
// The strong path never reads tc0, so a null pointer is passed for it.
void lumaVerStrongAvx2(uint8_t* pix, ptrdiff_t s, int alpha, int beta) { lumaVer<true>(pix, s, alpha, beta, nullptr); }
void lumaHorAvx2(uint8_t* pix, ptrdiff_t s, int alpha, int beta, const int8_t tc0[4]) {
  lumaHor<false>(pix, s, alpha, beta, tc0);
}
void lumaHorStrongAvx2(uint8_t* pix, ptrdiff_t s, int alpha, int beta) { lumaHor<true>(pix, s, alpha, beta, nullptr); }
void chromaVerPairAvx2(uint8_t* cb, uint8_t* cr, ptrdiff_t s, const int alpha[2], const int beta[2],
                       const int8_t tc0[2][4]) {
  chromaVerPair<false>(cb, cr, s, alpha, beta, tc0);
}
void chromaVerStrongPairAvx2(uint8_t* cb, uint8_t* cr, ptrdiff_t s, const int alpha[2], const int beta[2]) {
  chromaVerPair<true>(cb, cr, s, alpha, beta, nullptr);
}
void chromaHorPairAvx2(uint8_t* cb, uint8_t* cr, ptrdiff_t s, const int alpha[2], const int beta[2],
                       const int8_t tc0[2][4]) {
  chromaHorPair<false>(cb, cr, s, alpha, beta, tc0);
}
void chromaHorStrongPairAvx2(uint8_t* cb, uint8_t* cr, ptrdiff_t s, const int alpha[2], const int beta[2]) {
  chromaHorPair<true>(cb, cr, s, alpha, beta, nullptr);
}

}  // namespace

// Overwrites eight entries that addDeblockSse2 also sets, so whichever runs last decides them. The
// single-plane chroma entries are not touched and keep what they held.
void addDeblockAvx2(DspTables& t) {
  t.deblock8.lumaVer = &lumaVerAvx2;
  t.deblock8.lumaHor = &lumaHorAvx2;
  t.deblock8.lumaVerStrong = &lumaVerStrongAvx2;
  t.deblock8.lumaHorStrong = &lumaHorStrongAvx2;
  t.deblock8.chromaVerPair = &chromaVerPairAvx2;
  t.deblock8.chromaHorPair = &chromaHorPairAvx2;
  t.deblock8.chromaVerStrongPair = &chromaVerStrongPairAvx2;
  t.deblock8.chromaHorStrongPair = &chromaHorStrongPairAvx2;
}

#else

void addDeblockAvx2(DspTables&) {}

#endif

}  // namespace h264

#include "dsp/Avx2TargetPop.h"
