// CAVLC residual decoding against the H.264 code tables read from the table files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/BitWriter.h"
#include "entropy/BitReader.h"
#include "entropy/CavlcResidual.h"

namespace {

using namespace h264;

struct Code {
  int a, b, length, value;  // two key columns, then the code
};

std::vector<Code> loadCodes(const std::string& name) {
  std::vector<Code> out;
  std::ifstream f(std::string(RAVELIN_TEST_DATA) + "/h264-tables/" + name);
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    Code c{};
    ls >> c.a >> c.b >> c.length >> c.value;
    out.push_back(c);
  }
  return out;
}

// The row with the given key columns; a missing row fails the test.
Code findCode(const std::vector<Code>& codes, int a, int b) {
  for (const Code& c : codes)
    if (c.a == a && c.b == b) return c;
  ADD_FAILURE() << "no code " << a << " " << b;
  return Code{};
}

void writeCode(rvtest::BitWriter& w, const Code& c) { w.u(static_cast<uint32_t>(c.value), c.length); }

class BitSource {
 public:
  explicit BitSource(const rvtest::BitWriter& w) : m_bytes(w.bytes()), m_bits(static_cast<uint32_t>(w.bitCount())) {
    BitReader::create(m_reader);
    m_reader->init(m_bytes.data(), m_bits);
  }
  BitReader& reader() { return *m_reader; }
  uint32_t consumed() const { return m_bits - m_reader->bitsLeft(); }

 private:
  std::vector<uint8_t> m_bytes;
  uint32_t m_bits;
  std::unique_ptr<BitReader> m_reader;
};

// A padding that cannot be mistaken for part of a code: alternating bits after the code.
void pad(rvtest::BitWriter& w) { w.u(0xAAAAAAAAu, 32); }

TEST(CavlcCoeffToken, EveryCodeOfEveryNcClass) {
  const struct {
    const char* file;
    int nC;
    uint32_t maxNumCoeff;
  } kTables[] = {{"cavlc_coeff_token_nC0.txt", 1, 16}, {"cavlc_coeff_token_nC2.txt", 3, 16},
                 {"cavlc_coeff_token_nC4.txt", 7, 16}, {"cavlc_coeff_token_nC8.txt", 9, 16},
                 {"cavlc_coeff_token_chromaDC.txt", -1, 4}};
  for (const auto& t : kTables) {
    const auto codes = loadCodes(t.file);
    ASSERT_FALSE(codes.empty()) << t.file;
    for (const Code& c : codes) {
      rvtest::BitWriter w;
      writeCode(w, c);
      pad(w);
      BitSource src(w);
      uint32_t t1 = 99, tc = 99;
      ASSERT_EQ(cavlcReadCoeffToken(src.reader(), t.nC, t.maxNumCoeff, t1, tc), ErrOk) << t.file << " len " << c.length;
      EXPECT_EQ(static_cast<int>(t1), c.a) << t.file;
      EXPECT_EQ(static_cast<int>(tc), c.b) << t.file;
      EXPECT_EQ(src.consumed(), static_cast<uint32_t>(c.length)) << t.file;
    }
  }
}

TEST(CavlcCoeffToken, ClassBoundariesSelectTheRightTable) {
  EXPECT_EQ(cavlcCoeffTokenClass(-1), 4);
  EXPECT_EQ(cavlcCoeffTokenClass(0), 0);
  EXPECT_EQ(cavlcCoeffTokenClass(1), 0);
  EXPECT_EQ(cavlcCoeffTokenClass(2), 1);
  EXPECT_EQ(cavlcCoeffTokenClass(3), 1);
  EXPECT_EQ(cavlcCoeffTokenClass(4), 2);
  EXPECT_EQ(cavlcCoeffTokenClass(7), 2);
  EXPECT_EQ(cavlcCoeffTokenClass(8), 3);
  EXPECT_EQ(cavlcCoeffTokenClass(16), 3);
}

TEST(CavlcCoeffToken, NonCodesAndTooManyCoefficientsFail) {
  {  // fifteen zeros then a one: no code of the nC 0 table
    rvtest::BitWriter w;
    w.u(1, 16);
    pad(w);
    BitSource src(w);
    uint32_t t1, tc;
    EXPECT_EQ(cavlcReadCoeffToken(src.reader(), 0, 16, t1, tc), ErrFailed);
  }
  {  // TotalCoeff 16 in a 15-coefficient (AC) block: 6-bit code 111100 (xxxx = 15, yy = 0)
    rvtest::BitWriter w;
    w.u(0x3C, 6);
    pad(w);
    BitSource src(w);
    uint32_t t1, tc;
    EXPECT_EQ(cavlcReadCoeffToken(src.reader(), 8, 15, t1, tc), ErrFailed);
  }
  {  // 000010 in the fixed-length table: TotalCoeff 1 with two trailing ones
    rvtest::BitWriter w;
    w.u(2, 6);
    pad(w);
    BitSource src(w);
    uint32_t t1, tc;
    EXPECT_EQ(cavlcReadCoeffToken(src.reader(), 8, 16, t1, tc), ErrFailed);
  }
}

// Decodes one symbol of a generated table and checks it against a file row.
void checkVlcRows(const std::string& file, const CavlcVlc* vlcs, int firstIndex, int lastIndex) {
  const auto codes = loadCodes(file);
  ASSERT_FALSE(codes.empty()) << file;
  int seen = 0;
  for (const Code& c : codes) {
    ASSERT_GE(c.a, firstIndex);
    ASSERT_LE(c.a, lastIndex);
    rvtest::BitWriter w;
    writeCode(w, c);
    pad(w);
    BitSource src(w);
    uint32_t sym = 99;
    ASSERT_EQ(cavlcDecodeVlc(src.reader(), vlcs[c.a], sym), ErrOk) << file << " " << c.a << " " << c.b;
    EXPECT_EQ(static_cast<int>(sym), c.b) << file << " " << c.a;
    EXPECT_EQ(src.consumed(), static_cast<uint32_t>(c.length)) << file << " " << c.a << " " << c.b;
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

TEST(CavlcTotalZeros, EveryCodeOfEveryTable) {
  checkVlcRows("cavlc_total_zeros_4x4.txt", kTotalZeros4x4Vlc, 1, 15);
  checkVlcRows("cavlc_total_zeros_chromaDC.txt", kTotalZerosChromaDcVlc, 1, 3);
}

TEST(CavlcRunBefore, EveryCodeForEveryZerosLeft) { checkVlcRows("cavlc_run_before.txt", kRunBeforeVlc, 1, 7); }

// Reference level decoding (H.264 9.2.2.1) for one level_prefix / level_suffix pair.
int32_t referenceLevel(uint32_t prefix, uint32_t suffix, uint32_t suffixLength, bool plusTwo) {
  int32_t code = static_cast<int32_t>(((prefix < 15 ? prefix : 15) << suffixLength) + suffix);
  if (prefix >= 15 && suffixLength == 0) code += 15;
  if (prefix >= 16) code += (1 << (prefix - 3)) - 4096;
  if (plusTwo) code += 2;
  return (code % 2 == 0) ? (code + 2) / 2 : -(code + 1) / 2;
}
uint32_t suffixSize(uint32_t prefix, uint32_t suffixLength) {
  if (prefix == 14 && suffixLength == 0) return 4;
  if (prefix >= 15) return prefix - 3;
  return suffixLength;
}
void writeLevel(rvtest::BitWriter& w, uint32_t prefix, uint32_t suffix, uint32_t suffixLength) {
  w.u(0, static_cast<int>(prefix));
  w.u(1, 1);
  const uint32_t n = suffixSize(prefix, suffixLength);
  if (n) w.u(suffix, static_cast<int>(n));
}

TEST(CavlcLevels, EscapePathsWithSuffixLengthZero) {
  // Three trailing ones first, so no +2 and suffixLength starts at 0.
  const struct {
    uint32_t prefix, suffix;
  } kCases[] = {{0, 0}, {1, 0}, {13, 0}, {14, 0}, {14, 15}, {15, 0}, {15, 4095}, {16, 0}, {16, 8191}, {17, 5}};
  for (const auto& c : kCases) {
    rvtest::BitWriter w;
    w.u(0, 3);  // three trailing ones, all +1
    writeLevel(w, c.prefix, c.suffix, 0);
    pad(w);
    BitSource src(w);
    int32_t levels[16] = {};
    ASSERT_EQ(cavlcReadLevels(src.reader(), 3, 4, levels), ErrOk) << c.prefix;
    EXPECT_EQ(levels[0], 1);
    EXPECT_EQ(levels[3], referenceLevel(c.prefix, c.suffix, 0, false)) << "prefix " << c.prefix;
    EXPECT_EQ(src.consumed(), 3 + c.prefix + 1 + suffixSize(c.prefix, 0));
  }
}

TEST(CavlcLevels, FirstLevelAfterFewerThanThreeTrailingOnesGetsPlusTwo) {
  for (uint32_t prefix : {0u, 3u, 14u, 15u, 16u}) {
    rvtest::BitWriter w;
    w.u(1, 1);  // one trailing one, -1
    const uint32_t suffix = suffixSize(prefix, 0) ? 1 : 0;
    writeLevel(w, prefix, suffix, 0);
    pad(w);
    BitSource src(w);
    int32_t levels[16] = {};
    ASSERT_EQ(cavlcReadLevels(src.reader(), 1, 2, levels), ErrOk);
    EXPECT_EQ(levels[0], -1);
    EXPECT_EQ(levels[1], referenceLevel(prefix, suffix, 0, true)) << prefix;
  }
}

TEST(CavlcLevels, SuffixLengthGrowsByAtMostOnePerLevel) {
  // Levels with no trailing ones and TotalCoeff 11: suffixLength starts at 1. Each level is
  // written with the suffixLength a reference model expects, so a decoder that grows it
  // differently desynchronises.
  const uint32_t prefixes[11] = {14, 0, 3, 14, 2, 15, 1, 0, 16, 4, 0};
  const uint32_t suffixes[11] = {1, 0, 1, 3, 7, 100, 5, 2, 300, 9, 1};
  rvtest::BitWriter w;
  std::vector<int32_t> expected;
  uint32_t sl = 1;
  for (int i = 0; i < 11; ++i) {
    const uint32_t n = suffixSize(prefixes[i], sl);
    const uint32_t suffix = n ? suffixes[i] & ((1u << n) - 1) : 0;
    writeLevel(w, prefixes[i], suffix, sl);
    const int32_t level = referenceLevel(prefixes[i], suffix, sl, i == 0);
    expected.push_back(level);
    if (sl == 0) sl = 1;
    if (sl < 6 && std::abs(level) > (3 << (sl - 1))) ++sl;
  }
  pad(w);
  BitSource src(w);
  int32_t levels[16] = {};
  ASSERT_EQ(cavlcReadLevels(src.reader(), 0, 11, levels), ErrOk);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(levels[i], expected[i]) << i;
  EXPECT_EQ(src.consumed(), w.bitCount() - 32);
}

TEST(CavlcResidualBlock, PlacesLevelsByTotalZerosAndRunBefore) {
  // 4x4 block: coefficients (scan order) 0, 3, 0, 1, -1, -1, 0, 1, rest 0: TotalCoeff 5,
  // TrailingOnes 3, total_zeros 3; levels from the top: 1, -1, -1, 1, 3.
  const auto ct = loadCodes("cavlc_coeff_token_nC0.txt");
  const auto tz = loadCodes("cavlc_total_zeros_4x4.txt");
  const auto rb = loadCodes("cavlc_run_before.txt");
  rvtest::BitWriter w;
  writeCode(w, findCode(ct, 3, 5));
  w.u(0x3, 3);         // trailing ones from the top: +1 (0), -1 (1), -1 (1)
  writeLevel(w, 0, 0, 0);  // suffixLength 0 (three trailing ones: no +2)
  writeLevel(w, 3, 0, 1);  // suffixLength 1 after the first level
  writeCode(w, findCode(tz, 5, 3));
  // Positions 7, 5, 4, 3, 1: run_before 1 (zerosLeft 3), 0 (2), 0 (2), 1 (2); one zero is left
  // below the last coefficient.
  for (auto zr : {std::pair<int, int>{3, 1}, {2, 0}, {2, 0}, {2, 1}}) writeCode(w, findCode(rb, zr.first, zr.second));
  pad(w);
  BitSource src(w);
  int32_t coeff[16];
  uint32_t total = 0;
  ASSERT_EQ(cavlcReadResidualBlock(src.reader(), 0, 16, coeff, total), ErrOk);
  EXPECT_EQ(total, 5u);
  const int32_t l4 = referenceLevel(0, 0, 0, false);  // first non-trailing level
  const int32_t l5 = referenceLevel(3, 0, 1, false);  // suffixLength 1 after a level of 1
  const int32_t expected[16] = {0, l5, 0, l4, -1, -1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(coeff[i], expected[i]) << i;
  EXPECT_EQ(src.consumed(), w.bitCount() - 32);
}

TEST(CavlcResidualBlock, ChromaDcAndRangeChecks) {
  // Chroma DC: TotalCoeff 1, one trailing one (-1), total_zeros z: coefficient at position z.
  const Code ct = findCode(loadCodes("cavlc_coeff_token_chromaDC.txt"), 1, 1);
  int zerosSeen = 0;
  for (const Code& z : loadCodes("cavlc_total_zeros_chromaDC.txt")) {
    if (z.a != 1) continue;
    ++zerosSeen;
    rvtest::BitWriter w;
    writeCode(w, ct);
    w.u(1, 1);
    writeCode(w, z);
    pad(w);
    BitSource src(w);
    int32_t coeff[4];
    uint32_t total = 0;
    ASSERT_EQ(cavlcReadResidualBlock(src.reader(), -1, 4, coeff, total), ErrOk);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(coeff[i], i == z.b ? -1 : 0) << "total_zeros " << z.b;
  }
  EXPECT_EQ(zerosSeen, 4);
  // total_zeros 15 with TotalCoeff 1 in a 15-coefficient block is beyond the block.
  rvtest::BitWriter w;
  writeCode(w, findCode(loadCodes("cavlc_coeff_token_nC0.txt"), 1, 1));
  w.u(0, 1);
  writeCode(w, findCode(loadCodes("cavlc_total_zeros_4x4.txt"), 1, 15));
  pad(w);
  BitSource src(w);
  int32_t coeff[16];
  uint32_t total = 0;
  EXPECT_EQ(cavlcReadResidualBlock(src.reader(), 0, 15, coeff, total), ErrFailed);
  BitSource ok(w);
  EXPECT_EQ(cavlcReadResidualBlock(ok.reader(), 0, 16, coeff, total), ErrOk);
  EXPECT_EQ(coeff[15], 1);
}

}  // namespace
