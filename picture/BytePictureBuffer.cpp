/*
 * Copies the three planes of one picture buffer into another of the same size, including the
 * borders around them. Side margins come from the source as they stand, while the rows above and
 * below are rebuilt from the copied first and last rows. Views of different structure are first
 * widened to their whole frames.
 */
#include "picture/BytePictureBuffer.h"

#include <cstring>

namespace h264 {

Result BytePictureBuffer::copyFrom(const BytePictureBuffer& src) {
  RV_CHECK_COND(isBound() && src.isBound(), ErrFailed);
  // Comparing stride times height lets a frame view match a field view: 64 * 32 equals 128 * 16.
  RV_CHECK_COND(lumaStride() * height() == src.lumaStride() * src.height() && width() == src.width(), ErrFailed);
  const int32_t m = m_pcLayout->horizontalMargin(), n = m_pcLayout->verticalPadding();
  const bool sameStructure = m_iStructure == src.structure();
  struct Plane {
    uint8_t* dst;
    const uint8_t* src;
    int32_t dstStride, srcStride, w, h, m, n;
  };
  Plane planes[3] = {
      {luma(), src.luma(), lumaStride(), src.lumaStride(), width(), height(), m, n},
      {cb(), src.cb(), chromaStride(), src.chromaStride(), width() / 2, height() / 2, m / 2, n / 2},
      {cr(), src.cr(), chromaStride(), src.chromaStride(), width() / 2, height() / 2, m / 2, n / 2},
  };
  for (Plane& p : planes) {
    if (!sameStructure) {
      // Field and frame views of different structure: copy the whole frame they belong to.
      auto toFrame = [](int32_t structure, int32_t stride) { return structure == PicFrame ? stride : stride / 2; };
      const int32_t ds = toFrame(m_iStructure, p.dstStride), ss = toFrame(src.structure(), p.srcStride);
      // A bottom field starts one frame row down, so stepping back one frame stride reaches the
      // frame's first row.
      if (m_iStructure == PicBottomField) p.dst -= ds;
      if (src.structure() == PicBottomField) p.src -= ss;
      // A field view has half the rows: 16 field rows mean 32 frame rows.
      p.h = m_iStructure == PicFrame ? p.h : 2 * p.h;
      p.dstStride = ds;
      p.srcStride = ss;
    }
    const size_t bytes = static_cast<size_t>(p.w + 2 * p.m);
    for (int32_t y = 0; y < p.h; ++y)
      std::memcpy(p.dst + y * p.dstStride - p.m, p.src + y * p.srcStride - p.m, bytes);
    const uint8_t* lastRow = p.dst + (p.h - 1) * p.dstStride - p.m;
    for (int32_t k = 1; k <= p.n; ++k) std::memcpy(p.dst + (p.h - 1 + k) * p.dstStride - p.m, lastRow, bytes);
    const uint8_t* firstRow = p.dst - p.m;
    for (int32_t k = 1; k <= p.n; ++k) std::memcpy(p.dst - k * p.dstStride - p.m, firstRow, bytes);
  }
  return ErrOk;
}

}  // namespace h264
