/*
 * Feeds hand-made base records through the decoder's own mapping and reads the outcome back.
 * initLayerResize fills the resize parameters for a pair of layers; mapBaseRecords copies the base
 * records into one record store, maps them into a second store of the layer's size under such
 * parameters, and converts the result to BaseMbInfo. Both stores live just for the call.
 */
#include "InterLayerRecords.h"

#include <sstream>
#include <stdexcept>

#include "picture/MbRecordStore.h"

namespace rvtest {

using namespace h264;

std::string initLayerResize(const SeqParamSet& layerSps, int baseWidthMbs, int baseHeightMbs, ResizeParameters& rp) {
  layerSps.fillResizeParameters(rp);
  // The base size in luma samples is set after the SPS fill and before the classification, which
  // compares the two pictures.
  rp.m_iInWidth = 16 * baseWidthMbs;
  rp.m_iInHeight = 16 * baseHeightMbs;
  rp.classifyScalability();
  std::ostringstream why;
  if (!rp.windowSupported())
    why << "window " << rp.m_iOutWidth << "x" << rp.m_iOutHeight << " over a base of " << rp.m_iInWidth << "x"
        << rp.m_iInHeight;
  else if (rp.m_iExtendedSpatialScalability == 0 && rp.m_iSpatialScalabilityType > 1)
    why << "ratio without extended spatial scalability";
  return why.str();
}

std::vector<BaseMbInfo> mapBaseRecords(const std::vector<BaseMbInfo>& base, int baseWidthMbs, int baseHeightMbs,
                                       bool baseDirect8x8Inference, int widthMbs, int heightMbs,
                                       const ResizeParameters& rp, const RefWindowOrigins* origins) {
  // Throws, so code after a check can count on its success.
  auto fail = [](const char* what) { throw std::runtime_error(std::string("mapBaseRecords: ") + what); };
  if (base.size() != size_t(baseWidthMbs * baseHeightMbs))
    fail("base records do not fill the base picture");
  MbRecordStore b, e;
  MbSliceSetup bs;
  bs.direct8x8Inference = baseDirect8x8Inference;
  // Size, picture and slice are set up in this order, and the chain stops at the first error.
  if (b.init(uint32_t(baseWidthMbs), uint32_t(baseHeightMbs)) != ErrOk || b.startPicture(3) != ErrOk ||
      b.initSlice(bs, MbAccessParse) != ErrOk)
    fail("base store");
  for (int y = 0; y < baseHeightMbs; ++y)
    for (int x = 0; x < baseWidthMbs; ++x) {
      const BaseMbInfo& i = base[size_t(y * baseWidthMbs + x)];
      MbRecord& r = *b.record(y, x);
      r.sliceNum = i.available ? 1 : 0;
      r.mode = i.mode;
      r.usage = 0;
      // One bit per 4x4 block, four to a row. An 8x8 block covers 0x33, moved by 2 for the right
      // column and 8 for the bottom row, so block 3 gives 0xCC00.
      uint32_t coded = 0;
      for (int k = 0; k < 4; ++k) {
        r.blockModes[k] = i.blockModes[size_t(k)];
        // Four bits per 8x8 block: usage 3 in block 2 becomes 0x300.
        r.usage = uint16_t(r.usage | (i.usage[size_t(k)] & 3) << (4 * k));
        // A coded 8x8 block counts all its 4x4 blocks as coded (no syntax depends on which).
        if (i.cbp >> k & 1) coded |= 0x33u << ((k & 1) * 2 + (k >> 1) * 8);
      }
      r.codedBlockBits = coded;
      r.setCbp(uint32_t(i.cbp & 15), uint32_t(i.cbp >> 4));
      r.effectiveCbp = uint16_t(i.effCbp);
      for (int l = 0; l < 2; ++l) {
        r.motion[l]->reset(RefListUnused);
        for (int k = 0; k < 4; ++k) {
          const int ref = i.intra() ? -1 : i.refIdx[size_t(l)][size_t(k)];
          // Stored indices are one higher, so 0 becomes 1; the loop below subtracts it again.
          r.motion[l]->refIdx[k] = int8_t(ref < 0 ? RefListUnused : ref + 1);
        }
      }
    }
  MbSliceSetup es;
  if (e.init(uint32_t(widthMbs), uint32_t(heightMbs)) != ErrOk || e.startPicture(3) != ErrOk ||
      e.initSlice(es, MbAccessParse) != ErrOk)
    fail("layer store");
  if (mapBaseLayer(e, b, rp, origins) != ErrOk)
    fail("the decoder's mapping failed");
  std::vector<BaseMbInfo> out(size_t(widthMbs * heightMbs));
  for (int y = 0; y < heightMbs; ++y)
    for (int x = 0; x < widthMbs; ++x) {
      const MbRecord& r = *e.record(y, x);
      BaseMbInfo& i = out[size_t(y * widthMbs + x)];
      // What the parser counts as a base macroblock: a record the mapping claimed.
      i.available = r.sliceNum > 0;
      // An unclaimed record keeps the defaults of BaseMbInfo.
      if (!i.available)
        continue;
      i.mode = r.mode;
      for (int k = 0; k < 4; ++k) {
        i.usage[size_t(k)] = uint8_t((r.usage >> (4 * k)) & 3);
        i.blockModes[size_t(k)] = r.blockModes[k];
        for (int l = 0; l < 2; ++l) {
          const int ref = r.motion[l]->refIdx[k];
          i.refIdx[size_t(l)][size_t(k)] = ref > 0 ? ref - 1 : -1;
        }
      }
      i.cbp = int(r.lumaCbp() | r.chromaCbp() << 4);
      // These flags went in as effectiveCbp of the base record and come out as baseCbp of the
      // layer's record.
      i.effCbp = r.baseCbp;
    }
  return out;
}

}  // namespace rvtest
