#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/Result.h"

namespace h264 {

class MbRecordStore;
struct MbRecord;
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

  // Bit 0: filter intra macroblocks only (reserved for the scalable layers; 0 for base-layer pictures).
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
  Result xFilterPicture(const MbRecordStore& store, const LoopFilterPlanes<Pel>& planes, const DeblockDsp<Pel>& dsp);
  template <typename Pel>
  void xFilterMb(const MbRecordStore& store, const LoopFilterPlanes<Pel>& planes, const DeblockDsp<Pel>& dsp,
                 int32_t mbX, int32_t mbY);
  // leftMotion / aboveMotion: column 3 of the left / row 3 of the above macroblock when already
  // loaded, else null.
  void xGetBs(const MbRecord& cur, const MbRecord* left, const MbRecord* above, bool field,
              const LineMotion* leftMotion, const LineMotion* aboveMotion);
  void xLoadMotion(const MbRecord& rec, MbLineMotion& out) const;
  // Threshold tables of the slice's offsets, rebuilt only when they change.
  void xSetOffsets(int32_t offA, int32_t offB, int32_t cbOffset, int32_t crOffset);

  bool m_bInit = false;
  int32_t m_iFilterMode = 0;
  // Identities by ref_idx + 1 (index 0 and indices beyond the list give 0), per slice number.
  struct SliceIds {
    int32_t id[2][LoopFilterRefPics::kMaxRefs + 1];
  };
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
};

}  // namespace h264
