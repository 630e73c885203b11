#pragma once
#include <cstdint>
#include <vector>

#include "common/Result.h"
#include "entropy/CabacContext.h"

namespace h264 {

// Residual context sets have one row per ctxBlockCat (0 luma DC, 1 luma AC, 2 luma 4x4,
// 3 chroma DC, 4 chroma AC, 5 luma 8x8); column = ctxIdxInc.
// For chroma DC the level set has 4 further-bin models: ctxIdxInc 5 + min(3, numGt1).
enum CabacBlockCat : uint32_t {
  kCabacCatLumaDc = 0,
  kCabacCatLumaAc = 1,
  kCabacCatLuma4x4 = 2,
  kCabacCatChromaDc = 3,
  kCabacCatChromaAc = 4,
  kCabacCatLuma8x8 = 5,
};

// Rows of the macroblock type set and the first ctxIdx each row holds, so that
// model = m_cMbType.at(row, ctxIdx - kCabacMbTypeRowBase[row]). Rows 1 and 2 start with
// the three mb_skip_flag models (ctxIdxInc 0..2).
enum CabacSliceRow : uint32_t { kCabacRowI = 0, kCabacRowP = 1, kCabacRowB = 2 };
constexpr int kCabacMbTypeRowBase[3] = {3, 11, 24};
// Sub type set: row 0 P (ctxIdx 21..23), row 1 B (36..39).
constexpr int kCabacSubTypeRowBase[2] = {21, 36};

// All context sets of a CABAC slice, initialised together at every slice start.
class CabacContextSets {
 public:
  CabacContextSets() = default;
  CabacContextSets(const CabacContextSets&) = delete;
  CabacContextSets& operator=(const CabacContextSets&) = delete;

  Result create();
  void destroy();
  // intraSlice selects the I tables, otherwise cabac_init_idc (0..2) selects one.
  Result init(bool intraSlice, uint32_t cabacInitIdc, int sliceQp);

  CabacContextModel& mbTypeModel(uint32_t row, int ctxIdx) {
    return m_cMbType.at(row, ctxIdx - kCabacMbTypeRowBase[row]);
  }
  CabacContextModel& subTypeModel(uint32_t row, int ctxIdx) {
    return m_cSubType.at(row, ctxIdx - kCabacSubTypeRowBase[row]);
  }

  CabacContextSet m_cFieldDecoding;    // 1 x 3: ctxIdx 70..72
  CabacContextSet m_cSigField;         // 8 x 16: significant_coeff_flag, field blocks
  CabacContextSet m_cLastField;        // 8 x 15: last_significant_coeff_flag, field blocks
  CabacContextSet m_cCodedBlockFlag;   // 8 x 4: coded_block_flag (categories 0..4)
  CabacContextSet m_cSigFrame;         // 8 x 16
  CabacContextSet m_cLastFrame;        // 8 x 15
  CabacContextSet m_cRefinement;       // 1 x 10: progressive-refinement symbols
  CabacContextSet m_cLevelFirst;       // 8 x 5: coeff_abs_level_minus1 bin 0
  CabacContextSet m_cLevelOther;       // 8 x 5: coeff_abs_level_minus1 further bins
  CabacContextSet m_cChromaPred;       // 1 x 4: ctxIdx 64..67
  CabacContextSet m_cIntraBase;        // 1 x 1
  CabacContextSet m_cBaseMode;         // 1 x 4
  CabacContextSet m_cRefinementFlags;  // 1 x 4: model 0 base-mode refinement, 3 mv refinement
  CabacContextSet m_cMbType;           // 3 x 12: rows CabacSliceRow
  CabacContextSet m_cSubType;          // 2 x 9
  CabacContextSet m_cMvd;              // 2 x 10: row 0 horizontal (40..46), row 1 vertical (47..53)
  CabacContextSet m_cRefIdx;           // 2 x 6: row 0 ctxIdx 54..59
  CabacContextSet m_cMotionPred;       // 2 x 4: model 0 of row = list
  CabacContextSet m_cResidualPred;     // 1 x 2
  CabacContextSet m_cQpDelta;          // 1 x 4: ctxIdx 60..63
  CabacContextSet m_cIntraModes;       // 1 x 2: ctxIdx 68, 69
  CabacContextSet m_cCbp;              // 3 x 4: row 0 luma 73..76, rows 1, 2 chroma 77..84
  CabacContextSet m_cTransformSize;    // 1 x 3: ctxIdx 399..401

 private:
  struct Entry {
    CabacContextSet* set;
    std::vector<CabacInitPair> pairs[kCabacNumInitTables];
  };
  std::vector<Entry> m_acEntries;
};

}  // namespace h264
