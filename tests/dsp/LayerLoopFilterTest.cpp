#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/LayerLoopFilter.h"
#include "dsp/LoopFilter.h"
#include "picture/MbRecordStore.h"
#include "picture/PictureBuffer.h"
#include "picture/PictureLayout.h"

namespace {

using namespace h264;

// Row `index` of an H.264 table file of tests/data/h264-tables (columns after the index).
std::vector<int> tableRow(const std::string& name, int index) {
  std::ifstream f(std::string(RAVELIN_TEST_DATA) + "/h264-tables/" + name);
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    int i = -1;
    ls >> i;
    if (i != index) continue;
    std::vector<int> out;
    for (int v; ls >> v;) out.push_back(v);
    return out;
  }
  ADD_FAILURE() << "no row " << index << " in " << name;
  return {};
}

LoopFilterRefPics refPics(std::vector<int32_t> l0, std::vector<int32_t> l1) {
  LoopFilterRefPics r;
  r.numRefs[0] = static_cast<int32_t>(l0.size());
  r.numRefs[1] = static_cast<int32_t>(l1.size());
  for (size_t k = 0; k < l0.size(); ++k) r.picId[0][k] = l0[k];
  for (size_t k = 0; k < l1.size(); ++k) r.picId[1][k] = l1[k];
  return r;
}

// Records every call; writes nothing.
class RecordingExtension : public LayerBorderExtension {
 public:
  struct Call {
    int32_t row, col;
    uint32_t mask;
  };
  Result extendMb(PictureBuffer&, int32_t mbRow, int32_t mbCol, uint32_t intraNeighbours) override {
    calls.push_back({mbRow, mbCol, intraNeighbours});
    return ErrOk;
  }
  std::vector<Call> calls;
};

class LayerLoopFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MbRecordStore::create(m_tex), ErrOk);
    ASSERT_EQ(MbRecordStore::create(m_mot), ErrOk);
    ASSERT_EQ(LoopFilter::create(m_filter), ErrOk);
    ASSERT_EQ(m_filter->init(), ErrOk);
  }
  void TearDown() override {
    m_filter->uninit();
    m_filter->destroy();
    m_tex->destroy();
    m_mot->destroy();
  }

  // Claims the w x h macroblocks of `store` into slices (sliceOf: 0-based, ascending in raster order).
  static void claim(MbRecordStore& store, int w, int h, int structure, const std::vector<int>& sliceOf,
                    const std::vector<SliceDeblockParams>& dp, const std::vector<int>& qp) {
    ASSERT_EQ(store.init(w, structure == PicFrame ? h : 2 * h), ErrOk);
    ASSERT_EQ(store.startPicture(structure), ErrOk);
    int slice = -1;
    for (int i = 0; i < w * h; ++i) {
      if (sliceOf[i] != slice) {
        slice = sliceOf[i];
        MbSliceSetup setup;
        setup.sliceQp = 26;
        setup.picStructure = structure;
        setup.deblock = dp[slice];
        ASSERT_EQ(store.initSlice(setup, MbAccessParse), ErrOk);
      }
      MbContext* ctx = nullptr;
      ASSERT_EQ(store.getMbContext(i / w, i % w, ctx, -1), ErrOk);
      store.record(i / w, i % w)->qp = static_cast<uint8_t>(qp[i]);
    }
  }
  // Pictures (two to compare, one residual) of w x h macroblocks in the view `structure`.
  void pictures(int w, int h, int structure) {
    m_w = w;
    m_h = h;
    const int frameH = structure == PicFrame ? h : 2 * h;
    ASSERT_EQ(m_layout.init(16 * frameH, 16 * w, 64, 32, 0), ErrOk);
    for (PictureBuffer* p : {&m_a, &m_b, &m_res}) {
      p->unbind();
      p->setLayout(&m_layout, structure);
      int16_t* mem = nullptr;
      ASSERT_EQ(p->bind(mem), ErrOk);
      p->clear();
    }
  }
  void build(int w, int h, int structure, const std::vector<int>& sliceOf, const std::vector<SliceDeblockParams>& dp,
             const std::vector<int>& qp, bool separateMotion) {
    pictures(w, h, structure);
    claim(*m_tex, w, h, structure, sliceOf, dp, qp);
    if (separateMotion) claim(*m_mot, w, h, structure, sliceOf, dp, qp);
  }
  static void setMotion(MbRecord& r, int32_t ref0, uint32_t mv0, int32_t ref1, uint32_t mv1) {
    r.motion[0]->setRefIdx(static_cast<int8_t>(ref0));
    r.motion[0]->setMv(mv0);
    r.motion[1]->setRefIdx(static_cast<int8_t>(ref1));
    r.motion[1]->setMv(mv1);
  }
  // Luma sample (x, y) of the visible area.
  static int16_t& at(PictureBuffer& p, int x, int y) { return p.luma()[y * p.lumaStride() + x]; }
  static void setResidualBlocks(PictureBuffer& res, int mbX, int mbY, uint32_t blocks) {
    for (int b = 0; b < 16; ++b)
      if ((blocks >> b) & 1) at(res, 16 * mbX + 4 * (b & 3) + 3, 16 * mbY + 4 * (b >> 2) + 1) = -2;
  }
  std::vector<int16_t> visible(PictureBuffer& p) const {
    std::vector<int16_t> out;
    for (int y = 0; y < 16 * m_h; ++y)
      for (int x = 0; x < 16 * m_w; ++x) out.push_back(p.luma()[y * p.lumaStride() + x]);
    for (int16_t* plane : {p.cb(), p.cr()})
      for (int y = 0; y < 8 * m_h; ++y)
        for (int x = 0; x < 8 * m_w; ++x) out.push_back(plane[y * p.chromaStride() + x]);
    return out;
  }
  static LoopFilterPlanes<int16_t> planesOf(PictureBuffer& p) {
    LoopFilterPlanes<int16_t> pl;
    pl.y = p.luma();
    pl.cb = p.cb();
    pl.cr = p.cr();
    pl.lumaStride = p.lumaStride();
    pl.chromaStride = p.chromaStride();
    return pl;
  }

  MbRecordStore* m_tex = nullptr;
  MbRecordStore* m_mot = nullptr;
  LoopFilter* m_filter = nullptr;
  PictureLayout m_layout;
  PictureBuffer m_a, m_b, m_res;
  int m_w = 0, m_h = 0;
};

// With motion data equal to texture data, no IntraBase macroblock, no residual picture, the rule
// flag clear and filterMode 0, the scalable-layer rules reduce to the standard's (the motion
// rules, in frames and in fields), QPs, slices and neighbours come from the same records, and the
// edge filters are shared: the layer filter gives exactly what the base-layer filter gives. One
// table of identities serves the whole layer picture, while the base layer has one per slice, so
// the equality holds for several slices only when they share the lists (as here); with IntraBase
// macroblocks, a residual picture or the rule flag it does not hold by design.
TEST_F(LayerLoopFilterTest, EqualsTheBaseLayerFilterWhereTheRulesCoincide) {
  struct Config {
    const char* what;
    int structure;
    bool twoSlices;
    int idc;
  } configs[] = {{"frame", PicFrame, false, 0}, {"frame, two slices, idc 2", PicFrame, true, 2},
                 {"frame, two slices, idc 0", PicFrame, true, 0}, {"top field", PicTopField, false, 0},
                 {"bottom field, two slices, idc 2", PicBottomField, true, 2}};
  const LoopFilterRefPics refs = refPics({10, 11, 10}, {11, 12});
  const int w = 6, h = 5;
  for (const Config& cfg : configs) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(std::string(cfg.what) + ", seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      auto rnd = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
      std::vector<int> sliceOf(w * h, 0), qp(w * h);
      if (cfg.twoSlices)
        for (int i = 13; i < w * h; ++i) sliceOf[i] = 1;
      for (int& q : qp) q = 18 + rnd(34);
      std::vector<SliceDeblockParams> dp(2);
      for (auto& d : dp) {
        d.disableDeblockingFilterIdc = cfg.idc;
        d.alphaOffset = 2 * (rnd(13) - 6);
        d.betaOffset = 2 * (rnd(13) - 6);
        d.chromaQpIndexOffset = rnd(25) - 12;
        d.secondChromaQpIndexOffset = rnd(25) - 12;
      }
      build(w, h, cfg.structure, sliceOf, dp, qp, false);
      for (int i = 0; i < w * h; ++i) {
        MbRecord& r = *m_tex->record(i / w, i % w);
        const int kind = rnd(10);
        if (kind < 7) {
          r.mode = kind < 2 ? MbSkip : 1 + rnd(5);
          // Per partition: list 0, list 1 or both, indices 1..3 (3 is beyond list 1).
          for (int k = 0; k < 4; ++k) {
            const int use = 1 + rnd(3);
            r.motion[0]->refIdx[k] = static_cast<int8_t>(use & 1 ? 1 + rnd(3) : -1);
            r.motion[1]->refIdx[k] = static_cast<int8_t>(use & 2 ? 1 + rnd(3) : -1);
          }
          // Vectors per macroblock, per 8x8 or per 4x4 block, steps around the thresholds.
          const int grain = rnd(3);
          // Half of the macroblocks with one vector: one motion for all blocks.
          if (grain == 0 && rnd(2))
            for (int k = 1; k < 4; ++k)
              for (int l = 0; l < 2; ++l) r.motion[l]->refIdx[k] = r.motion[l]->refIdx[0];
          for (int l = 0; l < 2; ++l)
            for (int b = 0; b < 16; ++b) {
              const int key = grain == 0 ? 0 : (grain == 1 ? blk8Of(b) : b);
              std::mt19937 mvRng(seed * 1000 + i * 40 + l * 20 + key);
              r.motion[l]->mv[b] = mvPack(static_cast<int>(mvRng() % 11) - 5, static_cast<int>(mvRng() % 11) - 5);
            }
        } else {
          const int intra[] = {MbIntraNxN, MbIntra16x16, MbIntra16x16 + 13, MbIntraPcm};
          r.mode = intra[rnd(4)];
          setMotion(r, -1, 0, -1, 0);
        }
        r.codedBlockBits = rng() & rng() & 0xFFFF;
        r.transform8x8 = rnd(3) == 0;
      }
      // Smooth areas with steps between 4x4 blocks (most edges pass the thresholds), some saturated.
      for (int plane = 0; plane < 3; ++plane) {
        int16_t* o = plane == 0 ? m_a.luma() : (plane == 1 ? m_a.cb() : m_a.cr());
        const int s = plane == 0 ? m_a.lumaStride() : m_a.chromaStride();
        const int pw = plane == 0 ? 16 * w : 8 * w, ph = plane == 0 ? 16 * h : 8 * h;
        std::vector<int> level((pw / 4 + 1) * (ph / 4 + 1));
        for (int& l : level) l = rnd(8) == 0 ? (rnd(2) ? 250 : 4) : 100 + rnd(40);
        for (int y = 0; y < ph; ++y)
          for (int x = 0; x < pw; ++x)
            o[y * s + x] = static_cast<int16_t>(std::clamp(level[(y / 4) * (pw / 4 + 1) + x / 4] + rnd(7) - 3, 0, 255));
      }
      for (int plane = 0; plane < 3; ++plane) {
        const int16_t* src = plane == 0 ? m_a.luma() : (plane == 1 ? m_a.cb() : m_a.cr());
        int16_t* dst = plane == 0 ? m_b.luma() : (plane == 1 ? m_b.cb() : m_b.cr());
        const int s = plane == 0 ? m_a.lumaStride() : m_a.chromaStride();
        for (int y = 0; y < (plane == 0 ? 16 : 8) * h; ++y)
          std::copy(src + y * s, src + y * s + (plane == 0 ? 16 : 8) * w, dst + y * s);
      }
      const std::vector<int16_t> before = visible(m_a);
      ASSERT_EQ(visible(m_b), before);

      m_filter->clearSliceRefPics();
      for (uint32_t n = 1; n <= m_tex->sliceCounter(); ++n) ASSERT_EQ(m_filter->setSliceRefPics(n, refs), ErrOk);
      ASSERT_EQ(m_filter->filterPicture(*m_tex, planesOf(m_a)), ErrOk);
      uint8_t baseV[4][4], baseH[4][4];
      std::copy(&m_filter->lastBsVer()[0][0], &m_filter->lastBsVer()[0][0] + 16, &baseV[0][0]);
      std::copy(&m_filter->lastBsHor()[0][0], &m_filter->lastBsHor()[0][0] + 16, &baseH[0][0]);
      ASSERT_EQ(m_filter->filterLayerPicture(m_b, m_tex, *m_tex, w, refs, false), ErrOk);

      const std::vector<int16_t> base = visible(m_a), layer = visible(m_b);
      size_t changed = 0;
      for (size_t k = 0; k < base.size(); ++k) changed += base[k] != before[k];
      EXPECT_GT(changed, base.size() / 20) << "too little filtered to compare";
      EXPECT_EQ(layer, base);
      for (int e = 0; e < 4; ++e)
        for (int l = 0; l < 4; ++l) {
          EXPECT_EQ(m_filter->lastBsVer()[e][l], baseV[e][l]);
          EXPECT_EQ(m_filter->lastBsHor()[e][l], baseH[e][l]);
        }
    }
  }
}

// The bS of the left macroblock edge and of internal edge 1 of the right macroblock of a 2x1 frame,
// written from the scalable-layer rules. Line i: blocks 4i + 3 of the left macroblock (p), 4i
// and 4i + 1 of the right one (q). Lists: list 0 {10, 11, 10}, list 1 {11, 10}.
TEST_F(LayerLoopFilterTest, BoundaryStrengthRules) {
  enum MotionData { Same, None, Separate };
  struct Side {
    int32_t mode;
    uint32_t coded = 0;     // texture coded block bits
    uint32_t residual = 0;  // 4x4 blocks with a nonzero residual sample
    int32_t ref0 = -1;      // ref_idx + 1
    uint32_t mv0 = 0;
    int32_t ref1 = -1;
    uint32_t mv1 = 0;
    bool transform8x8 = false;
  };
  struct Case {
    const char* what;
    bool rule;
    int32_t filterMode;
    MotionData motion;
    Side p, q;
    uint8_t edge[4], inner[4];
    // With Separate: the motion records (mode and motion only).
    Side pm = {MbIntraNxN}, qm = {MbIntraNxN};
  };
  const int IB = MbIntraBase, NxN = MbIntraNxN, P = Mb16x16;
  const Case cases[] = {
      {"IntraBase pair, rule, nothing coded", true, 0, Same, {IB}, {IB}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"IntraBase pair, rule, coded q 0 and p 7", true, 0, Same, {IB, 1u << 7}, {IB, 1u << 0},
       {1, 1, 0, 0}, {1, 0, 0, 0}},
      {"IntraBase pair, rule, residual only", true, 0, Same, {IB, 0, 1u << 3}, {IB, 0, 1u << 0 | 1u << 4},
       {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"IntraBase pair, no rule", false, 0, Same, {IB, 1u << 3}, {IB}, {1, 1, 1, 1}, {1, 1, 1, 1}},
      {"IntraBase pair, no rule, no motion data", false, 0, None, {IB}, {IB}, {1, 1, 1, 1}, {1, 1, 1, 1}},
      {"IntraBase next to intra, rule", true, 0, Same, {NxN}, {IB}, {4, 4, 4, 4}, {0, 0, 0, 0}},
      // q coded in line 0, p coded in line 1, p residual in line 2, nothing in line 3.
      {"IntraBase next to inter, rule", true, 0, Same, {P, 1u << 7, 1u << 11, 1, 0}, {IB, 1u << 0},
       {2, 2, 2, 1}, {1, 0, 0, 0}},
      {"IntraBase next to inter, rule, q residual", true, 0, Same, {P, 0, 0, 1, 0}, {IB, 0, 1u << 12},
       {1, 1, 1, 2}, {0, 0, 0, 0}},
      // p coded in line 0, q coded in line 1, q residual in line 2, nothing in line 3.
      {"inter next to IntraBase, rule", true, 0, Same, {IB, 1u << 3}, {P, 1u << 4, 1u << 8, 1, 0},
       {2, 2, 2, 1}, {0, 2, 2, 0}},
      {"intra next to IntraBase, rule", true, 0, Same, {IB}, {NxN}, {4, 4, 4, 4}, {3, 3, 3, 3}},
      {"IntraBase next to inter, no rule", false, 0, Same, {P, 0, 0, 1, 0}, {IB}, {4, 4, 4, 4}, {1, 1, 1, 1}},
      {"IntraBase next to intra, no rule, no motion data", false, 0, None, {NxN}, {IB}, {4, 4, 4, 4},
       {1, 1, 1, 1}},
      {"IntraBase next to inter, no rule, mode 5", false, 5, Same, {P, 0, 0, 1, 0}, {IB}, {0, 0, 0, 0},
       {1, 1, 1, 1}},
      {"intra next to inter, mode 5", false, 5, Same, {P, 0, 0, 1, 0}, {NxN}, {0, 0, 0, 0}, {3, 3, 3, 3}},
      {"inter next to intra, mode 5: not filtered", false, 5, Same, {NxN}, {P, 0xFFFF, 0, 1, 0}, {0, 0, 0, 0},
       {0, 0, 0, 0}},
      {"intra pair, mode 5", false, 5, Same, {NxN}, {MbIntra16x16}, {4, 4, 4, 4}, {3, 3, 3, 3}},
      {"inter pair, same motion", false, 0, Same, {P, 0, 0, 1, 0}, {P, 0, 0, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"residual makes inter blocks coded", false, 0, Same, {P, 0, 1u << 7, 1, 0}, {P, 0, 1u << 0, 1, 0},
       {2, 2, 0, 0}, {2, 0, 0, 0}},
      {"coded bits of inter blocks", false, 0, Same, {P, 1u << 3, 0, 1, 0}, {P, 1u << 5, 0, 1, 0}, {2, 0, 0, 0},
       {0, 2, 0, 0}},
      {"index 0 of both lists, other pictures", false, 0, Same, {P, 0, 0, 1, 0}, {P, 0, 0, -1, 0, 1, 0},
       {1, 1, 1, 1}, {0, 0, 0, 0}},
      {"indices 0 and 2 of list 0, one picture", false, 0, Same, {P, 0, 0, 1, 0}, {P, 0, 0, 3, 0},
       {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"list 0 index 1 and list 1 index 0, one picture", false, 0, Same, {P, 0, 0, 2, 0}, {P, 0, 0, -1, 0, 1, 0},
       {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"dx 4", false, 0, Same, {P, 0, 0, 1, mvPack(0, 0)}, {P, 0, 0, 1, mvPack(4, 0)}, {1, 1, 1, 1},
       {0, 0, 0, 0}},
      {"dy -3", false, 0, Same, {P, 0, 0, 1, mvPack(0, 0)}, {P, 0, 0, 1, mvPack(1, -3)}, {0, 0, 0, 0},
       {0, 0, 0, 0}},
      {"one against two vectors", false, 0, Same, {P, 0, 0, 1, 0}, {P, 0, 0, 1, 0, 2, 0}, {1, 1, 1, 1},
       {0, 0, 0, 0}},
      {"bi, pictures swapped between the lists", false, 0, Same, {P, 0, 0, 1, mvPack(8, 0), 1, mvPack(0, 0)},
       {P, 0, 0, 2, mvPack(1, 0), 2, mvPack(9, 0)}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      // Texture records with equal motion; the motion records decide.
      {"motion from the motion data", false, 0, Separate, {P, 0, 0, 1, 0}, {P, 0, 0, 1, 0}, {1, 1, 1, 1},
       {0, 0, 0, 0}, {P, 0, 0, 1, mvPack(0, 0)}, {P, 0, 0, 1, mvPack(0, 8)}},
      {"motion data intra, texture inter", false, 0, Separate, {P, 0, 0, 1, 0}, {P, 0, 0, 1, 0}, {4, 4, 4, 4},
       {3, 3, 3, 3}, {P, 0, 0, 1, 0}, {NxN}},
      {"coded bits from the texture data", false, 0, Separate, {P, 1u << 3, 0, 1, 0}, {P, 0, 0, 1, 0},
       {2, 0, 0, 0}, {0, 0, 0, 0}, {P, 0, 0, 1, 0}, {P, 0, 0, 1, 0}},
      {"8x8 transform, IntraBase, no rule", false, 0, Same, {IB}, {IB, 0, 0, -1, 0, -1, 0, true}, {1, 1, 1, 1},
       {0, 0, 0, 0}},
      {"8x8 transform, intra", false, 0, Same, {NxN}, {NxN, 0, 0, -1, 0, -1, 0, true}, {4, 4, 4, 4},
       {0, 0, 0, 0}},
  };
  const LoopFilterRefPics refs = refPics({10, 11, 10}, {11, 10});
  RecordingExtension extension;
  m_filter->setBorderExtension(&extension);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build(2, 1, PicFrame, {0, 0}, {SliceDeblockParams{}}, {30, 30}, c.motion == Separate);
    bool anyResidual = false;
    for (int i = 0; i < 2; ++i) {
      const Side& s = i == 0 ? c.p : c.q;
      MbRecord& r = *m_tex->record(0, i);
      r.mode = s.mode;
      r.codedBlockBits = s.coded;
      r.transform8x8 = s.transform8x8;
      setMotion(r, s.ref0, s.mv0, s.ref1, s.mv1);
      setResidualBlocks(m_res, i, 0, s.residual);
      anyResidual |= s.residual != 0;
      if (c.motion == Separate) {
        const Side& sm = i == 0 ? c.pm : c.qm;
        MbRecord& m = *m_mot->record(0, i);
        m.mode = sm.mode;
        setMotion(m, sm.ref0, sm.mv0, sm.ref1, sm.mv1);
      }
    }
    const MbRecordStore* motion = c.motion == Same ? m_tex : (c.motion == None ? nullptr : m_mot);
    m_filter->setFilterMode(c.filterMode);
    if (anyResidual) m_filter->setResidualPicture(&m_res);
    ASSERT_EQ(m_filter->filterLayerPicture(m_a, motion, *m_tex, 2, refs, c.rule), ErrOk);
    m_filter->setFilterMode(0);
    for (int l = 0; l < 4; ++l) {
      EXPECT_EQ(m_filter->lastBsVer()[0][l], c.edge[l]) << "edge, line " << l;
      EXPECT_EQ(m_filter->lastBsVer()[1][l], c.inner[l]) << "internal edge 1, line " << l;
    }
  }
}

// I slices have no motion data: intra macroblocks get 3 inside and 4 on macroblock edges (3 on the
// horizontal ones of field pictures), and 0 where the neighbour is in another slice with idc 2.
TEST_F(LayerLoopFilterTest, NoMotionData) {
  SliceDeblockParams on, noBoundary;
  noBoundary.disableDeblockingFilterIdc = 2;
  struct Case {
    const char* what;
    int structure;
    SliceDeblockParams second;
    uint8_t left, top;
  } cases[] = {{"frame", PicFrame, on, 4, 4},
               {"top field", PicTopField, on, 4, 3},
               {"bottom field", PicBottomField, on, 4, 3},
               {"frame, above in another slice, idc 2", PicFrame, noBoundary, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build(2, 2, c.structure, {0, 0, 1, 1}, {on, c.second}, {30, 30, 30, 30}, false);
    for (int i = 0; i < 4; ++i) m_tex->record(i / 2, i % 2)->mode = i == 1 ? MbIntraPcm : MbIntraNxN;
    ASSERT_EQ(m_filter->filterLayerPicture(m_a, nullptr, *m_tex, 2, LoopFilterRefPics{}, false), ErrOk);
    for (int l = 0; l < 4; ++l) {
      EXPECT_EQ(m_filter->lastBsVer()[0][l], c.left);
      EXPECT_EQ(m_filter->lastBsHor()[0][l], c.top);
      for (int e = 1; e < 4; ++e) {
        EXPECT_EQ(m_filter->lastBsVer()[e][l], 3);
        EXPECT_EQ(m_filter->lastBsHor()[e][l], 3);
      }
    }
  }
}

// Inter macroblocks with different reference pictures, everything else equal: only the macroblock
// edge is filtered, with bS 1. At QP 51 the normal filter moves p1, p0, q0 and q1 of left 300 /
// right 280 by amounts computed here from the standard's formulas; each result is clipped to 255,
// while p2 and q2, which the filter does not write, keep their values above 255.
TEST_F(LayerLoopFilterTest, SamplesAbove255NextToAFilteredEdgeAreClipped) {
  build(2, 1, PicFrame, {0, 0}, {SliceDeblockParams{}}, {51, 51}, false);
  setMotion(*m_tex->record(0, 0), 1, 0, -1, 0);
  setMotion(*m_tex->record(0, 1), 2, 0, -1, 0);
  m_tex->record(0, 0)->mode = Mb16x16;
  m_tex->record(0, 1)->mode = Mb16x16;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) at(m_a, x, y) = static_cast<int16_t>(x < 16 ? 300 : 280);
  for (int16_t* plane : {m_a.cb(), m_a.cr()})
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) plane[y * m_a.chromaStride() + x] = 128;
  ASSERT_EQ(m_filter->filterLayerPicture(m_a, m_tex, *m_tex, 2, refPics({10, 11}, {}), false), ErrOk);
  ASSERT_EQ(m_filter->lastBsVer()[0][0], 1);

  const std::vector<int> ab = tableRow("deblock_alpha_beta.txt", 51), tc = tableRow("deblock_tc0.txt", 51);
  ASSERT_EQ(ab.size(), 2u);
  ASSERT_EQ(tc.size(), 3u);
  const int alpha = ab[0], beta = ab[1], tc0 = tc[0];
  const int p2 = 300, p1 = 300, p0 = 300, q0 = 280, q1 = 280, q2 = 280;
  ASSERT_TRUE(std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta);
  const bool ap = std::abs(p2 - p0) < beta, aq = std::abs(q2 - q0) < beta;
  const int t = tc0 + ap + aq;
  const int delta = std::clamp(((q0 - p0) * 4 + (p1 - q1) + 4) >> 3, -t, t);
  auto clip = [](int v) { return std::clamp(v, 0, 255); };
  const int want[6] = {p2,
                       ap ? clip(p1 + std::clamp((p2 + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1, -tc0, tc0)) : p1,
                       clip(p0 + delta),
                       clip(q0 - delta),
                       aq ? clip(q1 + std::clamp((q2 + ((p0 + q0 + 1) >> 1) - 2 * q1) >> 1, -tc0, tc0)) : q1,
                       q2};
  EXPECT_EQ(want[2], 255);
  EXPECT_EQ(want[3], 255);
  for (int y = 0; y < 16; ++y)
    for (int k = 0; k < 6; ++k) EXPECT_EQ(at(m_a, 13 + k, y), want[k]) << "x " << 13 + k << " y " << y;
  for (int16_t* plane : {m_a.cb(), m_a.cr()})
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) EXPECT_EQ(plane[y * m_a.chromaStride() + x], 128);
}

// filterMode bit 2 runs the border extension on each inter macroblock with intra neighbours after
// it was deblocked; bit 3 leaves out the deblocking. Without an extension such a call fails.
TEST_F(LayerLoopFilterTest, BorderExtensionHook) {
  build(3, 1, PicFrame, {0, 0, 0}, {SliceDeblockParams{}}, {30, 30, 30}, false);
  m_tex->record(0, 0)->mode = MbIntraNxN;
  setMotion(*m_tex->record(0, 0), -1, 0, -1, 0);
  for (int i = 1; i < 3; ++i) {
    m_tex->record(0, i)->mode = Mb16x16;
    setMotion(*m_tex->record(0, i), 1, 0, -1, 0);
  }
  auto paint = [&] {
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 48; ++x) at(m_a, x, y) = static_cast<int16_t>(100 + (x / 4) % 2 * 6);
  };
  paint();
  const std::vector<int16_t> before = visible(m_a);
  const uint32_t mask = m_tex->intraNeighbourMask(0, 1);
  ASSERT_NE(mask, 0u);
  ASSERT_EQ(m_tex->intraNeighbourMask(0, 2), 0u);

  m_filter->setFilterMode(5);
  EXPECT_EQ(m_filter->filterLayerPicture(m_a, m_tex, *m_tex, 3, LoopFilterRefPics{}, false), ErrFailed);
  EXPECT_EQ(visible(m_a), before);

  RecordingExtension extension;
  m_filter->setBorderExtension(&extension);
  for (int32_t mode : {5, 12}) {
    SCOPED_TRACE(mode);
    extension.calls.clear();
    paint();
    m_filter->setFilterMode(mode);
    ASSERT_EQ(m_filter->filterLayerPicture(m_a, m_tex, *m_tex, 3, LoopFilterRefPics{}, false), ErrOk);
    ASSERT_EQ(extension.calls.size(), 1u);
    EXPECT_EQ(extension.calls[0].row, 0);
    EXPECT_EQ(extension.calls[0].col, 1);
    EXPECT_EQ(extension.calls[0].mask, mask);
    // Mode 5 filters the intra macroblock's internal edges; mode 12 nothing.
    EXPECT_EQ(visible(m_a) == before, mode == 12);
  }
  m_filter->setFilterMode(0);
}

// Pictures, stores and lists that do not fit each other are refused before anything is filtered.
TEST_F(LayerLoopFilterTest, RefusesMismatchedInputs) {
  build(2, 2, PicFrame, {0, 0, 0, 0}, {SliceDeblockParams{}}, {30, 30, 30, 30}, true);
  for (int i = 0; i < 4; ++i) m_tex->record(i / 2, i % 2)->mode = MbIntraNxN;
  EXPECT_EQ(m_filter->filterLayerPicture(m_a, m_tex, *m_tex, 2, LoopFilterRefPics{}, false), ErrOk);
  EXPECT_EQ(m_filter->filterLayerPicture(m_a, m_tex, *m_tex, 3, LoopFilterRefPics{}, false), ErrFailed);
  LoopFilterRefPics tooMany;
  tooMany.numRefs[1] = LoopFilterRefPics::kMaxRefs + 1;
  EXPECT_EQ(m_filter->filterLayerPicture(m_a, m_tex, *m_tex, 2, tooMany, false), ErrFailed);
  // A motion store of another size.
  ASSERT_EQ(m_mot->init(3, 2), ErrOk);
  EXPECT_EQ(m_filter->filterLayerPicture(m_a, m_mot, *m_tex, 2, LoopFilterRefPics{}, false), ErrFailed);
  // A residual picture smaller than the picture; it is forgotten after the call.
  PictureLayout small;
  ASSERT_EQ(small.init(16, 16, 64, 32, 0), ErrOk);
  PictureBuffer res(&small, PicFrame);
  int16_t* mem = nullptr;
  ASSERT_EQ(res.bind(mem), ErrOk);
  m_filter->setResidualPicture(&res);
  EXPECT_EQ(m_filter->filterLayerPicture(m_a, m_tex, *m_tex, 2, LoopFilterRefPics{}, false), ErrFailed);
  EXPECT_EQ(m_filter->filterLayerPicture(m_a, m_tex, *m_tex, 2, LoopFilterRefPics{}, false), ErrOk);
  // A field view of a frame store.
  PictureBuffer field(&m_layout, PicTopField);
  mem = nullptr;
  ASSERT_EQ(field.bind(mem), ErrOk);
  EXPECT_EQ(m_filter->filterLayerPicture(field, m_tex, *m_tex, 2, LoopFilterRefPics{}, false), ErrFailed);
}

}  // namespace
