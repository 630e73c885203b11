#pragma once
// The CABAC engine of a test slice with its context models: the standard contexts by ctxIdx,
// initialised from the H.264 tables, and the residual block coding (coded_block_flag,
// significance map, levels) that every CABAC macroblock writer shares.
#include <cstdint>
#include <vector>

#include "BitWriter.h"
#include "CabacEncoder.h"

namespace rvtest {

class CabacBinWriter {
 public:
  using Context = h264test::CabacEncoder::Context;

  CabacBinWriter();

  // Context initialisation for the slice (sliceType as coded in AVC slices: 0 P, 1 B, 2 I) and a
  // fresh engine; call at a byte boundary.
  void beginSlice(int sliceType, int cabacInitIdc, int sliceQp);
  // Initialises one context from (m, n) at the slice QP (contexts outside the standard tables).
  static Context initContext(int m, int n, int sliceQp);

  void bin(int ctxIdx, int value) { m_enc.encodeDecision(m_ctx[size_t(ctxIdx)], uint32_t(value)); }
  void bin(Context& c, int value) { m_enc.encodeDecision(c, uint32_t(value)); }
  void bypass(int value) { m_enc.encodeBypass(uint32_t(value)); }
  void terminate(int value) { m_enc.encodeTerminate(uint32_t(value)); }
  // k-th order Exp-Golomb suffix in bypass bins.
  void expGolomb(unsigned value, int k);
  // One 4x4 (or chroma DC) block of ctxBlockCat cat, frame coding: coded_block_flag with
  // cbfInc, then the significance map and the levels. Returns whether the block is coded.
  bool block(int cat, const int* coeff, int numCoeff, int cbfInc);

  h264test::CabacEncoder& engine() { return m_enc; }

 private:
  h264test::CabacEncoder m_enc;
  std::vector<Context> m_ctx;
};

}  // namespace rvtest
