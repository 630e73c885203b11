#pragma once
// Random macroblocks of the decoder-checked scalable streams (StreamCatalog.cpp) and of the
// scalable benchmark streams (BenchmarkStreams.cpp).
#include <cstdint>

#include "support/ScalableStreamBuilder.h"

namespace rvtest {

// Shares of the macroblock kinds, in percent.
struct MixStyle {
  int baseModePercent = 40;  // of macroblocks with a base macroblock, in adaptive slices
  int interPercent = 70;     // explicit inter among the others (P and B slices)
  int intraBasePercent = 50; // I_NxN with the intra-base flag, where the syntax has it
  int pcmPercent = 3;
  int motionPredPercent = 50;
  int codedPercent = 40;     // nonzero coded block pattern
  int directPercent = 10;    // B: mb_type 0, and direct sub-blocks of B_8x8
  int maxMvd = 6;
  int maxDensity = 30;        // percent of nonzero coefficients in a coded block: 5 up to this
  int refinementPercent = 0; // base-mode refinement, where the syntax has it (another resolution)
};

// A layer of the base's size (see sized() of the catalog for another one) with adaptive prediction
// whose macroblocks are drawn with the seed: base mode, explicit inter, intra, I_PCM, residual.
LayerPlan mixedLayer(uint32_t dependencyId, int baseLayer, uint32_t seed, MixStyle style);

}  // namespace rvtest
