// Committed spatial streams against what can be computed without the decoder's up-sampler, from
// the program's decoding of the base layer alone (which the stream tests hold bit-exact against
// ffmpeg). Their IDR pictures are intra in the base, so every layer macroblock with base data is
// intra base without residual, and neither layer deblocks:
// - at twice the base size the layer's first picture is the base's first picture up-sampled by
//   the 6-tap filter;
// - with a window (ESS 1 from the SPS, ESS 2 from the slice header) the macroblocks wholly inside
//   it are the base up-sampled by the eighth-phase method into the window, and those around it are
//   I_PCM with the samples of windowPcmSample.
// The up-sampling is modelled from the formulas (tests/layers/UpsampleModel.h), clipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "StreamCatalog.h"
#include "layers/UpsampleModel.h"

namespace {

const std::string kDir = std::string(RAVELIN_TEST_DATA) + "/scalable/";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The program's output for the stream, "" when it fails.
std::string decode(const std::string& stream, const std::string& name) {
  const std::string out = ::testing::TempDir() + "ravelin_spatial_" + std::to_string(getpid()) + "_" + name;
  const std::string cmd = std::string("\"") + RAVELIN_BINARY + "\" \"" + stream + "\" \"" + out + ".yuv\" >/dev/null 2>&1";
  const int st = std::system(cmd.c_str());
  std::string yuv = readFile(out + ".yuv");
  std::remove((out + ".yuv").c_str());
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? yuv : std::string();
}

// One plane of the first base picture.
model::Plane basePlane(const std::string& yuv, int w, int h, int plane) {
  const int pw = plane ? w / 2 : w, ph = plane ? h / 2 : h;
  size_t off = plane ? size_t(w) * h + size_t(plane - 1) * pw * ph : 0;
  model::Plane p(pw, ph);
  for (int y = 0; y < ph; y++)
    for (int x = 0; x < pw; x++) p.at(x, y) = static_cast<uint8_t>(yuv[off + size_t(y) * pw + x]);
  return p;
}

int clip(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, 255)); }

struct DyadicCase {
  const char* stream;
  const char* base;
  int baseW, baseH;
};

const DyadicCase kDyadic[] = {
    {"dyadic_passthrough_cavlc_192x128", "ipb_cavlc_96x64", 96, 64},
    {"dyadic_passthrough_cabac_192x128", "ipb_cabac_96x64", 96, 64},
};

TEST(SpatialStreams, DyadicPassThroughIdrIsTheUpsampledBase) {
  for (const DyadicCase& c : kDyadic) {
    const std::string layer = decode(kDir + c.stream + ".264", c.stream);
    const std::string base = decode(kDir + "base/" + c.base + ".264", c.base);
    const int ew = 2 * c.baseW, eh = 2 * c.baseH;
    ASSERT_GE(base.size(), size_t(c.baseW) * c.baseH * 3 / 2) << c.stream;
    ASSERT_GE(layer.size(), size_t(ew) * eh * 3 / 2) << c.stream;
    size_t outOff = 0;
    for (int plane = 0; plane < 3; plane++) {
      const model::Plane up = model::dyadicTexture(basePlane(base, c.baseW, c.baseH, plane));
      const int w = plane ? ew / 2 : ew, h = plane ? eh / 2 : eh;
      int bad = 0;
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          const int want = clip(up.at(x, y)), got = static_cast<uint8_t>(layer[outOff + size_t(y) * w + x]);
          if (want != got && bad++ < 3)
            ADD_FAILURE() << c.stream << " plane " << plane << " (" << x << ", " << y << "): " << got << " want " << want;
        }
      EXPECT_EQ(bad, 0) << c.stream << " plane " << plane;
      outOff += size_t(w) * h;
    }
  }
}

struct WindowCase {
  const char* stream;
  const char* base;
  int baseW, baseH, w, h;           // luma sizes of base and layer
  int posX, posY, outW, outH;       // the IDR picture's window
};

const WindowCase kWindows[] = {
    // SPS offsets (4, 4, 4, 12): (8, 8), 176 - 16 by 144 - 32.
    {"ess1_window_passthrough_cavlc_176x144", "ipb_cavlc_96x64", 96, 64, 176, 144, 8, 8, 160, 112},
    // Slice offsets (4, 2, 3, 5): (8, 4), 160 - 14 by 112 - 14.
    {"ess2_windows_passthrough_cabac_160x112", "ipb_cabac_96x64", 96, 64, 160, 112, 8, 4, 146, 98},
};

TEST(SpatialStreams, WindowPassThroughIdrIsTheUpsampledBaseInItsWindow) {
  for (const WindowCase& c : kWindows) {
    const std::string layer = decode(kDir + c.stream + ".264", c.stream);
    const std::string base = decode(kDir + "base/" + c.base + ".264", c.base);
    ASSERT_GE(base.size(), size_t(c.baseW) * c.baseH * 3 / 2) << c.stream;
    ASSERT_GE(layer.size(), size_t(c.w) * c.h * 3 / 2) << c.stream;
    const int widthMbs = c.w / 16;
    // Macroblocks wholly inside the window have base data.
    const int col0 = (c.posX + 15) / 16, col1 = (c.posX + c.outW) / 16, row0 = (c.posY + 15) / 16,
              row1 = (c.posY + c.outH) / 16;
    int inside = 0, outside = 0;
    size_t outOff = 0;
    for (int plane = 0; plane < 3; plane++) {
      const int sh = plane ? 1 : 0, w = c.w >> sh, h = c.h >> sh, mb = 16 >> sh;
      const model::Plane up = model::eighth(basePlane(base, c.baseW, c.baseH, plane), c.outW >> sh, c.outH >> sh);
      int bad = 0;
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          const int mx = x / mb, my = y / mb;
          const bool in = mx >= col0 && mx < col1 && my >= row0 && my < row1;
          const int pcmIndex = plane == 0 ? (y % 16) * 16 + x % 16 : 256 + 64 * (plane - 1) + (y % 8) * 8 + x % 8;
          const int want = in ? clip(up.at(x - (c.posX >> sh), y - (c.posY >> sh)))
                              : rvtest::windowPcmSample(0, my * widthMbs + mx, pcmIndex);
          const int got = static_cast<uint8_t>(layer[outOff + size_t(y) * w + x]);
          (in ? inside : outside)++;
          if (want != got && bad++ < 3)
            ADD_FAILURE() << c.stream << " plane " << plane << " (" << x << ", " << y << ") "
                          << (in ? "inside" : "outside") << ": " << got << " want " << want;
        }
      EXPECT_EQ(bad, 0) << c.stream << " plane " << plane;
      outOff += size_t(w) * h;
    }
    EXPECT_GT(inside, 0) << c.stream;
    EXPECT_GT(outside, 0) << c.stream;
  }
}

}  // namespace
