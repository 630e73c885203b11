/*
 * Reads slice headers against the stored parameter sets and walks a slice's macroblocks in address
 * order, handing each to the macroblock parser until that reports the end of the slice. init has
 * to succeed before the other steps work. Base slices take their contexts from the control
 * manager, enhancement slices from the layer's own record store. Both paths keep last_mb_address
 * in the slice header at the macroblock being parsed, and reconstruction later loops up to that
 * address.
 */
#include "reconstruction/SliceParser.h"

#include <new>

#include "common/ErrorContext.h"
#include "reconstruction/ControlMngIf.h"
#include "entropy/MbSyntaxParser.h"
#include "picture/MbRecord.h"
#include "picture/MbRecordStore.h"
#include "syntax/ParamSetStore.h"
#include "syntax/SliceHdr.h"

namespace h264 {

Result SliceParser::create(std::unique_ptr<SliceParser>& out) {
  out.reset(new (std::nothrow) SliceParser);
  return out ? ErrOk : ErrFailed;
}

Result SliceParser::init(HeaderSyntaxReader* headerReader, ParamSetStore* paramSetStore, MbSyntaxParser* mbParser,
                         ControlMngIf* controlManager) {
  // A null paramSetStore is accepted here; readSliceHeader then fails, while macroblock parsing
  // does not depend on it.
  RV_CHECK_COND(!m_bReady && headerReader && mbParser && controlManager, ErrFailed);
  m_pcHeaderReader = headerReader;
  m_pcParamSetStore = paramSetStore;
  m_pcMbParser = mbParser;
  m_pcControlManager = controlManager;
  m_bReady = true;
  return ErrOk;
}

Result SliceParser::uninit() {
  RV_CHECK_COND(m_bReady, ErrFailed);
  m_pcHeaderReader = nullptr;
  m_pcParamSetStore = nullptr;
  m_pcMbParser = nullptr;
  m_pcControlManager = nullptr;
  m_bReady = false;
  return ErrOk;
}

Result SliceParser::readSliceHeader(uint32_t nalUnitType, uint32_t nalRefIdc, uint32_t dependencyId,
                                    uint32_t temporalLevel, uint32_t qualityLevel,
                                    std::unique_ptr<SliceHdr>& sliceHdr, bool* missingParamSet, HeaderPass pass) {
  // Released before any check, so a failing call does not leave the caller holding the header of
  // an earlier slice.
  sliceHdr.reset();
  if (missingParamSet)
    *missingParamSet = false;
  RV_CHECK_COND(m_bReady && m_pcParamSetStore, ErrFailed);
  SliceNalValues nal;
  nal.nal_unit_type = nalUnitType;
  nal.nal_ref_idc = nalRefIdc;
  nal.dependency_id = dependencyId;
  nal.temporal_level = temporalLevel;
  nal.quality_level = qualityLevel;
  // pass indexes the two fragment memories, so the HeaderPass values have to stay 0 and 1.
  return readSliceHeaderWithParamSets(*m_pcHeaderReader, *m_pcParamSetStore, nal, sliceHdr, missingParamSet,
                                      m_pcErrorContext, &m_acFragments[static_cast<int>(pass)], pass);
}

Result SliceParser::parseBaseSlice(SliceHdr& sh) {
  RV_CHECK(startBaseSlice(sh));
  // The loop has no bound of its own: parseBaseMb fails once a reaches picSizeInMbs, which stops a
  // slice whose end is not signalled.
  for (uint32_t a = sh.first_mb_in_slice;; a++) {
    bool end = false;
    RV_CHECK(parseBaseMb(sh, a, end));
    if (end)
      return ErrOk;
  }
}

Result SliceParser::startBaseSlice(SliceHdr& sh) {
  RV_CHECK_COND(m_bReady, ErrFailed);
  RV_CHECK_CAUSE(sh.first_mb_in_slice < sh.picSizeInMbs(), ErrFailed, m_pcErrorContext,
                 "first_mb_in_slice %u lies outside the picture", sh.first_mb_in_slice);
  sh.last_mb_address = sh.first_mb_in_slice;
  return ErrOk;
}

Result SliceParser::parseBaseMb(SliceHdr& sh, uint32_t a, bool& end) {
  end = false;
  // A slice that runs past the picture is corrupt.
  RV_CHECK_CAUSE(a < sh.picSizeInMbs(), ErrFailed, m_pcErrorContext,
                 "corrupt slice data: the slice runs past the picture");
  MbRecord* rec = nullptr;
  RV_CHECK(m_pcControlManager->initMbParse(rec, a));
  // Set before the macroblock is parsed, so after a failure the header names the macroblock that
  // failed, not the last good one.
  sh.last_mb_address = a;
  const Result r = m_pcMbParser->parseBaseMb(*m_pcControlManager->currentContext(), end);
  RV_CHECK_CAUSE(r == ErrOk, r, m_pcErrorContext, "corrupt slice data in macroblock %u", a);
  return ErrOk;
}

Result SliceParser::parseEnhancementSlice(SliceHdr& sh, MbRecordStore& layerStore, const MbRecordStore* baseStore,
                                          int32_t spatialScalabilityType, uint32_t widthInMbs) {
  RV_CHECK_COND(m_bReady && widthInMbs > 0 && widthInMbs == layerStore.width(), ErrFailed);
  const uint32_t picMbs = sh.sps().frameSizeInMbs();
  RV_CHECK_COND(sh.first_mb_in_slice < picMbs && picMbs == layerStore.frameSize(), ErrFailed);
  // Equal dimensions let one row and column address the co-located record in both stores.
  RV_CHECK_COND(!baseStore || (baseStore->width() == layerStore.width() && baseStore->frameSize() == picMbs),
                ErrFailed);
  RV_CHECK(layerStore.initSlice(sliceSetupOf(sh), MbAccessParse));
  sh.last_mb_address = sh.first_mb_in_slice;
  uint32_t a = sh.first_mb_in_slice;
  // a also steps past the final macroblock, so it leaves the loop as one more than the last
  // address: in a picture of 99 macroblocks, ending at 98 gives a == 99, the value the check after
  // the loop demands.
  for (bool end = false; !end; a++) {
    // A slice that runs past the picture is corrupt.
    RV_CHECK_COND(a < picMbs, ErrFailed);
    // Raster address to position: with a width of 22, address 45 is row 2, column 1.
    const int32_t row = static_cast<int32_t>(a / widthInMbs), col = static_cast<int32_t>(a % widthInMbs);
    MbContext* ctx = nullptr;
    RV_CHECK(layerStore.getMbContext(row, col, ctx));
    RV_CHECK(m_pcControlManager->positionMb(0, a));
    // Read in place: claiming a record of the mapped store would wipe it.
    const MbRecord* base = baseStore ? baseStore->record(row, col) : nullptr;
    sh.last_mb_address = a;
    RV_CHECK(m_pcMbParser->parseEnhancementMb(*ctx, base, spatialScalabilityType, end));
  }
  // An enhancement slice covers the rest of its picture.
  RV_CHECK_COND(a == picMbs, ErrFailed);
  return ErrOk;
}

}  // namespace h264
