/*
 * Turns the parsed macroblocks of a slice into samples by passing each one's context to the
 * macroblock reconstructor. Targets for base slices are set first and stay outside the per-slice
 * calls, while an enhancement slice gets its pictures as arguments. A base slice is handled either
 * whole, after parsing, or one macroblock at a time right behind the parser. The whole-slice loops
 * run from first_mb_in_slice to last_mb_address, so they rely on the parser having recorded that
 * range in the header.
 */
#include "reconstruction/SliceReconstructor.h"

#include <new>

#include "reconstruction/ControlMngIf.h"
#include "picture/MbRecord.h"
#include "picture/MbRecordStore.h"
#include "reconstruction/MbReconstructor.h"
#include "syntax/SliceHdr.h"

namespace h264 {

Result SliceReconstructor::create(std::unique_ptr<SliceReconstructor>& out) {
  out.reset(new (std::nothrow) SliceReconstructor);
  return out ? ErrOk : ErrFailed;
}

Result SliceReconstructor::init(MbReconstructor* mbReconstructor, ControlMngIf* controlManager,
                                InverseTransform* transform) {
  RV_CHECK_COND(!m_bReady && mbReconstructor && controlManager && transform, ErrFailed);
  m_pcMbReconstructor = mbReconstructor;
  m_pcControlManager = controlManager;
  m_pcTransform = transform;
  m_bReady = true;
  return ErrOk;
}

Result SliceReconstructor::uninit() {
  RV_CHECK_COND(m_bReady, ErrFailed);
  m_pcMbReconstructor = nullptr;
  m_pcControlManager = nullptr;
  m_pcTransform = nullptr;
  m_bReady = false;
  return ErrOk;
}

Result SliceReconstructor::setBaseTargets(BytePictureBuffer& picture) {
  RV_CHECK_COND(m_bReady, ErrFailed);
  // The pictures go down as pointers, so they have to outlive the reconstruction calls that use
  // them. Null stands for the two 16-bit pictures that are not kept.
  m_pcMbReconstructor->setBaseTargets(&picture, nullptr, nullptr);
  return ErrOk;
}

Result SliceReconstructor::setBaseTargets(BytePictureBuffer& picture, PictureBuffer& residualOrTexture,
                                          PictureBuffer& prediction) {
  RV_CHECK_COND(m_bReady, ErrFailed);
  m_pcMbReconstructor->setBaseTargets(&picture, &residualOrTexture, &prediction);
  return ErrOk;
}

Result SliceReconstructor::setBaseResidualTarget(BytePictureBuffer& picture, PictureBuffer& residual) {
  RV_CHECK_COND(m_bReady, ErrFailed);
  m_pcMbReconstructor->setBaseResidualTarget(&picture, &residual);
  return ErrOk;
}

Result SliceReconstructor::reconstructBaseSlice(SliceHdr& sh, bool predict) {
  RV_CHECK_COND(m_bReady, ErrFailed);
  // last_mb_address is inclusive: 0 to 98 reconstructs 99 macroblocks.
  for (uint32_t a = sh.first_mb_in_slice; a <= sh.last_mb_address; a++) {
    MbRecord* rec = nullptr;
    // Comes before currentContext, which has to describe macroblock a when the reconstructor
    // receives it.
    RV_CHECK(m_pcControlManager->initMbDecode(rec, a));
    RV_CHECK(m_pcMbReconstructor->reconstructBaseMb(*m_pcControlManager->currentContext(), predict));
  }
  return ErrOk;
}

Result SliceReconstructor::reconstructParsedMb(uint32_t a, bool predict) {
  RV_CHECK_COND(m_bReady, ErrFailed);
  MbContext* ctx = m_pcControlManager->currentContext();
  // Catches a call out of step with the parser: the current context must hold a record and carry
  // the address asked for.
  RV_CHECK_COND(ctx && ctx->cur && ctx->mbAddr == static_cast<int32_t>(a), ErrFailed);
  // The parser positioned the layout at this macroblock, and the compensator sets its own
  // vector clipping box: nothing to prepare.
  // Nothing reads a plain macroblock's coefficients after it is reconstructed: retired.
  return m_pcMbReconstructor->reconstructBaseMb(*ctx, predict, true);
}

Result SliceReconstructor::reconstructEnhancementSlice(SliceHdr& sh, MbRecordStore& layerStore,
                                                       const MbRecordStore* baseStore, PictureBuffer& target,
                                                       PictureBuffer* residual, PictureBuffer* prediction,
                                                       const PictureBuffer* baseTexture,
                                                       const PictureBuffer* baseResidual, const MvRefList& list0,
                                                       const MvRefList& list1, bool predict, uint32_t widthInMbs) {
  RV_CHECK_COND(m_bReady && widthInMbs > 0 && widthInMbs == layerStore.width(), ErrFailed);
  // Checking the last address is enough, as the loop does not go beyond it. A first address above
  // the last leaves nothing to do and returns ErrOk.
  RV_CHECK_COND(sh.last_mb_address < layerStore.frameSize(), ErrFailed);
  // The parser opened the slice with MbAccessParse; here the access argument is 0, and the records
  // it filled are taken up again by position.
  RV_CHECK(layerStore.initSlice(sliceSetupOf(sh), 0));
  for (uint32_t a = sh.first_mb_in_slice; a <= sh.last_mb_address; a++) {
    const int32_t row = static_cast<int32_t>(a / widthInMbs), col = static_cast<int32_t>(a % widthInMbs);
    MbContext* ctx = nullptr;
    RV_CHECK(layerStore.getMbContext(row, col, ctx));
    RV_CHECK(m_pcControlManager->positionMb(0, a));
    // Without a base store every macroblock gets a null base record.
    const MbRecord* base = baseStore ? baseStore->record(row, col) : nullptr;
    // residual, prediction and the two base pictures may be null and are passed on as they are;
    // the lists are references, so their addresses are valid.
    RV_CHECK(m_pcMbReconstructor->reconstructEnhancementMb(*ctx, base, target, residual, prediction, baseTexture,
                                                           baseResidual, &list0, &list1, predict));
  }
  return ErrOk;
}

}  // namespace h264
