#include "dsp/LayerLoopFilter.h"

#include <cstring>

#include "dsp/DspDispatch.h"
#include "dsp/LoopFilter.h"
#include "picture/MbRecordStore.h"
#include "picture/PictureBuffer.h"

namespace h264 {

namespace {

// 4x4 luma blocks of macroblock (mbX, mbY) with some nonzero sample, bit b for raster block b.
uint32_t nonzeroBlocks(const PictureBuffer& pic, int32_t mbX, int32_t mbY) {
  const ptrdiff_t stride = pic.lumaStride();
  return selectedSampleDsp16().nonzero4x4(pic.luma() + 16 * mbY * stride + 16 * mbX, stride);
}

inline bool isIntraBase(const MbRecord* rec) { return rec && rec->mode == MbIntraBase; }

// The 4 lines of edge e of a 4x4 block mask (bit b for raster block b) as bits 0..3: column e
// for the vertical edges, row e for the horizontal ones.
inline uint32_t edgeColumn(uint32_t m, int e) { return ((((m >> e) & 0x1111u) * 0x249u) >> 9) & 0xFu; }
inline uint32_t edgeRow(uint32_t m, int e) { return (m >> (4 * e)) & 0xFu; }
// Line i's bS in bits 8i..8i + 7: 1 where bit i is set (times v for another value).
inline uint32_t spreadBits(uint32_t bits) { return (bits * 0x204081u) & 0x01010101u; }
constexpr uint32_t kAllLines = 0x01010101u;
// An edge's four bS bytes from their word.
inline void storeLines(uint8_t b[4], uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(b, &v, 4);
#else
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
#endif
}

}  // namespace

// What the bS derivation of one layer macroblock looks at. Neighbour 0 is the left, 1 the above one.
struct LoopFilter::LayerMbInput {
  const MbRecord* tex;             // texture record of the macroblock
  const MbRecord* motion;          // motion record; null without motion data
  const MbRecord* texNb[2];        // usable texture neighbours, else null
  const MbRecord* motionNb[2];     // usable motion neighbours, else null
  uint32_t texBits, texNbBits[2];  // coded bits of the texture records
  uint32_t coded, nbCoded[2];      // the same with the nonzero residual blocks
  int32_t mbX;
  bool field;
  bool intraBaseRule;
  bool restricted;                 // filterMode nonzero
};

void LoopFilter::xGetLayerBs(const LayerMbInput& in) {
  const MbRecord& t = *in.tex;
  const bool tBase = t.mode == MbIntraBase;
  const bool motionInter = in.motion && !in.motion->isIntra();
  // One motion for the whole macroblock (the common case): no inner edge moves.
  MbLineMotion cur;
  LineMotion uni;
  const bool uniform = motionInter && xUniformLayerMotion(*in.motion, uni);
  if (motionInter && !uniform) xLoadLayerMotion(*in.motion, cur);
  for (int dir = 0; dir < 2; ++dir) {
    const bool hor = dir == 1;
    uint8_t(&bs)[4][4] = hor ? m_bsHor : m_bsVer;
    const MbRecord* const nt = in.texNb[dir];
    const MbRecord* const nm = in.motionNb[dir];
    const bool nBase = isIntraBase(nt);
    const uint8_t intraMbEdge = hor && in.field ? 3 : 4;
    LineMotion nbLine;
    const bool nbInter = motionInter && nm && !nm->isIntra();
    if (nbInter) {
      if (!hor && nm == m_pcLayerLeftRec) {
        nbLine = m_cLayerLeftCol;
      } else if (hor && nm == m_layerAboveRec[static_cast<size_t>(in.mbX)]) {
        nbLine = m_layerAboveRow[static_cast<size_t>(in.mbX)];
      } else {
        MbLineMotion nb;
        xLoadLayerMotion(*nm, nb);
        nbLine = hor ? nb.row[3] : nb.col[3];
      }
    }
    // The rules pick one form per edge; the lines differ only in the coded bits and the motion.
    auto lines = [hor](uint32_t m, int e) { return hor ? edgeRow(m, e) : edgeColumn(m, e); };
    for (int e = 0; e < 4; ++e) {
      const bool mbEdge = e == 0;
      // The 8x8 transform has no edges at odd positions.
      if ((e & 1) && t.transform8x8) {
        storeLines(bs[e], 0);
        continue;
      }
      const uint32_t coded = lines(in.coded, e) | (mbEdge ? lines(in.nbCoded[dir], 3) : lines(in.coded, e - 1));
      // 2 where coded, else from the motion (only reached with inter motion on both sides).
      auto codedOrMoved = [&]() {
        if (coded == 0xFu || (uniform && !mbEdge)) return spreadBits(coded) * 2;
        const LineMotion& q = uniform ? uni : (hor ? cur.row[e] : cur.col[e]);
        const LineMotion& p = mbEdge ? nbLine : (hor ? cur.row[e - 1] : cur.col[e - 1]);
        return spreadBits(coded) * 2 + (xMotionBs(p, q, in.field) & (spreadBits(coded ^ 0xFu) * 0xFFu));
      };
      // Inter texture and motion outside the IntraBase rules (the common case): the motion rules.
      if (motionInter && !tBase && !(mbEdge && in.intraBaseRule && nBase)) {
        uint32_t v;
        if (!mbEdge)
          v = codedOrMoved();
        else if (!nm)
          v = 0;
        else if (nm->isIntra())
          v = in.restricted ? 0 : intraMbEdge * kAllLines;
        else
          v = codedOrMoved();
        storeLines(bs[e], v);
        continue;
      }
      const uint32_t tex = lines(in.texBits, e) | (mbEdge ? lines(in.texNbBits[dir], 3) : lines(in.texBits, e - 1));
      const uint32_t codedOr1 = spreadBits(coded) * 2 + spreadBits(coded ^ 0xFu);
      uint32_t v;
      if (in.intraBaseRule && mbEdge && nt && tBase) {
        if (nBase)
          v = spreadBits(tex);
        else if (nt->isIntra())
          v = 4 * kAllLines;
        else
          v = codedOr1;
      } else if (in.intraBaseRule && mbEdge && nt && nBase) {
        v = t.isIntra() ? 4 * kAllLines : codedOr1;
      } else if (in.intraBaseRule && !mbEdge && tBase) {
        v = spreadBits(tex);
      } else if (!in.intraBaseRule && tBase && (!mbEdge || nBase)) {
        v = kAllLines;
      } else if (!in.motion) {
        v = (!mbEdge ? 3u : (nt ? intraMbEdge : 0u)) * kAllLines;
      } else if (!mbEdge) {
        v = in.motion->isIntra() ? 3 * kAllLines : codedOrMoved();
      } else if (!nm) {
        v = 0;
      } else {
        const bool mIntra = in.motion->isIntra(), nIntra = nm->isIntra();
        if (in.restricted && mIntra != nIntra)
          v = 0;
        else if (mIntra || nIntra)
          v = intraMbEdge * kAllLines;
        else
          v = codedOrMoved();
      }
      storeLines(bs[e], v);
    }
  }
  if (t.transform8x8)
    for (int i = 0; i < 4; ++i) m_bsVer[1][i] = m_bsVer[3][i] = m_bsHor[1][i] = m_bsHor[3][i] = 0;
  const size_t x = static_cast<size_t>(in.mbX);
  if (motionInter) {
    m_pcLayerLeftRec = m_layerAboveRec[x] = in.motion;
    m_cLayerLeftCol = uniform ? uni : cur.col[3];
    m_layerAboveRow[x] = uniform ? uni : cur.row[3];
  } else {
    m_pcLayerLeftRec = m_layerAboveRec[x] = nullptr;
  }
}

Result LoopFilter::xFilterLayerMb(PictureBuffer& picture, const LoopFilterPlanes<int16_t>& planes,
                                  const PictureBuffer* residual, const MbRecordStore* motion,
                                  const MbRecordStore& texture, int32_t mbX, int32_t mbY, bool intraBaseRule) {
  std::memset(m_bsVer, 0, sizeof(m_bsVer));
  std::memset(m_bsHor, 0, sizeof(m_bsHor));
  const MbRecord& t = *texture.record(mbY, mbX);
  // Bit 3: border extension only; never decoded (lost) macroblocks are left alone.
  if (!(m_iFilterMode & 8) && t.sliceNum > 0) {
    const SliceDeblockParams& sp = texture.sliceParams(static_cast<uint32_t>(t.sliceNum));
    if (sp.disableDeblockingFilterIdc != 1 && !((m_iFilterMode & 1) && !t.isIntra())) {
      LayerMbInput in = {};
      in.tex = &t;
      in.mbX = mbX;
      in.motion = motion ? motion->record(mbY, mbX) : nullptr;
      in.field = texture.fieldPicture();
      in.intraBaseRule = intraBaseRule;
      in.restricted = m_iFilterMode != 0;
      in.texBits = xCodedMask(t);
      in.coded = in.texBits;
      const bool res = residual != nullptr;
      const uint32_t w = texture.width();
      if (res) in.coded |= m_residualBlocks[static_cast<uint32_t>(mbY) * w + static_cast<uint32_t>(mbX)];
      const bool idc2 = sp.disableDeblockingFilterIdc == 2;
      for (int n = 0; n < 2; ++n) {
        const bool exists = n == 0 ? mbX > 0 : mbY > 0;
        if (!exists) continue;
        const int32_t nx = n == 0 ? mbX - 1 : mbX, ny = n == 0 ? mbY : mbY - 1;
        const MbRecord* const nt = texture.record(ny, nx);
        if (nt->sliceNum > 0) {
          in.texNbBits[n] = xCodedMask(*nt);
          in.nbCoded[n] = in.texNbBits[n] | (res ? m_residualBlocks[static_cast<uint32_t>(ny) * w + static_cast<uint32_t>(nx)] : 0u);
          if (!idc2 || nt->sliceNum == t.sliceNum) in.texNb[n] = nt;
        }
        if (in.motion) {
          const MbRecord* const nm = motion->record(ny, nx);
          if (nm->sliceNum > 0 && (!idc2 || nm->sliceNum == in.motion->sliceNum)) in.motionNb[n] = nm;
        }
      }
      xGetLayerBs(in);
      xFilterLayerEdges(planes, mbX, mbY, sp, t, in.texNb[0], in.texNb[1]);
    }
  }
  if (m_iFilterMode & 4) {
    const uint32_t mask = texture.intraNeighbourMask(mbY, mbX);
    if (mask) RV_CHECK(m_pcBorderExtension->extendMb(picture, mbY, mbX, mask));
  }
  return ErrOk;
}

Result LoopFilter::filterLayerPicture(PictureBuffer& picture, const MbRecordStore* motionData,
                                      const MbRecordStore& textureData, uint32_t widthMbs,
                                      const LoopFilterRefPics& refs, bool intraBaseRule) {
  // The residual picture belongs to this call only.
  const PictureBuffer* const residual = m_pcResidualPicture;
  m_pcResidualPicture = nullptr;
  RV_CHECK_COND(m_bInit && textureData.isInitialised() && picture.isBound(), ErrFailed);
  const uint32_t w = textureData.width(), h = textureData.height();
  RV_CHECK_COND(widthMbs == w, ErrFailed);
  auto fits = [&](const PictureBuffer& p) {
    return p.isBound() && p.structure() == textureData.picStructure() && p.width() >= static_cast<int32_t>(16 * w) &&
           p.height() >= static_cast<int32_t>(16 * h);
  };
  RV_CHECK_COND(fits(picture), ErrFailed);
  RV_CHECK_COND(!residual || fits(*residual), ErrFailed);
  RV_CHECK_COND(!motionData || (motionData->isInitialised() && motionData->width() == w &&
                                motionData->height() == h && motionData->fieldPicture() == textureData.fieldPicture()),
                ErrFailed);
  for (int l = 0; l < 2; ++l)
    RV_CHECK_COND(refs.numRefs[l] >= 0 && refs.numRefs[l] <= LoopFilterRefPics::kMaxRefs, ErrFailed);
  // The extension is a separate component; without it the picture cannot be prepared.
  RV_CHECK_COND(!(m_iFilterMode & 4) || m_pcBorderExtension, ErrFailed);
  xSetIds(refs, m_layerIds);

  LoopFilterPlanes<int16_t> planes;
  planes.y = picture.luma();
  planes.cb = picture.cb();
  planes.cr = picture.cr();
  planes.lumaStride = picture.lumaStride();
  planes.chromaStride = picture.chromaStride();
  m_pcLayerLeftRec = nullptr;
  m_layerAboveRec.assign(w, nullptr);
  m_layerAboveRow.resize(w);
  if (residual) {
    // Each macroblock's residual is read once, not again as the neighbour of two others.
    m_residualBlocks.resize(static_cast<size_t>(w) * h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        m_residualBlocks[y * w + x] = static_cast<uint16_t>(
            nonzeroBlocks(*residual, static_cast<int32_t>(x), static_cast<int32_t>(y)));
  }
  Result rc = ErrOk;
  for (int32_t mbY = 0; mbY < static_cast<int32_t>(h) && rc == ErrOk; ++mbY)
    for (int32_t mbX = 0; mbX < static_cast<int32_t>(w) && rc == ErrOk; ++mbX)
      rc = xFilterLayerMb(picture, planes, residual, motionData, textureData, mbX, mbY, intraBaseRule);
  return rc;
}

}  // namespace h264
