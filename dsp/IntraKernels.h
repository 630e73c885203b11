#pragma once
#include <cstdint>

namespace h264 {

// 8-bit intra kernels over a block's top-left sample and its stride; the neighbours lie above and
// left as for IntraPredictor. flags are the block flags (IntraAvailBits); modes are numbered as in
// IntraPredictor and each kernel is one mode.
using Intra4x4Kernel8 = void (*)(uint8_t* p, int stride, uint8_t flags);
// aboveRightInRow0: the above-right samples 4..7 are at row 0, columns 8..11 of the block.
using Intra8x8Kernel8 = void (*)(uint8_t* p, int stride, uint8_t flags, bool aboveRightInRow0);
using IntraMbKernel8 = void (*)(uint8_t* p, int stride, uint8_t flags);

struct IntraDsp8 {
  Intra4x4Kernel8 pred4x4[9];
  Intra8x8Kernel8 pred8x8[9];
  IntraMbKernel8 pred16x16[4];
  IntraMbKernel8 predChroma[4];  // one component
};

IntraDsp8 portableIntraDsp8();

}  // namespace h264
