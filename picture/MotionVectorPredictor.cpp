/*
 * Turns the stored vector differences, reference indices and partition modes of a macroblock into
 * final motion vectors, reference indices and reference pictures. Control enters at
 * deriveMbMotion, which leaves intra macroblocks alone, sends skipped ones to the P skip or direct
 * derivation, and otherwise adds each difference to a predictor built from neighbouring blocks.
 * Stored reference indices are one-based, so 1 is the first list entry and values of 0 or below
 * mean no reference. The slice setup is shared by the methods and must be in place before any
 * macroblock is derived, while ctx.mvCache is scratch that each neighbour lookup overwrites.
 * Blocks are handled in coding order because later predictors read vectors written by earlier
 * ones.
 */
#include "picture/MotionVectorPredictor.h"

#include <new>

#include "common/Sym.h"
#include "syntax/LevelLimits.h"
#include "syntax/SliceHdr.h"

namespace h264 {

namespace {

// Orders a and b, then clamps c between them: for (5, -2, 9) the bounds are -2 and 5, and 9 is cut
// to 5.
inline int32_t median3(int32_t a, int32_t b, int32_t c) {
  const int32_t lo = a < b ? a : b;
  const int32_t hi = a < b ? b : a;
  return c < lo ? lo : (c > hi ? hi : c);
}

// Adds x and y separately, since adding the packed words directly would let a carry from one
// component spill into the other.
inline uint32_t mvAdd(uint32_t a, uint32_t b) { return mvPack(mvX(a) + mvX(b), mvY(a) + mvY(b)); }

// Corner 4x4 block of each 8x8 partition: it stands for the partition under direct 8x8 inference.
constexpr int kCorner[4] = {0, 3, 12, 15};
// First 4x4 block of each 8x8 partition.
constexpr int kFirstBlk[4] = {0, 2, 8, 10};

// Gives the top-right 4x4 block of the partition, from which the above-right neighbour is looked
// up. The lower half of a 16x8 starts at block 8 and gives 11. Partitions one block wide are their
// own top-right block.
inline int cBlockOf(MvPredShape shape, int blk) {
  switch (shape) {
    case MvShape16x16: return 3;
    case MvShape16x8: return blk + 3;
    case MvShape8x16: return blk + 1;
    case MvShape8x8:
    case MvShape8x4: return blk + 1;
    default: return blk;
  }
}

}  // namespace

Result MotionVectorPredictor::create(std::unique_ptr<MotionVectorPredictor>& out) {
  out.reset(new (std::nothrow) MotionVectorPredictor());
  return out ? ErrOk : ErrFailed;
}

// Points both lists at the empty list, so that setRefPics and the direct modes can dereference
// them before the first slice is set. A newly created object still has null list pointers until
// this or setSlice has run.
Result MotionVectorPredictor::init() {
  m_setup = MvSliceSetup();
  m_setup.lists[0] = m_setup.lists[1] = &m_empty;
  return ErrOk;
}

Result MotionVectorPredictor::uninit() { return init(); }

// Keeps pointers to the caller's lists, not copies, so they must outlive every macroblock derived
// with this setup. A missing list becomes the empty one, and the active count is cut to the
// entries present, which keeps the search in xFindInList0 inside the filled part.
Result MotionVectorPredictor::setSlice(const MvSliceSetup& setup) {
  m_setup = setup;
  for (int l = 0; l < 2; ++l) {
    if (!m_setup.lists[l]) m_setup.lists[l] = &m_empty;
    if (m_setup.numRefIdxActive[l] > m_setup.lists[l]->count) m_setup.numRefIdxActive[l] = m_setup.lists[l]->count;
  }
  return ErrOk;
}

void MotionVectorPredictor::setupFromSlice(const SliceHdr& sh, MvSliceSetup& setup) {
  const SeqParamSet& sps = sh.sps();
  setup.numRefIdxActive[0] = sh.slice_type == kSliceI ? 0 : sh.num_ref_idx_l0_active;
  setup.numRefIdxActive[1] = sh.slice_type == kSliceB ? sh.num_ref_idx_l1_active : 0;
  setup.bSlice = sh.slice_type == kSliceB;
  setup.directSpatial = sh.direct_spatial_mv_pred_flag;
  setup.direct8x8Inference = sps.direct_8x8_inference_flag;
  setup.picStructure = static_cast<int32_t>(sh.pictureStructure());
  setup.poc = sh.poc();
  // No range check for a level without limits (the check would refuse every vector).
  setup.maxVmvR = 0;
  // The index is checked before the table is read. The limit is converted to quarter samples and
  // halved for a field: a table value of 128 gives 512 for a frame and 256 for a field.
  if (sps.level_idc < kNumLevelLimits && kLevelLimits[sps.level_idc].valid)
    setup.maxVmvR = static_cast<int32_t>(kLevelLimits[sps.level_idc].MaxVmvR * 4) >> (sh.field_pic_flag ? 1 : 0);
}

// Loads neighbours A (left), B (above) and C (above right) of one partition into ctx.mvCache[0..2]
// for one list. blkA is the partition's top-left block and blkC its top-right one.
void MotionVectorPredictor::xFillCache(MbContext& ctx, int list, int blkA, int blkC) const {
  const MbNeighbour a = ctx.leftOf(blkA);
  const MbNeighbour b = ctx.aboveOf(blkA);
  MbNeighbour c = ctx.aboveRightOf(blkC);
  // Only an unavailable C is replaced by the above-left block. A C that exists but does not use
  // this list stays, and counts as a non-matching neighbour.
  if (c.rec->motion[list]->refIdxOf(c.blk) == RefNotAvailable) c = ctx.aboveLeftOf(blkA);
  const MbNeighbour n[3] = {a, b, c};
  for (int k = 0; k < 3; ++k) {
    const MbMotion& m = *n[k].rec->motion[list];
    ctx.mvCache[k].mv = m.mv[n[k].blk];
    ctx.mvCache[k].refIdx = m.refIdxOf(n[k].blk);
  }
}

uint32_t MotionVectorPredictor::predictMv(MbContext& ctx, int list, int32_t r, MvPredShape shape, int blk) const {
  xFillCache(ctx, list, blk, cBlockOf(shape, blk));
  const auto& A = ctx.mvCache[0];
  const auto& B = ctx.mvCache[1];
  const auto& C = ctx.mvCache[2];
  // Directional shapes take their one neighbour when it uses the same reference.
  if (shape == MvShape16x8) {
    if (blk == 0 && B.refIdx == r) return B.mv;
    if (blk != 0 && A.refIdx == r) return A.mv;
  } else if (shape == MvShape8x16) {
    if (blk == 0 && A.refIdx == r) return A.mv;
    if (blk != 0 && C.refIdx == r) return C.mv;
  }
  // B and C both outside (first row, slice start): A stands for all three.
  if (B.refIdx == RefNotAvailable && C.refIdx == RefNotAvailable) return A.mv;
  const int matches = (A.refIdx == r) + (B.refIdx == r) + (C.refIdx == r);
  // A single neighbour with the same reference wins outright: with r = 1 and references 2, 1, 3
  // for A, B, C, the result is B's vector.
  if (matches == 1) return A.refIdx == r ? A.mv : (B.refIdx == r ? B.mv : C.mv);
  // With no match or several, the median is taken per component, so x and y may come from
  // different neighbours.
  return mvPack(median3(mvX(A.mv), mvX(B.mv), mvX(C.mv)), median3(mvY(A.mv), mvY(B.mv), mvY(C.mv)));
}

void MotionVectorPredictor::predictPSkip(MbContext& ctx) const {
  xFillCache(ctx, 0, 0, 3);
  const auto& A = ctx.mvCache[0];
  const auto& B = ctx.mvCache[1];
  uint32_t mv = 0;
  // The vector stays zero if A or B is unavailable, or if either one points to the first reference
  // with a zero vector. Otherwise it is the ordinary 16x16 predictor. That call refills the cache
  // A and B refer to, but from the same neighbours.
  if (!(A.refIdx == RefNotAvailable || B.refIdx == RefNotAvailable || (A.refIdx == 1 && A.mv == 0) ||
        (B.refIdx == 1 && B.mv == 0)))
    mv = predictMv(ctx, 0, 1, MvShape16x16, 0);
  MbRecord& rec = *ctx.cur;
  rec.motion[0]->setRefIdx(1);
  rec.motion[0]->setMv(mv);
  rec.motion[1]->reset(RefListUnused);
  rec.usage = UsagePSkip;
  setRefPics(rec);
}

// Picks the co-located 4x4 block, allowing for one picture being a field and the other a frame.
// List 0 motion is preferred and list 1 is used only when list 0 has no reference. With neither,
// the outputs are 0, a zero vector and NoRefPicId.
void MotionVectorPredictor::xColocated(const MbContext& ctx, int blk, bool scale, int32_t& ref, uint32_t& mv,
                                       int32_t& id) const {
  const int xCol = (blk & 3) * 4;
  const int yCol = (blk >> 2) * 4;
  const bool curField = ctx.picStructure != PicFrame;
  const MbRecord* col = ctx.colocated[0];
  int yM = yCol;
  int vertScale = 0;  // 1: frame vector into a field, -1: field vector into a frame
  if (curField && !col->fieldMb) {
    // Field over a frame: the frame macroblock covering this half of the field macroblock.
    col = ctx.colocated[yCol >> 3];
    // Each half of the field macroblock spans one whole frame macroblock, so rows are doubled and
    // wrapped: yCol 0, 4, 8, 12 gives 0, 8, 0, 8, the last two in the second macroblock.
    yM = (2 * yCol) & 15;
    vertScale = 1;
  } else if (!curField && col->fieldMb) {
    // Frame over a field: the field macroblock holding this frame macroblock's rows.
    yM = 8 * (ctx.mbY & 1) + 4 * (yCol >> 3);
    // Two frame macroblocks share one field macroblock, the odd row taking its lower half: for odd
    // mbY and yCol 12, yM is 8 + 4 = 12.
    vertScale = -1;
  }
  // yM is a multiple of 4, so it already equals four times the block row: xCol 12 with yM 8 gives
  // block 11.
  const int cb = (xCol >> 2) + (yM & ~3);
  const int part = blk8Of(cb);
  const MbMotion* m = col->motion[0];
  if (m->refIdx[part] <= 0) m = col->motion[1];
  if (m->refIdx[part] <= 0) {
    ref = 0;
    mv = 0;
    id = NoRefPicId;
    return;
  }
  ref = m->refIdx[part];
  mv = m->mv[cb];
  id = m->refPicId[part];
  if (vertScale == 1) {
    id = refPicIdOfField(id, ctx.picStructure);
    // Division rounds toward zero, so -3 becomes -1, where a right shift would give -2.
    if (scale) mv = mvPack(mvX(mv), mvY(mv) / 2);
  } else if (vertScale == -1) {
    id = refPicIdOfFrame(id);
    if (scale) mv = mvPack(mvX(mv), mvY(mv) * 2);
  }
}

// Returns the one-based index of the first active entry with this identity, so the lowest index
// wins among duplicates; 0 means not found.
int32_t MotionVectorPredictor::xFindInList0(int32_t id) const {
  const MvRefList& l0 = *m_setup.lists[0];
  for (uint32_t i = 0; i < m_setup.numRefIdxActive[0]; ++i)
    if (l0.entries[i].id == id) return static_cast<int32_t>(i) + 1;
  return 0;
}

// Limits are in quarter samples, with the lower bound included and the upper one excluded
// vertically: a maxVmvR of 512 accepts -512 to 511.
bool MotionVectorPredictor::xInRange(uint32_t mv) const {
  const int32_t x = mvX(mv), y = mvY(mv);
  if (x < -8192 || x > 8191) return false;
  return m_setup.maxVmvR <= 0 || (y >= -m_setup.maxVmvR && y < m_setup.maxVmvR);
}

// References and predictors come from the neighbours of the whole macroblock even when only one
// partition is derived, so every direct partition starts from the same values. Only the co-located
// test can then differ from block to block.
Result MotionVectorPredictor::xDirectSpatial(MbContext& ctx, int part, bool inference) const {
  int32_t ref[2];
  uint32_t mvp[2] = {0, 0};
  for (int l = 0; l < 2; ++l) {
    xFillCache(ctx, l, 0, 3);
    int32_t r = 0;
    // Takes the smallest positive index, so stored neighbours 3, 2 and an unused one give 2, and r
    // stays 0 when none has a reference.
    for (const auto& e : ctx.mvCache)
      if (e.refIdx > 0 && (r == 0 || e.refIdx < r)) r = e.refIdx;
    ref[l] = r;
  }
  const bool zeroPred = ref[0] <= 0 && ref[1] <= 0;
  // When no neighbour has a reference in either list, both lists use their first entry with zero
  // vectors, and the co-located block need not be read.
  if (zeroPred) {
    ref[0] = ref[1] = 1;
  } else {
    for (int l = 0; l < 2; ++l) {
      if (ref[l] > 0)
        mvp[l] = predictMv(ctx, l, ref[l], MvShape16x16, 0);
      else
        ref[l] = RefListUnused;
    }
  }
  MbRecord& rec = *ctx.cur;
  const bool needCol = !zeroPred && (ref[0] == 1 || ref[1] == 1);
  // True when the co-located block uses stored index 1 and both components lie within -1 to 1. The
  // vector is compared in its own picture's units, hence scale is false.
  auto colZeroAt = [&](int blk) {
    int32_t cref, cid;
    uint32_t cmv;
    xColocated(ctx, blk, false, cref, cmv, cid);
    return cref == 1 && mvX(cmv) >= -1 && mvX(cmv) <= 1 && mvY(cmv) >= -1 && mvY(cmv) <= 1;
  };
  const int p0 = part < 0 ? 0 : part, p1 = part < 0 ? 3 : part;
  for (int p = p0; p <= p1; ++p) {
    for (int l = 0; l < 2; ++l) rec.motion[l]->refIdx[p] = static_cast<int8_t>(ref[l]);
    // With the 8x8 inference all four blocks look at the same colocated corner.
    const bool cornerZero = needCol && inference && colZeroAt(kCorner[p]);
    for (int k = 0; k < 4; ++k) {
      // Walks the partition's four blocks in raster order: partition 3 starts at 10 and gives 10,
      // 11, 14, 15.
      const int blk = kFirstBlk[p] + (k & 1) + 4 * (k >> 1);
      uint32_t mv[2] = {mvp[0], mvp[1]};
      if (needCol) {
        const bool colZero = inference ? cornerZero : colZeroAt(blk);
        for (int l = 0; l < 2; ++l)
          if (ref[l] == 1 && colZero) mv[l] = 0;
      }
      rec.motion[0]->mv[blk] = ref[0] > 0 ? mv[0] : 0;
      rec.motion[1]->mv[blk] = ref[1] > 0 ? mv[1] : 0;
    }
    const uint16_t use = static_cast<uint16_t>((ref[0] > 0 ? UsageL0 : 0) | (ref[1] > 0 ? UsageL1 : 0));
    // Each partition owns four bits of usage, so partition 2 replaces bits 8 to 11 and leaves the
    // others as they were.
    rec.usage = static_cast<uint16_t>((rec.usage & ~(0xF << (4 * p))) | (use << (4 * p)));
  }
  return ErrOk;
}

// Scales the co-located vector by picture distance into a list 0 vector and derives the list 1
// vector from the difference. A failure can leave earlier blocks already written, so the record
// must not be used after an error.
Result MotionVectorPredictor::xDirectTemporal(MbContext& ctx, int part, bool inference, bool fallback) const {
  const MvRefList& l0 = *m_setup.lists[0];
  const MvRefList& l1 = *m_setup.lists[1];
  RV_CHECK_COND(m_setup.numRefIdxActive[0] > 0 && l1.count > 0, ErrFailed);
  MbRecord& rec = *ctx.cur;
  const int p0 = part < 0 ? 0 : part, p1 = part < 0 ? 3 : part;
  for (int p = p0; p <= p1; ++p) {
    int32_t refL0 = 0;
    for (int k = 0; k < 4; ++k) {
      const int blk = kFirstBlk[p] + (k & 1) + 4 * (k >> 1);
      int32_t cref, cid;
      uint32_t mvCol;
      xColocated(ctx, inference ? kCorner[p] : blk, true, cref, mvCol, cid);
      // Reference indices are stored per 8x8 partition, so the first block decides for all four.
      if (k == 0) {
        // An intra (or absent) co-located block refers to list 0 entry 0 with a zero vector.
        refL0 = cref > 0 ? xFindInList0(cid) : 1;
        if (refL0 == 0) {
          if (!fallback) return ErrFailed;
          refL0 = 1;
        }
      }
      const int32_t poc0 = l0.entries[refL0 - 1].poc;
      const int32_t poc1 = l1.entries[0].poc;
      uint32_t mv0 = mvCol, mv1 = 0;
      // Equal POCs would make td zero and the division below invalid, so the co-located vector is
      // then used unscaled with a zero list 1 vector.
      if (poc1 != poc0) {
        const int32_t tb = clip3(-128, 127, m_setup.poc - poc0);
        const int32_t td = clip3(-128, 127, poc1 - poc0);
        const int32_t tx = (16384 + (td / 2 < 0 ? -(td / 2) : td / 2)) / td;
        // With the current POC 4 between 0 and 8, tb is 4, td is 8, tx is 2048 and dsf is 128,
        // which is one half in units of 1/256. A co-located x of 10 then gives 5 for list 0 and 5
        // - 10 = -5 for list 1.
        const int32_t dsf = clip3(-1024, 1023, (tb * tx + 32) >> 6);
        const int32_t x0 = (dsf * mvX(mvCol) + 128) >> 8;
        const int32_t y0 = (dsf * mvY(mvCol) + 128) >> 8;
        mv0 = mvPack(x0, y0);
        mv1 = mvPack(x0 - mvX(mvCol), y0 - mvY(mvCol));
      }
      if (!xInRange(mv0) || !xInRange(mv1)) return ErrFailed;
      rec.motion[0]->mv[blk] = mv0;
      rec.motion[1]->mv[blk] = mv1;
    }
    rec.motion[0]->refIdx[p] = static_cast<int8_t>(refL0);
    rec.motion[1]->refIdx[p] = 1;
    rec.usage = static_cast<uint16_t>((rec.usage & ~(0xF << (4 * p))) | (UsageBi << (4 * p)));
  }
  return ErrOk;
}

Result MotionVectorPredictor::deriveDirect(MbContext& ctx, int part, bool direct8x8Inference, bool fallback) const {
  RV_CHECK_COND(part < 4, ErrFailed);
  const Result r = m_setup.directSpatial ? xDirectSpatial(ctx, part, direct8x8Inference)
                                         : xDirectTemporal(ctx, part, direct8x8Inference, fallback);
  // Pictures are resolved only on success, and for all four partitions from whatever indices the
  // record holds at that point.
  if (r == ErrOk) setRefPics(*ctx.cur);
  return r;
}

// Must run after the indices are final. An index that is unused or beyond the list's count gets a
// null picture and NoRefPicId, so no entry outside the list is read.
void MotionVectorPredictor::setRefPics(MbRecord& rec) const {
  for (int l = 0; l < 2; ++l) {
    MbMotion& m = *rec.motion[l];
    const MvRefList& list = *m_setup.lists[l];
    for (int p = 0; p < 4; ++p) {
      const int32_t r = m.refIdx[p];
      if (r > 0 && static_cast<uint32_t>(r) <= list.count) {
        m.refPic[p] = list.entries[r - 1].pic;
        m.refPicId[p] = list.entries[r - 1].id;
      } else {
        m.refPic[p] = nullptr;
        m.refPicId[p] = NoRefPicId;
      }
    }
  }
}

// Expects mode, reference indices and differences to be already stored in the record. The skip
// paths return early because they fill in the reference pictures themselves.
Result MotionVectorPredictor::deriveMbMotion(MbContext& ctx, bool fallback) const {
  MbRecord& rec = *ctx.cur;
  if (rec.isIntra()) return ErrOk;
  const bool inference = m_setup.direct8x8Inference;
  if (rec.mode == MbSkip) {
    if (!m_setup.bSlice) {
      predictPSkip(ctx);
      return ErrOk;
    }
    return deriveDirect(ctx, -1, inference, fallback);
  }
  for (int l = 0; l < 2; ++l) {
    MbMotion& m = *rec.motion[l];
    const uint32_t* mvd = rec.mvd[l]->mvd;
    switch (rec.mode) {
      case Mb16x16:
        m.setMv(m.refIdx[0] > 0 ? mvAdd(predictMv(ctx, l, m.refIdx[0], MvShape16x16, 0), mvd[0]) : 0);
        break;
      // The upper half is written before the lower one is predicted, since the lower half's above
      // neighbour lies in it. Indices come from partitions 0 and 2, differences from blocks 0 and
      // 8.
      case Mb16x8:
        for (int h = 0; h < 2; ++h) {
          const int32_t r = m.refIdx[2 * h];
          const int blk = 8 * h;
          m.setMvRect(0, 2 * h, 4, 2, r > 0 ? mvAdd(predictMv(ctx, l, r, MvShape16x8, blk), mvd[blk]) : 0);
        }
        break;
      case Mb8x16:
        for (int h = 0; h < 2; ++h) {
          const int32_t r = m.refIdx[h];
          const int blk = 2 * h;
          m.setMvRect(2 * h, 0, 2, 4, r > 0 ? mvAdd(predictMv(ctx, l, r, MvShape8x16, blk), mvd[blk]) : 0);
        }
        break;
      default:
        break;
    }
  }
  if (rec.mode == Mb8x8 || rec.mode == Mb8x8Ref0) {
    // Partition by partition, so later ones see the vectors (direct ones included) of earlier ones.
    for (int p = 0; p < 4; ++p) {
      const int b = kFirstBlk[p];
      const int bx = b & 3, by = b >> 2;
      const int sub = rec.blockModes[p];
      if (sub == BlkDirect) {
        RV_CHECK_COND(m_setup.bSlice, ErrFailed);
        RV_CHECK(deriveDirect(ctx, p, inference, fallback));
        continue;
      }
      for (int l = 0; l < 2; ++l) {
        MbMotion& m = *rec.motion[l];
        const uint32_t* mvd = rec.mvd[l]->mvd;
        const int32_t r = m.refIdx[p];
        // An unused list still gets zero vectors, so no old values remain in the record.
        if (r <= 0) {
          m.setMvRect(bx, by, 2, 2, 0);
          continue;
        }
        switch (sub) {
          case Blk8x8:
            m.setMvRect(bx, by, 2, 2, mvAdd(predictMv(ctx, l, r, MvShape8x8, b), mvd[b]));
            break;
          case Blk8x4:
            for (int k = 0; k < 2; ++k) {
              // Each sub-block's difference is stored at its own first 4x4 block: in partition 1,
              // which starts at block 2, the two 8x4 halves use entries 2 and 6.
              const int s = b + 4 * k;
              m.setMvRect(bx, by + k, 2, 1, mvAdd(predictMv(ctx, l, r, MvShape8x4, s), mvd[s]));
            }
            break;
          case Blk4x8:
            for (int k = 0; k < 2; ++k) {
              const int s = b + k;
              m.setMvRect(bx + k, by, 1, 2, mvAdd(predictMv(ctx, l, r, MvShape4x8, s), mvd[s]));
            }
            break;
          case Blk4x4:
            for (int k = 0; k < 4; ++k) {
              const int s = b + (k & 1) + 4 * (k >> 1);
              m.mv[s] = mvAdd(predictMv(ctx, l, r, MvShape4x4, s), mvd[s]);
            }
            break;
          default:
            return ErrFailed;
        }
      }
    }
  }
  // Repeated for the whole record because partitions coded without direct mode have not had their
  // pictures set from their indices.
  setRefPics(rec);
  return ErrOk;
}

}  // namespace h264
