/*
 * Scales the three planes of a base layer up to the enhancement picture, as texture or residual,
 * and places them in a window when cropping is on. The public forms lead to xRun, which checks
 * sizes, picks a method and hands each plane to xPlane. There a source lying in the picture is
 * copied out before output overwrites it, and xBuildAxis maps outputs to source positions. Factor
 * 2 then runs in xDyadic; other methods filter columns, then rows, or sample a quarter-sample
 * grid. All steps share the buffers sized by init, so one object handles one up-sampling at a
 * time.
 */
#include "decoder/layers/Upsampler.h"

#include <algorithm>
#include <new>
#include <numeric>

#include "decoder/layers/ResizeParameters.h"
#include "dsp/DspDispatch.h"
#include "dsp/UpsampleKernels.h"
#include "picture/MbRecordStore.h"

namespace h264 {

namespace {

enum Method : int32_t {
  MethodIdentity,  // no filtering: the base samples, repeated at its edges
  MethodDyadicTexture,
  MethodDyadicResidual,
  MethodLanczos,
  MethodEighth,
  MethodEighthResidual,
  MethodGrid,
};

// Samples the dyadic rows read on either side of a row.
constexpr int32_t kRowMargin = 8;
// Output rows of the dyadic up-sampling whose vertical passes come before their horizontal ones.
constexpr int32_t kRowGroup = 16;

// The comparison is done in 64 bits and only the bounded result is narrowed, so large intermediate
// positions cannot wrap.
int32_t clampI(int64_t v, int64_t lo, int64_t hi) { return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v)); }

// The quarter-sample source position of method 3 without a division: o / out scaled by a
// reciprocal of out.
int64_t gridPosition(int64_t o, int64_t out) {
  // d ends as the smallest value with 2 << d >= out, which keeps the reciprocal m at about the
  // same precision for every size. With out = 16, d is 3, s is 18 and m is 16384; o = 40 then
  // gives 10 and, after the shift by 2, position 2 (40 / 16 rounded down).
  int32_t d = 0;
  while ((int64_t{2} << d) < out) ++d;
  const int32_t s = 15 + d;
  const int64_t m = ((int64_t{1} << s) + out / 2) / out;
  // o is split into its high part and its low 16 bits to keep the products small. The shift of a
  // negative o rounds down and the mask supplies the matching remainder, so o = -40 with out = 16
  // gives -3, not -2.
  const int64_t v = ((o >> 16) * m) + (((o & 0xFFFF) * m) >> 16);
  // Only out <= 2 leaves s at 15, where the scale has to be made up by a multiplication instead of
  // a shift.
  return s >= 16 ? v >> (s - 16) : v * (int64_t{1} << (16 - s));
}

}  // namespace

// What xRun tells xPlane about one colour component. Sizes and positions are already in samples of
// that component, so chroma holds the halved values. The pointers are borrowed and have to outlive
// the xPlane call only.
struct Upsampler::Plane {
  int16_t* samples = nullptr;
  int32_t stride = 0;
  int32_t picW = 0, picH = 0;
  int32_t inW = 0, inH = 0, outW = 0, outH = 0, posX = 0, posY = 0, globW = 0, globH = 0;
  // When set, posX and posY place the output in the picture and globW x globH bounds the area that
  // is cleared and may be written.
  bool crop = false;
  int32_t method = MethodIdentity;
  const int16_t* base = nullptr;     // factor 2: the base plane when it is not in samples
  int32_t baseStride = 0;
  int32_t phaseX = 0, phaseY = 0, basePhaseX = 0, basePhaseY = 0;
  const uint8_t* mbSizes = nullptr;  // luma residual: block size per base macroblock
  int32_t mbW = 0;
  int32_t blockSize = 0;             // chroma residual: one block size
  // Output range: 0..255 with clipping, otherwise the full 16-bit range.
  int32_t lo = 0, hi = 0;
  const UpsampleReadMask* read = nullptr;
};

// Maps the outputs of one direction to source positions. The pointers refer to the Upsampler's
// shared arrays, so an Axis holds good until xBuildAxis next runs for the same direction.
struct Upsampler::Axis {
  int32_t count = 0;
  int32_t dst0 = 0;  // picture index of the first output
  int32_t* pos = nullptr;
  uint8_t* phase = nullptr;
  int32_t* weights = nullptr;
};

// The table does not depend on the picture size, so it is filled once here and outlives init and
// uninit.
Upsampler::Upsampler() { buildLanczosTable(m_aiLanczos); }

Upsampler::~Upsampler() = default;

// Releases the old buffers first and sets m_iWidth only after every allocation has succeeded.
// isInitialised() is therefore false after a failure, even if an earlier init had worked.
Result Upsampler::init(int32_t width, int32_t height) {
  uninit();
  RV_CHECK_COND(width > 0 && height > 0 && width <= (1 << 14) && height <= (1 << 14), ErrFailed);
  const size_t plane = static_cast<size_t>(width) * height;
  // One entry per output column followed by one per output row; xBuildAxis puts the vertical half
  // at offset m_iWidth.
  const size_t axes = static_cast<size_t>(width) + height;
  const size_t mbs = static_cast<size_t>(width / 16 + 1) * (height / 16 + 1);
  try {
    m_piSource.reset(new int32_t[plane]);
    m_psSource.reset(new int16_t[plane]);
    m_piVertical.reset(new int32_t[plane]);
    // Has to hold kRowGroup rows with a margin on both sides for xDyadic; the other methods use
    // only its start, as a single output row.
    m_piRow.reset(new int32_t[kRowGroup * (width + 2 * kRowMargin)]());
    // The base may be as wide as the picture, so a full factor-2 row can reach twice the width
    // before the window cuts it.
    m_psRow.reset(new int16_t[2 * width]);
    m_piPos.reset(new int32_t[axes]);
    m_pucPhase.reset(new uint8_t[axes]);
    m_piWeights.reset(new int32_t[7 * axes]);
    m_pucMbSizes.reset(new uint8_t[mbs]);
    // Each run takes two entries, its start and its end.
    m_piRuns.reset(new int32_t[2 * (width / 16 + 1)]);
  } catch (const std::bad_alloc&) {
    uninit();
    return ErrFailed;
  }
  m_iWidth = width;
  m_iHeight = height;
  m_iPitch = width;
  return ErrOk;
}

// May be called repeatedly or before init, as resetting an empty pointer does nothing. The zero
// width is what marks the object as uninitialised.
void Upsampler::uninit() {
  m_piSource.reset();
  m_psSource.reset();
  m_piVertical.reset();
  m_piRow.reset();
  m_psRow.reset();
  m_piPos.reset();
  m_pucPhase.reset();
  m_piWeights.reset();
  m_pucMbSizes.reset();
  m_piRuns.reset();
  m_iWidth = m_iHeight = m_iPitch = 0;
}

// A null base tells xRun that the source already lies in the top-left of pic, and null macroblock
// data selects the texture methods.
Result Upsampler::upsampleIntra(PictureBuffer& pic, const ResizeParameters& rp, bool clip,
                                const UpsampleReadMask* read) {
  return xRun(pic, nullptr, rp, nullptr, clip, read);
}

// Passing baseData is what makes xRun choose a residual method, since the block sizes that limit
// the filters come from it.
Result Upsampler::upsampleResidual(PictureBuffer& pic, const ResizeParameters& rp, const MbRecordStore& baseData,
                                   bool clip, const UpsampleReadMask* read) {
  return xRun(pic, nullptr, rp, &baseData, clip, read);
}

Result Upsampler::upsampleIntra(PictureBuffer& pic, const PictureBuffer& base, const ResizeParameters& rp, bool clip,
                                const UpsampleReadMask* read) {
  return xRun(pic, &base, rp, nullptr, clip, read);
}

Result Upsampler::upsampleResidual(PictureBuffer& pic, const PictureBuffer& base, const ResizeParameters& rp,
                                   const MbRecordStore& baseData, bool clip, const UpsampleReadMask* read) {
  return xRun(pic, &base, rp, &baseData, clip, read);
}

// Turns the resize parameters into a method, then runs xPlane on luma, Cb and Cr. The method, the
// window and the clipping are common to all three; only sizes, pointers and block sizes differ.
Result Upsampler::xRun(PictureBuffer& pic, const PictureBuffer* base, const ResizeParameters& rp,
                       const MbRecordStore* baseData, bool clip, const UpsampleReadMask* read) {
  const int32_t type = rp.m_iSpatialScalabilityType;
  const bool crop = rp.m_bCrop != 0;
  RV_CHECK_COND(base != &pic, ErrFailed);
  if (base) {
    // Factor 2 reads the base picture where it is, unless a window smaller than the base would
    // leave some of the base's copy visible; everything else works on the copy.
    const bool direct = type == 1 && (!crop || (rp.m_iGlobWidth >= rp.m_iInWidth && rp.m_iGlobHeight >= rp.m_iInHeight));
    if (!direct) {
      // After the copy the case is the same as the in-place one, so base is dropped and the rest
      // of the function sees a single path.
      RV_CHECK(copyBasePicture(pic, *base));
      base = nullptr;
    }
  }
  // Same size and no window: the base samples in pic are already the result, so not even init is
  // needed.
  if (type == 0 && !crop) return ErrOk;
  RV_CHECK_COND(isInitialised() && pic.isBound() && pic.structure() == PicFrame, ErrFailed);
  const int32_t picW = pic.width(), picH = pic.height();
  RV_CHECK_COND(picW <= m_iWidth && picH <= m_iHeight, ErrFailed);
  // A minimum of 2 leaves chroma at least one sample after halving. The upper bound keeps the
  // source inside pic and inside the work buffers.
  RV_CHECK_COND(rp.m_iInWidth >= 2 && rp.m_iInHeight >= 2 && rp.m_iInWidth <= picW && rp.m_iInHeight <= picH,
                ErrFailed);
  RV_CHECK_COND(!base || (base->isBound() && base->width() >= rp.m_iInWidth && base->height() >= rp.m_iInHeight),
                ErrFailed);
  // The axis code divides by the output size, and chroma halves it first, so 1 would turn into a
  // division by zero.
  RV_CHECK_COND(rp.m_iOutWidth >= 2 && rp.m_iOutHeight >= 2, ErrFailed);
  RV_CHECK_COND(!crop || (rp.m_iGlobWidth >= 2 && rp.m_iGlobHeight >= 2), ErrFailed);
  if (type == 1)
    RV_CHECK_COND(int64_t{rp.m_iOutWidth} == 2 * int64_t{rp.m_iInWidth} &&
                      int64_t{rp.m_iOutHeight} == 2 * int64_t{rp.m_iInHeight},
                  ErrFailed);

  int32_t method = MethodIdentity;
  if (type == 1) {
    // The dyadic kernels write exactly two outputs per input, which is why the sizes were checked
    // for a factor of 2, such as 176 to 352.
    method = baseData ? MethodDyadicResidual : MethodDyadicTexture;
  } else if (type != 0) {
    // Residuals take the same method whatever m_iIntraUpsamplingType says. A texture type other
    // than 1, 2 or 3 stays with MethodIdentity.
    if (baseData)
      method = MethodEighthResidual;
    else if (rp.m_iIntraUpsamplingType == 1)
      method = MethodLanczos;
    else if (rp.m_iIntraUpsamplingType == 2)
      method = MethodEighth;
    else if (rp.m_iIntraUpsamplingType == 3)
      method = MethodGrid;
  }

  // The mask is used where the picture is the whole factor-2 output of a base of whole macroblocks.
  if (read && (method != MethodDyadicTexture && method != MethodDyadicResidual)) read = nullptr;
  // A mask that does not match the picture is dropped rather than refused: the whole picture is
  // computed, which costs time but gives the same read samples.
  if (read && (crop || rp.m_iInWidth % 16 != 0 || rp.m_iInHeight % 16 != 0 || picW != rp.m_iOutWidth ||
               picH != rp.m_iOutHeight || !read->mbs || read->widthMbs != picW / 16 || read->heightMbs != picH / 16))
    read = nullptr;

  int32_t mbW = 0;
  if (method == MethodDyadicResidual || method == MethodEighthResidual) {
    RV_CHECK_COND(baseData->isInitialised() && rp.m_iInWidth % 16 == 0 && rp.m_iInHeight % 16 == 0, ErrFailed);
    mbW = rp.m_iInWidth / 16;
    const int32_t mbH = rp.m_iInHeight / 16;
    // Block sizes are looked up by base macroblock, so the data must cover exactly the source
    // area.
    RV_CHECK_COND(static_cast<int32_t>(baseData->width()) == mbW && static_cast<int32_t>(baseData->height()) == mbH,
                  ErrFailed);
    for (int32_t r = 0; r < mbH; ++r)
      for (int32_t c = 0; c < mbW; ++c) {
        const MbRecord& mb = *baseData->record(r, c);
        // The intra 16x16 test comes first, so such a macroblock counts as one 16-sample block
        // whatever its transform8x8 flag says. All three values are powers of two, which xDyadic
        // relies on for its mask.
        m_pucMbSizes[r * mbW + c] = isIntra16x16Mode(mb.mode) ? 16 : (mb.transform8x8 ? 8 : 4);
      }
  }

  for (int comp = 0; comp < 3; ++comp) {
    const int32_t sh = comp ? 1 : 0;
    Plane p;
    p.samples = comp == 0 ? pic.luma() : (comp == 1 ? pic.cb() : pic.cr());
    p.stride = comp ? pic.chromaStride() : pic.lumaStride();
    p.picW = picW >> sh;
    p.picH = picH >> sh;
    p.inW = rp.m_iInWidth >> sh;
    p.inH = rp.m_iInHeight >> sh;
    p.outW = rp.m_iOutWidth >> sh;
    p.outH = rp.m_iOutHeight >> sh;
    // The positions may be negative when the window starts outside the picture; the shift then
    // rounds down, so -3 becomes -2.
    p.posX = rp.m_iPosX >> sh;
    p.posY = rp.m_iPosY >> sh;
    p.globW = rp.m_iGlobWidth >> sh;
    p.globH = rp.m_iGlobHeight >> sh;
    p.crop = crop;
    p.method = method;
    p.phaseX = rp.m_iChromaPhaseX;
    p.phaseY = rp.m_iChromaPhaseY;
    p.basePhaseX = rp.m_iBaseChromaPhaseX;
    p.basePhaseY = rp.m_iBaseChromaPhaseY;
    if (method == MethodDyadicResidual || method == MethodEighthResidual) {
      // Luma blocks vary by macroblock and need the table; chroma has one size for the whole
      // plane.
      if (comp == 0) {
        p.mbSizes = m_pucMbSizes.get();
        p.mbW = mbW;
      } else {
        p.blockSize = method == MethodDyadicResidual ? 8 : 4;
      }
    }
    p.lo = clip ? 0 : -32768;
    p.hi = clip ? 255 : 32767;
    p.read = read;
    if (base) {
      p.base = comp == 0 ? base->luma() : (comp == 1 ? base->cb() : base->cr());
      p.baseStride = comp ? base->chromaStride() : base->lumaStride();
    }
    xPlane(p);
  }
  return ErrOk;
}

// Fills position and phase for each output that lands in the picture, and the seven weights for
// Lanczos. Output i of the axis is output k0 + i of the full up-sampling and goes to picture index
// dst0 + i.
void Upsampler::xBuildAxis(const Plane& p, bool vertical, Axis& a) {
  const int64_t in = vertical ? p.inH : p.inW, out = vertical ? p.outH : p.outW;
  const int64_t pos = vertical ? p.posY : p.posX, glob = vertical ? p.globH : p.globW;
  const int64_t picDim = vertical ? p.picH : p.picW;
  // Only the outputs that land inside the picture are computed.
  int64_t k0 = 0, k1 = std::min(out, picDim), dst0 = 0;
  // With pos = -16, out = 352 and both glob and the picture at 320, k0 is 16 and k1 is 336, so 320
  // outputs are kept and the first one goes to index 0.
  if (p.crop) {
    const int64_t limit = std::min(glob, picDim);
    k0 = std::max<int64_t>(0, -pos);
    k1 = std::min(out, limit - pos);
    dst0 = pos + k0;
  }
  // A window wholly outside the picture gives a negative difference, which becomes an empty axis.
  // The count never exceeds the picture dimension, so the horizontal entries cannot run into the
  // vertical ones.
  a.count = static_cast<int32_t>(std::max<int64_t>(0, k1 - k0));
  a.dst0 = static_cast<int32_t>(a.count ? dst0 : 0);
  const int32_t off = vertical ? m_iWidth : 0;
  a.pos = m_piPos.get() + off;
  a.phase = m_pucPhase.get() + off;
  a.weights = m_piWeights.get() + 7 * off;

  // Even outputs sit on a source sample and odd ones halfway to the next: output 5 has position 2
  // and phase 1.
  if (p.method == MethodDyadicTexture || p.method == MethodDyadicResidual) {
    for (int32_t i = 0; i < a.count; ++i) {
      const int64_t k = k0 + i;
      a.pos[i] = clampI(k >> 1, 0, in - 1);
      a.phase[i] = static_cast<uint8_t>(k & 1);
    }
    return;
  }
  int64_t step = 0;
  if (p.method == MethodLanczos) {
    const int64_t g = std::gcd(out, in);
    // Source advance per output in 1/4096 sample. Dividing by the common factor first keeps the
    // numbers small: 176 to 264 reduces to 2 and 3, so the step is 8192 / 3 = 2730.
    step = (in / g) * 4096 / (out / g);
  }
  const int64_t phase = vertical ? p.phaseY : p.phaseX, basePhase = vertical ? p.basePhaseY : p.basePhaseX;
  for (int32_t i = 0; i < a.count; ++i) {
    const int64_t k = k0 + i;
    int64_t n = 0;
    int32_t ph = 0;
    switch (p.method) {
      case MethodDyadicTexture:
      case MethodDyadicResidual:
        n = k >> 1;
        ph = static_cast<int32_t>(k & 1);
        break;
      case MethodEighth:
      case MethodEighthResidual:
        // The whole part selects the sample and the remainder becomes eighths, both rounded down.
        // For 176 to 264, output 2 is at 352 / 264: position 1, remainder 88, phase 2.
        n = in * k / out;
        ph = static_cast<int32_t>(8 * (in * k % out) / out);
        break;
      case MethodLanczos: {
        const int64_t P = (k + 1) * step;
        // The output falls on a source sample, so phase stays 0 and no weights are written for it.
        // The last output can land one past the end, hence the limit to in - 1.
        if (P % 4096 == 0) {
          n = std::min(P / 4096, in - 1);
        } else {
          n = P / 4096;
          ph = 1;
          for (int t = 0; t < 7; ++t) {
            // Distance of each of the seven taps, from n - 3 to n + 3, in 1/4096 sample. Three
            // samples (12288) scale to index 512, just past the table, so taps that far away or
            // further get weight 0.
            const int64_t dist = 4096 * (n - 3 + t) - P;
            const int64_t idx = (((dist < 0 ? -dist : dist) / 3) * 512) >> 12;
            a.weights[7 * i + t] = idx < 512 ? m_aiLanczos[idx] : 0;
          }
        }
        break;
      }
      case MethodGrid: {
        // Position in quarter samples, multiplied by out. With in = 8, out = 16, k = 4 and both
        // phases 0, o is 18 * 8 - 2 * 16 = 112, which gives 7 quarters and grid coordinate 23.
        const int64_t o = (4 * k + basePhase + 2) * in - (phase + 2) * out;
        // Grid coordinate: the grid starts four samples (16 quarter samples) before the plane.
        a.pos[i] = clampI(gridPosition(o, out) + 16, 0, 4 * (in + 8) - 1);
        // The quarter fraction is already part of the position, so there is no separate phase.
        a.phase[i] = 0;
        continue;
      }
      default:
        n = k;
        break;
    }
    // The Lanczos taps keep their own distances; every sample index is clamped where it is read.
    a.pos[i] = p.method == MethodLanczos ? clampI(n, -8, in + 8) : clampI(n, 0, in - 1);
    a.phase[i] = static_cast<uint8_t>(ph);
  }
}

// Order matters here: the source is saved first, then the window area is cleared, then outputs are
// written, because source and output may share the same samples.
void Upsampler::xPlane(const Plane& p) {
  const int32_t pitch = m_iPitch;
  int32_t* const src = m_piSource.get();
  const UpsampleDsp& dsp = selectedUpsampleDsp();
  if (p.method == MethodDyadicTexture || p.method == MethodDyadicResidual) {
    // Factor 2 reads 16-bit rows: the base picture's own, or a copy of the picture's top-left.
    Plane d = p;
    // Without a separate base plane the source sits under the area about to be written, so it is
    // copied out first.
    if (!d.base) {
      for (int32_t y = 0; y < p.inH; ++y)
        std::copy_n(p.samples + static_cast<ptrdiff_t>(y) * p.stride, p.inW,
                    m_psSource.get() + static_cast<ptrdiff_t>(y) * pitch);
      d.base = m_psSource.get();
      d.baseStride = pitch;
    }
    // Clears the whole global area, so the parts that the placed output does not cover read as
    // zero.
    if (p.crop) {
      const int32_t h = std::min(p.globH, p.picH), w = std::min(p.globW, p.picW);
      for (int32_t y = 0; y < h; ++y) std::fill_n(p.samples + static_cast<ptrdiff_t>(y) * p.stride, w, int16_t{0});
    }
    Axis ax, ay;
    xBuildAxis(p, false, ax);
    xBuildAxis(p, true, ay);
    // xDyadic reads the first entry of the horizontal axis, so empty axes must not reach it.
    if (ax.count > 0 && ay.count > 0) xDyadic(d, ax, ay);
    return;
  }
  // Every other method works on a 32-bit copy; the grid method also limits the source to 0..255
  // here, whatever the output clipping is.
  for (int32_t y = 0; y < p.inH; ++y) {
    const int16_t* row = p.samples + static_cast<ptrdiff_t>(y) * p.stride;
    int32_t* w = src + static_cast<ptrdiff_t>(y) * pitch;
    if (p.method == MethodGrid)
      for (int32_t x = 0; x < p.inW; ++x) w[x] = row[x] < 0 ? 0 : (row[x] > 255 ? 255 : row[x]);
    else
      dsp.widenRow(row, p.inW, w);
  }
  if (p.crop) {
    const int32_t h = std::min(p.globH, p.picH), w = std::min(p.globW, p.picW);
    for (int32_t y = 0; y < h; ++y) std::fill_n(p.samples + static_cast<ptrdiff_t>(y) * p.stride, w, int16_t{0});
  }
  Axis ax, ay;
  xBuildAxis(p, false, ax);
  xBuildAxis(p, true, ay);
  if (ax.count == 0 || ay.count == 0) return;

  int32_t* const row = m_piRow.get();
  // The grid method looks up each output in both directions at once, so it needs no vertical pass
  // and no intermediate plane.
  if (p.method == MethodGrid) {
    for (int32_t j = 0; j < ay.count; ++j) {
      for (int32_t i = 0; i < ax.count; ++i) row[i] = quarterSampleAt(src, pitch, p.inW, p.inH, ax.pos[i], ay.pos[j]);
      storeUpsampledRow(row, ax.count, UpsRoundNone, p.lo, p.hi,
                        p.samples + static_cast<ptrdiff_t>(ay.dst0 + j) * p.stride + ax.dst0);
    }
    return;
  }

  // The rounding is handed to storeUpsampledRow alone, so it is applied once, after both passes.
  UpsampleFilter filter = UpsCopy;
  UpsampleRounding rounding = UpsRoundNone;
  switch (p.method) {
    case MethodDyadicTexture: filter = UpsDyadic6Tap, rounding = UpsRoundDiv1024; break;
    case MethodDyadicResidual: filter = UpsDyadicBilinear, rounding = UpsRoundDiv1024; break;
    case MethodLanczos: filter = UpsLanczos; break;
    case MethodEighth: filter = UpsEighth32, rounding = UpsRoundShift10; break;
    case MethodEighthResidual: filter = UpsEighthUnit; break;
    default: break;
  }
  UpsampleAxis axisX{ax.pos, ax.phase, ax.weights, ax.count};
  UpsampleAxis axisY{ay.pos, ay.phase, ay.weights, ay.count};
  int32_t* const vert = m_piVertical.get();
  // Columns first: vert holds ay.count rows of p.inW values.
  for (int32_t c = 0; c < p.inW; ++c) {
    // A source column stays in one macroblock column, so its block sizes start at c >> 4 and
    // advance by one macroblock row, mbW entries, at a time.
    LineBlocks blocks;
    blocks.fixedSize = p.blockSize;
    if (p.mbSizes) {
      blocks.sizes = p.mbSizes + (c >> 4);
      blocks.sizeStep = p.mbW;
    }
    upsampleLine(filter, src + c, pitch, p.inH, blocks, axisY, vert + c, pitch);
  }
  for (int32_t j = 0; j < ay.count; ++j) {
    LineBlocks blocks;
    blocks.fixedSize = p.blockSize;
    // The row being filtered came from source row ay.pos[j], so that row's macroblocks decide
    // where the horizontal filter must stop.
    if (p.mbSizes) blocks.sizes = p.mbSizes + (ay.pos[j] >> 4) * p.mbW;
    upsampleLine(filter, vert + static_cast<ptrdiff_t>(j) * pitch, 1, p.inW, blocks, axisX, row, 1);
    storeUpsampledRow(row, ax.count, rounding, p.lo, p.hi,
                      p.samples + static_cast<ptrdiff_t>(ay.dst0 + j) * p.stride + ax.dst0);
  }
}

// Factor 2 in groups of output rows (a macroblock row with a read mask): the vertical pass of
// every row of the group into rows with margins, then the horizontal passes with the rounding
// into the picture (or into a row buffer when the window cuts the row). The horizontal pass
// reads its inputs at other offsets than the vertical pass wrote them; with the group between
// the two, the writes are done before the reads come. With a read mask, only the runs of base
// macroblock columns under read macroblocks.
void Upsampler::xDyadic(const Plane& p, const Axis& ax, const Axis& ay) {
  const UpsampleDsp& dsp = selectedUpsampleDsp();
  const int32_t inW = p.inW, inH = p.inH;
  // Rows above or below the plane repeat the edge row, so the six-tap filter can ask for n - 2 to
  // n + 3 without checks.
  const auto srcRow = [&](int32_t y) {
    return p.base + static_cast<ptrdiff_t>(y < 0 ? 0 : (y >= inH ? inH - 1 : y)) * p.baseStride;
  };
  const ptrdiff_t vpitch = m_iWidth + 2 * kRowMargin;
  const bool texture = p.method == MethodDyadicTexture;
  // True when the window keeps the full row from its first output; the kernels may then write
  // straight into the picture.
  const bool whole = ax.dst0 == 0 && ax.pos[0] == 0 && ax.phase[0] == 0 && ax.count == 2 * inW;
  const int32_t k0 = 2 * ax.pos[0] + ax.phase[0];  // first output of the row that is kept
  // Base macroblock size in this plane; an enhancement macroblock is as large, half of it.
  const int32_t mbSize = p.picW == p.outW && p.read ? inW / (p.read->widthMbs / 2) : 0;
  // The mask is used only if its columns divide this plane evenly and a macroblock row fits the
  // row group. For a 352-wide picture, 22 mask columns give a size of 176 / 11 = 16 in luma and 88
  // / 11 = 8 in chroma.
  const UpsampleReadMask* const read =
      mbSize > 0 && mbSize <= kRowGroup && p.read->widthMbs == 2 * (inW / mbSize) ? p.read : nullptr;
  const int32_t baseCols = read ? inW / mbSize : 1;
  // Runs of read base columns of the current group, as input ranges x0 .. x1 - 1.
  int32_t* const runs = m_piRuns.get();
  int32_t numRuns = 1;
  runs[0] = 0;
  runs[1] = inW;
  for (int32_t jg = 0; jg < ay.count;) {
    int32_t je = std::min(ay.count, jg + kRowGroup);
    if (read) {
      const int32_t mbRow = (ay.dst0 + jg) / mbSize;
      // The group ends at a macroblock row boundary, so one mask row decides for all of its output
      // rows.
      je = std::min(ay.count, (mbRow + 1) * mbSize - ay.dst0);
      const uint8_t* const m = read->mbs + static_cast<ptrdiff_t>(mbRow) * read->widthMbs;
      numRuns = 0;
      for (int32_t c = 0; c < baseCols;) {
        // Each base column covers two enhancement columns and is computed if either of them is
        // read.
        if (!(m[2 * c] | m[2 * c + 1])) {
          ++c;
          continue;
        }
        int32_t e = c + 1;
        while (e < baseCols && (m[2 * e] | m[2 * e + 1])) ++e;
        // A gap of one column costs less computed than as a second run.
        if (numRuns > 0 && runs[2 * numRuns - 1] + mbSize >= c * mbSize) {
          // Extends the previous run over the gap. With base columns 0 and 2 read and 16-sample
          // macroblocks, the result is one run from 0 to 48.
          runs[2 * numRuns - 1] = e * mbSize;
          c = e;
          continue;
        }
        runs[2 * numRuns] = c * mbSize;
        runs[2 * numRuns + 1] = e * mbSize;
        ++numRuns;
        c = e;
      }
    }
    // Nothing in this macroblock row is read, so its samples in the picture stay as they were.
    if (numRuns == 0) {
      jg = je;
      continue;
    }
    // Vertical passes.
    for (int32_t j = jg; j < je; ++j) {
      const int32_t n = ay.pos[j];
      // Points past the left margin, so that indices -1 and -2 are valid for the edge samples
      // written below.
      int32_t* const vrow = m_piRow.get() + (j - jg) * vpitch + kRowMargin;
      for (int32_t r = 0; r < numRuns; ++r) {
        const int32_t x0 = runs[2 * r], x1 = runs[2 * r + 1];
        // Texture reads two inputs left and three right of the run (eight, for whole vectors).
        const int32_t v0 = texture ? std::max(0, x0 - 8) : x0, v1 = texture ? std::min(inW, x1 + 8) : x1;
        // A row that coincides with a source row is still passed through scaleRow, because the
        // horizontal pass treats it the same as a filtered row.
        if (!ay.phase[j]) {
          dsp.scaleRow(srcRow(n) + v0, v1 - v0, vrow + v0);
        } else if (texture) {
          const int16_t* const rows[6] = {srcRow(n - 2) + v0, srcRow(n - 1) + v0, srcRow(n) + v0,
                                          srcRow(n + 1) + v0, srcRow(n + 2) + v0, srcRow(n + 3) + v0};
          dsp.sixTapRows(rows, v1 - v0, vrow + v0);
        } else {
          // Per column block: the row below, or the row itself where the block ends at row n.
          const int16_t* a = srcRow(n);
          const int16_t* b = srcRow(n + 1);
          if (!p.mbSizes) {
            // With 8-sample blocks, n = 7 ends a block, so the row is averaged with itself instead
            // of the first row of the next block.
            dsp.bilinearRows(a + x0, ((n + 1) % p.blockSize == 0 ? a : b) + x0, x1 - x0, vrow + x0);
          } else {
            const uint8_t* sizes = p.mbSizes + (n >> 4) * p.mbW;
            for (int32_t m = x0 >> 4, mEnd = x1 >> 4; m < mEnd;) {
              // With n = 3, a macroblock of 4-sample blocks ends here (4 & 3 is 0) while one of
              // 8-sample blocks does not (4 & 7 is 4). Neighbouring macroblocks with the same
              // answer are joined into one kernel call.
              const bool ends = ((n + 1) & (sizes[m] - 1)) == 0;
              int32_t e = m + 1;
              while (e < mEnd && (((n + 1) & (sizes[e] - 1)) == 0) == ends) ++e;
              dsp.bilinearRows(a + 16 * m, (ends ? a : b) + 16 * m, 16 * (e - m), vrow + 16 * m);
              m = e;
            }
          }
        }
        // Repeats the edge samples into the margins, only where the run touches the plane's edge.
        // Elsewhere the widened vertical pass has already produced the real neighbours.
        if (texture) {
          if (x0 == 0) vrow[-2] = vrow[-1] = vrow[0];
          if (x1 == inW) vrow[inW] = vrow[inW + 1] = vrow[inW + 2] = vrow[inW - 1];
        } else if (x1 == inW) {
          vrow[inW] = vrow[inW - 1];
        }
      }
    }
    // Horizontal passes.
    for (int32_t j = jg; j < je; ++j) {
      const int32_t n = ay.pos[j];
      const int32_t* const vrow = m_piRow.get() + (j - jg) * vpitch + kRowMargin;
      int16_t* const out = p.samples + static_cast<ptrdiff_t>(ay.dst0 + j) * p.stride + ax.dst0;
      int16_t* const dst = whole ? out : m_psRow.get();
      for (int32_t r = 0; r < numRuns; ++r) {
        const int32_t x0 = runs[2 * r], x1 = runs[2 * r + 1];
        if (texture)
          dsp.sixTapRowH(vrow + x0, x1 - x0, p.lo, p.hi, dst + 2 * x0);
        else
          dsp.bilinearRowH(vrow + x0, x1 - x0, p.mbSizes ? p.mbSizes + (n >> 4) * p.mbW + (x0 >> 4) : nullptr,
                           p.blockSize, p.lo, p.hi, dst + 2 * x0);
      }
      // Keeps only the part of the row inside the window. With a read mask there is no window and
      // whole holds, so this copy never touches macroblocks that were left out.
      if (!whole) std::copy_n(dst + k0, ax.count, out);
    }
    jg = je;
  }
}

// The rest of dst keeps its samples. Each side uses its own stride, so the two layouts need not
// match.
Result copyBasePicture(PictureBuffer& dst, const PictureBuffer& src) {
  RV_CHECK_COND(dst.isBound() && src.isBound(), ErrFailed);
  RV_CHECK_COND(src.width() <= dst.width() && src.height() <= dst.height(), ErrFailed);
  for (int comp = 0; comp < 3; ++comp) {
    const int32_t sh = comp ? 1 : 0;
    const int16_t* s = comp == 0 ? src.luma() : (comp == 1 ? src.cb() : src.cr());
    int16_t* d = comp == 0 ? dst.luma() : (comp == 1 ? dst.cb() : dst.cr());
    const int32_t ss = comp ? src.chromaStride() : src.lumaStride();
    const int32_t ds = comp ? dst.chromaStride() : dst.lumaStride();
    const int32_t w = src.width() >> sh, h = src.height() >> sh;
    for (int32_t y = 0; y < h; ++y)
      std::copy_n(s + static_cast<ptrdiff_t>(y) * ss, w, d + static_cast<ptrdiff_t>(y) * ds);
  }
  return ErrOk;
}

}  // namespace h264
