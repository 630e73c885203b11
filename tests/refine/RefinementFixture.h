/*
 * Builds decoder state by hand and computes dequantised coefficients and 4x4 residuals with its
 * own arithmetic, so that results can be checked against numbers the decoder did not produce. The
 * constants come from text tables, loaded once on first use. A test calls setUpPicture first, as
 * it sizes the record store and attaches both entropy readers to one shared bit reader. After that
 * setBaseMb fills records, refinementHeader makes a slice header on the same parameter sets, and
 * decode loads the bytes into the bit reader and runs the decoder.
 */
#pragma once
// A small picture with a base-quality macroblock store, the refinement decoder and its readers,
// and a model of the expected scaled coefficients written from the dequantisation formulas.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/BitWriter.h"
#include "support/RefinementWriter.h"
#include "dsp/InverseTransform.h"
#include "entropy/BitReader.h"
#include "entropy/CabacSymbolReader.h"
#include "entropy/CavlcSymbolReader.h"
#include "picture/MbRecordStore.h"
#include "picture/PictureBuffer.h"
#include "picture/PictureLayout.h"
#include "reconstruction/ProgressiveRefinementDecoder.h"
#include "syntax/PicParamSet.h"
#include "syntax/SeqParamSet.h"
#include "syntax/SliceHdr.h"

namespace h264 {
namespace refinetest {

// Blank lines and lines starting with # give no row, so row numbers count data lines only. A file
// that cannot be opened gives no rows, while Tables indexes rows and columns unchecked, so each
// file must be present and full.
inline std::vector<std::vector<int>> tableRows(const std::string& name) {
  std::ifstream f(std::string(RAVELIN_TEST_DATA) + "/h264-tables/" + name);
  std::vector<std::vector<int>> out;
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream is(line);
    std::vector<int> row;
    int v;
    while (is >> v) row.push_back(v);
    out.push_back(row);
  }
  return out;
}

// normAdjust4x4[m][raster] and the zig-zag scan (scan index -> raster) from the table files.
struct Tables {
  int norm[6][16];
  int norm8[6][64];
  int zz[16];
  int zz8[64];
  int inc8x8[63][3];
  Tables() {
    const auto n8 = tableRows("dequant_normAdjust8x8.txt");
    // Column 0 of the row is skipped, hence i + 1; the rows must stand in the order of m.
    for (int m = 0; m < 6; ++m)
      for (int i = 0; i < 64; ++i) norm8[m][i] = n8[size_t(m)][size_t(i + 1)];
    const auto z8 = tableRows("scan_8x8_zigzag.txt");
    for (int k = 0; k < 64; ++k) zz8[k] = z8[size_t(k)][1];
    const auto inc = tableRows("cabac_ctxIdxInc_8x8.txt");
    for (int k = 0; k < 63; ++k)
      for (int j = 0; j < 3; ++j) inc8x8[k][j] = inc[size_t(k)][size_t(j + 1)];
    const auto n = tableRows("dequant_normAdjust4x4.txt");
    for (int m = 0; m < 6; ++m)
      for (int i = 0; i < 16; ++i) norm[m][i] = n[size_t(m)][size_t(i + 1)];
    const auto z = tableRows("scan_4x4_zigzag.txt");
    for (int k = 0; k < 16; ++k) zz[k] = z[size_t(k)][1];
  }
};
inline const Tables& tables() {
  static const Tables t;
  return t;
}

// Flat dequantisation of one level at raster position pos (chroma DC: pos 0, pre-multiplied).
inline int scaled(int level, int qp, int pos) { return level * (tables().norm[qp % 6][pos] << (qp / 6)); }

// Flat 8x8 dequantisation: ((r + 16 normAdjust8x8 c) << per) >> 6.
inline int scaled8(int level, int qp, int pos) {
  // After the multiplication by 1 << per, r becomes 32, half of the final divisor 64. At QP 28,
  // per is 4 and r is 2, so the result is 4 * norm * level. Multiplying instead of shifting keeps
  // negative levels out of a left shift.
  const int per = qp / 6, r = per <= 5 ? 1 << (5 - per) : 0;
  return ((r + 16 * tables().norm8[qp % 6][pos] * level) * (1 << per)) >> 6;
}
// Raster index of the top left 4x4 block in each 8x8 block; adding a kSub4x4 offset reaches the
// others. Block 2 of 8x8 block 3 is 10 + 4 = 14.
constexpr int kFirst4x4[4] = {0, 2, 8, 10};
constexpr int kSub4x4[4] = {0, 1, 4, 5};

// 4x4 inverse transform of raster coefficients, (x + 32) >> 6.
inline std::array<int, 16> idct4(const std::array<int, 16>& c) {
  int t[16], r[16];
  for (int y = 0; y < 4; ++y) {
    const int* d = &c[size_t(4 * y)];
    const int e0 = d[0] + d[2], e1 = d[0] - d[2], e2 = (d[1] >> 1) - d[3], e3 = d[1] + (d[3] >> 1);
    t[4 * y] = e0 + e3, t[4 * y + 1] = e1 + e2, t[4 * y + 2] = e1 - e2, t[4 * y + 3] = e0 - e3;
  }
  for (int x = 0; x < 4; ++x) {
    const int d0 = t[x], d1 = t[4 + x], d2 = t[8 + x], d3 = t[12 + x];
    const int e0 = d0 + d2, e1 = d0 - d2, e2 = (d1 >> 1) - d3, e3 = d1 + (d3 >> 1);
    r[x] = e0 + e3, r[4 + x] = e1 + e2, r[8 + x] = e1 - e2, r[12 + x] = e0 - e3;
  }
  std::array<int, 16> out{};
  for (int i = 0; i < 16; ++i) out[size_t(i)] = (r[i] + 32) >> 6;
  return out;
}

class RefinementFixture : public ::testing::Test {
 protected:
  static constexpr int kBaseQp = 28;

  // The ASSERT macros return from this function only, so a caller that must stop on failure has to
  // check for it.
  void setUpPicture(int widthMbs, int heightMbs, bool cabac, uint32_t sliceType = kSliceI, bool transform8x8 = false) {
    w = widthMbs;
    h = heightMbs;
    sps = std::make_shared<SeqParamSet>();
    sps->pic_width_in_mbs = uint32_t(w);
    sps->frame_height_in_mbs = uint32_t(h);
    sps->seq_scaling_matrix_present_flag = useSeqMatrices;
    pps = std::make_shared<PicParamSet>();
    pps->entropy_coding_mode_flag = cabac;
    pps->pic_init_qp = 26;
    pps->transform_8x8_mode_flag = transform8x8;
    pic = std::make_unique<SliceHdr>(sps, pps);
    pic->slice_type = sliceType;
    // The slice QP is the picture's 26 plus this delta of 2, which matches the kBaseQp stored by
    // setBaseMb.
    pic->slice_qp_delta = kBaseQp - 26;
    ASSERT_EQ(base.init(uint32_t(w), uint32_t(h)), ErrOk);
    for (int i = 0; i < kMaxLayers; ++i) {
      ASSERT_EQ(layouts[i].init(16 * h, 16 * w, 64, 32, 0), ErrOk);
      lp[i] = &layouts[i];
    }
    ASSERT_EQ(InverseTransform::create(it), ErrOk);
    ASSERT_EQ(CavlcSymbolReader::create(cavlc), ErrOk);
    ASSERT_EQ(CabacSymbolReader::create(cabacReader), ErrOk);
    ASSERT_EQ(cavlc->attach(&br), ErrOk);
    ASSERT_EQ(cabacReader->attach(&br), ErrOk);
    ASSERT_EQ(ProgressiveRefinementDecoder::create(dec), ErrOk);
    ASSERT_EQ(dec->init(lp, it.get(), cavlc.get(), cabacReader.get()), ErrOk);
  }

  // Writes the model macroblock's base levels into record a (mode, QP, coded block pattern and
  // coded flags as the base decoding leaves them).
  void setBaseMb(int a, const rvtest::RefWriterMb& m, int32_t mode) {
    MbRecord& r = *base.recordAtIndex(uint32_t(a));
    r.mode = mode;
    r.qp = kBaseQp;
    r.transform8x8 = m.t8 && m.transformKnown;
    r.codedFlags = 0;
    const int* zz = tables().zz;
    uint32_t cbpLuma = 0;
    bool anyDc = false, anyAc = false;
    for (int b = 0; b < 16; ++b)
      for (int k = 0; k < 16; ++k) {
        // blk8 is the 8x8 block and i the place of b inside it: raster block 6 lies in row 1,
        // column 2, giving blk8 1 and i 2.
        const int blk8 = (b >> 3) * 2 + ((b & 3) >> 1);
        const int i = (b & 1) | ((b >> 1) & 2);
        // With the 8x8 transform the four blocks interleave their levels: level k of block i is
        // scan position 4 * k + i of the 64.
        r.coeffs->luma[r.transform8x8 ? 64 * blk8 + tables().zz8[4 * k + i] : 16 * b + zz[k]] = int16_t(m.base.luma[b][k]);
        if (m.base.luma[b][k]) {
          // One nonzero level marks all four 4x4 blocks of an 8x8 transform: for blk8 1, 0x33 << 2
          // sets bits 2, 3, 6 and 7.
          r.codedFlags |= r.transform8x8 ? 0x33u << kFirst4x4[blk8] : 1u << b;
          cbpLuma |= 1u << blk8;
        }
      }
    for (int c = 0; c < 2; ++c)
      for (int k = 0; k < 4; ++k) {
        // A chroma DC is the first coefficient of its 4x4 block: c 1 and k 2 give 64 + 32 = 96,
        // the start of block 6.
        r.coeffs->chroma[64 * c + 16 * k] = int16_t(m.base.dc[c][k]);
        if (m.base.dc[c][k]) {
          r.codedFlags |= 1u << (24 + c);
          anyDc = true;
        }
      }
    for (int b = 0; b < 8; ++b)
      for (int k = 1; k < 16; ++k) {
        r.coeffs->chroma[16 * b + zz[k]] = int16_t(m.base.ac[b][k]);
        if (m.base.ac[b][k]) {
          r.codedFlags |= 1u << (16 + b);
          anyAc = true;
        }
      }
    // Chroma pattern 2 covers AC and DC together, so DC alone counts only when no AC level is set.
    r.setCbp(cbpLuma, anyAc ? 2 : anyDc ? 1 : 0);
    r.codedBlockBits = (r.codedBlockBits & 0xFF000000u) | (r.codedFlags & 0xFFFF);
  }

  // Refinement slice header over the whole picture with slice QP qp.
  std::unique_ptr<SliceHdr> refinementHeader(int qp, uint32_t first = 0, int count = -1) {
    auto hdr = std::make_unique<SliceHdr>(sps, pps);
    hdr->slice_type = kSlicePR;
    hdr->quality_level = 1;
    hdr->first_mb_in_slice = first;
    // A negative count means the rest of the picture: with 4 macroblocks and first 1, the slice
    // holds 3.
    hdr->num_mbs_in_slice = count < 0 ? uint32_t(w * h) - first : uint32_t(count);
    hdr->slice_qp_delta = qp - 26;
    return hdr;
  }

  Result decode(const std::vector<uint8_t>& bytes, uint32_t bits, const SliceHdr& hdr) {
    // The bit reader is given a pointer to these bytes, so they are kept in a member that outlives
    // the call.
    data = bytes;
    if (data.empty()) data.push_back(0);
    // A cut before the slice data: a reader at the end of its data.
    EXPECT_EQ(br.init(data.data(), bits ? bits : 8), ErrOk);
    if (!bits) {
      EXPECT_EQ(br.skipBits(8), ErrOk);
    }
    return dec->decodeSlice(hdr);
  }

  // Set it before setUpPicture, which reads it once.
  bool useSeqMatrices = false;  // the default scaling lists instead of flat ones
  int w = 0, h = 0;
  std::shared_ptr<SeqParamSet> sps;
  std::shared_ptr<PicParamSet> pps;
  std::unique_ptr<SliceHdr> pic;
  MbRecordStore base;
  PictureLayout layouts[kMaxLayers];
  PictureLayout* lp[kMaxLayers] = {};
  std::unique_ptr<InverseTransform> it;
  std::unique_ptr<CavlcSymbolReader> cavlc;
  std::unique_ptr<CabacSymbolReader> cabacReader;
  BitReader br;
  std::vector<uint8_t> data;
  // Declared last, so it is destroyed before the transform, readers and layouts whose raw pointers
  // it was given.
  std::unique_ptr<ProgressiveRefinementDecoder> dec;
};

}  // namespace refinetest
}  // namespace h264
