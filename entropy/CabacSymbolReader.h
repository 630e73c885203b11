#pragma once
#include <cstdint>
#include <memory>

#include "common/Result.h"
#include "entropy/CabaDecoder.h"
#include "entropy/CabacContextSets.h"
#include "entropy/MbSymbolReader.h"

namespace h264 {

class BitReader;

// The context rows of one ctxBlockCat for the significance map and the levels.
struct CabacResidualModels {
  CabacContextModel* sig;
  CabacContextModel* last;
  CabacContextModel* first;
  CabacContextModel* other;
};

// Macroblock symbol reader of CABAC slices: H.264's binarisations and context selection,
// extended by the elements of the scalable extension.
//
// Running out of payload: the engine throws ReadStop. Every operation of this reader catches it
// at its own boundary (xGuard) and returns ErrEndOfBuffer, or, for the operations that return a
// value, records ErrEndOfBuffer as deferred error and returns false (isEndOfSlice: true, so the
// slice loop stops). Only in a progressive-refinement slice is ReadStop passed on, because the
// refinement decoder treats it as the truncation of its slice.
class CabacSymbolReader : public MbSymbolReader {
 public:
  static Result create(std::unique_ptr<CabacSymbolReader>& reader);
  CabacSymbolReader();
  ~CabacSymbolReader() override;

  Result attach(BitReader* bitReader);
  Result detach();

  // MbSymbolReader
  Result readIntraBaseFlag(MbContext& ctx) override;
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
  Result readRefinementQpDelta(MbContext& ctx, MbContext& base) override;
  Result readRefinementTransformSize8x8Flag(MbContext& ctx, MbContext& base) override;
  Result readRefinementLuma4x4Flag(MbContext& ctx, MbContext& base, int blk4, bool& flag) override;
  Result readRefinementChromaDcFlag(MbContext& ctx, MbContext& base, int comp, bool& flag) override;
  Result readRefinementChromaAcFlag(MbContext& ctx, MbContext& base, int blk, bool& flag) override;
  Result readRefinementChromaDcPresent(MbContext& ctx, MbContext& base, bool& flag) override;
  Result readRefinementChromaAcPresent(MbContext& ctx, MbContext& base, bool& flag) override;
  Result readRefinementLuma8x8Flag(MbContext& ctx, MbContext& base, int blk8, int blk4, bool& flag) override;
  Result readRefinementSliceEnd(bool& end) override;
  Result readRefinementLuma8x8Significance(MbContext& ctx, MbContext& base, int blk8, int scanPos,
                                           bool& started) override;
  Result readRefinementLuma8x8Refinement(MbContext& ctx, MbContext& base, int blk8, int scanPos) override;
  Result readRefinementLumaSignificance(MbContext& ctx, MbContext& base, int kind, int blk4, int startPos,
                                        bool& started, uint32_t& run) override;
  Result readRefinementLumaRefinement(MbContext& ctx, MbContext& base, int kind, int blk4, int scanPos,
                                      uint32_t remaining) override;
  Result readRefinementChromaSignificance(MbContext& ctx, MbContext& base, int kind, int blk, int startPos,
                                          bool& started, uint32_t& run) override;
  Result readRefinementChromaRefinement(MbContext& ctx, MbContext& base, int kind, int blk, int scanPos,
                                        uint32_t remaining) override;
  Result startRefinementSlice() override;
  Result readRefinementChromaTables() override;
  Result readRefinementCycleTables(uint32_t step, uint32_t count) override;
  bool isRefinementBlockCoded(MbContext& ctx, MbContext& base, int blk4) override;
  Result readLumaResidual(MbContext& ctx, uint32_t& codedBits) override;
  Result readChromaResidual(MbContext& ctx, uint32_t chromaCbp) override;

 private:
  // Runs f on a local copy of the engine registers, written back once at the end. A ReadStop
  // inside ends the operation with ErrEndOfBuffer (false and a deferred error for the flags);
  // inlined, so the fast path is a straight run of bins.
  template <class F>
  [[gnu::always_inline]] Result xGuard(F&& f) {
    if (!m_pcBitReader) return ErrFailed;
    try {
      CabaDecoder::Local e(m_cDecoder);
      const Result r = f(e);
      e.commit();
      return r;
    } catch (const ReadStop&) {
      xOnStop();
      return ErrEndOfBuffer;
    }
  }
  template <class F>
  [[gnu::always_inline]] bool xGuardFlag(F&& f, bool onStop) {
    if (!m_pcBitReader) {
      xDeferError(ErrFailed);
      return onStop;
    }
    try {
      CabaDecoder::Local e(m_cDecoder);
      const bool flag = f(e);
      e.commit();
      return flag;
    } catch (const ReadStop&) {
      xOnStop();
      xDeferError(ErrEndOfBuffer);
      return onStop;
    }
  }
  // Rethrows in a progressive-refinement slice, whose decoder takes ReadStop as its truncation.
  void xOnStop();
  // As xGuard for operations that drive the engine themselves (no local registers).
  template <class F>
  Result xGuardPlain(F&& f) {
    if (!m_pcBitReader) return ErrFailed;
    try {
      return f();
    } catch (const ReadStop&) {
      xOnStop();
      return ErrEndOfBuffer;
    }
  }

  // One residual block on the caller's engine registers; cat: kCabacCatLumaAc or kCabacCatLuma4x4.
  Result xLuma4x4(CabaDecoder::Local& e, MbContext& ctx, int blk4, uint32_t cat, bool field, uint32_t& codedBits);
  Result xLuma8x8(CabaDecoder::Local& e, MbContext& ctx, int blk8, bool field);
  Result xChromaDc(CabaDecoder::Local& e, MbContext& ctx, int comp, bool field);
  Result xChromaAc(CabaDecoder::Local& e, MbContext& ctx, int blk, bool field);
  Result xDecodeTree(const CabacBinNode* tree, uint32_t row, bool subType, int rootInc, uint32_t& value);
  Result xReadMvd(MbContext& ctx, int list, int blk4, uint32_t& packed);
  template <int W4, int H4>
  Result xReadMvdShape(MbContext& ctx, int list, int blk4);
  Result xReadMvRefinement(MbContext& ctx, int list, int blk4, int w4, int h4);
  Result xReadRefIdx(MbContext& ctx, int list, int blk8, int8_t& stored);
  Result xReadIntraMode(MbContext& ctx, int blk4, int8_t& mode);
  // Progressive refinement: one refinement symbol, the sign and level of a new coefficient, and
  // a significance run over scan positions p..e-1 of a block whose positions start at f (pos
  // locates them in cur and base).
  Result xRefinementSymbol(int16_t& cur, int16_t base);
  Result xNewLevel(CabaDecoder::Local& e, uint32_t cat, int16_t& out);
  Result xSignificanceRun(int16_t* cur, const int16_t* base, const uint8_t* pos, uint32_t cat, int f, int e, int p,
                          bool& started, uint32_t& run);
  // Significance, last and level context rows of a ctxBlockCat, looked up per slice.
  const CabacResidualModels& xResidualModels(uint32_t cat, bool field) const { return m_aResidualModels[field][cat]; }
  // The model rows above and the mb_skip_flag and mvd rows, for the current slice type.
  void xBindModelRows();

  CabaDecoder m_cDecoder;
  CabacContextSets m_cSets;
  CabacResidualModels m_aResidualModels[2][6] = {};  // [field][ctxBlockCat]
  CabacContextModel* m_apcCodedBlockFlag[5] = {};     // coded_block_flag row per ctxBlockCat
  CabacContextModel* m_pcSkipModels = nullptr;        // mb_skip_flag models, ctxIdxInc 0..2
  CabacContextModel* m_apcMvd[2] = {};                // mvd rows: horizontal, vertical
  BitReader* m_pcBitReader = nullptr;
  uint32_t m_uiSliceType = 2;
  uint32_t m_uiNumRefIdxActive[2] = {0, 0};
  bool m_bPrevQpDeltaNonZero = false;
  bool m_bRefinementSlice = false;
  bool m_bCreated = false;
};

}  // namespace h264
