/*
 * Runs MotionCompensator::predictAdaptiveReference on small random pictures and compares the
 * output with the model or with properties that follow from the block rules. The fixture's setup()
 * must run before randomMbs(), because it builds the header, fills the pictures, prepares the
 * store and records the output picture's earlier samples. model() starts from that record, since
 * intra macroblocks keep what the output held, and adds the attenuated difference of the two
 * references to the current picture. The later tests cover missing references, restored caller
 * state and refused pictures.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "dsp/AdaptiveReference.h"
#include "dsp/InverseTransform.h"
#include "dsp/MotionCompensator.h"
#include "dsp/SubpelInterpolator.h"
#include "dsp/WeightedPrediction.h"
#include "picture/MbRecordStore.h"
#include "picture/MotionVectorPredictor.h"
#include "picture/PictureBuffer.h"
#include "syntax/SliceHdr.h"

#include "AdaptiveReferenceModel.h"

using namespace h264;
using namespace armodel;

namespace {

// ---- Fixture: pictures, macroblock data and a significance provider of random maps ----

struct MbSig {
  uint8_t luma4[16][16];
  uint8_t luma8[4][64];
  uint8_t chroma4[8][16];
  uint8_t chroma8[2][64];
};

// Serves the stored maps and can fail at a chosen call. The interface methods are const, so the
// call counter is mutable.
class FakeSignificance : public SignificanceProvider {
 public:
  int wMbs = 0, hMbs = 0;
  std::vector<MbSig> maps;
  int failAt = -1;  // the call number that fails with failCode
  Result failCode = ErrInvalidValue;
  mutable int calls = 0;

  const MbSig& at(int32_t col, int32_t row) const { return maps[row * wMbs + col]; }
  Result lumaSignificance4x4(int32_t col, int32_t row, int blk4, uint8_t out[16]) const override {
    RV_CHECK(xCount());
    std::copy_n(at(col, row).luma4[blk4], 16, out);
    return ErrOk;
  }
  Result lumaSignificance8x8(int32_t col, int32_t row, int blk4TopLeft, uint8_t out[64]) const override {
    RV_CHECK(xCount());
    // Turns the raster index of a quadrant's first 4x4 block into 0..3: block 10 gives (10 >> 3) *
    // 2 + ((10 & 3) >> 1) = 3.
    const int k = (blk4TopLeft >> 3) * 2 + ((blk4TopLeft & 3) >> 1);
    std::copy_n(at(col, row).luma8[k], 64, out);
    return ErrOk;
  }
  Result chromaSignificance4x4(int32_t col, int32_t row, int blk, uint8_t out[16]) const override {
    RV_CHECK(xCount());
    std::copy_n(at(col, row).chroma4[blk], 16, out);
    return ErrOk;
  }
  Result chromaSignificance8x8(int32_t col, int32_t row, int comp, uint8_t out[64]) const override {
    RV_CHECK(xCount());
    std::copy_n(at(col, row).chroma8[comp], 64, out);
    return ErrOk;
  }

 private:
  Result xCount() const {
    EXPECT_LT(calls, 1 << 20);
    // Calls are numbered from 0, so failAt = 0 fails the first one and -1 matches none.
    return calls++ == failAt ? failCode : ErrOk;
  }
};

// n random significant positions out of size.
void randomMap(std::mt19937& rng, uint8_t* m, int size, int maxN) {
  std::fill(m, m + size, 0);
  const int n = static_cast<int>(rng() % (maxN + 1));
  // Positions may repeat, so fewer than n can end up marked. For 4x4 maps maxN is 7, which lets
  // counts fall on both sides of the limit of four in model4x4.
  for (int k = 0; k < n; ++k) m[rng() % size] = 1;
}

// Raster index of the top-left 4x4 block in each 8x8 quadrant; it also serves as the shift for a
// quadrant's coded-block bits.
constexpr int kFirstBlk[4] = {0, 2, 8, 10};

// Holds the pictures, tools and inputs of one test. The sample memory is declared before the
// pictures, and the tools before the motion compensator, so each outlives the object that is given
// a pointer to it.
class AdaptiveReferenceTest : public ::testing::Test {
 protected:
  // Both are in macroblocks, giving a 64x64 luma frame.
  static constexpr int W = 4, FrameH = 4;
  PictureLayout layout;
  std::unique_ptr<int16_t[]> mem[4];  // out, current, ref1, ref2 (frame allocations)
  PictureBuffer pics[4];
  std::unique_ptr<SubpelInterpolator> interp;
  std::unique_ptr<WeightedPrediction> wp;
  std::unique_ptr<InverseTransform> tr;
  MotionVectorPredictor mvp;
  MotionCompensator mc;
  MbRecordStore store;
  std::unique_ptr<SliceHdr> sh;
  FakeSignificance sig;
  int32_t structure = PicFrame;
  int hMbs = FrameH;
  std::vector<int16_t> outBefore;  // luma, cb, cr of the output picture before the call

  PictureBuffer& out() { return pics[0]; }
  PictureBuffer& cur() { return pics[1]; }
  PictureBuffer& ref1() { return pics[2]; }
  PictureBuffer& ref2() { return pics[3]; }

  void SetUp() override {
    // Height is passed before width. RefusesMismatchedPictures lowers the fourth argument from 32
    // to 16 and expects the call to be refused.
    ASSERT_EQ(layout.init(16 * FrameH, 16 * W, 64, 32, 0), ErrOk);
    ASSERT_EQ(SubpelInterpolator::create(interp), ErrOk);
    ASSERT_EQ(interp->init(), ErrOk);
    ASSERT_EQ(WeightedPrediction::create(wp), ErrOk);
    ASSERT_EQ(wp->init(), ErrOk);
    ASSERT_EQ(InverseTransform::create(tr), ErrOk);
    ASSERT_EQ(mvp.init(), ErrOk);
    // The tools must be created and initialised first, because the compensator receives pointers
    // to them here.
    ASSERT_EQ(mc.init(interp.get(), tr.get(), wp.get(), &mvp), ErrOk);
    ASSERT_EQ(store.init(W, FrameH), ErrOk);
    for (auto& m : mem) m.reset(new int16_t[layout.allocationSize()]());
  }

  // Pictures of the given structure, header, store claimed by one slice.
  void setup(int32_t s, uint32_t wB, uint32_t wC, unsigned seed) {
    structure = s;
    // A field has half the macroblock rows: 2 instead of 4.
    hMbs = s == PicFrame ? FrameH : FrameH / 2;
    auto sps = std::make_shared<SeqParamSet>();
    sps->pic_width_in_mbs = W;
    sps->frame_height_in_mbs = FrameH;
    sps->frame_mbs_only_flag = s == PicFrame;
    auto pps = std::make_shared<PicParamSet>();
    sh = std::make_unique<SliceHdr>(sps, pps);
    sh->slice_type = kSliceP;
    sh->nal_unit_type = 20;
    sh->num_ref_idx_l0_active = 1;
    sh->field_pic_flag = s != PicFrame;
    sh->bottom_field_flag = s == PicBottomField;
    sh->base_ref_weight_for_zero_base_block = wB;
    sh->base_ref_weight_for_zero_base_coeff = wC;
    std::mt19937 rng(seed);
    // Each picture is rebound because the structure may have changed since an earlier setup().
    // Samples lie in 0..255, so reference differences span -255..255 and a sum can reach 510 or go
    // below 0, which would expose unwanted clipping.
    for (int k = 0; k < 4; ++k) {
      pics[k].unbind();
      pics[k].setLayout(&layout, s);
      int16_t* m = mem[k].get();
      ASSERT_EQ(pics[k].attach(m), ErrOk);
      // Whole allocation random: the margins of the references must not matter.
      for (uint32_t i = 0; i < layout.allocationSize(); ++i) m[i] = static_cast<int16_t>(rng() & 255);
    }
    // Has to follow the random fill, since model() takes the samples of intra macroblocks from
    // this copy.
    outBefore = planes(out());
    ASSERT_EQ(store.startPicture(s), ErrOk);
    MbSliceSetup setup = sliceSetupOf(*sh);
    ASSERT_EQ(store.initSlice(setup, MbAccessParse), ErrOk);
    // setup() leaves failAt and calls as they were, so a test that injects failures must set both
    // itself.
    sig.wMbs = W;
    sig.hMbs = hMbs;
    sig.maps.assign(W * hMbs, MbSig{});
    for (auto& m : sig.maps) {
      for (auto& b : m.luma4) randomMap(rng, b, 16, 7);
      for (auto& b : m.luma8) randomMap(rng, b, 64, 12);
      for (auto& b : m.chroma4) randomMap(rng, b, 16, 7);
      for (auto& b : m.chroma8) randomMap(rng, b, 64, 12);
    }
  }

  // Takes the row first, the reverse of sig.at(). The reference points into the store, so changes
  // through it are what the call under test reads.
  MbRecord& rec(int row, int col) {
    MbContext* ctx = nullptr;
    EXPECT_EQ(store.getMbContext(row, col, ctx), ErrOk);
    return *ctx->cur;
  }

  uint32_t randomMv(std::mt19937& rng) {
    // Mostly small vectors, now and then one far outside the clipping box.
    const int range = (rng() % 8 == 0) ? 3000 : 90;
    // Uniform over -range..range, in quarter luma samples. The tightest clipping bounds in the
    // model are -96 and 96, so the small range of 90 is never clipped while the range of 3000 can
    // go far beyond.
    const int x = static_cast<int>(rng() % (2 * range + 1)) - range;
    const int y = static_cast<int>(rng() % (2 * range + 1)) - range;
    return mvPack(x, y);
  }

  // Random macroblock data: inter partitionings with consistent vectors, intra macroblocks, coded
  // and uncoded blocks, the 8x8 transform, chroma coded flags.
  void randomMbs(unsigned seed, bool anyCoded = true) {
    // The same seed gives the same macroblocks, so a failing case can be repeated.
    std::mt19937 rng(seed);
    static const int32_t kModes[] = {MbSkip, Mb16x16, Mb16x8, Mb8x16, Mb8x8, Mb8x8Ref0, MbIntraNxN, MbIntra16x16};
    for (int row = 0; row < hMbs; ++row)
      for (int col = 0; col < W; ++col) {
        MbRecord& r = rec(row, col);
        r.mode = kModes[rng() % 8];
        MbMotion& m0 = *r.motion[0];
        MbMotion& m1 = *r.motion[1];
        // List 1 stays unused: these are P slices predicted from a single reference.
        m1.reset(RefListUnused);
        if (r.isIntra()) {
          m0.reset(RefListUnused);
        } else {
          // Reference indices above 0 select the only entry as well.
          for (int k = 0; k < 4; ++k) m0.refIdx[k] = static_cast<int8_t>(1 + (r.mode == Mb8x8 ? rng() % 3 : 0));
          if (r.mode == MbSkip || r.mode == Mb16x16) {
            m0.setMv(randomMv(rng));
            m0.setRefIdx(m0.refIdx[0]);
          } else if (r.mode == Mb16x8) {
            m0.setMvRect(0, 0, 4, 2, randomMv(rng));
            m0.setMvRect(0, 2, 4, 2, randomMv(rng));
          } else if (r.mode == Mb8x16) {
            m0.setMvRect(0, 0, 2, 4, randomMv(rng));
            m0.setMvRect(2, 0, 2, 4, randomMv(rng));
          } else {
            // Mb8x8 and Mb8x8Ref0 arrive here; each quadrant draws its own sub-partitioning.
            for (int k = 0; k < 4; ++k) {
              const int b = kFirstBlk[k], x4 = b & 3, y4 = b >> 2;
              // Relies on the four block modes having consecutive values from Blk8x8 on.
              r.blockModes[k] = static_cast<uint8_t>(Blk8x8 + rng() % 4);
              switch (r.blockModes[k]) {
                case Blk8x8: m0.setMvRect(x4, y4, 2, 2, randomMv(rng)); break;
                case Blk8x4:
                  m0.setMvRect(x4, y4, 2, 1, randomMv(rng));
                  m0.setMvRect(x4, y4 + 1, 2, 1, randomMv(rng));
                  break;
                case Blk4x8:
                  m0.setMvRect(x4, y4, 1, 2, randomMv(rng));
                  m0.setMvRect(x4 + 1, y4, 1, 2, randomMv(rng));
                  break;
                default:
                  // The remaining mode gives each 4x4 block its own vector.
                  for (int s = 0; s < 4; ++s) m0.setMvRect(x4 + (s & 1), y4 + (s >> 1), 1, 1, randomMv(rng));
              }
            }
          }
        }
        r.transform8x8 = rng() % 3 == 0;
        const uint32_t cbp = anyCoded ? rng() % 16 : 0;
        r.setCbp(cbp, anyCoded ? rng() % 3 : 0);
        // Coded-block bits are set only in quadrants whose cbp bit is set. With the 8x8 transform
        // the four blocks of a quadrant are marked together: quadrant 1 gives 0x33 << 2 = 0xCC,
        // blocks 2, 3, 6 and 7. Without it a coded quadrant may still have uncoded blocks.
        uint32_t bits = 0;
        for (int k = 0; k < 4; ++k)
          if ((cbp >> k) & 1) bits |= (r.transform8x8 ? 0x33u : (rng() & 0x33u)) << kFirstBlk[k];
        // Replaces the 16 luma bits and keeps the upper ones.
        r.codedBlockBits = (r.codedBlockBits & ~0xFFFFu) | bits;
        // The mask covers bits 16 to 23, one for each 4x4 chroma block, and bits 24 and 25, one
        // for each component coded as a whole. model() reads the same bits.
        r.codedFlags = anyCoded ? (static_cast<uint32_t>(rng()) & 0x3FF0000u) : 0;
      }
  }

  // Packs the visible samples without stride or margins, in the order luma, cb, cr, so two
  // pictures can be compared index by index.
  std::vector<int16_t> planes(const PictureBuffer& p) const {
    std::vector<int16_t> v;
    const int w = p.width(), h = p.height();
    for (int y = 0; y < h; ++y) v.insert(v.end(), p.luma() + y * p.lumaStride(), p.luma() + y * p.lumaStride() + w);
    for (const int16_t* c : {p.cb(), p.cr()})
      for (int y = 0; y < h / 2; ++y) v.insert(v.end(), c + y * p.chromaStride(), c + y * p.chromaStride() + w / 2);
    return v;
  }

  // comp is 0 for luma, 1 for cb and 2 for cr. With diff set, the plane is the second reference
  // minus the first; otherwise it is the current picture.
  ModelPlane modelPlane(int comp, bool diff) const {
    const PictureBuffer& a = pics[diff ? 3 : 1];
    const PictureBuffer& b = pics[2];
    ModelPlane m;
    m.w = comp ? a.width() / 2 : a.width();
    m.h = comp ? a.height() / 2 : a.height();
    m.v.resize(m.w * m.h);
    const int s = comp ? a.chromaStride() : a.lumaStride();
    const int16_t* pa = comp == 0 ? a.luma() : (comp == 1 ? a.cb() : a.cr());
    const int16_t* pb = comp == 0 ? b.luma() : (comp == 1 ? b.cb() : b.cr());
    for (int y = 0; y < m.h; ++y)
      for (int x = 0; x < m.w; ++x) m.v[y * m.w + x] = diff ? s16(pa[y * s + x] - pb[y * s + x]) : pa[y * s + x];
    return m;
  }

  // The expected output picture (luma, cb, cr visible samples). Without references the difference
  // is zero.
  std::vector<int16_t> model(bool haveRefs = true) {
    // Weights above 32 act as 32, which keeps the factor 32 - w from turning negative.
    const uint32_t wB = std::min<uint32_t>(sh->base_ref_weight_for_zero_base_block, 32);
    const uint32_t wC = std::min<uint32_t>(sh->base_ref_weight_for_zero_base_coeff, 32);
    ModelPlane d[3] = {modelPlane(0, true), modelPlane(1, true), modelPlane(2, true)};
    ModelPlane c[3] = {modelPlane(0, false), modelPlane(1, false), modelPlane(2, false)};
    std::vector<int16_t> o = outBefore;
    const int lw = 16 * W, lh = 16 * hMbs;
    // Offsets of the chroma planes in the packed vector: 4096 and 5120 for a 64x64 frame.
    const size_t cbBase = size_t(lw) * lh, crBase = cbBase + size_t(lw / 2) * (lh / 2);
    // Blocks outside the picture count as uncoded. Callers ask only for left and upper neighbours,
    // so no lower bound on the picture is checked.
    auto coded = [&](int row, int col, int b) {
      if (row < 0 || col < 0 || col >= W) return false;
      return rec(row, col).blockHasCoeffs(b);
    };
    for (int row = 0; row < hMbs; ++row)
      for (int col = 0; col < W; ++col) {
        MbRecord& r = rec(row, col);
        if (r.isIntra()) continue;
        // The three components share a stride of 16, with chroma using the top-left 8x8 corner.
        // Zero-filling matters: blocks without a reference, or a whole run without references,
        // then add nothing.
        int32_t p[3][16 * 16] = {};
        if (haveRefs) {
          // The clipping box belongs to the macroblock, not to the 4x4 block, and lets the
          // macroblock start at most 24 samples left of the picture or 8 samples past its right
          // edge. For column 1, minX is -160: 16 samples back to the edge plus 24 more.
          const int32_t minX = std::max(-32768, -96 - 64 * col), minY = std::max(-32768, -96 - 64 * row);
          const int32_t maxX = std::min(32767, 64 * (W - col) + 32), maxY = std::min(32767, 64 * (hMbs - row) + 32);
          for (int b = 0; b < 16; ++b) {
            if (r.motion[0]->refIdx[blk8Of(b)] <= 0) continue;
            const uint32_t mv = r.motion[0]->mv[b];
            const int32_t mx = std::clamp(mvX(mv), minX, maxX), my = std::clamp(mvY(mv), minY, maxY);
            for (int y = 0; y < 4; ++y)
              for (int x = 0; x < 4; ++x) {
                // Absolute position in quarter samples. The shift rounds down and the mask stays
                // in 0..3 for negative positions as well: X = -3 splits into sample -1 and
                // fraction 1.
                const int X = 4 * (16 * col + 4 * (b & 3) + x) + mx, Y = 4 * (16 * row + 4 * (b >> 2) + y) + my;
                p[0][(4 * (b >> 2) + y) * 16 + 4 * (b & 3) + x] = s16(lumaSym(d[0], X >> 2, Y >> 2, X & 3, Y & 3));
              }
            for (int comp = 1; comp < 3; ++comp)
              for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x) {
                  // Each 4x4 luma block covers 2x2 samples per chroma component. The same vector
                  // value now counts in eighths of a chroma sample, so it is added without
                  // scaling.
                  const int X = 8 * (8 * col + 2 * (b & 3) + x) + mx, Y = 8 * (8 * row + 2 * (b >> 2) + y) + my;
                  p[comp][(2 * (b >> 2) + y) * 16 + 2 * (b & 3) + x] =
                      s16(chromaSym(d[comp], X >> 3, Y >> 3, X & 7, Y & 7));
                }
          }
          const MbSig& m = sig.at(col, row);
          for (int k = 0; k < 4; ++k) {
            const int b0 = kFirstBlk[k];
            int32_t* blk8 = p[0] + 4 * (b0 >> 2) * 16 + 4 * (b0 & 3);
            if (r.transform8x8) {
              // With the 8x8 transform the quadrant's cbp bit decides the rule, and the per-block
              // bits are not consulted.
              if ((r.lumaCbp() >> k) & 1)
                model8x8(blk8, 16, wC, m.luma8[k]);
              else
                modelScale(blk8, 16, 8, wB);
              continue;
            }
            // Raster offsets of the four 4x4 blocks in a quadrant; quadrant 3 covers blocks 10,
            // 11, 14 and 15.
            for (int s : {0, 1, 4, 5}) {
              const int b = b0 + s;
              int32_t* blk = p[0] + 4 * (b >> 2) * 16 + 4 * (b & 3);
              if (r.blockHasCoeffs(b)) {
                model4x4(blk, 16, wC, m.luma4[b]);
              } else {
                // A block on the macroblock's left edge looks at the right column of the
                // macroblock to the left: block 4 looks at its block 7.
                const bool left = (b & 3) ? r.blockHasCoeffs(b - 1) : coded(row, col - 1, b + 3);
                // Likewise, block 2 in the top row looks at block 14 of the macroblock above.
                const bool above = b > 3 ? r.blockHasCoeffs(b - 4) : coded(row - 1, col, b + 12);
                // An uncoded block next to a coded one is attenuated by 4 more, capped at 32: wB =
                // 30 becomes 32 and removes the difference, while wB = 7 becomes 11.
                modelScale(blk, 16, 4, (left || above) ? std::min<uint32_t>(32, wB + 4) : wB);
              }
            }
          }
          for (int comp = 0; comp < 2; ++comp) {
            int32_t* pc = p[1 + comp];
            // The component bit takes precedence, so the per-block bits below are then ignored.
            if ((r.codedFlags >> (24 + comp)) & 1) {
              modelChroma(pc, 16, wC, m.chroma8[comp]);
              continue;
            }
            for (int b = 0; b < 4; ++b) {
              int32_t* blk = pc + 4 * (b >> 1) * 16 + 4 * (b & 1);
              if ((r.codedFlags >> (16 + 4 * comp + b)) & 1)
                model4x4(blk, 16, wC, m.chroma4[4 * comp + b]);
              else
                modelScale(blk, 16, 4, wB);
            }
          }
        }
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16; ++x) {
            const int px = 16 * col + x, py = 16 * row + y;
            // The sum is narrowed to 16 bits but not clipped to 0..255.
            o[size_t(py) * lw + px] = s16(p[0][y * 16 + x] + c[0].G(px, py));
          }
        for (int comp = 0; comp < 2; ++comp)
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
              const int px = 8 * col + x, py = 8 * row + y;
              o[(comp ? crBase : cbBase) + size_t(py) * (lw / 2) + px] =
                  s16(p[1 + comp][y * 16 + x] + c[1 + comp].G(px, py));
            }
      }
    return o;
  }

  // Without references both pointers are null, and model(false) gives the matching expectation.
  Result run(bool haveRefs = true) {
    return mc.predictAdaptiveReference(layout, out(), cur(), haveRefs ? &ref1() : nullptr,
                                       haveRefs ? &ref2() : nullptr, store, sig, *sh);
  }
};

struct WeightCase {
  uint32_t wB, wC;
};

TEST_F(AdaptiveReferenceTest, MatchesModelForWeightsAndMacroblockData) {
  // Covers both extremes of each weight. The values 28 and 30 for wB test the neighbour rule
  // exactly at its cap of 32 and beyond it.
  const WeightCase cases[] = {{0, 0}, {32, 32}, {0, 32}, {32, 0}, {7, 19}, {30, 3}, {16, 16}, {28, 30}};
  unsigned seed = 1;
  for (const WeightCase& c : cases)
    for (int32_t s : {PicFrame, PicTopField, PicBottomField}) {
      SCOPED_TRACE(testing::Message() << "wB " << c.wB << " wC " << c.wC << " structure " << s << " seed " << seed);
      setup(s, c.wB, c.wC, seed);
      randomMbs(seed + 100);
      const std::vector<int16_t> expected = model();
      ASSERT_EQ(run(), ErrOk);
      const std::vector<int16_t> got = planes(out());
      // Equal sizes must be established before the loop indexes both vectors.
      ASSERT_EQ(got.size(), expected.size());
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "sample " << i;
      ++seed;
    }
}

// Full attenuation: inter macroblocks take the current picture's samples, intra ones keep theirs.
TEST_F(AdaptiveReferenceTest, FullAttenuationGivesCurrentMacroblocks) {
  // With both weights at 32 every factor is zero, and the rounding offsets in the transform rules
  // are too small to leave a residue, for example (0 + 64) >> 7 = 0.
  setup(PicFrame, 32, 32, 5);
  randomMbs(6);
  ASSERT_EQ(run(), ErrOk);
  const std::vector<int16_t> c = planes(cur()), o = planes(out());
  const int lw = 16 * W;
  for (int row = 0; row < hMbs; ++row)
    for (int col = 0; col < W; ++col)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          // The packed vectors start with luma, so this index compares luma samples only.
          const size_t i = size_t(16 * row + y) * lw + 16 * col + x;
          EXPECT_EQ(o[i], rec(row, col).isIntra() ? outBefore[i] : c[i]);
        }
}

// No attenuation and no coded block: current plus the whole motion-compensated difference.
TEST_F(AdaptiveReferenceTest, ZeroWeightWithoutCodedBlocksAddsFullDifference) {
  // wC has no effect here because no block is coded. For the same reason no neighbour raises wB
  // above 0.
  setup(PicFrame, 0, 17, 7);
  randomMbs(8, false);
  for (int row = 0; row < hMbs; ++row)
    for (int col = 0; col < W; ++col) {
      MbRecord& r = rec(row, col);
      // Turns the random macroblocks, intra ones included, into 16x16 inter ones.
      r.mode = Mb16x16;
      r.motion[0]->setRefIdx(1);
      // The horizontal fraction is always 1 and the vertical one alternates between 1 and 3 by
      // row, which selects the diagonal cases 5 and 13 of lumaSym. The vectors are small enough
      // that clipping never changes them.
      r.motion[0]->setMv(mvPack(4 * col - 3, 2 * row + 1));
    }
  ASSERT_EQ(run(), ErrOk);
  const ModelPlane d = modelPlane(0, true), c = modelPlane(0, false);
  const std::vector<int16_t> o = planes(out());
  const int lw = 16 * W;
  for (int row = 0; row < hMbs; ++row)
    for (int col = 0; col < W; ++col)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          const int X = 4 * (16 * col + x) + 4 * col - 3, Y = 4 * (16 * row + y) + 2 * row + 1;
          const int px = 16 * col + x, py = 16 * row + y;
          ASSERT_EQ(o[size_t(py) * lw + px], s16(c.G(px, py) + lumaSym(d, X >> 2, Y >> 2, X & 3, Y & 3)));
        }
}

// A coded 4x4 block with five significant coefficients adds nothing, whatever the weight.
TEST_F(AdaptiveReferenceTest, CodedBlockWithManySignificantCoefficientsContributesNothing) {
  // Weight 0 would otherwise keep the difference, so this shows that the coefficient count alone
  // removes it.
  for (uint32_t wC : {0u, 12u}) {
    setup(PicFrame, 0, wC, 9);
    randomMbs(10, false);
    MbRecord& r = rec(1, 2);
    r.mode = Mb16x16;
    r.transform8x8 = false;
    r.motion[0]->setRefIdx(1);
    r.motion[0]->setMv(mvPack(5, -7));
    // Marks block 6 alone as coded: third column, second row of the macroblock.
    r.codedBlockBits = (r.codedBlockBits & ~0xFFFFu) | (1u << 6);
    uint8_t* m = sig.maps[1 * W + 2].luma4[6];
    std::fill(m, m + 16, 0);
    // Five marked positions are one more than the limit of four in model4x4.
    for (int i : {0, 3, 5, 9, 15}) m[i] = 1;
    ASSERT_EQ(run(), ErrOk);
    const ModelPlane c = modelPlane(0, false);
    const PictureBuffer& o = out();
    bool differs = false;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const int px = 32 + x, py = 16 + y;
        const int16_t v = o.luma()[py * o.lumaStride() + px];
        // Block 6 covers x 8..11 and y 4..7 within the macroblock.
        if ((x >> 2) == 2 && (y >> 2) == 1)
          EXPECT_EQ(v, c.G(px, py));
        else
          differs |= v != c.G(px, py);
      }
    EXPECT_TRUE(differs);  // the rest of the macroblock does get the difference
  }
}

// Zero attenuation in the transform domain keeps the difference up to the transforms' rounding:
// the normalisation tables undo the gain of one forward and one inverse pass.
TEST_F(AdaptiveReferenceTest, UnattenuatedTransformRulesKeepTheDifference) {
  setup(PicFrame, 0, 0, 11);
  randomMbs(12, false);
  // The three macroblocks split the rules: 0 uses 4x4 luma, 1 uses the 8x8 luma transform, and 2
  // has chroma coded with the 2x2 DC step.
  for (int k = 0; k < 3; ++k) {
    MbRecord& r = rec(0, k);
    r.mode = Mb16x16;
    r.motion[0]->setRefIdx(1);
    // A zero vector makes interpolation return the difference itself, so the transforms are the
    // only source of error.
    r.motion[0]->setMv(0);
    r.transform8x8 = k == 1;
    r.setCbp(15, 2);
    r.codedBlockBits = (r.codedBlockBits & ~0xFFFFu) | 0xFFFF;
    r.codedFlags = k == 2 ? 0x3000000u : 0xFF0000u;  // chroma 8x8 with DC, or per 4x4 block
    MbSig& m = sig.maps[k];
    // Empty maps drop no coefficient. In the 4x4 rule a count of 0 is treated as 1, which with
    // weight 0 gives the full factor of 32.
    for (auto& b : m.luma4) std::fill(b, b + 16, 0);
    for (auto& b : m.luma8) std::fill(b, b + 64, 0);
    for (auto& b : m.chroma4) std::fill(b, b + 16, 0);
    for (auto& b : m.chroma8) std::fill(b, b + 64, 0);
  }
  ASSERT_EQ(run(), ErrOk);
  for (int comp = 0; comp < 3; ++comp) {
    const ModelPlane d = modelPlane(comp, true), c = modelPlane(comp, false);
    const PictureBuffer& o = out();
    const int n = comp ? 8 : 16, s = comp ? o.chromaStride() : o.lumaStride();
    const int16_t* po = comp == 0 ? o.luma() : (comp == 1 ? o.cb() : o.cr());
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          // The macroblocks lie in row 0, so y is already the picture row.
          const int px = n * k + x;
          // Integer rounding in the normalisation and inverse steps prevents exact equality, hence
          // the tolerance of 2.
          EXPECT_NEAR(po[y * s + px] - c.G(px, y), d.G(px, y), 2) << "comp " << comp << " mb " << k;
        }
  }
}

// Without a second reference the difference is zero: inter macroblocks become the current ones.
TEST_F(AdaptiveReferenceTest, MissingReferenceLeavesCurrentPicture) {
  setup(PicFrame, 3, 5, 13);
  randomMbs(14);
  const std::vector<int16_t> expected = model(false);
  // The first reference is supplied, so this covers one missing reference rather than two.
  ASSERT_EQ(mc.predictAdaptiveReference(layout, out(), cur(), &ref1(), nullptr, store, sig, *sh), ErrOk);
  EXPECT_EQ(planes(out()), expected);
  // With no difference to attenuate, the significance maps are not requested.
  EXPECT_EQ(sig.calls, 0);
}

// Clipping of interpolator and transform, picture size and the vector predictor's slice are the
// caller's again after every return, failures included.
TEST_F(AdaptiveReferenceTest, StateRestoredOnSuccessAndOnErrors) {
  // The caller's slice state uses a list that lives in this test, so its address shows below
  // whether the predictor got the same slice back.
  MvRefList callerList;
  callerList.count = 1;
  MvSliceSetup callerSlice;
  callerSlice.lists[0] = &callerList;
  callerSlice.bSlice = true;
  ASSERT_EQ(mvp.setSlice(callerSlice), ErrOk);
  struct Case {
    const char* name;
    int failAt;
    bool wrongSize;
    Result expected;
  };
  const Case cases[] = {{"success", -1, false, ErrOk},
                        {"first significance map fails", 0, false, ErrInvalidValue},
                        {"a later significance map fails", 7, false, ErrInvalidValue},
                        {"picture of another size", -1, true, ErrFailed}};
  for (const Case& c : cases)
    for (bool clip : {true, false}) {
      SCOPED_TRACE(c.name);
      setup(PicFrame, 10, 20, 15);
      randomMbs(16);
      sig.failAt = c.failAt;
      sig.calls = 0;
      // The two flags are set to opposite values, so restoring one from the other would be
      // noticed.
      interp->setClipOutput(clip);
      tr->setClipOutput(!clip);
      // One macroblock larger than the pictures in both directions, so a size left over from the
      // call can be told apart from the caller's.
      ASSERT_EQ(mc.setPictureSize(W + 1, FrameH + 1), ErrOk);
      mc.setClipBox(0, 0, MbContext{});
      // A store of another height than the header's pictures.
      if (c.wrongSize) {
        ASSERT_EQ(store.init(W, FrameH - 1), ErrOk);
      }
      // The checks after this line are the same for success and failure.
      EXPECT_EQ(run(), c.expected);
      EXPECT_EQ(interp->clipOutput(), clip);
      EXPECT_EQ(tr->clipOutput(), !clip);
      EXPECT_EQ(mvp.slice().lists[0], &callerList);
      EXPECT_TRUE(mvp.slice().bSlice);
      // The caller's picture size is back: the clipping box of the last column uses width W + 1.
      mc.setClipBox(0, W, MbContext{});
      // Width 5 and column 4 give 64 * (5 - 4) + 32 = 96; the picture's own width of 4 would give
      // 32.
      EXPECT_EQ(mc.maxX(), 64 * 1 + 32);
      if (c.wrongSize) {
        // The next pass needs a store with the full number of rows again.
        ASSERT_EQ(store.init(W, FrameH), ErrOk);
      }
      sig.failAt = -1;
    }
}

// Pictures that do not fit the layout and the slice, or a layout without room for the clipped
// vectors, are refused before anything is written.
TEST_F(AdaptiveReferenceTest, RefusesMismatchedPictures) {
  setup(PicFrame, 4, 4, 17);
  randomMbs(18);
  // Views the current picture's memory as a single field, while the header describes a frame.
  PictureBuffer field(&layout, PicTopField);
  int16_t* m = mem[1].get();
  ASSERT_EQ(field.attach(m), ErrOk);
  EXPECT_EQ(mc.predictAdaptiveReference(layout, out(), field, &ref1(), &ref2(), store, sig, *sh), ErrFailed);
  // Has a layout but no samples attached.
  PictureBuffer unbound(&layout, PicFrame);
  EXPECT_EQ(mc.predictAdaptiveReference(layout, unbound, cur(), &ref1(), &ref2(), store, sig, *sh), ErrFailed);
  PictureLayout narrow;
  ASSERT_EQ(narrow.init(16 * FrameH, 16 * W, 64, 16, 0), ErrOk);
  PictureBuffer n[2];
  std::unique_ptr<int16_t[]> nm[2];
  for (int k = 0; k < 2; ++k) {
    n[k].setLayout(&narrow, PicFrame);
    nm[k].reset(new int16_t[narrow.allocationSize()]());
    int16_t* p = nm[k].get();
    ASSERT_EQ(n[k].attach(p), ErrOk);
  }
  // The narrow pictures double as references, so they match each other and their layout; what
  // remains to refuse is the layout itself.
  EXPECT_EQ(mc.predictAdaptiveReference(narrow, n[0], n[1], &n[0], &n[1], store, sig, *sh), ErrFailed);
  // Together with the call count below, this shows that the refusals came before any output sample
  // or significance request.
  EXPECT_EQ(planes(out()), outBefore);
  EXPECT_EQ(sig.calls, 0);
}

}  // namespace
