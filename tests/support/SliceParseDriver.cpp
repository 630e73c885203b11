/*
 * Parses whole streams and returns the first failure as text saying what failed and where, or an
 * empty string when everything went through. Both drivers collect parameter sets and, for each
 * slice, find its PPS and SPS, read the header, set up a record store, parse macroblock by
 * macroblock and check that the slice data ends on the expected bit. The first takes base slices
 * of one entropy mode; the second also takes layer slices, parsed against the lower layer's
 * records mapped onto their grid. Two helpers list the test streams to feed them.
 */
#include "SliceParseDriver.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "BaseLayerParse.h"
#include "BitWriter.h"
#include "InterLayerRecords.h"
#include "entropy/BitReader.h"
#include "entropy/CabacSymbolReader.h"
#include "entropy/CavlcSymbolReader.h"
#include "entropy/MbSyntaxParser.h"
#include "entropy/NalUnitReader.h"
#include "decoder/layers/ResizeParameters.h"
#include "picture/InterLayerMapping.h"
#include "picture/MbRecordStore.h"
#include "syntax/ParamSetStore.h"
#include "syntax/PicParamSet.h"
#include "syntax/SeqParamSet.h"
#include "syntax/SliceHdr.h"

namespace rvtest {

using namespace h264;

// Returns from the driver with what failed and where when cond is false.
#define RV_DRIVE(cond, where)                                  \
  do {                                                         \
    if (!(cond)) {                                             \
      std::ostringstream rv_drive_msg_;                        \
      rv_drive_msg_ << "failed: " #cond << " at " << where;    \
      return rv_drive_msg_.str();                              \
    }                                                          \
  } while (0)

// Evaluates expr once and keeps its result, since the message prints it again. where may be a
// chain of << operands and is evaluated only on failure. Both macros return a string, so they fit
// only functions returning std::string.
#define RV_DRIVE_OK(expr, where)                                                 \
  do {                                                                           \
    const Result rv_drive_r_ = (expr);                                           \
    RV_DRIVE(rv_drive_r_ == ErrOk, where << " (" #expr " returned " << rv_drive_r_ << ")"); \
  } while (0)

// Slices may cover part of a picture, so the records and the previous header persist between
// units. Units other than SPS, PPS and types 1 and 5 are read and skipped. stats is added to, not
// reset, and after a failure still counts what was parsed before it.
std::string parseEveryMacroblock(const std::string& path, SliceEntropy entropy, SliceParseStats& stats) {
  const bool cabacWanted = entropy == SliceEntropy::Cabac;
  std::ifstream f(path, std::ios::binary);
  RV_DRIVE(f.good(), path);
  const Bytes bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::unique_ptr<BitReader> br;
  RV_DRIVE_OK(BitReader::create(br), path);
  std::unique_ptr<NalUnitReader> nal;
  RV_DRIVE_OK(NalUnitReader::create(nal), path);
  RV_DRIVE_OK(nal->attachBitReader(br.get()), path);
  CavlcSymbolReader cavlc;  // parameter sets and slice headers, and CAVLC slice data
  RV_DRIVE_OK(cavlc.attach(br.get()), path);
  std::unique_ptr<CabacSymbolReader> cabac;
  if (cabacWanted) {
    RV_DRIVE_OK(CabacSymbolReader::create(cabac), path);
    RV_DRIVE_OK(cabac->attach(br.get()), path);
  }
  ParamSetStore psStore;
  MbSyntaxParser parser;
  MbRecordStore store;
  // prev is the header of the slice before, null at first; prevHdr owns it.
  const SliceHdr* prev = nullptr;
  std::unique_ptr<SliceHdr> hdr, prevHdr;
  int unitNo = 0;
  for (Bytes& unit : splitAnnexB(bytes)) {
    ++unitNo;
    RV_DRIVE_OK(nal->readNalUnit(unit.data(), static_cast<uint32_t>(unit.size())), path << " unit " << unitNo);
    const uint32_t type = nal->getNalUnitType();
    if (type == 7) {
      auto sps = std::make_shared<SeqParamSet>();
      RV_DRIVE_OK(sps->read(cavlc, type), path << " unit " << unitNo);
      RV_DRIVE_OK(psStore.storeSps(sps), path << " unit " << unitNo);
    } else if (type == 8) {
      auto pps = std::make_shared<PicParamSet>();
      RV_DRIVE_OK(pps->read(cavlc, type), path << " unit " << unitNo);
      RV_DRIVE_OK(psStore.storePps(pps), path << " unit " << unitNo);
    } else if (type == 1 || type == 5) {
      // The start of the header names the PPS, which must be known before a SliceHdr can be
      // created. Its three fields are then already consumed from the bitstream, so they are copied
      // into hdr before readSliceHeader reads on from there.
      SliceHeaderStart start;
      RV_DRIVE_OK(readSliceHeaderStart(cavlc, type, start), path << " unit " << unitNo);
      std::shared_ptr<const PicParamSet> pps;
      std::shared_ptr<const SeqParamSet> sps;
      RV_DRIVE_OK(psStore.getPps(start.pic_parameter_set_id, pps), path << " unit " << unitNo);
      RV_DRIVE_OK(psStore.getSps(pps->seq_parameter_set_id, sps), path << " unit " << unitNo);
      RV_DRIVE(pps->entropy_coding_mode_flag == cabacWanted, path << " unit " << unitNo);
      RV_DRIVE_OK(SliceHdr::create(sps, pps, hdr), path << " unit " << unitNo);
      hdr->nal_unit_type = type;
      hdr->nal_ref_idc = nal->getNalRefIdc();
      hdr->first_mb_in_slice = start.first_mb_in_slice;
      hdr->slice_type = start.slice_type;
      hdr->pic_parameter_set_id = start.pic_parameter_set_id;
      RV_DRIVE_OK(hdr->readSliceHeader(cavlc), path << " unit " << unitNo);

      bool newPicture = true, newFrame = true;
      hdr->startsNewPicture(prev, newPicture, newFrame);
      if (!store.isInitialised() || store.width() != sps->pic_width_in_mbs ||
          store.frameHeight() != sps->frame_height_in_mbs)
        RV_DRIVE_OK(store.init(sps->pic_width_in_mbs, sps->frame_height_in_mbs), path << " unit " << unitNo);
      // Skipped for further slices of the same picture, whose records join those already in the
      // store.
      if (newPicture)
        RV_DRIVE_OK(store.startPicture(static_cast<int32_t>(hdr->pictureStructure())), path << " unit " << unitNo);
      MbSliceSetup setup;
      setup.sliceHdr = hdr.get();
      setup.sliceQp = hdr->sliceQp();
      setup.picStructure = static_cast<int32_t>(hdr->pictureStructure());
      setup.constrainedIntraPred = pps->constrained_intra_pred_flag;
      setup.direct8x8Inference = sps->direct_8x8_inference_flag;
      RV_DRIVE_OK(store.initSlice(setup, MbAccessParse), path << " unit " << unitNo);

      MbSymbolReader* reader = cabacWanted ? static_cast<MbSymbolReader*>(cabac.get()) : &cavlc;
      RV_DRIVE_OK(reader->startSlice(*hdr), path << " unit " << unitNo);
      RV_DRIVE_OK(parser.attachReader(reader), path << " unit " << unitNo);
      const uint32_t width = store.width();
      const uint32_t picSize = hdr->picSizeInMbs();
      uint32_t addr = hdr->first_mb_in_slice;
      bool end = false;
      while (!end) {
        // Stops a slice whose end flag has not come by the time the picture is full; the row and
        // column below also rely on it. In a picture 11 macroblocks wide, address 25 is row 2,
        // column 3.
        RV_DRIVE(addr < picSize, path << " unit " << unitNo << " mb " << addr);
        MbContext* ctx = nullptr;
        RV_DRIVE_OK(store.getMbContext(static_cast<int32_t>(addr / width), static_cast<int32_t>(addr % width), ctx),
                    path << " unit " << unitNo << " mb " << addr);
        RV_DRIVE_OK(parser.parseBaseMb(*ctx, end), path << " unit " << unitNo << " mb " << addr);
        ++addr;
        ++stats.macroblocks;
      }
      // CAVLC: only the stop bit is left. CABAC: the engine consumed the byte holding the stop
      // bit; cabac_zero_words lie beyond it.
      const uint32_t bitsLeftAtEnd = cabacWanted ? 0u : 1u;
      RV_DRIVE(br->bitsLeft() == bitsLeftAtEnd,
               path << " unit " << unitNo << " ended at mb " << addr << " with " << br->bitsLeft() << " bits left");
      // An error the reader held back while parsing fails the slice here, before it is counted.
      RV_DRIVE_OK(reader->takeDeferredError(), path << " unit " << unitNo);
      ++stats.slices;
      // prev is a plain pointer, so the header moves into prevHdr and lives until the next slice
      // has been compared with it and replaces it.
      prevHdr = std::move(hdr);
      prev = prevHdr.get();
    }
  }
  return std::string();
}

namespace {

// The reference indices spatial direct prediction gives the direct blocks of a parsed B
// macroblock, as the decoder's records hold them once motion is derived (the mapping for the
// layer above reads the lists from them).
bool hasDirectBlocks(const MbRecord& mb) {
  // Meaningful only for B slices: a skipped macroblock of another slice type returns true as well,
  // so the caller tests the slice type first. Block modes count only in Mb8x8.
  bool any = mb.mode == MbSkip;
  for (uint8_t m : mb.blockModes) any = any || (mb.mode == Mb8x8 && m == BlkDirect);
  return any;
}

// Derives one reference index per list from the neighbours and gives it to all direct blocks. It
// must run right after its macroblock is parsed, in raster order, because the neighbours' own
// direct blocks need their indices filled in first.
void deriveDirectRefs(MbRecordStore& store, int32_t row, int32_t col) {
  MbRecord& cur = *store.record(row, col);
  const bool whole = cur.mode == MbSkip;
  const int32_t width = static_cast<int32_t>(store.width());
  // The callback answers -2 for a neighbour outside the picture and -1 for one that is intra or
  // has no reference in that list. Stored indices are plus 1, so a stored 3 is returned as 2. Only
  // picture edges are tested, which fits because the caller accepts only slices that cover a whole
  // picture.
  const std::array<int, 2> r = spatialDirectRefs([&](int dx, int dy, int blk8, int list) {
    const int32_t nx = col + dx, ny = row + dy;
    if (nx < 0 || ny < 0 || nx >= width) return -2;
    const MbRecord& n = *store.record(ny, nx);
    const int stored = n.motion[list]->refIdx[blk8];
    return n.isIntra() || stored <= 0 ? -1 : stored - 1;
  });
  // In an Mb8x8 macroblock the blocks that are not direct keep their parsed indices. A result of 0
  // is stored as 1 and a negative one as RefListUnused.
  for (int k = 0; k < 4; ++k) {
    if (!whole && cur.blockModes[k] != BlkDirect) continue;
    for (int l = 0; l < 2; ++l) cur.motion[l]->refIdx[k] = static_cast<int8_t>(r[size_t(l)] < 0 ? RefListUnused : r[size_t(l)] + 1);
  }
}

}  // namespace

// Each slice must be a whole frame picture, so no previous header is kept and every parsed slice
// starts a picture. Layers are parsed in stream order: a slice uses whatever its base layer's
// store holds, so the base slice of the same picture has to come first.
std::string parseEveryScalableMacroblock(const std::string& path, SliceParseStats& stats) {
  std::ifstream f(path, std::ios::binary);
  RV_DRIVE(f.good(), path);
  const Bytes bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::unique_ptr<BitReader> br;
  RV_DRIVE_OK(BitReader::create(br), path);
  std::unique_ptr<NalUnitReader> nal;
  RV_DRIVE_OK(NalUnitReader::create(nal), path);
  RV_DRIVE_OK(nal->attachBitReader(br.get()), path);
  CavlcSymbolReader cavlc;
  RV_DRIVE_OK(cavlc.attach(br.get()), path);
  std::unique_ptr<CabacSymbolReader> cabac;
  RV_DRIVE_OK(CabacSymbolReader::create(cabac), path);
  RV_DRIVE_OK(cabac->attach(br.get()), path);
  ParamSetStore psStore;
  MbSyntaxParser parser;
  // Indexed by dependency_id, which has 3 bits in the NAL header extension. stores holds what each
  // layer parsed, mapped the base data brought onto that layer's grid.
  MbRecordStore stores[8];
  MbRecordStore mapped[8];
  bool constrainedIntra[8] = {};
  ResizeParameters resize[8];
  // Set at a layer's first slice with a base; its resize parameters are then kept, with the
  // windows recorded for earlier pictures.
  bool resizeReady[8] = {};
  int unitNo = 0;
  for (Bytes& unit : splitAnnexB(bytes)) {
    ++unitNo;
    RV_DRIVE_OK(nal->readNalUnit(unit.data(), static_cast<uint32_t>(unit.size())), path << " unit " << unitNo);
    const uint32_t type = nal->getNalUnitType();
    if (type == 7) {
      auto sps = std::make_shared<SeqParamSet>();
      RV_DRIVE_OK(sps->read(cavlc, type), path << " unit " << unitNo);
      RV_DRIVE_OK(psStore.storeSps(sps), path << " unit " << unitNo);
      continue;
    }
    if (type == 8) {
      auto pps = std::make_shared<PicParamSet>();
      RV_DRIVE_OK(pps->read(cavlc, type), path << " unit " << unitNo);
      RV_DRIVE_OK(psStore.storePps(pps), path << " unit " << unitNo);
      continue;
    }
    if (type != 1 && type != 5 && type != 20 && type != 21) continue;
    const bool scalable = type >= 20;
    const uint32_t layer = scalable ? nal->getDependencyId() : 0;
    SliceHeaderStart start;
    RV_DRIVE_OK(readSliceHeaderStart(cavlc, type, start), path << " unit " << unitNo);
    // Refinement slices have no macroblock layer; the refinement decoder's own tests read them.
    if (scalable && start.slice_type == kSlicePR) continue;
    std::shared_ptr<const PicParamSet> pps;
    std::shared_ptr<const SeqParamSet> sps;
    RV_DRIVE_OK(psStore.getPps(start.pic_parameter_set_id, pps), path << " unit " << unitNo);
    RV_DRIVE_OK(psStore.getSps(pps->seq_parameter_set_id, sps), path << " unit " << unitNo);
    std::unique_ptr<SliceHdr> hdr;
    RV_DRIVE_OK(SliceHdr::create(sps, pps, hdr), path << " unit " << unitNo);
    hdr->nal_unit_type = type;
    hdr->nal_ref_idc = nal->getNalRefIdc();
    hdr->dependency_id = layer;
    hdr->first_mb_in_slice = start.first_mb_in_slice;
    hdr->slice_type = start.slice_type;
    hdr->pic_parameter_set_id = start.pic_parameter_set_id;
    RV_DRIVE_OK(hdr->readSliceHeader(cavlc), path << " unit " << unitNo);
    // The rest of the loop builds on this: addresses start at 0, and the picture structure can be
    // passed to startPicture as a constant.
    RV_DRIVE(hdr->first_mb_in_slice == 0 && !hdr->field_pic_flag, path << " unit " << unitNo);
    const MbRecordStore* base = nullptr;
    int32_t spatialType = 0;
    if (scalable && hdr->base_layer_id != -1) {
      // The sign is tested before the cast, and strictly lower also keeps a layer from using its
      // own store: layer 2 may name 0 or 1.
      RV_DRIVE(hdr->base_layer_id >= 0 && static_cast<uint32_t>(hdr->base_layer_id) < layer,
               path << " unit " << unitNo << ": base layer " << hdr->base_layer_id);
      base = &stores[hdr->base_layer_id];
      RV_DRIVE(base->isInitialised(), path << " unit " << unitNo << ": base layer not parsed");
      hdr->base_layer_constrained_intra = constrainedIntra[hdr->base_layer_id];
    }
    // The layer parses against the base data as the layer decoder maps it onto its grid: the
    // resize parameters set up at the layer's first slice, the window of each picture recorded
    // under its POC (the streams' POCs fit pic_order_cnt_lsb). The window origins of the
    // references move mapped vectors only, which no syntax reads: none are given.
    if (base) {
      ResizeParameters& rp = resize[layer];
      if (!resizeReady[layer]) {
        const std::string why = initLayerResize(*sps, static_cast<int>(base->width()),
                                                static_cast<int>(base->frameHeight()), rp);
        RV_DRIVE(why.empty(), path << " unit " << unitNo << ": " << why);
        resizeReady[layer] = true;
      }
      const int32_t poc = static_cast<int32_t>(hdr->pic_order_cnt_lsb);
      RV_DRIVE_OK(rp.setCropWindowFromOffsets(poc, hdr->ScaledBaseLeftOffset, hdr->ScaledBaseRightOffset,
                                              hdr->ScaledBaseTopOffset, hdr->ScaledBaseBottomOffset,
                                              static_cast<int32_t>(hdr->BaseChromaPhaseXPlus1) - 1,
                                              static_cast<int32_t>(hdr->BaseChromaPhaseYPlus1) - 1),
                  path << " unit " << unitNo);
      rp.m_iCurrentPicture = poc;
      spatialType = rp.m_iSpatialScalabilityType;
      MbRecordStore& m = mapped[layer];
      if (!m.isInitialised() || m.width() != sps->pic_width_in_mbs || m.frameHeight() != sps->frame_height_in_mbs)
        RV_DRIVE_OK(m.init(sps->pic_width_in_mbs, sps->frame_height_in_mbs), path << " unit " << unitNo);
      RV_DRIVE_OK(m.startPicture(3), path << " unit " << unitNo);
      MbSliceSetup ms;
      RV_DRIVE_OK(m.initSlice(ms, MbAccessParse), path << " unit " << unitNo);
      RefWindowOrigins origins;
      origins.clear();
      RV_DRIVE_OK(mapBaseLayer(m, *base, rp, &origins), path << " unit " << unitNo);
      // From here base is on this layer's grid, so the macroblock loop can use the same row and
      // column for both. With the unmapped store, a layer of twice the size would address records
      // outside it.
      base = &m;
    }
    MbRecordStore& store = stores[layer];
    if (!store.isInitialised() || store.width() != sps->pic_width_in_mbs ||
        store.frameHeight() != sps->frame_height_in_mbs)
      RV_DRIVE_OK(store.init(sps->pic_width_in_mbs, sps->frame_height_in_mbs), path << " unit " << unitNo);
    RV_DRIVE_OK(store.startPicture(3), path << " unit " << unitNo);
    MbSliceSetup setup;
    setup.sliceHdr = hdr.get();
    setup.sliceQp = hdr->sliceQp();
    setup.constrainedIntraPred = pps->constrained_intra_pred_flag;
    setup.direct8x8Inference = sps->direct_8x8_inference_flag;
    RV_DRIVE_OK(store.initSlice(setup, MbAccessParse), path << " unit " << unitNo);
    // Kept for the layers above, which read it when their slice names this one as base.
    constrainedIntra[layer] = pps->constrained_intra_pred_flag;
    MbSymbolReader* reader = pps->entropy_coding_mode_flag ? static_cast<MbSymbolReader*>(cabac.get()) : &cavlc;
    RV_DRIVE_OK(reader->startSlice(*hdr), path << " unit " << unitNo);
    RV_DRIVE_OK(parser.attachReader(reader), path << " unit " << unitNo);
    const uint32_t width = store.width();
    const uint32_t picSize = hdr->picSizeInMbs();
    uint32_t addr = 0;
    bool end = false;
    while (!end) {
      RV_DRIVE(addr < picSize, path << " unit " << unitNo << " mb " << addr);
      const int32_t row = static_cast<int32_t>(addr / width), col = static_cast<int32_t>(addr % width);
      MbContext* ctx = nullptr;
      RV_DRIVE_OK(store.getMbContext(row, col, ctx), path << " unit " << unitNo << " mb " << addr);
      if (scalable) {
        // b stays null for a layer without a base, and spatialType is then 0.
        const MbRecord* b = base ? base->record(row, col) : nullptr;
        RV_DRIVE_OK(parser.parseEnhancementMb(*ctx, b, spatialType, end), path << " unit " << unitNo << " mb " << addr);
      } else {
        RV_DRIVE_OK(parser.parseBaseMb(*ctx, end), path << " unit " << unitNo << " mb " << addr);
        // The mapping for the next layer reads reference indices, which have to be derived for
        // direct blocks after parsing. Only spatial direct is derived here, so a base B slice with
        // temporal direct is refused as soon as a direct block appears.
        if (hdr->slice_type == kSliceB && hasDirectBlocks(*ctx->cur)) {
          RV_DRIVE(hdr->direct_spatial_mv_pred_flag, path << " unit " << unitNo << " mb " << addr << ": temporal direct");
          deriveDirectRefs(store, row, col);
        }
      }
      ++addr;
      ++stats.macroblocks;
    }
    // The end flag may also come early; with a single slice per picture that is an error, unlike
    // in parseEveryMacroblock.
    RV_DRIVE(addr == picSize, path << " unit " << unitNo << " ended at mb " << addr);
    const uint32_t bitsLeftAtEnd = pps->entropy_coding_mode_flag ? 0u : 1u;
    RV_DRIVE(br->bitsLeft() == bitsLeftAtEnd,
             path << " unit " << unitNo << " ended with " << br->bitsLeft() << " bits left");
    RV_DRIVE_OK(reader->takeDeferredError(), path << " unit " << unitNo);
    ++stats.slices;
  }
  return std::string();
}

#undef RV_DRIVE_OK
#undef RV_DRIVE

// Reads the tab-separated index, skipping empty lines, lines starting with # and the heading row.
// Names come back in file order. An index that cannot be opened gives an empty list and no error.
std::vector<std::string> vectorNames(const std::string& dataDir, const std::string& entropy) {
  std::vector<std::string> out;
  std::ifstream idx(dataDir + "/vectors/index.tsv");
  std::string line;
  while (std::getline(idx, line)) {
    if (line.empty() || line[0] == '#' || line.compare(0, 5, "name\t") == 0)
      continue;
    std::istringstream ls(line);
    std::string name, profile, coder;
    // The second column is read only to reach the third. An empty entropy accepts every row;
    // otherwise the third column must match it exactly.
    std::getline(ls, name, '\t');
    std::getline(ls, profile, '\t');
    std::getline(ls, coder, '\t');
    if (entropy.empty() || coder == entropy)
      out.push_back(name);
  }
  return out;
}

// The entropy filter applies to the indexed vectors only; conformanceNames are appended after them
// as given, so the caller has to pick ones of the right entropy mode. Whether the files exist is
// not checked.
std::vector<std::string> vectorStreams(const std::string& dataDir, const std::string& entropy,
                                       const std::vector<std::string>& conformanceNames) {
  std::vector<std::string> out;
  for (const std::string& n : vectorNames(dataDir, entropy))
    out.push_back(dataDir + "/vectors/" + n + ".264");
  for (const std::string& n : conformanceNames)
    out.push_back(dataDir + "/conformance/" + n + ".264");
  return out;
}

}  // namespace rvtest
