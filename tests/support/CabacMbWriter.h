#pragma once
// Small CABAC macroblock-layer writer for building test pictures: I_PCM, Intra16x16, I_NxN (every
// 4x4 mode the predicted one), P_L0_16x16, B 16x16 (L0, L1, Bi), B_Direct_16x16 and skips, with
// residual blocks. Frame pictures, no 8x8 transform, macroblocks in raster order. The writer keeps
// what it wrote per macroblock to derive the neighbour-dependent context increments.
//
// Motion is given as mvd (the writer does not predict vectors); the decoder derives the vectors.
#include <array>
#include <cstdint>
#include <vector>

#include "BitWriter.h"
#include "CabacBinWriter.h"

namespace rvtest {

// Coefficients in scan order. Luma blocks are indexed by blkIdx (8x8 quadrant * 4 + 4x4 in it);
// for Intra16x16 luma and for chroma AC, entry 0 is ignored (it is the DC, sent separately).
struct CabacResidual {
  std::array<int, 16> lumaDc{};
  std::array<std::array<int, 16>, 16> luma{};
  std::array<std::array<int, 4>, 2> chromaDc{};
  std::array<std::array<std::array<int, 16>, 4>, 2> chromaAc{};
};

class CabacMbWriter {
 public:
  // Picture size in macroblocks.
  CabacMbWriter(int widthMbs, int heightMbs);

  // Starts a slice at firstMb; its header is already in w. Writes cabac_alignment_one_bit and
  // initialises the contexts. sliceType as coded: 0 P, 1 B, 2 I.
  void beginSlice(BitWriter& w, int sliceType, int cabacInitIdc, int sliceQp, int firstMb, int numRefL0,
                  int numRefL1);
  // end_of_slice_flag 1, rbsp_stop_one_bit and alignment; the slice data is appended to w, so the
  // caller writes no trailing bits.
  void endSlice();

  void pcm(const uint8_t samples[384]);
  // predMode / chromaMode fall back to DC when their neighbours are missing. cbpLuma 0 or 15,
  // cbpChroma 0..2.
  void intra16x16(int predMode, int chromaMode, int cbpLuma, int cbpChroma, int qpDelta, const CabacResidual& r);
  void intraNxN(int chromaMode, int cbp, int qpDelta, const CabacResidual& r);
  // predFlags: bit 0 list 0, bit 1 list 1 (P slices: 1 only). mvd[list][component] in quarter samples.
  void inter16x16(int predFlags, const std::array<int, 2>& refIdx, const std::array<std::array<int, 2>, 2>& mvd,
                  int cbp, int qpDelta, const CabacResidual& r);
  void direct16x16(int cbp, int qpDelta, const CabacResidual& r);  // B slices
  void skip();

  int mbAddr() const { return m_cur; }
  int qp() const { return m_qp; }

 private:
  struct MbState {
    bool skip = false, intra = false, pcm = false, i16 = false, inxn = false, direct = false;
    int cbpLuma = 0, cbpChroma = 0;
    int chromaMode = 0;
    int qpDelta = 0;
    std::array<int, 2> ref{{-1, -1}};  // -1: list not used
    std::array<std::array<int, 2>, 2> mvd{};
    uint8_t cbfLumaDc = 0;
    std::array<uint8_t, 16> cbfLuma{};  // raster of 4x4 blocks
    std::array<uint8_t, 2> cbfChromaDc{};
    std::array<std::array<uint8_t, 4>, 2> cbfChromaAc{};
  };

  const MbState* left() const;
  const MbState* top() const;
  bool topLeftAvailable() const;
  void bin(int ctxIdx, int value) { m_cw.bin(ctxIdx, value); }
  void bypass(int value) { m_cw.bypass(value); }
  void expGolomb(unsigned value, int k) { m_cw.expGolomb(value, k); }
  void startMb(bool skipped);
  void finishMb();
  void writeMbType(int type);  // I-slice numbering: 0 I_NxN, 1..24 Intra16x16, 25 I_PCM
  void writeInterMbType(int bType);
  void writeChromaMode(int mode);
  void writeRefIdx(int list, int ref);
  void writeMvd(int list, int comp, int value);
  void writeCbp(int cbpLuma, int cbpChroma);
  void writeQpDelta(int qpDelta);
  int cbfCond(const MbState* n, int value) const;
  bool writeBlock(int cat, const int* coeff, int numCoeff, int cbfInc) { return m_cw.block(cat, coeff, numCoeff, cbfInc); }
  void writeResidual(const CabacResidual& r);

  int m_w, m_h;
  BitWriter* m_bw = nullptr;
  CabacBinWriter m_cw;
  int m_sliceType = 2;
  int m_numRef[2] = {1, 1};
  int m_qp = 26;
  int m_first = 0;
  int m_cur = 0;
  bool m_pendingEnd = false;
  MbState m_st;  // macroblock being written
  std::vector<MbState> m_mb;
};

}  // namespace rvtest
