/*
 * Performs sample arithmetic on whole pictures, row by row, through the kernel table returned by
 * selectedSampleDsp16. A typical operation checks for storage, moves the layout back to macroblock
 * (0, 0) and passes a lambda to forRows or forRowPairs, with planeRow finding the matching row in
 * the other pictures. Operations returning Result report missing storage, while the void ones do
 * nothing. The functions at the end work at the current macroblock instead, so the caller must set
 * the position again after a whole-picture operation.
 */
#include "decoder/layers/PictureSampleOps.h"

#include <cstring>
#include <vector>

#include "common/Sym.h"
#include "dsp/DspDispatch.h"
#include "picture/MbRecordStore.h"

namespace h264 {

namespace {

// Calls f(dstRow, srcRow..., width) for every visible row of the three planes.
template <typename F>
void forRows(PictureBuffer& dst, F f) {
  // Chroma planes have half the luma width and height. The callback receives the plane index, row
  // number, destination row and width, and looks up source rows itself.
  struct P {
    int16_t* o;
    int32_t s, w, h;
  } planes[3] = {{dst.luma(), dst.lumaStride(), dst.width(), dst.height()},
                 {dst.cb(), dst.chromaStride(), dst.width() / 2, dst.height() / 2},
                 {dst.cr(), dst.chromaStride(), dst.width() / 2, dst.height() / 2}};
  for (int p = 0; p < 3; ++p)
    for (int32_t y = 0; y < planes[p].h; ++y) f(p, y, planes[p].o + y * planes[p].s, planes[p].w);
}

template <typename T>
const T* planeRow(const PictureBufferBase<T>& pic, int p, int32_t y) {
  return p == 0 ? pic.luma() + y * pic.lumaStride() : (p == 1 ? pic.cb() : pic.cr()) + y * pic.chromaStride();
}

// The layout can be moved even through a const picture. Pictures in one operation share it, so
// resetting through one of them is enough.
void resetPosition(const PictureBuffer& pic) {
  if (pic.layout()) pic.layout()->setMbPosition(0, 0, false);
}

bool block4x4Nonzero(const int16_t* p, int32_t stride) {
  int acc = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) acc |= p[y * stride + x];
  return acc != 0;
}

// Maps a raster 4x4 index to its first sample within the current macroblock: blk4 = 13 is row 3,
// column 1, so 12 rows down and 4 samples right.
const int16_t* blockPtr(const PictureBuffer& pic, int blk4) {
  return pic.lumaMb() + (blk4 >> 2) * 4 * pic.lumaStride() + (blk4 & 3) * 4;
}

}  // namespace

Result loadFrom8bit(PictureBuffer& dst, const BytePictureBuffer& src) {
  // Equal allocation sizes are required because the copy runs linearly over the storage, margins
  // included, and ignores planes and rows.
  RV_CHECK_COND(dst.isBound() && src.isBound() && dst.allocationSize() == src.allocationSize(), ErrFailed);
  resetPosition(dst);
  const uint32_t n = dst.allocationSize();
  int16_t* d = dst.samples();
  const uint8_t* s = src.samples();
  const SampleDsp16& dsp = selectedSampleDsp16();
  // In pieces that fit the kernels' row length.
  constexpr uint32_t kPiece = 1u << 20;
  // The last piece takes what remains: 2,500,000 samples go as two pieces of 1,048,576 and one of
  // 402,848.
  for (uint32_t i = 0; i < n; i += kPiece) dsp.widenRow(d + i, s + i, static_cast<int32_t>(n - i < kPiece ? n - i : kPiece));
  return ErrOk;
}

// Calls f(row of a, row of b, width) for every visible row of two pictures of the same size.
template <typename A, typename B, typename F>
Result forRowPairs(const PictureBufferBase<A>& a, const PictureBufferBase<B>& b, F f) {
  // Checked before the first row, so a failure writes no samples. Widths and heights must match
  // because a's dimensions drive the loops for both pictures.
  RV_CHECK_COND(a.isBound() && b.isBound() && a.width() == b.width() && a.height() == b.height(), ErrFailed);
  for (int p = 0; p < 3; ++p) {
    const int32_t w = p ? a.width() / 2 : a.width(), h = p ? a.height() / 2 : a.height();
    // planeRow returns const rows, so the casts are what let f write. Both callers pass their
    // non-const destination as the first picture and only read the second.
    for (int32_t y = 0; y < h; ++y) f(const_cast<A*>(planeRow(a, p, y)), const_cast<B*>(planeRow(b, p, y)), w);
  }
  return ErrOk;
}

// The 16-bit source keeps its unclipped values, unlike with clipTo8bit, which works in place.
Result storeTo8bit(const PictureBuffer& src, BytePictureBuffer& dst) {
  resetPosition(src);
  const SampleDsp16& dsp = selectedSampleDsp16();
  return forRowPairs(dst, src, [&](uint8_t* d, const int16_t* s, int32_t w) { dsp.narrowRow(d, s, w); });
}

// Needs only equal visible sizes, where loadFrom8bit needs equal allocations. The margins of dst
// keep their old contents.
Result widenFrom8bit(PictureBuffer& dst, const BytePictureBuffer& src) {
  resetPosition(dst);
  const SampleDsp16& dsp = selectedSampleDsp16();
  return forRowPairs(dst, src, [&](int16_t* d, const uint8_t* s, int32_t w) { dsp.widenRow(d, s, w); });
}

void clipTo8bit(PictureBuffer& pic) {
  if (!pic.isBound()) return;
  resetPosition(pic);
  const SampleDsp16& dsp = selectedSampleDsp16();
  forRows(pic, [&](int, int32_t, int16_t* d, int32_t w) { dsp.clipRow(d, w); });
}

void copyFrom(PictureBuffer& dst, const PictureBuffer& a) {
  if (!dst.isBound() || !a.isBound()) return;
  resetPosition(dst);
  forRows(dst, [&](int p, int32_t y, int16_t* d, int32_t w) {
    // The width comes from dst, so a must be at least as large. memmove also permits dst and a to
    // be the same picture.
    std::memmove(d, planeRow(a, p, y), static_cast<size_t>(w) * sizeof(int16_t));
  });
}

void addFrom(PictureBuffer& dst, const PictureBuffer& a) {
  if (!dst.isBound() || !a.isBound()) return;
  resetPosition(dst);
  const SampleDsp16& dsp = selectedSampleDsp16();
  forRows(dst, [&](int p, int32_t y, int16_t* d, int32_t w) { dsp.addRow(d, planeRow(a, p, y), w); });
}

void addClipFrom(PictureBuffer& dst, const PictureBuffer& a) {
  if (!dst.isBound()) return;
  // A missing addend counts as zero, but dst is still clipped so that its range is the same on
  // both paths.
  if (!a.isBound()) {
    clipTo8bit(dst);
    return;
  }
  resetPosition(dst);
  const SampleDsp16& dsp = selectedSampleDsp16();
  forRows(dst, [&](int p, int32_t y, int16_t* d, int32_t w) { dsp.addClipRow(d, planeRow(a, p, y), w); });
}

void subtract(PictureBuffer& dst, const PictureBuffer& a, const PictureBuffer& b) {
  if (!dst.isBound() || !a.isBound() || !b.isBound()) return;
  resetPosition(dst);
  const SampleDsp16& dsp = selectedSampleDsp16();
  forRows(dst, [&](int p, int32_t y, int16_t* d, int32_t w) { dsp.subtractRow(d, planeRow(a, p, y), planeRow(b, p, y), w); });
}

void setZero(PictureBuffer& pic) {
  if (!pic.isBound()) return;
  resetPosition(pic);
  forRows(pic, [](int, int32_t, int16_t* d, int32_t w) { std::memset(d, 0, static_cast<size_t>(w) * sizeof(int16_t)); });
}

void padMargins(PictureBuffer& pic) {
  if (!pic.isBound()) return;
  // The row loops write visible samples only, so after them the margins hold old values until this
  // is called.
  resetPosition(pic);
  pic.padMargins();
}

void zeroIntraMbs(PictureBuffer& pic, const MbRecordStore& store) {
  if (!pic.isBound() || !pic.layout()) return;
  // The neighbour samples of this buffer stay uninitialised, which does no harm because storeMb
  // writes only the macroblock's own blocks.
  MbSampleBuffer zero;
  zero.setZero();
  const int32_t w = static_cast<int32_t>(store.width()), h = static_cast<int32_t>(store.frameHeight());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Records are indexed in raster order: with w = 45, row 2, column 3 is index 93.
      if (!store.recordAtIndex(static_cast<uint32_t>(y * w + x))->isIntra()) continue;
      pic.layout()->setMbPosition(y, x, false);
      zero.storeMb(pic);
    }
  // The loop leaves the layout at the last intra macroblock, so it is put back for the next user.
  resetPosition(pic);
}

void splitBaseReconstruction(PictureBuffer& recon, PictureBuffer& residual, const MbRecordStore& store,
                             PictureBuffer& prediction) {
  const int32_t w = static_cast<int32_t>(store.width()), h = static_cast<int32_t>(store.frameHeight());
  auto fits = [&](const PictureBuffer& p) {
    return p.isBound() && p.layout() && p.width() == 16 * w && p.height() == 16 * h;
  };
  // The order of the passes matters: the prediction is saved before recon changes, recon is zeroed
  // in intra macroblocks so that the sum there is the residual alone, and the residual is zeroed
  // only after it has been added.
  if (!fits(recon) || !fits(residual) || !fits(prediction)) {
    // Pass by pass where the pictures do not share the store's size.
    copyFrom(prediction, recon);
    zeroIntraMbs(recon, store);
    addClipFrom(recon, residual);
    zeroIntraMbs(residual, store);
    return;
  }
  resetPosition(recon);
  const SampleDsp16& dsp = selectedSampleDsp16();
  // One flag per macroblock column, refilled when a new macroblock row starts, so the records are
  // not read again for each sample row. Chroma row 16 starts macroblock row 2, as luma row 32
  // does.
  std::vector<uint8_t> intra(static_cast<size_t>(w));
  // One pass over each row while it is in cache: the passes above fused.
  for (int p = 0; p < 3; ++p) {
    const int32_t mbSize = p ? 8 : 16, pw = w * mbSize, ph = h * mbSize;
    for (int32_t y = 0; y < ph; ++y) {
      if (y % mbSize == 0) {
        const uint32_t row = static_cast<uint32_t>((y / mbSize) * w);
        for (int32_t x = 0; x < w; ++x) intra[static_cast<size_t>(x)] = store.recordAtIndex(row + static_cast<uint32_t>(x))->isIntra();
      }
      int16_t* rc = const_cast<int16_t*>(planeRow(recon, p, y));
      int16_t* rs = const_cast<int16_t*>(planeRow(residual, p, y));
      // Must come before the addition, which overwrites rc. With memcpy the prediction and recon
      // must be different pictures.
      std::memcpy(const_cast<int16_t*>(planeRow(prediction, p, y)), rc, static_cast<size_t>(pw) * sizeof(int16_t));
      // Adds across the whole row, intra macroblocks included; the loop below replaces the wrong
      // sums there. An inter sample with prediction 100 and residual -120 ends as 0, and its
      // residual stays -120.
      dsp.addClipRow(rc, rs, pw);
      for (int32_t x = 0; x < w; ++x) {
        if (!intra[static_cast<size_t>(x)]) continue;
        // Intra: the residual picture holds the reconstruction; the prediction is not added.
        int16_t* d = rc + x * mbSize;
        int16_t* r = rs + x * mbSize;
        // Relies on the residual still being intact, so it is cleared last. With prediction 100
        // and an intra residual of 90, recon becomes 90, the residual 0, and the saved prediction
        // stays 100.
        std::memcpy(d, r, static_cast<size_t>(mbSize) * sizeof(int16_t));
        dsp.clipRow(d, mbSize);
        std::memset(r, 0, static_cast<size_t>(mbSize) * sizeof(int16_t));
      }
    }
  }
}

void storeMb(PictureBuffer& pic, const MbSampleBuffer& mb) {
  if (pic.isBound()) mb.storeMb(pic);
}

// Unlike storeMb, the block tests do not check for storage, so the picture must be bound and the
// position set.
bool blockNonzero(const PictureBuffer& pic, int blk4) {
  return block4x4Nonzero(blockPtr(pic, blk4), pic.lumaStride());
}

// Takes the block with the same index in the macroblock to the left. To test the block touching
// block 0, pass 3, not 0.
bool leftBlockNonzero(const PictureBuffer& pic, int blk4) {
  return block4x4Nonzero(blockPtr(pic, blk4) - 16, pic.lumaStride());
}

// Here blk4 = 12 gives the bottom-left block of the macroblock above, which touches block 0.
// Neither neighbour test checks for a picture edge.
bool aboveBlockNonzero(const PictureBuffer& pic, int blk4) {
  return block4x4Nonzero(blockPtr(pic, blk4) - 16 * pic.lumaStride(), pic.lumaStride());
}

}  // namespace h264
