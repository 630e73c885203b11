/*
 * Checks the constant CABAC tables in two ways: against literal sample values, and against each
 * other. The engine's packed state table must agree with the separate range and transition tables,
 * and each binarisation tree must decode every string of its matching list to that string's value.
 */
#include <gtest/gtest.h>

#include <string>

#include "entropy/CabacTables.h"

namespace h264 {
namespace {

TEST(CabacTablesTest, RowsOfTheTableFiles) {
  const uint8_t lps0[4] = {128, 176, 208, 240}, lps32[4] = {27, 33, 39, 45}, lps63[4] = {2, 2, 2, 2};
  for (int q = 0; q < 4; ++q) {
    EXPECT_EQ(lps0[q], g_cabacRangeTabLPS[0][q]);
    EXPECT_EQ(lps32[q], g_cabacRangeTabLPS[32][q]);
    EXPECT_EQ(lps63[q], g_cabacRangeTabLPS[63][q]);
  }
  EXPECT_EQ(29, g_cabacTransIdxLPS[39]);
  EXPECT_EQ(40, g_cabacTransIdxMPS[39]);
  EXPECT_EQ(62, g_cabacTransIdxMPS[62]);
  EXPECT_EQ(9, g_cabacCtxIdxInc8x8[29][0]);
  EXPECT_EQ(11, g_cabacCtxIdxInc8x8[29][1]);
  EXPECT_EQ(2, g_cabacCtxIdxInc8x8[29][2]);
  EXPECT_EQ(14, g_cabacCtxIdxInc8x8[62][1]);
  EXPECT_EQ(436, g_cabacCtxBlockCatBase[5][kCabacSigField]);
  EXPECT_EQ(426, g_cabacCtxBlockCatBase[5][kCabacAbsLevel]);
}

// The engine table indexed by the context byte agrees with Tables 9-44 and 9-45.
TEST(CabacTablesTest, StateTableAgreesWithRawTables) {
  for (int p = 0; p < 63; ++p)
    for (int mps = 0; mps < 2; ++mps) {
      const int s = p * 2 + mps;
      // The engine table holds one block of 128 entries per range quarter, indexed by the context
      // byte: p 62, MPS 1 and q 3 read entry 3 * 128 + 125 = 509.
      for (int q = 0; q < 4; ++q)
        EXPECT_EQ(g_cabacRangeTabLPS[p][q], g_cabacEngineTab.rangeLps[q * 128 + s]);
      EXPECT_EQ(g_cabacTransIdxMPS[p] * 2 + mps, g_cabacEngineTab.nextMps[s]);
      // An LPS in state 0 swaps the MPS, so s = 1 must lead to a byte with bit 0 clear; in other
      // states the MPS is kept.
      EXPECT_EQ(g_cabacTransIdxLPS[p] * 2 + (p == 0 ? 1 - mps : mps), g_cabacEngineTab.nextLps[s]);
    }
}

std::string bins(const CabacBinString& s) {
  std::string out;
  for (int i = 0; i < s.numBins; ++i)
    out += static_cast<char>('0' + s.bins[i]);
  return out;
}

// Walks a tree along a bin string, checking each node's context; returns the value reached.
int walk(const CabacBinNode* tree, const CabacBinString& s) {
  int node = 0;
  for (int i = 0; i < s.numBins; ++i) {
    // The sign test must come first, as a leaf is negative and cannot index the tree. It also
    // catches a string that runs on past its leaf.
    if (node < 0 || tree[node].ctxIdx != s.ctxIdx[i])
      return -2000;
    node = tree[node].next[s.bins[i]];
  }
  // A leaf stores -(value + 1), so -1 means 0 and -27 means 26. Decoded values are thus never
  // negative and cannot collide with the two error codes.
  return node < 0 && node != kCabacBinInvalid ? -(node + 1) : -3000;
}

TEST(CabacTablesTest, BinTreesDecodeEveryBinString) {
  struct Table {
    const CabacBinNode* tree;
    const CabacBinString* strings;
    int count;
    int expectCount;
  } tables[] = {
      {g_cabacMbTypeITree, g_cabacMbTypeIBins, kCabacMbTypeIBinsCount, 26},
      {g_cabacMbTypePTree, g_cabacMbTypePBins, kCabacMbTypePBinsCount, 30},
      {g_cabacMbTypeBTree, g_cabacMbTypeBBins, kCabacMbTypeBBinsCount, 49},
      {g_cabacSubMbTypePTree, g_cabacSubMbTypePBins, kCabacSubMbTypePBinsCount, 4},
      {g_cabacSubMbTypeBTree, g_cabacSubMbTypeBBins, kCabacSubMbTypeBBinsCount, 13},
  };
  for (const Table& t : tables) {
    // Pins the list length, because the loop below would not notice a missing string.
    EXPECT_EQ(t.expectCount, t.count);
    for (int i = 0; i < t.count; ++i)
      EXPECT_EQ(t.strings[i].value, walk(t.tree, t.strings[i])) << bins(t.strings[i]);
  }
}

TEST(CabacTablesTest, BinStringsOfTheTableFiles) {
  EXPECT_EQ("1001111", bins(g_cabacMbTypeIBins[12]));
  EXPECT_EQ(kCabacCtxTerminate, g_cabacMbTypeIBins[12].ctxIdx[1]);
  EXPECT_EQ(8, g_cabacMbTypeIBins[12].ctxIdx[4]);
  EXPECT_EQ("11", bins(g_cabacMbTypeIBins[25]));  // I_PCM
  // The list index is not the value: entry 29 carries 30.
  EXPECT_EQ(30, g_cabacMbTypePBins[29].value);
  EXPECT_EQ("111", bins(g_cabacMbTypePBins[29]));
  EXPECT_EQ("111101100000", bins(g_cabacMbTypeBBins[24]));
  EXPECT_EQ(kCabacCtxTerminate, g_cabacMbTypeBBins[24].ctxIdx[7]);
  EXPECT_EQ("11110", bins(g_cabacSubMbTypeBBins[11]));
  EXPECT_EQ("010", bins(g_cabacSubMbTypePBins[3]));
}

}  // namespace
}  // namespace h264
