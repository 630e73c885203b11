#pragma once
#include <cstdint>

#include "dsp/DeblockKernels.h"
#include "dsp/IntraKernels.h"
#include "dsp/InverseTransform.h"
#include "dsp/SampleKernels.h"
#include "dsp/SubpelInterpolator.h"
#include "dsp/UpsampleKernels.h"
#include "dsp/WeightedPrediction.h"

namespace h264 {

// Instruction set levels of the 8-bit kernels, each including the ones below it.
enum class SimdLevel : int { Portable = 0, Sse2 = 1, Ssse3 = 2, Sse41 = 3, Avx2 = 4 };

// Direct-call transform kernels on 8-bit destinations.
struct TransformDsp8 {
  void (*idct4x4AddClip)(uint8_t* dst, int stride, const int16_t* c);
  void (*idct8x8AddClip)(uint8_t* dst, int stride, const int16_t* c);
};

// Kernel tables of one level: the portable entries with the level's replacements. average8 holds
// only the replacements (null = keep the portable one), indexed like WeightedPrediction's table.
struct DspTables {
  SubpelKernels subpel;
  DeblockDsp<uint8_t> deblock8;
  // Edge filters of the 16-bit layer pictures.
  DeblockDsp<int16_t> deblock16;
  TransformDsp8 transform8;
  AverageKernel8 average8[8];
  // 16-bit rows of the scalable layers: picture arithmetic and the dyadic up-sampling.
  SampleDsp16 sample16;
  UpsampleDsp upsample;
  IntraDsp8 intra8;
};

// Best level this CPU runs.
SimdLevel detectedSimdLevel();
// Level in use; starts at detectedSimdLevel().
SimdLevel simdLevel();
// Selects a level (clamped to the detected one) and returns the level now in use. Tables copied
// before (SubpelInterpolator::init, WeightedPrediction::init, IntraPredictor::create) keep theirs
// until re-initialised.
SimdLevel setSimdLevel(SimdLevel level);
// Tables of a level not above detectedSimdLevel(); a higher level gives the detected level's.
const DspTables& dspTables(SimdLevel level);
const DspTables& activeDsp();

inline const SubpelKernels& selectedSubpelKernels() { return activeDsp().subpel; }
inline const DeblockDsp<uint8_t>& selectedDeblockDsp8() { return activeDsp().deblock8; }
inline const DeblockDsp<int16_t>& selectedDeblockDsp16() { return activeDsp().deblock16; }
inline const SampleDsp16& selectedSampleDsp16() { return activeDsp().sample16; }
inline const UpsampleDsp& selectedUpsampleDsp() { return activeDsp().upsample; }
// Overrides the entries of a WeightedPrediction 8-bit table that the level in use replaces.
void selectAverage8(AverageKernel8 table[8]);

// Same names for both sample types, so templated callers switch with one token.
inline void selectedIdct4x4AddClip(uint8_t* d, int s, const int16_t* c) { activeDsp().transform8.idct4x4AddClip(d, s, c); }
inline void selectedIdct4x4AddClip(int16_t* d, int s, const int16_t* c) { idct4x4AddClip(d, s, c); }
inline void selectedIdct8x8AddClip(uint8_t* d, int s, const int16_t* c) { activeDsp().transform8.idct8x8AddClip(d, s, c); }
inline void selectedIdct8x8AddClip(int16_t* d, int s, const int16_t* c) { idct8x8AddClip(d, s, c); }

// Per-level replacement sets, each in its own file; no-ops where the instruction set is unknown
// to the compiler.
void addSubpelSse2(DspTables& t);
void addSubpelSsse3(DspTables& t);
void addSubpelAvx2(DspTables& t);
void addAverageSse2(DspTables& t);
void addTransformSse2(DspTables& t);
void addDeblockSse2(DspTables& t);
void addDeblock16Sse2(DspTables& t);
void addSampleSse2(DspTables& t);
void addSubpel16Sse2(DspTables& t);
void addSubpel16Avx2(DspTables& t);
void addSampleAvx2(DspTables& t);
void addUpsampleSse2(DspTables& t);
void addUpsampleAvx2(DspTables& t);
void addDeblockAvx2(DspTables& t);
void addDeblock16Avx2(DspTables& t);
void addIntraSse2(DspTables& t);

}  // namespace h264
