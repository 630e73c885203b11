// Through the program: a one-macroblock AVC Intra 16x16 picture and a refinement slice of
// dependency_id 0 written by the test-side refinement writer. The expected pictures are the DC
// prediction 128 plus the residual of the base (or refined) coefficients, computed in the test.
#include <sys/wait.h>

#include <cmath>

#include "RefinementFixture.h"
#include "app/TempFiles.h"
#include "support/MbWriter.h"
#include "support/NalBuilders.h"

namespace h264 {
namespace refinetest {
namespace {

using rvtest::BitWriter;
using rvtest::Bytes;

constexpr int kQp = 28;

// Holds one set of levels in mb that feeds both the bitstream writers and expectedPicture, so the
// program's output is compared with arithmetic on the same numbers. SetUp leaves the base stream
// and the refinement unit apart, and each test joins them whole, cut or not at all through
// streamWith.
class RefinementProgram : public TempFiles {
 protected:
  int run(const std::string& stream) {
    // Paths are wrapped in single quotes for the shell, so they must not contain one themselves.
    const std::string cmd = std::string("'") + RAVELIN_BINARY + "' '" + write("in.264", bytesOf(stream)) + "' '" +
                            path("out.yuv") + "' >'" + path("stdout") + "' 2>'" + path("stderr") + "'";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status));
    // The exit status has 8 bits; the signed cast turns 255 back into -1.
    return static_cast<signed char>(WEXITSTATUS(status));
  }
  static std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

  void SetUp() override {
    TempFiles::SetUp();
    uint32_t seed = 77;
    auto next = [&]() {
      // The seed is fixed, so each run gets the same levels. Adding, removing or reordering a draw
      // changes all the levels after it. The low 8 bits are dropped because they repeat with short
      // periods in such a generator.
      seed = seed * 1664525u + 1013904223u;
      return seed >> 8;
    };
    // Base levels everywhere sparse; refinements and new levels.
    for (int b = 0; b < 16; ++b)
      for (int k = 0; k < 16; ++k) {
        if (next() % 100 < 25) {
          // The cast comes before the subtraction, as the unsigned remainder would wrap below
          // zero. The range is -2 to 2, so a chosen position can still end up zero.
          mb.base.luma[b][k] = int(next() % 5) - 2;
          mb.target.luma[b][k] = mb.base.luma[b][k] ? int(next() % 3) - 1 : 0;
        }
        // Positions whose base level is zero, drawn or not, can gain a new level of 1 or -1;
        // nonzero ones keep the correction of -1 to 1 chosen above.
        if (!mb.base.luma[b][k] && next() % 100 < 8) mb.target.luma[b][k] = next() & 1 ? 1 : -1;
      }
    for (int c = 0; c < 2; ++c)
      for (int k = 0; k < 4; ++k) {
        mb.base.dc[c][k] = int(next() % 5) - 2;
        mb.target.dc[c][k] = mb.base.dc[c][k] ? int(next() % 3) - 1 : (next() & 1);
      }
    for (int b = 0; b < 8; ++b)
      for (int k = 1; k < 16; ++k) {
        if (next() % 100 < 15) mb.base.ac[b][k] = int(next() % 3) - 1;
        if (mb.base.ac[b][k])
          mb.target.ac[b][k] = int(next() % 3) - 1;
        else if (next() % 100 < 8)
          mb.target.ac[b][k] = next() & 1 ? 1 : -1;
      }
    mb.baseCbpLuma = 15;
    mb.qpKnown = mb.intra = true;

    sps.pic_width_in_mbs_minus1 = 0;
    sps.pic_height_in_map_units_minus1 = 0;
    pps.pic_init_qp_minus26 = kQp - 26;
    // Lets both slice headers carry the flag that turns deblocking off; the model does no
    // filtering, so filtered edges would not match it.
    pps.deblocking_filter_control_present_flag = true;
    base.add(rvtest::buildSpsNal(sps));
    base.add(rvtest::buildPpsNal(pps));
    // IDR Intra 16x16: prediction DC, chroma DC, both patterns full.
    BitWriter w;
    rvtest::SliceHeaderParams sh;
    sh.slice_type = 7;
    sh.disable_deblocking_filter_idc = 1;
    rvtest::writeSliceHeader(w, sh, sps, pps, 5, 3);
    rvtest::MbWriter mw(1, 1);
    mw.beginSlice(w, false, 1, kQp);
    rvtest::MbResidual r;
    const int* zz = tables().zz;
    // The 16 luma DC levels are sent as one 4x4 block in zig-zag order: scan index 2 is raster 4,
    // the DC of the first block in the second row.
    for (int k = 0; k < 16; ++k) r.lumaDc[size_t(k)] = mb.base.luma[zz[k]][0];
    // Blocks are sent 8x8 by 8x8, while mb keeps them in raster order: q 1 and s 0 send raster
    // block 2 as the fifth block. k starts at 1 because the DC has gone into lumaDc.
    for (int q = 0; q < 4; ++q)
      for (int s = 0; s < 4; ++s)
        for (int k = 1; k < 16; ++k) r.luma[size_t(4 * q + s)][size_t(k)] = mb.base.luma[kFirst4x4[q] + kSub4x4[s]][k];
    for (int c = 0; c < 2; ++c) {
      for (int k = 0; k < 4; ++k) r.chromaDc[size_t(c)][size_t(k)] = mb.base.dc[c][k];
      for (int b = 0; b < 4; ++b)
        for (int k = 1; k < 16; ++k) r.chromaAc[size_t(c)][size_t(b)][size_t(k)] = mb.base.ac[4 * c + b][k];
    }
    mw.intra16x16(2, 0, 15, 2, 0, r);
    mw.endSlice();
    w.trailingBits();
    rvtest::NalHeader nh;
    nh.nal_unit_type = 5;
    base.add(rvtest::makeNalUnit(nh, w.bytes()));

    // The refinement slice: dependency_id 0, quality level 1, QP 22.
    BitWriter rw;
    rvtest::SliceHeaderParams rs;
    rs.slice_type = 3;
    rs.num_mbs_in_slice = 1;
    // Gives 28 - 6 - 26 - 2 = -6, and the parameter set's 26 + 2 brings the slice QP to 22.
    rs.slice_qp_delta = kQp - 6 - 26 - pps.pic_init_qp_minus26;
    rs.disable_deblocking_filter_idc = 1;
    rvtest::writeSliceHeader(rw, rs, sps, pps, 21, 3);
    // Cuts inside the header are the slice header reader's affair; the sweep starts after it.
    firstDataByte = 3 + rw.bitCount() / 8 + 1;
    std::vector<rvtest::RefWriterMb> mbs = {mb};
    rvtest::RefinementSliceWriter writer;
    writer.writeTables(rw);
    writer.writeSlice(rw, mbs, 2);
    rw.trailingBits();
    rvtest::NalHeader rh;
    rh.nal_unit_type = 21;
    rh.quality_level = 1;
    refinement = rvtest::makeNalUnit(rh, rw.bytes());
  }

  // 128 plus the residual of the model's coefficients (base only, or with the targets), clipped.
  std::vector<uint8_t> expectedPicture(bool refined) const {
    const int qr = kQp - 6;
    auto dcScale = [](int qp) { return tables().norm[qp % 6][0] << (qp / 6); };
    const int* zz = tables().zz;
    int luma[16][16] = {}, chroma[8][16] = {}, dc[16], cdc[2][4];
    for (int b = 0; b < 16; ++b) {
      for (int k = 1; k < 16; ++k)
        luma[b][zz[k]] = scaled(mb.base.luma[b][k], kQp, zz[k]) + (refined ? scaled(mb.target.luma[b][k], qr, zz[k]) : 0);
      // Luma DCs stay apart from the AC levels, as they pass through a second transform across the
      // 16 blocks first.
      dc[b] = mb.base.luma[b][0] * dcScale(kQp) + (refined ? mb.target.luma[b][0] * dcScale(qr) : 0);
    }
    for (int b = 0; b < 8; ++b)
      for (int k = 1; k < 16; ++k)
        chroma[b][zz[k]] = scaled(mb.base.ac[b][k], kQp, zz[k]) + (refined ? scaled(mb.target.ac[b][k], qr, zz[k]) : 0);
    for (int c = 0; c < 2; ++c)
      for (int k = 0; k < 4; ++k)
        cdc[c][k] = scaled(mb.base.dc[c][k], kQp, 0) + (refined ? scaled(mb.target.dc[c][k], qr, 0) : 0);
    // The matrix is symmetric, so it serves for both the row and the column side of the product
    // below.
    const int hm[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    // 256 luma samples, then two chroma planes of 64.
    std::vector<uint8_t> pic(384);
    auto put = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int b = 0; b < 16; ++b) {
      int v = 0;
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) v += hm[b >> 2][i] * dc[4 * i + j] * hm[b & 3][j];
      std::array<int, 16> c{};
      for (int i = 0; i < 16; ++i) c[size_t(i)] = luma[b][i];
      // If dc[0] is 8 and the other DCs are zero, v is 8 for each block and the DC becomes (8 + 2)
      // >> 2 = 2.
      c[0] = (v + 2) >> 2;
      const auto res = idct4(c);
      // Block 5, sample 6 lands in row 4 + 1 and column 4 + 2, index 16 * 5 + 6 = 86.
      for (int i = 0; i < 16; ++i) pic[size_t(16 * (4 * (b >> 2) + (i >> 2)) + 4 * (b & 3) + (i & 3))] = put(128 + res[size_t(i)]);
    }
    for (int comp = 0; comp < 2; ++comp) {
      const int* d = cdc[comp];
      const int f[4] = {d[0] + d[1] + d[2] + d[3], d[0] - d[1] + d[2] - d[3], d[0] + d[1] - d[2] - d[3],
                        d[0] - d[1] - d[2] + d[3]};
      for (int k = 0; k < 4; ++k) {
        std::array<int, 16> c{};
        for (int i = 0; i < 16; ++i) c[size_t(i)] = chroma[4 * comp + k][i];
        // The QP scaling is already in cdc, so only the flat weight 16 and the shift remain, which
        // halve f and round down: 5 gives 80 >> 5 = 2.
        c[0] = (16 * f[k]) >> 5;
        const auto res = idct4(c);
        for (int i = 0; i < 16; ++i)
          pic[size_t(256 + 64 * comp + 8 * (4 * (k >> 1) + (i >> 2)) + 4 * (k & 1) + (i & 3))] = put(128 + res[size_t(i)]);
      }
    }
    return pic;
  }

  std::string streamWith(const Bytes& unit) const {
    // Works on a copy, so units from earlier calls do not pile up in the base stream.
    rvtest::AnnexBStream s = base;
    if (!unit.empty()) s.add(unit);
    return std::string(s.bytes().begin(), s.bytes().end());
  }

  rvtest::RefWriterMb mb;
  rvtest::SpsParams sps;
  rvtest::PpsParams pps;
  rvtest::AnnexBStream base;
  Bytes refinement;
  size_t firstDataByte = 0;
};

double lumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < 256; ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return se == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * 256 / se);
}

TEST_F(RefinementProgram, BaseAndRefinedPicturesAreTheModelsPictures) {
  ASSERT_EQ(run(streamWith({})), 0);
  EXPECT_EQ(readAll(path("out.yuv")), expectedPicture(false));
  ASSERT_EQ(run(streamWith(refinement)), 0) << readAll(path("stderr")).size();
  const std::vector<uint8_t> refined = readAll(path("out.yuv"));
  EXPECT_EQ(refined, expectedPicture(true));
  // Shows that the refinement changes the picture; if the two models were equal, the check above
  // would pass even with the unit ignored.
  EXPECT_NE(refined, expectedPicture(false));
}

// Uses no refinement unit, so a failure here lies in the base stream, its decoding or the model.
TEST_F(RefinementProgram, TheBasePictureIsTheModelsPicture) {
  ASSERT_EQ(run(streamWith({})), 0);
  EXPECT_EQ(readAll(path("out.yuv")), expectedPicture(false));
}

// The refinement unit cut at every byte of its slice data: every cut decodes, writes one picture, and its luma is
// at least as close to the fully refined picture as the unrefined one (the values are noted).
TEST_F(RefinementProgram, ACutAtEveryByteDecodesAndNeverFallsBelowTheUnrefinedPicture) {
  const std::vector<uint8_t> full = expectedPicture(true), unrefined = expectedPicture(false);
  const double floorPsnr = lumaPsnr(unrefined, full);
  std::string curve;
  // The last round keeps the whole unit, so the uncut case is covered too.
  for (size_t n = firstDataByte; n <= refinement.size(); ++n) {
    const Bytes cut(refinement.begin(), refinement.begin() + long(n));
    ASSERT_EQ(run(streamWith(cut)), 0) << "bytes kept " << n;
    const std::vector<uint8_t> pic = readAll(path("out.yuv"));
    // Has to stop the test on a wrong size, because lumaPsnr reads 256 samples unchecked.
    ASSERT_EQ(pic.size(), 384u) << "bytes kept " << n;
    const double p = lumaPsnr(pic, full);
    // The margin of 0.01 dB allows for a tiny loss; an infinite p, from a cut that already gives
    // the full luma, passes as well.
    EXPECT_GE(p, floorPsnr - 0.01) << "bytes kept " << n;
    // Infinity is handled apart because converting it to int is undefined. Other values are cut to
    // one decimal, not rounded: 41.27 becomes 412, then 41.2, and prints as 41.20.
    curve += " " + std::to_string(n) + ":" + (std::isinf(p) ? std::string("inf") : std::to_string(int(p * 10) / 10.0).substr(0, 5));
  }
  RecordProperty("LumaPsnrOverBytesKept", curve);
  std::printf("unrefined %.2f dB; luma PSNR over bytes kept:%s\n", floorPsnr, curve.c_str());
}

}  // namespace
}  // namespace refinetest
}  // namespace h264
