/*
 * Fills the dispatch table with SSE2 kernels for 8-bit luma at the sixteen quarter-sample
 * positions and for bilinear chroma at eighth-sample offsets. Filtered luma is cut into strips of
 * 4 or 8 columns, and each strip applies the taps (1, -5, 20, 20, -5, 1) along rows, down columns
 * or both, then averages neighbours for quarter positions. Chroma blends four neighbouring samples
 * and carries the lower row into the next pass. The filters read beyond the block edges, so
 * callers must provide those margin samples.
 */
#include <cstdint>
#include <cstring>

#include "dsp/DspDispatch.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include "dsp/SubpelSimdCommon.h"
#endif

namespace h264 {

#if defined(__SSE2__)

namespace {

// Blocks are processed in column strips of up to 8 samples in 16-bit lanes.
template <int L>
inline __m128i ld16(const uint8_t* p) {
  // Interleaving with zero widens the samples as unsigned, so 255 stays 255.
  return _mm_unpacklo_epi8(load8<L>(p), _mm_setzero_si128());
}

// a - 5 b + 20 c with a = outer, b = middle, c = inner tap sums; exact in 16 bits for 8-bit input.
inline __m128i combine6(__m128i a, __m128i b, __m128i c) {
  // With t = 4 c - b, t + 4 t yields both -5 b and 20 c. Flat 100 has a = b = c = 200, so t = 600
  // and the result is 3200, or 32 * 100.
  const __m128i t = _mm_sub_epi16(_mm_slli_epi16(c, 2), b);
  return _mm_add_epi16(a, _mm_add_epi16(t, _mm_slli_epi16(t, 2)));
}

// Six shifted loads line up samples x - 2 to x + 3 in lane x; the taps are symmetric, so samples
// of equal weight are added first.
template <int L>
inline __m128i hTap(const uint8_t* p) {
  return combine6(_mm_add_epi16(ld16<L>(p - 2), ld16<L>(p + 3)), _mm_add_epi16(ld16<L>(p - 1), ld16<L>(p + 2)),
                  _mm_add_epi16(ld16<L>(p), ld16<L>(p + 1)));
}

template <int L>
inline __m128i vTap(const uint8_t* p, int s) {
  return combine6(_mm_add_epi16(ld16<L>(p - 2 * s), ld16<L>(p + 3 * s)),
                  _mm_add_epi16(ld16<L>(p - s), ld16<L>(p + 2 * s)), _mm_add_epi16(ld16<L>(p), ld16<L>(p + s)));
}

template <int L, int DX, int DY>
void lumaStrip(uint8_t* dst, int ds, const uint8_t* src, int ss, int height) {
  // Position 3 averages with the next column or row, position 1 with the current one.
  constexpr int xo = DX == 3 ? 1 : 0;
  constexpr int yo = DY == 3 ? 1 : 0;
  if (DX == 0 && DY == 0) {
    for (int y = 0; y < height; ++y) store8<L>(dst + y * ds, load8<L>(src + y * ss));
  } else if (DY == 0) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* s = src + y * ss;
      __m128i v = half(hTap<L>(s));
      // The average rounds up, (a + b + 1) >> 1, so 100 and 101 give 101.
      if (DX != 2) v = _mm_avg_epu8(v, load8<L>(s + xo));
      store8<L>(dst + y * ds, v);
    }
  } else if (DX == 0) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* s = src + y * ss;
      __m128i v = half(vTap<L>(s, ss));
      if (DY != 2) v = _mm_avg_epu8(v, load8<L>(s + yo * ss));
      store8<L>(dst + y * ds, v);
    }
  } else if ((DX & 1) && (DY & 1)) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* s = src + y * ss;
      const __m128i b = half(hTap<L>(s + yo * ss));
      const __m128i h = half(vTap<L>(s + xo, ss));
      store8<L>(dst + y * ds, _mm_avg_epu8(b, h));
    }
  } else {
    // Centre and its neighbours: a sliding window of six rows of horizontal sums.
    __m128i r0 = hTap<L>(src - 2 * ss), r1 = hTap<L>(src - ss), r2 = hTap<L>(src), r3 = hTap<L>(src + ss),
            r4 = hTap<L>(src + 2 * ss);
    for (int y = 0; y < height; ++y) {
      const uint8_t* s = src + y * ss;
      const __m128i r5 = hTap<L>(s + 3 * ss);
      __m128i v = centre(r0, r1, r2, r3, r4, r5);
      if (DX == 2 && DY != 2) v = _mm_avg_epu8(v, half(DY == 1 ? r2 : r3));
      // The window holds only horizontal sums, so the vertical half sample at column x + xo needs
      // a filter pass of its own.
      if (DY == 2 && DX != 2) v = _mm_avg_epu8(v, half(vTap<L>(s + xo, ss)));
      store8<L>(dst + y * ds, v);
      r0 = r1;
      r1 = r2;
      r2 = r3;
      r3 = r4;
      r4 = r5;
    }
  }
}

// A filtered 16-wide block runs as two 8-wide strips at x = 0 and 8. Each reads its taps straight
// from the source across the seam, so the split does not alter the result.
template <int W, int DX, int DY>
void lumaBlockSse2(uint8_t* dst, int ds, const uint8_t* src, int ss, int height) {
  if (W == 16 && DX == 0 && DY == 0) {
    // The full-sample copy: one 16-byte move per row.
    for (int y = 0; y < height; ++y)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * ds),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + y * ss)));
  } else if (W == 4) {
    lumaStrip<4, DX, DY>(dst, ds, src, ss, height);
  } else {
    for (int x = 0; x < W; x += 8) lumaStrip<8, DX, DY>(dst + x, ds, src + x, ss, height);
  }
}

template <int DX, int DY>
void fillPos(LumaKernel8 row[3]) {
  row[0] = &lumaBlockSse2<4, DX, DY>;
  row[1] = &lumaBlockSse2<8, DX, DY>;
  row[2] = &lumaBlockSse2<16, DX, DY>;
}

// Zero offset has no special case: the weights become 64, 0, 0, 0 and (64 * s + 32) >> 6 returns
// s. Column W and the row below the block are still read then.
template <int W>
void chromaBlockSse2(uint8_t* dst, int ds, const uint8_t* src, int ss, int height, int dx, int dy) {
  const __m128i wa = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * (8 - dy)));
  const __m128i wb = _mm_set1_epi16(static_cast<int16_t>(dx * (8 - dy)));
  const __m128i wc = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * dy));
  const __m128i wd = _mm_set1_epi16(static_cast<int16_t>(dx * dy));
  const __m128i rnd = _mm_set1_epi16(32);
  __m128i a = ld16<W>(src), b = ld16<W>(src + 1);
  for (int y = 0; y < height; ++y) {
    const uint8_t* s1 = src + (y + 1) * ss;
    const __m128i c = ld16<W>(s1), d = ld16<W>(s1 + 1);
    // At most 64 * 255: exact in unsigned 16 bits.
    __m128i v = _mm_add_epi16(_mm_mullo_epi16(a, wa), _mm_mullo_epi16(b, wb));
    v = _mm_add_epi16(v, _mm_add_epi16(_mm_mullo_epi16(c, wc), _mm_mullo_epi16(d, wd)));
    v = _mm_srli_epi16(_mm_add_epi16(v, rnd), 6);
    store8<W>(dst + y * ds, _mm_packus_epi16(v, v));
    // The lower row serves as the upper row of the next pass, so each source row is loaded once.
    a = c;
    b = d;
  }
}

// Filters the planes one after the other, with the signature of the AVX2 kernel that does both at
// once, so either can fill a chromaPair8 slot.
template <int W>
void chromaPairSse2(uint8_t* dcb, uint8_t* dcr, int ds, const uint8_t* cb, const uint8_t* cr, int ss, int height,
                    int dx, int dy) {
  chromaBlockSse2<W>(dcb, ds, cb, ss, height, dx, dy);
  chromaBlockSse2<W>(dcr, ds, cr, ss, height, dx, dy);
}

}  // namespace

// Run this before addSubpelAvx2; in the other order it would replace the AVX2 entries for 16-wide
// luma and 8-wide chroma pairs.
void addSubpelSse2(DspTables& t) {
  LumaKernel8(*l)[3] = t.subpel.luma8;
  fillPos<0, 0>(l[0]);
  fillPos<1, 0>(l[1]);
  fillPos<2, 0>(l[2]);
  fillPos<3, 0>(l[3]);
  fillPos<0, 1>(l[4]);
  fillPos<1, 1>(l[5]);
  fillPos<2, 1>(l[6]);
  fillPos<3, 1>(l[7]);
  fillPos<0, 2>(l[8]);
  fillPos<1, 2>(l[9]);
  fillPos<2, 2>(l[10]);
  fillPos<3, 2>(l[11]);
  fillPos<0, 3>(l[12]);
  fillPos<1, 3>(l[13]);
  fillPos<2, 3>(l[14]);
  fillPos<3, 3>(l[15]);
  // Chroma indices 0, 1, 2 mean widths 2, 4, 8, whereas the luma ones mean 4, 8, 16.
  t.subpel.chroma8[0] = &chromaBlockSse2<2>;
  t.subpel.chroma8[1] = &chromaBlockSse2<4>;
  t.subpel.chroma8[2] = &chromaBlockSse2<8>;
  t.subpel.chromaPair8[0] = &chromaPairSse2<2>;
  t.subpel.chromaPair8[1] = &chromaPairSse2<4>;
  t.subpel.chromaPair8[2] = &chromaPairSse2<8>;
}

#else

// Without SSE2 no slot is written, so the table must already hold usable kernels.
void addSubpelSse2(DspTables&) {}

#endif

}  // namespace h264
