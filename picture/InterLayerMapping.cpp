#include "picture/InterLayerMapping.h"

#include "decoder/layers/ResizeParameters.h"
#include "picture/MbRecordStore.h"

namespace h264 {

namespace {

// One base record onto one enhancement record of the same grid.
void mapSameResolution(MbRecord& e, const MbRecord& b, int32_t sliceNum, bool direct8x8Inference,
                       bool withMvds) {
  e.sliceNum = sliceNum;
  e.baseModeFlag = false;
  e.baseRefinementFlag = false;
  const bool skip = b.mode == MbSkip;
  e.mode = skip ? Mb8x8 : b.mode;
  const uint8_t directAs = direct8x8Inference ? Blk8x8 : Blk4x4;
  for (int k = 0; k < 4; ++k) e.blockModes[k] = (skip || b.blockModes[k] == BlkDirect) ? directAs : b.blockModes[k];
  for (int l = 0; l < 2; ++l) *e.motion[l] = *b.motion[l];
  if (skip || b.mode == Mb8x8) {
    uint16_t usage = 0;
    for (int k = 0; k < 4; ++k) {
      const uint16_t u = static_cast<uint16_t>((b.motion[0]->refIdx[k] > 0 ? UsageL0 : 0) |
                                               (b.motion[1]->refIdx[k] > 0 ? UsageL1 : 0));
      usage = static_cast<uint16_t>(usage | (u << (4 * k)));
    }
    e.usage = usage;
  } else {
    e.usage = b.usage;
  }
  for (int l = 0; l < 2; ++l) {
    if (withMvds)
      *e.mvd[l] = *b.mvd[l];
    else
      e.mvd[l]->clear();
  }
  // The residual a layer above adds carries the base's coded blocks (deblocking).
  e.codedBlockBits = (e.codedBlockBits & ~0xFFFFu) | (b.codedBlockBits & 0xFFFFu);
  e.baseCbp = b.effectiveCbp;
  e.baseDataPresent = true;
}

}  // namespace

Result mapBaseLayer(MbRecordStore& enhancement, const MbRecordStore& base, const ResizeParameters& rp) {
  RV_CHECK_COND(enhancement.isInitialised() && base.isInitialised(), ErrFailed);
  if (rp.m_iSpatialScalabilityType != 0)
    return ErrFailed;  // up-sampled geometries are not built
  const int32_t x0 = rp.m_iPosX / 16, y0 = rp.m_iPosY / 16;
  const int32_t w = rp.m_iOutWidth / 16, h = rp.m_iOutHeight / 16;
  const int32_t ew = static_cast<int32_t>(enhancement.width()), eh = static_cast<int32_t>(enhancement.height());
  const int32_t bw = static_cast<int32_t>(base.width()), bh = static_cast<int32_t>(base.height());
  RV_CHECK_COND(!base.fieldPicture() && !enhancement.fieldPicture(), ErrFailed);
  const int32_t sliceNum = static_cast<int32_t>(enhancement.sliceCounter());
  RV_CHECK_COND(sliceNum > 0, ErrFailed);
  // Mvds only while the base store's shared scratch still holds them.
  const bool withMvds = base.ownsScratch();
  const bool inference = base.direct8x8Inference();
  for (int32_t y = y0; y < y0 + h; ++y) {
    for (int32_t x = x0; x < x0 + w; ++x) {
      const int32_t by = y - y0, bx = x - x0;
      // The window is checked against both grids at set-up; positions outside either are skipped.
      if (x < 0 || y < 0 || x >= ew || y >= eh || bx >= bw || by >= bh) continue;
      mapSameResolution(*enhancement.record(y, x), *base.record(by, bx), sliceNum, inference, withMvds);
    }
  }
  return ErrOk;
}

}  // namespace h264
