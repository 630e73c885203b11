// The program's behaviour where the four builds differ: banner, the 3.0 deblocking report, the
// MBAFF refusal of 3.0.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "app/TempFiles.h"
#include "common/Revision.h"
#include "support/Md5.h"
#include "support/MbWriter.h"
#include "support/NalBuilders.h"

namespace h264 {
namespace {

using Build = Revision::Build;
// The tests index their four-entry tables, banners and causes, with this value, so the entries
// must stand in the order of the enum: 3.1, 3.0, early snapshot, late snapshot.
constexpr Build kBuild = Revision::kBuild;

// Runs the built decoder as a child process and looks only at what it leaves behind: exit code,
// output streams and picture file. Each run writes the same stdout and stderr files anew, so a
// test has to read them with text() before it starts the next run.
class RevisionProgram : public TempFiles {
 protected:
  // The args are pasted into the shell command as they are, so the caller quotes each path itself,
  // as decode() does. The shell has finished when std::system returns, so both output files can be
  // read at once.
  int run(const std::string& args) {
    const std::string cmd = std::string("'") + RAVELIN_BINARY + "' " + args + " >'" + path("stdout") + "' 2>'" +
                            path("stderr") + "'";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status));
    // An exit status holds only the low 8 bits of the program's return value. Going through signed
    // char restores the sign: -2 arrives as 254 and -5 as 251, and both come back as the negative
    // numbers the tests compare with.
    return static_cast<signed char>(WEXITSTATUS(status));
  }
  int decode(const rvtest::AnnexBStream& stream) {
    const std::string in = write("in.264", stream.bytes());
    return run("'" + in + "' '" + path("out.yuv") + "'");
  }
  std::string text(const char* name) {
    const std::vector<uint8_t> bytes = readAll(path(name));
    return std::string(bytes.begin(), bytes.end());
  }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes behind the match just found, so overlapping matches count once. The text
    // looked for must not be empty, because its length is what moves the search forward.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
  }
};

TEST_F(RevisionProgram, Banner) {
  const char* const banners[] = {
      "\nRavelin Decoder (revision 3.1)\n\n",
      "\nRavelin Decoder (revision 3.0)\n\n",
      "\nRavelin Decoder (frame-only line, early snapshot)\n\n",
      "\nRavelin Decoder (frame-only line, late snapshot)\n\n",
  };
  EXPECT_EQ(-2, run(""));
  // Position 0 is required, so nothing may be printed before the banner; what follows it is left
  // open. The banner is expected although the run without arguments ends with -2.
  EXPECT_EQ(0u, text("stdout").find(banners[static_cast<int>(kBuild)]));
}

rvtest::NalHeader nalHeader(uint32_t type, uint32_t refIdc) {
  rvtest::NalHeader h;
  h.nal_unit_type = type;
  h.nal_ref_idc = refIdc;
  return h;
}

// Fills a residual with small values that depend on the seed alone, so the streams are the same in
// every run. The expected MD5 sums rest on these formulas. The seed must not be negative, because
// a negative remainder could push the chroma index below 0.
rvtest::MbResidual someResidual(int seed) {
  rvtest::MbResidual r;
  for (int c = 0; c < 2; ++c) {
    r.chromaDc[c] = {seed - 3, 0, 2, -1};
    // The index runs from 1 to 5, which leaves position 0 free, as the DC values have their own
    // array. With seed 2, block 3 gets the value 2 at index 1 + 5 % 5 = 1.
    for (int b = 0; b < 4; ++b) r.chromaAc[c][b][1 + (b + seed) % 5] = (b & 1) ? 2 : -1;
  }
  for (int b = 0; b < 16; ++b) {
    // DC values lie between -2 and 2: for block 3 and seed 1 this is 22 % 5 - 2 = 0. The AC value
    // below lies between -1 and 1, so some blocks get no nonzero coefficient from it.
    r.lumaDc[b] = (b * 7 + seed) % 5 - 2;
    r.luma[b][1 + b % 4] = (b + seed) % 3 - 1;
  }
  return r;
}

// High profile, 3 x 2 macroblocks, an IDR I picture and a P picture, deblocking on; the
// macroblocks coded with the 8x8 transform are counted into eightByEight.
rvtest::AnnexBStream highProfileStream(int& eightByEight) {
  rvtest::SpsParams sps;
  sps.profile_idc = 100;
  sps.pic_width_in_mbs_minus1 = 2;
  sps.pic_height_in_map_units_minus1 = 1;
  rvtest::PpsParams pps;
  pps.hasExtension = true;
  pps.transform_8x8_mode_flag = true;
  rvtest::AnnexBStream s;
  s.add(rvtest::buildSpsNal(sps));
  s.add(rvtest::buildPpsNal(pps));
  eightByEight = 0;
  uint8_t pcm[384];
  // 384 samples are one 4:2:0 macroblock, 256 luma and 2 x 64 chroma. The values stay within 40 to
  // 219; sample 5, for instance, is 40 + 185 % 180 = 45.
  for (int i = 0; i < 384; ++i) pcm[i] = static_cast<uint8_t>(40 + (i * 37) % 180);
  for (int pic = 0; pic < 2; ++pic) {
    rvtest::SliceHeaderParams sh;
    sh.slice_type = pic == 0 ? 2 : 0;
    sh.frame_num = static_cast<uint32_t>(pic);
    sh.pic_order_cnt_lsb = 2u * static_cast<uint32_t>(pic);
    sh.slice_qp_delta = 4;
    rvtest::BitWriter w;
    const uint32_t type = pic == 0 ? 5 : 1;
    rvtest::writeSliceHeader(w, sh, sps, pps, type, 2);
    rvtest::MbWriter mw(3, 2);
    mw.beginSlice(w, pic == 1, 1, 30);
    if (pic == 0) {
      mw.intra8x8(2, 0, someResidual(1));
      mw.intra16x16(2, 0, 15, 1, 3, someResidual(2));
      mw.intra8x8(0, 0, someResidual(0));
      mw.pcm(pcm);
      mw.intra8x8(1, -5, someResidual(3));
      mw.intra16x16(2, 0, 0, 2, 2, someResidual(4));
      // Kept by hand in step with the intra8x8 calls above: three here and two in the P picture, 5
      // in all. Each picture must also account for exactly six macroblocks, skipped ones included.
      eightByEight += 3;
    } else {
      mw.skip();
      mw.intra8x8(2, 6, someResidual(5));
      mw.inter16x16(0, 6, -2, 0x20, 0, someResidual(6));
      mw.skip();
      mw.intra8x8(0, 0, someResidual(0));
      mw.inter16x16(0, -4, 9, 0x10, -3, someResidual(7));
      eightByEight += 2;
    }
    mw.endSlice();
    w.trailingBits();
    s.add(rvtest::makeNalUnit(nalHeader(type, 2), w.bytes()));
  }
  return s;
}

TEST_F(RevisionProgram, Revision30ReportsEveryEightByEightMacroblockAndDecodesBitExactly) {
  int eightByEight = 0;
  ASSERT_EQ(0, decode(highProfileStream(eightByEight)));
  const std::string out = text("stdout");
  // Revision 3.0 has to print the message 5 times, once per macroblock counted by the stream
  // builder, and the other builds not at all. The MD5 check below applies to all builds, so the
  // message must not go with different pictures.
  EXPECT_EQ(count(out, "LoopFilter::xFilterMb error!!!\n"), kBuild == Build::Rev30 ? eightByEight : 0) << out;
  // ffmpeg -threads 1 -strict 1 -f rawvideo -pix_fmt yuv420p of the stream, one MD5 per frame.
  const char* const expected[] = {"b8292481c807d88ca76f2bc1f5b0a673", "759cbdcc637c5b46699f43c2e7c596d5"};
  const std::vector<uint8_t> yuv = readAll(path("out.yuv"));
  const size_t frame = 48 * 32 * 3 / 2;
  // Has to hold before the loop, which hashes 2304 bytes (48 x 32 x 3 / 2) at offsets 0 and 2304.
  ASSERT_EQ(yuv.size(), 2 * frame);
  for (size_t i = 0; i < 2; ++i)
    EXPECT_EQ(rvtest::md5Hex(yuv.data() + i * frame, frame), expected[i]) << "frame " << i;
}

TEST_F(RevisionProgram, MbaffFrameIsRefused) {
  // Revision 3.0 takes the SPS and refuses the frame slice; every other build refuses the SPS.
  rvtest::SpsParams sps;
  sps.profile_idc = 77;
  sps.pic_width_in_mbs_minus1 = 0;
  // One map unit is two macroblock rows when frame_mbs_only_flag is 0, so this picture is a single
  // macroblock pair.
  sps.pic_height_in_map_units_minus1 = 0;
  sps.frame_mbs_only_flag = false;
  sps.mb_adaptive_frame_field_flag = true;
  rvtest::PpsParams pps;
  rvtest::AnnexBStream s;
  s.add(rvtest::buildSpsNal(sps));
  s.add(rvtest::buildPpsNal(pps));
  rvtest::SliceHeaderParams sh;
  rvtest::BitWriter w;
  rvtest::writeSliceHeader(w, sh, sps, pps, 5, 3);
  w.ue(1);  // a first macroblock (never reached)
  w.trailingBits();
  s.add(rvtest::makeNalUnit(nalHeader(5, 3), w.bytes()));
  // The exit code is the same wherever the refusal happens; only the cause on stderr tells the
  // builds apart.
  EXPECT_EQ(-5, decode(s));
  const char* const causes[] = {"MBAFF is not supported", "MBAFF frame slices", "field pictures",
                                "field pictures"};
  const std::string err = text("stderr");
  EXPECT_NE(err.find(causes[static_cast<int>(kBuild)]), std::string::npos) << err;
  EXPECT_EQ(text("stdout").find("frames decoded"), std::string::npos);
  EXPECT_TRUE(readAll(path("out.yuv")).empty());
}

// An IDR I picture of 3 x 2 macroblocks, then refinement slices of the AVC base layer with the
// given fragment orders (-1: fgs_frag_flag 0); the refinement slices have another POC than the
// base picture, so they do not continue it and are passed over as ordinary refinement slices are.
rvtest::AnnexBStream baseWithRefinements(const std::vector<int>& orders) {
  rvtest::SpsParams sps;
  sps.profile_idc = 77;
  sps.pic_width_in_mbs_minus1 = 2;
  sps.pic_height_in_map_units_minus1 = 1;
  rvtest::PpsParams pps;
  rvtest::AnnexBStream s;
  s.add(rvtest::buildSpsNal(sps));
  s.add(rvtest::buildPpsNal(pps));
  rvtest::SliceHeaderParams sh;
  rvtest::BitWriter w;
  rvtest::writeSliceHeader(w, sh, sps, pps, 5, 3);
  rvtest::MbWriter mw(3, 2);
  mw.beginSlice(w, false, 1, 26);
  for (int i = 0; i < 6; ++i) mw.intra16x16(2, 0, i % 2 ? 15 : 0, i % 3, 0, someResidual(i));
  mw.endSlice();
  w.trailingBits();
  s.add(rvtest::makeNalUnit(nalHeader(5, 3), w.bytes()));
  for (int order : orders) {
    rvtest::SliceHeaderParams pr;
    pr.slice_type = 3;
    pr.num_mbs_in_slice = 6;
    pr.pic_order_cnt_lsb = 2;
    // Order -1 becomes {false, 0, false}, order 0 becomes {true, 0, false} and order 2 becomes
    // {true, 2, false}. The last-fragment flag is never set here.
    pr.fragment = rvtest::SliceHeaderParams::Fragment{order >= 0, order >= 0 ? static_cast<uint32_t>(order) : 0, false};
    rvtest::BitWriter pw;
    rvtest::writeSliceHeader(pw, pr, sps, pps, 20, 0);
    pw.u(0xA5, 8);
    pw.trailingBits();
    rvtest::NalHeader h = nalHeader(20, 0);
    h.quality_level = 1;
    s.add(rvtest::makeNalUnit(h, pw.bytes()));
  }
  return s;
}

TEST_F(RevisionProgram, LateSnapshotRefusesContinuationFragments) {
  if (kBuild != Build::FrameLate) GTEST_SKIP() << "fragments exist in the late snapshot only";
  // The base picture decoded alone is the reference: a refinement slice that is passed over must
  // leave the output file identical to it.
  ASSERT_EQ(0, decode(baseWithRefinements({})));
  const std::vector<uint8_t> plain = readAll(path("out.yuv"));
  ASSERT_EQ(plain.size(), 48u * 32 * 3 / 2);
  // A first fragment is an ordinary refinement slice.
  for (const std::vector<int>& orders : {std::vector<int>{-1}, std::vector<int>{0}}) {
    ASSERT_EQ(0, decode(baseWithRefinements(orders))) << orders[0];
    EXPECT_EQ(readAll(path("out.yuv")), plain) << orders[0];
  }
  struct Case {
    std::vector<int> orders;
    bool orderMessage;
  };
  // Order 1 after order 0 is in sequence, so it is refused without the ordering message. Order 2
  // after 0 leaves a gap, and order 1 after an unfragmented slice has no first fragment to
  // continue, so both also print the message.
  const Case cases[] = {{{0, 1}, false}, {{0, 2}, true}, {{-1, 1}, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(-5, decode(baseWithRefinements(c.orders))) << c.orders[1];
    const std::string out = text("stdout");
    EXPECT_EQ(count(out, "pb with fragment ordering information\n"), c.orderMessage ? 1 : 0) << out;
    EXPECT_EQ(count(text("stderr"), "are not decoded"), 1) << text("stderr");
    EXPECT_EQ(out.find("frames decoded"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace h264
