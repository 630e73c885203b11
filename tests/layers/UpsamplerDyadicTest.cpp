#include <algorithm>
#include <vector>

#include "UpsampleFixture.h"

using namespace h264;
using namespace upstest;

namespace {

struct DyadicCase {
  const char* name;
  int picW, picH, inW, inH;
  bool crop;
  int posX, posY;
};

// Factor 2 with and without a window: whole picture, the window in the lower part, a window
// reaching past the top-left corner (negative position) and one past the bottom-right, and a window
// whose chroma rows and columns start at odd outputs.
const DyadicCase kDyadic[] = {
    {"whole", 64, 32, 32, 16, false, 0, 0},
    {"lower", 64, 64, 32, 16, true, 0, 32},
    {"pastTopLeft", 48, 48, 32, 32, true, -16, -8},
    {"pastBottomRight", 64, 48, 32, 32, true, 16, 8},
    {"oddChroma", 48, 48, 32, 32, true, -6, 10},
};

}  // namespace

TEST(UpsamplerDyadic, TextureMatchesTheSixTapRuleOnRandomPlanes) {
  for (const DyadicCase& c : kDyadic) {
    SCOPED_TRACE(c.name);
    TestPicture t(c.picW, c.picH);
    t.fillRandom(17, 0, 255);
    const ResizeParameters rp =
        resize(1, c.crop, c.inW, c.inH, 2 * c.inW, 2 * c.inH, c.posX, c.posY, c.picW, c.picH);
    model::Plane want[3];
    expectedPlanes(t, rp, Method::DyadicTexture, true, nullptr, want);
    Upsampler up;
    ASSERT_EQ(up.init(c.picW, c.picH), ErrOk);
    ASSERT_EQ(up.upsampleIntra(t.pic, rp, true), ErrOk);
    expectPlanes(t, want);
  }
}

// Unclipped texture (16-bit range) keeps the overshoot of the filter; clipped texture is 0..255.
TEST(UpsamplerDyadic, ClipFlagSelectsTheRange) {
  for (bool clip : {true, false}) {
    TestPicture t(32, 32);
    t.fill([](int x, int y, int) { return ((x / 2 + y) % 2) ? 255 : 0; });
    const ResizeParameters rp = resize(1, false, 16, 16, 32, 32, 0, 0, 32, 32);
    model::Plane want[3];
    expectedPlanes(t, rp, Method::DyadicTexture, clip, nullptr, want);
    Upsampler up;
    ASSERT_EQ(up.init(32, 32), ErrOk);
    ASSERT_EQ(up.upsampleIntra(t.pic, rp, clip), ErrOk);
    expectPlanes(t, want);
    int lo = 0, hi = 0;
    for (int64_t v : t.get(0).v) lo = std::min<int>(lo, int(v)), hi = std::max<int>(hi, int(v));
    EXPECT_EQ(clip, lo == 0 && hi == 255) << lo << " " << hi;
  }
}

TEST(UpsamplerDyadic, ConstantPlaneStaysConstant) {
  TestPicture t(32, 32);
  t.fill([](int, int, int c) { return 77 + c; });
  Upsampler up;
  ASSERT_EQ(up.init(32, 32), ErrOk);
  ASSERT_EQ(up.upsampleIntra(t.pic, resize(1, false, 16, 16, 32, 32, 0, 0, 32, 32), true), ErrOk);
  for (int comp = 0; comp < 3; ++comp)
    for (int64_t v : t.get(comp).v) ASSERT_EQ(v, 77 + comp);
}

// The row (10, 20) becomes (10, 15, 20, 21): odd samples 480 and 680 after the first stage,
// truncating division at the end. Two equal rows keep the vertical pass out of the way.
TEST(UpsamplerDyadic, TwoSampleRow) {
  TestPicture t(16, 16);
  t.fill([](int x, int, int) { return x == 0 ? 10 : 20; });
  Upsampler up;
  ASSERT_EQ(up.init(16, 16), ErrOk);
  ASSERT_EQ(up.upsampleIntra(t.pic, resize(1, false, 2, 2, 4, 4, 0, 0, 16, 16), true), ErrOk);
  const model::Plane y = t.get(0);
  for (int row = 0; row < 4; ++row) {
    const int want[4] = {10, 15, 20, 21};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(y.at(x, row), want[x]) << x << " " << row;
  }
  EXPECT_EQ(y.at(4, 0), 20);  // outside the up-sampled area: the picture as it was
}

TEST(UpsamplerDyadic, ResidualPerTransformBlockOnRandomPlanes) {
  // Base macroblocks of every transform kind: Intra 16x16, 8x8 transform, 4x4 transform, intra 4x4.
  for (const DyadicCase& c : kDyadic) {
    SCOPED_TRACE(c.name);
    TestPicture t(c.picW, c.picH);
    t.fillRandom(5, -300, 300);
    BaseMbData mbs(c.inW / 16, c.inH / 16);
    int i = 0;
    for (int y = 0; y < c.inH / 16; ++y)
      for (int x = 0; x < c.inW / 16; ++x, ++i) {
        MbRecord& r = *mbs.store.record(y, x);
        const int kind = (i + 1) % 4;
        r.mode = kind == 0 ? MbIntra16x16 + 3 : (kind == 3 ? MbIntraNxN : Mb16x16);
        r.transform8x8 = kind == 1;
      }
    const ResizeParameters rp =
        resize(1, c.crop, c.inW, c.inH, 2 * c.inW, 2 * c.inH, c.posX, c.posY, c.picW, c.picH);
    model::Plane want[3];
    expectedPlanes(t, rp, Method::DyadicResidual, false, &mbs, want);
    Upsampler up;
    ASSERT_EQ(up.init(c.picW, c.picH), ErrOk);
    ASSERT_EQ(up.upsampleResidual(t.pic, rp, mbs.store, false), ErrOk);
    expectPlanes(t, want);
  }
}

// With a read mask the macroblocks it names get the full up-sampling's samples and the others
// either the same or what they held (far from every named one: what they held); masks with single macroblocks, pairs across a base macroblock, whole rows, the
// borders and nothing at all, for the texture and the residual of every transform kind.
TEST(UpsamplerDyadic, ReadMaskComputesTheNamedMacroblocksOnly) {
  const int picW = 128, picH = 96, inW = 64, inH = 48, mbW = picW / 16, mbH = picH / 16;
  std::vector<std::vector<uint8_t>> masks;
  masks.emplace_back(mbW * mbH, 0);
  masks.emplace_back(mbW * mbH, 1);
  std::vector<uint8_t> m(mbW * mbH, 0);
  m[0] = m[mbW - 1] = m[mbW * mbH - 1] = m[2 * mbW + 3] = m[2 * mbW + 4] = 1;  // corners, a pair across
  masks.push_back(m);
  std::fill(m.begin(), m.end(), 0);
  for (int x = 0; x < mbW; ++x) m[3 * mbW + x] = 1;  // one whole row
  m[5 * mbW + 1] = m[5 * mbW + 3] = m[5 * mbW + 6] = 1;  // runs with gaps of one and two columns
  masks.push_back(m);
  std::mt19937 rng(11);
  for (int k = 0; k < 4; ++k) {
    for (uint8_t& v : m) v = static_cast<uint8_t>(rng() % 3 == 0);
    masks.push_back(m);
  }
  BaseMbData mbs(inW / 16, inH / 16);
  for (int y = 0, i = 0; y < inH / 16; ++y)
    for (int x = 0; x < inW / 16; ++x, ++i) {
      MbRecord& r = *mbs.store.record(y, x);
      const int kind = (i + 2) % 4;
      r.mode = kind == 0 ? MbIntra16x16 + 3 : (kind == 3 ? MbIntraNxN : Mb16x16);
      r.transform8x8 = kind == 1;
    }
  const ResizeParameters rp = resize(1, false, inW, inH, picW, picH, 0, 0, picW, picH);
  for (bool residual : {false, true}) {
    for (size_t k = 0; k < masks.size(); ++k) {
      SCOPED_TRACE(testing::Message() << (residual ? "residual" : "texture") << " mask " << k);
      TestPicture t(picW, picH);
      if (residual)
        t.fillRandom(23 + k, -300, 300);
      else
        t.fillRandom(23 + k, 0, 255);
      model::Plane want[3], before[3];
      expectedPlanes(t, rp, residual ? Method::DyadicResidual : Method::DyadicTexture, !residual,
                     residual ? &mbs : nullptr, want);
      for (int comp = 0; comp < 3; ++comp) before[comp] = t.get(comp);
      Upsampler up;
      ASSERT_EQ(up.init(picW, picH), ErrOk);
      const UpsampleReadMask read{masks[k].data(), mbW, mbH};
      if (residual)
        ASSERT_EQ(up.upsampleResidual(t.pic, rp, mbs.store, false, &read), ErrOk);
      else
        ASSERT_EQ(up.upsampleIntra(t.pic, rp, true, &read), ErrOk);
      int bad = 0, computed = 0, kept = 0;
      for (int comp = 0; comp < 3; ++comp) {
        const int mbSize = comp ? 8 : 16;
        const model::Plane got = t.get(comp);
        for (int y = 0; y < got.h; ++y)
          for (int x = 0; x < got.w; ++x) {
            const bool named = masks[k][(y / mbSize) * mbW + x / mbSize] != 0;
            const bool isWant = got.at(x, y) == want[comp].at(x, y), isBefore = got.at(x, y) == before[comp].at(x, y);
            if (named ? !isWant : !(isWant || isBefore)) {
              if (bad++ < 5)
                ADD_FAILURE() << "plane " << comp << " (" << x << ", " << y << "): got " << got.at(x, y) << " want "
                              << want[comp].at(x, y);
            }
            computed += !named && isWant && !isBefore;
            kept += !named && !isWant;
          }
      }
      // The work follows the mask: without names nothing changes, with all of them nothing is kept.
      const bool anyNamed = std::count(masks[k].begin(), masks[k].end(), 1) > 0;
      if (!anyNamed) {
        EXPECT_EQ(computed, 0);
      }
      if (k == 2) {
        EXPECT_GT(kept, 0);
      }
    }
  }
}

// A window, a mask of another size or a picture wider than the output: the mask is not used and
// every sample is computed.
TEST(UpsamplerDyadic, ReadMaskIgnoredWhereItDoesNotFit) {
  const std::vector<uint8_t> none(64, 0);
  struct Case {
    bool crop;
    int posX, picW, maskW, maskH;
  };
  for (const Case& c : {Case{true, 16, 64, 4, 2}, Case{false, 0, 32, 2, 1}, Case{false, 0, 32, 1, 2},
                        Case{false, 0, 64, 4, 2}}) {
    TestPicture t(c.picW, 32);
    t.fillRandom(31, 0, 255);
    const ResizeParameters rp = resize(1, c.crop, 16, 16, 32, 32, c.posX, 0, c.picW, 32);
    model::Plane want[3];
    expectedPlanes(t, rp, Method::DyadicTexture, true, nullptr, want);
    Upsampler up;
    ASSERT_EQ(up.init(c.picW, 32), ErrOk);
    const UpsampleReadMask read{none.data(), c.maskW, c.maskH};
    ASSERT_EQ(up.upsampleIntra(t.pic, rp, true, &read), ErrOk);
    expectPlanes(t, want);
  }
}

// From a base picture of its own the result is that of the copy into the picture and the in-place
// form, every sample of the picture: factor 2 with and without windows (one smaller than the
// base), the arbitrary ratio, the residual, and no up-sampling with and without a window.
TEST(UpsamplerDyadic, SeparateBaseEqualsCopyAndInPlace) {
  struct Case {
    const char* name;
    int type, picW, picH, inW, inH, outW, outH;
    bool crop;
    int posX, posY, globW, globH;
  };
  const Case cases[] = {
      {"whole", 1, 64, 32, 32, 16, 64, 32, false, 0, 0, 64, 32},
      {"wider picture", 1, 96, 48, 32, 16, 64, 32, false, 0, 0, 96, 48},
      {"lower window", 1, 64, 64, 32, 16, 64, 32, true, 0, 32, 64, 64},
      {"odd chroma window", 1, 48, 48, 32, 32, 64, 64, true, -6, 10, 48, 48},
      {"window smaller than the base", 1, 64, 64, 48, 32, 96, 64, true, -8, 0, 32, 64},
      {"arbitrary ratio", 2, 48, 48, 32, 32, 48, 48, false, 0, 0, 48, 48},
      {"none", 0, 32, 32, 32, 32, 32, 32, false, 0, 0, 32, 32},
      {"window only", 0, 32, 32, 16, 16, 16, 16, true, 16, 0, 32, 32},
  };
  for (const Case& c : cases) {
    for (bool residual : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (residual ? ", residual" : ", texture"));
      TestPicture base(c.inW, c.inH), viaCopy(c.picW, c.picH), direct(c.picW, c.picH);
      base.fillRandom(41, residual ? -200 : 0, residual ? 200 : 255);
      viaCopy.fillRandom(43, 0, 255);
      direct.fillRandom(43, 0, 255);
      BaseMbData mbs(c.inW / 16, c.inH / 16);
      for (int y = 0, i = 0; y < c.inH / 16; ++y)
        for (int x = 0; x < c.inW / 16; ++x, ++i) {
          MbRecord& r = *mbs.store.record(y, x);
          r.mode = i % 3 == 0 ? MbIntra16x16 + 1 : Mb16x16;
          r.transform8x8 = i % 3 == 1;
        }
      const ResizeParameters rp =
          resize(c.type, c.crop, c.inW, c.inH, c.outW, c.outH, c.posX, c.posY, c.globW, c.globH);
      Upsampler up;
      ASSERT_EQ(up.init(c.picW, c.picH), ErrOk);
      ASSERT_EQ(copyBasePicture(viaCopy.pic, base.pic), ErrOk);
      if (residual) {
        ASSERT_EQ(up.upsampleResidual(viaCopy.pic, rp, mbs.store, false), ErrOk);
        ASSERT_EQ(up.upsampleResidual(direct.pic, base.pic, rp, mbs.store, false), ErrOk);
      } else {
        ASSERT_EQ(up.upsampleIntra(viaCopy.pic, rp, true), ErrOk);
        ASSERT_EQ(up.upsampleIntra(direct.pic, base.pic, rp, true), ErrOk);
      }
      model::Plane want[3];
      for (int comp = 0; comp < 3; ++comp) want[comp] = viaCopy.get(comp);
      expectPlanes(direct, want);
    }
  }
  // The base cannot be the picture itself.
  TestPicture t(32, 32);
  Upsampler up;
  ASSERT_EQ(up.init(32, 32), ErrOk);
  EXPECT_EQ(up.upsampleIntra(t.pic, t.pic, resize(1, false, 16, 16, 32, 32, 0, 0, 32, 32), true), ErrFailed);
}

// Two 4x4 blocks of 8 and -8 side by side: nothing mixes, each block stays flat up to its last odd
// column (-8 gives (-8192 + 512) / 1024 = -7 with the truncating division); flat blocks of -1, -2
// and +1 become 0, -1 and 1.
TEST(UpsamplerDyadic, ResidualBlockEdgeCases) {
  TestPicture t(32, 32);
  t.fill([](int x, int y, int comp) {
    if (comp) return 0;
    if (y < 4) return x < 4 ? 8 : (x < 8 ? -8 : 0);
    if (y < 8) return x < 4 ? -1 : (x < 8 ? -2 : (x < 12 ? 1 : 0));
    return 0;
  });
  BaseMbData mbs(1, 1);
  mbs.store.record(0, 0)->mode = Mb16x16;
  Upsampler up;
  ASSERT_EQ(up.init(32, 32), ErrOk);
  ASSERT_EQ(up.upsampleResidual(t.pic, resize(1, false, 16, 16, 32, 32, 0, 0, 32, 32), mbs.store, false), ErrOk);
  const model::Plane y = t.get(0);
  for (int row = 0; row < 8; ++row)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(y.at(x, row), x < 8 ? 8 : -7) << x << " " << row;
  for (int row = 8; row < 16; ++row)
    for (int x = 0; x < 24; ++x) EXPECT_EQ(y.at(x, row), x < 8 ? 0 : (x < 16 ? -1 : 1)) << x << " " << row;
}

TEST(UpsamplerDyadic, WindowPlacementZeroesOutsideTheWindow) {
  TestPicture t(64, 48);
  t.fill([](int, int, int) { return 100; });
  Upsampler up;
  ASSERT_EQ(up.init(64, 48), ErrOk);
  ASSERT_EQ(up.upsampleIntra(t.pic, resize(1, true, 16, 16, 32, 32, 16, 8, 64, 48), true), ErrOk);
  const model::Plane y = t.get(0), cb = t.get(1);
  for (int row = 0; row < 48; ++row)
    for (int x = 0; x < 64; ++x) {
      const bool inside = x >= 16 && x < 48 && row >= 8 && row < 40;
      ASSERT_EQ(y.at(x, row), inside ? 100 : 0) << x << " " << row;
    }
  for (int row = 0; row < 24; ++row)
    for (int x = 0; x < 32; ++x) {
      const bool inside = x >= 8 && x < 24 && row >= 4 && row < 20;
      ASSERT_EQ(cb.at(x, row), inside ? 100 : 0) << x << " " << row;
    }
}

// No up-sampling and no window: the picture is left alone; a window alone moves the base.
TEST(UpsamplerDyadic, TypeZero) {
  TestPicture t(32, 32);
  t.fillRandom(3, 0, 255);
  const model::Plane before = t.get(0);
  Upsampler up;
  ASSERT_EQ(up.init(32, 32), ErrOk);
  ASSERT_EQ(up.upsampleIntra(t.pic, resize(0, false, 32, 32, 32, 32, 0, 0, 32, 32), true), ErrOk);
  EXPECT_EQ(t.get(0).v, before.v);
  const ResizeParameters rp = resize(0, true, 16, 16, 16, 16, 16, 0, 32, 32);
  model::Plane want[3];
  expectedPlanes(t, rp, Method::Identity, true, nullptr, want);
  ASSERT_EQ(up.upsampleIntra(t.pic, rp, true), ErrOk);
  expectPlanes(t, want);
}

TEST(UpsamplerDyadic, RefusesWhatCannotBeDone) {
  TestPicture t(32, 32);
  BaseMbData mbs(1, 1);
  Upsampler up;
  EXPECT_EQ(up.upsampleIntra(t.pic, resize(1, false, 16, 16, 32, 32, 0, 0, 32, 32), true), ErrFailed);  // no init
  ASSERT_EQ(up.init(16, 16), ErrOk);
  EXPECT_EQ(up.upsampleIntra(t.pic, resize(1, false, 16, 16, 32, 32, 0, 0, 32, 32), true), ErrFailed);  // too small
  ASSERT_EQ(up.init(32, 32), ErrOk);
  const struct {
    ResizeParameters rp;
  } bad[] = {
      {resize(1, false, 16, 16, 30, 32, 0, 0, 32, 32)},  // factor 2 with another window size
      {resize(3, true, 16, 16, 0, 24, 0, 0, 32, 32)},    // empty window
      {resize(3, true, 16, 16, 24, -4, 0, 0, 32, 32)},
      {resize(3, true, 48, 16, 24, 24, 0, 0, 32, 32)},   // base larger than the picture
      {resize(3, true, 16, 16, 24, 24, 0, 0, 0, 32)},    // no enhancement picture
  };
  for (const auto& b : bad) EXPECT_EQ(up.upsampleIntra(t.pic, b.rp, true), ErrFailed);
  // Residual: the macroblock data must be the base layer's own (16 x 16 here, not 32 x 16).
  EXPECT_EQ(up.upsampleResidual(t.pic, resize(3, true, 32, 16, 32, 24, 0, 0, 32, 32), mbs.store, false), ErrFailed);
  EXPECT_EQ(up.upsampleResidual(t.pic, resize(3, true, 16, 16, 32, 24, 0, 0, 32, 32), mbs.store, false), ErrOk);
}

TEST(UpsamplerDyadic, BasePictureCopiedRowByRowIntoTheTopLeft) {
  TestPicture base(16, 16), enh(48, 32);
  base.fill([](int x, int y, int c) { return x + 20 * y + 1000 * c; });
  enh.fill([](int, int, int) { return -7; });
  ASSERT_EQ(copyBasePicture(enh.pic, base.pic), ErrOk);
  for (int comp = 0; comp < 3; ++comp) {
    const int sh = comp ? 1 : 0;
    const model::Plane p = enh.get(comp);
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x)
        ASSERT_EQ(p.at(x, y), x < (16 >> sh) && y < (16 >> sh) ? x + 20 * y + 1000 * comp : -7) << comp;
  }
  EXPECT_EQ(copyBasePicture(base.pic, enh.pic), ErrFailed);
}
