/*
 * Plain C++ versions of the 16-bit sample operations, gathered in one table of function pointers.
 * The SSE2 rows call this table for the samples that do not fill a register, so results here must
 * agree with the vector code bit for bit, including how sums wrap.
 */
#include "dsp/SampleKernels.h"

#include "common/Sym.h"

namespace h264 {

namespace {

void addRowC(int16_t* d, const int16_t* a, int32_t n) {
  for (int32_t x = 0; x < n; ++x) d[x] = static_cast<int16_t>(d[x] + a[x]);
}

// The sum wraps to 16 bits before the clip: 32767 + 1 becomes -32768 and then 0, not 255.
void addClipRowC(int16_t* d, const int16_t* a, int32_t n) {
  for (int32_t x = 0; x < n; ++x) d[x] = clipPel(static_cast<int16_t>(d[x] + a[x]));
}

void subtractRowC(int16_t* d, const int16_t* a, const int16_t* b, int32_t n) {
  for (int32_t x = 0; x < n; ++x) d[x] = static_cast<int16_t>(a[x] - b[x]);
}

void clipRowC(int16_t* d, int32_t n) {
  for (int32_t x = 0; x < n; ++x) d[x] = clipPel(d[x]);
}

void widenRowC(int16_t* d, const uint8_t* s, int32_t n) {
  for (int32_t x = 0; x < n; ++x) d[x] = s[x];
}

void narrowRowC(uint8_t* d, const int16_t* s, int32_t n) {
  for (int32_t x = 0; x < n; ++x) d[x] = clipPel(s[x]);
}

bool narrowExactRowC(uint8_t* d, const int16_t* s, int32_t n) {
  int outside = 0;
  for (int32_t x = 0; x < n; ++x) {
    // Sign extension sets these bits for negative samples too, so -1 and 256 both count as
    // outside.
    outside |= s[x] & ~0xFF;
    d[x] = clipPel(s[x]);
  }
  return outside == 0;
}

uint32_t nonzero4x4C(const int16_t* mb, ptrdiff_t stride) {
  uint32_t mask = 0;
  for (int b = 0; b < 16; ++b) {
    // Block 6 has row 6 >> 2 = 1 and column 6 & 3 = 2, so it starts at mb + 4 * stride + 8.
    const int16_t* p = mb + 4 * (b >> 2) * stride + 4 * (b & 3);
    int acc = 0;
    for (int r = 0; r < 4; ++r, p += stride) acc |= p[0] | p[1] | p[2] | p[3];
    if (acc) mask |= 1u << b;
  }
  return mask;
}

}  // namespace

const SampleDsp16& portableSampleDsp16() {
  static const SampleDsp16 d = {&addRowC,   &addClipRowC, &subtractRowC, &clipRowC,
                                 &widenRowC, &narrowRowC,  &narrowExactRowC, &nonzero4x4C};
  return d;
}

}  // namespace h264
