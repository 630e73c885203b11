/*
 * Predicts luma and chroma blocks at fractional positions, and holds the portable kernels for it.
 * A vector is split into a whole-sample offset, applied to the reference pointer, and a fraction,
 * which with the block width picks a kernel from a table. The luma kernels are one template
 * instantiated per width, fraction, rounding mode and sample type, so the position tests are
 * settled at compile time. An interpolator has an empty table until init copies the selected
 * kernels into it, so init must come before any prediction.
 */
#include "dsp/SubpelInterpolator.h"

#include <new>

#include "dsp/DspDispatch.h"

namespace h264 {

namespace {

inline int32_t clip255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Rounds v / 2^s half away from zero without a branch.
template <int S>
inline int32_t symShift(int32_t v) {
  // m is 0 or -1, and (v ^ m) - m negates v when m is -1. For S = 5 and v = -48: 48 + 16 = 64, 64
  // >> 5 = 2, result -2; a plain (v + 16) >> 5 would give -1.
  const int32_t m = v >> 31;
  const int32_t r = (((v ^ m) - m) + (1 << (S - 1))) >> S;
  return (r ^ m) - m;
}

// Six-tap half-sample filter, left unrounded. The taps sum to 32, so a flat area of value s gives
// 32 * s. It reads from 2 steps before p to 3 after; step is 1 along a row and the stride down a
// column.
template <typename Pel>
inline int32_t tap6(const Pel* p, int step) {
  return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}

// Standard quarter-sample rounding with clipping to 0..255.
struct ClipMode {
  static int32_t half(int32_t v1) { return clip255((v1 + 16) >> 5); }
  static int32_t centre(int32_t j1) { return clip255((j1 + 512) >> 10); }
  // Rounds twice, first the half sample and then the average: g = 10 and v1 = 336 give half 11,
  // then (10 + 11 + 1) >> 1 = 11.
  static int32_t fullHalf(int32_t g, int32_t v1) { return (g + half(v1) + 1) >> 1; }
  static int32_t halfHalf(int32_t b1, int32_t h1) { return (half(b1) + half(h1) + 1) >> 1; }
  static int32_t halfCentre(int32_t v1, int32_t j1) { return (half(v1) + centre(j1) + 1) >> 1; }
};

// Unclipped mode: every position rounds its exact sum once, half away from zero.
struct SymMode {
  static int32_t half(int32_t v1) { return symShift<5>(v1); }
  static int32_t centre(int32_t j1) { return symShift<10>(j1); }
  // g is scaled by 32 to match the filter sum, so the shift by 6 divides by 32 and averages the
  // two in a single rounding.
  static int32_t fullHalf(int32_t g, int32_t v1) { return symShift<6>(v1 + 32 * g); }
  static int32_t halfHalf(int32_t b1, int32_t h1) { return symShift<6>(b1 + h1); }
  // j1 has passed both filters and carries a factor of 1024, v1 just 32; hence 32 * v1 and a shift
  // of 11.
  static int32_t halfCentre(int32_t v1, int32_t j1) { return symShift<11>(j1 + 32 * v1); }
};

// Sizes the stack buffers of lumaBlock, which does not check height itself; the interpLuma
// functions reject more than 16 rows.
constexpr int kMaxH = 16;

// Works in two passes: first the filter sums this position needs go into b1, h1 and j1, then each
// output sample combines at most two sources through Mode. DX and DY are the quarter-sample
// fractions, 0 to 3.
template <int W, int DX, int DY, typename Mode, typename Pel>
void lumaBlock(Pel* dst, int dstStride, const Pel* src, int srcStride, int height) {
  constexpr bool kCentre = (DX == 2 && DY != 0) || (DY == 2 && DX != 0);
  constexpr bool kHorz = DY == 0 || (DX == 2 && DY != 2) || (DX & 1 && DY & 1);  // b1 at row y / y+1
  constexpr bool kVert = DX == 0 || (DY == 2 && DX != 2) || (DX & 1 && DY & 1);  // h1 at column x / x+1
  // b1 rows -2 .. H+2 (index + 2), h1 columns 0 .. W, j1.
  int32_t b1[(kMaxH + 5) * W];
  int32_t h1[kMaxH * (W + 1)];
  int32_t j1[kMaxH * W];
  if (DX == 0 && DY == 0) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < W; ++x) dst[y * dstStride + x] = src[y * srcStride + x];
    return;
  }
  if (kCentre) {
    // The vertical filter over these sums needs 2 rows above and 3 below the block, so 16 rows of
    // output take 21 rows of b1.
    for (int y = -2; y < height + 3; ++y)
      for (int x = 0; x < W; ++x) b1[(y + 2) * W + x] = tap6(src + y * srcStride + x, 1);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < W; ++x) {
        // The buffer starts at row -2, so output row y lies at index y + 2.
        const int32_t* c = b1 + (y + 2) * W + x;
        j1[y * W + x] = c[-2 * W] - 5 * c[-W] + 20 * c[0] + 20 * c[W] - 5 * c[2 * W] + c[3 * W];
      }
  } else if (kHorz) {
    // The extra row serves DY == 3, where the nearest horizontal half samples belong to row y + 1.
    for (int y = 0; y < height + 1; ++y)
      for (int x = 0; x < W; ++x) b1[(y + 2) * W + x] = tap6(src + y * srcStride + x, 1);
  }
  if (kVert)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < W + 1; ++x) h1[y * (W + 1) + x] = tap6(src + y * srcStride + x, srcStride);

  constexpr int xo = DX == 3 ? 1 : 0;  // column of h1 / G on the right-hand quarter positions
  constexpr int yo = DY == 3 ? 1 : 0;  // row of b1 / G on the lower quarter positions
  for (int y = 0; y < height; ++y) {
    Pel* d = dst + y * dstStride;
    const Pel* s = src + y * srcStride;
    const int32_t* bRow = b1 + (y + 2 + yo) * W;
    // h1 has W + 1 columns for this offset: at DX == 3 the vertical half sample to the right, at
    // column x + 1, is used.
    const int32_t* hRow = h1 + y * (W + 1) + xo;
    const int32_t* jRow = j1 + y * W;
    for (int x = 0; x < W; ++x) {
      int32_t v;
      if (DY == 0 && DX == 2)
        v = Mode::half(bRow[x]);
      else if (DY == 0)
        v = Mode::fullHalf(s[x + xo], bRow[x]);
      else if (DX == 0 && DY == 2)
        v = Mode::half(hRow[x]);
      else if (DX == 0)
        v = Mode::fullHalf(s[x + yo * srcStride], hRow[x]);
      else if (DX == 2 && DY == 2)
        v = Mode::centre(jRow[x]);
      else if (DX == 2)
        v = Mode::halfCentre(bRow[x], jRow[x]);
      else if (DY == 2)
        v = Mode::halfCentre(hRow[x], jRow[x]);
      else
        v = Mode::halfHalf(bRow[x], hRow[x]);
      // A SymMode result beyond 16 bits keeps its low 16 bits here.
      d[x] = static_cast<Pel>(v);
    }
  }
}

template <int W, typename Pel, bool kSym>
void chromaBlock(Pel* dst, int dstStride, const Pel* src, int srcStride, int height, int dx, int dy) {
  // The weights sum to 64: dx = 3, dy = 2 gives 30, 18, 10 and 6. The result is thus a weighted
  // mean of the four samples and needs no clip.
  const int32_t wa = (8 - dx) * (8 - dy), wb = dx * (8 - dy), wc = (8 - dx) * dy, wd = dx * dy;
  for (int y = 0; y < height; ++y) {
    const Pel* s0 = src + y * srcStride;
    const Pel* s1 = s0 + srcStride;
    Pel* d = dst + y * dstStride;
    for (int x = 0; x < W; ++x) {
      // The right column and lower row are read even when their weight is 0, so those samples must
      // be readable for whole-sample vectors too.
      const int32_t v = wa * s0[x] + wb * s0[x + 1] + wc * s1[x] + wd * s1[x + 1];
      d[x] = static_cast<Pel>(kSym ? symShift<6>(v) : (v + 32) >> 6);
    }
  }
}

// Both planes through the single-plane block: the portable form of the pair kernels.
template <int W>
void chromaPair(uint8_t* dcb, uint8_t* dcr, int ds, const uint8_t* cb, const uint8_t* cr, int ss, int height, int dx,
                int dy) {
  chromaBlock<W, uint8_t, false>(dcb, ds, cb, ss, height, dx, dy);
  chromaBlock<W, uint8_t, false>(dcr, ds, cr, ss, height, dx, dy);
}

template <int DX, int DY, typename Mode, typename Pel>
void fillPos(void (*row[3])(Pel*, int, const Pel*, int, int)) {
  row[0] = &lumaBlock<4, DX, DY, Mode, Pel>;
  row[1] = &lumaBlock<8, DX, DY, Mode, Pel>;
  row[2] = &lumaBlock<16, DX, DY, Mode, Pel>;
}

// The entry number is DY * 4 + DX, the same formula the lookups use on a vector; a pair out of
// place would compile and predict from the wrong position.
template <typename Mode, typename Pel>
void fillTable(void (*t[16][3])(Pel*, int, const Pel*, int, int)) {
  fillPos<0, 0, Mode, Pel>(t[0]);
  fillPos<1, 0, Mode, Pel>(t[1]);
  fillPos<2, 0, Mode, Pel>(t[2]);
  fillPos<3, 0, Mode, Pel>(t[3]);
  fillPos<0, 1, Mode, Pel>(t[4]);
  fillPos<1, 1, Mode, Pel>(t[5]);
  fillPos<2, 1, Mode, Pel>(t[6]);
  fillPos<3, 1, Mode, Pel>(t[7]);
  fillPos<0, 2, Mode, Pel>(t[8]);
  fillPos<1, 2, Mode, Pel>(t[9]);
  fillPos<2, 2, Mode, Pel>(t[10]);
  fillPos<3, 2, Mode, Pel>(t[11]);
  fillPos<0, 3, Mode, Pel>(t[12]);
  fillPos<1, 3, Mode, Pel>(t[13]);
  fillPos<2, 3, Mode, Pel>(t[14]);
  fillPos<3, 3, Mode, Pel>(t[15]);
}

SubpelKernels makePortable() {
  SubpelKernels k{};
  fillTable<ClipMode, uint8_t>(k.luma8);
  fillTable<ClipMode, int16_t>(k.luma16);
  fillTable<SymMode, int16_t>(k.luma16Sym);
  k.chroma8[0] = &chromaBlock<2, uint8_t, false>;
  k.chroma8[1] = &chromaBlock<4, uint8_t, false>;
  k.chroma8[2] = &chromaBlock<8, uint8_t, false>;
  k.chromaPair8[0] = &chromaPair<2>;
  k.chromaPair8[1] = &chromaPair<4>;
  k.chromaPair8[2] = &chromaPair<8>;
  // 16-bit chroma has just the symmetric form, so the clip flag has no effect on it.
  k.chroma16[0] = &chromaBlock<2, int16_t, true>;
  k.chroma16[1] = &chromaBlock<4, int16_t, true>;
  k.chroma16[2] = &chromaBlock<8, int16_t, true>;
  return k;
}

// Width 4, 8, 16 -> 0, 1, 2 (or 2, 4, 8 for chroma with shift 1); -1 otherwise.
inline int widthIndex(int width, int base) {
  // base is the smallest width accepted: width 8 gives index 1 for base 4 but 2 for base 2.
  return width == base ? 0 : width == 2 * base ? 1 : width == 4 * base ? 2 : -1;
}

}  // namespace

const SubpelKernels& portableSubpelKernels() {
  static const SubpelKernels k = makePortable();
  return k;
}

// The object that out held before is deleted, and out is null when allocation fails. The new
// object still needs init.
Result SubpelInterpolator::create(std::unique_ptr<SubpelInterpolator>& out) {
  out.reset(new (std::nothrow) SubpelInterpolator());
  return out ? ErrOk : ErrFailed;
}

Result SubpelInterpolator::init() {
  // The table is held by value, so entries changed through kernels() affect this interpolator
  // alone.
  m_kernels = selectedSubpelKernels();
  return ErrOk;
}

Result SubpelInterpolator::interpLuma8(uint8_t* dst, int dstStride, const uint8_t* ref, int refStride,
                                       uint32_t mv, int width, int height) const {
  const int wi = widthIndex(width, 4);
  // The null entry check catches a call made before init, when the table is still all null.
  if (wi < 0 || height < 1 || height > 16 || !m_kernels.luma8[0][0]) return ErrFailed;
  const int32_t x = mvX(mv), y = mvY(mv);
  // Shift and mask split negative vectors correctly because the shift rounds down: x = -3 gives -3
  // >> 2 = -1 and -3 & 3 = 1, that is -1 + 1/4 = -3/4.
  m_kernels.luma8[(y & 3) * 4 + (x & 3)][wi](dst, dstStride, ref + (y >> 2) * refStride + (x >> 2), refStride,
                                              height);
  return ErrOk;
}

Result SubpelInterpolator::interpLuma16(int16_t* dst, int dstStride, const int16_t* ref, int refStride,
                                        uint32_t mv, int width, int height) const {
  const int wi = widthIndex(width, 4);
  if (wi < 0 || height < 1 || height > 16 || !m_kernels.luma16[0][0]) return ErrFailed;
  const int32_t x = mvX(mv), y = mvY(mv);
  const auto& table = m_bClipOutput ? m_kernels.luma16 : m_kernels.luma16Sym;
  table[(y & 3) * 4 + (x & 3)][wi](dst, dstStride, ref + (y >> 2) * refStride + (x >> 2), refStride, height);
  return ErrOk;
}

Result SubpelInterpolator::interpChroma8(uint8_t* dst, int dstStride, const uint8_t* ref, int refStride, int mvx,
                                         int mvy, int width, int height) const {
  const int wi = widthIndex(width, 2);
  if (wi < 0 || height < 1 || height > 8 || !m_kernels.chroma8[0]) return ErrFailed;
  // Eighth samples split the same way with 3 bits: mvx = -3 gives offset -1 and fraction 5, so -1
  // + 5/8 = -3/8.
  m_kernels.chroma8[wi](dst, dstStride, ref + (mvy >> 3) * refStride + (mvx >> 3), refStride, height, mvx & 7,
                        mvy & 7);
  return ErrOk;
}

Result SubpelInterpolator::interpChroma16(int16_t* dst, int dstStride, const int16_t* ref, int refStride, int mvx,
                                          int mvy, int width, int height) const {
  const int wi = widthIndex(width, 2);
  if (wi < 0 || height < 1 || height > 8 || !m_kernels.chroma16[0]) return ErrFailed;
  m_kernels.chroma16[wi](dst, dstStride, ref + (mvy >> 3) * refStride + (mvx >> 3), refStride, height, mvx & 7,
                         mvy & 7);
  return ErrOk;
}

}  // namespace h264
