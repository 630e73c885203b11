#pragma once
#include <cstdint>
#include <memory>

#include "common/Result.h"
#include "syntax/SliceHdr.h"

namespace h264 {

class ErrorContext;
class HeaderSyntaxReader;
class ParamSetStore;
class MbSyntaxParser;
class ControlMngIf;
class MbRecordStore;

// Reads slice headers and parses the macroblocks of a slice into the records of its layer.
class SliceParser {
 public:
  static Result create(std::unique_ptr<SliceParser>& out);
  Result init(HeaderSyntaxReader* headerReader, ParamSetStore* paramSetStore, MbSyntaxParser* mbParser,
              ControlMngIf* controlManager);
  Result uninit();
  // Where failures of headers and slice data are described (optional).
  void setErrorContext(ErrorContext* context) { m_pcErrorContext = context; }

  // Creates the header of the slice whose NAL unit header the arguments give; the caller owns it.
  // missingParamSet, when given, tells a failure because the PPS or its SPS is not stored. The
  // look-ahead reads with its own pass, so that fragments it has seen do not count when the
  // same units are read again for decoding.
  Result readSliceHeader(uint32_t nalUnitType, uint32_t nalRefIdc, uint32_t dependencyId, uint32_t temporalLevel,
                         uint32_t qualityLevel, std::unique_ptr<SliceHdr>& sliceHdr,
                         bool* missingParamSet = nullptr, HeaderPass pass = HeaderPass::Decode);
  // Macroblocks of an AVC slice, from first_mb_in_slice to the end of the slice.
  Result parseBaseSlice(SliceHdr& sliceHdr);
  // The same one macroblock at a time: startBaseSlice checks where the slice starts, then
  // parseBaseMb reads the macroblock at mbAddress (first_mb_in_slice, then each next address)
  // and tells whether the slice ends with it.
  Result startBaseSlice(SliceHdr& sliceHdr);
  Result parseBaseMb(SliceHdr& sliceHdr, uint32_t mbAddress, bool& end);
  // Macroblocks of a scalable slice into the layer's store, each with the co-located record of
  // the base layer's data mapped onto the layer (baseStore, or none); the slice must end at the
  // last macroblock of the picture.
  Result parseEnhancementSlice(SliceHdr& sliceHdr, MbRecordStore& layerStore, const MbRecordStore* baseStore,
                               int32_t spatialScalabilityType, uint32_t widthInMbs);

 private:
  SliceParser() = default;

  HeaderSyntaxReader* m_pcHeaderReader = nullptr;
  ParamSetStore* m_pcParamSetStore = nullptr;
  MbSyntaxParser* m_pcMbParser = nullptr;
  ControlMngIf* m_pcControlManager = nullptr;
  ErrorContext* m_pcErrorContext = nullptr;
  bool m_bReady = false;
  RefinementFragmentMemory m_acFragments[2];  // per HeaderPass
};

}  // namespace h264
