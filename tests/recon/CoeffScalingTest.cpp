#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "dsp/InverseTransform.h"

namespace h264 {
namespace {

// The vector scaling (used by the reconstructor) against the plain loops over the whole 16-bit
// level range, where products leave 16 bits and only their low halves are kept.
TEST(CoeffScaling, FusedFormsMatchPortableLoopsOverFullRange) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> wd(0, 255), cd(-32768, 32767), small(-40, 40);
  for (int qp = 0; qp <= 51; ++qp) {
    const QpScale q = QpScale::fromQp(qp);
    for (int trial = 0; trial < 8; ++trial) {
      uint8_t w[64];
      for (auto& v : w) v = static_cast<uint8_t>(wd(rng));
      const uint8_t* list = trial & 1 ? w : nullptr;
      int16_t src[64], keep[64], got[64], want[64];
      for (auto& v : src) v = static_cast<int16_t>(trial < 4 ? cd(rng) : small(rng));
      std::memcpy(keep, src, sizeof(src));

      scaleCoeffs4x4(got, src, list, q);
      scaleCoeffs4x4Portable(want, src, list, q);
      for (int i = 0; i < 16; ++i) ASSERT_EQ(got[i], want[i]) << "4x4 qp " << qp << " pos " << i;
      scaleCoeffs8x8(got, src, list, q);
      scaleCoeffs8x8Portable(want, src, list, q);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(got[i], want[i]) << "8x8 qp " << qp << " pos " << i;
      ASSERT_EQ(0, std::memcmp(src, keep, sizeof(src)));

      // In place with start 1 leaves the DC and scales the rest like the fused form.
      int16_t inPlace[16];
      std::memcpy(inPlace, src, sizeof(inPlace));
      scaleCoeffs4x4(inPlace, list, 1, q);
      scaleCoeffs4x4Portable(want, src, list, q);
      ASSERT_EQ(inPlace[0], src[0]);
      for (int i = 1; i < 16; ++i) ASSERT_EQ(inPlace[i], want[i]) << "in place qp " << qp;
    }
  }
}

}  // namespace
}  // namespace h264
