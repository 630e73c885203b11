#pragma once
#include <cstdint>
#include <memory>

#include "common/Result.h"
#include "picture/MbContext.h"
#include "picture/PictureLayout.h"

namespace h264 {

class SliceHdr;

// Identity number of a reference picture view: 4 * (number of its frame store) + structure, so the
// frame holding a field and the field of a given parity of a frame follow from the number alone.
// Two motions refer to the same picture exactly when their identity numbers agree.
inline int32_t refPicIdentity(uint32_t frameKey, int32_t structure) {
  return static_cast<int32_t>(frameKey << 2) | structure;
}
inline int32_t refPicIdStructure(int32_t id) { return id & 3; }
inline int32_t refPicIdOfFrame(int32_t id) { return (id & ~3) | PicFrame; }
inline int32_t refPicIdOfField(int32_t id, int32_t parity) { return (id & ~3) | parity; }
constexpr int32_t NoRefPicId = -1;

// One entry of a reference picture list as motion derivation and compensation see it.
struct MvRefPic {
  const void* pic = nullptr;  // BytePictureBuffer (base layer) or PictureBuffer (scalable layers)
  int32_t id = NoRefPicId;    // refPicIdentity
  int32_t poc = 0;            // the field's POC, or the smaller of the two for a frame
};
struct MvRefList {
  static constexpr uint32_t kMaxEntries = 32;
  uint32_t count = 0;
  MvRefPic entries[kMaxEntries];
  // 16-bit lists only: the same pictures as exact 8-bit copies (BytePictureBuffer), when every
  // picture of the list has one.
  const MvRefList* samples8 = nullptr;
};

// Partition shapes of predictMv.
enum MvPredShape : int32_t {
  MvShape16x16 = 0,
  MvShape16x8 = 1,  // upper (first block 0) B-directional, lower (first block 8) A-directional
  MvShape8x16 = 2,  // left (first block 0) A-directional, right (first block 2) C-directional
  MvShape8x8 = 3,
  MvShape8x4 = 4,
  MvShape4x8 = 5,
  MvShape4x4 = 6,
};

// What motion derivation needs from a slice.
struct MvSliceSetup {
  const MvRefList* lists[2] = {nullptr, nullptr};  // the slice's lists for its structure
  uint32_t numRefIdxActive[2] = {0, 0};
  bool bSlice = false;
  bool directSpatial = true;       // direct_spatial_mv_pred_flag
  bool direct8x8Inference = false; // direct_8x8_inference_flag
  int32_t picStructure = PicFrame;
  int32_t poc = 0;                 // current field's POC, or the smaller of the two for a frame
  int32_t maxVmvR = 0;             // vertical range in quarter samples (field: halved); 0: no check
};

// Motion vector prediction and derivation (median and directional predictors, P skip, B direct
// spatial and temporal) over the MbContext of the current macroblock. The parser stores only
// the differences; deriveMbMotion turns them into vectors at reconstruction time.
class MotionVectorPredictor {
 public:
  static Result create(std::unique_ptr<MotionVectorPredictor>& out);
  Result init();
  Result uninit();
  void destroy() {}

  // Per slice. ErrFailed for missing lists in inter slices.
  Result setSlice(const MvSliceSetup& setup);
  // Fills a setup from the header (everything but the lists and the POC).
  static void setupFromSlice(const SliceHdr& sh, MvSliceSetup& setup);
  const MvSliceSetup& slice() const { return m_setup; }

  // Predictor for one partition of list `list` with stored reference index r (ref_idx + 1).
  // blk is the first 4x4 block of the partition (raster order).
  uint32_t predictMv(MbContext& ctx, int list, int32_t r, MvPredShape shape, int blk) const;
  // Motion of a P skip macroblock (list 0 reference 0, list 1 unused).
  void predictPSkip(MbContext& ctx) const;
  // Direct motion of 8x8 partition `part` (0..3), or of all four when part < 0. ErrFailed when the
  // co-located reference is not in list 0 (and no fall-back is allowed) or a temporal vector is
  // out of range.
  Result deriveDirect(MbContext& ctx, int part, bool direct8x8Inference, bool fallback) const;
  // All vectors of an inter macroblock of an AVC slice from its mode, reference indices and mvds;
  // also sets the reference pictures of the motion records. Intra macroblocks: nothing.
  Result deriveMbMotion(MbContext& ctx, bool fallback) const;
  // Reference pictures (view and identity) of every used partition from the stored indices.
  void setRefPics(MbRecord& rec) const;

 private:
  void xFillCache(MbContext& ctx, int list, int blkA, int blkC) const;
  Result xDirectSpatial(MbContext& ctx, int part, bool inference) const;
  Result xDirectTemporal(MbContext& ctx, int part, bool inference, bool fallback) const;
  // Co-located motion of 4x4 block blk: stored index (>0 when a reference exists), vector and
  // reference identity, with the vertical vector in the current picture's units when scale.
  void xColocated(const MbContext& ctx, int blk, bool scale, int32_t& ref, uint32_t& mv, int32_t& id) const;
  int32_t xFindInList0(int32_t id) const;
  bool xInRange(uint32_t mv) const;

  MvSliceSetup m_setup;
  MvRefList m_empty;
};

}  // namespace h264
