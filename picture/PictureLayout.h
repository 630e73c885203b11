#pragma once
#include <cstdint>

#include "common/Result.h"

namespace h264 {

// Picture structure codes.
constexpr int32_t PicTopField = 1;
constexpr int32_t PicBottomField = 2;
constexpr int32_t PicFrame = 3;

// Geometry of one view (top field, bottom field or frame) of a picture allocation.
// Offsets are in samples from the start of the allocation.
struct PictureView {
  int32_t lumaOrigin = 0;
  int32_t cbOrigin = 0;
  int32_t crOrigin = 0;
  int32_t lumaStride = 0;  // chroma stride is half of it
  int32_t shift = 0;       // resolution shift
  int32_t lumaHeight = 0;
  int32_t lumaWidth = 0;
  // Offsets of the current macroblock (setMbPosition).
  int32_t curLuma = 0;
  int32_t curCb = 0;
  int32_t curCr = 0;

  int32_t chromaStride() const { return lumaStride >> 1; }
  int32_t chromaWidth() const { return lumaWidth >> 1; }
  int32_t chromaHeight() const { return lumaHeight >> 1; }
};

// Per-layer picture geometry: planes Y, Cb, Cr consecutive in one allocation of
// 6 * chromaPlaneSize samples, each plane with side margins and rows above and below.
// With margins 64 (vertical) and 32 (horizontal) this is exactly the application's
// 8-bit frame buffer layout of 384 * (W + 4) * (H + 8) bytes for W x H macroblocks.
class PictureLayout {
 public:
  // height, width: luma samples (nonzero multiples of 16); vMargin rows above and below,
  // hMargin (even) columns left and right; all scaled by 2^shift (shift <= 2).
  Result init(int32_t height, int32_t width, int32_t vMargin, int32_t hMargin, int32_t shift);
  bool isInitialised() const { return m_bInitialised; }
  uint32_t chromaPlaneSize() const { return m_uiChromaPlaneSize; }  // 0 before init
  uint32_t allocationSize() const { return 6 * m_uiChromaPlaneSize; }

  // Current macroblock of every view; for the field views the row is halved when
  // fieldFlag is set. (0, 0, false) resets to the picture origins.
  // Inline: it runs several times per macroblock, mostly within the row of the previous call.
  void setMbPosition(int32_t mbRow, int32_t mbCol, bool fieldFlag) {
    if (mbRow != m_iPositionRow || fieldFlag != m_bPositionField) xSetRow(mbRow, fieldFlag);
    const int32_t lumaCol = m_iLumaColStep * mbCol, chromaCol = m_iChromaColStep * mbCol;
    for (int v = 0; v < 3; ++v) {
      PictureView& pv = m_views[v];
      pv.curLuma = m_aiRowLuma[v] + lumaCol;
      pv.curCb = m_aiRowCb[v] + chromaCol;
      pv.curCr = m_aiRowCr[v] + chromaCol;
    }
  }

  // structure: PicTopField, PicBottomField or PicFrame.
  const PictureView& view(int32_t structure) const { return m_views[viewIndex(structure)]; }
  const PictureView* viewPtr(int32_t structure) const { return &m_views[viewIndex(structure)]; }
  int32_t lumaOrigin() const { return m_views[2].lumaOrigin; }
  int32_t lumaStride() const { return m_views[2].lumaStride; }
  int32_t lumaWidth() const { return m_views[2].lumaWidth; }
  int32_t lumaHeight() const { return m_views[2].lumaHeight; }
  int32_t horizontalMargin() const { return m_iHorizontalMargin; }
  int32_t verticalPadding() const { return m_iVerticalPadding; }  // rows padded above and below each view
  int32_t verticalMargin() const { return 2 * m_iVerticalPadding; }
  uint32_t cbOrigin() const { return m_uiCbOrigin; }
  int32_t shift() const { return m_iShift; }

  static int viewIndex(int32_t structure) { return structure == PicFrame ? 2 : (structure == PicBottomField ? 1 : 0); }

 private:
  // Row offsets of every view for the row of the last setMbPosition.
  void xSetRow(int32_t mbRow, bool fieldFlag);

  bool m_bInitialised = false;
  PictureView m_views[3];  // top field, bottom field, frame
  // Per view: offset of one macroblock row in luma and in chroma samples.
  int32_t m_aiLumaRowStep[3] = {0, 0, 0};
  int32_t m_aiChromaRowStep[3] = {0, 0, 0};
  int32_t m_iHorizontalMargin = 0;
  int32_t m_iVerticalPadding = 0;
  uint32_t m_uiChromaPlaneSize = 0;
  uint32_t m_uiCbOrigin = 0;
  int32_t m_iShift = 0;
  int32_t m_iLumaColStep = 16;
  int32_t m_iChromaColStep = 8;
  int32_t m_iPositionRow = -1;  // -1: no row set since init
  bool m_bPositionField = false;
  int32_t m_aiRowLuma[3] = {0, 0, 0};
  int32_t m_aiRowCb[3] = {0, 0, 0};
  int32_t m_aiRowCr[3] = {0, 0, 0};
};

}  // namespace h264
