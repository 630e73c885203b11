// The frame-only line's intra-base rule: an enhancement I_NxN macroblock over an inter base
// macroblock of a constrained-intra base layer reads the intra-base flag when the layer's SPS has
// always_decode_base_layer set; the other builds do not read it there.
#include <gtest/gtest.h>

#include <memory>

#include "common/Revision.h"
#include "entropy/BitReader.h"
#include "entropy/CavlcSymbolReader.h"
#include "entropy/MbSyntaxParser.h"
#include "picture/MbRecordStore.h"
#include "support/BitWriter.h"
#include "syntax/SliceHdr.h"

using namespace h264;

namespace {

// Parses one I-slice macroblock: base_mode_flag 0, mb_type I_NxN, then a 1 bit (the intra-base
// flag where it is read, else the first prev_intra4x4_pred_mode_flag), then, read as intra base,
// coded_block_pattern 0; an intra NxN reading goes on into the filler.
int32_t parsedMode(bool alwaysDecodeBaseLayer, bool baseIntra, bool constrained) {
  auto sps = std::make_shared<SeqParamSet>();
  sps->profile_idc = 83;
  sps->pic_width_in_mbs = 1;
  sps->frame_height_in_mbs = 1;
  sps->always_decode_base_layer = alwaysDecodeBaseLayer;
  auto pps = std::make_shared<PicParamSet>();
  std::unique_ptr<SliceHdr> sh;
  EXPECT_EQ(SliceHdr::create(sps, pps, sh), ErrOk);
  sh->nal_unit_type = 20;
  sh->dependency_id = 1;
  sh->slice_type = kSliceI;
  sh->base_layer_id = 0;
  sh->adaptive_prediction_flag = true;
  sh->base_layer_constrained_intra = constrained;

  rvtest::BitWriter w;
  w.u(0, 1);  // base_mode_flag
  w.ue(0);    // mb_type I_NxN
  w.u(1, 1);  // intra-base flag, or the first prev_intra4x4_pred_mode_flag
  w.ue(3);    // coded_block_pattern 0 (intra column)
  for (int i = 0; i < 40; i++) w.u(1, 1);
  w.trailingBits();
  const rvtest::Bytes bytes = w.bytes();

  BitReader br;
  EXPECT_EQ(br.init(bytes.data(), static_cast<uint32_t>(8 * bytes.size())), ErrOk);
  CavlcSymbolReader cavlc;
  EXPECT_EQ(cavlc.attach(&br), ErrOk);
  EXPECT_EQ(cavlc.startSlice(*sh), ErrOk);
  MbSyntaxParser parser;
  EXPECT_EQ(parser.attachReader(&cavlc), ErrOk);

  MbRecordStore store, base;
  EXPECT_EQ(store.init(1, 1), ErrOk);
  EXPECT_EQ(base.init(1, 1), ErrOk);
  MbSliceSetup setup = sliceSetupOf(*sh);
  EXPECT_EQ(base.startPicture(PicFrame), ErrOk);
  EXPECT_EQ(base.initSlice(setup, MbAccessParse), ErrOk);
  MbContext* bctx = nullptr;
  EXPECT_EQ(base.getMbContext(0, 0, bctx), ErrOk);
  bctx->cur->mode = baseIntra ? MbIntraNxN : Mb16x16;
  EXPECT_EQ(store.startPicture(PicFrame), ErrOk);
  EXPECT_EQ(store.initSlice(setup, MbAccessParse), ErrOk);
  MbContext* ctx = nullptr;
  EXPECT_EQ(store.getMbContext(0, 0, ctx), ErrOk);
  bool end = false;
  // Read as intra base the macroblock parses; otherwise the filler need not make sense.
  const Result r = parser.parseEnhancementMb(*ctx, base.record(0, 0), 0, end);
  if (ctx->cur->mode == MbIntraBase) {
    EXPECT_EQ(r, ErrOk);
  }
  return ctx->cur->mode;
}

TEST(RevisionIntraBase, FlagOverInterBaseOnlyWithAlwaysDecodeBaseLayerInTheFrameOnlyLine) {
  // Every build: an intra base, or a base without constrained intra, reads the flag.
  EXPECT_EQ(parsedMode(false, true, true), MbIntraBase);
  EXPECT_EQ(parsedMode(false, false, false), MbIntraBase);
  // Over an inter base of a constrained-intra layer only the frame-only line reads it, and only
  // when always_decode_base_layer is set.
  EXPECT_EQ(parsedMode(false, false, true), MbIntraNxN);
  EXPECT_EQ(parsedMode(true, false, true), Revision::kFrameOnlyLine ? MbIntraBase : MbIntraNxN);
}

}  // namespace
