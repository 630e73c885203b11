// The one line a failed run writes to standard error: the cause and the position of the NAL unit
// (number from 1, offset of its first byte after the start code, type, and layer and POC of a
// slice when known).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "TempFiles.h"
#include "support/BitWriter.h"
#include "support/MbWriter.h"
#include "support/NalBuilders.h"

using namespace rvtest;

namespace h264 {
namespace {

SpsParams smallSps() {
  SpsParams s;
  s.profile_idc = 77;
  s.num_ref_frames = 1;
  s.pic_width_in_mbs_minus1 = 1;
  s.pic_height_in_map_units_minus1 = 1;
  s.log2_max_pic_order_cnt_lsb_minus4 = 4;
  return s;
}

// An IDR picture of intra 16x16 macroblocks covering the picture of sps.
Bytes idrSlice(const SpsParams& sps, const PpsParams& pps, const SliceHeaderParams& sh = SliceHeaderParams()) {
  const int w = int(sps.pic_width_in_mbs_minus1) + 1;
  const int h = int(sps.pic_height_in_map_units_minus1) + 1;
  BitWriter bw;
  writeSliceHeader(bw, sh, sps, pps, 5, 3);
  MbWriter mw(w, h);
  // A slice QP outside 0..51 fails in the header; the macroblocks are written with a valid one.
  mw.beginSlice(bw, false, 1, std::min(51, std::max(0, 26 + pps.pic_init_qp_minus26 + sh.slice_qp_delta)));
  MbResidual none;
  for (int i = 0; i < w * h; ++i)
    mw.intra16x16(2, 0, 0, 0, 0, none);
  mw.endSlice();
  bw.trailingBits();
  NalHeader nh;
  nh.nal_ref_idc = 3;
  nh.nal_unit_type = 5;
  return makeNalUnit(nh, bw.bytes());
}

Bytes stream(const std::vector<Bytes>& units) {
  AnnexBStream s;
  for (const Bytes& u : units)
    s.add(u);
  return s.bytes();
}

// SPS, PPS and one IDR picture with the given changes.
Bytes picture(const std::function<void(SpsParams&, PpsParams&, SliceHeaderParams&)>& change) {
  SpsParams sps = smallSps();
  PpsParams pps;
  SliceHeaderParams sh;
  change(sps, pps, sh);
  return stream({buildSpsNal(sps), buildPpsNal(pps), idrSlice(sps, pps, sh)});
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Offset of the first byte after the n-th start code (n from 1), found by a plain search.
int64_t unitOffset(const Bytes& s, uint32_t n) {
  uint32_t seen = 0;
  for (size_t i = 2; i < s.size(); i++) {
    if (s[i] == 1 && s[i - 1] == 0 && s[i - 2] == 0 && ++seen == n)
      return int64_t(i + 1);
  }
  return -1;
}

// The n-th NAL unit of a stream (n from 1) is changed by edit.
Bytes editUnit(const Bytes& s, uint32_t n, const std::function<void(Bytes& stream, size_t begin, size_t end)>& edit) {
  Bytes out = s;
  const size_t begin = size_t(unitOffset(s, n));
  const int64_t next = unitOffset(s, n + 1);
  size_t end = next < 0 ? s.size() : size_t(next) - 3;
  while (end > begin && out[end - 1] == 0)  // zero bytes of the next start code
    end--;
  edit(out, begin, end);
  return out;
}

const std::string kVectors = std::string(RAVELIN_TEST_DATA) + "/vectors/";

struct Case {
  const char* name;
  std::function<Bytes()> build;
  std::string cause;     // exact, or the start of the cause when causePrefix is set
  bool causePrefix;
  uint32_t unit;         // NAL unit number of the failure
  std::string slicePart; // ", layer d, POC p" or what of it is known
};

const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      {"VUI (x264's default)", [] { return picture([](SpsParams& s, PpsParams&, SliceHeaderParams&) {
         s.vui_parameters_present_flag = true; }); },
       "VUI parameters are not supported", false, 1, ""},
      {"profile 244", [] { return picture([](SpsParams& s, PpsParams&, SliceHeaderParams&) { s.profile_idc = 244; }); },
       "profile_idc 244 is not supported (66, 77, 83, 88 and 100 are)", false, 1, ""},
      {"4:4:4", [] { return picture([](SpsParams& s, PpsParams&, SliceHeaderParams&) {
         s.profile_idc = 100;
         s.chroma_format_idc = 3; }); },
       "chroma_format_idc 3 is not supported (only 1, 4:2:0, is)", false, 1, ""},
      {"10-bit luma", [] { return picture([](SpsParams& s, PpsParams&, SliceHeaderParams&) {
         s.profile_idc = 100;
         s.bit_depth_luma_minus8 = 2; }); },
       "luma bit depth 10 is not supported (only 8 is)", false, 1, ""},
      {"frame cropping", [] { return picture([](SpsParams& s, PpsParams&, SliceHeaderParams&) {
         s.frame_cropping_flag = true;
         s.frame_crop_offsets = {0, 0, 0, 4}; }); },
       "frame cropping is not supported", false, 1, ""},
      {"MBAFF", [] { return picture([](SpsParams& s, PpsParams&, SliceHeaderParams&) {
         s.frame_mbs_only_flag = false;
         s.mb_adaptive_frame_field_flag = true; }); },
       "MBAFF is not supported", false, 1, ""},
      {"weighted prediction", [] { return picture([](SpsParams&, PpsParams& p, SliceHeaderParams&) {
         p.weighted_pred_flag = true; }); },
       "weighted prediction is not supported", false, 2, ""},
      {"implicit weighted bi-prediction", [] { return picture([](SpsParams&, PpsParams& p, SliceHeaderParams&) {
         p.weighted_bipred_idc = 2; }); },
       "weighted bi-prediction (weighted_bipred_idc 2) is not supported", false, 2, ""},
      {"slice groups", [] { return picture([](SpsParams&, PpsParams& p, SliceHeaderParams&) {
         p.num_slice_groups_minus1 = 1; }); },
       "slice groups are not supported", false, 2, ""},
      {"redundant pictures", [] { return picture([](SpsParams&, PpsParams& p, SliceHeaderParams&) {
         p.redundant_pic_cnt_present_flag = true; }); },
       "redundant pictures are not supported", false, 2, ""},
      {"PPS never sent", [] { return picture([](SpsParams&, PpsParams&, SliceHeaderParams& sh) {
         sh.pic_parameter_set_id = 3; }); },
       "slice refers to picture parameter set 3, which was never sent", false, 3, ""},
      {"SPS never sent", [] { return picture([](SpsParams&, PpsParams& p, SliceHeaderParams&) {
         p.seq_parameter_set_id = 2; }); },
       "picture parameter set 0 refers to sequence parameter set 2, which was never sent", false, 3, ""},
      {"slice QP 52", [] { return picture([](SpsParams&, PpsParams&, SliceHeaderParams& sh) {
         sh.slice_qp_delta = 26; }); },
       "slice QP 52 is out of range (0 to 51)", false, 3, ""},
      {"IDR with frame_num 1", [] { return picture([](SpsParams&, PpsParams&, SliceHeaderParams& sh) {
         sh.frame_num = 1; }); },
       "IDR slice has frame_num 1 (must be 0)", false, 3, ""},
      {"long-term reference", [] { return picture([](SpsParams&, PpsParams&, SliceHeaderParams& sh) {
         sh.long_term_reference_flag = true; }); },
       "long-term reference pictures are not supported", false, 3, ""},
      {"filler data unit", [] {
         NalHeader nh;
         nh.nal_ref_idc = 0;
         nh.nal_unit_type = 12;
         const SpsParams sps = smallSps();
         return stream({buildSpsNal(sps), buildPpsNal(PpsParams()), idrSlice(sps, PpsParams()),
                        makeRawNalUnit(nh, {0xFF, 0x80})}); },
       "NAL unit type 12 is not supported", false, 4, ""},
      {"forbidden_zero_bit", [] {
         const SpsParams sps = smallSps();
         return stream({buildSpsNal(sps), {0x88, 0xCE, 0x38, 0x80}}); },
       "forbidden_zero_bit is set", false, 2, ""},
      {"picture size grows", [] {
         SpsParams sps = smallSps();
         SpsParams larger = sps;
         larger.pic_width_in_mbs_minus1 = 3;
         return stream({buildSpsNal(sps), buildPpsNal(PpsParams()), idrSlice(sps, PpsParams()), buildSpsNal(larger)}); },
       "picture size grows after the first SPS", false, 4, ""},
      {"truncated slice", [] {
         // The first slice of the stream (unit 4, after SPS, PPS and SEI) loses its second half.
         const Bytes s = readFile(kVectors + "baseline_cavlc_intra_64x48.264");
         return editUnit(s, 4, [](Bytes& b, size_t begin, size_t end) {
           b.erase(b.begin() + long(begin + (end - begin) / 2), b.end()); }); },
       "corrupt slice data in macroblock ", true, 4, ", layer 0, POC 0"},
      {"flipped slice bytes", [] {
         const Bytes s = readFile(kVectors + "baseline_cavlc_intra_64x48.264");
         return editUnit(s, 4, [](Bytes& b, size_t begin, size_t end) {
           for (size_t i = begin + 8; i < begin + 24 && i < end; i++)
             b[i] = uint8_t(~b[i]); }); },
       "corrupt slice data in macroblock 1", false, 4, ", layer 0, POC 0"},
      {"regression input", [] { return readFile(std::string(RAVELIN_TEST_DATA) + "/regress/teardown-after-failed-decode.264"); },
       "corrupt slice data in macroblock 2", false, 3, ", layer 0, POC 1"},
  };
  return kCases;
}

class DiagnosticLine : public TempFiles {
 protected:
  int run(const std::string& input) {
    const std::string cmd = std::string("'") + RAVELIN_BINARY + "' '" + input + "' '" + path("out.yuv") + "' >'" +
                            path("stdout") + "' 2>'" + path("stderr") + "'";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status));
    return static_cast<signed char>(WEXITSTATUS(status));
  }
  std::string text(const char* name) {
    const Bytes b = readAll(path(name));
    return std::string(b.begin(), b.end());
  }
};

TEST_F(DiagnosticLine, RefusedAndCorruptStreams) {
  for (const Case& c : cases()) {
    const Bytes s = c.build();
    ASSERT_FALSE(s.empty()) << c.name;
    EXPECT_EQ(-5, run(write("in.264", s))) << c.name;
    const int64_t offset = unitOffset(s, c.unit);
    ASSERT_GE(offset, 0) << c.name;
    const std::string position = " (NAL unit " + std::to_string(c.unit) + " at byte " + std::to_string(offset) +
                                 ", type " + std::to_string(s[size_t(offset)] & 0x1F) + c.slicePart + ")\n";
    const std::string err = text("stderr");
    const std::string head = "Ravelin: error: " + c.cause;
    if (c.causePrefix) {
      EXPECT_EQ(0u, err.find(head)) << c.name << ": " << err;
      ASSERT_GE(err.size(), position.size()) << c.name;
      EXPECT_EQ(position, err.substr(err.size() - position.size())) << c.name << ": " << err;
      EXPECT_EQ(std::string::npos, err.substr(head.size(), err.size() - head.size() - position.size()).find('\n'))
          << c.name;
    } else {
      EXPECT_EQ(head + position, err) << c.name;
    }
    EXPECT_EQ(std::string::npos, text("stdout").find("Ravelin: error")) << c.name;
  }
}

TEST_F(DiagnosticLine, ByteStreamErrorNamesWhereTheStartCodeWasExpected) {
  // Zero bytes, then a byte that is not the one of a start code. Nothing was delivered, so the
  // position is where the reader began to look and no type is known.
  EXPECT_EQ(-5, run(write("in.264", {0, 0, 0x47, 0, 0, 1, 0x09, 0xF0})));
  EXPECT_EQ("Ravelin: error: bad byte stream: byte 0x47 at byte 2 where a start code should be (NAL unit 1 at byte 0)\n",
            text("stderr"));
}

TEST_F(DiagnosticLine, FailuresBeforeDecodingKeepTheirMessagesAndAddOneLine) {
  EXPECT_EQ(-4, run(path("missing.264")));
  EXPECT_EQ("failed to open input bitstream file " + path("missing.264") +
                "\nRavelin: error: the input file could not be opened or read\n",
            text("stderr"));
  EXPECT_EQ(-4, run(write("empty.264", {})));
  EXPECT_EQ("Ravelin: error: the input file is empty\n", text("stderr"));
}

TEST_F(DiagnosticLine, AFailureTheLookAheadRecoversFromIsNotReported) {
  // The look-ahead meets the second picture before the PPS it names is stored: that ends the
  // look-ahead and is no failure. The run then fails at the filler unit, and says so.
  const SpsParams sps = smallSps();
  PpsParams second;
  second.pic_parameter_set_id = 1;
  SliceHeaderParams sh;
  sh.pic_parameter_set_id = 1;
  sh.idr_pic_id = 1;
  NalHeader filler;
  filler.nal_ref_idc = 0;
  filler.nal_unit_type = 12;
  const Bytes s = stream({buildSpsNal(sps), buildPpsNal(PpsParams()), idrSlice(sps, PpsParams()), buildPpsNal(second),
                          idrSlice(sps, second, sh), makeRawNalUnit(filler, {0xFF, 0x80})});
  EXPECT_EQ(-5, run(write("in.264", s)));
  EXPECT_EQ("Ravelin: error: NAL unit type 12 is not supported (NAL unit 6 at byte " + std::to_string(unitOffset(s, 6)) +
                ", type 12)\n",
            text("stderr"));
  EXPECT_NE(std::string::npos, text("stdout").find("Slice POC"));
}

TEST_F(DiagnosticLine, SuccessWritesNothingToStandardError) {
  EXPECT_EQ(0, run(kVectors + "baseline_cavlc_intra_64x48.264"));
  EXPECT_EQ("", text("stderr"));
}

}  // namespace
}  // namespace h264
