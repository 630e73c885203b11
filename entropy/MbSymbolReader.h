#pragma once
#include <cstdint>

#include "common/Result.h"

namespace h264 {

class MbContext;
class SliceHdr;

// Residual block kinds of readLumaBlock / readChromaBlock (and of the refinement operations).
enum ResidualKind : int32_t {
  ResIntra16x16Dc = 0,
  ResIntra16x16Ac = 1,
  ResLuma4x4 = 2,
  ResChromaDc = 3,
  ResChromaAc = 4,
};

// Bits of MbRecord::codedFlags beyond the 16 luma 4x4 blocks.
constexpr uint32_t CodedFlagChromaAc0 = 16;    // + chroma block 0..7
constexpr uint32_t CodedFlagChromaDc0 = 24;    // + component 0 (Cb) or 1 (Cr)
constexpr uint32_t CodedFlagIntra16x16Dc = 26;

// Macroblock-layer symbol reader, implemented for CAVLC and CABAC slices. The virtual
// operations are declared in slot order; their order is part of the interface.
//
// Conventions shared by both implementations:
// - "partition" arguments are the raster index (0..15) of the first 4x4 block of a partition;
//   "blk8" arguments are 8x8 indices 0..3.
// - Reference indices are stored one-based in the list's MbMotion (ref_idx + 1); a read index
//   not below num_ref_idx_active of its list fails with ErrFailed.
// - mvds and mv refinements are stored packed (mvPack) in every 4x4 block of the list's MbMvd
//   that the partition covers.
// - Coefficients go to MbCoeffs at the raster position given by the zig-zag scan (frame
//   macroblocks) or the field scan (field macroblocks); the nonzero count of every luma and
//   chroma AC 4x4 block is stored beside them.
// - readQpDelta finds the QP prediction in the current record's qp and replaces it with the
//   macroblock QP.
// - Operations that return a value instead of a Result remember a failed read; the parser asks
//   takeDeferredError() once per macroblock.
class MbSymbolReader {
 public:
  virtual ~MbSymbolReader() = default;                                                          // 0

  virtual Result readIntraBaseFlag(MbContext& ctx) = 0;                                         // 1
  virtual bool readSkipFlag(MbContext& ctx) = 0;                                                // 2
  virtual bool readBaseModeFlag(MbContext& ctx) = 0;                                            // 3
  virtual bool readBaseModeRefinementFlag(MbContext& ctx) = 0;                                  // 4
  virtual bool isEndOfSlice() = 0;                                                              // 5
  virtual Result readSubMbTypes(MbContext& ctx) = 0;                                            // 6
  virtual Result readMbType(MbContext& ctx) = 0;                                                // 7
  virtual Result readResidualPredictionFlag(MbContext& ctx) = 0;                                // 8
  virtual Result readMvRefinement8x8(MbContext& ctx, int list, int partition) = 0;              // 9
  virtual Result readMvRefinement8x16(MbContext& ctx, int list, int partition) = 0;             // 10
  virtual Result readMvRefinement16x8(MbContext& ctx, int list, int partition) = 0;             // 11
  virtual Result readMvRefinement16x16(MbContext& ctx, int list) = 0;                           // 12
  // blk8: 8x8 block; subOffset: raster offset (0, 1, 4, 5) of the sub-partition inside it.
  virtual Result readMvd4x4(MbContext& ctx, int list, int blk8, int subOffset) = 0;             // 13
  virtual Result readMvd4x8(MbContext& ctx, int list, int blk8, int subOffset) = 0;             // 14
  virtual Result readMvd8x4(MbContext& ctx, int list, int blk8, int subOffset) = 0;             // 15
  virtual Result readMvd8x8(MbContext& ctx, int list, int partition) = 0;                       // 16
  virtual Result readMvd8x16(MbContext& ctx, int list, int partition) = 0;                      // 17
  virtual Result readMvd16x8(MbContext& ctx, int list, int partition) = 0;                      // 18
  virtual Result readMvd16x16(MbContext& ctx, int list) = 0;                                    // 19
  virtual Result readCodedBlockPattern(MbContext& ctx) = 0;                                     // 20
  virtual Result readRefIdx8x8(MbContext& ctx, int list, int blk8) = 0;                         // 21
  virtual Result readRefIdx8x16(MbContext& ctx, int list, int blk8) = 0;                        // 22
  virtual Result readRefIdx16x8(MbContext& ctx, int list, int blk8) = 0;                        // 23
  virtual Result readRefIdx16x16(MbContext& ctx, int list) = 0;                                 // 24
  virtual Result readMotionPredFlag8x8(MbContext& ctx, int list, int blk8, bool& flag) = 0;     // 25
  virtual Result readMotionPredFlag8x16(MbContext& ctx, int list, int blk8, bool& flag) = 0;    // 26
  virtual Result readMotionPredFlag16x8(MbContext& ctx, int list, int blk8, bool& flag) = 0;    // 27
  virtual Result readMotionPredFlag16x16(MbContext& ctx, int list, bool& flag) = 0;             // 28
  // blk: chroma block 0..7 (Cb 0..3, Cr 4..7; DC blocks are 0 and 4); kind ResChromaDc/Ac.
  virtual Result readChromaBlock(MbContext& ctx, int blk, int kind) = 0;                        // 29
  // blk4: raster 4x4 index (0 for the Intra16x16 DC); codedBits: bits 0..15 per 4x4 block,
  // the block's bit is cleared when it has no coefficient.
  virtual Result readLumaBlock(MbContext& ctx, int blk4, int kind, uint32_t& codedBits) = 0;   // 30
  virtual Result readQpDelta(MbContext& ctx) = 0;                                               // 31
  virtual Result readIntra4x4PredMode(MbContext& ctx, int blk4) = 0;                            // 32
  virtual Result readIntraChromaPredMode(MbContext& ctx) = 0;                                   // 33
  virtual Result readFieldDecodingFlag(MbContext& ctx) = 0;                                     // 34
  virtual Result readPcmSamples(MbContext& ctx) = 0;                                            // 35
  virtual Result startSlice(const SliceHdr& sliceHdr) = 0;                                      // 36
  virtual Result finishProgressiveSlice(const SliceHdr& sliceHdr) = 0;                          // 37
  virtual Result readTransformSize8x8Flag(MbContext& ctx) = 0;                                  // 38
  // blk4: raster index of the 8x8 block's first 4x4 block; blk8: the 8x8 block (0..3).
  virtual Result readLuma8x8Block(MbContext& ctx, int blk4, int blk8) = 0;                      // 39
  virtual Result readIntra8x8PredMode(MbContext& ctx, int blk4, int blk8) = 0;                  // 40

  // Progressive refinement. base: the macroblock being refined (the base quality record).
  virtual Result readRefinementChromaStart(uint32_t& start) = 0;                                // 41
  virtual Result readRefinementQpDelta(MbContext& ctx, MbContext& base) = 0;                    // 42
  virtual Result readRefinementTransformSize8x8Flag(MbContext& ctx, MbContext& base) = 0;       // 43
  virtual Result readRefinementLuma4x4Flag(MbContext& ctx, MbContext& base, int blk4, bool& flag) = 0;  // 44
  virtual Result readRefinementChromaDcFlag(MbContext& ctx, MbContext& base, int comp, bool& flag) = 0; // 45
  virtual Result readRefinementChromaAcFlag(MbContext& ctx, MbContext& base, int blk, bool& flag) = 0;  // 46
  virtual Result readRefinementChromaDcPresent(MbContext& ctx, MbContext& base, bool& flag) = 0;         // 47
  virtual Result readRefinementChromaAcPresent(MbContext& ctx, MbContext& base, bool& flag) = 0;         // 48
  virtual Result readRefinementLuma8x8Flag(MbContext& ctx, MbContext& base, int blk8, int blk4,
                                           bool& flag) = 0;                                     // 49
  virtual Result readRefinementSliceEnd(bool& end) = 0;                                         // 50
  // scanPos: position in the 8x8 scan; started: in/out "a coefficient of the block was coded".
  virtual Result readRefinementLuma8x8Significance(MbContext& ctx, MbContext& base, int blk8,
                                                   int scanPos, bool& started) = 0;            // 51
  virtual Result readRefinementLuma8x8Refinement(MbContext& ctx, MbContext& base, int blk8,
                                                 int scanPos) = 0;                             // 52
  // Significance run from scan position startPos; run: positions consumed.
  virtual Result readRefinementLumaSignificance(MbContext& ctx, MbContext& base, int kind, int blk4,
                                                int startPos, bool& started, uint32_t& run) = 0;  // 53
  // remaining: significant uncoded positions from scanPos on (scanPos included).
  virtual Result readRefinementLumaRefinement(MbContext& ctx, MbContext& base, int kind, int blk4,
                                              int scanPos, uint32_t remaining) = 0;            // 54
  // blk: chroma block 0..7 (for ResChromaDc the component's first block, 0 or 4).
  virtual Result readRefinementChromaSignificance(MbContext& ctx, MbContext& base, int kind, int blk,
                                                  int startPos, bool& started, uint32_t& run) = 0;  // 55
  virtual Result readRefinementChromaRefinement(MbContext& ctx, MbContext& base, int kind, int blk,
                                                int scanPos, uint32_t remaining) = 0;          // 56
  virtual Result startRefinementSlice() = 0;                                                    // 57
  virtual Result readRefinementChromaTables() = 0;                                              // 58
  virtual Result readRefinementCycleTables(uint32_t step, uint32_t count) = 0;                  // 59
  virtual bool isRefinementBlockCoded(MbContext& ctx, MbContext& base, int blk4) = 0;           // 60

  // Not slots of the interface: the residual of a macroblock in one call, as the per-block
  // operations above read it (the CABAC reader overrides them to keep its engine in registers).
  // The luma blocks outside Intra16x16: the 4x4 blocks, or the 8x8 blocks with the transform
  // size flag, of the luma coded block pattern; codedBits: bits 0..15 of the blocks read, each
  // 4x4 block's bit cleared when it has no coefficient (8x8: the coded flags the block left).
  virtual Result readLumaResidual(MbContext& ctx, uint32_t& codedBits);
  // Chroma DC of both components, then with chromaCbp 2 the eight AC blocks.
  virtual Result readChromaResidual(MbContext& ctx, uint32_t chromaCbp);

  // Not a slot of the interface: the first failure of a value-returning operation since the
  // last call (ErrOk when none), cleared by the call.
  Result takeDeferredError() {
    const Result r = m_iDeferredError;
    m_iDeferredError = ErrOk;
    return r;
  }

 protected:
  void xDeferError(Result r) {
    if (m_iDeferredError == ErrOk) m_iDeferredError = r;
  }
  Result m_iDeferredError = ErrOk;
};

}  // namespace h264
