#pragma once
// Test-side writer of progressive refinement slices (CAVLC): the codes of the refinement symbols
// and a slice writer that runs the cycle schedule over a model of the coefficient states.
#include <array>
#include <cstdint>
#include <vector>

#include "BitWriter.h"
#include "CabacEncoder.h"
#include "RefinementCodeWriter.h"

namespace rvtest {

// Levels of one macroblock by block and scan position. With the 8x8 transform, 8x8 scan
// position j of 8x8 block k is luma[first 4x4 block of k + (0, 1, 4, 5)[j % 4]][j / 4].
struct RefLevels {
  int luma[16][16] = {};  // raster 4x4 block, zig-zag position
  int dc[2][4] = {};      // component, DC position
  int ac[8][16] = {};     // chroma block 0..7, zig-zag position 1..15
};

// One macroblock of the slice model. base: nonzero where the base quality is significant (its
// sign matters); target: at significant positions the refinement (-1, 0, 1), elsewhere the new
// level (-1, 0, 1).
struct RefWriterMb {
  RefLevels base;
  RefLevels target;
  uint32_t baseCbpLuma = 0;    // the base record's luma pattern when the slice starts
  bool qpKnown = false;        // no QP delta is read for the macroblock
  bool transformKnown = true;  // no transform size flag is read
  bool intra = false;          // the base macroblock is intra (CABAC flag contexts)
  bool t8 = false;             // 8x8 transform (of the base, or as the transform flag sends it)
  int qpDelta = 0;
};

// Writes the cycles of one refinement slice over macroblocks in raster order (a picture widthMbs
// wide, the slice from its first macroblock): CAVLC into a BitWriter, or CABAC through its own
// arithmetic encoder (beginCabac ... endCabac).
class RefinementSliceWriter {
 public:
  explicit RefinementSliceWriter(bool cabac = false, int widthMbs = 1) : m_cabac(cabac), m_width(widthMbs) {}
  // CAVLC: the tables the slice starts with (cutoffs 0 and 1, small end tables).
  void writeTables(BitWriter& w);
  // CABAC: contexts of the slice (sliceType as coded: 0 P, 1 B, 2 I).
  void beginCabac(int sliceType, int cabacInitIdc, int sliceQp);
  // CABAC: the end bin, flushed; the slice data bytes.
  std::vector<uint8_t> endCabac();
  void writeSlice(BitWriter& w, std::vector<RefWriterMb>& mbs, uint32_t chromaStart);

  // CABAC pieces for single symbols: a bin with a ctxIdx, a bin of the refinement set, a bypass
  // bin, a new level's magnitude (with the first ctxIdx of its category's level contexts), and a
  // QP delta as the refinement codes it.
  void bin(int ctxIdx, int value);
  void refBin(int model, int value);
  void bypass(int value) { m_enc.encodeBypass(uint32_t(value)); }
  void level(int levelBase, int value);
  void qpDelta(BitWriter& w, int delta);

  std::vector<int> lumaEnd, chromaEnd;
  // H.264 Table 9-43 (sig frame, sig field, last) by 8x8 scan position 0..62, for CABAC 8x8 blocks.
  int inc8x8[63][3] = {};
  // First ctxIdx of the 8x8 category: significance (frame), last (frame), level.
  int base8x8[3] = {};
  std::array<std::array<int, 16>, 16> cycle{};

 private:
  struct MbModel {
    RefWriterMb* mb;
    uint8_t luma[16][16];  // bit 0 significant, bit 1 coded
    uint8_t dc[2][4];
    uint8_t ac[8][16];
    int cur[16][16], curDc[2][4], curAc[8][16];
    bool block4Coded[16], block8Coded[4], dcCoded[2], acCoded[8];
    uint32_t codedFlags;  // the base record's per-block coded flags as the readers leave them
    uint32_t cbpLuma, cbpChroma;
    bool headerDone, qpRead, transformRead, dcPresRead, acPresRead;
    bool t8;
    bool ref8Written[4];
  };
  void lumaSig(BitWriter& w, MbModel& m, int blk4, bool& allDone);
  void luma8x8Sig(BitWriter& w, MbModel& m, int blk8, bool& allDone);
  void lumaRef(BitWriter& w, MbModel& m, int blk4, int pos);
  void chromaDcSig(BitWriter& w, MbModel& m, int comp, bool& allDone);
  void chromaAcSig(BitWriter& w, MbModel& m, int blk, bool& allDone);
  void chromaRef(BitWriter& w, MbModel& m, bool dc, int blk, int pos);
  bool dcPresence(BitWriter& w, MbModel& m);  // false: nothing of the chroma is coded
  void header(BitWriter& w, MbModel& m);
  // Significance run of one block; returns true when the block ended.
  bool sigRun(BitWriter& w, const int* base, const int* target, int* cur, uint8_t* st, int f, int e,
              const std::vector<int>& endTable, int cat);
  void refinements(BitWriter& w, const int* base, const int* target, uint8_t* st, int e, int pos);

  // CABAC
  const MbModel* leftOf(const MbModel& m) const;
  const MbModel* aboveOf(const MbModel& m) const;
  uint32_t cbf(const MbModel& m, const MbModel* n, int bit) const;

  bool m_cabac;
  int m_width;
  std::vector<MbModel> m_models;
  h264test::CabacEncoder m_enc;
  std::vector<h264test::CabacEncoder::Context> m_ctx;
  h264test::CabacEncoder::Context m_refCtx[10];
  GroupSymbolWriter m_flags, m_dirs;
  uint32_t m_l4Count[2] = {0, 0};
  uint32_t m_l8Count[2][2] = {{0, 0}, {0, 0}};
};

}  // namespace rvtest
