#pragma once
// CAVLC residual blocks of one slice with the total_coeff bookkeeping that the nC prediction of
// later blocks needs. Macroblocks are written in raster order from the slice's first one; a
// neighbour is available when it lies inside the picture and was written in this slice.
#include <array>
#include <cstdint>
#include <vector>

#include "BitWriter.h"

namespace rvtest {

// Coefficients in scan order. Luma blocks are indexed by blkIdx (8x8 quadrant * 4 + 4x4 in it);
// for Intra16x16 luma and for chroma AC, entry 0 is ignored (it is the DC, sent separately).
struct MbResidual {
  std::array<int, 16> lumaDc{};
  std::array<std::array<int, 16>, 16> luma{};
  std::array<std::array<int, 4>, 2> chromaDc{};
  std::array<std::array<std::array<int, 16>, 4>, 2> chromaAc{};
};

class CavlcResidualWriter {
 public:
  CavlcResidualWriter(int widthMbs, int heightMbs);

  void beginSlice(BitWriter& w, int firstMb);
  // The macroblock the following blocks belong to (raster address).
  void setMb(int mbAddr) { m_cur = mbAddr; }
  bool mbAvailable(int mbx, int mby) const;

  // residual_block_cavlc(); returns TotalCoeff.
  int writeBlock(const int* coeff, int maxNumCoeff, int nC);
  // The Intra16x16 DC block.
  void writeLumaDc(const MbResidual& r);
  // The luma 4x4 blocks of the 8x8 blocks set in cbpLuma, in decoding order; ac: Intra16x16 AC
  // blocks (15 coefficients). Blocks not written count 0.
  void writeLuma(int cbpLuma, bool ac, const MbResidual& r);
  // Chroma DC (cbpChroma 1 or 2) and AC (2) of both components.
  void writeChroma(int cbpChroma, const MbResidual& r);
  // Every count of the current macroblock (16 for I_PCM, 0 for skipped macroblocks).
  void setAllCounts(uint8_t n);

 private:
  int lumaNc(int bx, int by) const;
  int chromaNc(int c, int cx, int cy) const;

  int m_w, m_h;
  BitWriter* m_bw = nullptr;
  int m_first = 0;
  int m_cur = 0;
  std::vector<uint8_t> m_nLuma;       // total coeffs per 4x4 luma block, picture raster of blocks
  std::vector<uint8_t> m_nChroma[2];  // per chroma 4x4 block
};

}  // namespace rvtest
