#include <gtest/gtest.h>

#include "picture/MbRecordStore.h"

using namespace h264;

namespace {

class MbStoreTest : public ::testing::Test {
 protected:
  static constexpr int W = 5, H = 4;  // macroblocks
  MbRecordStore store;
  MbSliceSetup setup;

  void SetUp() override { ASSERT_EQ(store.init(W, H), ErrOk); }

  // Starts a picture and a slice of the given structure in parsing mode.
  void startSlice(int structure, int qp = 30, bool constrained = false, bool newPicture = true) {
    if (newPicture) {
      ASSERT_EQ(store.startPicture(structure), ErrOk);
    }
    setup.picStructure = structure;
    setup.sliceQp = qp;
    setup.constrainedIntraPred = constrained;
    ASSERT_EQ(store.initSlice(setup, MbAccessParse), ErrOk);
  }
  MbContext* ctxAt(int row, int col) {
    MbContext* c = nullptr;
    EXPECT_EQ(store.getMbContext(row, col, c), ErrOk);
    return c;
  }
};

}  // namespace

TEST_F(MbStoreTest, UnavailableRecordIsSharedAndNeutral) {
  const MbRecord* u = store.unavailable();
  EXPECT_EQ(u, store.recordAtIndex(W * H));
  EXPECT_EQ(u->sliceNum, -1);
  EXPECT_EQ(u->qp, 0);
  EXPECT_TRUE(u->skipFlag);
  for (int l = 0; l < 2; ++l)
    for (int b = 0; b < 16; ++b) {
      EXPECT_EQ(u->refIdx(l, b), 0);
      EXPECT_EQ(u->mv(l, b), 0u);
    }
}

TEST_F(MbStoreTest, InitRejectsEmptyOrHugePictures) {
  MbRecordStore s;
  EXPECT_EQ(s.init(0, 5), ErrFailed);
  EXPECT_EQ(s.init(5, 0), ErrFailed);
  EXPECT_EQ(s.init(1u << 16, 1u << 16), ErrFailed);
  MbContext* c = nullptr;
  EXPECT_EQ(s.getMbContext(0, 0, c), ErrFailed);
}

// Every position of a single-slice frame: neighbours are the records at the offsets,
// or the unavailable record outside the picture.
TEST_F(MbStoreTest, FrameNeighboursAtEveryPosition) {
  startSlice(PicFrame);
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) {
      MbContext* ctx = ctxAt(r, c);
      ASSERT_NE(ctx, nullptr);
      auto expect = [&](int dr, int dc) -> const MbRecord* {
        const int rr = r + dr, cc = c + dc;
        if (rr < 0 || cc < 0 || cc >= W) return store.unavailable();
        return store.recordAtIndex(rr * W + cc);
      };
      EXPECT_EQ(ctx->cur, store.recordAtIndex(r * W + c));
      EXPECT_EQ(ctx->left, expect(0, -1)) << r << "," << c;
      EXPECT_EQ(ctx->above, expect(-1, 0)) << r << "," << c;
      EXPECT_EQ(ctx->aboveLeft, expect(-1, -1)) << r << "," << c;
      EXPECT_EQ(ctx->aboveRight, expect(-1, 1)) << r << "," << c;
      EXPECT_EQ(ctx->mbAddr, r * W + c);
      EXPECT_EQ(ctx->cur->qp, 30);
      EXPECT_EQ(ctx->cur->sliceNum, 1);
    }
  EXPECT_EQ(store.decodedCounter(), uint32_t(W * H));
}

TEST(MbStoreField, BottomFieldRecordsInterleaveWithTopField) {
  MbRecordStore store;
  ASSERT_EQ(store.init(11, 6), ErrOk);
  ASSERT_EQ(store.startPicture(PicBottomField), ErrOk);
  MbSliceSetup setup;
  setup.picStructure = PicBottomField;
  ASSERT_EQ(store.initSlice(setup, MbAccessParse), ErrOk);
  EXPECT_EQ(store.height(), 3u);
  MbContext* ctx = nullptr;
  ASSERT_EQ(store.getMbContext(0, 0, ctx), ErrOk);
  ASSERT_EQ(store.getMbContext(1, 0, ctx), ErrOk);
  EXPECT_EQ(ctx->cur, store.recordAtIndex(33));
  EXPECT_EQ(ctx->above, store.recordAtIndex(11));  // bottom field row 0, not top field row 1
  EXPECT_EQ(ctx->picStructure, PicBottomField);
  EXPECT_TRUE(ctx->cur->fieldMb);
  EXPECT_EQ(store.getMbContext(3, 0, ctx), ErrFailed);  // past the field's last row
}

TEST(MbStoreField, SecondFieldKeepsFirstFieldRecords) {
  MbRecordStore store;
  ASSERT_EQ(store.init(3, 4), ErrOk);
  MbSliceSetup setup;
  setup.picStructure = PicTopField;
  ASSERT_EQ(store.startPicture(PicTopField), ErrOk);
  ASSERT_EQ(store.initSlice(setup, MbAccessParse), ErrOk);
  MbContext* ctx = nullptr;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) {
      ASSERT_EQ(store.getMbContext(r, c, ctx), ErrOk);
      ctx->cur->mode = MbIntraNxN;
    }
  setup.picStructure = PicBottomField;
  ASSERT_EQ(store.startPicture(PicBottomField), ErrOk);
  ASSERT_EQ(store.initSlice(setup, MbAccessParse), ErrOk);
  ASSERT_EQ(store.getMbContext(1, 1, ctx), ErrOk);
  EXPECT_EQ(ctx->cur, store.recordAtIndex(3 * 3 + 1));
  EXPECT_EQ(ctx->cur->mode, MbSkip);
  // The above neighbour (bottom field row 0) is not decoded in this field yet.
  EXPECT_EQ(ctx->above, store.unavailable());
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(store.recordAtIndex(2 * r * 3 + c)->mode, MbIntraNxN);
}

TEST_F(MbStoreTest, NeighbourInOtherSliceIsUnavailable) {
  startSlice(PicFrame);
  for (int a = 0; a < 7; ++a) ctxAt(a / W, a % W);          // slice 1: addresses 0..6
  ASSERT_EQ(store.initSlice(setup, MbAccessParse), ErrOk);  // slice 2 from address 7 = (1, 2)
  MbContext* ctx = ctxAt(1, 2);
  EXPECT_EQ(ctx->cur->sliceNum, 2);
  EXPECT_EQ(ctx->left, store.unavailable());
  EXPECT_EQ(ctx->above, store.unavailable());
  EXPECT_EQ(ctx->aboveLeft, store.unavailable());
  EXPECT_EQ(ctx->aboveRight, store.unavailable());
  const MbNeighbour a = ctx->leftOf(0);
  EXPECT_EQ(a.rec->sliceNum, -1);
  EXPECT_EQ(a.rec->refIdx(0, a.blk), 0);
  for (int c = 3; c < W; ++c) ctxAt(1, c);
  ctxAt(2, 0);
  ctxAt(2, 1);
  ctx = ctxAt(2, 2);
  EXPECT_EQ(ctx->left, store.recordAtIndex(11));
  EXPECT_EQ(ctx->above, store.recordAtIndex(7));
  EXPECT_EQ(ctx->aboveLeft, store.unavailable());  // address 6 is slice 1
  EXPECT_EQ(ctx->aboveRight, store.recordAtIndex(8));
  // Mode 4 ignores slice boundaries.
  ASSERT_EQ(store.initSlice(setup, MbAccessNoSlices), ErrOk);
  ctx = ctxAt(2, 2);
  EXPECT_EQ(ctx->aboveLeft, store.recordAtIndex(6));
  EXPECT_EQ(store.sliceCounter(), 2u);
}

TEST_F(MbStoreTest, ClaimClearsOnceAndKeepsParsedData) {
  startSlice(PicFrame, 20);
  MbContext* ctx = ctxAt(0, 0);
  ctx->cur->mode = Mb16x8;
  ctx->cur->coeffs->luma[5] = 7;
  ctx->cur->coeffs->lumaCount[0] = 1;  // a reader marks every block it writes
  ctx = ctxAt(0, 0);  // same picture: already claimed, left alone
  EXPECT_EQ(ctx->cur->mode, Mb16x8);
  EXPECT_EQ(ctx->cur->coeffs->luma[5], 7);
  ASSERT_EQ(store.startPicture(PicFrame), ErrOk);
  setup.sliceQp = 22;
  ASSERT_EQ(store.initSlice(setup, MbAccessParseQp), ErrOk);
  MbContext* c2 = nullptr;
  ASSERT_EQ(store.getMbContext(0, 0, c2, 40), ErrOk);
  EXPECT_EQ(c2->cur->mode, MbSkip);
  EXPECT_EQ(c2->cur->coeffs->luma[5], 0);
  EXPECT_EQ(c2->cur->qp, 40);
  EXPECT_EQ(c2->cur->refIdx(0, 0), RefListUnused);
  EXPECT_EQ(c2->cur->blockModes[3], Blk8x8);
  EXPECT_EQ(c2->cur->intraModes[15], IntraPredDc);
  ASSERT_EQ(store.getMbContext(0, 1, c2), ErrOk);
  EXPECT_EQ(c2->cur->qp, 22);
  EXPECT_EQ(store.decodedFlags()[1], 1);
  EXPECT_EQ(store.decodedFlags()[2], 0);
}

// Availability mask for intra prediction: picture corner, constrained intra, slice edge.
TEST_F(MbStoreTest, AvailabilityMask) {
  startSlice(PicFrame, 26, true);
  EXPECT_EQ(ctxAt(0, 0)->availMask, 0xDFu);  // all but the above of block 8 (inside)
  for (int c = 1; c < W; ++c) ctxAt(0, c)->cur->mode = c == 2 ? MbIntraNxN : Mb16x16;
  MbContext* ctx = ctxAt(1, 0);
  ctx->cur->mode = MbIntra16x16;
  EXPECT_EQ(ctx->availMask, uint32_t(AvailLeft | AvailAboveLeft | AvailLowerLeft | AvailLowerAboveLeft |
                                     AvailLowerAboveRight | AvailAbove | AvailAboveRight));  // above inter
  ctx = ctxAt(1, 1);  // left intra, above (0,1) inter, above-left (0,0) skip, above-right (0,2) intra
  EXPECT_EQ(ctx->availMask, uint32_t(AvailAbove | AvailAboveLeft | AvailLowerAboveRight));
  // Without constrained intra only geometry and slices count.
  setup.constrainedIntraPred = false;
  ASSERT_EQ(store.initSlice(setup, MbAccessParse), ErrOk);
  ctx = ctxAt(1, 2);  // new slice: every neighbour belongs to slice 1
  EXPECT_EQ(ctx->availMask, 0xDFu);
  ctx = ctxAt(1, 3);
  EXPECT_EQ(ctx->availMask, uint32_t(AvailAbove | AvailAboveLeft | AvailAboveRight | AvailLowerAboveRight));
}

TEST_F(MbStoreTest, IntraNeighbourMask) {
  startSlice(PicFrame);
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) ctxAt(r, c)->cur->mode = Mb16x16;
  store.record(1, 2)->mode = MbIntraPcm;  // right of (1, 1)
  store.record(2, 0)->mode = MbIntraNxN;  // below-left of (1, 1)
  store.record(0, 0)->mode = MbIntraBase; // above-left of (1, 1)
  EXPECT_EQ(store.intraNeighbourMask(1, 1), (1u << 2) | (1u << 5) | (1u << 7));
  EXPECT_EQ(store.intraNeighbourMask(1, 2), 0u);   // intra itself
  EXPECT_EQ(store.intraNeighbourMask(3, 4), 0u);   // corner, no intra around
  EXPECT_EQ(store.intraNeighbourMask(0, 1), (1u << 3) | (1u << 6));  // below-right (1, 2), left (0, 0)
}

// The 4x4 neighbours of every block against a geometric reference: the neighbour sample
// position decides the macroblock, and inside the current macroblock a block counts
// only if it precedes in decoding order (8x8 quadrants, each in raster order).
TEST_F(MbStoreTest, BlockNeighboursMatchGeometry) {
  startSlice(PicFrame);
  for (int c = 0; c < W; ++c) ctxAt(0, c);
  MbContext* ctx = ctxAt(1, 1);
  auto decodeOrder = [](int b) {
    const int x = b & 3, y = b >> 2;
    return ((y >> 1) * 2 + (x >> 1)) * 4 + (y & 1) * 2 + (x & 1);
  };
  auto reference = [&](int b, int dx, int dy) -> MbNeighbour {
    const int x = (b & 3) + dx, y = (b >> 2) + dy;
    const int mx = x < 0 ? -1 : (x > 3 ? 1 : 0), my = y < 0 ? -1 : 0;
    const int nb = ((y + 4) & 3) * 4 + ((x + 4) & 3);
    if (my == 0 && mx == 1) return {ctx->unavailable, 0};
    if (my == 0 && mx == 0) {
      if (decodeOrder(nb) > decodeOrder(b)) return {ctx->unavailable, 0};
      return {ctx->cur, nb};
    }
    const MbRecord* r = my == 0 ? ctx->left : (mx < 0 ? ctx->aboveLeft : (mx > 0 ? ctx->aboveRight : ctx->above));
    return {r, nb};
  };
  for (int b = 0; b < 16; ++b) {
    struct {
      MbNeighbour got;
      int dx, dy;
      const char* name;
    } cases[] = {{ctx->leftOf(b), -1, 0, "left"},
                 {ctx->aboveOf(b), 0, -1, "above"},
                 {ctx->aboveLeftOf(b), -1, -1, "aboveLeft"},
                 {ctx->aboveRightOf(b), 1, -1, "aboveRight"}};
    for (const auto& c : cases) {
      const MbNeighbour want = reference(b, c.dx, c.dy);
      EXPECT_EQ(c.got.rec, want.rec) << c.name << " of " << b;
      if (want.rec != ctx->unavailable) {
        EXPECT_EQ(c.got.blk, want.blk) << c.name << " of " << b;
      }
    }
  }
  EXPECT_EQ(ctx->aboveRightOf(3).rec, ctx->aboveRight);
  EXPECT_EQ(ctx->aboveRightOf(3).blk, 12);
  EXPECT_EQ(ctx->aboveRightOf(5).rec, ctx->unavailable);
  EXPECT_EQ(ctx->aboveRightOf(13).rec, ctx->unavailable);
}

// Direct prediction's co-located records for frame and field combinations.
TEST(MbStoreColocated, FrameAndFieldMapping) {
  const int W = 4, H = 6;
  MbRecordStore colFrame, colFields, cur;
  MbSliceSetup s;
  ASSERT_EQ(colFrame.init(W, H), ErrOk);
  ASSERT_EQ(colFrame.startPicture(PicFrame), ErrOk);
  ASSERT_EQ(colFrame.initSlice(s, MbAccessParse), ErrOk);
  ASSERT_EQ(colFields.init(W, H), ErrOk);
  s.picStructure = PicBottomField;
  ASSERT_EQ(colFields.startPicture(PicBottomField), ErrOk);
  ASSERT_EQ(colFields.initSlice(s, MbAccessParse), ErrOk);
  ASSERT_EQ(cur.init(W, H), ErrOk);
  MbContext* ctx = nullptr;

  // Field over a frame: frame rows 2r and 2r + 1.
  s.picStructure = PicTopField;
  ASSERT_EQ(cur.startPicture(PicTopField), ErrOk);
  ASSERT_EQ(cur.initSlice(s, MbAccessParse, &colFrame, 0), ErrOk);
  ASSERT_EQ(cur.getMbContext(1, 2, ctx), ErrOk);
  EXPECT_EQ(ctx->colocated[0], colFrame.recordAtIndex(2 * W + 2));
  EXPECT_EQ(ctx->colocated[1], colFrame.recordAtIndex(3 * W + 2));
  // Field over a field: the chosen parity's row r.
  ASSERT_EQ(cur.initSlice(s, MbAccessParse, &colFields, 1), ErrOk);
  ASSERT_EQ(cur.getMbContext(2, 3, ctx), ErrOk);
  EXPECT_EQ(ctx->colocated[0], colFields.recordAtIndex(5 * W + 3));
  EXPECT_EQ(ctx->colocated[1], ctx->colocated[0]);
  // Frame over a field pair: field row r / 2 of the nearer field.
  s.picStructure = PicFrame;
  ASSERT_EQ(cur.startPicture(PicFrame), ErrOk);
  ASSERT_EQ(cur.initSlice(s, MbAccessParse, &colFields, 0), ErrOk);
  ASSERT_EQ(cur.getMbContext(3, 1, ctx), ErrOk);
  EXPECT_EQ(ctx->colocated[0], colFields.recordAtIndex(2 * W + 1));
  // Frame over a frame: same address; no store: unavailable.
  ASSERT_EQ(cur.initSlice(s, MbAccessParse, &colFrame, 0), ErrOk);
  ASSERT_EQ(cur.getMbContext(3, 1, ctx), ErrOk);
  EXPECT_EQ(ctx->colocated[0], colFrame.recordAtIndex(3 * W + 1));
  ASSERT_EQ(cur.initSlice(s, MbAccessParse), ErrOk);
  ASSERT_EQ(cur.getMbContext(3, 2, ctx), ErrOk);
  EXPECT_EQ(ctx->colocated[0], cur.unavailable());
}

namespace {

// Claims (row, col) of a store in a new frame picture and writes a coefficient into luma block
// blk and chroma block 5, marking them as the readers do.
MbRecord* claimAndWrite(MbRecordStore& s, int row, int col, int blk, int16_t value) {
  MbSliceSetup setup;
  EXPECT_EQ(s.startPicture(PicFrame), ErrOk);
  EXPECT_EQ(s.initSlice(setup, MbAccessParse), ErrOk);
  MbContext* c = nullptr;
  EXPECT_EQ(s.getMbContext(row, col, c), ErrOk);
  MbRecord& r = *c->cur;
  r.coeffs->luma[16 * blk + 3] = value;
  r.coeffs->lumaCount[blk] = 1;
  r.coeffs->chroma[16 * 5 + 1] = value;
  r.coeffs->chromaCount[5] = 1;
  return &r;
}

bool allZero(const MbCoeffs& c) {
  for (int16_t v : c.luma) if (v) return false;
  for (int16_t v : c.chroma) if (v) return false;
  for (uint8_t v : c.lumaCount) if (v) return false;
  for (uint8_t v : c.chromaCount) if (v) return false;
  return true;
}

}  // namespace

TEST(MbScratchSharing, StoresOfOneSizeShareCoefficientsAndHandThemOverClean) {
  auto scratch = std::make_shared<MbScratch>();
  MbRecordStore a, b;
  ASSERT_EQ(a.init(4, 3, scratch), ErrOk);
  ASSERT_EQ(b.init(4, 3, scratch), ErrOk);
  EXPECT_EQ(a.scratch(), b.scratch());
  EXPECT_EQ(a.record(1, 2)->coeffs, b.record(1, 2)->coeffs);
  EXPECT_NE(a.unavailable()->coeffs, b.unavailable()->coeffs);  // never shared, never written

  MbRecord* ra = claimAndWrite(a, 1, 2, 7, 9);
  EXPECT_EQ(scratch->owner, &a);
  // b starts a picture: what a wrote is gone, though b's own record says nothing about it.
  ASSERT_EQ(b.startPicture(PicFrame), ErrOk);
  EXPECT_EQ(scratch->owner, &b);
  EXPECT_TRUE(allZero(*b.record(1, 2)->coeffs));
  EXPECT_FALSE(b.record(1, 2)->blockHasCoeffs(7));
  EXPECT_EQ(ra->coeffs->lumaCount[7], 0);

  // b writes elsewhere, a takes the scratch back and claims its old record: all zero again.
  claimAndWrite(b, 2, 3, 0, -4);
  MbRecord* again = claimAndWrite(a, 1, 2, 12, 5);
  EXPECT_EQ(again, ra);
  EXPECT_TRUE(allZero(*a.record(2, 3)->coeffs));
  EXPECT_EQ(again->coeffs->luma[16 * 12 + 3], 5);
  EXPECT_EQ(again->coeffs->luma[16 * 7 + 3], 0);

  // A store going away leaves the scratch clean for the next one.
  {
    MbRecordStore c;
    ASSERT_EQ(c.init(4, 3, scratch), ErrOk);
    claimAndWrite(c, 0, 0, 15, 3);
  }
  EXPECT_EQ(scratch->owner, nullptr);
  for (const MbCoeffs& co : scratch->coeffs) EXPECT_TRUE(allZero(co));
}

TEST(MbScratchSharing, ScratchOfAnotherSizeIsRefused) {
  auto scratch = std::make_shared<MbScratch>();
  MbRecordStore a, b;
  ASSERT_EQ(a.init(4, 3, scratch), ErrOk);
  EXPECT_EQ(b.init(3, 3, scratch), ErrFailed);
  EXPECT_FALSE(b.isInitialised());
}
