/*
 * Codes the coefficient refinements of a slice, with CABAC into the writer's own encoder or with
 * CAVLC into the given BitWriter. The slice loop passes over all macroblocks in cycles, coding
 * first new coefficients where the base has zeros and then corrections to base coefficients.
 * Per-macroblock models hold what has been coded so far, and contexts, presence flags and the
 * choice of syntax are taken from them. CABAC use runs beginCabac, writeSlice, endCabac; CAVLC
 * needs writeTables before writeSlice, because the run coding looks up the tables it leaves
 * behind.
 */
#include "RefinementWriter.h"

#include <cstdlib>

#include "CabacEncodeTables.h"

namespace rvtest {

namespace {

// 4x4 blocks are numbered in raster order within the macroblock, so 8x8 block 3 consists of 10 +
// 0, 1, 4 and 5, that is 10, 11, 14 and 15.
constexpr int kFirst4x4[4] = {0, 2, 8, 10};
constexpr int kSub[4] = {0, 1, 4, 5};
// Status of one coefficient: 0 is a base zero not yet dealt with, kSig alone a base coefficient
// awaiting its refinement, kCoded alone a position settled as zero, and both together a new or
// already refined coefficient.
constexpr uint8_t kSig = 1, kCoded = 2;

void check(bool cond) {
  if (!cond) std::abort();
}

bool uncodedNonSig(uint8_t s) { return !(s & (kSig | kCoded)); }
bool sigUncoded(uint8_t s) { return (s & (kSig | kCoded)) == kSig; }

}  // namespace

// ---------------------------------------------------------------------------------------------

void RefinementSliceWriter::beginCabac(int sliceType, int cabacInitIdc, int sliceQp) {
  const int set = sliceType == 2 ? 0 : 1 + cabacInitIdc;
  const int qp = sliceQp < 0 ? 0 : sliceQp > 51 ? 51 : sliceQp;
  m_ctx.assign(size_t(kEncCabacNumCtx), h264test::CabacEncoder::Context());
  for (int i = 0; i < kEncCabacNumCtx; ++i) {
    const int mm = kEncCabacInit[set][i][0], nn = kEncCabacInit[set][i][1];
    int pre = ((mm * qp) >> 4) + nn;
    // The clamp keeps the state within 0 to 62: 63 gives state 0 with MPS 0, 64 gives state 0 with
    // MPS 1, and 126 gives state 62.
    pre = pre < 1 ? 1 : pre > 126 ? 126 : pre;
    m_ctx[size_t(i)].pStateIdx = uint8_t(pre <= 63 ? 63 - pre : pre - 64);
    m_ctx[size_t(i)].valMPS = pre <= 63 ? 0 : 1;
  }
  // The refinement set starts from (0, 64): state 0, MPS 1, whatever the slice.
  for (auto& c : m_refCtx) {
    c.pStateIdx = 0;
    c.valMPS = 1;
  }
  m_enc = h264test::CabacEncoder();
  m_enc.start();
  m_l4Count[0] = m_l4Count[1] = 0;
}

std::vector<uint8_t> RefinementSliceWriter::endCabac() {
  // The terminating bin closes the arithmetic code, so it has to come before the alignment and
  // before the bytes are fetched.
  m_enc.encodeTerminate(1);
  m_enc.alignWith(0);
  return m_enc.bytes();
}

void RefinementSliceWriter::bin(int ctxIdx, int value) { m_enc.encodeDecision(m_ctx[size_t(ctxIdx)], uint32_t(value)); }
void RefinementSliceWriter::refBin(int model, int value) { m_enc.encodeDecision(m_refCtx[model], uint32_t(value)); }

// coeff_abs_level_minus1 of a new level: first bin with model 1, further bins with model 0 of
// the further-bin models (ctxIdxInc 5), then the sign... written by the caller first.
void RefinementSliceWriter::level(int levelBase, int value) {
  const int base = levelBase;
  const uint32_t a = uint32_t(value < 0 ? -value : value);
  bin(base + 1, a > 1);
  if (a == 1) return;
  // Magnitude 4 leaves rest 2 and gives 1, 1, 0 after the first bin. From 15 on, all 13 bins are 1
  // and the excess goes to the suffix. A value of 0 must not be passed, as rest would wrap around.
  const uint32_t rest = a - 2;
  for (uint32_t k = 0; k < 13; ++k) {
    if (k == rest) {
      bin(base + 5, 0);
      return;
    }
    bin(base + 5, 1);
  }
  // UEG0 suffix in bypass bins.
  uint32_t v = rest - 13, k = 0;
  // Exp-Golomb code of order 0: magnitude 17 leaves v = 2, which gives 1, 0 and then the single
  // bit 1.
  while (v >= (1u << k)) {
    m_enc.encodeBypass(1);
    v -= 1u << k;
    ++k;
  }
  m_enc.encodeBypass(0);
  while (k--) m_enc.encodeBypass((v >> k) & 1);
}

const RefinementSliceWriter::MbModel* RefinementSliceWriter::leftOf(const MbModel& m) const {
  // The address follows from the element's place in m_models, so m must be a reference into that
  // vector and not a copy.
  const size_t a = size_t(&m - m_models.data());
  return a % size_t(m_width) ? &m_models[a - 1] : nullptr;
}
const RefinementSliceWriter::MbModel* RefinementSliceWriter::aboveOf(const MbModel& m) const {
  const size_t a = size_t(&m - m_models.data());
  return a >= size_t(m_width) ? &m_models[a - size_t(m_width)] : nullptr;
}
uint32_t RefinementSliceWriter::cbf(const MbModel& m, const MbModel* n, int bit) const {
  // Without a neighbour, an intra macroblock assumes coded and an inter one not coded. In
  // codedFlags, bits 0 to 15 are luma blocks, 16 to 23 chroma AC blocks, 24 and 25 chroma DC.
  if (!n) return m.mb->intra ? 1u : 0u;
  return (n->codedFlags >> bit) & 1u;
}

void RefinementSliceWriter::qpDelta(BitWriter& w, int delta) {
  if (!m_cabac) {
    w.se(delta);
    return;
  }
  // Positive deltas map to odd numbers and the others to even ones: 2 becomes 3 and gives bins 1,
  // 1, 1, 0, while 0 gives a single 0.
  const uint32_t k = delta > 0 ? uint32_t(2 * delta - 1) : uint32_t(-2 * delta);
  bin(60, k > 0);
  for (uint32_t i = 1; i <= k; ++i) bin(i == 1 ? 62 : 63, i < k);
}

// Luma end table 15 then 3, 2, 1, 0...; chroma end table 15 and then 2, 1; a cycle table of
// cutoffs 0 and 1.
void RefinementSliceWriter::writeTables(BitWriter& w) {
  m_flags = GroupSymbolWriter();
  m_dirs = GroupSymbolWriter();
  m_l4Count[0] = m_l4Count[1] = 0;
  for (auto& p : m_l8Count) p[0] = p[1] = 0;
  lumaEnd = writeRefEndTable(w, 16, 1, 3, {1, 1, 1});
  const std::vector<int> c = writeRefEndTable(w, 15, 0, 2, {2, 3});
  // Only entries 1 to 15 are sent. Entry 0 is fixed at 15 and put in front so that chroma is
  // indexed like luma: 15, 2, 2, 2, 1, 1, 1 and zeros.
  chromaEnd.assign(1, 15);
  chromaEnd.insert(chromaEnd.end(), c.begin(), c.end());
  std::vector<std::vector<uint32_t>> rows(16);
  // Rows of value 5 (cutoff 0) for columns 1..7, then 4 (cutoff 1).
  for (auto& row : rows) row = {7, 8};
  cycle = writeRefCycleTable(w, 0, {15}, rows);
}

void RefinementSliceWriter::header(BitWriter& w, MbModel& m) {
  if (m.headerDone) return;
  if (!m.qpRead) {
    // dcPresence() may have sent the delta already, or the base may have supplied it; either way
    // it must not go out twice.
    qpDelta(w, m.mb->qpDelta);
    m.qpRead = true;
  }
  if (!m.transformRead) {
    if (m_cabac) {
      const MbModel* l = leftOf(m);
      const MbModel* t = aboveOf(m);
      bin(399 + (l && l->t8 ? 1 : 0) + (t && t->t8 ? 1 : 0), m.mb->t8);
    } else {
      w.u(m.mb->t8 ? 1 : 0, 1);
    }
    // Set only once the flag is sent: the contexts of later macroblocks and the choice between 4x4
    // and 8x8 coding read m.t8.
    m.t8 = m.mb->t8;
    m.transformRead = true;
  }
  m.headerDone = true;
}

// One call codes one run: the base zeros from the first unsettled position up to the next new
// coefficient, or the end of the block when none is left. Callers follow the progress through st
// and do not use the result.
bool RefinementSliceWriter::sigRun(BitWriter& w, const int* base, const int* target, int* cur, uint8_t* st, int f,
                                   int e, const std::vector<int>& endTable, int cat) {
  int p = f;
  while (p < e && !uncodedNonSig(st[p])) ++p;
  check(p < e && !base[p]);
  bool started = false;
  // A settled position means that an earlier run of this block was coded. Before the first run, a
  // presence flag has already promised a coefficient, so an end is impossible there and the check
  // below demands one.
  for (int k = f; k < e; ++k) started |= (st[k] & kCoded) != 0;
  std::vector<int> zeros;
  for (int k = p; k < e; ++k)
    if (!base[k]) zeros.push_back(k);
  int z = -1;
  for (size_t i = 0; i < zeros.size(); ++i)
    if (target[zeros[i]]) {
      z = int(i);
      break;
    }
  check(z >= 0 || started);
  if (m_cabac) {
    // Contexts by levelListIdx: scan position - f.
    if (started) bin(kEncBlockCatBase[cat][2] + p - 1 - f, z < 0);
    if (z < 0) {
      for (int k : zeros) st[k] |= kCoded;
      return true;
    }
    // A significance flag at each zero-base position that has another one after it.
    for (int i = 0; i <= z; ++i)
      if (size_t(i) + 1 < zeros.size()) bin(kEncBlockCatBase[cat][1] + zeros[size_t(i)] - f, i == z);
    // If q is the last zero position, it got no flag: with the end ruled out, the coefficient can
    // only be there.
    const int q = zeros[size_t(z)];
    m_enc.encodeBypass(target[q] < 0);
    level(kEncBlockCatBase[cat][3], target[q]);
    cur[q] = target[q];
    for (int i = 0; i <= z; ++i) st[zeros[size_t(i)]] |= kCoded | (i == z ? kSig : 0);
    return false;
  }
  int lastBase = 0;
  for (int k = f; k < e; ++k)
    if (base[k]) lastBase = k;
  int lastNew = 0;
  for (int k = f; k < p; ++k)
    if (!base[k] && cur[k]) lastNew = k + 1;
  // A new coefficient at k counts as k + 1, so that 0 can mean none yet. Position p still lies
  // behind it, which keeps the row index within 15.
  const uint32_t cutoff = uint32_t(cycle[size_t(lastNew)][size_t(lastBase)]);
  const int eob = endTable[size_t(lastNew)];
  if (z < 0) {
    // The end symbol is capped by what is left: with two zero positions and a table value of 15 it
    // is sent as 3.
    const int r = 1 + int(zeros.size());
    writeRefCodeB(w, cutoff, uint32_t(eob <= r ? eob : r));
    for (int k : zeros) st[k] |= kCoded;
    return true;
  }
  // Once an end is possible, its symbol takes a place among the run lengths. With eob = 3, runs 0
  // to 2 keep their number and run 3 is sent as 4.
  const uint32_t v = started && z >= eob ? uint32_t(z + 1) : uint32_t(z);
  writeRefCodeB(w, cutoff, v);
  const int q = zeros[size_t(z)];
  w.u(target[q] < 0 ? 1 : 0, 1);
  // Only the sign is sent on this path, so a larger new level aborts; CABAC carries it through
  // level().
  check(target[q] == 1 || target[q] == -1);
  cur[q] = target[q];
  for (int i = 0; i <= z; ++i) st[zeros[size_t(i)]] |= kCoded | (i == z ? kSig : 0);
  // Taking the last zero position leaves no later run for this block, so this code has to go out
  // now.
  if (size_t(z) + 1 == zeros.size()) writeRefCodeB(w, cutoff, 0);  // no magnitudes
  return false;
}

void RefinementSliceWriter::refinements(BitWriter& w, const int* base, const int* target, uint8_t* st, int e, int pos) {
  if (!sigUncoded(st[pos])) return;
  if (m_cabac) {
    // One position per cycle.
    refBin(0, target[pos] != 0);
    // The direction is 1 when the correction has the opposite sign to the base: target -1 gives 1
    // for base 5 and 0 for base -5.
    if (target[pos]) refBin(1, (target[pos] == 1) == (base[pos] < 0) ? 1 : 0);
    st[pos] |= kCoded;
    return;
  }
  std::vector<int> flags, flagged;
  for (int k = pos; k < e; ++k) {
    if (!sigUncoded(st[k])) continue;
    flags.push_back(target[k] != 0);
    if (target[k]) flagged.push_back(k);
    // CAVLC sends all the remaining refinements of the block in one go; the mark makes the calls
    // for later positions return at once.
    st[k] |= kCoded;
  }
  // All flags go before the directions, which exist for flagged coefficients only. Both writers
  // keep their statistics from block to block.
  m_flags.write(w, flags);
  std::vector<int> dirs;
  for (int k : flagged) dirs.push_back((target[k] == 1) == (base[k] < 0) ? 1 : 0);
  m_dirs.write(w, dirs);
}

void RefinementSliceWriter::lumaSig(BitWriter& w, MbModel& m, int blk4, bool& allDone) {
  // Block 6 gives 0 * 2 + 1 = 1, block 9 gives 1 * 2 + 0 = 2.
  const int blk8 = (blk4 >> 3) * 2 + ((blk4 & 3) >> 1);
  const int first = kFirst4x4[blk8];
  auto hasNew = [&](int b) {
    for (int k = 0; k < 16; ++k)
      if (!m.mb->base.luma[b][k] && m.mb->target.luma[b][k]) return true;
    return false;
  };
  auto hasNew8 = [&](int k8) {
    bool any = false;
    for (int i = 0; i < 4; ++i) any |= hasNew(kFirst4x4[k8] + kSub[i]);
    return any;
  };
  if (!m.block8Coded[blk8]) {
    if (m_cabac) {
      // Luma bin of the pattern: a neighbouring 8x8 block counts when available with its bit clear.
      const MbModel* l = leftOf(m);
      const MbModel* t = aboveOf(m);
      // A missing neighbour counts as having its bit set and so adds nothing to the context index.
      const uint32_t a = (blk8 & 1) ? (m.cbpLuma >> (blk8 - 1)) & 1 : l ? (l->cbpLuma >> (blk8 + 1)) & 1 : 1;
      const uint32_t b = blk8 > 1 ? (m.cbpLuma >> (blk8 - 2)) & 1 : t ? (t->cbpLuma >> (blk8 + 2)) & 1 : 1;
      bin(73 + int(a ^ 1) + 2 * int(b ^ 1), hasNew8(blk8));
      if (hasNew8(blk8)) m.cbpLuma |= 1u << blk8;
    } else if (blk8 == 0) {
      // All four 8x8 flags, in the groups of the base pattern.
      uint32_t result = 0;
      // Group 0 holds the blocks whose base bit is clear, group 1 the others, each with its own
      // statistics. With cbpLuma = 5 the groups are blocks 1, 3 and blocks 0, 2.
      for (int g = 0; g < 2; ++g) {
        std::vector<int> members;
        for (int k = 0; k < 4; ++k)
          if (int((m.cbpLuma >> k) & 1) == g) members.push_back(k);
        const uint32_t n = uint32_t(members.size());
        if (!n) continue;
        uint32_t bits = 0;
        for (int k : members) bits = (bits << 1) | (hasNew8(k) ? 1u : 0u);
        for (int k : members) result |= (hasNew8(k) ? 1u : 0u) << k;
        const uint32_t c0 = m_l8Count[g][0], c1 = m_l8Count[g][1];
        // A tie inverts as well, so with empty counts a set flag is the expected value.
        const bool invert = c1 >= c0;
        const uint32_t big = invert ? c1 : c0, small = invert ? c0 : c1;
        const int mode = n <= 2 ? 0 : big >= 2 * small ? (n == 3 ? 1 : 2) : 0;
        for (uint32_t i = 0; i < n; ++i) ++m_l8Count[g][(bits >> (n - 1 - i)) & 1];
        const uint32_t coded = invert ? bits ^ ((1u << n) - 1) : bits;
        if (mode == 0)
          w.u(coded, int(n));
        else if (mode == 1)
          writeRefGroupCode(w, kEncRefGroup3Codes, coded);
        else
          writeRefGroupCode(w, kEncRefGroup4Codes, coded);
      }
      // Merged after both groups: a change inside the loop would move blocks from group 0 to group
      // 1 and code them twice.
      m.cbpLuma |= result;
    }
    m.block8Coded[blk8] = true;
    // Settling the base zeros here leaves later calls nothing to code. Base coefficients keep
    // their status and wait for the refinement phase.
    if (!hasNew8(blk8)) {
      for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 16; ++k)
          if (!(m.luma[first + kSub[i]][k] & kSig)) m.luma[first + kSub[i]][k] |= kCoded;
        m.block4Coded[first + kSub[i]] = true;
      }
      return;
    }
    // Has to come before the test of m.t8, which is not known earlier when the base gave no
    // transform size.
    header(w, m);
  }
  if (m.t8) {
    luma8x8Sig(w, m, blk8, allDone);
    return;
  }
  if (!m.block4Coded[blk4]) {
    if (m_cabac) {
      for (int i = 0; i < 4; ++i) {
        const int b = first + kSub[i];
        if (m.block4Coded[b]) continue;
        // Block 5 looks at bit 4 of its own macroblock, block 4 at bit 7 of the left one. Flags
        // set earlier in this loop count already.
        const uint32_t ca = (b & 3) ? (m.codedFlags >> (b - 1)) & 1 : cbf(m, leftOf(m), b + 3);
        const uint32_t cb = b > 3 ? (m.codedFlags >> (b - 4)) & 1 : cbf(m, aboveOf(m), b + 12);
        const bool f = hasNew(b);
        bin(kEncBlockCatBase[2][0] + int(ca + 2 * cb), f);
        m.block4Coded[b] = true;
        if (f)
          m.codedFlags |= 1u << b;
        else
          for (int k = 0; k < 16; ++k)
            if (!(m.luma[b][k] & kSig)) m.luma[b][k] |= kCoded;
      }
    } else {
      // The four 4x4 flags of the 8x8 block, decoded at its top-left block.
      uint32_t bits = 0;
      for (int i = 0; i < 4; ++i) bits = (bits << 1) | (hasNew(first + kSub[i]) ? 1u : 0u);
      const uint32_t c0 = m_l4Count[0], c1 = m_l4Count[1];
      const uint32_t big = c0 > c1 ? c0 : c1, small = c0 > c1 ? c1 : c0;
      // Flipping makes the frequent flag a 0. With counts 2 and 6, flags 1101 become 0010 and use
      // the group code, since 6 is not below 2 * 2. A tie does not flip here.
      const uint32_t coded = c0 < c1 ? bits ^ 15 : bits;
      if (big < 2 * small)
        w.u(coded, 4);
      else
        writeRefGroupCode(w, kEncRefGroup4Codes, coded);
      for (int i = 0; i < 4; ++i) {
        const int b = first + kSub[i];
        const bool f = (bits >> (3 - i)) & 1;
        ++m_l4Count[f ? 1 : 0];
        m.block4Coded[b] = true;
        if (f)
          m.codedFlags |= 1u << b;
        else
          for (int k = 0; k < 16; ++k)
            if (!(m.luma[b][k] & kSig)) m.luma[b][k] |= kCoded;
      }
      if (m_l4Count[0] + m_l4Count[1] > 512) m_l4Count[0] >>= 2;
    }
  }
  uint8_t* st = m.luma[blk4];
  // The bit may come from base coefficients alone; then the zeros were settled above and no run is
  // written.
  if ((m.codedFlags >> blk4) & 1) {
    bool left = false;
    for (int k = 0; k < 16; ++k) left |= uncodedNonSig(st[k]);
    if (left) sigRun(w, m.mb->base.luma[blk4], m.mb->target.luma[blk4], m.cur[blk4], st, 0, 16, lumaEnd, 2);
  }
  // A call codes at most one run, so leftovers in one block keep the whole slice in this phase for
  // another cycle.
  for (int k = 0; k < 16; ++k)
    if (uncodedNonSig(st[k])) allDone = false;
}

void RefinementSliceWriter::luma8x8Sig(BitWriter& w, MbModel& m, int blk8, bool& allDone) {
  const int first = kFirst4x4[blk8];
  // The 8x8 scan is dealt out to the four blocks in turn: scan position 6 is position 1 of the
  // block at offset 4.
  auto st = [&](int j) -> uint8_t& { return m.luma[first + kSub[j & 3]][j >> 2]; };
  auto base = [&](int j) { return m.mb->base.luma[first + kSub[j & 3]][j >> 2]; };
  auto target = [&](int j) { return m.mb->target.luma[first + kSub[j & 3]][j >> 2]; };
  int p = 0;
  while (p < 64 && !uncodedNonSig(st(p))) ++p;
  while (p < 64) {
    check(!base(p));
    // 0x33 covers the offsets 0, 1, 4 and 5, so neighbours see all four 4x4 blocks as coded.
    m.codedFlags |= 0x33u << first;
    bool started = false;
    for (int j = 0; j < 64; ++j) started |= (st(j) & kCoded) != 0;
    bool anyLeft = false;
    for (int j = p; j < 64; ++j) anyLeft |= uncodedNonSig(st(j)) && target(j) != 0;
    const int* inc = inc8x8[p < 63 ? p : 62];
    // Unlike in sigRun(), an end flag stands before each position after the first, even within a
    // run of zeros, and the last position gets a significance flag too.
    if (started) {
      if (m_cabac)
        bin(base8x8[1] + inc[2], !anyLeft);
      else
        w.u(anyLeft ? 0 : 1, 1);
      if (!anyLeft) {
        for (int j = p; j < 64; ++j)
          if (!(st(j) & kSig)) st(j) |= kCoded;
        break;
      }
    }
    check(anyLeft);
    const int t = target(p);
    if (m_cabac) {
      bin(base8x8[0] + inc[0], t != 0);
      if (t) {
        m_enc.encodeBypass(t < 0);
        level(base8x8[2], t);
      }
    } else {
      w.u(t != 0, 1);
      if (t) {
        // Level code with suffix length 0: levelCode zeros and a one (levels of magnitude <= 7).
        const int code = t > 0 ? 2 * (t - 1) : -2 * t - 1;
        check(code < 14);
        w.u(1, code + 1);
      }
    }
    st(p) |= kCoded | (t ? kSig : 0);
    // One new coefficient ends the call. lumaSig() comes here for each of the four 4x4 indexes, so
    // an 8x8 block can get four per cycle.
    if (t) break;
    do {
      ++p;
    } while (p < 64 && !uncodedNonSig(st(p)));
  }
  for (int j = 0; j < 64; ++j)
    if (uncodedNonSig(st(j))) allDone = false;
}

void RefinementSliceWriter::lumaRef(BitWriter& w, MbModel& m, int blk4, int pos) {
  if (!m.t8) {
    refinements(w, m.mb->base.luma[blk4], m.mb->target.luma[blk4], m.luma[blk4], 16, pos);
    return;
  }
  if (!sigUncoded(m.luma[blk4][pos])) return;
  const int blk8 = (blk4 >> 3) * 2 + ((blk4 & 3) >> 1);
  const int first = kFirst4x4[blk8];
  auto base = [&](int j) { return m.mb->base.luma[first + kSub[j & 3]][j >> 2]; };
  auto target = [&](int j) { return m.mb->target.luma[first + kSub[j & 3]][j >> 2]; };
  if (m_cabac) {
    const int t = m.mb->target.luma[blk4][pos];
    refBin(0, t != 0);
    if (t) refBin(1, (t == 1) == (m.mb->base.luma[blk4][pos] < 0) ? 1 : 0);
    m.luma[blk4][pos] |= kCoded;
    return;
  }
  // CAVLC: every refinement bit of the 8x8 block at its first call, 0 or 1 each.
  if (!m.ref8Written[blk8]) {
    m.ref8Written[blk8] = true;
    std::vector<int> bits;
    for (int j = 0; j < 64; ++j)
      if (base(j)) {
        // These bits carry no direction, so a correction of -1 cannot be expressed here.
        check(target(j) == 0 || target(j) == 1);
        bits.push_back(target(j));
      }
    size_t i = 0;
    // Seven bits go out as two group codes and one plain bit.
    for (; bits.size() - i >= 3; i += 3)
      writeRefGroupCode(w, kEncRef8x8GroupCodes, uint32_t(bits[i] << 2 | bits[i + 1] << 1 | bits[i + 2]));
    for (; i < bits.size(); ++i) w.u(uint32_t(bits[i]), 1);
  }
  // Settles this 4x4 block only; the other three do so in their own calls, where ref8Written keeps
  // the bits from being sent again.
  for (int k = pos; k < 16; ++k)
    if (sigUncoded(m.luma[blk4][k])) m.luma[blk4][k] |= kCoded;
}

bool RefinementSliceWriter::dcPresence(BitWriter& w, MbModel& m) {
  // The flag covers DC and AC of both components. After an absent result everything is settled, so
  // the callers return before they ask again.
  if (m.dcPresRead) return true;
  m.dcPresRead = true;
  bool any = false;
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 4; ++k) any |= !m.mb->base.dc[c][k] && m.mb->target.dc[c][k];
  for (int b = 0; b < 8; ++b)
    for (int k = 1; k < 16; ++k) any |= !m.mb->base.ac[b][k] && m.mb->target.ac[b][k];
  if (m_cabac) {
    const MbModel* l = leftOf(m);
    const MbModel* t = aboveOf(m);
    const uint32_t cl = l ? l->cbpChroma : 0, ct = t ? t->cbpChroma : 0;
    bin(77 + (cl ? 1 : 0) + (ct ? 2 : 0), any);
  } else {
    w.u(any ? 1 : 0, 1);
  }
  if (!any) {
    for (int c = 0; c < 2; ++c) {
      for (int k = 0; k < 4; ++k)
        if (!(m.dc[c][k] & kSig)) m.dc[c][k] |= kCoded;
      m.dcCoded[c] = true;
    }
    for (int b = 0; b < 8; ++b) {
      for (int k = 1; k < 16; ++k)
        if (!(m.ac[b][k] & kSig)) m.ac[b][k] |= kCoded;
      m.acCoded[b] = true;
    }
    return false;
  }
  // Only raised, as base AC coefficients may have set it to 2 already.
  if (m.cbpChroma < 1) m.cbpChroma = 1;
  // When chroma brings the first new data, the QP delta goes out here. The transform flag still
  // waits for new luma.
  if (!m.qpRead && !m.headerDone) {
    qpDelta(w, m.mb->qpDelta);
    m.qpRead = true;
  }
  return true;
}

void RefinementSliceWriter::chromaDcSig(BitWriter& w, MbModel& m, int comp, bool& allDone) {
  uint8_t* st = m.dc[comp];
  bool left = false;
  for (int k = 0; k < 4; ++k) left |= uncodedNonSig(st[k]);
  if (!left) return;
  if (!dcPresence(w, m)) return;
  // The presence flag does not tell which component has something new, so each one gets its own
  // flag on its first visit.
  if (!m.dcCoded[comp]) {
    bool any = false;
    for (int k = 0; k < 4; ++k) any |= !m.mb->base.dc[comp][k] && m.mb->target.dc[comp][k];
    if (m_cabac) {
      const int bit = 24 + comp;
      bin(kEncBlockCatBase[3][0] + int(cbf(m, leftOf(m), bit) + 2 * cbf(m, aboveOf(m), bit)), any);
    } else {
      w.u(any ? 1 : 0, 1);
    }
    if (any) m.codedFlags |= 1u << (24 + comp);
    m.dcCoded[comp] = true;
    if (!any) {
      for (int k = 0; k < 4; ++k)
        if (!(st[k] & kSig)) st[k] |= kCoded;
      return;
    }
  }
  sigRun(w, m.mb->base.dc[comp], m.mb->target.dc[comp], m.curDc[comp], st, 0, 4, chromaEnd, 3);
  for (int k = 0; k < 4; ++k)
    if (uncodedNonSig(st[k])) allDone = false;
}

void RefinementSliceWriter::chromaAcSig(BitWriter& w, MbModel& m, int blk, bool& allDone) {
  uint8_t* st = m.ac[blk];
  bool left = false;
  for (int k = 1; k < 16; ++k) left |= uncodedNonSig(st[k]);
  if (!left) return;
  // chromaDcSig() returns before asking when the base has every DC coefficient; the flag then goes
  // out here.
  if (!dcPresence(w, m)) return;
  if (!m.acPresRead) {
    m.acPresRead = true;
    bool any = false;
    for (int b = 0; b < 8; ++b)
      for (int k = 1; k < 16; ++k) any |= !m.mb->base.ac[b][k] && m.mb->target.ac[b][k];
    if (m_cabac) {
      const MbModel* l = leftOf(m);
      const MbModel* t = aboveOf(m);
      const uint32_t cl = l ? l->cbpChroma : 0, ct = t ? t->cbpChroma : 0;
      bin(81 + (cl == 2 ? 1 : 0) + (ct == 2 ? 2 : 0), any);
    } else {
      w.u(any ? 1 : 0, 1);
    }
    // One 0 settles all eight blocks, so the calls for the other blocks stop at their first test.
    if (!any) {
      for (int b = 0; b < 8; ++b) {
        for (int k = 1; k < 16; ++k)
          if (!(m.ac[b][k] & kSig)) m.ac[b][k] |= kCoded;
        m.acCoded[b] = true;
      }
      return;
    }
    m.cbpChroma = 2;
  }
  if (!m.acCoded[blk]) {
    bool any = false;
    for (int k = 1; k < 16; ++k) any |= !m.mb->base.ac[blk][k] && m.mb->target.ac[blk][k];
    if (m_cabac) {
      const int comp = blk >> 2, b = blk & 3, first = 16 + 4 * comp;
      // The blocks of a component lie two by two. For blk 6, that is component 1 and b = 2, left
      // is bit 23 of the left macroblock and above is bit 20 of this one.
      const uint32_t ca = (b & 1) ? (m.codedFlags >> (first + b - 1)) & 1 : cbf(m, leftOf(m), first + b + 1);
      const uint32_t cb = b > 1 ? (m.codedFlags >> (first + b - 2)) & 1 : cbf(m, aboveOf(m), first + b + 2);
      bin(kEncBlockCatBase[4][0] + int(ca + 2 * cb), any);
    } else {
      w.u(any ? 1 : 0, 1);
    }
    if (any) m.codedFlags |= 1u << (16 + blk);
    m.acCoded[blk] = true;
    if (!any) {
      for (int k = 1; k < 16; ++k)
        if (!(st[k] & kSig)) st[k] |= kCoded;
      return;
    }
  }
  // The scan starts at 1: entry 0 of an AC block is not used and stays unsettled, so no loop may
  // include it.
  sigRun(w, m.mb->base.ac[blk], m.mb->target.ac[blk], m.curAc[blk], st, 1, 16, chromaEnd, 4);
  for (int k = 1; k < 16; ++k)
    if (uncodedNonSig(st[k])) allDone = false;
}

void RefinementSliceWriter::chromaRef(BitWriter& w, MbModel& m, bool dc, int blk, int pos) {
  if (dc)
    refinements(w, m.mb->base.dc[blk], m.mb->target.dc[blk], m.dc[blk], 4, pos);
  else
    refinements(w, m.mb->base.ac[blk], m.mb->target.ac[blk], m.ac[blk], 16, pos);
}

void RefinementSliceWriter::writeSlice(BitWriter& w, std::vector<RefWriterMb>& mbs, uint32_t chromaStart) {
  // The vector must keep its size from here on, since neighbours are found by address. The models
  // also point into mbs, which has to stay in place.
  m_models.assign(mbs.size(), MbModel{});
  for (size_t i = 0; i < mbs.size(); ++i) {
    MbModel& m = m_models[i];
    m.mb = &mbs[i];
    const RefLevels& b = mbs[i].base;
    m.codedFlags = 0;
    for (int x = 0; x < 16; ++x)
      for (int k = 0; k < 16; ++k) {
        m.luma[x][k] = b.luma[x][k] ? kSig : 0;
        m.cur[x][k] = 0;
        // With a known 8x8 transform, one base coefficient marks all four 4x4 blocks of its 8x8
        // block.
        if (b.luma[x][k]) m.codedFlags |= mbs[i].t8 && mbs[i].transformKnown ? 0x33u << kFirst4x4[(x >> 3) * 2 + ((x & 3) >> 1)] : 1u << x;
      }
    bool anyDc = false, anyAc = false;
    for (int c = 0; c < 2; ++c)
      for (int k = 0; k < 4; ++k) {
        m.dc[c][k] = b.dc[c][k] ? kSig : 0;
        m.curDc[c][k] = 0;
        if (b.dc[c][k]) m.codedFlags |= 1u << (24 + c), anyDc = true;
      }
    for (int x = 0; x < 8; ++x)
      for (int k = 0; k < 16; ++k) {
        m.ac[x][k] = k && b.ac[x][k] ? kSig : 0;
        m.curAc[x][k] = 0;
        if (k && b.ac[x][k]) m.codedFlags |= 1u << (16 + x), anyAc = true;
      }
    m.cbpLuma = mbs[i].baseCbpLuma;
    m.cbpChroma = anyAc ? 2 : anyDc ? 1 : 0;
    m.qpRead = mbs[i].qpKnown;
    m.transformRead = mbs[i].transformKnown;
    // An unknown transform size counts as 4x4 until header() sends it.
    m.t8 = mbs[i].transformKnown && mbs[i].t8;
  }
  int lumaPos = 0, dcPos = 0, acPos = 1;
  uint32_t s = 0;
  bool lumaDone = false, dcDone = false, acDone = false;
  // Cycles go on until every refinement position has been passed, even when nothing is left to
  // code.
  for (uint32_t c = 0; lumaPos < 16 || dcPos < 4 || acPos < 16; ++c) {
    // With s = 1, DC is visited in cycles 0, 1, 3, 5 and AC in 1, 2, 5, 8. The comparisons with s
    // keep the unsigned difference from wrapping.
    const bool dcH = c == 0 || (c >= s && (c - s) % 2 == 0);
    const bool acH = c > 0 && (c == s || (c > s && (c - s) % 3 == 1));
    // A component that is not visited in this cycle starts as false, otherwise it would count as
    // finished.
    bool lumaAll = true, dcAll = dcH, acAll = acH;
    for (MbModel& m : m_models) {
      for (int blk8 = 0; blk8 < 4; ++blk8)
        for (int i = 0; i < 4; ++i) {
          const int b = kFirst4x4[blk8] + kSub[i];
          if (!lumaDone)
            lumaSig(w, m, b, lumaAll);
          else if (lumaPos < 16)
            lumaRef(w, m, b, lumaPos);
        }
      if (dcH)
        for (int comp = 0; comp < 2; ++comp) {
          if (!dcDone)
            chromaDcSig(w, m, comp, dcAll);
          else if (dcPos < 4)
            chromaRef(w, m, true, comp, dcPos);
        }
      if (acH)
        for (int blk = 0; blk < 8; ++blk) {
          if (!acDone)
            chromaAcSig(w, m, blk, acAll);
          else if (acPos < 16)
            chromaRef(w, m, false, blk, acPos);
        }
    }
    // Advanced before the done flags change: the cycle that ends the significance phase codes no
    // refinements, so position 0 must still be there for the next visit.
    if (lumaDone) ++lumaPos;
    if (dcDone && dcH) ++dcPos;
    if (acDone && acH) ++acPos;
    // The start cycle is sent once, after all macroblocks had their first cycle: 1 as 0, 2 as 10,
    // 3 as 11. Cycle 0 itself does not depend on s.
    if (c == 0) {
      check(chromaStart >= 1 && chromaStart <= 3);
      s = chromaStart;
      if (m_cabac) {
        m_enc.encodeBypass(chromaStart > 1);
        if (chromaStart > 1) m_enc.encodeBypass(chromaStart - 2);
      } else {
        w.u(chromaStart == 1 ? 0 : 1, 1);
        if (chromaStart > 1) w.u(chromaStart - 2, 1);
      }
    }
    lumaDone |= lumaAll;
    dcDone |= dcAll;
    acDone |= acAll;
  }
}

}  // namespace rvtest
