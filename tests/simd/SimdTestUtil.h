#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dsp/DspDispatch.h"

namespace simdtest {

// Every SIMD level this CPU runs (empty where only the portable kernels exist).
inline std::vector<h264::SimdLevel> simdLevels() {
  std::vector<h264::SimdLevel> v;
  for (int l = 1; l <= static_cast<int>(h264::detectedSimdLevel()); ++l) v.push_back(static_cast<h264::SimdLevel>(l));
  return v;
}

inline std::string levelName(h264::SimdLevel l) {
  static const char* const names[] = {"portable", "sse2", "ssse3", "sse4.1", "avx2"};
  return names[static_cast<int>(l)];
}

// Sample fills: uniform, only the extremes 0 / 255, or mostly one extreme with a few of the other
// (large tap sums of both signs).
inline void fill(std::vector<uint8_t>& v, std::mt19937& rng, int mode) {
  std::uniform_int_distribution<int> any(0, 255), coin(0, 7);
  for (auto& x : v) {
    switch (mode % 4) {
      case 0: x = static_cast<uint8_t>(any(rng)); break;
      case 1: x = coin(rng) & 1 ? 255 : 0; break;
      case 2: x = coin(rng) ? 255 : 0; break;
      default: x = coin(rng) ? 0 : 255; break;
    }
  }
}

}  // namespace simdtest
