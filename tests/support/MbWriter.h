#pragma once
// Small CAVLC macroblock-layer writer for building test pictures: I_PCM, Intra16x16, Intra4x4
// (every mode the predicted one), P_L0_16x16 and P_Skip, with residual blocks and the nC and
// motion vector predictions the decoder derives. One slice per picture, macroblocks in raster order.
#include <array>
#include <cstdint>
#include <vector>

#include "BitWriter.h"
#include "CavlcResidualWriter.h"

namespace rvtest {

class MbWriter {
 public:
  // Picture size in macroblocks (a field picture counts its own rows).
  MbWriter(int widthMbs, int heightMbs);

  // Starts a picture's single slice at macroblock 0; the slice header is already in w.
  void beginSlice(BitWriter& w, bool pSlice, int numRefIdxActive, int sliceQp);
  // Writes a pending mb_skip_run; the caller then writes the trailing bits.
  void endSlice();

  void pcm(const uint8_t samples[384]);
  // predMode / chromaMode fall back to DC when their neighbours are missing.
  // cbpLuma 0 or 15, cbpChroma 0..2.
  void intra16x16(int predMode, int chromaMode, int cbpLuma, int cbpChroma, int qpDelta, const MbResidual& r);
  void intra4x4(int cbp, int qpDelta, const MbResidual& r);
  // I_NxN with transform_size_8x8_flag 1 (the PPS must allow the 8x8 transform), every 8x8 mode
  // the predicted one, no luma residual; cbpChroma 0..2.
  void intra8x8(int cbpChroma, int qpDelta, const MbResidual& r);
  // Motion vector in quarter samples; mvd is derived from the prediction.
  void inter16x16(int refIdx, int mvx, int mvy, int cbp, int qpDelta, const MbResidual& r);
  void skip();

  int mbAddr() const { return m_cur; }
  int qp() const { return m_qp; }
  // Motion vector a P_Skip at the current macroblock would get.
  std::array<int, 2> skipMv() const;

 private:
  struct MbInfo {
    bool decoded = false;
    bool intra = false;
    int ref = -1;
    int mvx = 0, mvy = 0;
  };
  struct Neighbour {
    bool avail;
    int ref, mvx, mvy;
  };
  Neighbour neighbour(int dx, int dy) const;
  std::array<int, 2> predictMv(int refIdx) const;
  bool mbAvailable(int mbx, int mby) const;
  void flushSkipRun();
  void writeMbType(int type);
  void applyQpDelta(int qpDelta);
  void finishMb(bool intra, int ref, int mvx, int mvy);

  int m_w, m_h;
  BitWriter* m_bw = nullptr;
  bool m_p = false;
  int m_numRef = 1;
  int m_qp = 26;
  int m_cur = 0;
  int m_skipRun = 0;
  std::vector<MbInfo> m_mb;
  CavlcResidualWriter m_res;
};

}  // namespace rvtest
