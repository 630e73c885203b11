/*
 * Builds the expected result of each up-sampling method on whole planes. The separable methods
 * hand a line rule to vertical and then horizontal, and most carry the filter gain through both
 * passes and round once at the end. Residual methods filter inside one transform block at a time,
 * and the phase-based grid method looks positions up in a quarter-sample image. place then puts
 * the resulting window into a copy of the picture plane, where clipping to the output range
 * happens.
 */
#pragma once
// Up-sampling written straight from the rules, sample by sample, to check the up-sampler against.
// Nothing here calls the decoder's kernels.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace model {

// Row-major samples, 64 bits wide so that two unrounded passes have ample headroom. at does not
// check its indices; clampAt repeats the border samples and needs a plane that is not empty.
struct Plane {
  int w = 0, h = 0;
  std::vector<int64_t> v;
  Plane() = default;
  Plane(int w_, int h_, int64_t fill = 0) : w(w_), h(h_), v(size_t(w_) * h_, fill) {}
  int64_t& at(int x, int y) { return v[size_t(y) * w + x]; }
  int64_t at(int x, int y) const { return v[size_t(y) * w + x]; }
  int64_t clampAt(int x, int y) const { return at(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1)); }
};

// The weights add up to 32, so a flat input c gives 32 * c. The result is left unscaled, and each
// caller removes the gain.
inline int64_t sixTap(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f) {
  return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
}

// Applies a per-line rule to every column (vertical pass), giving a plane of outH rows.
template <typename F>
Plane vertical(const Plane& in, int outH, F line) {
  Plane out(in.w, outH);
  for (int x = 0; x < in.w; ++x) {
    std::vector<int64_t> col(in.h);
    for (int y = 0; y < in.h; ++y) col[y] = in.at(x, y);
    // The rule sees the whole column and must return at least outH values, since they are read
    // back unchecked.
    const std::vector<int64_t> r = line(col, outH);
    for (int y = 0; y < outH; ++y) out.at(x, y) = r[y];
  }
  return out;
}
// Runs second, so its input already has the output height and whatever gain the vertical rule left
// in.
template <typename F>
Plane horizontal(const Plane& in, int outW, F line) {
  Plane out(outW, in.h);
  for (int y = 0; y < in.h; ++y) {
    std::vector<int64_t> row(in.w);
    for (int x = 0; x < in.w; ++x) row[x] = in.at(x, y);
    const std::vector<int64_t> r = line(row, outW);
    for (int x = 0; x < outW; ++x) out.at(x, y) = r[x];
  }
  return out;
}

// Taps beyond either end read the end sample again. When the line is one transform block, this is
// what keeps neighbouring blocks out.
inline int64_t X(const std::vector<int64_t>& x, long j) {
  return x[std::clamp<long>(j, 0, long(x.size()) - 1)];
}

// Factor 2, six-tap odd samples, 32 times larger.
inline std::vector<int64_t> dyadicLine(const std::vector<int64_t>& x, int outLen) {
  std::vector<int64_t> r(outLen);
  for (int j = 0; 2 * j < outLen; ++j) {
    // Even outputs are scaled by 32 to match the gain of the six-tap odd ones. The line (0, 100)
    // gives 0, 1600, 3200, 3600; the last is 112.5 at unit scale, an overshoot that only clipping
    // removes.
    r[2 * j] = 32 * x[j];
    if (2 * j + 1 < outLen) r[2 * j + 1] = sixTap(X(x, j - 2), X(x, j - 1), X(x, j), X(x, j + 1), X(x, j + 2), X(x, j + 3));
  }
  return r;
}
inline std::vector<int64_t> bilinearLine(const std::vector<int64_t>& x, int outLen) {
  std::vector<int64_t> r(outLen);
  for (int j = 0; 2 * j < outLen; ++j) {
    r[2 * j] = 32 * x[j];
    // Written without a bounds check, so outLen must be even. The last odd output repeats the end
    // sample: (4, 8) gives 128, 192, 256, 256.
    r[2 * j + 1] = 16 * x[j] + 16 * X(x, j + 1);
  }
  return r;
}

// Removes the gain of two passes, 32 * 32. The division must not become a shift: -1024 gives -512
// / 1024 = 0, whereas -512 >> 10 is -1.
inline Plane finish1024(Plane p) {
  for (int64_t& s : p.v) s = (s + 512) / 1024;  // C++ division truncates towards zero
  return p;
}

inline Plane dyadicTexture(const Plane& in) {
  return finish1024(horizontal(vertical(in, 2 * in.h, dyadicLine), 2 * in.w, dyadicLine));
}

// blockSize(x, y): size of the transform block containing base sample (x, y) (aligned blocks).
template <typename B>
Plane dyadicResidual(const Plane& in, B blockSize) {
  Plane out(2 * in.w, 2 * in.h);
  for (int by = 0; by < in.h; ++by)
    for (int bx = 0; bx < in.w; ++bx) {
      // Asked at every sample, but only a block's top-left one does work. The plane's size must be
      // a multiple of the block size, because the copy below is unchecked.
      const int s = blockSize(bx, by);
      if (bx % s || by % s) continue;  // not the top-left sample of its block
      Plane blk(s, s);
      for (int y = 0; y < s; ++y)
        for (int x = 0; x < s; ++x) blk.at(x, y) = in.at(bx + x, by + y);
      // Filtering the block as a plane of its own makes the edge clamping act at the block border.
      const Plane up = finish1024(horizontal(vertical(blk, 2 * s, bilinearLine), 2 * s, bilinearLine));
      for (int y = 0; y < 2 * s; ++y)
        for (int x = 0; x < 2 * s; ++x) out.at(2 * bx + x, 2 * by + y) = up.at(x, y);
    }
  return out;
}

// Three-lobe Lanczos kernel for distances 0 to 3 in 512 steps, scaled by 4096 and truncated. Entry
// 0 is set by hand because the formula would divide by zero there.
inline std::vector<int32_t> lanczosTable() {
  std::vector<int32_t> t(512);
  t[0] = 4096;
  for (int i = 1; i < 512; ++i) {
    const double pi = 3.14159265359;
    const double a = pi * 3 * i / 512;
    t[i] = int32_t(std::sin(a) * std::sin(a / 3) / (a * a / 3) * 4096);
  }
  return t;
}

inline std::vector<int64_t> lanczosLine(const std::vector<int64_t>& x, int out) {
  static const std::vector<int32_t> L = lanczosTable();
  const long in = long(x.size());
  const long g = std::gcd(long(out), in);
  // Source step in 1/4096 samples, truncated. For 32 to 48 it is 2 * 4096 / 3 = 2730, so output 2
  // lies at 8190, just short of sample 2, and is filtered rather than copied.
  const long step = (in / g) * 4096 / (out / g);
  std::vector<int64_t> r(out);
  for (long k = 0; k < out; ++k) {
    const long P = (k + 1) * step;
    if (P % 4096 == 0) {
      // The last output can land one past the end: 16 to 32 has step 2048, and k = 31 gives 65536
      // / 4096 = 16, limited to 15.
      r[k] = x[std::min(P / 4096, in - 1)];
      continue;
    }
    const long n = P / 4096;
    int64_t sum = 0;
    for (long j = n - 3; j <= n + 3; ++j) {
      // Turns the distance into a table index, 512 standing for three samples. With P = 2730, j =
      // -3 is 15018 away and gives 625, past the table, hence the check below.
      const long idx = ((std::labs(4096 * j - P) / 3) * 512) >> 12;
      sum += (idx < 512 ? L[idx] : 0) * X(x, j);
    }
    r[k] = sum >> 12;
  }
  return r;
}

inline Plane lanczos(const Plane& in, int outW, int outH) {
  return horizontal(vertical(in, outH, lanczosLine), outW, lanczosLine);
}

// Eighth-phase choice for output k of a line of length in.
inline void eighthPosition(long in, long out, long k, long& n, int& phase) {
  // For 32 to 48, k = 1 lies at 0.667, giving n = 0 and phase 5; k = 2 lies at 1.333, giving n = 1
  // and phase 2.
  const long double Xp = (long double)in * k / out;
  n = long(Xp);
  phase = int((Xp - n) * 8);
}

inline std::vector<int64_t> eighthLine(const std::vector<int64_t>& x, int out) {
  const long in = long(x.size());
  std::vector<int64_t> h(in), q1(in), q3(in);
  for (long i = 0; i < in; ++i) {
    h[i] = sixTap(X(x, i - 2), X(x, i - 1), X(x, i), X(x, i + 1), X(x, i + 2), X(x, i + 3));
    q1[i] = (32 * x[i] + h[i] + 1) >> 1;
    // The last sample has no right neighbour, so the half sample stands in unaveraged.
    // eighthResidual instead averages with the repeated end sample.
    q3[i] = i == in - 1 ? h[i] : (32 * x[i + 1] + h[i] + 1) >> 1;
  }
  std::vector<int64_t> r(out);
  for (long k = 0; k < out; ++k) {
    long n;
    int ph;
    eighthPosition(in, out, k, n, ph);
    // Eight phases share five values, all at gain 32: the sample, its quarter, half and
    // three-quarter points, and for phase 7 the next sample.
    switch (ph) {
      case 0: r[k] = 32 * x[n]; break;
      case 1: case 2: r[k] = q1[n]; break;
      case 3: case 4: r[k] = h[n]; break;
      case 5: case 6: r[k] = q3[n]; break;
      default: r[k] = 32 * (n == in - 1 ? x[n] : x[n + 1]); break;
    }
  }
  return r;
}

inline Plane eighth(const Plane& in, int outW, int outH) {
  Plane p = horizontal(vertical(in, outH, eighthLine), outW, eighthLine);
  // This shift rounds negative values down, unlike the truncating division in finish1024.
  for (int64_t& s : p.v) s = (s + 512) >> 10;
  return p;
}

// Quarter-sample image of the plane extended by four samples on every side (clipped 8-bit values).
inline Plane quarterGrid(const Plane& base) {
  const int ew = base.w + 8, eh = base.h + 8;
  Plane e(ew, eh);
  for (int y = 0; y < eh; ++y)
    for (int x = 0; x < ew; ++x) e.at(x, y) = base.clampAt(x - 4, y - 4);
  auto clip = [](int64_t v) { return std::clamp<int64_t>(v, 0, 255); };
  Plane b1(ew, eh), b(ew, eh), h(ew, eh), j(ew, eh);
  for (int y = 0; y < eh; ++y)
    for (int x = 0; x < ew; ++x) {
      // b1 stays unrounded and unclipped because the centre samples j are filtered from it; using
      // b would round twice.
      b1.at(x, y) = sixTap(e.clampAt(x - 2, y), e.clampAt(x - 1, y), e.at(x, y), e.clampAt(x + 1, y),
                           e.clampAt(x + 2, y), e.clampAt(x + 3, y));
      b.at(x, y) = clip((b1.at(x, y) + 16) >> 5);
      h.at(x, y) = clip((sixTap(e.clampAt(x, y - 2), e.clampAt(x, y - 1), e.at(x, y), e.clampAt(x, y + 1),
                                e.clampAt(x, y + 2), e.clampAt(x, y + 3)) + 16) >> 5);
    }
  for (int y = 0; y < eh; ++y)
    for (int x = 0; x < ew; ++x)
      j.at(x, y) = clip((sixTap(b1.clampAt(x, y - 2), b1.clampAt(x, y - 1), b1.at(x, y), b1.clampAt(x, y + 1),
                                b1.clampAt(x, y + 2), b1.clampAt(x, y + 3)) + 512) >> 10);
  Plane q(4 * ew, 4 * eh);
  auto avg = [](int64_t a, int64_t c) { return (a + c + 1) >> 1; };
  for (int y = 0; y < eh; ++y)
    for (int x = 0; x < ew; ++x) {
      const int64_t G = e.at(x, y), Gr = e.clampAt(x + 1, y), Gd = e.clampAt(x, y + 1);
      const int64_t B = b.at(x, y), Hh = h.at(x, y), J = j.at(x, y);
      const int64_t m = h.clampAt(x + 1, y), s = b.clampAt(x, y + 1);
      // Indexed by vertical, then horizontal quarter offset. The four diagonal positions average
      // two half samples and leave out the full sample.
      const int64_t vals[4][4] = {
          {G, avg(G, B), B, avg(Gr, B)},
          {avg(G, Hh), avg(B, Hh), avg(B, J), avg(B, m)},
          {Hh, avg(Hh, J), J, avg(J, m)},
          {avg(Gd, Hh), avg(Hh, s), avg(J, s), avg(m, s)},
      };
      for (int fy = 0; fy < 4; ++fy)
        for (int fx = 0; fx < 4; ++fx) q.at(4 * x + fx, 4 * y + fy) = vals[fy][fx];
    }
  return q;
}

// Source position in quarter samples of window sample k, division-free as the rules give it.
inline int64_t gridPos(int64_t k, int64_t in, int64_t out, int64_t basePhase, int64_t phase) {
  const int64_t o = (4 * k + basePhase + 2) * in - (phase + 2) * out;
  int d = 0;
  while ((int64_t(2) << d) < out) ++d;
  const int s = 15 + d;
  // Rounded reciprocal of out, whose error is part of the expected result. With in = 32, out = 48,
  // k = 1 and zero phases, o = 96, s = 20 and m = 21845; v is 31 and the position 31 >> 4 = 1,
  // where exact division gives 2.
  const int64_t m = ((int64_t(1) << s) + out / 2) / out;
  const int64_t v = ((o >> 16) * m) + (((o & 0xFFFF) * m) >> 16);
  // s is 15 only when out is at most 2. Multiplying instead of shifting left copes with a negative
  // v.
  return s >= 16 ? v >> (s - 16) : v * (int64_t(1) << (16 - s));
}

// The window (outW x outH) taken from the quarter-sample grid.
inline Plane grid(const Plane& in, int outW, int outH, int bpx, int bpy, int cpx, int cpy) {
  const Plane q = quarterGrid(in);
  Plane out(outW, outH);
  for (int ky = 0; ky < outH; ++ky)
    for (int kx = 0; kx < outW; ++kx) {
      const int64_t A = gridPos(kx, in.w, outW, bpx, cpx), B = gridPos(ky, in.h, outH, bpy, cpy);
      // The grid starts four samples before the base, which is 16 quarter steps. Positions beyond
      // that margin are clamped.
      out.at(kx, ky) = q.clampAt(int(A + 16), int(B + 16));
    }
  return out;
}

// Residual at an arbitrary ratio, each output from the transform block containing its source.
template <typename BS>
Plane eighthResidual(const Plane& in, int outW, int outH, BS blockSize) {
  Plane out(outW, outH);
  // Unit-scale eighth-phase value at relative index n of a block line v[0..s-1].
  auto value = [](const std::vector<int64_t>& v, long n, int ph) -> int64_t {
    // Brought back to unit scale in each pass, so rounding happens twice here, unlike in eighth.
    const int64_t h = (sixTap(X(v, n - 2), X(v, n - 1), X(v, n), X(v, n + 1), X(v, n + 2), X(v, n + 3)) + 16) >> 5;
    switch (ph) {
      case 0: return X(v, n);
      case 1: case 2: return (X(v, n) + h + 1) >> 1;
      case 3: case 4: return h;
      case 5: case 6: return (X(v, n + 1) + h + 1) >> 1;
      default: return X(v, n + 1);
    }
  };
  for (int ky = 0; ky < outH; ++ky)
    for (int kx = 0; kx < outW; ++kx) {
      long nx, ny;
      int px, py;
      eighthPosition(in.w, outW, kx, nx, px);
      eighthPosition(in.h, outH, ky, ny, py);
      const int s = blockSize(int(nx), int(ny));
      // Block origin: nx = 13 with s = 8 gives 8, leaving relative index 5. The block follows the
      // whole-sample position, so phase 7 on its last sample repeats that sample instead of
      // reading the next block.
      const int bx = int(nx) / s * s, by = int(ny) / s * s;
      std::vector<int64_t> rowv(s);
      for (int c = 0; c < s; ++c) {
        std::vector<int64_t> col(s);
        for (int r = 0; r < s; ++r) col[r] = in.at(bx + c, by + r);
        rowv[c] = value(col, ny - by, py);
      }
      out.at(kx, ky) = value(rowv, nx - bx, px);
    }
  return out;
}

// The picture plane after the window U is written: without placement into the top-left, with it
// at (posX, posY) into a zeroed glob x glob area. Samples outside the picture are dropped.
inline Plane place(const Plane& original, const Plane& U, bool crop, int posX, int posY, int globW, int globH,
                   int64_t lo, int64_t hi) {
  Plane r = original;
  if (crop)
    for (int y = 0; y < std::min(globH, r.h); ++y)
      for (int x = 0; x < std::min(globW, r.w); ++x) r.at(x, y) = 0;
  const int ox = crop ? posX : 0, oy = crop ? posY : 0;
  // With a window, the glob area limits writing as well as zeroing, so samples beyond it keep
  // their original values.
  const int limW = crop ? std::min(globW, r.w) : r.w, limH = crop ? std::min(globH, r.h) : r.h;
  for (int y = 0; y < U.h; ++y)
    for (int x = 0; x < U.w; ++x) {
      const int px = ox + x, py = oy + y;
      if (px >= 0 && py >= 0 && px < limW && py < limH) r.at(px, py) = std::clamp(U.at(x, y), lo, hi);
    }
  return r;
}

}  // namespace model
