/*
 * Gives a SIMD kernel and its portable counterpart the same random rows or planes and compares the
 * complete output buffers. Outputs start from equal contents and are longer than the row, so a
 * write past its end is caught as well. The trial number picks the kind of values, and most
 * pointers are shifted by an element or more to vary alignment. Since matching the portable code
 * proves nothing about that code itself, a fixed mask example and the last test check it by other
 * means.
 */
#include <gtest/gtest.h>

#include <vector>

#include "SimdTestUtil.h"
#include "dsp/SubpelInterpolator.h"
#include "dsp/UpsampleKernels.h"

// The 16-bit row kernels of the scalable layers at every level this CPU runs against the portable
// rows, and the portable dyadic rows against the general line filter they stand in for.
namespace {

using namespace h264;

// 16-bit values: residual-like, the whole range, or only the extremes.
std::vector<int16_t> samples16(std::mt19937& rng, size_t n, int mode) {
  // The mode repeats with period 3, so callers can pass a growing trial number: 0 is small values,
  // 1 the whole range, 2 extremes only.
  std::uniform_int_distribution<int> small(-300, 300), any(-32768, 32767), coin(0, 1);
  std::vector<int16_t> v(n);
  for (auto& x : v)
    x = static_cast<int16_t>(mode % 3 == 0 ? small(rng) : mode % 3 == 1 ? any(rng) : (coin(rng) ? 32767 : -32768));
  return v;
}

// Working-plane values as the vertical pass leaves them: at most 52 times a 16-bit sample (the
// six-tap weights' absolute sum), so the horizontal pass stays inside 32 bits.
std::vector<int32_t> samples32(std::mt19937& rng, size_t n, int mode) {
  // The bounds are about 1.7 million either way. A second six-tap pass multiplies that by at most
  // 52 again, to about 88.6 million, far below 2^31.
  constexpr int32_t kMax = 52 * 32767, kMin = -52 * 32768;
  // 9600 is 300 * 32, the small range of samples16 times 32, the sum of the signed six-tap weights
  // 1, -5, 20, 20, -5, 1.
  std::uniform_int_distribution<int32_t> small(-9600, 9600), any(kMin, kMax), coin(0, 1);
  std::vector<int32_t> v(n);
  for (auto& x : v) x = mode % 3 == 0 ? small(rng) : mode % 3 == 1 ? any(rng) : (coin(rng) ? kMax : kMin);
  return v;
}

// Luma planes: pictures (0..255, only its extremes, a few samples beyond), differences of pictures
// (-300..300, -2048..2047 and its extremes) and any 16-bit value (uniform, extremes).
constexpr int kLumaKinds = 8;
std::vector<int16_t> lumaSamples16(std::mt19937& rng, size_t n, int kind) {
  // The coin has 64 values: tested whole it is zero once in 64, which makes the rare outliers of
  // kind 2, while its lowest bit serves as an even choice for the kinds made of extremes.
  std::uniform_int_distribution<int> pel(0, 255), diff(-300, 300), wide(-2048, 2047), any(-32768, 32767), coin(0, 63);
  std::vector<int16_t> v(n);
  for (auto& x : v) {
    int s = 0;
    switch (kind) {
      case 0: s = pel(rng); break;
      case 1: s = coin(rng) & 1 ? 255 : 0; break;
      case 2: s = coin(rng) ? pel(rng) : any(rng); break;
      case 3: s = diff(rng); break;
      case 4: s = wide(rng); break;
      case 5: s = coin(rng) & 1 ? 2047 : -2048; break;
      case 6: s = any(rng); break;
      default: s = coin(rng) & 1 ? 32767 : -32768; break;
    }
    x = static_cast<int16_t>(s);
  }
  return v;
}

// Lengths sit on and beside multiples of 4, 8 and 16, so both full vectors and leftovers occur: 17
// is one sample more than 16, and 1 or 3 fill no vector of four.
const int kLengths[] = {1, 3, 4, 7, 8, 15, 16, 17, 31, 33, 64, 100, 360};

TEST(LayerSimd, SampleRowsMatchPortable) {
  std::mt19937 rng(11);
  const SampleDsp16& c = portableSampleDsp16();
  for (SimdLevel level : simdtest::simdLevels()) {
    const SampleDsp16& k = dspTables(level).sample16;
    for (int trial = 0; trial < 60; ++trial)
      for (int n : kLengths) {
        const std::string at = simdtest::levelName(level) + " n " + std::to_string(n) + " trial " + std::to_string(trial);
        // Using trial + 1 for b pairs different kinds of values: in trial 1, a spans the whole
        // range and b holds only extremes.
        const std::vector<int16_t> a = samples16(rng, n + 8, trial), b = samples16(rng, n + 8, trial + 1);
        // x and y are carried from one kernel to the next, so addClipRow works on what addRow
        // left. The assert after each step keeps them equal, which ties a later mismatch to the
        // kernel just run.
        std::vector<int16_t> x = a, y = a;
        k.addRow(x.data() + 1, b.data(), n);
        c.addRow(y.data() + 1, b.data(), n);
        ASSERT_EQ(x, y) << "add " << at;
        k.addClipRow(x.data() + 2, b.data() + 1, n);
        c.addClipRow(y.data() + 2, b.data() + 1, n);
        ASSERT_EQ(x, y) << "add and clip " << at;
        // Destination and sources start at elements 0, 2 and 1, so they cannot all share one
        // vector alignment.
        k.subtractRow(x.data(), a.data() + 2, b.data() + 1, n);
        c.subtractRow(y.data(), a.data() + 2, b.data() + 1, n);
        ASSERT_EQ(x, y) << "subtract " << at;
        k.clipRow(x.data() + 3, n);
        c.clipRow(y.data() + 3, n);
        ASSERT_EQ(x, y) << "clip " << at;
        // Both byte outputs start at 7, so bytes outside the row match unless a kernel writes
        // there.
        std::vector<uint8_t> bytes(n + 8), bx(n + 8, 7), by(n + 8, 7);
        simdtest::fill(bytes, rng, trial);
        k.widenRow(x.data() + 1, bytes.data() + 2, n);
        c.widenRow(y.data() + 1, bytes.data() + 2, n);
        ASSERT_EQ(x, y) << "widen " << at;
        k.narrowRow(bx.data() + 1, a.data(), n);
        c.narrowRow(by.data() + 1, a.data(), n);
        ASSERT_EQ(bx, by) << "narrow " << at;
        // Exact narrowing: in-range rows, and rows with one outlier (negative or above 255) anywhere.
        std::vector<int16_t> in(bytes.begin(), bytes.end());
        // The outlier may fall outside the row, which covers elements 1..n, and must then not
        // matter. With n 1, trial 1 puts -2 in element 1 and the answer is false; trial 4 puts 260
        // in element 4 and the answer stays true.
        if (trial % 3) in[static_cast<size_t>(trial % (n + 8))] = static_cast<int16_t>(trial % 2 ? -1 - trial : 256 + trial);
        // The expected answer comes from a plain loop, so the portable return value is checked too
        // and not just taken as the reference.
        bool want = true;
        for (int i = 0; i < n; ++i) want = want && in[static_cast<size_t>(i) + 1] >= 0 && in[static_cast<size_t>(i) + 1] <= 255;
        ASSERT_EQ(k.narrowExactRow(bx.data() + 1, in.data() + 1, n), want) << "exact narrow " << at;
        ASSERT_EQ(c.narrowExactRow(by.data() + 1, in.data() + 1, n), want) << "exact narrow " << at;
        // The bytes are compared after a false return as well, so the kernels must agree on what
        // they leave in the output when a row does not fit.
        ASSERT_EQ(bx, by) << "exact narrow " << at;
      }
  }
}

TEST(LayerSimd, NonzeroBlocksMatchPortable) {
  std::mt19937 rng(14);
  std::uniform_int_distribution<int> coin(0, 7), pos(0, 15), value(-32768, 32767);
  const SampleDsp16& c = portableSampleDsp16();
  for (SimdLevel level : simdtest::simdLevels())
    for (int trial = 0; trial < 2000; ++trial) {
      // Strides are 16, 24 and 32, while samples are set only in columns 0..15.
      const int stride = 16 + 8 * (trial % 3);
      std::vector<int16_t> v(static_cast<size_t>(stride) * 16, 0);
      // A few nonzero samples (of any value, -32768 included), or none.
      const int count = trial % 5 == 0 ? 0 : coin(rng) + 1;
      // Positions can repeat and a drawn value can be 0, so fewer than count samples may end up
      // nonzero. That is why the expected mask comes from the portable kernel and not from this
      // loop.
      for (int i = 0; i < count; ++i) {
        // -32768 is drawn on purpose because its negation does not fit in 16 bits, a case where
        // absolute-value tricks go wrong.
        const int16_t x = static_cast<int16_t>(trial % 7 == 0 ? -32768 : value(rng));
        v[static_cast<size_t>(pos(rng) * stride + pos(rng))] = x;
      }
      const uint32_t want = c.nonzero4x4(v.data(), stride);
      ASSERT_EQ(dspTables(level).sample16.nonzero4x4(v.data(), stride), want)
          << simdtest::levelName(level) << " trial " << trial;
    }
  // The portable mask: bit b for raster block b.
  std::vector<int16_t> v(16 * 16, 0);
  v[5 * 16 + 9] = -1;  // block (2, 1)
  v[15 * 16 + 0] = 3;  // block (0, 3)
  // The bit is 4 * (row / 4) + column / 4: row 5, column 9 gives 4 + 2 = 6, and row 15, column 0
  // gives 12 + 0 = 12.
  EXPECT_EQ(c.nonzero4x4(v.data(), 16), (1u << 6) | (1u << 12));
}

TEST(LayerSimd, DyadicRowsMatchPortable) {
  std::mt19937 rng(12);
  const UpsampleDsp& c = portableUpsampleDsp();
  std::uniform_int_distribution<int> sizeDraw(0, 2);
  for (SimdLevel level : simdtest::simdLevels()) {
    const UpsampleDsp& k = dspTables(level).upsample;
    for (int trial = 0; trial < 60; ++trial)
      for (int n : kLengths) {
        const std::string at = simdtest::levelName(level) + " n " + std::to_string(n) + " trial " + std::to_string(trial);
        const std::vector<int16_t> s16 = samples16(rng, n, trial);
        std::vector<int32_t> x(n + 8, 5), y(n + 8, 5);
        // The upsampling rows take source, length, destination, whereas the SampleDsp16 rows above
        // take the destination first.
        k.widenRow(s16.data(), n, x.data() + 1);
        c.widenRow(s16.data(), n, y.data() + 1);
        ASSERT_EQ(x, y) << "widen " << at;
        // Rows as the vertical pass reads them: base plane rows (16-bit range).
        std::vector<std::vector<int16_t>> rows(6);
        for (auto& r : rows) r = samples16(rng, n, trial);
        const int16_t* const rp[6] = {rows[0].data(), rows[1].data(), rows[2].data(),
                                      rows[3].data(), rows[4].data(), rows[5].data()};
        // From here on the rows are written at element 0, over the earlier results, which the
        // previous assert has shown to be equal.
        k.scaleRow(rp[0], n, x.data());
        c.scaleRow(rp[0], n, y.data());
        ASSERT_EQ(x, y) << "scale " << at;
        k.sixTapRows(rp, n, x.data());
        c.sixTapRows(rp, n, y.data());
        ASSERT_EQ(x, y) << "six-tap rows " << at;
        k.bilinearRows(rp[1], rp[2], n, x.data());
        c.bilinearRows(rp[1], rp[2], n, y.data());
        ASSERT_EQ(x, y) << "bilinear rows " << at;

        // Horizontal passes over working rows with their margins.
        std::vector<int32_t> w = samples32(rng, n + 16, trial);
        // Eight elements stay free on each side of the row, room for the margins set next.
        int32_t* row = w.data() + 8;
        // The end samples are repeated two to the left and three to the right, the reach of a
        // six-tap filter around a half-way position. With n 1 the whole neighbourhood becomes
        // row[0].
        row[-2] = row[-1] = row[0];
        row[n] = row[n + 1] = row[n + 2] = row[n - 1];
        // Odd trials clip to picture samples, even ones to the full 16-bit range.
        const int32_t lo = trial % 2 ? 0 : -32768, hi = trial % 2 ? 255 : 32767;
        std::vector<int16_t> ox(2 * n + 8, 9), oy(2 * n + 8, 9);
        k.sixTapRowH(row, n, lo, hi, ox.data() + 1);
        c.sixTapRowH(row, n, lo, hi, oy.data() + 1);
        ASSERT_EQ(ox, oy) << "six-tap row " << at;
        // Residual blocks are at least 4 samples wide, so only 4, 8, 16, 64, 100 and 360 go on to
        // the bilinear pass.
        if (n % 4) continue;
        // Residual blocks: per 16 samples (whole multiples of 16 only) or one size.
        std::vector<uint8_t> sizes(n / 16 + 1);
        for (auto& s : sizes) s = static_cast<uint8_t>(4 << sizeDraw(rng));
        const bool perMb = n % 16 == 0 && trial % 2;
        // The fixed size has to divide n. For n 64, trial 10 uses 16, trial 4 uses 8 and trial 6
        // uses 4; n 100 is a multiple of neither 8 nor 16, so it gets 4.
        const int32_t fixed = n % 16 == 0 && trial % 5 == 0 ? 16 : (n % 8 == 0 && trial % 3 ? 8 : 4);
        k.bilinearRowH(row, n, perMb ? sizes.data() : nullptr, fixed, lo, hi, ox.data() + 1);
        c.bilinearRowH(row, n, perMb ? sizes.data() : nullptr, fixed, lo, hi, oy.data() + 1);
        ASSERT_EQ(ox, oy) << "bilinear row " << at << (perMb ? " per macroblock" : " fixed");
      }
  }
}

// Interpolation on 16-bit planes: every chroma fraction and width, and the luma positions, at any
// sample value (the planes carry unclipped intermediates).
TEST(LayerSimd, Subpel16MatchesPortable) {
  std::mt19937 rng(15);
  const SubpelKernels& c = portableSubpelKernels();
  const int stride = 40;
  for (SimdLevel level : simdtest::simdLevels()) {
    const SubpelKernels& k = dspTables(level).subpel;
    for (int trial = 0; trial < 24; ++trial) {
      const std::vector<int16_t> ref = samples16(rng, static_cast<size_t>(stride) * 32, trial);
      // The block starts at row 4, column 4, which leaves room for the two samples left and above
      // that a luma filter reads.
      const int16_t* src = ref.data() + 4 * stride + 4;
      for (int wi = 0; wi < 3; ++wi)
        for (int frac = 0; frac < 64; ++frac) {
          // Heights run over 1..8, and 24 trials bring every fraction together with each height
          // three times.
          const int height = 1 + (trial + frac) % 8;
          std::vector<int16_t> x(stride * 10, 1), y(stride * 10, 1);
          // The low three bits are the horizontal fraction and the high three the vertical one: 37
          // means 5 across and 4 down.
          k.chroma16[wi](x.data() + 1, stride, src, stride, height, frac & 7, frac >> 3);
          c.chroma16[wi](y.data() + 1, stride, src, stride, height, frac & 7, frac >> 3);
          ASSERT_EQ(x, y) << simdtest::levelName(level) << " chroma width " << (2 << wi) << " fraction " << frac;
        }
      for (int wi = 0; wi < 3; ++wi)
        for (int pos = 0; pos < 16; ++pos)
          for (int kind = 0; kind < kLumaKinds; ++kind) {
            const int height = 1 + (trial + pos + kind) % 16;
            const std::string at = simdtest::levelName(level) + " luma width " + std::to_string(4 << wi) +
                                   " position " + std::to_string(pos) + " inputs " + std::to_string(kind);
            const std::vector<int16_t> pel = lumaSamples16(rng, ref.size(), kind);
            const int16_t* p = pel.data() + 4 * stride + 4;
            std::vector<int16_t> x(stride * 18, 1), y(stride * 18, 1);
            k.luma16[pos][wi](x.data() + 1, stride, p, stride, height);
            c.luma16[pos][wi](y.data() + 1, stride, p, stride, height);
            ASSERT_EQ(x, y) << at;
            // The buffers are reused, as the assert before has shown them equal.
            k.luma16Sym[pos][wi](x.data() + 1, stride, p, stride, height);
            c.luma16Sym[pos][wi](y.data() + 1, stride, p, stride, height);
            ASSERT_EQ(x, y) << "unclipped " << at;
          }
    }
  }
}

// One sample beyond 0..255 anywhere a clipped luma block reads (up to 2 left/above, 3 right/below)
// gives the portable result.
TEST(LayerSimd, Subpel16ClippedOutliersMatchPortable) {
  std::mt19937 rng(16);
  const SubpelKernels& c = portableSubpelKernels();
  const int stride = 32;
  // The first two are the nearest values outside 0..255, the other two the ends of the 16-bit
  // range.
  const int16_t outliers[] = {256, -1, 32767, -32768};
  for (SimdLevel level : simdtest::simdLevels()) {
    const SubpelKernels& k = dspTables(level).subpel;
    for (int wi = 0; wi < 3; ++wi)
      for (int pos = 1; pos < 16; ++pos) {
        // Heights are 4, 8 or 12: position 1 at width 4 gives 4 + 4 * 1 = 8.
        const int width = 4 << wi, height = 4 + 4 * ((pos + wi) % 3);
        std::vector<int16_t> pel = lumaSamples16(rng, static_cast<size_t>(stride) * 32, 0);
        for (int oy = -2; oy < height + 3; ++oy)
          for (int ox = -2; ox < width + 3; ++ox) {
            // Each round starts from a new copy of the in-range plane, so exactly one sample is
            // out of range.
            std::vector<int16_t> plane(pel);
            // Adding 8 keeps the index from going negative: ox -2 and oy -1 sum to -3, and -3 % 4
            // is -3 in C++, while 5 % 4 is 1.
            plane[static_cast<size_t>((4 + oy) * stride + 4 + ox)] = outliers[(ox + oy + 8) % 4];
            const int16_t* p = plane.data() + 4 * stride + 4;
            std::vector<int16_t> x(stride * 17, 1), y(stride * 17, 1);
            k.luma16[pos][wi](x.data() + 1, stride, p, stride, height);
            c.luma16[pos][wi](y.data() + 1, stride, p, stride, height);
            ASSERT_EQ(x, y) << simdtest::levelName(level) << " width " << width << " position " << pos << " outlier at "
                            << ox << ", " << oy;
          }
      }
  }
}

// The portable dyadic rows give what the general filter and rounding give.
TEST(LayerSimd, DyadicRowsAreTheGeneralFilter) {
  std::mt19937 rng(13);
  const UpsampleDsp& c = portableUpsampleDsp();
  std::uniform_int_distribution<int> sizeDraw(0, 2);
  for (int trial = 0; trial < 40; ++trial)
    for (int n : {16, 32, 48, 80}) {
      std::vector<int32_t> w = samples32(rng, n + 16, trial);
      int32_t* row = w.data() + 8;
      row[-2] = row[-1] = row[0];
      row[n] = row[n + 1] = row[n + 2] = row[n - 1];
      std::vector<int32_t> pos(2 * n);
      std::vector<uint8_t> phase(2 * n);
      for (int k = 0; k < 2 * n; ++k) {
        // Output k lies at source k / 2, with phase 1 for the half-way samples: output 5 is source
        // 2, phase 1.
        pos[k] = k >> 1;
        phase[k] = static_cast<uint8_t>(k & 1);
      }
      // The axis holds bare pointers, so pos and phase must outlive it and must not be resized
      // while it is in use.
      const UpsampleAxis axis{pos.data(), phase.data(), nullptr, 2 * n};
      std::vector<int32_t> general(2 * n);
      std::vector<int16_t> want(2 * n), got(2 * n);
      // The general path takes two steps, unrounded 32-bit sums and then rounding with clipping,
      // where the dyadic row does both in one call. The bounds given to the two paths must
      // therefore match.
      upsampleLine(UpsDyadic6Tap, row, 1, n, LineBlocks(), axis, general.data(), 1);
      storeUpsampledRow(general.data(), 2 * n, UpsRoundDiv1024, -32768, 32767, want.data());
      c.sixTapRowH(row, n, -32768, 32767, got.data());
      ASSERT_EQ(got, want) << "six-tap n " << n << " trial " << trial;
      // One entry covers 16 source samples, which is why every n in this test is a multiple of 16.
      std::vector<uint8_t> sizes(n / 16);
      for (auto& s : sizes) s = static_cast<uint8_t>(4 << sizeDraw(rng));
      LineBlocks blocks;
      blocks.sizes = sizes.data();
      upsampleLine(UpsDyadicBilinear, row, 1, n, blocks, axis, general.data(), 1);
      storeUpsampledRow(general.data(), 2 * n, UpsRoundDiv1024, 0, 255, want.data());
      // The block sizes come from the same array as in the general path; the fixed size beside it
      // is passed as 0.
      c.bilinearRowH(row, n, sizes.data(), 0, 0, 255, got.data());
      ASSERT_EQ(got, want) << "bilinear n " << n << " trial " << trial;
    }
}

}  // namespace
