/*
 * Parses the NAL unit header, cleans the payload in place and binds the attached BitReader to it,
 * so syntax parsing can start at the first payload bit. A BitReader has to be attached before the
 * first unit is read. The payload pointer refers to the caller's bytes, which must outlive both
 * its use and that of the BitReader. Header fields keep their values until the next unit or reset.
 */
#include "entropy/NalUnitReader.h"

#include <cstring>
#include <new>

#include "entropy/NalUnitBuffer.h"
#include "entropy/BitReader.h"

namespace h264 {

Result NalUnitReader::create(std::unique_ptr<NalUnitReader>& reader) {
  reader.reset(new (std::nothrow) NalUnitReader);
  return reader ? ErrOk : ErrFailed;
}

Result NalUnitReader::attachBitReader(BitReader* bitReader) {
  RV_CHECK_COND(bitReader != nullptr, ErrFailed);
  m_pcBitReader = bitReader;
  return ErrOk;
}

Result NalUnitReader::readNalUnit(const NalUnitView& unit, bool* topPriority) {
  return readNalUnit(unit.m_pucData, unit.m_uiSize, topPriority);
}

Result NalUnitReader::readNalUnit(uint8_t* data, uint32_t size, bool* topPriority) {
  RV_CHECK_COND(data != nullptr && size != 0, ErrFailed);
  RV_CHECK_COND(m_pcBitReader != nullptr, ErrFailed);
  const uint8_t b0 = data[0];
  // The top bit is the forbidden_zero_bit of H.264, which must be 0.
  RV_CHECK_COND((b0 & 0x80) == 0, ErrFailed);

  m_uiNalRefIdc = b0 >> 5;
  if (m_uiNalRefIdc == 3 && topPriority)
    *topPriority = true;
  m_uiNalUnitType = b0 & 0x1F;
  m_bDiscardableFlag = false;

  uint32_t headerLength = 1;
  if (m_uiNalUnitType == 20 || m_uiNalUnitType == 21) {
    RV_CHECK_COND(size >= 2, ErrFailed);
    const uint8_t b1 = data[1];
    // Six bits remain, so the id is 0..63 and fits the 64-entry mapping table used below.
    m_uiSimplePriorityId = b1 >> 2;
    m_bDiscardableFlag = (b1 >> 1) & 1;
    m_bExtensionFlag = b1 & 1;
    if (m_bExtensionFlag) {
      RV_CHECK_COND(size >= 3, ErrFailed);
      const uint8_t b2 = data[2];
      // The byte splits into 3, 3 and 2 bits: 0x49 gives temporal level 2, dependency id 2 and
      // quality level 1.
      m_uiTemporalLevel = b2 >> 5;
      m_uiDependencyId = (b2 >> 2) & 7;
      m_uiQualityLevel = b2 & 3;
      headerLength = 3;
    } else {
      // Without the third byte the levels come from the table; an entry that setPriorityMapping
      // has not filled gives 0 for all three.
      const PriorityEntry& entry = m_acPriorityMapping[m_uiSimplePriorityId];
      m_uiTemporalLevel = entry.m_uiTemporalLevel;
      m_uiDependencyId = entry.m_uiDependencyId;
      m_uiQualityLevel = entry.m_uiQualityLevel;
      headerLength = 2;
    }
  } else {
    m_uiDependencyId = 0;
    m_uiQualityLevel = 0;
    m_uiTemporalLevel = m_uiNalRefIdc == 0 ? 1 : 0;
  }

  uint8_t* payload = data + headerLength;
  m_pucPayload = payload;
  m_uiPayloadSize = size - headerLength;
  // End of sequence and end of stream carry no payload, so they return before the stop-bit check
  // would reject them. The BitReader keeps its earlier binding.
  if (m_uiNalUnitType == 10 || m_uiNalUnitType == 11)
    return ErrOk;

  // Bit counts are 32-bit: refuse payloads whose bit count would not fit.
  RV_CHECK_COND(m_uiPayloadSize <= 0x1FFFFFFFu, ErrFailed);
  // Removal has to precede the stop-bit search: a payload ending in 80 00 00 03 shrinks to 80 00
  // 00, whose stop bit lies in the 80. Searching first would find it in the 03.
  m_uiPayloadSize = removeEmulationPrevention(payload, m_uiPayloadSize);
  const uint32_t bitCount = findStopBit(payload, m_uiPayloadSize);
  RV_CHECK_COND(bitCount != 0, ErrFailed);  // empty or all-zero payload: no stop bit
  return m_pcBitReader->init(payload, bitCount);
}

uint32_t NalUnitReader::removeEmulationPrevention(uint8_t* payload, uint32_t size) {
  // Most payloads hold no 00 00 03 at all: find the first one without copying.
  uint32_t read = 2;
  for (;;) {
    // The search starts at index 2 so that the two bytes before a hit exist; payloads shorter than
    // three bytes return unchanged.
    if (read >= size)
      return size;
    const void* hit = std::memchr(payload + read, 0x03, size - read);
    if (hit == nullptr)
      return size;
    read = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - payload);
    if (payload[read - 1] == 0 && payload[read - 2] == 0)
      break;
    read++;
  }
  // payload[read] is the first emulation-prevention byte; everything before it stays.
  uint32_t write = read;
  uint32_t zeros = 2;
  while (read < size) {
    if (zeros >= 2 && payload[read] == 0x03) {
      read++;
      // Two more zeros must now follow before another removal: 00 00 03 00 00 03 01 becomes 00 00
      // 00 00 01.
      zeros = 0;
      if (read >= size)
        break;
      // The byte after a removed 0x03 is always kept.
    }
    const uint8_t byte = payload[read++];
    // write never passes read, so compacting in place does not overwrite unread bytes.
    payload[write++] = byte;
    zeros = byte ? 0 : zeros + 1;
  }
  return write;
}

uint32_t NalUnitReader::findStopBit(const uint8_t* payload, uint32_t size) {
  uint32_t index = size;
  while (index > 0 && payload[index - 1] == 0)
    index--;
  if (index == 0)
    return 0;
  const uint32_t last = payload[index - 1];
  // last is nonzero here, as the count of trailing zeros requires. A single byte A0 has 5 of them,
  // giving 0 * 8 + 8 - 5 = 3 bits.
  const uint32_t trailingZeros = static_cast<uint32_t>(__builtin_ctz(last));
  return (index - 1) * 8 + 8 - trailingZeros;
}

// The attached BitReader and the priority mapping stay, so the next unit can be read without
// setting them up again.
void NalUnitReader::reset() {
  m_pucPayload = nullptr;
  m_uiPayloadSize = 0;
  m_uiNalUnitType = 0;
  m_uiNalRefIdc = 0;
  m_uiDependencyId = 0;
  m_uiTemporalLevel = 0;
  m_uiQualityLevel = 0;
}

Result NalUnitReader::setPriorityMapping(uint32_t simplePriorityId, uint32_t temporalLevel, uint32_t dependencyId,
                                         uint32_t qualityLevel) {
  // The limits match the header's field widths: 6 bits for the id, 3 for temporal level and
  // dependency id, 2 for quality level.
  RV_CHECK_COND(simplePriorityId < 64 && temporalLevel < 8 && dependencyId < 8 && qualityLevel < 4, ErrFailed);
  PriorityEntry& entry = m_acPriorityMapping[simplePriorityId];
  entry.m_uiTemporalLevel = temporalLevel;
  entry.m_uiDependencyId = dependencyId;
  entry.m_uiQualityLevel = qualityLevel;
  return ErrOk;
}

Result NalUnitReader::readAccessUnitDelimiter() {
  if (m_pcBitReader == nullptr)
    return ErrOk;
  uint32_t primaryPicType = 0;
  m_pcBitReader->readBits(primaryPicType, 3);  // value and failure both ignored
  return ErrOk;
}

}  // namespace h264
