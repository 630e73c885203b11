/*
 * Translates decoded mb_type and sub_mb_type numbers into the mode, block modes and usage of the
 * current macroblock record, choosing the table by slice type. Usage packs four bits per 8x8
 * block, with block 0 in the lowest four. setMbType has to run first: it resets every block mode
 * and leaves usage at 0 for four-part types, and setSubMbType then fills in one block per call.
 */
#include "entropy/MbTypeSetter.h"

#include "entropy/CavlcTables.h"
#include "picture/MbContext.h"
#include "syntax/SliceHdr.h"

namespace h264 {

namespace {

// A pred of 4 means direct and counts as both lists; masking it would give 4 & 3 = 0, the usage of
// an intra block.
uint16_t usageOfPred(uint32_t pred) { return static_cast<uint16_t>(pred == 4 ? UsageBi : (pred & 3)); }

Result xSetIntra(MbRecord& mb, uint32_t iType) {
  RV_CHECK_COND(iType <= 25, ErrFailed);
  mb.mode = iType == 0 ? MbIntraNxN : iType == 25 ? MbIntraPcm : MbIntra16x16 + static_cast<int32_t>(iType) - 1;
  mb.usage = 0;
  for (uint8_t& m : mb.blockModes) m = Blk8x8;
  return ErrOk;
}

Result xSetInter(MbRecord& mb, const InterMbType& t, bool p8x8Ref0) {
  for (uint8_t& m : mb.blockModes) m = Blk8x8;
  if (t.numParts == 0) {  // B_Direct_16x16
    mb.mode = MbSkip;
    mb.usage = UsageBDirect;
    for (uint8_t& m : mb.blockModes) m = BlkDirect;
    return ErrOk;
  }
  const uint16_t u0 = usageOfPred(t.pred0), u1 = usageOfPred(t.pred1);
  if (t.numParts == 4) {
    mb.mode = p8x8Ref0 ? Mb8x8Ref0 : Mb8x8;
    mb.usage = 0;  // from the sub-macroblock types
  } else if (t.numParts == 1) {
    mb.mode = Mb16x16;
    // Multiplying by 0x1111 repeats the four bits for all blocks: u0 = 2 gives 0x2222.
    mb.usage = static_cast<uint16_t>(u0 * 0x1111);
  } else if (t.width == 16) {  // 16x8: partitions 0, 1 | 2, 3
    mb.mode = Mb16x8;
    // With u0 = 1 and u1 = 2 this gives 0x2211; the 8x16 case below gives 0x2121.
    mb.usage = static_cast<uint16_t>(u0 | u0 << 4 | u1 << 8 | u1 << 12);
  } else {  // 8x16: partitions 0, 2 | 1, 3
    mb.mode = Mb8x16;
    mb.usage = static_cast<uint16_t>(u0 | u1 << 4 | u0 << 8 | u1 << 12);
  }
  return ErrOk;
}

}  // namespace

Result setMbType(MbContext& ctx, uint32_t mbType) {
  RV_CHECK_COND(ctx.cur != nullptr && ctx.sliceHdr != nullptr, ErrFailed);
  MbRecord& mb = *ctx.cur;
  switch (ctx.sliceHdr->slice_type) {
    case kSliceI:
      return xSetIntra(mb, mbType);
    case kSliceP:
      // Intra numbers follow the five inter ones, and xSetIntra checks the upper bound: 30 becomes
      // 25 (PCM), 31 becomes 26 and fails.
      if (mbType >= 5) return xSetIntra(mb, mbType - 5);
      return xSetInter(mb, kPMbTypes[mbType], mbType == 4);
    case kSliceB:
      if (mbType >= 23) return xSetIntra(mb, mbType - 23);
      return xSetInter(mb, kBMbTypes[mbType], false);
    default:
      return ErrFailed;
  }
}

Result setSubMbType(MbContext& ctx, int blk8, uint32_t subMbType) {
  RV_CHECK_COND(ctx.cur != nullptr && ctx.sliceHdr != nullptr && blk8 >= 0 && blk8 < 4, ErrFailed);
  const SubMbType* t = nullptr;
  if (ctx.sliceHdr->slice_type == kSliceP) {
    RV_CHECK_COND(subMbType < 4, ErrFailed);
    t = &kPSubMbTypes[subMbType];
  } else if (ctx.sliceHdr->slice_type == kSliceB) {
    RV_CHECK_COND(subMbType < 13, ErrFailed);
    t = &kBSubMbTypes[subMbType];
  } else {
    return ErrFailed;
  }
  MbRecord& mb = *ctx.cur;
  uint8_t mode = Blk8x8;
  if (t->pred == 4)
    mode = BlkDirect;
  else if (t->width == 8)
    mode = t->height == 8 ? Blk8x8 : Blk8x4;
  else
    mode = t->height == 8 ? Blk4x8 : Blk4x4;
  mb.blockModes[blk8] = mode;
  const int shift = 4 * blk8;
  // Only this block's four bits are replaced, so blocks can be set in any order: usage 0x0021 with
  // blk8 2 and pred 3 becomes 0x0321.
  mb.usage = static_cast<uint16_t>((mb.usage & ~(0xF << shift)) | (usageOfPred(t->pred) << shift));
  return ErrOk;
}

}  // namespace h264
