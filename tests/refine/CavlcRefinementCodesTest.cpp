// Codes of the CAVLC refinement symbols: written by the test-side writer, read by the decoder.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/BitWriter.h"
#include "support/RefinementWriter.h"
#include "entropy/BitReader.h"
#include "entropy/CavlcRefinementCodes.h"

namespace h264 {
namespace {

using rvtest::BitWriter;

// Test bit strings are packed by a BitWriter, from literal strings, entries of a data file or the
// rvtest writers, and read back by the decoder's refinement code readers. The value read is
// compared with the one written, and many tests also check the bits left, so a reader that takes
// one bit too many or too few is caught. bitsOf hands the exact bit count along with the bytes,
// because the count need not be a multiple of 8. The group symbol tests depend on state that
// carries over from one group to the next, so their symbols must be asked for in the order
// written.
struct Bits {
  std::vector<uint8_t> bytes;
  uint32_t count;
};
Bits bitsOf(const BitWriter& w) { return {w.bytes(), uint32_t(w.bitCount())}; }

// The leftmost character becomes the first bit read. Every character other than '1' is written as
// a 0 bit, so a stray space would count as a bit.
BitWriter fromString(const std::string& s) {
  BitWriter w;
  for (char c : s) w.u(c == '1', 1);
  return w;
}

// The code field names the table: g3, g4, or anything else for the 8x8 one. The word itself is the
// low `length` bits of `bits`, and `value` also indexes the writer's table.
struct CodeEntry {
  std::string code;
  uint32_t value, length, bits;
};

// A file that can't be opened gives an empty list without an error here; the size check in the
// caller reports it.
std::vector<CodeEntry> groupCodes() {
  std::ifstream f(std::string(RAVELIN_TEST_DATA) + "/refinement-tables/group_codes.txt");
  std::vector<CodeEntry> out;
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream is(line);
    CodeEntry e;
    is >> e.code >> e.value >> e.length >> e.bits;
    out.push_back(e);
  }
  return out;
}

TEST(CavlcRefinementCodes, EveryGroupCodeOfTheDataIsReadAsItsValue) {
  const auto entries = groupCodes();
  ASSERT_EQ(entries.size(), 32u);
  for (const CodeEntry& e : entries) {
    const RefGroupCode* table = e.code == "g3" ? kRefGroup3Codes : e.code == "g4" ? kRefGroup4Codes : kRef8x8GroupCodes;
    // A group of three bits has 8 patterns and a group of four has 16, so the three tables
    // together make the 32 entries expected above.
    const uint32_t count = e.code == "g4" ? 16 : 8;
    BitWriter w;
    w.u(e.bits, int(e.length));
    w.u(0x5, 3);  // whatever follows must not be read
    const Bits b = bitsOf(w);
    BitReader br;
    ASSERT_EQ(br.init(b.bytes.data(), b.count), ErrOk);
    // 99 is larger than every group value, so a reader that reports success without storing a
    // result fails the comparison.
    uint32_t v = 99;
    ASSERT_EQ(readRefGroupCode(br, table, count, v), ErrOk) << e.code << " " << e.value;
    EXPECT_EQ(v, e.value) << e.code;
    // Exactly the three filler bits remain, which proves that the reader took e.length bits and no
    // more.
    EXPECT_EQ(br.bitsLeft(), 3u) << e.code << " " << e.value;
    // The writer's generated table holds the same code.
    const rvtest::RefEncCode* enc = e.code == "g3" ? rvtest::kEncRefGroup3Codes
                                    : e.code == "g4" ? rvtest::kEncRefGroup4Codes
                                                     : rvtest::kEncRef8x8GroupCodes;
    EXPECT_EQ(enc[e.value].length, e.length);
    EXPECT_EQ(enc[e.value].value, e.bits);
  }
}

TEST(CavlcRefinementCodes, GroupCodeCutShortIsEndOfData) {
  // 1111 is the prefix of the five-bit codes 11110 and 11111.
  BitWriter w = fromString("1111");
  // The count is 4 although the vector must hold a whole byte; the remaining bits of that byte
  // aren't data, and the reader has to stop before them.
  const Bits b = bitsOf(w);
  BitReader br;
  ASSERT_EQ(br.init(b.bytes.data(), b.count), ErrOk);
  uint32_t v = 0;
  EXPECT_EQ(readRefGroupCode(br, kRefGroup3Codes, 8, v), ErrEndOfBuffer);
}

// For code B the parameter is the cutoff. With 0x100 set the case is for code A, and the low byte
// is m.
struct FixedCase {
  const char* bits;
  uint32_t parameter;
  uint32_t value;
};

TEST(CavlcRefinementCodes, CodeAAndCodeBExamples) {
  {
    BitWriter w = fromString("1110");
    const Bits b = bitsOf(w);
    BitReader br;
    ASSERT_EQ(br.init(b.bytes.data(), b.count), ErrOk);
    uint32_t v = 0;
    // With m = 1 the code is plain unary: three ones and the closing zero give 3.
    ASSERT_EQ(readRefCodeA(br, 1, v), ErrOk);
    EXPECT_EQ(v, 3u);
  }
  // Code B with cutoff 2.
  const FixedCase cases[] = {{"0", 2, 0}, {"110", 2, 2}, {"11101", 2, 4}, {"11110", 2, 5},
                             // Code A, m = 4 (k = 2): q ones, then 0 + one bit, or 1 + two bits + 2.
                             {"1000", 4 | 0x100, 4}, {"0111", 4 | 0x100, 5}};
  // Code B is unary up to the cutoff. Above it, with d = value - cutoff - 1, each full three in d
  // adds two ones. For cutoff 2 and value 4, d is 1: three ones, a zero and a last bit 1, which is
  // 11101.
  for (const FixedCase& c : cases) {
    BitWriter w = fromString(c.bits);
    const Bits b = bitsOf(w);
    BitReader br;
    ASSERT_EQ(br.init(b.bytes.data(), b.count), ErrOk);
    uint32_t v = 99;
    if (c.parameter & 0x100)
      ASSERT_EQ(readRefCodeA(br, c.parameter & 0xFF, v), ErrOk) << c.bits;
    else
      ASSERT_EQ(readRefCodeB(br, c.parameter, v), ErrOk) << c.bits;
    EXPECT_EQ(v, c.value) << c.bits;
    EXPECT_EQ(br.bitsLeft(), 0u) << c.bits;
  }
}

// The values are written back to back without separators, so one wrong code length shifts all that
// follows and shows up in later values. The cutoffs 0 to 4 leave values on both sides of each.
TEST(CavlcRefinementCodes, CodesRoundTripThroughTheWriter) {
  for (uint32_t m : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 16u}) {
    BitWriter w;
    for (uint32_t v = 0; v < 40; ++v) rvtest::writeRefCodeA(w, m, v);
    const Bits b = bitsOf(w);
    BitReader br;
    ASSERT_EQ(br.init(b.bytes.data(), b.count), ErrOk);
    for (uint32_t v = 0; v < 40; ++v) {
      uint32_t got = 99;
      ASSERT_EQ(readRefCodeA(br, m, got), ErrOk);
      EXPECT_EQ(got, v) << "m " << m;
    }
  }
  for (uint32_t c = 0; c < 5; ++c) {
    BitWriter w;
    for (uint32_t v = 0; v < 30; ++v) rvtest::writeRefCodeB(w, c, v);
    const Bits b = bitsOf(w);
    BitReader br;
    ASSERT_EQ(br.init(b.bytes.data(), b.count), ErrOk);
    for (uint32_t v = 0; v < 30; ++v) {
      uint32_t got = 99;
      ASSERT_EQ(readRefCodeB(br, c, got), ErrOk);
      EXPECT_EQ(got, v) << "cutoff " << c;
    }
  }
}

TEST(CavlcRefinementCodes, TablesAsWorkedOutByHand) {
  // End table of 16: prefix 0 (k = 1), code A (m = 2) of 3 = "10" "1" "0", runs 1, 1, 1 of 3, 2, 1.
  BitWriter w = fromString("0" "1010" "10" "10" "10");
  // Cycle table: a = 0 ("0"), first column all 5 (run of 15: 15 ones and a zero), each row
  // seven 5s and eight 4s.
  const std::string fifteen = std::string(15, '1') + "0";
  std::string cycle = "0" + fifteen;
  for (int i = 0; i < 16; ++i) cycle += std::string(7, '1') + "0" + std::string(8, '1') + "0";
  // Both tables share one bit string, so the end table must stop exactly where the cycle table
  // starts. The lengths are 11 bits for the first and 1 + 16 + 16 * 17 = 289 for the second, 300
  // in all.
  for (char c : cycle) w.u(c == '1', 1);
  const Bits b = bitsOf(w);
  BitReader br;
  ASSERT_EQ(br.init(b.bytes.data(), b.count), ErrOk);
  int32_t end[16];
  ASSERT_EQ(readRefEndTable(br, end, 16), ErrOk);
  const int32_t expectEnd[16] = {15, 3, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(end[i], expectEnd[i]) << i;
  int32_t table[16][16];
  // In each row the first-column entry and the run of seven fill columns 0 to 7, and the run of
  // eight fills columns 8 to 15.
  ASSERT_EQ(readRefCycleTable(br, table), ErrOk);
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) EXPECT_EQ(table[i][j], j < 8 ? 0 : 1) << i << "," << j;
  EXPECT_EQ(br.bitsLeft(), 0u);
}

TEST(CavlcRefinementCodes, TablesRoundTripThroughTheWriter) {
  struct EndCase {
    int n, k;
    uint32_t v;
    std::vector<uint32_t> runs;
  };
  const EndCase cases[] = {{16, 0, 5, {2, 0, 3, 1, 1}}, {16, 2, 1, {20}}, {15, 3, 0, {}}, {15, 1, 4, {1, 2, 3, 4}}};
  for (const EndCase& c : cases) {
    BitWriter w;
    // The writer returns the table it has expanded from the runs, and that is the expectation. The
    // cases include an empty run list and a run of 20 in a table of 16.
    const std::vector<int> expect = rvtest::writeRefEndTable(w, c.n, c.k, c.v, c.runs);
    const Bits b = bitsOf(w);
    BitReader br;
    ASSERT_EQ(br.init(b.bytes.data(), b.count), ErrOk);
    int32_t end[16] = {};
    ASSERT_EQ(readRefEndTable(br, end, uint32_t(c.n)), ErrOk);
    for (int i = 0; i < c.n; ++i) EXPECT_EQ(end[i], expect[size_t(i)]) << i;
    EXPECT_EQ(br.bitsLeft(), 0u);
  }
  // A cycle table whose rows differ and end in repeats (zeros of the run table).
  std::vector<std::vector<uint32_t>> rows(16);
  for (int i = 0; i < 16; ++i) rows[size_t(i)] = {uint32_t(i % 4), 2, 1};
  BitWriter w;
  const auto expect = rvtest::writeRefCycleTable(w, 2, {15}, rows);
  const Bits b = bitsOf(w);
  BitReader br;
  ASSERT_EQ(br.init(b.bytes.data(), b.count), ErrOk);
  int32_t table[16][16];
  ASSERT_EQ(readRefCycleTable(br, table), ErrOk);
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) EXPECT_EQ(table[i][j], expect[size_t(i)][size_t(j)]) << i << "," << j;
}

TEST(GroupSymbolSource, ModeTwoAskedForThreeSymbolsReadsAGroupOfThree) {
  // Three all-zero groups of 3 (mode 1, code "0") give 9 zeros: mode 2, not inverted.
  BitWriter w = fromString("000");
  // Then a group of 3 in mode 2 (wanted 3): the group-of-3 code of 101 = 29 in 5 bits.
  w.u(29, 5);
  const Bits b = bitsOf(w);
  BitReader br;
  ASSERT_EQ(br.init(b.bytes.data(), b.count), ErrOk);
  GroupSymbolSource s;
  s.reset();
  for (int g = 0; g < 3; ++g)
    for (uint32_t want = 3; want >= 1; --want) {
      uint32_t sym = 9;
      // The second argument is how many symbols are still wanted, this one included. It counts
      // down 3, 2, 1, and only the first call of a group reads bits: three one-bit codes serve
      // nine symbols.
      ASSERT_EQ(s.next(br, want, sym), ErrOk);
      EXPECT_EQ(sym, 0u);
    }
  EXPECT_EQ(s.mode(), 2u);
  EXPECT_FALSE(s.inverted());
  const uint32_t expect[3] = {1, 0, 1};
  for (uint32_t want = 3; want >= 1; --want) {
    uint32_t sym = 9;
    ASSERT_EQ(s.next(br, want, sym), ErrOk);
    EXPECT_EQ(sym, expect[3 - want]);
  }
  EXPECT_EQ(br.bitsLeft(), 0u);
  // Nine zeros from the first groups and one from 101 make 10; the two ones of 101 make 2.
  EXPECT_EQ(s.count0(), 10u);
  EXPECT_EQ(s.count1(), 2u);
}

TEST(GroupSymbolSource, CountsRestartAfterPassing1024AndSequencesRoundTrip) {
  // Random-looking contexts of every length 1..16, then enough symbols to pass 1024.
  std::vector<std::vector<int>> contexts;
  uint32_t seed = 12345;
  // Each round has 1 + 2 + ... + 16 = 136 symbols, so twelve rounds give 1632, well past 1024. The
  // fixed seed keeps the sequence the same in every run.
  for (int round = 0; round < 12; ++round)
    for (int len = 1; len <= 16; ++len) {
      std::vector<int> ctx;
      for (int i = 0; i < len; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Mostly zeros in some rounds, mostly ones in others, mixed in the rest.
        const uint32_t r = (seed >> 16) % 8;
        ctx.push_back(round % 3 == 0 ? r == 0 : round % 3 == 1 ? r != 0 : int(r & 1));
      }
      contexts.push_back(ctx);
    }
  // One writer serves all contexts, as one source does below, because the adaptive state must go
  // through the same changes on both sides.
  rvtest::GroupSymbolWriter enc;
  BitWriter w;
  for (const auto& c : contexts) enc.write(w, c);
  const Bits b = bitsOf(w);
  BitReader br;
  ASSERT_EQ(br.init(b.bytes.data(), b.count), ErrOk);
  GroupSymbolSource s;
  s.reset();
  uint32_t total = 0;
  bool restarted = false;
  for (const auto& c : contexts) {
    for (size_t i = 0; i < c.size(); ++i) {
      uint32_t sym = 9;
      ASSERT_EQ(s.next(br, uint32_t(c.size() - i), sym), ErrOk);
      ASSERT_EQ(int(sym), c[i]);
      ++total;
    }
    // Counts that had only grown would add up to more than 1024 here, so a sum below 32 shows that
    // they were restarted.
    if (s.count0() + s.count1() < 32 && total > 1024) restarted = true;
  }
  EXPECT_TRUE(restarted);
  EXPECT_GT(total, 1024u);
  EXPECT_EQ(s.mode(), enc.mode());
  EXPECT_EQ(br.bitsLeft(), 0u);
}

}  // namespace
}  // namespace h264
