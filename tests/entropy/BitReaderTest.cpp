/*
 * Checks a bit reader and the CAVLC symbol reader built on it, mostly against a slow model that
 * fetches one bit at a time. The plain tests drive a BitReader over reproducible pseudo-random
 * bytes and compare value, position and error code with that model. The HeaderReads fixture owns a
 * buffer, a BitReader and a symbol reader joined together, so its tests read through the symbol
 * reader and check the position through the bit reader. The buffer must be bound before a read,
 * and binding again starts over at bit 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entropy/BitReader.h"
#include "entropy/CavlcSymbolReader.h"

namespace h264 {
namespace {

// Bit i of the buffer, most significant bit of byte 0 first.
uint32_t refBits(const std::vector<uint8_t>& bytes, uint32_t pos, uint32_t n) {
  // Position p lives in byte p / 8 at shift 7 - p % 8, so position 10 is byte 1, shift 5. There is
  // no bounds check: the caller keeps pos + n within the vector. With n = 32 the first bit ends up
  // in bit 31 and nothing is shifted out.
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; i++)
    v = (v << 1) | ((bytes[(pos + i) / 8] >> (7 - (pos + i) % 8)) & 1);
  return v;
}

// A linear congruential generator modulo 2^32, so the same seed gives the same bytes on each run.
// The top byte is used because the low bits of such a generator repeat after short periods.
std::vector<uint8_t> pseudoRandomBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

// "0 0111" -> bytes, blanks ignored, followed by a stop bit and zero padding.
std::vector<uint8_t> bitsWithStopBit(const std::string& bits) {
  std::string all;
  for (char c : bits)
    if (c == '0' || c == '1')
      all += c;
  // The stop bit goes in before the padding, even for empty input, which gives 0x80. "0 0111"
  // becomes 001111, is padded to 00111100 and ends as the single byte 0x3C.
  all += '1';
  while (all.size() % 8)
    all += '0';
  std::vector<uint8_t> bytes(all.size() / 8);
  // Character 0 lands in the most significant bit of byte 0, the same order refBits reads in.
  for (size_t i = 0; i < all.size(); i++)
    if (all[i] == '1')
      bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  return bytes;
}

TEST(BitReader, InitRefusesNullAndEmpty) {
  BitReader reader;
  const uint8_t byte = 0x80;
  EXPECT_EQ(ErrFailed, reader.init(nullptr, 8));
  // The second argument counts bits, not bytes, so a length of 1 over a whole byte leaves exactly
  // one bit to read.
  EXPECT_EQ(ErrFailed, reader.init(&byte, 0));
  EXPECT_EQ(ErrOk, reader.init(&byte, 1));
  EXPECT_EQ(1u, reader.bitsLeft());
}

TEST(BitReader, EveryWidthAtEveryOffsetAcrossWords) {
  const std::vector<uint8_t> bytes = pseudoRandomBytes(24, 7);
  BitReader reader;
  // Start offsets 0 to 69 pass the 32 and 64 bit marks. The furthest read ends at bit 69 + 32 =
  // 101 of 192, so no failure here can come from the end of the buffer.
  for (uint32_t offset = 0; offset < 70; offset++) {
    for (uint32_t n = 1; n <= 32; n++) {
      ASSERT_EQ(ErrOk, reader.init(bytes.data(), static_cast<uint32_t>(bytes.size() * 8)));
      ASSERT_EQ(ErrOk, reader.skipBits(offset));
      // Peeking comes before the read of the same width: if the peek moved the position, the read
      // below would return later bits and bitsLeft would be too small.
      EXPECT_EQ(refBits(bytes, offset, n), reader.peekBits(n)) << offset << " " << n;
      uint32_t value = 0;
      ASSERT_EQ(ErrOk, reader.readBits(value, n));
      EXPECT_EQ(refBits(bytes, offset, n), value) << "offset " << offset << " n " << n;
      EXPECT_EQ(bytes.size() * 8 - offset - n, reader.bitsLeft());
    }
  }
}

TEST(BitReader, MixedReadsToTheEndOfAnOddBitCount) {
  // 21 bytes, bit count ends inside the last byte and away from any word boundary.
  const std::vector<uint8_t> bytes = pseudoRandomBytes(21, 99);
  const uint32_t bitCount = 21 * 8 - 3;
  BitReader reader;
  ASSERT_EQ(ErrOk, reader.init(bytes.data(), bitCount));
  uint32_t pos = 0;
  uint32_t seed = 5;
  while (pos < bitCount) {
    // Bits 16 to 20 of the seed choose a width from 1 to 32, and bit 8 chooses between readBits
    // and a peek followed by a skip, so both ways of consuming bits alternate on one reader.
    seed = seed * 1103515245u + 12345u;
    uint32_t n = 1 + (seed >> 16) % 32;
    // Cutting the last width makes the loop stop exactly at bit 165, which the end-of-buffer
    // checks after it rely on.
    if (n > bitCount - pos)
      n = bitCount - pos;
    // The outer modulo turns a distance of 8 into 0 on a boundary: position 13 gives 3, position
    // 16 gives 0.
    EXPECT_EQ((8 - pos % 8) % 8, reader.bitsToByteBoundary()) << pos;
    uint32_t value = 0;
    if ((seed >> 8) & 1) {
      ASSERT_EQ(ErrOk, reader.readBits(value, n));
    } else {
      value = reader.peekBits(n);
      ASSERT_EQ(ErrOk, reader.skipBits(n));
    }
    EXPECT_EQ(refBits(bytes, pos, n), value) << "pos " << pos << " n " << n;
    pos += n;
    EXPECT_EQ(bitCount - pos, reader.bitsLeft());
  }
  uint32_t value = 0;
  EXPECT_EQ(ErrEndOfBuffer, reader.readBit(value));
  EXPECT_EQ(ErrEndOfBuffer, reader.skipBits(1));
  // The three bits after the count are still payload bytes; nothing beyond them is read.
  EXPECT_EQ(refBits(bytes, bitCount, 3) << 29, reader.peekBits(32));
}

TEST(BitReader, ReadBeyondTheEndConsumesNothing) {
  const std::vector<uint8_t> bytes = pseudoRandomBytes(9, 3);
  const uint32_t bitCount = 9 * 8 - 5;  // 67 bits
  BitReader reader;
  ASSERT_EQ(ErrOk, reader.init(bytes.data(), bitCount));
  uint32_t value = 0;
  ASSERT_EQ(ErrOk, reader.readBits(value, 30));
  ASSERT_EQ(ErrOk, reader.readBits(value, 30));
  ASSERT_EQ(7u, reader.bitsLeft());
  // Seven bits are left, so asking for eight must fail in both calls. The following read of 7 bits
  // at position 60 shows that neither failure moved the reader.
  EXPECT_EQ(ErrEndOfBuffer, reader.readBits(value, 8));
  EXPECT_EQ(ErrEndOfBuffer, reader.skipBits(8));
  EXPECT_EQ(7u, reader.bitsLeft());
  ASSERT_EQ(ErrOk, reader.readBits(value, 7));
  EXPECT_EQ(refBits(bytes, 60, 7), value);
  EXPECT_EQ(ErrEndOfBuffer, reader.readBits(value, 1));
}

TEST(BitReader, ReadBytesAndLongSkips) {
  const std::vector<uint8_t> bytes = pseudoRandomBytes(40, 11);
  BitReader reader;
  ASSERT_EQ(ErrOk, reader.init(bytes.data(), 40 * 8));
  // Starting at bit 3 makes each byte copied by readBytes straddle two source bytes.
  ASSERT_EQ(ErrOk, reader.skipBits(3));
  uint8_t out[5];
  ASSERT_EQ(ErrOk, reader.readBytes(out, 5));
  for (uint32_t i = 0; i < 5; i++)
    EXPECT_EQ(refBits(bytes, 3 + 8 * i, 8), out[i]);
  // The position is 3 + 40 = 43 before this skip and 293 after it, which leaves 27 of the 320
  // bits.
  ASSERT_EQ(ErrOk, reader.skipBits(250));
  EXPECT_EQ(refBits(bytes, 293, 20), reader.peekBits(20));
  // Unlike readBits, a failing readBytes keeps what it managed to read: the bytes at bits 293, 301
  // and 309 are stored and consumed before the error.
  EXPECT_EQ(ErrEndOfBuffer, reader.readBytes(out, 5));  // 27 bits left: 3 whole bytes, then failure
  EXPECT_EQ(3u, reader.bitsLeft());
  EXPECT_EQ(refBits(bytes, 309, 8), out[2]);
}

// Long skips from every start offset land where the bit-by-bit model says, also right up to
// the end of an odd bit count.
TEST(BitReader, LongSkipsMatchTheModel) {
  const std::vector<uint8_t> bytes = pseudoRandomBytes(64, 5);
  const uint32_t bitCount = 64 * 8 - 5;
  for (uint32_t start = 0; start < 40; ++start) {
    for (uint32_t n : {33u, 39u, 64u, 65u, 100u, 257u, 400u}) {
      if (start + n > bitCount) continue;
      BitReader reader;
      ASSERT_EQ(ErrOk, reader.init(bytes.data(), bitCount));
      uint32_t value = 0;
      // The start offset is reached by real reads, split so that none asks for more than 32 bits:
      // 39 becomes 32 and then 7.
      if (start) {
        ASSERT_EQ(ErrOk, reader.readBits(value, start > 32 ? 32 : start));
      }
      if (start > 32) {
        ASSERT_EQ(ErrOk, reader.readBits(value, start - 32));
      }
      ASSERT_EQ(ErrOk, reader.skipBits(n)) << start << " " << n;
      const uint32_t at = start + n;
      ASSERT_EQ(bitCount - at, reader.bitsLeft()) << start << " " << n;
      const uint32_t width = bitCount - at < 24 ? bitCount - at : 24;
      if (width) {
        EXPECT_EQ(refBits(bytes, at, width), reader.peekBits(width)) << start << " " << n;
        ASSERT_EQ(ErrOk, reader.readBits(value, width));
        EXPECT_EQ(refBits(bytes, at, width), value);
      }
    }
  }
  BitReader reader;
  ASSERT_EQ(ErrOk, reader.init(bytes.data(), bitCount));
  uint32_t value = 0;
  ASSERT_EQ(ErrOk, reader.readBits(value, 3));
  // After 3 bits, 504 of 507 are left. A skip of 505 must fail without moving, and a skip of 504
  // must land exactly on the end.
  EXPECT_EQ(ErrEndOfBuffer, reader.skipBits(bitCount - 2));
  EXPECT_EQ(bitCount - 3, reader.bitsLeft());
  ASSERT_EQ(ErrOk, reader.skipBits(bitCount - 3));
  EXPECT_EQ(0u, reader.bitsLeft());
  EXPECT_EQ(ErrEndOfBuffer, reader.readBits(value, 1));
}

// The value is 64 bits wide so that one type holds both the largest unsigned result, 4294967294,
// and the negative signed ones.
struct VlcCase {
  const char* bits;
  int64_t value;
};

class HeaderReads : public ::testing::Test {
 protected:
  // The bytes are copied into m_bytes so that the buffer outlives the caller's temporary. A
  // bitCount of 0 means the whole buffer. A failing ASSERT leaves only this helper, not the test
  // that called it.
  void bind(const std::vector<uint8_t>& bytes, uint32_t bitCount = 0) {
    m_bytes = bytes;
    ASSERT_EQ(ErrOk, m_bits.init(m_bytes.data(), bitCount ? bitCount : static_cast<uint32_t>(m_bytes.size() * 8)));
    ASSERT_EQ(ErrOk, m_reader.attach(&m_bits));
  }
  // Binds to the given bits followed by their stop bit, counted up to it.
  void bindRbsp(const std::string& bits) {
    // Blanks are not counted, and the one bit added is the stop bit. Padding stays outside the
    // count, so one bit remains after a complete code word.
    size_t n = 0;
    for (char c : bits)
      n += c == '0' || c == '1';
    bind(bitsWithStopBit(bits), static_cast<uint32_t>(n + 1));
  }
  std::vector<uint8_t> m_bytes;
  BitReader m_bits;
  CavlcSymbolReader m_reader;
};

// A code word is k zeros, a one and k info bits, with value 2^k - 1 + info. 00111 has k = 2 and
// info 3, giving 3 + 3 = 6. The last row has k = 31 and full info bits, the largest value this
// form reaches in 32 bits.
TEST_F(HeaderReads, UeTable) {
  const VlcCase cases[] = {
      {"1", 0},
      {"010", 1},
      {"011", 2},
      {"00100", 3},
      {"00111", 6},
      {"0001000", 7},
      {"000000001 11111111", 510},
      {"000000000000000 1 000000000000000", 32767},  // 2k+1 = 31 bits
      {"0000000000000000 1 0000000000000000", 65535},  // 33 bits
      {"0000000000000000 1 1111111111111111", 131070},
      {"0000000000000000000000000000000 1 0000000000000000000000000000000", 2147483647},
      {"0000000000000000000000000000000 1 1111111111111111111111111111111", 4294967294},
  };
  for (const VlcCase& c : cases) {
    bindRbsp(c.bits);
    uint32_t value = 0;
    ASSERT_EQ(ErrOk, m_reader.readUvlc(value, "T: ue")) << c.bits;
    EXPECT_EQ(c.value, static_cast<int64_t>(value)) << c.bits;
    EXPECT_EQ(1u, m_bits.bitsLeft()) << c.bits;  // only the stop bit remains
    EXPECT_FALSE(m_reader.moreRbspData());
  }
}

// The unsigned code c maps to (c + 1) / 2 when odd and to -c / 2 when even: 00110 is code 5 and
// gives 3, 00111 is code 6 and gives -3. The largest code, 4294967294, gives -2147483647, so
// INT32_MIN has no code.
TEST_F(HeaderReads, SeTable) {
  const VlcCase cases[] = {
      {"1", 0},      {"010", 1},          {"011", -1},      {"00100", 2},
      {"00101", -2}, {"00110", 3},        {"00111", -3},    {"0000000000000000 1 0000000000000000", 32768},
      {"0000000000000000 1 0000000000000001", -32768},
      {"0000000000000000000000000000000 1 1111111111111111111111111111110", 2147483647},
      {"0000000000000000000000000000000 1 1111111111111111111111111111111", -2147483647},
  };
  for (const VlcCase& c : cases) {
    bindRbsp(c.bits);
    int32_t value = 0;
    ASSERT_EQ(ErrOk, m_reader.readSvlc(value, "T: se")) << c.bits;
    EXPECT_EQ(c.value, value) << c.bits;
  }
}

// Running out of bits and an impossible code word must report different errors. The first buffer
// is cut to 23 bits so that its only one bit falls outside the count and the prefix never ends.
TEST_F(HeaderReads, ExpGolombFailures) {
  // Prefix running into the end of the payload.
  bind({0x00, 0x00, 0x01}, 23);
  uint32_t value = 0;
  EXPECT_EQ(ErrEndOfBuffer, m_reader.readUvlc(value, "T: ue"));
  // Info bits cut off by the end.
  bind({0x02}, 7);  // 0000 001: prefix of 6, no room for 6 info bits
  EXPECT_EQ(ErrEndOfBuffer, m_reader.readUvlc(value, "T: ue"));
  // 32 or more leading zero bits cannot be a 32-bit value.
  bind({0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x01});
  // The buffer has 72 bits, enough for the 32 zeros, the marker and 39 more, so the end of the
  // data cannot be the reason for this failure.
  EXPECT_EQ(ErrFailed, m_reader.readUvlc(value, "T: ue"));
}

TEST_F(HeaderReads, CodeAndFlag) {
  bind({0xDE, 0xAD, 0xBE, 0xEF, 0xA5});
  uint32_t value = 0;
  ASSERT_EQ(ErrOk, m_reader.readCode(value, 32, "T: u(32)"));
  EXPECT_EQ(0xDEADBEEFu, value);
  // Eight bits are left, so nine must fail and consume nothing: the next read still sees the upper
  // half of 0xA5, and the two flags then take 0 and 1 from its lower half.
  EXPECT_EQ(ErrEndOfBuffer, m_reader.readCode(value, 9, "T: u(9)"));
  ASSERT_EQ(ErrOk, m_reader.readCode(value, 4, "T: u(4)"));
  EXPECT_EQ(0xAu, value);
  bool flag = true;
  ASSERT_EQ(ErrOk, m_reader.readFlag(flag, "T: f"));
  EXPECT_FALSE(flag);
  ASSERT_EQ(ErrOk, m_reader.readFlag(flag, "T: f"));
  EXPECT_TRUE(flag);
  EXPECT_EQ(ErrFailed, m_reader.readCode(value, 0, "T: u(0)"));
  EXPECT_EQ(ErrFailed, m_reader.readCode(value, 33, "T: u(33)"));
}

// Away from a byte boundary, a one bit followed by zeros up to the boundary is required. 0xB0
// after two bits leaves 110000, with a second one bit, and fails.
TEST_F(HeaderReads, TrailingBits) {
  struct Case {
    uint8_t byte;
    uint32_t skip;
    Result expected;
  };
  const Case cases[] = {
      {0x80, 0, ErrOk},      // aligned
      {0xA0, 2, ErrOk},      // 10 | 1 00000
      {0xB0, 2, ErrFailed},  // 10 | 1 10000
      {0x81, 7, ErrOk},      // 1000000 | 1
      {0x80, 1, ErrFailed},  // 1 | 0000000
  };
  for (const Case& c : cases) {
    // The extra byte makes a successful read stop at bit 8 with 8 bits left, which tells stopping
    // at the boundary from running to the end.
    bind({c.byte, 0x80});
    ASSERT_EQ(ErrOk, m_bits.skipBits(c.skip));
    if (c.skip == 0) {
      EXPECT_EQ(ErrOk, m_reader.readTrailingBits());  // byte-aligned: reads nothing
      EXPECT_EQ(16u, m_bits.bitsLeft());
      continue;
    }
    EXPECT_EQ(c.expected, m_reader.readTrailingBits()) << int(c.byte) << " " << c.skip;
    if (c.expected == ErrOk) {
      EXPECT_EQ(8u, m_bits.bitsLeft());
    }
  }
}

TEST_F(HeaderReads, ReadsWithoutBitReaderFail) {
  CavlcSymbolReader unbound;
  uint32_t value = 0;
  EXPECT_EQ(ErrFailed, unbound.readUvlc(value, "T: ue"));
  EXPECT_EQ(ErrFailed, unbound.attach(nullptr));
  EXPECT_FALSE(unbound.moreRbspData());
}

}  // namespace
}  // namespace h264
