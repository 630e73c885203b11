// Single CAVLC refinement operations on hand-made bits, with the expected effects worked out by
// hand from the code descriptions.
#include "RefinementFixture.h"
#include "common/StdTables.h"

namespace h264 {
namespace refinetest {
namespace {

using rvtest::BitWriter;

class CavlcRefinementSymbolsTest : public RefinementFixture {
 protected:
  void SetUp() override {
    setUpPicture(1, 1, false, kSliceP);
    ASSERT_EQ(dec->startPicture(pic.get(), &base), ErrOk);
    baseCtx.cur = base.recordAtIndex(0);
    curCtx.cur = dec->refinementStore().recordAtIndex(0);
    baseCtx.cur->coeffs->clear();
    curCtx.cur->coeffs->clear();
  }
  // The tables of CavlcRefinementWriter::writeTables (cutoff 0 for base columns 0..7, 1 above;
  // luma end table 15, 3, 3, 2, 1, 0...), followed by the operation's bits.
  void start(const std::string& bits) {
    BitWriter w;
    rvtest::RefinementSliceWriter tw;
    tw.writeTables(w);
    for (char c : bits) w.u(c == '1', 1);
    w.u(0x2A, 7);  // whatever follows
    data = w.bytes();
    total = uint32_t(w.bitCount());
    ASSERT_EQ(br.init(data.data(), total), ErrOk);
    ASSERT_EQ(cavlc->startRefinementSlice(), ErrOk);
    ASSERT_EQ(cavlc->readRefinementChromaTables(), ErrOk);
    ASSERT_EQ(cavlc->readRefinementCycleTables(16, 16), ErrOk);
    payload = br.bitsLeft() - 7;
    ASSERT_EQ(payload, bits.size());
  }
  uint32_t consumed() const { return payload + 7 - br.bitsLeft(); }
  int16_t* cur4(int b) { return curCtx.cur->coeffs->lumaBlock(b); }
  int16_t* base4(int b) { return baseCtx.cur->coeffs->lumaBlock(b); }

  MbContext curCtx, baseCtx;
  uint32_t total = 0, payload = 0;
};

TEST_F(CavlcRefinementSymbolsTest, MagnitudesRaiseMarkedLevelsUpToTop) {
  // New levels of this slice at scan positions 0, 3, 5 (+1, -1, +1), no base coefficient: N = 3.
  const int* zz = tables().zz;
  cur4(0)[zz[0]] = 1;
  cur4(0)[zz[3]] = -1;
  cur4(0)[zz[5]] = 1;
  // Start 6, started: lastNew 6, lastBase 0: cutoff 0; R = 1 + 10 = 11. v = R + 1 + L with L = 7:
  // big = 7 % 3 + 1 = 2, top = 7 / 3 + 2 = 4. Marks: position 0 read (1), position 3 read (0),
  // position 5 forced. Magnitudes: position 0 reads 1, 0 -> 3; position 5, the last marked one
  // with no top seen, takes top 4. Code B (cutoff 0) of 19: d = 18, q = 6, r = 0: 13 ones, 0, b 0.
  const std::string bits = std::string(13, '1') + "0" + "0" + "10" + "10";
  start(bits);
  bool started = true;
  uint32_t run = 77;
  ASSERT_EQ(cavlc->readRefinementLumaSignificance(curCtx, baseCtx, ResLuma4x4, 0, 6, started, run), ErrOk);
  EXPECT_TRUE(started);
  EXPECT_EQ(consumed(), bits.size());
  EXPECT_EQ(cur4(0)[zz[0]], 3);
  EXPECT_EQ(cur4(0)[zz[3]], -1);
  EXPECT_EQ(cur4(0)[zz[5]], 4);
}

TEST_F(CavlcRefinementSymbolsTest, RunsBeyondTheBlockAndPositionsOutsideItFail) {
  // Base nonzero everywhere but positions 0 and 1: a run of 2 from 0 would pass the last one.
  const int* zz = tables().zz;
  for (int k = 2; k < 16; ++k) base4(0)[zz[k]] = 5;
  struct Case {
    const char* what;
    int startPos;
    std::string bits;
  };
  const Case cases[] = {
      {"run 2 of two zero positions", 0, "1100"},  // code B (cutoff 1) of 2
      {"start position 16", 16, "0"},
      {"start at a nonzero base", 2, "0"},
  };
  for (const Case& c : cases) {
    start(c.bits);
    bool started = false;
    uint32_t run = 0;
    EXPECT_EQ(cavlc->readRefinementLumaSignificance(curCtx, baseCtx, ResLuma4x4, 0, c.startPos, started, run), ErrFailed)
        << c.what;
    for (int k = 0; k < 16; ++k) EXPECT_EQ(cur4(0)[k], 0) << c.what;
  }
  start("0");
  bool started8 = false;
  EXPECT_EQ(cavlc->readRefinementLuma8x8Significance(curCtx, baseCtx, 0, 64, started8), ErrFailed);
  EXPECT_EQ(cavlc->readRefinementLuma8x8Refinement(curCtx, baseCtx, 0, 64), ErrFailed);
  EXPECT_EQ(cavlc->readRefinementLumaRefinement(curCtx, baseCtx, ResLuma4x4, 0, 0, 1), ErrFailed);  // zero base
  bool started = false;
  uint32_t run = 0;
  EXPECT_EQ(cavlc->readRefinementChromaSignificance(curCtx, baseCtx, ResChromaDc, 4, 4, started, run), ErrFailed);
  EXPECT_EQ(cavlc->readRefinementChromaSignificance(curCtx, baseCtx, ResChromaAc, 8, 1, started, run), ErrFailed);
}

TEST_F(CavlcRefinementSymbolsTest, EightByEightSignificanceAndRefinement) {
  int16_t* b8 = baseCtx.cur->coeffs->luma + 64;  // 8x8 block 1
  int16_t* c8 = curCtx.cur->coeffs->luma + 64;
  // Significance at 8x8 scan position 5, not started: "1" then the level code of suffix length
  // 0: level_prefix 2 ("001") is levelCode 2, level +2. Then started: "1" ends the block.
  start("1001" "1");
  bool started = false;
  ASSERT_EQ(cavlc->readRefinementLuma8x8Significance(curCtx, baseCtx, 1, 5, started), ErrOk);
  EXPECT_FALSE(started);
  EXPECT_EQ(c8[kZigzag8x8[5]], 2);
  EXPECT_EQ(baseCtx.cur->codedFlags & 0xFFFF, 0x33u << 2);
  started = true;
  ASSERT_EQ(cavlc->readRefinementLuma8x8Significance(curCtx, baseCtx, 1, 6, started), ErrOk);
  EXPECT_TRUE(started);
  EXPECT_EQ(consumed(), 5u);

  // Refinement of four base coefficients (scan 2, 9, 30, 63): one 8x8 group of 3 (value 6 =
  // "11110") and one plain bit, all read at the first position.
  for (int k : {2, 9, 30, 63}) b8[kZigzag8x8[k]] = -7;
  start("11110" "1");
  ASSERT_EQ(cavlc->readRefinementLuma8x8Refinement(curCtx, baseCtx, 1, 2), ErrOk);
  EXPECT_EQ(consumed(), 6u);
  for (int k : {9, 30, 63}) ASSERT_EQ(cavlc->readRefinementLuma8x8Refinement(curCtx, baseCtx, 1, k), ErrOk);
  EXPECT_EQ(consumed(), 6u);
  EXPECT_EQ(c8[kZigzag8x8[2]], 1);
  EXPECT_EQ(c8[kZigzag8x8[9]], 1);
  EXPECT_EQ(c8[kZigzag8x8[30]], 0);
  EXPECT_EQ(c8[kZigzag8x8[63]], 1);
}

TEST_F(CavlcRefinementSymbolsTest, FlagsPresenceAndHeaderSymbols) {
  // Luma 4x4 flags at block 2 (counts 0, 0: a group-of-4 code; 1010 = 10 is "1111100"), chroma
  // start 3 ("11"), QP delta -2 ("00101"), transform flag 1, DC present 1, AC present 1.
  start("1111100" "11" "00101" "1" "1" "1");
  bool f = false;
  ASSERT_EQ(cavlc->readRefinementLuma4x4Flag(curCtx, baseCtx, 2, f), ErrOk);
  EXPECT_TRUE(f);
  const bool expect[4] = {true, false, true, false};  // blocks 2, 3, 6, 7
  const int blocks[4] = {2, 3, 6, 7};
  for (int i = 1; i < 4; ++i) {
    ASSERT_EQ(cavlc->readRefinementLuma4x4Flag(curCtx, baseCtx, blocks[i], f), ErrOk);
    EXPECT_EQ(f, expect[i]) << blocks[i];
  }
  EXPECT_EQ(baseCtx.cur->codedFlags, (1u << 2) | (1u << 6));
  uint32_t s = 0;
  ASSERT_EQ(cavlc->readRefinementChromaStart(s), ErrOk);
  EXPECT_EQ(s, 3u);
  curCtx.cur->qp = 1;
  ASSERT_EQ(cavlc->readRefinementQpDelta(curCtx, baseCtx), ErrOk);
  EXPECT_EQ(curCtx.cur->qp, 51);  // (1 - 2 + 52) % 52
  ASSERT_EQ(cavlc->readRefinementTransformSize8x8Flag(curCtx, baseCtx), ErrOk);
  EXPECT_TRUE(curCtx.cur->transform8x8 && baseCtx.cur->transform8x8);
  ASSERT_EQ(cavlc->readRefinementChromaDcPresent(curCtx, baseCtx, f), ErrOk);
  EXPECT_EQ(baseCtx.cur->chromaCbp(), 1u);
  ASSERT_EQ(cavlc->readRefinementChromaAcPresent(curCtx, baseCtx, f), ErrOk);
  EXPECT_EQ(baseCtx.cur->chromaCbp(), 2u);
  EXPECT_EQ(curCtx.cur->chromaCbp(), 2u);
  EXPECT_EQ(consumed(), 17u);
}

}  // namespace
}  // namespace refinetest
}  // namespace h264
