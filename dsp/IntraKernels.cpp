/*
 * Turns the generic intra formulas into plain 8-bit functions, one per block kind and mode, so
 * that callers can pick a mode through a pointer table. The 4x4 and 8x8 wrappers gather their
 * references on the stack before predicting, while the 16x16 and chroma ones pass straight
 * through.
 */
#include "dsp/IntraKernels.h"

#include "dsp/IntraFormulas.h"

namespace h264 {

namespace {

using namespace intra;

template <int M>
void pred4x4Portable(uint8_t* p, int stride, uint8_t flags) {
  Refs<4> r;
  loadRefs4x4(p, stride, flags, r);
  predictNxN<4>(p, stride, M, r, flags);
}

template <int M>
void pred8x8Portable(uint8_t* p, int stride, uint8_t flags, bool aboveRightInRow0) {
  Refs<8> r;
  // Must run before predictNxN, which takes its neighbours from r and never from the picture.
  filterRefs8x8(p, stride, flags, aboveRightInRow0, r);
  predictNxN<8>(p, stride, M, r, flags);
}

template <int M>
void pred16x16Portable(uint8_t* p, int stride, uint8_t flags) {
  predict16x16(p, stride, M, flags);
}

template <int M>
void predChromaPortable(uint8_t* p, int stride, uint8_t flags) {
  chromaComponent(p, stride, M, flags);
}

}  // namespace

// The position in each list is the mode number and must equal the template argument.
IntraDsp8 portableIntraDsp8() {
  return IntraDsp8{
      {&pred4x4Portable<0>, &pred4x4Portable<1>, &pred4x4Portable<2>, &pred4x4Portable<3>, &pred4x4Portable<4>,
       &pred4x4Portable<5>, &pred4x4Portable<6>, &pred4x4Portable<7>, &pred4x4Portable<8>},
      {&pred8x8Portable<0>, &pred8x8Portable<1>, &pred8x8Portable<2>, &pred8x8Portable<3>, &pred8x8Portable<4>,
       &pred8x8Portable<5>, &pred8x8Portable<6>, &pred8x8Portable<7>, &pred8x8Portable<8>},
      {&pred16x16Portable<0>, &pred16x16Portable<1>, &pred16x16Portable<2>, &pred16x16Portable<3>},
      {&predChromaPortable<0>, &predChromaPortable<1>, &predChromaPortable<2>, &predChromaPortable<3>},
  };
}

}  // namespace h264
