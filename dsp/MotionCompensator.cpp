/*
 * Builds the inter prediction of a macroblock from its motion records and reference lists, with
 * shared templates for 8-bit and 16-bit samples. Public entries may derive vectors first;
 * xCompensateMb then splits the macroblock by mode into xPartition or x8x8 calls, and both reach
 * the interpolator through xBlock. With two references, list 0 lands in the destination and list 1
 * in the WeightedPrediction buffer before averaging. init and setPictureSize come first, since
 * each macroblock's clip box depends on the picture size. That box and the averaging buffer are
 * shared state, so one object predicts one macroblock at a time.
 */
#include "dsp/MotionCompensator.h"

#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <new>

#include "common/Sym.h"
#include "dsp/SubpelInterpolator.h"
#include "dsp/WeightedPrediction.h"
#include "picture/BytePictureBuffer.h"
#include "picture/PictureBuffer.h"
#include "syntax/SliceHdr.h"

namespace h264 {

namespace {

constexpr int kStride = 24;
// Top-left 4x4 block of each 8x8 partition, with 4x4 blocks numbered row by row, four to a row:
// partition 3 starts at column 2 of row 2, which is 2 * 4 + 2 = 10.
constexpr int kFirstBlk[4] = {0, 2, 8, 10};

// The primary template has no body, so a sample type without a specialization below fails to
// compile.
template <typename Pel>
struct Depth;

template <>
struct Depth<uint8_t> {
  using Pic = BytePictureBuffer;
  // With stride 24, 444 is row 18, column 12 and 456 is row 19, column 0. The 8-wide chroma blocks
  // thus share rows without overlapping, and start after the last luma sample at 36 + 15 * 24 + 15
  // = 411.
  static constexpr int kCb = 444, kCr = 456;
  // Block shapes come from the partition tables: the unchecked kernels.
  static void luma(const SubpelInterpolator& ip, uint8_t* d, int ds, const uint8_t* r, int rs, uint32_t mv, int w,
                   int h) {
    ip.lumaBlock8(d, ds, r, rs, mv, w, h);
  }
  static void chroma(const SubpelInterpolator& ip, uint8_t* cb, uint8_t* cr, int ds, const uint8_t* rcb,
                     const uint8_t* rcr, int rs, int mx, int my, int w, int h) {
    ip.chromaBlocks8(cb, cr, ds, rcb, rcr, rs, mx, my, w, h);
  }
  static uint8_t* buffer(WeightedPrediction& wp) { return wp.buffer8(); }
  static Result average(const WeightedPrediction& wp, const McTarget<uint8_t>& d, int w, int h, int blk4, bool bi) {
    RV_CHECK(wp.averageLumaAt8(d.luma, d.lumaStride, w, h, blk4, bi));
    // Chroma has half the luma size both ways, so an 8x8 block averages 4x4 samples per chroma
    // plane. blk4 stays the luma block number.
    return wp.averageChromaAt8(d.cb, d.cr, d.chromaStride, w >> 1, h >> 1, blk4, bi);
  }
};

template <>
struct Depth<int16_t> {
  using Pic = PictureBuffer;
  // Both planes sit one row of 24 lower than in the 8-bit buffer, so the two sets of offsets must
  // not be mixed.
  static constexpr int kCb = 468, kCr = 480;
  static void luma(const SubpelInterpolator& ip, int16_t* d, int ds, const int16_t* r, int rs, uint32_t mv, int w,
                   int h) {
    ip.lumaBlock16(d, ds, r, rs, mv, w, h);
  }
  static void chroma(const SubpelInterpolator& ip, int16_t* cb, int16_t* cr, int ds, const int16_t* rcb,
                     const int16_t* rcr, int rs, int mx, int my, int w, int h) {
    ip.chromaBlocks16(cb, cr, ds, rcb, rcr, rs, mx, my, w, h);
  }
  static int16_t* buffer(WeightedPrediction& wp) { return wp.buffer16(); }
  static Result average(const WeightedPrediction& wp, const McTarget<int16_t>& d, int w, int h, int blk4, bool bi) {
    RV_CHECK(wp.averageLumaAt16(d.luma, d.lumaStride, w, h, blk4, bi));
    return wp.averageChromaAt16(d.cb, d.cr, d.chromaStride, w >> 1, h >> 1, blk4, bi);
  }
};

// The planes of a macroblock sample buffer.
template <typename Pel>
inline McTarget<Pel> bufferTarget(Pel* s) {
  return {s + WeightedPrediction::kLumaOrigin, s + Depth<Pel>::kCb, s + Depth<Pel>::kCr, kStride, kStride};
}

// List 0 predicts into the destination; list 1 into the averaging buffer when both are used.
template <typename Pel>
inline void selectTargets(WeightedPrediction& wp, const McTarget<Pel>& dst, bool bi, McTarget<Pel> t[2]) {
  t[0] = dst;
  // With a single reference both targets are the destination, so a prediction from list 1 alone
  // also lands in place and needs no copy.
  t[1] = bi ? bufferTarget(Depth<Pel>::buffer(wp)) : dst;
}

// The picture a stored reference index selects, or null (list not used, or beyond the list).
inline const void* refOf(const MvRefList* list, const MbRecord& rec, int list_, int part) {
  const int32_t r = rec.motion[list_]->refIdx[part];
  // Stored indices count from 1, and zero or less means unused: with count 2, index 2 selects
  // entries[1] and index 3 gives null. The list is only read for a positive index, so an unused
  // list may be null.
  return (r > 0 && static_cast<uint32_t>(r) <= list->count) ? list->entries[r - 1].pic : nullptr;
}

// A used reference index that selects no picture: the list is shorter than the active count
// (fewer references stored than the slice claims), so the partition cannot be predicted.
inline bool refMissing(const MbRecord& rec, const void* const ref[2], int part) {
  return (rec.motion[0]->refIdx[part] > 0 && !ref[0]) || (rec.motion[1]->refIdx[part] > 0 && !ref[1]);
}

// N 8-bit samples into 16 bits.
template <int N>
inline void widenRow(int16_t* d, const uint8_t* s) {
#if defined(__SSE2__)
  // Interleaving with zero bytes zero-extends each sample, so 200 stays 200 instead of turning
  // negative as it would with sign extension.
  const __m128i zero = _mm_setzero_si128();
  if constexpr (N == 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(v, zero));
  } else {
    static_assert(N == 8, "rows of 8 or 16 samples");
    // The 8-byte load reads exactly one row of 8 samples and nothing beyond it.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                     _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)), zero));
  }
#else
  for (int x = 0; x < N; ++x) d[x] = s[x];
#endif
}

// Every 8x8 partition has a reference in some list: the compensation writes the whole macroblock.
inline bool everyPartitionPredicted(const MbRecord& rec) {
  for (int k = 0; k < 4; ++k)
    if (rec.motion[0]->refIdx[k] <= 0 && rec.motion[1]->refIdx[k] <= 0) return false;
  return true;
}

// One reference index and one vector per list over the whole macroblock: a B skip or direct
// macroblock is then predicted as one 16x16 block, sample for sample the same as four 8x8 ones.
inline bool uniformMotion(const MbRecord& rec) {
  // Vectors of an unused list are compared as well. A difference there merely sends the macroblock
  // down the slower path of four 8x8 partitions.
  for (int l = 0; l < 2; ++l) {
    const MbMotion& m = *rec.motion[l];
    if (m.refIdx[1] != m.refIdx[0] || m.refIdx[2] != m.refIdx[0] || m.refIdx[3] != m.refIdx[0]) return false;
    for (int b = 1; b < 16; ++b)
      if (m.mv[b] != m.mv[0]) return false;
  }
  return true;
}

}  // namespace

Result MotionCompensator::create(std::unique_ptr<MotionCompensator>& out) {
  // The nothrow form turns an allocation failure into a null pointer, reported as ErrFailed.
  // Whatever out held before is released in either case.
  out.reset(new (std::nothrow) MotionCompensator());
  return out ? ErrOk : ErrFailed;
}

Result MotionCompensator::init(SubpelInterpolator* interpolator, InverseTransform* transform,
                               WeightedPrediction* weightedPrediction, MotionVectorPredictor* predictor) {
  // The check runs before the assignments, so a refused call leaves the earlier pointers in place.
  // The helpers are borrowed: uninit only clears the pointers and never deletes the objects.
  RV_CHECK_COND(interpolator && weightedPrediction && predictor, ErrFailed);
  m_pcInterpolator = interpolator;
  m_pcTransform = transform;
  m_pcWeightedPrediction = weightedPrediction;
  m_pcPredictor = predictor;
  return ErrOk;
}

Result MotionCompensator::uninit() {
  m_pcInterpolator = nullptr;
  m_pcTransform = nullptr;
  m_pcWeightedPrediction = nullptr;
  m_pcPredictor = nullptr;
  m_pArDiff.reset();
  // The recorded size goes back to zero together with the buffer, so it never describes memory
  // that has been released.
  m_uiArDiffSize = 0;
  return ErrOk;
}

Result MotionCompensator::setPictureSize(uint32_t widthMbs, uint32_t heightMbs) {
  // The upper bound keeps the products in setClipBox well inside 32 bits: 64 * 32767 is 2097088.
  // On failure the previous size stays.
  RV_CHECK_COND(widthMbs > 0 && heightMbs > 0 && widthMbs < 0x8000 && heightMbs < 0x8000, ErrFailed);
  m_uiWidthMbs = widthMbs;
  m_uiHeightMbs = heightMbs;
  return ErrOk;
}

Result MotionCompensator::setPictureSize(const SliceHdr& sh) {
  // A field has half the macroblock rows of its frame: 68 rows become 34 when field_pic_flag is
  // set.
  return setPictureSize(sh.sps().pic_width_in_mbs, sh.sps().frame_height_in_mbs >> (sh.field_pic_flag ? 1 : 0));
}

Result MotionCompensator::setPictureSize(const SliceHdr& sh, const MvRefList* list0, const MvRefList* list1) {
  RV_CHECK(setPictureSize(sh));
  RV_CHECK_COND(m_pcPredictor, ErrFailed);
  MvSliceSetup setup;
  MotionVectorPredictor::setupFromSlice(sh, setup);
  // predictMb8 reads these pointers back through the predictor's slice, so the lists must stay
  // alive until the slice has been predicted.
  setup.lists[0] = list0;
  setup.lists[1] = list1;
  return m_pcPredictor->setSlice(setup);
}

Result MotionCompensator::setClipBox(int32_t mbY, int32_t mbX, const MbContext& ctx) {
  // The height is already the field's for field pictures; it is not halved again.
  const int32_t w = static_cast<int32_t>(m_uiWidthMbs), h = static_cast<int32_t>(m_uiHeightMbs);
  // Limits are quarter-sample offsets from the macroblock, 64 units per macroblock. With w = 120
  // and mbX = 0, x runs from -96 (24 samples left of the picture) to 7712 (sample 1928, 8 past the
  // width of 1920). Large pictures would exceed 16 bits, at mbX = 600 for example, hence the outer
  // clip to the range of a vector component.
  m_iMinX = clip3(-32768, 32767, -96 - 64 * mbX);
  m_iMinY = clip3(-32768, 32767, -96 - 64 * mbY);
  m_iMaxX = clip3(-32768, 32767, 64 * (w - mbX) + 32);
  m_iMaxY = clip3(-32768, 32767, 64 * (h - mbY) + 32);
  return ErrOk;
}

uint32_t MotionCompensator::xClip(uint32_t mv) const {
  // The components are clipped independently, so a vector too long in one direction keeps the
  // other unchanged. At mbX = 0 an x of -200 becomes -96.
  return mvPack(clip3(m_iMinX, m_iMaxX, mvX(mv)), clip3(m_iMinY, m_iMaxY, mvY(mv)));
}

template <typename Pel>
Result MotionCompensator::xBlock(const McTarget<Pel>& target, const void* refv, const MbContext& ctx, int blk4,
                                 uint32_t mv, int w, int h) const {
  using D = Depth<Pel>;
  // The list stores untyped pictures, so the caller must pass lists whose pictures match Pel.
  // Nothing here can detect a mismatch.
  const auto& ref = *static_cast<const typename D::Pic*>(refv);
  // The box belongs to the macroblock, not to the block, so equal vectors clip equally in whatever
  // shape they are predicted. Merging blocks with equal motion relies on this.
  const uint32_t cmv = xClip(mv);
  const int32_t x = mvX(cmv), y = mvY(cmv);
  const int bx = 4 * (blk4 & 3), by = 4 * (blk4 >> 2);
  const int ls = ref.lumaStride(), cs = ref.chromaStride();
  // Block position in the reference before the vector is applied: mbX = 2, mbY = 1 and blk4 = 6
  // give bx = 8, by = 4, thus column 40, row 20. The vector itself goes to the kernel.
  const Pel* l = ref.luma() + (16 * ctx.mbY + by) * ls + 16 * ctx.mbX + bx;
  // Field parity offset of the chroma vector (quarter of a chroma field row in eighth samples).
  int32_t cy = y;
  // Added after clipping and to chroma only, so luma keeps the clipped vector. Fields of equal
  // parity and frame pictures get no offset.
  if (ctx.picStructure == PicBottomField && ref.structure() == PicTopField) cy += 2;
  if (ctx.picStructure == PicTopField && ref.structure() == PicBottomField) cy -= 2;
  const int co = (8 * ctx.mbY + (by >> 1)) * cs + 8 * ctx.mbX + (bx >> 1);
  const int tls = target.lumaStride, tcs = target.chromaStride;
  const int tco = (by >> 1) * tcs + (bx >> 1);
  D::luma(*m_pcInterpolator, target.luma + by * tls + bx, tls, l, ls, cmv, w, h);
  // A quarter luma sample is an eighth of a chroma sample, so x passes unscaled. Width and height
  // are those of the luma block here, unlike in the averaging calls, which take halved sizes.
  D::chroma(*m_pcInterpolator, target.cb + tco, target.cr + tco, tcs, ref.cb() + co, ref.cr() + co, cs, x, cy, w, h);
  return ErrOk;
}

template <typename Pel>
Result MotionCompensator::xPartition(const MbContext& ctx, const MvRefList* const lists[2],
                                     const McTarget<Pel>& dst, int blk4, int w, int h) {
  const MbRecord& rec = *ctx.cur;
  const int part = blk8Of(blk4);
  const void* ref[2] = {refOf(lists[0], rec, 0, part), refOf(lists[1], rec, 1, part)};
  // Tested before any sample of this partition is written. Partitions predicted earlier in the
  // same macroblock keep their samples.
  RV_CHECK_COND(!refMissing(rec, ref, part), ErrFailed);
  const bool bi = ref[0] && ref[1];
  McTarget<Pel> t[2];
  selectTargets(*m_pcWeightedPrediction, dst, bi, t);
  // List 0 may write into dst before averaging because list 1 goes to the separate buffer. With no
  // reference in either list the loop does nothing and dst stays as it was.
  for (int l = 0; l < 2; ++l)
    if (ref[l]) RV_CHECK(xBlock(t[l], ref[l], ctx, blk4, rec.motion[l]->mv[blk4], w, h));
  // Partition shapes are fixed here, so a single-list prediction needs no call at all.
  return bi ? Depth<Pel>::average(*m_pcWeightedPrediction, dst, w, h, blk4, true) : ErrOk;
}

template <typename Pel>
Result MotionCompensator::x8x8(const MbContext& ctx, const MvRefList* const lists[2], const McTarget<Pel>& dst,
                               int part, bool direct) {
  const MbRecord& rec = *ctx.cur;
  const int b = kFirstBlk[part];
  const void* ref[2] = {refOf(lists[0], rec, 0, part), refOf(lists[1], rec, 1, part)};
  RV_CHECK_COND(!refMissing(rec, ref, part), ErrFailed);
  const bool bi = ref[0] && ref[1];
  McTarget<Pel> t[2];
  selectTargets(*m_pcWeightedPrediction, dst, bi, t);
  for (int l = 0; l < 2; ++l) {
    if (!ref[l]) continue;
    const uint32_t* mv = rec.motion[l]->mv;
    // A direct partition does not consult blockModes; its vectors are taken per 4x4 block.
    int sub = direct ? static_cast<int>(Blk4x4) : static_cast<int>(rec.blockModes[part]);
    // A direct partition whose four vectors agree is one 8x8 block.
    if (direct && mv[b] == mv[b + 1] && mv[b] == mv[b + 4] && mv[b] == mv[b + 5]) sub = Blk8x8;
    switch (sub) {
      case Blk8x8:
        RV_CHECK(xBlock(t[l], ref[l], ctx, b, mv[b], 8, 8));
        break;
      case Blk8x4:
        RV_CHECK(xBlock(t[l], ref[l], ctx, b, mv[b], 8, 4));
        RV_CHECK(xBlock(t[l], ref[l], ctx, b + 4, mv[b + 4], 8, 4));
        break;
      case Blk4x8:
        RV_CHECK(xBlock(t[l], ref[l], ctx, b, mv[b], 4, 8));
        RV_CHECK(xBlock(t[l], ref[l], ctx, b + 1, mv[b + 1], 4, 8));
        break;
      case Blk4x4:
        for (int k = 0; k < 4; ++k) {
          // Steps through the quadrant's blocks in the 4-wide numbering: partition 3, with b = 10,
          // visits 10, 11, 14 and 15.
          const int s = b + (k & 1) + 4 * (k >> 1);
          RV_CHECK(xBlock(t[l], ref[l], ctx, s, mv[s], 4, 4));
        }
        break;
      default:
        return ErrFailed;
    }
  }
  // Averaging waits until both lists are complete and covers the whole 8x8 area, however each list
  // was subdivided.
  return bi ? Depth<Pel>::average(*m_pcWeightedPrediction, dst, 8, 8, b, true) : ErrOk;
}

template <typename Pel>
Result MotionCompensator::xCompensateMb(MbContext& ctx, const MvRefList* const lists[2], const McTarget<Pel>& dst) {
  const MbRecord& rec = *ctx.cur;
  // Must precede the xClip call of the prefetch below as well as the prediction, or vectors would
  // be clipped to the previous macroblock's box.
  setClipBox(ctx.mbY, ctx.mbX, ctx);
  const bool bSlice = m_pcPredictor->slice().bSlice;
  // Motion is usually smooth: the reference rows eight macroblocks to the right are requested
  // with this macroblock's first vector of each list it uses (a hint only, never dereferenced).
  // One line per row covers four macroblocks of luma and eight of chroma. The lines go to the
  // second-level cache: brought into the first level this early, they were evicted again by the
  // macroblocks in between.
  for (int l = 0; l < 2; ++l) {
    const void* r = refOf(lists[l], rec, l, 0);
    if (!r) continue;
    const auto& ref = *static_cast<const typename Depth<Pel>::Pic*>(r);
    const uint32_t mv = xClip(rec.motion[l]->mv[0]);
    const int ls = ref.lumaStride(), cs = ref.chromaStride();
    // 128 is eight macroblocks of 16 luma samples; the chroma offset of 64 below is eight of 8.
    // The shifts drop the fraction: quarter samples for luma, eighths for chroma.
    const Pel* p = ref.luma() + (16 * ctx.mbY + (mvY(mv) >> 2)) * ls + 16 * ctx.mbX + 128 + (mvX(mv) >> 2);
    for (int y = 0; y < 16; ++y) __builtin_prefetch(p + y * ls, 0, 2);
    const int co = (8 * ctx.mbY + (mvY(mv) >> 3)) * cs + 8 * ctx.mbX + 64 + (mvX(mv) >> 3);
    for (int y = 0; y < 8; ++y) {
      __builtin_prefetch(ref.cb() + co + y * cs, 0, 2);
      __builtin_prefetch(ref.cr() + co + y * cs, 0, 2);
    }
  }
  switch (rec.mode) {
    case MbSkip:
      // Outside B slices a skipped macroblock has one vector, so the comparison is not even made.
      if (!bSlice || uniformMotion(rec)) return xPartition(ctx, lists, dst, 0, 16, 16);
      for (int p = 0; p < 4; ++p) RV_CHECK(x8x8(ctx, lists, dst, p, true));
      return ErrOk;
    case Mb16x16:
      return xPartition(ctx, lists, dst, 0, 16, 16);
    case Mb16x8:
      RV_CHECK(xPartition(ctx, lists, dst, 0, 16, 8));
      // Block 8 starts the lower half; for 8x16 below, block 2 starts the right half. The same
      // number selects the reference index and the vector.
      return xPartition(ctx, lists, dst, 8, 16, 8);
    case Mb8x16:
      RV_CHECK(xPartition(ctx, lists, dst, 0, 8, 16));
      return xPartition(ctx, lists, dst, 2, 8, 16);
    case Mb8x8:
    case Mb8x8Ref0:
      for (int p = 0; p < 4; ++p) RV_CHECK(x8x8(ctx, lists, dst, p, bSlice && rec.blockModes[p] == BlkDirect));
      return ErrOk;
    default:
      return ErrOk;
  }
}

Result MotionCompensator::deriveMotionOnly(MbContext& ctx, bool fallback) {
  RV_CHECK_COND(m_pcPredictor, ErrFailed);
  // There is no intra test here, unlike in compensateMb8: the predictor is called for whatever
  // macroblock it is given.
  return m_pcPredictor->deriveMbMotion(ctx, fallback);
}

Result MotionCompensator::compensateMb8(MbContext& ctx, uint8_t* dst, bool fallback) {
  RV_CHECK_COND(dst, ErrFailed);
  return compensateMb8(ctx, bufferTarget(dst), fallback);
}

Result MotionCompensator::compensateMb8(MbContext& ctx, const McTarget<uint8_t>& dst, bool fallback) {
  RV_CHECK_COND(m_pcPredictor && dst.luma && dst.cb && dst.cr, ErrFailed);
  if (ctx.cur->isIntra()) return ErrOk;
  // Derivation comes first because predictMb8 takes reference indices and vectors from the motion
  // records.
  RV_CHECK(m_pcPredictor->deriveMbMotion(ctx, fallback));
  return predictMb8(ctx, dst);
}

Result MotionCompensator::predictMb8(MbContext& ctx, uint8_t* dst) {
  RV_CHECK_COND(dst, ErrFailed);
  return predictMb8(ctx, bufferTarget(dst));
}

Result MotionCompensator::predictMb8(MbContext& ctx, const McTarget<uint8_t>& dst) {
  RV_CHECK_COND(m_pcPredictor && dst.luma && dst.cb && dst.cr, ErrFailed);
  if (ctx.cur->isIntra()) return ErrOk;
  const MvSliceSetup& s = m_pcPredictor->slice();
  const MvRefList* const lists[2] = {s.lists[0], s.lists[1]};
  return xCompensateMb(ctx, lists, dst);
}

Result MotionCompensator::compensateMb16(MbContext& ctx, const MvRefList& list0, const MvRefList& list1,
                                         int16_t* dst, bool derive) {
  RV_CHECK_COND(m_pcPredictor && dst, ErrFailed);
  const MbRecord& rec = *ctx.cur;
  if (rec.isIntra()) return ErrOk;
  // Refused before any derivation, so the motion records stay unchanged. These modes go through
  // compensate8x8Block16 or compensateMbSplit16.
  if (rec.mode == Mb8x8 || rec.mode == Mb8x8Ref0) {
    std::printf("function not defined for the case\n");
    return ErrFailed;
  }
  if (derive) RV_CHECK(m_pcPredictor->deriveMbMotion(ctx, true));
  // The references come from the caller, but whether this is a B slice is still read from the
  // predictor's slice, which must therefore match.
  const MvRefList* const lists[2] = {&list0, &list1};
  return xCompensateMb(ctx, lists, bufferTarget(dst));
}

Result MotionCompensator::compensate8x8Block16(int blk4, int blk8, MbContext& ctx, const MvRefList& list0,
                                               const MvRefList& list1, int16_t* dst, bool derive, bool direct) {
  // blk4 carries no extra freedom: for blk8 = 3 it has to be 10, otherwise the call fails.
  RV_CHECK_COND(m_pcPredictor && dst && blk8 >= 0 && blk8 < 4 && blk4 == kFirstBlk[blk8], ErrFailed);
  // Only direct partitions are derived here. For others derive has no effect, and the vectors must
  // already be in the record.
  if (derive && direct)
    RV_CHECK(m_pcPredictor->deriveDirect(ctx, blk8, m_pcPredictor->slice().direct8x8Inference, true));
  // This entry bypasses xCompensateMb, so it has to set the clip box itself.
  setClipBox(ctx.mbY, ctx.mbX, ctx);
  const MvRefList* const lists[2] = {&list0, &list1};
  return x8x8(ctx, lists, bufferTarget(dst), blk8, direct);
}

Result MotionCompensator::compensateMbSplit16(MbContext& ctx, const MvRefList& list0, const MvRefList& list1,
                                              int16_t* dst) {
  RV_CHECK_COND(dst, ErrFailed);
  return compensateMbSplit16(ctx, list0, list1, bufferTarget(dst));
}

Result MotionCompensator::compensateMbSplit16(MbContext& ctx, const MvRefList& list0, const MvRefList& list1,
                                              const McTarget<int16_t>& dst) {
  RV_CHECK_COND(m_pcPredictor && dst.luma && dst.cb && dst.cr, ErrFailed);
  const MbRecord& rec = *ctx.cur;
  if (rec.isIntra()) return ErrOk;
  // Both lists need 8-bit copies, because one macroblock may use either. Clipping must be on,
  // since unclipped results can leave 0..255 and would not fit into 8 bits.
  if (list0.samples8 && list1.samples8 && m_pcInterpolator->clipOutput()) {
    // References whose samples all lie in 0..255 predict, clipped, exactly what their 8-bit
    // copies predict, at half the memory traffic and with the 8-bit kernels.
    alignas(32) uint8_t pred[704];
    // A partition without a reference in either list is not predicted: it stays zero.
    if (!everyPartitionPredicted(rec)) std::memset(pred, 0, sizeof(pred));
    const MvRefList* const lists8[2] = {list0.samples8, list1.samples8};
    RV_CHECK(xCompensateMb(ctx, lists8, bufferTarget(pred)));
    constexpr int kLuma = WeightedPrediction::kLumaOrigin;
    // Only the sample rows are copied, because dst has its own strides and may be a picture whose
    // neighbouring samples must survive.
    for (int y = 0; y < 16; ++y) widenRow<16>(dst.luma + y * dst.lumaStride, pred + kLuma + y * kStride);
    for (int y = 0; y < 8; ++y) {
      widenRow<8>(dst.cb + y * dst.chromaStride, pred + Depth<uint8_t>::kCb + y * kStride);
      widenRow<8>(dst.cr + y * dst.chromaStride, pred + Depth<uint8_t>::kCr + y * kStride);
    }
    return ErrOk;
  }
  const MvRefList* const lists[2] = {&list0, &list1};
  if (rec.mode == Mb8x8 || rec.mode == Mb8x8Ref0) {
    // One clipping box for the four quadrants.
    setClipBox(ctx.mbY, ctx.mbX, ctx);
    const bool bSlice = m_pcPredictor->slice().bSlice;
    // Makes the same x8x8 calls as the 8x8 case of xCompensateMb, but without its prefetch
    // requests.
    for (int p = 0; p < 4; ++p) RV_CHECK(x8x8(ctx, lists, dst, p, bSlice && rec.blockModes[p] == BlkDirect));
    return ErrOk;
  }
  return xCompensateMb(ctx, lists, dst);
}

}  // namespace h264
