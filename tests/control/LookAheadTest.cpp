// The look-ahead over the first access unit: where it ends and the quality limits it leaves.
#include <gtest/gtest.h>

#include "ControlFixture.h"

namespace ctltest {
namespace {

class LookAhead : public Decoder {
 protected:
  Layer base = avcLayer(4, 3);
  Layer enh = scalableLayer(1, 8, 6);

  // Base SPS/PPS, then layer 1's, each scanned (ends the look-ahead) and inspected.
  void feedTwoLayerParameterSets() {
    for (const Layer* l : {&base, &enh}) {
      feedParameterSet(spsNal(*l));
      feedParameterSet(ppsNal(*l));
    }
  }
  // Layer 1's slice of the access unit with POC lsb, naming base layer 0 at baseQuality.
  Bytes enhSlice(uint32_t pocLsb, uint32_t baseQuality, bool idr) {
    rvtest::SliceHeaderParams sh = intraSlice(pocLsb, 1);
    sh.base_id_plus1 = 1 + baseQuality;  // base layer 0
    return sliceNal(enh, idr ? 21 : 20, sh);
  }
};

TEST_F(LookAhead, UnitsBeforeTheFirstSliceEndItAtOnce) {
  const Bytes sei = rvtest::makeNalUnit([] {
    rvtest::NalHeader h;
    h.nal_unit_type = 6;
    h.nal_ref_idc = 0;
    return h;
  }(), rvtest::buildSeiRbsp({rvtest::buildSubPicLayerSei(0)}));
  const Bytes aud = rawNal(9, {0x10});
  for (const Bytes& unit : {spsNal(base), ppsNal(base), sei, aud}) {
    EXPECT_TRUE(scanDone(unit));
    EXPECT_EQ(h264::ErrOk, inspect(unit));
  }
  // Nothing was analysed: the first slice starts the analysis, and a parameter set between
  // the slices of the access unit no longer ends it.
  EXPECT_FALSE(scanDone(sliceNal(base, 5, intraSlice(0))));
  EXPECT_FALSE(scanDone(ppsNal(base)));
  EXPECT_FALSE(scanDone(sei));
  EXPECT_TRUE(scanDone(sliceNal(base, 1, intraSlice(2, 0, 1))));
  // Analysed once: every later unit is done at once.
  EXPECT_TRUE(scanDone(sliceNal(base, 1, intraSlice(4, 0, 2))));
}

TEST_F(LookAhead, SingleAvcLayerKeepsAllQualityLevels) {
  feedParameterSet(spsNal(base));
  feedParameterSet(ppsNal(base));
  EXPECT_FALSE(scanDone(sliceNal(base, 5, intraSlice(0))));
  EXPECT_TRUE(scanDone(sliceNal(base, 1, intraSlice(2, 0, 1))));
  EXPECT_EQ(3, m_decoder->getBaseRefinementLimit());
  EXPECT_EQ(3, m_decoder->getQualityLimit(0));
}

TEST_F(LookAhead, TwoLayerAccessUnitSetsQualityLimits) {
  // Layer 1 names a quality level of the AVC base layer; that level bounds the base
  // layer's refinement, and the highest layer decodes every level.
  for (uint32_t baseQuality : {0u, 1u, 2u}) {
    restart();
    feedTwoLayerParameterSets();
    EXPECT_FALSE(scanDone(sliceNal(base, 5, intraSlice(0)))) << baseQuality;
    EXPECT_FALSE(scanDone(enhSlice(0, baseQuality, true))) << baseQuality;
    EXPECT_TRUE(scanDone(sliceNal(base, 1, intraSlice(2, 0, 1)))) << baseQuality;
    EXPECT_EQ(static_cast<int32_t>(baseQuality), m_decoder->getBaseRefinementLimit()) << baseQuality;
    EXPECT_EQ(3, m_decoder->getQualityLimit(1)) << baseQuality;
  }
}

// A layer decodes the largest quality level any layer uses of it, whichever dependency_id that
// layer has; a layer that no layer uses decodes none; the top layer decodes all.
TEST_F(LookAhead, QualityLimitsFollowWhoUsesWhichLayer) {
  Layer third = scalableLayer(2, 8, 6);
  struct Case {
    uint32_t base1, base2plus1, quality2;  // layer 1 names layer 0 at base1; layer 2 names base2plus1 - 1
    int32_t wantBase, want1;
  } cases[] = {
      {1, 1, 2, 2, 0},  // both use layer 0: the larger level; layer 1 unused
      {2, 1, 0, 2, 0},
      {0, 2, 1, 0, 1},  // a chain: layer 1 refined to the level layer 2 uses
  };
  for (const Case& c : cases) {
    restart();
    feedTwoLayerParameterSets();
    feedParameterSet(spsNal(third));
    feedParameterSet(ppsNal(third));
    EXPECT_FALSE(scanDone(sliceNal(base, 5, intraSlice(0))));
    EXPECT_FALSE(scanDone(enhSlice(0, c.base1, true)));
    rvtest::SliceHeaderParams sh = intraSlice(0, 2);
    sh.base_id_plus1 = ((c.base2plus1 - 1) << 2) + 1 + c.quality2;
    EXPECT_FALSE(scanDone(sliceNal(third, 21, sh)));
    EXPECT_TRUE(scanDone(sliceNal(base, 1, intraSlice(2, 0, 1))));
    EXPECT_EQ(c.wantBase, m_decoder->getBaseRefinementLimit()) << c.base1 << c.base2plus1;
    EXPECT_EQ(c.want1, m_decoder->getQualityLimit(1)) << c.base1 << c.base2plus1;
    EXPECT_EQ(3, m_decoder->getQualityLimit(2));
  }
}

TEST_F(LookAhead, SliceWithPpsNotStoredYetEndsTheAnalysis) {
  feedTwoLayerParameterSets();
  EXPECT_FALSE(scanDone(sliceNal(base, 5, intraSlice(0))));
  EXPECT_FALSE(scanDone(enhSlice(0, 0, true)));
  // The PPS of the next access unit arrives after the first one; the look-ahead meets its
  // slice before the PPS has been inspected.
  Layer next = base;
  next.pps.pic_parameter_set_id = 7;
  EXPECT_FALSE(scanDone(ppsNal(next)));
  bool done = false;
  EXPECT_EQ(h264::ErrOk, scan(sliceNal(next, 1, intraSlice(2, 7, 1)), done));
  EXPECT_TRUE(done);
  EXPECT_EQ(0, m_decoder->getBaseRefinementLimit());
  EXPECT_EQ(3, m_decoder->getQualityLimit(1));
  EXPECT_TRUE(scanDone(sliceNal(base, 1, intraSlice(2, 0, 1))));
}

TEST_F(LookAhead, PocEqualToTheCompletedPocIsTheSameFrame) {
  feedParameterSet(spsNal(base));
  feedParameterSet(ppsNal(base));
  // Before any access unit has been completed that POC is -1: lsb 63 of MaxPicOrderCntLsb 64
  // with prevPicOrderCntMsb 0 gives POC -1.
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(scanDone(sliceNal(base, 1, intraSlice(63, 0, 1))));
  EXPECT_EQ("   >> same frame.\n", ::testing::internal::GetCapturedStdout());
  // It analysed nothing: the next slice begins the analysis.
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(scanDone(sliceNal(base, 5, intraSlice(0))));
  EXPECT_TRUE(scanDone(sliceNal(base, 1, intraSlice(2, 0, 1))));
  EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
}

}  // namespace
}  // namespace ctltest
