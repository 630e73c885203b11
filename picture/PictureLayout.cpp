/*
 * Turns a picture size, margins and a resolution shift into offsets and strides for a frame and
 * its two fields in one allocation. init has to run first; xSetRow then caches the offsets of a
 * macroblock row, to which the inline setMbPosition adds the column.
 */
#include "picture/PictureLayout.h"

namespace h264 {

namespace {
// Bounds that keep every offset of the allocation inside 32 bits.
constexpr int32_t MaxLumaSize = 1 << 14;
constexpr int32_t MaxMargin = 1 << 10;
}  // namespace

Result PictureLayout::init(int32_t height, int32_t width, int32_t vMargin, int32_t hMargin, int32_t shift) {
  RV_CHECK_COND(height > 0 && width > 0 && height % 16 == 0 && width % 16 == 0, ErrFailed);
  RV_CHECK_COND(shift >= 0 && shift <= 2 && hMargin >= 0 && hMargin % 2 == 0 && vMargin >= 0, ErrFailed);
  RV_CHECK_COND(height <= MaxLumaSize && width <= MaxLumaSize && hMargin <= MaxMargin && vMargin <= MaxMargin,
                ErrFailed);
  const int32_t H = height << shift, W = width << shift, V = vMargin << shift, M = hMargin << shift;
  const int32_t S = W + 2 * M;
  // For 176 x 144 with margins 64 and 32 and shift 0, S is 240 and C is 120 * 136 = 16320. Luma
  // takes 240 * 272 = 65280 samples, which is 4 * C, so Cb starts at 65280 + 32 * 120 + 16 = 69136
  // and Cr at 85456.
  const uint32_t C = static_cast<uint32_t>(W / 2 + M) * static_cast<uint32_t>(H / 2 + V);
  const int32_t cbOrigin = static_cast<int32_t>(4 * C) + (V / 2) * (S / 2) + M / 2;
  const int32_t crOrigin = cbOrigin + static_cast<int32_t>(C);

  PictureView& frame = m_views[2];
  frame = PictureView();
  frame.lumaOrigin = V * S + M;
  frame.cbOrigin = cbOrigin;
  frame.crOrigin = crOrigin;
  frame.lumaStride = S;
  frame.shift = shift;
  frame.lumaHeight = H;
  frame.lumaWidth = W;

  PictureView& top = m_views[0];
  top = frame;
  // A field takes every second frame row: the stride doubles, the height halves, and the bottom
  // field starts one frame row later.
  top.lumaStride = 2 * S;
  top.lumaHeight = H / 2;

  PictureView& bottom = m_views[1];
  bottom = top;
  bottom.lumaOrigin += S;
  bottom.cbOrigin += S / 2;
  bottom.crOrigin += S / 2;

  m_iHorizontalMargin = M;
  m_iVerticalPadding = V / 2;
  m_uiChromaPlaneSize = C;
  m_uiCbOrigin = static_cast<uint32_t>(cbOrigin);
  m_iShift = shift;
  for (int v = 0; v < 3; ++v) {
    m_aiLumaRowStep[v] = (16 << shift) * m_views[v].lumaStride;
    m_aiChromaRowStep[v] = (8 << shift) * m_views[v].chromaStride();
  }
  m_iLumaColStep = 16 << shift;
  m_iChromaColStep = 8 << shift;
  // No valid row equals -1, so the setMbPosition call below recomputes the cached offsets even
  // after a repeated init.
  m_iPositionRow = -1;
  m_bInitialised = true;
  setMbPosition(0, 0, false);
  return ErrOk;
}

void PictureLayout::xSetRow(int32_t mbRow, bool fieldFlag) {
  // With fieldFlag set, macroblock row 5 becomes row 2 in both field views, while the frame view
  // stays at row 5.
  const int32_t fieldRow = fieldFlag ? mbRow / 2 : mbRow;
  for (int v = 0; v < 3; ++v) {
    const PictureView& pv = m_views[v];
    const int32_t r = v < 2 ? fieldRow : mbRow;
    const int32_t chroma = r * m_aiChromaRowStep[v];
    m_aiRowLuma[v] = pv.lumaOrigin + r * m_aiLumaRowStep[v];
    m_aiRowCb[v] = pv.cbOrigin + chroma;
    m_aiRowCr[v] = pv.crOrigin + chroma;
  }
  m_iPositionRow = mbRow;
  m_bPositionField = fieldFlag;
}

}  // namespace h264
