#pragma once
#include <cstdint>

#include "picture/MbCoeffs.h"
#include "picture/MbMotion.h"

namespace h264 {

// Macroblock modes (MbRecord::mode). Below MbIntraNxN all modes are inter.
enum MbMode : int32_t {
  MbSkip = 0,       // P skip or B direct 16x16
  Mb16x16 = 1,
  Mb16x8 = 2,
  Mb8x16 = 3,
  Mb8x8 = 4,
  Mb8x8Ref0 = 5,
  MbIntraNxN = 6,   // intra 4x4, or intra 8x8 with the transform size flag
  MbIntra16x16 = 7, // 7..30: value - 7 is the I-slice mb_type - 1
  MbIntra16x16Last = 30,
  MbIntraPcm = 31,
  MbIntraBase = 36,
};

// Sub-macroblock (8x8 partition) modes.
enum BlkMode : uint8_t { BlkDirect = 0, Blk8x8 = 8, Blk8x4 = 9, Blk4x8 = 10, Blk4x4 = 11 };

// Prediction usage bits per 8x8 partition (4 bits each).
constexpr uint16_t UsageL0 = 1, UsageL1 = 2, UsageBi = 3;
constexpr uint16_t UsagePSkip = 0x1111, UsageBDirect = 0x3333;

constexpr int IntraPredDc = 2;

inline bool isIntraMode(int32_t mode) { return mode > Mb8x8Ref0; }
inline bool isIntra16x16Mode(int32_t mode) { return mode >= MbIntra16x16 && mode <= MbIntra16x16Last; }

// Scratch used only while motion is mapped from a base layer of another size.
struct MbInterLayerArea {
  uint32_t mv[32];
  int32_t val[5];
};

// Everything known about one macroblock. Records live in an MbRecordStore, which
// points each record at its own coefficient, mvd and motion elements.
struct MbRecord {
  int32_t sliceNum = 0;          // slice running number in the picture; 0 unclaimed, -1 unavailable record
  int32_t mode = MbSkip;         // MbMode
  uint32_t codedBlockBits = 0;   // bits 0..15 luma 4x4 has coefficients; 24..27 luma cbp; 28.. chroma cbp
  uint32_t codedFlags = 0;       // coded_block_flag: 0..15 luma 4x4, 16..23 chroma AC, 24/25 chroma DC
  uint16_t usage = 0;            // prediction direction, 4 bits per 8x8 partition
  uint8_t qp = 0;                // luma QP
  uint8_t chromaIntraMode = 0;   // intra_chroma_pred_mode
  uint8_t blockModes[4] = {Blk8x8, Blk8x8, Blk8x8, Blk8x8};
  int8_t intraModes[16] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};  // 4x4 or 8x8 modes, raster
  int16_t residualPrediction = 0;  // bit per 4x4 block; -1 when implied for the whole macroblock
  uint16_t baseCbp = 0;            // coded block pattern taken from the base layer
  uint16_t effectiveCbp = 0;       // 4 luma bits | 16 if chroma cbp nonzero (inter, after parsing)
  bool transform8x8 = false;       // transform_size_8x8_flag
  bool skipFlag = true;            // mb_skip_flag; true so the unavailable record reads as skipped
  bool fieldMb = false;            // decoded as part of a field picture
  bool baseModeFlag = false;
  bool baseRefinementFlag = false;
  bool baseDataPresent = false;
  uint8_t motionPredBits[2] = {0, 0};  // per list, bit k: 8x8 partition k predicts from the base vector

  MbCoeffs* coeffs = nullptr;
  MbMvd* mvd[2] = {nullptr, nullptr};
  MbMotion* motion[2] = {nullptr, nullptr};
  MbInterLayerArea* interLayer = nullptr;  // scratch shared by the records of a store
  uint32_t coeffsTenure = 0;  // scratch tenure in which the store last claimed the record

  MbRecord() = default;
  MbRecord(const MbRecord&) = delete;
  MbRecord& operator=(const MbRecord&) = delete;

  bool isIntra() const { return isIntraMode(mode); }
  uint32_t lumaCbp() const { return (codedBlockBits >> 24) & 15; }
  uint32_t chromaCbp() const { return codedBlockBits >> 28; }
  void setCbp(uint32_t luma, uint32_t chroma) {
    codedBlockBits = (codedBlockBits & 0xFFFFFF) | (luma << 24) | (chroma << 28);
  }
  bool blockHasCoeffs(int blk4) const { return (codedBlockBits >> blk4) & 1; }
  int8_t refIdx(int list, int blk4) const { return motion[list]->refIdxOf(blk4); }
  uint32_t mv(int list, int blk4) const { return motion[list]->mv[blk4]; }

  // Fresh state for a macroblock claimed by a slice: mode 0, no coefficients,
  // block modes 8, intra modes DC, flags false, zero mvds, both lists unused.
  // Only the coefficient blocks the previous macroblock marked (counts, coded flags, cbp) are
  // zeroed, so whoever writes coefficients marks the block.
  void clearForNewMb(uint8_t newQp, int32_t newSliceNum, bool field) { clearForNewMb(newQp, newSliceNum, field, true); }
  // The same; coeffsDirty false: the coefficient values are known to be zero and are left
  // untouched (only the counts are zeroed).
  void clearForNewMb(uint8_t newQp, int32_t newSliceNum, bool field, bool coeffsDirty);
  // Zeroes the coefficient blocks the markers name (as a claim does) and the counts.
  void clearCoefficients();
  // Once nothing reads the coefficients any more (the macroblock is reconstructed and no other
  // layer uses them): their values are zeroed while still in the cache, and the record no longer
  // counts as having written the scratch (coeffsTenure 0), so neither the release of the scratch
  // nor the next claim goes through them again. The counts stay for the neighbours' contexts.
  void retireCoefficients();
  // The same when whoever read the coefficients already zeroed every value the markers name.
  void retireZeroedCoefficients() { coeffsTenure = 0; }
  // Computes effectiveCbp from the parsed cbp, the residual prediction bit and baseCbp (inline:
  // it runs after every parsed macroblock).
  void updateEffectiveCbp() {
    if (isIntra()) {
      effectiveCbp = 0;
      return;
    }
    uint16_t cbp = static_cast<uint16_t>(lumaCbp() | (chromaCbp() ? 16 : 0));
    if (residualPrediction & 1) cbp |= baseCbp;
    effectiveCbp = cbp;
  }
};

}  // namespace h264
