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
  // Reference identities and list usage per 8x8 partition; the vectors are read from the record.
  struct PartMotion {
    int32_t id[2][4];
    uint8_t used[4];  // bit 0 list 0, bit 1 list 1
    const uint32_t* mv[2];
  };

 private:
  template <typename Pel>
  Result xFilterPicture(const MbRecordStore& store, const LoopFilterPlanes<Pel>& planes, const DeblockDsp<Pel>& dsp);
  template <typename Pel>
  void xFilterMb(const MbRecordStore& store, const LoopFilterPlanes<Pel>& planes, const DeblockDsp<Pel>& dsp,
                 int32_t mbX, int32_t mbY);
  // leftMotion / aboveMotion: the neighbour's motion when already loaded, else null.
  void xGetBs(const MbRecord& cur, const MbRecord* left, const MbRecord* above, bool field,
              const PartMotion* leftMotion, const PartMotion* aboveMotion);
  void xLoadMotion(const MbRecord& rec, PartMotion& out) const;

  bool m_bInit = false;
  int32_t m_iFilterMode = 0;
  std::vector<LoopFilterRefPics> m_sliceRefs;  // by slice number
  std::vector<uint8_t> m_sliceRefsSet;
  uint8_t m_bsVer[4][4] = {};
  uint8_t m_bsHor[4][4] = {};
  // Motion of the last inter macroblock whose bS was derived: the left neighbour of the next one.
  PartMotion m_cLastMotion = {};
  const MbRecord* m_pcLastRecord = nullptr;
  // The same per column for the macroblock row above.
  std::vector<PartMotion> m_aboveMotion;
  std::vector<const MbRecord*> m_aboveRecord;
};

}  // namespace h264
