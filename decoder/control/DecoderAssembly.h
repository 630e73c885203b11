#pragma once
#include <memory>

#include "app/NalUnitDecoder.h"
#include "common/Result.h"

namespace h264 {

class BitReader;
class NalUnitReader;
class CavlcSymbolReader;
class LayeredDecoder;

// Owns every decoder component, connects them (init), disconnects them (uninit)
// and destroys them; the per-unit calls go to the LayeredDecoder unchanged.
class DecoderAssembly : public NalUnitDecoder {
 public:
  // The assembly is handed out even when a component fails to be created.
  static Result create(std::unique_ptr<DecoderAssembly>& assembly);
  ~DecoderAssembly() override;

  Result init() override;
  Result uninit() override;
  Result destroy() override;

  Result scanAccessUnit(const NalUnitView* unit, bool& done) override;
  Result inspectNalUnit(const NalUnitView* unit, uint32_t& nalUnitType, uint32_t& widthInMbs,
                        uint32_t& heightInMbs, uint32_t& frameBufferSize) override;
  Result decodeNalUnit(OutputFrame* frame, FrameList& outputList, FrameList& spareList,
                       FrameList& releaseList) override;

  LayeredDecoder* getLayeredDecoder() const { return m_pcLayeredDecoder.get(); }

 private:
  DecoderAssembly();
  Result xCreateComponents();

  std::unique_ptr<BitReader> m_pcBitReader;
  std::unique_ptr<NalUnitReader> m_pcNalUnitReader;
  std::unique_ptr<CavlcSymbolReader> m_pcCavlcSymbolReader;
  std::unique_ptr<LayeredDecoder> m_pcLayeredDecoder;
};

}  // namespace h264
