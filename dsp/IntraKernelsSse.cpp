#include <cstdint>
#include <cstring>

#include "dsp/DspDispatch.h"
#include "dsp/IntraPredictor.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace h264 {

#if defined(__SSE2__)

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

inline uint32_t sum8(const uint8_t* p) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_sad_epu8(load8(p), _mm_setzero_si128())));
}

inline uint32_t dcOf(uint8_t flags, uint32_t sT, uint32_t sL, int lg) {
  const bool left = !(flags & kIntraLeftNA), above = !(flags & kIntraAboveNA);
  if (left && above) return (sT + sL + (1u << lg)) >> (lg + 1);
  if (left) return (sL + (1u << (lg - 1))) >> lg;
  if (above) return (sT + (1u << (lg - 1))) >> lg;
  return 128;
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

// ---- 8x8 ----

// Filtered edge of an 8x8 block in one line: e[0..7] = left p'[-1, 7..0] (bottom up), e[8] = the
// corner, e[9..24] = top p'[0..15, -1]; e[25..] repeat p'[15, -1]. Every diagonal mode reads runs
// of this line.
struct Edge8 {
  alignas(16) uint8_t e[48];
};

void filterEdge8(const uint8_t* p, int stride, uint8_t flags, bool aboveRightInRow0, Edge8& out) {
  const bool left = !(flags & kIntraLeftNA), above = !(flags & kIntraAboveNA);
  const bool corner = !(flags & kIntraAboveLeftNA), aboveRight = !(flags & kIntraAboveRightNA);
  const uint8_t* top = p - stride;
  // u[1 + k] is the unfiltered sample under e[k]; u[0] and u[26..] repeat the ends, which gives
  // the 3-1 weights of the two far ends.
  alignas(16) uint8_t u[48];
  for (int y = 0; y < 8; ++y) u[8 - y] = p[y * stride - 1];
  u[0] = u[1];
  u[9] = top[-1];
  copy8(u + 10, top);
  if (!aboveRight) {
    fill8(u + 18, top[7]);
  } else {
    copy4(u + 18, top + 8);
    copy4(u + 22, aboveRightInRow0 ? p + 8 : top + 12);
  }
  storeu(u + 26, _mm_set1_epi8(static_cast<char>(u[25])));
  const __m128i lo = f3(loadu(u), loadu(u + 1), loadu(u + 2));
  const __m128i hi = f3(loadu(u + 16), loadu(u + 17), loadu(u + 18));
  _mm_store_si128(reinterpret_cast<__m128i*>(out.e), lo);
  _mm_store_si128(reinterpret_cast<__m128i*>(out.e + 16), hi);
  _mm_store_si128(reinterpret_cast<__m128i*>(out.e + 32), _mm_set1_epi8(static_cast<char>(out.e[24])));
  out.e[25] = out.e[24];
  out.e[26] = out.e[24];
  // u[8] = l0, u[9] = corner, u[10] = t0. The corner value follows the above and left sides.
  if (!corner) {
    out.e[7] = static_cast<uint8_t>((3 * u[8] + u[7] + 2) >> 2);
    out.e[9] = static_cast<uint8_t>((3 * u[10] + u[11] + 2) >> 2);
  }
  if (!above || !left)
    out.e[8] = static_cast<uint8_t>(above ? (3 * u[9] + u[10] + 2) >> 2 : left ? (3 * u[9] + u[8] + 2) >> 2 : u[9]);
}

// a'[k] = (e[k] + e[k + 1] + 1) >> 1 and b'[k] = the 1-2-1 filter of e[k..k + 2], k = 0..31.
struct EdgeTaps {
  alignas(16) uint8_t a[32];
  alignas(16) uint8_t b[32];
};

void taps(const Edge8& ed, EdgeTaps& t, bool needA) {
  const uint8_t* e = ed.e;
  for (int h = 0; h < 32; h += 16) {
    const __m128i x0 = loadu(e + h), x1 = loadu(e + h + 1), x2 = loadu(e + h + 2);
    if (needA) _mm_store_si128(reinterpret_cast<__m128i*>(t.a + h), _mm_avg_epu8(x0, x1));
    _mm_store_si128(reinterpret_cast<__m128i*>(t.b + h), f3(x0, x1, x2));
  }
}

template <int M>
void pred8x8(uint8_t* p, int stride, uint8_t flags, bool aboveRightInRow0) {
  Edge8 ed;
  filterEdge8(p, stride, flags, aboveRightInRow0, ed);
  const uint8_t* e = ed.e;
  if constexpr (M == 0) {
    const __m128i row = load8(e + 9);
    for (int y = 0; y < 8; ++y) store8(p + y * stride, row);
  } else if constexpr (M == 1) {
    for (int y = 0; y < 8; ++y) fill8(p + y * stride, e[7 - y]);
  } else if constexpr (M == 2) {
    const uint32_t dc = dcOf(flags, sum8(e + 9), sum8(e), 3);
    for (int y = 0; y < 8; ++y) fill8(p + y * stride, dc);
  } else if constexpr (M == 3) {
    // Down-left: row y is the filtered top filtered again, from x = y on.
    EdgeTaps t;
    taps(ed, t, false);
    for (int y = 0; y < 8; ++y) copy8(p + y * stride, t.b + 9 + y);
  } else if constexpr (M == 4) {
    // Down-right: every diagonal is one value of the filtered line, row y from 7 - y on.
    EdgeTaps t;
    taps(ed, t, false);
    for (int y = 0; y < 8; ++y) copy8(p + y * stride, t.b + 7 - y);
  } else if constexpr (M == 5) {
    // Vertical-right: even rows are half-sample averages of the top, odd rows the 1-2-1 filter,
    // each pair of rows one sample further right with the left edge shifted in.
    EdgeTaps t;
    taps(ed, t, true);
    uint8_t w0[16], w1[16];
    w0[0] = t.b[2];
    w0[1] = t.b[4];
    w0[2] = t.b[6];
    copy8(w0 + 3, t.a + 8);
    w1[0] = t.b[1];
    w1[1] = t.b[3];
    w1[2] = t.b[5];
    copy8(w1 + 3, t.b + 7);
    for (int m = 0; m < 4; ++m) {
      copy8(p + 2 * m * stride, w0 + 3 - m);
      copy8(p + (2 * m + 1) * stride, w1 + 3 - m);
    }
  } else if constexpr (M == 6) {
    // Horizontal-down: averages and 1-2-1 values of the left interleaved, then the top's.
    EdgeTaps t;
    taps(ed, t, true);
    alignas(16) uint8_t j[32];
    _mm_store_si128(reinterpret_cast<__m128i*>(j), _mm_unpacklo_epi8(load8(t.a), load8(t.b)));
    copy8(j + 16, t.b + 8);
    for (int y = 0; y < 8; ++y) copy8(p + y * stride, j + 14 - 2 * y);
  } else if constexpr (M == 7) {
    // Vertical-left: half-sample averages and 1-2-1 values of the top, shifting every two rows.
    EdgeTaps t;
    taps(ed, t, true);
    for (int m = 0; m < 4; ++m) {
      copy8(p + 2 * m * stride, t.a + 9 + m);
      copy8(p + (2 * m + 1) * stride, t.b + 9 + m);
    }
  } else {
    // Horizontal-up: the left edge top down, averages and 1-2-1 values interleaved, then the
    // last left sample.
    EdgeTaps t;
    taps(ed, t, true);
    alignas(16) uint8_t k[32];
    for (int i = 0; i < 7; ++i) k[2 * i] = t.a[6 - i];
    for (int i = 0; i < 6; ++i) k[2 * i + 1] = t.b[5 - i];
    k[13] = static_cast<uint8_t>((e[1] + 3 * e[0] + 2) >> 2);
    fill8(k + 14, e[0]);
    fill8(k + 22, e[0]);
    for (int y = 0; y < 8; ++y) copy8(p + y * stride, k + 2 * y);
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
  const uint32_t t0 = top[0] + top[1] + top[2] + top[3], t1 = top[4] + top[5] + top[6] + top[7];
  uint32_t l0 = 0, l1 = 0;
  for (int y = 0; y < 4; ++y) {
    l0 += p[y * stride - 1];
    l1 += p[(y + 4) * stride - 1];
  }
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
