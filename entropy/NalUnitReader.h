#pragma once
#include <cstdint>
#include <memory>

#include "common/Result.h"

namespace h264 {

class BitReader;
struct NalUnitView;

// Splits a NAL unit into its header (one byte, or two or three for the scalable
// types 20 and 21) and its RBSP, removes emulation-prevention bytes in place and
// binds the decoder's BitReader to the payload up to and including the stop bit.
class NalUnitReader {
 public:
  static Result create(std::unique_ptr<NalUnitReader>& reader);

  Result attachBitReader(BitReader* bitReader);

  // The bytes are rewritten in place, so the caller hands in a private copy.
  // topPriority, when given, is set to true for nal_ref_idc 3 (never cleared here).
  Result readNalUnit(const NalUnitView& unit, bool* topPriority = nullptr);
  Result readNalUnit(uint8_t* data, uint32_t size, bool* topPriority = nullptr);

  void reset();
  Result setPriorityMapping(uint32_t simplePriorityId, uint32_t temporalLevel, uint32_t dependencyId,
                            uint32_t qualityLevel);

  Result readAccessUnitDelimiter();
  Result readEndOfSequence() { return ErrOk; }
  Result readEndOfStream() { return ErrOk; }

  const uint8_t* getPayload() const { return m_pucPayload; }
  uint32_t getPayloadSize() const { return m_uiPayloadSize; }
  uint32_t getNalUnitType() const { return m_uiNalUnitType; }
  uint32_t getNalRefIdc() const { return m_uiNalRefIdc; }
  uint32_t getDependencyId() const { return m_uiDependencyId; }
  uint32_t getTemporalLevel() const { return m_uiTemporalLevel; }
  uint32_t getQualityLevel() const { return m_uiQualityLevel; }
  uint32_t getSimplePriorityId() const { return m_uiSimplePriorityId; }
  bool getDiscardableFlag() const { return m_bDiscardableFlag; }
  bool getExtensionFlag() const { return m_bExtensionFlag; }

  // Both operate on a payload in place; exposed for the stream tools and tests.
  // Returns the new size.
  static uint32_t removeEmulationPrevention(uint8_t* payload, uint32_t size);
  // Bit count up to and including the RBSP stop bit; 0 when the payload has none.
  static uint32_t findStopBit(const uint8_t* payload, uint32_t size);

 private:
  struct PriorityEntry {
    uint32_t m_uiTemporalLevel = 0;
    uint32_t m_uiDependencyId = 0;
    uint32_t m_uiQualityLevel = 0;
  };

  BitReader* m_pcBitReader = nullptr;
  const uint8_t* m_pucPayload = nullptr;
  uint32_t m_uiPayloadSize = 0;
  uint32_t m_uiNalUnitType = 0;
  uint32_t m_uiNalRefIdc = 0;
  uint32_t m_uiDependencyId = 0;
  uint32_t m_uiTemporalLevel = 0;
  uint32_t m_uiQualityLevel = 0;
  uint32_t m_uiSimplePriorityId = 0;
  bool m_bDiscardableFlag = false;
  bool m_bExtensionFlag = false;
  PriorityEntry m_acPriorityMapping[64];
};

}  // namespace h264
