// Scalable test streams (listed in StreamCatalog.cpp): AVC base layers (from x264, see
// scripts/make_scalable_vectors.sh) with layers written by the test-side scalable writers, at the
// base's resolution or at their own (twice the base, arbitrary ratios with a window in the SPS or
// per picture).
//
// The streams are deterministic (fixed seeds). To rewrite them in tests/data/scalable/:
//   test_scalgen --gtest_also_run_disabled_tests --gtest_filter='*WriteScalableStreams'
// with RV_BASE_YUV_DIR naming a directory of BASE.yuv files (ffmpeg's decoding of each base
// layer, planar 4:2:0 in output order) for the expected output this file computes; or run
// scripts/make_scalable_vectors.sh BUILD_DIR, which also makes the base layers and those files
// and writes the other expected outputs and index.tsv. The enabled tests check that the committed
// streams are exactly what the catalog builds from the committed base layers, and that every slice
// of them parses to its end with the decoder's own parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "StreamCatalog.h"
#include "support/BaseLayerParse.h"
#include "support/BitWriter.h"
#include "support/Md5.h"
#include "support/ScalableStreamBuilder.h"
#include "support/SliceParseDriver.h"

using namespace rvtest;

namespace {

const std::string kDir = std::string(RAVELIN_TEST_DATA) + "/scalable/";

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------------------------
// Expected output of the intra-base stream: the base picture plus, in every 4x4 luma block with a
// DC-only residual, the constant the dequantisation and inverse transform give for it.

// LevelScale4x4(m, 0, 0) = 16 * v0(m) with flat weights; v0 from the H.264 table file.
int levelScaleDc(int qp) {
  static std::vector<int> v0;
  if (v0.empty()) {
    std::ifstream f(std::string(RAVELIN_TEST_DATA) + "/h264-tables/dequant_v4x4.txt");
    std::string line;
    while (std::getline(f, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream ls(line);
      int m = 0, a = 0;
      ls >> m >> a;
      v0.push_back(a);
    }
  }
  return 16 * v0.at(size_t(qp % 6));
}

// The DC level c of a 4x4 block dequantised: d00 = c * LevelScale scaled by qP / 6 (8.5.12.1).
int dcScaled(int level, int qp) {
  const int ls = levelScaleDc(qp);
  return qp >= 24 ? level * ls * (1 << (qp / 6 - 4)) : (level * ls + (1 << (3 - qp / 6))) >> (4 - qp / 6);
}

// A 4x4 block whose only coefficient is the DC value d00: the inverse transform spreads
// (d00 + 32) >> 6 over all sixteen samples.
int dcResidual(int level, int qp) { return (dcScaled(level, qp) + 32) >> 6; }
std::string build(const StreamRecipe& s, Bytes& out, BaseLayer& base, std::vector<DcBlock>& dc) {
  const Bytes bytes = readFile(kDir + "base/" + s.base + ".264");
  if (bytes.empty()) return std::string("no base layer ") + s.base;
  std::string err = parseBaseLayer(bytes, base);
  if (!err.empty()) return err;
  out = buildScalableStream(base, s.layers(base, dc));
  return std::string();
}

// Per output frame "index md5" of the base pictures with the DC blocks added, clipped.
// Refinement terms above maxQuality are left out.
std::string modelMd5s(const BaseLayer& base, const std::vector<DcBlock>& dc, const std::string& yuvPath,
                      int maxQuality = 3) {
  const Bytes yuv = readFile(yuvPath);
  const int w = base.widthMbs * 16, h = base.heightMbs * 16;
  const size_t frame = size_t(w * h * 3 / 2);
  if (yuv.empty() || yuv.size() != frame * base.pictures.size()) return "";
  std::vector<size_t> order(base.pictures.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return base.pictures[a].poc < base.pictures[b].poc; });
  std::vector<size_t> outputIndex(order.size());
  for (size_t k = 0; k < order.size(); ++k) outputIndex[order[k]] = k;
  Bytes pics = yuv;
  // The DC values of one block add up before the inverse transform rounds them.
  std::map<std::array<size_t, 3>, int> sums;
  for (const DcBlock& b : dc)
    if (b.quality <= maxQuality) sums[{b.pic, size_t(b.x), size_t(b.y)}] += dcScaled(b.level, b.qp);
  for (const auto& [at, d] : sums) {
    uint8_t* p = pics.data() + outputIndex[at[0]] * frame;
    const int r = (d + 32) >> 6;
    for (int y = int(at[2]); y < int(at[2]) + 4; ++y)
      for (int x = int(at[1]); x < int(at[1]) + 4; ++x) p[y * w + x] = uint8_t(std::min(255, std::max(0, p[y * w + x] + r)));
  }
  std::ostringstream o;
  for (size_t k = 0; k < order.size(); ++k) o << k << ' ' << md5Hex(pics.data() + k * frame, frame) << '\n';
  return o.str();
}

TEST(ScalableStreams, DcResidualFollowsTheDequantisationFormula) {
  // QP 26: LevelScale 16 * 13 = 208, d00 = 208 c, (208 c + 32) >> 6.
  EXPECT_EQ(dcResidual(1, 26), 3);
  EXPECT_EQ(dcResidual(-1, 26), -3);
  EXPECT_EQ(dcResidual(3, 26), 10);
  // QP 20: m 2, 16 * 13 = 208, (208 c + 2^0) >> 1 = 104 for c = 1, then (104 + 32) >> 6 = 2.
  EXPECT_EQ(dcResidual(1, 20), 2);
  // QP 18: m 0, 16 * 10 = 160, (160 + 1) >> 1 = 80, (80 + 32) >> 6 = 1.
  EXPECT_EQ(dcResidual(1, 18), 1);
  // QP 35: m 5, 16 * 18 = 288 << 1 = 576, (576 + 32) >> 6 = 9.
  EXPECT_EQ(dcResidual(1, 35), 9);
}

TEST(ScalableStreams, CommittedStreamsAreWhatThisFileBuilds) {
  for (const StreamRecipe& s : scalableStreams()) {
    Bytes built;
    BaseLayer base;
    std::vector<DcBlock> dc;
    ASSERT_EQ(build(s, built, base, dc), "") << s.name;
    EXPECT_TRUE(built == readFile(kDir + s.name + ".264")) << s.name << " differs from what this file builds";
  }
}

// Every slice of every layer parses with the decoder's own parser and ends where its payload ends.
TEST(ScalableStreams, EverySliceParsesToItsEnd) {
  for (const StreamRecipe& s : scalableStreams()) {
    SliceParseStats stats;
    EXPECT_EQ(parseEveryScalableMacroblock(kDir + s.name + ".264", stats), "") << s.name;
    EXPECT_GT(stats.slices, 0) << s.name;
  }
}

// The streams of another resolution carry what their descriptions name: counted over the
// descriptions their layers write (every layer of a stream).
TEST(ScalableStreams, SpatialStreamsCarryWhatTheyDescribe) {
  enum Kind { BaseMode, Refinement, MvRefinement, IntraBase, MotionPred, Outside, OutsideInter, kKinds };
  static const char* const kNames[kKinds] = {"base mode", "refinement", "nonzero mv refinement", "intra base",
                                             "motion prediction flag 1", "no base data", "inter without base data"};
  struct Expect {
    const char* name;
    std::vector<Kind> kinds;
  };
  const std::vector<Expect> expects = {
      {"dyadic_passthrough_cavlc_192x128", {BaseMode}},
      {"dyadic_passthrough_cabac_192x128", {BaseMode}},
      {"dyadic_mixed_cavlc_192x128", {BaseMode, Refinement, MvRefinement, IntraBase, MotionPred}},
      {"dyadic_mixed_cabac_192x128", {BaseMode, Refinement, MvRefinement, IntraBase, MotionPred}},
      {"dyadic_three_layers_cavlc_352x288", {BaseMode, Refinement, MvRefinement, IntraBase, MotionPred}},
      {"ess1_window_cavlc_176x144", {BaseMode, Refinement, MvRefinement, IntraBase, MotionPred, Outside, OutsideInter}},
      {"ess1_window_cabac_176x144", {BaseMode, Refinement, MvRefinement, IntraBase, MotionPred, Outside, OutsideInter}},
      {"ess2_windows_cavlc_160x112", {BaseMode, Refinement, MvRefinement, IntraBase, MotionPred, Outside, OutsideInter}},
      {"ess2_windows_cabac_160x112", {BaseMode, Refinement, MvRefinement, IntraBase, MotionPred, Outside, OutsideInter}},
      {"ess1_window_passthrough_cavlc_176x144", {BaseMode, Outside}},
      {"ess2_windows_passthrough_cabac_160x112", {BaseMode, Outside}},
      {"ratio_3_2_cavlc_144x96", {BaseMode, Refinement, MvRefinement, IntraBase, MotionPred}},
      {"ratio_4_3_cavlc_128x64", {BaseMode, Refinement, MvRefinement, IntraBase, MotionPred}},
  };
  for (const Expect& e : expects) {
    const auto stream = std::find_if(scalableStreams().begin(), scalableStreams().end(),
                                     [&](const StreamRecipe& s) { return std::string(s.name) == e.name; });
    ASSERT_NE(stream, scalableStreams().end()) << e.name;
    const Bytes bytes = readFile(kDir + "base/" + stream->base + ".264");
    BaseLayer base;
    ASSERT_EQ(parseBaseLayer(bytes, base), "") << e.name;
    std::vector<DcBlock> dc;
    std::vector<LayerPlan> layers = stream->layers(base, dc);
    auto counts = std::make_shared<std::array<int, kKinds>>();
    for (LayerPlan& l : layers) {
      auto inner = l.mb;
      l.mb = [inner, counts](size_t pic, int addr, const BaseMbInfo& b, const EnhSliceSetup& s) {
        // Without a description of its own a layer is in base mode wherever it has base data.
        EnhMbDesc d = inner ? inner(pic, addr, b, s) : baseModeMb(b, s);
        if (!inner && !(s.hasBaseLayer && b.available)) {
          d.baseMode = false;
          d.mbType = intraOffset(s.sliceType) + 3;
        }
        const MbShape sh = enhShape(s, d, b);
        auto& c = *counts;
        c[BaseMode] += sh.baseMode;
        c[Refinement] += sh.refinement;
        bool mvRef = false, pred = false;
        for (const auto& list : d.mvRefinement)
          for (const auto& part : list) mvRef = mvRef || part[0] || part[1];
        for (const auto& list : d.motionPred)
          for (bool f : list) pred = pred || f;
        c[MvRefinement] += mvRef;
        c[IntraBase] += !sh.baseMode && sh.mode == kModeIntraBase;
        c[MotionPred] += pred;
        c[Outside] += s.hasBaseLayer && !b.available;
        c[OutsideInter] += s.hasBaseLayer && !b.available && !sh.intra();
        return d;
      };
    }
    (void)buildScalableStream(base, layers);
    for (Kind k : e.kinds) EXPECT_GT((*counts)[size_t(k)], 0) << e.name << ": no macroblock with " << kNames[k];
  }
}

TEST(ScalableStreams, DISABLED_WriteScalableStreams) {
  const char* yuvDir = std::getenv("RV_BASE_YUV_DIR");
  std::ofstream list(kDir + "streams.tsv");
  for (const StreamRecipe& s : scalableStreams()) {
    Bytes built;
    BaseLayer base;
    std::vector<DcBlock> dc;
    ASSERT_EQ(build(s, built, base, dc), "") << s.name;
    AnnexBStream a;
    a.addRaw(built);
    ASSERT_TRUE(a.writeFile(kDir + s.name + ".264")) << s.name;
    if (std::string(s.expected) == "model") {
      ASSERT_NE(yuvDir, nullptr) << "RV_BASE_YUV_DIR is needed for " << s.name;
      const std::string md5s = modelMd5s(base, dc, std::string(yuvDir) + "/" + s.base + ".yuv");
      ASSERT_NE(md5s, "") << s.name << ": no decoded base " << s.base;
      ASSERT_FALSE(dc.empty()) << s.name;
      std::ofstream(kDir + s.name + ".md5") << md5s;
      // Refined streams: also the pictures of their extractions at quality levels 0 and 1.
      if (std::any_of(dc.begin(), dc.end(), [](const DcBlock& b) { return b.quality > 0; }))
        for (int q = 0; q < 2; ++q)
          std::ofstream(kDir + s.name + ".quality" + std::to_string(q) + ".md5")
              << modelMd5s(base, dc, std::string(yuvDir) + "/" + s.base + ".yuv", q);
    }
    list << s.name << '\t' << s.base << '\t' << topLayerSize(base, s.layers(base, dc)) << '\t' << s.expected << '\t'
         << s.description << '\n';
  }
}

}  // namespace
