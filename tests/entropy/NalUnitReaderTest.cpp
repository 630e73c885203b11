/*
 * Checks how a NAL unit is turned into header fields and a payload ready for bit reading. Two
 * static helpers, the removal of emulation-prevention bytes and the search for the stop bit, are
 * tested on tables of byte strings. The NalUnits fixture then attaches a BitReader to a
 * NalUnitReader, feeds it complete units and looks at the header getters and at how many bits the
 * BitReader was given. Attaching has to come before the first unit is read, and the getters
 * describe the unit read last.
 */
#include <gtest/gtest.h>

#include <vector>

#include "entropy/NalUnitBuffer.h"
#include "entropy/BitReader.h"
#include "entropy/NalUnitReader.h"

namespace h264 {
namespace {

using Bytes = std::vector<uint8_t>;

// A 0x03 is dropped when the two bytes before it are zero, and the count of zeros starts again
// after the removal. In 00 00 03 00 03 just one zero follows the dropped byte, so the second 0x03
// stays.
TEST(NalUnitReader, EmulationPreventionRemoval) {
  struct Case {
    Bytes in;
    Bytes out;
  };
  const Case cases[] = {
      {{0x11, 0x22}, {0x11, 0x22}},
      {{0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
      {{0x00, 0x00, 0x03}, {0x00, 0x00}},                      // final 0x03 dropped
      {{0x00, 0x00, 0x03, 0x03}, {0x00, 0x00, 0x03}},          // only the first one
      {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00}},
      {{0x00, 0x00, 0x03, 0x00, 0x03}, {0x00, 0x00, 0x00, 0x03}},  // one zero after a removal
      {{0x00, 0x03, 0x00, 0x03}, {0x00, 0x03, 0x00, 0x03}},
      {{0x05, 0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0x03}, {0x05, 0x00, 0x00, 0x02, 0x00, 0x00}},
      {{0x03, 0x00, 0x00}, {0x03, 0x00, 0x00}},
      // Any two zero bytes before a 0x03 make it an emulation-prevention byte.
      {{0x00, 0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x00, 0x01}},
  };
  for (const Case& c : cases) {
    // The removal works in place and returns the new length, so each case runs on a copy that is
    // then cut to that length before the comparison.
    Bytes buf = c.in;
    const uint32_t size = NalUnitReader::removeEmulationPrevention(buf.data(), static_cast<uint32_t>(buf.size()));
    buf.resize(size);
    EXPECT_EQ(c.out, buf) << "case of size " << c.in.size();
  }
}

// The result is the number of bits up to and including the last one bit. 12 34 50 ends in 0101
// 0000, whose last one is the fourth bit, so 16 + 4 = 20. Without a one bit the result is 0.
TEST(NalUnitReader, StopBitSearch) {
  struct Case {
    Bytes payload;
    uint32_t bits;
  };
  const Case cases[] = {
      {{0x80}, 1},
      {{0x01}, 8},
      {{0xFF, 0x80, 0x00, 0x00}, 9},  // trailing zero bytes skipped
      {{0x12, 0x34, 0x50}, 20},
      {{0x12, 0x00, 0x00, 0x00, 0x00}, 7},
      {{0x00, 0x00}, 0},  // no stop bit
      {{}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.bits, NalUnitReader::findStopBit(c.payload.data(), static_cast<uint32_t>(c.payload.size())));
}

class NalUnits : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ErrOk, m_reader.attachBitReader(&m_bits)); }
  // The unit is moved into m_unit because readNalUnit takes a pointer to writable bytes, and so
  // that the storage outlasts the call while the test looks at the result.
  Result read(Bytes unit, bool* top = nullptr) {
    m_unit = std::move(unit);
    return m_reader.readNalUnit(m_unit.data(), static_cast<uint32_t>(m_unit.size()), top);
  }
  Bytes m_unit;
  BitReader m_bits;
  NalUnitReader m_reader;
};

// payloadBits counts to the stop bit after emulation removal: 42 00 00 03 01 80 shrinks to five
// bytes, and 4 * 8 + 1 = 33. In the extension byte 0xAE, split 101 011 10, the fields are temporal
// level 5, dependency 3 and quality 2.
TEST_F(NalUnits, HeaderFields) {
  struct Case {
    Bytes unit;
    uint32_t type, refIdc, dependencyId, temporalLevel, qualityLevel, payloadBits;
    bool top;
  };
  const Case cases[] = {
      {{0x01, 0x80}, 1, 0, 0, 1, 0, 1, false},               // non-reference slice: temporal level 1
      {{0x41, 0x80}, 1, 2, 0, 0, 0, 1, false},
      {{0x65, 0xB8, 0x00}, 5, 3, 0, 0, 0, 5, true},
      {{0x67, 0x42, 0x00, 0x00, 0x03, 0x01, 0x80}, 7, 3, 0, 0, 0, 33, true},
      // type 20, extension flag 1: temporal 5, dependency 3, quality 2
      {{0x74, 0x0B, 0xAE, 0x40}, 20, 3, 3, 5, 2, 2, true},
      {{0x35, 0x03, 0x1D, 0xC0}, 21, 1, 7, 0, 1, 2, false},
  };
  for (const Case& c : cases) {
    bool top = false;
    ASSERT_EQ(ErrOk, read(c.unit, &top)) << int(c.unit[0]);
    EXPECT_EQ(c.type, m_reader.getNalUnitType());
    EXPECT_EQ(c.refIdc, m_reader.getNalRefIdc());
    EXPECT_EQ(c.dependencyId, m_reader.getDependencyId());
    EXPECT_EQ(c.temporalLevel, m_reader.getTemporalLevel());
    EXPECT_EQ(c.qualityLevel, m_reader.getQualityLevel());
    EXPECT_EQ(c.payloadBits, m_bits.bitsLeft()) << int(c.unit[0]);
    EXPECT_EQ(c.top, top);
  }
}

TEST_F(NalUnits, ScalableHeaderBits) {
  // second byte: simple_priority_id 45, discardable 1, extension 1
  ASSERT_EQ(ErrOk, read({0x14, (45 << 2) | 3, 0x00, 0x80}));
  EXPECT_EQ(45u, m_reader.getSimplePriorityId());
  EXPECT_TRUE(m_reader.getDiscardableFlag());
  EXPECT_TRUE(m_reader.getExtensionFlag());
  // any other type clears the discardable flag
  ASSERT_EQ(ErrOk, read({0x01, 0x80}));
  EXPECT_FALSE(m_reader.getDiscardableFlag());
}

// With the extension flag 0 there is no third byte, so the levels are looked up by priority, here
// 9, in a mapping set beforehand. The arguments after the priority are temporal level, dependency
// and quality. The priority field has six bits, so 64 is out of range.
TEST_F(NalUnits, PriorityMappingWithoutExtensionByte) {
  ASSERT_EQ(ErrOk, read({0x74, 9 << 2, 0x80}));  // all zero before any mapping is set
  EXPECT_EQ(0u, m_reader.getDependencyId());
  EXPECT_EQ(0u, m_reader.getTemporalLevel());
  EXPECT_EQ(0u, m_reader.getQualityLevel());
  ASSERT_EQ(ErrOk, m_reader.setPriorityMapping(9, 2, 1, 3));
  ASSERT_EQ(ErrOk, read({0x74, 9 << 2, 0x80}));
  EXPECT_EQ(2u, m_reader.getTemporalLevel());
  EXPECT_EQ(1u, m_reader.getDependencyId());
  EXPECT_EQ(3u, m_reader.getQualityLevel());
  EXPECT_EQ(1u, m_bits.bitsLeft());
  EXPECT_EQ(ErrFailed, m_reader.setPriorityMapping(64, 0, 0, 0));
}

TEST_F(NalUnits, Refusals) {
  EXPECT_EQ(ErrFailed, read({}));
  EXPECT_EQ(ErrFailed, read({0x81, 0x80}));              // forbidden_zero_bit
  EXPECT_EQ(ErrFailed, read({0x74}));                    // type 20 without its second byte
  EXPECT_EQ(ErrFailed, read({0x74, 0x01}));              // extension flag without the third byte
  EXPECT_EQ(ErrFailed, read({0x67}));                    // nothing after the header
  EXPECT_EQ(ErrFailed, read({0x67, 0x00, 0x00}));        // no stop bit
  EXPECT_EQ(ErrFailed, read({0x74, 0x01, 0x00}));        // scalable header only
  // A separate reader is needed here because SetUp has already attached a BitReader to the
  // fixture's own.
  NalUnitReader unattached;
  Bytes unit = {0x01, 0x80};
  EXPECT_EQ(ErrFailed, unattached.attachBitReader(nullptr));
  EXPECT_EQ(ErrFailed, unattached.readNalUnit(unit.data(), 2));
}

// Types 10 and 11 consist of the header byte alone, which is an error for type 7. They must
// succeed and leave the 9 bits of the preceding unit's payload as they were.
TEST_F(NalUnits, EndOfSequenceAndStreamLeaveTheBitReaderAlone) {
  ASSERT_EQ(ErrOk, read({0x01, 0xFF, 0x80}));
  EXPECT_EQ(9u, m_bits.bitsLeft());
  ASSERT_EQ(ErrOk, read({0x0A}));
  EXPECT_EQ(10u, m_reader.getNalUnitType());
  ASSERT_EQ(ErrOk, read({0x0B}));
  EXPECT_EQ(9u, m_bits.bitsLeft());
}

// The view overload must act like the pointer one: of the five bytes after the header one is
// removed, and 00 00 00 80 has its stop bit at bit 25. A reset then clears the header fields and
// the payload pointer.
TEST_F(NalUnits, ResetAndViewInput) {
  Bytes unit = {0x41, 0x00, 0x00, 0x03, 0x00, 0x80};
  NalUnitBuffer buffer;
  uint8_t* block = new uint8_t[unit.size()];
  std::copy(unit.begin(), unit.end(), block);
  buffer.set(block, static_cast<uint32_t>(unit.size()), nullptr, 0);
  ASSERT_EQ(ErrOk, m_reader.readNalUnit(NalUnitView::of(buffer)));
  EXPECT_EQ(4u, m_reader.getPayloadSize());  // 00 00 00 80 after the removal
  EXPECT_EQ(25u, m_bits.bitsLeft());
  m_reader.reset();
  EXPECT_EQ(0u, m_reader.getNalUnitType());
  EXPECT_EQ(0u, m_reader.getNalRefIdc());
  EXPECT_EQ(nullptr, m_reader.getPayload());
}

}  // namespace
}  // namespace h264
