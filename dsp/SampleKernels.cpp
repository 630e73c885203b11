#include "dsp/SampleKernels.h"

#include "common/Sym.h"

namespace h264 {

namespace {

void addRowC(int16_t* d, const int16_t* a, int32_t n) {
  for (int32_t x = 0; x < n; ++x) d[x] = static_cast<int16_t>(d[x] + a[x]);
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

}  // namespace

const SampleDsp16& portableSampleDsp16() {
  static const SampleDsp16 d = {&addRowC, &subtractRowC, &clipRowC, &widenRowC, &narrowRowC};
  return d;
}

}  // namespace h264
