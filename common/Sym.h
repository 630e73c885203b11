#pragma once
#include <cstdint>

namespace h264 {

// Rounds v / 2^s half away from zero; used by the unclipped 16-bit filters.
inline int32_t sym(int32_t v, int s) {
  const int32_t half = 1 << (s - 1);
  return v >= 0 ? (v + half) >> s : -((half - v) >> s);
}

template <typename T>
inline T clip3(T lo, T hi, T v) {
  return v < lo ? lo : (v > hi ? hi : v);
}

inline uint8_t clipPel(int32_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace h264
