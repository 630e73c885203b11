/*
 * Averages 8-bit blocks in place with SSE2, one row per step, for widths 2, 4, 8 and 16. Rows are
 * loaded, averaged by a single instruction and stored back at exactly their own width.
 * addAverageSse2 registers the kernels, or leaves the table alone without SSE2.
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

// Reads exactly W bytes at any alignment; for narrow widths the remaining lanes are zero.
template <int W>
inline __m128i load(const uint8_t* p) {
  if (W == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return _mm_cvtsi32_si128(v);
  } else if (W == 4) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  } else if (W == 8) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  } else {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
}

// Writes only W bytes, so samples to the right of the partition stay intact.
template <int W>
inline void store(uint8_t* p, __m128i v) {
  if (W == 2) {
    const uint16_t x = static_cast<uint16_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &x, 2);
  } else if (W == 4) {
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
  } else if (W == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
}

// pavgb is exactly (a + b + 1) >> 1.
template <int W>
void averageSse2(uint8_t* dst, int ds, const uint8_t* src, int ss, int rows) {
  for (int y = 0; y < rows; ++y, dst += ds, src += ss) store<W>(dst, _mm_avg_epu8(load<W>(dst), load<W>(src)));
}

}  // namespace

// Slots are width / 2 - 1; the others are not touched.
void addAverageSse2(DspTables& t) {
  t.average8[0] = &averageSse2<2>;
  t.average8[1] = &averageSse2<4>;
  t.average8[3] = &averageSse2<8>;
  t.average8[7] = &averageSse2<16>;
}

#else

void addAverageSse2(DspTables&) {}

#endif

}  // namespace h264
