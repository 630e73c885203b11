#include "dsp/IntraPredictor.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace h264 {

const uint8_t kBlockAvailability[16][8] = {
    {0, 0, 0, 0, 0, 8, 0, 8},      {1, 0, 0, 0, 1, 8, 0, 8},      {10, 14, 14, 6, 0, 8, 0, 8},
    {11, 14, 14, 6, 1, 8, 0, 8},   {4, 0, 0, 0, 0, 8, 0, 8},      {5, 0, 0, 0, 1, 8, 0, 8},
    {14, 14, 14, 6, 0, 8, 0, 8},   {15, 14, 14, 6, 1, 8, 0, 8},   {0, 0, 0, 8, 0, 8, 0, 8},
    {1, 0, 0, 8, 1, 8, 0, 8},      {10, 14, 14, 14, 0, 8, 0, 8},  {11, 14, 14, 14, 1, 8, 0, 8},
    {4, 0, 0, 8, 0, 8, 0, 8},      {5, 0, 0, 8, 1, 8, 0, 8},      {14, 14, 14, 14, 0, 8, 0, 8},
    {15, 14, 14, 14, 1, 8, 0, 8},
};

namespace {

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

inline int32_t f3(int32_t a, int32_t b, int32_t c) { return (a + 2 * b + c + 2) >> 2; }
inline int32_t f2(int32_t a, int32_t b) { return (a + b + 1) >> 1; }

// The nine directional / DC formulas, shared by the 4x4 and 8x8 predictors.
template <int N, typename Pel>
void predictNxN(Pel* p, int stride, int mode, const Refs<N>& r, uint8_t flags) {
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
          const int32_t v = (x == N - 1 && y == N - 1) ? (r.T(2 * N - 2) + 3 * r.T(2 * N - 1) + 2) >> 2
                                                       : f3(r.T(x + y), r.T(x + y + 1), r.T(x + y + 2));
          p[y * stride + x] = static_cast<Pel>(v);
        }
      break;
    case 4: {
      // Each down-right diagonal carries one filtered edge value: d[N - 1 + (x - y)].
      int32_t d[2 * N - 1];
      d[N - 1] = f3(r.T(0), r.T(-1), r.L(0));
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
          const int i = x + (y >> 1);
          const int32_t v = (y & 1) ? f3(r.T(i), r.T(i + 1), r.T(i + 2)) : f2(r.T(i), r.T(i + 1));
          p[y * stride + x] = static_cast<Pel>(v);
        }
      break;
    default:  // 8
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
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
    H += (i + 1) * (top[h + i] - top[h - 2 - i]);
    V += (i + 1) * (p[(h + i) * stride - 1] - p[(h - 2 - i) * stride - 1]);
  }
  const int32_t b = (bmul * H + 32) >> 6, c = (cmul * V + 32) >> 6;
  const int32_t a = 16 * (p[(n - 1) * stride - 1] + top[n - 1]);
  for (int y = 0; y < n; ++y) {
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
        const int bx = 4 * (blk & 1), by = 4 * (blk >> 1);
        int32_t sT = 0, sL = 0;
        for (int i = 0; i < 4; ++i) {
          sT += top[bx + i];
          sL += p[(by + i) * stride - 1];
        }
        int32_t dc = 128;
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

}  // namespace

Result IntraPredictor::create(std::unique_ptr<IntraPredictor>& out) {
  out.reset(new (std::nothrow) IntraPredictor());
  return out ? ErrOk : ErrFailed;
}

uint8_t IntraPredictor::blockFlags(int blockIdx) const {
  const int nibble = blockIdx < 8 ? (m_uiAvail & 15) : (m_uiAvail >> 4);
  return kBlockAvailability[nibble][blockIdx & 7];
}

template <typename Pel>
Result IntraPredictor::x4x4(Pel* p, int stride, int mode, int blockIdx) {
  if (mode < 0 || mode > 8 || blockIdx < 0 || blockIdx > 15) return ErrFailed;
  m_uiFlags = blockFlags(blockIdx);
  Refs<4> r;
  const Pel* top = p - stride;
  const bool subst = (m_uiFlags & kIntraAboveRightNA) != 0;
  for (int x = -1; x < 4; ++x) r.setT(x, top[x]);
  for (int x = 4; x < 8; ++x) r.setT(x, subst ? top[3] : top[x]);
  for (int y = -1; y < 4; ++y) r.setL(y, p[y * stride - 1]);
  predictNxN<4>(p, stride, mode, r, m_uiFlags);
  return ErrOk;
}

template <typename Pel>
Result IntraPredictor::x8x8(Pel* p, int stride, int mode, int rasterIdx, int scanIdx) {
  if (rasterIdx != 0 && rasterIdx != 2 && rasterIdx != 8 && rasterIdx != 10) return ErrFailed;
  if (scanIdx < 0 || scanIdx > 15) return ErrFailed;
  if (mode < 0 || mode > 8) return ErrInvalidValue;
  const uint8_t flags =
      static_cast<uint8_t>((blockFlags(rasterIdx) & 7) | (blockFlags(rasterIdx + 1) & kIntraAboveRightNA));
  m_uiFlags = flags;
  const bool left = !(flags & kIntraLeftNA), above = !(flags & kIntraAboveNA);
  const bool corner = !(flags & kIntraAboveLeftNA), aboveRight = !(flags & kIntraAboveRightNA);
  const bool aboveRightInRow0 = stride == kMbBufferStride && scanIdx >= 4 && scanIdx < 8;

  // Unfiltered references.
  const Pel* top = p - stride;
  int32_t t[16], l[8];
  for (int x = 0; x < 8; ++x) t[x] = top[x];
  if (!aboveRight) {
    for (int x = 8; x < 16; ++x) t[x] = t[7];
  } else {
    for (int x = 8; x < 12; ++x) t[x] = top[x];
    for (int x = 12; x < 16; ++x) t[x] = aboveRightInRow0 ? p[x - 4] : top[x];
  }
  for (int y = 0; y < 8; ++y) l[y] = p[y * stride - 1];
  const int32_t pc = top[-1];

  Refs<8> r;
  r.setT(0, corner ? f3(pc, t[0], t[1]) : (3 * t[0] + t[1] + 2) >> 2);
  for (int x = 1; x < 15; ++x) r.setT(x, f3(t[x - 1], t[x], t[x + 1]));
  r.setT(15, (t[14] + 3 * t[15] + 2) >> 2);
  r.setL(0, corner ? f3(pc, l[0], l[1]) : (3 * l[0] + l[1] + 2) >> 2);
  for (int y = 1; y < 7; ++y) r.setL(y, f3(l[y - 1], l[y], l[y + 1]));
  r.setL(7, (l[6] + 3 * l[7] + 2) >> 2);
  int32_t c = pc;
  if (above && left)
    c = f3(t[0], pc, l[0]);
  else if (above)
    c = (3 * pc + t[0] + 2) >> 2;
  else if (left)
    c = (3 * pc + l[0] + 2) >> 2;
  r.setT(-1, c);
  r.setL(-1, c);

  predictNxN<8>(p, stride, mode, r, flags);

  static const uint8_t kNeeded[9] = {kIntraAboveNA, kIntraLeftNA, 0, kIntraAboveNA, 7, 7, 7, kIntraAboveNA,
                                     kIntraLeftNA};
  return (flags & kNeeded[mode]) ? ErrNotAvailable : ErrOk;
}

template <typename Pel>
Result IntraPredictor::x16x16(Pel* p, int stride, int mode) {
  mode &= 15;
  if (mode > 3) return ErrFailed;
  const Pel* top = p - stride;
  switch (mode) {
    case 0:
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) p[y * stride + x] = top[x];
      break;
    case 1:
      for (int y = 0; y < 16; ++y) fill(p + y * stride, stride, 16, 1, p[y * stride - 1]);
      break;
    case 2: {
      const uint8_t flags = mbFlags();
      const bool left = !(flags & kIntraLeftNA), above = !(flags & kIntraAboveNA);
      int32_t sT = 0, sL = 0;
      for (int i = 0; i < 16; ++i) {
        sT += top[i];
        sL += p[i * stride - 1];
      }
      int32_t dc = 128;
      if (left && above)
        dc = (sT + sL + 16) >> 5;
      else if (left)
        dc = (sL + 8) >> 4;
      else if (above)
        dc = (sT + 8) >> 4;
      fill(p, stride, 16, 16, dc);
      break;
    }
    default:
      plane(p, stride, 16, 5, 5);
      break;
  }
  return ErrOk;
}

template <typename Pel>
Result IntraPredictor::xChroma(Pel* cb, Pel* cr, int stride, int mode) {
  if (mode < 0 || mode > 3) return ErrFailed;
  const uint8_t flags = mbFlags();
  chromaComponent(cb, stride, mode, flags);
  chromaComponent(cr, stride, mode, flags);
  return ErrOk;
}

Result IntraPredictor::predictIntra4x4(int16_t* p, int stride, int mode, int blockIdx) {
  return x4x4(p, stride, mode, blockIdx);
}
Result IntraPredictor::predictIntra4x4(uint8_t* p, int stride, int mode, int blockIdx) {
  return x4x4(p, stride, mode, blockIdx);
}
Result IntraPredictor::predictIntra8x8(int16_t* p, int stride, int mode, int rasterIdx, int scanIdx) {
  return x8x8(p, stride, mode, rasterIdx, scanIdx);
}
Result IntraPredictor::predictIntra8x8(uint8_t* p, int stride, int mode, int rasterIdx, int scanIdx) {
  return x8x8(p, stride, mode, rasterIdx, scanIdx);
}
Result IntraPredictor::predictIntra16x16(int16_t* p, int stride, int mode) { return x16x16(p, stride, mode); }
Result IntraPredictor::predictIntra16x16(uint8_t* p, int stride, int mode) { return x16x16(p, stride, mode); }
Result IntraPredictor::predictIntraChroma(int16_t* cb, int16_t* cr, int stride, int mode) {
  return xChroma(cb, cr, stride, mode);
}
Result IntraPredictor::predictIntraChroma(uint8_t* cb, uint8_t* cr, int stride, int mode) {
  return xChroma(cb, cr, stride, mode);
}

}  // namespace h264
