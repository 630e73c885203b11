/*
 * Turns the bits of one attached BitReader into header values, macroblock symbols and the
 * coefficient updates of refinement slices. In a refinement slice, startRefinementSlice clears the
 * adaptive state and loads the luma end table; the chroma and cycle tables must be loaded before
 * the significance symbols that look them up. The 4x4 luma and the chroma coefficients then go
 * through xSignificanceRun, xMagnitudes and xRefinement, while 8x8 luma is decoded on a path of
 * its own. Flag caches and counts in m_cRef carry over from call to call, so the order of calls
 * matters.
 */
#pragma once
#include <cstdint>
#include <memory>

#include "common/Result.h"
#include "entropy/BitReader.h"
#include "entropy/CavlcRefinementCodes.h"
#include "entropy/HeaderSyntaxReader.h"
#include "entropy/MbSymbolReader.h"

namespace h264 {

// The bare name is enough here, because this header only handles pointers to it.
struct MbRecord;

// Variable-length reader of the decoder. It reads the header syntax (parameter
// sets, slice headers, SEI) through HeaderSyntaxReader and, as macroblock symbol
// reader, the CAVLC slice data; both halves share the decoder's one BitReader.
class CavlcSymbolReader : public HeaderSyntaxReader, public MbSymbolReader {
 public:
  // The object comes back through the unique_ptr, so the caller owns it and the Result stays free
  // to report failure.
  static Result create(std::unique_ptr<CavlcSymbolReader>& reader);
  CavlcSymbolReader();
  ~CavlcSymbolReader() override = default;

  Result attach(BitReader* bitReader);
  Result detach();
  BitReader* getBitReader() const { return m_pcBitReader; }

  // HeaderSyntaxReader
  Result readSvlc(int32_t& value, const char* label) override;
  Result readUvlc(uint32_t& value, const char* label) override;
  Result readCode(uint32_t& value, uint32_t bits, const char* label) override;
  Result readFlag(bool& value, const char* label) override;
  Result readTrailingBits() override;
  bool moreRbspData() override;

  // MbSymbolReader
  Result readIntraBaseFlag(MbContext& ctx) override;
  // Returns the flag itself instead of a Result, so the return value alone cannot tell a failed
  // read.
  bool readSkipFlag(MbContext& ctx) override;
  bool readBaseModeFlag(MbContext& ctx) override;
  bool readBaseModeRefinementFlag(MbContext& ctx) override;
  bool isEndOfSlice() override;
  Result readSubMbTypes(MbContext& ctx) override;
  Result readMbType(MbContext& ctx) override;
  Result readResidualPredictionFlag(MbContext& ctx) override;
  Result readMvRefinement8x8(MbContext& ctx, int list, int partition) override;
  Result readMvRefinement8x16(MbContext& ctx, int list, int partition) override;
  Result readMvRefinement16x8(MbContext& ctx, int list, int partition) override;
  Result readMvRefinement16x16(MbContext& ctx, int list) override;
  Result readMvd4x4(MbContext& ctx, int list, int blk8, int subOffset) override;
  Result readMvd4x8(MbContext& ctx, int list, int blk8, int subOffset) override;
  Result readMvd8x4(MbContext& ctx, int list, int blk8, int subOffset) override;
  Result readMvd8x8(MbContext& ctx, int list, int partition) override;
  Result readMvd8x16(MbContext& ctx, int list, int partition) override;
  Result readMvd16x8(MbContext& ctx, int list, int partition) override;
  Result readMvd16x16(MbContext& ctx, int list) override;
  Result readCodedBlockPattern(MbContext& ctx) override;
  Result readRefIdx8x8(MbContext& ctx, int list, int blk8) override;
  Result readRefIdx8x16(MbContext& ctx, int list, int blk8) override;
  Result readRefIdx16x8(MbContext& ctx, int list, int blk8) override;
  Result readRefIdx16x16(MbContext& ctx, int list) override;
  Result readMotionPredFlag8x8(MbContext& ctx, int list, int blk8, bool& flag) override;
  Result readMotionPredFlag8x16(MbContext& ctx, int list, int blk8, bool& flag) override;
  Result readMotionPredFlag16x8(MbContext& ctx, int list, int blk8, bool& flag) override;
  Result readMotionPredFlag16x16(MbContext& ctx, int list, bool& flag) override;
  Result readChromaBlock(MbContext& ctx, int blk, int kind) override;
  Result readLumaBlock(MbContext& ctx, int blk4, int kind, uint32_t& codedBits) override;
  Result readQpDelta(MbContext& ctx) override;
  Result readIntra4x4PredMode(MbContext& ctx, int blk4) override;
  Result readIntraChromaPredMode(MbContext& ctx) override;
  Result readFieldDecodingFlag(MbContext& ctx) override;
  Result readPcmSamples(MbContext& ctx) override;
  Result startSlice(const SliceHdr& sliceHdr) override;
  Result finishProgressiveSlice(const SliceHdr& sliceHdr) override;
  Result readTransformSize8x8Flag(MbContext& ctx) override;
  Result readLuma8x8Block(MbContext& ctx, int blk4, int blk8) override;
  Result readIntra8x8PredMode(MbContext& ctx, int blk4, int blk8) override;
  Result readRefinementChromaStart(uint32_t& start) override;
  // In the refinement calls ctx holds the record and coefficients that receive the update, and
  // base those whose zero or nonzero levels decide whether a position is new or refined.
  Result readRefinementQpDelta(MbContext& ctx, MbContext& base) override;
  Result readRefinementTransformSize8x8Flag(MbContext& ctx, MbContext& base) override;
  Result readRefinementLuma4x4Flag(MbContext& ctx, MbContext& base, int blk4, bool& flag) override;
  Result readRefinementChromaDcFlag(MbContext& ctx, MbContext& base, int comp, bool& flag) override;
  Result readRefinementChromaAcFlag(MbContext& ctx, MbContext& base, int blk, bool& flag) override;
  Result readRefinementChromaDcPresent(MbContext& ctx, MbContext& base, bool& flag) override;
  Result readRefinementChromaAcPresent(MbContext& ctx, MbContext& base, bool& flag) override;
  Result readRefinementLuma8x8Flag(MbContext& ctx, MbContext& base, int blk8, int blk4, bool& flag) override;
  Result readRefinementSliceEnd(bool& end) override;
  // Works on one scan position per call, with scanPos from 0 to 63, and so has no run to report.
  Result readRefinementLuma8x8Significance(MbContext& ctx, MbContext& base, int blk8, int scanPos,
                                           bool& started) override;
  Result readRefinementLuma8x8Refinement(MbContext& ctx, MbContext& base, int blk8, int scanPos) override;
  // On entry, started means that the block may end here without another coefficient. It comes back
  // true with run 0 if the block ended, and false once a coefficient was decoded; run then counts
  // the base-zero positions used up, the new one included.
  Result readRefinementLumaSignificance(MbContext& ctx, MbContext& base, int kind, int blk4, int startPos,
                                        bool& started, uint32_t& run) override;
  // The count in remaining includes the current position. The call with 1 is the one that reads
  // the directions and writes the levels, so it has to come last in the block.
  Result readRefinementLumaRefinement(MbContext& ctx, MbContext& base, int kind, int blk4, int scanPos,
                                      uint32_t remaining) override;
  Result readRefinementChromaSignificance(MbContext& ctx, MbContext& base, int kind, int blk, int startPos,
                                          bool& started, uint32_t& run) override;
  Result readRefinementChromaRefinement(MbContext& ctx, MbContext& base, int kind, int blk, int scanPos,
                                        uint32_t remaining) override;
  // Call it first in each refinement slice: the flag caches are keyed by record address, and a
  // record met again in a later slice would otherwise look already decoded.
  Result startRefinementSlice() override;
  Result readRefinementChromaTables() override;
  Result readRefinementCycleTables(uint32_t step, uint32_t count) override;
  bool isRefinementBlockCoded(MbContext& ctx, MbContext& base, int blk4) override;

 protected:
  // Refinement symbol state, reset by startRefinementSlice.
  struct RefinementState {
    // Symbol value that ends a block, indexed by one past the last new coefficient before the
    // current position, or 0 if there is none.
    int32_t lumaEnd[16] = {};
    // Neither this table nor cycle is cleared by startRefinementSlice; each keeps its contents
    // until its own read method fills it.
    int32_t chromaEnd[16] = {};
    // Code parameter, indexed by one past the last new coefficient and then by the last nonzero
    // base position. A negative entry makes xSignificanceRun fail.
    int32_t cycle[16][16] = {};
    GroupSymbolSource refinementFlags;
    GroupSymbolSource directions;
    // How often flag values 0 and 1 were decoded; their ratio picks plain bits or a group code.
    uint32_t luma4x4Count[2] = {0, 0};
    // The first index is the block's bit in the base luma pattern, the second the flag value, so
    // the two kinds of block adapt separately.
    uint32_t luma8x8Count[2][2] = {{0, 0}, {0, 0}};
    uint32_t luma4x4Cache = 0;  // bit per raster 4x4 block of the 8x8 blocks decoded
    uint32_t luma4x4Valid = 0;  // 8x8 blocks whose four flags are in the cache
    uint32_t luma8x8Cache = 0;  // bit per 8x8 block
    const MbRecord* luma4x4Mb = nullptr;  // base macroblock the caches belong to
    const MbRecord* luma8x8Mb = nullptr;
    uint8_t flags[16] = {};     // refinement flags of the current block by scan position
  };

  // The refinement symbols of one block over scan positions f..e-1; pos[k] locates scan
  // position k in cur and base.
  Result xSignificanceRun(int16_t* cur, const int16_t* base, const uint8_t* pos, int f, int e, int p,
                          const int32_t* endTable, bool& started, uint32_t& run);
  // Packs two numbers in value: how many new levels exceed 1, and the largest magnitude among
  // them. The new levels must already stand in cur as 1 or -1.
  Result xMagnitudes(int16_t* cur, const int16_t* base, const uint8_t* pos, int f, int e, uint32_t value);
  Result xRefinement(int16_t* cur, const int16_t* base, const uint8_t* pos, int size, int q, uint32_t remaining);

  RefinementState m_cRef;

  Result xReadMvdPair(uint32_t& packed);
  Result xReadRefinementPair(uint32_t& packed);
  Result xReadRefIdx(MbContext& ctx, int list, int8_t& stored);
  Result xReadIntraMode(MbContext& ctx, int blk4, int8_t& mode);
  Result xReadFlag(bool& flag);

  // A raw pointer that the defaulted destructor leaves alone, so the BitReader's lifetime is
  // managed elsewhere.
  BitReader* m_pcBitReader = nullptr;
  // Storage positions by scan index, [0] frame and [1] field scan: Intra 16x16 DC (luma[16 * scan])
  // and the four interleaved 4x4 parts of an 8x8 block.
  uint8_t m_aucDcPos[2][16];
  uint8_t m_aucPos8x8[2][4][16];
  bool m_bSkipRunsPresent = false;
  // CAVLC codes skipped macroblocks as a run length instead of one flag each, so a count has to
  // survive between macroblocks.
  uint32_t m_uiSkipRun = 0;
};

}  // namespace h264
