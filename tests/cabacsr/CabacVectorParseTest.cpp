// Parses every macroblock of the committed CABAC streams through the CABAC reader and checks
// that each slice ends with end_of_slice_flag exactly where its payload ends.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

namespace {

using namespace h264;

std::vector<std::vector<uint8_t>> splitAnnexB(const std::vector<uint8_t>& s) {
  std::vector<std::vector<uint8_t>> units;
  size_t i = 0, start = std::string::npos;
  while (i + 2 < s.size()) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      if (start != std::string::npos) {
        size_t end = i;
        while (end > start && s[end - 1] == 0) --end;
        units.emplace_back(s.begin() + start, s.begin() + end);
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  if (start != std::string::npos && start < s.size()) {
    size_t end = s.size();
    while (end > start && s[end - 1] == 0) --end;
    units.emplace_back(s.begin() + start, s.begin() + end);
  }
  return units;
}

struct ParseStats {
  int slices = 0;
  int macroblocks = 0;
};

// Parses every slice of a stream; failures are reported through gtest.
void parseStream(const std::string& path, ParseStats& stats) {
  std::ifstream f(path, std::ios::binary);
  ASSERT_TRUE(f.good()) << path;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::unique_ptr<BitReader> br;
  ASSERT_EQ(BitReader::create(br), ErrOk);
  std::unique_ptr<NalUnitReader> nal;
  ASSERT_EQ(NalUnitReader::create(nal), ErrOk);
  ASSERT_EQ(nal->attachBitReader(br.get()), ErrOk);
  CavlcSymbolReader reader;  // headers
  ASSERT_EQ(reader.attach(br.get()), ErrOk);
  std::unique_ptr<CabacSymbolReader> cabac;
  ASSERT_EQ(CabacSymbolReader::create(cabac), ErrOk);
  ASSERT_EQ(cabac->attach(br.get()), ErrOk);
  ParamSetStore psStore;
  MbSyntaxParser parser;
  MbRecordStore store;
  const SliceHdr* prev = nullptr;
  std::unique_ptr<SliceHdr> hdr, prevHdr;
  int unitNo = 0;
  for (auto unit : splitAnnexB(bytes)) {
    ++unitNo;
    ASSERT_EQ(nal->readNalUnit(unit.data(), static_cast<uint32_t>(unit.size())), ErrOk);
    const uint32_t type = nal->getNalUnitType();
    if (type == 7) {
      auto sps = std::make_shared<SeqParamSet>();
      ASSERT_EQ(sps->read(reader, type), ErrOk);
      ASSERT_EQ(psStore.storeSps(sps), ErrOk);
    } else if (type == 8) {
      auto pps = std::make_shared<PicParamSet>();
      ASSERT_EQ(pps->read(reader, type), ErrOk);
      ASSERT_EQ(psStore.storePps(pps), ErrOk);
    } else if (type == 1 || type == 5) {
      SliceHeaderStart start;
      ASSERT_EQ(readSliceHeaderStart(reader, type, start), ErrOk);
      std::shared_ptr<const PicParamSet> pps;
      std::shared_ptr<const SeqParamSet> sps;
      ASSERT_EQ(psStore.getPps(start.pic_parameter_set_id, pps), ErrOk);
      ASSERT_EQ(psStore.getSps(pps->seq_parameter_set_id, sps), ErrOk);
      ASSERT_TRUE(pps->entropy_coding_mode_flag) << path;
      ASSERT_EQ(SliceHdr::create(sps, pps, hdr), ErrOk);
      hdr->nal_unit_type = type;
      hdr->nal_ref_idc = nal->getNalRefIdc();
      hdr->first_mb_in_slice = start.first_mb_in_slice;
      hdr->slice_type = start.slice_type;
      hdr->pic_parameter_set_id = start.pic_parameter_set_id;
      ASSERT_EQ(hdr->readSliceHeader(reader), ErrOk) << path << " unit " << unitNo;

      bool newPicture = true, newFrame = true;
      hdr->startsNewPicture(prev, newPicture, newFrame);
      if (!store.isInitialised() || store.width() != sps->pic_width_in_mbs ||
          store.frameHeight() != sps->frame_height_in_mbs) {
        ASSERT_EQ(store.init(sps->pic_width_in_mbs, sps->frame_height_in_mbs), ErrOk);
      }
      if (newPicture) {
        ASSERT_EQ(store.startPicture(static_cast<int32_t>(hdr->pictureStructure())), ErrOk);
      }
      MbSliceSetup setup;
      setup.sliceHdr = hdr.get();
      setup.sliceQp = hdr->sliceQp();
      setup.picStructure = static_cast<int32_t>(hdr->pictureStructure());
      setup.constrainedIntraPred = pps->constrained_intra_pred_flag;
      setup.direct8x8Inference = sps->direct_8x8_inference_flag;
      ASSERT_EQ(store.initSlice(setup, MbAccessParse), ErrOk);

      ASSERT_EQ(cabac->startSlice(*hdr), ErrOk);
      ASSERT_EQ(parser.attachReader(cabac.get()), ErrOk);
      const uint32_t width = store.width();
      const uint32_t picSize = hdr->picSizeInMbs();
      uint32_t addr = hdr->first_mb_in_slice;
      bool end = false;
      while (!end) {
        ASSERT_LT(addr, picSize) << path << " unit " << unitNo;
        MbContext* ctx = nullptr;
        ASSERT_EQ(store.getMbContext(static_cast<int32_t>(addr / width), static_cast<int32_t>(addr % width), ctx),
                  ErrOk);
        ASSERT_EQ(parser.parseBaseMb(*ctx, end), ErrOk) << path << " unit " << unitNo << " mb " << addr;
        ++addr;
        ++stats.macroblocks;
      }
      // The engine consumed the byte holding the stop bit; cabac_zero_words lie beyond it.
      ASSERT_EQ(br->bitsLeft(), 0u) << path << " unit " << unitNo << " ended at mb " << addr;
      ASSERT_EQ(cabac->takeDeferredError(), ErrOk);
      ++stats.slices;
      prevHdr = std::move(hdr);
      prev = prevHdr.get();
    }
  }
}

std::vector<std::string> cabacStreams() {
  std::vector<std::string> out;
  const std::string dir = std::string(RAVELIN_TEST_DATA) + "/vectors/";
  std::ifstream idx(dir + "index.tsv");
  std::string line;
  while (std::getline(idx, line)) {
    if (line.empty() || line[0] == '#' || line.compare(0, 5, "name\t") == 0) continue;
    std::istringstream ls(line);
    std::string name, profile, entropy;
    std::getline(ls, name, '\t');
    std::getline(ls, profile, '\t');
    std::getline(ls, entropy, '\t');
    if (entropy == "CABAC") out.push_back(dir + name + ".264");
  }
  const std::string conf = std::string(RAVELIN_TEST_DATA) + "/conformance/";
  for (const char* n : {"field-cabac", "field-cabac-scaling"})
    out.push_back(conf + n + ".264");
  return out;
}

TEST(CabacVectorParse, EveryMacroblockOfEveryCabacStreamEndsAtTheSliceEnd) {
  const auto streams = cabacStreams();
  ASSERT_GE(streams.size(), 10u);
  for (const auto& path : streams) {
    SCOPED_TRACE(path);
    ParseStats stats;
    parseStream(path, stats);
    EXPECT_GT(stats.slices, 0);
    EXPECT_GT(stats.macroblocks, 0);
  }
}

}  // namespace
