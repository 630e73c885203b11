/*
 * Deblocks 16-bit samples with SSE2, 8 lines per vector, with the taps p3..q3 held in t[0]..t[7].
 * A normal luma edge is handled as two independent halves, each with its own skip, range check and
 * fallback, while a strong luma edge is checked as a whole before either half is filtered. A
 * chroma edge has 8 lines and fits one pass, and the pair functions run Cb and Cr one after the
 * other. The range check comes before any store, so the portable filter always starts from
 * unfiltered samples. addDeblock16Sse2 enters the kernels in the caller's table.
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

// Edge filters of the 16-bit layer pictures, 8 lines per vector in 16-bit lanes. The arithmetic
// is exact while every sample read lies in kLow..kLow + 4095: the largest intermediate, 8 * 2048 + 4,
// fits a lane and no difference wraps. An edge holding anything outside goes to the portable
// filter, so the result equals it for every int16 input.
constexpr int kLow = -2048;
// With samples in range |a - b| < 4096, so a threshold of 4096 decides like any larger one.
inline int clampThreshold16(int t) { return t < 0 ? 0 : (t > 4096 ? 4096 : t); }

// Unaligned access is needed because vertical edges are loaded from pix - 4 or pix - 2.
inline __m128i load8(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store8(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Lanes biased by -kLow lie in 0..4095 exactly when no bit above 11 is set.
inline __m128i rangeBits(__m128i v) { return _mm_add_epi16(v, _mm_set1_epi16(-kLow)); }
// Each 16-bit lane yields two movemask bits, so 0xFFFF means that all 8 lanes had their top four
// bits clear.
inline bool inRange(__m128i orOfBiased) {
  const __m128i high = _mm_and_si128(orOfBiased, _mm_set1_epi16(static_cast<int16_t>(0xF000)));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF;
}
inline bool tapsInRange(const __m128i* t, int first, int last) {
  // Any tap out of range leaves a high bit in the OR, so one test at the end covers all lines and
  // taps.
  __m128i acc = _mm_setzero_si128();
  for (int i = first; i <= last; ++i) acc = _mm_or_si128(acc, rangeBits(t[i]));
  return inRange(acc);
}

inline __m128i clip255(__m128i v) { return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255)); }

inline void filterP0Q0(__m128i* t, __m128i mask, __m128i tc) {
  const __m128i p1 = t[2], p0 = t[3], q0 = t[4], q1 = t[5];
  __m128i d = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
  // Example: p1 = p0 = 100 and q0 = q1 = 110 give (40 - 10 + 4) >> 3 = 4; a tc of 2 limits it to
  // 2, so the samples become 102 and 108.
  d = clipTc(_mm_srai_epi16(_mm_add_epi16(d, _mm_set1_epi16(4)), 3), tc);
  // Clipping comes before the select, so a line the mask leaves out keeps its sample even outside
  // 0..255, as in the portable filter.
  t[3] = select(mask, clip255(_mm_add_epi16(p0, d)), p0);
  t[4] = select(mask, clip255(_mm_sub_epi16(q0, d)), q0);
}

inline void lumaNormal(__m128i* t, __m128i alpha, __m128i beta, __m128i tc0) {
  const __m128i p2 = t[1], p1 = t[2], p0 = t[3], q0 = t[4], q1 = t[5], q2 = t[6];
  // A comparison with -1 keeps tc0 0 in: such a segment is still filtered, and only negative ones
  // drop out.
  const __m128i mask = _mm_and_si128(edgeMask(t, alpha, beta), _mm_cmpgt_epi16(tc0, _mm_set1_epi16(-1)));
  const __m128i ap = _mm_cmplt_epi16(absDiff(p2, p0), beta);
  const __m128i aq = _mm_cmplt_epi16(absDiff(q2, q0), beta);
  // True lanes of ap and aq equal -1, so subtracting them raises the limit: tc0 1 with both set
  // gives 3.
  filterP0Q0(t, mask, _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq));
  // p0 and q0 are the copies taken before filterP0Q0 replaced t[3] and t[4]; p1 and q1 must be
  // derived from unfiltered samples.
  const __m128i avg = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p0, q0), _mm_set1_epi16(1)), 1);
  const __m128i dp = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, avg), _mm_slli_epi16(p1, 1)), 1);
  const __m128i dq = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, avg), _mm_slli_epi16(q1, 1)), 1);
  t[2] = select(_mm_and_si128(mask, ap), clip255(_mm_add_epi16(p1, clipTc(dp, tc0))), p1);
  t[5] = select(_mm_and_si128(mask, aq), clip255(_mm_add_epi16(q1, clipTc(dq, tc0))), q1);
}

// `round` must be half of 1 << shift: 2 goes with a shift of 2 and 4 with a shift of 3.
inline __m128i avg2(__m128i sum, __m128i round, int shift) {
  return clip255(_mm_srai_epi16(_mm_add_epi16(sum, round), shift));
}

inline void lumaStrong(__m128i* t, __m128i alpha, __m128i beta, __m128i flatLimit) {
  const __m128i p3 = t[0], p2 = t[1], p1 = t[2], p0 = t[3], q0 = t[4], q1 = t[5], q2 = t[6], q3 = t[7];
  const __m128i mask = edgeMask(t, alpha, beta);
  // Lines that fail the edge test are already out of flat, and so out of ap and aq, which lets p1,
  // p2, q1 and q2 be selected without `mask`.
  const __m128i flat = _mm_and_si128(mask, _mm_cmplt_epi16(absDiff(p0, q0), flatLimit));
  const __m128i ap = _mm_and_si128(flat, _mm_cmplt_epi16(absDiff(p2, p0), beta));
  const __m128i aq = _mm_and_si128(flat, _mm_cmplt_epi16(absDiff(q2, q0), beta));
  const __m128i c2 = _mm_set1_epi16(2), c4 = _mm_set1_epi16(4);
  const __m128i p0q0 = _mm_add_epi16(p0, q0);
  const __m128i sumP = _mm_add_epi16(_mm_add_epi16(p2, p1), p0q0);  // p2 + p1 + p0 + q0
  const __m128i sumQ = _mm_add_epi16(_mm_add_epi16(q2, q1), p0q0);
  // The sum is p2 + 2 p1 + 2 p0 + 2 q0 + q1, built from parts that the other results share.
  const __m128i p0a = avg2(_mm_add_epi16(_mm_add_epi16(sumP, _mm_add_epi16(p1, q1)), p0q0), c4, 3);
  const __m128i p1a = avg2(sumP, c2, 2);
  const __m128i p2a = avg2(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(p3, p2), 1), sumP), c4, 3);
  const __m128i p0b = avg2(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), q1), c2, 2);
  const __m128i q0a = avg2(_mm_add_epi16(_mm_add_epi16(sumQ, _mm_add_epi16(q1, p1)), p0q0), c4, 3);
  const __m128i q1a = avg2(sumQ, c2, 2);
  const __m128i q2a = avg2(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(q3, q2), 1), sumQ), c4, 3);
  const __m128i q0b = avg2(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), p1), c2, 2);
  // There are three outcomes per line: the long filter where ap is set, the short one where only
  // mask is set, and the old sample elsewhere.
  t[3] = select(mask, select(ap, p0a, p0b), p0);
  t[2] = select(ap, p1a, p1);
  t[1] = select(ap, p2a, p2);
  t[4] = select(mask, select(aq, q0a, q0b), q0);
  t[5] = select(aq, q1a, q1);
  t[6] = select(aq, q2a, q2);
}

inline void chromaNormal(__m128i* t, __m128i alpha, __m128i beta, __m128i tc0) {
  // The mask is needed even though tc0 -1 gives a limit of 0 below: clip255 alone would change
  // samples outside 0..255.
  const __m128i mask = _mm_and_si128(edgeMask(t, alpha, beta), _mm_cmpgt_epi16(tc0, _mm_set1_epi16(-1)));
  filterP0Q0(t, mask, _mm_add_epi16(tc0, _mm_set1_epi16(1)));
}

inline void chromaStrong(__m128i* t, __m128i alpha, __m128i beta) {
  const __m128i p1 = t[2], p0 = t[3], q0 = t[4], q1 = t[5], c2 = _mm_set1_epi16(2);
  const __m128i mask = edgeMask(t, alpha, beta);
  // Example: p1 60, p0 62, q0 70, q1 72 give (120 + 62 + 72 + 2) >> 2 = 64 for p0 and (144 + 70 +
  // 60 + 2) >> 2 = 69 for q0.
  t[3] = select(mask, avg2(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), q1), c2, 2), p0);
  t[4] = select(mask, avg2(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), p1), c2, 2), q0);
}

inline __m128i thr(int t) { return _mm_set1_epi16(static_cast<int16_t>(clampThreshold16(t))); }

// 8 lines of luma; tc0 of lines 0..3 and 4..7 from segments s and s + 1.
template <bool Strong>
inline void lumaLines(__m128i* t, int alpha, int beta, const int8_t* tc0, int s) {
  // The strong branch reads neither tc0 nor s, so its callers pass a null pointer and 0.
  if (Strong) {
    lumaStrong(t, thr(alpha), thr(beta), thr((alpha >> 2) + 2));
  } else {
    const int16_t a = tc0[s], b = tc0[s + 1];
    // _mm_set_epi16 takes the highest lane first, so a lands in lanes 0..3 and b in lanes 4..7.
    lumaNormal(t, thr(alpha), thr(beta), _mm_set_epi16(b, b, b, b, a, a, a, a));
  }
}

// 8x8 transpose of 16-bit lanes.
inline void transpose8(__m128i* r) {
  // Interleaves 16, 32 and then 64 bits. The transpose is its own inverse, so lumaVerHalf uses it
  // both to get taps from rows and to turn the filtered taps back into rows.
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Lines are filtered independently, so the normal filters take the edge as two halves of 8 lines
// (tc0 segments `seg`, `seg` + 1), each skipped when both segments have bS 0 and each sent to the
// portable filter on its own; the strong filters go whole. Fewer live vectors than a 16-line pass.
inline bool halfSkipped(const int8_t* tc0, int seg) { return tc0[seg] < 0 && tc0[seg + 1] < 0; }
inline void portableHalf(bool vertical, int16_t* pix, ptrdiff_t s, int alpha, int beta, const int8_t* tc0, int seg) {
  // The portable filter walks four segments from pix, which the caller has already moved to this
  // half. The two entries of -1 stop it after 8 lines: for seg 2, {5, 5, 3, 1} becomes {3, 1, -1,
  // -1}.
  const int8_t t[4] = {tc0[seg], tc0[seg + 1], -1, -1};
  (vertical ? deblockDsp16().lumaVer : deblockDsp16().lumaHor)(pix, s, alpha, beta, t);
}

// Horizontal edge, 8 columns. The normal filter reads p2..q2 only.
template <bool Strong>
inline bool lumaHorHalf(int16_t* pix, ptrdiff_t s, int alpha, int beta, const int8_t* tc0, int seg) {
  constexpr int first = Strong ? 0 : 1, last = Strong ? 7 : 6;
  __m128i t[8];
  for (int i = first; i <= last; ++i) t[i] = load8(pix + (i - 4) * s);
  // Returning false promises that nothing was written, which the caller relies on when it runs the
  // portable filter on the same samples.
  if (!tapsInRange(t, first, last)) return false;
  lumaLines<Strong>(t, alpha, beta, tc0, seg);
  // The outermost taps loaded are not changed by the filter, so their rows are not stored.
  for (int i = first + 1; i <= last - 1; ++i) store8(pix + (i - 4) * s, t[i]);
  return true;
}

// Vertical edge, 8 rows of p3..q3 transposed, rewritten whole.
template <bool Strong>
inline bool lumaVerHalf(int16_t* pix, ptrdiff_t s, int alpha, int beta, const int8_t* tc0, int seg) {
  __m128i t[8];
  for (int i = 0; i < 8; ++i) t[i] = load8(pix - 4 + i * s);
  // The check works on rows as well as on taps, so it can come before the transpose. It includes
  // p3 and q3 even for the normal filter; a value out of range there costs speed but gives the
  // same result.
  if (!tapsInRange(t, 0, 7)) return false;
  transpose8(t);
  lumaLines<Strong>(t, alpha, beta, tc0, seg);
  transpose8(t);
  for (int i = 0; i < 8; ++i) store8(pix - 4 + i * s, t[i]);
  return true;
}

// Covers exactly the samples that the two strong halves load: 16 rows of 8 for a vertical edge, 8
// rows of 16 for a horizontal one. If lumaHorHalf or lumaVerHalf reads more, this has to follow.
inline bool strongInRange(const int16_t* pix, ptrdiff_t s, bool vertical) {
  __m128i acc = _mm_setzero_si128();
  for (int i = 0; i < 16; ++i) {
    if (vertical) {
      acc = _mm_or_si128(acc, rangeBits(load8(pix - 4 + i * s)));
    } else if (i < 8) {
      acc = _mm_or_si128(acc, _mm_or_si128(rangeBits(load8(pix + (i - 4) * s)), rangeBits(load8(pix + (i - 4) * s + 8))));
    }
  }
  return inRange(acc);
}

void lumaHorSse2(int16_t* p, ptrdiff_t s, int a, int b, const int8_t tc0[4]) {
  // seg counts segments of 4 lines, so the second half, seg 2, starts 4 * 2 = 8 columns along the
  // edge, or 8 rows down in lumaVerSse2.
  for (int seg = 0; seg < 4; seg += 2)
    if (!halfSkipped(tc0, seg) && !lumaHorHalf<false>(p + 4 * seg, s, a, b, tc0, seg))
      portableHalf(false, p + 4 * seg, s, a, b, tc0, seg);
}
void lumaVerSse2(int16_t* p, ptrdiff_t s, int a, int b, const int8_t tc0[4]) {
  for (int seg = 0; seg < 4; seg += 2)
    if (!halfSkipped(tc0, seg) && !lumaVerHalf<false>(p + 4 * seg * s, s, a, b, tc0, seg))
      portableHalf(true, p + 4 * seg * s, s, a, b, tc0, seg);
}
void lumaHorStrongSse2(int16_t* p, ptrdiff_t s, int a, int b) {
  if (!strongInRange(p, s, false)) return deblockDsp16().lumaHorStrong(p, s, a, b);
  // The return value can be ignored because strongInRange has already passed all samples this half
  // reads; the same holds for lumaVerStrongSse2.
  lumaHorHalf<true>(p, s, a, b, nullptr, 0);
  lumaHorHalf<true>(p + 8, s, a, b, nullptr, 0);
}
void lumaVerStrongSse2(int16_t* p, ptrdiff_t s, int a, int b) {
  if (!strongInRange(p, s, true)) return deblockDsp16().lumaVerStrong(p, s, a, b);
  lumaVerHalf<true>(p, s, a, b, nullptr, 0);
  lumaVerHalf<true>(p + 8 * s, s, a, b, nullptr, 0);
}

// Chroma has two lines per tc0 segment, so each value fills two lanes, again listed from the
// highest lane down.
template <bool Strong>
inline void chromaLines(__m128i* t, int alpha, int beta, const int8_t* tc0) {
  if (Strong)
    chromaStrong(t, thr(alpha), thr(beta));
  else
    chromaNormal(t, thr(alpha), thr(beta),
                 _mm_set_epi16(tc0[3], tc0[3], tc0[2], tc0[2], tc0[1], tc0[1], tc0[0], tc0[0]));
}

template <bool Strong>
void chromaHor(int16_t* pix, ptrdiff_t s, int alpha, int beta, const int8_t* tc0) {
  // The AND is negative only if all four values are: {-1, -1, 0, -1} gives 0, so the edge is
  // filtered and the mask sorts out the segments. Strong must be tested first, as tc0 is null
  // there.
  if (!Strong && (tc0[0] & tc0[1] & tc0[2] & tc0[3]) < 0) return;  // every segment bS 0
  __m128i t[8];
  for (int i = 2; i <= 5; ++i) t[i] = load8(pix + (i - 4) * s);
  // Unlike luma, the whole edge falls back at once, since one vector holds all 8 lines.
  if (!tapsInRange(t, 2, 5)) {
    if (Strong)
      deblockDsp16().chromaHorStrong(pix, s, alpha, beta);
    else
      deblockDsp16().chromaHor(pix, s, alpha, beta, tc0);
    return;
  }
  chromaLines<Strong>(t, alpha, beta, tc0);
  store8(pix - s, t[3]);
  store8(pix, t[4]);
}

inline __m128i load4x16(const int16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Vertical chroma edge: p1..q1 of 8 rows; only p0 and q0 are written back.
template <bool Strong>
void chromaVer(int16_t* pix, ptrdiff_t s, int alpha, int beta, const int8_t* tc0) {
  if (!Strong && (tc0[0] & tc0[1] & tc0[2] & tc0[3]) < 0) return;  // every segment bS 0
  const int16_t* p = pix - 2;
  __m128i r[8];
  // Loads p1 p0 q0 q1 of a row and no sample beyond q1.
  for (int i = 0; i < 8; ++i) r[i] = load4x16(p + i * s);
  // Rows as 4 lanes each -> taps of 8 lines.
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpacklo_epi16(r[2], r[3]);
  const __m128i a2 = _mm_unpacklo_epi16(r[4], r[5]), a3 = _mm_unpacklo_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a1), b1 = _mm_unpackhi_epi32(a0, a1);
  const __m128i b2 = _mm_unpacklo_epi32(a2, a3), b3 = _mm_unpackhi_epi32(a2, a3);
  __m128i t[8];
  t[2] = _mm_unpacklo_epi64(b0, b2);
  t[3] = _mm_unpackhi_epi64(b0, b2);
  t[4] = _mm_unpacklo_epi64(b1, b3);
  t[5] = _mm_unpackhi_epi64(b1, b3);
  if (!tapsInRange(t, 2, 5)) {
    if (Strong)
      deblockDsp16().chromaVerStrong(pix, s, alpha, beta);
    else
      deblockDsp16().chromaVer(pix, s, alpha, beta, tc0);
    return;
  }
  chromaLines<Strong>(t, alpha, beta, tc0);
  const __m128i lo = _mm_unpacklo_epi16(t[3], t[4]), hi = _mm_unpackhi_epi16(t[3], t[4]);  // p0 q0 per line
  int16_t* w = pix - 1;
  __m128i v = lo;
  for (int i = 0; i < 8; ++i) {
    // lo is used up after four lines of 4 bytes, so the second four come from hi.
    if (i == 4) v = hi;
    const int32_t x = _mm_cvtsi128_si32(v);
    // Writes p0 and q0 of one row and leaves p1 and q1 alone, with no demand on alignment.
    std::memcpy(w + i * s, &x, 4);
    v = _mm_srli_si128(v, 4);
  }
}

void chromaHorSse2(int16_t* p, ptrdiff_t s, int a, int b, const int8_t tc0[4]) { chromaHor<false>(p, s, a, b, tc0); }
void chromaHorStrongSse2(int16_t* p, ptrdiff_t s, int a, int b) { chromaHor<true>(p, s, a, b, nullptr); }
void chromaVerSse2(int16_t* p, ptrdiff_t s, int a, int b, const int8_t tc0[4]) { chromaVer<false>(p, s, a, b, tc0); }
void chromaVerStrongSse2(int16_t* p, ptrdiff_t s, int a, int b) { chromaVer<true>(p, s, a, b, nullptr); }

// Each plane goes through its own skip, range check and fallback, so an out-of-range sample in Cb
// does not push Cr onto the portable filter.
template <bool Vertical>
void chromaPairSse2(int16_t* cb, int16_t* cr, ptrdiff_t s, const int alpha[2], const int beta[2],
                    const int8_t tc0[2][4]) {
  if (Vertical) {
    chromaVer<false>(cb, s, alpha[0], beta[0], tc0[0]);
    chromaVer<false>(cr, s, alpha[1], beta[1], tc0[1]);
  } else {
    chromaHor<false>(cb, s, alpha[0], beta[0], tc0[0]);
    chromaHor<false>(cr, s, alpha[1], beta[1], tc0[1]);
  }
}

template <bool Vertical>
void chromaStrongPairSse2(int16_t* cb, int16_t* cr, ptrdiff_t s, const int alpha[2], const int beta[2]) {
  if (Vertical) {
    chromaVer<true>(cb, s, alpha[0], beta[0], nullptr);
    chromaVer<true>(cr, s, alpha[1], beta[1], nullptr);
  } else {
    chromaHor<true>(cb, s, alpha[0], beta[0], nullptr);
    chromaHor<true>(cr, s, alpha[1], beta[1], nullptr);
  }
}

}  // namespace

// Fills both the single-plane and the pair entries for chroma. Running this after addDeblock16Avx2
// would replace the AVX2 kernels.
void addDeblock16Sse2(DspTables& t) {
  t.deblock16.lumaVer = &lumaVerSse2;
  t.deblock16.lumaHor = &lumaHorSse2;
  t.deblock16.lumaVerStrong = &lumaVerStrongSse2;
  t.deblock16.lumaHorStrong = &lumaHorStrongSse2;
  t.deblock16.chromaVer = &chromaVerSse2;
  t.deblock16.chromaHor = &chromaHorSse2;
  t.deblock16.chromaVerStrong = &chromaVerStrongSse2;
  t.deblock16.chromaHorStrong = &chromaHorStrongSse2;
  t.deblock16.chromaVerPair = &chromaPairSse2<true>;
  t.deblock16.chromaHorPair = &chromaPairSse2<false>;
  t.deblock16.chromaVerStrongPair = &chromaStrongPairSse2<true>;
  t.deblock16.chromaHorStrongPair = &chromaStrongPairSse2<false>;
}

#else

// Without SSE2 the table keeps the entries it came with.
void addDeblock16Sse2(DspTables&) {}

#endif

}  // namespace h264
