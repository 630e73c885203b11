#pragma once
#include <cstdint>

#include "picture/MbRecord.h"

namespace h264 {

class SliceHdr;
struct SliceDeblockParams;

// A neighbouring 4x4 block: the record that holds it and its block number there.
struct MbNeighbour {
  const MbRecord* rec;
  int blk;
};

// Availability mask bits (set = not available for intra prediction).
constexpr uint32_t AvailLeft = 1, AvailAbove = 2, AvailAboveLeft = 4, AvailAboveRight = 8;
constexpr uint32_t AvailLowerLeft = 16, AvailLowerAbove = 32, AvailLowerAboveLeft = 64,
                   AvailLowerAboveRight = 128;

// One macroblock and its neighbours, with slice boundaries already applied:
// a neighbour outside the picture or in another slice is the shared unavailable record.
class MbContext {
 public:
  MbRecord* cur = nullptr;
  const MbRecord* left = nullptr;
  const MbRecord* above = nullptr;
  const MbRecord* aboveLeft = nullptr;
  const MbRecord* aboveRight = nullptr;
  const MbRecord* unavailable = nullptr;
  const MbRecord* colocated[2] = {nullptr, nullptr};  // see MbRecordStore::initSlice
  const SliceHdr* sliceHdr = nullptr;
  const SliceDeblockParams* sliceParams = nullptr;
  int32_t mbX = 0;            // column in macroblocks
  int32_t mbY = 0;            // row in macroblocks (within the field for field pictures)
  int32_t mbAddr = 0;         // mbY * width + mbX (address within the picture)
  int32_t picStructure = 3;   // 1 top field, 2 bottom field, 3 frame
  uint8_t qpNew = 0;          // QP given to newly claimed macroblocks
  bool constrainedIntraPred = false;
  uint32_t availMask = 0;     // Avail* bits, set = not available for intra

  // Neighbour motion for vector prediction (A, B, C), filled by the predictor.
  struct MotionCacheEntry {
    uint32_t mv;
    int32_t refIdx;
  } mvCache[3] = {};

  bool isAvailable(const MbRecord* rec) const { return rec != unavailable; }
  // False for another slice's record (the unavailable one included) and, under
  // constrained intra prediction, for inter macroblocks.
  bool isAvailableForIntra(const MbRecord* rec) const {
    return rec->sliceNum == cur->sliceNum && rec->sliceNum > 0 &&
           !(constrainedIntraPred && !rec->isIntra());
  }

  // Luma 4x4 neighbours (raster block numbers).
  MbNeighbour leftOf(int b) const { return (b & 3) ? MbNeighbour{cur, b - 1} : MbNeighbour{left, b + 3}; }
  MbNeighbour aboveOf(int b) const { return b > 3 ? MbNeighbour{cur, b - 4} : MbNeighbour{above, b + 12}; }
  MbNeighbour aboveLeftOf(int b) const {
    if (b & 3) return b > 3 ? MbNeighbour{cur, b - 5} : MbNeighbour{above, b - 1 + 12};
    return b > 3 ? leftOf(b - 4) : MbNeighbour{aboveLeft, 15};
  }
  // Blocks whose above-right is decoded later (5, 13, and 7, 11, 15 at the right edge) give the
  // unavailable record.
  MbNeighbour aboveRightOf(int b) const {
    if ((b & 3) == 3) return b < 4 ? MbNeighbour{aboveRight, 12} : MbNeighbour{unavailable, 0};
    if (b < 4) return MbNeighbour{above, b + 1 + 12};
    if (b == 5 || b == 13) return MbNeighbour{unavailable, 0};
    return MbNeighbour{cur, b - 3};
  }
  // Chroma 4x4 neighbours within one component (blocks 0..3, raster in the 8x8 block).
  MbNeighbour chromaLeftOf(int b) const { return (b & 1) ? MbNeighbour{cur, b - 1} : MbNeighbour{left, b + 1}; }
  MbNeighbour chromaAboveOf(int b) const { return b > 1 ? MbNeighbour{cur, b - 2} : MbNeighbour{above, b + 2}; }
  // Luma 8x8 neighbours (partitions 0..3).
  MbNeighbour left8Of(int p) const { return (p & 1) ? MbNeighbour{cur, p - 1} : MbNeighbour{left, p + 1}; }
  MbNeighbour above8Of(int p) const { return p > 1 ? MbNeighbour{cur, p - 2} : MbNeighbour{above, p + 2}; }

  // Recomputes availMask from the neighbours and the constrained intra rule (inline: it runs
  // at every macroblock fetch). Block 0's left, above, above-left and block 3's above-right are
  // the neighbouring macroblocks; block 8's left and above-left are both the left one.
  void updateAvailMask() {
    uint32_t m = AvailLowerAboveRight;  // above-right of block 8 is decoded later
    if (!isAvailableForIntra(left)) m |= AvailLeft | AvailLowerLeft | AvailLowerAboveLeft;
    if (!isAvailableForIntra(above)) m |= AvailAbove;
    if (!isAvailableForIntra(aboveLeft)) m |= AvailAboveLeft;
    if (!isAvailableForIntra(aboveRight)) m |= AvailAboveRight;
    availMask = m;
  }
};

}  // namespace h264
