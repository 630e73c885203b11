/*
 * Filters block edges in plain C++, one line of samples at a time, for 8-bit and 16-bit samples.
 * The edge functions walk along an edge and hand each line to a line filter, which finds its taps
 * at multiples of `across`, so one body serves both edge directions. The pair functions run a
 * chroma edge function on Cb, then on Cr. makeDsp gathers the instantiations in a table that is
 * built once per sample type. The 16-bit vector kernels fall back to that table, so a change to
 * the arithmetic here must be made there too.
 */
#include "dsp/DeblockKernels.h"

#include <cstdlib>

namespace h264 {
namespace {

inline int clip255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline int clipTc(int tc, int v) { return v < -tc ? -tc : (v > tc ? tc : v); }

// `across` steps from p0 towards q0's side (one sample per tap), `along` steps to the next line.
template <typename Pel, bool Luma>
inline void normalLine(Pel* q, ptrdiff_t across, int alpha, int beta, int tc0) {
  const int p0 = q[-across], p1 = q[-2 * across];
  const int q0 = q[0], q1 = q[across];
  // The tests are strict, so an alpha or beta of 0 leaves the line as it is.
  if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta)
    return;
  if (Luma) {
    const int p2 = q[-3 * across], q2 = q[2 * across];
    const bool ap = std::abs(p2 - p0) < beta;
    const bool aq = std::abs(q2 - q0) < beta;
    // A side that is smooth next to the edge raises the limit by one: tc0 2 with both sides smooth
    // gives 4. With tc0 0 the inner samples can still move by up to 2, while p1 and q1 stay put.
    const int tc = tc0 + ap + aq;
    // Example: p1 = p0 = 60 and q0 = q1 = 68 give (32 - 8 + 4) >> 3 = 3, so 63 and 65; a tc of 2
    // would limit that to 62 and 66.
    const int delta = clipTc(tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
    q[-across] = static_cast<Pel>(clip255(p0 + delta));
    q[0] = static_cast<Pel>(clip255(q0 - delta));
    const int avg = (p0 + q0 + 1) >> 1;
    if (ap) q[-2 * across] = static_cast<Pel>(clip255(p1 + clipTc(tc0, (p2 + avg - 2 * p1) >> 1)));
    if (aq) q[across] = static_cast<Pel>(clip255(q1 + clipTc(tc0, (q2 + avg - 2 * q1) >> 1)));
  } else {
    const int tc = tc0 + 1;
    const int delta = clipTc(tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
    q[-across] = static_cast<Pel>(clip255(p0 + delta));
    q[0] = static_cast<Pel>(clip255(q0 - delta));
  }
}

template <typename Pel, bool Luma>
inline void strongLine(Pel* q, ptrdiff_t across, int alpha, int beta) {
  const int p0 = q[-across], p1 = q[-2 * across];
  const int q0 = q[0], q1 = q[across];
  if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta)
    return;
  if (Luma) {
    const int p2 = q[-3 * across], q2 = q[2 * across];
    // An alpha of 40 gives a limit of 12: a step of 11 across the edge may take the long filter, a
    // step of 12 takes the short one.
    const bool flat = std::abs(p0 - q0) < ((alpha >> 2) + 2);
    // The sides are decided separately. If both take the long filter, 60 60 60 60 | 68 68 68 68
    // becomes 60 61 62 63 | 65 66 67 68.
    if (flat && std::abs(p2 - p0) < beta) {
      const int p3 = q[-4 * across];
      q[-across] = static_cast<Pel>(clip255((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3));
      q[-2 * across] = static_cast<Pel>(clip255((p2 + p1 + p0 + q0 + 2) >> 2));
      q[-3 * across] = static_cast<Pel>(clip255((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3));
    } else {
      q[-across] = static_cast<Pel>(clip255((2 * p1 + p0 + q1 + 2) >> 2));
    }
    if (flat && std::abs(q2 - q0) < beta) {
      const int q3 = q[3 * across];
      q[0] = static_cast<Pel>(clip255((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3));
      q[across] = static_cast<Pel>(clip255((p0 + q0 + q1 + q2 + 2) >> 2));
      q[2 * across] = static_cast<Pel>(clip255((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3));
    } else {
      q[0] = static_cast<Pel>(clip255((2 * q1 + q0 + p1 + 2) >> 2));
    }
  } else {
    q[-across] = static_cast<Pel>(clip255((2 * p1 + p0 + q1 + 2) >> 2));
    q[0] = static_cast<Pel>(clip255((2 * q1 + q0 + p1 + 2) >> 2));
  }
}

// Vertical edge: taps run along the row (step 1), lines are rows (step stride).
// Horizontal edge: taps run down the column (step stride), lines are columns (step 1).
template <typename Pel, bool Luma, bool Vertical>
void normalEdge(Pel* pix, ptrdiff_t stride, int alpha, int beta, const int8_t tc0[4]) {
  constexpr int kLinesPerSegment = Luma ? 4 : 2;
  const ptrdiff_t across = Vertical ? 1 : stride;
  const ptrdiff_t along = Vertical ? stride : 1;
  for (int s = 0; s < 4; ++s) {
    const int tc = tc0[s];
    // The skip must come before the line filter: for luma, a tc0 of -1 plus two smooth sides would
    // give a limit of 1 and change the samples.
    if (tc < 0) continue;
    Pel* line = pix + s * kLinesPerSegment * along;
    for (int i = 0; i < kLinesPerSegment; ++i, line += along)
      normalLine<Pel, Luma>(line, across, alpha, beta, tc);
  }
}

template <typename Pel, bool Luma, bool Vertical>
void strongEdge(Pel* pix, ptrdiff_t stride, int alpha, int beta) {
  constexpr int kLines = Luma ? 16 : 8;
  const ptrdiff_t across = Vertical ? 1 : stride;
  const ptrdiff_t along = Vertical ? stride : 1;
  for (int i = 0; i < kLines; ++i, pix += along)
    strongLine<Pel, Luma>(pix, across, alpha, beta);
}

template <typename Pel, bool Vertical>
void normalPair(Pel* cb, Pel* cr, ptrdiff_t stride, const int alpha[2], const int beta[2], const int8_t tc0[2][4]) {
  normalEdge<Pel, false, Vertical>(cb, stride, alpha[0], beta[0], tc0[0]);
  normalEdge<Pel, false, Vertical>(cr, stride, alpha[1], beta[1], tc0[1]);
}

template <typename Pel, bool Vertical>
void strongPair(Pel* cb, Pel* cr, ptrdiff_t stride, const int alpha[2], const int beta[2]) {
  strongEdge<Pel, false, Vertical>(cb, stride, alpha[0], beta[0]);
  strongEdge<Pel, false, Vertical>(cr, stride, alpha[1], beta[1]);
}

template <typename Pel>
DeblockDsp<Pel> makeDsp() {
  // The pointers start out indeterminate, so a field added to DeblockDsp needs an assignment here.
  DeblockDsp<Pel> d;
  d.lumaVer = normalEdge<Pel, true, true>;
  d.lumaHor = normalEdge<Pel, true, false>;
  d.lumaVerStrong = strongEdge<Pel, true, true>;
  d.lumaHorStrong = strongEdge<Pel, true, false>;
  d.chromaVer = normalEdge<Pel, false, true>;
  d.chromaHor = normalEdge<Pel, false, false>;
  d.chromaVerStrong = strongEdge<Pel, false, true>;
  d.chromaHorStrong = strongEdge<Pel, false, false>;
  d.chromaVerPair = normalPair<Pel, true>;
  d.chromaHorPair = normalPair<Pel, false>;
  d.chromaVerStrongPair = strongPair<Pel, true>;
  d.chromaHorStrongPair = strongPair<Pel, false>;
  return d;
}

}  // namespace

const DeblockDsp<uint8_t>& deblockDsp8() {
  // Built on the first call, with thread-safe initialization; the reference stays valid
  // afterwards.
  static const DeblockDsp<uint8_t> dsp = makeDsp<uint8_t>();
  return dsp;
}

const DeblockDsp<int16_t>& deblockDsp16() {
  static const DeblockDsp<int16_t> dsp = makeDsp<int16_t>();
  return dsp;
}

}  // namespace h264
