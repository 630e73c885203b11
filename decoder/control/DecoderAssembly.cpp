#include "decoder/control/DecoderAssembly.h"

#include <new>

#include "decoder/control/LayeredDecoder.h"
#include "entropy/BitReader.h"
#include "entropy/CavlcSymbolReader.h"
#include "entropy/NalUnitReader.h"

namespace h264 {

DecoderAssembly::DecoderAssembly() = default;
DecoderAssembly::~DecoderAssembly() = default;

Result DecoderAssembly::create(std::unique_ptr<DecoderAssembly>& assembly) {
  assembly.reset(new (std::nothrow) DecoderAssembly);
  RV_CHECK_COND(assembly != nullptr, ErrFailed);
  return assembly->xCreateComponents();
}

Result DecoderAssembly::xCreateComponents() {
  RV_CHECK(BitReader::create(m_pcBitReader));
  RV_CHECK(NalUnitReader::create(m_pcNalUnitReader));
  RV_CHECK(CavlcSymbolReader::create(m_pcCavlcSymbolReader));
  RV_CHECK(LayeredDecoder::create(m_pcLayeredDecoder));
  return ErrOk;
}

Result DecoderAssembly::init() {
  RV_CHECK_COND(m_pcBitReader && m_pcNalUnitReader && m_pcCavlcSymbolReader && m_pcLayeredDecoder, ErrFailed);
  RV_CHECK(m_pcNalUnitReader->attachBitReader(m_pcBitReader.get()));
  RV_CHECK(m_pcCavlcSymbolReader->attach(m_pcBitReader.get()));
  LayerDecoder* const layerDecoders[kMaxLayers] = {};
  RV_CHECK(m_pcLayeredDecoder->init(layerDecoders, nullptr, nullptr, nullptr, nullptr, m_pcNalUnitReader.get(), nullptr,
                                    nullptr, m_pcCavlcSymbolReader.get(), nullptr, nullptr, nullptr));
  return ErrOk;
}

Result DecoderAssembly::uninit() {
  if (m_pcCavlcSymbolReader)
    RV_CHECK(m_pcCavlcSymbolReader->detach());
  if (m_pcLayeredDecoder)
    RV_CHECK(m_pcLayeredDecoder->uninit());
  return ErrOk;
}

Result DecoderAssembly::destroy() {
  m_pcBitReader.reset();
  m_pcCavlcSymbolReader.reset();
  m_pcNalUnitReader.reset();
  m_pcLayeredDecoder.reset();
  return ErrOk;
}

Result DecoderAssembly::scanAccessUnit(const NalUnitView* unit, bool& done) {
  RV_CHECK_COND(m_pcLayeredDecoder != nullptr, ErrFailed);
  return m_pcLayeredDecoder->scanAccessUnit(unit, done);
}

Result DecoderAssembly::inspectNalUnit(const NalUnitView* unit, uint32_t& nalUnitType, uint32_t& widthInMbs,
                                       uint32_t& heightInMbs, uint32_t& frameBufferSize) {
  RV_CHECK_COND(m_pcLayeredDecoder != nullptr, ErrFailed);
  return m_pcLayeredDecoder->inspectNalUnit(unit, nalUnitType, widthInMbs, heightInMbs, frameBufferSize);
}

Result DecoderAssembly::decodeNalUnit(OutputFrame* frame, FrameList& outputList, FrameList& spareList,
                                      FrameList& releaseList) {
  RV_CHECK_COND(m_pcLayeredDecoder != nullptr, ErrFailed);
  return m_pcLayeredDecoder->decodeNalUnit(frame, outputList, spareList, releaseList);
}

}  // namespace h264
