#pragma once
// Test-side writer of progressive refinement slices (CAVLC): the codes of the refinement symbols
// and a slice writer that runs the cycle schedule over a model of the coefficient states.
#include <array>
#include <cstdint>
#include <vector>

#include "BitWriter.h"
#include "RefinementEncodeTables.h"

namespace rvtest {

void writeRefCodeA(BitWriter& w, uint32_t m, uint32_t value);
void writeRefCodeB(BitWriter& w, uint32_t cutoff, uint32_t value);
void writeRefGroupCode(BitWriter& w, const RefEncCode* codes, uint32_t value);

// Mirror of the decoder's adaptive group source: writes the symbols of one context (the
// decoder asks with "symbols still wanted" = symbols.size() - i for symbol i).
class GroupSymbolWriter {
 public:
  void write(BitWriter& w, const std::vector<int>& symbols);
  uint32_t mode() const { return m_mode; }
  uint32_t count(int v) const { return m_count[v]; }

 private:
  uint32_t m_count[2] = {0, 0};
  uint32_t m_mode = 1;
  bool m_invert = false;
};

// A run table of n entries from start: runs[i] entries get start - i (for values down to 1);
// returns the table (left-over entries 0).
std::vector<int> writeRefRunTable(BitWriter& w, int start, int n, const std::vector<uint32_t>& runs);
// End table of n entries: k leading entries n - 1 (k 0..3, 0 coded as three 1 bits), entry k = v,
// then a run table from v.
std::vector<int> writeRefEndTable(BitWriter& w, int n, int k, uint32_t v, const std::vector<uint32_t>& runs);
// Cycle table from a and the run lists (first column, then each row); returns [row][column].
std::array<std::array<int, 16>, 16> writeRefCycleTable(BitWriter& w, uint32_t a, const std::vector<uint32_t>& firstRuns,
                                                       const std::vector<std::vector<uint32_t>>& rowRuns);

// Levels of one macroblock by block and scan position (4x4 transform only).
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
  int qpDelta = 0;
};

class CavlcRefinementWriter {
 public:
  // Tables as written into the slice by writeTables().
  void writeTables(BitWriter& w);
  // The slice data of the macroblocks in raster order, cycle by cycle.
  void writeSlice(BitWriter& w, std::vector<RefWriterMb>& mbs, uint32_t chromaStart);

  std::vector<int> lumaEnd, chromaEnd;
  std::array<std::array<int, 16>, 16> cycle{};

 private:
  struct MbModel {
    RefWriterMb* mb;
    uint8_t luma[16][16];  // bit 0 significant, bit 1 coded
    uint8_t dc[2][4];
    uint8_t ac[8][16];
    int cur[16][16], curDc[2][4], curAc[8][16];
    bool block4Coded[16], block8Coded[4], dcCoded[2], acCoded[8];
    uint32_t baseCoded;  // luma 4x4 flags ORed into the base record
    bool headerDone, qpRead, transformRead, dcPresRead, acPresRead;
  };
  void lumaSig(BitWriter& w, MbModel& m, int blk4, bool& allDone);
  void lumaRef(BitWriter& w, MbModel& m, int blk4, int pos);
  void chromaDcSig(BitWriter& w, MbModel& m, int comp, bool& allDone);
  void chromaAcSig(BitWriter& w, MbModel& m, int blk, bool& allDone);
  void chromaRef(BitWriter& w, MbModel& m, bool dc, int blk, int pos);
  bool dcPresence(BitWriter& w, MbModel& m);  // false: nothing of the chroma is coded
  void header(BitWriter& w, MbModel& m);
  // Significance run of one block; returns true when the block ended.
  bool sigRun(BitWriter& w, const int* base, const int* target, int* cur, uint8_t* st, int f, int e,
              const std::vector<int>& endTable);
  void refinements(BitWriter& w, const int* base, const int* target, uint8_t* st, int e, int pos);

  GroupSymbolWriter m_flags, m_dirs;
  uint32_t m_l4Count[2] = {0, 0};
  uint32_t m_l8Count[2][2] = {{0, 0}, {0, 0}};
};

}  // namespace rvtest
