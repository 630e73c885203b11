/*
 * Computes luma and chroma sub-sample predictions from 8-bit samples with SSSE3 multiply-add
 * instructions and enters the kernels in a DspTables. Luma strips form unrounded 16-bit six-tap
 * sums, round and clip them through half or centre, and average two predictions where the position
 * asks for it. Chroma weights four neighbouring samples and can process both planes in one call.
 * The kernels share no state; the fractional position is a template argument for luma and a
 * run-time argument for chroma. Interpolation reads source rows and columns outside the block, so
 * these must be readable.
 */
#include <cstdint>
#include <cstring>

#include "dsp/DspDispatch.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// Defined together with the target push below; testing it again at the end keeps the pop paired
// with that push.
#define RV_HAVE_SSSE3_KERNELS 1
#include <tmmintrin.h>
// Only the kernels below are built for SSSE3; they are reached after the CPU check.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("ssse3")
#endif
#include "dsp/SubpelSimdCommon.h"
#endif

namespace h264 {

#if defined(RV_HAVE_SSSE3_KERNELS)

namespace {

// pmaddubsw multiplies unsigned sample bytes by signed tap bytes and adds neighbouring pairs.
// Every partial sum here stays far inside 16 bits, so nothing saturates and the results equal
// the portable integer arithmetic.
inline __m128i taps(int8_t a, int8_t b) {
  // The tap for the even byte goes low and the one for the odd byte high: taps(1, -5) is 0xFB01 in
  // each lane. Without the uint8_t casts a negative a would sign-extend over b.
  return _mm_set1_epi16(static_cast<int16_t>(static_cast<uint8_t>(a) | (static_cast<uint8_t>(b) << 8)));
}

// Six-tap horizontal sums of L (4 or 8) samples starting at p, as 16-bit lanes.
template <int L>
inline __m128i hTap(const uint8_t* p) {
  // r[i] = p[i - 2] for i = 0 .. L + 4: the low 8 bytes and the last L bytes overlap with equal values.
  const __m128i r = _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p - 2)),
                                 _mm_slli_si128(load8<L>(p + 3), 5));
  // Lane i takes r[i] and r[i + 1]; the next two masks start two and four bytes later, so lane 0
  // ends as p[-2] - 5 p[-1] + 20 p[0] + 20 p[1] - 5 p[2] + p[3]. For L = 4 just the low four lanes
  // are meaningful.
  const __m128i s01 = _mm_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8);
  const __m128i s23 = _mm_setr_epi8(2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10);
  const __m128i s45 = _mm_setr_epi8(4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12);
  const __m128i a = _mm_maddubs_epi16(_mm_shuffle_epi8(r, s01), taps(1, -5));
  const __m128i b = _mm_maddubs_epi16(_mm_shuffle_epi8(r, s23), taps(20, 20));
  const __m128i c = _mm_maddubs_epi16(_mm_shuffle_epi8(r, s45), taps(-5, 1));
  // The sum lies between -5 * 510 = -2550 and 20 * 510 + 510 = 10710, so it fits a signed lane
  // unrounded.
  return _mm_add_epi16(_mm_add_epi16(a, b), c);
}

// The six-tap sum down a column: interleaving two rows puts vertical neighbours side by side for
// the multiply-add. Rows -2 to +3 around p are read.
template <int L>
inline __m128i vTap(const uint8_t* p, int s) {
  const __m128i a = _mm_maddubs_epi16(_mm_unpacklo_epi8(load8<L>(p - 2 * s), load8<L>(p - s)), taps(1, -5));
  const __m128i b = _mm_maddubs_epi16(_mm_unpacklo_epi8(load8<L>(p), load8<L>(p + s)), taps(20, 20));
  const __m128i c = _mm_maddubs_epi16(_mm_unpacklo_epi8(load8<L>(p + 2 * s), load8<L>(p + 3 * s)), taps(-5, 1));
  return _mm_add_epi16(_mm_add_epi16(a, b), c);
}

template <int L, int DX, int DY>
void lumaStrip(uint8_t* dst, int ds, const uint8_t* src, int ss, int height) {
  // For offset 3 the next column or row is the nearer neighbour, so averaging uses that one.
  constexpr int xo = DX == 3 ? 1 : 0;
  constexpr int yo = DY == 3 ? 1 : 0;
  if (DY == 0) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* s = src + y * ss;
      __m128i v = half(hTap<L>(s));
      // Offset 2 is the half sample itself. Offsets 1 and 3 average it with the nearer whole
      // sample, rounding up: 15 and 10 give (15 + 10 + 1) >> 1 = 13.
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
    // Both offsets odd: the mean of the nearest horizontal and vertical half samples. For (3, 1)
    // they come from row y and column x + 1, for (1, 3) from row y + 1 and column x.
    for (int y = 0; y < height; ++y) {
      const uint8_t* s = src + y * ss;
      store8<L>(dst + y * ds, _mm_avg_epu8(half(hTap<L>(s + yo * ss)), half(vTap<L>(s + xo, ss))));
    }
  } else {
    // The centre needs six rows of unrounded horizontal sums. Five are prepared here and each
    // output row adds one, so source rows -2 to height + 2 are read, each filtered horizontally
    // once.
    __m128i r0 = hTap<L>(src - 2 * ss), r1 = hTap<L>(src - ss), r2 = hTap<L>(src), r3 = hTap<L>(src + ss),
            r4 = hTap<L>(src + 2 * ss);
    for (int y = 0; y < height; ++y) {
      const uint8_t* s = src + y * ss;
      const __m128i r5 = hTap<L>(s + 3 * ss);
      __m128i v = centre(r0, r1, r2, r3, r4, r5);
      // r2 and r3 belong to rows y and y + 1, so the horizontal half samples above and below the
      // centre need no new filtering.
      if (DX == 2 && DY != 2) v = _mm_avg_epu8(v, half(DY == 1 ? r2 : r3));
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

template <int W, int DX, int DY>
void lumaBlockSsse3(uint8_t* dst, int ds, const uint8_t* src, int ss, int height) {
  if (W == 4) {
    lumaStrip<4, DX, DY>(dst, ds, src, ss, height);
  } else {
    for (int x = 0; x < W; x += 8) lumaStrip<8, DX, DY>(dst + x, ds, src + x, ss, height);
  }
}

// Position 0 (the copy) keeps the SSE2 kernels.
template <int DX, int DY>
void fillPos(LumaKernel8 row[3]) {
  row[0] = &lumaBlockSsse3<4, DX, DY>;
  row[1] = &lumaBlockSsse3<8, DX, DY>;
  row[2] = &lumaBlockSsse3<16, DX, DY>;
}

// Chroma: the sample pairs (s[x], s[x + 1]) of a row against the weights (A, B) of its row and
// (C, D) of the row above; at most 64 * 255 per lane.
template <int L>
inline __m128i pairs(const uint8_t* p) {
  return _mm_unpacklo_epi8(load8<L>(p), load8<L>(p + 1));
}

// Weights the upper row with wab and the lower row with wcd. The four weights total 64, so adding
// 32 and shifting by 6 rounds to nearest and stays within 0..255.
inline __m128i bilinear(__m128i top, __m128i bottom, __m128i wab, __m128i wcd) {
  const __m128i v = _mm_add_epi16(_mm_maddubs_epi16(top, wab), _mm_maddubs_epi16(bottom, wcd));
  return _mm_srli_epi16(_mm_add_epi16(v, _mm_set1_epi16(32)), 6);
}

template <int W>
void chromaBlockSsse3(uint8_t* dst, int ds, const uint8_t* src, int ss, int height, int dx, int dy) {
  // A whole-sample vector is a plain copy, which also avoids reading the extra column and row.
  if ((dx | dy) == 0) {
    for (int y = 0; y < height; ++y) store8<W>(dst + y * ds, load8<W>(src + y * ss));
    return;
  }
  // dx and dy are eighths, 0..7. For dx = 3, dy = 2 the weights are 30, 18, 10 and 6.
  const __m128i wab = taps(static_cast<int8_t>((8 - dx) * (8 - dy)), static_cast<int8_t>(dx * (8 - dy)));
  const __m128i wcd = taps(static_cast<int8_t>((8 - dx) * dy), static_cast<int8_t>(dx * dy));
  if (W == 8) {
    __m128i a = pairs<8>(src);
    for (int y = 0; y < height; ++y) {
      const __m128i b = pairs<8>(src + (y + 1) * ss);
      const __m128i v = bilinear(a, b, wab, wcd);
      store8<8>(dst + y * ds, _mm_packus_epi16(v, v));
      a = b;
    }
  } else {
    // Two rows per register (the upper half stays unused for width 2).
    __m128i a = pairs<W>(src);
    int y = 0;
    for (; y + 2 <= height; y += 2) {
      const __m128i b = pairs<W>(src + (y + 1) * ss), c = pairs<W>(src + (y + 2) * ss);
      // The upper operand holds rows y and y + 1, the lower one rows y + 1 and y + 2. Width 2 has
      // just four bytes of pairs per row, hence the 32-bit unpack to keep both rows adjacent.
      const __m128i v = W == 4 ? bilinear(_mm_unpacklo_epi64(a, b), _mm_unpacklo_epi64(b, c), wab, wcd)
                               : bilinear(_mm_unpacklo_epi32(a, b), _mm_unpacklo_epi32(b, c), wab, wcd);
      const __m128i r = _mm_packus_epi16(v, v);
      store8<W>(dst + y * ds, r);
      store8<W>(dst + (y + 1) * ds, _mm_srli_si128(r, W));
      a = c;
    }
    // An odd height leaves one row, whose upper pairs are already in a.
    if (y < height) {
      const __m128i v = bilinear(a, pairs<W>(src + (y + 1) * ss), wab, wcd);
      store8<W>(dst + y * ds, _mm_packus_epi16(v, v));
    }
  }
}

// Cb and Cr together: width 4 as one row of both planes per register, width 8 as two registers
// packed into one; width 2 through the single-plane kernel.
template <int W>
void chromaPairSsse3(uint8_t* dcb, uint8_t* dcr, int ds, const uint8_t* cb, const uint8_t* cr, int ss, int height,
                     int dx, int dy) {
  if (W == 2 || (dx | dy) == 0) {
    chromaBlockSsse3<W>(dcb, ds, cb, ss, height, dx, dy);
    chromaBlockSsse3<W>(dcr, ds, cr, ss, height, dx, dy);
    return;
  }
  const __m128i wab = taps(static_cast<int8_t>((8 - dx) * (8 - dy)), static_cast<int8_t>(dx * (8 - dy)));
  const __m128i wcd = taps(static_cast<int8_t>((8 - dx) * dy), static_cast<int8_t>(dx * dy));
  if (W == 8) {
    __m128i a0 = pairs<8>(cb), a1 = pairs<8>(cr);
    for (int y = 0; y < height; ++y) {
      const __m128i b0 = pairs<8>(cb + (y + 1) * ss), b1 = pairs<8>(cr + (y + 1) * ss);
      // Cb lands in the low eight bytes and Cr in the high eight.
      const __m128i r = _mm_packus_epi16(bilinear(a0, b0, wab, wcd), bilinear(a1, b1, wab, wcd));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dcb + y * ds), r);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dcr + y * ds), _mm_srli_si128(r, 8));
      a0 = b0;
      a1 = b1;
    }
  } else {
    __m128i a = _mm_unpacklo_epi64(pairs<4>(cb), pairs<4>(cr));
    for (int y = 0; y < height; ++y) {
      const __m128i b = _mm_unpacklo_epi64(pairs<4>(cb + (y + 1) * ss), pairs<4>(cr + (y + 1) * ss));
      const __m128i v = bilinear(a, b, wab, wcd);
      const __m128i r = _mm_packus_epi16(v, v);
      store8<4>(dcb + y * ds, r);
      store8<4>(dcr + y * ds, _mm_srli_si128(r, 4));
      a = b;
    }
  }
}

}  // namespace

// Luma rows are indexed 4 * DY + DX, so (3, 2) goes to l[11]. Entry 0 is not written and must be
// filled elsewhere.
void addSubpelSsse3(DspTables& t) {
  LumaKernel8(*l)[3] = t.subpel.luma8;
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
  t.subpel.chroma8[0] = &chromaBlockSsse3<2>;
  t.subpel.chroma8[1] = &chromaBlockSsse3<4>;
  t.subpel.chroma8[2] = &chromaBlockSsse3<8>;
  t.subpel.chromaPair8[0] = &chromaPairSsse3<2>;
  t.subpel.chromaPair8[1] = &chromaPairSsse3<4>;
  t.subpel.chromaPair8[2] = &chromaPairSsse3<8>;
}

#else

// Without these kernels the table stays as it was, so a caller needs no platform test.
void addSubpelSsse3(DspTables&) {}

#endif

}  // namespace h264

#if defined(RV_HAVE_SSSE3_KERNELS)
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif
