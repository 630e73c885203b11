#pragma once
// CAVLC writer of the macroblocks of a scalable slice (NAL unit types 20 and 21), one
// description per macroblock. One slice per picture from macroblock 0, macroblocks in raster
// order, no 8x8 transform; scalable slices have no mb_skip_run.
#include "BitWriter.h"
#include "CavlcResidualWriter.h"
#include "EnhancementMb.h"

namespace rvtest {

class ScalableMbWriter {
 public:
  ScalableMbWriter(int widthMbs, int heightMbs);

  // The slice header is already in w; the caller writes the trailing bits after the last
  // macroblock.
  void beginSlice(BitWriter& w, const EnhSliceSetup& setup);
  // Writes the next macroblock; throws std::logic_error for a description that the syntax
  // cannot carry as given.
  void write(const EnhMbDesc& d, const BaseMbInfo& base);

  int mbAddr() const { return m_cur; }
  int qp() const { return m_qp; }

 private:
  void writeMotion(const EnhMbDesc& d, const BaseMbInfo& base, const MbShape& sh);
  // Motion vector refinements of list 0, then list 1, per base partition that uses the list.
  void writeRefinements(const EnhMbDesc& d, const MbShape& sh);
  BitWriter& w() { return *m_bw; }

  int m_w, m_h;
  BitWriter* m_bw = nullptr;
  EnhSliceSetup m_s;
  int m_qp = 26;
  int m_cur = 0;
  CavlcResidualWriter m_res;
};

// Throws std::logic_error unless the fields the syntax does not carry keep their defaults;
// shared by the writers.
void checkEnhDescription(const EnhSliceSetup& s, const EnhMbDesc& d, const BaseMbInfo& base, const MbShape& sh);

}  // namespace rvtest
