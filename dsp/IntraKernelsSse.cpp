#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "dsp/DspDispatch.h"
#include "dsp/IntraPredictor.h"

// 64-bit lane moves need x86-64.
#if defined(__SSE2__) && defined(__x86_64__)
#define RV_HAVE_SSE2_INTRA 1
#include <emmintrin.h>
#endif

namespace h264 {

#if defined(RV_HAVE_SSE2_INTRA)

namespace {

inline __m128i loadu(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void storeu(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

inline void copy8(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 8); }
inline void copy4(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 4); }
inline void fill8(uint8_t* d, uint32_t v) {
  const uint64_t x = v * 0x0101010101010101ull;
  std::memcpy(d, &x, 8);
}
inline void fill4(uint8_t* d, uint32_t v) {
  const uint32_t x = v * 0x01010101u;
  std::memcpy(d, &x, 4);
}

// (a + 2b + c + 2) >> 2 on bytes: avg(a, c) rounded down, then averaged with b rounded up, which
// is exactly the 1-2-1 filter.
inline __m128i f3(__m128i a, __m128i b, __m128i c) {
  const __m128i ac = _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1)));
  return _mm_avg_epu8(ac, b);
}

inline uint32_t dcOf(uint8_t flags, uint32_t sT, uint32_t sL, int lg) {
  const bool left = !(flags & kIntraLeftNA), above = !(flags & kIntraAboveNA);
  if (left && above) return (sT + sL + (1u << lg)) >> (lg + 1);
  if (left) return (sL + (1u << (lg - 1))) >> lg;
  if (above) return (sT + (1u << (lg - 1))) >> lg;
  return 128;
}

// Bytes S..S + 15 of the 32-byte line lo:hi.
template <int S>
inline __m128i cat(__m128i lo, __m128i hi) {
  if constexpr (S == 0)
    return lo;
  else
    return _mm_or_si128(_mm_srli_si128(lo, S), _mm_slli_si128(hi, 16 - S));
}

// v shifted down one byte with its last byte repeated.
inline __m128i nextRep(__m128i v) {
  return _mm_or_si128(_mm_srli_si128(v, 1),
                      _mm_and_si128(v, _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1)));
}

template <typename F, int... Y>
inline void forRows(F&& f, std::integer_sequence<int, Y...>) {
  (f(std::integral_constant<int, Y>{}), ...);
}
template <int N, typename F>
inline void forRows(F&& f) {
  forRows(f, std::make_integer_sequence<int, N>{});
}

// ---- 8x8 ----

// Filtered edge of an 8x8 block as one 32-byte line lo:hi: e[0..7] = left p'[-1, 7..0] (bottom
// up), e[8] = the corner, e[9..24] = top p'[0..15, -1]; the bytes beyond are filler. Every
// directional mode reads runs of this line.
struct Edge8 {
  __m128i lo, hi;
};

inline Edge8 filterEdge8(const uint8_t* p, int stride, uint8_t flags, bool aboveRightInRow0) {
  const uint8_t* top = p - stride;
  uint64_t left = 0;
  for (int y = 0; y < 8; ++y) left |= static_cast<uint64_t>(p[y * stride - 1]) << (8 * (7 - y));
  uint64_t right;
  if (flags & kIntraAboveRightNA) {
    right = top[7] * 0x0101010101010101ull;
  } else {
    uint32_t a, b;
    std::memcpy(&a, top + 8, 4);
    std::memcpy(&b, aboveRightInRow0 ? p + 8 : top + 12, 4);
    right = a | (static_cast<uint64_t>(b) << 32);
  }
  // The unfiltered line u[k + 1] under e[k], with both ends repeated (the 3-1 weights there).
  const __m128i ulo = _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(left)), load8(top - 1));
  const __m128i uhi = _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>((right << 8) | top[7])),
                                         _mm_set1_epi8(static_cast<char>(right >> 56)));
  const __m128i prevLo = _mm_or_si128(_mm_slli_si128(ulo, 1), _mm_and_si128(ulo, _mm_cvtsi32_si128(0xff)));
  Edge8 ed{f3(prevLo, ulo, cat<1>(ulo, uhi)), f3(cat<15>(ulo, uhi), uhi, nextRep(uhi))};
  if (flags & 7) {
    // Missing neighbours change the three values around the corner.
    const bool left = !(flags & kIntraLeftNA), above = !(flags & kIntraAboveNA);
    const uint32_t l0 = p[-1], l1 = p[stride - 1], pc = top[-1], t0 = top[0], t1 = top[1];
    alignas(16) uint8_t e[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(e), ed.lo);
    if (flags & kIntraAboveLeftNA) {
      e[7] = static_cast<uint8_t>((3 * l0 + l1 + 2) >> 2);
      e[9] = static_cast<uint8_t>((3 * t0 + t1 + 2) >> 2);
    }
    if (!above || !left)
      e[8] = static_cast<uint8_t>(above ? (3 * pc + t0 + 2) >> 2 : left ? (3 * pc + l0 + 2) >> 2 : pc);
    ed.lo = _mm_load_si128(reinterpret_cast<const __m128i*>(e));
  }
  return ed;
}

template <int M>
void pred8x8(uint8_t* p, int stride, uint8_t flags, bool aboveRightInRow0) {
  const Edge8 ed = filterEdge8(p, stride, flags, aboveRightInRow0);
  const __m128i el = ed.lo, eh = ed.hi;
  // a'[k] = (e[k] + e[k + 1] + 1) >> 1 and b'[k] = the 1-2-1 filter of e[k..k + 2].
  const __m128i e1 = cat<1>(el, eh), e2 = cat<2>(el, eh);
  const __m128i al = _mm_avg_epu8(el, e1), bl = f3(el, e1, e2);
  if constexpr (M == 0) {
    const __m128i row = cat<9>(el, eh);
    for (int y = 0; y < 8; ++y) store8(p + y * stride, row);
  } else if constexpr (M == 1) {
    const uint64_t l = static_cast<uint64_t>(_mm_cvtsi128_si64(el));
    for (int y = 0; y < 8; ++y) fill8(p + y * stride, static_cast<uint32_t>((l >> (8 * (7 - y))) & 255));
  } else if constexpr (M == 2) {
    const __m128i z = _mm_setzero_si128();
    const uint32_t sL = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_sad_epu8(el, z)));
    const uint32_t sT =
        static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_sad_epu8(_mm_unpacklo_epi64(cat<9>(el, eh), z), z)));
    const uint32_t dc = dcOf(flags, sT, sL, 3);
    for (int y = 0; y < 8; ++y) fill8(p + y * stride, dc);
  } else if constexpr (M == 3) {
    // Down-left: the top filtered again (its last value repeated), row y from x = y on.
    const __m128i t = cat<9>(el, eh), t1 = nextRep(t), t2 = nextRep(t1);
    const __m128i d = f3(t, t1, t2);
    forRows<8>([&](auto y) { store8(p + y * stride, _mm_srli_si128(d, decltype(y)::value)); });
  } else if constexpr (M == 4) {
    // Down-right: every diagonal is one value of the line filtered again, row y from 7 - y on.
    forRows<8>([&](auto y) { store8(p + y * stride, _mm_srli_si128(bl, 7 - decltype(y)::value)); });
  } else if constexpr (M == 5) {
    // Vertical-right: even rows from the averages of the top, odd rows from the 1-2-1 values,
    // each pair of rows one sample further right with the next left value shifted in.
    const __m128i m3 = _mm_cvtsi32_si128(0xffffff), lowBytes = _mm_set1_epi16(0xff), z = _mm_setzero_si128();
    const __m128i evenB = _mm_packus_epi16(_mm_and_si128(bl, lowBytes), z);  // b'0, b'2, ..
    const __m128i oddB = _mm_packus_epi16(_mm_srli_epi16(bl, 8), z);         // b'1, b'3, ..
    const __m128i w0 =
        _mm_or_si128(_mm_and_si128(_mm_srli_si128(evenB, 1), m3), _mm_slli_si128(_mm_srli_si128(al, 8), 3));
    const __m128i w1 = _mm_or_si128(_mm_and_si128(oddB, m3), _mm_slli_si128(_mm_srli_si128(bl, 7), 3));
    forRows<4>([&](auto m) {
      constexpr int k = decltype(m)::value;
      store8(p + 2 * k * stride, _mm_srli_si128(w0, 3 - k));
      store8(p + (2 * k + 1) * stride, _mm_srli_si128(w1, 3 - k));
    });
  } else if constexpr (M == 6) {
    // Horizontal-down: averages and 1-2-1 values of the left interleaved, then the top's.
    const __m128i jl = _mm_unpacklo_epi8(al, bl), jh = _mm_srli_si128(bl, 8);
    forRows<8>([&](auto y) { store8(p + y * stride, cat<14 - 2 * decltype(y)::value>(jl, jh)); });
  } else if constexpr (M == 7) {
    // Vertical-left: averages and 1-2-1 values of the top, shifting every two rows.
    const __m128i ah = _mm_avg_epu8(eh, _mm_srli_si128(eh, 1));
    const __m128i bh = f3(eh, _mm_srli_si128(eh, 1), _mm_srli_si128(eh, 2));
    forRows<4>([&](auto m) {
      constexpr int k = decltype(m)::value;
      store8(p + 2 * k * stride, cat<9 + k>(al, ah));
      store8(p + (2 * k + 1) * stride, cat<9 + k>(bl, bh));
    });
  } else {
    // Horizontal-up: the left top down (last value repeated), averages and 1-2-1 values
    // interleaved.
    const uint64_t fwd = __builtin_bswap64(static_cast<uint64_t>(_mm_cvtsi128_si64(el)));
    const __m128i l =
        _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(fwd)), _mm_set1_epi8(static_cast<char>(fwd >> 56)));
    const __m128i l1 = nextRep(l), l2 = nextRep(l1);
    const __m128i a = _mm_avg_epu8(l, l1), b = f3(l, l1, l2);
    const __m128i kl = _mm_unpacklo_epi8(a, b), kh = _mm_unpackhi_epi8(a, b);
    forRows<8>([&](auto y) { store8(p + y * stride, cat<2 * decltype(y)::value>(kl, kh)); });
  }
}

// ---- 4x4 ----

void pred4x4V(uint8_t* p, int stride, uint8_t) {
  const uint8_t* top = p - stride;
  for (int y = 0; y < 4; ++y) copy4(p + y * stride, top);
}

void pred4x4H(uint8_t* p, int stride, uint8_t) {
  for (int y = 0; y < 4; ++y) fill4(p + y * stride, p[y * stride - 1]);
}

void pred4x4Dc(uint8_t* p, int stride, uint8_t flags) {
  const uint8_t* top = p - stride;
  const uint32_t sT = top[0] + top[1] + top[2] + top[3];
  const uint32_t sL = p[-1] + p[stride - 1] + p[2 * stride - 1] + p[3 * stride - 1];
  const uint32_t dc = dcOf(flags, sT, sL, 2);
  for (int y = 0; y < 4; ++y) fill4(p + y * stride, dc);
}

inline void put4(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint32_t low4(__m128i v) { return static_cast<uint32_t>(_mm_cvtsi128_si32(v)); }

// p[0..7, -1], the above-right replaced by p[3, -1] when bit 3 of flags is set.
inline uint64_t top4x4(const uint8_t* top, uint8_t flags) {
  uint32_t lo, hi;
  std::memcpy(&lo, top, 4);
  if (flags & kIntraAboveRightNA)
    hi = top[3] * 0x01010101u;
  else
    std::memcpy(&hi, top + 4, 4);
  return lo | (static_cast<uint64_t>(hi) << 32);
}

// A run of 8 samples with its last one repeated over the upper 8 bytes.
inline __m128i padded(uint64_t v) {
  return _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(v)), _mm_set1_epi8(static_cast<char>(v >> 56)));
}

template <int M>
void pred4x4(uint8_t* p, int stride, uint8_t flags) {
  const uint8_t* top = p - stride;
  if constexpr (M == 3 || M == 7) {
    const __m128i t = padded(top4x4(top, flags)), t1 = nextRep(t), t2 = nextRep(t1);
    if constexpr (M == 3) {
      // Down-left, the last sample (T6 + 3 T7 + 2) >> 2 from the repeated T7.
      const __m128i d = f3(t, t1, t2);
      put4(p, low4(d));
      put4(p + stride, low4(_mm_srli_si128(d, 1)));
      put4(p + 2 * stride, low4(_mm_srli_si128(d, 2)));
      put4(p + 3 * stride, low4(_mm_srli_si128(d, 3)));
    } else {
      const __m128i a = _mm_avg_epu8(t, t1), b = f3(t, t1, t2);
      put4(p, low4(a));
      put4(p + stride, low4(b));
      put4(p + 2 * stride, low4(_mm_srli_si128(a, 1)));
      put4(p + 3 * stride, low4(_mm_srli_si128(b, 1)));
    }
  } else if constexpr (M == 8) {
    // Horizontal-up over the left column top down, its last sample repeated.
    const uint64_t l = p[-1] | (p[stride - 1] << 8) | (p[2 * stride - 1] << 16) |
                       (static_cast<uint64_t>(p[3 * stride - 1]) * 0x0101010101000000ull);
    const __m128i v = _mm_cvtsi64_si128(static_cast<long long>(l)), v1 = _mm_srli_si128(v, 1),
                  v2 = _mm_srli_si128(v, 2);
    const __m128i k = _mm_unpacklo_epi8(_mm_avg_epu8(v, v1), f3(v, v1, v2));
    put4(p, low4(k));
    put4(p + stride, low4(_mm_srli_si128(k, 2)));
    put4(p + 2 * stride, low4(_mm_srli_si128(k, 4)));
    put4(p + 3 * stride, low4(_mm_srli_si128(k, 6)));
  } else {
    // The edge as one line e[0..3] = left bottom up, e[4] = corner, e[5..12] = top; a'[k] and b'[k]
    // are the averages and 1-2-1 values of e[k..].
    const uint64_t t = top4x4(top, flags);
    const uint64_t left = (static_cast<uint32_t>(p[3 * stride - 1])) | (p[2 * stride - 1] << 8) |
                          (p[stride - 1] << 16) | (static_cast<uint32_t>(p[-1]) << 24);
    const __m128i e = _mm_unpacklo_epi64(
        _mm_cvtsi64_si128(static_cast<long long>(left | (static_cast<uint64_t>(top[-1]) << 32) | (t << 40))),
        _mm_cvtsi64_si128(static_cast<long long>(t >> 24)));
    const __m128i e1 = _mm_srli_si128(e, 1), e2 = _mm_srli_si128(e, 2);
    const __m128i bv = f3(e, e1, e2);
    if constexpr (M == 4) {
      put4(p, low4(_mm_srli_si128(bv, 3)));
      put4(p + stride, low4(_mm_srli_si128(bv, 2)));
      put4(p + 2 * stride, low4(_mm_srli_si128(bv, 1)));
      put4(p + 3 * stride, low4(bv));
    } else if constexpr (M == 5) {
      const uint64_t a = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_avg_epu8(e, e1)));
      const uint64_t b = static_cast<uint64_t>(_mm_cvtsi128_si64(bv));
      put4(p, static_cast<uint32_t>(a >> 32));
      put4(p + stride, static_cast<uint32_t>(b >> 24));
      put4(p + 2 * stride, static_cast<uint32_t>(((a >> 24) & 0xffffff00u) | ((b >> 16) & 0xff)));
      put4(p + 3 * stride, static_cast<uint32_t>(((b >> 16) & 0xffffff00u) | ((b >> 8) & 0xff)));
    } else {  // 6
      const __m128i j = _mm_unpacklo_epi8(_mm_avg_epu8(e, e1), bv);
      const __m128i jj =
          _mm_or_si128(_mm_and_si128(j, _mm_set_epi32(0, 0, -1, -1)), _mm_slli_si128(_mm_srli_si128(bv, 4), 8));
      put4(p, low4(_mm_srli_si128(jj, 6)));
      put4(p + stride, low4(_mm_srli_si128(jj, 4)));
      put4(p + 2 * stride, low4(_mm_srli_si128(jj, 2)));
      put4(p + 3 * stride, low4(jj));
    }
  }
}

// ---- 16x16 ----

void pred16x16V(uint8_t* p, int stride, uint8_t) {
  const __m128i row = loadu(p - stride);
  for (int y = 0; y < 16; ++y) storeu(p + y * stride, row);
}

void pred16x16H(uint8_t* p, int stride, uint8_t) {
  for (int y = 0; y < 16; ++y) storeu(p + y * stride, _mm_set1_epi8(static_cast<char>(p[y * stride - 1])));
}

void pred16x16Dc(uint8_t* p, int stride, uint8_t flags) {
  const __m128i s = _mm_sad_epu8(loadu(p - stride), _mm_setzero_si128());
  const uint32_t sT = static_cast<uint32_t>(_mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4));
  uint32_t sL = 0;
  for (int y = 0; y < 16; ++y) sL += p[y * stride - 1];
  const __m128i row = _mm_set1_epi8(static_cast<char>(dcOf(flags, sT, sL, 4)));
  for (int y = 0; y < 16; ++y) storeu(p + y * stride, row);
}

// Plane prediction of an n x n block (n = 16 or 8). For 8-bit references |b|, |c| stay below 1356
// and a below 8161, so a + b(x - h + 1) + c(y - h + 1) + 16 lies inside -11000..19700 for every
// sample: 16-bit lanes are exact, and packus clips to 0..255.
template <int N>
void planeN(uint8_t* p, int stride, int mul) {
  constexpr int h = N / 2;
  const uint8_t* top = p - stride;
  int32_t H = 0, V = 0;
  for (int i = 0; i < h; ++i) {
    H += (i + 1) * (top[h + i] - top[h - 2 - i]);
    V += (i + 1) * (p[(h + i) * stride - 1] - p[(h - 2 - i) * stride - 1]);
  }
  const int32_t b = (mul * H + 32) >> 6, c = (mul * V + 32) >> 6;
  const int32_t a = 16 * (p[(N - 1) * stride - 1] + top[N - 1]);
  const int32_t base = a - (h - 1) * b - (h - 1) * c + 16;
  const __m128i ramp = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i vb = _mm_set1_epi16(static_cast<int16_t>(b));
  __m128i v0 = _mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(base)), _mm_mullo_epi16(ramp, vb));
  __m128i v1 = _mm_add_epi16(v0, _mm_slli_epi16(vb, 3));
  const __m128i vc = _mm_set1_epi16(static_cast<int16_t>(c));
  for (int y = 0; y < N; ++y) {
    if constexpr (N == 16) {
      storeu(p + y * stride, _mm_packus_epi16(_mm_srai_epi16(v0, 5), _mm_srai_epi16(v1, 5)));
      v1 = _mm_add_epi16(v1, vc);
    } else {
      const __m128i r = _mm_srai_epi16(v0, 5);
      store8(p + y * stride, _mm_packus_epi16(r, r));
    }
    v0 = _mm_add_epi16(v0, vc);
  }
}

void pred16x16Plane(uint8_t* p, int stride, uint8_t) { planeN<16>(p, stride, 5); }

// ---- chroma (one 8x8 component) ----

void predChromaDc(uint8_t* p, int stride, uint8_t flags) {
  const bool left = !(flags & kIntraLeftNA), above = !(flags & kIntraAboveNA);
  const uint8_t* top = p - stride;
  uint64_t col = 0;
  for (int y = 0; y < 8; ++y) col |= static_cast<uint64_t>(p[y * stride - 1]) << (8 * y);
  // Sums of the two halves of each side: the halves apart in 64-bit lanes, then one sad each.
  const __m128i z = _mm_setzero_si128();
  const __m128i st = _mm_sad_epu8(_mm_unpacklo_epi32(load8(top), z), z);
  const __m128i sl = _mm_sad_epu8(_mm_unpacklo_epi32(_mm_cvtsi64_si128(static_cast<long long>(col)), z), z);
  const uint32_t t0 = static_cast<uint32_t>(_mm_cvtsi128_si32(st)),
                 t1 = static_cast<uint32_t>(_mm_extract_epi16(st, 4));
  const uint32_t l0 = static_cast<uint32_t>(_mm_cvtsi128_si32(sl)),
                 l1 = static_cast<uint32_t>(_mm_extract_epi16(sl, 4));
  uint32_t d0 = 128, d1 = 128, d2 = 128, d3 = 128;
  if (left && above) {
    d0 = (t0 + l0 + 4) >> 3;
    d3 = (t1 + l1 + 4) >> 3;
  } else if (left) {
    d0 = (l0 + 2) >> 2;
    d3 = (l1 + 2) >> 2;
  } else if (above) {
    d0 = (t0 + 2) >> 2;
    d3 = (t1 + 2) >> 2;
  }
  if (above)
    d1 = (t1 + 2) >> 2;
  else if (left)
    d1 = (l0 + 2) >> 2;
  if (left)
    d2 = (l1 + 2) >> 2;
  else if (above)
    d2 = (t0 + 2) >> 2;
  const uint64_t r0 = (d0 | (static_cast<uint64_t>(d1) << 32)) * 0x01010101u;
  const uint64_t r1 = (d2 | (static_cast<uint64_t>(d3) << 32)) * 0x01010101u;
  for (int y = 0; y < 4; ++y) {
    std::memcpy(p + y * stride, &r0, 8);
    std::memcpy(p + (y + 4) * stride, &r1, 8);
  }
}

void predChromaH(uint8_t* p, int stride, uint8_t) {
  for (int y = 0; y < 8; ++y) fill8(p + y * stride, p[y * stride - 1]);
}

void predChromaV(uint8_t* p, int stride, uint8_t) {
  const uint8_t* top = p - stride;
  for (int y = 0; y < 8; ++y) copy8(p + y * stride, top);
}

void predChromaPlane(uint8_t* p, int stride, uint8_t) { planeN<8>(p, stride, 34); }

}  // namespace

void addIntraSse2(DspTables& t) {
  IntraDsp8& d = t.intra8;
  d.pred4x4[0] = &pred4x4V;
  d.pred4x4[1] = &pred4x4H;
  d.pred4x4[2] = &pred4x4Dc;
  d.pred4x4[3] = &pred4x4<3>;
  d.pred4x4[4] = &pred4x4<4>;
  d.pred4x4[5] = &pred4x4<5>;
  d.pred4x4[6] = &pred4x4<6>;
  d.pred4x4[7] = &pred4x4<7>;
  d.pred4x4[8] = &pred4x4<8>;
  d.pred8x8[0] = &pred8x8<0>;
  d.pred8x8[1] = &pred8x8<1>;
  d.pred8x8[2] = &pred8x8<2>;
  d.pred8x8[3] = &pred8x8<3>;
  d.pred8x8[4] = &pred8x8<4>;
  d.pred8x8[5] = &pred8x8<5>;
  d.pred8x8[6] = &pred8x8<6>;
  d.pred8x8[7] = &pred8x8<7>;
  d.pred8x8[8] = &pred8x8<8>;
  d.pred16x16[0] = &pred16x16V;
  d.pred16x16[1] = &pred16x16H;
  d.pred16x16[2] = &pred16x16Dc;
  d.pred16x16[3] = &pred16x16Plane;
  d.predChroma[0] = &predChromaDc;
  d.predChroma[1] = &predChromaH;
  d.predChroma[2] = &predChromaV;
  d.predChroma[3] = &predChromaPlane;
}

#else

void addIntraSse2(DspTables&) {}

#endif

}  // namespace h264
