// Scalable streams through the program: small intra pictures whose enhancement layers code every
// macroblock in base mode without residual, so each layer reproduces its base layer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "support/BitWriter.h"
#include "support/MbWriter.h"
#include "support/NalBuilders.h"
#include "UpsampleModel.h"

namespace {

using rvtest::Bytes;

constexpr int W = 3, H = 2;  // macroblocks

struct ProgramRun {
  int status = 0;
  std::string out, err, yuv;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ProgramRun runProgram(const rvtest::AnnexBStream& s, const std::string& name) {
  const std::string base = ::testing::TempDir() + "ravelin_scalable_" + std::to_string(getpid()) + "_" + name;
  EXPECT_TRUE(s.writeFile(base + ".264"));
  const std::string cmd = std::string("\"") + RAVELIN_BINARY + "\" \"" + base + ".264\" \"" + base + ".yuv\" >\"" +
                          base + ".out\" 2>\"" + base + ".err\"";
  ProgramRun r;
  const int st = std::system(cmd.c_str());
  r.status = WIFEXITED(st) ? static_cast<int8_t>(WEXITSTATUS(st)) : -1000;
  r.out = readFile(base + ".out");
  r.err = readFile(base + ".err");
  r.yuv = readFile(base + ".yuv");
  for (const char* ext : {".264", ".yuv", ".out", ".err"}) std::remove((base + ext).c_str());
  return r;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

struct LayerSpec {
  uint32_t d = 1;
  int baseLayer = 0;           // -1: none
  bool constrainedIntra = false;
  uint32_t scale = 1;          // picture size as a multiple of the AVC layer's
  uint32_t wMbs = 0, hMbs = 0; // when set, the picture size, with a crop window over the whole picture
};

// Parameter sets: the AVC layer's with id 0, scalable layer d's with id d.
struct Builder {
  rvtest::SpsParams avcSps;
  rvtest::PpsParams avcPps;
  rvtest::AnnexBStream stream;
  rvtest::AnnexBStream baseOnly;

  Builder() {
    avcSps.profile_idc = 66;
    avcSps.pic_width_in_mbs_minus1 = W - 1;
    avcSps.pic_height_in_map_units_minus1 = H - 1;
    stream.add(rvtest::buildSpsNal(avcSps));
    stream.add(rvtest::buildPpsNal(avcPps));
    baseOnly.add(rvtest::buildSpsNal(avcSps));
    baseOnly.add(rvtest::buildPpsNal(avcPps));
  }
  rvtest::SpsParams sps(const LayerSpec& l) const {
    rvtest::SpsParams s = avcSps;
    s.profile_idc = 83;
    s.seq_parameter_set_id = l.d;
    s.pic_width_in_mbs_minus1 = l.scale * W - 1;
    s.pic_height_in_map_units_minus1 = l.scale * H - 1;
    if (l.wMbs) {
      s.pic_width_in_mbs_minus1 = l.wMbs - 1;
      s.pic_height_in_map_units_minus1 = l.hMbs - 1;
      s.extended_spatial_scalability = 1;
    }
    return s;
  }
  rvtest::PpsParams pps(const LayerSpec& l) const {
    rvtest::PpsParams p = avcPps;
    p.pic_parameter_set_id = l.d;
    p.seq_parameter_set_id = l.d;
    p.constrained_intra_pred_flag = l.constrainedIntra;
    return p;
  }
  void addLayerParams(const LayerSpec& l) {
    stream.add(rvtest::buildSpsNal(sps(l)));
    stream.add(rvtest::buildPpsNal(pps(l)));
  }
  // An IDR picture of intra 16x16 macroblocks with a DC level per macroblock (deblocking off).
  void addBasePicture(uint32_t idrPicId, int seed) {
    rvtest::SliceHeaderParams sh;
    sh.slice_type = 7;
    sh.idr_pic_id = idrPicId;
    sh.disable_deblocking_filter_idc = 1;
    rvtest::BitWriter w;
    rvtest::writeSliceHeader(w, sh, avcSps, avcPps, 5, 3);
    rvtest::MbWriter mw(W, H);
    mw.beginSlice(w, false, 1, 26);
    for (int a = 0; a < W * H; a++) {
      rvtest::MbResidual r;
      r.lumaDc[0] = ((a * 7 + seed * 3) % 11) - 5;
      r.chromaDc[0][0] = (a + seed) % 5 - 2;
      mw.intra16x16(2, 0, 0, 1, 0, r);
    }
    mw.endSlice();
    w.trailingBits();
    rvtest::NalHeader h;
    h.nal_unit_type = 5;
    const Bytes nal = rvtest::makeNalUnit(h, w.bytes());
    stream.add(nal);
    baseOnly.add(nal);
  }
  // The layer's slice of the same picture: every macroblock base mode, coded block pattern 0.
  void addLayerSlice(const LayerSpec& l, uint32_t nalType, uint32_t idrPicId, uint32_t firstMb = 0) {
    rvtest::SliceHeaderParams sh;
    sh.slice_type = 2;
    sh.first_mb_in_slice = firstMb;
    sh.pic_parameter_set_id = l.d;
    sh.idr_pic_id = idrPicId;
    sh.disable_deblocking_filter_idc = 1;
    sh.base_id_plus1 = l.baseLayer < 0 ? 0 : (static_cast<uint32_t>(l.baseLayer) << 2) + 1;
    const rvtest::SpsParams s = sps(l);
    const rvtest::PpsParams p = pps(l);
    rvtest::BitWriter w;
    rvtest::writeSliceHeader(w, sh, s, p, nalType, 3);
    const uint32_t mbs = l.wMbs ? l.wMbs * l.hMbs : l.scale * l.scale * W * H;
    for (uint32_t a = firstMb; a < mbs; a++) w.ue(3);  // intra column: coded_block_pattern 0
    w.trailingBits();
    rvtest::NalHeader h;
    h.nal_unit_type = nalType;
    h.dependency_id = l.d;
    stream.add(rvtest::makeNalUnit(h, w.bytes()));
  }
};

constexpr size_t kFrameBytes = 16 * W * 16 * H * 3 / 2;

TEST(ScalableProgram, LayersReproduceTheirBaseAndOnlyTheTopLayerIsWritten) {
  // Layer 2 predicts from layer 1, or from layer 0 directly; both give the base pictures.
  for (int base2 : {1, 0}) {
    Builder b;
    const LayerSpec l1{1, 0, false}, l2{2, base2, false};
    b.addLayerParams(l1);
    b.addLayerParams(l2);
    for (uint32_t i = 0; i < 3; i++) {
      b.addBasePicture(i & 1, static_cast<int>(i));
      b.addLayerSlice(l1, 21, i & 1);
      b.addLayerSlice(l2, 21, i & 1);
    }
    const ProgramRun r = runProgram(b.stream, "three_layers");
    const ProgramRun ref = runProgram(b.baseOnly, "three_layers_base");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(ref.status, 0) << ref.err;
    ASSERT_EQ(ref.yuv.size(), 3 * kFrameBytes);
    EXPECT_EQ(r.yuv, ref.yuv) << "layer 2 over layer " << base2;
    EXPECT_EQ(count(r.out, "  Frame "), 6);
    EXPECT_EQ(count(r.out, "( LId 2,"), 3);
    EXPECT_NE(r.out.find("\n 3 frames decoded\n"), std::string::npos);
  }
}

TEST(ScalableProgram, SlicesBeforeTheLayersFirstIdrAreSkipped) {
  Builder b;
  const LayerSpec l1{1, 0, false};
  b.addLayerParams(l1);
  // The layer's first picture is not an IDR picture: nothing of it is decoded or written.
  b.addBasePicture(0, 0);
  b.addLayerSlice(l1, 20, 0);
  b.addBasePicture(1, 1);
  b.addLayerSlice(l1, 21, 1);
  const ProgramRun r = runProgram(b.stream, "before_idr");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.yuv.size(), kFrameBytes);
  EXPECT_EQ(count(r.out, "  Frame "), 1);
}

// The top layer always reconstructs; a layer below with constrained intra prediction does not.
TEST(ScalableProgram, ReconstructLineOnlyWhereThePictureIsReconstructed) {
  Builder b;
  const LayerSpec l1{1, 0, true}, l2{2, 1, true};
  b.addLayerParams(l1);
  b.addLayerParams(l2);
  b.addBasePicture(0, 0);
  b.addLayerSlice(l1, 21, 0);
  b.addLayerSlice(l2, 21, 0);
  const ProgramRun r = runProgram(b.stream, "reconstruct_line");
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t layer1 = r.out.find("( LId 1,"), layer2 = r.out.find("( LId 2,");
  ASSERT_NE(layer1, std::string::npos);
  ASSERT_NE(layer2, std::string::npos);
  EXPECT_EQ(count(r.out, "\t==> reconstruct\n"), 1);
  EXPECT_GT(r.out.find("\t==> reconstruct\n"), layer2);
}

TEST(ScalableProgram, RefusedStreamsEndWithDecodingFailure) {
  struct Case {
    const char* name;
    LayerSpec layer;
    bool secondSlice;
    const char* message;
  } cases[] = {
      {"base_not_below", {1, 1, false}, false,
       "Ravelin: error: layer 1 names layer 1, which is not below it, as its base (NAL unit 6 at byte "},
      {"second_slice", {1, 0, false}, true,
       "Ravelin: error: more than one slice per picture in layer 1 is not supported (NAL unit 7 at byte "},
  };
  for (const Case& c : cases) {
    Builder b;
    b.addLayerParams(c.layer);
    b.addBasePicture(0, 0);
    b.addLayerSlice(c.layer, 21, 0);
    if (c.secondSlice) b.addLayerSlice(c.layer, 21, 0, 3);
    const ProgramRun r = runProgram(b.stream, c.name);
    EXPECT_EQ(r.status, -5) << c.name;
    if (c.message) { EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << r.err; }
    // Only whole pictures are written.
    EXPECT_EQ(r.yuv.size() % kFrameBytes, 0u) << c.name;
  }
}

// A layer of twice the size over intra pictures: every macroblock is intra base in base mode, so
// the layer's pictures are the base pictures up-sampled by the 6-tap filter (modelled here from
// the formula), clipped; base and layer without deblocking.
TEST(ScalableProgram, DyadicIntraBaseLayerIsTheUpsampledBase) {
  Builder b;
  const LayerSpec l1{1, 0, false, 2};
  b.addLayerParams(l1);
  for (uint32_t i = 0; i < 2; i++) {
    b.addBasePicture(i & 1, static_cast<int>(i) + 3);
    b.addLayerSlice(l1, 21, i & 1);
  }
  const ProgramRun r = runProgram(b.stream, "dyadic_intra");
  const ProgramRun ref = runProgram(b.baseOnly, "dyadic_intra_base");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(ref.status, 0) << ref.err;
  const int bw = 16 * W, bh = 16 * H;
  const size_t baseFrame = size_t(bw) * bh * 3 / 2, frame = 4 * baseFrame;
  ASSERT_EQ(ref.yuv.size(), 2 * baseFrame);
  ASSERT_EQ(r.yuv.size(), 2 * frame);
  for (size_t f = 0; f < 2; f++) {
    size_t inOff = f * baseFrame, outOff = f * frame;
    for (int plane = 0; plane < 3; plane++) {
      const int w = plane ? bw / 2 : bw, h = plane ? bh / 2 : bh;
      model::Plane in(w, h);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) in.at(x, y) = static_cast<uint8_t>(ref.yuv[inOff + size_t(y) * w + x]);
      const model::Plane up = model::dyadicTexture(in);
      int bad = 0;
      for (int y = 0; y < 2 * h; y++)
        for (int x = 0; x < 2 * w; x++) {
          const int want = static_cast<int>(std::clamp<int64_t>(up.at(x, y), 0, 255));
          const int got = static_cast<uint8_t>(r.yuv[outOff + size_t(y) * 2 * w + x]);
          if (want != got && bad++ < 3) ADD_FAILURE() << "frame " << f << " plane " << plane << " (" << x << ", " << y << "): " << got << " want " << want;
        }
      EXPECT_EQ(bad, 0);
      inOff += size_t(w) * h;
      outOff += size_t(4) * w * h;
    }
  }
}

// A layer of 4x3 macroblocks over the 3x2 base, the crop window covering the whole picture
// (ratios 4:3 and 3:2): the eighth-phase texture up-sampling, modelled here from its formula.
TEST(ScalableProgram, ExtendedSpatialIntraBaseLayerIsTheUpsampledBase) {
  Builder b;
  LayerSpec l1{1, 0, false, 1};
  l1.wMbs = 4;
  l1.hMbs = 3;
  b.addLayerParams(l1);
  b.addBasePicture(0, 5);
  b.addLayerSlice(l1, 21, 0);
  const ProgramRun r = runProgram(b.stream, "ess_intra");
  const ProgramRun ref = runProgram(b.baseOnly, "ess_intra_base");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(ref.status, 0) << ref.err;
  EXPECT_NE(r.out.find("Extended Spatial Scalability - crop win: origin=(  0,  0) - size=( 64, 48)"), std::string::npos)
      << r.out;
  const int bw = 16 * W, bh = 16 * H, ew = 64, eh = 48;
  ASSERT_EQ(ref.yuv.size(), size_t(bw) * bh * 3 / 2);
  ASSERT_EQ(r.yuv.size(), size_t(ew) * eh * 3 / 2);
  size_t inOff = 0, outOff = 0;
  for (int plane = 0; plane < 3; plane++) {
    const int sh = plane ? 1 : 0, w = bw >> sh, h = bh >> sh, ow = ew >> sh, oh = eh >> sh;
    model::Plane in(w, h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) in.at(x, y) = static_cast<uint8_t>(ref.yuv[inOff + size_t(y) * w + x]);
    const model::Plane up = model::eighth(in, ow, oh);
    int bad = 0;
    for (int y = 0; y < oh; y++)
      for (int x = 0; x < ow; x++) {
        const int want = static_cast<int>(std::clamp<int64_t>(up.at(x, y), 0, 255));
        const int got = static_cast<uint8_t>(r.yuv[outOff + size_t(y) * ow + x]);
        if (want != got && bad++ < 3) ADD_FAILURE() << "plane " << plane << " (" << x << ", " << y << "): " << got << " want " << want;
      }
    EXPECT_EQ(bad, 0);
    inOff += size_t(w) * h;
    outOff += size_t(ow) * oh;
  }
}

// Damaged scalable streams end with success or decoding failure, never a crash, and only whole
// pictures are written (the sanitizer build runs this too).
TEST(ScalableProgram, TruncatedAndFlippedStreamsFailCleanly) {
  const std::string dir = std::string(RAVELIN_TEST_DATA) + "/scalable/";
  for (const char* name : {"motion_pred_cabac_176x144", "adaptive_mixed_cavlc_176x144"}) {
    const std::string text = readFile(dir + name + ".264");
    ASSERT_GT(text.size(), 1000u) << name;
    const Bytes original(text.begin(), text.end());
    const size_t frame = 176 * 144 * 3 / 2;
    for (int k = 1; k <= 12; k++) {
      Bytes damaged = original;
      const size_t at = original.size() * static_cast<size_t>(k) / 13;
      if (k % 2)
        damaged.resize(at);
      else
        for (size_t i = at; i < at + 3 && i < damaged.size(); i++) damaged[i] ^= static_cast<uint8_t>(0x5A + k);
      rvtest::AnnexBStream s;
      s.addRaw(damaged);
      const ProgramRun r = runProgram(s, "damaged");
      EXPECT_TRUE(r.status == 0 || r.status == -5) << name << " " << k << ": " << r.status << r.err;
      EXPECT_EQ(r.yuv.size() % frame, 0u) << name << " " << k;
    }
  }
}

}  // namespace
