#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "UpsampleModel.h"
#include "decoder/layers/ResizeParameters.h"
#include "decoder/layers/Upsampler.h"
#include "picture/MbRecordStore.h"
#include "picture/PictureBuffer.h"

namespace upstest {

using namespace h264;

// A picture of the enhancement size with plane access as model planes.
struct TestPicture {
  PictureLayout layout;
  PictureBuffer pic{&layout, PicFrame};
  TestPicture(int w, int h) {
    EXPECT_EQ(layout.init(h, w, 64, 32, 0), ErrOk);
    int16_t* m = nullptr;
    EXPECT_EQ(pic.bind(m), ErrOk);
  }
  int16_t* plane(int comp) { return comp == 0 ? pic.luma() : (comp == 1 ? pic.cb() : pic.cr()); }
  int stride(int comp) const { return comp ? pic.chromaStride() : pic.lumaStride(); }
  model::Plane get(int comp) {
    const int sh = comp ? 1 : 0;
    model::Plane p(pic.width() >> sh, pic.height() >> sh);
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x) p.at(x, y) = plane(comp)[y * stride(comp) + x];
    return p;
  }
  void set(int comp, const model::Plane& p) {
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x) plane(comp)[y * stride(comp) + x] = int16_t(p.at(x, y));
  }
  // Every visible sample from f(x, y, comp).
  void fill(const std::function<int(int, int, int)>& f) {
    for (int comp = 0; comp < 3; ++comp) {
      model::Plane p = get(comp);
      for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) p.at(x, y) = f(x, y, comp);
      set(comp, p);
    }
  }
  void fillRandom(uint32_t seed, int lo, int hi) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    fill([&](int, int, int) { return d(rng); });
  }
};

// Base-layer macroblock data: every macroblock claimed, modes set by the caller.
struct BaseMbData {
  MbRecordStore store;
  BaseMbData(int mbW, int mbH) {
    EXPECT_EQ(store.init(mbW, mbH), ErrOk);
    MbSliceSetup setup;
    EXPECT_EQ(store.startPicture(PicFrame), ErrOk);
    EXPECT_EQ(store.initSlice(setup, MbAccessParse), ErrOk);
    for (int y = 0; y < mbH; ++y)
      for (int x = 0; x < mbW; ++x) {
        MbContext* c = nullptr;
        EXPECT_EQ(store.getMbContext(y, x, c), ErrOk);
      }
  }
  // Luma transform block size of the macroblock containing base sample (x, y).
  int lumaBlock(int x, int y) const {
    const MbRecord& r = *store.record(y / 16, x / 16);
    return isIntra16x16Mode(r.mode) ? 16 : (r.transform8x8 ? 8 : 4);
  }
};

// A resize record for a base of inW x inH in a window of outW x outH at (posX, posY) of a
// glob picture.
inline ResizeParameters resize(int type, bool crop, int inW, int inH, int outW, int outH, int posX, int posY,
                               int globW, int globH, int intraType = 2) {
  ResizeParameters rp;
  rp.m_iSpatialScalabilityType = type;
  rp.m_bCrop = crop;
  rp.m_iExtendedSpatialScalability = crop ? 1 : 0;
  rp.m_iInWidth = inW;
  rp.m_iInHeight = inH;
  rp.m_iOutWidth = outW;
  rp.m_iOutHeight = outH;
  rp.m_iPosX = posX;
  rp.m_iPosY = posY;
  rp.m_iGlobWidth = globW;
  rp.m_iGlobHeight = globH;
  rp.m_iIntraUpsamplingType = intraType;
  return rp;
}

// The top-left w x h part of a plane.
inline model::Plane topLeft(const model::Plane& p, int w, int h) {
  model::Plane r(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) r.at(x, y) = p.at(x, y);
  return r;
}

// Compares every visible sample of the picture with the expected planes.
inline void expectPlanes(TestPicture& t, const model::Plane (&want)[3]) {
  for (int comp = 0; comp < 3; ++comp) {
    const model::Plane got = t.get(comp);
    int bad = 0;
    for (int y = 0; y < got.h && bad < 5; ++y)
      for (int x = 0; x < got.w && bad < 5; ++x)
        if (got.at(x, y) != want[comp].at(x, y)) {
          ADD_FAILURE() << "plane " << comp << " (" << x << ", " << y << "): got " << got.at(x, y) << " want "
                        << want[comp].at(x, y);
          ++bad;
        }
  }
}

enum class Method { DyadicTexture, DyadicResidual, Lanczos, Eighth, Grid, EighthResidual, Identity };

// What the picture's planes must be after up-sampling with rp: the model's window of each plane
// placed as the record says. mbs: base macroblock data of the residual methods.
inline void expectedPlanes(TestPicture& t, const ResizeParameters& rp, Method m, bool clip, const BaseMbData* mbs,
                           model::Plane (&want)[3]) {
  for (int comp = 0; comp < 3; ++comp) {
    const int sh = comp ? 1 : 0;
    const model::Plane orig = t.get(comp);
    const int inW = rp.m_iInWidth >> sh, inH = rp.m_iInHeight >> sh;
    const int outW = rp.m_iOutWidth >> sh, outH = rp.m_iOutHeight >> sh;
    const model::Plane base = topLeft(orig, inW, inH);
    const auto luma = [&](int x, int y) { return mbs->lumaBlock(x, y); };
    model::Plane U;
    switch (m) {
      case Method::DyadicTexture: U = model::dyadicTexture(base); break;
      case Method::DyadicResidual:
        U = comp ? model::dyadicResidual(base, [](int, int) { return 8; }) : model::dyadicResidual(base, luma);
        break;
      case Method::Lanczos: U = model::lanczos(base, outW, outH); break;
      case Method::Eighth: U = model::eighth(base, outW, outH); break;
      case Method::Grid: {
        model::Plane b8 = base;
        for (int64_t& v : b8.v) v = std::clamp<int64_t>(v, 0, 255);
        U = model::grid(b8, outW, outH, rp.m_iBaseChromaPhaseX, rp.m_iBaseChromaPhaseY, rp.m_iChromaPhaseX,
                        rp.m_iChromaPhaseY);
        break;
      }
      case Method::EighthResidual:
        U = comp ? model::eighthResidual(base, outW, outH, [](int, int) { return 4; })
                 : model::eighthResidual(base, outW, outH, luma);
        break;
      case Method::Identity:
        U = model::Plane(outW, outH);
        for (int y = 0; y < outH; ++y)
          for (int x = 0; x < outW; ++x) U.at(x, y) = base.clampAt(x, y);
        break;
    }
    want[comp] = model::place(orig, U, rp.m_bCrop != 0, rp.m_iPosX >> sh, rp.m_iPosY >> sh, rp.m_iGlobWidth >> sh,
                              rp.m_iGlobHeight >> sh, clip ? 0 : -32768, clip ? 255 : 32767);
  }
}

}  // namespace upstest
