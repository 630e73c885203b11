// CABAC test streams built with the test CABAC writer, for what x264 never writes: I_PCM in CABAC
// slices (several in a row, at slice start and end, in I and P slices), cabac_init_idc 1 and 2 in
// P and B slices, slice QPs from 10 to 45 with mb_qp_delta.
//
// The streams are deterministic (fixed seeds). To rewrite them in tests/data/built-cabac/:
//   test_cabacgen --gtest_also_run_disabled_tests --gtest_filter='*WriteBuiltCabacStreams'
// or run scripts/make_built_cabac_vectors.sh BUILD_DIR, which also writes NAME.md5 (ffmpeg's
// per-frame MD5s) after checking that ffmpeg decodes every stream without error and finds in every
// picture the macroblock types and QPs of NAME.mbs (the map written here, in decoding order). The enabled test
// checks that the committed streams are exactly what this file builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/BitWriter.h"
#include "support/CabacMbWriter.h"
#include "support/NalBuilders.h"
#include "support/TestRandom.h"

using namespace rvtest;

namespace {

const std::string kBuiltDir = std::string(RAVELIN_TEST_DATA) + "/built-cabac/";

CabacResidual randomResidual(Rng& rng, int qp) {
  CabacResidual r;
  int density = rng.range(10, 50);
  for (int i = 0; i < 16; ++i)
    r.lumaDc[size_t(i)] = fallingLevel(rng, density, i, qp);
  for (auto& b : r.luma)
    for (int i = 0; i < 16; ++i)
      b[size_t(i)] = fallingLevel(rng, density, i, qp);
  for (auto& c : r.chromaDc)
    for (int i = 0; i < 4; ++i)
      c[size_t(i)] = fallingLevel(rng, 50, i, qp);
  for (auto& c : r.chromaAc)
    for (auto& b : c)
      for (int i = 0; i < 16; ++i)
        b[size_t(i)] = fallingLevel(rng, density / 2, i, qp);
  return r;
}

// Mostly small steps, now and then a jump; the QP stays in 0..51.
int qpDelta(Rng& rng, int qp) {
  int d = rng.chance(12) ? rng.range(-20, 20) : rng.range(-3, 3);
  return std::min(51, std::max(0, qp + d)) - qp;
}

void pcmBlock(Rng& rng, uint8_t out[384]) {
  int base = rng.range(40, 210), gx = rng.range(-3, 3), gy = rng.range(-3, 3);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      out[y * 16 + x] = uint8_t(std::min(255, std::max(0, base + gx * x + gy * y + rng.range(-6, 6))));
  for (int c = 0; c < 2; ++c) {
    int cb = rng.range(90, 170);
    for (int i = 0; i < 64; ++i)
      out[256 + c * 64 + i] = uint8_t(cb + rng.range(-4, 4));
  }
}

// 'P' I_PCM, 'I' Intra16x16, 'N' I_NxN, 'S' skip, 'M' 16x16 inter, 'D' B_Direct_16x16, '?' random.
// Returns the macroblock as ffmpeg's mb_type debug map shows it: QP (0 for I_PCM) and a letter.
std::string writeMb(CabacMbWriter& mw, Rng& rng, char kind, int sliceType, const int numRef[2]) {
  if (kind == '?') {
    int r = rng.range(0, 99);
    if (sliceType == 2)
      kind = r < 15 ? 'P' : r < 55 ? 'I' : 'N';
    else if (sliceType == 0)
      kind = r < 30 ? 'S' : r < 80 ? 'M' : r < 86 ? 'P' : r < 93 ? 'I' : 'N';
    else
      kind = r < 25 ? 'S' : r < 40 ? 'D' : r < 85 ? 'M' : r < 90 ? 'P' : r < 95 ? 'I' : 'N';
  }
  const int qp = mw.qp();
  char shown = kind;
  switch (kind) {
    case 'P': {
      uint8_t s[384];
      pcmBlock(rng, s);
      mw.pcm(s);
      break;
    }
    case 'I':
      shown = 'I';
      mw.intra16x16(rng.range(0, 3), rng.range(0, 3), rng.chance(50) ? 15 : 0, rng.range(0, 2), qpDelta(rng, qp),
                    randomResidual(rng, qp));
      break;
    case 'N':
      shown = 'i';
      mw.intraNxN(rng.range(0, 3), rng.chance(15) ? 0 : rng.range(0, 47), qpDelta(rng, qp), randomResidual(rng, qp));
      break;
    case 'S':
      shown = sliceType == 0 ? 'S' : 'd';
      mw.skip();
      break;
    case 'D':
      mw.direct16x16(rng.chance(30) ? 0 : rng.range(0, 47), qpDelta(rng, qp), randomResidual(rng, qp));
      break;
    default: {
      int pred = sliceType == 0 ? 1 : rng.range(1, 3);
      shown = pred == 1 ? '>' : pred == 2 ? '<' : 'X';
      std::array<int, 2> ref{{0, 0}};
      std::array<std::array<int, 2>, 2> mvd{};
      for (int l = 0; l < 2; ++l) {
        ref[size_t(l)] = rng.range(0, numRef[l] - 1);
        for (int c = 0; c < 2; ++c) {
          int big = rng.range(0, 99);
          int v = big < 60 ? rng.range(-2, 2) : big < 92 ? rng.range(-12, 12) : rng.range(-70, 70);
          mvd[size_t(l)][size_t(c)] = v;
        }
      }
      mw.inter16x16(pred, ref, mvd, rng.chance(25) ? 0 : rng.range(0, 47), qpDelta(rng, qp), randomResidual(rng, qp));
      break;
    }
  }
  return std::to_string(shown == 'P' ? 0 : mw.qp()) + shown;
}

struct PicDesc {
  int sliceType = 2;  // 0 P, 1 B, 2 I
  bool idr = false;
  uint32_t frameNum = 0;
  uint32_t pocLsb = 0;
  uint32_t nalRefIdc = 1;
  uint32_t cabacInitIdc = 0;
  int sliceQp = 30;
  int numRef[2] = {1, 1};
  std::vector<int> sliceStarts{0};
  std::string pattern;  // one kind per macroblock; missing ones are '?'
  uint32_t deblockIdc = 0;
};

constexpr int kWidthMbs = 6, kHeightMbs = 4;  // 96x64

class StreamBuilder {
 public:
  StreamBuilder(const SpsParams& sps, const PpsParams& pps, uint32_t seed) : m_sps(sps), m_pps(pps), m_rng(seed) {
    m_out.add(buildSpsNal(sps));
    m_out.add(buildPpsNal(pps));
  }

  void picture(const PicDesc& d) {
    const int numMbs = kWidthMbs * kHeightMbs;
    CabacMbWriter mw(kWidthMbs, kHeightMbs);
    std::vector<std::string> cells(static_cast<size_t>(numMbs));
    for (size_t s = 0; s < d.sliceStarts.size(); ++s) {
      const int first = d.sliceStarts[s];
      const int end = s + 1 < d.sliceStarts.size() ? d.sliceStarts[s + 1] : numMbs;
      SliceHeaderParams sh;
      sh.first_mb_in_slice = uint32_t(first);
      sh.slice_type = uint32_t(d.sliceType);
      sh.frame_num = d.frameNum;
      sh.idr_pic_id = m_idrId;
      sh.pic_order_cnt_lsb = d.pocLsb;
      if (d.sliceType != 2 && (d.numRef[0] != int(m_pps.num_ref_idx_l0_active_minus1) + 1 ||
                               (d.sliceType == 1 && d.numRef[1] != int(m_pps.num_ref_idx_l1_active_minus1) + 1))) {
        sh.num_ref_idx_active_override_flag = true;
        sh.num_ref_idx_l0_active_minus1 = uint32_t(d.numRef[0] - 1);
        sh.num_ref_idx_l1_active_minus1 = uint32_t(d.numRef[1] - 1);
      }
      sh.cabac_init_idc = d.cabacInitIdc;
      sh.slice_qp_delta = d.sliceQp - 26 - m_pps.pic_init_qp_minus26;
      sh.disable_deblocking_filter_idc = d.deblockIdc;
      const uint32_t nalType = d.idr ? 5 : 1;
      const uint32_t refIdc = d.idr ? 3 : d.nalRefIdc;
      BitWriter w;
      writeSliceHeader(w, sh, m_sps, m_pps, nalType, refIdc);
      mw.beginSlice(w, d.sliceType, int(d.cabacInitIdc), d.sliceQp, first, d.numRef[0], d.numRef[1]);
      for (int i = first; i < end; ++i) {
        char kind = size_t(i) < d.pattern.size() ? d.pattern[size_t(i)] : '?';
        cells[size_t(i)] = writeMb(mw, m_rng, kind, d.sliceType, d.numRef);
      }
      mw.endSlice();
      NalHeader h;
      h.nal_ref_idc = refIdc;
      h.nal_unit_type = nalType;
      m_out.add(makeNalUnit(h, w.bytes()));
    }
    if (d.idr)
      ++m_idrId;
    std::ostringstream map;
    for (int y = 0; y < kHeightMbs; ++y) {
      for (int x = 0; x < kWidthMbs; ++x)
        map << (x ? " " : "") << cells[size_t(y * kWidthMbs + x)];
      map << '\n';
    }
    m_maps.emplace_back(d.pocLsb, map.str());
  }

  const Bytes& bytes() const { return m_out.bytes(); }
  // Macroblock map of every picture in output order (one IDR period: POC order), rows of
  // "QP letter" cells, pictures separated by an empty line.
  std::string mbMap() const {
    auto maps = m_maps;
    std::stable_sort(maps.begin(), maps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& m : maps)
      out += m.second + "\n";
    return out;
  }

 private:
  SpsParams m_sps;
  PpsParams m_pps;
  Rng m_rng;
  AnnexBStream m_out;
  uint32_t m_idrId = 0;
  std::vector<std::pair<uint32_t, std::string>> m_maps;  // POC, map
};

struct Built {
  Bytes bytes;
  std::string mbMap;
};

SpsParams mainSps(uint32_t numRefFrames) {
  SpsParams s;
  s.profile_idc = 77;
  s.level_idc = 30;
  s.num_ref_frames = numRefFrames;
  s.pic_width_in_mbs_minus1 = kWidthMbs - 1;
  s.pic_height_in_map_units_minus1 = kHeightMbs - 1;
  s.frame_mbs_only_flag = true;
  s.pic_order_cnt_type = 0;
  s.log2_max_pic_order_cnt_lsb_minus4 = 2;
  return s;
}

PpsParams cabacPps() {
  PpsParams p;
  p.entropy_coding_mode_flag = true;
  p.num_ref_idx_l0_active_minus1 = 1;
  return p;
}

// I_PCM everywhere it can sit: IDR picture starting and ending with I_PCM, runs of them, a
// two-slice I picture whose slices end and start with I_PCM, then P pictures (cabac_init_idc 0)
// with I_PCM among inter macroblocks.
Built pcmStream() {
  StreamBuilder b(mainSps(2), cabacPps(), 101);
  PicDesc d;
  d.idr = true;
  d.sliceQp = 30;
  d.pattern = "PPPINP"
              "NPPINI"
              "INPIPN"
              "IPNIPP";
  b.picture(d);
  d = PicDesc();
  d.frameNum = 1;
  d.pocLsb = 2;
  d.sliceQp = 45;
  d.sliceStarts = {0, 12};
  d.pattern = "NI?PN?"
              "I?IINP"   // first slice ends with I_PCM
              "PPN?I?"   // second slice starts with two
              "??N?IP";
  b.picture(d);
  const int kQps[] = {30, 10, 38, 24};
  for (int k = 0; k < 4; ++k) {
    d = PicDesc();
    d.sliceType = 0;
    d.frameNum = uint32_t(2 + k);
    d.pocLsb = uint32_t(4 + 2 * k);
    d.sliceQp = kQps[k];
    d.numRef[0] = 2;
    d.pattern = k == 0 ? "PPS?PM" : k == 1 ? "M??PP?" : "";
    d.deblockIdc = k == 3 ? 1 : 0;
    b.picture(d);
  }
  return {b.bytes(), b.mbMap()};
}

// IDR then P pictures with the given cabac_init_idc, two references and QPs 10..45.
Built pStream(uint32_t idc, uint32_t seed, const std::vector<int>& qps) {
  StreamBuilder b(mainSps(2), cabacPps(), seed);
  PicDesc d;
  d.idr = true;
  d.sliceQp = 28;
  b.picture(d);
  for (size_t k = 0; k < qps.size(); ++k) {
    d = PicDesc();
    d.sliceType = 0;
    d.frameNum = uint32_t(1 + k);
    d.pocLsb = uint32_t(2 + 2 * k);
    d.cabacInitIdc = idc;
    d.sliceQp = qps[k];
    d.numRef[0] = k == 0 ? 1 : 2;
    if (k == 2)
      d.sliceStarts = {0, 9};
    b.picture(d);
  }
  return {b.bytes(), b.mbMap()};
}

// I P B P B P B: reference P pictures and non-reference B pictures between them (list 0 before,
// list 1 after in output order), cabac_init_idc 1 and 2 in both slice types.
Built bStream() {
  StreamBuilder b(mainSps(2), cabacPps(), 303);
  PicDesc d;
  d.idr = true;
  d.sliceQp = 26;
  b.picture(d);
  const int kPQps[] = {30, 12, 40};
  const int kBQps[] = {34, 20, 45};
  for (int k = 0; k < 3; ++k) {
    d = PicDesc();
    d.sliceType = 0;
    d.frameNum = uint32_t(1 + k);
    d.pocLsb = uint32_t(4 * (k + 1));
    d.cabacInitIdc = k % 2 == 0 ? 1 : 2;
    d.sliceQp = kPQps[k];
    d.numRef[0] = k == 0 ? 1 : 2;
    b.picture(d);
    d = PicDesc();
    d.sliceType = 1;
    d.nalRefIdc = 0;
    d.frameNum = uint32_t(2 + k);
    d.pocLsb = uint32_t(4 * (k + 1) - 2);
    d.cabacInitIdc = k % 2 == 0 ? 2 : 1;
    d.sliceQp = kBQps[k];
    d.numRef[0] = 2;
    d.numRef[1] = k == 0 ? 1 : 2;
    if (k == 1)
      d.sliceStarts = {0, 14};
    b.picture(d);
  }
  return {b.bytes(), b.mbMap()};
}

struct BuiltStream {
  std::string name;
  std::string sliceTypes;
  std::string cabacInitIdc;
  std::string qp;
  int frames;
  std::string description;
  Built built;
};

std::vector<BuiltStream> buildAll() {
  return {
      {"cabac_ipcm_96x64", "IP", "0", "10..45", 6,
       "IDR I slice starting and ending with I_PCM, runs of I_PCM between Intra16x16 and I_NxN with residual; "
       "two-slice I picture whose slices end and start with I_PCM; P pictures with I_PCM, P_Skip, P_L0_16x16",
       pcmStream()},
      {"cabac_idc1_p_96x64", "IP", "1", "10..45", 6,
       "IDR, then P slices with cabac_init_idc 1: P_Skip, P_L0_16x16 with ref_idx 0..1, intra incl. I_PCM, "
       "mb_qp_delta, a two-slice picture",
       pStream(1, 202, {30, 10, 45, 22, 36})},
      {"cabac_idc2_p_96x64", "IP", "2", "10..45", 6, "as cabac_idc1_p_96x64 with cabac_init_idc 2",
       pStream(2, 212, {45, 30, 10, 40, 18})},
      {"cabac_idc12_b_96x64", "IPB", "1,2", "12..45", 7,
       "I P B P B P B, non-reference B: B_Skip, B_Direct_16x16 (spatial), B_L0/L1/Bi_16x16 with ref_idx, "
       "intra incl. I_PCM; P and B slices with cabac_init_idc 1 and 2; a two-slice B picture",
       bStream()},
  };
}

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(BuiltCabacStreams, CommittedStreamsMatchTheBuilder) {
  for (const BuiltStream& s : buildAll()) {
    Bytes committed = readFile(kBuiltDir + s.name + ".264");
    EXPECT_EQ(committed, s.built.bytes) << s.name << ": rebuild with make_built_cabac_vectors.sh";
    Bytes map = readFile(kBuiltDir + s.name + ".mbs");
    EXPECT_EQ(std::string(map.begin(), map.end()), s.built.mbMap) << s.name;
  }
}

TEST(BuiltCabacStreams, DISABLED_WriteBuiltCabacStreams) {
  std::ofstream index(kBuiltDir + "index.tsv");
  index << "# Generated by tests/cabacgen (scripts/make_built_cabac_vectors.sh). Each stream: NAME.264 and\n"
           "# NAME.md5 (index md5 per output frame of ffmpeg, planar 4:2:0). Main profile, CABAC, frames only.\n"
           "name\tprofile\tentropy\tsize\tframes\tslice_types\tcabac_init_idc\tqp\tbytes\tfeatures\n";
  for (const BuiltStream& s : buildAll()) {
    AnnexBStream out;
    out.addRaw(s.built.bytes);
    ASSERT_TRUE(out.writeFile(kBuiltDir + s.name + ".264")) << s.name;
    std::ofstream(kBuiltDir + s.name + ".mbs") << s.built.mbMap;
    index << s.name << "\t77\tCABAC\t" << kWidthMbs * 16 << 'x' << kHeightMbs * 16 << '\t' << s.frames << '\t'
          << s.sliceTypes << '\t' << s.cabacInitIdc << '\t' << s.qp << '\t' << s.built.bytes.size() << '\t'
          << s.description << '\n';
  }
}
