#pragma once
// Description of one macroblock of a scalable (NAL unit type 20/21) slice, what its syntax needs
// to know of the co-located base macroblock, and the shape (mode, partitions, lists) that follows
// from both. Shared by the CAVLC and CABAC enhancement writers and the tests that check them.
#include <array>
#include <cstdint>

#include "CavlcResidualWriter.h"

namespace rvtest {

// Slice types as the decoder counts them after the scalable swap.
constexpr int kEnhP = 0, kEnhB = 1, kEnhI = 2;

// Macroblock modes, numbered as the decoder's records hold them.
constexpr int kModeDirect16x16 = 0, kMode16x16 = 1, kMode16x8 = 2, kMode8x16 = 3, kMode8x8 = 4, kMode8x8Ref0 = 5,
              kModeIntraNxN = 6, kModeIntra16x16 = 7, kModeIntraPcm = 31, kModeIntraBase = 36;
inline bool isIntraModeCode(int mode) { return mode > kMode8x8Ref0; }
inline bool isIntra16x16Code(int mode) { return mode >= kModeIntra16x16 && mode <= 30; }
// Sub-macroblock modes (per 8x8 block).
constexpr int kBlkDirect = 0, kBlk8x8 = 8, kBlk8x4 = 9, kBlk4x8 = 10, kBlk4x4 = 11;

// What the enhancement syntax reads of the co-located base macroblock.
struct BaseMbInfo {
  bool available = false;  // the base layer has a record for this macroblock
  int mode = kMode16x16;
  std::array<uint8_t, 4> usage{};  // per 8x8 block: bit 0 list 0, bit 1 list 1
  std::array<uint8_t, 4> blockModes{{kBlk8x8, kBlk8x8, kBlk8x8, kBlk8x8}};
  std::array<std::array<int, 4>, 2> refIdx{{{{-1, -1, -1, -1}}, {{-1, -1, -1, -1}}}};  // -1: list unused
  int cbp = 0;  // luma | chroma << 4
  // The base data's residual flags (the residual_prediction_flag context): an inter macroblock's
  // luma bits | 16 when its chroma pattern is nonzero, ORed with its own base's when it predicts
  // the residual; 0 for intra macroblocks.
  int effCbp = 0;
  bool intra() const { return isIntraModeCode(mode); }
};

// One enhancement macroblock. Fields the syntax does not carry for it must keep their defaults
// (the writers refuse a description they cannot write exactly).
struct EnhMbDesc {
  bool baseMode = true;  // base_mode_flag; implied (not written) when adaptive_prediction_flag is 0
  // Base-mode refinement flag (base_mode_flag 0, a layer of another resolution, an inter base):
  // the base's partitions and motion, each vector moved by a refinement of -1..1 quarter samples.
  bool refinement = false;
  // Per list and motion partition of the base mode (as motionPred): horizontal, vertical.
  std::array<std::array<std::array<int, 2>, 4>, 2> mvRefinement{};
  int mbType = 0;        // mb_type as coded in the slice type (P 0..3, 5..30; B 0..48; I 0..25)
  std::array<int, 4> subMbType{};  // P_8x8 / B_8x8
  bool intraBase = false;          // intra-base flag of an I_NxN mb_type
  // Per list and motion partition (16x8: top, bottom; 8x16: left, right; 8x8: the four blocks).
  std::array<std::array<bool, 4>, 2> motionPred{};
  std::array<std::array<int, 4>, 2> refIdx{};
  // Per list, partition and sub-partition (in writing order): horizontal, vertical.
  std::array<std::array<std::array<std::array<int, 2>, 4>, 4>, 2> mvd{};
  std::array<int, 16> intraRem{{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}};  // -1: predicted mode
  int chromaPredMode = 0;
  bool residualPred = false;  // written for inter macroblocks when adaptive_prediction_flag
  int cbp = 0;                // luma | chroma << 4; Intra16x16 and I_PCM take theirs from the type
  int qpDelta = 0;            // written when the coded block pattern is nonzero or for Intra16x16
  MbResidual residual;
  std::array<uint8_t, 384> pcm{};
};

struct EnhSliceSetup {
  int sliceType = kEnhP;
  bool hasBaseLayer = true;  // base_id_plus1 != 0
  bool adaptivePrediction = false;
  bool baseConstrainedIntra = false;  // the base layer's PPS constrained_intra_pred_flag
  int spatialType = 0;  // the layer's spatial scalability type (0: the base's resolution)
  std::array<int, 2> numRefIdxActive{{1, 1}};
  int sliceQp = 26;
  int cabacInitIdc = 0;  // CABAC only
};

// What the syntax of one macroblock comes to.
struct MbShape {
  bool baseMode = false;  // base_mode_flag in effect (written or implied)
  bool refinement = false;  // base-mode refinement: the base's shape, numParts its motion partitions
  int mode = kMode16x16;
  int numParts = 0;                 // motion partitions with syntax of their own (0: none)
  std::array<uint8_t, 4> usage{};   // per 8x8 block
  std::array<uint8_t, 4> blockModes{{kBlk8x8, kBlk8x8, kBlk8x8, kBlk8x8}};
  std::array<int, 4> subParts{};    // sub-partitions per 8x8 block (8x8 mode; 0 for direct)
  int cbpLuma = 0, cbpChroma = 0;   // of Intra16x16 types
  bool intra() const { return isIntraModeCode(mode); }
  // List usage of motion partition p, and the 8x8 block whose base usage decides its flag.
  uint8_t partUsage(int p) const;
  int partFirst8x8(int p) const;
};

// base_mode_flag in effect for the macroblock (what the parser decides before any mb_type).
bool enhBaseModeInEffect(const EnhSliceSetup& s, const EnhMbDesc& d, const BaseMbInfo& b);
// Whether the base-mode refinement flag is part of the syntax (base_mode_flag written as 0 over an
// inter base macroblock, in a layer of another resolution).
bool enhRefinementFlagPresent(const EnhSliceSetup& s, const EnhMbDesc& d, const BaseMbInfo& b);
// Whether the intra-base flag is part of the syntax (mb_type I_NxN without base mode).
bool enhIntraBaseFlagPresent(const EnhSliceSetup& s, const BaseMbInfo& b);
// The shape; throws std::logic_error for values outside the slice type.
MbShape enhShape(const EnhSliceSetup& s, const EnhMbDesc& d, const BaseMbInfo& b);

// The record the macroblock leaves (before the mapping for the layer above).
BaseMbInfo enhResultInfo(const EnhSliceSetup& s, const EnhMbDesc& d, const BaseMbInfo& b);
// A record as the same-resolution mapping hands it to the layer above: mode 0 becomes 8x8, its
// partitions and direct ones become 8x8 (4x4 without direct_8x8_inference_flag), and the lists of
// modes 0 and 8x8 follow from the reference indices.
BaseMbInfo mapSameResolution(const BaseMbInfo& rec, bool direct8x8Inference);

}  // namespace rvtest
