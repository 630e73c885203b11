#pragma once
// The scalable test streams of tests/data/scalable: for each, its AVC base layer (from x264, see
// scripts/make_scalable_vectors.sh), where its expected output comes from, its description and
// the layers the test-side scalable writers put on top of the base.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/BaseLayerParse.h"
#include "support/EnhancementMb.h"
#include "support/ScalableStreamBuilder.h"

namespace rvtest {

// A DC-only luma block of the intra-base stream or of a refinement of the refined intra streams,
// for their expected output (the DC values of one block add up before the inverse transform).
struct DcBlock {
  size_t pic;  // decoding order
  int x, y;    // luma sample position
  int level;
  int qp;
  int quality = 0;  // 0: a residual block of the quality-0 slice; else the refinement's quality level
};

// expected: "base" ffmpeg's decoding of the base layer alone, "model" MD5s computed by the
// generator, "decoder" none here (taken from the decoder's first decoding).
struct StreamRecipe {
  const char* name;
  const char* base;  // tests/data/scalable/base/BASE.264
  const char* expected;
  const char* description;
  std::function<std::vector<LayerPlan>(const BaseLayer&, std::vector<DcBlock>&)> layers;
};

const std::vector<StreamRecipe>& scalableStreams();

// mb_type of I_NxN in a slice of the given type (Intra16x16 and I_PCM follow it).
int intraOffset(int sliceType);
// Base mode, with residual prediction for inter bases in adaptive slices.
EnhMbDesc baseModeMb(const BaseMbInfo& b, const EnhSliceSetup& s);

// "WxH" of the layer written: the last one planned.
std::string topLayerSize(const BaseLayer& base, const std::vector<LayerPlan>& layers);

// I_PCM sample i (256 luma, then 64 Cb and 64 Cr, each in raster order) of macroblock addr of
// picture pic in the window pass-through streams, where every macroblock without base data is
// I_PCM.
inline uint8_t windowPcmSample(size_t pic, int addr, int i) {
  return static_cast<uint8_t>(40 + (addr * 37 + i * 11 + static_cast<int>(pic) * 5) % 176);
}

}  // namespace rvtest
