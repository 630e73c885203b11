/*
 * Takes a stream one NAL unit at a time through look-ahead, inspection and decoding.
 * scanAccessUnit records the layers of the first access unit, and xFinishScan turns them into
 * quality limits and a top picture size. inspectNalUnit parses a unit and leaves its type in the
 * NAL unit reader and its slice header in m_pcCurrentSliceHdr; decodeNalUnit works from exactly
 * that state, so a unit must be inspected directly before it is decoded. Decoding first closes
 * pending pictures, then routes the slice to the base path or to a layer decoder. An empty unit
 * marks the end of the stream and makes the next decode call flush.
 */
#include "decoder/control/LayeredDecoder.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>

#include "common/ErrorContext.h"
#include "decoder/control/ControlMngH264AVCDecoder.h"
#include "decoder/layers/LayerDecoder.h"
#include "dsp/LoopFilter.h"
#include "entropy/HeaderSyntaxReader.h"
#include "entropy/NalUnitReader.h"
#include "picture/MotionVectorPredictor.h"
#include "picture/PictureOrderCounter.h"
#include "picture/RefPictureManager.h"
#include "reconstruction/MbReconstructor.h"
#include "reconstruction/SliceParser.h"
#include "reconstruction/SliceReconstructor.h"
#include "syntax/ParamSetStore.h"
#include "syntax/SeiMessage.h"

namespace h264 {

namespace {
// Types 1 and 5 are AVC slices, 20 and 21 scalable ones; decodeNalUnit routes them along the same
// split.
bool isSliceType(uint32_t t) { return t == 1 || t == 5 || t == 20 || t == 21; }
// Reads byte 0 of the unit, so a caller has to rule out an empty unit first, as both callers do.
void noteHeaderFailure(ErrorContext* ctx, const NalUnitView& unit) {
  if ((unit.m_pucData[0] & 0x80) != 0)
    setCause(ctx, "forbidden_zero_bit is set");
  else
    setCause(ctx, "NAL unit is truncated or has no payload");
}
}  // namespace

// The constructor is private, so this is the way to get an instance; a failed allocation gives
// ErrFailed and an empty pointer instead of an exception.
Result LayeredDecoder::create(std::unique_ptr<LayeredDecoder>& decoder) {
  decoder.reset(new (std::nothrow) LayeredDecoder);
  return decoder ? ErrOk : ErrFailed;
}

// Keeps the pointers without taking ownership, so the components must outlive this object or the
// next uninit. Stream state starts afresh, but the end-of-stream flag is cleared by uninit, not
// here.
Result LayeredDecoder::init(LayerDecoder* const layerDecoders[kMaxLayers], SliceParser* sliceParser,
                            SliceReconstructor* sliceReconstructor, ProgressiveRefinementDecoder* refinementDecoder,
                            RefPictureManager* refPictureManager, NalUnitReader* nalUnitReader,
                            ControlMngH264AVCDecoder* controlManager, LoopFilter* loopFilter,
                            HeaderSyntaxReader* headerReader, ParamSetStore* paramSetStore,
                            PictureOrderCounter* basePocCounter, MotionCompensator* motionCompensator) {
  // The layer decoders and the refinement decoder are optional: scalable slices fail without them.
  RV_CHECK_COND(sliceParser && sliceReconstructor && refPictureManager && nalUnitReader && controlManager &&
                    loopFilter && headerReader && paramSetStore && basePocCounter && motionCompensator,
                ErrFailed);
  // A null array is accepted and leaves each layer without a decoder, which is enough for a plain
  // AVC stream.
  for (int i = 0; i < kMaxLayers; i++)
    m_apcLayerDecoder[i] = layerDecoders ? layerDecoders[i] : nullptr;
  m_pcSliceParser = sliceParser;
  m_pcSliceReconstructor = sliceReconstructor;
  m_pcRefinementDecoder = refinementDecoder;
  m_pcRefPictureManager = refPictureManager;
  m_pcNalUnitReader = nalUnitReader;
  m_pcControlManager = controlManager;
  m_pcLoopFilter = loopFilter;
  m_pcHeaderReader = headerReader;
  m_pcParamSetStore = paramSetStore;
  m_pcBasePocCounter = basePocCounter;
  m_pcMotionCompensator = motionCompensator;
  RV_CHECK(m_cBasePath.init(refPictureManager, controlManager, sliceParser, sliceReconstructor, loopFilter,
                            basePocCounter));
  m_cBasePath.setRefinement(refinementDecoder, motionCompensator);

  m_pcBaseRefinementFrame = nullptr;
  m_bScalableStream = false;
  m_bBaseLayerIsAvc = false;
  m_bBaseSliceSeen = false;
  m_pcFirstSps.reset();
  m_pcActiveBaseSps.reset();
  m_iTopLayer = 0;
  m_iCurrentLayer = -1;
  // Set last, so that a base path that fails to initialise does not turn the flag on; scanning,
  // inspecting and decoding all refuse to run without it.
  m_bInitialised = true;
  return ErrOk;
}

// Forgets the components and releases the slice headers and the references to parameter sets. The
// error context is kept, since setErrorContext supplies it separately from init.
Result LayeredDecoder::uninit() {
  for (auto& layer : m_apcLayerDecoder)
    layer = nullptr;
  m_pcSliceParser = nullptr;
  m_pcSliceReconstructor = nullptr;
  m_pcRefinementDecoder = nullptr;
  m_pcRefPictureManager = nullptr;
  m_pcNalUnitReader = nullptr;
  m_pcControlManager = nullptr;
  m_pcLoopFilter = nullptr;
  m_pcHeaderReader = nullptr;
  m_pcParamSetStore = nullptr;
  m_pcBasePocCounter = nullptr;
  m_pcMotionCompensator = nullptr;
  m_pcCurrentSliceHdr.reset();
  m_pcPreviousSliceHdr.reset();
  m_cBasePath.uninit();
  m_pcFirstSps.reset();
  m_pcActiveBaseSps.reset();
  m_bInitialised = false;
  m_bEndOfStream = false;
  return ErrOk;
}

// ---------------------------------------------------------------------------------------------
// Look-ahead

Result LayeredDecoder::scanAccessUnit(const NalUnitView* unit, bool& done) {
  // On success, done tells the caller whether to stop feeding units to the look-ahead. It is
  // cleared first so that a failure never reports a finished scan.
  done = false;
  RV_CHECK_COND(m_bInitialised && unit != nullptr, ErrFailed);
  // The look-ahead runs once; after xFinishScan has succeeded each further call ends here without
  // parsing anything.
  if (m_bAnalysed) {
    done = true;
    return ErrOk;
  }
  // The stream ended within the first access unit, so the limits are worked out from the layers
  // seen so far.
  if (unit->empty()) {
    done = true;
    return xFinishScan();
  }
  const Result read = m_pcNalUnitReader->readNalUnit(*unit, nullptr);
  if (read != ErrOk) {
    noteHeaderFailure(m_pcErrorContext, *unit);
    return read;
  }
  const uint32_t type = m_pcNalUnitReader->getNalUnitType();
  if (!isSliceType(type)) {
    // Before the first counted slice there is no scan to continue, so done is true. While
    // scanning, units without slice data are passed over.
    done = !m_bScanning;
    return ErrOk;
  }
  // The header stays local: the look-ahead must not disturb m_pcCurrentSliceHdr and
  // m_pcPreviousSliceHdr, which belong to inspection and decoding.
  std::unique_ptr<SliceHdr> sh;
  bool missing = false;
  const Result r = m_pcSliceParser->readSliceHeader(
      type, m_pcNalUnitReader->getNalRefIdc(), m_pcNalUnitReader->getDependencyId(),
      m_pcNalUnitReader->getTemporalLevel(), m_pcNalUnitReader->getQualityLevel(), sh, &missing,
      HeaderPass::LookAhead);
  if (r != ErrOk) {
    // A parameter set sent after the first access unit: the next access unit has begun.
    if (missing && m_bScanning) {
      if (m_pcErrorContext)
        m_pcErrorContext->clearCause();
      done = true;
      return xFinishScan();
    }
    // A cut refinement unit is treated like a complete refinement slice that adds no layer: the
    // cause is wiped because nothing has failed, and the scan goes on.
    if (xIsCutRefinement(r, type)) {
      if (m_pcErrorContext)
        m_pcErrorContext->clearCause();
      done = !m_bScanning;
      return ErrOk;
    }
    return r;
  }
  // The real counter stays untouched.
  PictureOrderCounter counter = *m_pcBasePocCounter;
  if (m_pcErrorContext)
    m_pcErrorContext->setLayer(sh->dependency_id);
  // The POC is computed on a copy of the counter because the same slices pass through the real one
  // again when they are decoded.
  RV_CHECK(counter.computePoc(*sh));
  const int32_t poc = sh->poc();
  const int32_t d = static_cast<int32_t>(sh->dependency_id);
  if (m_pcErrorContext)
    m_pcErrorContext->setPoc(poc);
  if (sh->slice_type == kSlicePR) {
    // Refinement of an AVC base layer needs the base's 16-bit pictures from its first picture on.
    if (d == 0 && m_bScanning && m_bAvcBase) m_bScanBaseRefinement = true;
    done = !m_bScanning;
    return ErrOk;
  }
  if (poc == m_iCompletedPoc) {
    done = true;
    std::printf("   >> same frame.\n");
    return ErrOk;
  }
  // The first counted slice fixes the layer and POC that identify the first access unit; both are
  // compared against below.
  if (!m_bScanning) {
    m_iFirstLayer = d;
    m_iFirstPoc = poc;
    m_bAvcBase = type == 1 || type == 5;
  }
  // Each slice with the first POC overwrites the highest layer and its size, so the last one wins.
  // This relies on layers arriving in ascending order: 0, 1, 2 leaves 2.
  if (poc == m_iFirstPoc) {
    m_iHighestLayer = d;
    m_uiTopWidthInMbs = sh->sps().pic_width_in_mbs;
    m_uiTopHeightInMbs = sh->sps().frame_height_in_mbs;
    // Layer 0 has nothing below it, hence -1. For the other layers the last slice seen decides
    // which base layer and quality level xFinishScan counts.
    m_aiScanBaseLayerId[d] = d == 0 ? -1 : sh->base_layer_id;
    m_auiScanBaseQualityLevel[d] = d == 0 ? 0 : sh->base_quality_level;
  }
  m_bScanning = true;
  // The next access unit is recognised by the first layer returning with another POC. With layers
  // 0 and 1 at POC 0, a layer 0 slice at POC 8 ends the scan, while a layer 1 slice at POC 8 would
  // not.
  if (d == m_iFirstLayer && poc != m_iFirstPoc) {
    done = true;
    return xFinishScan();
  }
  return ErrOk;
}

// Example with a scalable base: layer 2 is the top and uses level 1 of layer 1, which uses level 2
// of layer 0. The limits become 2, 1 and 3 for layers 0, 1 and 2, and 0 above. With an AVC base
// the 2 goes to m_iBaseRefinementLimit instead and entry 0 stays 0.
Result LayeredDecoder::xFinishScan() {
  m_iCompletedPoc = m_iFirstPoc;
  m_bScanning = false;
  // A layer decodes the quality levels the layers above use of it (the largest, when several
  // use it); the top layer decodes every level, a layer that no layer uses none.
  for (int32_t i = 0; i < kMaxLayers; i++)
    m_aiQualityLimit[i] = i == m_iHighestLayer ? 3 : 0;
  // Refinements of an AVC base are decoded by the base path rather than a layer decoder, so their
  // limit is kept apart from the array.
  if (m_bAvcBase)
    m_iBaseRefinementLimit = m_iHighestLayer == 0 ? 3 : 0;
  for (int32_t d = 1; d < kMaxLayers; d++) {
    const int32_t b = m_aiScanBaseLayerId[d];
    // Skips layers without a base, links that do not point downwards, and layers above the top
    // one.
    if (b < 0 || b >= d || d > m_iHighestLayer)
      continue;
    // Clamped while still unsigned, so that a huge value cannot turn negative in the cast; a level
    // of 7 becomes 3.
    const int32_t level = static_cast<int32_t>(std::min<uint32_t>(m_auiScanBaseQualityLevel[d], 3));
    if (b == 0 && m_bAvcBase)
      m_iBaseRefinementLimit = std::max(m_iBaseRefinementLimit, level);
    else if (b != m_iHighestLayer)
      m_aiQualityLimit[b] = std::max(m_aiQualityLimit[b], level);
  }
  for (int32_t i = 0; i < kMaxLayers; i++)
    if (m_apcLayerDecoder[i])
      m_apcLayerDecoder[i]->setQualityLimit(m_aiQualityLimit[i]);
  m_cBasePath.setRefinementLimit(m_iBaseRefinementLimit);
  // The extra pictures are requested only if the scan met a base refinement and the limit lets at
  // least one level of it be decoded.
  if (m_bScanBaseRefinement && m_iBaseRefinementLimit > 0)
    RV_CHECK(m_pcRefPictureManager->setInterLayerPictures(true));
  // From here on scanAccessUnit returns at once, setTopLayer does not go below the highest layer
  // found, and inspectNalUnit reports that layer's size for slices.
  m_bAnalysed = true;
  return ErrOk;
}

// ---------------------------------------------------------------------------------------------
// Inspection

bool LayeredDecoder::xIsCutRefinement(Result r, uint32_t nalUnitType) const {
  // Only refinement units carry a quality level above 0; one cut inside its slice header is
  // left out, as a cut inside its slice data keeps what was complete.
  return r == ErrEndOfBuffer && (nalUnitType == 20 || nalUnitType == 21) && m_pcNalUnitReader->getQualityLevel() > 0;
}

// Shifts the current header to previous and parses the new one into its place. If parsing fails
// for a reason other than a cut refinement, the current header stays null and the previous one
// holds the last good header.
Result LayeredDecoder::xReadSliceHeader(bool topPriority) {
  m_pcPreviousSliceHdr = std::move(m_pcCurrentSliceHdr);
  std::unique_ptr<SliceHdr> sh;
  const Result r = m_pcSliceParser->readSliceHeader(
      m_pcNalUnitReader->getNalUnitType(), m_pcNalUnitReader->getNalRefIdc(), m_pcNalUnitReader->getDependencyId(),
      m_pcNalUnitReader->getTemporalLevel(), m_pcNalUnitReader->getQualityLevel(), sh);
  if (xIsCutRefinement(r, m_pcNalUnitReader->getNalUnitType())) {
    // Undoes the shift, so the next slice again finds the header before the cut unit as its
    // previous one. ErrOk is returned, and m_bDroppedUnit tells decodeNalUnit to skip the unit.
    m_pcCurrentSliceHdr = std::move(m_pcPreviousSliceHdr);
    if (m_pcErrorContext)
      m_pcErrorContext->clearCause();
    m_bDroppedUnit = true;
    return ErrOk;
  }
  RV_CHECK(r);
  m_pcCurrentSliceHdr = std::move(sh);
  if (m_pcErrorContext)
    m_pcErrorContext->setLayer(m_pcCurrentSliceHdr->dependency_id);
  RV_CHECK(m_pcControlManager->initLayer(*m_pcCurrentSliceHdr));
  m_pcCurrentSliceHdr->key_picture = topPriority;
  return ErrOk;
}

// Brings the base layer's POC counter, and on a change also the reference pictures, in line with
// the SPS of this slice. A change seen at a non-IDR slice leaves the old SPS active, and the test
// is repeated at the following base slices until an IDR slice arrives.
Result LayeredDecoder::xActivateBaseSps(SliceHdr& sh) {
  const std::shared_ptr<const SeqParamSet>& sps = sh.spsShared();
  // Compares objects, not contents: a different SeqParamSet object with equal fields takes the
  // path of a change.
  if (m_pcActiveBaseSps == sps)
    return ErrOk;
  if (m_pcActiveBaseSps) {
    // Frame stores and output frames keep the first picture size, also when a replaced SPS
    // of the same id announces another one.
    RV_CHECK_CAUSE(sps->pic_width_in_mbs == m_pcActiveBaseSps->pic_width_in_mbs &&
                       sps->frame_height_in_mbs == m_pcActiveBaseSps->frame_height_in_mbs,
                   ErrFailed, m_pcErrorContext, "picture size changes after the first SPS");
    // A sequence parameter set takes effect at an IDR picture only.
    if (!sh.isIdr())
      return ErrOk;
    // Done only when one SPS replaces another; the first activation goes straight to the counter.
    RV_CHECK(m_pcRefPictureManager->initSequence(sh));
  }
  RV_CHECK(m_pcBasePocCounter->init(*sps));
  m_pcActiveBaseSps = sps;
  return ErrOk;
}

// The size outputs are written only for an SPS, or for a slice once the look-ahead has found the
// top layer. For other units the caller's values stay as they were, and an empty unit does not set
// nalUnitType either.
Result LayeredDecoder::inspectNalUnit(const NalUnitView* unit, uint32_t& nalUnitType, uint32_t& widthInMbs,
                                      uint32_t& heightInMbs, uint32_t& frameBufferSize) {
  RV_CHECK_COND(m_bInitialised && unit != nullptr, ErrFailed);
  if (unit->empty()) {
    // Leaves the current header null, so xClosePending gets no next slice and can tell that no
    // more pictures follow.
    m_pcPreviousSliceHdr = std::move(m_pcCurrentSliceHdr);
    m_bEndOfStream = true;
    return ErrOk;
  }
  bool topPriority = false;
  const Result read = m_pcNalUnitReader->readNalUnit(*unit, &topPriority);
  if (read != ErrOk) {
    noteHeaderFailure(m_pcErrorContext, *unit);
    return read;
  }
  nalUnitType = m_pcNalUnitReader->getNalUnitType();
  if (isSliceType(nalUnitType) && m_bAnalysed && m_uiTopWidthInMbs != 0) {
    // The pictures written are the top layer's, whichever SPS came last.
    widthInMbs = m_uiTopWidthInMbs;
    heightInMbs = m_uiTopHeightInMbs;
    // The product is formed in 64 bits so that it cannot wrap before the comparison. A picture of
    // 22 by 18 macroblocks gives 384 * 26 * 26 = 259584.
    const uint64_t size = 384ull * (widthInMbs + 4) * (heightInMbs + 8);
    // The larger of the caller's value and the new one is kept, so the size does not shrink when a
    // smaller picture is announced.
    frameBufferSize = static_cast<uint32_t>(std::max<uint64_t>(frameBufferSize, size));
  }
  switch (nalUnitType) {
    case 1:
    case 5:
      RV_CHECK(xReadSliceHeader(topPriority));
      RV_CHECK(xActivateBaseSps(*m_pcCurrentSliceHdr));
      // Lets decodeNalUnit send refinement slices of layer 0 to the base path, and
      // getBaseLayerData take layer 0 from it.
      m_bBaseSliceSeen = true;
      return ErrOk;
    case 20:
    case 21:
      // Scalable slices leave the base layer's active SPS alone, so xActivateBaseSps is not called
      // for them.
      return xReadSliceHeader(topPriority);
    case 6: {
      // The messages are parsed only to validate them; the list is dropped at the end of this
      // block.
      SeiMessageList messages;
      const Result r = readSeiMessages(m_pcHeaderReader, messages);
      RV_CHECK_CAUSE(r == ErrOk, r, m_pcErrorContext, "invalid SEI message");
      return ErrOk;
    }
    case 7: {
      std::shared_ptr<SeqParamSet> sps(new (std::nothrow) SeqParamSet);
      RV_CHECK_COND(sps != nullptr, ErrFailed);
      RV_CHECK(sps->read(*m_pcHeaderReader, nalUnitType, m_pcErrorContext));
      // The counter needs an SPS before the first base slice activates one, because scanAccessUnit
      // already computes POCs with a copy of it.
      if (!m_pcFirstSps) {
        m_pcFirstSps = sps;
        RV_CHECK(m_pcBasePocCounter->init(*sps));
      }
      // One SPS with this profile marks the stream as scalable until the next init; from then on
      // decodeNalUnit discards base pictures instead of writing them.
      if (sps->profile_idc == 83) {
        m_bScalableStream = true;
        RV_CHECK(m_cBasePath.setScalableStream(true));
      }
      m_cBasePath.noteNewSps();
      RV_CHECK_CAUSE(m_pcParamSetStore->storeSps(sps) == ErrOk, ErrFailed, m_pcErrorContext,
                     "seq_parameter_set_id %u is out of range (0 to 31)", sps->seq_parameter_set_id);
      // Entry i of the SPS becomes mapping i of the NAL unit reader. When the flag is set, the
      // reader's mappings are left as they are.
      if (!sps->nal_unit_extension_flag) {
        for (uint32_t i = 0; i < sps->num_priority_entries; i++) {
          const SeqParamSet::PriorityEntry e = sps->priorityEntry(i);
          RV_CHECK(m_pcNalUnitReader->setPriorityMapping(i, e.temporal_level, e.dependency_id, e.quality_level));
        }
      }
      // Reports the size of this SPS, whichever layer it is for; after the look-ahead, the next
      // slice reports the top layer's size again.
      widthInMbs = sps->pic_width_in_mbs;
      heightInMbs = sps->frame_height_in_mbs;
      const uint64_t size = 384ull * (widthInMbs + 4) * (heightInMbs + 8);
      frameBufferSize = static_cast<uint32_t>(std::max<uint64_t>(frameBufferSize, size));
      return m_pcControlManager->initSequence(*sps, m_iTopLayer);
    }
    case 8: {
      std::shared_ptr<PicParamSet> pps(new (std::nothrow) PicParamSet);
      RV_CHECK_COND(pps != nullptr, ErrFailed);
      RV_CHECK(pps->read(*m_pcHeaderReader, nalUnitType, m_pcErrorContext));
      return m_pcParamSetStore->storePps(pps);
    }
    case 9:
      return m_pcNalUnitReader->readAccessUnitDelimiter();
    // End of sequence and end of stream units are accepted without effect. Flushing is triggered
    // by an empty unit, not by type 11.
    case 10:
    case 11:
      return ErrOk;
    default:
      setCause(m_pcErrorContext, "NAL unit type %u is not supported", nalUnitType);
      return ErrFailed;
  }
}

// ---------------------------------------------------------------------------------------------
// Decoding

Result LayeredDecoder::xClosePending(FrameList& outputList, FrameList& spareList) {
  // Null at the end of the stream; otherwise the slice about to be decoded, from which the layers
  // can tell whether their pending picture goes on.
  SliceHdr* next = m_pcCurrentSliceHdr.get();
  // Only the top layer can get a true flag below, and only if the last slice decoded was its own.
  // In the other case the bound is kMaxLayers, which the loop index never reaches.
  const int32_t bound = (m_iCurrentLayer != -1 && m_iCurrentLayer == m_iTopLayer) ? m_iTopLayer : kMaxLayers;
  for (int32_t i = 0; i < kMaxLayers; i++) {
    LayerDecoder* ld = m_apcLayerDecoder[i];
    if (!ld) continue;
    // Only the top layer's pictures are written.
    FrameList dropped;
    FrameList& target = i == m_iTopLayer ? outputList : dropped;
    RV_CHECK(ld->closePending(next, bound == i, target, spareList));
  }
  if (m_bBaseSliceSeen && m_cBasePath.refinementOpen()) {
    RV_CHECK(m_cBasePath.closePending(next));
    // Counterpart of the hold-back in decodeNalUnit: output withheld while a refinement was open
    // is collected as soon as it is closed.
    if (!m_bScalableStream && !m_cBasePath.refinementOpen()) m_pcRefPictureManager->takeOutputFrames(outputList);
  }
  return ErrOk;
}

// Only the top layer's remaining pictures reach outputList. The layers below are flushed too, so
// that their frames come back on the spare and release lists, but their pictures end in a local
// list that is dropped.
Result LayeredDecoder::xEndOfStream(OutputFrame*& frame, FrameList& outputList, FrameList& spareList,
                                    FrameList& releaseList) {
  FrameList local;
  const int32_t top = m_iTopLayer;
  if (top == 0 && m_bBaseLayerIsAvc) {
    RV_CHECK(m_pcRefPictureManager->flush());
    m_pcRefPictureManager->takeOutputFrames(outputList);
    m_pcRefPictureManager->takeReleasedFrames(releaseList);
  } else {
    for (int32_t i = 0; i < top; i++) {
      if (i == 0 && m_bBaseLayerIsAvc) {
        RV_CHECK(m_pcRefPictureManager->flush());
        m_pcRefPictureManager->takeOutputFrames(local);
        m_pcRefPictureManager->takeReleasedFrames(releaseList);
        continue;
      }
      // Starts at the lowest value for each layer, so nothing carries over from one layer's flush
      // to the next.
      int32_t highest = INT32_MIN;
      if (m_apcLayerDecoder[i]) RV_CHECK(m_apcLayerDecoder[i]->flush(local, spareList, highest));
    }
    int32_t highest = INT32_MIN;
    // The top layer is set from outside through setTopLayer, so its index is checked before use.
    if (top >= 0 && top < kMaxLayers && m_apcLayerDecoder[top])
      RV_CHECK(m_apcLayerDecoder[top]->flush(outputList, spareList, highest));
  }
  // The caller's frame is not needed for flushing and is handed back; clearing the pointer keeps
  // it from being used twice.
  if (frame)
    spareList.push_back(frame);
  frame = nullptr;
  return ErrOk;
}

// After the swap the base header is current again, and the next xReadSliceHeader moves it to
// previous, where decodeBaseSlice expects it. On failure the swap does not happen.
Result LayeredDecoder::xBaseRefinement(OutputFrame*& frame) {
  RV_CHECK(m_cBasePath.decodeBaseRefinement(*m_pcCurrentSliceHdr, frame));
  // The base layer's previous header survives the refinement slice.
  std::swap(m_pcCurrentSliceHdr, m_pcPreviousSliceHdr);
  return ErrOk;
}

Result LayeredDecoder::getBaseLayerData(int32_t requestingLayer, int32_t baseLayer, int32_t poc, BaseLayerData& out) {
  // Cleared before the checks, so a failing call leaves no stale pointers in out.
  out = BaseLayerData();
  RV_CHECK_COND(requestingLayer > 0 && requestingLayer < kMaxLayers && baseLayer >= 0 &&
                    baseLayer < requestingLayer,
                ErrFailed);
  LayerDecoder* requesting = m_apcLayerDecoder[requestingLayer];
  RV_CHECK_COND(requesting != nullptr && requesting->isReady(), ErrFailed);
  const uint32_t w = requesting->widthMbs(), h = requesting->heightMbs();
  LayerDecoder* base = m_apcLayerDecoder[baseLayer];
  // Layer 0 has two possible sources: its layer decoder if that one is ready, otherwise the AVC
  // base path. A higher base layer has only its layer decoder, which must be ready.
  if (baseLayer != 0 || (base && base->isReady())) {
    RV_CHECK_COND(base != nullptr && base->isReady(), ErrFailed);
    // The flag tells the base whether the sizes differ: 11 by 9 macroblocks below 22 by 18 gives
    // true, equal sizes give false.
    return base->provideBaseData(poc, base->widthMbs() != w || base->heightMbs() != h, out);
  }
  RV_CHECK_COND(m_bBaseLayerIsAvc && m_bBaseSliceSeen, ErrFailed);
  return m_cBasePath.getBaseLayerData(poc, w, h, out);
}

// Type and header come from the preceding inspectNalUnit call. Output frames are picture results,
// spare frames are handed back for reuse, and released frames are those the reference picture
// manager gives up.
Result LayeredDecoder::decodeNalUnit(OutputFrame* frame, FrameList& outputList, FrameList& spareList,
                                     FrameList& releaseList) {
  RV_CHECK_COND(m_bInitialised, ErrFailed);
  if (m_bDroppedUnit) {
    // A cut refinement unit: as if it had not been sent.
    m_bDroppedUnit = false;
    if (frame)
      spareList.push_back(frame);
    m_pcNalUnitReader->reset();
    return ErrOk;
  }
  // Must come before decoding and before the end-of-stream flush: the new header decides whether
  // open pictures are finished, and their output has to precede that of the new slice. A dropped
  // unit returns earlier, so it closes nothing.
  RV_CHECK(xClosePending(outputList, spareList));
  if (m_bEndOfStream)
    return xEndOfStream(frame, outputList, spareList, releaseList);
  const uint32_t type = m_pcNalUnitReader->getNalUnitType();
  switch (type) {
    case 1:
    case 5: {
      // The base path handles layer 0 only, and inspection must have left a header.
      RV_CHECK_COND(m_pcCurrentSliceHdr && m_pcCurrentSliceHdr->dependency_id == 0, ErrFailed);
      m_iCurrentLayer = 0;
      const Result r = m_cBasePath.decodeBaseSlice(*m_pcCurrentSliceHdr, m_pcPreviousSliceHdr.get(), frame);
      if (r != ErrOk) {
        // The base path computes the POC first.
        if (m_pcErrorContext)
          m_pcErrorContext->setPoc(m_pcCurrentSliceHdr->poc());
        return r;
      }
      // Base pictures of a scalable stream are not written, but they are still taken from the
      // manager so that they do not pile up there.
      if (m_bScalableStream) {
        FrameList dropped;
        m_pcRefPictureManager->takeOutputFrames(dropped);
      } else if (!m_cBasePath.refinementOpen()) {
        // A written base picture that may still be refined goes out once its refinement is closed.
        m_pcRefPictureManager->takeOutputFrames(outputList);
      }
      m_pcRefPictureManager->takeReleasedFrames(releaseList);
      break;
    }
    case 20:
    case 21: {
      RV_CHECK_COND(m_pcCurrentSliceHdr != nullptr, ErrFailed);
      const int32_t d = static_cast<int32_t>(m_pcCurrentSliceHdr->dependency_id);
      // With an AVC base, refinement slices of layer 0 belong to the base path. Without a base
      // slice seen, layer 0 is itself scalable and its refinements go to its layer decoder.
      if (m_bBaseSliceSeen && d == 0 && m_pcCurrentSliceHdr->slice_type == kSlicePR) {
        RV_CHECK(xBaseRefinement(frame));
        break;
      }
      RV_CHECK_COND(d >= 0 && d < kMaxLayers && m_apcLayerDecoder[d] != nullptr, ErrFailed);
      m_iCurrentLayer = d;
      FrameList dropped;
      // Slices below the top layer are decoded for prediction only, so their output goes to the
      // dropped list.
      const bool isTop = d == m_iTopLayer;
      m_apcLayerDecoder[d]->setErrorContext(m_pcErrorContext);
      RV_CHECK(m_apcLayerDecoder[d]->decodeSlice(m_pcCurrentSliceHdr, frame, isTop ? outputList : dropped, spareList,
                                                 isTop));
      // Returns instead of leaving the switch: the layer decoder received both the frame and the
      // spare list, so the tail that recycles the frame is not run.
      m_pcNalUnitReader->reset();
      return ErrOk;
    }
    // These units were handled completely during inspection; what is left is to recycle the frame
    // and reset the reader.
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
      break;
    default:
      setCause(m_pcErrorContext, "NAL unit type %u is not supported", type);
      return ErrFailed;
  }
  // A frame pointer still set at this point holds no picture to keep, as after a parameter set,
  // and returns to the caller as spare.
  if (frame)
    spareList.push_back(frame);
  m_pcNalUnitReader->reset();
  return ErrOk;
}

}  // namespace h264
