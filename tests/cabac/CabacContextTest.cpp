/*
 * Checks how CABAC context models get their start values. A formula written out separately from
 * the library gives the expected byte, and a few hand-worked cases pin both it and the model's
 * init. Further tests cover the call order the sets need (create, then init), sample rows of the
 * init table, and the position of each listed context in its set. The parameterised test joins
 * these: for each slice case it initialises all the sets, then compares the listed models with the
 * formula applied to the init table.
 */
#include <gtest/gtest.h>

#include "entropy/CabacContextSets.h"

namespace h264 {
namespace {

// H.264 9.3.1.1, with the division by 16 rounding towards minus infinity.
uint8_t referenceState(CabacInitPair p, int qp) {
  const int prod = p.m * qp;
  // C++ division truncates towards zero, so a negative product is negated, rounded up and negated
  // back. For -1428, 1443 / 16 = 90 gives -90; plain division would give -89, hence state 25
  // instead of 26 for the pair {-28, 127} at QP 51.
  const int scaled = prod >= 0 ? prod / 16 : -((-prod + 15) / 16);
  int pre = scaled + p.n;
  // The clip to 1..126 keeps pStateIdx within 0..62: both ends map to 62, with MPS 0 at pre 1 and
  // MPS 1 at pre 126.
  pre = pre < 1 ? 1 : pre > 126 ? 126 : pre;
  const int pStateIdx = pre <= 63 ? 63 - pre : pre - 64;
  const int valMps = pre <= 63 ? 0 : 1;
  // The MPS sits in bit 0 and the state above it, so state 26 with MPS 0 is byte 52.
  return static_cast<uint8_t>(pStateIdx * 2 + valMps);
}

TEST(CabacContextModelTest, PartValuesAndNegativeProducts) {
  struct Case {
    CabacInitPair pair;
    int qp;
    uint32_t state;
    uint32_t mps;
  } cases[] = {
      {{0, 64}, 26, 0, 1},    {{0, 40}, 26, 23, 0},  {{0, 16}, 0, 47, 0}, {{0, 80}, 51, 16, 1},
      {{-28, 127}, 51, 26, 0},  // (-1428 >> 4) = -90: pre 37
      {{-28, 127}, 1, 61, 1},   // (-28 >> 4) = -2: pre 125
      {{20, -15}, 0, 62, 0},    // pre clipped to 1
      {{20, -15}, 51, 15, 0},   // (1020 >> 4) - 15 = 48
      {{-28, 127}, 0, 62, 1},   // pre clipped to 126
  };
  for (const Case& c : cases) {
    CabacContextModel m;
    m.init(c.pair, c.qp);
    EXPECT_EQ(c.state, m.stateIdx()) << c.pair.m << "," << c.pair.n << " qp " << c.qp;
    EXPECT_EQ(c.mps, m.mps()) << c.pair.m << "," << c.pair.n << " qp " << c.qp;
    // Ties the formula to the hand-worked cases, since the parameterised test below relies on it
    // alone for its expected values.
    EXPECT_EQ(referenceState(c.pair, c.qp), m.m_ucState);
  }
}

TEST(CabacContextSetTest, InitBeforeCreateFails) {
  CabacContextSet set;
  const CabacInitPair p[1] = {{0, 64}};
  EXPECT_EQ(ErrFailed, set.init(p, 26));
  CabacContextSets sets;
  EXPECT_EQ(ErrFailed, sets.init(true, 0, 26));
  ASSERT_EQ(ErrOk, sets.create());
  // After create, an idc of 3 must still be refused for a non-intra slice: idc 0..2 select tables
  // 1..3, and there is no table for a fourth.
  EXPECT_EQ(ErrFailed, sets.init(false, 3, 26));
}

// Rows of the table files, to check that the generated table is theirs.
TEST(CabacContextSetTest, GeneratedInitTableMatchesFiles) {
  struct Row {
    int table;
    int ctxIdx;
    int m;
    int n;
  } rows[] = {
      {0, 6, -28, 127}, {0, 60, 0, 41},  {0, 72, 0, 69},    {0, 277, -6, 93},  {0, 402, -17, 120}, {0, 459, 14, 67},
      {1, 11, 23, 33},  {1, 72, -3, 96}, {1, 277, -13, 106}, {2, 11, 22, 25},  {2, 402, -5, 85},   {2, 459, 47, 57},
      {3, 11, 29, 16},  {3, 72, -20, 127}, {3, 277, -22, 127}, {3, 459, 20, 64},
  };
  for (const Row& r : rows) {
    // The second index is the absolute ctxIdx, not an offset within a syntax element, so a shifted
    // row in the generated table shows up as a mismatch here.
    EXPECT_EQ(r.m, g_cabacInitTab[r.table][r.ctxIdx].m) << r.table << ":" << r.ctxIdx;
    EXPECT_EQ(r.n, g_cabacInitTab[r.table][r.ctxIdx].n) << r.table << ":" << r.ctxIdx;
  }
}

struct Where {
  // A pointer to member lets one constant list serve the fresh CabacContextSets object that each
  // test case creates.
  CabacContextSet CabacContextSets::*set;
  uint32_t row;
  uint32_t col;
  int ctxIdx;
};

// Model positions and the H.264 ctxIdx they stand for (Tables 9-34, 9-39, 9-40, 9-43).
const Where kPlaces[] = {
    {&CabacContextSets::m_cMbType, 0, 0, 3},         {&CabacContextSets::m_cMbType, 0, 7, 10},
    {&CabacContextSets::m_cMbType, 1, 0, 11},        {&CabacContextSets::m_cMbType, 1, 3, 14},
    {&CabacContextSets::m_cMbType, 1, 9, 20},        {&CabacContextSets::m_cMbType, 2, 0, 24},
    {&CabacContextSets::m_cMbType, 2, 11, 35},       {&CabacContextSets::m_cSubType, 0, 0, 21},
    {&CabacContextSets::m_cSubType, 1, 3, 39},       {&CabacContextSets::m_cMvd, 0, 0, 40},
    {&CabacContextSets::m_cMvd, 1, 6, 53},           {&CabacContextSets::m_cRefIdx, 0, 5, 59},
    {&CabacContextSets::m_cQpDelta, 0, 0, 60},       {&CabacContextSets::m_cQpDelta, 0, 3, 63},
    {&CabacContextSets::m_cChromaPred, 0, 3, 67},    {&CabacContextSets::m_cIntraModes, 0, 0, 68},
    {&CabacContextSets::m_cIntraModes, 0, 1, 69},    {&CabacContextSets::m_cFieldDecoding, 0, 2, 72},
    {&CabacContextSets::m_cCbp, 0, 0, 73},           {&CabacContextSets::m_cCbp, 2, 3, 84},
    {&CabacContextSets::m_cCodedBlockFlag, 0, 0, 85}, {&CabacContextSets::m_cCodedBlockFlag, 4, 3, 104},
    {&CabacContextSets::m_cSigFrame, 0, 0, 105},     {&CabacContextSets::m_cSigFrame, 1, 0, 120},
    {&CabacContextSets::m_cSigFrame, 3, 2, 151},     {&CabacContextSets::m_cSigFrame, 4, 13, 165},
    {&CabacContextSets::m_cLastFrame, 0, 0, 166},    {&CabacContextSets::m_cLastFrame, 4, 13, 226},
    {&CabacContextSets::m_cLevelFirst, 0, 0, 227},   {&CabacContextSets::m_cLevelOther, 0, 4, 236},
    {&CabacContextSets::m_cLevelOther, 3, 3, 265},   {&CabacContextSets::m_cLevelFirst, 4, 0, 266},
    {&CabacContextSets::m_cLevelOther, 4, 4, 275},   {&CabacContextSets::m_cSigField, 0, 0, 277},
    {&CabacContextSets::m_cSigField, 4, 13, 337},    {&CabacContextSets::m_cLastField, 0, 0, 338},
    {&CabacContextSets::m_cLastField, 4, 13, 398},   {&CabacContextSets::m_cTransformSize, 0, 0, 399},
    {&CabacContextSets::m_cTransformSize, 0, 2, 401}, {&CabacContextSets::m_cSigFrame, 5, 0, 402},
    {&CabacContextSets::m_cSigFrame, 5, 14, 416},    {&CabacContextSets::m_cLastFrame, 5, 0, 417},
    {&CabacContextSets::m_cLastFrame, 5, 8, 425},    {&CabacContextSets::m_cLevelFirst, 5, 0, 426},
    {&CabacContextSets::m_cLevelOther, 5, 4, 435},   {&CabacContextSets::m_cSigField, 5, 0, 436},
    {&CabacContextSets::m_cSigField, 5, 14, 450},    {&CabacContextSets::m_cLastField, 5, 0, 451},
    {&CabacContextSets::m_cLastField, 5, 8, 459},
};

struct SliceCase {
  bool intra;
  uint32_t idc;
  int qp;
};

class CabacContextSetsInit : public ::testing::TestWithParam<SliceCase> {};

TEST_P(CabacContextSetsInit, StandardContextsFollowTheFormula) {
  const SliceCase& sc = GetParam();
  CabacContextSets sets;
  ASSERT_EQ(ErrOk, sets.create());
  ASSERT_EQ(ErrOk, sets.init(sc.intra, sc.idc, sc.qp));
  // Intra slices share table 0 whatever their idc; the others use 1 + idc, so idc 2 reads table 3.
  const int table = sc.intra ? 0 : 1 + static_cast<int>(sc.idc);
  for (const Where& w : kPlaces) {
    if (sc.intra && w.ctxIdx >= 11 && w.ctxIdx <= 59)
      continue;  // not defined for I slices
    EXPECT_EQ(referenceState(g_cabacInitTab[table][w.ctxIdx], sc.qp), (sets.*w.set).at(w.row, w.col).m_ucState)
        << "ctxIdx " << w.ctxIdx;
  }
  // Comparing addresses proves that the lookup by ctxIdx returns the very model in the set, not
  // one with equal contents. Row 2 starts at ctxIdx 24, so 32 is column 8; sub types start at 21,
  // so 23 is column 2.
  EXPECT_EQ(&sets.m_cMbType.at(2, 8), &sets.mbTypeModel(kCabacRowB, 32));
  EXPECT_EQ(&sets.m_cSubType.at(0, 2), &sets.subTypeModel(0, 23));

  // Sets of the scalable extension with their fixed values.
  const uint8_t equi = 1;  // state 0, MPS 1
  // The same byte is expected at every QP tested, as with a pair whose m is 0: {0, 40} gives state
  // 23, MPS 0 in the first test.
  EXPECT_EQ(23 * 2 + 0, sets.m_cIntraBase.at(0, 0).m_ucState);
  for (uint32_t c = 0; c < 10; ++c)
    EXPECT_EQ(equi, sets.m_cRefinement.at(0, c).m_ucState);
  for (uint32_t c = 0; c < 4; ++c) {
    EXPECT_EQ(equi, sets.m_cBaseMode.at(0, c).m_ucState);
    EXPECT_EQ(equi, sets.m_cRefinementFlags.at(0, c).m_ucState);
    EXPECT_EQ(equi, sets.m_cMotionPred.at(0, c).m_ucState);
    EXPECT_EQ(equi, sets.m_cMotionPred.at(1, c).m_ucState);
  }
  // These two models depend on the slice type: intra slices expect the equiprobable state, the
  // others the states that {0, 16} and {0, 80} give, bytes 94 and 33.
  EXPECT_EQ(sc.intra ? equi : 47 * 2 + 0, sets.m_cResidualPred.at(0, 0).m_ucState);
  EXPECT_EQ(sc.intra ? equi : 16 * 2 + 1, sets.m_cResidualPred.at(0, 1).m_ucState);
}

// The case with intra true and idc 2 checks that an intra slice ignores idc when its table is
// chosen. QPs 0 and 51 cover both ends of the range.
INSTANTIATE_TEST_SUITE_P(Slices, CabacContextSetsInit,
                         ::testing::Values(SliceCase{true, 0, 0}, SliceCase{true, 0, 51}, SliceCase{true, 2, 30},
                                           SliceCase{false, 0, 0}, SliceCase{false, 1, 26}, SliceCase{false, 2, 51},
                                           SliceCase{false, 0, 37}, SliceCase{false, 2, 9}));

}  // namespace
}  // namespace h264
