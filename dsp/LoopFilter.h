#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "common/Result.h"
#include "picture/MbRecord.h"

namespace h264 {

class MbRecordStore;
struct SliceDeblockParams;
class PictureBuffer;
class LayerBorderExtension;
template <typename Pel>
struct DeblockDsp;

// The three planes of the picture (frame, or one field view) to be deblocked: each pointer is the
// picture's sample (0, 0), strides are those of the view (a field view has twice the frame stride).
template <typename Pel>
struct LoopFilterPlanes {
  Pel* y = nullptr;
  Pel* cb = nullptr;
  Pel* cr = nullptr;
  ptrdiff_t lumaStride = 0;
  ptrdiff_t chromaStride = 0;
};

// The planes of a picture buffer (frame or field view) as the filter takes them.
template <typename Buffer>
auto planesOf(Buffer& pic) -> LoopFilterPlanes<typename std::remove_pointer<decltype(pic.luma())>::type> {
  LoopFilterPlanes<typename std::remove_pointer<decltype(pic.luma())>::type> planes;
  planes.y = pic.luma();
  planes.cb = pic.cb();
  planes.cr = pic.cr();
  planes.lumaStride = pic.lumaStride();
  planes.chromaStride = pic.chromaStride();
  return planes;
}

// Identities of the reference pictures of one slice, per list and ref_idx. Two blocks refer to the
// same picture exactly when their identities are equal, whichever list or index selects it; so in
// field pictures the two fields of a frame need different identities. Identities should be nonzero:
// an index beyond the list gives identity 0.
struct LoopFilterRefPics {
  static constexpr int kMaxRefs = 32;
  int32_t numRefs[2] = {0, 0};
  int32_t picId[2][kMaxRefs] = {};
};

// Deblocking of base-layer pictures, macroblock by macroblock in raster order, with the boundary
// strengths, QPs and slice parameters taken from the picture's macroblock records.
class LoopFilter {
 public:
  LoopFilter() = default;
  LoopFilter(const LoopFilter&) = delete;
  LoopFilter& operator=(const LoopFilter&) = delete;

  static Result create(LoopFilter*& filter);
  Result destroy();
  Result init();
  Result uninit();

  // Reference identities of slice `sliceNum` (the running slice number of the macroblock records);
  // set once per slice before the picture is filtered. Fails for slice 0 or too many references.
  Result setSliceRefPics(uint32_t sliceNum, const LoopFilterRefPics& refs);
  // Forgets every slice's table (start of a picture).
  void clearSliceRefPics();

  // Filters the current picture of `store` (frame or field, as its last initSlice set it) in
  // `planes`, each macroblock with the deblocking parameters of its own slice.
  Result filterPicture(const MbRecordStore& store, const LoopFilterPlanes<uint8_t>& planes);
  Result filterPicture(const MbRecordStore& store, const LoopFilterPlanes<int16_t>& planes);
  // The same for macroblock rows firstRow .. endRow - 1 only (endRow clamped to the picture):
  // a picture filtered in row ranges starts at row 0 and goes on with the row after the last
  // range, each range once the rows below it no longer predict from its unfiltered samples.
  Result filterRows(const MbRecordStore& store, const LoopFilterPlanes<uint8_t>& planes, int32_t firstRow,
                    int32_t endRow);

  // Filters a scalable-layer picture of one slice (dsp/LayerLoopFilter.cpp). The stores are
  // prepared for that slice; texture data give modes, coded blocks, QPs, slices and neighbours,
  // motion data (null for I slices) the inter/intra decision and the motion, `refs` the identities
  // of the slice's lists. intraBaseRule: the rules for IntraBase macroblocks of a picture whose
  // texture comes from a base layer of another resolution. widthMbs must be the stores' width.
  // Uses and then forgets the residual picture.
  Result filterLayerPicture(PictureBuffer& picture, const MbRecordStore* motionData, const MbRecordStore& textureData,
                            uint32_t widthMbs, const LoopFilterRefPics& refs, bool intraBaseRule);
  // A picture whose nonzero 4x4 luma blocks count as coded in the next filterLayerPicture (null: none).
  void setResidualPicture(const PictureBuffer* residual) { m_pcResidualPicture = residual; }
  // Runs on inter macroblocks next to intra ones when filterMode bit 2 is set (null: none; then
  // such a filterLayerPicture fails).
  void setBorderExtension(LayerBorderExtension* extension) { m_pcBorderExtension = extension; }

  // Bit 0: filter intra macroblocks only; bit 2: border extension after each macroblock of a
  // layer picture; bit 3: no deblocking (extension only). Any nonzero value gives the macroblock
  // edges between intra and inter macroblocks of a layer picture bS 0. 0 for base-layer pictures.
  void setFilterMode(int32_t mode) { m_iFilterMode = mode; }
  int32_t filterMode() const { return m_iFilterMode; }

  // Boundary strengths of the last filtered macroblock: [edge][4x4 line], vertical edges left to
  // right and horizontal edges top to bottom; an edge that is not filtered has all four 0.
  const uint8_t (&lastBsVer() const)[4][4] { return m_bsVer; }
  const uint8_t (&lastBsHor() const)[4][4] { return m_bsHor; }

 public:
  // Motion of one line of four 4x4 blocks (a row or a column of a macroblock) as the bS
  // derivation compares it: per list the vectors, reference identities and usage (-1 used, 0 not).
  struct alignas(16) LineMotion {
    uint32_t mv[2][4];
    int32_t id[2][4];
    int32_t use[2][4];
  };
  // The rows and the columns of one macroblock.
  struct MbLineMotion {
    LineMotion row[4];
    LineMotion col[4];
  };
  // Thresholds of one averaged QP with the tC0 of bS 0..3 (-1 for bS 0: segment untouched).
  struct EdgeThresholds {
    int32_t alpha;
    int32_t beta;
    int8_t tc0[4];
  };

 private:
  template <typename Pel>
  Result xFilterPicture(const MbRecordStore& store, const LoopFilterPlanes<Pel>& planes, const DeblockDsp<Pel>& dsp,
                        int32_t firstRow, int32_t endRow);
  template <typename Pel>
  void xFilterMb(const MbRecordStore& store, const LoopFilterPlanes<Pel>& planes, const DeblockDsp<Pel>& dsp,
                 int32_t mbX, int32_t mbY);
  // leftCached: m_cLastMotion holds column 3 of `left`; aboveCached: aboveSlot holds row 3 of
  // `above`. An inter macroblock leaves its column 3 in m_cLastMotion, its row 3 in aboveSlot.
  void xGetBs(const MbRecord& cur, const MbRecord* left, const MbRecord* above, bool field, bool leftCached,
              bool aboveCached, LineMotion& aboveSlot);
  // Identities by ref_idx + 1 (index 0 and indices beyond the list give 0).
  struct SliceIds {
    int32_t id[2][LoopFilterRefPics::kMaxRefs + 1];
  };
  // Luma 4x4 blocks that carry coefficients; with the 8x8 transform a coded 8x8 block counts for
  // all four of its 4x4 blocks.
  static uint32_t xCodedMask(const MbRecord& rec) {
    const uint32_t bits = rec.codedBlockBits & 0xFFFF;
    if (!rec.transform8x8) return bits;
    // Any block of an 8x8 into its top-left bit, then that bit over the four.
    const uint32_t a = bits | (bits >> 1);
    uint32_t m = (a | (a >> 4)) & 0x0505;
    m |= m << 1;
    return m | (m << 4);
  }
  void xLoadMotion(const MbRecord& rec, MbLineMotion& out) const;
  // Defined in LoopFilter.cpp only (inlined into the base-layer path); the layer path calls the
  // out-of-line forms below.
  [[gnu::always_inline]] static inline void xLoadMotion(const MbRecord& rec, const SliceIds& refs, MbLineMotion& out);
  // With the identities of the layer picture.
  void xLoadLayerMotion(const MbRecord& rec, MbLineMotion& out) const;
  // True when every 4x4 block of rec has the same motion in each list it uses; out then holds
  // that motion in all four lanes, as each of the macroblock's lines (layer identities).
  bool xUniformLayerMotion(const MbRecord& rec, LineMotion& out) const;
  static void xSetIds(const LoopFilterRefPics& refs, SliceIds& ids);
  // bS 1 or 0 of the four lines of an edge between two lines of blocks, from their motion only:
  // line i's in bits 8 i .. 8 i + 7.
  static uint32_t xMotionBs(const LineMotion& p, const LineMotion& q, bool field);
  // Filters the edges of one macroblock with the bS store; left / above: the neighbours filtered
  // against (null: none), whose QPs are averaged on the macroblock edges.
  template <typename Pel>
  [[gnu::always_inline]] inline void xFilterEdges(const LoopFilterPlanes<Pel>& planes, const DeblockDsp<Pel>& dsp,
                                                  int32_t mbX, int32_t mbY, const SliceDeblockParams& sp,
                                                  const MbRecord& cur, const MbRecord* left, const MbRecord* above);
  void xFilterLayerEdges(const LoopFilterPlanes<int16_t>& planes, int32_t mbX, int32_t mbY,
                         const SliceDeblockParams& sp, const MbRecord& cur, const MbRecord* left,
                         const MbRecord* above);
  // Scalable-layer bS of one macroblock into the bS store.
  struct LayerMbInput;
  void xGetLayerBs(const LayerMbInput& in);
  Result xFilterLayerMb(PictureBuffer& picture, const LoopFilterPlanes<int16_t>& planes, const PictureBuffer* residual,
                        const MbRecordStore* motion, const MbRecordStore& texture, int32_t mbX, int32_t mbY,
                        bool intraBaseRule);
  // Threshold tables of the slice's offsets, rebuilt only when they change.
  void xSetOffsets(int32_t offA, int32_t offB, int32_t cbOffset, int32_t crOffset);

  bool m_bInit = false;
  int32_t m_iFilterMode = 0;
  // Per slice number.
  std::vector<SliceIds> m_sliceRefs;
  std::vector<uint8_t> m_sliceRefsSet;
  uint8_t m_bsVer[4][4] = {};
  uint8_t m_bsHor[4][4] = {};
  // Motion of the last inter macroblock whose bS was derived: the left neighbour of the next one.
  MbLineMotion m_cMotion = {};
  LineMotion m_cLastMotion = {};
  LineMotion m_aboveTmp = {};
  const MbRecord* m_pcLastRecord = nullptr;
  // Row 3 of each macroblock of the row above.
  std::vector<LineMotion> m_aboveMotion;
  std::vector<const MbRecord*> m_aboveRecord;
  // Thresholds by averaged QP (0..51) for the offsets in use; chroma QP by luma QP and component.
  int32_t m_offsets[4] = {-1000, -1000, -1000, -1000};
  EdgeThresholds m_thresholds[52] = {};
  uint8_t m_chromaQp[2][52] = {};
  // Scalable-layer pictures.
  const PictureBuffer* m_pcResidualPicture = nullptr;
  // Motion lines of the last layer macroblocks loaded (left: last column; above: last row per
  // column), reused as the next ones' neighbours within one picture.
  const MbRecord* m_pcLayerLeftRec = nullptr;
  LineMotion m_cLayerLeftCol;
  std::vector<LineMotion> m_layerAboveRow;
  std::vector<const MbRecord*> m_layerAboveRec;
  std::vector<uint16_t> m_residualBlocks;  // per macroblock of a layer picture: its nonzero residual 4x4 blocks
  LayerBorderExtension* m_pcBorderExtension = nullptr;
  SliceIds m_layerIds = {};
};

}  // namespace h264
