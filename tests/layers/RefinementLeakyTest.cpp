// Leaky prediction of refined key pictures through the program, on layers built over a committed
// AVC base: weights of 32 (coded 31) attenuate the difference of the two refined references to
// nothing, so the pictures are those of the same stream without base_layer_key_pic_flag (whose
// weights are 32 too); weights of 0 add the whole difference and change the P pictures.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/BaseLayerParse.h"
#include "support/ScalableStreamBuilder.h"

namespace {

using namespace rvtest;

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The program's output for a stream; empty when it fails.
Bytes decodeStream(const Bytes& stream) {
  const std::string base = ::testing::TempDir() + "ravelin_leaky_" + std::to_string(getpid());
  {
    std::ofstream out(base + ".264", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
  }
  std::remove((base + ".yuv").c_str());
  const std::string cmd = std::string("'") + RAVELIN_BINARY + "' '" + base + ".264' '" + base + ".yuv' >/dev/null 2>&1";
  const int st = std::system(cmd.c_str());
  Bytes yuv = WIFEXITED(st) && WEXITSTATUS(st) == 0 ? readFile(base + ".yuv") : Bytes();
  std::remove((base + ".264").c_str());
  std::remove((base + ".yuv").c_str());
  return yuv;
}

// Layer 1 in base mode without residual, key pictures at the IDR and the P pictures, one
// refinement slice per picture with new luma and chroma DC levels in every second macroblock;
// the P pictures' slices with the key-picture flag and the weights given, or without the flag.
Bytes refinedStream(const BaseLayer& base, bool keyPicFlag, uint32_t weight) {
  LayerPlan p;
  p.dependencyId = 1;
  p.baseLayer = 0;
  const BaseLayer* b = &base;
  p.header = [b](size_t pic, SliceHeaderParams&, uint32_t& nalRefIdc) {
    const BasePicture& bp = b->pictures[pic];
    if (bp.nal_unit_type == 5 || bp.sliceType == kEnhP) nalRefIdc = 3;
  };
  p.refinements = [keyPicFlag, weight](size_t pic, const std::vector<BaseMbInfo>& mbs, const EnhSliceSetup& s) {
    RefinementSlicePlan r;
    r.sliceQp = s.sliceQp - 6;
    r.targets.assign(mbs.size(), RefLevels());
    for (size_t a = 0; a < mbs.size(); ++a) {
      if ((a + pic) % 2) continue;
      for (int blk = 0; blk < 16; ++blk)
        if ((blk + int(a)) % 3 == 0) r.targets[a].luma[blk][(blk + int(pic)) % 4] = (blk + int(a)) % 2 ? 1 : -1;
      r.targets[a].dc[a % 2][a % 4] = 1;
    }
    r.keyPicFlag = keyPicFlag && s.sliceType == kEnhP;
    r.weightBlock = r.weightCoeff = weight;
    return std::vector<RefinementSlicePlan>{r};
  };
  return buildScalableStream(base, {p});
}

TEST(RefinementLeaky, Weights32AttenuateToNothingAndWeights0ChangeThePPictures) {
  for (const char* name : {"ipbb_refs3_cavlc_176x144", "ipbb_refs3_cabac_176x144"}) {
    BaseLayer base;
    ASSERT_EQ(parseBaseLayer(readFile(std::string(RAVELIN_TEST_DATA) + "/scalable/base/" + name + ".264"), base), "")
        << name;
    const Bytes noFlag = decodeStream(refinedStream(base, false, 0));
    ASSERT_FALSE(noFlag.empty()) << name;
    const Bytes full = decodeStream(refinedStream(base, true, 31));
    const Bytes none = decodeStream(refinedStream(base, true, 0));
    ASSERT_EQ(full.size(), noFlag.size()) << name;
    ASSERT_EQ(none.size(), noFlag.size()) << name;
    EXPECT_TRUE(full == noFlag) << name;
    const size_t frame = size_t(base.widthMbs * base.heightMbs * 384);
    // Output order I0 B1 B2 P3 ...: the I picture keeps its pictures, the first P picture (and the
    // B pictures predicted from it) change.
    auto sameFrame = [&](size_t i) {
      return std::equal(none.begin() + long(i * frame), none.begin() + long((i + 1) * frame), noFlag.begin() + long(i * frame));
    };
    EXPECT_TRUE(sameFrame(0)) << name;
    EXPECT_FALSE(sameFrame(3)) << name;
  }
}

}  // namespace
