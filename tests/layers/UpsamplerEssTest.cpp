#include "UpsampleFixture.h"

using namespace h264;
using namespace upstest;

namespace {

struct EssCase {
  const char* name;
  int type;
  bool crop;
  int picW, picH, inW, inH, outW, outH, posX, posY;
  int basePhaseX, basePhaseY, phaseX, phaseY;
};

// Ratios 3:2, 4:3, 5:3, 2:1 (as an arbitrary ratio) and 3:1, different ratios per direction, windows
// at unaligned and at negative positions, chroma phases, and one without placement.
const EssCase kCases[] = {
    {"3:2", 2, true, 48, 48, 32, 32, 48, 48, 0, 0, 0, 0, 0, 0},
    {"4:3", 3, true, 64, 64, 48, 48, 64, 64, 0, 0, 0, 0, -1, 0},
    {"5:3", 3, true, 80, 80, 48, 48, 80, 80, 0, 0, -1, 1, -1, 1},
    {"2:1", 3, true, 64, 64, 32, 32, 64, 64, 0, 0, 0, 0, 0, 0},
    {"3:2 by 2:1", 3, true, 64, 64, 32, 16, 48, 32, 8, 16, 0, -1, -1, 0},
    {"unaligned 5:4 window", 3, true, 64, 64, 32, 32, 40, 44, 6, 10, -1, 1, -1, 0},
    {"negative offsets", 3, true, 64, 64, 48, 48, 80, 72, -8, -4, 0, 1, 0, 1},
    {"past the bottom right", 3, true, 64, 48, 32, 32, 56, 40, 24, 20, 0, 0, -1, 0},
    {"no placement", 3, false, 48, 48, 32, 32, 48, 40, 0, 0, 0, 0, 0, 0},
    // Above 8:3 the last source index is reached with phases 5 and 6.
    {"3:1", 3, true, 48, 48, 16, 16, 48, 48, 0, 0, 0, 0, 0, 0},
};

ResizeParameters essResize(const EssCase& c, int intraType) {
  ResizeParameters rp = resize(c.type, c.crop, c.inW, c.inH, c.outW, c.outH, c.posX, c.posY, c.picW, c.picH, intraType);
  rp.m_iBaseChromaPhaseX = c.basePhaseX;
  rp.m_iBaseChromaPhaseY = c.basePhaseY;
  rp.m_iChromaPhaseX = c.phaseX;
  rp.m_iChromaPhaseY = c.phaseY;
  return rp;
}

}  // namespace

TEST(UpsamplerEss, TextureMethodsMatchTheirRulesOnRandomPlanes) {
  const struct {
    int intraType;
    Method method;
  } methods[] = {{1, Method::Lanczos}, {2, Method::Eighth}, {3, Method::Grid}, {0, Method::Identity}};
  Upsampler up;
  ASSERT_EQ(up.init(80, 80), ErrOk);
  for (const EssCase& c : kCases)
    for (const auto& m : methods) {
      SCOPED_TRACE(std::string(c.name) + " method " + std::to_string(m.intraType));
      TestPicture t(c.picW, c.picH);
      t.fillRandom(11 + m.intraType, 0, 255);
      const ResizeParameters rp = essResize(c, m.intraType);
      model::Plane want[3];
      expectedPlanes(t, rp, m.method, true, nullptr, want);
      ASSERT_EQ(up.upsampleIntra(t.pic, rp, true), ErrOk);
      expectPlanes(t, want);
    }
}

TEST(UpsamplerEss, ResidualPerTransformBlockOnRandomPlanes) {
  Upsampler up;
  ASSERT_EQ(up.init(80, 80), ErrOk);
  for (const EssCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TestPicture t(c.picW, c.picH);
    // Large values too, so that the filter's overshoot reaches the 16-bit limits.
    std::mt19937 rng(23);
    t.fill([&](int x, int, int) { return x % 7 == 3 ? (rng() & 1 ? 32767 : -32768) : int(rng() % 601) - 300; });
    BaseMbData mbs(c.inW / 16, c.inH / 16);
    int i = 0;
    for (int y = 0; y < c.inH / 16; ++y)
      for (int x = 0; x < c.inW / 16; ++x, ++i) {
        MbRecord& r = *mbs.store.record(y, x);
        r.mode = i % 3 == 0 ? MbIntra16x16 : Mb8x16;
        r.transform8x8 = i % 3 == 1;
      }
    const ResizeParameters rp = essResize(c, 2);
    model::Plane want[3];
    expectedPlanes(t, rp, Method::EighthResidual, false, &mbs, want);
    ASSERT_EQ(up.upsampleResidual(t.pic, rp, mbs.store, false), ErrOk);
    expectPlanes(t, want);
  }
}

// Windowed sinc with equal sizes: every output is the input one position further on, the last
// repeating the last input.
TEST(UpsamplerEss, WindowedSincAtEqualSizesShiftsByOne) {
  TestPicture t(32, 32);
  t.fillRandom(2, 0, 255);
  const model::Plane before = t.get(0);
  Upsampler up;
  ASSERT_EQ(up.init(32, 32), ErrOk);
  ASSERT_EQ(up.upsampleIntra(t.pic, resize(3, true, 32, 32, 32, 32, 0, 0, 32, 32, 1), true), ErrOk);
  const model::Plane y = t.get(0);
  for (int row = 0; row < 32; ++row)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(y.at(x, row), before.at(std::min(x + 1, 31), std::min(row + 1, 31)));
}

TEST(UpsamplerEss, EighthPhaseAtEqualSizesIsTheIdentity) {
  TestPicture t(32, 32);
  t.fillRandom(4, 0, 255);
  model::Plane before[3] = {t.get(0), t.get(1), t.get(2)};
  Upsampler up;
  ASSERT_EQ(up.init(32, 32), ErrOk);
  ASSERT_EQ(up.upsampleIntra(t.pic, resize(3, true, 32, 32, 32, 32, 0, 0, 32, 32, 2), true), ErrOk);
  expectPlanes(t, before);
}

// (10, 20) to three samples: positions 0, 2/3 and 4/3 with phases 0, 5 and 2 give 10, the
// three-quarter value 17920 / 1024 -> 18 and the quarter value at the last index 21120 / 1024 -> 21.
TEST(UpsamplerEss, EighthPhaseTwoToThree) {
  TestPicture t(16, 16);
  t.fill([](int x, int, int) { return x == 0 ? 10 : 20; });
  Upsampler up;
  ASSERT_EQ(up.init(16, 16), ErrOk);
  ASSERT_EQ(up.upsampleIntra(t.pic, resize(3, true, 2, 2, 3, 2, 0, 0, 16, 16, 2), true), ErrOk);
  const model::Plane y = t.get(0);
  for (int row = 0; row < 16; ++row)
    for (int x = 0; x < 16; ++x) {
      const int want = row < 2 && x < 3 ? (x == 0 ? 10 : (x == 1 ? 18 : 21)) : 0;
      EXPECT_EQ(y.at(x, row), want) << x << " " << row;
    }
}

// A constant residual block stays constant; so does a constant texture under the eighth-phase and
// the quarter-sample methods. (The windowed sinc does not normalise its weights: 90 becomes 88.)
TEST(UpsamplerEss, ConstantsStayConstant) {
  Upsampler up;
  ASSERT_EQ(up.init(80, 80), ErrOk);
  for (int intraType : {0, 2, 3, 4}) {
    TestPicture t(80, 80);
    t.fill([](int, int, int c) { return 90 + c; });
    BaseMbData mbs(3, 3);
    const ResizeParameters rp = resize(3, true, 48, 48, 80, 80, 0, 0, 80, 80, intraType);
    if (intraType == 4)
      ASSERT_EQ(up.upsampleResidual(t.pic, rp, mbs.store, false), ErrOk);
    else
      ASSERT_EQ(up.upsampleIntra(t.pic, rp, true), ErrOk);
    for (int comp = 0; comp < 3; ++comp)
      for (int64_t v : t.get(comp).v) ASSERT_EQ(v, 90 + comp) << intraType;
  }
}

TEST(UpsamplerEss, LanczosTable) {
  Upsampler up;
  const int32_t* table = up.lanczosTable();
  EXPECT_EQ(table[0], 4096);
  const std::vector<int32_t> want = model::lanczosTable();
  for (int i = 0; i < 512; ++i) ASSERT_EQ(table[i], want[i]) << i;
  // The kernel crosses zero at distance 1 (entry 512 / 3) and stays within its main lobe.
  EXPECT_GT(table[170], 0);
  EXPECT_LT(table[171], 0);
  EXPECT_LT(table[511], 10);
}

// Windows far outside the picture, enormous or tiny, odd phases: every call either succeeds or is
// refused, and nothing outside the visible picture is written.
TEST(UpsamplerEss, ExtremeWindowsStayInsideThePicture) {
  const int32_t big = 0x7FFFFFFF, small = -0x7FFFFFFF - 1;
  const struct {
    int32_t posX, posY, outW, outH, phase;
  } windows[] = {
      {small, small, big, big, 0}, {big - 4, 0, big, 40, 1},  {-1000000, -6, 2000000, 60, -1},
      {30, 30, 2, 2, big},         {-40, -40, 48, 48, small}, {0, 0, 3, 3, 0},
      {62, 46, 64, 64, 1},         {-2, -2, 100000, 7, 0},
  };
  Upsampler up;
  ASSERT_EQ(up.init(64, 48), ErrOk);
  for (const auto& w : windows)
    for (int type : {1, 3})
      for (int method = 0; method <= 4; ++method) {
        TestPicture t(64, 48);
        t.fillRandom(1, 0, 255);
        // Margins hold a mark that must survive.
        for (int comp = 0; comp < 3; ++comp) {
          const int sh = comp ? 1 : 0, s = t.stride(comp);
          for (int y = -2; y < (48 >> sh) + 2; ++y)
            for (int x = -2; x < (64 >> sh) + 2; ++x)
              if (x < 0 || y < 0 || x >= (64 >> sh) || y >= (48 >> sh)) t.plane(comp)[y * s + x] = -999;
        }
        BaseMbData mbs(2, 2);
        ResizeParameters rp = resize(type, true, 32, 32, w.outW, w.outH, w.posX, w.posY, 64, 48, method);
        rp.m_iChromaPhaseX = rp.m_iBaseChromaPhaseY = w.phase;
        const Result r = method == 4 ? up.upsampleResidual(t.pic, rp, mbs.store, false) : up.upsampleIntra(t.pic, rp, true);
        EXPECT_TRUE(r == ErrOk || r == ErrFailed);
        for (int comp = 0; comp < 3; ++comp) {
          const int sh = comp ? 1 : 0, s = t.stride(comp);
          for (int y = -2; y < (48 >> sh) + 2; ++y)
            for (int x = -2; x < (64 >> sh) + 2; ++x)
              if (x < 0 || y < 0 || x >= (64 >> sh) || y >= (48 >> sh)) {
                ASSERT_EQ(t.plane(comp)[y * s + x], -999) << comp << " " << x << " " << y;
              }
        }
      }
}
