/*
 * Parses the scaling lists of a parameter set and picks the eight matrices that apply to a
 * picture. readScalingLists runs readEntry over the lists in bitstream order, and readList stores
 * the decoded weights at their raster positions. selectScalingMatrices runs selectLevel for the
 * sequence set and then, with that result as fallback, for the picture set. The selected pointers
 * are not copies, so both sets must outlive their use.
 */
#include "syntax/ScalingMatrix.h"

#include "common/StdTables.h"
#include "entropy/HeaderSyntaxReader.h"

namespace h264 {

namespace {

// One scaling_list(): deltas are added modulo 256; a next weight of 0 repeats the last weight
// for the rest of the list, and at the first position it selects the default matrix.
template <int N>
Result readList(HeaderSyntaxReader& reader, ScalingMatrixSet::Entry<N>& entry, const uint8_t* scan) {
  int32_t lastScale = 8;
  int32_t nextScale = 8;
  entry.useDefault = false;
  for (int j = 0; j < N; j++) {
    if (nextScale != 0) {
      int32_t delta = 0;
      RV_CHECK(reader.readSvlc(delta, "SCALING: delta_scale"));
      // The sum can be negative and % keeps the sign in C++, so 256 is added back: 8 with delta
      // -10 gives -2, which becomes 254.
      int64_t v = (static_cast<int64_t>(lastScale) + delta) % 256;
      nextScale = static_cast<int32_t>(v < 0 ? v + 256 : v);
      if (j == 0 && nextScale == 0) {
        entry.useDefault = true;
        return ErrOk;
      }
    }
    const int32_t scale = nextScale == 0 ? lastScale : nextScale;
    // scan maps coded position j to its raster place. Deltas 8 and -16 give 16 for the whole list,
    // since the second sum is 0 and 16 is then held.
    entry.weights[scan[j]] = static_cast<uint8_t>(scale);
    lastScale = scale;
  }
  return ErrOk;
}

template <int N>
Result readEntry(HeaderSyntaxReader& reader, ScalingMatrixSet::Entry<N>& entry, const uint8_t* scan) {
  bool flag = false;
  RV_CHECK(reader.readFlag(flag, "SCALING: scaling_list_present_flag"));
  entry.signalled = flag;
  if (!flag)
    return ErrOk;
  RV_CHECK(readList(reader, entry, scan));
  // A list that signals the default matrix keeps present false, so list() returns null for it;
  // selectLevel therefore tests useDefault before it calls list().
  entry.present = !entry.useDefault;
  return ErrOk;
}

// Rule A: an absent list takes the default (lists 0, 3, 6, 7) or the list before it.
// Rule B: an absent list takes the sequence-level list (0, 3, 6, 7) or the list before it.
void selectLevel(const ScalingMatrixSet& set, const uint8_t* const* fallback, const uint8_t* out[8]) {
  for (int i = 0; i < ScalingMatrixSet::kNumLists; i++) {
    if (!set.signalled(i)) {
      // Lists 1, 2, 4 and 5 reuse the choice already made for their predecessor, so the loop must
      // run upwards.
      const bool chained = i == 1 || i == 2 || i == 4 || i == 5;
      out[i] = chained ? out[i - 1] : (fallback ? fallback[i] : defaultScalingList(i));
    } else if (set.useDefault(i)) {
      out[i] = defaultScalingList(i);
    } else {
      out[i] = set.list(i);
    }
  }
}

}  // namespace

Result ScalingMatrixSet::readScalingLists(HeaderSyntaxReader& reader, bool with8x8) {
  for (Entry<16>& e : m_4x4)
    RV_CHECK(readEntry(reader, e, kZigzag4x4));
  if (with8x8) {
    for (Entry<64>& e : m_8x8)
      RV_CHECK(readEntry(reader, e, kZigzag8x8));
  }
  return ErrOk;
}

const uint8_t* ScalingMatrixSet::list(int index) const {
  if (index < 0 || index >= kNumLists)
    return nullptr;
  if (index < 6)
    return m_4x4[index].present ? m_4x4[index].weights : nullptr;
  return m_8x8[index - 6].present ? m_8x8[index - 6].weights : nullptr;
}

const uint8_t* defaultScalingList(int index) {
  switch (index) {
    case 0: case 1: case 2: return kDefault4x4IntraRaster;
    case 3: case 4: case 5: return kDefault4x4InterRaster;
    case 6: return kDefault8x8IntraRaster;
    case 7: return kDefault8x8InterRaster;
    default: return nullptr;
  }
}

void selectScalingMatrices(const ScalingMatrixSet& seq, bool seqPresent, const ScalingMatrixSet& pic,
                           bool picPresent, const uint8_t* out[ScalingMatrixSet::kNumLists]) {
  const uint8_t* seqLevel[ScalingMatrixSet::kNumLists] = {};
  if (seqPresent)
    selectLevel(seq, nullptr, seqLevel);
  if (!picPresent) {
    for (int i = 0; i < ScalingMatrixSet::kNumLists; i++)
      out[i] = seqLevel[i];
    return;
  }
  // Without sequence lists the null fallback makes absent picture lists follow rule A.
  selectLevel(pic, seqPresent ? seqLevel : nullptr, out);
}

}  // namespace h264
