/*
 * Resamples lines and rows of samples for inter-layer up-sampling in portable integer code. The
 * general route runs upsampleLine with a filter, a block layout and per-output positions, then
 * rounds and clips through storeUpsampledRow. The factor-2 route does the same work with row
 * functions reached through a table: a vertical pass makes values 32 times too large, and a
 * horizontal pass multiplies by 32 again and divides by 1024. Separate helpers build a
 * windowed-sinc weight table and evaluate single quarter-position samples. The only stored state
 * is the constant function table.
 */
#include "dsp/UpsampleKernels.h"

#include <cmath>

namespace h264 {

namespace {

inline int32_t clampI(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Samples of one block of a line, indices clamped into it.
struct BlockLine {
  const int32_t* src;
  int32_t step, lo, hi;
  // Clamping comes before the step is applied, so an index outside lo..hi repeats the block's edge
  // sample.
  int32_t operator()(int32_t i) const { return src[clampI(i, lo, hi) * step]; }
  // Unrounded half sample between n and n + 1. The taps total 32, a gain that callers either keep
  // or remove.
  int32_t sixTap(int32_t n) const {
    return (*this)(n - 2) - 5 * (*this)(n - 1) + 20 * (*this)(n) + 20 * (*this)(n + 1) - 5 * (*this)(n + 2) +
           (*this)(n + 3);
  }
};

// Finds the inclusive range lo..hi of the block holding n. With size 8, inLen 22 and n = 21, lo is
// 16 and hi is cut from 23 to 21. n is clamped first because it may lie outside the line, where
// the remainder and the sizes lookup would go wrong.
inline void blockOf(const LineBlocks& b, int32_t n, int32_t inLen, int32_t& lo, int32_t& hi) {
  const int32_t c = clampI(n, 0, inLen - 1);
  int32_t size = b.fixedSize;
  if (b.sizes) size = b.sizes[(c >> b.mbShift) * b.sizeStep];
  if (size <= 0) {
    lo = 0;
    hi = inLen - 1;
    return;
  }
  lo = c - c % size;
  hi = lo + size - 1 < inLen - 1 ? lo + size - 1 : inLen - 1;
}

}  // namespace

void upsampleLine(UpsampleFilter filter, const int32_t* src, int32_t srcStep, int32_t inLen, const LineBlocks& blocks,
                  const UpsampleAxis& axis, int32_t* dst, int32_t dstStep) {
  // With a single block the range set in x holds for each output, so blockOf is skipped.
  const bool wholeLine = !blocks.sizes && blocks.fixedSize <= 0;
  BlockLine x{src, srcStep, 0, inLen - 1};
  for (int32_t k = 0; k < axis.count; ++k) {
    const int32_t n = axis.pos[k];
    const int32_t ph = axis.phase[k];
    if (!wholeLine) blockOf(blocks, n, inLen, x.lo, x.hi);
    const bool last = n >= x.hi;
    int32_t v = 0;
    switch (filter) {
      case UpsCopy:
        v = x(n);
        break;
      case UpsDyadic6Tap:
        v = ph ? x.sixTap(n) : 32 * x(n);
        break;
      case UpsDyadicBilinear:
        // At the block's last sample x(n + 1) clamps to x(n), which makes this 32 x(n).
        v = ph ? 16 * x(n) + 16 * x(n + 1) : 32 * x(n);
        break;
      case UpsEighth32: {
        if (ph == 0) {
          v = 32 * x(n);
        } else if (ph == 7) {
          v = 32 * x(n + 1);
        } else {
          // For samples 10, 10, 10, 20, 20, 20 around n, h is 480. Phase 2 then gives (320 + 480 +
          // 1) >> 1 = 400, or 12.5 at scale 32. At the block end phases 5 and 6 yield h alone.
          const int32_t h = x.sixTap(n);
          if (ph <= 2)
            v = (32 * x(n) + h + 1) >> 1;
          else if (ph <= 4)
            v = h;
          else
            v = last ? h : (32 * x(n + 1) + h + 1) >> 1;
        }
        break;
      }
      case UpsEighthUnit: {
        if (ph == 0) {
          v = x(n);
        } else if (ph == 7) {
          v = x(n + 1);
        } else {
          // Rounding the half sample first changes the result: the same samples give h = 15, and
          // phase 2 gives (10 + 15 + 1) >> 1 = 13. There is no clipping here, so overshoot passes
          // on to the caller.
          const int32_t h = (x.sixTap(n) + 16) >> 5;
          if (ph <= 2)
            v = (x(n) + h + 1) >> 1;
          else if (ph <= 4)
            v = h;
          else
            v = (x(n + 1) + h + 1) >> 1;
        }
        break;
      }
      case UpsLanczos: {
        if (ph == 0) {
          v = x(n);
        } else {
          // Weights are stored per output k, not per phase, and carry 12 fractional bits. The sum
          // is 64-bit because a 32-bit sample times such a weight can exceed 32 bits.
          const int32_t* w = axis.weights + 7 * k;
          int64_t sum = 0;
          for (int t = 0; t < 7; ++t)
            sum += static_cast<int64_t>(w[t]) * x(n - 3 + t);
          v = static_cast<int32_t>(sum >> 12);
        }
        break;
      }
    }
    dst[k * dstStep] = v;
  }
}

void storeUpsampledRow(const int32_t* src, int32_t count, UpsampleRounding rounding, int32_t lo, int32_t hi,
                       int16_t* dst) {
  for (int32_t k = 0; k < count; ++k) {
    int32_t v = src[k];
    // The two roundings differ below zero: v = -600 becomes -88, which divides to 0 but shifts to
    // -1.
    if (rounding == UpsRoundDiv1024)
      v = (v + 512) / 1024;
    else if (rounding == UpsRoundShift10)
      v = (v + 512) >> 10;
    dst[k] = static_cast<int16_t>(clampI(v, lo, hi));
  }
}

namespace {

inline int16_t roundDiv1024(int32_t v, int32_t lo, int32_t hi) {
  return static_cast<int16_t>(clampI((v + 512) / 1024, lo, hi));
}

void widenRowC(const int16_t* src, int32_t n, int32_t* dst) {
  for (int32_t c = 0; c < n; ++c) dst[c] = src[c];
}

void scaleRowC(const int16_t* a, int32_t n, int32_t* dst) {
  for (int32_t c = 0; c < n; ++c) dst[c] = 32 * a[c];
}

void sixTapRowsC(const int16_t* const r[6], int32_t n, int32_t* dst) {
  for (int32_t c = 0; c < n; ++c)
    dst[c] = r[0][c] - 5 * r[1][c] + 20 * r[2][c] + 20 * r[3][c] - 5 * r[4][c] + r[5][c];
}

void bilinearRowsC(const int16_t* a, const int16_t* b, int32_t n, int32_t* dst) {
  for (int32_t c = 0; c < n; ++c) dst[c] = 16 * a[c] + 16 * b[c];
}

// Second pass over values already scaled by 32: a sample of 100 arrives as 3200, and (32 * 3200 +
// 512) / 1024 gives 100 back. The filter does not clamp indices, so it relies on the padding
// around s.
void sixTapRowHC(const int32_t* s, int32_t inLen, int32_t lo, int32_t hi, int16_t* dst) {
  for (int32_t j = 0; j < inLen; ++j) {
    dst[2 * j] = roundDiv1024(32 * s[j], lo, hi);
    dst[2 * j + 1] =
        roundDiv1024(s[j - 2] - 5 * s[j - 1] + 20 * s[j] + 20 * s[j + 1] - 5 * s[j + 2] + s[j + 3], lo, hi);
  }
}

void bilinearRowHC(const int32_t* s, int32_t inLen, const uint8_t* sizes, int32_t fixedSize, int32_t lo, int32_t hi,
                   int16_t* dst) {
  for (int32_t j = 0; j < inLen; ++j) {
    const int32_t size = sizes ? sizes[j >> 4] : fixedSize;
    // The last input of a block is paired with itself. With size 4 and j = 3, outputs 6 and 7 are
    // equal. Size is a divisor here, so zero cannot stand for a whole line as it does in blockOf.
    const int32_t next = (j + 1) % size == 0 ? s[j] : s[j + 1];
    dst[2 * j] = roundDiv1024(32 * s[j], lo, hi);
    dst[2 * j + 1] = roundDiv1024(16 * s[j] + 16 * next, lo, hi);
  }
}

}  // namespace

const UpsampleDsp& portableUpsampleDsp() {
  // The initialisers must follow the field order of UpsampleDsp. widenRow and scaleRow have the
  // same type, so swapping them would still compile.
  static const UpsampleDsp d = {&widenRowC, &scaleRowC, &sixTapRowsC, &bilinearRowsC, &sixTapRowHC, &bilinearRowHC};
  return d;
}

void buildLanczosTable(int32_t table[512]) {
  const double pi = 3.14159265359;
  // The formula below is 0 / 0 at distance zero, so its limit, 1.0 in 12-bit fixed point, is set
  // directly.
  table[0] = 4096;
  for (int i = 1; i < 512; ++i) {
    const double t = pi * 3 * i / 512;
    // The product sinc(t) * sinc(t / 3), truncated towards zero. Entry 256 is distance 1.5, where
    // -1 / 7.402 * 4096 gives -553.
    table[i] = static_cast<int32_t>(std::sin(t) * std::sin(t / 3) / (t * t / 3) * 4096);
  }
}

int32_t quarterSampleAt(const int32_t* plane, int32_t stride, int32_t w, int32_t h, int32_t gx, int32_t gy) {
  const int32_t gw = 4 * (w + 8), gh = 4 * (h + 8);
  // Clamping first keeps the shifts below on non-negative values. gx = 21 then gives xi = 1 and fx
  // = 1, which is position 1.25.
  gx = clampI(gx, 0, gw - 1);
  gy = clampI(gy, 0, gh - 1);
  // Integer position in the plane (the grid starts four samples before it) and the fractions.
  const int32_t xi = (gx >> 2) - 4, yi = (gy >> 2) - 4, fx = gx & 3, fy = gy & 3;
  // Reads outside the plane repeat its edge, so filter taps may reach any distance beyond it.
  const auto G = [&](int32_t x, int32_t y) { return plane[clampI(y, 0, h - 1) * stride + clampI(x, 0, w - 1)]; };
  const auto clip8 = [](int32_t v) { return clampI(v, 0, 255); };
  const auto tap = [](int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
    return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
  };
  // Unrounded half samples: b1 at (x + 1/2, y), h1 at (x, y + 1/2).
  const auto b1 = [&](int32_t x, int32_t y) {
    return tap(G(x - 2, y), G(x - 1, y), G(x, y), G(x + 1, y), G(x + 2, y), G(x + 3, y));
  };
  const auto h1 = [&](int32_t x, int32_t y) {
    return tap(G(x, y - 2), G(x, y - 1), G(x, y), G(x, y + 1), G(x, y + 2), G(x, y + 3));
  };
  const auto bAt = [&](int32_t x, int32_t y) { return clip8((b1(x, y) + 16) >> 5); };
  const auto hAt = [&](int32_t x, int32_t y) { return clip8((h1(x, y) + 16) >> 5); };
  const auto jAt = [&](int32_t x, int32_t y) {
    // Filters the unrounded row sums vertically; the combined gain is 32 * 32 = 1024, removed by
    // one rounding at the end.
    const int32_t j1 = tap(b1(x, y - 2), b1(x, y - 1), b1(x, y), b1(x, y + 1), b1(x, y + 2), b1(x, y + 3));
    return clip8((j1 + 512) >> 10);
  };
  const auto avg = [](int32_t a, int32_t b) { return (a + b + 1) >> 1; };
  const int32_t x = xi, y = yi;
  // Quarter positions average the two nearest whole or half samples, rounding up. fx = 3, fy = 1
  // selects case 7: the horizontal half sample of row y with the vertical one of column x + 1.
  switch (fy * 4 + fx) {
    case 0: return G(x, y);
    case 1: return avg(G(x, y), bAt(x, y));                 // a
    case 2: return bAt(x, y);                               // b
    case 3: return avg(G(x + 1, y), bAt(x, y));             // c
    case 4: return avg(G(x, y), hAt(x, y));                 // d
    case 5: return avg(bAt(x, y), hAt(x, y));               // e
    case 6: return avg(bAt(x, y), jAt(x, y));               // f
    case 7: return avg(bAt(x, y), hAt(x + 1, y));           // g
    case 8: return hAt(x, y);                               // h
    case 9: return avg(hAt(x, y), jAt(x, y));               // i
    case 10: return jAt(x, y);                              // j
    case 11: return avg(jAt(x, y), hAt(x + 1, y));          // k
    case 12: return avg(G(x, y + 1), hAt(x, y));            // n
    case 13: return avg(hAt(x, y), bAt(x, y + 1));          // p
    case 14: return avg(jAt(x, y), bAt(x, y + 1));          // q
    default: return avg(hAt(x + 1, y), bAt(x, y + 1));      // r
  }
}

}  // namespace h264
