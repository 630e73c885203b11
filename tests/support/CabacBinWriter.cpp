/*
 * Turns bins and transform blocks into arithmetic-coded data, with one adaptive context per
 * ctxIdx. beginSlice has to come first, as it loads the contexts for the slice QP and restarts the
 * engine. block() then sends its flags and levels through bin() and bypass(), and each
 * context-coded bin also updates its context, so the order of calls is part of the result.
 */
#include "CabacBinWriter.h"

#include <algorithm>
#include <cstdlib>

#include "CabacEncodeTables.h"

namespace rvtest {

namespace {

int clampInt(int v, int lo, int hi) { return std::min(hi, std::max(lo, v)); }

}  // namespace

CabacBinWriter::CabacBinWriter() : m_ctx(kEncCabacNumCtx) {}

CabacBinWriter::Context CabacBinWriter::initContext(int m, int n, int sliceQp) {
  const int qp = clampInt(sliceQp, 0, 51);
  // floor division by 16 also for negative products
  const int pre = clampInt(((m * qp) >> 4) + n, 1, 126);
  Context c;
  // With m 20 and n -15 at QP 26, pre is 32 - 15 = 17, which gives state 46 with MPS 0.
  if (pre <= 63) {
    c.pStateIdx = uint8_t(63 - pre);
    c.valMPS = 0;
  } else {
    c.pStateIdx = uint8_t(pre - 64);
    c.valMPS = 1;
  }
  return c;
}

void CabacBinWriter::beginSlice(int sliceType, int cabacInitIdc, int sliceQp) {
  const int set = sliceType == 2 ? 0 : 1 + cabacInitIdc;
  for (int i = 0; i < kEncCabacNumCtx; ++i)
    m_ctx[size_t(i)] = initContext(kEncCabacInit[set][i][0], kEncCabacInit[set][i][1], sliceQp);
  // The new engine starts with an empty buffer, so the bytes of the previous slice must be taken
  // out before this call.
  m_enc = h264test::CabacEncoder();
  m_enc.start();
}

void CabacBinWriter::expGolomb(unsigned value, int k) {
  for (;;) {
    // Value 5 with k 0 writes 1, 1, 0 while k grows to 2, then the remaining 2 as 10.
    if (value >= (1u << k)) {
      bypass(1);
      value -= 1u << k;
      ++k;
    } else {
      bypass(0);
      while (k--)
        bypass(int((value >> k) & 1));
      return;
    }
  }
}

bool CabacBinWriter::block(int cat, const int* coeff, int numCoeff, int cbfInc) {
  const uint16_t* base = kEncBlockCatBase[cat];
  int last = -1;
  for (int i = 0; i < numCoeff; ++i)
    if (coeff[i] != 0)
      last = i;
  bin(base[0] + cbfInc, last >= 0 ? 1 : 0);
  if (last < 0)
    return false;
  // The final position gets no flags: if no earlier coefficient was marked last, it must be the
  // last one.
  for (int i = 0; i < numCoeff - 1; ++i) {
    const int inc = cat == 3 ? std::min(i, 2) : i;
    const int sig = coeff[i] != 0 ? 1 : 0;
    bin(base[1] + inc, sig);
    if (sig) {
      bin(base[2] + inc, i == last ? 1 : 0);
      if (i == last)
        break;
    }
  }
  int numGt1 = 0, numEq1 = 0;
  for (int i = last; i >= 0; --i) {
    if (coeff[i] == 0)
      continue;
    const int a = std::abs(coeff[i]) - 1;
    const int inc0 = numGt1 != 0 ? 0 : std::min(4, 1 + numEq1);
    const int incN = 5 + std::min(4 - (cat == 3 ? 1 : 0), numGt1);
    // From a = 14 on, the prefix is fourteen ones without a closing 0, and the rest goes to
    // expGolomb.
    const int n = std::min(a, 14);
    for (int k = 0; k <= n && k < 14; ++k)
      bin(base[3] + (k == 0 ? inc0 : incN), k < n ? 1 : 0);
    if (a >= 14)
      expGolomb(unsigned(a - 14), 0);
    bypass(coeff[i] < 0 ? 1 : 0);
    if (a == 0)
      ++numEq1;
    else
      ++numGt1;
  }
  return true;
}

}  // namespace rvtest
