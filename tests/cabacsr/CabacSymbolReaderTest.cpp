// Syntax elements written with the test-side arithmetic encoder, using context indices derived
// here straight from H.264's clause 9.3 rules and the standard tables, and read back through
// the CABAC symbol reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/StdTables.h"
#include "entropy/BitReader.h"
#include "entropy/CabacSymbolReader.h"
#include "entropy/CabacTables.h"
#include "entropy/MbTypeSetter.h"
#include "picture/MbRecordStore.h"
#include "support/CabacEncoder.h"
#include "syntax/PicParamSet.h"
#include "syntax/SeqParamSet.h"
#include "syntax/SliceHdr.h"

namespace h264 {
namespace {

using h264test::CabacEncoder;

// Encoder side of one slice: all 460 contexts initialised by 9.3.1.1.
class SliceWriter {
 public:
  SliceWriter(bool intra, int cabacInitIdc, int sliceQp) : m_ctx(kCabacNumCtx) {
    const int table = intra ? 0 : 1 + cabacInitIdc;
    const int qp = std::min(51, std::max(0, sliceQp));
    for (int i = 0; i < kCabacNumCtx; ++i) {
      const CabacInitPair p = g_cabacInitTab[table][i];
      int pre = ((p.m * qp) >> 4) + p.n;
      pre = std::min(126, std::max(1, pre));
      m_ctx[i].pStateIdx = static_cast<uint8_t>(pre <= 63 ? 63 - pre : pre - 64);
      m_ctx[i].valMPS = pre <= 63 ? 0 : 1;
    }
    m_enc.start();
  }
  void bin(int ctxIdx, uint32_t b) { m_enc.encodeDecision(m_ctx[ctxIdx], b); }
  void bypass(uint32_t b) { m_enc.encodeBypass(b); }
  void terminate(uint32_t b) { m_enc.encodeTerminate(b); }
  // k-th order Exp-Golomb suffix (9.3.2.3).
  void expGolomb(uint32_t v, int k) {
    for (;;) {
      if (v >= (1u << k)) {
        bypass(1);
        v -= 1u << k;
        ++k;
      } else {
        bypass(0);
        while (k--) bypass((v >> k) & 1);
        return;
      }
    }
  }
  CabacEncoder& enc() { return m_enc; }

 private:
  CabacEncoder m_enc;
  std::vector<CabacEncoder::Context> m_ctx;
};

int catBase(int cat, int elem) { return g_cabacCtxBlockCatBase[cat][elem]; }

// residual_block_cabac after coded_block_flag: coeff holds the block's coefficient list in
// scan order (numCoeff entries, at least one nonzero).
void writeLevels(SliceWriter& w, int cat, const std::vector<int>& coeff, bool field) {
  const int numCoeff = static_cast<int>(coeff.size());
  int lastNz = numCoeff - 1;
  while (coeff[lastNz] == 0) --lastNz;
  for (int i = 0; i < numCoeff - 1; ++i) {
    int sigInc = i, lastInc = i;
    if (cat == 5) {
      sigInc = g_cabacCtxIdxInc8x8[i][field ? 1 : 0];
      lastInc = g_cabacCtxIdxInc8x8[i][2];
    } else if (cat == 3) {
      sigInc = lastInc = std::min(i, 2);
    }
    const uint32_t sig = coeff[i] != 0;
    w.bin(catBase(cat, field ? kCabacSigField : kCabacSigFrame) + sigInc, sig);
    if (!sig) continue;
    w.bin(catBase(cat, field ? kCabacLastField : kCabacLastFrame) + lastInc, i == lastNz);
    if (i == lastNz) break;
  }
  int numEq1 = 0, numGt1 = 0;
  for (int i = lastNz; i >= 0; --i) {
    if (!coeff[i]) continue;
    const uint32_t absMinus1 = static_cast<uint32_t>(std::abs(coeff[i]) - 1);
    const int abs0 = catBase(cat, kCabacAbsLevel);
    const int inc0 = numGt1 ? 0 : std::min(4, 1 + numEq1);
    const int incN = 5 + std::min(4 - (cat == 3 ? 1 : 0), numGt1);
    // TU prefix with cMax 14, then the UEG0 suffix.
    for (uint32_t b = 0; b < 14; ++b) {
      const uint32_t one = b < absMinus1;
      w.bin(abs0 + (b == 0 ? inc0 : incN), one);
      if (!one) break;
    }
    if (absMinus1 >= 14) w.expGolomb(absMinus1 - 14, 0);
    w.bypass(coeff[i] < 0);
    if (absMinus1 == 0)
      ++numEq1;
    else
      ++numGt1;
  }
}

// mvd component (UEG3, uCoff 9) with the first bin's ctxIdxInc given.
void writeMvdComp(SliceWriter& w, int offset, int inc, int v) {
  const uint32_t a = static_cast<uint32_t>(std::abs(v));
  const int incs[9] = {inc, 3, 4, 5, 6, 6, 6, 6, 6};
  for (uint32_t b = 0; b < 9; ++b) {
    const uint32_t one = b < a;
    w.bin(offset + incs[b], one);
    if (!one) break;
  }
  if (a >= 9) w.expGolomb(a - 9, 3);
  if (a) w.bypass(v < 0);
}

int mvdInc(int sum) { return sum < 3 ? 0 : sum <= 32 ? 1 : 2; }

// mb_qp_delta: unary of the mapped value, bin 0 ctxIdx 60 + inc, bin 1 62, further bins 63.
void writeQpDelta(SliceWriter& w, int inc, int delta) {
  const uint32_t k = delta > 0 ? 2 * delta - 1 : -2 * delta;
  for (uint32_t b = 0; b <= k; ++b) w.bin(b == 0 ? 60 + inc : b == 1 ? 62 : 63, b < k);
}

void writeBinString(SliceWriter& w, const CabacBinString& s, int rootInc) {
  for (int b = 0; b < s.numBins; ++b) {
    if (s.ctxIdx[b] == kCabacCtxTerminate)
      w.terminate(s.bins[b]);
    else
      w.bin(s.ctxIdx[b] + (b == 0 ? rootInc : 0), s.bins[b]);
  }
}

class CabacReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ErrOk, BitReader::create(m_br));
    ASSERT_EQ(ErrOk, CabacSymbolReader::create(m_reader));
    ASSERT_EQ(ErrOk, m_reader->attach(m_br.get()));
  }

  // A picture of w x h macroblocks with one slice of the given type.
  void setUpSlice(uint32_t sliceType, int picStructure = 3, uint32_t w = 3, uint32_t h = 2, uint32_t numRef = 4) {
    auto sps = std::make_shared<SeqParamSet>();
    sps->pic_width_in_mbs = w;
    sps->frame_height_in_mbs = h;
    auto pps = std::make_shared<PicParamSet>();
    pps->entropy_coding_mode_flag = true;
    pps->pic_init_qp = 30;
    m_hdr = std::make_unique<SliceHdr>(sps, pps);
    m_hdr->slice_type = sliceType;
    m_hdr->nal_unit_type = 1;
    m_hdr->cabac_init_idc = 1;
    m_hdr->slice_qp_delta = -2;
    m_hdr->num_ref_idx_l0_active = numRef;
    m_hdr->num_ref_idx_l1_active = numRef;
    m_hdr->field_pic_flag = picStructure != 3;
    m_hdr->bottom_field_flag = picStructure == 2;
    ASSERT_EQ(ErrOk, m_store.init(w, h));
    ASSERT_EQ(ErrOk, m_store.startPicture(picStructure));
    MbSliceSetup setup;
    setup.sliceHdr = m_hdr.get();
    setup.sliceQp = m_hdr->sliceQp();
    setup.picStructure = picStructure;
    ASSERT_EQ(ErrOk, m_store.initSlice(setup, MbAccessParse));
    m_writer = std::make_unique<SliceWriter>(sliceType == kSliceI, 1, m_hdr->sliceQp());
  }

  // Ends the slice with end_of_slice_flag 1 and starts the reader on the written data.
  void finishAndStart() {
    m_writer->terminate(1);
    m_bitCount = m_writer->enc().bitCount();
    m_writer->enc().alignWith(0);
    m_data = m_writer->enc().bytes();
    ASSERT_EQ(ErrOk, m_br->init(m_data.data(), m_bitCount));
    ASSERT_EQ(ErrOk, m_reader->startSlice(*m_hdr));
  }

  MbContext& mb(int row, int col) {
    MbContext* ctx = nullptr;
    EXPECT_EQ(ErrOk, m_store.getMbContext(row, col, ctx));
    return *ctx;
  }

  void expectSliceEnd() {
    EXPECT_TRUE(m_reader->isEndOfSlice());
    EXPECT_EQ(ErrOk, m_reader->takeDeferredError());
    EXPECT_EQ(0u, m_br->bitsLeft());
  }

  std::unique_ptr<BitReader> m_br;
  std::unique_ptr<CabacSymbolReader> m_reader;
  std::unique_ptr<SliceHdr> m_hdr;
  std::unique_ptr<SliceWriter> m_writer;
  MbRecordStore m_store;
  std::vector<uint8_t> m_data;
  uint32_t m_bitCount = 0;
};

// ---------------------------------------------------------------------------------------------
// Residual blocks

struct ResidualCase {
  const char* name;
  int kind;      // ResidualKind, or 5 for an 8x8 block
  int blk;       // 4x4 block, chroma block or 8x8 block
  int picStructure;
  std::vector<int> coeff;  // coefficient list in scan order
};

class CabacResidualTest : public CabacReaderTest, public ::testing::WithParamInterface<ResidualCase> {};

TEST_P(CabacResidualTest, PlacesCoefficientsAtTheirScanPositions) {
  const ResidualCase& tc = GetParam();
  setUpSlice(kSliceI, tc.picStructure);
  const bool field = tc.picStructure != 3;
  const int cat = tc.kind == 5 ? 5 : tc.kind;
  const int numCoeff = static_cast<int>(tc.coeff.size());
  // First macroblock of the slice, intra: unavailable neighbours count as coded (inc 3); the
  // blocks used here have both neighbours outside the macroblock.
  if (cat != 5) m_writer->bin(catBase(cat, kCabacCodedBlockFlag) + 3, 1);
  writeLevels(*m_writer, cat, tc.coeff, field);
  finishAndStart();

  MbContext& ctx = mb(0, 0);
  ctx.cur->mode = tc.kind == ResIntra16x16Dc || tc.kind == ResIntra16x16Ac ? MbIntra16x16 + 12 : MbIntraNxN;
  ctx.cur->setCbp(15, 2);
  const uint8_t* scan4 = field ? kField4x4 : kZigzag4x4;
  const uint8_t* scan8 = field ? kField8x8 : kZigzag8x8;
  std::vector<int> luma(256, 0), chroma(128, 0);
  uint32_t codedBits = 0xFFFF;
  uint32_t expectFlag = 0;
  int nz = 0;
  for (int v : tc.coeff) nz += v != 0;
  switch (tc.kind) {
    case ResIntra16x16Dc:
      ASSERT_EQ(ErrOk, m_reader->readLumaBlock(ctx, 0, tc.kind, codedBits));
      for (int i = 0; i < 16; ++i) luma[16 * scan4[i]] = tc.coeff[i];
      expectFlag = 1u << CodedFlagIntra16x16Dc;
      break;
    case ResIntra16x16Ac:
    case ResLuma4x4: {
      ASSERT_EQ(ErrOk, m_reader->readLumaBlock(ctx, tc.blk, tc.kind, codedBits));
      const int first = 16 - numCoeff;
      for (int i = 0; i < numCoeff; ++i) luma[16 * tc.blk + scan4[i + first]] = tc.coeff[i];
      expectFlag = 1u << tc.blk;
      EXPECT_EQ(nz, ctx.cur->coeffs->lumaCount[tc.blk]);
      break;
    }
    case ResChromaDc:
      ASSERT_EQ(ErrOk, m_reader->readChromaBlock(ctx, tc.blk, tc.kind));
      for (int i = 0; i < 4; ++i) chroma[16 * (tc.blk + i)] = tc.coeff[i];
      expectFlag = 1u << (CodedFlagChromaDc0 + tc.blk / 4);
      break;
    case ResChromaAc:
      ASSERT_EQ(ErrOk, m_reader->readChromaBlock(ctx, tc.blk, tc.kind));
      for (int i = 0; i < 15; ++i) chroma[16 * tc.blk + scan4[i + 1]] = tc.coeff[i];
      expectFlag = 1u << (CodedFlagChromaAc0 + tc.blk);
      EXPECT_EQ(nz, ctx.cur->coeffs->chromaCount[tc.blk]);
      break;
    default: {
      const int b4 = (tc.blk >> 1) * 8 + (tc.blk & 1) * 2;
      ASSERT_EQ(ErrOk, m_reader->readLuma8x8Block(ctx, b4, tc.blk));
      for (int i = 0; i < 64; ++i) luma[64 * tc.blk + scan8[i]] = tc.coeff[i];
      expectFlag = (1u << b4) | (2u << b4) | (16u << b4) | (32u << b4);
    }
  }
  for (int i = 0; i < 256; ++i) ASSERT_EQ(luma[i], ctx.cur->coeffs->luma[i]) << "luma " << i;
  for (int i = 0; i < 128; ++i) ASSERT_EQ(chroma[i], ctx.cur->coeffs->chroma[i]) << "chroma " << i;
  EXPECT_EQ(expectFlag, ctx.cur->codedFlags);
  EXPECT_EQ(0xFFFFu, codedBits);
  expectSliceEnd();
}

std::vector<int> withAt(int n, std::vector<std::pair<int, int>> values) {
  std::vector<int> v(n, 0);
  for (auto& p : values) v[p.first] = p.second;
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, CabacResidualTest,
    ::testing::Values(
        ResidualCase{"Luma4x4OnlyLastPosition", ResLuma4x4, 0, 3, withAt(16, {{15, -1}})},
        ResidualCase{"Luma4x4Mixed", ResLuma4x4, 0, 3, withAt(16, {{0, 7}, {1, -1}, {3, 1}, {6, 2}, {9, -1}})},
        ResidualCase{"Luma4x4LargeLevels", ResLuma4x4, 0, 3,
                     withAt(16, {{0, 15}, {1, -16}, {2, 300}, {5, -2000}, {14, 1}, {15, 1}})},
        ResidualCase{"Luma4x4AllLevels", ResLuma4x4, 0, 3,
                     {3, -2, 1, 1, -1, 4, 1, -1, 1, 2, 1, -1, 1, 1, -5, 1}},
        ResidualCase{"Luma4x4Field", ResLuma4x4, 0, 1, withAt(16, {{0, 2}, {2, -1}, {4, 1}, {11, 3}})},
        ResidualCase{"Intra16x16Dc", ResIntra16x16Dc, 0, 3, withAt(16, {{0, -40}, {1, 3}, {4, 1}, {15, 2}})},
        ResidualCase{"Intra16x16AcLastPosition", ResIntra16x16Ac, 0, 3, withAt(15, {{0, 1}, {14, -3}})},
        ResidualCase{"ChromaDcAll", ResChromaDc, 0, 3, {5, -1, 1, 2}},
        ResidualCase{"ChromaDcCrLast", ResChromaDc, 4, 3, withAt(4, {{3, -20}})},
        ResidualCase{"ChromaAcLast", ResChromaAc, 0, 3, withAt(15, {{2, 1}, {14, 1}})},
        ResidualCase{"Luma8x8Frame", 5, 0, 3,
                     withAt(64, {{0, 12}, {1, -1}, {5, 1}, {17, -2}, {40, 1}, {62, 1}, {63, -1}})},
        ResidualCase{"Luma8x8Field", 5, 0, 2, withAt(64, {{0, -3}, {3, 1}, {9, 1}, {30, 6}, {50, -1}})},
        ResidualCase{"Luma8x8LastOnly", 5, 0, 3, withAt(64, {{63, 9}})}),
    [](const ::testing::TestParamInfo<ResidualCase>& info) { return std::string(info.param.name); });

// A whole macroblock's residual in one call of readLumaResidual and readChromaResidual: the
// coded_block_flag contexts come from a model of the flags already decoded in the macroblock
// (the neighbours outside are unavailable, counted as not coded for an inter macroblock).
struct MbResidualCase {
  const char* name;
  uint32_t lumaCbp;
  bool transform8x8;
  uint32_t chromaCbp;
  uint32_t codedLuma;    // 4x4 blocks (raster) with coded_block_flag 1
  uint32_t codedChroma;  // bits 0..7 AC blocks, 8..9 DC of Cb, Cr
};

class CabacMbResidualTest : public CabacReaderTest, public ::testing::WithParamInterface<MbResidualCase> {};

TEST_P(CabacMbResidualTest, ReadsEveryBlockOfTheCodedBlockPattern) {
  const MbResidualCase& tc = GetParam();
  setUpSlice(kSliceP);
  std::vector<int> luma(256, 0), chroma(128, 0);
  uint32_t flags = 0, expectBits = 0;
  int lumaCount[16] = {}, chromaCount[8] = {};
  auto flag = [&](uint32_t bit) { return (flags >> bit) & 1u; };
  static const int kOrder[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
  for (int b : kOrder) {
    const int q = (b >> 3) * 2 + ((b & 3) >> 1);
    if (!((tc.lumaCbp >> q) & 1)) continue;
    if (tc.transform8x8) {
      if (b != (q >> 1) * 8 + (q & 1) * 2) continue;
      const std::vector<int> c = withAt(64, {{q, q + 2}, {20 + q, -1}});
      writeLevels(*m_writer, 5, c, false);
      for (int i = 0; i < 64; ++i) luma[64 * q + kZigzag8x8[i]] = c[i];
      for (int s : {0, 1, 4, 5}) lumaCount[b + s] = 2;
      flags |= 0x33u << b;
      expectBits |= 0x33u << b;
      continue;
    }
    const uint32_t ca = (b & 3) ? flag(b - 1) : 0, cb = b > 3 ? flag(b - 4) : 0;
    const uint32_t coded = (tc.codedLuma >> b) & 1;
    m_writer->bin(catBase(2, kCabacCodedBlockFlag) + ca + 2 * cb, coded);
    if (!coded) continue;
    const std::vector<int> c = withAt(16, {{b % 15, b - 7}, {15, b & 1 ? 1 : -1}});
    writeLevels(*m_writer, 2, c, false);
    for (int i = 0; i < 16; ++i) luma[16 * b + kZigzag4x4[i]] = c[i];
    lumaCount[b] = c[b % 15] ? 2 : 1;
    flags |= 1u << b;
    expectBits |= 1u << b;
  }
  if (tc.chromaCbp) {
    for (int comp = 0; comp < 2; ++comp) {
      const uint32_t coded = (tc.codedChroma >> (8 + comp)) & 1;
      m_writer->bin(catBase(3, kCabacCodedBlockFlag), coded);
      if (!coded) continue;
      const std::vector<int> c = withAt(4, {{comp, 3 - 5 * comp}, {3, 1}});
      writeLevels(*m_writer, 3, c, false);
      for (int i = 0; i < 4; ++i) chroma[16 * (4 * comp + i)] = c[i];
      flags |= 1u << (CodedFlagChromaDc0 + comp);
    }
  }
  if (tc.chromaCbp == 2) {
    for (int j = 0; j < 8; ++j) {
      const int b = j & 3;
      const uint32_t base = CodedFlagChromaAc0 + 4 * (j >> 2);
      const uint32_t ca = (b & 1) ? flag(base + b - 1) : 0, cb = b > 1 ? flag(base + b - 2) : 0;
      const uint32_t coded = (tc.codedChroma >> j) & 1;
      m_writer->bin(catBase(4, kCabacCodedBlockFlag) + ca + 2 * cb, coded);
      if (!coded) continue;
      const std::vector<int> c = withAt(15, {{j, 2 * j - 5}});
      writeLevels(*m_writer, 4, c, false);
      for (int i = 0; i < 15; ++i) chroma[16 * j + kZigzag4x4[i + 1]] = c[i];
      chromaCount[j] = 1;
      flags |= 1u << (base + b);
    }
  }
  finishAndStart();

  MbContext& ctx = mb(0, 0);
  ctx.cur->mode = Mb16x16;
  ctx.cur->setCbp(tc.lumaCbp, tc.chromaCbp);
  ctx.cur->transform8x8 = tc.transform8x8;
  uint32_t codedBits = 0;
  ASSERT_EQ(ErrOk, m_reader->readLumaResidual(ctx, codedBits));
  if (tc.chromaCbp) {
    ASSERT_EQ(ErrOk, m_reader->readChromaResidual(ctx, tc.chromaCbp));
  }
  const MbCoeffs& got = *ctx.cur->coeffs;
  for (int i = 0; i < 256; ++i) ASSERT_EQ(luma[i], got.luma[i]) << "luma " << i;
  for (int i = 0; i < 128; ++i) ASSERT_EQ(chroma[i], got.chroma[i]) << "chroma " << i;
  for (int b = 0; b < 16; ++b) EXPECT_EQ(lumaCount[b], got.lumaCount[b]) << "luma count " << b;
  for (int j = 0; j < 8; ++j) EXPECT_EQ(chromaCount[j], got.chromaCount[j]) << "chroma count " << j;
  EXPECT_EQ(expectBits, codedBits);
  EXPECT_EQ(flags, ctx.cur->codedFlags);
  expectSliceEnd();
}

INSTANTIATE_TEST_SUITE_P(
    Macroblocks, CabacMbResidualTest,
    ::testing::Values(MbResidualCase{"Luma4x4TwoQuadsChromaAc", 0x9, false, 2, 0x4831, 0x2D5},
                      MbResidualCase{"Luma4x4AllCodedChromaDcOnly", 0xF, false, 1, 0xFFFF, 0x200},
                      MbResidualCase{"Luma4x4NoneCodedNoChroma", 0x6, false, 0, 0, 0},
                      MbResidualCase{"Luma8x8ChromaAc", 0x6, true, 2, 0, 0x1A6},
                      MbResidualCase{"ChromaOnly", 0x0, false, 2, 0, 0x381}),
    [](const ::testing::TestParamInfo<MbResidualCase>& info) { return std::string(info.param.name); });

// coded_block_flag contexts across macroblocks: an intra macroblock left of a skipped one.
TEST_F(CabacReaderTest, CodedBlockFlagContextsFollowTheNeighbours) {
  setUpSlice(kSliceP);
  // Macroblock 0: skipped (inc 0). Macroblock 1: intra 4x4 with luma block 0 coded: left is
  // the skipped macroblock (0), above unavailable and the macroblock intra (1): inc 2.
  // Then block 1: left = block 0 (coded, 1), above unavailable (1): inc 3.
  // Macroblock 2 (inter, 16x16 without residual, not skipped), then the row below:
  // macroblock 3 inter, block 0: left unavailable and inter (0), above = block 12 of
  // macroblock 0, skipped (0): inc 0.
  m_writer->bin(11 + 0, 1);   // mb_skip_flag, inc 0
  m_writer->terminate(0);
  m_writer->bin(11 + 0, 0);   // mb 1: left skipped, above unavailable
  m_writer->bin(catBase(2, kCabacCodedBlockFlag) + 2, 1);
  writeLevels(*m_writer, 2, withAt(16, {{0, 1}}), false);
  m_writer->bin(catBase(2, kCabacCodedBlockFlag) + 3, 0);
  m_writer->terminate(0);
  m_writer->bin(11 + 1, 0);   // mb 2: left coded
  m_writer->terminate(0);
  m_writer->bin(11 + 0, 0);   // mb 3: above skipped, left unavailable
  m_writer->bin(catBase(2, kCabacCodedBlockFlag) + 0, 1);
  writeLevels(*m_writer, 2, withAt(16, {{1, -1}}), false);
  finishAndStart();

  MbContext& c0 = mb(0, 0);
  EXPECT_TRUE(m_reader->readSkipFlag(c0));
  EXPECT_FALSE(m_reader->isEndOfSlice());
  MbContext& c1 = mb(0, 1);
  EXPECT_FALSE(m_reader->readSkipFlag(c1));
  c1.cur->mode = MbIntraNxN;
  c1.cur->setCbp(1, 0);
  uint32_t bits = 0xF;
  ASSERT_EQ(ErrOk, m_reader->readLumaBlock(c1, 0, ResLuma4x4, bits));
  ASSERT_EQ(ErrOk, m_reader->readLumaBlock(c1, 1, ResLuma4x4, bits));
  EXPECT_EQ(0xDu, bits);
  EXPECT_EQ(1, c1.cur->coeffs->luma[0]);
  EXPECT_FALSE(m_reader->isEndOfSlice());
  MbContext& c2 = mb(0, 2);
  EXPECT_FALSE(m_reader->readSkipFlag(c2));
  c2.cur->mode = Mb16x16;
  EXPECT_FALSE(m_reader->isEndOfSlice());
  MbContext& c3 = mb(1, 0);
  EXPECT_FALSE(m_reader->readSkipFlag(c3));
  c3.cur->mode = Mb16x16;
  c3.cur->setCbp(1, 0);
  ASSERT_EQ(ErrOk, m_reader->readLumaBlock(c3, 0, ResLuma4x4, bits));
  EXPECT_EQ(-1, c3.cur->coeffs->luma[kZigzag4x4[1]]);
  expectSliceEnd();
}

// ---------------------------------------------------------------------------------------------
// Motion vector differences and reference indices

TEST_F(CabacReaderTest, MvdPairsWithLargeValuesAndNeighbourContexts) {
  const int values[][2] = {{0, 0}, {1, -1}, {8, -8}, {9, -9}, {10, 100}, {-700, 3}, {32767, -32768}, {-33, 2}};
  const int n = static_cast<int>(sizeof(values) / sizeof(values[0]));
  setUpSlice(kSliceP, 3, static_cast<uint32_t>(n), 1);
  // One 16x16 macroblock per pair in a row: the left neighbour's mvds choose the contexts.
  int prev[2] = {0, 0};
  for (int i = 0; i < n; ++i) {
    if (i) m_writer->terminate(0);
    for (int c = 0; c < 2; ++c) writeMvdComp(*m_writer, c ? 47 : 40, mvdInc(std::abs(prev[c])), values[i][c]);
    prev[0] = values[i][0];
    prev[1] = values[i][1];
  }
  finishAndStart();
  for (int i = 0; i < n; ++i) {
    if (i) {
      EXPECT_FALSE(m_reader->isEndOfSlice());
    }
    MbContext& ctx = mb(0, i);
    ctx.cur->mode = Mb16x16;
    ASSERT_EQ(ErrOk, m_reader->readMvd16x16(ctx, 0)) << i;
    for (int b = 0; b < 16; ++b) {
      ASSERT_EQ(values[i][0], mvX(ctx.cur->mvd[0]->mvd[b])) << i;
      ASSERT_EQ(values[i][1], mvY(ctx.cur->mvd[0]->mvd[b])) << i;
    }
    EXPECT_EQ(0u, ctx.cur->mvd[1]->mvd[0]);
  }
  expectSliceEnd();
}

// Sub-partition mvds inside one macroblock take their neighbours from the same macroblock.
TEST_F(CabacReaderTest, SubPartitionMvdsUseInnerNeighbours) {
  setUpSlice(kSliceP, 3, 1, 1);
  // 8x8 block 0 as 4x4 sub-partitions 0, 1, 4, 5 with x mvds 20, 5, 40, -1 and y 0.
  const int xs[4] = {20, 5, 40, -1};
  const int offs[4] = {0, 1, 4, 5};
  int mvdX[16] = {0};
  for (int k = 0; k < 4; ++k) {
    const int b = offs[k];
    const int left = (b & 3) ? std::abs(mvdX[b - 1]) : 0;
    const int above = b > 3 ? std::abs(mvdX[b - 4]) : 0;
    writeMvdComp(*m_writer, 40, mvdInc(left + above), xs[k]);
    writeMvdComp(*m_writer, 47, 0, 0);
    mvdX[b] = xs[k];
  }
  finishAndStart();
  MbContext& ctx = mb(0, 0);
  ctx.cur->mode = Mb8x8;
  for (int k = 0; k < 4; ++k) ASSERT_EQ(ErrOk, m_reader->readMvd4x4(ctx, 0, 0, offs[k]));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(xs[k], mvX(ctx.cur->mvd[0]->mvd[offs[k]]));
  expectSliceEnd();
}

TEST_F(CabacReaderTest, RefIdxContextsAndRangeCheck) {
  setUpSlice(kSliceB, 3, 2, 1, 3);
  // Macroblock 0: B_8x8 whose block 0 is direct (with a ref_idx > 0 filled in later by direct
  // prediction, which must not count) and blocks 1..3 with ref_idx 2, 0, 1 in list 0.
  // Block 1: left = block 0 direct (0), above unavailable: inc 0.
  // Block 2: left unavailable, above = block 0 direct: inc 0.
  // Block 3: left = block 2 (ref 0: 0), above = block 1 (ref 2: 1): inc 2.
  auto writeRef = [&](int inc, int ref) {
    for (int b = 0; b <= ref; ++b) m_writer->bin(54 + (b == 0 ? inc : b == 1 ? 4 : 5), b < ref);
  };
  writeRef(0, 2);
  writeRef(0, 0);
  writeRef(2, 1);
  m_writer->terminate(0);
  // Macroblock 1, 16x16: left = block 1 of macroblock 0 (ref 2): inc 1; the value 3 is out of
  // range for three active references.
  for (int b = 0; b < 4; ++b) m_writer->bin(54 + (b == 0 ? 1 : b == 1 ? 4 : 5), 1);
  finishAndStart();

  MbContext& c0 = mb(0, 0);
  c0.cur->mode = Mb8x8;
  c0.cur->blockModes[0] = BlkDirect;
  c0.cur->motion[0]->refIdx[0] = 3;
  ASSERT_EQ(ErrOk, m_reader->readRefIdx8x8(c0, 0, 1));
  ASSERT_EQ(ErrOk, m_reader->readRefIdx8x8(c0, 0, 2));
  ASSERT_EQ(ErrOk, m_reader->readRefIdx8x8(c0, 0, 3));
  EXPECT_EQ(3, c0.cur->motion[0]->refIdx[1]);
  EXPECT_EQ(1, c0.cur->motion[0]->refIdx[2]);
  EXPECT_EQ(2, c0.cur->motion[0]->refIdx[3]);
  EXPECT_FALSE(m_reader->isEndOfSlice());
  MbContext& c1 = mb(0, 1);
  c1.cur->mode = Mb16x16;
  EXPECT_EQ(ErrFailed, m_reader->readRefIdx16x16(c1, 0));
}

// ---------------------------------------------------------------------------------------------
// Macroblock types

struct MbTypeCase {
  uint32_t sliceType;
  const CabacBinString* bins;
  int count;
};

class CabacMbTypeTest : public CabacReaderTest, public ::testing::WithParamInterface<MbTypeCase> {};

// Every bin string of the slice type, each as the first macroblock of its own slice.
TEST_P(CabacMbTypeTest, EveryBinStringGivesItsType) {
  const MbTypeCase& tc = GetParam();
  for (int i = 0; i < tc.count; ++i) {
    const CabacBinString& s = tc.bins[i];
    const bool pcm = s.ctxIdx[s.numBins - 1] == kCabacCtxTerminate && s.bins[s.numBins - 1] == 1;
    if (pcm) continue;  // covered by the I_PCM test
    SCOPED_TRACE(s.value);
    setUpSlice(tc.sliceType, 3, 1, 1);
    writeBinString(*m_writer, s, 0);
    finishAndStart();
    MbContext& ctx = mb(0, 0);
    ASSERT_EQ(ErrOk, m_reader->readMbType(ctx));
    MbRecord expected;
    expected.mode = -1;
    MbContext ectx = ctx;
    ectx.cur = &expected;
    ASSERT_EQ(ErrOk, setMbType(ectx, static_cast<uint32_t>(s.value)));
    EXPECT_EQ(expected.mode, ctx.cur->mode);
    EXPECT_EQ(expected.usage, ctx.cur->usage);
    expectSliceEnd();
  }
}

INSTANTIATE_TEST_SUITE_P(SliceTypes, CabacMbTypeTest,
                         ::testing::Values(MbTypeCase{kSliceI, g_cabacMbTypeIBins, kCabacMbTypeIBinsCount},
                                           MbTypeCase{kSliceP, g_cabacMbTypePBins, kCabacMbTypePBinsCount},
                                           MbTypeCase{kSliceB, g_cabacMbTypeBBins, kCabacMbTypeBBinsCount}));

TEST_F(CabacReaderTest, SubMbTypesOfBSlices) {
  setUpSlice(kSliceB, 3, 1, 1);
  const int picks[4] = {0, 3, 10, 12};
  for (int k = 0; k < 4; ++k) writeBinString(*m_writer, g_cabacSubMbTypeBBins[picks[k]], 0);
  finishAndStart();
  MbContext& ctx = mb(0, 0);
  ctx.cur->mode = Mb8x8;
  ASSERT_EQ(ErrOk, m_reader->readSubMbTypes(ctx));
  // B sub types (Table 7-18): 0 direct, 3 bi 8x8, 10 L0 4x4, 12 bi 4x4.
  EXPECT_EQ(BlkDirect, ctx.cur->blockModes[0]);
  EXPECT_EQ(Blk8x8, ctx.cur->blockModes[1]);
  EXPECT_EQ(Blk4x4, ctx.cur->blockModes[2]);
  EXPECT_EQ(Blk4x4, ctx.cur->blockModes[3]);
  EXPECT_EQ(0x3133, ctx.cur->usage);
  expectSliceEnd();
}

// mb_type contexts of the first bin: I slices count neighbours that are not I_NxN, B slices
// neighbours that are neither skip nor direct.
TEST_F(CabacReaderTest, MbTypeFirstBinCountsNeighbours) {
  setUpSlice(kSliceB, 3, 2, 2);
  // mb 0: B_Direct_16x16 (inc 0); mb 1: B_L0_16x16 with left direct (inc 0);
  // mb 2: B_L1_16x16, above = mb 0 direct (inc 0); mb 3: B_Bi_16x16, left mb 2 and above mb 1
  // both inter (inc 2).
  writeBinString(*m_writer, g_cabacMbTypeBBins[0], 0);
  m_writer->terminate(0);
  writeBinString(*m_writer, g_cabacMbTypeBBins[1], 0);
  m_writer->terminate(0);
  writeBinString(*m_writer, g_cabacMbTypeBBins[2], 0);
  m_writer->terminate(0);
  writeBinString(*m_writer, g_cabacMbTypeBBins[3], 2);
  finishAndStart();
  const int32_t modes[4] = {MbSkip, Mb16x16, Mb16x16, Mb16x16};
  const uint16_t usage[4] = {UsageBDirect, 0x1111, 0x2222, 0x3333};
  for (int i = 0; i < 4; ++i) {
    if (i) {
      EXPECT_FALSE(m_reader->isEndOfSlice());
    }
    MbContext& ctx = mb(i / 2, i % 2);
    ASSERT_EQ(ErrOk, m_reader->readMbType(ctx)) << i;
    EXPECT_EQ(modes[i], ctx.cur->mode) << i;
    EXPECT_EQ(usage[i], ctx.cur->usage) << i;
  }
}

// ---------------------------------------------------------------------------------------------
// I_PCM inside CABAC, mb_qp_delta contexts and coded block pattern

TEST_F(CabacReaderTest, PcmMacroblockRestartsTheEngine) {
  setUpSlice(kSliceI, 3, 3, 1);
  // mb 0: Intra16x16 (I mb_type 1: pred 0, no chroma, no AC), chroma pred 0, qp delta +3
  //       (inc 0), DC block coded (inc 3: unavailable, intra).
  // mb 1: I_PCM (first bin inc 1: left is Intra16x16), samples.
  // mb 2: Intra16x16 (inc 1: the left I_PCM neighbour is not I_NxN), chroma pred 2 (inc 0:
  //       I_PCM neighbours do not count), qp delta -2 (inc 0 after I_PCM),
  //       DC block with left PCM (1) and above unavailable (1): inc 3.
  writeBinString(*m_writer, g_cabacMbTypeIBins[1], 0);
  m_writer->bin(64, 0);
  writeQpDelta(*m_writer, 0, 3);
  m_writer->bin(catBase(0, kCabacCodedBlockFlag) + 3, 1);
  writeLevels(*m_writer, 0, withAt(16, {{0, 5}, {2, -1}}), false);
  m_writer->terminate(0);
  const CabacBinString& pcm = g_cabacMbTypeIBins[25];
  ASSERT_EQ(25, pcm.value);
  writeBinString(*m_writer, pcm, 1);  // the terminate bin flushes the engine
  m_writer->enc().alignWith(0);
  std::vector<uint8_t> samples(384);
  for (int i = 0; i < 384; ++i) samples[i] = static_cast<uint8_t>((i * 37 + 11) & 0xFF);
  for (uint8_t s : samples) m_writer->enc().putBits(s, 8);
  m_writer->enc().start();
  m_writer->terminate(0);
  writeBinString(*m_writer, g_cabacMbTypeIBins[1], 1);
  m_writer->bin(64, 1);
  m_writer->bin(67, 1);
  m_writer->bin(67, 0);
  writeQpDelta(*m_writer, 0, -2);
  m_writer->bin(catBase(0, kCabacCodedBlockFlag) + 3, 1);
  writeLevels(*m_writer, 0, withAt(16, {{15, 2}}), false);
  finishAndStart();

  MbContext& c0 = mb(0, 0);
  ASSERT_EQ(ErrOk, m_reader->readMbType(c0));
  EXPECT_EQ(MbIntra16x16, c0.cur->mode);
  ASSERT_EQ(ErrOk, m_reader->readIntraChromaPredMode(c0));
  ASSERT_EQ(ErrOk, m_reader->readQpDelta(c0));
  EXPECT_EQ(31, c0.cur->qp);
  uint32_t bits = 0;
  ASSERT_EQ(ErrOk, m_reader->readLumaBlock(c0, 0, ResIntra16x16Dc, bits));
  EXPECT_EQ(5, c0.cur->coeffs->luma[0]);
  EXPECT_FALSE(m_reader->isEndOfSlice());

  MbContext& c1 = mb(0, 1);
  ASSERT_EQ(ErrOk, m_reader->readMbType(c1));
  ASSERT_EQ(MbIntraPcm, c1.cur->mode);
  ASSERT_EQ(ErrOk, m_reader->readPcmSamples(c1));
  for (int i = 0; i < 256; ++i) ASSERT_EQ(samples[i], c1.cur->coeffs->luma[i]);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(samples[256 + i], c1.cur->coeffs->chroma[i]);
  EXPECT_FALSE(m_reader->isEndOfSlice());

  MbContext& c2 = mb(0, 2);
  c2.cur->qp = 31;
  ASSERT_EQ(ErrOk, m_reader->readMbType(c2));
  EXPECT_EQ(MbIntra16x16, c2.cur->mode);
  ASSERT_EQ(ErrOk, m_reader->readIntraChromaPredMode(c2));
  EXPECT_EQ(2, c2.cur->chromaIntraMode);
  ASSERT_EQ(ErrOk, m_reader->readQpDelta(c2));
  EXPECT_EQ(29, c2.cur->qp);
  ASSERT_EQ(ErrOk, m_reader->readLumaBlock(c2, 0, ResIntra16x16Dc, bits));
  EXPECT_EQ(2, c2.cur->coeffs->luma[16 * kZigzag4x4[15]]);
  expectSliceEnd();
}

TEST_F(CabacReaderTest, CodedBlockPatternNeighbourRules) {
  setUpSlice(kSliceP, 3, 2, 2);
  // Luma bin of an 8x8 block: ctxIdxInc = condA + 2 condB, cond = 1 when the neighbouring
  // block is available, not I_PCM and has its bit clear. Here `a`, `b` are the neighbours'
  // bits, with unavailable neighbours passed as 1.
  auto luma = [&](int a, int b, uint32_t bin) { m_writer->bin(73 + (a ? 0 : 1) + 2 * (b ? 0 : 1), bin); };
  // mb (0,0), nothing available: cbp luma 0b0110, chroma 2.
  luma(1, 1, 0);
  luma(0, 1, 1);
  luma(1, 0, 1);
  luma(1, 1, 0);
  m_writer->bin(77 + 0, 1);
  m_writer->bin(81 + 0, 1);
  m_writer->terminate(0);
  // mb (0,1): left = mb (0,0). luma 0b1001, chroma 1 (left chroma 2 gives inc 1 in both bins).
  luma(1, 1, 1);
  luma(1, 1, 0);
  luma(0, 1, 0);
  luma(0, 0, 1);
  m_writer->bin(77 + 1, 1);
  m_writer->bin(81 + 1, 0);
  m_writer->terminate(0);
  // mb (1,0): skipped, nothing coded. mb (1,1): left skipped (cbp 0), above mb (0,1).
  m_writer->terminate(0);
  luma(0, 0, 0);
  luma(0, 1, 0);
  luma(0, 0, 0);
  luma(0, 0, 0);
  m_writer->bin(77 + 2, 0);
  finishAndStart();

  MbContext& c0 = mb(0, 0);
  c0.cur->mode = Mb16x16;
  ASSERT_EQ(ErrOk, m_reader->readCodedBlockPattern(c0));
  EXPECT_EQ(6u, c0.cur->lumaCbp());
  EXPECT_EQ(2u, c0.cur->chromaCbp());
  EXPECT_FALSE(m_reader->isEndOfSlice());
  MbContext& c1 = mb(0, 1);
  c1.cur->mode = Mb16x16;
  ASSERT_EQ(ErrOk, m_reader->readCodedBlockPattern(c1));
  EXPECT_EQ(9u, c1.cur->lumaCbp());
  EXPECT_EQ(1u, c1.cur->chromaCbp());
  EXPECT_FALSE(m_reader->isEndOfSlice());
  MbContext& c2 = mb(1, 0);
  c2.cur->mode = MbSkip;
  c2.cur->skipFlag = true;
  EXPECT_FALSE(m_reader->isEndOfSlice());
  MbContext& c3 = mb(1, 1);
  c3.cur->mode = Mb16x16;
  ASSERT_EQ(ErrOk, m_reader->readCodedBlockPattern(c3));
  EXPECT_EQ(0u, c3.cur->lumaCbp());
  EXPECT_EQ(0u, c3.cur->chromaCbp());
  expectSliceEnd();
}

// A payload that runs dry ends the read with ErrEndOfBuffer instead of an exception.
TEST_F(CabacReaderTest, TruncatedPayloadFailsCleanly) {
  setUpSlice(kSliceI, 3, 1, 1);
  m_writer->bin(catBase(2, kCabacCodedBlockFlag) + 3, 1);
  writeLevels(*m_writer, 2, {3, -2, 1, 1, -1, 4, 1, -1, 1, 2, 1, -1, 1, 1, -5, 1}, false);
  finishAndStart();
  // Cut the data after two bytes.
  ASSERT_EQ(ErrOk, m_br->init(m_data.data(), 16));
  ASSERT_EQ(ErrOk, m_reader->startSlice(*m_hdr));
  MbContext& ctx = mb(0, 0);
  ctx.cur->mode = MbIntraNxN;
  uint32_t bits = 0xFFFF;
  EXPECT_EQ(ErrEndOfBuffer, m_reader->readLumaBlock(ctx, 0, ResLuma4x4, bits));
  // The value-returning operations defer the failure and end the slice.
  bool end = false;
  for (int i = 0; i < 4096 && !end; ++i) end = m_reader->isEndOfSlice();
  EXPECT_TRUE(end);
  EXPECT_EQ(ErrEndOfBuffer, m_reader->takeDeferredError());
  // Nothing at all: the engine cannot start.
  ASSERT_EQ(ErrOk, m_br->init(m_data.data(), 8));
  EXPECT_EQ(ErrEndOfBuffer, m_reader->startSlice(*m_hdr));
}

}  // namespace
}  // namespace h264
