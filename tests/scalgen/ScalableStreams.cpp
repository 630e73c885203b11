// Scalable test streams: AVC base layers (from x264, see scripts/make_scalable_vectors.sh) with
// layers at the base's resolution written by the test-side scalable writer.
//
// The streams are deterministic. To rewrite them in tests/data/scalable/:
//   test_scalgen --gtest_also_run_disabled_tests --gtest_filter='*WriteScalableStreams'
// or run scripts/make_scalable_vectors.sh BUILD_DIR, which also makes the base layers and writes
// the expected output NAME.md5 and index.tsv. The enabled test checks that the committed streams
// are exactly what this file builds from the committed base layers.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/BaseLayerParse.h"
#include "support/BitWriter.h"
#include "support/ScalableStreamBuilder.h"
#include "support/SliceParseDriver.h"

using namespace rvtest;

namespace {

const std::string kDir = std::string(RAVELIN_TEST_DATA) + "/scalable/";

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// How the expected output of a stream is found: "base" ffmpeg's decoding of the base layer alone,
// "model" the MD5s this file computes, "decoder" none here (taken from the decoder's first decoding).
struct StreamSpec {
  const char* name;
  const char* base;  // tests/data/scalable/base/BASE.264
  const char* expected;
  const char* description;
  std::function<std::vector<LayerPlan>(const BaseLayer&)> layers;
};

LayerPlan passThroughLayer(uint32_t dependencyId, int baseLayer) {
  LayerPlan p;
  p.dependencyId = dependencyId;
  p.baseLayer = baseLayer;
  return p;
}

const std::vector<StreamSpec>& streams() {
  static const std::vector<StreamSpec> list = {
      {"passthrough_cavlc_176x144", "ipbb_refs3_cavlc_176x144", "base",
       "layer 1 every macroblock in base mode with residual prediction, no residual, deblocking off; reference "
       "lists, nal_ref_idc, frame_num and POC as in the base",
       [](const BaseLayer&) { return std::vector<LayerPlan>{passThroughLayer(1, 0)}; }},
      {"passthrough_cabac_176x144", "ipbb_refs3_cabac_176x144", "base",
       "CABAC; layer 1 every macroblock in base mode with residual prediction, no residual, deblocking off; "
       "reference lists, nal_ref_idc, frame_num and POC as in the base",
       [](const BaseLayer&) { return std::vector<LayerPlan>{passThroughLayer(1, 0)}; }},
  };
  return list;
}

std::string build(const StreamSpec& s, Bytes& out) {
  BaseLayer base;
  const Bytes bytes = readFile(kDir + "base/" + s.base + ".264");
  if (bytes.empty())
    return std::string("no base layer ") + s.base;
  std::string err = parseBaseLayer(bytes, base);
  if (!err.empty())
    return err;
  out = buildScalableStream(base, s.layers(base));
  return std::string();
}

TEST(ScalableStreams, CommittedStreamsAreWhatThisFileBuilds) {
  for (const StreamSpec& s : streams()) {
    Bytes built;
    ASSERT_EQ(build(s, built), "") << s.name;
    EXPECT_TRUE(built == readFile(kDir + s.name + ".264")) << s.name << " differs from what this file builds";
  }
}

// Every slice of every layer parses with the decoder's own parser and ends where its payload ends.
TEST(ScalableStreams, EverySliceParsesToItsEnd) {
  for (const StreamSpec& s : streams()) {
    SliceParseStats stats;
    EXPECT_EQ(parseEveryScalableMacroblock(kDir + s.name + ".264", stats), "") << s.name;
    EXPECT_GT(stats.slices, 0) << s.name;
  }
}

TEST(ScalableStreams, DISABLED_WriteScalableStreams) {
  std::ofstream list(kDir + "streams.tsv");
  for (const StreamSpec& s : streams()) {
    Bytes built;
    ASSERT_EQ(build(s, built), "") << s.name;
    AnnexBStream a;
    a.addRaw(built);
    ASSERT_TRUE(a.writeFile(kDir + s.name + ".264")) << s.name;
    list << s.name << '\t' << s.base << '\t' << s.expected << '\t' << s.description << '\n';
  }
}

}  // namespace
