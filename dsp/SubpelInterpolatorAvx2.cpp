/*
 * Interpolates 8-bit blocks in 256-bit registers: 16-wide luma at the quarter-sample positions
 * other than the full-sample one, and 8-wide Cb and Cr together at eighth-sample offsets. Luma
 * half samples come from the taps (1, -5, 20, 20, -5, 1), run along rows, down columns or both,
 * and quarter samples average two neighbouring results. The setup function at the end stores the
 * kernels in the dispatch table; it has to run after the SSE2 setup, which writes the same slots.
 */
#include <cstdint>

#include "dsp/DspDispatch.h"

#include "dsp/Avx2TargetPush.h"

namespace h264 {

#if defined(RV_HAVE_AVX2_KERNELS)

namespace {

// 16-wide luma blocks: one row of 16 samples in 16-bit lanes of a 256-bit register, the same
// arithmetic as the SSE2 strips.
inline __m256i ld(const uint8_t* p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }

// Forms a - 5 b + 20 c as a + 5 t with t = 4 c - b, using only shifts and adds. With 8-bit samples
// the result stays within -2550..10710, so a signed word holds it.
inline __m256i combine6(__m256i a, __m256i b, __m256i c) {
  const __m256i t = _mm256_sub_epi16(_mm256_slli_epi16(c, 2), b);
  return _mm256_add_epi16(a, _mm256_add_epi16(t, _mm256_slli_epi16(t, 2)));
}

// Repeats the pair in each word, a in the low byte to meet the earlier sample. The uint8_t casts
// stop the sign bits of a negative a from overwriting b: (-5, 1) gives 0x01FB.
inline __m256i taps(int8_t a, int8_t b) {
  return _mm256_set1_epi16(static_cast<int16_t>(static_cast<uint8_t>(a) | (static_cast<uint8_t>(b) << 8)));
}

// Samples p[-2] .. p[18] as two 13-byte windows, one per lane, then pmaddubsw over the tap pairs
// (unsigned samples times signed taps; no partial sum comes near saturation).
inline __m256i hTap(const uint8_t* p) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 2));
  // Loading at p + 3 and dropping three bytes puts p[6] first without reading past p[18]; a direct
  // load at p + 6 would reach p[21].
  const __m128i hi = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3)), 3);
  const __m256i r = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  // Index 0 is p[-2] in the low lane and p[6] in the high one, so one pattern serves outputs 0..7
  // and 8..15. Output 0 takes samples (-2, -1), (0, 1) and (2, 3) from the three shuffles.
  const __m256i s01 = _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5,
                                       5, 6, 6, 7, 7, 8);
  const __m256i s23 = _mm256_setr_epi8(2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                                       7, 7, 8, 8, 9, 9, 10);
  const __m256i s45 = _mm256_setr_epi8(4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 4, 5, 5, 6, 6, 7, 7, 8,
                                       8, 9, 9, 10, 10, 11, 11, 12);
  const __m256i a = _mm256_maddubs_epi16(_mm256_shuffle_epi8(r, s01), taps(1, -5));
  const __m256i b = _mm256_maddubs_epi16(_mm256_shuffle_epi8(r, s23), taps(20, 20));
  const __m256i c = _mm256_maddubs_epi16(_mm256_shuffle_epi8(r, s45), taps(-5, 1));
  return _mm256_add_epi16(_mm256_add_epi16(a, b), c);
}

inline __m256i vTap(const uint8_t* p, int s) {
  return combine6(_mm256_add_epi16(ld(p - 2 * s), ld(p + 3 * s)), _mm256_add_epi16(ld(p - s), ld(p + 2 * s)),
                  _mm256_add_epi16(ld(p), ld(p + s)));
}

// 16 words -> 16 clipped bytes in order.
inline __m128i packBytes(__m256i w) {
  // The pack works per lane and leaves quadwords A A B B; selector 0x08 picks numbers 0 and 2,
  // giving A B in the low half.
  const __m256i b = _mm256_permute4x64_epi64(_mm256_packus_epi16(w, w), 0x08);
  return _mm256_castsi256_si128(b);
}

// Rounds a single pass, whose taps sum to 32: a flat area of 100 gives (3200 + 16) >> 5 = 100.
// Negative results clip to 0 in the pack.
inline __m128i half(__m256i v) { return packBytes(_mm256_srai_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(16)), 5)); }

// Applies the vertical taps to six rows of unrounded horizontal sums. A sum of 10710 times 20
// needs 32 bits. The two passes scale by 32 * 32 = 1024, hence one rounding by 512 and a shift by
// 10: flat 100 gives 3200 per row, 102400 in total, then 100.
inline __m128i centre(__m256i r0, __m256i r1, __m256i r2, __m256i r3, __m256i r4, __m256i r5) {
  const __m256i k01 = _mm256_set1_epi32(static_cast<int32_t>(0xFFFB0001u));  // (1, -5)
  const __m256i k23 = _mm256_set1_epi16(20);
  const __m256i k45 = _mm256_set1_epi32(0x0001FFFB);  // (-5, 1)
  const __m256i rnd = _mm256_set1_epi32(512);
  __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r0, r1), k01),
                                _mm256_madd_epi16(_mm256_unpacklo_epi16(r2, r3), k23));
  lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(r4, r5), k45));
  __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r0, r1), k01),
                                _mm256_madd_epi16(_mm256_unpackhi_epi16(r2, r3), k23));
  hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(r4, r5), k45));
  lo = _mm256_srai_epi32(_mm256_add_epi32(lo, rnd), 10);
  hi = _mm256_srai_epi32(_mm256_add_epi32(hi, rnd), 10);
  return packBytes(_mm256_packs_epi32(lo, hi));  // in-lane packs keep the sample order
}

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The branch taken depends only on the template arguments. Filtering reads two samples before and
// three after the block in the filtered direction. Do not instantiate (0, 0): it would enter the
// first branch and blend in a filtered half sample instead of copying.
template <int DX, int DY>
void luma16Avx2(uint8_t* dst, int ds, const uint8_t* src, int ss, int height) {
  // Offset 3 lies nearer the next full sample, so its averaging partner moves one column right or
  // one row down.
  constexpr int xo = DX == 3 ? 1 : 0;
  constexpr int yo = DY == 3 ? 1 : 0;
  if (DY == 0) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* s = src + y * ss;
      __m128i v = half(hTap(s));
      if (DX != 2) v = _mm_avg_epu8(v, load16(s + xo));
      store16(dst + y * ds, v);
    }
  } else if (DX == 0) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* s = src + y * ss;
      __m128i v = half(vTap(s, ss));
      if (DY != 2) v = _mm_avg_epu8(v, load16(s + yo * ss));
      store16(dst + y * ds, v);
    }
  } else if ((DX & 1) && (DY & 1)) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* s = src + y * ss;
      // Diagonal positions average the nearer row's horizontal half sample with the nearer
      // column's vertical one: (3, 1) uses row y and column x + 1.
      store16(dst + y * ds, _mm_avg_epu8(half(hTap(s + yo * ss)), half(vTap(s + xo, ss))));
    }
  } else {
    // r0..r5 hold the horizontal sums of rows y - 2 to y + 3. Five are primed here, so each output
    // row costs one new hTap.
    __m256i r0 = hTap(src - 2 * ss), r1 = hTap(src - ss), r2 = hTap(src), r3 = hTap(src + ss), r4 = hTap(src + 2 * ss);
    for (int y = 0; y < height; ++y) {
      const uint8_t* s = src + y * ss;
      const __m256i r5 = hTap(s + 3 * ss);
      __m128i v = centre(r0, r1, r2, r3, r4, r5);
      // r2 is row y and r3 is row y + 1, so the nearer horizontal half sample is already in the
      // window and only needs rounding.
      if (DX == 2 && DY != 2) v = _mm_avg_epu8(v, half(DY == 1 ? r2 : r3));
      if (DY == 2 && DX != 2) v = _mm_avg_epu8(v, half(vTap(s + xo, ss)));
      store16(dst + y * ds, v);
      // Shift the oldest row first; in reverse order r5 would spread through the whole window.
      r0 = r1;
      r1 = r2;
      r2 = r3;
      r3 = r4;
      r4 = r5;
    }
  }
}

// Chroma 8-wide blocks of Cb (low lane) and Cr (high lane) at once: the pairs (s[x], s[x + 1]) of
// a row against the weights of its row and of the row above, at most 64 * 255 per word.
inline __m128i loadPairs8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 1)));
}

inline __m256i rowPairs(const uint8_t* cb, const uint8_t* cr) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(loadPairs8(cb)), loadPairs8(cr), 1);
}

void chromaPair8Avx2(uint8_t* dcb, uint8_t* dcr, int ds, const uint8_t* cb, const uint8_t* cr, int ss, int height,
                     int dx, int dy) {
  // Blending at zero offset would give the same bytes, (64 * s + 32) >> 6 = s, but the copy does
  // not touch the column right of the block or the row below it.
  if ((dx | dy) == 0) {
    for (int y = 0; y < height; ++y) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dcb + y * ds),
                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + y * ss)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dcr + y * ds),
                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + y * ss)));
    }
    return;
  }
  // The four weights sum to 64 (dx = 2, dy = 4 gives 24, 8, 24, 8), so each fits the signed byte
  // operand of the multiply.
  const __m256i wab = taps(static_cast<int8_t>((8 - dx) * (8 - dy)), static_cast<int8_t>(dx * (8 - dy)));
  const __m256i wcd = taps(static_cast<int8_t>((8 - dx) * dy), static_cast<int8_t>(dx * dy));
  const __m256i rnd = _mm256_set1_epi16(32);
  __m256i a = rowPairs(cb, cr);
  for (int y = 0; y < height; ++y) {
    const __m256i b = rowPairs(cb + (y + 1) * ss, cr + (y + 1) * ss);
    __m256i v = _mm256_add_epi16(_mm256_maddubs_epi16(a, wab), _mm256_maddubs_epi16(b, wcd));
    v = _mm256_srli_epi16(_mm256_add_epi16(v, rnd), 6);
    // Values are at most 255 by now, so the pack only narrows; working per lane, it keeps Cb and
    // Cr apart.
    const __m256i r = _mm256_packus_epi16(v, v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dcb + y * ds), _mm256_castsi256_si128(r));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dcr + y * ds), _mm256_extracti128_si256(r, 1));
    a = b;
  }
}

}  // namespace

void addSubpelAvx2(DspTables& t) {
  // The first index is DX + 4 * DY, so <3, 1> goes to 7; the second is the width, with 2 meaning
  // 16. Narrower widths keep their earlier kernels.
  LumaKernel8(*l)[3] = t.subpel.luma8;
  // Position 0 (a plain copy) keeps the SSE2 kernel.
  l[1][2] = &luma16Avx2<1, 0>;
  l[2][2] = &luma16Avx2<2, 0>;
  l[3][2] = &luma16Avx2<3, 0>;
  l[4][2] = &luma16Avx2<0, 1>;
  l[5][2] = &luma16Avx2<1, 1>;
  l[6][2] = &luma16Avx2<2, 1>;
  l[7][2] = &luma16Avx2<3, 1>;
  l[8][2] = &luma16Avx2<0, 2>;
  l[9][2] = &luma16Avx2<1, 2>;
  l[10][2] = &luma16Avx2<2, 2>;
  l[11][2] = &luma16Avx2<3, 2>;
  l[12][2] = &luma16Avx2<0, 3>;
  l[13][2] = &luma16Avx2<1, 3>;
  l[14][2] = &luma16Avx2<2, 3>;
  l[15][2] = &luma16Avx2<3, 3>;
  t.subpel.chromaPair8[2] = &chromaPair8Avx2;
}

#else

// Without AVX2 kernels the table stays as it was, so callers need no conditional.
void addSubpelAvx2(DspTables&) {}

#endif

}  // namespace h264

#include "dsp/Avx2TargetPop.h"
