/*
 * Moves one macroblock's samples between picture storage and a small working buffer, and does
 * arithmetic on two such buffers. Transfers pass through copyBlock, which picks a row copy or a
 * per-sample conversion at compile time, while the neighbour loader casts sample by sample.
 * Picture addresses come from the layout's current macroblock, so the position must be set before
 * a load or store. The add, subtract, clear and zero-test methods touch only the 16x16 luma and
 * two 8x8 chroma blocks and leave the neighbour samples as they were.
 */
#include "decoder/layers/MbSampleBuffer.h"

#include <cstring>
#include <type_traits>

#include "common/Sym.h"

namespace h264 {

namespace {

template <typename D, typename S>
inline D convertSample(S v) {
  // Only narrowing into bytes needs clipPel: a plain cast would keep the low 8 bits and turn 300
  // into 44. Bytes widened to 16 bits keep their value, so the cast is enough there.
  if constexpr (std::is_same_v<D, uint8_t> && !std::is_same_v<S, uint8_t>)
    return clipPel(v);
  else
    return static_cast<D>(v);
}

// Fixed-size block copy; rows of the same sample type move as whole rows (one or two vector
// moves each), other types convert per sample (16-bit into 8-bit clips).
template <int W, int H, typename D, typename S>
inline void copyBlock(D* dst, int32_t dstStride, const S* src, int32_t srcStride) {
  // The row copy is a memcpy, so source and destination rows must not overlap. Strides count
  // samples, not bytes; only the length is scaled by sizeof(D).
  if constexpr (std::is_same_v<D, S>) {
    for (int y = 0; y < H; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, W * sizeof(D));
  } else {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) dst[y * dstStride + x] = convertSample<D>(src[y * srcStride + x]);
  }
}

}  // namespace

template <typename T, int CbO, int CrO>
template <typename P>
void MbSampleBufferT<T, CbO, CrO>::loadMb(const PictureBufferBase<P>& pic) {
  copyBlock<16, 16>(luma(), Stride, pic.lumaMb(), pic.lumaStride());
  copyBlock<8, 8>(cb(), Stride, pic.cbMb(), pic.chromaStride());
  copyBlock<8, 8>(cr(), Stride, pic.crMb(), pic.chromaStride());
}

// The mirror of loadMb: neighbour samples loaded earlier are not written back, so adjacent
// macroblocks in the picture stay untouched.
template <typename T, int CbO, int CrO>
template <typename P>
void MbSampleBufferT<T, CbO, CrO>::storeMb(PictureBufferBase<P>& pic) const {
  copyBlock<16, 16>(pic.lumaMb(), pic.lumaStride(), luma(), Stride);
  copyBlock<8, 8>(pic.cbMb(), pic.chromaStride(), cb(), Stride);
  copyBlock<8, 8>(pic.crMb(), pic.chromaStride(), cr(), Stride);
}

// Reads the picture around the macroblock with no availability check, up to x = 23 in the row
// above, so the caller must decide which of these samples may be used for prediction.
template <typename T, int CbO, int CrO>
template <typename P>
void MbSampleBufferT<T, CbO, CrO>::loadIntraNeighbours(const PictureBufferBase<P>& pic) {
  const int32_t ls = pic.lumaStride();
  const P* pl = pic.lumaMb();
  T* l = luma();
  // With a stride of 24, x = 12..19 of the row above shares storage with x = -12..-5 of row 0.
  // Those places are free because the left column uses only x = -1.
  for (int x = -1; x < 20; ++x) l[x - Stride] = static_cast<T>(pl[x - ls]);
  // Continuing in the row above would put x = 23 at index 36 - 24 + 23 = 35, which is also the
  // left neighbour of row 0. The last four samples therefore go to x - 4, just right of row 0,
  // where x = 20 lands at l[16].
  for (int x = 20; x < 24; ++x) l[x - 4] = static_cast<T>(pl[x - ls]);  // row 0, x = 16..19
  for (int y = 0; y < 16; ++y) l[y * Stride - 1] = static_cast<T>(pl[y * ls - 1]);
  const int32_t cs = pic.chromaStride();
  const P* pc[2] = {pic.cbMb(), pic.crMb()};
  for (int c = 0; c < 2; ++c) {
    T* d = chroma(c);
    for (int x = -1; x < 8; ++x) d[x - Stride] = static_cast<T>(pc[c][x - cs]);
    for (int y = 0; y < 8; ++y) d[y * Stride - 1] = static_cast<T>(pc[c][y * cs - 1]);
  }
}

// Starting one row up and one sample left turns 16x16 into 18x18 and 8x8 into 10x10, so one copy
// per plane brings the macroblock and its border together.
template <typename T, int CbO, int CrO>
template <typename P>
void MbSampleBufferT<T, CbO, CrO>::loadMbWithBorder(const PictureBufferBase<P>& pic) {
  copyBlock<18, 18>(luma() - Stride - 1, Stride, pic.lumaMb() - pic.lumaStride() - 1, pic.lumaStride());
  copyBlock<10, 10>(cb() - Stride - 1, Stride, pic.cbMb() - pic.chromaStride() - 1, pic.chromaStride());
  copyBlock<10, 10>(cr() - Stride - 1, Stride, pic.crMb() - pic.chromaStride() - 1, pic.chromaStride());
}

template <typename T, int CbO, int CrO>
void MbSampleBufferT<T, CbO, CrO>::addMb(const MbSampleBufferT& o) {
  const int origins[3] = {LumaOrigin, CbO, CrO};
  const int sizes[3] = {16, 8, 8};
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < sizes[p]; ++y)
      for (int x = 0; x < sizes[p]; ++x) {
        // Both operands share one index because they have the same buffer type. In the 16-bit
        // form, Cb row 1, x = 2 is 468 + 24 + 2 = 494.
        const int i = origins[p] + y * Stride + x;
        // The sum is formed as int and cut back to T without clipping, so a 16-bit 32767 + 1
        // becomes -32768.
        s[i] = static_cast<T>(s[i] + o.s[i]);
      }
}

template <typename T, int CbO, int CrO>
void MbSampleBufferT<T, CbO, CrO>::subtractMb(const MbSampleBufferT& o) {
  const int origins[3] = {LumaOrigin, CbO, CrO};
  const int sizes[3] = {16, 8, 8};
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < sizes[p]; ++y)
      for (int x = 0; x < sizes[p]; ++x) {
        const int i = origins[p] + y * Stride + x;
        // Differences may be negative, which only the signed 16-bit form can hold; in the byte
        // form 3 - 5 becomes 254.
        s[i] = static_cast<T>(s[i] - o.s[i]);
      }
}

template <typename T, int CbO, int CrO>
void MbSampleBufferT<T, CbO, CrO>::copyLuma(const MbSampleBufferT& o) {
  copyBlock<16, 16>(luma(), Stride, o.luma(), Stride);
}

template <typename T, int CbO, int CrO>
void MbSampleBufferT<T, CbO, CrO>::copyChroma(const MbSampleBufferT& o) {
  copyBlock<8, 8>(cb(), Stride, o.cb(), Stride);
  copyBlock<8, 8>(cr(), Stride, o.cr(), Stride);
}

template <typename T, int CbO, int CrO>
void MbSampleBufferT<T, CbO, CrO>::copyLuma4x4(const MbSampleBufferT& o, int blk4) {
  // The upper bits of the index give the block row and the low two the column: blk4 = 6 is row 1,
  // column 2, so the offset is 4 * 24 + 8 = 104. Valid indices are 0..15 and are not checked.
  const int off = (blk4 >> 2) * 4 * Stride + (blk4 & 3) * 4;
  copyBlock<4, 4>(luma() + off, Stride, o.luma() + off, Stride);
}

template <typename T, int CbO, int CrO>
void MbSampleBufferT<T, CbO, CrO>::copyLuma8x8(const MbSampleBufferT& o, int blk8) {
  // For blk8 = 3 the offset is 8 * 24 + 8 = 200, the bottom-right quarter. Indices must lie in
  // 0..3.
  const int off = (blk8 >> 1) * 8 * Stride + (blk8 & 1) * 8;
  copyBlock<8, 8>(luma() + off, Stride, o.luma() + off, Stride);
}

template <typename T, int CbO, int CrO>
void MbSampleBufferT<T, CbO, CrO>::setZero() {
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) luma()[y * Stride + x] = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) cb()[y * Stride + x] = cr()[y * Stride + x] = 0;
}

template <typename T, int CbO, int CrO>
bool MbSampleBufferT<T, CbO, CrO>::isZero() const {
  // Or-ing keeps every set bit, so positive and negative samples cannot cancel out as they could
  // in a sum.
  int acc = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) acc |= luma()[y * Stride + x];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) acc |= cb()[y * Stride + x] | cr()[y * Stride + x];
  return acc == 0;
}

// The chroma origins differ between the two forms (Cb at 468 against 444), so each plane is copied
// from its own origin rather than the array as a whole.
void loadFrom8bitMb(MbSampleBuffer& dst, const ByteMbSampleBuffer& src) {
  copyBlock<16, 16>(dst.luma(), MbSampleBuffer::Stride, src.luma(), ByteMbSampleBuffer::Stride);
  copyBlock<8, 8>(dst.cb(), MbSampleBuffer::Stride, src.cb(), ByteMbSampleBuffer::Stride);
  copyBlock<8, 8>(dst.cr(), MbSampleBuffer::Stride, src.cr(), ByteMbSampleBuffer::Stride);
}

// Explicit instantiation of a class template leaves out its member templates, so these four are
// instantiated separately for each buffer and picture type. Their bodies are visible only here; a
// new combination needs its own line or it fails to link.
#define RV_MB_INSTANTIATE(B, P)                                       \
  template void B::loadMb<P>(const PictureBufferBase<P>&);            \
  template void B::storeMb<P>(PictureBufferBase<P>&) const;           \
  template void B::loadIntraNeighbours<P>(const PictureBufferBase<P>&); \
  template void B::loadMbWithBorder<P>(const PictureBufferBase<P>&);

template struct MbSampleBufferT<int16_t, 468, 480>;
template struct MbSampleBufferT<uint8_t, 444, 456>;
RV_MB_INSTANTIATE(MbSampleBuffer, int16_t)
RV_MB_INSTANTIATE(MbSampleBuffer, uint8_t)
RV_MB_INSTANTIATE(ByteMbSampleBuffer, int16_t)
RV_MB_INSTANTIATE(ByteMbSampleBuffer, uint8_t)
#undef RV_MB_INSTANTIATE

}  // namespace h264
