// inspectNalUnit and decodeNalUnit per NAL unit type; what an SPS reports; picture size changes.
#include <gtest/gtest.h>

#include "ControlFixture.h"

namespace ctltest {
namespace {

// Feeds hand-built NAL units to a decoder and checks the result codes, the reported type and the
// picture and buffer sizes. A unit goes in through inspect, and decode then works on the unit
// inspected last, as it takes none itself. The size and type members are read and written by
// inspect, so tests preset them to see what a call leaves alone. The frame lists are emptied
// before each decode, so they show the work of one call.
class Inspect : public Decoder {
 protected:
  h264::Result decode(h264::OutputFrame* frame) {
    m_output.clear();
    m_spare.clear();
    m_release.clear();
    return m_decoder->decodeNalUnit(frame, m_output, m_spare, m_release);
  }
  h264::FrameList m_output, m_spare, m_release;
};

TEST_F(Inspect, UnknownTypesFailInInspectionAndDecoding) {
  std::vector<uint32_t> types = {0, 2, 3, 4};
  for (uint32_t t = 12; t <= 19; t++) types.push_back(t);
  for (uint32_t t = 22; t <= 31; t++) types.push_back(t);
  for (uint32_t t : types) {
    // 99 cannot be a NAL type, which has five bits, so the check below proves that the type is
    // written even when inspection fails.
    m_type = 99;
    EXPECT_EQ(h264::ErrFailed, inspect(rawNal(t, {0x88, 0x80}))) << t;
    EXPECT_EQ(t, m_type);
    EXPECT_EQ(h264::ErrFailed, decode(nullptr)) << t;
  }
}

TEST_F(Inspect, DelimiterAndEndUnitsAreAccepted) {
  h264::OutputFrame frame;
  for (const Bytes& unit : {rawNal(9, {0x30}), rawNal(10, {}), rawNal(11, {})}) {
    // Odd preset values: a unit that carries no picture size has to leave all three as they were.
    m_width = m_height = 77;
    m_frameSize = 1234;
    ASSERT_EQ(h264::ErrOk, inspect(unit)) << (unit[0] & 31);
    EXPECT_EQ(unit[0] & 31u, m_type);
    EXPECT_EQ(77u, m_width);
    EXPECT_EQ(77u, m_height);
    EXPECT_EQ(1234u, m_frameSize);
    ASSERT_EQ(h264::ErrOk, decode(&frame));
    EXPECT_TRUE(m_output.empty());
    EXPECT_TRUE(m_release.empty());
    ASSERT_EQ(1u, m_spare.size());  // the lent frame comes back unused
    EXPECT_EQ(&frame, m_spare.front());
  }
  // Even the end-of-stream NAL unit (type 11) does not raise this flag; the next test raises it
  // with an empty unit.
  EXPECT_FALSE(m_decoder->isEndOfStream());
}

TEST_F(Inspect, EmptyUnitEndsTheStreamWithoutWritingTheType) {
  m_type = 99;
  ASSERT_EQ(h264::ErrOk, inspect({}));
  EXPECT_EQ(99u, m_type);
  EXPECT_TRUE(m_decoder->isEndOfStream());
  EXPECT_EQ(h264::ErrOk, decode(nullptr));
}

TEST_F(Inspect, SpsReportsPictureSizeAndRaisesTheFrameBufferSize) {
  struct Case {
    uint32_t widthMbs, mapUnits;
    bool frameMbsOnly;
    // Value of m_frameSize before the call. The result is the larger of this and the size needed:
    // 384 * 15 * 17 = 97920 replaces 0 but not 1000000.
    uint32_t frameSizeIn;
    uint32_t height, frameSizeOut;
  };
  // 384 (W + 4)(H + 8) bytes: margins of 32 luma columns and 64 luma rows, 4:2:0.
  const Case cases[] = {
      {11, 9, true, 0, 9, 384 * 15 * 17},
      {5, 4, false, 0, 8, 384 * 9 * 16},  // field coding: two map units per macroblock row pair
      {1, 1, true, 0, 1, 384 * 5 * 9},
      {11, 9, true, 1000000, 9, 1000000},  // a larger size stays
  };
  for (const Case& c : cases) {
    restart();
    Layer l = avcLayer(c.widthMbs, c.mapUnits);
    l.sps.frame_mbs_only_flag = c.frameMbsOnly;
    // Baseline (66) allows frame macroblocks only, so the field-coding case needs Main (77).
    l.sps.profile_idc = c.frameMbsOnly ? 66 : 77;
    m_frameSize = c.frameSizeIn;
    ASSERT_EQ(h264::ErrOk, inspect(spsNal(l))) << c.widthMbs;
    EXPECT_EQ(7u, m_type);
    EXPECT_EQ(c.widthMbs, m_width);
    EXPECT_EQ(c.height, m_height);
    EXPECT_EQ(c.frameSizeOut, m_frameSize);
  }
}

TEST_F(Inspect, PictureSizeChangeAfterTheFirstSliceIsRefused) {
  struct Case {
    const char* name;
    uint32_t spsId;
    uint32_t w, h;
    bool idr;
  };
  const Case cases[] = {
      {"same id, larger, next picture", 0, 8, 6, false},
      {"same id, smaller, next picture", 0, 2, 2, false},
      {"new id, larger, at an IDR", 1, 8, 6, true},
      {"new id, smaller, at an IDR", 1, 2, 3, true},
  };
  for (const Case& c : cases) {
    restart();
    const Layer first = avcLayer(4, 3);
    ASSERT_EQ(h264::ErrOk, inspect(spsNal(first)));
    ASSERT_EQ(h264::ErrOk, inspect(ppsNal(first)));
    ASSERT_EQ(h264::ErrOk, inspect(sliceNal(first, 5, intraSlice(0)))) << c.name;
    Layer next = avcLayer(c.w, c.h);
    // One value serves as SPS id, PPS id and the link between them. Id 0 replaces the sets in use,
    // id 1 adds a second pair.
    next.sps.seq_parameter_set_id = next.pps.seq_parameter_set_id = next.pps.pic_parameter_set_id = c.spsId;
    // The new sets are accepted and their width is reported; the refusal comes only with the slice
    // that uses them.
    ASSERT_EQ(h264::ErrOk, inspect(spsNal(next))) << c.name;
    EXPECT_EQ(c.w, m_width) << c.name;
    ASSERT_EQ(h264::ErrOk, inspect(ppsNal(next))) << c.name;
    rvtest::SliceHeaderParams sh = intraSlice(c.idr ? 0 : 2, c.spsId, c.idr ? 0 : 1);
    // Consecutive IDR pictures must differ in idr_pic_id, or the slice could pass for more of the
    // first picture.
    sh.idr_pic_id = 1;
    EXPECT_EQ(h264::ErrFailed, inspect(sliceNal(next, c.idr ? 5 : 1, sh))) << c.name;
  }
}

TEST_F(Inspect, SpsOfTheSameSizeWithANewIdIsTakenAtAnIdr) {
  const Layer first = avcLayer(4, 3);
  ASSERT_EQ(h264::ErrOk, inspect(spsNal(first)));
  ASSERT_EQ(h264::ErrOk, inspect(ppsNal(first)));
  ASSERT_EQ(h264::ErrOk, inspect(sliceNal(first, 5, intraSlice(0))));
  Layer next = avcLayer(4, 3);
  next.sps.seq_parameter_set_id = next.pps.seq_parameter_set_id = next.pps.pic_parameter_set_id = 3;
  // POC type and reference count differ while the size stays 4x3, so these changes alone must not
  // cause a refusal.
  next.sps.pic_order_cnt_type = 2;
  next.sps.num_ref_frames = 4;
  ASSERT_EQ(h264::ErrOk, inspect(spsNal(next)));
  ASSERT_EQ(h264::ErrOk, inspect(ppsNal(next)));
  rvtest::SliceHeaderParams sh = intraSlice(0, 3);
  sh.idr_pic_id = 1;
  EXPECT_EQ(h264::ErrOk, inspect(sliceNal(next, 5, sh)));
}

}  // namespace
}  // namespace ctltest
