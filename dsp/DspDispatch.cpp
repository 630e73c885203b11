/*
 * Probes the CPU once, builds a table of kernel pointers for each SIMD level and hands out the
 * table of the level in use. build() carries one running table upwards through the levels, so a
 * level inherits what the lower ones installed and replaces just the entries it sets itself. The
 * registry is created on first use; after that its tables stay fixed and setSimdLevel changes
 * nothing but the active level.
 */
#include "dsp/DspDispatch.h"

namespace h264 {

namespace {

// The tests stop at the first missing set, since a level promises everything below it: a CPU with
// avx2 but no sse4.1 still reports Ssse3.
SimdLevel detect() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("sse2")) return SimdLevel::Portable;
  if (!__builtin_cpu_supports("ssse3")) return SimdLevel::Sse2;
  if (!__builtin_cpu_supports("sse4.1")) return SimdLevel::Ssse3;
  if (!__builtin_cpu_supports("avx2")) return SimdLevel::Sse41;
  return SimdLevel::Avx2;
#else
  return SimdLevel::Portable;
#endif
}

constexpr int kLevels = 5;

struct Registry {
  SimdLevel best;
  SimdLevel active;
  DspTables tables[kLevels];
};

Registry build() {
  Registry r{};
  r.best = detect();
  // Value-initialised, so average8 entries stay null until a level fills them; selectAverage8
  // depends on that.
  DspTables t{};
  t.subpel = portableSubpelKernels();
  t.deblock8 = deblockDsp8();
  t.deblock16 = deblockDsp16();
  t.intra8 = portableIntraDsp8();
  // The cast picks the 8-bit destination version of the name, which also exists for int16_t.
  t.transform8.idct4x4AddClip = static_cast<void (*)(uint8_t*, int, const int16_t*)>(&idct4x4AddClip);
  t.transform8.idct8x8AddClip = static_cast<void (*)(uint8_t*, int, const int16_t*)>(&idct8x8AddClip);
  t.sample16 = portableSampleDsp16();
  t.upsample = portableUpsampleDsp();
  for (int level = 0; level < kLevels; ++level) {
    // Each level starts from the one below and adds what it supports; levels above the CPU's
    // copy the best one.
    if (level <= static_cast<int>(r.best)) {
      switch (static_cast<SimdLevel>(level)) {
        case SimdLevel::Sse2:
          addSubpelSse2(t);
          addAverageSse2(t);
          addTransformSse2(t);
          addDeblockSse2(t);
          addDeblock16Sse2(t);
          addSampleSse2(t);
          addSubpel16Sse2(t);
          addUpsampleSse2(t);
          addIntraSse2(t);
          break;
        case SimdLevel::Ssse3:
          addSubpelSsse3(t);
          break;
        case SimdLevel::Avx2:
          addSubpelAvx2(t);
          addSubpel16Avx2(t);
          addSampleAvx2(t);
          addUpsampleAvx2(t);
          addDeblockAvx2(t);
          addDeblock16Avx2(t);
          break;
        // Sse41 adds nothing of its own, so its table equals Ssse3's.
        default:
          break;
      }
    }
    r.tables[level] = t;
  }
  r.active = r.best;
  return r;
}

Registry& registry() {
  static Registry r = build();
  return r;
}

}  // namespace

SimdLevel detectedSimdLevel() { return registry().best; }

SimdLevel simdLevel() { return registry().active; }

SimdLevel setSimdLevel(SimdLevel level) {
  Registry& r = registry();
  r.active = static_cast<int>(level) > static_cast<int>(r.best) ? r.best : level;
  return r.active;
}

const DspTables& dspTables(SimdLevel level) {
  const int i = static_cast<int>(level);
  return registry().tables[i < 0 ? 0 : (i >= kLevels ? kLevels - 1 : i)];
}

const DspTables& activeDsp() {
  Registry& r = registry();
  return r.tables[static_cast<int>(r.active)];
}

void selectAverage8(AverageKernel8 table[8]) {
  const DspTables& t = activeDsp();
  // A null entry leaves the caller's pointer alone, so the table must be filled before this call.
  for (int i = 0; i < 8; ++i)
    if (t.average8[i]) table[i] = t.average8[i];
}

}  // namespace h264
