/*
 * Builds the recipes of the scalable test streams: each names a base stream and holds a function
 * that turns the parsed base layer into the plans of the layers coded on top. A plan is mostly
 * callbacks (macroblock, header, window, refinements) that run later, while the pictures are
 * coded, so the helpers here prepare state for them rather than produce data at once. Random
 * generators and picture counters are shared into the callbacks, which makes the result depend on
 * pictures and macroblocks being visited in a fixed order. Recipes with a computable outcome also
 * log each DC level they insert, for the expected picture.
 */
#include "StreamCatalog.h"

#include "MixedLayer.h"

#include <map>
#include <memory>
#include <stdexcept>

#include "support/MbTypeTables.h"
#include "support/TestRandom.h"

namespace rvtest {

// Intra mb_type numbers follow the inter ones, of which P slices have 5 and B slices 23. The
// result is thus itself the number of I_NxN in that slice type, and adding 25 gives I_PCM.
int intraOffset(int sliceType) { return sliceType == kEnhP ? 5 : sliceType == kEnhB ? 23 : 0; }

// Inter base macroblocks keep the base's motion and add its residual; intra ones take its texture.
EnhMbDesc baseModeMb(const BaseMbInfo& b, const EnhSliceSetup& s) {
  // Works for both settings of adaptive_prediction_flag, so callbacks can fall back on it without
  // looking at the flag.
  EnhMbDesc d;
  d.baseMode = true;
  // Without adaptive prediction the residual prediction is implied, so the flag stays unset; over
  // an intra base macroblock there is no inter residual to predict from.
  d.residualPred = s.adaptivePrediction && !b.intra();
  return d;
}

namespace {

// The base macroblock written out with explicit syntax instead of base mode: its own partitioning,
// every partition taking reference index and motion vector from the base (motion prediction flag
// 1, zero difference), residual prediction and no residual; intra macroblocks I_NxN with the
// intra-base flag. The layer then reproduces the base picture. Base macroblocks with direct
// prediction in B pictures (none in the bases used) are not representable and are refused.
bool explicitPassThrough(const BaseMbInfo& b, const EnhSliceSetup& s, EnhMbDesc& d) {
  // Clears whatever the caller passed in. After a false return the descriptor may be half filled
  // and must be dropped.
  d = EnhMbDesc();
  d.baseMode = false;
  // Intra is settled first because mode, usage and blockModes below are read as inter data.
  if (b.intra()) {
    d.mbType = intraOffset(s.sliceType);
    d.intraBase = true;
    return true;
  }
  d.residualPred = true;
  // A P skip base macroblock is mapped as P_8x8 of 8x8 blocks (direct_8x8_inference_flag is set);
  // P_8x8ref0, not an mb_type of scalable slices, is P_8x8 taking the base's index 0.
  const int mode = (b.mode == kModeDirect16x16 && s.sliceType == kEnhP) || b.mode == kMode8x8Ref0 ? kMode8x8 : b.mode;
  // Only B slices can still have the direct mode here, as a P skip has just been turned into 8x8.
  if (mode == kModeDirect16x16) return false;
  // What is neither 16x16 nor 8x8 is 16x8 or 8x16 by now, hence two partitions.
  const int parts = mode == kMode16x16 ? 1 : mode == kMode8x8 ? 4 : 2;
  // A list mask per 8x8 block: bit 0 for list 0, bit 1 for list 1, so 3 is bi-prediction. A P skip
  // predicts from list 0 only, which is the constant 1, given without reading the stored usage.
  auto usageOf = [&](int k) { return b.mode == kModeDirect16x16 ? 1 : int(b.usage[size_t(k)]); };
  // Each partition's lists: those of its first 8x8 block.
  for (int p = 0; p < parts; ++p) {
    // The 8x8 blocks are numbered in raster order, so the lower half of a 16x8 macroblock starts
    // at block 2, while the right half of an 8x16 one starts at block 1.
    const int k = mode == kMode16x8 ? 2 * p : p;
    // The flag is set only for the lists the partition uses: usage 2 gives 0 for list 0 and 1 for
    // list 1.
    for (int l = 0; l < 2; ++l) d.motionPred[size_t(l)][size_t(p)] = (usageOf(k) >> l) & 1;
  }
  if (s.sliceType == kEnhP) {
    // Relies on the mode constants running from 1 in the order of the P mb_types: 16x16 becomes 0
    // and 8x8 becomes 3. Reordering the constants would silently code other partitions.
    d.mbType = mode - 1;  // P_L0_16x16, P_L0_L0_16x8, P_L0_L0_8x16, P_8x8
    if (mode == kMode8x8)
      for (int k = 0; k < 4; ++k) {
        // A P skip is one motion for the whole macroblock, so each quarter becomes a plain 8x8
        // block.
        const int bm = b.mode == kModeDirect16x16 ? kBlk8x8 : b.blockModes[size_t(k)];
        // Block modes below kBlk8x8 have no P sub-macroblock type; the subtraction that follows
        // would make them negative.
        if (bm < kBlk8x8) return false;
        // Here too the constants have to follow the order of the P sub-macroblock types, 8x8 being
        // 0.
        d.subMbType[size_t(k)] = bm - kBlk8x8;
      }
    return true;
  }
  if (mode == kMode8x8) {
    // B_8x8, the last inter mb_type of B slices; its four sub-types are looked up one by one.
    d.mbType = 22;
    for (int k = 0; k < 4; ++k) {
      const int bm = b.blockModes[size_t(k)], pred = usageOf(k);
      // Refuses direct sub-blocks as well as blocks whose mask names no list, since neither can be
      // written with explicit motion.
      if (bm < kBlk8x8 || pred < 1 || pred > 3) return false;
      // Turns the block mode into the width and height the table is keyed by: 8x4 gives w 8 and h
      // 4, and what matches neither test, 4x4, gives 4 and 4.
      const int w = bm == kBlk8x8 || bm == kBlk8x4 ? 8 : 4, h = bm == kBlk8x8 || bm == kBlk4x8 ? 8 : 4;
      int code = -1;
      // Type 0 is the direct one and is left out. Direction, width and height together pick one
      // entry: list 1 (mask 2) in 8x4 blocks, for instance, gives sub-type 6.
      for (int t = 1; t < 13; ++t)
        if (kEncBSubMbTypes[t].pred == pred && kEncBSubMbTypes[t].width == w && kEncBSubMbTypes[t].height == h) code = t;
      if (code < 0) return false;
      d.subMbType[size_t(k)] = code;
    }
    return true;
  }
  // The defaults of 16 cover the 16x16 case, so one table search serves all three partitionings.
  const int w = mode == kMode8x16 ? 8 : 16, h = mode == kMode16x8 ? 8 : 16;
  // The second mask belongs to the first 8x8 block of the second partition. For 16x16 it is
  // computed too but not compared.
  const int pred0 = usageOf(0), pred1 = usageOf(mode == kMode16x8 ? 2 : 1);
  // Types 1 to 21 are the B types with one or two partitions; 0 is direct and 22 is B_8x8, handled
  // above. A 16x8 macroblock with list 0 above (1) and both lists below (3) ends at type 12,
  // B_L0_Bi_16x8.
  for (int t = 1; t < 22; ++t) {
    const EncMbTypeInfo& e = kEncBMbTypes[t];
    if (e.numParts == parts && e.width == w && e.height == h && e.pred[0] == pred0 && (parts == 1 || e.pred[1] == pred1)) {
      d.mbType = t;
      return true;
    }
  }
  // Reached when a partition uses no list at all, which no table entry describes.
  return false;
}

// Sets just the two layer numbers; the defaults of LayerPlan then mean base mode throughout at the
// size of the layer below. The other plans of this catalogue that are not mixed start from this
// one and override parts of it.
LayerPlan passThroughLayer(uint32_t dependencyId, int baseLayer) {
  LayerPlan p;
  p.dependencyId = dependencyId;
  p.baseLayer = baseLayer;
  return p;
}

LayerPlan explicitPassThroughLayer() {
  LayerPlan p = passThroughLayer(1, 0);
  // Needed because the explicit macroblocks send their own base mode, motion prediction and
  // residual prediction flags; with adaptive_prediction_flag 0 these would be implied.
  p.adaptivePrediction = true;
  p.mb = [](size_t, int, const BaseMbInfo& b, const EnhSliceSetup& s) {
    EnhMbDesc d;
    // A macroblock without an explicit form stops the generation. Falling back to base mode would
    // still give the right picture but leave the explicit syntax untested. The text carries what
    // is needed to find the failing case.
    if (!explicitPassThrough(b, s, d))
      throw std::runtime_error("base macroblock without an explicit twin: mode " + std::to_string(b.mode) + " slice " + std::to_string(s.sliceType) + " usage " + std::to_string(b.usage[0]) + std::to_string(b.usage[1]) + std::to_string(b.usage[2]) + std::to_string(b.usage[3]) + " blocks " + std::to_string(b.blockModes[0]) + "," + std::to_string(b.blockModes[1]));
    return d;
  };
  return p;
}

// Layer nal_ref_idc: IDR 3, P pictures alternately 3 (key) and 2, reference B pictures 1, others 0.
std::function<void(size_t, SliceHeaderParams&, uint32_t&)> keyPictures(const BaseLayer& base) {
  // Held by shared pointer because std::function copies its target: all copies must go on with the
  // same count. The callback therefore has to run once per picture, in coding order.
  auto pCount = std::make_shared<int>(0);
  // Only the address is captured, so the base layer must outlive the returned callback.
  const BaseLayer* b = &base;
  return [b, pCount](size_t pic, SliceHeaderParams&, uint32_t& nalRefIdc) {
    const BasePicture& bp = b->pictures[pic];
    // Non-reference pictures keep the value passed in and do not take a turn in the count of P
    // pictures.
    if (bp.nal_ref_idc == 0) return;
    // NAL unit type 5 is an IDR picture. It is tested before the slice type so that it does not
    // use up a turn of the alternation, and the first P picture after it is a key picture.
    if (bp.nal_unit_type == 5)
      nalRefIdc = 3;
    else if (bp.sliceType == kEnhB)
      nalRefIdc = 1;
    else
      nalRefIdc = (*pCount)++ % 2 == 0 ? 3 : 2;
  };
}

// Layer nal_ref_idc 3 (key) for every reference picture: with a window per picture, P pictures
// find their references' windows among the key pictures.
void allKeyPictures(size_t, SliceHeaderParams&, uint32_t& nalRefIdc) {
  // Zero has to stay zero: raising it would turn a non-reference picture into a reference and
  // change the reference lists of those after it.
  if (nalRefIdc != 0) nalRefIdc = 3;
}

// Base mode wherever the layer has base data (implied: adaptive_prediction_flag 0); every
// macroblock without it I_PCM with the samples of windowPcmSample.
LayerPlan windowPassThroughLayer() {
  LayerPlan p = passThroughLayer(1, 0);
  p.mb = [](size_t pic, int addr, const BaseMbInfo& b, const EnhSliceSetup& s) {
    EnhMbDesc d;
    // A default descriptor means base mode. Both tests are needed: the slice may have no base at
    // all, or this macroblock may not lie wholly inside the window.
    if (s.hasBaseLayer && b.available) return d;
    d.baseMode = false;
    d.mbType = intraOffset(s.sliceType) + 25;
    // The 256 luma samples come first, then 64 for each chroma plane, each in raster order. The
    // spatial stream checks index the same function in this layout, so both have to change
    // together.
    for (int i = 0; i < 384; ++i) d.pcm[size_t(i)] = windowPcmSample(pic, addr, i);
    return d;
  };
  return p;
}

// A layer of its own size over the layer it predicts from.
LayerPlan sized(LayerPlan p, int widthMbs, int heightMbs, uint32_t ess = 0, std::array<int32_t, 4> offsets = {}) {
  // The plan is taken by value, so a temporary can be wrapped directly. Sizes are in macroblocks:
  // 12 by 8 is 192x128. Offsets left at zero make the whole layer the window.
  p.widthMbs = widthMbs;
  p.heightMbs = heightMbs;
  p.ess = ess;
  p.spsOffsets = offsets;
  return p;
}

// Scaled base offsets (left, top, right, bottom, two luma samples each) of the windows that move
// and change size from picture to picture: mostly at positions off the macroblock grid.
std::array<int32_t, 4> movingWindow(size_t pic) {
  static const int32_t l[] = {0, 4, 8, 2, 6, 3, 5, 1}, t[] = {0, 2, 4, 6, 1, 3, 5, 7};
  static const int32_t r[] = {0, 3, 6, 1, 4, 2, 5, 0}, b[] = {0, 5, 2, 4, 1, 3, 0, 6};
  // The eight windows repeat for longer streams. Entry 2 is (8, 4, 6, 2): in a 160x112 layer the
  // window starts at (16, 8) and measures 160 - 28 by 112 - 12, that is 132x100.
  const size_t i = pic % 8;
  return {{l[i], t[i], r[i], b[i]}};
}

// ---------------------------------------------------------------------------------------------
// The streams.

// In the non-reference pictures, every fifth macroblock (shifted per picture) is I_NxN with the
// intra-base flag and DC-only luma blocks; every other macroblock is in base mode with residual
// prediction, so only those blocks differ from the base picture.
std::vector<LayerPlan> intraBaseResidualLayers(const BaseLayer& base, std::vector<DcBlock>& dc) {
  LayerPlan p = passThroughLayer(1, 0);
  // Lets one slice mix base mode with macroblocks that carry their own type, which the implied
  // mode cannot express.
  p.adaptivePrediction = true;
  // The seed is fixed so the stream can be generated again bit for bit. Adding, removing or
  // reordering a draw in the callback changes every later macroblock.
  auto rng = std::make_shared<Rng>(41);
  const int w = base.widthMbs;
  // The list is filled while the callback runs, not by the time this function returns, so both it
  // and the base layer must stay alive until the stream is written.
  std::vector<DcBlock>* out = &dc;
  p.mb = [rng, w, out, &base](size_t pic, int addr, const BaseMbInfo& b, const EnhSliceSetup& s) {
    const bool nonRef = base.pictures[pic].nal_ref_idc == 0;
    // Only pictures that nothing refers to are changed. A change in a reference picture would
    // spread through motion compensation, and the expected picture would no longer be the base
    // plus a constant per block.
    if (!nonRef || (addr + int(pic)) % 5 != 0) return baseModeMb(b, s);
    EnhMbDesc d;
    d.baseMode = false;
    d.mbType = intraOffset(s.sliceType);  // I_NxN
    d.intraBase = true;
    // One bit per 8x8 luma block, at least one of them set; the chroma bits stay 0, so chroma
    // equals the base.
    d.cbp = rng->range(1, 15);
    for (int blk = 0; blk < 16; ++blk) {
      // A 4x4 block may carry a level only if the bit of its 8x8 block is set. A quarter of the
      // permitted ones stay empty, so coded and uncoded neighbours mix.
      if (!(d.cbp >> (blk / 4) & 1) || rng->chance(25)) continue;
      const int mag = rng->range(1, 6);
      const int level = rng->chance(50) ? mag : -mag;
      d.residual.luma[size_t(blk)][0] = level;
      // Here blk counts in coding order, by 8x8 block and then within it: block 6 is in the upper
      // right 8x8 block, lower left, at (8, 4), and block 13 is at (12, 8).
      const int x = (addr % w) * 16 + ((blk / 4 % 2) * 2 + blk % 2) * 4;
      const int y = (addr / w) * 16 + ((blk / 8) * 2 + blk / 2 % 2) * 4;
      // The descriptor sets no QP of its own, so the slice QP is the one to dequantise with.
      out->push_back({pic, x, y, level, s.sliceQp});
    }
    return d;
  };
  return {p};
}

// ---------------------------------------------------------------------------------------------
// Refinement slices over a layer in base mode without residual (its coefficients all zero).

// Intra pictures refined by DC levels only: level 1 in every picture, level 2 in the odd ones
// (decoding order). Level 1 gives every third macroblock (shifted per picture) DC levels +-1 in
// some of its luma 4x4 blocks, at a QP of its own sent by QP deltas; level 2 refines those DC
// values (-1, 0, 1) and adds DC levels to other blocks of the same macroblocks, which read no QP
// delta any more and take QP - 6. The expected picture: the base picture plus, in each such
// block, (d1 + d2 + 32) >> 6 with d the dequantised DC values, clipped.
std::vector<LayerPlan> refinedIntraLayers(const BaseLayer& base, std::vector<DcBlock>& dc) {
  LayerPlan p = passThroughLayer(1, 0);
  auto rng = std::make_shared<Rng>(81);
  const int w = base.widthMbs;
  // Filled as the refinements callback runs, so the list has to outlive the plan.
  std::vector<DcBlock>* out = &dc;
  p.refinements = [rng, w, out](size_t pic, const std::vector<BaseMbInfo>& mbs, const EnhSliceSetup& s) {
    const size_t n = mbs.size();
    // Unlike in intraBaseResidualLayers, blk is in raster order here: block 2 lies at (8, 0),
    // where coding order would put it at (0, 4). The level arrays of the refinement targets use
    // the same numbering.
    auto blockAt = [&](size_t pict, size_t addr, int blk, int level, int qp, int q) {
      const int x = int(addr) % w * 16 + blk % 4 * 4, y = int(addr) / w * 16 + blk / 4 * 4;
      out->push_back({pict, x, y, level, qp, q});
    };
    RefinementSlicePlan l1;
    // Six QP steps halve the quantiser step, so each level refines with half the step of the one
    // below.
    l1.sliceQp = s.sliceQp - 6;
    l1.chromaStart = uint32_t(1 + pic % 3);
    l1.targets.assign(n, RefLevels());
    l1.qpDelta.assign(n, 0);
    // Stays -1 for macroblocks without any level-1 coefficient; level 2 leaves those out.
    std::vector<int> mbQp(n, -1);
    // The QP the next delta is counted from: the slice QP at first, then that of the last
    // macroblock that sent a delta.
    int pred = l1.sliceQp;
    for (size_t a = 0; a < n; ++a) {
      if ((a + pic) % 3 != 0) continue;
      // Two QPs of this range differ by at most 18, so every delta stays within what mb_qp_delta
      // can express, -26 to 25.
      const int qp = rng->range(l1.sliceQp - 4, l1.sliceQp + 14);
      bool any = false;
      for (int blk = 0; blk < 16; ++blk) {
        if (!rng->chance(40)) continue;
        const int level = rng->chance(50) ? 1 : -1;
        l1.targets[a].luma[blk][0] = level;
        blockAt(pic, a, blk, level, qp, 1);
        any = true;
      }
      // A macroblock left without levels sends no delta, so the QP drawn for it must not become
      // the predictor. With slice QP 20 and macroblocks at 25, one empty, then 22, the deltas are
      // 5 and -3; counting the empty one would shift all that follow.
      if (!any) continue;
      l1.qpDelta[a] = qp - pred;
      pred = qp;
      mbQp[a] = qp;
    }
    std::vector<RefinementSlicePlan> slices{l1};
    if (pic % 2 == 1) {
      RefinementSlicePlan l2;
      l2.sliceQp = l1.sliceQp - 6;
      l2.chromaStart = uint32_t(3 - pic % 3);
      l2.targets.assign(n, RefLevels());
      for (size_t a = 0; a < n; ++a) {
        // New blocks are allowed only where level 1 was coded, because the QP used below is taken
        // over from there.
        if (mbQp[a] < 0) continue;
        for (int blk = 0; blk < 16; ++blk) {
          int level = 0;
          // A coefficient already non-zero can only be corrected by -1, 0 or 1, while one still
          // zero may become +-1. The two cases are coded differently, so the level-1 value decides
          // which applies.
          if (l1.targets[a].luma[blk][0])
            level = rng->range(-1, 1);
          else if (rng->chance(30))
            level = rng->chance(50) ? 1 : -1;
          // A zero correction changes nothing and is not logged.
          if (!level) continue;
          l2.targets[a].luma[blk][0] = level;
          // A refined block gets a second entry at the same position. Level +1 at QP 24 followed
          // by -1 at QP 18 leaves about half of the first step.
          blockAt(pic, a, blk, level, mbQp[a] - 6, 2);
        }
      }
      slices.push_back(l2);
    }
    return slices;
  };
  return {p};
}

// Refinement of every picture of an IPB layer, with leaky prediction in the P pictures: key
// pictures (nal_ref_idc 3) at the IDR and the P pictures, level 1 everywhere and level 2 in the
// odd pictures (decoding order), luma and chroma levels and refinements in half the macroblocks
// with small QP deltas. The P pictures carry base_layer_key_pic_flag with the weights (0, 0),
// (31, 31) (32) and (16, 16) in turn. cutPic: the level-1 slice of that picture is cut after
// half its bytes.
LayerPlan refinedIpbLayer(const BaseLayer& base, uint32_t seed, size_t cutPic) {
  LayerPlan p = passThroughLayer(1, 0);
  const BaseLayer* b = &base;
  p.header = [b](size_t pic, SliceHeaderParams&, uint32_t& nalRefIdc) {
    const BasePicture& bp = b->pictures[pic];
    // The other pictures, B pictures among them, keep the nal_ref_idc they came with.
    if (bp.nal_unit_type == 5 || bp.sliceType == kEnhP) nalRefIdc = 3;
  };
  auto rng = std::make_shared<Rng>(seed);
  // Counts P pictures across calls and picks their weight, so this callback too needs each picture
  // once and in coding order.
  auto pCount = std::make_shared<int>(0);
  p.refinements = [rng, pCount, cutPic](size_t pic, const std::vector<BaseMbInfo>& mbs, const EnhSliceSetup& s) {
    const size_t n = mbs.size();
    const int levels = pic % 2 == 1 ? 2 : 1;
    std::vector<RefinementSlicePlan> slices;
    // Which coefficients are non-zero after the levels so far. It lives for one picture, outside
    // the loop over the levels, so that level 2 knows what level 1 has set.
    std::vector<RefLevels> sig(n);
    static const uint32_t kWeights[3] = {0, 31, 16};
    // Read before the count moves on and outside the level loop, so both refinement slices of a
    // picture carry the same weight.
    const uint32_t weight = kWeights[*pCount % 3];
    if (s.sliceType == kEnhP) ++*pCount;
    for (int q = 1; q <= levels; ++q) {
      RefinementSlicePlan r;
      // With a slice QP of 30, level 1 is coded at 24 and level 2 at 18.
      r.sliceQp = s.sliceQp - 6 * q;
      r.chromaStart = uint32_t(rng->range(1, 3));
      r.targets.assign(n, RefLevels());
      r.qpDelta.assign(n, 0);
      r.keyPicFlag = s.sliceType == kEnhP;
      // Slices other than P do not use leaky prediction; their weights are zero whatever the turn
      // of the count is.
      r.weightBlock = r.weightCoeff = r.keyPicFlag ? weight : 0;
      // Draws one coefficient and updates its state in sig. A coefficient once non-zero remains
      // marked even when its correction is 0, since later levels still have to treat it as a
      // refinement.
      auto level = [&](int& significant, int& target, int newPercent) {
        if (significant)
          target = rng->range(-1, 1);
        else if (rng->chance(newPercent))
          target = rng->chance(50) ? 1 : -1;
        if (target) significant = 1;
      };
      for (size_t a = 0; a < n; ++a) {
        // Half of the macroblocks keep zero levels and a zero delta, so skipped ones occur between
        // coded ones.
        if (!rng->chance(50)) continue;
        r.qpDelta[a] = rng->range(-2, 2);
        // The first four positions are filled more often than the rest, 12 against 3 percent,
        // which keeps the levels sparse and mostly at low frequencies.
        for (int blk = 0; blk < 16; ++blk)
          for (int k = 0; k < 16; ++k) level(sig[a].luma[blk][k], r.targets[a].luma[blk][k], k < 4 ? 12 : 3);
        for (int c = 0; c < 2; ++c)
          for (int k = 0; k < 4; ++k) level(sig[a].dc[c][k], r.targets[a].dc[c][k], 20);
        // Four blocks for each chroma plane. Position 0 is left out because the chroma DC levels
        // are coded apart, in dc above.
        for (int blk = 0; blk < 8; ++blk)
          for (int k = 1; k < 16; ++k) level(sig[a].ac[blk][k], r.targets[a].ac[blk][k], 2);
      }
      slices.push_back(r);
    }
    // Entry 0 is level 1. The cut is requested only for this one slice, to exercise decoding with
    // truncated refinement data.
    if (pic == cutPic) slices[0].keepPercent = 50;
    return slices;
  };
  return p;
}

}  // namespace

// The recipes only describe streams; nothing is generated until a recipe's function is called. As
// each call makes its own generators and counters, repeated calls start from the same state.
const std::vector<StreamRecipe>& scalableStreams() {
  const MixStyle mixed;
  // The styles differ from the default mix only in the percentages set here, each steering the
  // macroblocks towards the tool its streams are meant to exercise.
  MixStyle motion;
  motion.baseModePercent = 10;
  motion.interPercent = 90;
  motion.motionPredPercent = 60;
  MixStyle direct;
  direct.baseModePercent = 20;
  direct.interPercent = 90;
  direct.directPercent = 40;
  MixStyle spatial;  // layers of another resolution
  spatial.baseModePercent = 35;
  spatial.refinementPercent = 35;
  spatial.motionPredPercent = 60;
  spatial.intraBasePercent = 60;
  // Built once, at the first call, and returned by reference afterwards. The lambdas capture the
  // styles by value because these are locals that are gone when the lambdas run.
  static const std::vector<StreamRecipe> list = {
      {"passthrough_cavlc_176x144", "ipbb_refs3_cavlc_176x144", "base",
       "layer 1 every macroblock in base mode with residual prediction, no residual, deblocking off; reference "
       "lists, nal_ref_idc, frame_num and POC as in the base",
       [](const BaseLayer&, std::vector<DcBlock>&) { return std::vector<LayerPlan>{passThroughLayer(1, 0)}; }},
      {"passthrough_cabac_176x144", "ipbb_refs3_cabac_176x144", "base",
       "CABAC; layer 1 every macroblock in base mode with residual prediction, no residual, deblocking off; "
       "reference lists, nal_ref_idc, frame_num and POC as in the base",
       [](const BaseLayer&, std::vector<DcBlock>&) { return std::vector<LayerPlan>{passThroughLayer(1, 0)}; }},
      {"passthrough_cip_cavlc_176x144", "ipbb_cip_cavlc_176x144", "base",
       "base with constrained intra prediction (single loop: base inter macroblocks need no reconstruction); "
       "layer 1 in base mode as in passthrough_cavlc",
       [](const BaseLayer&, std::vector<DcBlock>&) { return std::vector<LayerPlan>{passThroughLayer(1, 0)}; }},
      {"explicit_passthrough_cavlc_176x144", "ipbb_nodirect_refs3_cavlc_176x144", "base",
       "adaptive_prediction_flag 1; every macroblock coded explicitly as its base macroblock: same mb_type and "
       "sub-macroblock types, motion prediction flag 1 on every partition and list, zero mvds, residual "
       "prediction, no residual; intra base macroblocks I_NxN with the intra-base flag",
       [](const BaseLayer&, std::vector<DcBlock>&) { return std::vector<LayerPlan>{explicitPassThroughLayer()}; }},
      {"explicit_passthrough_cabac_176x144", "ipbb_nodirect_refs3_cabac_176x144", "base",
       "CABAC; as explicit_passthrough_cavlc",
       [](const BaseLayer&, std::vector<DcBlock>&) { return std::vector<LayerPlan>{explicitPassThroughLayer()}; }},
      {"intrabase_residual_cavlc_176x144", "ipbb_refs3_cavlc_176x144", "model",
       "adaptive_prediction_flag 1; non-reference pictures: every fifth macroblock I_NxN with the intra-base "
       "flag and DC-only luma residual blocks (expected: base + constant per 4x4 block, clipped); all else "
       "base mode with residual prediction (seed 41)",
       intraBaseResidualLayers},
      {"intrabase_residual_cabac_176x144", "ipbb_nodirect_refs3_cabac_176x144", "model",
       "CABAC; as intrabase_residual_cavlc (seed 41)", intraBaseResidualLayers},
      {"three_layers_cavlc_176x144", "ipbb_refs3_cavlc_176x144", "base",
       "layers 1 and 2 in base mode, layer 2 predicting from layer 1, layer 1 from the AVC base",
       [](const BaseLayer&, std::vector<DcBlock>&) {
         // Lower layers come first: the topmost is taken from the end of the list, and its size is
         // looked up from the layers before it.
         return std::vector<LayerPlan>{passThroughLayer(1, 0), passThroughLayer(2, 1)};
       }},
      {"three_layers_cabac_176x144", "ipbb_refs3_cabac_176x144", "base", "CABAC; as three_layers_cavlc",
       [](const BaseLayer&, std::vector<DcBlock>&) {
         return std::vector<LayerPlan>{passThroughLayer(1, 0), passThroughLayer(2, 1)};
       }},
      {"three_layers_l2_on_l0_cavlc_176x144", "ipbb_refs3_cavlc_176x144", "base",
       "layers 1 and 2 in base mode, both predicting from the AVC base (layer 1 not needed by the top)",
       [](const BaseLayer&, std::vector<DcBlock>&) {
         // Layer 2 names the base, not layer 1, as its reference, so a decoder of the top layer
         // can leave layer 1 undecoded.
         return std::vector<LayerPlan>{passThroughLayer(1, 0), passThroughLayer(2, 0)};
       }},
      {"deblock_mixed_cavlc_176x144", "ipbb_nodirect_refs3_cavlc_176x144", "decoder",
       "deblocking on in layer 1 (the top layer deblocks for output with the scalable boundary strengths); "
       "macroblocks mixed as adaptive_mixed with intra base, residual prediction and key pictures (seed 71)",
       [mixed](const BaseLayer&, std::vector<DcBlock>&) {
         LayerPlan p = mixedLayer(1, 0, 71, mixed);
         // Value 0 switches the deblocking filter on; 1 would switch it off.
         p.disableDeblockingFilterIdc = 0;
         return std::vector<LayerPlan>{p};
       }},
      {"deblock_mixed_cabac_176x144", "ipbb_nodirect_refs3_cabac_176x144", "decoder",
       "CABAC; as deblock_mixed_cavlc (seed 72)",
       [mixed](const BaseLayer&, std::vector<DcBlock>&) {
         LayerPlan p = mixedLayer(1, 0, 72, mixed);
         p.disableDeblockingFilterIdc = 0;
         return std::vector<LayerPlan>{p};
       }},
      {"motion_pred_cavlc_176x144", "ipbb_nodirect_refs3_cavlc_176x144", "decoder",
       "adaptive_prediction_flag 1; mostly explicit inter macroblocks of every partition with motion "
       "prediction flags (60%), reference indices and mvds, residual prediction and residuals (seed 11)",
       [motion](const BaseLayer&, std::vector<DcBlock>&) { return std::vector<LayerPlan>{mixedLayer(1, 0, 11, motion)}; }},
      {"motion_pred_cabac_176x144", "ipbb_nodirect_refs3_cabac_176x144", "decoder", "CABAC; as motion_pred_cavlc (seed 12)",
       [motion](const BaseLayer&, std::vector<DcBlock>&) { return std::vector<LayerPlan>{mixedLayer(1, 0, 12, motion)}; }},
      {"adaptive_mixed_cavlc_176x144", "ipbb_nodirect_refs3_cavlc_176x144", "decoder",
       "adaptive_prediction_flag 0 in even, 1 in odd pictures (decoding order); base mode, inter, I_NxN, "
       "intra base, Intra16x16 and I_PCM macroblocks mixed (seed 21)",
       [mixed](const BaseLayer&, std::vector<DcBlock>&) {
         LayerPlan p = mixedLayer(1, 0, 21, mixed);
         // Decides the flag picture by picture in place of one setting for the layer, so both ways
         // of coding macroblock modes occur in one stream.
         p.adaptiveFor = [](size_t pic) { return pic % 2 == 1; };
         return std::vector<LayerPlan>{p};
       }},
      {"adaptive_mixed_cabac_176x144", "ipbb_nodirect_refs3_cabac_176x144", "decoder",
       "CABAC; as adaptive_mixed_cavlc (seed 22)",
       [mixed](const BaseLayer&, std::vector<DcBlock>&) {
         LayerPlan p = mixedLayer(1, 0, 22, mixed);
         p.adaptiveFor = [](size_t pic) { return pic % 2 == 1; };
         return std::vector<LayerPlan>{p};
       }},
      {"key_pictures_cavlc_176x144", "ipbb_nodirect_refs3_cavlc_176x144", "decoder",
       "layer 1 nal_ref_idc: IDR 3, P pictures alternately 3 (key) and 2, reference B pictures 1, others 0; "
       "macroblocks mixed as adaptive_mixed (seed 31)",
       [mixed](const BaseLayer& base, std::vector<DcBlock>&) {
         LayerPlan p = mixedLayer(1, 0, 31, mixed);
         // The header callback keeps a pointer to base, which therefore has to live as long as the
         // plan.
         p.header = keyPictures(base);
         return std::vector<LayerPlan>{p};
       }},
      {"reorder_refs_cavlc_176x144", "ipbb_nodirect_refs3_cavlc_176x144", "decoder",
       "layer 1 P pictures from frame_num 2 on reorder list 0 with their own command (0, abs_diff_pic_num_minus1 "
       "1: picture number CurrPicNum - 2 at index 0) instead of the base's; explicit inter macroblocks over every "
       "active reference (seed 41)",
       [motion](const BaseLayer& base, std::vector<DcBlock>&) {
         LayerPlan p = mixedLayer(1, 0, 41, motion);
         const BaseLayer* b = &base;
         p.header = [b](size_t pic, SliceHeaderParams& sh, uint32_t&) {
           const BasePicture& bp = b->pictures[pic];
           // The command reaches two pictures back, so frame_num must be at least 2. Before that
           // there is no such reference and the base's own command stays.
           if (bp.sliceType != kEnhP || bp.frame_num < 2) return;
           sh.reorder[0].flag = true;
           // Command 0 subtracts, and the value is coded minus 1: {0, 1} with frame_num 5 selects
           // picture 3 for index 0.
           sh.reorder[0].commands = {{0, 1}};
         };
         return std::vector<LayerPlan>{p};
       }},
      {"b_direct_cavlc_176x144", "ipbb_nodirect_refs3_cavlc_176x144", "decoder",
       "adaptive_prediction_flag 1; B pictures with many B mb_type 0 and B_8x8 direct sub-blocks (reference "
       "index 0 in both lists, median prediction), P pictures mixed (seed 51)",
       [direct](const BaseLayer&, std::vector<DcBlock>&) { return std::vector<LayerPlan>{mixedLayer(1, 0, 51, direct)}; }},
      {"b_direct_cabac_176x144", "ipbb_nodirect_refs3_cabac_176x144", "decoder", "CABAC; as b_direct_cavlc (seed 52)",
       [direct](const BaseLayer&, std::vector<DcBlock>&) { return std::vector<LayerPlan>{mixedLayer(1, 0, 52, direct)}; }},
      {"constrained_intra_base_cavlc_176x144", "ipbb_cip_nodirect_cavlc_176x144", "decoder",
       "base with constrained intra prediction; layer 1 adaptive_prediction_flag 1 with macroblocks mixed as "
       "adaptive_mixed: the intra-base flag only over intra base macroblocks (seed 61)",
       [mixed](const BaseLayer&, std::vector<DcBlock>&) { return std::vector<LayerPlan>{mixedLayer(1, 0, 61, mixed)}; }},
      // Layers of another resolution.
      {"dyadic_passthrough_cavlc_192x128", "ipb_cavlc_96x64", "decoder",
       "layer 1 at twice the base size (96x64 -> 192x128, no ESS): every macroblock in base mode with the "
       "implied residual prediction, no residual, deblocking off; base P and B pictures with spatial direct "
       "prediction",
       [](const BaseLayer&, std::vector<DcBlock>&) { return std::vector<LayerPlan>{sized(passThroughLayer(1, 0), 12, 8)}; }},
      {"dyadic_passthrough_cabac_192x128", "ipb_cabac_96x64", "decoder", "CABAC; as dyadic_passthrough_cavlc",
       [](const BaseLayer&, std::vector<DcBlock>&) { return std::vector<LayerPlan>{sized(passThroughLayer(1, 0), 12, 8)}; }},
      {"dyadic_mixed_cavlc_192x128", "ipb_deblock_nodirect_cavlc_96x64", "decoder",
       "layer 1 at twice the base size, adaptive_prediction_flag 1: base mode, explicit inter with motion "
       "prediction flags, base-mode refinement with motion vector refinements, intra base, Intra16x16, I_PCM, "
       "residual prediction; deblocking on in both layers; key pictures as key_pictures_cavlc (seed 81)",
       [spatial](const BaseLayer& base, std::vector<DcBlock>&) {
         LayerPlan p = sized(mixedLayer(1, 0, 81, spatial), 12, 8);
         // Filtering matters more here than in the streams without residual: the mix puts intra,
         // residual and motion edges side by side in up-sampled areas.
         p.disableDeblockingFilterIdc = 0;
         p.header = keyPictures(base);
         return std::vector<LayerPlan>{p};
       }},
      {"dyadic_mixed_cabac_192x128", "ipb_deblock_nodirect_cabac_96x64", "decoder",
       "CABAC; as dyadic_mixed_cavlc (seed 82)",
       [spatial](const BaseLayer& base, std::vector<DcBlock>&) {
         LayerPlan p = sized(mixedLayer(1, 0, 82, spatial), 12, 8);
         p.disableDeblockingFilterIdc = 0;
         p.header = keyPictures(base);
         return std::vector<LayerPlan>{p};
       }},
      {"dyadic_three_layers_cavlc_352x288", "ipbb_nodirect_refs3_cavlc_176x144", "decoder",
       "layer 1 at twice the base size (176x144 -> 352x288) mixed as dyadic_mixed (seed 83); layer 2 at "
       "layer 1's size predicting from it, mixed as adaptive_mixed (seed 84); deblocking on in layer 2",
       [spatial, mixed](const BaseLayer&, std::vector<DcBlock>&) {
         LayerPlan top = mixedLayer(2, 1, 84, mixed);
         top.disableDeblockingFilterIdc = 0;
         // The top layer is given no size and takes over the 22 by 18 macroblocks of layer 1,
         // which is 352x288.
         return std::vector<LayerPlan>{sized(mixedLayer(1, 0, 83, spatial), 22, 18), top};
       }},
      {"ess1_window_cavlc_176x144", "ipb_deblock_nodirect_cavlc_96x64", "decoder",
       "ESS 1: 96x64 base in a window of the SPS at (8, 8), 160x112, in a 176x144 layer (the first and "
       "last macroblock columns and rows straddle the window or lie outside it, with explicit mb_type); "
       "chroma phase y -1 in both layers; macroblocks mixed as dyadic_mixed (seed 91); deblocking on",
       [spatial](const BaseLayer&, std::vector<DcBlock>&) {
         // The offsets count in units of two luma samples, so 4 on the left and 4 on the right
         // take 16 from the width of 176, and 4 and 12 take 32 from the height of 144.
         LayerPlan p = sized(mixedLayer(1, 0, 91, spatial), 11, 9, 1, {{4, 4, 4, 12}});
         // Stored plus one, so 0 stands for phase -1. Layer and base are both set; the up-sampling
         // of chroma depends on the two together.
         p.chromaPhaseYPlus1 = 0;
         p.baseChromaPhaseYPlus1 = 0;
         p.disableDeblockingFilterIdc = 0;
         return std::vector<LayerPlan>{p};
       }},
      {"ess1_window_cabac_176x144", "ipb_deblock_nodirect_cabac_96x64", "decoder",
       "CABAC; as ess1_window_cavlc (seed 92)",
       [spatial](const BaseLayer&, std::vector<DcBlock>&) {
         LayerPlan p = sized(mixedLayer(1, 0, 92, spatial), 11, 9, 1, {{4, 4, 4, 12}});
         p.chromaPhaseYPlus1 = 0;
         p.baseChromaPhaseYPlus1 = 0;
         p.disableDeblockingFilterIdc = 0;
         return std::vector<LayerPlan>{p};
       }},
      {"ess2_windows_cavlc_160x112", "ipb_deblock_nodirect_cavlc_96x64", "decoder",
       "ESS 2: 96x64 base in a window per picture of a 160x112 layer, scaled base offsets (left, top, "
       "right, bottom) per picture (0,0,0,0) (4,2,3,5) (8,4,6,2) (2,6,1,4) (6,1,4,1) (3,3,2,3) (5,5,5,0) "
       "(1,7,0,6) in decoding order; every reference picture a key picture (nal_ref_idc 3); macroblocks "
       "mixed as dyadic_mixed (seed 93)",
       [spatial](const BaseLayer&, std::vector<DcBlock>&) {
         LayerPlan p = sized(mixedLayer(1, 0, 93, spatial), 10, 7, 2);
         // With ESS 2 the window is sent in each slice header, so the offsets given to sized()
         // stay zero and this callback supplies them.
         p.window = movingWindow;
         p.header = allKeyPictures;
         return std::vector<LayerPlan>{p};
       }},
      {"ess2_windows_cabac_160x112", "ipb_deblock_nodirect_cabac_96x64", "decoder",
       "CABAC; as ess2_windows_cavlc (seed 94)",
       [spatial](const BaseLayer&, std::vector<DcBlock>&) {
         LayerPlan p = sized(mixedLayer(1, 0, 94, spatial), 10, 7, 2);
         p.window = movingWindow;
         p.header = allKeyPictures;
         return std::vector<LayerPlan>{p};
       }},
      {"ess1_window_passthrough_cavlc_176x144", "ipb_cavlc_96x64", "decoder",
       "ESS 1 with the window of ess1_window_cavlc; base mode wherever there is base data, I_PCM elsewhere; "
       "deblocking off (the IDR picture: the base up-sampled into the window, PCM samples around it)",
       [](const BaseLayer&, std::vector<DcBlock>&) {
         return std::vector<LayerPlan>{sized(windowPassThroughLayer(), 11, 9, 1, {{4, 4, 4, 12}})};
       }},
      {"ess2_windows_passthrough_cabac_160x112", "ipb_cabac_96x64", "decoder",
       "CABAC; ESS 2 with the windows of ess2_windows_cavlc one picture earlier (the IDR picture's window "
       "(4,2,3,5)); base mode wherever there is base data, I_PCM elsewhere; every reference picture a key "
       "picture; deblocking off",
       [](const BaseLayer&, std::vector<DcBlock>&) {
         LayerPlan p = sized(windowPassThroughLayer(), 10, 7, 2);
         // Entry 0 covers the whole layer and would leave the IDR picture without a macroblock
         // outside the window. Starting at entry 1 gives the spatial check both kinds to compare.
         p.window = [](size_t pic) { return movingWindow(pic + 1); };
         p.header = allKeyPictures;
         return std::vector<LayerPlan>{p};
       }},
      {"ratio_3_2_cavlc_144x96", "ipb_deblock_nodirect_cavlc_96x64", "decoder",
       "ESS 1, ratio 3:2 (96x64 -> 144x96, the whole layer as the window); macroblocks mixed as "
       "dyadic_mixed (seed 95)",
       [spatial](const BaseLayer&, std::vector<DcBlock>&) {
         // A ratio other than 1 or 2 needs ESS even though the window fills the layer; the zero
         // offsets give exactly that window.
         return std::vector<LayerPlan>{sized(mixedLayer(1, 0, 95, spatial), 9, 6, 1)};
       }},
      {"ratio_4_3_cavlc_128x64", "ipb_nodirect_cavlc_96x48", "decoder",
       "ESS 1, ratio 4:3 (96x48 -> 128x64, the whole layer as the window); macroblocks mixed as "
       "dyadic_mixed (seed 96)",
       [spatial](const BaseLayer&, std::vector<DcBlock>&) {
         // 8 by 4 macroblocks is 128x64, a factor of 4/3 in both directions.
         return std::vector<LayerPlan>{sized(mixedLayer(1, 0, 96, spatial), 8, 4, 1)};
       }},
      {"refine_intra_cavlc_176x144", "iiii_cavlc_176x144", "model",
       "intra pictures, layer 1 in base mode without residual and refinement slices of DC levels: level 1 in every "
       "picture (every third macroblock, QP deltas), level 2 in the odd ones (decoding order) refining them "
       "(expected: base + constant per refined 4x4 block, clipped; NAME.quality0.md5 and NAME.quality1.md5: the "
       "same up to levels 0 and 1) (seed 81)",
       refinedIntraLayers},
      {"refine_intra_cabac_176x144", "iiii_cabac_176x144", "model", "CABAC; as refine_intra_cavlc (seed 81)",
       refinedIntraLayers},
      {"refine_ipb_cavlc_176x144", "ipbb_refs3_cavlc_176x144", "decoder",
       "layer 1 in base mode without residual, nal_ref_idc 3 at the IDR and the P pictures; refinement slices of "
       "luma and chroma levels, level 1 in every picture, level 2 in the odd ones (decoding order); P pictures "
       "with base_layer_key_pic_flag and weights (0, 0), (31, 31), (16, 16) (leaky prediction); the level-1 slice "
       "of picture 4 (decoding order, a P picture) cut after half its bytes (seed 91)",
       [](const BaseLayer& base, std::vector<DcBlock>&) { return std::vector<LayerPlan>{refinedIpbLayer(base, 91, 4)}; }},
      {"refine_ipb_cabac_176x144", "ipbb_refs3_cabac_176x144", "decoder", "CABAC; as refine_ipb_cavlc (seed 92)",
       [](const BaseLayer& base, std::vector<DcBlock>&) { return std::vector<LayerPlan>{refinedIpbLayer(base, 92, 4)}; }},
  };
  return list;
}

// "WxH" of the layer written: the last one planned.
std::string topLayerSize(const BaseLayer& base, const std::vector<LayerPlan>& layers) {
  // Sizes in macroblocks by dependency id, with the base entered as layer 0.
  std::map<int, std::pair<int, int>> size{{0, {base.widthMbs, base.heightMbs}}};
  // With no layers planned the result is the size of the base.
  std::pair<int, int> top = size[0];
  for (const LayerPlan& l : layers) {
    // A negative base number counts as the base. The layer referred to must come earlier in the
    // list, as operator[] would add an unknown id with size 0 by 0.
    const std::pair<int, int> below = size[l.baseLayer < 0 ? 0 : l.baseLayer];
    // Zero means not set, and each dimension is inherited on its own from the layer predicted
    // from.
    top = {l.widthMbs ? l.widthMbs : below.first, l.heightMbs ? l.heightMbs : below.second};
    size[int(l.dependencyId)] = top;
  }
  return std::to_string(16 * top.first) + "x" + std::to_string(16 * top.second);
}

}  // namespace rvtest
