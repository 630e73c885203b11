// The header syntax and checks in which the four builds differ. Each table gives the expected
// outcome for every build; the test picks the column of the build it runs in.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ErrorContext.h"
#include "common/Revision.h"
#include "control/ControlFixture.h"
#include "support/NalBuilders.h"
#include "syntax/RbspReader.h"
#include "syntax/SeiMessage.h"
#include "syntax/SliceHdr.h"

using namespace h264;
using rvtest::PpsParams;
using rvtest::SliceHeaderParams;
using rvtest::SpsParams;

namespace {

using Build = Revision::Build;
constexpr Build kBuild = Revision::kBuild;
// The late snapshot belongs to the frame-only line too, so kLate implies kFrameOnly. Checks on
// fragments use kLate, checks on field syntax and always_decode_base_layer use kFrameOnly.
constexpr bool kFrameOnly = kBuild == Build::FrameEarly || kBuild == Build::FrameLate;
constexpr bool kLate = kBuild == Build::FrameLate;

// Expected outcome per build, in the order 3.1, 3.0, frame-only early, frame-only late.
struct PerBuild {
  // Indexed by the build's enum value, so a table row written in another order would test the
  // wrong build without a compile error.
  bool v[4];
  bool operator()() const { return v[static_cast<int>(kBuild)]; }
};

// Records the label of every element read, in order.
class LabelRecorder : public HeaderSyntaxReader {
 public:
  explicit LabelRecorder(std::vector<uint8_t> rbsp) : m_reader(std::move(rbsp)) {}
  // The label is stored before the element is read, so an element whose read fails is listed as
  // well. Trailing bits and moreRbspData() pass through without leaving a label.
  Result readSvlc(int32_t& v, const char* l) override { m_labels.push_back(l); return m_reader.readSvlc(v, l); }
  Result readUvlc(uint32_t& v, const char* l) override { m_labels.push_back(l); return m_reader.readUvlc(v, l); }
  Result readCode(uint32_t& v, uint32_t n, const char* l) override {
    m_labels.push_back(l);
    return m_reader.readCode(v, n, l);
  }
  Result readFlag(bool& v, const char* l) override { m_labels.push_back(l); return m_reader.readFlag(v, l); }
  Result readTrailingBits() override { return m_reader.readTrailingBits(); }
  bool moreRbspData() override { return m_reader.moreRbspData(); }
  // Compares whole labels, prefix included: "SH: fgs_frag_flag" and "SH: fragmented_flag" are
  // different elements here, which is how the tests tell the two header passes apart.
  bool hasLabel(const std::string& l) const {
    for (const std::string& x : m_labels)
      if (x == l) return true;
    return false;
  }

 private:
  rvtest::RbspReader m_reader;
  std::vector<std::string> m_labels;
};

// A parameter set that all four builds accept, as the profile 77 row below shows, so a test can
// change one property and put the outcome down to it. The picture is 11 x 9 macroblocks, frame_num
// has 5 bits and the POC lsb 7 bits.
SpsParams mainSps() {
  SpsParams p;
  p.profile_idc = 77;
  p.pic_width_in_mbs_minus1 = 10;
  p.pic_height_in_map_units_minus1 = 8;
  p.log2_max_frame_num_minus4 = 1;
  p.log2_max_pic_order_cnt_lsb_minus4 = 3;
  return p;
}

Result readSps(const SpsParams& p, SeqParamSet& sps) {
  rvtest::RbspReader r(rvtest::buildSpsRbsp(p));
  return sps.read(r, 7);
}

}  // namespace

TEST(RevisionSps, ProfilesAndFrameOnlyChecks) {
  struct Case {
    const char* name;
    std::function<void(SpsParams&)> change;
    PerBuild accepted;
  };
  // Each row starts from a fresh mainSps() and changes only what its name says. The MBAFF row, for
  // example, is accepted by revision 3.0 alone, while profile 110 is refused everywhere.
  const Case cases[] = {
      {"profile 66", [](SpsParams& p) { p.profile_idc = 66; }, {{true, false, false, false}}},
      {"profile 77", [](SpsParams&) {}, {{true, true, true, true}}},
      {"profile 88", [](SpsParams& p) { p.profile_idc = 88; }, {{true, true, false, false}}},
      {"profile 100", [](SpsParams& p) { p.profile_idc = 100; }, {{true, true, true, true}}},
      {"profile 110", [](SpsParams& p) { p.profile_idc = 110; }, {{false, false, false, false}}},
      {"POC type 1",
       [](SpsParams& p) {
         p.pic_order_cnt_type = 1;
         p.offset_for_ref_frame = {2};
       },
       {{true, true, false, false}}},
      {"POC type 2", [](SpsParams& p) { p.pic_order_cnt_type = 2; }, {{true, true, false, false}}},
      {"field pictures", [](SpsParams& p) { p.frame_mbs_only_flag = false; }, {{true, true, false, false}}},
      {"MBAFF",
       [](SpsParams& p) {
         p.frame_mbs_only_flag = false;
         p.mb_adaptive_frame_field_flag = true;
       },
       {{false, true, false, false}}},
  };
  for (const Case& c : cases) {
    SpsParams p = mainSps();
    c.change(p);
    SeqParamSet sps;
    const Result r = readSps(p, sps);
    EXPECT_EQ(r == ErrOk, c.accepted()) << c.name << " (result " << r << ")";
    if (r == ErrOk && !p.frame_mbs_only_flag) {
      // The height is coded in map units of two macroblock rows when fields are allowed, so 8 + 1
      // units give 18 rows.
      EXPECT_EQ(sps.frame_height_in_mbs, 18u) << c.name;
      EXPECT_EQ(sps.mb_adaptive_frame_field_flag, p.mb_adaptive_frame_field_flag) << c.name;
    }
  }
}

TEST(RevisionSps, AlwaysDecodeBaseLayerAfterThePriorityList) {
  // The frame-only line has the flag in every profile-83 SPS, with or without the priority list.
  for (bool withList : {false, true}) {
    for (bool flag : {false, true}) {
      SpsParams p = mainSps();
      p.profile_idc = 83;
      // The flag works the other way round from the loop variable: the priority list is present
      // when nal_unit_extension_flag is 0.
      p.nal_unit_extension_flag = !withList;
      if (withList) p.priorityEntries = {{5, 1, 2, 3}};
      // Assigned, even when the value is false, only in builds whose syntax has the element, so
      // that the written SPS matches what the reader expects.
      if (kFrameOnly) p.always_decode_base_layer = flag;
      p.extended_spatial_scalability = 1;
      p.scaled_base_offsets = {1, 2, 3, 4};
      SeqParamSet sps;
      LabelRecorder r(rvtest::buildSpsRbsp(p));
      ASSERT_EQ(sps.read(r, 7), ErrOk) << withList << flag;
      EXPECT_EQ(sps.always_decode_base_layer, kFrameOnly && flag) << withList << flag;
      // An unread flag and a flag read as 0 both leave false in the record, so the label is needed
      // to show whether the element was read.
      EXPECT_EQ(r.hasLabel("SPS: always_decode_base_layer"), kFrameOnly);
      // The elements after it are in their places.
      EXPECT_EQ(sps.pic_width_in_mbs, 11u);
      // The offset comes from the far end of the four written above. A reader that took one bit
      // too many or too few at the flag would go wrong on the elements behind it.
      EXPECT_EQ(sps.ScaledBaseBottomOffset, 4);
      if (withList) {
        EXPECT_EQ(sps.quality_level_list[5], 3u);
      }
    }
  }
  SpsParams p = mainSps();
  SeqParamSet sps;
  ASSERT_EQ(readSps(p, sps), ErrOk);
  EXPECT_FALSE(sps.always_decode_base_layer);  // not read outside profile 83
}

namespace {

struct HeaderStream {
  std::shared_ptr<SeqParamSet> sps;
  std::shared_ptr<PicParamSet> pps;
};

// The records come from writing the parameters and parsing them back, so they hold what the parser
// of this build makes of them. A failed read is only recorded as a test failure; the pair is
// returned all the same.
HeaderStream paramSets(const SpsParams& s, const PpsParams& p) {
  HeaderStream h{std::make_shared<SeqParamSet>(), std::make_shared<PicParamSet>()};
  rvtest::RbspReader rs(rvtest::buildSpsRbsp(s));
  EXPECT_EQ(h.sps->read(rs, 7), ErrOk);
  rvtest::RbspReader rp(rvtest::buildPpsRbsp(p));
  EXPECT_EQ(h.pps->read(rp, 8), ErrOk);
  return h;
}

// Writes the header and reads it as the slice reader does for the given pass; the byte 0x55
// after the header checks its length.
Result readHeader(const HeaderStream& ps, const SpsParams& s, const PpsParams& p, const SliceHeaderParams& sh,
                  uint32_t nalType, std::unique_ptr<SliceHdr>& out, HeaderPass pass = HeaderPass::Decode,
                  LabelRecorder** labels = nullptr, ErrorContext* context = nullptr) {
  rvtest::BitWriter w;
  // The last argument is the nal_ref_idc the header is written for. It has to agree with the 2
  // stored in the record below, because the slice header syntax depends on whether that value is
  // zero.
  rvtest::writeSliceHeader(w, sh, s, p, nalType, 2);
  w.u(0x55, 8);
  w.trailingBits();
  // The recorder is static so that the pointer handed out through labels stays valid after the
  // return. The next call replaces it, so a caller must look at the labels before calling again.
  static std::unique_ptr<LabelRecorder> recorder;
  recorder = std::make_unique<LabelRecorder>(w.bytes());
  if (labels) *labels = recorder.get();
  SliceHeaderStart start;
  // The header is read in two steps. The start holds the PPS id and the fragment fields and is
  // read without a slice record; the record is then created from the parameter sets, takes over
  // these values, and reads the rest from the same position. The copies must therefore come before
  // readSliceHeader().
  RV_CHECK(readSliceHeaderStart(*recorder, nalType, start, pass));
  RV_CHECK(SliceHdr::create(ps.sps, ps.pps, out));
  out->nal_unit_type = nalType;
  out->nal_ref_idc = 2;
  out->dependency_id = 1;
  out->quality_level = 1;
  out->first_mb_in_slice = start.first_mb_in_slice;
  out->slice_type = start.slice_type;
  out->pic_parameter_set_id = start.pic_parameter_set_id;
  out->fgs_frag_flag = start.fgs_frag_flag;
  out->fgs_frag_order = start.fgs_frag_order;
  out->fgs_last_frag_flag = start.fgs_last_frag_flag;
  RV_CHECK(out->readSliceHeader(*recorder, context));
  uint32_t next = 0;
  EXPECT_EQ(recorder->readCode(next, 8, ""), ErrOk);
  // The bit pattern 01010101 shows a shift by a single bit: one bit read too many ends in the stop
  // bit and gives 0xAB, one bit too few gives 0x2A or 0xAA.
  EXPECT_EQ(next, 0x55u) << "header length";
  return ErrOk;
}

}  // namespace

TEST(RevisionSliceHeader, FrameOnlyLineHasNoFieldSyntax) {
  // A record as a field-picture SPS would give (the frame-only line never reads one): its slice
  // headers carry field_pic_flag only in the field-picture line.
  SpsParams s = mainSps();
  PpsParams p;
  HeaderStream ps = paramSets(s, p);
  // Changed in the parsed record, not in the written SPS, because the frame-only builds refuse
  // such an SPS and could not give this record by reading.
  ps.sps->frame_mbs_only_flag = false;
  s.frame_mbs_only_flag = kFrameOnly;  // whether the writer leaves the field syntax out
  SliceHeaderParams sh;
  sh.slice_type = 0;
  sh.frame_num = 1;
  sh.field_pic_flag = true;
  sh.bottom_field_flag = true;
  sh.pic_order_cnt_lsb = 9;
  std::unique_ptr<SliceHdr> h;
  ASSERT_EQ(readHeader(ps, s, p, sh, 1, h), ErrOk);
  EXPECT_EQ(h->field_pic_flag, !kFrameOnly);
  EXPECT_EQ(h->pictureStructure(), kFrameOnly ? kFrame : kBottomField);
  // The POC lsb stands behind the field flags in the header, so the right value shows that the
  // reader and the writer agree on whether those flags are there.
  EXPECT_EQ(h->pic_order_cnt_lsb, 9u);
}

TEST(RevisionSliceHeader, MbaffFrameSlicesAreRefused) {
  if (kBuild != Build::Rev30) GTEST_SKIP() << "only revision 3.0 reads an MBAFF SPS";
  SpsParams s = mainSps();
  s.frame_mbs_only_flag = false;
  s.mb_adaptive_frame_field_flag = true;
  PpsParams p;
  const HeaderStream ps = paramSets(s, p);
  ASSERT_TRUE(ps.sps->mb_adaptive_frame_field_flag);
  SliceHeaderParams sh;
  sh.slice_type = 2;
  std::unique_ptr<SliceHdr> h;
  ErrorContext context;
  // Here field_pic_flag is 0, so the slice is an MBAFF frame. The context is passed in because the
  // result code alone does not tell this refusal from another failure.
  EXPECT_EQ(readHeader(ps, s, p, sh, 5, h, HeaderPass::Decode, nullptr, &context), ErrFailed);
  EXPECT_NE(std::string(context.cause()).find("MBAFF frame slices"), std::string::npos) << context.cause();
  // Field pictures of such a sequence are not MBAFF-coded.
  sh.field_pic_flag = true;
  EXPECT_EQ(readHeader(ps, s, p, sh, 5, h), ErrOk);
  // With field_pic_flag set and bottom_field_flag left alone the slice is a top field, and the
  // same SPS that led to the refusal above is now accepted.
  EXPECT_EQ(h->pictureStructure(), kTopField);
}

namespace {

SpsParams scalableSps() {
  SpsParams s = mainSps();
  s.profile_idc = 83;
  // Even a false value has to be assigned in the frame-only line, where every profile 83 SPS
  // carries the element; the other builds do not have it in their syntax.
  if (kFrameOnly) s.always_decode_base_layer = false;
  return s;
}

SliceHeaderParams refinementSlice() {
  SliceHeaderParams sh;
  sh.slice_type = 3;
  sh.pic_parameter_set_id = 0;
  // The slice covers macroblocks 10 to 49, which fits the 99 macroblocks of mainSps().
  sh.first_mb_in_slice = 10;
  sh.num_mbs_in_slice = 40;
  sh.fgs_comp_sep = true;
  sh.frame_num = 1;
  sh.pic_order_cnt_lsb = 6;
  sh.slice_qp_delta = -2;
  return sh;
}

}  // namespace

TEST(RevisionSliceHeader, FirstFragmentKeepsItsParameters) {
  const SpsParams s = scalableSps();
  PpsParams p;
  const HeaderStream ps = paramSets(s, p);
  struct Case {
    const char* name;
    bool flag;
    uint32_t order;
  };
  for (const Case& c : {Case{"not fragmented", false, 0}, Case{"first fragment", true, 0}}) {
    // Both passes read the same bits but name them differently, so each header is written and
    // parsed once per pass and the labels below are checked against the pass.
    for (HeaderPass pass : {HeaderPass::Decode, HeaderPass::LookAhead}) {
      SliceHeaderParams sh = refinementSlice();
      // Only the late snapshot has fragment syntax. In the other builds the fragment stays unset,
      // and the expectations below then ask for a false flag and order 0.
      if (kLate) sh.fragment = SliceHeaderParams::Fragment{c.flag, c.order, false};
      std::unique_ptr<SliceHdr> h;
      LabelRecorder* labels = nullptr;
      ASSERT_EQ(readHeader(ps, s, p, sh, 20, h, pass, &labels), ErrOk) << c.name;
      EXPECT_EQ(h->fgs_frag_flag, kLate && c.flag) << c.name;
      EXPECT_EQ(h->fgs_frag_order, 0u) << c.name;
      EXPECT_FALSE(h->isContinuationFragment()) << c.name;
      EXPECT_EQ(h->num_mbs_in_slice, 40u) << c.name;
      EXPECT_TRUE(h->fgs_comp_sep) << c.name;
      EXPECT_EQ(h->pic_order_cnt_lsb, 6u) << c.name;
      EXPECT_EQ(h->slice_qp_delta, -2) << c.name;
      EXPECT_TRUE(labels->hasLabel("SH: pic_parameter_set_id")) << c.name;
      const bool ahead = pass == HeaderPass::LookAhead;
      EXPECT_EQ(labels->hasLabel("SH: fgs_frag_flag"), kLate && !ahead) << c.name;
      EXPECT_EQ(labels->hasLabel("SH: fragmented_flag"), kLate && ahead) << c.name;
      EXPECT_EQ(labels->hasLabel("SH: fgs_frag_order"), kLate && !ahead && c.flag) << c.name;
      EXPECT_EQ(labels->hasLabel("SH: fragment_order"), kLate && ahead && c.flag) << c.name;
      // The last-fragment flag exists only for orders above 0, so a first fragment must not read
      // one in either pass, even when it is marked as fragmented.
      EXPECT_FALSE(labels->hasLabel("SH: fgs_last_frag_flag") || labels->hasLabel("SH: last_fragment_flag"));
    }
  }
  // Other slice types carry no fragment information in any build.
  SliceHeaderParams sh = refinementSlice();
  sh.slice_type = 1;
  std::unique_ptr<SliceHdr> h;
  ASSERT_EQ(readHeader(ps, s, p, sh, 20, h), ErrOk);
  EXPECT_FALSE(h->fgs_frag_flag);
}

TEST(RevisionSliceHeader, ContinuationFragmentTakesTheFirstFragmentsParameters) {
  if (!kLate) GTEST_SKIP() << "fragments exist in the late snapshot only";
  const SpsParams s = scalableSps();
  PpsParams p;
  const HeaderStream ps = paramSets(s, p);
  SliceHeaderParams sh = refinementSlice();
  // Flag set, order 3, last fragment. As the order is not 0, the last-fragment flag is in the
  // header and the parameters of the first fragment are left out.
  sh.fragment = SliceHeaderParams::Fragment{true, 3, true};
  sh.num_mbs_in_slice = 999;  // not written
  sh.pic_parameter_set_id = 7;  // not written
  std::unique_ptr<SliceHdr> h;
  LabelRecorder* labels = nullptr;
  ASSERT_EQ(readHeader(ps, s, p, sh, 20, h, HeaderPass::LookAhead, &labels), ErrOk);
  EXPECT_TRUE(h->isContinuationFragment());
  EXPECT_EQ(h->fgs_frag_order, 3u);
  EXPECT_TRUE(h->fgs_last_frag_flag);
  EXPECT_TRUE(labels->hasLabel("SH: last_fragment_flag"));
  EXPECT_FALSE(labels->hasLabel("SH: pic_parameter_set_id"));
  EXPECT_FALSE(labels->hasLabel("SH: num_mbs_in_slice"));
  EXPECT_FALSE(labels->hasLabel("SH: fgs_comp_sep"));
  EXPECT_EQ(h->num_mbs_in_slice, 0u);  // left to the fragment memory, not read
  EXPECT_EQ(h->pic_order_cnt_lsb, 6u);
  // The POC and the QP delta are still coded in a continuation fragment. Their right values show
  // that the reader left out exactly the elements the writer did.
  EXPECT_EQ(h->slice_qp_delta, -2);
}

// Fragments through the decoder's own slice reading: the look-ahead and the decoding pass.
class RevisionFragments : public ctltest::Decoder {
 protected:
  // A skip in SetUp() returns at once, so the layers stay unfilled in the other builds, and the
  // test bodies do not run there.
  void SetUp() override {
    ctltest::Decoder::SetUp();
    if (!kLate) GTEST_SKIP() << "fragments exist in the late snapshot only";
    m_base = ctltest::avcLayer(4, 3);
    m_base.sps.profile_idc = 77;
    // The refinement layer uses the same SPS as the base and differs in its PPS id only. That is
    // why parameterSets() sends one SPS and two PPSs.
    m_refine = m_base;
    m_refine.pps.pic_parameter_set_id = 1;
  }
  // Builds one fragment of a refinement slice that spans all 4 x 3 = 12 macroblocks. Orders run
  // from 0 to 2, and only order 2 is marked as the last. The byte after the header merely stands
  // in for slice data.
  rvtest::Bytes fragment(uint32_t order, uint32_t pocLsb = 0) {
    SliceHeaderParams sh;
    sh.slice_type = 3;
    sh.pic_parameter_set_id = 1;
    sh.num_mbs_in_slice = 12;
    sh.pic_order_cnt_lsb = pocLsb;
    sh.fragment = SliceHeaderParams::Fragment{true, order, order == 2};
    rvtest::BitWriter w;
    rvtest::writeSliceHeader(w, sh, m_refine.sps, m_refine.pps, 20, 0);
    w.u(0xA5, 8);
    w.trailingBits();
    rvtest::NalHeader h;
    h.nal_unit_type = 20;
    h.nal_ref_idc = 0;
    h.quality_level = 1;
    return rvtest::makeNalUnit(h, w.bytes());
  }
  rvtest::Bytes baseSlice(uint32_t pocLsb) {
    return ctltest::sliceNal(m_base, 5, ctltest::intraSlice(pocLsb));
  }
  void parameterSets() {
    // The SPS goes first because both PPSs refer to it, and the slices that follow need their PPS.
    feedParameterSet(ctltest::spsNal(m_base));
    feedParameterSet(ctltest::ppsNal(m_base));
    feedParameterSet(ctltest::ppsNal(m_refine));
  }
  ctltest::Layer m_base, m_refine;
};

TEST_F(RevisionFragments, LookAheadReadsContinuationFragments) {
  parameterSets();
  // The base slice and its fragments all have POC lsb 0, so the scan must go on through orders 0,
  // 1 and 2. Only the base slice with POC lsb 4 may end it.
  EXPECT_FALSE(scanDone(baseSlice(0)));
  EXPECT_FALSE(scanDone(fragment(0)));
  EXPECT_FALSE(scanDone(fragment(1)));
  EXPECT_FALSE(scanDone(fragment(2)));
  EXPECT_TRUE(scanDone(baseSlice(4)));  // the next access unit
}

TEST_F(RevisionFragments, DecodingRefusesContinuationFragments) {
  parameterSets();
  ASSERT_EQ(ErrOk, inspect(baseSlice(0)));
  struct Case {
    const char* name;
    bool firstFragment;  // a fragment of order 0 comes just before
    uint32_t order;
    bool orderMessage;
  };
  // All three cases are refused; the ordering message is expected only where the order is not one
  // more than that of a fragment just before.
  const Case cases[] = {
      {"order follows", true, 1, false},
      {"order skips one", true, 2, true},
      {"no fragment before", false, 1, true},
  };
  ErrorContext context;
  m_assembly->setErrorContext(&context);
  for (const Case& c : cases) {
    if (c.firstFragment) {
      ASSERT_EQ(ErrOk, inspect(fragment(0))) << c.name;
    }
    // Cleared after the first fragment has gone through, so the cause checked below can only come
    // from the continuation fragment.
    context.clear();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ErrFailed, inspect(fragment(c.order))) << c.name;
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("pb with fragment ordering information\n") != std::string::npos, c.orderMessage)
        << c.name << ": " << out;
    EXPECT_NE(std::string(context.cause()).find("are not decoded"), std::string::npos) << c.name << ": " << context.cause();
    ASSERT_EQ(ErrOk, inspect(baseSlice(0))) << c.name;  // forget the fragment
  }
  // The context is a local of this test while m_assembly belongs to the fixture, so the pointer is
  // taken back before the context goes out of scope.
  m_assembly->setErrorContext(nullptr);
}

TEST(RevisionSei, DeadSubstreamPayloadType) {
  const std::vector<rvtest::SeiMessage> msgs = {rvtest::buildDeadSubstreamSei(5, 1000),
                                                rvtest::buildSubPicLayerSei(9)};
  rvtest::RbspReader r(rvtest::buildSeiRbsp(msgs));
  SeiMessageList list;
  ASSERT_EQ(readSeiMessages(&r, list), ErrOk);
  // The list is indexed below, so the count must hold first. It also shows that an unknown message
  // takes up an entry of its own instead of vanishing.
  ASSERT_EQ(list.size(), 2u);
  // The late snapshot reads type 21 as a reserved record; its payload is skipped whole, so the
  // next message is read in its place.
  const bool understood = PerBuild{{true, true, true, false}}();
  if (understood) {
    // The type must be certain before the static_cast, which checks nothing itself; for the same
    // reason the other branch asserts 26, the type a reserved record reports.
    ASSERT_EQ(list[0]->payloadType(), 21u);
    const auto& d = static_cast<const DeadSubstreamSEI&>(*list[0]);
    EXPECT_EQ(d.DependencyId, 5u);
    EXPECT_EQ(d.DeltaBytesDeadSubstream, 1000u);
  } else {
    ASSERT_EQ(list[0]->payloadType(), 26u);
    EXPECT_EQ(static_cast<const ReservedSEI&>(*list[0]).payload_size, msgs[0].payload.size());
  }
  ASSERT_EQ(list[1]->payloadType(), 23u);
  // The value 9 comes from the second message, so it is right only if the first payload was
  // consumed to its exact end, whether it was parsed or skipped.
  EXPECT_EQ(static_cast<const SubPicScalableLayerSEI&>(*list[1]).layer_id, 9u);
}
