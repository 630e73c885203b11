#pragma once
#include <cstdint>

#include "common/Result.h"

namespace h264 {

class HeaderSyntaxReader;

// Quantisation scaling lists of one parameter set. Indices follow H.264: 0..2 intra Y/Cb/Cr 4x4,
// 3..5 inter Y/Cb/Cr 4x4, 6 intra Y 8x8, 7 inter Y 8x8. Weights are in raster order.
class ScalingMatrixSet {
 public:
  static constexpr int kNumLists = 8;

  template <int N>
  struct Entry {
    bool signalled = false;   // scaling_list_present_flag as read
    bool present = false;     // signalled and carrying its own weights
    bool useDefault = true;   // signalled the default matrix (or never read)
    uint8_t weights[N];
    Entry() {
      for (uint8_t& w : weights)
        w = 16;
    }
  };

  // Reads lists 0..5, then 6 and 7 when with8x8 is set.
  Result readScalingLists(HeaderSyntaxReader& reader, bool with8x8);

  // Weights of list index if it carries its own weights, else null.
  const uint8_t* list(int index) const;
  bool signalled(int index) const { return index < 6 ? m_4x4[index].signalled : m_8x8[index - 6].signalled; }
  bool useDefault(int index) const {
    return index < 6 ? m_4x4[index].useDefault : m_8x8[index - 6].useDefault;
  }

 private:
  Entry<16> m_4x4[6];
  Entry<64> m_8x8[2];
};

// H.264 default matrix (raster order) of list index.
const uint8_t* defaultScalingList(int index);

// Selects the eight matrices of a slice by H.264's fall-back rules: rule A for the level whose
// lists stand alone, rule B for picture lists over sequence lists; a list signalling use-default
// takes the default matrix. Null means flat 16. The pointers refer into the two sets or into
// constants. seq/pic are the sets and their *_scaling_matrix_present_flag values.
void selectScalingMatrices(const ScalingMatrixSet& seq, bool seqPresent, const ScalingMatrixSet& pic,
                           bool picPresent, const uint8_t* out[ScalingMatrixSet::kNumLists]);

}  // namespace h264
