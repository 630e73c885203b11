// Committed spatial streams (tests/data/scalable) against what can be computed without the
// decoder's up-sampler: in the base-mode pass-through streams at twice the base size, the IDR
// picture is intra in the base, so every layer macroblock is intra base without residual and the
// layer's first picture is the base's first picture up-sampled by the 6-tap filter (modelled from
// the formula), clipped; neither layer deblocks. The base alone is the program's plain decoding,
// which the stream tests hold bit-exact against ffmpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "UpsampleModel.h"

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
    const size_t baseFrame = size_t(c.baseW) * c.baseH * 3 / 2;
    ASSERT_GE(base.size(), baseFrame) << c.stream;
    ASSERT_GE(layer.size(), 4 * baseFrame) << c.stream;
    size_t inOff = 0, outOff = 0;
    for (int plane = 0; plane < 3; plane++) {
      const int w = plane ? c.baseW / 2 : c.baseW, h = plane ? c.baseH / 2 : c.baseH;
      model::Plane in(w, h);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) in.at(x, y) = static_cast<uint8_t>(base[inOff + size_t(y) * w + x]);
      const model::Plane up = model::dyadicTexture(in);
      int bad = 0;
      for (int y = 0; y < 2 * h; y++)
        for (int x = 0; x < 2 * w; x++) {
          const int want = static_cast<int>(std::clamp<int64_t>(up.at(x, y), 0, 255));
          const int got = static_cast<uint8_t>(layer[outOff + size_t(y) * 2 * w + x]);
          if (want != got && bad++ < 3)
            ADD_FAILURE() << c.stream << " plane " << plane << " (" << x << ", " << y << "): " << got << " want " << want;
        }
      EXPECT_EQ(bad, 0) << c.stream << " plane " << plane;
      inOff += size_t(w) * h;
      outOff += size_t(4) * w * h;
    }
  }
}

}  // namespace
