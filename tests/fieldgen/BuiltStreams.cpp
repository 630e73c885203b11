// Test streams built with the test bit writer and MbWriter: field pictures of both orders,
// frames and fields mixed, motion vectors far outside the picture, frame_num gaps.
//
// The streams are deterministic (fixed seeds). To rewrite them in tests/data/built/:
//   test_fieldgen --gtest_also_run_disabled_tests --gtest_filter='*WriteBuiltStreams'
// or run scripts/make_built_vectors.sh BUILD_DIR, which also writes NAME.md5 (ffmpeg's
// per-frame MD5s) and index.tsv. The enabled test checks that the committed streams are
// exactly what this file builds.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/BitWriter.h"
#include "support/MbWriter.h"
#include "support/NalBuilders.h"
#include "support/TestRandom.h"

using namespace rvtest;

namespace {

// The macro has to expand to a string literal path. The trailing slash lets callers append a file
// name directly.
const std::string kBuiltDir = std::string(RAVELIN_TEST_DATA) + "/built/";

// One density is drawn per macroblock, so some are nearly empty and others well filled. Each draw
// advances the generator shared by the whole stream: adding, removing or moving one changes the
// bytes that follow, and the committed streams no longer match.
MbResidual randomResidual(Rng& rng) {
  MbResidual r;
  int density = rng.range(10, 70);
  fillSparseBlock(rng, r.lumaDc, 0, density);
  for (auto& b : r.luma)
    fillSparseBlock(rng, b, 0, density);
  for (auto& c : r.chromaDc)
    fillSparseBlock(rng, c, 0, 50);
  // Chroma AC blocks start at coefficient 1 because their DC values are carried in chromaDc.
  for (auto& c : r.chromaAc)
    for (auto& b : c)
      fillSparseBlock(rng, b, 1, density / 2);
  return r;
}

// Flips the sign when the step would leave 20 to 30, so a QP that starts in this range stays in
// it. At QP 29 a step of 3 would give 32, so -3 is returned and the QP becomes 26.
int qpDelta(Rng& rng, int qp) {
  int d = rng.range(-3, 3);
  return (qp + d < 20 || qp + d > 30) ? -d : d;
}

// Picks I_PCM, Intra16x16 or Intra4x4 with equal chance. The 384 PCM samples are 256 luma and two
// times 64 chroma. Their base of 30 to 220 with noise of 25 either way stays within 5 to 245.
void randomIntra(MbWriter& mw, Rng& rng) {
  int kind = rng.range(0, 2);
  if (kind == 0) {
    uint8_t pcm[384];
    int base = rng.range(30, 220);
    for (int i = 0; i < 384; ++i)
      pcm[i] = uint8_t(std::min(255, std::max(1, base + rng.range(-25, 25))));
    mw.pcm(pcm);
  } else if (kind == 1) {
    // Intra16x16 can signal luma AC for the whole macroblock or not at all, hence 15 or 0 for
    // luma, while chroma has the three levels 0 to 2.
    mw.intra16x16(rng.range(0, 3), rng.range(0, 3), rng.chance(50) ? 15 : 0, rng.range(0, 2), qpDelta(rng, mw.qp()),
                  randomResidual(rng));
  } else {
    // The range 0 to 47 covers each coded block pattern: luma 0 to 15 plus 16 times chroma 0 to 2.
    mw.intra4x4(rng.range(0, 47), qpDelta(rng, mw.qp()), randomResidual(rng));
  }
}

// The percentages apply one after the other. With the defaults 35 of 100 macroblocks are skipped,
// and 15 percent of the remaining 65, about 10, are intra.
struct InterStyle {
  int skipPercent = 35;
  int intraPercent = 15;
  int minRef = 0;  // lowest ref_idx used (to keep off non-existing frames)
  int mvRange = 24;
  bool farVectors = false;
};

void randomInter(MbWriter& mw, Rng& rng, int numRef, const InterStyle& st) {
  // P_Skip always predicts from ref_idx 0, so it is ruled out when minRef keeps the picture off
  // that entry. The skip draw is then not made either, because the condition stops at its first
  // half.
  if (st.minRef == 0 && rng.chance(st.skipPercent)) {
    mw.skip();
    return;
  }
  if (rng.chance(st.intraPercent)) {
    randomIntra(mw, rng);
    return;
  }
  int ref = rng.range(st.minRef, numRef - 1);
  int mvx, mvy;
  // Vectors are in quarter samples: 8100 is 2025 samples to the right, and -2040 is 510 lines up,
  // just inside the 512 line limit of the level that frameSps sets.
  if (st.farVectors && rng.chance(60)) {
    static const int kFar[][2] = {{3000, -2000}, {-2000, 1900}, {-6000, 300}, {7000, -1500}, {-8000, -2040}, {8100, 2000}};
    const int* v = kFar[rng.range(0, 5)];
    mvx = v[0];
    mvy = v[1];
  } else {
    std::array<int, 2> p = mw.skipMv();
    // Each component decides on its own whether to stay within 6 of the skip vector or to be drawn
    // afresh from the full range.
    mvx = rng.chance(50) ? p[0] + rng.range(-6, 6) : rng.range(-st.mvRange, st.mvRange);
    mvy = rng.chance(50) ? p[1] + rng.range(-6, 6) : rng.range(-st.mvRange, st.mvRange);
    // Vectors that follow the predicted one could drift away step by step, so they are held to
    // twice mvRange, 48 by default. With far vectors the limit is left out, since it would cut off
    // the large vectors being inherited.
    if (!st.farVectors) {
      mvx = std::max(-st.mvRange * 2, std::min(st.mvRange * 2, mvx));
      mvy = std::max(-st.mvRange * 2, std::min(st.mvRange * 2, mvy));
    }
  }
  int cbp = rng.chance(20) ? 0 : rng.range(0, 47);
  mw.inter16x16(ref, mvx, mvy, cbp, qpDelta(rng, mw.qp()), randomResidual(rng));
}

// What differs from picture to picture. nalRefIdc has no effect on an IDR picture, which is
// written with 3, and style matters for P slices alone.
struct PicDesc {
  bool idr = false;
  bool pSlice = false;
  bool field = false;
  bool bottom = false;
  uint32_t frameNum = 0;
  uint32_t pocLsb = 0;
  int deltaBottom = 0;
  int numRef = 1;  // written with the override flag when it differs from the PPS
  uint32_t deblockIdc = 0;
  int alphaDiv2 = 0, betaDiv2 = 0;
  uint32_t nalRefIdc = 1;
  InterStyle style;
};

// Writes the parameter sets on construction and appends one single-slice NAL unit per picture
// call, so calls must come in decoding order. One generator runs through all pictures, which makes
// the content of each depend on those before it.
class StreamBuilder {
 public:
  StreamBuilder(const SpsParams& sps, const PpsParams& pps, uint32_t seed) : m_sps(sps), m_pps(pps), m_rng(seed) {
    m_out.add(buildSpsNal(sps));
    m_out.add(buildPpsNal(pps));
  }

  void picture(const PicDesc& d) {
    int wMbs = int(m_sps.pic_width_in_mbs_minus1) + 1;
    // Without frame_mbs_only_flag a map unit is a pair of macroblock rows: (1 + 1) * 2 = 4 rows
    // for the frame, and 2 for each field.
    int frameHMbs = int(m_sps.pic_height_in_map_units_minus1 + 1) * (m_sps.frame_mbs_only_flag ? 1 : 2);
    int hMbs = d.field ? frameHMbs / 2 : frameHMbs;
    SliceHeaderParams sh;
    sh.slice_type = d.pSlice ? 0 : 2;
    sh.frame_num = d.frameNum;
    sh.field_pic_flag = d.field;
    sh.bottom_field_flag = d.bottom;
    sh.idr_pic_id = m_idrId;
    sh.pic_order_cnt_lsb = d.pocLsb;
    sh.delta_pic_order_cnt_bottom = d.deltaBottom;
    if (d.pSlice && d.numRef != int(m_pps.num_ref_idx_l0_active_minus1) + 1) {
      sh.num_ref_idx_active_override_flag = true;
      sh.num_ref_idx_l0_active_minus1 = uint32_t(d.numRef - 1);
    }
    // This must equal what a decoder computes from the PPS and slice_qp_delta. The 2 here and the
    // delta on the next line have to change together, or the QP steps in the macroblocks start
    // from the wrong value.
    int sliceQp = 26 + m_pps.pic_init_qp_minus26 + 2;
    sh.slice_qp_delta = 2;
    sh.disable_deblocking_filter_idc = d.deblockIdc;
    sh.slice_alpha_c0_offset_div2 = d.alphaDiv2;
    sh.slice_beta_offset_div2 = d.betaDiv2;
    uint32_t nalType = d.idr ? 5 : 1;
    uint32_t refIdc = d.idr ? 3 : d.nalRefIdc;
    BitWriter w;
    writeSliceHeader(w, sh, m_sps, m_pps, nalType, refIdc);
    MbWriter mw(wMbs, hMbs);
    mw.beginSlice(w, d.pSlice, d.pSlice ? d.numRef : 1, sliceQp);
    for (int i = 0; i < wMbs * hMbs; ++i) {
      if (d.pSlice)
        randomInter(mw, m_rng, d.numRef, d.style);
      else
        randomIntra(mw, m_rng);
    }
    mw.endSlice();
    w.trailingBits();
    NalHeader h;
    h.nal_ref_idc = refIdc;
    h.nal_unit_type = nalType;
    m_out.add(makeNalUnit(h, w.bytes()));
    // Consecutive IDR pictures must carry different idr_pic_id values, so the counter moves on
    // once an IDR picture has been written.
    if (d.idr)
      ++m_idrId;
  }

  const Bytes& bytes() const { return m_out.bytes(); }

 private:
  SpsParams m_sps;
  PpsParams m_pps;
  Rng m_rng;
  AnnexBStream m_out;
  uint32_t m_idrId = 0;
};

struct BuiltStream {
  std::string name;
  std::string description;
  Bytes bytes;
};

// Main profile, as Baseline has no field coding. Two reference frames provide up to four reference
// fields. The order count has 4 + 2 = 6 bits, so values below 64 do not wrap, and the streams
// using this set stay at 21 or less.
SpsParams fieldSps() {
  SpsParams s;
  s.profile_idc = 77;
  s.level_idc = 30;
  s.num_ref_frames = 2;
  s.pic_width_in_mbs_minus1 = 3;          // 64 samples
  s.pic_height_in_map_units_minus1 = 1;   // 64 lines: two rows of macroblock pairs
  s.frame_mbs_only_flag = false;
  s.pic_order_cnt_type = 0;
  s.log2_max_pic_order_cnt_lsb_minus4 = 2;
  return s;
}

PpsParams fieldPps() {
  PpsParams p;
  p.num_ref_idx_l0_active_minus1 = 1;
  p.pic_order_present_flag = true;
  return p;
}

// IDR field pair, then P field pairs; bottomFirst swaps the field order.
Bytes fieldPairs(bool bottomFirst, uint32_t seed, int deblockOffIn) {
  StreamBuilder b(fieldSps(), fieldPps(), seed);
  const int kPairs = 4;
  for (int k = 0; k < kPairs; ++k) {
    for (int f = 0; f < 2; ++f) {
      PicDesc d;
      d.field = true;
      // With bottomFirst false the comparison gives top then bottom; with true it gives bottom
      // then top.
      d.bottom = (f == 0) == bottomFirst;
      d.idr = k == 0 && f == 0;
      d.pSlice = k > 0;
      d.frameNum = uint32_t(k);
      d.pocLsb = uint32_t(4 * k + f);
      // second fields of P pairs also see the first field of their own frame
      d.numRef = (k > 0 && f == 1 && k % 2 == 1) ? 3 : 2;
      // With deblockOffIn = 1 the pairs get 0, 1, 2, 0: filter on, off, on except across slice
      // edges, and on. The last pair also uses non-zero filter offsets.
      d.deblockIdc = (k == deblockOffIn) ? 1 : uint32_t(k % 3 == 2 ? 2 : 0);
      d.alphaDiv2 = k == 3 ? 2 : 0;
      d.betaDiv2 = k == 3 ? -1 : 0;
      b.picture(d);
    }
  }
  return b.bytes();
}

// Frames and field pairs of both orders in one stream.
Bytes mixed() {
  StreamBuilder b(fieldSps(), fieldPps(), 33);
  // 0: IDR frame, 1: P fields top first, 2: P frame, 3: P fields bottom first, 4: P frame, 5: P fields top first
  const char* kKinds = "FTFBFT";
  for (int k = 0; k < 6; ++k) {
    char kind = kKinds[k];
    int nPics = kind == 'F' ? 1 : 2;
    for (int f = 0; f < nPics; ++f) {
      PicDesc d;
      d.idr = k == 0;
      d.pSlice = k > 0;
      d.frameNum = uint32_t(k);
      d.field = kind != 'F';
      d.bottom = (kind == 'T' && f == 1) || (kind == 'B' && f == 0);
      d.pocLsb = uint32_t(4 * k + f);
      // A frame's bottom field then has order count 4k + 1, the same spacing as the two fields of
      // a pair.
      d.deltaBottom = 1;
      d.numRef = 2;
      d.deblockIdc = k == 2 ? 1 : 0;
      d.alphaDiv2 = k == 4 ? -2 : 0;
      d.betaDiv2 = k == 4 ? 3 : 0;
      b.picture(d);
    }
  }
  return b.bytes();
}

SpsParams frameSps() {
  SpsParams s;
  s.profile_idc = 66;
  s.level_idc = 31;  // vertical vector range of +-512 lines
  s.pic_width_in_mbs_minus1 = 3;
  s.pic_height_in_map_units_minus1 = 3;
  s.frame_mbs_only_flag = true;
  return s;
}

// P frames whose vectors reach hundreds of samples outside the picture, skips inheriting them.
Bytes farVectors() {
  SpsParams s = frameSps();
  // Type 2 derives the output order from frame_num, so these slices carry no order count and
  // PicDesc needs no pocLsb.
  s.pic_order_cnt_type = 2;
  s.num_ref_frames = 2;
  PpsParams p;
  StreamBuilder b(s, p, 44);
  for (int k = 0; k < 4; ++k) {
    PicDesc d;
    d.idr = k == 0;
    d.pSlice = k > 0;
    d.frameNum = uint32_t(k);
    // The first P frame has just the IDR frame to refer to; later ones can use both reference
    // frames.
    d.numRef = k >= 2 ? 2 : 1;
    d.style.farVectors = true;
    d.style.skipPercent = 25;
    d.style.intraPercent = 10;
    d.deblockIdc = k == 3 ? 1 : 0;
    b.picture(d);
  }
  return b.bytes();
}

// Frames 0, 1, 3, 4: frame_num 2 is missing. Frame 3 references only real frames (ref_idx 1, 2).
Bytes frameNumGap(bool gapsAllowed) {
  SpsParams s = frameSps();
  s.pic_order_cnt_type = 0;
  s.log2_max_pic_order_cnt_lsb_minus4 = 2;
  s.num_ref_frames = 3;
  s.gaps_in_frame_num_value_allowed_flag = gapsAllowed;
  PpsParams p;
  // The seeds differ, so the two gap streams differ in picture content as well as in the flag.
  StreamBuilder b(s, p, gapsAllowed ? 55 : 66);
  const uint32_t kFrameNums[] = {0, 1, 3, 4, 5};
  for (int k = 0; k < 5; ++k) {
    PicDesc d;
    d.idr = k == 0;
    d.pSlice = k > 0;
    d.frameNum = kFrameNums[k];
    d.pocLsb = 2 * kFrameNums[k];
    d.numRef = kFrameNums[k] == 3 ? 3 : 1;
    // In frame 3 the list runs from the newest frame down: 2, which is never sent, then 1, then 0.
    // Three entries with a minimum of 1 therefore select frames 1 and 0. Frames 4 and 5 use
    // ref_idx 0, the frame just before them.
    d.style.minRef = kFrameNums[k] == 3 ? 1 : 0;
    d.deblockIdc = 1;
    b.picture(d);
  }
  return b.bytes();
}

// The names double as file names for both tests below. Changing a seed or a builder argument here
// means the committed files have to be written again.
std::vector<BuiltStream> buildAll() {
  return {
      {"field_tff_64x64", "field pictures only, top field first: IDR I field pair (I_PCM, Intra16x16, Intra4x4), "
                          "3 P field pairs (P_Skip, P_L0_16x16 with residual, ref_idx 0..2), main, POC type 0",
       fieldPairs(false, 11, 1)},
      {"field_bff_64x64", "as field_tff_64x64 with the bottom field first; deblocking off in the second pair",
       fieldPairs(true, 22, 1)},
      {"mixed_frame_field_64x64",
       "frame_mbs_only_flag 0, no MBAFF: IDR frame, P field pairs (top first, bottom first) and P frames mixed, "
       "main, POC type 0 with delta_pic_order_cnt_bottom",
       mixed()},
      {"far_mv_64x64", "baseline: IDR and 3 P frames with vectors up to 2000 samples outside the picture, POC type 2",
       farVectors()},
      {"frame_num_gap_allowed_64x64",
       "baseline, gaps_in_frame_num_value_allowed_flag 1: frame_num 0 1 3 4 5 (2 missing), num_ref_frames 3",
       frameNumGap(true)},
      {"frame_num_gap_not_allowed_64x64",
       "as frame_num_gap_allowed_64x64 with gaps_in_frame_num_value_allowed_flag 0 (an unintended gap)",
       frameNumGap(false)},
  };
}

// A file that cannot be opened yields an empty vector, so a missing stream appears as a mismatch
// and not as an exception.
Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(BuiltStreams, CommittedStreamsMatchTheBuilder) {
  for (const BuiltStream& s : buildAll()) {
    Bytes committed = readFile(kBuiltDir + s.name + ".264");
    EXPECT_EQ(committed, s.bytes) << s.name << ": rebuild with make_built_vectors.sh";
  }
}

// The DISABLED_ prefix keeps a normal run from overwriting the committed files. Each stream's name
// and description also go into streams.tsv, separated by a tab.
TEST(BuiltStreams, DISABLED_WriteBuiltStreams) {
  std::ofstream list(kBuiltDir + "streams.tsv");
  for (const BuiltStream& s : buildAll()) {
    AnnexBStream out;
    out.addRaw(s.bytes);
    ASSERT_TRUE(out.writeFile(kBuiltDir + s.name + ".264")) << s.name;
    list << s.name << '\t' << s.description << '\n';
  }
}
