#pragma once
// Fixtures of the inter-layer mapping tests: a claimed base store, an enhancement store, and
// what one mapped enhancement macroblock should carry.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>

#include "decoder/layers/ResizeParameters.h"
#include "picture/InterLayerMapping.h"
#include "picture/MbRecordStore.h"

namespace h264::mappingtest {

struct Mv {
  int32_t x, y;
};

// A base store of bw x bh macroblocks, all claimed by one slice, and an enhancement store of
// ew x eh macroblocks ready for the mapping.
struct Grids {
  MbRecordStore base, enh;
  ResizeParameters rp;

  Grids(int bw, int bh, int ew, int eh, bool direct8x8Inference = true) {
    EXPECT_EQ(base.init(bw, bh), ErrOk);
    EXPECT_EQ(enh.init(ew, eh), ErrOk);
    MbSliceSetup setup;
    setup.direct8x8Inference = direct8x8Inference;
    EXPECT_EQ(base.startPicture(PicFrame), ErrOk);
    EXPECT_EQ(base.initSlice(setup, MbAccessParse), ErrOk);
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) {
        MbContext* c = nullptr;
        EXPECT_EQ(base.getMbContext(y, x, c), ErrOk);
      }
    EXPECT_EQ(enh.startPicture(PicFrame), ErrOk);
    EXPECT_EQ(enh.initSlice(setup, MbAccessParse), ErrOk);
    rp.m_iInWidth = 16 * bw;
    rp.m_iInHeight = 16 * bh;
    rp.m_iGlobWidth = 16 * ew;
    rp.m_iGlobHeight = 16 * eh;
    rp.m_iPosX = rp.m_iPosY = 0;
    rp.m_iOutWidth = 16 * ew;
    rp.m_iOutHeight = 16 * eh;
  }
  MbRecord& b(int y, int x) { return *base.record(y, x); }
  const MbRecord& e(int y, int x) { return *enh.record(y, x); }

  // An inter base macroblock; vectors of both lists zero until set.
  MbRecord& inter(int y, int x, int32_t mode, std::array<uint8_t, 4> blocks, std::array<int8_t, 4> ref0,
                  std::array<int8_t, 4> ref1) {
    MbRecord& r = b(y, x);
    r.mode = mode;
    for (int k = 0; k < 4; ++k) {
      r.blockModes[k] = blocks[k];
      r.motion[0]->refIdx[k] = ref0[k];
      r.motion[1]->refIdx[k] = ref1[k];
    }
    r.motion[0]->setMv(0);
    r.motion[1]->setMv(0);
    return r;
  }
  MbRecord& intra(int y, int x) {
    MbRecord& r = b(y, x);
    r.mode = MbIntraNxN;
    r.motion[0]->reset(RefListUnused);
    r.motion[1]->reset(RefListUnused);
    return r;
  }
};

inline void setMvs(MbRecord& r, int list, std::initializer_list<int> blocks, Mv v) {
  for (int b : blocks) r.motion[list]->mv[b] = mvPack(v.x, v.y);
}

// What one enhancement macroblock should carry.
struct Want {
  int32_t mode;
  std::array<uint8_t, 4> blocks;
  std::array<int8_t, 4> ref0, ref1;
  std::array<Mv, 16> mv0, mv1;
};

inline std::array<Mv, 16> all(Mv v) {
  std::array<Mv, 16> a;
  a.fill(v);
  return a;
}
// Per 8x8 partition.
inline std::array<Mv, 16> parts(Mv p0, Mv p1, Mv p2, Mv p3) {
  const Mv by[4] = {p0, p1, p2, p3};
  std::array<Mv, 16> a;
  for (int b = 0; b < 16; ++b) a[b] = by[blk8Of(b)];
  return a;
}

constexpr std::array<uint8_t, 4> k8x8 = {8, 8, 8, 8};
constexpr std::array<int8_t, 4> kUnused = {-1, -1, -1, -1};
inline const Want kIntraWant = {MbIntraNxN, k8x8, kUnused, kUnused, all({0, 0}), all({0, 0})};

inline void expectMb(const MbRecord& m, const Want& w, int32_t sliceNum) {
  EXPECT_EQ(m.mode, w.mode);
  EXPECT_EQ(m.sliceNum, sliceNum);
  EXPECT_TRUE(m.baseDataPresent);
  EXPECT_FALSE(m.baseModeFlag);
  EXPECT_FALSE(m.baseRefinementFlag);
  uint16_t usage = 0;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(m.blockModes[k], w.blocks[k]) << "partition " << k;
    EXPECT_EQ(m.motion[0]->refIdx[k], w.ref0[k]) << "partition " << k;
    EXPECT_EQ(m.motion[1]->refIdx[k], w.ref1[k]) << "partition " << k;
    EXPECT_EQ(m.motion[0]->refPic[k], nullptr);
    usage = static_cast<uint16_t>(usage | (((w.ref0[k] > 0 ? 1 : 0) | (w.ref1[k] > 0 ? 2 : 0)) << (4 * k)));
  }
  EXPECT_EQ(m.usage, usage);
  for (int b = 0; b < 16; ++b) {
    for (int l = 0; l < 2; ++l) {
      const Mv& v = l ? w.mv1[b] : w.mv0[b];
      EXPECT_EQ(mvX(m.motion[l]->mv[b]), v.x) << "list " << l << " block " << b;
      EXPECT_EQ(mvY(m.motion[l]->mv[b]), v.y) << "list " << l << " block " << b;
    }
  }
}

// No base data: slice number 0, reference indices 0, zero vectors, no base coded block pattern.
inline void expectCleared(const MbRecord& m) {
  EXPECT_EQ(m.sliceNum, 0);
  EXPECT_FALSE(m.baseDataPresent);
  EXPECT_EQ(m.baseCbp, 0);
  for (int l = 0; l < 2; ++l)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(m.motion[l]->refIdx[k], 0);
  for (int l = 0; l < 2; ++l)
    for (int b = 0; b < 16; ++b) EXPECT_EQ(m.motion[l]->mv[b], 0u);
}

// Sets a general (non-dyadic) geometry: base size in, window of size out at (x, y).
inline void setEss(ResizeParameters& rp, int32_t inW, int32_t inH, int32_t x, int32_t y, int32_t outW, int32_t outH) {
  rp.m_iSpatialScalabilityType = 2;
  rp.m_iExtendedSpatialScalability = 1;
  rp.m_iInWidth = inW;
  rp.m_iInHeight = inH;
  rp.m_iPosX = x;
  rp.m_iPosY = y;
  rp.m_iOutWidth = outW;
  rp.m_iOutHeight = outH;
}

}  // namespace h264::mappingtest
