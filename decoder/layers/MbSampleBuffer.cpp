#include "decoder/layers/MbSampleBuffer.h"

#include <type_traits>

#include "common/Sym.h"

namespace h264 {

namespace {

template <typename D, typename S>
inline D convertSample(S v) {
  if constexpr (std::is_same_v<D, uint8_t> && !std::is_same_v<S, uint8_t>)
    return clipPel(v);
  else
    return static_cast<D>(v);
}

template <typename D, typename S>
inline void copyBlock(D* dst, int32_t dstStride, const S* src, int32_t srcStride, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) dst[y * dstStride + x] = convertSample<D>(src[y * srcStride + x]);
}

}  // namespace

template <typename T, int CbO, int CrO>
template <typename P>
void MbSampleBufferT<T, CbO, CrO>::loadMb(const PictureBufferBase<P>& pic) {
  copyBlock(luma(), Stride, pic.lumaMb(), pic.lumaStride(), 16, 16);
  copyBlock(cb(), Stride, pic.cbMb(), pic.chromaStride(), 8, 8);
  copyBlock(cr(), Stride, pic.crMb(), pic.chromaStride(), 8, 8);
}

template <typename T, int CbO, int CrO>
template <typename P>
void MbSampleBufferT<T, CbO, CrO>::storeMb(PictureBufferBase<P>& pic) const {
  copyBlock(pic.lumaMb(), pic.lumaStride(), luma(), Stride, 16, 16);
  copyBlock(pic.cbMb(), pic.chromaStride(), cb(), Stride, 8, 8);
  copyBlock(pic.crMb(), pic.chromaStride(), cr(), Stride, 8, 8);
}

template <typename T, int CbO, int CrO>
template <typename P>
void MbSampleBufferT<T, CbO, CrO>::loadIntraNeighbours(const PictureBufferBase<P>& pic) {
  const int32_t ls = pic.lumaStride();
  const P* pl = pic.lumaMb();
  T* l = luma();
  for (int x = -1; x < 20; ++x) l[x - Stride] = static_cast<T>(pl[x - ls]);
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

template <typename T, int CbO, int CrO>
template <typename P>
void MbSampleBufferT<T, CbO, CrO>::loadMbWithBorder(const PictureBufferBase<P>& pic) {
  copyBlock(luma() - Stride - 1, Stride, pic.lumaMb() - pic.lumaStride() - 1, pic.lumaStride(), 18, 18);
  copyBlock(cb() - Stride - 1, Stride, pic.cbMb() - pic.chromaStride() - 1, pic.chromaStride(), 10, 10);
  copyBlock(cr() - Stride - 1, Stride, pic.crMb() - pic.chromaStride() - 1, pic.chromaStride(), 10, 10);
}

template <typename T, int CbO, int CrO>
void MbSampleBufferT<T, CbO, CrO>::addMb(const MbSampleBufferT& o) {
  const int origins[3] = {LumaOrigin, CbO, CrO};
  const int sizes[3] = {16, 8, 8};
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < sizes[p]; ++y)
      for (int x = 0; x < sizes[p]; ++x) {
        const int i = origins[p] + y * Stride + x;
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
        s[i] = static_cast<T>(s[i] - o.s[i]);
      }
}

template <typename T, int CbO, int CrO>
void MbSampleBufferT<T, CbO, CrO>::copyLuma(const MbSampleBufferT& o) {
  copyBlock(luma(), Stride, o.luma(), Stride, 16, 16);
}

template <typename T, int CbO, int CrO>
void MbSampleBufferT<T, CbO, CrO>::copyChroma(const MbSampleBufferT& o) {
  copyBlock(cb(), Stride, o.cb(), Stride, 8, 8);
  copyBlock(cr(), Stride, o.cr(), Stride, 8, 8);
}

template <typename T, int CbO, int CrO>
void MbSampleBufferT<T, CbO, CrO>::copyLuma4x4(const MbSampleBufferT& o, int blk4) {
  const int off = (blk4 >> 2) * 4 * Stride + (blk4 & 3) * 4;
  copyBlock(luma() + off, Stride, o.luma() + off, Stride, 4, 4);
}

template <typename T, int CbO, int CrO>
void MbSampleBufferT<T, CbO, CrO>::copyLuma8x8(const MbSampleBufferT& o, int blk8) {
  const int off = (blk8 >> 1) * 8 * Stride + (blk8 & 1) * 8;
  copyBlock(luma() + off, Stride, o.luma() + off, Stride, 8, 8);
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
  int acc = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) acc |= luma()[y * Stride + x];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) acc |= cb()[y * Stride + x] | cr()[y * Stride + x];
  return acc == 0;
}

void loadFrom8bitMb(MbSampleBuffer& dst, const ByteMbSampleBuffer& src) {
  copyBlock(dst.luma(), MbSampleBuffer::Stride, src.luma(), ByteMbSampleBuffer::Stride, 16, 16);
  copyBlock(dst.cb(), MbSampleBuffer::Stride, src.cb(), ByteMbSampleBuffer::Stride, 8, 8);
  copyBlock(dst.cr(), MbSampleBuffer::Stride, src.cr(), ByteMbSampleBuffer::Stride, 8, 8);
}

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
