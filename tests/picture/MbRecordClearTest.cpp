#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "entropy/MbSymbolReader.h"
#include "picture/MbRecord.h"

using namespace h264;

namespace {

// A record left by a parsed macroblock, holding coefficients as the readers write them (levels
// at their positions, each written block marked by its count or coded_block_flag bit), must
// come out of the claim of the next picture with every coefficient and count zero.
struct LeftOver {
  const char* name;
  int32_t mode;
  bool transform8x8;
  uint32_t lumaCbp;
  uint32_t codedFlags;
  std::vector<int> lumaPos;    // positions written in luma[]
  std::vector<int> chromaPos;  // positions written in chroma[]
  std::vector<int> lumaCounted;    // raster 4x4 blocks with a nonzero count
  std::vector<int> chromaCounted;  // chroma blocks with a nonzero count
};

const LeftOver kCases[] = {
    {"4x4 blocks with counts", Mb16x16, false, 0x5, 0, {3, 16 * 7 + 15}, {}, {0, 7}, {}},
    {"4x4 block by flag only", Mb16x8, false, 0x8, 1u << 13, {16 * 13 + 1}, {}, {}, {}},
    // An 8x8 block fills slots 4k..4k+3 while its marks sit on raster blocks 10, 11, 14, 15.
    {"8x8 block, CABAC marks", Mb8x8, true, 0x8, (1u << 10) | (1u << 11) | (1u << 14) | (1u << 15),
     {192, 192 + 63, 192 + 17}, {}, {10, 11, 14, 15}, {}},
    // CAVLC: only one of the four interleaved 4x4 parts has levels, spread over the 8x8 block.
    {"8x8 block, one counted part", Mb8x8Ref0, true, 0x2, 0, {64, 64 + 8, 64 + 60}, {}, {3}, {}},
    {"8x8 block by cbp only", MbIntraNxN, true, 0x1, 0, {5, 40}, {}, {}, {}},
    {"chroma DC by flag", Mb16x16, false, 0, 1u << CodedFlagChromaDc0 | 1u << (CodedFlagChromaDc0 + 1),
     {}, {0, 16, 32, 48, 64, 112}, {}, {}},
    {"chroma AC counted", Mb16x16, false, 0, 1u << (CodedFlagChromaAc0 + 6), {}, {16 * 6 + 9, 16 * 2 + 1}, {}, {2, 6}},
    {"Intra16x16 DC in every slot", MbIntra16x16 + 3, false, 0, 1u << CodedFlagIntra16x16Dc,
     {0, 16, 80, 240}, {}, {}, {}},
    {"I_PCM samples", MbIntraPcm, false, 0, 0xFFFFFFFFu, {0, 100, 255}, {0, 77, 127}, {}, {}},
};

void PrintTo(const LeftOver& c, std::ostream* os) { *os << c.name; }

class MbRecordClear : public ::testing::TestWithParam<LeftOver> {};

TEST_P(MbRecordClear, ClaimLeavesNoCoefficient) {
  const LeftOver& c = GetParam();
  MbCoeffs coeffs;
  coeffs.clear();
  MbMvd mvd[2];
  MbMotion motion[2];
  MbRecord r;
  r.coeffs = &coeffs;
  for (int l = 0; l < 2; ++l) {
    r.mvd[l] = &mvd[l];
    r.motion[l] = &motion[l];
  }
  r.clearForNewMb(26, 1, false);
  r.mode = c.mode;
  r.transform8x8 = c.transform8x8;
  r.setCbp(c.lumaCbp, 0);
  r.codedFlags = c.codedFlags;
  for (int p : c.lumaPos) coeffs.luma[p] = static_cast<int16_t>(p + 1);
  for (int p : c.chromaPos) coeffs.chroma[p] = static_cast<int16_t>(-p - 1);
  for (int b : c.lumaCounted) coeffs.lumaCount[b] = 2;
  for (int b : c.chromaCounted) coeffs.chromaCount[b] = 1;

  r.clearForNewMb(30, 2, false);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(coeffs.luma[i], 0) << "luma " << i;
  for (int i = 0; i < 128; ++i) ASSERT_EQ(coeffs.chroma[i], 0) << "chroma " << i;
  for (int b = 0; b < 16; ++b) ASSERT_EQ(coeffs.lumaCount[b], 0);
  for (int b = 0; b < 8; ++b) ASSERT_EQ(coeffs.chromaCount[b], 0);
  EXPECT_EQ(r.codedFlags, 0u);
  EXPECT_EQ(r.codedBlockBits, 0u);
  EXPECT_EQ(r.mode, MbSkip);
}

INSTANTIATE_TEST_SUITE_P(Cases, MbRecordClear, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LeftOver>& i) {
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
