#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "picture/MbRecordStore.h"
#include "picture/MotionVectorPredictor.h"

using namespace h264;

namespace {

inline uint32_t V(int x, int y) { return mvPack(x, y); }
constexpr int8_t Intra = -1;

// A picture of 3 x 4 macroblocks, one slice; neighbours are claimed and given motion before
// the macroblock under test (1, 1) or another position.
class MvpTest : public ::testing::Test {
 protected:
  static constexpr int W = 3, H = 4;
  MbRecordStore store;
  MbRecordStore colStore;
  MotionVectorPredictor mvp;
  MvRefList lists[2];
  MvSliceSetup setup;

  void SetUp() override {
    ASSERT_EQ(store.init(W, H), ErrOk);
    ASSERT_EQ(colStore.init(W, H), ErrOk);
    ASSERT_EQ(mvp.init(), ErrOk);
    for (int l = 0; l < 2; ++l) {
      lists[l].count = 4;
      for (uint32_t i = 0; i < 4; ++i) lists[l].entries[i] = {nullptr, refPicIdentity(10 + i + 4 * l, PicFrame), 0};
    }
  }
  void start(bool bSlice, int structure = PicFrame, const MbRecordStore* col = nullptr) {
    ASSERT_EQ(store.startPicture(structure), ErrOk);
    MbSliceSetup s;
    s.picStructure = structure;
    ASSERT_EQ(store.initSlice(s, MbAccessParse, col, 0), ErrOk);
    setup.lists[0] = &lists[0];
    setup.lists[1] = &lists[1];
    setup.numRefIdxActive[0] = setup.numRefIdxActive[1] = 4;
    setup.bSlice = bSlice;
    setup.picStructure = structure;
    ASSERT_EQ(mvp.setSlice(setup), ErrOk);
  }
  // Claims (row, col) and gives list `l` of it one reference (stored form) and one vector.
  MbRecord* mb(int row, int col, int8_t ref0, uint32_t mv0, int8_t ref1 = RefListUnused, uint32_t mv1 = 0) {
    MbContext* c = nullptr;
    EXPECT_EQ(store.getMbContext(row, col, c), ErrOk);
    MbRecord* r = c->cur;
    r->mode = ref0 == Intra && ref1 == Intra ? MbIntraNxN : Mb16x16;
    r->motion[0]->setRefIdx(ref0);
    r->motion[0]->setMv(ref0 > 0 ? mv0 : 0);
    r->motion[1]->setRefIdx(ref1);
    r->motion[1]->setMv(ref1 > 0 ? mv1 : 0);
    return r;
  }
  MbContext& ctxAt(int row, int col) {
    MbContext* c = nullptr;
    EXPECT_EQ(store.getMbContext(row, col, c), ErrOk);
    return *c;
  }
};

// Neighbours of (1, 1): A left (1, 0), B above (0, 1), C above-right (0, 2), D above-left (0, 0).
struct DirCase {
  const char* name;
  int mode;        // Mb16x8 or Mb8x16
  int8_t refCur[2];  // stored index of the first and second partition
  int8_t refA, refB, refC, refD;
  bool cOutside;   // C outside the picture (column 2 used as the current one)
  uint32_t exp0, exp1;  // vectors of the first and second partition (zero mvds)
};

// Neighbour vectors A=(4,0) B=(20,0) C=(8,0) D=(-12,4); medians are chosen to differ from each.
const DirCase kDirCases[] = {
    // The upper 16x8 takes B when B uses the same reference, even if A and C do too.
    {"16x8 upper B", Mb16x8, {1, 1}, 1, 1, 1, 1, false, V(20, 0), V(4, 0)},
    // Upper: B differs, only A matches: A. Lower: A matches: A.
    {"16x8 upper only A", Mb16x8, {1, 1}, 1, 2, 2, 2, false, V(4, 0), V(4, 0)},
    // Lower partition with a reference A does not use: B is the upper partition (only match).
    {"16x8 lower B inside", Mb16x8, {1, 1}, 2, 1, 2, 2, false, V(20, 0), V(20, 0)},
    // 8x16 left takes A; the right one takes C.
    {"8x16 A and C", Mb8x16, {1, 1}, 1, 1, 1, 1, false, V(4, 0), V(8, 0)},
    // C outside the picture: replaced by D for the right 8x16 (D = above block 13 = B's MB here).
    {"8x16 right D", Mb8x16, {1, 2}, 1, 1, 1, 2, true, V(4, 0), V(-12, 4)},
    // Left: no match, median of A, B and C, where C (above-right of block 1) lies in the above
    // macroblock: median(4, 20, 20). Right: only A (the left partition) matches.
    {"8x16 median", Mb8x16, {3, 3}, 1, 2, 2, 1, false, V(20, 0), V(20, 0)},
};

TEST_F(MvpTest, DirectionalPredictors) {
  for (const DirCase& c : kDirCases) {
    SCOPED_TRACE(c.name);
    store.init(W, H);
    start(false);
    const int col = c.cOutside ? 2 : 1;
    mb(0, col - 1, c.refD, V(-12, 4));
    mb(0, col, c.refB, V(20, 0));
    if (c.cOutside) {
      // Above MB's block 13 (D of partition 2) and 14 (B of partition 2) differ from its others.
      MbRecord* above = store.record(0, col);
      above->motion[0]->refIdx[3] = c.refD;
      above->motion[0]->mv[14] = V(20, 0);
      above->motion[0]->mv[13] = V(-12, 4);
      above->motion[0]->refIdx[2] = c.refD;
      above->motion[0]->refIdx[3] = c.refB;
    } else {
      mb(0, col + 1, c.refC, V(8, 0));
    }
    mb(1, col - 1, c.refA, V(4, 0));
    MbContext& ctx = ctxAt(1, col);
    MbRecord& cur = *ctx.cur;
    cur.mode = c.mode;
    cur.motion[1]->setRefIdx(RefListUnused);
    if (c.mode == Mb16x8) {
      cur.motion[0]->refIdx[0] = cur.motion[0]->refIdx[1] = c.refCur[0];
      cur.motion[0]->refIdx[2] = cur.motion[0]->refIdx[3] = c.refCur[1];
    } else {
      cur.motion[0]->refIdx[0] = cur.motion[0]->refIdx[2] = c.refCur[0];
      cur.motion[0]->refIdx[1] = cur.motion[0]->refIdx[3] = c.refCur[1];
    }
    ASSERT_EQ(mvp.deriveMbMotion(ctx, false), ErrOk);
    const int second = c.mode == Mb16x8 ? 8 : 2;
    EXPECT_EQ(cur.motion[0]->mv[0], c.exp0);
    EXPECT_EQ(cur.motion[0]->mv[second], c.exp1);
    EXPECT_EQ(cur.motion[0]->mv[15], c.mode == Mb16x8 ? c.exp1 : c.exp1);
    EXPECT_EQ(cur.motion[0]->refPicId[0], lists[0].entries[c.refCur[0] - 1].id);
  }
}

// The mvd is added to the predictor, and a later 4x4 block predicts from the earlier ones.
TEST_F(MvpTest, SubPartitionsSeeEarlierBlocksAndAddMvd) {
  start(false);
  MbContext& ctx = ctxAt(0, 0);  // no neighbours at all
  MbRecord& cur = *ctx.cur;
  cur.mode = Mb8x8;
  cur.motion[0]->setRefIdx(1);
  cur.motion[1]->setRefIdx(RefListUnused);
  cur.blockModes[0] = Blk4x4;
  for (int b = 0; b < 16; ++b) cur.mvd[0]->mvd[b] = V(b + 1, -b);
  ASSERT_EQ(mvp.deriveMbMotion(ctx, false), ErrOk);
  // Block 0: no neighbours, predictor 0. Block 1: only A (block 0) available -> A.
  EXPECT_EQ(cur.motion[0]->mv[0], V(1, 0));
  EXPECT_EQ(cur.motion[0]->mv[1], V(1 + 2, -1));
  // Block 4: A unavailable (picture edge), B = block 0, C = block 1: median(0, 1, 3) = 1, (0, 0, -1) = 0.
  EXPECT_EQ(cur.motion[0]->mv[4], V(1 + 5, 0 - 4));
  // Block 5: A = 4 (6,-4), B = 1 (3,-1), C unavailable -> D = 0 (1,0): median (3, -1); + mvd (6, -5).
  EXPECT_EQ(cur.motion[0]->mv[5], V(3 + 6, -1 - 5));
}

TEST_F(MvpTest, FirstRowTakesLeftVectorWhateverItsReference) {
  start(false);
  mb(0, 0, 3, V(-7, 9));
  MbContext& ctx = ctxAt(0, 1);
  EXPECT_EQ(mvp.predictMv(ctx, 0, 1, MvShape16x16, 0), V(-7, 9));
  EXPECT_EQ(mvp.predictMv(ctx, 0, 1, MvShape8x16, 0), V(-7, 9));
}

struct SkipCase {
  const char* name;
  int8_t refA, refB;
  uint32_t mvA, mvB;
  bool leftOutside, aboveOutside;
  bool zero;
};
const SkipCase kSkipCases[] = {
    {"left outside", 1, 1, V(5, 5), V(6, 6), true, false, true},
    {"above outside", 1, 1, V(5, 5), V(6, 6), false, true, true},
    {"A ref 0 zero", 1, 1, V(0, 0), V(6, 6), false, false, true},
    {"B ref 0 zero", 1, 1, V(5, 5), V(0, 0), false, false, true},
    {"A intra, B ref 0 nonzero", Intra, 1, 0, V(6, 6), false, false, false},
    {"A ref 1 zero vector", 2, 1, V(0, 0), V(6, 6), false, false, false},
};

TEST_F(MvpTest, PSkipZeroConditions) {
  for (const SkipCase& c : kSkipCases) {
    SCOPED_TRACE(c.name);
    store.init(W, H);
    start(false);
    const int row = c.aboveOutside ? 0 : 1, col = c.leftOutside ? 0 : 1;
    if (!c.aboveOutside) {
      mb(row - 1, col, c.refB, c.mvB);
      mb(row - 1, col + 1, 1, V(40, -40));  // C
    }
    if (!c.leftOutside) mb(row, col - 1, c.refA, c.mvA);
    MbContext& ctx = ctxAt(row, col);
    ctx.cur->mode = MbSkip;
    ASSERT_EQ(mvp.deriveMbMotion(ctx, false), ErrOk);
    uint32_t expected = 0;
    if (!c.zero) {
      // Reference rule: one neighbour with reference 0 gives its vector, else the median.
      const int8_t refs[3] = {c.refA, c.refB, 1};
      const uint32_t mvs[3] = {c.refA > 0 ? c.mvA : 0, c.mvB, V(40, -40)};
      int n = 0, k = -1;
      for (int i = 0; i < 3; ++i)
        if (refs[i] == 1) ++n, k = i;
      if (n == 1) {
        expected = mvs[k];
      } else {
        int xs[3], ys[3];
        for (int i = 0; i < 3; ++i) xs[i] = mvX(mvs[i]), ys[i] = mvY(mvs[i]);
        std::sort(xs, xs + 3);
        std::sort(ys, ys + 3);
        expected = V(xs[1], ys[1]);
      }
      EXPECT_NE(expected, 0u);
    }
    for (int b = 0; b < 16; ++b) EXPECT_EQ(ctx.cur->motion[0]->mv[b], expected);
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(ctx.cur->motion[0]->refIdx[p], 1);
      EXPECT_EQ(ctx.cur->motion[1]->refIdx[p], RefListUnused);
      EXPECT_EQ(ctx.cur->motion[0]->refPicId[p], lists[0].entries[0].id);
    }
  }
}

// Co-located frame with motion per 8x8 partition, then a B macroblock at (1, 1).
class DirectTest : public MvpTest {
 protected:
  MbRecord* colMb(int structure = PicFrame) {
    EXPECT_EQ(colStore.startPicture(structure), ErrOk);
    MbSliceSetup s;
    s.picStructure = structure;
    EXPECT_EQ(colStore.initSlice(s, MbAccessParse), ErrOk);
    MbContext* c = nullptr;
    const int row = structure == PicFrame ? 1 : 0;
    EXPECT_EQ(colStore.getMbContext(row, 1, c), ErrOk);
    c->cur->mode = Mb8x8;
    c->cur->motion[0]->setRefIdx(RefListUnused);
    c->cur->motion[1]->setRefIdx(RefListUnused);
    return c->cur;
  }
  static void setColPart(MbRecord* col, int part, int list, int8_t ref, uint32_t mv, int32_t id) {
    MbMotion& m = *col->motion[list];
    m.refIdx[part] = ref;
    m.refPicId[part] = id;
    const int b = ((part >> 1) << 3) + ((part & 1) << 1);
    m.mv[b] = m.mv[b + 1] = m.mv[b + 4] = m.mv[b + 5] = mv;
  }
};

TEST_F(DirectTest, SpatialDirectWithColZero) {
  MbRecord* col = colMb();
  setColPart(col, 0, 0, 1, V(1, -1), 0);                  // colZero
  setColPart(col, 1, 0, 1, V(2, 0), 0);                   // vector too large
  setColPart(col, 2, 0, 2, V(0, 0), 0);                   // reference index 1
  setColPart(col, 3, 1, 1, V(-1, 1), 0);                  // list 1 used when list 0 is not
  setup.directSpatial = true;
  setup.direct8x8Inference = true;
  start(true, PicFrame, &colStore);
  mb(0, 0, 3, V(100, 0), RefListUnused, 0);  // D
  mb(0, 1, 2, V(8, 8), 2, V(-4, 0));        // B
  mb(0, 2, 1, V(12, -4), RefListUnused, 0); // C
  mb(1, 0, Intra, 0, Intra, 0);              // A
  MbContext& ctx = ctxAt(1, 1);
  ctx.cur->mode = MbSkip;
  ASSERT_EQ(mvp.deriveMbMotion(ctx, false), ErrOk);
  const MbRecord& cur = *ctx.cur;
  // List 0: smallest positive index among A, B, C is 1 (C): only C matches -> C's vector.
  // List 1: only B uses it, with index 2: B's vector; colZero does not apply to index 2.
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(cur.motion[0]->refIdx[p], 1);
    EXPECT_EQ(cur.motion[1]->refIdx[p], 2);
  }
  const uint32_t exp0[4] = {0, V(12, -4), V(12, -4), 0};
  const int firstBlk[4] = {0, 2, 8, 10};
  for (int p = 0; p < 4; ++p) {
    const int b = firstBlk[p];
    for (int k : {0, 1, 4, 5}) {
      EXPECT_EQ(cur.motion[0]->mv[b + k], exp0[p]) << p;
      EXPECT_EQ(cur.motion[1]->mv[b + k], V(-4, 0)) << p;
    }
  }
}

TEST_F(DirectTest, SpatialDirectAllNeighboursIntra) {
  colMb();
  setup.directSpatial = true;
  start(true, PicFrame, &colStore);
  mb(0, 0, Intra, 0, Intra, 0);
  mb(0, 1, Intra, 0, Intra, 0);
  mb(0, 2, Intra, 0, Intra, 0);
  mb(1, 0, Intra, 0, Intra, 0);
  MbContext& ctx = ctxAt(1, 1);
  ctx.cur->mode = MbSkip;
  ASSERT_EQ(mvp.deriveMbMotion(ctx, false), ErrOk);
  for (int l = 0; l < 2; ++l) {
    for (int p = 0; p < 4; ++p) EXPECT_EQ(ctx.cur->motion[l]->refIdx[p], 1);
    for (int b = 0; b < 16; ++b) EXPECT_EQ(ctx.cur->motion[l]->mv[b], 0u);
  }
  EXPECT_EQ(ctx.cur->usage, UsageBDirect);
}

// Reference temporal scaling written from the standard's formulas.
void refTemporal(int cur, int poc0, int poc1, int mvx, int mvy, int& x0, int& y0, int& x1, int& y1) {
  if (poc0 == poc1) {
    x0 = mvx, y0 = mvy, x1 = 0, y1 = 0;
    return;
  }
  const int tb = std::max(-128, std::min(127, cur - poc0));
  const int td = std::max(-128, std::min(127, poc1 - poc0));
  const int tx = (16384 + std::abs(td / 2)) / td;
  const int dsf = std::max(-1024, std::min(1023, (tb * tx + 32) >> 6));
  x0 = (dsf * mvx + 128) >> 8;
  y0 = (dsf * mvy + 128) >> 8;
  x1 = x0 - mvx;
  y1 = y0 - mvy;
}

struct TemporalCase {
  int cur, poc0, poc1;
  int mvx, mvy;
};
const TemporalCase kTemporalCases[] = {
    {4, 0, 8, 33, -17},     // halfway
    {2, 0, 8, -101, 55},    // a quarter
    {6, 8, 4, 20, 7},       // td = -4, tb = -2
    {2, 6, 2, 64, -64},     // td = -4, tb = -4 ... backward list 0
    {300, 0, 400, 12, 13},  // tb and td clipped to 127
    {10, 9, 1000, 999, -999},  // td clipped, small tb
    {-200, 100, 101, 50, 3},   // DistScaleFactor clipped to -1024
    {5, 3, 3, 21, -9},      // equal POCs: mvL0 = mvCol, mvL1 = 0
};

TEST_F(DirectTest, TemporalScalingWithClipping) {
  for (const TemporalCase& c : kTemporalCases) {
    SCOPED_TRACE(c.cur * 1000 + c.poc0);
    MbRecord* col = colMb();
    // Partition 0 refers to list 0 entry 2 of the current slice; partition 3 is intra-like.
    for (int p = 0; p < 3; ++p) setColPart(col, p, 0, 1, V(c.mvx + p, c.mvy - p), lists[0].entries[2].id);
    lists[0].entries[2].poc = c.poc0;
    lists[0].entries[0].poc = c.poc0;
    lists[1].entries[0].poc = c.poc1;
    setup.directSpatial = false;
    setup.direct8x8Inference = true;
    setup.poc = c.cur;
    setup.maxVmvR = 0;
    start(true, PicFrame, &colStore);
    MbContext& ctx = ctxAt(1, 1);
    ctx.cur->mode = MbSkip;
    ASSERT_EQ(mvp.deriveMbMotion(ctx, false), ErrOk);
    for (int p = 0; p < 4; ++p) {
      const int b = ((p >> 1) << 3) + ((p & 1) << 1);
      int x0, y0, x1, y1;
      if (p < 3) {
        refTemporal(c.cur, c.poc0, c.poc1, c.mvx + p, c.mvy - p, x0, y0, x1, y1);
        EXPECT_EQ(ctx.cur->motion[0]->refIdx[p], 3);
      } else {
        x0 = y0 = x1 = y1 = 0;  // intra co-located: index 0, zero vector (poc0 of entry 0 as well)
        EXPECT_EQ(ctx.cur->motion[0]->refIdx[p], 1);
      }
      EXPECT_EQ(ctx.cur->motion[1]->refIdx[p], 1);
      EXPECT_EQ(ctx.cur->motion[0]->mv[b + 5], V(x0, y0)) << p;
      EXPECT_EQ(ctx.cur->motion[1]->mv[b], V(x1, y1)) << p;
    }
  }
}

TEST_F(DirectTest, TemporalFailsForReferenceOutsideList0UnlessFallback) {
  MbRecord* col = colMb();
  for (int p = 0; p < 4; ++p) setColPart(col, p, 0, 1, V(4, 4), refPicIdentity(99, PicFrame));
  lists[1].entries[0].poc = 8;
  setup.directSpatial = false;
  setup.poc = 4;
  start(true, PicFrame, &colStore);
  MbContext& ctx = ctxAt(1, 1);
  ctx.cur->mode = MbSkip;
  EXPECT_EQ(mvp.deriveMbMotion(ctx, false), ErrFailed);
  ASSERT_EQ(mvp.deriveMbMotion(ctx, true), ErrOk);
  EXPECT_EQ(ctx.cur->motion[0]->refIdx[0], 1);
}

TEST_F(DirectTest, TemporalRangeCheck) {
  MbRecord* col = colMb();
  for (int p = 0; p < 4; ++p) setColPart(col, p, 0, 1, V(0, 600), lists[0].entries[0].id);
  lists[0].entries[0].poc = 0;
  lists[1].entries[0].poc = 0;
  setup.directSpatial = false;
  setup.poc = 4;
  setup.maxVmvR = 4 * 128;
  start(true, PicFrame, &colStore);
  MbContext& ctx = ctxAt(1, 1);
  ctx.cur->mode = MbSkip;
  EXPECT_EQ(mvp.deriveMbMotion(ctx, false), ErrFailed);
  setup.maxVmvR = 0;  // a level without limits: no check
  ASSERT_EQ(mvp.setSlice(setup), ErrOk);
  EXPECT_EQ(mvp.deriveMbMotion(ctx, false), ErrOk);
}

// A top field over a co-located frame: the frame macroblock pair rows 2 and 3 cover field row 1;
// vertical vectors are halved toward zero and the reference is the same-parity field of the frame.
TEST_F(DirectTest, TemporalFieldOverFrame) {
  EXPECT_EQ(colStore.startPicture(PicFrame), ErrOk);
  MbSliceSetup s;
  EXPECT_EQ(colStore.initSlice(s, MbAccessParse), ErrOk);
  MbContext* c = nullptr;
  const int32_t refFrame = refPicIdentity(12, PicFrame);
  MbRecord* rows[2];
  for (int r = 0; r < 2; ++r) {
    ASSERT_EQ(colStore.getMbContext(2 + r, 1, c), ErrOk);
    rows[r] = c->cur;
    rows[r]->mode = Mb8x8;
    rows[r]->motion[1]->setRefIdx(RefListUnused);
    rows[r]->motion[0]->setRefIdx(1);
    for (int p = 0; p < 4; ++p) rows[r]->motion[0]->refPicId[p] = refFrame;
    for (int b = 0; b < 16; ++b) rows[r]->motion[0]->mv[b] = V(8 * r + b, -(2 * b + 1) - 40 * r);
  }
  // Current top field list 0: entry 1 is the top field of frame 12, entry 0 its bottom field.
  lists[0].entries[0] = {nullptr, refPicIdentity(12, PicBottomField), 0};
  lists[0].entries[1] = {nullptr, refPicIdentity(12, PicTopField), 0};
  lists[1].entries[0].poc = 8;
  setup.directSpatial = false;
  setup.direct8x8Inference = true;
  setup.poc = 4;
  start(true, PicTopField, &colStore);
  MbContext& ctx = ctxAt(1, 1);
  ctx.cur->mode = MbSkip;
  ASSERT_EQ(mvp.deriveMbMotion(ctx, false), ErrOk);
  // Corner blocks 0, 3, 12, 15: yCol 0 -> frame MB row 2 at yM 0; yCol 12 -> row 3 at yM 8.
  const int corners[4] = {0, 3, 12, 15};
  const int colBlk[4] = {0, 3, 8, 11};
  for (int p = 0; p < 4; ++p) {
    const MbRecord* src = rows[corners[p] >= 8 ? 1 : 0];
    const uint32_t mvCol = src->motion[0]->mv[colBlk[p]];
    int x0, y0, x1, y1;
    refTemporal(4, 0, 8, mvX(mvCol), mvY(mvCol) / 2, x0, y0, x1, y1);
    EXPECT_EQ(ctx.cur->motion[0]->refIdx[p], 2) << p;
    EXPECT_EQ(ctx.cur->motion[0]->mv[corners[p]], V(x0, y0)) << p;
    EXPECT_EQ(ctx.cur->motion[1]->mv[corners[p]], V(x1, y1)) << p;
  }
}

}  // namespace
