/*
 * Integer arithmetic that yields the expected samples of a prediction block. A block is
 * interpolated from an edge-clamped plane, then shrunk in place by one block rule: plain scaling,
 * or a forward transform, zeroing of marked coefficients, weighting, renormalising and an inverse
 * transform. Weights count in 1/32 steps and must stay in 0..32, where 32 removes the block. Block
 * results are narrowed to 16 bits and not clipped to a sample range.
 */
#pragma once
// Model of the leaky refinement prediction for AdaptiveReferenceTest, written from the formulas
// (independent of the code under test): unclipped interpolation, the transforms and the block rules.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "dsp/InverseTransform.h"

namespace armodel {

using h264::InverseTransform;

// Scaled by 128, these undo the position-dependent gain of fwd4 followed by inv4Replace. A
// constant block of 1 gives a DC of 16; 16 * 512 / 128 = 64, and the final shift by 6 returns 1.
inline constexpr int32_t kNorm4[16] = {512, 410, 512, 410, 410, 328, 410, 328,
                                       512, 410, 512, 410, 410, 328, 410, 328};
inline constexpr int32_t kNorm8Rows[4][8] = {{512, 454, 819, 454, 512, 454, 819, 454},
                                             {454, 402, 726, 402, 454, 402, 726, 402},
                                             {819, 726, 1311, 726, 819, 726, 1311, 726},
                                             {454, 402, 726, 402, 454, 402, 726, 402}};
// The row pattern repeats every four rows, so i = 42 (row 5, column 2) reads kNorm8Rows[1][2] =
// 726.
inline int32_t norm8(int i) { return kNorm8Rows[(i >> 3) & 3][i & 7]; }

// Rounds halves away from zero, so v and -v give mirrored results: with s = 1, 3 becomes 2 and -3
// becomes -2, where a plain shift would give -1. s must be at least 1.
inline int32_t symR(int64_t v, int s) {
  const int64_t h = int64_t(1) << (s - 1);
  return static_cast<int32_t>(v >= 0 ? (v + h) >> s : -((h - v) >> s));
}
// Keeps the low 16 bits and does not saturate: 40000 becomes -25536.
inline int16_t s16(int64_t v) { return static_cast<int16_t>(v); }

// A plane read with edge clamping (what the padded margins hold).
struct ModelPlane {
  std::vector<int32_t> v;
  int w = 0, h = 0;
  // w and h must be at least 1, or the clamp bounds would be reversed.
  int32_t G(int x, int y) const { return v[std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)]; }
};

// Half-sample value between x and x + 1, left unrounded. The taps sum to 32, so the result carries
// a factor of 32 that the caller's shift must remove.
inline int64_t tapH(const ModelPlane& p, int x, int y) {
  return int64_t(p.G(x - 2, y)) - 5 * p.G(x - 1, y) + 20 * p.G(x, y) + 20 * p.G(x + 1, y) - 5 * p.G(x + 2, y) +
         p.G(x + 3, y);
}
inline int64_t tapV(const ModelPlane& p, int x, int y) {
  return int64_t(p.G(x, y - 2)) - 5 * p.G(x, y - 1) + 20 * p.G(x, y) + 20 * p.G(x, y + 1) - 5 * p.G(x, y + 2) +
         p.G(x, y + 3);
}
// Filters six unrounded horizontal results vertically, so the factor is 32 * 32 = 1024 and no
// precision is lost in between.
inline int64_t tapJ(const ModelPlane& p, int x, int y) {
  return tapH(p, x, y - 2) - 5 * tapH(p, x, y - 1) + 20 * tapH(p, x, y) + 20 * tapH(p, x, y + 1) -
         5 * tapH(p, x, y + 2) + tapH(p, x, y + 3);
}

// Unclipped quarter-sample luma with symmetric rounding.
inline int32_t lumaSym(const ModelPlane& p, int x, int y, int fx, int fy) {
  // Quarter positions average two neighbours in a single rounding, so both terms must have the
  // same scale: a full sample is multiplied by 32 to match tapH, and a tapH or tapV result by 32
  // to match tapJ. On a constant plane of 10, case 1 gives (320 + 320 + 32) >> 6 = 10.
  switch (fy * 4 + fx) {
    case 0: return p.G(x, y);
    case 1: return symR(tapH(p, x, y) + 32 * p.G(x, y), 6);
    case 2: return symR(tapH(p, x, y), 5);
    case 3: return symR(tapH(p, x, y) + 32 * p.G(x + 1, y), 6);
    case 4: return symR(tapV(p, x, y) + 32 * p.G(x, y), 6);
    case 8: return symR(tapV(p, x, y), 5);
    case 12: return symR(tapV(p, x, y) + 32 * p.G(x, y + 1), 6);
    case 5: return symR(tapH(p, x, y) + tapV(p, x, y), 6);
    case 7: return symR(tapH(p, x, y) + tapV(p, x + 1, y), 6);
    case 13: return symR(tapH(p, x, y + 1) + tapV(p, x, y), 6);
    case 15: return symR(tapH(p, x, y + 1) + tapV(p, x + 1, y), 6);
    case 10: return symR(tapJ(p, x, y), 10);
    case 6: return symR(tapJ(p, x, y) + 32 * tapH(p, x, y), 11);
    case 14: return symR(tapJ(p, x, y) + 32 * tapH(p, x, y + 1), 11);
    case 9: return symR(tapJ(p, x, y) + 32 * tapV(p, x, y), 11);
    default: return symR(tapJ(p, x, y) + 32 * tapV(p, x + 1, y), 11);  // 11
  }
}

inline int32_t chromaSym(const ModelPlane& p, int x, int y, int fx, int fy) {
  // The four weights sum to 64 for fx and fy in 0..7, which the shift by 6 removes.
  const int64_t v = int64_t(8 - fx) * (8 - fy) * p.G(x, y) + int64_t(fx) * (8 - fy) * p.G(x + 1, y) +
                    int64_t(8 - fx) * fy * p.G(x, y + 1) + int64_t(fx) * fy * p.G(x + 1, y + 1);
  return symR(v, 6);
}

// Forward 4x4 core transform as the matrix product C X C^T.
inline void fwd4(const int32_t* x, int stride, int16_t* c) {
  static const int M[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      int64_t e = 0;
      for (int k = 0; k < 4; ++k)
        for (int l = 0; l < 4; ++l) e += M[i][k] * int64_t(x[k * stride + l]) * M[j][l];
      c[4 * i + j] = s16(e);
    }
}

inline void inv4_1d(const int32_t* c, int32_t* o) {
  // The odd inputs are halved with a truncating shift, so the order of the row and column passes
  // affects the result.
  const int32_t e0 = c[0] + c[2], e1 = c[0] - c[2], e2 = (c[1] >> 1) - c[3], e3 = c[1] + (c[3] >> 1);
  o[0] = e0 + e3;
  o[1] = e1 + e2;
  o[2] = e1 - e2;
  o[3] = e0 - e3;
}

// Inverse 4x4 written over the block (no prediction, no clipping).
inline void inv4Replace(const int16_t* c, int32_t* x, int stride) {
  int32_t t[16];
  for (int r = 0; r < 4; ++r) {
    const int32_t in[4] = {c[4 * r], c[4 * r + 1], c[4 * r + 2], c[4 * r + 3]};
    inv4_1d(in, t + 4 * r);
  }
  for (int col = 0; col < 4; ++col) {
    const int32_t in[4] = {t[col], t[4 + col], t[8 + col], t[12 + col]};
    int32_t o[4];
    inv4_1d(in, o);
    for (int r = 0; r < 4; ++r) x[r * stride + col] = s16((o[r] + 32) >> 6);
  }
}

// The standard's 8x8 inverse transform (one dimension).
inline void inv8_1d(const int32_t* d, int32_t* g) {
  const int32_t e0 = d[0] + d[4], e1 = -d[3] + d[5] - d[7] - (d[7] >> 1), e2 = d[0] - d[4];
  const int32_t e3 = d[1] + d[7] - d[3] - (d[3] >> 1), e4 = (d[2] >> 1) - d[6];
  const int32_t e5 = -d[1] + d[7] + d[5] + (d[5] >> 1), e6 = d[2] + (d[6] >> 1);
  const int32_t e7 = d[3] + d[5] + d[1] + (d[1] >> 1);
  // The even inputs feed f0, f2, f4, f6 and the odd ones f1, f3, f5, f7. Outputs g[i] and g[7 - i]
  // are the sum and difference of one such pair.
  const int32_t f0 = e0 + e6, f1 = e1 + (e7 >> 2), f2 = e2 + e4, f3 = e3 + (e5 >> 2);
  const int32_t f4 = e2 - e4, f5 = (e3 >> 2) - e5, f6 = e0 - e6, f7 = e7 - (e1 >> 2);
  g[0] = f0 + f7;
  g[1] = f2 + f5;
  g[2] = f4 + f3;
  g[3] = f6 + f1;
  g[4] = f6 - f1;
  g[5] = f4 - f3;
  g[6] = f2 - f5;
  g[7] = f0 - f7;
}

inline void inv8Replace(const int16_t* c, int32_t* x, int stride) {
  int32_t t[64];
  for (int r = 0; r < 8; ++r) {
    int32_t in[8];
    for (int k = 0; k < 8; ++k) in[k] = c[8 * r + k];
    inv8_1d(in, t + 8 * r);
  }
  for (int col = 0; col < 8; ++col) {
    int32_t in[8], o[8];
    for (int k = 0; k < 8; ++k) in[k] = t[8 * k + col];
    inv8_1d(in, o);
    for (int r = 0; r < 8; ++r) x[r * stride + col] = s16((o[r] + 32) >> 6);
  }
}

// w = 0 leaves 16-bit samples unchanged and w = 32 clears them. With w = 16, a sample of -3 gives
// symR(-48, 5) = -2.
inline void modelScale(int32_t* x, int stride, int n, int32_t w) {
  for (int r = 0; r < n; ++r)
    for (int col = 0; col < n; ++col) x[r * stride + col] = s16(symR(int64_t(32 - w) * x[r * stride + col], 5));
}

inline void model4x4(int32_t* x, int stride, int32_t w, const uint8_t* sig) {
  int n = 0;
  for (int i = 0; i < 16; ++i) n += sig[i] ? 1 : 0;
  // A coded block without a marked coefficient is treated as having one, which gives the full
  // factor g below.
  if (n == 0) n = 1;
  if (n > 4) {
    for (int r = 0; r < 4; ++r)
      for (int col = 0; col < 4; ++col) x[r * stride + col] = 0;
    return;
  }
  // Each further significant coefficient takes away about a quarter of g. For w = 12, g is 20 and
  // h is 20, 15, 10, 5 for n = 1..4; n = 5 would reach 0, which agrees with the early return
  // above.
  const int32_t g = 32 - w, h = g - (((n - 1) * g + 2) >> 2);
  int16_t c[16];
  fwd4(x, stride, c);
  for (int i = 0; i < 16; ++i) {
    // Significant positions are dropped entirely. The rest round halves upwards, unlike symR in
    // the sample domain.
    const int32_t v = sig[i] ? 0 : s16((int32_t(c[i]) * h + 16) >> 5);
    c[i] = s16((v * kNorm4[i] + 64) >> 7);
  }
  inv4Replace(c, x, stride);
}

inline void model8x8(int32_t* x, int stride, int32_t w, const uint8_t* sig) {
  int16_t src[64], c[64];
  for (int r = 0; r < 8; ++r)
    for (int col = 0; col < 8; ++col) src[8 * r + col] = s16(x[r * stride + col]);
  // The 8x8 forward core (encoder side) is the transform component's own, covered by its tests.
  InverseTransform::fwdTransform8x8(src, 8, c);
  for (int i = 0; i < 64; ++i) {
    // Unlike model4x4, the number of significant coefficients does not change the factor here.
    const int32_t v = sig[i] ? 0 : s16((int32_t(c[i]) * (32 - w) + 16) >> 5);
    c[i] = s16((v * norm8(i) + 256) >> 9);
  }
  inv8Replace(c, x, stride);
}

inline void modelChroma(int32_t* x, int stride, int32_t w, const uint8_t* sig) {
  int16_t c[64];
  for (int b = 0; b < 4; ++b) fwd4(x + 4 * (b & 1) + 4 * stride * (b >> 1), stride, c + 16 * b);
  const int32_t d0 = c[0], d1 = c[16], d2 = c[32], d3 = c[48];
  // The four DC values go through a 2x2 transform and are stored back in their own slots, so
  // sig[0], sig[16], sig[32] and sig[48] refer to the transformed DCs.
  c[0] = s16(d0 + d1 + d2 + d3);
  c[16] = s16(d0 - d1 + d2 - d3);
  c[32] = s16(d0 + d1 - d2 - d3);
  c[48] = s16(d0 - d1 - d2 + d3);
  for (int p = 0; p < 64; ++p) {
    const int i = p % 16;
    const int32_t v = sig[p] ? 0 : s16((int32_t(c[p]) * (32 - w) + 16) >> 5);
    // DC shifts by one bit more than AC because the two 2x2 passes have a gain of 4; the halving
    // below removes the other factor of 2. A constant 1 gives 64, then 128, then 64 per block,
    // which inverts to 1.
    c[p] = i ? s16((v * kNorm4[i] + 64) >> 7) : s16((v * kNorm4[0] + 128) >> 8);
  }
  const int32_t e0 = c[0], e1 = c[16], e2 = c[32], e3 = c[48];
  c[0] = s16((e0 + e1 + e2 + e3 + 1) >> 1);
  c[16] = s16((e0 - e1 + e2 - e3 + 1) >> 1);
  c[32] = s16((e0 + e1 - e2 - e3 + 1) >> 1);
  c[48] = s16((e0 - e1 - e2 + e3 + 1) >> 1);
  for (int b = 0; b < 4; ++b) inv4Replace(c + 16 * b, x + 4 * (b & 1) + 4 * stride * (b >> 1), stride);
}

}  // namespace armodel
