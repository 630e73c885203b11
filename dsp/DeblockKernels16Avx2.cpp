/*
 * Deblocks 16-bit samples with AVX2, taking a whole luma edge, or the matching Cb and Cr edges, in
 * one pass. A kernel loads one register per tap, with a transpose for vertical edges, checks the
 * range of the taps, computes all lines and keeps the results by mask. The range check comes
 * before any store, so on failure the portable filter can redo the edge from unchanged samples.
 * addDeblock16Avx2 enters the kernels in the caller's table, and they may be called only on a CPU
 * with AVX2.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp/DspDispatch.h"

#include "dsp/Avx2TargetPush.h"

namespace h264 {

#if defined(RV_HAVE_AVX2_KERNELS)

namespace {

// The arithmetic of the SSE2 16-bit kernels with all 16 lines of a luma edge, or the 8 lines of
// Cb (low half) and of Cr (high half), in the lanes of one register. Taps 0..7 = p3..q3. Exact
// while every tap the filter reads lies in kLow..kLow + 4095; an edge with any other value read
// goes to the portable filter whole.
using V = __m256i;
// Samples from -2048 to 2047 differ by at most 4095, so 4 * (q0 - p0) + (p1 - q1) + 4 stays within
// 20479 and fits a signed 16-bit lane.
constexpr int kLow = -2048;
// In-range samples differ by less than 4096, so the cap decides like any larger threshold and
// keeps the cast from wrapping: 40000 would turn negative and switch the filter off. A negative
// threshold passes no line, and neither does the 0 it becomes.
inline int clampThreshold16(int t) { return t < 0 ? 0 : (t > 4096 ? 4096 : t); }

inline V splat(int t) { return _mm256_set1_epi16(static_cast<int16_t>(clampThreshold16(t))); }
// The halves follow the layout of the chroma taps, so Cb and Cr are compared with their own
// thresholds in one instruction.
inline V splat2(int cb, int cr) {
  return _mm256_setr_m128i(_mm_set1_epi16(static_cast<int16_t>(clampThreshold16(cb))),
                           _mm_set1_epi16(static_cast<int16_t>(clampThreshold16(cr))));
}

// Biased lanes lie in 0..4095 exactly when no bit above 11 is set.
inline bool tapsInRange(const V* t, int first, int last) {
  // The bias maps -2048 to 0 and 2047 to 0x0FFF. Values outside set a bit in 12..15, even when the
  // addition wraps: 2048 gives 0x1000, -2049 gives 0xFFFF and 32767 gives 0x87FF. ORing the taps
  // lets a single test cover them all.
  const V bias = _mm256_set1_epi16(-kLow);
  V acc = _mm256_setzero_si256();
  for (int i = first; i <= last; ++i) acc = _mm256_or_si256(acc, _mm256_add_epi16(t[i], bias));
  return _mm256_testz_si256(acc, _mm256_set1_epi16(static_cast<int16_t>(0xF000)));
}

inline V absDiff(V a, V b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }
// A true lane is all ones, which is also the number -1; lumaNormal does arithmetic with it.
inline V lt(V a, V b) { return _mm256_cmpgt_epi16(b, a); }
// Takes a where m is set, else b. The blend goes by the top bit of each byte, so m must hold
// whole-lane masks.
inline V select(V m, V a, V b) { return _mm256_blendv_epi8(b, a, m); }
// A negative tc, as in lanes with bS 0, gives a meaningless result here; the callers' masks
// discard it.
inline V clipTc(V v, V tc) { return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_sub_epi16(_mm256_setzero_si256(), tc)), tc); }
inline V clip255(V v) { return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), _mm256_set1_epi16(255)); }
// The arithmetic shift rounds negative sums down, as >> does in the portable filter. The weights
// add up to 4 or 8, so a sum stays within 8 * 2048 plus rounding.
inline V roundClip(V sum, V r, int shift) { return clip255(_mm256_srai_epi16(_mm256_add_epi16(sum, r), shift)); }

// The early return of the portable line filter becomes a mask: lanes that fail a test are computed
// all the same and then get their old samples back.
inline V edgeMask(const V* t, V alpha, V beta) {
  return _mm256_and_si256(_mm256_and_si256(lt(absDiff(t[3], t[4]), alpha), lt(absDiff(t[2], t[3]), beta)),
                          lt(absDiff(t[5], t[4]), beta));
}

// Overwrites t[3] and t[4], so a caller that still needs the unfiltered p0 and q0 must copy them
// first, as lumaNormal does.
inline void filterP0Q0(V* t, V mask, V tc) {
  const V p1 = t[2], p0 = t[3], q0 = t[4], q1 = t[5];
  V d = _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2), _mm256_sub_epi16(p1, q1));
  d = clipTc(_mm256_srai_epi16(_mm256_add_epi16(d, _mm256_set1_epi16(4)), 3), tc);
  // Unfiltered samples keep their value even outside 0..255.
  t[3] = select(mask, clip255(_mm256_add_epi16(p0, d)), p0);
  t[4] = select(mask, clip255(_mm256_sub_epi16(q0, d)), q0);
}

inline void lumaNormal(V* t, V alpha, V beta, V tc0) {
  const V p2 = t[1], p1 = t[2], p0 = t[3], q0 = t[4], q1 = t[5], q2 = t[6];
  // Lanes with a negative tc0 belong to segments with bS 0 and drop out here, in place of the
  // portable filter's skip.
  const V mask = _mm256_and_si256(edgeMask(t, alpha, beta), _mm256_cmpgt_epi16(tc0, _mm256_set1_epi16(-1)));
  const V ap = lt(absDiff(p2, p0), beta);
  const V aq = lt(absDiff(q2, q0), beta);
  // ap and aq are 0 or -1, so subtracting them adds one per smooth side: tc0 3 with only ap set
  // gives 3 + 1 - 0 = 4.
  filterP0Q0(t, mask, _mm256_sub_epi16(_mm256_sub_epi16(tc0, ap), aq));
  // Uses the copies of p0 and q0, since t[3] and t[4] already hold filtered samples.
  const V avg = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(p0, q0), _mm256_set1_epi16(1)), 1);
  const V dp = _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(p2, avg), _mm256_slli_epi16(p1, 1)), 1);
  const V dq = _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(q2, avg), _mm256_slli_epi16(q1, 1)), 1);
  t[2] = select(_mm256_and_si256(mask, ap), clip255(_mm256_add_epi16(p1, clipTc(dp, tc0))), p1);
  t[5] = select(_mm256_and_si256(mask, aq), clip255(_mm256_add_epi16(q1, clipTc(dq, tc0))), q1);
}

// Computes the long and the short filter for both sides in all lanes and then picks per line,
// since lines of one register can need different ones.
inline void lumaStrong(V* t, V alpha, V beta, V flatLimit) {
  const V p3 = t[0], p2 = t[1], p1 = t[2], p0 = t[3], q0 = t[4], q1 = t[5], q2 = t[6], q3 = t[7];
  const V mask = edgeMask(t, alpha, beta);
  // flat includes the edge mask, so ap and aq imply it. That is why the outer taps below are
  // selected by ap or aq alone, while p0 and q0 also need mask to tell the short filter from no
  // filter.
  const V flat = _mm256_and_si256(mask, lt(absDiff(p0, q0), flatLimit));
  const V ap = _mm256_and_si256(flat, lt(absDiff(p2, p0), beta));
  const V aq = _mm256_and_si256(flat, lt(absDiff(q2, q0), beta));
  const V c2 = _mm256_set1_epi16(2), c4 = _mm256_set1_epi16(4);
  const V p0q0 = _mm256_add_epi16(p0, q0), p1q1 = _mm256_add_epi16(p1, q1);
  const V sumP = _mm256_add_epi16(_mm256_add_epi16(p2, p1), p0q0);  // p2 + p1 + p0 + q0
  const V sumQ = _mm256_add_epi16(_mm256_add_epi16(q2, q1), p0q0);
  // Adding p1 + q1 and p0 + q0 to sumP yields p2 + 2 p1 + 2 p0 + 2 q0 + q1 without a
  // multiplication.
  const V p0a = roundClip(_mm256_add_epi16(_mm256_add_epi16(sumP, p1q1), p0q0), c4, 3);
  const V p1a = roundClip(sumP, c2, 2);
  // Twice p3 + p2 on top of sumP makes 2 p3 + 3 p2 + p1 + p0 + q0.
  const V p2a = roundClip(_mm256_add_epi16(_mm256_slli_epi16(_mm256_add_epi16(p3, p2), 1), sumP), c4, 3);
  const V p0b = roundClip(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p1, 1), p0), q1), c2, 2);
  const V q0a = roundClip(_mm256_add_epi16(_mm256_add_epi16(sumQ, p1q1), p0q0), c4, 3);
  const V q1a = roundClip(sumQ, c2, 2);
  const V q2a = roundClip(_mm256_add_epi16(_mm256_slli_epi16(_mm256_add_epi16(q3, q2), 1), sumQ), c4, 3);
  const V q0b = roundClip(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q1, 1), q0), p1), c2, 2);
  t[3] = select(mask, select(ap, p0a, p0b), p0);
  t[2] = select(ap, p1a, p1);
  t[1] = select(ap, p2a, p2);
  t[4] = select(mask, select(aq, q0a, q0b), q0);
  t[5] = select(aq, q1a, q1);
  t[6] = select(aq, q2a, q2);
}

inline void chromaNormal(V* t, V alpha, V beta, V tc0) {
  const V mask = _mm256_and_si256(edgeMask(t, alpha, beta), _mm256_cmpgt_epi16(tc0, _mm256_set1_epi16(-1)));
  // A tc0 of 0 still allows a change of 1. Lanes with tc0 -1 get a limit of 0, but they need the
  // mask as well, or a sample outside 0..255 would be clipped.
  filterP0Q0(t, mask, _mm256_add_epi16(tc0, _mm256_set1_epi16(1)));
}

inline void chromaStrong(V* t, V alpha, V beta) {
  const V p1 = t[2], p0 = t[3], q0 = t[4], q1 = t[5], c2 = _mm256_set1_epi16(2);
  const V mask = edgeMask(t, alpha, beta);
  t[3] = select(mask, roundClip(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p1, 1), p0), q1), c2, 2), p0);
  t[4] = select(mask, roundClip(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q1, 1), q0), p1), c2, 2), q0);
}

// tC0 of 4 segments (or of Cb's and Cr's 4), one per byte of `tc`, spread over 16 lanes.
inline V tcLanes(const int8_t* tc, int count, __m128i spread) {
  // Bytes beyond `count` stay zero. The shuffle repeats each segment's byte and the widening keeps
  // its sign, so luma tc0 {1, -1, 2, 0} becomes four lanes each of 1, -1, 2 and 0.
  int64_t v = 0;
  std::memcpy(&v, tc, static_cast<size_t>(count));
  return _mm256_cvtepi8_epi16(_mm_shuffle_epi8(_mm_cvtsi64_si128(v), spread));
}

inline V loadRow(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
inline void storeRow(int16_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
inline __m128i load8(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The portable filter for an edge with samples outside the exact range; kept out of line so the
// vector path does not keep its arguments alive.
template <bool Strong, bool Vertical>
[[gnu::noinline, gnu::cold]] void portableLuma(int16_t* pix, ptrdiff_t s, int alpha, int beta, const int8_t* tc0) {
  // deblockDsp16 returns the constant portable table, not the one these kernels are entered in, so
  // the fallback cannot call back into this file.
  const DeblockDsp<int16_t>& d = deblockDsp16();
  if (Strong)
    (Vertical ? d.lumaVerStrong : d.lumaHorStrong)(pix, s, alpha, beta);
  else
    (Vertical ? d.lumaVer : d.lumaHor)(pix, s, alpha, beta, tc0);
}

template <bool Strong>
inline void lumaLines(V* t, int alpha, int beta, const int8_t* tc0) {
  // The flat limit is derived from the unclamped alpha and clamped on its own. The strong path
  // leaves tc0 alone, so it may be null there.
  if (Strong)
    lumaStrong(t, splat(alpha), splat(beta), splat((alpha >> 2) + 2));
  else
    lumaNormal(t, splat(alpha), splat(beta),
               tcLanes(tc0, 4, _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3)));
}

// Horizontal edge: a row of 16 samples per register. The normal filter reads p2..q2 only.
template <bool Strong>
void lumaHor(int16_t* pix, ptrdiff_t s, int alpha, int beta, const int8_t* tc0) {
  // Tap i lies at row i - 4, so 0 is p3 and 4 is q0. In the normal filter t[0] and t[7] stay unset
  // and must not be read.
  constexpr int first = Strong ? 0 : 1, last = Strong ? 7 : 6;
  V t[8];
  for (int i = first; i <= last; ++i) t[i] = loadRow(pix + (i - 4) * s);
  if (!tapsInRange(t, first, last)) return portableLuma<Strong, false>(pix, s, alpha, beta, tc0);
  lumaLines<Strong>(t, alpha, beta, tc0);
  // The outermost taps loaded serve as input only: the normal filter stores p1..q1, the strong one
  // p2..q2.
  for (int i = first + 1; i <= last - 1; ++i) storeRow(pix + (i - 4) * s, t[i]);
}

// In-half 8x8 transpose of 16-bit lanes: rows k and k + 8 of the edge share register k.
inline void transpose8x2(V* r) {
  // The unpacks work inside each 128-bit half, so two 8x8 blocks are transposed side by side,
  // interleaving 16, then 32, then 64 bits. A second call restores the row layout, which lumaVer
  // uses before storing.
  V a[8], b[8];
  for (int k = 0; k < 4; ++k) {
    a[2 * k] = _mm256_unpacklo_epi16(r[2 * k], r[2 * k + 1]);
    a[2 * k + 1] = _mm256_unpackhi_epi16(r[2 * k], r[2 * k + 1]);
  }
  for (int k = 0; k < 2; ++k) {
    b[4 * k] = _mm256_unpacklo_epi32(a[4 * k], a[4 * k + 2]);
    b[4 * k + 1] = _mm256_unpackhi_epi32(a[4 * k], a[4 * k + 2]);
    b[4 * k + 2] = _mm256_unpacklo_epi32(a[4 * k + 1], a[4 * k + 3]);
    b[4 * k + 3] = _mm256_unpackhi_epi32(a[4 * k + 1], a[4 * k + 3]);
  }
  for (int k = 0; k < 4; ++k) {
    r[2 * k] = _mm256_unpacklo_epi64(b[k], b[k + 4]);
    r[2 * k + 1] = _mm256_unpackhi_epi64(b[k], b[k + 4]);
  }
}

// Vertical edge: 16 rows of p3..q3 transposed to taps of 16 lines. The normal filter leaves p3
// and q3 as they are, so only the taps it reads must be in range.
template <bool Strong>
void lumaVer(int16_t* pix, ptrdiff_t s, int alpha, int beta, const int8_t* tc0) {
  constexpr int first = Strong ? 0 : 1, last = Strong ? 7 : 6;
  int16_t* const p = pix - 4;
  V t[8];
  for (int k = 0; k < 8; ++k) t[k] = _mm256_setr_m128i(load8(p + k * s), load8(p + (k + 8) * s));
  transpose8x2(t);
  if (!tapsInRange(t, first, last)) return portableLuma<Strong, true>(pix, s, alpha, beta, tc0);
  lumaLines<Strong>(t, alpha, beta, tc0);
  transpose8x2(t);
  // Rows are written back at their full 8 samples, so p3 and q3 are stored again with the values
  // that were loaded.
  for (int k = 0; k < 8; ++k) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + k * s), _mm256_castsi256_si128(t[k]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + (k + 8) * s), _mm256_extracti128_si256(t[k], 1));
  }
}

template <bool Strong>
inline void chromaLines(V* t, const int* alpha, const int* beta, const int8_t (*tc0)[4]) {
  // tc0[0] is read as 8 consecutive bytes below, Cb's four followed by Cr's four, in the same
  // order as the lanes.
  const V a = splat2(alpha[0], alpha[1]), b = splat2(beta[0], beta[1]);
  if (Strong)
    chromaStrong(t, a, b);
  else
    chromaNormal(t, a, b, tcLanes(tc0[0], 8, _mm_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7)));
}

template <bool Strong, bool Vertical>
[[gnu::noinline, gnu::cold]] void portablePair(int16_t* cb, int16_t* cr, ptrdiff_t s, const int* alpha, const int* beta,
                         const int8_t (*tc0)[4]) {
  // One out-of-range sample in either plane sends both planes here; neither has been changed at
  // that point.
  const DeblockDsp<int16_t>& d = deblockDsp16();
  if (Strong)
    (Vertical ? d.chromaVerStrongPair : d.chromaHorStrongPair)(cb, cr, s, alpha, beta);
  else
    (Vertical ? d.chromaVerPair : d.chromaHorPair)(cb, cr, s, alpha, beta, tc0);
}

// Both chroma edges are one register per tap: Cb's 8 lines low, Cr's high.
template <bool Strong>
void chromaHorPair(int16_t* cb, int16_t* cr, ptrdiff_t s, const int* alpha, const int* beta, const int8_t (*tc0)[4]) {
  V t[8];
  // Chroma needs p1..q1 only, so the other entries of t stay unset.
  for (int i = 2; i <= 5; ++i) t[i] = _mm256_setr_m128i(load8(cb + (i - 4) * s), load8(cr + (i - 4) * s));
  if (!tapsInRange(t, 2, 5)) return portablePair<Strong, false>(cb, cr, s, alpha, beta, tc0);
  chromaLines<Strong>(t, alpha, beta, tc0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cb - s), _mm256_castsi256_si128(t[3]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cb), _mm256_castsi256_si128(t[4]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cr - s), _mm256_extracti128_si256(t[3], 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cr), _mm256_extracti128_si256(t[4], 1));
}

inline __m128i load4(const int16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Vertical chroma edges: p1..q1 of 8 rows of each; only p0 and q0 are written back.
template <bool Strong>
void chromaVerPair(int16_t* cb, int16_t* cr, ptrdiff_t s, const int* alpha, const int* beta, const int8_t (*tc0)[4]) {
  V r[8];
  for (int i = 0; i < 8; ++i) r[i] = _mm256_setr_m128i(load4(cb - 2 + i * s), load4(cr - 2 + i * s));
  const V a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpacklo_epi16(r[2], r[3]);
  const V a2 = _mm256_unpacklo_epi16(r[4], r[5]), a3 = _mm256_unpacklo_epi16(r[6], r[7]);
  const V b0 = _mm256_unpacklo_epi32(a0, a1), b1 = _mm256_unpackhi_epi32(a0, a1);
  const V b2 = _mm256_unpacklo_epi32(a2, a3), b3 = _mm256_unpackhi_epi32(a2, a3);
  V t[8];
  t[2] = _mm256_unpacklo_epi64(b0, b2);
  t[3] = _mm256_unpackhi_epi64(b0, b2);
  t[4] = _mm256_unpacklo_epi64(b1, b3);
  t[5] = _mm256_unpackhi_epi64(b1, b3);
  if (!tapsInRange(t, 2, 5)) return portablePair<Strong, true>(cb, cr, s, alpha, beta, tc0);
  chromaLines<Strong>(t, alpha, beta, tc0);
  // p0 q0 of lines 0..3 (lo) and 4..7 (hi), Cb in the low half.
  int32_t w[16];
  _mm256_storeu_si256(reinterpret_cast<V*>(w), _mm256_unpacklo_epi16(t[3], t[4]));
  _mm256_storeu_si256(reinterpret_cast<V*>(w + 8), _mm256_unpackhi_epi16(t[3], t[4]));
  for (int i = 0; i < 4; ++i) {
    // Copying 4 bytes writes exactly p0 and q0 and needs no alignment.
    std::memcpy(cb - 1 + i * s, &w[i], 4);
    std::memcpy(cr - 1 + i * s, &w[4 + i], 4);
    std::memcpy(cb - 1 + (i + 4) * s, &w[8 + i], 4);
    std::memcpy(cr - 1 + (i + 4) * s, &w[12 + i], 4);
  }
}

void lumaVerAvx2(int16_t* p, ptrdiff_t s, int a, int b, const int8_t tc0[4]) { lumaVer<false>(p, s, a, b, tc0); }
void lumaHorAvx2(int16_t* p, ptrdiff_t s, int a, int b, const int8_t tc0[4]) { lumaHor<false>(p, s, a, b, tc0); }
void lumaVerStrongAvx2(int16_t* p, ptrdiff_t s, int a, int b) { lumaVer<true>(p, s, a, b, nullptr); }
void lumaHorStrongAvx2(int16_t* p, ptrdiff_t s, int a, int b) { lumaHor<true>(p, s, a, b, nullptr); }
void chromaVerPairAvx2(int16_t* cb, int16_t* cr, ptrdiff_t s, const int alpha[2], const int beta[2],
                       const int8_t tc0[2][4]) {
  chromaVerPair<false>(cb, cr, s, alpha, beta, tc0);
}
void chromaHorPairAvx2(int16_t* cb, int16_t* cr, ptrdiff_t s, const int alpha[2], const int beta[2],
                       const int8_t tc0[2][4]) {
  chromaHorPair<false>(cb, cr, s, alpha, beta, tc0);
}
void chromaVerStrongPairAvx2(int16_t* cb, int16_t* cr, ptrdiff_t s, const int alpha[2], const int beta[2]) {
  chromaVerPair<true>(cb, cr, s, alpha, beta, nullptr);
}
void chromaHorStrongPairAvx2(int16_t* cb, int16_t* cr, ptrdiff_t s, const int alpha[2], const int beta[2]) {
  chromaHorPair<true>(cb, cr, s, alpha, beta, nullptr);
}

}  // namespace

// The single-plane chroma entries keep what the caller had in them. addDeblock16Sse2 writes the
// same luma and pair entries, so whichever of the two runs last decides them.
void addDeblock16Avx2(DspTables& t) {
  t.deblock16.lumaVer = &lumaVerAvx2;
  t.deblock16.lumaHor = &lumaHorAvx2;
  t.deblock16.lumaVerStrong = &lumaVerStrongAvx2;
  t.deblock16.lumaHorStrong = &lumaHorStrongAvx2;
  t.deblock16.chromaVerPair = &chromaVerPairAvx2;
  t.deblock16.chromaHorPair = &chromaHorPairAvx2;
  t.deblock16.chromaVerStrongPair = &chromaVerStrongPairAvx2;
  t.deblock16.chromaHorStrongPair = &chromaHorStrongPairAvx2;
}

#else

// Keeps the call valid in builds without these kernels and leaves the table as it was.
void addDeblock16Avx2(DspTables&) {}

#endif

}  // namespace h264

#include "dsp/Avx2TargetPop.h"
