// Streams that break H.264's rules in ways that reach deep decoder states (references that do
// not exist, repeated slices and fields, a new picture size without an IDR picture, direct
// prediction from missing or non-existing pictures). The program must end with success or the
// decode stage's code (-5), never crash.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/BitWriter.h"
#include "support/MbWriter.h"
#include "support/NalBuilders.h"

using namespace rvtest;

namespace {

struct Pic {
  uint32_t sliceType = 2;  // coded: 0 P, 1 B, 2 I
  bool idr = false;
  uint32_t nalRefIdc = 1;
  uint32_t frameNum = 0;
  uint32_t pocLsb = 0;
  bool field = false;
  bool bottom = false;
  int numRef = 1;  // active list 0 size; written with the override flag when it is not 1
  int refIdx = 0;  // of every inter macroblock (P: one 16x16 macroblock, then skips)
  bool temporalDirect = false;
  uint32_t firstMb = 0;
  std::vector<MmcoCommand> mmco;
};

// Collects the stream in call order. Each picture() call appends one NAL unit with one slice, and
// nothing here checks that calls fit together, so a case can repeat a slice, a field or a
// frame_num simply by calling again.
class Builder {
 public:
  Builder(const SpsParams& sps, const PpsParams& pps) : m_sps(sps), m_pps(pps) { parameterSets(); }

  void parameterSets() {
    m_out.add(buildSpsNal(m_sps));
    m_out.add(buildPpsNal(m_pps));
  }
  // A change made through this reference affects the next picture() call at once, but the stream
  // announces it only after parameterSets() is called again.
  SpsParams& sps() { return m_sps; }

  void picture(const Pic& p) {
    const int w = int(m_sps.pic_width_in_mbs_minus1) + 1;
    // Without frame_mbs_only_flag a map unit covers two macroblock rows: 2 map units give a frame
    // of 4 rows, and each of its fields has 2.
    const int frameH = int(m_sps.pic_height_in_map_units_minus1 + 1) * (m_sps.frame_mbs_only_flag ? 1 : 2);
    const int h = p.field ? frameH / 2 : frameH;
    SliceHeaderParams sh;
    sh.first_mb_in_slice = p.firstMb;
    sh.slice_type = p.sliceType;
    sh.frame_num = p.frameNum;
    sh.field_pic_flag = p.field;
    sh.bottom_field_flag = p.bottom;
    sh.idr_pic_id = 0;
    sh.pic_order_cnt_lsb = p.pocLsb;
    sh.direct_spatial_mv_pred_flag = !p.temporalDirect;
    if (p.sliceType != 2 && p.numRef != 1) {
      sh.num_ref_idx_active_override_flag = true;
      sh.num_ref_idx_l0_active_minus1 = uint32_t(p.numRef - 1);
    }
    if (!p.mmco.empty()) {
      sh.adaptive_ref_pic_marking_mode_flag = true;
      sh.mmco = p.mmco;
    }
    // An IDR picture must be a reference, so its nal_ref_idc is fixed at 3 and the nalRefIdc of
    // the description is ignored.
    const uint32_t nalType = p.idr ? 5 : 1;
    const uint32_t refIdc = p.idr ? 3 : p.nalRefIdc;
    BitWriter bw;
    writeSliceHeader(bw, sh, m_sps, m_pps, nalType, refIdc);
    // A picture of 2x2 macroblocks with firstMb 1 leaves 3 macroblocks to write.
    const int count = w * h - int(p.firstMb);
    // A single skip run fills the B slice. It carries no motion, so the decoder has to derive all
    // of it by direct prediction, which is what the temporal direct cases aim at.
    if (p.sliceType == 1) {
      bw.ue(uint32_t(count));  // every macroblock B_Skip
    } else {
      MbWriter mw(w, h);
      mw.beginSlice(bw, p.sliceType == 0, p.numRef, 26);
      MbResidual none;
      for (int i = 0; i < count; ++i) {
        if (p.sliceType == 2)
          mw.intra16x16(2, 0, 0, 0, 0, none);
        else if (i == 0)
          mw.inter16x16(p.refIdx, 4, -4, 0, 0, none);
        else
          mw.skip();
      }
      mw.endSlice();
    }
    bw.trailingBits();
    NalHeader nh;
    nh.nal_ref_idc = refIdc;
    nh.nal_unit_type = nalType;
    m_out.add(makeNalUnit(nh, bw.bytes()));
  }

  const Bytes& bytes() const { return m_out.bytes(); }

 private:
  SpsParams m_sps;
  PpsParams m_pps;
  AnnexBStream m_out;
};

// Main profile, which permits B slices and fields, with 2x2 macroblocks, or 2x4 when frameMbsOnly
// is false. The picture order count LSB has 8 bits, so the small values used by the cases do not
// wrap.
SpsParams smallSps(bool frameMbsOnly = true) {
  SpsParams s;
  s.profile_idc = 77;
  s.num_ref_frames = 2;
  s.pic_width_in_mbs_minus1 = 1;
  s.pic_height_in_map_units_minus1 = 1;
  s.frame_mbs_only_flag = frameMbsOnly;
  s.log2_max_pic_order_cnt_lsb_minus4 = 4;
  return s;
}

Pic idr() {
  Pic p;
  p.idr = true;
  return p;
}

Pic pic(uint32_t sliceType, uint32_t frameNum, uint32_t pocLsb) {
  Pic p;
  p.sliceType = sliceType;
  p.frameNum = frameNum;
  p.pocLsb = pocLsb;
  return p;
}

// Marks a case that accepts either outcome; 1 itself is never compared with the exit code.
constexpr int kAnyClean = 1;  // success or -5

struct Case {
  const char* name;
  std::function<Bytes()> build;
  int exitCode = kAnyClean;
};

// The table is built on first use and lives until the program ends, so references into it stay
// valid for test registration and for the running tests.
const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      {"RefIdxBeyondBuiltList",
       [] {
         // Four active indices, one reference in the buffer: index 3 takes the list's first picture.
         Builder b(smallSps(), PpsParams());
         b.picture(idr());
         Pic p = pic(0, 1, 2);
         p.numRef = 4;
         p.refIdx = 3;
         b.picture(p);
         return b.bytes();
       },
       0},
      {"PSliceWithEmptyList",
       [] {
         // No reference picture before the P picture: its list is empty.
         Builder b(smallSps(), PpsParams());
         // With nal_ref_idc 0 this picture is decoded but not kept as a reference, which leaves
         // nothing for the P picture to predict from.
         Pic i = pic(2, 0, 0);
         i.nalRefIdc = 0;
         b.picture(i);
         b.picture(pic(0, 0, 2));
         return b.bytes();
       },
       -5},
      {"BSliceTemporalDirectEmptyList1",
       [] {
         Builder b(smallSps(), PpsParams());
         b.picture(idr());
         // The only reference has picture order count 0, so no reference follows this B picture
         // (2) or the next one (4) in output order.
         Pic bp = pic(1, 1, 2);
         bp.nalRefIdc = 0;
         bp.temporalDirect = true;
         b.picture(bp);
         Pic bs = pic(1, 1, 4);
         bs.nalRefIdc = 0;
         b.picture(bs);
         return b.bytes();
       }},
      {"TemporalDirectFromNonExistingFrame",
       [] {
         SpsParams s = smallSps();
         s.gaps_in_frame_num_value_allowed_flag = true;
         s.num_ref_frames = 3;
         Builder b(s, PpsParams());
         b.picture(idr());
         // The jump from frame_num 0 to 3 makes the decoder infer frames 1 and 2, which were never
         // coded but still occupy reference places.
         Pic bp = pic(1, 3, 2);
         bp.temporalDirect = true;
         b.picture(bp);
         Pic sp = pic(1, 4, 4);
         b.picture(sp);
         Pic pp = pic(0, 5, 6);
         pp.numRef = 3;
         // The window of three references now holds frame_num 4, 3 and 2. A P list runs from the
         // newest down, so index 2 selects the inferred frame 2.
         pp.refIdx = 2;
         b.picture(pp);
         return b.bytes();
       }},
      {"RepeatedFirstMbInSlice",
       [] {
         Builder b(smallSps(), PpsParams());
         Pic a = idr();
         b.picture(a);
         Pic again = idr();
         // Covers macroblocks 1 to 3 again. The header values that separate pictures are
         // unchanged, so these slices belong to the IDR picture already complete.
         again.firstMb = 1;
         b.picture(again);
         b.picture(again);
         Pic p = pic(0, 1, 2);
         b.picture(p);
         p.firstMb = 0;
         b.picture(p);
         return b.bytes();
       }},
      {"SecondFieldOfSameParity",
       [] {
         Builder b(smallSps(false), PpsParams());
         Pic top = idr();
         top.field = true;
         b.picture(top);
         // The bottom flag stays false in every picture of this case, so top fields follow each
         // other and no frame gets its second field.
         Pic again = pic(0, 1, 2);
         again.field = true;
         b.picture(again);
         again.pocLsb = 3;
         b.picture(again);
         again.sliceType = 1;
         again.temporalDirect = true;
         again.pocLsb = 1;
         b.picture(again);
         return b.bytes();
       }},
      {"FieldsAfterFrameOfSameFrameNum",
       [] {
         Builder b(smallSps(false), PpsParams());
         b.picture(idr());
         Pic f = pic(0, 1, 2);
         b.picture(f);
         // The same frame_num 1 now returns as a top and then a bottom field, after a complete
         // frame already used it.
         f.field = true;
         f.pocLsb = 3;
         b.picture(f);
         f.bottom = true;
         f.pocLsb = 4;
         b.picture(f);
         f.sliceType = 1;
         f.temporalDirect = true;
         f.frameNum = 2;
         f.pocLsb = 1;
         b.picture(f);
         f.bottom = false;
         b.picture(f);
         return b.bytes();
       }},
      {"NewPictureSizeWithoutIdr",
       [] {
         Builder b(smallSps(), PpsParams());
         b.picture(idr());
         b.picture(pic(0, 1, 2));
         b.sps().pic_width_in_mbs_minus1 = 3;
         b.sps().pic_height_in_map_units_minus1 = 2;
         b.parameterSets();
         // The picture is now 4x3 macroblocks, while the references still held were decoded at
         // 2x2.
         b.picture(pic(0, 2, 4));
         Pic bp = pic(1, 3, 3);
         bp.temporalDirect = true;
         b.picture(bp);
         b.picture(pic(1, 3, 5));
         return b.bytes();
       }},
      {"NewPictureSizeAtIdr",
       [] {
         Builder b(smallSps(), PpsParams());
         b.picture(idr());
         b.picture(pic(0, 1, 2));
         b.sps().pic_width_in_mbs_minus1 = 3;
         b.parameterSets();
         b.picture(idr());
         Pic p = pic(0, 1, 2);
         b.picture(p);
         return b.bytes();
       }},
  };
  return kCases;
}

class MalformedStreams : public ::testing::TestWithParam<size_t> {};

TEST_P(MalformedStreams, EndCleanly) {
  const Case& c = cases()[GetParam()];
  const std::string in = ::testing::TempDir() + "ravelin_malformed_" + c.name + ".264";
  const std::string out = ::testing::TempDir() + "ravelin_malformed_" + c.name + ".yuv";
  AnnexBStream s;
  s.addRaw(c.build());
  ASSERT_TRUE(s.writeFile(in));
  const std::string cmd = std::string("\"") + RAVELIN_BINARY + "\" \"" + in + "\" \"" + out + "\" >/dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << c.name;
  // The exit status arrives as 0 to 255, so -5 is seen as 251 and the cast restores the sign. A
  // crash reported by the shell as 139 becomes -117 and fails the checks below.
  const int code = static_cast<signed char>(WEXITSTATUS(status));
  if (c.exitCode == kAnyClean)
    EXPECT_TRUE(code == 0 || code == -5) << c.name << " exit " << code;
  else
    EXPECT_EQ(code, c.exitCode) << c.name;
  std::remove(in.c_str());
  std::remove(out.c_str());
}

// The range follows the table, so a new entry becomes a test by itself. Its name must be unique
// and use only letters, digits and underscores; it also names the temporary files.
INSTANTIATE_TEST_SUITE_P(All, MalformedStreams, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& i) { return std::string(cases()[i.param].name); });

}  // namespace
