// ravelin-extract on scalable streams built from a committed AVC stream: an enhancement layer of
// NAL unit type 20 (dependency_id 1) with two refinement levels is interleaved with the AVC
// pictures, and the expected sub-streams are computed here from the units the test put in.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "TempFiles.h"
#include "support/BitWriter.h"
#include "support/Md5.h"
#include "support/NalBuilders.h"

using namespace rvtest;

namespace h264 {
namespace {

const std::string kVectors = std::string(RAVELIN_TEST_DATA) + "/vectors/";
// One slice per picture, non-reference B pictures: temporal levels 0 and 1 in the base layer.
const std::string kBase = "main_cavlc_b_nopyramid_176x144";

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One NAL unit of the built stream with the bytes in front of it back to the previous unit.
struct Unit {
  Bytes bytes;  // start code, unit, and the zero byte of a following four-byte start code
  uint32_t type = 0;
  uint32_t d = 0, t = 0, q = 0;
  bool slice = false;
  bool scalableOnly = false;  // scalable SPS, its PPS, scalability SEI
};

// Splits a byte stream at its start codes (00 00 01); the pieces concatenate to the stream.
std::vector<Unit> splitRegions(const Bytes& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 2 < s.size(); i++)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)
      starts.push_back(i);
  std::vector<Unit> units;
  for (size_t k = 0; k < starts.size(); k++) {
    Unit u;
    const size_t from = k == 0 ? 0 : starts[k];
    const size_t to = k + 1 < starts.size() ? starts[k + 1] : s.size();
    u.bytes.assign(s.begin() + long(from), s.begin() + long(to));
    const uint8_t header = s[starts[k] + 3];
    u.type = header & 0x1F;
    u.slice = u.type == 1 || u.type == 5;
    u.t = (header >> 5) == 0 ? 1 : 0;  // AVC: non-reference pictures are temporal level 1
    units.push_back(u);
  }
  return units;
}

Unit region(const Bytes& nal, uint32_t type, uint32_t d, uint32_t t, uint32_t q, bool slice, bool scalableOnly) {
  Unit u;
  u.bytes.assign(3 + nal.size(), 0);
  u.bytes[2] = 1;
  std::copy(nal.begin(), nal.end(), u.bytes.begin() + 3);
  u.type = type;
  u.d = d;
  u.t = t;
  u.q = q;
  u.slice = slice;
  u.scalableOnly = scalableOnly;
  return u;
}

// With priority ids, the layer's NAL units carry one extension byte and the SPS maps
// simple_priority_id t * 3 + q to (temporal level t, layer 1, quality level q).
SpsParams layerSps(bool priorityIds) {
  SpsParams s;
  s.profile_idc = 83;
  if (priorityIds) {
    s.nal_unit_extension_flag = false;
    for (uint32_t t = 0; t < 2; t++)
      for (uint32_t q = 0; q < 3; q++)
        s.priorityEntries.push_back({t * 3 + q, t, 1, q});
  }
  s.seq_parameter_set_id = 1;
  s.pic_width_in_mbs_minus1 = 21;
  s.pic_height_in_map_units_minus1 = 17;
  s.log2_max_pic_order_cnt_lsb_minus4 = 4;
  return s;
}

PpsParams layerPps() {
  PpsParams p;
  p.pic_parameter_set_id = 1;
  p.seq_parameter_set_id = 1;
  return p;
}

// A slice of layer 1 (header only: the extractor reads no macroblocks), or a refinement slice of
// quality level q > 0 of the same picture.
Unit layerSlice(int picture, uint32_t t, uint32_t q, bool priorityIds) {
  const SpsParams sps = layerSps(priorityIds);
  const PpsParams pps = layerPps();
  SliceHeaderParams sh;
  sh.slice_type = q == 0 ? 2 : 3;
  sh.pic_parameter_set_id = 1;
  sh.frame_num = uint32_t(picture) & 15;
  sh.pic_order_cnt_lsb = uint32_t(2 * picture) & 255;
  sh.base_id_plus1 = 1;  // layer 0, quality level 0
  sh.num_mbs_in_slice = 22 * 18;
  const uint32_t refIdc = t == 0 ? 2 : 0;
  BitWriter w;
  writeSliceHeader(w, sh, sps, pps, 20, refIdc);
  w.trailingBits();
  NalHeader nh;
  nh.nal_ref_idc = refIdc;
  nh.nal_unit_type = 20;
  nh.temporal_level = t;
  nh.dependency_id = 1;
  nh.quality_level = q;
  nh.extension_flag = !priorityIds;
  nh.simple_priority_id = t * 3 + q;
  return region(makeNalUnit(nh, w.bytes()), 20, 1, t, q, true, false);
}

Unit scalabilitySei() {
  std::vector<ScalableSeiLayer> layers(2);
  layers[0].layer_id = 0;
  layers[0].decoding_dependency_info_present_flag = true;
  layers[0].temporal_level = 1;
  layers[0].frm_size_info_present_flag = true;
  layers[0].frm_width_in_mbs_minus1 = 10;
  layers[0].frm_height_in_mbs_minus1 = 8;
  layers[1].layer_id = 1;
  layers[1].decoding_dependency_info_present_flag = true;
  layers[1].temporal_level = 1;
  layers[1].dependency_level = 1;
  layers[1].quality_level = 2;
  layers[1].frm_size_info_present_flag = true;
  layers[1].frm_width_in_mbs_minus1 = 21;
  layers[1].frm_height_in_mbs_minus1 = 17;
  layers[1].bitrate_info_present_flag = true;
  layers[1].avg_bitrate = 500;
  layers[1].max_bitrate = 800;
  NalHeader nh;
  nh.nal_ref_idc = 0;
  nh.nal_unit_type = 6;
  return region(makeNalUnit(nh, buildSeiRbsp({buildScalableSei(layers)})), 6, 0, 0, 0, false, true);
}

// The base stream with, after its parameter sets, the scalable SPS, its PPS and the scalability
// SEI, and after every AVC picture a layer-1 picture of the same temporal level with its two
// refinement slices.
std::vector<Unit> scalableStream(const Bytes& base, bool priorityIds = false) {
  std::vector<Unit> out;
  int picture = 0;
  for (const Unit& u : splitRegions(base)) {
    out.push_back(u);
    if (u.type == 8 && picture == 0) {
      out.push_back(region(buildSpsNal(layerSps(priorityIds)), 7, 0, 0, 0, false, true));
      out.push_back(region(buildPpsNal(layerPps()), 8, 0, 0, 0, false, true));
      out.push_back(scalabilitySei());
    }
    if (u.slice) {
      for (uint32_t q = 0; q <= 2; q++)
        out.push_back(layerSlice(picture, u.t, q, priorityIds));
      picture++;
    }
  }
  return out;
}

Bytes join(const std::vector<Unit>& units) {
  Bytes b;
  for (const Unit& u : units)
    b.insert(b.end(), u.bytes.begin(), u.bytes.end());
  return b;
}

// The sub-stream of operation point (D, T, Q) by the rules of the tool: the slices of layer D up
// to T and Q, those of layer 0 (the base of layer 1, used at quality level 0) up to T; parameter
// sets and SEI, without the scalable ones when no scalable slice is kept.
std::vector<Unit> expected(const std::vector<Unit>& units, uint32_t D, uint32_t T, uint32_t Q) {
  std::vector<Unit> kept;
  bool scalable = false;
  for (const Unit& u : units)
    if (u.slice && u.t <= T && (u.d == D ? u.q <= Q : u.d < D && u.q == 0))
      scalable = scalable || u.type == 20;
  for (const Unit& u : units) {
    const bool keep = u.slice ? u.t <= T && (u.d == D ? u.q <= Q : u.d < D && u.q == 0) : scalable || !u.scalableOnly;
    if (keep)
      kept.push_back(u);
  }
  return kept;
}

class Extract : public TempFiles {
 protected:
  int runTool(const std::string& binary, const std::string& args) {
    const std::string cmd = "'" + binary + "' " + args + " >'" + path("stdout") + "' 2>'" + path("stderr") + "'";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status));
    return static_cast<signed char>(WEXITSTATUS(status));
  }
  int extract(const std::string& args) { return runTool(RAVELIN_EXTRACT_BINARY, args); }
  int decode(const std::string& in, const std::string& yuv, const std::string& extra = "") {
    return runTool(RAVELIN_BINARY, "'" + in + "' '" + yuv + "' " + extra);
  }
  std::string text(const char* name) {
    const Bytes b = readAll(path(name));
    return std::string(b.begin(), b.end());
  }
  std::string q(const std::string& p) const { return "'" + p + "'"; }

  void SetUp() override {
    TempFiles::SetUp();
    m_base = readFile(kVectors + kBase + ".264");
    ASSERT_FALSE(m_base.empty());
    m_units = scalableStream(m_base);
    m_input = write("scalable.264", join(m_units));
  }
  Bytes m_base;
  std::vector<Unit> m_units;
  std::string m_input;
};

TEST_F(Extract, EveryOperationPointIsCutByteExact) {
  struct Point {
    int d, t, q;
  };
  const Point points[] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 0, 1}, {1, 0, 2}, {1, 1, 0}, {1, 1, 1}, {1, 1, 2}};
  for (bool priorityIds : {false, true}) {
    // Layer values from the extension bytes, or from the SPS's priority-id mapping.
    const std::vector<Unit> units = priorityIds ? scalableStream(m_base, true) : m_units;
    const std::string input = write("in.264", join(units));
    for (const Point& p : points) {
      const std::string name = std::to_string(p.d) + "_" + std::to_string(p.t) + "_" + std::to_string(p.q) +
                               (priorityIds ? " priority ids" : "");
      EXPECT_EQ(0, extract(q(input) + " " + q(path("out.264")) + " --layer " + std::to_string(p.d) + " --temporal " +
                           std::to_string(p.t) + " --quality " + std::to_string(p.q)))
          << name << text("stderr");
      const Bytes want = join(expected(units, uint32_t(p.d), uint32_t(p.t), uint32_t(p.q)));
      EXPECT_TRUE(readAll(path("out.264")) == want) << name;
    }
  }
  // The defaults are the top of each axis: everything.
  EXPECT_EQ(0, extract(q(m_input) + " " + q(path("out.264"))));
  EXPECT_TRUE(readAll(path("out.264")) == join(m_units));
}

TEST_F(Extract, BaseLayerIsThePlainStreamAndDecodesToTheIndependentDecodersPictures) {
  EXPECT_EQ(0, extract(q(m_input) + " " + q(path("base.264")) + " --layer 0"));
  EXPECT_NE(std::string::npos, text("stdout").find("plain H.264"));
  // The scalable SPS, PPS and SEI and all layer-1 slices are gone: the original AVC stream.
  const Bytes base = readAll(path("base.264"));
  ASSERT_TRUE(base == m_base);
  // Its pictures, decoded by Ravelin, are those the committed MD5s of ffmpeg's decode give.
  ASSERT_EQ(0, decode(path("base.264"), path("base.yuv")));
  const Bytes yuv = readAll(path("base.yuv"));
  std::ifstream md5s(kVectors + kBase + ".md5");
  std::vector<std::string> want;
  for (std::string index, md5; md5s >> index >> md5;)
    want.push_back(md5);
  const size_t frame = 176 * 144 * 3 / 2;
  ASSERT_EQ(want.size() * frame, yuv.size());
  for (size_t i = 0; i < want.size(); i++)
    EXPECT_EQ(want[i], md5Hex(yuv.data() + i * frame, frame)) << "frame " << i;
}

// The listing, with every number computed from the units the test built.
TEST_F(Extract, ListNamesLayersOperationPointsAndScalabilityInformation) {
  ASSERT_EQ(0, extract("--list " + q(m_input)));
  size_t frames[2][2] = {};
  size_t sliceBytes[2] = {};
  for (const Unit& u : m_units) {
    if (!u.slice)
      continue;
    sliceBytes[u.d] += u.bytes.size() - 3;  // without the three-byte start code
    if (u.q == 0)
      frames[u.d][u.t]++;
  }
  auto point = [&](uint32_t d, uint32_t t, uint32_t qual) {
    const std::string size = d == 0 ? "176x144" : "352x288";
    return "  --layer " + std::to_string(d) + " --temporal " + std::to_string(t) + " --quality " + std::to_string(qual) +
           ": " + size + ", " + std::to_string(frames[d][0] + (t == 1 ? frames[d][1] : 0)) + " frames, " +
           std::to_string(join(expected(m_units, d, t, qual)).size()) + " bytes\n";
  };
  std::string want = "layer 0: AVC, 176x144, temporal levels 0 1, quality levels 0, " +
                     std::to_string(frames[0][0] + frames[0][1]) + " frames, " + std::to_string(sliceBytes[0]) +
                     " bytes of slices\n" +
                     "layer 1: scalable, base layer 0 quality 0, 352x288, temporal levels 0 1, quality levels 0 1 2, " +
                     std::to_string(frames[1][0] + frames[1][1]) + " frames, " + std::to_string(sliceBytes[1]) +
                     " bytes of slices\n" +
                     "operation points (frames of the top layer, bytes of the extracted stream):\n";
  want += point(0, 0, 0) + point(0, 1, 0);
  for (uint32_t t = 0; t < 2; t++)
    for (uint32_t qual = 0; qual < 3; qual++)
      want += point(1, t, qual);
  want += "scalability information (SEI): 2 layers\n"
          "  layer_id 0: dependency_id 0, temporal_level 1, quality_level 0, 176x144\n"
          "  layer_id 1: dependency_id 1, temporal_level 1, quality_level 2, 352x288, avg_bitrate 500, max_bitrate 800\n";
  EXPECT_EQ(want, text("stdout"));
  EXPECT_EQ(9u, frames[0][0] + frames[0][1]);

  // A plain H.264 stream lists its one layer.
  ASSERT_EQ(0, extract("--list " + q(kVectors + kBase + ".264")));
  const std::string plain = text("stdout");
  EXPECT_EQ(0u, plain.find("layer 0: AVC, 176x144, temporal levels 0 1, quality levels 0, 9 frames, "));
  EXPECT_EQ(std::string::npos, plain.find("layer 1"));
  EXPECT_EQ(std::string::npos, plain.find("scalability information"));
  EXPECT_NE(std::string::npos, plain.find(point(0, 1, 0).substr(0, 40)));
}

TEST_F(Extract, ErrorsAndExitCodes) {
  struct Case {
    const char* name;
    std::string args;
    int code;
    std::string err;  // start of standard error
  };
  const std::string out = q(path("out.264"));
  const Case cases[] = {
      {"missing input", q(path("missing.264")) + " " + out, 1,
       "ravelin-extract: error: cannot open the input file " + path("missing.264") + "\n"},
      {"missing input, list", "--list " + q(path("missing.264")), 1, "ravelin-extract: error: cannot open the input file"},
      {"no such layer", q(m_input) + " " + out + " --layer 2", 1,
       "ravelin-extract: error: the stream has no operation point --layer 2; it has:\n  --layer 0 --temporal 0 --quality 0: "},
      {"no such quality level", q(m_input) + " " + out + " --layer 0 --quality 1", 1,
       "ravelin-extract: error: the stream has no operation point --layer 0 --quality 1; it has:\n"},
      {"unwritable output", q(m_input) + " " + q(path("no/dir/out.264")), 1,
       "ravelin-extract: error: cannot create the output file " + path("no/dir/out.264") + "\n"},
      {"layer out of range", q(m_input) + " " + out + " --layer 8", 2, "ravelin-extract: error: not a level from 0 to 7: 8\nusage: "},
      {"quality out of range", q(m_input) + " " + out + " --quality 4", 2, "ravelin-extract: error: not a level from 0 to 3: 4\n"},
      {"not a number", q(m_input) + " " + out + " --temporal x1", 2, "ravelin-extract: error: not a level from 0 to 7: x1\n"},
      {"number missing", q(m_input) + " " + out + " --layer", 2, "ravelin-extract: error: a number must follow --layer\n"},
      {"unknown option", q(m_input) + " " + out + " --fast", 2, "ravelin-extract: error: unknown option --fast\n"},
      {"no output", q(m_input), 2, "ravelin-extract: error: an input and an output file are needed\n"},
      {"list with output", "--list " + q(m_input) + " " + out, 2, "ravelin-extract: error: --list takes one input file"},
      {"help", "--help", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.code, extract(c.args)) << c.name;
    EXPECT_EQ(0u, text("stderr").find(c.err)) << c.name << ": " << text("stderr");
    if (c.code == 0) {
      EXPECT_EQ(0u, text("stdout").find("usage: ravelin-extract --list IN\n")) << c.name;
    }
  }
}

std::vector<int> slicePocs(const std::string& log) {
  std::vector<int> pocs;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("Slice POC");
    if (at != std::string::npos)
      pocs.push_back(std::stoi(line.substr(at + 9)));
  }
  return pocs;
}

TEST_F(Extract, TemporalLevelZeroHalvesTheFramesAndPacingRepeatsThem) {
  ASSERT_EQ(0, decode(kVectors + kBase + ".264", path("full.yuv")));
  std::vector<int> all = slicePocs(text("stdout"));
  std::sort(all.begin(), all.end());
  ASSERT_EQ(0, extract(q(m_input) + " " + q(path("t0.264")) + " --layer 0 --temporal 0"));
  // Full rate has a POC step of 2; level 0 keeps the reference pictures.
  const int step = 2;
  ASSERT_EQ(0, decode(path("t0.264"), path("t0.yuv"), std::to_string(step)));
  std::vector<int> kept = slicePocs(text("stdout"));
  std::sort(kept.begin(), kept.end());
  size_t references = 0;
  for (const Unit& u : m_units)
    references += u.slice && u.d == 0 && u.t == 0 ? 1 : 0;
  ASSERT_EQ(9u, all.size());
  EXPECT_EQ(references, kept.size());
  EXPECT_LT(kept.size(), all.size() / 2 + 1);  // about half the pictures
  size_t repeats = 0;
  for (size_t i = 1; i < kept.size(); i++)
    repeats += size_t((kept[i] - kept[i - 1] + step - 1) / step - 1);  // ceil((P - L) / D) - 1
  const std::string log = text("stdout");
  size_t printed = 0;
  for (size_t at = log.find("REPEAT FRAME\n"); at != std::string::npos; at = log.find("REPEAT FRAME\n", at + 1))
    printed++;
  EXPECT_EQ(repeats, printed);
  EXPECT_NE(std::string::npos, log.find("\n " + std::to_string(kept.size() + repeats) + " frames decoded\n"));

  // Every full-rate position shows the last kept picture at or before it.
  const size_t frame = 176 * 144 * 3 / 2;
  const Bytes full = readAll(path("full.yuv"));
  const Bytes paced = readAll(path("t0.yuv"));
  ASSERT_EQ(kept.size() + repeats, paced.size() / frame);
  size_t k = 0;
  for (size_t i = 0; i < paced.size() / frame; i++) {
    const int poc = kept[0] + step * int(i);
    while (k + 1 < kept.size() && kept[k + 1] <= poc)
      k++;
    const size_t source = size_t(std::find(all.begin(), all.end(), kept[k]) - all.begin());
    EXPECT_TRUE(std::equal(paced.begin() + long(i * frame), paced.begin() + long((i + 1) * frame),
                           full.begin() + long(source * frame)))
        << "frame " << i;
  }
}

// Sub-streams the committed MD5s do not cover, against the independent decoder when installed.
TEST_F(Extract, SubStreamsDecodeAsTheIndependentDecoderDecodesThem) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg is not installed";
  const char* vectors[] = {"main_cavlc_b_nopyramid_176x144", "main_cabac_b_pyramid_176x144", "high_cabac_8x8dct_176x144"};
  for (const char* v : vectors) {
    const std::string in = write("in.264", join(scalableStream(readFile(kVectors + v + ".264"))));
    ASSERT_EQ(0, extract(q(in) + " " + q(path("t0.264")) + " --layer 0 --temporal 0")) << v;
    ASSERT_EQ(0, decode(path("t0.264"), path("ravelin.yuv"))) << v;
    const std::string cmd = "ffmpeg -loglevel error -y -threads 1 -strict 1 -i " + q(path("t0.264")) +
                            " -f rawvideo -pix_fmt yuv420p -fps_mode passthrough " + q(path("ffmpeg.yuv"));
    ASSERT_EQ(0, std::system(cmd.c_str())) << v;
    const Bytes ours = readAll(path("ravelin.yuv"));
    EXPECT_FALSE(ours.empty()) << v;
    EXPECT_TRUE(ours == readAll(path("ffmpeg.yuv"))) << v;
  }
}

std::vector<std::string> md5sOf(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream ss(line);
    std::string index, md5;
    ss >> index >> md5;
    out.push_back(md5);
  }
  return out;
}

// Every layer of the committed three-layer streams: each layer codes its base in base mode and so
// reproduces it, so the extraction of any layer decodes to the base layer's pictures, whose MD5s
// come from ffmpeg's decoding of the base; layer 0 alone is plain H.264 for ffmpeg as well.
TEST_F(Extract, EveryLayerOfTheScalableStreamsDecodesToItsPictures) {
  const std::string dir = std::string(RAVELIN_TEST_DATA) + "/scalable/";
  for (const char* name : {"three_layers_cavlc_176x144", "three_layers_cabac_176x144",
                           "three_layers_l2_on_l0_cavlc_176x144"}) {
    const std::vector<std::string> want = md5sOf(dir + name + ".md5");
    ASSERT_FALSE(want.empty()) << name;
    for (int layer = 0; layer <= 2; layer++) {
      const std::string tag = std::string(name) + " layer " + std::to_string(layer);
      ASSERT_EQ(0, extract(q(dir + name + ".264") + " " + q(path("layer.264")) + " --layer " + std::to_string(layer)))
          << tag << text("stderr");
      if (layer == 0) {
        EXPECT_NE(std::string::npos, text("stdout").find("plain H.264")) << tag;
      }
      ASSERT_EQ(0, decode(path("layer.264"), path("layer.yuv"))) << tag << text("stderr");
      const Bytes yuv = readAll(path("layer.yuv"));
      const size_t frame = 176 * 144 * 3 / 2;
      ASSERT_EQ(want.size() * frame, yuv.size()) << tag;
      for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(want[i], md5Hex(yuv.data() + i * frame, frame)) << tag;
    }
  }
}

// The committed refinement streams: --quality Q drops exactly the refinement slices above Q
// (the regions of those units, start codes included), and the extraction decodes to the pictures
// of the stream without them: at level 0 the base layer's (ffmpeg's decoding, the layer being in
// base mode without residual), for the intra streams at levels 0 and 1 the generator's model.
TEST_F(Extract, QualityLevelsOfTheRefinementStreamsAreCutByteExactAndDecode) {
  const std::string dir = std::string(RAVELIN_TEST_DATA) + "/scalable/";
  struct Case {
    const char* name;
    const char* level0;  // MD5s of the decoding at level 0
    const char* level1;  // at level 1; null: the frame count only
  };
  const Case cases[] = {
      {"refine_intra_cavlc_176x144", "refine_intra_cavlc_176x144.quality0", "refine_intra_cavlc_176x144.quality1"},
      {"refine_intra_cabac_176x144", "refine_intra_cabac_176x144.quality0", "refine_intra_cabac_176x144.quality1"},
      {"refine_ipb_cavlc_176x144", "passthrough_cavlc_176x144", nullptr},
      {"refine_ipb_cabac_176x144", "passthrough_cabac_176x144", nullptr},
  };
  const size_t frame = 176 * 144 * 3 / 2;
  for (const Case& c : cases) {
    const Bytes in = readFile(dir + c.name + ".264");
    ASSERT_FALSE(in.empty()) << c.name;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < in.size(); i++)
      if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1) starts.push_back(i);
    const std::vector<std::string> full = md5sOf(dir + c.name + ".md5");
    ASSERT_FALSE(full.empty()) << c.name;
    for (uint32_t level = 0; level < 2; level++) {
      const std::string tag = std::string(c.name) + " --quality " + std::to_string(level);
      Bytes want;
      size_t dropped = 0;
      for (size_t k = 0; k < starts.size(); k++) {
        const size_t from = k == 0 ? 0 : starts[k], to = k + 1 < starts.size() ? starts[k + 1] : in.size();
        const size_t at = starts[k] + 3;
        const uint32_t type = in[at] & 0x1F;
        const bool refinement = (type == 20 || type == 21) && at + 2 < in.size() && (in[at + 2] & 3) > level;
        if (refinement) {
          dropped++;
          continue;
        }
        want.insert(want.end(), in.begin() + long(from), in.begin() + long(to));
      }
      ASSERT_GT(dropped, 0u) << tag;
      ASSERT_EQ(0, extract(q(dir + c.name + ".264") + " " + q(path("q.264")) + " --quality " + std::to_string(level)))
          << tag << text("stderr");
      EXPECT_TRUE(readAll(path("q.264")) == want) << tag;
      ASSERT_EQ(0, decode(path("q.264"), path("q.yuv"))) << tag << text("stderr");
      const Bytes yuv = readAll(path("q.yuv"));
      ASSERT_EQ(full.size() * frame, yuv.size()) << tag;
      const char* md5s = level == 0 ? c.level0 : c.level1;
      if (!md5s) continue;
      const std::vector<std::string> expect = md5sOf(dir + md5s + ".md5");
      ASSERT_EQ(expect.size(), full.size()) << tag;
      for (size_t i = 0; i < expect.size(); i++) EXPECT_EQ(expect[i], md5Hex(yuv.data() + i * frame, frame)) << tag << " frame " << i;
    }
  }
}

}  // namespace
}  // namespace h264
