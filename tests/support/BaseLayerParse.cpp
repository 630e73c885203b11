/*
 * Parses an H.264 stream into slice header fields and macroblock data for each picture, without
 * reconstructing samples. parseBaseLayer splits the stream into units, stores parameter sets as
 * they come, and for each slice unit reads the header, prepares the record store and parses the
 * macroblocks in raster order. Each record is copied out by infoOf, and in B slices the direct
 * blocks then get their references from neighbours already copied. PocModel carries state from
 * picture to picture, so slices must pass through it in decoding order. An empty string means
 * success; otherwise the text names the failed condition and its place.
 */
#include "BaseLayerParse.h"

#include <algorithm>
#include <memory>
#include <sstream>

#include "entropy/BitReader.h"
#include "entropy/CabacSymbolReader.h"
#include "entropy/CavlcSymbolReader.h"
#include "entropy/MbSyntaxParser.h"
#include "entropy/NalUnitReader.h"
#include "picture/MbRecordStore.h"
#include "syntax/ParamSetStore.h"
#include "syntax/PicParamSet.h"
#include "syntax/SeqParamSet.h"
#include "syntax/SliceHdr.h"

namespace rvtest {

using namespace h264;

namespace {

BaseMbInfo infoOf(const MbRecord& r) {
  BaseMbInfo b;
  b.available = true;
  b.mode = r.mode;
  for (int k = 0; k < 4; ++k) {
    // Each 8x8 block has four bits in usage, of which the low two are kept: 0x21 gives 1 for block
    // 0 and 2 for block 1.
    b.usage[size_t(k)] = uint8_t((r.usage >> (4 * k)) & 3);
    b.blockModes[size_t(k)] = r.blockModes[k];
    for (int l = 0; l < 2; ++l) {
      const int ref = r.motion[l]->refIdx[k];
      // The record counts references from 1, with 0 or less for none. Here they count from 0 with
      // -1 for none, so 3 becomes 2 and 0 becomes -1.
      b.refIdx[size_t(l)][size_t(k)] = ref > 0 ? ref - 1 : -1;
    }
  }
  // Luma takes bits 0 to 3 and chroma starts at bit 4: luma 5 with chroma 2 gives 5 + 32 = 37.
  b.cbp = int(r.lumaCbp() | r.chromaCbp() << 4);
  // Here chroma is reduced to one flag of value 16, so the same luma 5 and chroma 2 give 21. Intra
  // macroblocks get 0.
  b.effCbp = r.isIntra() ? 0 : int(r.lumaCbp() | (r.chromaCbp() ? 16 : 0));
  return b;
}

// The smaller of two reference indices, where a negative one gives way to the other: (2, -1) gives
// 2, (0, 3) gives 0 and (-1, -1) stays -1.
int minPositive(int a, int b) { return a >= 0 && b >= 0 ? std::min(a, b) : std::max(a, b); }

// Direct blocks of B_Skip, B_Direct_16x16 and B_8x8 get the reference indices, and with them the
// lists, that spatial direct prediction gives: what the decoder's records hold once motion is
// derived.
bool hasDirectBlocks(const BaseMbInfo& mb) {
  bool any = mb.mode == kModeDirect16x16;
  for (uint8_t m : mb.blockModes) any = any || (mb.mode == kMode8x8 && m == kBlkDirect);
  return any;
}

// Call this in address order, with mbs filled up to addr and hasDirectBlocks true for that entry.
// Neighbours lie to the left or in the row above, so their own direct blocks are already resolved:
// at width 4, address 5 looks at 4, 1 and 2, or at 0 when 2 is missing.
void deriveSpatialDirect(std::vector<BaseMbInfo>& mbs, int width, int addr) {
  BaseMbInfo& cur = mbs[size_t(addr)];
  const bool whole = cur.mode == kModeDirect16x16;
  const int x = addr % width, y = addr / width;
  const std::array<int, 2> r = spatialDirectRefs([&](int dx, int dy, int blk8, int list) {
    const int nx = x + dx, ny = y + dy;
    // -2 means outside the picture, while an intra neighbour gives -1; spatialDirectRefs treats
    // the two differently. Picture edges are enough for this test because a picture has one slice.
    if (nx < 0 || ny < 0 || nx >= width) return -2;
    const BaseMbInfo& n = mbs[size_t(ny * width + nx)];
    return n.intra() ? -1 : n.refIdx[size_t(list)][size_t(blk8)];
  });
  for (size_t k = 0; k < 4; ++k) {
    // In an 8x8 macroblock the blocks that are not direct keep the references they were parsed
    // with.
    if (!whole && cur.blockModes[k] != kBlkDirect) continue;
    for (int l = 0; l < 2; ++l) cur.refIdx[size_t(l)][k] = r[size_t(l)];
    // Bit 0 stands for list 0 and bit 1 for list 1, as in infoOf: references {0, -1} give 1 and
    // {0, 2} give 3.
    cur.usage[k] = uint8_t((r[0] >= 0 ? 1 : 0) | (r[1] >= 0 ? 2 : 0));
  }
}

// Frame POC as H.264 8.2.1 derives it for types 0 and 2 (frames only, no MMCO 5).
class PocModel {
 public:
  Result poc(const SeqParamSet& sps, const SliceHdr& h, int32_t& out) {
    const bool idr = h.nal_unit_type == 5;
    if (sps.pic_order_cnt_type == 0) {
      if (idr)
        m_prevMsb = m_prevLsb = 0;
      const int32_t max = int32_t(sps.maxPicOrderCntLsb()), lsb = int32_t(h.pic_order_cnt_lsb);
      // A jump of half the range or more is taken as a wrap of the low part. With max 16, a
      // previous lsb of 14 and a new one of 2, the drop of 12 reaches 8, so msb grows by 16 and
      // top is 18.
      int32_t msb = m_prevMsb;
      if (lsb < m_prevLsb && m_prevLsb - lsb >= max / 2)
        msb += max;
      else if (lsb > m_prevLsb && lsb - m_prevLsb > max / 2)
        msb -= max;
      const int32_t top = msb + lsb;
      out = std::min(top, top + h.delta_pic_order_cnt_bottom);
      // Only reference pictures move the prediction state, so a non-reference picture leaves no
      // trace for the next one.
      if (h.nal_ref_idc) {
        m_prevMsb = msb;
        m_prevLsb = lsb;
      }
      return ErrOk;
    }
    if (sps.pic_order_cnt_type == 2) {
      if (idr)
        m_offset = 0;
      else if (m_prevFrameNum > h.frame_num)
        m_offset += int32_t(sps.maxFrameNum());
      m_prevFrameNum = h.frame_num;
      const int32_t t = 2 * (m_offset + int32_t(h.frame_num));
      // A non-reference picture sits one below the even value, just before a reference picture of
      // the same frame_num.
      out = h.nal_ref_idc ? t : t - 1;
      return ErrOk;
    }
    // POC type 1 is not modelled, and the caller reports it as a failed parse.
    return ErrFailed;
  }

 private:
  int32_t m_prevMsb = 0, m_prevLsb = 0;
  int32_t m_offset = 0;
  uint32_t m_prevFrameNum = 0;
};

}  // namespace

// ref must return -2 for a missing neighbour and -1 for one without a reference in that list. The
// result holds one index for each list, with -1 for a list not used.
std::array<int, 2> spatialDirectRefs(const std::function<int(int dx, int dy, int blk8, int list)>& ref) {
  std::array<int, 2> r{};
  for (int l = 0; l < 2; ++l) {
    // A: left macroblock's block 3 (8x8 block 1); B: above's block 12 (8x8 block 2); C: above
    // right's block 12, or D: above left's block 15 (8x8 block 3) when C is missing.
    const int a = std::max(-1, ref(-1, 0, 1, l)), b = std::max(-1, ref(0, -1, 2, l));
    int c = ref(1, -1, 2, l);
    // Only a missing C is replaced by D. A C that is present but intra stays at -1, and D is not
    // asked.
    if (c == -2) c = ref(-1, -1, 3, l);
    r[size_t(l)] = minPositive(a, minPositive(b, std::max(-1, c)));
  }
  // When no neighbour has a reference in either list, both lists use index 0, so the result never
  // leaves both unused.
  if (r[0] < 0 && r[1] < 0) r[0] = r[1] = 0;
  return r;
}

// Returns the message from the enclosing function, which must therefore return a string. where may
// be a chain of << operands and is evaluated just on failure; the do-while lets the macro stand as
// one statement after an if.
#define RV_BASE(cond, where)                                \
  do {                                                      \
    if (!(cond)) {                                          \
      std::ostringstream rv_base_msg_;                      \
      rv_base_msg_ << "failed: " #cond << " at " << where;  \
      return rv_base_msg_.str();                            \
    }                                                       \
  } while (0)
#define RV_BASE_OK(expr, where) RV_BASE((expr) == ErrOk, where)

std::string parseBaseLayer(const Bytes& stream, BaseLayer& out) {
  out = BaseLayer();
  out.units = splitAnnexB(stream);
  // One BitReader feeds the NAL reader and both symbol readers, which are given its raw pointer.
  // It is declared before them so that it is destroyed after them.
  std::unique_ptr<BitReader> br;
  RV_BASE_OK(BitReader::create(br), "start");
  std::unique_ptr<NalUnitReader> nal;
  RV_BASE_OK(NalUnitReader::create(nal), "start");
  RV_BASE_OK(nal->attachBitReader(br.get()), "start");
  CavlcSymbolReader cavlc;
  RV_BASE_OK(cavlc.attach(br.get()), "start");
  std::unique_ptr<CabacSymbolReader> cabac;
  RV_BASE_OK(CabacSymbolReader::create(cabac), "start");
  RV_BASE_OK(cabac->attach(br.get()), "start");
  ParamSetStore psStore;
  MbSyntaxParser parser;
  MbRecordStore store;
  PocModel pocs;
  for (size_t u = 0; u < out.units.size(); ++u) {
    Bytes unit = out.units[u];  // the reader rewrites the bytes
    RV_BASE_OK(nal->readNalUnit(unit.data(), uint32_t(unit.size())), "unit " << u);
    const uint32_t type = nal->getNalUnitType();
    if (type == 7) {
      auto sps = std::make_shared<SeqParamSet>();
      RV_BASE_OK(sps->read(cavlc, type), "unit " << u);
      RV_BASE_OK(psStore.storeSps(sps), "unit " << u);
    } else if (type == 8) {
      auto pps = std::make_shared<PicParamSet>();
      RV_BASE_OK(pps->read(cavlc, type), "unit " << u);
      RV_BASE_OK(psStore.storePps(pps), "unit " << u);
    } else if (type == 1 || type == 5) {
      // The start of the header is read first because it holds the parameter set id, and the
      // SliceHdr can be created only once both sets are found. The sets must therefore come before
      // the slice in the stream.
      SliceHeaderStart start;
      RV_BASE_OK(readSliceHeaderStart(cavlc, type, start), "unit " << u);
      std::shared_ptr<const PicParamSet> pps;
      std::shared_ptr<const SeqParamSet> sps;
      RV_BASE_OK(psStore.getPps(start.pic_parameter_set_id, pps), "unit " << u);
      RV_BASE_OK(psStore.getSps(pps->seq_parameter_set_id, sps), "unit " << u);
      std::unique_ptr<SliceHdr> hdr;
      RV_BASE_OK(SliceHdr::create(sps, pps, hdr), "unit " << u);
      // These fields are copied in before readSliceHeader, which goes on from the bits after those
      // already read; the first two come from the NAL header.
      hdr->nal_unit_type = type;
      hdr->nal_ref_idc = nal->getNalRefIdc();
      hdr->first_mb_in_slice = start.first_mb_in_slice;
      hdr->slice_type = start.slice_type;
      hdr->pic_parameter_set_id = start.pic_parameter_set_id;
      RV_BASE_OK(hdr->readSliceHeader(cavlc), "unit " << u);
      RV_BASE(hdr->first_mb_in_slice == 0 && !hdr->field_pic_flag, "unit " << u << ": one frame slice per picture");

      BasePicture pic;
      pic.unitIndex = u;
      pic.nal_unit_type = type;
      pic.nal_ref_idc = hdr->nal_ref_idc;
      pic.sliceType = int(hdr->slice_type);
      pic.frame_num = hdr->frame_num;
      pic.idr_pic_id = hdr->idr_pic_id;
      RV_BASE_OK(pocs.poc(*sps, *hdr, pic.poc), "unit " << u << ": POC type");
      pic.direct_spatial_mv_pred_flag = hdr->direct_spatial_mv_pred_flag;
      pic.num_ref_idx_active_override_flag = hdr->num_ref_idx_active_override_flag;
      pic.num_ref_idx_active = {{hdr->num_ref_idx_l0_active, hdr->num_ref_idx_l1_active}};
      for (int l = 0; l < 2; ++l) {
        const SliceHdr::Reordering& ro = hdr->reordering[l];
        pic.reorder[l].flag = ro.ref_pic_list_reordering_flag;
        // Command 3 ends the list and is not stored; the marking loop below drops operation 0 in
        // the same way.
        for (uint32_t i = 0; i < ro.count; ++i)
          if (ro.commands[i].remapping_of_pic_nums_idc != 3)
            pic.reorder[l].commands.push_back({ro.commands[i].remapping_of_pic_nums_idc, ro.commands[i].value});
      }
      pic.no_output_of_prior_pics_flag = hdr->no_output_of_prior_pics_flag;
      pic.adaptive_ref_pic_marking_mode_flag = hdr->adaptive_ref_pic_buffering_mode_flag;
      for (uint32_t i = 0; i < hdr->num_mmco; ++i)
        if (hdr->mmco[i].memory_management_control_operation != 0)
          pic.mmco.push_back({hdr->mmco[i].memory_management_control_operation, hdr->mmco[i].param1, hdr->mmco[i].param2});
      pic.cabac_init_idc = hdr->cabac_init_idc;
      pic.slice_qp = hdr->sliceQp();

      // Stream-wide values are overwritten by each slice, so after the loop they hold those of the
      // last one.
      out.widthMbs = int(sps->pic_width_in_mbs);
      out.heightMbs = int(sps->frame_height_in_mbs);
      out.cabac = pps->entropy_coding_mode_flag;
      out.constrainedIntraPred = pps->constrained_intra_pred_flag;
      out.direct8x8Inference = sps->direct_8x8_inference_flag;
      out.log2MaxFrameNum = sps->log2_max_frame_num;
      out.numRefFrames = sps->num_ref_frames;
      if (!store.isInitialised() || store.width() != sps->pic_width_in_mbs ||
          store.frameHeight() != sps->frame_height_in_mbs)
        RV_BASE_OK(store.init(sps->pic_width_in_mbs, sps->frame_height_in_mbs), "unit " << u);
      RV_BASE_OK(store.startPicture(3), "unit " << u);
      MbSliceSetup setup;
      setup.sliceHdr = hdr.get();
      setup.sliceQp = hdr->sliceQp();
      setup.constrainedIntraPred = pps->constrained_intra_pred_flag;
      setup.direct8x8Inference = sps->direct_8x8_inference_flag;
      RV_BASE_OK(store.initSlice(setup, MbAccessParse), "unit " << u);
      // Headers and parameter sets go through the CAVLC reader in either case; the entropy flag
      // decides just who reads the macroblocks. startSlice follows the header, as slice data
      // begins where it ends.
      MbSymbolReader* reader = out.cabac ? static_cast<MbSymbolReader*>(cabac.get()) : &cavlc;
      RV_BASE_OK(reader->startSlice(*hdr), "unit " << u);
      RV_BASE_OK(parser.attachReader(reader), "unit " << u);
      const uint32_t width = store.width(), picSize = hdr->picSizeInMbs();
      bool end = false;
      for (uint32_t addr = 0; !end; ++addr) {
        // Stops a slice that runs past the picture before a record outside the store is asked for.
        // The size check after the loop catches one that ends too early.
        RV_BASE(addr < picSize, "unit " << u << " mb " << addr);
        MbContext* ctx = nullptr;
        RV_BASE_OK(store.getMbContext(int32_t(addr / width), int32_t(addr % width), ctx), "unit " << u << " mb " << addr);
        RV_BASE_OK(parser.parseBaseMb(*ctx, end), "unit " << u << " mb " << addr);
        pic.mbs.push_back(infoOf(*ctx->cur));
        // The entry is appended first because deriveSpatialDirect works on mbs[addr] in place.
        // Temporal direct prediction is refused with an error.
        if (pic.sliceType == kEnhB && hasDirectBlocks(pic.mbs.back())) {
          RV_BASE(hdr->direct_spatial_mv_pred_flag, "unit " << u << " mb " << addr << ": temporal direct");
          deriveSpatialDirect(pic.mbs, int(width), int(addr));
        }
      }
      RV_BASE(pic.mbs.size() == picSize, "unit " << u << ": slice covers " << pic.mbs.size() << " macroblocks");
      out.pictures.push_back(std::move(pic));
    }
  }
  return std::string();
}

#undef RV_BASE_OK
#undef RV_BASE

}  // namespace rvtest
