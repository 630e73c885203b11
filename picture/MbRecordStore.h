#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "common/Result.h"
#include "picture/MbContext.h"
#include "picture/MbRecord.h"
#include "picture/PictureLayout.h"

namespace h264 {

// Deblocking parameters of one slice, kept per slice number for the loop filter.
struct SliceDeblockParams {
  int32_t disableDeblockingFilterIdc = 0;
  int32_t alphaOffset = 0;  // slice_alpha_c0_offset_div2 * 2
  int32_t betaOffset = 0;   // slice_beta_offset_div2 * 2
  int32_t chromaQpIndexOffset = 0;
  int32_t secondChromaQpIndexOffset = 0;
  int32_t sliceType = 0;
};

// What the store needs from a slice header; filled by the caller.
struct MbSliceSetup {
  const SliceHdr* sliceHdr = nullptr;  // kept for the context only
  int32_t sliceQp = 26;                // pic_init_qp + slice_qp_delta
  int32_t picStructure = 3;            // 1 top field, 2 bottom field, 3 frame
  bool constrainedIntraPred = false;   // PPS constrained_intra_pred_flag
  bool direct8x8Inference = false;     // SPS direct_8x8_inference_flag
  SliceDeblockParams deblock;
};

// Keeps QP, coded block bits and transform size of every macroblock (refinement decoding).
struct MbQpCbpSave {
  std::vector<uint8_t> qp;
  std::vector<uint32_t> cbp;
  std::vector<uint8_t> transform8x8;
};

class MbRecordStore;

// Coefficients and mvds are needed only while a picture is parsed and reconstructed, so the
// stores of one decoded picture buffer can share one set: the store that starts a picture or
// slice takes it over, and the store giving it up first zeroes what its macroblocks wrote.
struct MbScratch {
  std::vector<MbCoeffs> coeffs;   // one per macroblock of the frame
  std::vector<MbMvd> mvd;         // two per macroblock
  MbRecordStore* owner = nullptr; // the store whose records describe the contents
  uint32_t tenure = 1;            // advanced at every change of owner
};

// Access modes of initSlice.
constexpr int32_t MbAccessParse = 1;
constexpr int32_t MbAccessParseQp = 3;  // parse; a caller QP may replace the slice QP
constexpr int32_t MbAccessNoSlices = 4; // slice boundaries ignored

// The macroblock records of one picture. Field pictures use a frame-sized store
// with the two fields interleaved by macroblock row. The record after the last
// macroblock is the shared unavailable record.
class MbRecordStore {
 public:
  MbRecordStore();
  ~MbRecordStore();
  MbRecordStore(const MbRecordStore&) = delete;
  MbRecordStore& operator=(const MbRecordStore&) = delete;

  static Result create(MbRecordStore*& store);
  Result destroy();

  // Sizes the store for a picture of widthMbs x frameHeightMbs; clears everything.
  // shared: coefficient and mvd storage shared with other stores (empty: sized here; of another
  // size: ErrFailed); null: the store has its own.
  Result init(uint32_t widthMbs, uint32_t frameHeightMbs, const std::shared_ptr<MbScratch>& shared = nullptr);
  Result uninit();
  // Starts a new picture of the given structure: counters reset and the macroblocks
  // of that picture (one field's rows, or all) made unclaimed. The other field's rows keep their data.
  Result startPicture(int32_t picStructure);
  // colStore: records of list-1 picture 0 for direct prediction (null: none).
  // colParity (0 top, 1 bottom): the field of colStore used when either picture is a field
  // (for a frame over a field pair: the field nearer in POC).
  Result initSlice(const MbSliceSetup& setup, int32_t accessMode, const MbRecordStore* colStore = nullptr,
                   int32_t colParity = 0);
  // The record at (x, y) of the current picture if inside and of that slice, else the unavailable record.
  const MbRecord* mbAt(int32_t sliceNum, int32_t y, int32_t x, bool ignoreSlices) const;
  // Claims (in parsing modes) and returns the macroblock at (row, col) with its neighbours.
  Result getMbContext(int32_t row, int32_t col, MbContext*& ctx, int32_t qp = -1);
  // For an inter macroblock the mask of intra neighbours (bit 0 above, clockwise to bit 7 above-left).
  uint32_t intraNeighbourMask(int32_t row, int32_t col) const;
  Result saveQpCbp(MbQpCbpSave& save) const;
  Result swapQpCbp(MbQpCbpSave& save);
  void clear();

  // Record access by position in the current picture (row within the field) or by frame-store index.
  MbRecord* record(int32_t row, int32_t col) { return &m_records[recordIndex(row, col)]; }
  const MbRecord* record(int32_t row, int32_t col) const { return &m_records[recordIndex(row, col)]; }
  MbRecord* recordAtIndex(uint32_t index) { return &m_records[index]; }
  const MbRecord* recordAtIndex(uint32_t index) const { return &m_records[index]; }
  uint32_t recordIndex(int32_t row, int32_t col) const { return row * m_uiRowStride + m_uiRowOffset + col; }
  const MbRecord* unavailable() const { return &m_records[m_uiFrameSize]; }

  bool isInitialised() const { return m_uiFrameSize != 0; }
  uint32_t width() const { return m_uiWidth; }
  uint32_t height() const { return m_uiHeight; }          // of the current picture (field: half)
  uint32_t frameHeight() const { return m_uiFrameHeight; }
  uint32_t frameSize() const { return m_uiFrameSize; }
  uint32_t rowStride() const { return m_uiRowStride; }
  uint32_t rowOffset() const { return m_uiRowOffset; }
  bool fieldPicture() const { return m_bFieldPicture; }
  int32_t picStructure() const { return m_iPicStructure; }
  bool direct8x8Inference() const { return m_bDirect8x8Inference; }
  uint32_t sliceCounter() const { return m_uiSliceCounter; }
  uint32_t decodedCounter() const { return m_uiDecodedCounter; }
  uint8_t currentQp() const { return m_ucCurrentQp; }
  const MbRecordStore* colocatedStore() const { return m_pcColStore; }
  int32_t colocatedParity() const { return m_iColParity; }
  // 1 for each macroblock decoded in the current picture, by frame-store index.
  const uint8_t* decodedFlags() const { return m_decoded.data(); }
  const SliceDeblockParams& sliceParams(uint32_t sliceNum) const { return m_sliceParams[sliceNum]; }
  const MbScratch* scratch() const { return m_pcScratch.get(); }
  // Coefficients and mvds describe this store's records (a shared scratch may have moved on).
  bool ownsScratch() const { return m_pcScratch && m_pcScratch->owner == this; }

  // The base layer's macroblock data mapped onto this store's grid (scalable layers), or none.
  void setBaseData(const MbRecordStore* base) { m_pcBaseData = base; }
  const MbRecordStore* baseData() const { return m_pcBaseData; }

 private:
  void xLinkRecords();
  void xClearAll();
  // Inlined: out of line the compiler takes the prefetches for a call without effect.
  [[gnu::always_inline]] inline void xPrefetchRecord(uint32_t idx) const;
  // Makes this store the owner of the scratch (the previous owner zeroes what it wrote).
  void xTakeScratch();
  // Zeroes the coefficients written in the current tenure and gives the scratch up.
  void xReleaseScratch();

  std::unique_ptr<MbRecord[]> m_records;  // frame size + 1
  std::shared_ptr<MbScratch> m_pcScratch; // coefficients and mvds of the frame's records
  MbCoeffs m_cUnavailableCoeffs{};        // of the unavailable record, never written
  MbMvd m_acUnavailableMvd[2]{};
  std::vector<MbMotion> m_motion;         // 2 per record
  std::vector<MbInterLayerArea> m_interLayer;  // one area: scratch of the macroblock being mapped
  std::vector<uint8_t> m_decoded;
  std::vector<SliceDeblockParams> m_sliceParams;  // frame size + 1
  uint32_t m_uiSliceCounter = 0;
  uint32_t m_uiDecodedCounter = 0;
  const SliceHdr* m_pcSliceHdr = nullptr;
  uint8_t m_ucCurrentQp = 0;
  bool m_bConstrainedIntraPred = false;
  uint32_t m_uiRowStride = 0;
  uint32_t m_uiRowOffset = 0;
  uint32_t m_uiWidth = 0;
  uint32_t m_uiHeight = 0;
  uint32_t m_uiFrameHeight = 0;
  uint32_t m_uiFrameSize = 0;
  int32_t m_iAccessMode = 0;
  int32_t m_iPicStructure = 3;
  const MbRecordStore* m_pcColStore = nullptr;
  int32_t m_iColParity = 0;
  bool m_bFieldPicture = false;
  bool m_bDirect8x8Inference = false;
  bool m_bSharedScratch = false;
  MbContext m_context;
  const MbRecordStore* m_pcBaseData = nullptr;
};

// The store set-up of a slice from its header and parameter sets.
MbSliceSetup sliceSetupOf(const SliceHdr& sh);

}  // namespace h264
