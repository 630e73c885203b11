/*
 * Compares the block transforms and coefficient scaling with slower references that compute in
 * 64-bit integers or plain matrix products, so an overflow or a lost rounding bit in the tested
 * code shows up as a mismatch. Random inputs run through the tested call and through the
 * reference, and the reference is usually narrowed to 16 bits only at the comparison. The inverse
 * references are built from a 1-D pass applied to rows and then to columns. Each test seeds its
 * own generator with a constant or uses constant input, so a failure repeats on the next run. Only
 * the clip flag lives in an InverseTransform object; the other operations are called as static or
 * free functions.
 */
#include <gtest/gtest.h>

#include <random>

#include "common/StdTables.h"
#include "dsp/InverseTransform.h"

using namespace h264;

namespace {

// Expanded 1-D inverse 4x4 (each output as a signed sum of inputs).
void ref4(const int64_t* c, int64_t* o) {
  // The halving shift applies to a single coefficient before the additions, so its truncation is
  // part of the expected result: input {0, 1, 0, 0} gives {1, 0, 0, -1}, because 1 >> 1 is 0.
  o[0] = c[0] + c[1] + c[2] + (c[3] >> 1);
  o[1] = c[0] + (c[1] >> 1) - c[2] - c[3];
  o[2] = c[0] - (c[1] >> 1) - c[2] + c[3];
  o[3] = c[0] - c[1] + c[2] - (c[3] >> 1);
}

// The 8x8 inverse as the standard writes it (even part e, odd part with the >> 2 cross terms).
void ref8(const int64_t* d, int64_t* o) {
  // Even entries of e and the sums f[0], f[2], f[4], f[6] use only even-indexed inputs; odd
  // entries use only odd-indexed ones. The two halves meet only in g.
  int64_t e[8], f[8];
  e[0] = d[0] + d[4];
  e[1] = -d[3] + d[5] - d[7] - (d[7] >> 1);
  e[2] = d[0] - d[4];
  e[3] = d[1] + d[7] - d[3] - (d[3] >> 1);
  e[4] = (d[2] >> 1) - d[6];
  e[5] = -d[1] + d[7] + d[5] + (d[5] >> 1);
  e[6] = d[2] + (d[6] >> 1);
  e[7] = d[3] + d[5] + d[1] + (d[1] >> 1);
  f[0] = e[0] + e[6];
  f[1] = e[1] + (e[7] >> 2);
  f[2] = e[2] + e[4];
  f[3] = e[3] + (e[5] >> 2);
  f[4] = e[2] - e[4];
  f[5] = (e[3] >> 2) - e[5];
  f[6] = e[0] - e[6];
  f[7] = e[7] - (e[1] >> 2);
  // Outputs i and 7 - i share one even term and one odd term and differ only in the sign of the
  // odd one.
  const int64_t g[8] = {f[0] + f[7], f[2] + f[5], f[4] + f[3], f[6] + f[1],
                        f[6] - f[1], f[4] - f[3], f[2] - f[5], f[0] - f[7]};
  for (int i = 0; i < 8; ++i) o[i] = g[i];
}

// N must be 4 or 8, since anything other than 4 takes the ref8 path. Rows go first and columns
// second; the order matters because the shifts inside each pass truncate.
template <int N>
void refResidual(const int16_t* c, int64_t* r) {
  int64_t t[N * N];
  for (int y = 0; y < N; ++y) {
    int64_t in[N], out[N];
    for (int x = 0; x < N; ++x) in[x] = c[N * y + x];
    N == 4 ? ref4(in, out) : ref8(in, out);
    for (int x = 0; x < N; ++x) t[N * y + x] = out[x];
  }
  for (int x = 0; x < N; ++x) {
    int64_t in[N], out[N];
    for (int y = 0; y < N; ++y) in[y] = t[N * y + x];
    N == 4 ? ref4(in, out) : ref8(in, out);
    // Rounding happens once, after both passes. A lone DC of 1280 passes both unchanged and gives
    // (1280 + 32) >> 6 = 20 in every sample.
    for (int y = 0; y < N; ++y) r[N * y + x] = (out[y] + 32) >> 6;
  }
}

int64_t clip255(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Returns void because the ASSERT macros leave the enclosing function with a plain return. A
// failure therefore ends this call only, not the test that made it.
template <int N>
void checkInverse(bool clip, std::mt19937& rng, int range) {
  std::unique_ptr<InverseTransform> it;
  ASSERT_EQ(InverseTransform::create(it), ErrOk);
  it->setClipOutput(clip);
  std::uniform_int_distribution<int> cd(-range, range), pd(0, 255);
  // The arrays are sized for the 8x8 case, and the 4x4 case uses their start. The stride of 24 is
  // wider than either block, so code that assumed tightly packed rows would not match.
  int16_t c[64], dst[8 * 24];
  int64_t pred[64], r[64];
  for (int i = 0; i < N * N; ++i) c[i] = static_cast<int16_t>(cd(rng));
  // The transform adds to dst in place, so the prediction is also kept in pred for computing the
  // expected sum.
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) dst[y * 24 + x] = static_cast<int16_t>(pred[N * y + x] = pd(rng));
  refResidual<N>(c, r);
  N == 4 ? it->invTransform4x4(dst, 24, c) : it->invTransform8x8(dst, 24, c);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const int64_t v = pred[N * y + x] + r[N * y + x];
      ASSERT_EQ(dst[y * 24 + x], static_cast<int16_t>(clip ? clip255(v) : v)) << x << "," << y;
    }
}

}  // namespace

TEST(InverseTransform, Inverse4x4And8x8MatchReference) {
  std::mt19937 rng(1);
  // Clipping follows trial % 2 and the coefficient range trial % 3, so any six consecutive trials
  // cover every combination of the two.
  for (int trial = 0; trial < 200; ++trial) {
    const int range = trial % 3 == 0 ? 32767 : trial % 3 == 1 ? 2000 : 60;  // 32767: intermediates > 16 bits
    checkInverse<4>(trial & 1, rng, range);
    checkInverse<8>(trial & 1, rng, range);
  }
}

// The unclipped 4x4 add on residual pictures: any 16-bit destination, any stride; the sum wraps
// in 16 bits.
TEST(InverseTransform, Unclipped4x4AddWrapsOnAnyDestination) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> full(-32768, 32767);
  for (int trial = 0; trial < 300; ++trial) {
    const int range = trial % 3 == 0 ? 32767 : trial % 3 == 1 ? 2000 : 60;
    std::uniform_int_distribution<int> cd(-range, range);
    constexpr int kStrideWide = 40;
    int16_t c[16], dst[4 * kStrideWide], before[4 * kStrideWide];
    int64_t r[16];
    for (int16_t& v : c) v = static_cast<int16_t>(cd(rng));
    // Both arrays get the same random content over the full stride, so the columns beside the
    // block can be checked too.
    for (int i = 0; i < 4 * kStrideWide; ++i) before[i] = dst[i] = static_cast<int16_t>(full(rng));
    refResidual<4>(c, r);
    idct4x4Add(dst, kStrideWide, c);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < kStrideWide; ++x) {
        const int i = y * kStrideWide + x;
        // Columns 4 to 39 must stay untouched. Inside the block the sum keeps its low 16 bits:
        // 32767 + 1 is expected as -32768, not saturated.
        const int16_t want = x < 4 ? static_cast<int16_t>(before[i] + r[4 * y + x]) : before[i];
        ASSERT_EQ(dst[i], want) << trial << ": " << x << "," << y;
      }
  }
}

TEST(InverseTransform, ClipFlagOnlyAffectsSum) {
  std::unique_ptr<InverseTransform> it;
  ASSERT_EQ(InverseTransform::create(it), ErrOk);
  // DC-only: residual (d + 32) >> 6 everywhere; d = 20 * 64 gives 20, d = -10 * 64 gives -10.
  for (bool clip : {false, true}) {
    // The same object is switched between passes, so the flag has to take effect on calls made
    // after it changes.
    it->setClipOutput(clip);
    int16_t c[16] = {20 * 64}, dst[4 * 24];
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) dst[y * 24 + x] = 250;
    it->invTransform4x4(dst, 24, c);
    // 250 + 20 = 270 is kept without clipping and limited to 255 with it.
    EXPECT_EQ(dst[3 * 24 + 3], clip ? 255 : 270);
    int16_t c2[16] = {-10 * 64};
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) dst[y * 24 + x] = 3;
    it->invTransform4x4(dst, 24, c2);
    // The shift rounds down for negative values: (-640 + 32) >> 6 is -9.5 floored to -10, and 3 -
    // 10 = -7.
    EXPECT_EQ(dst[2 * 24 + 1], clip ? 0 : -7);
  }
}

TEST(InverseTransform, ScalingMatchesLevelScaleRule) {
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> wd(1, 255), cd(-60, 60);
  for (int qp = 0; qp <= 51; ++qp) {
    const QpScale q = QpScale::fromQp(qp);
    uint8_t w4[16], w8[64];
    for (auto& w : w4) w = static_cast<uint8_t>(wd(rng));
    for (auto& w : w8) w = static_cast<uint8_t>(wd(rng));
    // A null list must act like a flat list of 16s, which is why the expected level scale below
    // substitutes 16.
    for (int withList = 0; withList < 2; ++withList) {
      int16_t c4[16], c8[64], in4[16], in8[64];
      for (int i = 0; i < 16; ++i) in4[i] = c4[i] = static_cast<int16_t>(cd(rng));
      for (int i = 0; i < 64; ++i) in8[i] = c8[i] = static_cast<int16_t>(cd(rng));
      // The start index 1 leaves the DC coefficient unscaled, as the check on c4[0] confirms.
      scaleCoeffs4x4(c4, withList ? w4 : nullptr, 1, q);
      scaleCoeffs8x8(c8, withList ? w8 : nullptr, q);
      EXPECT_EQ(c4[0], in4[0]);
      for (int i = 1; i < 16; ++i) {
        const int x = i % 4, y = i / 4;  // normAdjust from the v table by position class
        const int v = (x % 2 == 0 && y % 2 == 0) ? kDequantV4x4[q.rem][0]
                      : (x % 2 == 1 && y % 2 == 1) ? kDequantV4x4[q.rem][1]
                                                   : kDequantV4x4[q.rem][2];
        const int64_t ls = int64_t(withList ? w4[i] : 16) * v;
        // From qp 24 the scaling is a pure left shift, written as a multiplication because values
        // may be negative. Below that it is a rounded right shift: with weight 16 and per 0, (in *
        // 16 * v + 8) >> 4 is exactly in * v.
        const int64_t e = qp >= 24 ? (in4[i] * ls) * (int64_t(1) << (q.per - 4))
                                   : (in4[i] * ls + (int64_t(1) << (3 - q.per))) >> (4 - q.per);
        // The cast makes wrapping the expected behaviour. At qp 51 the factors 60 * 255 * 16 alone
        // reach 244800, well beyond 16 bits.
        ASSERT_EQ(c4[i], static_cast<int16_t>(e)) << "qp " << qp << " pos " << i;
      }
      for (int i = 0; i < 64; ++i) {
        const int x = i % 8, y = i / 8;
        // Six position classes, tested in order. For example (x, y) = (4, 0) is class 0, (1, 0)
        // class 3, (2, 0) class 4 and (1, 2) class 5.
        int k;
        if (x % 4 == 0 && y % 4 == 0) k = 0;
        else if (x % 2 == 1 && y % 2 == 1) k = 1;
        else if (x % 4 == 2 && y % 4 == 2) k = 2;
        else if ((x % 4 == 0 && y % 2 == 1) || (x % 2 == 1 && y % 4 == 0)) k = 3;
        else if ((x % 4 == 0 && y % 4 == 2) || (x % 4 == 2 && y % 4 == 0)) k = 4;
        else k = 5;
        const int64_t ls = int64_t(withList ? w8[i] : 16) * kDequantV8x8[q.rem][k];
        const int64_t e = qp >= 36 ? (in8[i] * ls) * (int64_t(1) << (q.per - 6))
                                   : (in8[i] * ls + (int64_t(1) << (5 - q.per))) >> (6 - q.per);
        ASSERT_EQ(c8[i], static_cast<int16_t>(e)) << "qp " << qp << " pos " << i;
      }
    }
  }
}

// Intra16x16 DC and chroma DC: Hadamard by matrix product, then the DC scaling of the standard,
// with a scaling list below qP 24 (where a pre-scaled 16-bit form would lose precision).
TEST(InverseTransform, DcTransformsMatchReference) {
  // H is symmetric, so the same matrix serves on both sides of the product without a transpose.
  const int H[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  std::mt19937 rng(3);
  for (int trial = 0; trial < 300; ++trial) {
    const int qp = trial % 52;
    const QpScale q = QpScale::fromQp(qp);
    const uint8_t w0 = static_cast<uint8_t>(trial % 5 == 0 ? 16 : 1 + rng() % 255);
    const int range = trial % 4 == 0 ? 2047 : 100;
    int16_t dc[16], in[16];
    // The conversion to int comes before the subtraction; in the generator's unsigned type,
    // negative results would wrap.
    for (int i = 0; i < 16; ++i) in[i] = dc[i] = static_cast<int16_t>(int(rng() % (2 * range + 1)) - range);
    // The list has one element, so dcLevelScale may read only the weight at position 0.
    const uint8_t list[1] = {w0};
    const int ls = dcLevelScale(list, q);
    ASSERT_EQ(ls, w0 * kNormAdjust4x4[q.rem][0]);
    InverseTransform::invTransformLumaDc(dc, q, ls);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        int64_t f = 0;
        for (int k = 0; k < 4; ++k)
          for (int l = 0; l < 4; ++l) f += H[i][k] * in[4 * k + l] * H[l][j];
        // The full product is formed before the single rounded shift. At per 5 that is (f * ls +
        // 1) >> 1, and from qp 36 nothing is shifted out.
        const int64_t e = qp >= 36 ? (f * ls) * (int64_t(1) << (q.per - 6)) : (f * ls + (int64_t(1) << (5 - q.per))) >> (6 - q.per);
        ASSERT_EQ(dc[4 * i + j], static_cast<int16_t>(e)) << "qp " << qp;
      }
    int16_t c[4], cin[4];
    for (int i = 0; i < 4; ++i) cin[i] = c[i] = static_cast<int16_t>(int(rng() % 4001) - 2000);
    InverseTransform::invTransformChromaDc(c, q, ls);
    const int64_t f[4] = {cin[0] + cin[1] + cin[2] + cin[3], cin[0] - cin[1] + cin[2] - cin[3],
                          cin[0] + cin[1] - cin[2] - cin[3], cin[0] - cin[1] - cin[2] + cin[3]};
    // Unlike the luma DC, chroma DC has no rounding offset: the product is scaled up by per first,
    // then shifted down by 5, which floors.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(c[i], static_cast<int16_t>(((f[i] * ls) * (int64_t(1) << q.per)) >> 5)) << "qp " << qp;
  }
}

TEST(InverseTransform, ForwardCoreTransformIsMatrixProduct) {
  const int C[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
  std::mt19937 rng(4);
  int16_t src[4 * 24], c[16];
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) src[y * 24 + x] = static_cast<int16_t>(int(rng() % 511) - 255);
  InverseTransform::fwdTransform4x4(src, 24, c);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      int e = 0;
      // This is C * X * C^T, hence C[j][l] with the column index second. The largest magnitude is
      // 6 * 6 * 255 = 9180, so the result fits 16 bits and needs no cast.
      for (int k = 0; k < 4; ++k)
        for (int l = 0; l < 4; ++l) e += C[i][k] * src[k * 24 + l] * C[j][l];
      EXPECT_EQ(c[4 * i + j], e);
    }
  // A flat 8x8 block transforms to its DC only: 64 * value.
  int16_t flat[8 * 24], c8[64];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) flat[y * 24 + x] = 5;
  InverseTransform::fwdTransform8x8(flat, 24, c8);
  EXPECT_EQ(c8[0], 320);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(c8[i], 0);
}

// On inputs that lose nothing to its halving and quartering steps (multiples of 64) the forward
// 8x8 core is the standard's integer matrix T applied as T X T^T / 64, the transpose of the inverse.
TEST(InverseTransform, Forward8x8IsTheStandardMatrix) {
  const int T[8][8] = {{8, 8, 8, 8, 8, 8, 8, 8},         {12, 10, 6, 3, -3, -6, -10, -12},
                       {8, 4, -4, -8, -8, -4, 4, 8},     {10, -3, -12, -6, 6, 12, 3, -10},
                       {8, -8, -8, 8, 8, -8, -8, 8},     {6, -12, 3, 10, -10, -3, 12, -6},
                       {4, -8, 8, -4, -4, 8, -8, 4},     {3, -6, 10, -12, 12, -10, 6, -3}};
  std::mt19937 rng(6);
  for (int it = 0; it < 50; ++it) {
    int16_t src[8 * 24], c[64];
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) src[y * 24 + x] = static_cast<int16_t>(64 * (int(rng() % 7) - 3));
    InverseTransform::fwdTransform8x8(src, 24, c);
    for (int u = 0; u < 8; ++u)
      for (int v = 0; v < 8; ++v) {
        int64_t e = 0;
        for (int k = 0; k < 8; ++k)
          for (int l = 0; l < 8; ++l) e += T[u][k] * src[k * 24 + l] * T[v][l];
        // Every sample is a multiple of 64, so this division is exact.
        ASSERT_EQ(c[8 * u + v], e / 64) << "position " << u << "," << v;
      }
  }
  // Inverse then forward of a single coefficient keeps its sign at every position.
  for (int i = 0; i < 64; ++i) {
    // The destination starts at zero, so x holds the residual alone. For i = 0, 4096 becomes 64 in
    // every sample, and the forward transform of that flat block is 64 * 64 = 4096 again.
    int16_t c[64] = {}, x[8 * 24] = {}, f[64];
    c[i] = 4096;
    idct8x8Add(x, 24, c);
    InverseTransform::fwdTransform8x8(x, 24, f);
    EXPECT_GT(f[i], 0) << "position " << i;
  }
}

// The chroma forward operation: the four 4x4 cores, then the unscaled 2x2 Hadamard of their DCs.
TEST(InverseTransform, ForwardChromaIsFourCoresAndDcHadamard) {
  std::mt19937 rng(7);
  int16_t src[8 * 24], c[64], q[64];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) src[y * 24 + x] = static_cast<int16_t>(int(rng() % 511) - 255);
  InverseTransform::fwdTransformChroma(src, 24, c);
  // Bit 0 of b selects the block column and bit 1 the block row; 96 is four rows of stride 24.
  // Each block's 16 coefficients are stored contiguously.
  for (int b = 0; b < 4; ++b) InverseTransform::fwdTransform4x4(src + 4 * (b & 1) + 96 * (b >> 1), 24, q + 16 * b);
  const int d0 = q[0], d1 = q[16], d2 = q[32], d3 = q[48];
  const int dc[4] = {d0 + d1 + d2 + d3, d0 - d1 + d2 - d3, d0 + d1 - d2 - d3, d0 - d1 - d2 + d3};
  // Positions with p & 15 equal to 0 are the four DCs and hold the Hadamard output; the rest must
  // equal the plain 4x4 cores.
  for (int p = 0; p < 64; ++p) EXPECT_EQ(c[p], (p & 15) ? q[p] : dc[p >> 4]) << "position " << p;
}

TEST(InverseTransform, ReplaceAndChromaBlockOperations) {
  std::mt19937 rng(5);
  int16_t coeffs[64], copy[64], dst[8 * 24];
  for (int i = 0; i < 64; ++i) copy[i] = coeffs[i] = static_cast<int16_t>(int(rng() % 4001) - 2000);
  // dst is left unset on purpose of the check: this operation replaces samples instead of adding
  // to them, so the result must be the residual alone.
  InverseTransform::invTransformChroma(dst, 24, coeffs);
  const int32_t c0 = copy[0], c1 = copy[16], c2 = copy[32], c3 = copy[48];
  // The 2x2 Hadamard of the DCs is halved with rounding before the 4x4 inverse: a sum of 5 gives 3
  // and a sum of -5 gives -2.
  const int32_t dcs[4] = {(c0 + c1 + c2 + c3 + 1) >> 1, (c0 - c1 + c2 - c3 + 1) >> 1, (c0 + c1 - c2 - c3 + 1) >> 1,
                          (c0 - c1 - c2 + c3 + 1) >> 1};
  for (int b = 0; b < 4; ++b) {
    int16_t blk[16];
    for (int i = 0; i < 16; ++i) blk[i] = copy[16 * b + i];
    blk[0] = static_cast<int16_t>(dcs[b]);
    int64_t r[16];
    refResidual<4>(blk, r);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        ASSERT_EQ(dst[(4 * (b >> 1) + y) * 24 + 4 * (b & 1) + x], static_cast<int16_t>(r[4 * y + x]));
  }
}
