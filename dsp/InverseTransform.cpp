/*
 * Turns H.264 coefficients into residuals and adds them to the prediction already in the
 * destination, and also provides the forward transforms. Coefficients are first scaled by weight,
 * norm factor and a power of two, then go through a row pass and a column pass, and the result is
 * rounded by (x + 32) >> 6. DC coefficients transformed as a group take their own path: the DC
 * transforms scale them, and the later in-place 4x4 scaling must be told to leave them alone. The
 * SSE2 and scalar paths give the same bits, wrapping to 16 bits where no clipping is asked for.
 * InverseTransform wraps these free functions, and its clip setting selects the clipping variants.
 */
#include "dsp/InverseTransform.h"

#include <new>

#include "common/StdTables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace h264 {

namespace {

// Scales src into dst by LevelScale = w * normAdjust and 2^per / 2^bits with the standard's
// rounding. The shift is applied right first when it is negative, so no intermediate leaves 32
// bits for valid levels; results keep their low 16 bits.
template <int N, int kBits>
inline void scaleBlockPortable(int16_t* dst, const int16_t* src, const uint8_t* w, const uint8_t* na, int per) {
  // With kBits 4, level 3, weight 16 and norm 10 the product is 480: per 5 gives 480 << 1 = 960,
  // per 2 gives (480 + 2) >> 2 = 120. The unsigned cast keeps the left shift of a negative product
  // well defined.
  if (per >= kBits) {
    const int sh = per - kBits;
    for (int i = 0; i < N; ++i)
      dst[i] = static_cast<int16_t>(static_cast<uint32_t>(src[i] * (w[i] * na[i])) << sh);
  } else {
    // sh is at least 1 here, so the rounding term is a valid shift.
    const int sh = kBits - per;
    const int rnd = 1 << (sh - 1);
    for (int i = 0; i < N; ++i) dst[i] = static_cast<int16_t>((src[i] * (w[i] * na[i]) + rnd) >> sh);
  }
}

#if defined(__SSE2__)
// Eight coefficients per step. LevelScale is at most 255 * 36, so it fits a signed 16-bit lane
// and the 16x16-bit products are exact.
template <int N, int kBits>
inline void scaleBlockSse2(int16_t* dst, const int16_t* src, const uint8_t* w, const uint8_t* na, int per) {
  const __m128i zero = _mm_setzero_si128();
  if (per >= kBits) {
    // Only the low 16 bits of (c * LevelScale) << sh survive.
    const __m128i sh = _mm_cvtsi32_si128(per - kBits);
    // Each step loads its eight coefficients before storing to the same positions, so dst may
    // equal src. N must be a multiple of 8.
    for (int i = 0; i < N; i += 8) {
      const __m128i ls = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + i)), zero),
                                         _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(na + i)), zero));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_sll_epi16(_mm_mullo_epi16(c, ls), sh));
    }
    return;
  }
  const __m128i sh = _mm_cvtsi32_si128(kBits - per);
  const __m128i rnd = _mm_set1_epi32(1 << (kBits - per - 1));
  for (int i = 0; i < N; i += 8) {
    const __m128i ls = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + i)), zero),
                                       _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(na + i)), zero));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    // The low and high product halves are interleaved into full 32-bit products, since the
    // rounding and right shift need the upper bits too.
    const __m128i lo = _mm_mullo_epi16(c, ls), hi = _mm_mulhi_epi16(c, ls);
    __m128i p0 = _mm_sra_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), rnd), sh);
    __m128i p1 = _mm_sra_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), rnd), sh);
    // Keep the low 16 bits of each 32-bit result (the pack saturates otherwise).
    p0 = _mm_srai_epi32(_mm_slli_epi32(p0, 16), 16);
    p1 = _mm_srai_epi32(_mm_slli_epi32(p1, 16), 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(p0, p1));
  }
}
#endif

// Chooses the kernel at compile time; callers may rely on identical results from both.
template <int N, int kBits>
inline void scaleBlock(int16_t* dst, const int16_t* src, const uint8_t* w, const uint8_t* na, int per) {
#if defined(__SSE2__)
  scaleBlockSse2<N, kBits>(dst, src, w, na, per);
#else
  scaleBlockPortable<N, kBits>(dst, src, w, na, per);
#endif
}

// Limits a reconstructed sample to the 8-bit range, also when it is stored in 16 bits.
struct Clip8 {
  static inline int32_t apply(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
};
// Leaves the sum as it is; the store then keeps its low 16 bits.
struct NoClip {
  static inline int32_t apply(int32_t v) { return v; }
};

// 1-D inverse 4x4 butterfly.
inline void idct4(int32_t c0, int32_t c1, int32_t c2, int32_t c3, int32_t* o) {
  const int32_t e0 = c0 + c2, e1 = c0 - c2;
  // The halvings are arithmetic shifts that round down, so -3 becomes -2. Dividing by 2 would give
  // -1 and drift from the standard's exact result.
  const int32_t e2 = (c1 >> 1) - c3, e3 = c1 + (c3 >> 1);
  o[0] = e0 + e3;
  o[1] = e1 + e2;
  o[2] = e1 - e2;
  o[3] = e0 - e3;
}

// Two-pass inverse 4x4; out holds the unrounded second-pass values in raster order.
inline void idct4x4Core(const int16_t* c, int32_t* out) {
  // Rows must come before columns: the shifts in the first pass drop bits, so swapping the passes
  // can change the result. A lone DC of 64 yields 64 everywhere, which rounds to a residual of 1.
  int32_t t[16];
  for (int y = 0; y < 4; ++y) idct4(c[4 * y], c[4 * y + 1], c[4 * y + 2], c[4 * y + 3], t + 4 * y);
  for (int x = 0; x < 4; ++x) {
    int32_t o[4];
    idct4(t[x], t[4 + x], t[8 + x], t[12 + x], o);
    for (int y = 0; y < 4; ++y) out[4 * y + x] = o[y];
  }
}

// One-dimensional inverse 8-point transform. The even inputs form b0, b2, b4, b6 and the odd ones
// b1, b3, b5, b7; outputs k and 7 - k are the sum and difference of one such pair. A lone d[0] of
// 64 gives 64 in all eight outputs.
inline void idct8(const int32_t* d, int32_t* o) {
  const int32_t a0 = d[0] + d[4];
  const int32_t a4 = d[0] - d[4];
  const int32_t a2 = (d[2] >> 1) - d[6];
  const int32_t a6 = d[2] + (d[6] >> 1);
  const int32_t b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
  const int32_t a1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
  const int32_t a3 = d[1] + d[7] - d[3] - (d[3] >> 1);
  const int32_t a5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
  const int32_t a7 = d[3] + d[5] + d[1] + (d[1] >> 1);
  const int32_t b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2);
  const int32_t b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
  o[0] = b0 + b7;
  o[1] = b2 + b5;
  o[2] = b4 + b3;
  o[3] = b6 + b1;
  o[4] = b6 - b1;
  o[5] = b4 - b3;
  o[6] = b2 - b5;
  o[7] = b0 - b7;
}

// Same row-then-column order as the 4x4 core, with inputs widened to 32 bits first. The values
// written are still unrounded; the caller applies the final shift by 6.
inline void idct8x8Core(const int16_t* c, int32_t* out) {
  int32_t t[64];
  for (int y = 0; y < 8; ++y) {
    int32_t d[8];
    for (int x = 0; x < 8; ++x) d[x] = c[8 * y + x];
    idct8(d, t + 8 * y);
  }
  for (int x = 0; x < 8; ++x) {
    int32_t d[8], o[8];
    for (int y = 0; y < 8; ++y) d[y] = t[8 * y + x];
    idct8(d, o);
    for (int y = 0; y < 8; ++y) out[8 * y + x] = o[y];
  }
}

// Rounds the residual, adds it to the prediction in dst, and clips before narrowing. With dst 250
// and r 640 the residual is (640 + 32) >> 6 = 10, so Clip8 stores 255 and NoClip 260. A uint8_t
// destination needs Clip8, or 260 would wrap to 4.
template <int N, typename Clip, typename Pel>
inline void addResidual(Pel* dst, int stride, const int32_t* r) {
  for (int y = 0; y < N; ++y, dst += stride)
    for (int x = 0; x < N; ++x)
      dst[x] = static_cast<Pel>(Clip::apply(dst[x] + ((r[N * y + x] + 32) >> 6)));
}

// One-dimensional forward transform with rows (1 1 1 1), (2 1 -1 -2), (1 -1 -1 1) and (1 -2 2 -1).
// The gain is not normalised: four samples of 5 give 20, 0, 0, 0.
inline void fdct4(int32_t s0, int32_t s1, int32_t s2, int32_t s3, int32_t* o) {
  const int32_t a0 = s0 + s3, a1 = s1 + s2, a2 = s1 - s2, a3 = s0 - s3;
  o[0] = a0 + a1;
  o[1] = 2 * a3 + a2;
  o[2] = a0 - a1;
  o[3] = a3 - 2 * a2;
}

// Forward 8-point counterpart: sums of mirrored samples feed the even outputs, their differences
// the odd ones. Eight samples of 1 give o[0] = 8 and zeros elsewhere.
inline void fdct8(const int32_t* s, int32_t* o) {
  const int32_t a0 = s[0] + s[7], a1 = s[1] + s[6], a2 = s[2] + s[5], a3 = s[3] + s[4];
  const int32_t b0 = a0 + a3, b1 = a1 + a2, b2 = a0 - a3, b3 = a1 - a2;
  const int32_t a4 = s[0] - s[7], a5 = s[1] - s[6], a6 = s[2] - s[5], a7 = s[3] - s[4];
  const int32_t b4 = a5 + a6 + ((a4 >> 1) + a4);
  const int32_t b5 = a4 - a7 - ((a6 >> 1) + a6);
  const int32_t b6 = a4 + a7 - ((a5 >> 1) + a5);
  const int32_t b7 = a5 - a6 + ((a7 >> 1) + a7);
  o[0] = b0 + b1;
  o[2] = b2 + (b3 >> 1);
  o[4] = b0 - b1;
  o[6] = (b2 >> 1) - b3;
  o[1] = b4 + (b7 >> 2);
  o[3] = b5 + (b6 >> 2);
  o[5] = b6 - (b5 >> 2);
  o[7] = (b4 >> 2) - b7;
}

// f * LevelScale scaled by 2^per / 2^bits with rounding below 2^bits (clauses for the DC transforms).
inline int16_t scaleDc(int32_t f, int levelScale, int per, int bits) {
  // The product needs 64 bits: a sum of sixteen 16-bit values times a LevelScale of up to 255 * 36
  // can pass 32 bits. With f 3, LevelScale 160 and bits 6, per 0 gives (480 + 32) >> 6 = 8 and per
  // 7 gives 960.
  const int64_t p = static_cast<int64_t>(f) * levelScale;
  if (per >= bits) return static_cast<int16_t>(p * (int64_t(1) << (per - bits)));
  const int sh = bits - per;
  return static_cast<int16_t>((p + (int64_t(1) << (sh - 1))) >> sh);
}

// Stands in for a null weight table. One array serves both sizes, as the 4x4 scaling reads just
// the first 16 entries; there the 16 cancels the 2^4 divisor, leaving level * norm * 2^per.
const uint8_t kFlat16[64] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                             16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                             16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                             16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};

}  // namespace

// qp.rem picks the norm row and qp.per the power of two. Weights, norms and coefficients are
// paired by index, so a weight table must use the coefficients' order. All 16 entries are scaled,
// the DC included.
void scaleCoeffs4x4(int16_t* dst, const int16_t* src, const uint8_t* weights, QpScale qp) {
  scaleBlock<16, 4>(dst, src, weights ? weights : kFlat16, kNormAdjust4x4[qp.rem], qp.per);
}

void scaleCoeffs8x8(int16_t* dst, const int16_t* src, const uint8_t* weights, QpScale qp) {
  scaleBlock<64, 6>(dst, src, weights ? weights : kFlat16, kNormAdjust8x8[qp.rem], qp.per);
}

// In-place form. A non-zero start keeps c[0], for a DC that a DC transform has already scaled;
// scaling it again would corrupt it. start is just a switch: 2 protects no more than 1 does.
void scaleCoeffs4x4(int16_t* c, const uint8_t* weights, int start, QpScale qp) {
  const int16_t dc = c[0];
  scaleCoeffs4x4(c, c, weights, qp);
  if (start) c[0] = dc;
}

void scaleCoeffs8x8(int16_t* c, const uint8_t* weights, QpScale qp) { scaleCoeffs8x8(c, c, weights, qp); }

// Always runs the scalar kernel, even in SSE2 builds, with the same result as scaleCoeffs4x4.
void scaleCoeffs4x4Portable(int16_t* dst, const int16_t* src, const uint8_t* weights, QpScale qp) {
  scaleBlockPortable<16, 4>(dst, src, weights ? weights : kFlat16, kNormAdjust4x4[qp.rem], qp.per);
}

void scaleCoeffs8x8Portable(int16_t* dst, const int16_t* src, const uint8_t* weights, QpScale qp) {
  scaleBlockPortable<64, 6>(dst, src, weights ? weights : kFlat16, kNormAdjust8x8[qp.rem], qp.per);
}

// Computes the levelScale argument the DC transforms take, from the first weight and norm entries.
// Null weights count as 16, so a norm of 10 gives 160.
int dcLevelScale(const uint8_t* weights, QpScale qp) {
  return (weights ? weights[0] : 16) * kNormAdjust4x4[qp.rem][0];
}

#if defined(__SSE2__)
namespace {

// Doubles each 16-bit lane into a 32-bit one and shifts right arithmetically, which sign-extends
// it using SSE2 alone.
inline __m128i widenLo(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
inline __m128i widenHi(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

// Transposes a 4x4 matrix of 32-bit lanes in place, so one lane-wise butterfly can serve both
// passes.
inline void transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);
  const __m128i t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t2);
  b = _mm_unpackhi_epi64(t0, t2);
  c = _mm_unpacklo_epi64(t1, t3);
  d = _mm_unpackhi_epi64(t1, t3);
}

// The butterfly of idct4 on four lanes at once, in 32 bits as the scalar form.
inline void idct4x4Lanes(__m128i& c0, __m128i& c1, __m128i& c2, __m128i& c3) {
  const __m128i e0 = _mm_add_epi32(c0, c2), e1 = _mm_sub_epi32(c0, c2);
  const __m128i e2 = _mm_sub_epi32(_mm_srai_epi32(c1, 1), c3), e3 = _mm_add_epi32(c1, _mm_srai_epi32(c3, 1));
  c0 = _mm_add_epi32(e0, e3);
  c1 = _mm_add_epi32(e1, e2);
  c2 = _mm_sub_epi32(e1, e2);
  c3 = _mm_sub_epi32(e0, e3);
}

// The low 16 bits of each 32-bit lane of a and b, in order (the pack alone would saturate).
inline __m128i narrowWrap(__m128i a, __m128i b) {
  // Shifting up and back sign-extends the low half, so the pack finds values in range: 40000
  // becomes -25536, as a scalar cast gives, instead of saturating to 32767.
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}

}  // namespace

// The scalar form's 32-bit arithmetic four lanes at a time; the sum with the destination wraps
// in 16 bits as the scalar store does.
void idct4x4Add(int16_t* dst, int stride, const int16_t* c) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8));
  // Rows, turned into columns: lane y of v[x] is coefficient (y, x).
  __m128i v0 = widenLo(lo), v1 = widenHi(lo), v2 = widenLo(hi), v3 = widenHi(hi);
  transpose4(v0, v1, v2, v3);
  idct4x4Lanes(v0, v1, v2, v3);  // the row pass: lane y of v[x] is t[4 y + x]
  transpose4(v0, v1, v2, v3);    // lane x of v[y] is t[4 y + x]
  idct4x4Lanes(v0, v1, v2, v3);  // the column pass: lane x of v[y] is out[4 y + x]
  const __m128i rnd = _mm_set1_epi32(32);
  const __m128i r01 = narrowWrap(_mm_srai_epi32(_mm_add_epi32(v0, rnd), 6), _mm_srai_epi32(_mm_add_epi32(v1, rnd), 6));
  const __m128i r23 = narrowWrap(_mm_srai_epi32(_mm_add_epi32(v2, rnd), 6), _mm_srai_epi32(_mm_add_epi32(v3, rnd), 6));
  // The byte shifts bring rows 1 and 3 into the low half, where the 64-bit load and store below
  // work. Just four samples per row are touched.
  const __m128i rows[4] = {r01, _mm_srli_si128(r01, 8), r23, _mm_srli_si128(r23, 8)};
  for (int y = 0; y < 4; ++y) {
    __m128i* p = reinterpret_cast<__m128i*>(dst + y * stride);
    _mm_storel_epi64(p, _mm_add_epi16(_mm_loadl_epi64(p), rows[y]));
  }
}
#else
void idct4x4Add(int16_t* dst, int stride, const int16_t* c) {
  int32_t r[16];
  idct4x4Core(c, r);
  addResidual<4, NoClip>(dst, stride, r);
}
#endif
void idct4x4AddClip(int16_t* dst, int stride, const int16_t* c) {
  int32_t r[16];
  idct4x4Core(c, r);
  addResidual<4, Clip8>(dst, stride, r);
}
void idct4x4AddClip(uint8_t* dst, int stride, const int16_t* c) {
  int32_t r[16];
  idct4x4Core(c, r);
  addResidual<4, Clip8>(dst, stride, r);
}
void idct8x8Add(int16_t* dst, int stride, const int16_t* c) {
  int32_t r[64];
  idct8x8Core(c, r);
  addResidual<8, NoClip>(dst, stride, r);
}
void idct8x8AddClip(int16_t* dst, int stride, const int16_t* c) {
  int32_t r[64];
  idct8x8Core(c, r);
  addResidual<8, Clip8>(dst, stride, r);
}
void idct8x8AddClip(uint8_t* dst, int stride, const int16_t* c) {
  int32_t r[64];
  idct8x8Core(c, r);
  addResidual<8, Clip8>(dst, stride, r);
}

// Writes the rounded residual itself: whatever dst held is overwritten and nothing is clipped.
void idct4x4Replace(int16_t* dst, int stride, const int16_t* c) {
  int32_t r[16];
  idct4x4Core(c, r);
  for (int y = 0; y < 4; ++y, dst += stride)
    for (int x = 0; x < 4; ++x) dst[x] = static_cast<int16_t>((r[4 * y + x] + 32) >> 6);
}

void fdct4x4(const int16_t* src, int stride, int16_t* c) {
  int32_t t[16];
  for (int y = 0; y < 4; ++y) {
    const int16_t* s = src + y * stride;
    fdct4(s[0], s[1], s[2], s[3], t + 4 * y);
  }
  for (int x = 0; x < 4; ++x) {
    int32_t o[4];
    fdct4(t[x], t[4 + x], t[8 + x], t[12 + x], o);
    for (int y = 0; y < 4; ++y) c[4 * y + x] = static_cast<int16_t>(o[y]);
  }
}

// The DC gain is 64: a flat residual of 255 gives 16320, which still fits 16 bits.
void fdct8x8(const int16_t* src, int stride, int16_t* c) {
  int32_t t[64];
  for (int y = 0; y < 8; ++y) {
    int32_t s[8];
    for (int x = 0; x < 8; ++x) s[x] = src[y * stride + x];
    fdct8(s, t + 8 * y);
  }
  for (int x = 0; x < 8; ++x) {
    int32_t s[8], o[8];
    for (int y = 0; y < 8; ++y) s[y] = t[8 * y + x];
    fdct8(s, o);
    for (int y = 0; y < 8; ++y) c[8 * y + x] = static_cast<int16_t>(o[y]);
  }
}

// A failed allocation leaves out null and returns ErrFailed instead of throwing; an object held
// before is released either way.
Result InverseTransform::create(std::unique_ptr<InverseTransform>& out) {
  out.reset(new (std::nothrow) InverseTransform());
  return out ? ErrOk : ErrFailed;
}

Result InverseTransform::invTransform4x4(int16_t* dst, int stride, const int16_t* coeffs) const {
  if (m_bClipOutput)
    idct4x4AddClip(dst, stride, coeffs);
  else
    idct4x4Add(dst, stride, coeffs);
  return ErrOk;
}

// Covers an 8x8 area. The four blocks' coefficients follow each other, 16 apiece, in the order
// top-left, top-right, bottom-left, bottom-right.
Result InverseTransform::invTransform4x4Quad(int16_t* dst, int stride, const int16_t* coeffs) const {
  invTransform4x4(dst, stride, coeffs);
  invTransform4x4(dst + 4, stride, coeffs + 16);
  invTransform4x4(dst + 4 * stride, stride, coeffs + 32);
  invTransform4x4(dst + 4 * stride + 4, stride, coeffs + 48);
  return ErrOk;
}

Result InverseTransform::invTransform8x8(int16_t* dst, int stride, const int16_t* coeffs) const {
  if (m_bClipOutput)
    idct8x8AddClip(dst, stride, coeffs);
  else
    idct8x8Add(dst, stride, coeffs);
  return ErrOk;
}

// Inverse 4x4 Hadamard of the luma DCs, in place and in raster order. The first pass goes to t, so
// the second can overwrite dc while it scales. A lone dc[0] of 4 with levelScale 160 and per 0
// spreads as 4 to every position, and each becomes (640 + 32) >> 6 = 10.
Result InverseTransform::invTransformLumaDc(int16_t* dc, QpScale qp, int levelScale) {
  int32_t t[16];
  for (int y = 0; y < 4; ++y) {
    const int32_t c0 = dc[4 * y], c1 = dc[4 * y + 1], c2 = dc[4 * y + 2], c3 = dc[4 * y + 3];
    const int32_t s01 = c0 + c1, d01 = c0 - c1, s23 = c2 + c3, d23 = c2 - c3;
    t[4 * y] = s01 + s23;
    t[4 * y + 1] = s01 - s23;
    t[4 * y + 2] = d01 - d23;
    t[4 * y + 3] = d01 + d23;
  }
  for (int x = 0; x < 4; ++x) {
    const int32_t c0 = t[x], c1 = t[4 + x], c2 = t[8 + x], c3 = t[12 + x];
    const int32_t s01 = c0 + c1, d01 = c0 - c1, s23 = c2 + c3, d23 = c2 - c3;
    dc[x] = scaleDc(s01 + s23, levelScale, qp.per, 6);
    dc[4 + x] = scaleDc(s01 - s23, levelScale, qp.per, 6);
    dc[8 + x] = scaleDc(d01 - d23, levelScale, qp.per, 6);
    dc[12 + x] = scaleDc(d01 + d23, levelScale, qp.per, 6);
  }
  return ErrOk;
}

// 2x2 counterpart for one chroma component. Unlike the luma version it adds no rounding term, so
// the final shift rounds down. A lone dc[0] of 3 with levelScale 160 and per 0 gives 480 >> 5 = 15
// in all four entries.
Result InverseTransform::invTransformChromaDc(int16_t* dc, QpScale qp, int levelScale) {
  const int32_t c0 = dc[0], c1 = dc[1], c2 = dc[2], c3 = dc[3];
  const int32_t f0 = c0 + c1 + c2 + c3, f1 = c0 - c1 + c2 - c3;
  const int32_t f2 = c0 + c1 - c2 - c3, f3 = c0 - c1 - c2 + c3;
  // dcC = ((f * LevelScale) << per) >> 5.
  const int32_t fs[4] = {f0, f1, f2, f3};
  for (int i = 0; i < 4; ++i) {
    const int64_t p = (static_cast<int64_t>(fs[i]) * levelScale) * (int64_t(1) << qp.per);
    dc[i] = static_cast<int16_t>(p >> 5);
  }
  return ErrOk;
}

Result InverseTransform::fwdTransform4x4(const int16_t* src, int stride, int16_t* coeffs) {
  fdct4x4(src, stride, coeffs);
  return ErrOk;
}

Result InverseTransform::invTransform4x4Replace(int16_t* dst, int stride, const int16_t* coeffs) {
  idct4x4Replace(dst, stride, coeffs);
  return ErrOk;
}

Result InverseTransform::fwdTransform8x8(const int16_t* src, int stride, int16_t* coeffs) {
  fdct8x8(src, stride, coeffs);
  return ErrOk;
}

// Transforms an 8x8 chroma block as four 4x4 blocks, then combines their DCs at 0, 16, 32 and 48
// with a 2x2 Hadamard. That step must come last because it reads the finished DCs. A flat residual
// of 1 gives four DCs of 16, hence coeffs[0] = 64 and zeros in the other three.
Result InverseTransform::fwdTransformChroma(const int16_t* src, int stride, int16_t* coeffs) {
  for (int b = 0; b < 4; ++b) fdct4x4(src + 4 * (b & 1) + 4 * stride * (b >> 1), stride, coeffs + 16 * b);
  const int32_t c0 = coeffs[0], c1 = coeffs[16], c2 = coeffs[32], c3 = coeffs[48];
  coeffs[0] = static_cast<int16_t>(c0 + c1 + c2 + c3);
  coeffs[16] = static_cast<int16_t>(c0 - c1 + c2 - c3);
  coeffs[32] = static_cast<int16_t>(c0 + c1 - c2 - c3);
  coeffs[48] = static_cast<int16_t>(c0 - c1 - c2 + c3);
  return ErrOk;
}

// Undoes the DC Hadamard with a rounded halving, then writes the four residual blocks over dst.
// The DCs in coeffs are overwritten, so the array cannot be passed in again. A lone coeffs[0] of
// 64 makes every DC (64 + 1) >> 1 = 32, and each sample (32 + 32) >> 6 = 1.
Result InverseTransform::invTransformChroma(int16_t* dst, int stride, int16_t* coeffs) {
  const int32_t c0 = coeffs[0], c1 = coeffs[16], c2 = coeffs[32], c3 = coeffs[48];
  coeffs[0] = static_cast<int16_t>((c0 + c1 + c2 + c3 + 1) >> 1);
  coeffs[16] = static_cast<int16_t>((c0 - c1 + c2 - c3 + 1) >> 1);
  coeffs[32] = static_cast<int16_t>((c0 + c1 - c2 - c3 + 1) >> 1);
  coeffs[48] = static_cast<int16_t>((c0 - c1 - c2 + c3 + 1) >> 1);
  for (int b = 0; b < 4; ++b) idct4x4Replace(dst + 4 * (b & 1) + 4 * stride * (b >> 1), stride, coeffs + 16 * b);
  return ErrOk;
}

}  // namespace h264
