#pragma once
// CABAC writer of the macroblocks of a scalable slice (NAL unit types 20 and 21), one description
// per macroblock, with the context choices the decoder makes from the records it has parsed:
// H.264's neighbour rules over the enhancement records (a base-mode macroblock has the base's
// mode, lists and reference indices, zero mvds and its own coded block pattern), base_mode_flag
// from the neighbours' own flags, residual_prediction_flag from the base macroblock's coded block
// pattern, the base-mode refinement flag and the motion vector refinements each with one context
// (the refinements kept as the partition's mvds). One slice per picture from macroblock 0, no 8x8 transform.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "BitWriter.h"
#include "CabacBinWriter.h"
#include "EnhancementMb.h"

namespace rvtest {

class CabacScalableMbWriter {
 public:
  CabacScalableMbWriter(int widthMbs, int heightMbs);

  // The slice header is already in w: writes cabac_alignment_one_bit and starts the engine.
  void beginSlice(BitWriter& w, const EnhSliceSetup& setup);
  // Throws std::logic_error for a description that the syntax cannot carry as given.
  void write(const EnhMbDesc& d, const BaseMbInfo& base);
  // end_of_slice_flag 1 and the stop bit; the slice data is appended to w (no trailing bits).
  void endSlice();

  int mbAddr() const { return m_cur; }
  int qp() const { return m_qp; }

 private:
  // What the decoder's record of a written macroblock holds for the contexts of later ones.
  struct Rec {
    bool written = false;
    int mode = 0;
    bool baseModeFlag = false;
    int cbpLuma = 0, cbpChroma = 0;
    int chromaMode = 0;
    uint32_t codedFlags = 0;  // luma raster 0..15, chroma AC 16..23, chroma DC 24/25, Intra16x16 DC 26
    std::array<uint8_t, 4> blockModes{};
    std::array<std::array<int, 4>, 2> refIdx{};                   // -1 list unused
    std::array<std::array<std::array<int, 2>, 16>, 2> mvd{};      // per 4x4 block, raster
    bool intra() const { return isIntraModeCode(mode); }
  };

  const Rec* left() const;
  const Rec* above() const;
  void writeMbType(int mbType);
  void writeMotion(const EnhMbDesc& d, const BaseMbInfo& base, const MbShape& sh);
  void writeRefinements(const EnhMbDesc& d, const MbShape& sh);
  void writeRefIdx(int list, int blk8, int ref);
  void writeMvd(int list, int blk4, int w4, int h4, const std::array<int, 2>& mvd);
  void writeCbp(int cbpLuma, int cbpChroma);
  void writeQpDelta(int qpDelta);
  void writeResidual(const MbResidual& r, bool i16);
  int cbfCond(const Rec* n, int bit) const;
  // The record of the 4x4 (8x8) block left of / above block b of the current macroblock.
  std::pair<const Rec*, int> left4(int b) const;
  std::pair<const Rec*, int> above4(int b) const;

  int m_w, m_h;
  BitWriter* m_bw = nullptr;
  EnhSliceSetup m_s;
  CabacBinWriter m_cw;
  CabacBinWriter::Context m_baseMode[3], m_intraBase, m_refinementFlag, m_refinementMv, m_motionPred[2], m_residualPred[2];
  bool m_prevQpDeltaNonZero = false;
  int m_qp = 26;
  int m_cur = 0;
  Rec m_st;
  std::vector<Rec> m_mb;
};

}  // namespace rvtest
