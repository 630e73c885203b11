#pragma once
// A whole decoder (DecoderAssembly) fed with NAL units built by the test bit writer, and the
// parameter records of small AVC and scalable streams.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "entropy/NalUnitBuffer.h"
#include "picture/OutputFrame.h"
#include "decoder/control/DecoderAssembly.h"
#include "decoder/control/LayeredDecoder.h"
#include "support/NalBuilders.h"

namespace ctltest {

using rvtest::Bytes;

// One layer's parameter sets and NAL unit header values.
struct Layer {
  rvtest::SpsParams sps;
  rvtest::PpsParams pps;
  uint32_t dependencyId = 0;
};

// AVC base layer of W x H macroblocks, POC type 0 (MaxPicOrderCntLsb 64), SPS and PPS id 0.
inline Layer avcLayer(uint32_t w, uint32_t h) {
  Layer l;
  l.sps.profile_idc = 66;
  l.sps.pic_width_in_mbs_minus1 = w - 1;
  l.sps.pic_height_in_map_units_minus1 = h - 1;
  return l;
}

// Scalable layer d with SPS and PPS id d and the base layer's POC parameters.
inline Layer scalableLayer(uint32_t d, uint32_t w, uint32_t h) {
  Layer l = avcLayer(w, h);
  l.sps.profile_idc = 83;
  l.sps.seq_parameter_set_id = d;
  l.pps.pic_parameter_set_id = d;
  l.pps.seq_parameter_set_id = d;
  l.dependencyId = d;
  return l;
}

inline Bytes spsNal(const Layer& l) { return rvtest::buildSpsNal(l.sps); }
inline Bytes ppsNal(const Layer& l) { return rvtest::buildPpsNal(l.pps); }

// A slice NAL unit: header of the layer's syntax followed by one byte of slice data.
inline Bytes sliceNal(const Layer& l, uint32_t nalType, const rvtest::SliceHeaderParams& sh,
                      uint32_t nalRefIdc = 3) {
  rvtest::BitWriter w;
  rvtest::writeSliceHeader(w, sh, l.sps, l.pps, nalType, nalRefIdc);
  w.u(0xA5, 8);
  w.trailingBits();
  rvtest::NalHeader h;
  h.nal_unit_type = nalType;
  h.nal_ref_idc = nalRefIdc;
  h.dependency_id = l.dependencyId;
  return rvtest::makeNalUnit(h, w.bytes());
}

// An I slice with the given POC lsb, first in its picture.
inline rvtest::SliceHeaderParams intraSlice(uint32_t pocLsb, uint32_t ppsId = 0, uint32_t frameNum = 0) {
  rvtest::SliceHeaderParams sh;
  sh.slice_type = 2;
  sh.pic_parameter_set_id = ppsId;
  sh.pic_order_cnt_lsb = pocLsb;
  sh.frame_num = frameNum;
  return sh;
}

inline Bytes rawNal(uint32_t nalType, const Bytes& payload) {
  rvtest::NalHeader h;
  h.nal_unit_type = nalType;
  h.nal_ref_idc = nalType == 5 || nalType == 7 || nalType == 8 ? 3 : 0;
  return rvtest::makeRawNalUnit(h, payload);
}

class Decoder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(h264::ErrOk, h264::DecoderAssembly::create(m_assembly));
    ASSERT_EQ(h264::ErrOk, m_assembly->init());
    m_decoder = m_assembly->getLayeredDecoder();
  }
  void TearDown() override {
    if (m_assembly) {
      EXPECT_EQ(h264::ErrOk, m_assembly->uninit());
    }
    m_assembly.reset();
  }
  // A fresh decoder within one test.
  void restart() {
    TearDown();
    SetUp();
  }

  // The decoder may rewrite a unit in place, so every call gets a fresh copy.
  h264::Result scan(const Bytes& unit, bool& done) {
    m_buffer = unit;
    h264::NalUnitView v = view();
    return m_decoder->scanAccessUnit(&v, done);
  }
  bool scanDone(const Bytes& unit) {
    bool done = false;
    EXPECT_EQ(h264::ErrOk, scan(unit, done));
    return done;
  }
  h264::Result inspect(const Bytes& unit) {
    m_buffer = unit;
    h264::NalUnitView v = view();
    return m_decoder->inspectNalUnit(&v, m_type, m_width, m_height, m_frameSize);
  }
  // Look-ahead then inspection, as the decode loop does for a unit before the first slice.
  void feedParameterSet(const Bytes& unit) {
    EXPECT_TRUE(scanDone(unit));
    EXPECT_EQ(h264::ErrOk, inspect(unit));
  }

  std::unique_ptr<h264::DecoderAssembly> m_assembly;
  h264::LayeredDecoder* m_decoder = nullptr;
  uint32_t m_type = 0, m_width = 0, m_height = 0, m_frameSize = 0;

 private:
  h264::NalUnitView view() {
    h264::NalUnitView v;
    v.m_pucData = v.m_pucBlock = m_buffer.data();
    v.m_uiSize = v.m_uiBlockSize = static_cast<uint32_t>(m_buffer.size());
    return v;
  }
  Bytes m_buffer;
};

}  // namespace ctltest
