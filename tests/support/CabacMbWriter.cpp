/*
 * Writes the macroblocks of a slice in CABAC, picking contexts from what the left and top
 * neighbours coded. beginSlice aligns the bit writer and starts the engine, one call per
 * macroblock follows in raster order, and endSlice moves the engine's bytes into the bit writer. A
 * macroblock call runs startMb, records its properties in m_st, writes its elements in stream
 * order and ends with finishMb, which stores m_st for later neighbours. Properties must be in m_st
 * before the element writers that read them run.
 */
#include "CabacMbWriter.h"

#include <algorithm>
#include <cstdlib>

#include "CabacEncodeTables.h"

namespace rvtest {

namespace {

// Bins listed with this ctxIdx go to the engine's terminate coding, which has no adaptive context.
constexpr int kCtxTerminate = 276;

}  // namespace

CabacMbWriter::CabacMbWriter(int widthMbs, int heightMbs)
    : m_w(widthMbs), m_h(heightMbs), m_mb(size_t(widthMbs * heightMbs)) {}

void CabacMbWriter::beginSlice(BitWriter& w, int sliceType, int cabacInitIdc, int sliceQp, int firstMb,
                               int numRefL0, int numRefL1) {
  // The pointer is used again in endSlice, so the writer must live until then, and the slice
  // header must already be complete in it.
  m_bw = &w;
  w.alignOnes();
  m_sliceType = sliceType;
  m_numRef[0] = numRefL0;
  m_numRef[1] = numRefL1;
  m_qp = sliceQp;
  m_first = firstMb;
  m_cur = firstMb;
  m_pendingEnd = false;
  m_cw.beginSlice(sliceType, cabacInitIdc, sliceQp);
}

void CabacMbWriter::endSlice() {
  m_cw.engine().encodeTerminate(1);  // end_of_slice_flag; the flush ends with the stop bit
  m_cw.engine().alignWith(0);
  m_bw->appendBytes(m_cw.engine().bytes());
}

const CabacMbWriter::MbState* CabacMbWriter::left() const {
  int a = m_cur - 1;
  // m_mb still holds entries from earlier slices, so indices below m_first are refused. With width
  // 4 and first macroblock 2, macroblock 4 has neither neighbour, while macroblock 6 has 2 above
  // it.
  return (m_cur % m_w) > 0 && a >= m_first ? &m_mb[size_t(a)] : nullptr;
}

const CabacMbWriter::MbState* CabacMbWriter::top() const {
  int b = m_cur - m_w;
  return b >= m_first ? &m_mb[size_t(b)] : nullptr;
}

bool CabacMbWriter::topLeftAvailable() const { return (m_cur % m_w) > 0 && m_cur - m_w - 1 >= m_first; }

void CabacMbWriter::startMb(bool skipped) {
  // Whether a macroblock ends the slice is known only when the next one starts or endSlice is
  // called, so its flag is written late: 0 here, 1 in endSlice.
  if (m_pendingEnd)
    m_cw.engine().encodeTerminate(0);  // end_of_slice_flag of the previous macroblock
  m_pendingEnd = true;
  // A fresh state keeps values of the previous macroblock from showing up in elements this one
  // does not code.
  m_st = MbState();
  if (m_sliceType != 2) {
    const MbState* a = left();
    const MbState* b = top();
    int inc = (a && !a->skip ? 1 : 0) + (b && !b->skip ? 1 : 0);
    bin((m_sliceType == 0 ? 11 : 24) + inc, skipped ? 1 : 0);
  }
}

void CabacMbWriter::finishMb() {
  // Must come last: until m_cur moves on, left() and top() refer to the neighbours of the current
  // macroblock.
  m_mb[size_t(m_cur)] = m_st;
  ++m_cur;
}

void CabacMbWriter::writeMbType(int type) {
  // Intra types follow the inter types in the P and B tables, so I_NxN, type 0, is entry 5 in P
  // slices and entry 23 in B slices.
  const EncBinString* s;
  int inc = 0;
  if (m_sliceType == 2) {
    s = &kEncMbTypeI[type];
    const MbState* a = left();
    const MbState* b = top();
    inc = (a && !a->inxn ? 1 : 0) + (b && !b->inxn ? 1 : 0);
  } else if (m_sliceType == 0) {
    s = &kEncMbTypeP[5 + type];
  } else {
    s = &kEncMbTypeB[23 + type];
    const MbState* a = left();
    const MbState* b = top();
    inc = (a && !a->skip && !a->direct ? 1 : 0) + (b && !b->skip && !b->direct ? 1 : 0);
  }
  for (int i = 0; i < s->length; ++i) {
    int ctx = s->ctxIdx[i];
    if (ctx == kCtxTerminate)
      m_cw.engine().encodeTerminate(s->bins[i]);
    else
      bin(ctx + (i == 0 ? inc : 0), s->bins[i]);
  }
}

void CabacMbWriter::writeInterMbType(int bType) {
  // P types take their contexts straight from the table, whereas the first bin of a B type also
  // counts neighbours that are neither skipped nor direct.
  if (m_sliceType == 0) {
    const EncBinString& s = kEncMbTypeP[bType];
    for (int i = 0; i < s.length; ++i)
      bin(s.ctxIdx[i], s.bins[i]);
    return;
  }
  const EncBinString& s = kEncMbTypeB[bType];
  const MbState* a = left();
  const MbState* b = top();
  int inc = (a && !a->skip && !a->direct ? 1 : 0) + (b && !b->skip && !b->direct ? 1 : 0);
  for (int i = 0; i < s.length; ++i)
    bin(s.ctxIdx[i] + (i == 0 ? inc : 0), s.bins[i]);
}

void CabacMbWriter::writeChromaMode(int mode) {
  const MbState* a = left();
  const MbState* b = top();
  auto cond = [](const MbState* n) { return n && n->intra && !n->pcm && n->chromaMode != 0 ? 1 : 0; };
  const int inc0 = cond(a) + cond(b);
  // Truncated unary with at most three bins: mode 1 is 1 0, and mode 3 is 1 1 1 without a closing
  // 0.
  for (int i = 0; i < 3; ++i) {
    int ctx = 64 + (i == 0 ? inc0 : 3);
    bin(ctx, i < mode ? 1 : 0);
    if (i >= mode)
      break;
  }
  m_st.chromaMode = mode;
}

void CabacMbWriter::writeRefIdx(int list, int ref) {
  // Only a reference index above 0 counts, so direct macroblocks, stored with index 0, add
  // nothing.
  auto cond = [list](const MbState* n) { return n && !n->skip && !n->intra && n->ref[size_t(list)] > 0 ? 1 : 0; };
  const int inc0 = cond(left()) + 2 * cond(top());
  // Unary with a closing 0: ref 2 gives 1 1 0 in contexts 54 + inc0, 58 and 59.
  for (int i = 0;; ++i) {
    int ctx = 54 + (i == 0 ? inc0 : i == 1 ? 4 : 5);
    bin(ctx, i < ref ? 1 : 0);
    if (i >= ref)
      break;
  }
}

void CabacMbWriter::writeMvd(int list, int comp, int value) {
  const int base = comp == 0 ? 40 : 47;
  auto absMvd = [list, comp](const MbState* n) {
    return n ? std::abs(n->mvd[size_t(list)][size_t(comp)]) : 0;
  };
  // One difference per list and component is enough for a neighbour because inter macroblocks are
  // written here as a single 16x16 partition. A missing neighbour adds 0.
  const int sum = absMvd(left()) + absMvd(top());
  const int inc0 = sum < 3 ? 0 : sum <= 32 ? 1 : 2;
  const int a = std::abs(value);
  // Up to nine ones, closed by a 0 only below 9. Value 12 gives nine ones, then 3 as a third-order
  // suffix (0 011), then the sign; value 0 is a single 0 bin without a sign.
  const int prefix = std::min(a, 9);
  for (int i = 0; i <= prefix && i < 9; ++i) {
    int ctx = base + (i == 0 ? inc0 : std::min(i + 2, 6));
    bin(ctx, i < prefix ? 1 : 0);
  }
  if (a >= 9)
    expGolomb(unsigned(a - 9), 3);
  if (a != 0)
    bypass(value < 0 ? 1 : 0);
  m_st.mvd[size_t(list)][size_t(comp)] = value;
}

void CabacMbWriter::writeCbp(int cbpLuma, int cbpChroma) {
  const MbState* a = left();
  const MbState* b = top();
  // Neighbour 8x8 block outside the macroblock: 0 when it has coefficients (or is missing or I_PCM).
  auto outside = [](const MbState* n, int b8) {
    if (!n || n->pcm)
      return 0;
    return !n->skip && ((n->cbpLuma >> b8) & 1) ? 0 : 1;
  };
  for (int b8 = 0; b8 < 4; ++b8) {
    // Blocks 1 and 3 look left inside this macroblock; blocks 0 and 2 look at blocks 1 and 3 of
    // the left neighbour. The same holds upwards, where blocks 0 and 1 use blocks 2 and 3 of the
    // top one. The condition is 1 when the neighbour block has no coefficients.
    int condA = (b8 & 1) ? (((cbpLuma >> (b8 - 1)) & 1) ? 0 : 1) : outside(a, b8 + 1);
    int condB = (b8 & 2) ? (((cbpLuma >> (b8 - 2)) & 1) ? 0 : 1) : outside(b, b8 + 2);
    bin(73 + condA + 2 * condB, (cbpLuma >> b8) & 1);
  }
  // The sense is the reverse of luma: a neighbour counts when it does have chroma coefficients,
  // and I_PCM counts as having them.
  auto chroma = [](const MbState* n, int bin1) {
    if (!n)
      return 0;
    if (n->pcm)
      return 1;
    if (n->skip)
      return 0;
    return (bin1 ? n->cbpChroma == 2 : n->cbpChroma != 0) ? 1 : 0;
  };
  bin(77 + chroma(a, 0) + 2 * chroma(b, 0), cbpChroma != 0 ? 1 : 0);
  // The second bin tells DC and AC (2) from DC alone (1), and its neighbour test is likewise for
  // the value 2.
  if (cbpChroma != 0)
    bin(77 + 4 + chroma(a, 1) + 2 * chroma(b, 1), cbpChroma == 2 ? 1 : 0);
}

void CabacMbWriter::writeQpDelta(int qpDelta) {
  int inc0 = 0;
  // The context looks at the previous macroblock in coding order, not at the left one, so the
  // first macroblock of a row uses the last one of the row above.
  if (m_cur - 1 >= m_first) {
    const MbState& p = m_mb[size_t(m_cur - 1)];
    // A macroblock that coded no QP delta counts as 0; Intra 16x16 codes one even without
    // coefficients.
    bool coded = !p.skip && !p.pcm && (p.i16 || p.cbpLuma != 0 || p.cbpChroma != 0);
    inc0 = coded && p.qpDelta != 0 ? 1 : 0;
  }
  // Deltas 1, -1, 2, -2 become 1, 2, 3, 4 and are then written in unary.
  const int mapped = qpDelta > 0 ? 2 * qpDelta - 1 : -2 * qpDelta;
  for (int i = 0;; ++i) {
    int ctx = 60 + (i == 0 ? inc0 : i == 1 ? 2 : 3);
    bin(ctx, i < mapped ? 1 : 0);
    if (i >= mapped)
      break;
  }
  m_st.qpDelta = qpDelta;
  m_qp += qpDelta;
}

int CabacMbWriter::cbfCond(const MbState* n, int value) const {
  if (!n)
    return m_st.intra ? 1 : 0;
  if (n->pcm)
    return 1;
  return value;
}

void CabacMbWriter::writeResidual(const CabacResidual& r) {
  const MbState* a = left();
  const MbState* b = top();
  if (m_st.i16) {
    // The value argument is evaluated before cbfCond tests the pointer, hence the null check here
    // as well.
    int inc = cbfCond(a, a ? a->cbfLumaDc : 0) + 2 * cbfCond(b, b ? b->cbfLumaDc : 0);
    m_st.cbfLumaDc = writeBlock(0, r.lumaDc.data(), 16, inc) ? 1 : 0;
  }
  for (int blk = 0; blk < 16; ++blk) {
    const int b8 = blk >> 2;
    // cbpLuma covers whole 8x8 blocks; a cleared bit means that none of its four blocks writes
    // even a coded_block_flag.
    if (!((m_st.cbpLuma >> b8) & 1))
      continue;
    // Blocks are coded by 8x8 quarter but their flags are stored in raster order: blk 5 is x 3, y
    // 0, entry 3, and its left neighbour is entry 2.
    const int x = (b8 & 1) * 2 + (blk & 1);
    const int y = (b8 >> 1) * 2 + ((blk >> 1) & 1);
    int condA = x > 0 ? m_st.cbfLuma[size_t(y * 4 + x - 1)] : cbfCond(a, a ? a->cbfLuma[size_t(y * 4 + 3)] : 0);
    int condB = y > 0 ? m_st.cbfLuma[size_t((y - 1) * 4 + x)] : cbfCond(b, b ? b->cbfLuma[size_t(12 + x)] : 0);
    // Intra 16x16 sent its DC values in the block above, so its luma blocks start at index 1 with
    // 15 coefficients.
    bool coded = m_st.i16 ? writeBlock(1, r.luma[size_t(blk)].data() + 1, 15, condA + 2 * condB)
                          : writeBlock(2, r.luma[size_t(blk)].data(), 16, condA + 2 * condB);
    m_st.cbfLuma[size_t(y * 4 + x)] = coded ? 1 : 0;
  }
  // Both DC blocks are written for a chroma pattern of 1 or 2, and they come before the AC blocks,
  // which need 2.
  if (m_st.cbpChroma != 0) {
    for (int c = 0; c < 2; ++c) {
      int inc = cbfCond(a, a ? a->cbfChromaDc[size_t(c)] : 0) + 2 * cbfCond(b, b ? b->cbfChromaDc[size_t(c)] : 0);
      m_st.cbfChromaDc[size_t(c)] = writeBlock(3, r.chromaDc[size_t(c)].data(), 4, inc) ? 1 : 0;
    }
  }
  if (m_st.cbpChroma == 2) {
    for (int c = 0; c < 2; ++c) {
      auto& cur = m_st.cbfChromaAc[size_t(c)];
      for (int blk = 0; blk < 4; ++blk) {
        const int x = blk & 1, y = blk >> 1;
        // The four blocks form a 2x2 square: the left neighbour gives its right column (1 or 3)
        // and the top one its bottom row (2 or 3).
        int condA = x > 0 ? cur[size_t(blk - 1)] : cbfCond(a, a ? a->cbfChromaAc[size_t(c)][size_t(y * 2 + 1)] : 0);
        int condB = y > 0 ? cur[size_t(blk - 2)] : cbfCond(b, b ? b->cbfChromaAc[size_t(c)][size_t(2 + x)] : 0);
        cur[size_t(blk)] =
            writeBlock(4, r.chromaAc[size_t(c)][size_t(blk)].data() + 1, 15, condA + 2 * condB) ? 1 : 0;
      }
    }
  }
}

void CabacMbWriter::pcm(const uint8_t samples[384]) {
  startMb(false);
  m_st.intra = m_st.pcm = true;
  writeMbType(25);  // ends with the terminate bin 1, which flushes the engine
  m_cw.engine().alignWith(0);  // pcm_alignment_zero_bit
  for (int i = 0; i < 384; ++i)
    m_cw.engine().putBits(samples[i], 8);
  // The flush ended the arithmetic code, so the engine starts afresh; the 384 whole bytes leave it
  // at a byte boundary, as start() requires.
  m_cw.engine().start();
  m_st.cbfLumaDc = 1;
  m_st.cbfLuma.fill(1);
  m_st.cbfChromaDc.fill(1);
  for (auto& c : m_st.cbfChromaAc)
    c.fill(1);
  m_st.cbpLuma = 15;
  m_st.cbpChroma = 2;
  finishMb();
}

void CabacMbWriter::intra16x16(int predMode, int chromaMode, int cbpLuma, int cbpChroma, int qpDelta,
                               const CabacResidual& r) {
  const bool hasA = left() != nullptr, hasB = top() != nullptr, hasD = topLeftAvailable();
  // A prediction mode whose neighbours are missing falls back to DC, which is 2 here. This can run
  // before startMb because m_cur moves only in finishMb.
  if ((predMode == 0 && !hasB) || (predMode == 1 && !hasA) || (predMode == 3 && !(hasA && hasB && hasD)))
    predMode = 2;
  // Chroma numbers its modes differently: DC is 0, horizontal 1 and vertical 2.
  if ((chromaMode == 1 && !hasA) || (chromaMode == 2 && !hasB) || (chromaMode == 3 && !(hasA && hasB && hasD)))
    chromaMode = 0;
  startMb(false);
  m_st.intra = m_st.i16 = true;
  m_st.cbpLuma = cbpLuma ? 15 : 0;
  m_st.cbpChroma = cbpChroma;
  // The type carries the coded block pattern, so writeCbp is not called: predMode 2 with chroma 1
  // and luma coded gives 1 + 2 + 4 + 12 = 19.
  writeMbType(1 + predMode + 4 * cbpChroma + (cbpLuma ? 12 : 0));
  writeChromaMode(chromaMode);
  // Written even when no coefficients are coded, unlike in the other macroblock kinds.
  writeQpDelta(qpDelta);
  writeResidual(r);
  finishMb();
}

void CabacMbWriter::intraNxN(int chromaMode, int cbp, int qpDelta, const CabacResidual& r) {
  const bool hasA = left() != nullptr, hasB = top() != nullptr, hasD = topLeftAvailable();
  if ((chromaMode == 1 && !hasA) || (chromaMode == 2 && !hasB) || (chromaMode == 3 && !(hasA && hasB && hasD)))
    chromaMode = 0;
  startMb(false);
  m_st.intra = m_st.inxn = true;
  // The low four bits are the luma quarters and the rest is chroma: 47 splits into 15 and 2.
  m_st.cbpLuma = cbp & 15;
  m_st.cbpChroma = cbp >> 4;
  writeMbType(0);
  // A 1 takes the predicted mode for the block, so no explicit mode follows for any of the
  // sixteen.
  for (int i = 0; i < 16; ++i)
    bin(68, 1);  // prev_intra4x4_pred_mode_flag
  writeChromaMode(chromaMode);
  writeCbp(m_st.cbpLuma, m_st.cbpChroma);
  // With an empty pattern qpDelta is ignored and the running QP stays as it was.
  if (cbp != 0) {
    writeQpDelta(qpDelta);
    writeResidual(r);
  }
  finishMb();
}

void CabacMbWriter::inter16x16(int predFlags, const std::array<int, 2>& refIdx,
                               const std::array<std::array<int, 2>, 2>& mvd, int cbp, int qpDelta,
                               const CabacResidual& r) {
  startMb(false);
  m_st.cbpLuma = cbp & 15;
  m_st.cbpChroma = cbp >> 4;
  // P_L0_16x16 is P mb_type 0; B_L0_16x16, B_L1_16x16 and B_Bi_16x16 are B mb_type 1, 2, 3.
  writeInterMbType(m_sliceType == 0 ? 0 : predFlags);
  // Reference indices of both lists come before any vector difference, so the two loops cannot be
  // merged.
  for (int list = 0; list < 2; ++list)
    if ((predFlags >> list) & 1) {
      m_st.ref[size_t(list)] = refIdx[size_t(list)];
      // With a single active reference the index is not in the stream, and the caller has to pass
      // 0.
      if (m_numRef[list] > 1)
        writeRefIdx(list, refIdx[size_t(list)]);
    }
  for (int list = 0; list < 2; ++list)
    if ((predFlags >> list) & 1) {
      writeMvd(list, 0, mvd[size_t(list)][0]);
      writeMvd(list, 1, mvd[size_t(list)][1]);
    }
  writeCbp(m_st.cbpLuma, m_st.cbpChroma);
  if (cbp != 0) {
    writeQpDelta(qpDelta);
    writeResidual(r);
  }
  finishMb();
}

void CabacMbWriter::direct16x16(int cbp, int qpDelta, const CabacResidual& r) {
  startMb(false);
  m_st.direct = true;
  m_st.ref = {{0, 0}};  // inferred, not coded: counts as ref_idx 0 and mvd 0 for the neighbours
  m_st.cbpLuma = cbp & 15;
  m_st.cbpChroma = cbp >> 4;
  // Type 0 means direct only in B slices; in a P slice this would write P_L0_16x16, so call it for
  // B slices only.
  writeInterMbType(0);
  writeCbp(m_st.cbpLuma, m_st.cbpChroma);
  if (cbp != 0) {
    writeQpDelta(qpDelta);
    writeResidual(r);
  }
  finishMb();
}

void CabacMbWriter::skip() {
  startMb(true);
  m_st.skip = true;
  // A skipped macroblock of a B slice is predicted in direct mode, one of a P slice is not.
  m_st.direct = m_sliceType == 1;
  finishMb();
}

}  // namespace rvtest
