// The scalable benchmark streams of bench/run_bench.py --scalable: an enhancement layer written
// over an AVC base layer that the script codes with x264 at benchmark size, either at twice the
// base's size (dyadic) or at its size (quality). Both use every inter-layer tool in P and B
// pictures and carry residual of their own, so the up-sampling and the 16-bit reconstruction run.
//
// Disabled: run by the script with
//   RV_BENCH_BASE=BASE.264 RV_BENCH_OUT=OUT.264 RV_BENCH_KIND=dyadic|quality
//   test_scalgen --gtest_also_run_disabled_tests --gtest_filter='*WriteBenchmarkStream'
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "MixedLayer.h"
#include "support/BaseLayerParse.h"
#include "support/BitWriter.h"
#include "support/ScalableStreamBuilder.h"

using namespace rvtest;

namespace {

// Mostly base mode (with residual prediction over inter bases, texture over intra ones), the rest
// explicit inter and intra with intra base. Sparse residual in part of every kind, small motion
// vector differences and no I_PCM keep the layer's bits down; it still carries about five times
// the bits of the x264 stream of its size (random choices compress worse than an encoder's).
MixStyle benchmarkStyle(bool dyadic) {
  MixStyle s;
  s.baseModePercent = 50;
  s.interPercent = 80;
  s.intraBasePercent = 80;
  s.pcmPercent = 0;
  s.motionPredPercent = 60;
  s.codedPercent = 20;
  s.maxDensity = 8;
  s.maxMvd = 2;
  s.refinementPercent = dyadic ? 25 : 0;  // base-mode refinement exists only across resolutions
  return s;
}

TEST(BenchmarkStreams, DISABLED_WriteBenchmarkStream) {
  const char* basePath = std::getenv("RV_BENCH_BASE");
  const char* outPath = std::getenv("RV_BENCH_OUT");
  const char* kind = std::getenv("RV_BENCH_KIND");
  ASSERT_TRUE(basePath && outPath && kind) << "RV_BENCH_BASE, RV_BENCH_OUT and RV_BENCH_KIND are needed";
  const std::string k = kind;
  ASSERT_TRUE(k == "dyadic" || k == "quality") << "RV_BENCH_KIND: dyadic or quality, not " << k;
  std::ifstream f(basePath, std::ios::binary);
  const Bytes bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty()) << "no base layer " << basePath;
  BaseLayer base;
  ASSERT_EQ(parseBaseLayer(bytes, base), "");
  const bool dyadic = k == "dyadic";
  LayerPlan p = mixedLayer(1, 0, dyadic ? 101 : 102, benchmarkStyle(dyadic));
  if (dyadic) {
    p.widthMbs = 2 * base.widthMbs;
    p.heightMbs = 2 * base.heightMbs;
  }
  p.disableDeblockingFilterIdc = 0;
  AnnexBStream a;
  a.addRaw(buildScalableStream(base, {p}));
  ASSERT_TRUE(a.writeFile(outPath)) << outPath;
}

}  // namespace
