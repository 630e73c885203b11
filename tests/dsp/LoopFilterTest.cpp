#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dsp/LoopFilter.h"
#include "picture/MbRecordStore.h"

namespace {

using namespace h264;

// A small picture of macroblock records and 8-bit planes, with each macroblock's slice chosen by the test.
class LoopFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MbRecordStore::create(m_store), ErrOk);
    ASSERT_EQ(LoopFilter::create(m_filter), ErrOk);
    ASSERT_EQ(m_filter->init(), ErrOk);
  }
  void TearDown() override {
    m_filter->uninit();
    m_filter->destroy();
    m_store->destroy();
  }

  // Claims the w x h macroblocks (raster order) into slices: sliceOf[i] is the slice index (0-based, ascending).
  void build(int w, int h, int structure, const std::vector<int>& sliceOf, const std::vector<SliceDeblockParams>& dp,
             int qp = 30) {
    m_w = w;
    m_h = h;
    const int frameH = structure == 3 ? h : 2 * h;
    ASSERT_EQ(m_store->init(w, frameH), ErrOk);
    ASSERT_EQ(m_store->startPicture(structure), ErrOk);
    int slice = -1;
    for (int i = 0; i < w * h; ++i) {
      if (sliceOf[i] != slice) {
        slice = sliceOf[i];
        MbSliceSetup setup;
        setup.sliceQp = qp;
        setup.picStructure = structure;
        setup.deblock = dp[slice];
        ASSERT_EQ(m_store->initSlice(setup, MbAccessParse), ErrOk);
      }
      MbContext* ctx = nullptr;
      ASSERT_EQ(m_store->getMbContext(i / w, i % w, ctx), ErrOk);
    }
    m_y.assign(256 * w * h, 128);
    m_cb.assign(64 * w * h, 128);
    m_cr.assign(64 * w * h, 128);
  }
  MbRecord& mb(int i) { return *m_store->record(i / m_w, i % m_w); }
  void setInter(int i, int32_t refIdxPlus1L0, uint32_t mvL0, int32_t refIdxPlus1L1 = -1, uint32_t mvL1 = 0) {
    MbRecord& r = mb(i);
    r.mode = Mb8x8;  // per-block motion, no shortcut inside the macroblock
    r.motion[0]->setRefIdx(static_cast<int8_t>(refIdxPlus1L0));
    r.motion[0]->setMv(mvL0);
    r.motion[1]->setRefIdx(static_cast<int8_t>(refIdxPlus1L1));
    r.motion[1]->setMv(mvL1);
  }
  Result filter() {
    LoopFilterPlanes<uint8_t> p;
    p.y = m_y.data();
    p.cb = m_cb.data();
    p.cr = m_cr.data();
    p.lumaStride = 16 * m_w;
    p.chromaStride = 8 * m_w;
    return m_filter->filterPicture(*m_store, p);
  }
  static LoopFilterRefPics refs(std::vector<int32_t> l0, std::vector<int32_t> l1 = {}) {
    LoopFilterRefPics r;
    r.numRefs[0] = static_cast<int32_t>(l0.size());
    r.numRefs[1] = static_cast<int32_t>(l1.size());
    for (size_t k = 0; k < l0.size(); ++k) r.picId[0][k] = l0[k];
    for (size_t k = 0; k < l1.size(); ++k) r.picId[1][k] = l1[k];
    return r;
  }
  uint8_t bsLeft(int line) const { return m_filter->lastBsVer()[0][line]; }
  uint8_t bsTop(int line) const { return m_filter->lastBsHor()[0][line]; }

  MbRecordStore* m_store = nullptr;
  LoopFilter* m_filter = nullptr;
  int m_w = 0, m_h = 0;
  std::vector<uint8_t> m_y, m_cb, m_cr;
};

TEST_F(LoopFilterTest, IntraEdgesInFramesAndFields) {
  struct Case {
    int structure;
    uint8_t left, top;
  } cases[] = {{3, 4, 4}, {1, 4, 3}, {2, 4, 3}};
  for (const auto& c : cases) {
    build(2, 2, c.structure, {0, 0, 0, 0}, {SliceDeblockParams{}});
    for (int i = 0; i < 3; ++i) setInter(i, 1, 0);
    mb(3).mode = MbIntraNxN;
    ASSERT_EQ(filter(), ErrOk);
    for (int l = 0; l < 4; ++l) {
      EXPECT_EQ(bsLeft(l), c.left) << "structure " << c.structure;
      EXPECT_EQ(bsTop(l), c.top) << "structure " << c.structure;
      for (int e = 1; e < 4; ++e) {
        EXPECT_EQ(m_filter->lastBsVer()[e][l], 3);
        EXPECT_EQ(m_filter->lastBsHor()[e][l], 3);
      }
    }
  }
}

TEST_F(LoopFilterTest, InterNextToIntraNeighbour) {
  build(2, 2, 1, {0, 0, 0, 0}, {SliceDeblockParams{}});
  mb(0).mode = MbIntra16x16;
  mb(1).mode = MbIntraPcm;
  mb(2).mode = MbIntraNxN;
  setInter(3, 1, 0);
  ASSERT_EQ(filter(), ErrOk);
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(bsLeft(l), 4);
    EXPECT_EQ(bsTop(l), 3);  // field picture
  }
}

TEST_F(LoopFilterTest, CodedBlocksAndTheEightByEightTransform) {
  build(1, 1, 3, {0}, {SliceDeblockParams{}});
  m_filter->setSliceRefPics(1, refs({7}));
  setInter(0, 1, 0);
  mb(0).codedBlockBits = 1u << 5;  // block (1, 1)
  ASSERT_EQ(filter(), ErrOk);
  const auto& v = m_filter->lastBsVer();
  const auto& h = m_filter->lastBsHor();
  for (int e = 0; e < 4; ++e)
    for (int l = 0; l < 4; ++l) {
      const bool touchesV = l == 1 && (e == 1 || e == 2);
      const bool touchesH = l == 1 && (e == 1 || e == 2);
      EXPECT_EQ(v[e][l], touchesV ? 2 : 0) << e << " " << l;
      EXPECT_EQ(h[e][l], touchesH ? 2 : 0) << e << " " << l;
    }

  // With the 8x8 transform a coded bit anywhere in 8x8 block 0 marks its whole block; odd edges are not filtered.
  mb(0).transform8x8 = true;
  mb(0).codedBlockBits = 1u << 4;
  ASSERT_EQ(filter(), ErrOk);
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(v[1][l], 0);
    EXPECT_EQ(v[3][l], 0);
    EXPECT_EQ(h[1][l], 0);
    EXPECT_EQ(h[3][l], 0);
    EXPECT_EQ(v[2][l], l < 2 ? 2 : 0) << l;
    EXPECT_EQ(h[2][l], l < 2 ? 2 : 0) << l;
  }
}

// A B skip or direct macroblock using list 0 only looks like P skip by its usage, but its derived
// vectors can differ per 8x8 block, and those inner edges are filtered.
TEST_F(LoopFilterTest, SkippedMacroblockWithVectorsPerPartition) {
  struct Case {
    const char* what;
    uint32_t right;  // vector of the right half; the left half has (0, 0)
    uint8_t want;
  } cases[] = {{"same vector", mvPack(0, 0), 0}, {"dy 16", mvPack(2, -16), 1}, {"dx 3", mvPack(3, 0), 0}};
  for (const auto& c : cases) {
    build(1, 1, 3, {0}, {SliceDeblockParams{}});
    m_filter->clearSliceRefPics();
    ASSERT_EQ(m_filter->setSliceRefPics(1, refs({7}, {9})), ErrOk);
    setInter(0, 1, 0);
    MbRecord& r = mb(0);
    r.mode = MbSkip;
    r.usage = UsagePSkip;
    r.motion[0]->setMvRect(2, 0, 2, 4, c.right);
    ASSERT_EQ(filter(), ErrOk);
    for (int l = 0; l < 4; ++l) {
      EXPECT_EQ(m_filter->lastBsVer()[2][l], c.want) << c.what;
      EXPECT_EQ(m_filter->lastBsVer()[1][l], 0) << c.what;
      EXPECT_EQ(m_filter->lastBsHor()[2][l], 0) << c.what;
    }
  }
}

// Motion of the left macroblock (p) against the current one (q), both inter, in one or two slices.
TEST_F(LoopFilterTest, MotionAndReferencePicturesAcrossTheLeftEdge) {
  struct Side {
    int32_t ref0;
    uint32_t mv0;
    int32_t ref1;
    uint32_t mv1;
  };
  struct Case {
    const char* what;
    int structure;
    bool twoSlices;
    Side p, q;
    uint8_t want;
  };
  // Slice 1: list 0 = {10, 10, 11}, list 1 = {11, 10}. Slice 2: list 0 = {11, 10}, list 1 = {10}.
  const Case cases[] = {
      {"same ref, dx 3", 3, false, {1, mvPack(0, 0), -1, 0}, {1, mvPack(3, 0), -1, 0}, 0},
      {"same ref, dx -4", 3, false, {1, mvPack(0, 0), -1, 0}, {1, mvPack(-4, 0), -1, 0}, 1},
      {"frame dy 3", 3, false, {1, mvPack(0, 5), -1, 0}, {1, mvPack(0, 2), -1, 0}, 0},
      {"frame dy 4", 3, false, {1, mvPack(0, 0), -1, 0}, {1, mvPack(0, 4), -1, 0}, 1},
      {"extreme dx", 3, false, {1, mvPack(-32768, 0), -1, 0}, {1, mvPack(32767, 0), -1, 0}, 1},
      {"extreme dy", 3, false, {1, mvPack(0, 32766), -1, 0}, {1, mvPack(0, -32768), -1, 0}, 1},
      {"field dy 1", 1, false, {1, mvPack(0, 0), -1, 0}, {1, mvPack(0, 1), -1, 0}, 0},
      {"field dy 2", 2, false, {1, mvPack(0, 0), -1, 0}, {1, mvPack(0, 2), -1, 0}, 1},
      {"other index, same picture", 3, false, {1, 0, -1, 0}, {2, 0, -1, 0}, 0},
      {"other picture", 3, false, {1, 0, -1, 0}, {3, 0, -1, 0}, 1},
      {"both indices beyond the list", 3, false, {4, 0, -1, 0}, {33, 0, -1, 0}, 0},
      {"beyond the list against a listed picture", 3, false, {4, 0, -1, 0}, {1, 0, -1, 0}, 1},
      {"list 0 and list 1 of one picture", 3, false, {3, 0, -1, 0}, {-1, 0, 1, 0}, 0},
      {"one against two vectors", 3, false, {1, 0, -1, 0}, {1, 0, 2, 0}, 1},
      {"same index, other slice's picture", 3, true, {1, 0, -1, 0}, {1, 0, -1, 0}, 1},
      {"other index, same picture across slices", 3, true, {3, 0, -1, 0}, {1, 0, -1, 0}, 0},
      {"bi, pictures swapped between lists", 3, false, {1, mvPack(8, 0), 1, mvPack(0, 0)},
       {3, mvPack(1, 0), 2, mvPack(9, 0)}, 0},
      {"bi, swapped, vector differs", 3, false, {1, mvPack(8, 0), 1, mvPack(0, 0)},
       {3, mvPack(4, 0), 2, mvPack(9, 0)}, 1},
      {"bi, different picture sets", 3, false, {1, 0, 1, 0}, {1, 0, 2, 0}, 1},
      {"bi, one picture twice, crossed vectors", 3, false, {1, mvPack(0, 0), 2, mvPack(16, 0)},
       {2, mvPack(16, 0), 2, mvPack(0, 0)}, 0},
      {"bi, one picture twice, no pairing fits", 3, false, {1, mvPack(0, 0), 2, mvPack(16, 0)},
       {2, mvPack(16, 0), 2, mvPack(16, 0)}, 1},
  };
  for (const auto& c : cases) {
    build(2, 1, c.structure, {0, c.twoSlices ? 1 : 0}, {SliceDeblockParams{}, SliceDeblockParams{}});
    m_filter->clearSliceRefPics();
    ASSERT_EQ(m_filter->setSliceRefPics(1, refs({10, 10, 11}, {11, 10})), ErrOk);
    ASSERT_EQ(m_filter->setSliceRefPics(2, refs({11, 10}, {10})), ErrOk);
    setInter(0, c.p.ref0, c.p.mv0, c.p.ref1, c.p.mv1);
    setInter(1, c.q.ref0, c.q.mv0, c.q.ref1, c.q.mv1);
    ASSERT_EQ(filter(), ErrOk);
    for (int l = 0; l < 4; ++l) EXPECT_EQ(bsLeft(l), c.want) << c.what;
  }
}

// A macroblock with one motion against one whose vectors differ in half of the edge's blocks, on
// either side of the left or the top edge, with list 0 only or with both lists.
TEST_F(LoopFilterTest, OneMotionAgainstVectorsPerBlock) {
  struct Case {
    const char* what;
    bool top;      // the edge between an upper and a lower macroblock
    bool pVaries;  // the vectors differ in p (else in q)
    bool bi;
  };
  const Case cases[] = {
      {"left edge, p varies", false, true, false},  {"left edge, q varies", false, false, false},
      {"top edge, p varies", true, true, false},    {"top edge, q varies", true, false, false},
      {"left edge, p varies, bi", false, true, true}, {"top edge, q varies, bi", true, false, true},
  };
  for (const auto& c : cases) {
    if (c.top)
      build(1, 2, 3, {0, 0}, {SliceDeblockParams{}});
    else
      build(2, 1, 3, {0, 0}, {SliceDeblockParams{}});
    m_filter->clearSliceRefPics();
    ASSERT_EQ(m_filter->setSliceRefPics(1, refs({10}, {11})), ErrOk);
    for (int i = 0; i < 2; ++i) setInter(i, 1, mvPack(0, 0), c.bi ? 1 : -1, mvPack(4, 4));
    // Lines 2 and 3 of the edge: the blocks next to it on the varying side move by 8.
    MbMotion& m = *mb(c.pVaries ? 0 : 1).motion[0];
    const int x4 = c.top ? 2 : (c.pVaries ? 3 : 0), y4 = c.top ? (c.pVaries ? 3 : 0) : 2;
    m.setMvRect(x4, y4, c.top ? 2 : 1, c.top ? 1 : 2, mvPack(8, 0));
    ASSERT_EQ(filter(), ErrOk);
    for (int l = 0; l < 4; ++l) EXPECT_EQ(c.top ? bsTop(l) : bsLeft(l), l < 2 ? 0 : 1) << c.what << " line " << l;
  }
}

TEST_F(LoopFilterTest, SliceBoundaryWithIdcTwoAndDisabledSlices) {
  SliceDeblockParams on, off, noBoundary;
  off.disableDeblockingFilterIdc = 1;
  noBoundary.disableDeblockingFilterIdc = 2;
  // The left macroblock is intra, so every filtered edge has bS 4.
  struct Case {
    SliceDeblockParams first, second;
    uint8_t want;
  } cases[] = {{on, on, 4}, {on, noBoundary, 0}, {off, on, 4}, {noBoundary, on, 4}};
  for (const auto& c : cases) {
    build(2, 1, 3, {0, 1}, {c.first, c.second});
    mb(0).mode = MbIntraNxN;
    setInter(1, 1, 0);
    ASSERT_EQ(filter(), ErrOk);
    for (int l = 0; l < 4; ++l) EXPECT_EQ(bsLeft(l), c.want);
  }
  // Idc 2 within one slice still filters the edge.
  build(2, 1, 3, {0, 0}, {noBoundary});
  mb(0).mode = MbIntraNxN;
  setInter(1, 1, 0);
  ASSERT_EQ(filter(), ErrOk);
  EXPECT_EQ(bsLeft(0), 4);
}

TEST_F(LoopFilterTest, DisabledPictureStaysUnchanged) {
  SliceDeblockParams off;
  off.disableDeblockingFilterIdc = 1;
  build(2, 2, 3, {0, 0, 1, 1}, {off, off});
  for (int i = 0; i < 4; ++i) mb(i).mode = MbIntraNxN;
  std::mt19937 rng(5);
  for (auto* plane : {&m_y, &m_cb, &m_cr})
    for (auto& v : *plane) v = static_cast<uint8_t>(100 + rng() % 8);  // small steps: would be filtered
  const auto y = m_y, cb = m_cb, cr = m_cr;
  ASSERT_EQ(filter(), ErrOk);
  EXPECT_EQ(m_y, y);
  EXPECT_EQ(m_cb, cb);
  EXPECT_EQ(m_cr, cr);
}

// An I_PCM macroblock has QP 0 whatever its record holds, so its edge with a QP 40 neighbour uses
// qPav 20 (alpha 7): a step of 6 is filtered, a step of 7 is not.
TEST_F(LoopFilterTest, PcmMacroblockAveragesWithQpZero) {
  for (int step : {6, 7}) {
    build(2, 1, 3, {0, 0}, {SliceDeblockParams{}}, 40);
    mb(0).mode = MbIntraNxN;
    mb(1).mode = MbIntraPcm;
    for (int r = 0; r < 16; ++r)
      for (int x = 0; x < 32; ++x) m_y[r * 32 + x] = static_cast<uint8_t>(x < 16 ? 100 : 100 + step);
    ASSERT_EQ(filter(), ErrOk);
    const bool changed = m_y[15] != 100 || m_y[16] != 100 + step;
    EXPECT_EQ(changed, step == 6) << "step " << step;
  }
}

}  // namespace

namespace {

// Cb and Cr take their own QP offsets: at QP 20, Cb (offset 0) has alpha 7 and leaves a step of 10
// alone, Cr (offset 12, QPc 31) has alpha 28 and filters it.
TEST_F(LoopFilterTest, CrUsesTheSecondChromaOffset) {
  SliceDeblockParams dp;
  dp.chromaQpIndexOffset = 0;
  dp.secondChromaQpIndexOffset = 12;
  build(2, 1, 3, {0, 0}, {dp}, 20);
  mb(0).mode = MbIntraNxN;
  mb(1).mode = MbIntraNxN;
  for (auto* plane : {&m_cb, &m_cr})
    for (int r = 0; r < 8; ++r)
      for (int x = 0; x < 16; ++x) (*plane)[r * 16 + x] = static_cast<uint8_t>(x < 8 ? 100 : 110);
  ASSERT_EQ(filter(), ErrOk);
  for (int r = 0; r < 8; ++r) {
    EXPECT_EQ(m_cb[r * 16 + 7], 100);
    EXPECT_EQ(m_cb[r * 16 + 8], 110);
    EXPECT_EQ(m_cr[r * 16 + 7], (2 * 100 + 100 + 110 + 2) >> 2);
    EXPECT_EQ(m_cr[r * 16 + 8], (2 * 110 + 110 + 100 + 2) >> 2);
  }
}

}  // namespace

// A picture deblocked in row ranges, each range after the one above, is the picture deblocked at
// once: the motion cached from the row above carries over from one range to the next.
TEST_F(LoopFilterTest, RowRangesEqualTheWholePicture) {
  for (int structure : {3, 1}) {
    build(4, 4, structure, {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
          {SliceDeblockParams{}, SliceDeblockParams{}});
    m_filter->clearSliceRefPics();
    ASSERT_EQ(m_filter->setSliceRefPics(1, refs({10, 12})), ErrOk);
    ASSERT_EQ(m_filter->setSliceRefPics(2, refs({10, 12})), ErrOk);
    uint32_t seed = 7;
    auto next = [&]() { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    for (int i = 0; i < 16; ++i) {
      if (i % 5 == 2) {
        mb(i).mode = MbIntraNxN;
      } else {
        setInter(i, 1 + static_cast<int32_t>(next() % 2), mvPack(static_cast<int>(next() % 9) - 4, 0));
        mb(i).codedBlockBits = next() & 0xFFFF;
      }
    }
    for (uint8_t& s : m_y) s = static_cast<uint8_t>(100 + next() % 24);
    for (uint8_t& s : m_cb) s = static_cast<uint8_t>(110 + next() % 12);
    for (uint8_t& s : m_cr) s = static_cast<uint8_t>(120 + next() % 12);
    const std::vector<uint8_t> y = m_y, cb = m_cb, cr = m_cr;
    ASSERT_EQ(filter(), ErrOk);
    const std::vector<uint8_t> wholeY = m_y, wholeCb = m_cb, wholeCr = m_cr;
    ASSERT_NE(wholeY, y);  // the picture has edges to filter
    m_y = y;
    m_cb = cb;
    m_cr = cr;
    LoopFilterPlanes<uint8_t> p;
    p.y = m_y.data();
    p.cb = m_cb.data();
    p.cr = m_cr.data();
    p.lumaStride = 16 * m_w;
    p.chromaStride = 8 * m_w;
    ASSERT_EQ(m_filter->filterRows(*m_store, p, 0, 1), ErrOk);
    ASSERT_EQ(m_filter->filterRows(*m_store, p, 1, 3), ErrOk);
    ASSERT_EQ(m_filter->filterRows(*m_store, p, 3, 99), ErrOk);  // clamped to the picture
    EXPECT_EQ(m_y, wholeY) << "structure " << structure;
    EXPECT_EQ(m_cb, wholeCb) << "structure " << structure;
    EXPECT_EQ(m_cr, wholeCr) << "structure " << structure;
  }
}
