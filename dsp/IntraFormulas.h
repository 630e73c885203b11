/*
 * Computes the H.264 intra predictions in integer arithmetic, writing each block in place from the
 * samples above and to the left of p. Small blocks take two steps: loadRefs4x4 or filterRefs8x8
 * copies the neighbours into a Refs, then predictNxN builds the block from it. The 16x16 and
 * chroma predictors read their neighbours straight from the picture. Apart from the above-right
 * samples, neighbours are read even when flags mark them unavailable, so that memory must be
 * readable; the flags decide which values count.
 */
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dsp/IntraPredictor.h"

// Sample-type generic intra formulas: the 16-bit predictor and the portable 8-bit kernels share
// them, so both depths compute exactly the same values.
namespace h264 {
namespace intra {

inline int32_t clip255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// References of an NxN block: T[-1..2N-1] (T[-1] = corner) and L[-1..N-1] (L[-1] = corner).
// Two spare leading entries keep the index arithmetic of the directional modes inside the arrays.
template <int N>
struct Refs {
  int32_t top[2 * N + 3] = {};
  int32_t left[N + 3] = {};
  int32_t T(int x) const { return top[x + 3]; }
  int32_t L(int y) const { return left[y + 3]; }
  void setT(int x, int32_t v) { top[x + 3] = v; }
  void setL(int y, int32_t v) { left[y + 3] = v; }
};

// The weights add up to the divisor, so f3 and f2 never leave the range of their inputs. That is
// why predictNxN stores results without clipping, while plane has to clip.
inline int32_t f3(int32_t a, int32_t b, int32_t c) { return (a + 2 * b + c + 2) >> 2; }
inline int32_t f2(int32_t a, int32_t b) { return (a + b + 1) >> 1; }

// The nine directional / DC formulas, shared by the 4x4 and 8x8 predictors.
template <int N, typename Pel>
void predictNxN(Pel* p, int stride, int mode, const Refs<N>& r, uint8_t flags) {
  // N must be 4 or 8, as the DC shift knows just those two. flags matter in mode 2 alone, and a
  // mode outside 0..7 runs the last case.
  switch (mode) {
    case 0: {
      // Whole rows: one row built once, then copied.
      Pel row[N];
      for (int x = 0; x < N; ++x) row[x] = static_cast<Pel>(r.T(x));
      for (int y = 0; y < N; ++y) std::memcpy(p + y * stride, row, sizeof(row));
      break;
    }
    case 1:
      for (int y = 0; y < N; ++y) std::fill_n(p + y * stride, N, static_cast<Pel>(r.L(y)));
      break;
    case 2: {
      const bool left = !(flags & kIntraLeftNA), above = !(flags & kIntraAboveNA);
      int32_t sumT = 0, sumL = 0;
      for (int i = 0; i < N; ++i) {
        sumT += r.T(i);
        sumL += r.L(i);
      }
      // lg is log2 of N; with both sides there are 2N samples, hence one more shift. For N = 4 and
      // sums 40 and 52, (40 + 52 + 4) >> 3 = 12, the mean 11.5 rounded up. With neither side the
      // value stays at 128.
      const int lg = N == 4 ? 2 : 3;
      int32_t dc = 128;
      if (left && above)
        dc = (sumT + sumL + N) >> (lg + 1);
      else if (left)
        dc = (sumL + N / 2) >> lg;
      else if (above)
        dc = (sumT + N / 2) >> lg;
      for (int y = 0; y < N; ++y) std::fill_n(p + y * stride, N, static_cast<Pel>(dc));
      break;
    }
    case 3:
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
          // The last sample would need T(2N), one past the end, so T(2N - 1) stands in for it and
          // gets weight 3. For N = 4 that is (T(6) + 3 * T(7) + 2) >> 2.
          const int32_t v = (x == N - 1 && y == N - 1) ? (r.T(2 * N - 2) + 3 * r.T(2 * N - 1) + 2) >> 2
                                                       : f3(r.T(x + y), r.T(x + y + 1), r.T(x + y + 2));
          p[y * stride + x] = static_cast<Pel>(v);
        }
      break;
    case 4: {
      // Each down-right diagonal carries one filtered edge value: d[N - 1 + (x - y)].
      int32_t d[2 * N - 1];
      d[N - 1] = f3(r.T(0), r.T(-1), r.L(0));
      // Indices above N - 1 walk along the top and those below it down the left side; at k = 1
      // both start from the corner at index -1. For N = 4 the bottom-left sample reads d[0] =
      // f3(L(1), L(2), L(3)).
      for (int k = 1; k < N; ++k) {
        d[N - 1 + k] = f3(r.T(k - 2), r.T(k - 1), r.T(k));
        d[N - 1 - k] = f3(r.L(k - 2), r.L(k - 1), r.L(k));
      }
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) p[y * stride + x] = static_cast<Pel>(d[N - 1 + x - y]);
      break;
    }
    case 5:
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
          // z tells where the prediction direction meets the edge: even and non-negative falls
          // between two top samples, odd falls on one, -1 is the corner and anything lower lies on
          // the left column. For x = 0, y = 3, z is -3 and the value is f3(L(2), L(1), L(0)).
          const int z = 2 * x - y, xo = x - (y >> 1);
          int32_t v;
          if (z >= 0 && !(z & 1))
            v = f2(r.T(xo - 1), r.T(xo));
          else if (z >= 0)
            v = f3(r.T(xo - 2), r.T(xo - 1), r.T(xo));
          else if (z == -1)
            v = f3(r.L(0), r.L(-1), r.T(0));
          else
            v = f3(r.L(y - 2 * x - 1), r.L(y - 2 * x - 2), r.L(y - 2 * x - 3));
          p[y * stride + x] = static_cast<Pel>(v);
        }
      break;
    case 6:
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
          // Mode 5 with x and y, and top and left, exchanged: x = 3, y = 0 gives z = -3 and
          // f3(T(2), T(1), T(0)).
          const int z = 2 * y - x, yo = y - (x >> 1);
          int32_t v;
          if (z >= 0 && !(z & 1))
            v = f2(r.L(yo - 1), r.L(yo));
          else if (z >= 0)
            v = f3(r.L(yo - 2), r.L(yo - 1), r.L(yo));
          else if (z == -1)
            v = f3(r.L(0), r.L(-1), r.T(0));
          else
            v = f3(r.T(x - 2 * y - 1), r.T(x - 2 * y - 2), r.T(x - 2 * y - 3));
          p[y * stride + x] = static_cast<Pel>(v);
        }
      break;
    case 7:
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
          // The reads reach T(6) for N = 4 and T(12) for N = 8, so this mode needs the above-right
          // references too.
          const int i = x + (y >> 1);
          const int32_t v = (y & 1) ? f3(r.T(i), r.T(i + 1), r.T(i + 2)) : f2(r.T(i), r.T(i + 1));
          p[y * stride + x] = static_cast<Pel>(v);
        }
      break;
    default:  // 8
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
          // z counts half-sample steps down the left column, which ends at L(N - 1); beyond that
          // the last sample is repeated. For N = 4, z = 4 averages L(2) and L(3), z = 5 weights
          // them 1 to 3, and larger z gives L(3) itself.
          const int z = x + 2 * y, i = y + (x >> 1);
          int32_t v;
          if (z > 2 * N - 3)
            v = r.L(N - 1);
          else if (z == 2 * N - 3)
            v = (r.L(N - 2) + 3 * r.L(N - 1) + 2) >> 2;
          else if (z & 1)
            v = f3(r.L(i), r.L(i + 1), r.L(i + 2));
          else
            v = f2(r.L(i), r.L(i + 1));
          p[y * stride + x] = static_cast<Pel>(v);
        }
      break;
  }
}

template <typename Pel>
void plane(Pel* p, int stride, int n, int bmul, int cmul) {
  // n = 16 (luma) or 8 (chroma); taps over n / 2 positions around the centre.
  const int h = n / 2;
  const Pel* top = p - stride;
  int32_t H = 0, V = 0;
  for (int i = 0; i < h; ++i) {
    // The last step, i = h - 1, reaches index -1 on both sides, so the corner sample takes part
    // with the largest weight. For n = 16 it adds 8 * (top[15] - top[-1]).
    H += (i + 1) * (top[h + i] - top[h - 2 - i]);
    V += (i + 1) * (p[(h + i) * stride - 1] - p[(h - 2 - i) * stride - 1]);
  }
  const int32_t b = (bmul * H + 32) >> 6, c = (cmul * V + 32) >> 6;
  const int32_t a = 16 * (p[(n - 1) * stride - 1] + top[n - 1]);
  for (int y = 0; y < n; ++y) {
    // The gradients are centred on x = y = h - 1, and v starts at column 0 and grows by b per
    // sample. With all neighbours at 100, b = c = 0 and a = 3200, so (3200 + 16) >> 5 gives 100
    // again.
    int32_t v = a + b * (0 - (h - 1)) + c * (y - (h - 1)) + 16;
    for (int x = 0; x < n; ++x, v += b) p[y * stride + x] = static_cast<Pel>(clip255(v >> 5));
  }
}

template <typename Pel>
void fill(Pel* p, int stride, int w, int h, int32_t v) {
  for (int y = 0; y < h; ++y) std::fill_n(p + y * stride, w, static_cast<Pel>(v));
}

template <typename Pel>
void chromaComponent(Pel* p, int stride, int mode, uint8_t flags) {
  const Pel* top = p - stride;
  switch (mode) {
    case 0: {
      const bool left = !(flags & kIntraLeftNA), above = !(flags & kIntraAboveNA);
      for (int blk = 0; blk < 4; ++blk) {
        // Blocks run 0 top left, 1 top right, 2 bottom left, 3 bottom right, each with its own
        // four samples from either side.
        const int bx = 4 * (blk & 1), by = 4 * (blk >> 1);
        int32_t sT = 0, sL = 0;
        for (int i = 0; i < 4; ++i) {
          sT += top[bx + i];
          sL += p[(by + i) * stride - 1];
        }
        int32_t dc = 128;
        // Blocks on the diagonal average both sides when they can. Block 1 touches the top edge
        // and prefers the samples above, even if the left is available; block 2 likewise prefers
        // the left.
        if (blk == 0 || blk == 3) {
          if (left && above)
            dc = (sT + sL + 4) >> 3;
          else if (left)
            dc = (sL + 2) >> 2;
          else if (above)
            dc = (sT + 2) >> 2;
        } else if (blk == 1) {
          if (above)
            dc = (sT + 2) >> 2;
          else if (left)
            dc = (sL + 2) >> 2;
        } else {
          if (left)
            dc = (sL + 2) >> 2;
          else if (above)
            dc = (sT + 2) >> 2;
        }
        fill(p + by * stride + bx, stride, 4, 4, dc);
      }
      break;
    }
    case 1:
      for (int y = 0; y < 8; ++y) fill(p + y * stride, stride, 8, 1, p[y * stride - 1]);
      break;
    case 2:
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) p[y * stride + x] = top[x];
      break;
    default:
      plane(p, stride, 8, 34, 34);
      break;
  }
}

// Unfiltered references of a 4x4 block; bit 3 of flags replaces the above-right by p[3, -1].
template <typename Pel>
void loadRefs4x4(const Pel* p, int stride, uint8_t flags, Refs<4>& r) {
  const Pel* top = p - stride;
  const bool subst = (flags & kIntraAboveRightNA) != 0;
  // x = -1 here and y = -1 below read the same corner sample, so T(-1) and L(-1) agree and the
  // directional modes may use either.
  for (int x = -1; x < 4; ++x) r.setT(x, top[x]);
  for (int x = 4; x < 8; ++x) r.setT(x, subst ? top[3] : top[x]);
  for (int y = -1; y < 4; ++y) r.setL(y, p[y * stride - 1]);
}

// Filtered references of an 8x8 block. Every side is filtered whatever its availability (the
// caller reports the unavailable ones); aboveRightInRow0 reads p[12..15, -1] from the block's own
// row 0, columns 8..11.
template <typename Pel>
void filterRefs8x8(const Pel* p, int stride, uint8_t flags, bool aboveRightInRow0, Refs<8>& r) {
  const bool left = !(flags & kIntraLeftNA), above = !(flags & kIntraAboveNA);
  const bool corner = !(flags & kIntraAboveLeftNA), aboveRight = !(flags & kIntraAboveRightNA);
  const Pel* top = p - stride;
  // Raw copies, because each filter tap must see unfiltered neighbours.
  int32_t t[16], l[8];
  for (int x = 0; x < 8; ++x) t[x] = top[x];
  if (!aboveRight) {
    for (int x = 8; x < 16; ++x) t[x] = t[7];
  } else {
    for (int x = 8; x < 12; ++x) t[x] = top[x];
    // Columns 12..15 map to p[8..11], just right of the block in its own first row.
    for (int x = 12; x < 16; ++x) t[x] = aboveRightInRow0 ? p[x - 4] : top[x];
  }
  for (int y = 0; y < 8; ++y) l[y] = p[y * stride - 1];
  const int32_t pc = top[-1];

  // Without the corner, its weight moves to the sample itself: t[0] = 100 and t[1] = 104 give (300
  // + 104 + 2) >> 2 = 101. The far ends of both sides are handled the same way.
  r.setT(0, corner ? f3(pc, t[0], t[1]) : (3 * t[0] + t[1] + 2) >> 2);
  for (int x = 1; x < 15; ++x) r.setT(x, f3(t[x - 1], t[x], t[x + 1]));
  r.setT(15, (t[14] + 3 * t[15] + 2) >> 2);
  r.setL(0, corner ? f3(pc, l[0], l[1]) : (3 * l[0] + l[1] + 2) >> 2);
  for (int y = 1; y < 7; ++y) r.setL(y, f3(l[y - 1], l[y], l[y + 1]));
  r.setL(7, (l[6] + 3 * l[7] + 2) >> 2);
  // The corner is filtered with whichever sides exist and stays raw when there are none.
  int32_t c = pc;
  if (above && left)
    c = f3(t[0], pc, l[0]);
  else if (above)
    c = (3 * pc + t[0] + 2) >> 2;
  else if (left)
    c = (3 * pc + l[0] + 2) >> 2;
  r.setT(-1, c);
  r.setL(-1, c);
}

template <typename Pel>
void dc16x16(Pel* p, int stride, uint8_t flags) {
  const Pel* top = p - stride;
  const bool left = !(flags & kIntraLeftNA), above = !(flags & kIntraAboveNA);
  int32_t sT = 0, sL = 0;
  for (int i = 0; i < 16; ++i) {
    sT += top[i];
    sL += p[i * stride - 1];
  }
  // Both sides make 32 samples and one side 16, hence the shifts by 5 and 4.
  int32_t dc = 128;
  if (left && above)
    dc = (sT + sL + 16) >> 5;
  else if (left)
    dc = (sL + 8) >> 4;
  else if (above)
    dc = (sT + 8) >> 4;
  fill(p, stride, 16, 16, dc);
}

template <typename Pel>
void predict16x16(Pel* p, int stride, int mode, uint8_t flags) {
  const Pel* top = p - stride;
  switch (mode) {
    case 0:
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) p[y * stride + x] = top[x];
      break;
    case 1:
      for (int y = 0; y < 16; ++y) fill(p + y * stride, stride, 16, 1, p[y * stride - 1]);
      break;
    case 2:
      dc16x16(p, stride, flags);
      break;
    // Mode 3 and any other value outside 0..2 end up here.
    default:
      plane(p, stride, 16, 5, 5);
      break;
  }
}

}  // namespace intra
}  // namespace h264
