#pragma once
#include <cstdint>

namespace h264 {

// Filters of one pass of the inter-layer up-sampling. Every pass maps a line of source samples
// onto output samples, each output given by a source index n and a phase.
enum UpsampleFilter : int32_t {
  UpsCopy = 0,        // x[n]
  UpsDyadic6Tap,      // phase 0: 32 x[n]; 1: six-tap half sample between n and n + 1 (32 times larger)
  UpsDyadicBilinear,  // phase 0: 32 x[n]; 1: 16 x[n] + 16 x[n + 1]
  UpsEighth32,        // eighth-sample phases 0..7, 32 times larger, unrounded half samples
  UpsEighthUnit,      // eighth-sample phases 0..7 at unit scale, rounded half samples
  UpsLanczos,         // phase 0: x[n]; 1: seven weights for n - 3 .. n + 3, sum >> 12
};

// Output positions along one axis, indexed from the first output computed.
struct UpsampleAxis {
  const int32_t* pos = nullptr;
  const uint8_t* phase = nullptr;
  const int32_t* weights = nullptr;  // UpsLanczos: 7 per output
  int32_t count = 0;
};

// How a line is cut into blocks that no filter crosses: the source index n of an output selects
// its block, and every sample index is clamped into that block.
// sizes: block size per macroblock along the line (sizes[(n >> mbShift) * sizeStep]);
// without sizes, fixedSize (0: the whole line is one block).
struct LineBlocks {
  const uint8_t* sizes = nullptr;
  int32_t sizeStep = 1;
  int32_t mbShift = 4;
  int32_t fixedSize = 0;
};

// One line: src[i * srcStep] for i in 0..inLen-1 to dst[k * dstStep] for k < axis.count.
void upsampleLine(UpsampleFilter filter, const int32_t* src, int32_t srcStep, int32_t inLen, const LineBlocks& blocks,
                  const UpsampleAxis& axis, int32_t* dst, int32_t dstStep);

// Final rounding of a two-pass result.
enum UpsampleRounding : int32_t {
  UpsRoundNone = 0,
  UpsRoundDiv1024,    // (v + 512) / 1024, truncating towards zero
  UpsRoundShift10,    // (v + 512) >> 10
};

// count values rounded and clipped into lo..hi.
void storeUpsampledRow(const int32_t* src, int32_t count, UpsampleRounding rounding, int32_t lo, int32_t hi,
                       int16_t* dst);

// Rows of the dyadic (factor 2) up-sampling in 32-bit values, the fast form of upsampleLine for
// UpsDyadic6Tap and UpsDyadicBilinear followed by storeUpsampledRow with UpsRoundDiv1024.
struct UpsampleDsp {
  // dst[c] = src[c] for c < n (a plane row into the working plane).
  void (*widenRow)(const int16_t* src, int32_t n, int32_t* dst);
  // Vertical pass from the base plane's rows, c < n. Even output rows: dst = 32 a.
  void (*scaleRow)(const int16_t* a, int32_t n, int32_t* dst);
  // Odd output rows of texture: the six-tap sum of rows[0..5] (rows n - 2 .. n + 3, clamped).
  void (*sixTapRows)(const int16_t* const rows[6], int32_t n, int32_t* dst);
  // Odd output rows of residuals: dst = 16 a + 16 b (b = a where the block ends at row a).
  void (*bilinearRows)(const int16_t* a, const int16_t* b, int32_t n, int32_t* dst);
  // Horizontal pass with the final rounding, (v + 512) / 1024 truncating towards zero, clipped
  // into lo..hi (inside -32768..32767): the 2 inLen outputs of the row src[0..inLen-1].
  // Texture: src[-2], src[-1] must hold src[0] and src[inLen..inLen+2] src[inLen - 1].
  void (*sixTapRowH)(const int32_t* src, int32_t inLen, int32_t lo, int32_t hi, int16_t* dst);
  // Residual, never across a block of the row: block size per 16 inputs sizes[x >> 4] (4, 8 or
  // 16), or without sizes fixedSize (4, 8 or 16) everywhere; inLen a multiple of the block
  // sizes; src[inLen] is read (not used).
  void (*bilinearRowH)(const int32_t* src, int32_t inLen, const uint8_t* sizes, int32_t fixedSize, int32_t lo,
                       int32_t hi, int16_t* dst);
};

const UpsampleDsp& portableUpsampleDsp();

// The windowed-sinc weights: entry i is the weight at distance 3 i / 512 input samples.
void buildLanczosTable(int32_t table[512]);

// Sample of the quarter-sample image of a base plane (8-bit values in w x h, stride) extended by
// four samples on every side: grid position (gx, gy) is quarter position (gx - 16, gy - 16) of
// the plane. Luma interpolation rules of H.264; positions outside the grid are clamped into it.
int32_t quarterSampleAt(const int32_t* plane, int32_t stride, int32_t w, int32_t h, int32_t gx, int32_t gy);

}  // namespace h264
