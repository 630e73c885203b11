/*
 * Checks the reading of scaling lists and the choice of the eight matrices a picture uses. Lists
 * are written as flag plus deltas in scan order, parsed into a ScalingMatrixSet and compared in
 * raster order. The selection test then combines sequence and picture sets and compares pointers,
 * so a fallback must return the very table or list it stands for, not an equal copy.
 */
#include <gtest/gtest.h>

#include <vector>

#include "RbspReader.h"
#include "common/StdTables.h"
#include "support/NalBuilders.h"
#include "syntax/ScalingMatrix.h"

using namespace h264;
using rvtest::BitWriter;
using rvtest::ScalingListParams;

namespace {

// Writes eight scaling lists (flag + list) the way an SPS carries them and reads them back.
ScalingMatrixSet readSet(const std::vector<ScalingListParams>& lists, bool with8x8) {
  // The first six lists have 16 weights, the others 64. With with8x8 false the parser takes six
  // lists, and flags written after them stay unread without failing this helper.
  BitWriter w;
  for (size_t i = 0; i < lists.size(); i++) {
    w.flag(lists[i].present);
    if (lists[i].present)
      rvtest::writeScalingList(w, lists[i], i < 6 ? 16 : 64);
  }
  w.trailingBits();
  rvtest::RbspReader r(w.bytes());
  ScalingMatrixSet set;
  EXPECT_EQ(set.readScalingLists(r, with8x8), ErrOk);
  return set;
}

// Weights stay in 1..200, so none is 0, which would end a list early, and all fit a byte. Seed 3
// starts with 1 + 111 = 112, then 123.
ScalingListParams custom(int seed, int n = 16) {
  ScalingListParams p;
  p.present = true;
  for (int i = 0; i < n; i++)
    p.weights.push_back(1 + (seed * 37 + i * 11) % 200);
  return p;
}

ScalingListParams useDefault() {
  ScalingListParams p;
  p.present = true;
  p.useDefault = true;
  return p;
}

// Eight lists that are not present, each written as a single 0 flag.
std::vector<ScalingListParams> absent() { return std::vector<ScalingListParams>(8); }

}  // namespace

TEST(ScalingMatrix, DefaultIntra4x4InRasterOrder) {
  // Read row by row; in zig-zag order the same matrix would start 6, 13, 13, 20.
  const uint8_t expected[16] = {6, 13, 20, 28, 13, 20, 28, 32, 20, 28, 32, 37, 28, 32, 37, 42};
  EXPECT_EQ(std::vector<uint8_t>(defaultScalingList(0), defaultScalingList(0) + 16),
            std::vector<uint8_t>(expected, expected + 16));
}

TEST(ScalingMatrix, ReadsWeightsInRasterOrder) {
  auto lists = absent();
  lists[2] = custom(3);
  lists[7] = custom(5, 64);
  const ScalingMatrixSet set = readSet(lists, true);
  ASSERT_NE(set.list(2), nullptr);
  ASSERT_NE(set.list(7), nullptr);
  EXPECT_EQ(set.list(0), nullptr);
  // The custom weights have no symmetry, so a missing or doubled zig-zag conversion would show
  // here.
  for (int i = 0; i < 16; i++)
    EXPECT_EQ(set.list(2)[i], lists[2].weights[i]) << i;
  for (int i = 0; i < 64; i++)
    EXPECT_EQ(set.list(7)[i], lists[7].weights[i]) << i;
}

TEST(ScalingMatrix, ZeroWeightRepeatsTheLastOne) {
  // Weights 20 at scan positions 0..4 and 9 from position 5 on; the writer ends the list with a
  // delta giving 0 once the rest repeats.
  ScalingListParams p;
  p.present = true;
  const std::vector<int> scan = rvtest::zigzagScan(4);
  p.weights.assign(16, 0);
  // Scan positions 0 to 4 get 20, 21, 22, 23, 24 and the remaining eleven repeat 24. scan turns a
  // scan position into a raster index.
  for (int k = 0; k < 16; k++)
    p.weights[scan[k]] = k < 5 ? 20 + k : 24;
  auto lists = absent();
  lists[0] = p;
  const ScalingMatrixSet set = readSet(lists, false);
  ASSERT_NE(set.list(0), nullptr);
  for (int i = 0; i < 16; i++)
    EXPECT_EQ(set.list(0)[i], p.weights[i]) << i;
}

TEST(ScalingMatrix, FirstDeltaOfMinus8SignalsDefault) {
  BitWriter w;
  w.flag(true);
  // Prediction starts from 8, so a first delta of -8 gives weight 0, which at the first position
  // means the default list, and no more deltas follow for it.
  w.se(-8);  // list 0: default
  w.flag(true);
  w.se(0);  // list 1: first weight 8, then deltas 0 keep 8
  for (int i = 1; i < 16; i++)
    w.se(0);
  for (int i = 2; i < 6; i++)
    w.flag(false);
  w.trailingBits();
  rvtest::RbspReader r(w.bytes());
  ScalingMatrixSet set;
  ASSERT_EQ(set.readScalingLists(r, false), ErrOk);
  EXPECT_FALSE(r.moreRbspData());
  // list() is null both for an absent list and for one set to default; signalled() and
  // useDefault() tell them apart.
  EXPECT_EQ(set.list(0), nullptr);
  EXPECT_TRUE(set.signalled(0));
  EXPECT_TRUE(set.useDefault(0));
  ASSERT_NE(set.list(1), nullptr);
  for (int i = 0; i < 16; i++)
    EXPECT_EQ(set.list(1)[i], 8);
}

TEST(ScalingMatrix, SelectionFollowsFallBackRules) {
  const uint8_t* d4i = kDefault4x4IntraRaster;
  const uint8_t* d4p = kDefault4x4InterRaster;
  const uint8_t* d8i = kDefault8x8IntraRaster;
  const uint8_t* d8p = kDefault8x8InterRaster;
  const ScalingMatrixSet none;

  // Neither level: flat.
  {
    const uint8_t* out[8];
    selectScalingMatrices(none, false, none, false, out);
    for (const uint8_t* m : out)
      EXPECT_EQ(m, nullptr);
  }
  // SPS flag alone with no list: rule A defaults.
  {
    const uint8_t* out[8];
    selectScalingMatrices(none, true, none, false, out);
    // Lists 0, 3, 6 and 7 take their own defaults; 1 and 2 copy list 0, and 4 and 5 copy list 3.
    const uint8_t* expected[8] = {d4i, d4i, d4i, d4p, d4p, d4p, d8i, d8p};
    for (int i = 0; i < 8; i++)
      EXPECT_EQ(out[i], expected[i]) << i;
  }
  // SPS lists 0 and 3 and 7 custom, list 6 use-default; PPS carries list 1 and a use-default
  // list 3 (8x8 lists not sent): rule B.
  auto seqLists = absent();
  seqLists[0] = custom(1);
  seqLists[3] = custom(2);
  seqLists[6] = useDefault();
  seqLists[7] = custom(4, 64);
  const ScalingMatrixSet seq = readSet(seqLists, true);
  auto picLists = absent();
  picLists.resize(6);
  picLists[1] = custom(7);
  picLists[3] = useDefault();
  const ScalingMatrixSet pic = readSet(picLists, false);
  {
    const uint8_t* out[8];
    selectScalingMatrices(seq, true, none, false, out);
    // Absent lists copy the one before them, so custom list 0 reaches 1 and 2, and list 3 reaches
    // 4 and 5.
    const uint8_t* expected[8] = {seq.list(0), seq.list(0), seq.list(0), seq.list(3),
                                  seq.list(3), seq.list(3), d8i, seq.list(7)};
    for (int i = 0; i < 8; i++)
      EXPECT_EQ(out[i], expected[i]) << i;
  }
  {
    const uint8_t* out[8];
    selectScalingMatrices(seq, true, pic, true, out);
    // Picture list 0 is absent and falls back to the sequence's list 0, while list 2 copies
    // picture list 1. The default chosen for list 3 hides the sequence's custom one and passes on
    // to 4 and 5. The unsent 8x8 lists keep the sequence's choice.
    const uint8_t* expected[8] = {seq.list(0), pic.list(1), pic.list(1), d4p,
                                  d4p, d4p, d8i, seq.list(7)};
    for (int i = 0; i < 8; i++)
      EXPECT_EQ(out[i], expected[i]) << i;
  }
  // PPS alone: rule A on the picture lists.
  {
    const uint8_t* out[8];
    selectScalingMatrices(none, false, pic, true, out);
    // Without sequence lists, absent list 0 falls back to the default instead, and so do the 8x8
    // lists.
    const uint8_t* expected[8] = {d4i, pic.list(1), pic.list(1), d4p, d4p, d4p, d8i, d8p};
    for (int i = 0; i < 8; i++)
      EXPECT_EQ(out[i], expected[i]) << i;
  }
}
