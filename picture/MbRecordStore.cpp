/*
 * Keeps the macroblock records of one frame or field pair and hands out each macroblock together
 * with its slice-aware neighbours. init sizes the arrays and links every record to its motion, mvd
 * and coefficient elements; startPicture then frees the picture's records, initSlice sets the
 * state of a slice, and getMbContext claims or revisits one macroblock at a time. Coefficients and
 * mvds sit in a scratch that several stores may share but only one owns at a time: taking it makes
 * the previous owner zero what it wrote. One extra record past the end of the frame stands for
 * every unavailable neighbour.
 */
#include "picture/MbRecordStore.h"

#include "syntax/SliceHdr.h"

#include <cstring>
#include <new>
#include <utility>

namespace h264 {

namespace {
// Far above any level's frame size; keeps every index product inside 32 bits.
constexpr uint32_t MaxFrameSizeMbs = 1u << 18;
}  // namespace

MbRecordStore::MbRecordStore() = default;
// A shared scratch can outlive this store, so its coefficients must be zeroed and its owner
// pointer dropped before the records go.
MbRecordStore::~MbRecordStore() { xReleaseScratch(); }

Result MbRecordStore::create(MbRecordStore*& store) {
  store = new (std::nothrow) MbRecordStore();
  return store ? ErrOk : ErrFailed;
}

// Deletes the object itself, so the store must come from create and the pointer is dead
// afterwards.
Result MbRecordStore::destroy() {
  delete this;
  return ErrOk;
}

// Arrays are rebuilt only when the frame size or the scratch changes; otherwise the old ones are
// kept and just cleared. Every failure leaves the store uninitialised. The geometry starts as a
// frame picture until startPicture or initSlice changes it.
Result MbRecordStore::init(uint32_t widthMbs, uint32_t frameHeightMbs, const std::shared_ptr<MbScratch>& shared) {
  // Each factor may reach 2^18, so the product is formed in 64 bits; in 32 bits it could wrap and
  // pass the limit.
  if (widthMbs == 0 || frameHeightMbs == 0 || widthMbs > MaxFrameSizeMbs || frameHeightMbs > MaxFrameSizeMbs ||
      static_cast<uint64_t>(widthMbs) * frameHeightMbs > MaxFrameSizeMbs) {
    uninit();
    return ErrFailed;
  }
  const uint32_t size = widthMbs * frameHeightMbs;
  // A scratch already sized for another frame cannot be resized here: the records of other stores
  // point into its arrays.
  if (shared && !shared->coeffs.empty() && shared->coeffs.size() != size) {
    uninit();
    return ErrFailed;
  }
  // A private scratch stays as long as it has the size and nobody else holds it.
  const bool keepScratch = m_pcScratch && m_pcScratch->coeffs.size() == size &&
                           (shared ? m_pcScratch == shared : m_pcScratch.use_count() == 1);
  if (size != m_uiFrameSize || !keepScratch) {
    uninit();
    try {
      // The additional record at index size is the shared unavailable one.
      m_records.reset(new MbRecord[size + 1]);
      m_pcScratch = shared ? shared : std::make_shared<MbScratch>();
      // The first store to use a shared scratch sizes it; later ones find it filled and only link
      // to it.
      if (m_pcScratch->coeffs.empty()) {
        m_pcScratch->coeffs.resize(size);
        m_pcScratch->mvd.resize(2 * size);
      }
      m_motion.resize(2 * (size + 1));
      m_interLayer.resize(1);
      m_decoded.assign(size, 0);
      // Entry 0 belongs to unclaimed records, and slices use 1 up to the frame size, enough for
      // one slice per macroblock.
      m_sliceParams.assign(size + 1, SliceDeblockParams());
    } catch (const std::bad_alloc&) {
      uninit();
      return ErrFailed;
    }
    m_uiFrameSize = size;
    m_bSharedScratch = shared != nullptr;
    xLinkRecords();
  }
  // Taken before xClearAll, so that a previous owner zeroes its leftovers while its own records
  // still describe them.
  xTakeScratch();
  m_uiWidth = widthMbs;
  m_uiFrameHeight = frameHeightMbs;
  m_uiHeight = frameHeightMbs;
  m_uiRowStride = widthMbs;
  m_uiRowOffset = 0;
  m_iPicStructure = PicFrame;
  m_bFieldPicture = false;
  xClearAll();
  return ErrOk;
}

// The scratch is released first, because zeroing it reads the markers in the records that are
// freed next.
Result MbRecordStore::uninit() {
  xReleaseScratch();
  m_pcScratch.reset();
  m_records.reset();
  m_motion = {};
  m_interLayer = {};
  m_decoded = {};
  m_sliceParams = {};
  m_uiFrameSize = m_uiWidth = m_uiHeight = m_uiFrameHeight = m_uiRowStride = m_uiRowOffset = 0;
  clear();
  return ErrOk;
}

// Record i owns motion and mvd elements 2i and 2i + 1, one per list; xPrefetchRecord relies on
// this layout. The unavailable record gets members of the store instead of scratch elements, so
// its counts and mvds stay put when the scratch changes hands.
void MbRecordStore::xLinkRecords() {
  MbScratch& s = *m_pcScratch;
  for (uint32_t i = 0; i <= m_uiFrameSize; ++i) {
    MbRecord& r = m_records[i];
    const bool last = i == m_uiFrameSize;
    r.coeffs = last ? &m_cUnavailableCoeffs : &s.coeffs[i];
    r.mvd[0] = last ? &m_acUnavailableMvd[0] : &s.mvd[2 * i];
    r.mvd[1] = last ? &m_acUnavailableMvd[1] : &s.mvd[2 * i + 1];
    r.motion[0] = &m_motion[2 * i];
    r.motion[1] = &m_motion[2 * i + 1];
    r.interLayer = &m_interLayer[0];
  }
}

// Does nothing when this store is already the owner, so it can be called at every picture and
// slice.
void MbRecordStore::xTakeScratch() {
  MbScratch& s = *m_pcScratch;
  if (s.owner == this) return;
  if (s.owner) s.owner->xReleaseScratch();
  s.owner = this;
}

// A store that is not the owner must not touch the scratch, whose contents then belong to another.
// Raising the tenure at the end makes the coeffsTenure of all earlier claims stale, so later
// claims take the values as zero already.
void MbRecordStore::xReleaseScratch() {
  if (!m_pcScratch || m_pcScratch->owner != this) return;
  MbScratch& s = *m_pcScratch;
  // Records claimed in this tenure describe what was written; all others left it zero.
  for (uint32_t i = 0; i < m_uiFrameSize; ++i)
    if (!m_bSharedScratch || m_records[i].coeffsTenure == s.tenure) m_records[i].clearCoefficients();
  s.owner = nullptr;
  // A record keeping an old tenure value that comes round again only clears zeros.
  if (++s.tenure == 0) s.tenure = 1;
}

void MbRecordStore::xClearAll() {
  const uint32_t tenure = m_pcScratch->tenure;
  for (uint32_t i = 0; i < m_uiFrameSize; ++i) {
    MbRecord& r = m_records[i];
    // Coefficient values are zeroed only where this record can have written them; in a shared
    // scratch that means a claim in the current tenure.
    r.clearForNewMb(0, 0, false, !m_bSharedScratch || r.coeffsTenure == tenure);
    // clearForNewMb sets the flag to false, but an unclaimed record has to read as skipped.
    r.skipFlag = true;
  }
  // The shared unavailable record: another slice, QP 0, skipped, no coefficients,
  // and motion with reference index "not available" and zero vectors in both lists.
  MbRecord& u = m_records[m_uiFrameSize];
  u.clearForNewMb(0, -1, false);
  u.skipFlag = true;
  u.motion[0]->reset(RefNotAvailable);
  u.motion[1]->reset(RefNotAvailable);
  std::memset(m_decoded.data(), 0, m_decoded.size());
  for (SliceDeblockParams& p : m_sliceParams) p = SliceDeblockParams();
  m_uiSliceCounter = 0;
  m_uiDecodedCounter = 0;
  clear();
}

void MbRecordStore::clear() {
  m_uiSliceCounter = 0;
  m_uiDecodedCounter = 0;
  m_pcColStore = nullptr;
  m_iColParity = 0;
}

// Resets only the rows of the given picture, so the second field of a frame leaves the records of
// the first intact. Fields interleave by row: with width 10, a bottom field has stride 20 and
// offset 10, so its row 3 starts at record 70, which is frame row 7.
Result MbRecordStore::startPicture(int32_t picStructure) {
  RV_CHECK_COND(isInitialised(), ErrFailed);
  RV_CHECK_COND(picStructure >= PicTopField && picStructure <= PicFrame, ErrFailed);
  m_iPicStructure = picStructure;
  m_bFieldPicture = picStructure != PicFrame;
  m_uiRowStride = m_bFieldPicture ? 2 * m_uiWidth : m_uiWidth;
  m_uiRowOffset = picStructure == PicBottomField ? m_uiWidth : 0;
  m_uiHeight = m_bFieldPicture ? m_uiFrameHeight / 2 : m_uiFrameHeight;
  xTakeScratch();
  for (uint32_t y = 0; y < m_uiHeight; ++y) {
    const uint32_t base = y * m_uiRowStride + m_uiRowOffset;
    for (uint32_t x = 0; x < m_uiWidth; ++x) {
      // Slice number 0 is what lets getMbContext claim the record. The other members stay, since
      // the claim needs the old markers to find the coefficients to zero.
      m_records[base + x].sliceNum = 0;
      m_decoded[base + x] = 0;
    }
  }
  clear();
  return ErrOk;
}

// Sets up the state that getMbContext applies to the macroblocks that follow. Parsing modes open a
// new slice number; other modes go over existing records and leave the counter and the stored
// deblocking parameters alone.
Result MbRecordStore::initSlice(const MbSliceSetup& setup, int32_t accessMode, const MbRecordStore* colStore,
                                int32_t colParity) {
  RV_CHECK_COND(isInitialised(), ErrFailed);
  RV_CHECK_COND(setup.picStructure >= PicTopField && setup.picStructure <= PicFrame, ErrFailed);
  RV_CHECK_COND(setup.sliceQp >= 0 && setup.sliceQp <= 51, ErrFailed);
  xTakeScratch();
  m_iAccessMode = accessMode;
  m_pcColStore = nullptr;
  m_iColParity = 0;
  m_iPicStructure = setup.picStructure;
  m_bFieldPicture = setup.picStructure != PicFrame;
  // Co-located records are looked up by this store's own indices, so a store of another size or
  // width is not used and the co-located entries become the unavailable record.
  if (colStore && colStore->isInitialised() && colStore->frameSize() == m_uiFrameSize &&
      colStore->width() == m_uiWidth) {
    m_pcColStore = colStore;
    m_iColParity = colParity & 1;
  }
  if (accessMode == MbAccessParse || accessMode == MbAccessParseQp) {
    // Slice numbers index m_sliceParams: with 4 macroblocks it has 5 entries, and a fifth slice is
    // refused.
    RV_CHECK_COND(m_uiSliceCounter + 1 < m_sliceParams.size(), ErrFailed);
    ++m_uiSliceCounter;
    m_sliceParams[m_uiSliceCounter] = setup.deblock;
    m_bDirect8x8Inference = setup.direct8x8Inference;
  }
  m_uiRowStride = m_bFieldPicture ? 2 * m_uiWidth : m_uiWidth;
  m_uiRowOffset = setup.picStructure == PicBottomField ? m_uiWidth : 0;
  m_uiHeight = m_bFieldPicture ? m_uiFrameHeight / 2 : m_uiFrameHeight;
  m_ucCurrentQp = static_cast<uint8_t>(setup.sliceQp);
  m_bConstrainedIntraPred = setup.constrainedIntraPred;
  m_pcSliceHdr = setup.sliceHdr;
  return ErrOk;
}

// The addresses come from the index (as xLinkRecords lays them out), not from the record's
// pointers: loading those would wait for the very line the prefetch asks for.
inline void MbRecordStore::xPrefetchRecord(uint32_t idx) const {
  // First and last byte are both requested because a record may span more than one cache line.
  const char* rec = reinterpret_cast<const char*>(&m_records[idx]);
  __builtin_prefetch(rec, 1);
  __builtin_prefetch(rec + sizeof(MbRecord) - 1, 1);
  const char* m = reinterpret_cast<const char*>(&m_motion[2 * idx]);
  __builtin_prefetch(m, 1);
  __builtin_prefetch(m + sizeof(MbMotion) - 1, 1);
  __builtin_prefetch(m + sizeof(MbMotion), 1);
  __builtin_prefetch(m + 2 * sizeof(MbMotion) - 1, 1);
  const MbScratch& s = *m_pcScratch;
  const char* d = reinterpret_cast<const char*>(&s.mvd[2 * idx]);
  __builtin_prefetch(d, 1);
  __builtin_prefetch(d + sizeof(MbMvd), 1);
  // The counts are zeroed at the claim; values are written only where blocks are coded.
  __builtin_prefetch(s.coeffs[idx].lumaCount, 1);
}

// Positions outside the picture and, unless ignoreSlices is set, records of another slice give the
// unavailable record, so the result is not null.
const MbRecord* MbRecordStore::mbAt(int32_t sliceNum, int32_t y, int32_t x, bool ignoreSlices) const {
  if (x < 0 || y < 0 || x >= static_cast<int32_t>(m_uiWidth) || y >= static_cast<int32_t>(m_uiHeight))
    return unavailable();
  const MbRecord* r = &m_records[recordIndex(y, x)];
  return (ignoreSlices || r->sliceNum == sliceNum) ? r : unavailable();
}

// The context returned is a single member of the store, overwritten by the next call. In a parsing
// mode the first visit claims the record; later visits find a nonzero slice number and keep its
// data.
Result MbRecordStore::getMbContext(int32_t row, int32_t col, MbContext*& ctx, int32_t qp) {
  ctx = nullptr;
  RV_CHECK_COND(isInitialised(), ErrFailed);
  RV_CHECK_COND(row >= 0 && col >= 0 && col < static_cast<int32_t>(m_uiWidth) &&
                    row < static_cast<int32_t>(m_uiHeight),
                ErrFailed);
  const uint32_t idx = recordIndex(row, col);
  MbRecord& rec = m_records[idx];
  if ((m_iAccessMode == MbAccessParse || m_iAccessMode == MbAccessParseQp) && rec.sliceNum == 0) {
    uint8_t newQp = m_ucCurrentQp;
    if (m_iAccessMode == MbAccessParseQp && qp >= 0 && qp <= 51) newQp = static_cast<uint8_t>(qp);
    const uint32_t tenure = m_pcScratch->tenure;
    // In a shared scratch only records claimed in this tenure can have left coefficients.
    rec.clearForNewMb(newQp, static_cast<int32_t>(m_uiSliceCounter), m_bFieldPicture,
                      !m_bSharedScratch || rec.coeffsTenure == tenure);
    // Marks the record as a writer of the scratch, so that xReleaseScratch knows to zero it.
    rec.coeffsTenure = tenure;
    ++m_uiDecodedCounter;
    m_decoded[idx] = 1;
    // Claims run in address order: the next record's memory starts coming in now.
    if (idx + 1 < m_uiFrameSize) xPrefetchRecord(idx + 1);
  } else if (idx + 1 < m_uiFrameSize) {
    // So do the later passes over a slice (reconstruction), a whole slice after its parse.
    xPrefetchRecord(idx + 1);
  }
  const bool ignore = m_iAccessMode == MbAccessNoSlices;
  const int32_t sn = rec.sliceNum;
  const MbRecord* const u = unavailable();
  auto pick = [&](const MbRecord* r) -> const MbRecord* { return (ignore || r->sliceNum == sn) ? r : u; };
  const bool hasLeft = col > 0;
  const bool hasRight = col + 1 < static_cast<int32_t>(m_uiWidth);
  MbContext& c = m_context;
  c.cur = &rec;
  c.unavailable = u;
  c.left = hasLeft ? pick(&rec - 1) : u;
  if (row > 0) {
    // The stride is two rows in a field picture, so the record above is of the same parity.
    const MbRecord* a = &rec - m_uiRowStride;
    c.above = pick(a);
    c.aboveLeft = hasLeft ? pick(a - 1) : u;
    c.aboveRight = hasRight ? pick(a + 1) : u;
  } else {
    c.above = c.aboveLeft = c.aboveRight = u;
  }

  c.colocated[0] = c.colocated[1] = u;
  if (m_pcColStore) {
    const uint32_t w = m_uiWidth;
    const MbRecordStore& cs = *m_pcColStore;
    if (!m_bFieldPicture) {
      // Frame over a field pair: field row row / 2 of the chosen field.
      const uint32_t i = cs.fieldPicture() ? (2 * (row >> 1) + m_iColParity) * w + col : row * w + col;
      // With width 10 and parity 1, rows 4 and 5 at column 3 both map to record 53.
      c.colocated[0] = c.colocated[1] = cs.recordAtIndex(i);
    } else if (!cs.fieldPicture()) {
      // Field over a frame: the two frame rows covering this field row.
      c.colocated[0] = cs.recordAtIndex(2 * row * w + col);
      c.colocated[1] = cs.recordAtIndex((2 * row + 1) * w + col);
    } else {
      c.colocated[0] = c.colocated[1] = cs.recordAtIndex((2 * row + m_iColParity) * w + col);
    }
  }
  c.sliceHdr = m_pcSliceHdr;
  // A record no slice has claimed gets entry 0, which holds default parameters because slice
  // numbering starts at 1.
  c.sliceParams = &m_sliceParams[sn > 0 ? sn : 0];
  c.mbX = col;
  c.mbY = row;
  c.mbAddr = row * static_cast<int32_t>(m_uiWidth) + col;
  c.picStructure = m_iPicStructure;
  c.qpNew = m_ucCurrentQp;
  c.constrainedIntraPred = m_bConstrainedIntraPred;
  c.mvCache[0] = c.mvCache[1] = c.mvCache[2] = {0, 0};
  // Has to follow the claim, the neighbour pointers and the constrained intra flag, all of which
  // it reads.
  c.updateAvailMask();
  ctx = &c;
  return ErrOk;
}

// Bit k is set when neighbour k is intra, whatever its slice; an intra macroblock itself gives 0.
// If only the left neighbour is intra, k is 6 and the mask is 64.
uint32_t MbRecordStore::intraNeighbourMask(int32_t row, int32_t col) const {
  if (!isInitialised()) return 0;
  if (row < 0 || col < 0 || col >= static_cast<int32_t>(m_uiWidth) || row >= static_cast<int32_t>(m_uiHeight))
    return 0;
  if (record(row, col)->isIntra()) return 0;
  // Clockwise from above.
  static const int8_t dy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
  static const int8_t dx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  uint32_t mask = 0;
  for (int k = 0; k < 8; ++k) {
    const MbRecord* n = mbAt(0, row + dy[k], col + dx[k], true);
    if (n != unavailable() && n->isIntra()) mask |= 1u << k;
  }
  return mask;
}

Result MbRecordStore::saveQpCbp(MbQpCbpSave& save) const {
  RV_CHECK_COND(isInitialised(), ErrFailed);
  try {
    save.qp.resize(m_uiFrameSize);
    save.cbp.resize(m_uiFrameSize);
    save.transform8x8.resize(m_uiFrameSize);
  } catch (const std::bad_alloc&) {
    return ErrFailed;
  }
  for (uint32_t i = 0; i < m_uiFrameSize; ++i) {
    save.qp[i] = m_records[i].qp;
    save.cbp[i] = m_records[i].codedBlockBits;
    save.transform8x8[i] = m_records[i].transform8x8;
  }
  return ErrOk;
}

// Exchanges the saved values with the current ones, so a second call with the same save undoes the
// first. Sizes must match the frame, as after saveQpCbp on a store of equal size.
Result MbRecordStore::swapQpCbp(MbQpCbpSave& save) {
  RV_CHECK_COND(isInitialised(), ErrFailed);
  RV_CHECK_COND(save.qp.size() == m_uiFrameSize && save.cbp.size() == m_uiFrameSize &&
                    save.transform8x8.size() == m_uiFrameSize,
                ErrFailed);
  for (uint32_t i = 0; i < m_uiFrameSize; ++i) {
    MbRecord& r = m_records[i];
    std::swap(save.qp[i], r.qp);
    std::swap(save.cbp[i], r.codedBlockBits);
    const bool t = save.transform8x8[i] != 0;
    save.transform8x8[i] = r.transform8x8;
    r.transform8x8 = t;
  }
  return ErrOk;
}

// Only the address of the header is kept, and initSlice passes it on to the contexts, so the
// header must outlive their use.
MbSliceSetup sliceSetupOf(const SliceHdr& sh) {
  MbSliceSetup setup;
  setup.sliceHdr = &sh;
  setup.sliceQp = sh.sliceQp();
  setup.picStructure = static_cast<int32_t>(sh.pictureStructure());
  setup.constrainedIntraPred = sh.pps().constrained_intra_pred_flag;
  setup.direct8x8Inference = sh.sps().direct_8x8_inference_flag;
  setup.deblock.disableDeblockingFilterIdc = static_cast<int32_t>(sh.disable_deblocking_filter_idc);
  setup.deblock.alphaOffset = sh.slice_alpha_c0_offset;
  setup.deblock.betaOffset = sh.slice_beta_offset;
  setup.deblock.chromaQpIndexOffset = sh.pps().chroma_qp_index_offset;
  setup.deblock.secondChromaQpIndexOffset = sh.pps().second_chroma_qp_index_offset;
  setup.deblock.sliceType = static_cast<int32_t>(sh.slice_type);
  return setup;
}

}  // namespace h264
