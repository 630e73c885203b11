/*
 * Replaces the samples of a macroblock, quadrant by quadrant, with values extrapolated from the
 * one-sample border of its intra neighbours. extendMb loads the macroblock and border into a
 * buffer, extendMbBuffer runs the three colour planes through extendBlockQuadrants, and the result
 * is stored back. A quadrant none of whose three neighbours is intra keeps its samples.
 */
#include "decoder/layers/IntraBorderExtension.h"

#include <new>

#include "picture/PictureBuffer.h"

namespace h264 {

namespace {

// Neighbour bits of each quadrant (top-left, top-right, bottom-left, bottom-right): vertical,
// horizontal, corner.
constexpr uint32_t kVertical[4] = {NbAbove, NbAbove, NbBelow, NbBelow};
constexpr uint32_t kHorizontal[4] = {NbLeft, NbRight, NbLeft, NbRight};
constexpr uint32_t kCorner[4] = {NbAboveLeft, NbAboveRight, NbBelowLeft, NbBelowRight};

// Reads only border samples and writes only inside its quadrant, so the order of the quadrants
// does not matter.
void extendQuadrant(int16_t* block, int32_t stride, int32_t s, int q, uint32_t mask) {
  const bool v = mask & kVertical[q], h = mask & kHorizontal[q], k = mask & kCorner[q];
  if (!v && !h && !k) return;
  const int32_t n = 2 * s;
  const bool right = q & 1, bottom = q & 2;
  // Picture coordinates of the sample at distance (u, w) from the quadrant's outer corner.
  const auto colOf = [&](int32_t u) { return right ? n - 1 - u : u; };
  const auto rowOf = [&](int32_t w) { return bottom ? n - 1 - w : w; };
  // The border lies just outside the block, at -1 or at n, on the side where the quadrant sits.
  const int32_t borderCol = right ? n : -1, borderRow = bottom ? n : -1;
  const auto at = [&](int32_t x, int32_t y) -> int16_t& { return block[y * stride + x]; };

  if (v && h) {
    // Index 0 is the corner and 1 to s the border samples, so 17 entries suffice for s up to 16.
    int32_t r[17], c[17];  // R: along the row border from the corner, C: along the column border
    for (int32_t i = 1; i <= s; ++i) {
      r[i] = at(colOf(i - 1), borderRow);
      c[i] = at(borderCol, rowOf(i - 1));
    }
    // Without an intra corner the two nearest samples are averaged: 100 and 103 give 102.
    r[0] = c[0] = k ? at(borderCol, borderRow) : (r[1] + c[1] + 1) >> 1;
    for (int32_t w = 0; w < s; ++w)
      for (int32_t u = 0; u < s; ++u) {
        // Samples on one diagonal share a value, smoothed over three border samples. For d = 2
        // with r[1] to r[3] at 10, 20 and 30 it is 82 >> 2 = 20.
        const int32_t d = u - w;
        int32_t val;
        if (d > 0)
          val = (r[d - 1] + 2 * r[d] + r[d + 1] + 2) >> 2;
        else if (d < 0)
          val = (c[-d - 1] + 2 * c[-d] + c[-d + 1] + 2) >> 2;
        else
          val = (c[1] + 2 * c[0] + r[1] + 2) >> 2;
        at(colOf(u), rowOf(w)) = static_cast<int16_t>(val);
      }
  } else if (v) {
    for (int32_t w = 0; w < s; ++w)
      for (int32_t u = 0; u < s; ++u) at(colOf(u), rowOf(w)) = at(colOf(u), borderRow);
  } else if (h) {
    for (int32_t w = 0; w < s; ++w)
      for (int32_t u = 0; u < s; ++u) at(colOf(u), rowOf(w)) = at(borderCol, rowOf(w));
  } else {
    const int16_t corner = at(borderCol, borderRow);
    for (int32_t w = 0; w < s; ++w)
      for (int32_t u = 0; u < s; ++u) at(colOf(u), rowOf(w)) = corner;
  }
}

}  // namespace

void extendBlockQuadrants(int16_t* block, int32_t stride, int32_t s, uint32_t intraNeighbours) {
  // Larger sizes would overrun the border arrays in extendQuadrant, so the block is left
  // unchanged.
  if (s < 1 || s > 16) return;
  for (int q = 0; q < 4; ++q) extendQuadrant(block, stride, s, q, intraNeighbours);
}

void extendMbBuffer(MbSampleBuffer& mb, uint32_t intraNeighbours) {
  if (!intraNeighbours) return;
  extendBlockQuadrants(mb.luma(), MbSampleBuffer::Stride, 8, intraNeighbours);
  extendBlockQuadrants(mb.cb(), MbSampleBuffer::Stride, 4, intraNeighbours);
  extendBlockQuadrants(mb.cr(), MbSampleBuffer::Stride, 4, intraNeighbours);
}

Result IntraBorderExtension::create(std::unique_ptr<IntraBorderExtension>& out) {
  out.reset(new (std::nothrow) IntraBorderExtension());
  return out ? ErrOk : ErrFailed;
}

Result IntraBorderExtension::extendMb(PictureBuffer& picture, int32_t mbRow, int32_t mbCol,
                                      uint32_t intraNeighbours) {
  RV_CHECK_COND(picture.isBound() && picture.layout(), ErrFailed);
  RV_CHECK_COND(mbRow >= 0 && mbCol >= 0 && 16 * mbRow < picture.height() && 16 * mbCol < picture.width(),
                ErrFailed);
  if (!intraNeighbours) return ErrOk;
  PictureLayout& layout = *picture.layout();
  // The layout belongs to the picture, so the position set for loading and storing is put back to
  // the origin before returning.
  layout.setMbPosition(mbRow, mbCol, picture.structure() != PicFrame);
  m_cBuffer.loadMbWithBorder(picture);
  extendMbBuffer(m_cBuffer, intraNeighbours);
  m_cBuffer.storeMb(picture);
  layout.setMbPosition(0, 0, false);
  return ErrOk;
}

}  // namespace h264
