// Layer configuration of the control manager: initEES and the once-only initLayer.
#include <gtest/gtest.h>

#include "ControlFixture.h"
#include "decoder/control/ControlMngH264AVCDecoder.h"
#include "entropy/BitReader.h"
#include "entropy/CavlcSymbolReader.h"
#include "entropy/NalUnitReader.h"
#include "syntax/SliceHdr.h"

namespace ctltest {
namespace {

using h264::ControlMngH264AVCDecoder;
using h264::SliceHdr;

// Parameter sets read back through the decoder's own readers.
class ParamReader {
 public:
  // Both readers share one BitReader: readNalUnit loads a unit into it, and the parameter set then
  // takes its symbols from it through m_cavlc. A unit therefore has to be loaded before its set is
  // read.
  ParamReader() {
    EXPECT_EQ(h264::ErrOk, h264::BitReader::create(m_bits));
    EXPECT_EQ(h264::ErrOk, h264::NalUnitReader::create(m_nal));
    EXPECT_EQ(h264::ErrOk, h264::CavlcSymbolReader::create(m_cavlc));
    EXPECT_EQ(h264::ErrOk, m_nal->attachBitReader(m_bits.get()));
    EXPECT_EQ(h264::ErrOk, m_cavlc->attach(m_bits.get()));
  }
  std::shared_ptr<h264::SeqParamSet> sps(const Layer& l) {
    Bytes unit = spsNal(l);
    EXPECT_EQ(h264::ErrOk, m_nal->readNalUnit(unit.data(), static_cast<uint32_t>(unit.size())));
    auto sps = std::make_shared<h264::SeqParamSet>();
    EXPECT_EQ(h264::ErrOk, sps->read(*m_cavlc, 7));
    return sps;
  }
  std::shared_ptr<h264::PicParamSet> pps(const Layer& l) {
    Bytes unit = ppsNal(l);
    EXPECT_EQ(h264::ErrOk, m_nal->readNalUnit(unit.data(), static_cast<uint32_t>(unit.size())));
    auto pps = std::make_shared<h264::PicParamSet>();
    EXPECT_EQ(h264::ErrOk, pps->read(*m_cavlc, 8));
    return pps;
  }
  // Header of a slice of the layer naming baseLayer (-1: none).
  std::unique_ptr<SliceHdr> slice(const Layer& l, uint32_t nalType, int32_t baseLayer) {
    // No slice header bits are parsed. The header gets parameter sets read afresh on every call
    // and three fields set by hand; the rest stay as the constructor leaves them.
    auto sh = std::make_unique<SliceHdr>(sps(l), pps(l));
    sh->nal_unit_type = nalType;
    sh->dependency_id = l.dependencyId;
    sh->base_layer_id = baseLayer;
    return sh;
  }

 private:
  std::unique_ptr<h264::BitReader> m_bits;
  std::unique_ptr<h264::NalUnitReader> m_nal;
  std::unique_ptr<h264::CavlcSymbolReader> m_cavlc;
};

TEST(InitEES, SpatialRelationToTheBaseLayer) {
  struct Case {
    const char* name;
    uint32_t w, h;  // layer 1 in macroblocks; the base layer is 8 x 6
    uint32_t ess;
    std::array<int32_t, 4> offsets;  // scaled base left, top, right, bottom (in 2-sample units)
    h264::Result result;
    int32_t type;
    const char* message;
  };
  // The base layer is 128 x 96 samples. A width of 17 macroblocks is 272 samples; offsets of 4 on
  // the left and right take 8 samples each, leaving 256 x 192, exactly twice the base. Its origin
  // at 8 is not on a macroblock boundary, so type 3 is expected. With 18 macroblocks and offsets
  // of 8 the window has the same size but starts at 16, which is aligned, so it counts as plain
  // dyadic, type 1.
  const Case cases[] = {
      {"same size", 8, 6, 0, {}, h264::ErrOk, 0, ""},
      {"dyadic", 16, 12, 0, {}, h264::ErrOk, 1, ""},
      {"3:2 without ESS", 12, 9, 0, {}, h264::ErrFailed, 2,
       "\nControlMngH264AVCDecoder::initEES() - use of Extended Spatial Scalability not signaled\n"},
      {"dyadic window at (8, 0), ESS 1", 17, 12, 1, {4, 0, 4, 0}, h264::ErrOk, 3,
       "Extended Spatial Scalability - crop win: origin=(  8,  0) - size=(256,192)\n\n"},
      {"aligned dyadic window, ESS 1", 18, 12, 1, {8, 0, 8, 0}, h264::ErrOk, 1,
       "Extended Spatial Scalability - crop win: origin=( 16,  0) - size=(256,192)\n\n"},
      {"window per picture, ESS 2", 16, 12, 2, {}, h264::ErrOk, 3,
       "Extended Spatial Scalability - crop win by picture\n\n"},
  };
  ParamReader reader;
  const Layer base = avcLayer(8, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ControlMngH264AVCDecoder> cm;
    ASSERT_EQ(h264::ErrOk, ControlMngH264AVCDecoder::create(cm));
    // The base SPS has to be known before initEES: the slice carries only layer 1's sets, and the
    // input size of 128 x 96 expected below comes from the base layer.
    ASSERT_EQ(h264::ErrOk, cm->initSequence(*reader.sps(base), 0));
    Layer enh = scalableLayer(1, c.w, c.h);
    enh.sps.extended_spatial_scalability = c.ess;
    enh.sps.scaled_base_offsets = c.offsets;
    const auto sh = reader.slice(enh, 20, 0);
    ::testing::internal::CaptureStdout();
    // The printed text is compared in full, so an empty message also requires that the call prints
    // nothing.
    EXPECT_EQ(c.result, cm->initEES(*sh));
    EXPECT_EQ(c.message, ::testing::internal::GetCapturedStdout());
    // These values are checked for the failing case too: when initEES returns ErrFailed for 3:2,
    // type 2, the input size and the ESS value are already filled in.
    const h264::ResizeParameters& rp = cm->resizeParameters(1);
    EXPECT_EQ(c.type, rp.m_iSpatialScalabilityType);
    EXPECT_EQ(128, rp.m_iInWidth);
    EXPECT_EQ(96, rp.m_iInHeight);
    EXPECT_EQ(static_cast<int32_t>(c.ess), rp.m_iExtendedSpatialScalability);
  }
}

TEST(InitEES, WithoutBaseLayerOnlyTheSpsValuesAreFilled) {
  ParamReader reader;
  std::unique_ptr<ControlMngH264AVCDecoder> cm;
  ASSERT_EQ(h264::ErrOk, ControlMngH264AVCDecoder::create(cm));
  ASSERT_EQ(h264::ErrOk, cm->initSequence(*reader.sps(avcLayer(8, 6)), 0));
  // This call names base layer 0 and leaves type 1 and an input width of 128, which the second
  // call must not disturb.
  ASSERT_EQ(h264::ErrOk, cm->initEES(*reader.slice(scalableLayer(1, 16, 12), 20, 0)));
  ASSERT_EQ(1, cm->resizeParameters(1).m_iSpatialScalabilityType);
  // The same layer again without a base layer: new SPS values, the earlier relation stays.
  Layer enh = scalableLayer(1, 12, 9);
  enh.sps.extended_spatial_scalability = 1;
  // The offsets count 2 samples each, so left 2 and top 4 become position (4, 8) and reduce the
  // 192 x 144 picture to 188 x 136.
  enh.sps.scaled_base_offsets = {2, 4, 0, 0};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(h264::ErrOk, cm->initEES(*reader.slice(enh, 20, -1)));
  EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
  const h264::ResizeParameters& rp = cm->resizeParameters(1);
  EXPECT_EQ(1, rp.m_iExtendedSpatialScalability);
  EXPECT_EQ(4, rp.m_iPosX);
  EXPECT_EQ(8, rp.m_iPosY);
  EXPECT_EQ(192 - 4, rp.m_iOutWidth);
  EXPECT_EQ(144 - 8, rp.m_iOutHeight);
  // An output of 188 x 136 is not twice 128 x 96, so a relation worked out again from the new SPS
  // would not be 1.
  EXPECT_EQ(1, rp.m_iSpatialScalabilityType);
  EXPECT_EQ(128, rp.m_iInWidth);
}

class InitLayer : public Decoder {};

TEST_F(InitLayer, SecondSliceOfAnInitialisedLayerChangesNothing) {
  ControlMngH264AVCDecoder* cm = m_assembly->getControlManager();
  ASSERT_NE(nullptr, cm);
  ParamReader reader;
  const Layer first = avcLayer(4, 3);
  ASSERT_EQ(h264::ErrOk, cm->initLayer(*reader.slice(first, 5, -1)));
  ASSERT_TRUE(cm->layerInitialised(0));
  Layer other = avcLayer(11, 9);
  // Only the parameter set ids differ; dependencyId is still 0, so this slice addresses the layer
  // that is already initialised.
  other.sps.seq_parameter_set_id = other.pps.seq_parameter_set_id = other.pps.pic_parameter_set_id = 1;
  EXPECT_EQ(h264::ErrOk, cm->initLayer(*reader.slice(other, 5, -1)));
  // The first slice's 4 x 3 macroblocks, or 64 x 48 samples, remain; taking over the second SPS
  // would give 11 x 9, or 176 x 144.
  EXPECT_EQ(4u, cm->layerWidth(0));
  EXPECT_EQ(3u, cm->layerHeight(0));
  EXPECT_EQ(64, cm->resizeParameters(0).m_iOutWidth);
  EXPECT_EQ(48, cm->resizeParameters(0).m_iOutHeight);
  // Nor does a later SPS of another size.
  EXPECT_EQ(h264::ErrOk, cm->initSequence(*reader.sps(other), 0));
  EXPECT_EQ(4u, cm->layerWidth(0));
  EXPECT_EQ(3u, cm->layerHeight(0));
}

}  // namespace
}  // namespace ctltest
