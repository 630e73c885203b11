#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "picture/OutputFrame.h"
#include "decoder/layers/LayerPictureStore.h"
#include "picture/PictureLayout.h"
#include "syntax/SliceHdr.h"

namespace h264 {
namespace {

using Strings = std::vector<std::string>;
using Pocs = std::vector<int32_t>;

// One scalable picture (one slice) as the layer decoder hands it to the store.
struct Pic {
  uint32_t fn = 0;
  int32_t poc = 0;
  uint32_t ref = 2;  // nal_ref_idc; 3 makes a key picture
  uint32_t type = kSliceP;
  bool idr = false;
  uint32_t l0 = 1;  // num_ref_idx_l0_active
  uint32_t l1 = 1;
};

Pic idr(int32_t poc = 0, uint32_t ref = 2) { return {0, poc, ref, kSliceI, true, 1, 1}; }
Pic pP(uint32_t fn, int32_t poc, uint32_t ref = 2, uint32_t l0 = 1) { return {fn, poc, ref, kSliceP, false, l0, 1}; }
Pic pB(uint32_t fn, int32_t poc, uint32_t ref = 0, uint32_t l0 = 1, uint32_t l1 = 1) {
  return {fn, poc, ref, kSliceB, false, l0, l1};
}

// Sample values painted into a picture of that POC (undeblocked; the key copy gets + 100).
int16_t lumaValue(int32_t poc) { return static_cast<int16_t>((poc * 7 + 20) % 150); }

void paint(PictureBuffer& pic, int16_t v) {
  for (int32_t y = 0; y < pic.height(); ++y)
    for (int32_t x = 0; x < pic.width(); ++x) pic.luma()[y * pic.lumaStride() + x] = v;
  for (int32_t y = 0; y < pic.height() / 2; ++y)
    for (int32_t x = 0; x < pic.width() / 2; ++x) {
      pic.cb()[y * pic.chromaStride() + x] = static_cast<int16_t>(v + 1);
      pic.cr()[y * pic.chromaStride() + x] = static_cast<int16_t>(v + 2);
    }
}

class LayerStoreTest : public ::testing::Test {
 protected:
  void configure(uint32_t numRefFrames, uint32_t level = 0, uint32_t w = 1, uint32_t h = 1, bool gaps = false) {
    sps = std::make_shared<SeqParamSet>();
    sps->profile_idc = 83;
    sps->level_idc = level;
    sps->log2_max_frame_num = 4;  // MaxFrameNum 16
    sps->num_ref_frames = numRefFrames;
    sps->gaps_in_frame_num_value_allowed_flag = gaps;
    sps->pic_width_in_mbs = w;
    sps->frame_height_in_mbs = h;
    pps = std::make_shared<PicParamSet>();
    mbW = w;
    mbH = h;
    ASSERT_EQ(layout.init(16 * static_cast<int32_t>(h), 16 * static_cast<int32_t>(w), 64, 32, 0), ErrOk);
    ASSERT_EQ(store.init(&layout, 1), ErrOk);
    ASSERT_EQ(store.initSequence(*sps), ErrOk);
    keyPic = std::make_unique<PictureBuffer>(&layout, PicFrame);
    int16_t* mem = nullptr;
    ASSERT_EQ(keyPic->bind(mem), ErrOk);
  }
  void restart(uint32_t numRefFrames, bool finishOutput) {
    store.destroy();
    frames.clear();
    layout = PictureLayout();
    allOutputs.clear();
    configure(numRefFrames);
    finishing = finishOutput;
    store.setFinishing(finishOutput);
  }
  void TearDown() override {
    if (store.isInitialised()) store.destroy();
  }
  OutputFrame* newFrame() {
    frames.push_back(std::make_unique<OutputFrame>());
    OutputFrame* f = frames.back().get();
    f->m_uiSize = static_cast<uint32_t>(FrameGeometry::frameSize(mbW, mbH));
    f->m_pucSamples = allocateSampleMemory(f->m_uiSize);
    return f;
  }
  std::unique_ptr<SliceHdr> header(const Pic& p) {
    auto sh = std::make_unique<SliceHdr>(sps, pps);
    sh->nal_unit_type = p.idr ? 21 : 20;
    sh->nal_ref_idc = p.ref;
    sh->key_picture = p.ref == 3;
    sh->dependency_id = 1;
    sh->slice_type = p.type;
    sh->frame_num = p.fn;
    sh->top_poc = sh->bottom_poc = p.poc;
    sh->num_ref_idx_l0_active = p.l0;
    sh->num_ref_idx_l1_active = p.l1;
    return sh;
  }
  static std::string name(const LayerPictureEntry* e) {
    if (!e) return "null";
    if (!e->decoded) return "g" + std::to_string(e->frameNum);
    return std::to_string(e->poc) + (e->copy ? "c" : "");
  }
  // Used entries oldest first, "-" marking those no longer used for reference.
  std::string usedState() const {
    std::string s;
    for (const LayerPictureEntry* e : store.usedEntries()) {
      if (!s.empty()) s += ' ';
      s += name(e) + (e->reference ? "" : "-");
    }
    return s;
  }
  void collect(FrameList& out, FrameList& spare) {
    // Every output frame is also handed back as spare, in the same order.
    ASSERT_EQ(out.size(), spare.size());
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i], spare[i]);
      const OutputFrame* f = out[i];
      const int16_t v = lumaValue(f->m_iPoc);
      EXPECT_EQ(f->m_pucSamples[FrameGeometry::lumaOrigin(mbW)], v) << "POC " << f->m_iPoc;
      EXPECT_EQ(f->m_pucSamples[FrameGeometry::cbOrigin(mbW, mbH)], v + 1);
      EXPECT_EQ(f->m_pucSamples[FrameGeometry::crOrigin(mbW, mbH)], v + 2);
      outputs.push_back(f->m_iPoc);
      allOutputs.push_back(f->m_iPoc);
    }
  }
  // Runs one picture through the store; lists are recorded as built. Returns the first failure.
  Result decode(const Pic& p, const std::function<void(SliceHdr&)>& edit = {}) {
    std::unique_ptr<SliceHdr> sh = header(p);
    if (edit) edit(*sh);
    const bool key = sh->key_picture;
    OutputFrame* f = newFrame();
    LayerPictureEntry* e = nullptr;
    FrameList out, spare;
    outputs.clear();
    lists[0].clear();
    lists[1].clear();
    Result r = store.startPicture(e, f, sh, out, spare);
    collect(out, spare);
    out.clear();
    spare.clear();
    if (r != ErrOk) return r;
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(sh, nullptr);
    r = store.buildLists(*e);
    for (int l = 0; l < 2; ++l)
      for (uint32_t i = 0; i < e->list[l].count; ++i) lists[l].push_back(name(e->list[l].entries[i]));
    if (r != ErrOk) return r;
    current = e;
    // While output waits for finishing, the samples are final only after finishPicture.
    paint(e->picture.main(), static_cast<int16_t>(lumaValue(p.poc) + (finishing ? 1 : 0)));
    if (key) paint(*keyPic, static_cast<int16_t>(lumaValue(p.poc) + 100));
    r = store.finishPicture(e, out, spare, key ? keyPic.get() : nullptr);
    if (r == ErrOk) {
      EXPECT_EQ(e, nullptr);
    }
    if (finishing && r == ErrOk) {
      EXPECT_TRUE(out.empty());
      paint(current->picture.main(), lumaValue(p.poc));
      r = store.completeOutput(out, spare);
    }
    collect(out, spare);
    return r;
  }
  Result flush() {
    FrameList out, spare;
    outputs.clear();
    highest = -1000;
    const Result r = store.flush(out, spare, highest);
    collect(out, spare);
    return r;
  }

  std::shared_ptr<SeqParamSet> sps;
  std::shared_ptr<PicParamSet> pps;
  uint32_t mbW = 1, mbH = 1;
  PictureLayout layout;
  LayerPictureStore store;
  std::unique_ptr<PictureBuffer> keyPic;
  std::vector<std::unique_ptr<OutputFrame>> frames;
  Strings lists[2];
  Pocs outputs;     // of the last call
  Pocs allOutputs;  // of the whole run
  int32_t highest = 0;
  LayerPictureEntry* current = nullptr;
  bool finishing = false;  // output waits until the picture is finished
};

// ---- pool ----

TEST_F(LayerStoreTest, PoolIsPowerOfTwoOfTheLevelsFramesPlusFiveAndTheCurrentEntry) {
  // Level 1.0 holds 152064 bytes: 396 / (frame size in MBs) frames.
  struct Case {
    uint32_t level, w, h, maxDpb, pool;
  } cases[] = {
      {0, 1, 1, 0, 6},      // no level: one frame
      {10, 22, 18, 1, 6},   // 396 MBs
      {10, 18, 11, 2, 7},   // 198 MBs
      {10, 12, 11, 3, 7},   // 132 MBs
      {10, 11, 9, 4, 9},    // 99 MBs
      {10, 11, 6, 6, 9},    // 66 MBs: 4 + 5
      {10, 11, 3, 12, 13},  // 33 MBs
      {10, 6, 4, 16, 21},   // 24 MBs
      {10, 1, 1, 396, 21},  // 1 MB: never more than 16 frames
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxDpb);
    store.destroy();
    layout = PictureLayout();
    configure(1, c.level, c.w, c.h);
    EXPECT_EQ(sps->maxDpbFrames(), c.maxDpb);
    EXPECT_EQ(store.poolSize(), c.pool);
    EXPECT_EQ(store.entryCount(), c.pool + 1);
    EXPECT_EQ(store.freeEntries(), c.pool);
    EXPECT_EQ(store.extraEntries(), 0u);
  }
}

TEST_F(LayerStoreTest, LifeCycleRefusesWhatItCannotServe) {
  EXPECT_EQ(store.initSequence(SeqParamSet()), ErrFailed);  // not initialised
  EXPECT_EQ(store.init(nullptr, 1), ErrFailed);
  configure(1);
  EXPECT_EQ(store.init(&layout, 1), ErrFailed);  // twice
  SeqParamSet other = *sps;
  other.pic_width_in_mbs = 2;  // not the layout's picture
  EXPECT_EQ(store.initSequence(other), ErrFailed);
  EXPECT_EQ(store.uninit(), ErrOk);
  EXPECT_EQ(store.uninit(), ErrFailed);
}

// ---- P lists ----

TEST_F(LayerStoreTest, PListsTakeTheUndeblockedEntryForNonKeyAndTheCopyForKeyPictures) {
  configure(5, 10, 11, 6);  // pool 9: nothing is output or unmarked here
  struct Step {
    Pic pic;
    Strings l0;
    std::string used;  // after the picture
  } steps[] = {
      {idr(0, 3), {}, "0c 0"},
      {pP(1, 4, 2, 1), {"0"}, "0c 0 4"},
      {pP(2, 8, 3, 2), {"4", "0c"}, "0c 0 4 8c 8"},
      {pP(3, 12, 2, 3), {"8", "4", "0"}, "0c 0 4 8c 8 12"},
      {pP(4, 16, 3, 4), {"12", "8c", "4", "0c"}, "0c 0 4 8c 8 12 16c 16"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.pic.poc);
    ASSERT_EQ(decode(s.pic), ErrOk);
    EXPECT_EQ(lists[0], s.l0);
    EXPECT_EQ(lists[1], Strings{});
    EXPECT_EQ(usedState(), s.used);
  }
  // The copy holds the deblocked samples, the entry itself the undeblocked ones.
  const auto& used = store.usedEntries();
  ASSERT_EQ(used.size(), 8u);
  EXPECT_TRUE(used[6]->copy);
  EXPECT_EQ(used[6]->picture.main().luma()[0], lumaValue(16) + 100);
  EXPECT_EQ(used[7]->picture.main().luma()[0], lumaValue(16));
  EXPECT_EQ(used[6]->frameNum, 4);
  EXPECT_TRUE(used[6]->keyPicture && used[6]->reference);
  EXPECT_EQ(used[6]->sliceHdr, nullptr);
  ASSERT_NE(used[7]->sliceHdr, nullptr);
  EXPECT_EQ(used[7]->sliceHdr->poc(), 16);
}

TEST_F(LayerStoreTest, PListFollowsFrameNumWrapAcrossTheWrap) {
  configure(3);
  ASSERT_EQ(decode(idr(0)), ErrOk);
  for (uint32_t i = 1; i <= 15; ++i) ASSERT_EQ(decode(pP(i, 2 * i)), ErrOk);
  // frame_num 0 after 15: wraps -1 (15), -2 (14), -3 (13).
  ASSERT_EQ(decode(pP(0, 32, 2, 3)), ErrOk);
  EXPECT_EQ(lists[0], (Strings{"30", "28", "26"}));
  ASSERT_EQ(decode(pP(1, 34, 2, 3)), ErrOk);
  EXPECT_EQ(lists[0], (Strings{"32", "30", "28"}));
  EXPECT_EQ(store.prevRefFrameNum(), 1);
}

TEST_F(LayerStoreTest, ListsShorterThanTheActiveSizeFailButIntraSlicesHaveNone) {
  configure(4);
  Pic i0 = idr(0);
  i0.l0 = 5;  // an I slice is never short of references
  ASSERT_EQ(decode(i0), ErrOk);
  Pic i1 = pP(1, 2);
  i1.type = kSliceI;
  i1.l0 = 7;
  ASSERT_EQ(decode(i1), ErrOk);
  EXPECT_EQ(decode(pP(2, 4, 2, 3)), ErrFailed);  // two references, three active
  EXPECT_EQ(lists[0], (Strings{"2", "0"}));
}

// ---- B lists ----

TEST_F(LayerStoreTest, BListsByPocWithCopiesAndTheListOneSwap) {
  configure(4, 10, 11, 6);  // pool 9: nothing is output here
  ASSERT_EQ(decode(idr(0, 3)), ErrOk);
  ASSERT_EQ(decode(pB(1, 4, 2, 1, 1)), ErrOk);  // only earlier pictures: one entry, no swap
  EXPECT_EQ(lists[0], Strings{"0"});
  EXPECT_EQ(lists[1], Strings{"0"});
  ASSERT_EQ(decode(pP(2, 16, 3, 2)), ErrOk);
  // Everything before the current POC: list 1 equals list 0 and gets its first two swapped.
  ASSERT_EQ(decode(pB(3, 20, 0, 3, 3)), ErrOk);
  EXPECT_EQ(lists[0], (Strings{"16", "4", "0"}));
  EXPECT_EQ(lists[1], (Strings{"4", "16", "0"}));
  struct Case {
    Pic pic;
    Strings l0, l1;
  } cases[] = {
      // non-key: the undeblocked entries, before and after the current POC
      {pB(3, 8, 0, 3, 3), {"4", "0", "16"}, {"16", "4", "0"}},
      // key: copies only
      {pB(3, 10, 3, 2, 2), {"0c", "16c"}, {"16c", "0c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pic.poc);
    ASSERT_EQ(decode(c.pic), ErrOk);
    EXPECT_EQ(lists[0], c.l0);
    EXPECT_EQ(lists[1], c.l1);
  }
  // Equal POC is neither before nor after (16 is missing, so four active are too many); the
  // key picture 10 counts with its undeblocked entry.
  ASSERT_EQ(decode(pB(4, 16, 0, 4, 4)), ErrFailed);
  EXPECT_EQ(lists[0], (Strings{"10", "4", "0"}));
  EXPECT_EQ(lists[1], (Strings{"4", "10", "0"}));
}

// ---- gaps ----

TEST_F(LayerStoreTest, FrameNumGapsInsertReferenceGapPicturesThatAreNeverOutput) {
  configure(4, 0, 1, 1, true);
  ASSERT_EQ(decode(idr(0)), ErrOk);
  ASSERT_EQ(decode(pP(1, 4)), ErrOk);
  // frame_num 1 -> 4: two gap pictures with frame_num 2 and 3 and the newest POC.
  ASSERT_EQ(decode(pP(4, 8, 2, 4)), ErrOk);
  EXPECT_EQ(lists[0], (Strings{"g3", "g2", "4", "0"}));
  EXPECT_EQ(usedState(), "0- 4 g2 g3 8");  // five references for four: 0 waits for output
  for (const LayerPictureEntry* e : store.usedEntries())
    if (!e->decoded) {
      EXPECT_EQ(e->poc, 4);
    }
  EXPECT_EQ(store.prevRefFrameNum(), 4);
  ASSERT_EQ(flush(), ErrOk);
  EXPECT_EQ(outputs, (Pocs{0, 4, 8}));
  EXPECT_EQ(highest, 8);
}

TEST_F(LayerStoreTest, FrameNumGapsWithoutPermissionReportTheLostCountAndFail) {
  struct Case {
    std::vector<Pic> before;
    Pic pic;
    int lost;
  } cases[] = {
      {{idr(0)}, pP(3, 6), 2},
      {{idr(0), pP(1, 2)}, pP(5, 6), 3},
      // across the wrap: 14 -> 1 misses 15 and 0
      {{idr(0), pP(1, 2), pP(2, 4), pP(3, 6), pP(4, 8), pP(5, 10), pP(6, 12), pP(7, 14), pP(8, 16), pP(9, 18),
        pP(10, 20), pP(11, 22), pP(12, 24), pP(13, 26), pP(14, 28)},
       pP(1, 34),
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lost);
    store.destroy();
    layout = PictureLayout();
    frames.clear();
    configure(1);
    for (const Pic& p : c.before) ASSERT_EQ(decode(p), ErrOk);
    ::testing::internal::CaptureStdout();
    const Result r = decode(c.pic);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, ErrFailed);
    EXPECT_EQ(out, "\nLOST PICTURES = " + std::to_string(c.lost) + "\n");
  }
}

// ---- reordering ----

struct ReorderCase {
  const char* what;
  std::vector<std::pair<uint32_t, uint32_t>> commands;  // idc, value
  uint32_t active;
  Result result;
  Strings l0;
  const char* stderrText;
};

TEST_F(LayerStoreTest, ReorderingMovesShortTermPicturesAndRefusesWhatIsNotThere) {
  const ReorderCase cases[] = {
      // frame_num 4 current; initial list 6 4 2 0 (frame_num 3 2 1 0)
      {"down then up", {{0, 2}, {1, 0}, {3, 0}}, 4, ErrOk, {"2", "4", "6", "0"}, ""},
      {"up across MaxFrameNum", {{1, 12}}, 4, ErrOk, {"2", "6", "4", "0"}, ""},
      {"down below zero", {{0, 3}, {0, 14}}, 4, ErrOk, {"0", "2", "6", "4"}, ""},
      {"same picture twice grows the list", {{0, 0}, {0, 15}}, 5, ErrOk, {"6", "6", "4", "2", "0"}, ""},
      {"missing picture", {{0, 10}}, 4, ErrFailed, {"6", "4", "2", "0"}, "\nERROR: MISSING PICTURE !!!!\n\n"},
      {"long-term", {{2, 0}}, 4, ErrFailed, {"6", "4", "2", "0"}, ""},
  };
  for (const ReorderCase& c : cases) {
    SCOPED_TRACE(c.what);
    store.destroy();
    layout = PictureLayout();
    configure(4);
    ASSERT_EQ(decode(idr(0)), ErrOk);
    for (uint32_t i = 1; i <= 3; ++i) ASSERT_EQ(decode(pP(i, 2 * static_cast<int32_t>(i))), ErrOk);
    ::testing::internal::CaptureStderr();
    const Result r = decode(pP(4, 8, 2, c.active), [&](SliceHdr& sh) {
      SliceHdr::Reordering& ro = sh.reordering[0];
      ro.ref_pic_list_reordering_flag = true;
      ro.count = static_cast<uint32_t>(c.commands.size());
      for (size_t i = 0; i < c.commands.size(); ++i) ro.commands[i] = {c.commands[i].first, c.commands[i].second};
    });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderrText);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(lists[0], c.l0);
  }
}

TEST_F(LayerStoreTest, ReorderingCommandsPastTheListChangeNothingAndTheListStopsAt33) {
  configure(4);
  ASSERT_EQ(decode(idr(0)), ErrOk);
  // One entry: the second command (index 1) names frame_num 0 again but is past the list.
  ASSERT_EQ(decode(pP(1, 2),
                   [](SliceHdr& sh) {
                     SliceHdr::Reordering& ro = sh.reordering[0];
                     ro.ref_pic_list_reordering_flag = true;
                     ro.count = 3;
                     ro.commands[0] = {0, 0};
                     ro.commands[1] = {1, 15};  // 0 + 16 wraps to 0
                     ro.commands[2] = {3, 0};
                   }),
            ErrOk);
  EXPECT_EQ(lists[0], Strings{"0"});
  // Initial list 2 0; every command names frame_num 0: the first moves it up, each later one
  // inserts it once more in front of POC 2 until POC 2 falls off the 33rd entry.
  ASSERT_EQ(decode(pP(2, 4, 2, 32),
                   [](SliceHdr& sh) {
                     SliceHdr::Reordering& ro = sh.reordering[0];
                     ro.ref_pic_list_reordering_flag = true;
                     ro.count = SliceHdr::kMaxReorderCommands;
                     ro.commands[0] = {0, 1};
                     for (uint32_t i = 1; i < SliceHdr::kMaxReorderCommands; ++i) ro.commands[i] = {0, 15};
                   }),
            ErrOk);
  EXPECT_EQ(lists[0], Strings(33, "0"));
  EXPECT_EQ(store.newestEntry()->list[0].activeSize, 32u);
}

TEST_F(LayerStoreTest, ReorderingOfBListsPicksTheCopyForKeyPictures) {
  configure(4);
  ASSERT_EQ(decode(idr(0, 3)), ErrOk);
  ASSERT_EQ(decode(pP(1, 8, 3)), ErrOk);
  // Key B picture: lists 0c 8c and 8c 0c; list 1 gets frame_num 0 first.
  ASSERT_EQ(decode(pB(2, 4, 3, 2, 2),
                   [](SliceHdr& sh) {
                     SliceHdr::Reordering& ro = sh.reordering[1];
                     ro.ref_pic_list_reordering_flag = true;
                     ro.count = 2;
                     ro.commands[0] = {0, 1};
                     ro.commands[1] = {3, 0};
                   }),
            ErrOk);
  EXPECT_EQ(lists[0], (Strings{"0c", "8c"}));
  EXPECT_EQ(lists[1], (Strings{"0c", "8c"}));
}

// ---- marking ----

TEST_F(LayerStoreTest, SlidingWindowUnmarksKeyPicturesWithTheirCopies) {
  configure(2);
  struct Step {
    Pic pic;
    std::string used;
  } steps[] = {
      {idr(0, 3), "0c 0"},
      {pP(1, 2, 3), "0c 0 2c 2"},
      // three pictures for two references: the oldest goes with its copy; 0 still waits for output
      {pP(2, 4, 3), "0- 2c 2 4c 4"},
      {pP(3, 6, 2), "0- 2- 4c 4 6"},
      {pP(4, 8, 2), "0- 2- 4- 6 8"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.pic.poc);
    ASSERT_EQ(decode(s.pic), ErrOk);
    EXPECT_EQ(usedState(), s.used);
  }
  ASSERT_EQ(flush(), ErrOk);
  EXPECT_EQ(outputs, (Pocs{0, 2, 4, 6, 8}));
}

TEST_F(LayerStoreTest, MarkingCommandOneUnmarksByFrameNumWrapAndOthersAreRefused) {
  configure(16, 10, 6, 4);  // 16 frames: pool 21, room for every reference
  ASSERT_EQ(decode(idr(0, 3)), ErrOk);
  ASSERT_EQ(decode(pP(1, 2)), ErrOk);
  // frame_num 2 unmarks frame_num 2 - (1 + 1) = 0: the key picture and its copy.
  auto mmco = [](uint32_t op, uint32_t d) {
    return [=](SliceHdr& sh) {
      sh.adaptive_ref_pic_buffering_mode_flag = true;
      sh.num_mmco = 2;
      sh.mmco[0] = {op, d, 0};
      sh.mmco[1] = {0, 0, 0};
    };
  };
  ASSERT_EQ(decode(pP(2, 4), mmco(1, 1)), ErrOk);
  EXPECT_EQ(usedState(), "0- 2 4");
  for (uint32_t i = 3; i <= 15; ++i) ASSERT_EQ(decode(pP(i, 2 * static_cast<int32_t>(i))), ErrOk);
  // frame_num 0 again (not IDR): CurrPicNum 0 - 2 = -2 is the FrameNumWrap of frame_num 14.
  ASSERT_EQ(decode(pP(0, 32), mmco(1, 1)), ErrOk);
  for (const LayerPictureEntry* e : store.usedEntries())
    EXPECT_EQ(e->reference, e->frameNum != 14 && e->poc != 0) << name(e);
  // 1 - (2 + 1) names frame_num 14 again, which is no reference any more: nothing changes.
  ASSERT_EQ(decode(pP(1, 34), mmco(1, 2)), ErrOk);
  for (const LayerPictureEntry* e : store.usedEntries())
    EXPECT_EQ(e->reference, e->frameNum != 14 && e->poc != 0) << name(e);
  for (uint32_t op : {2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(op);
    store.destroy();
    frames.clear();
    layout = PictureLayout();
    configure(16);
    ASSERT_EQ(decode(idr(0)), ErrOk);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(decode(pP(1, 2), mmco(op, 0)), ErrFailed);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "\nERROR: MMCO COMMAND currently not supported in the software\n\n");
  }
}

TEST_F(LayerStoreTest, NonReferencePicturesSkipMarking) {
  configure(1);
  ASSERT_EQ(decode(idr(0)), ErrOk);
  // A non-reference picture carries no marking: its unsupported command is never looked at.
  ASSERT_EQ(decode(pB(1, 2, 0, 1, 1),
                   [](SliceHdr& sh) {
                     sh.adaptive_ref_pic_buffering_mode_flag = true;
                     sh.num_mmco = 1;
                     sh.mmco[0] = {5, 0, 0};
                   }),
            ErrOk);
  EXPECT_EQ(usedState(), "0 2-");
}

// ---- output ----

TEST_F(LayerStoreTest, OutputAsNeededRunsOnlyWhenNoEntryIsFree) {
  for (bool finishOutput : {false, true}) {
    SCOPED_TRACE(finishOutput);
    restart(2, finishOutput);  // pool 6 + current
    struct Step {
      Pic pic;
      Pocs out;
    } steps[] = {
        {idr(0), {}},     {pP(1, 8), {}},     {pB(2, 4), {}}, {pB(2, 2), {}},
        {pB(2, 6), {}},   {pP(2, 16, 2), {}},  // unmarks 0; the last free entry becomes the current one
        {pB(3, 12), {0}},                      // full: the smallest waiting POC is 0
        {pB(3, 10), {2}}, {pB(3, 14), {4}},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(s.pic.poc);
      ASSERT_EQ(decode(s.pic), ErrOk);
      EXPECT_EQ(outputs, s.out);
    }
    ASSERT_EQ(flush(), ErrOk);
    EXPECT_EQ(outputs, (Pocs{6, 8, 10, 12, 14, 16}));
    EXPECT_EQ(highest, 16);
    EXPECT_EQ(store.lentFrames(), 0u);
    EXPECT_EQ(store.extraEntries(), 0u);
  }
}

TEST_F(LayerStoreTest, OutputAsNeededAlsoOutputsReferencesUpToTheBound) {
  configure(16);
  for (const Pic& p : {idr(0), pP(1, 2), pP(2, 4), pP(3, 6), pP(4, 8), pP(5, 10)}) ASSERT_EQ(decode(p), ErrOk);
  EXPECT_EQ(store.freeEntries(), 0u);
  // The only waiting non-reference picture bounds the output: 0 2 4 (references) and 5.
  ASSERT_EQ(decode(pB(6, 5)), ErrOk);
  EXPECT_EQ(outputs, (Pocs{0, 2, 4, 5}));
  EXPECT_EQ(usedState(), "0 2 4 6 8 10");
}

TEST_F(LayerStoreTest, IdrOutputsEveryEarlierPictureInPocOrderFirst) {
  configure(4);
  for (const Pic& p : {idr(0, 3), pP(1, 8), pB(2, 4), pB(2, 2), pB(2, 6)}) ASSERT_EQ(decode(p), ErrOk);
  EXPECT_EQ(allOutputs, Pocs{});
  ASSERT_EQ(decode(idr(0, 3)), ErrOk);
  EXPECT_EQ(outputs, (Pocs{0, 2, 4, 6, 8}));
  EXPECT_EQ(usedState(), "0c 0");
  EXPECT_EQ(store.prevRefFrameNum(), 0);
  ASSERT_EQ(flush(), ErrOk);
  EXPECT_EQ(outputs, Pocs{0});
  EXPECT_EQ(store.usedEntries().size(), 0u);
  EXPECT_EQ(store.freeEntries(), store.poolSize() + store.extraEntries());
}

TEST_F(LayerStoreTest, TwoOutputPicturesWithTheSamePocAreRefused) {
  configure(16);
  ASSERT_EQ(decode(idr(0)), ErrOk);
  ASSERT_EQ(decode(pB(1, 2)), ErrOk);
  ASSERT_EQ(decode(pB(1, 2)), ErrOk);
  EXPECT_EQ(flush(), ErrFailed);
  EXPECT_EQ(outputs, Pocs{});  // refused before anything is written
  // The same in output as needed: the pool fills with 0 2 2 4 6 8 and the next non-reference
  // picture asks for output up to POC 2.
  store.destroy();
  layout = PictureLayout();
  configure(16);
  for (const Pic& p : {idr(0), pB(1, 2), pB(1, 2), pP(1, 4), pP(2, 6), pP(3, 8)}) ASSERT_EQ(decode(p), ErrOk);
  EXPECT_EQ(decode(pB(4, 3)), ErrFailed);
  EXPECT_EQ(outputs, Pocs{});
}

TEST_F(LayerStoreTest, FlushNeedsALentFrameForEveryPicture) {
  configure(1);
  ASSERT_EQ(decode(idr(0)), ErrOk);
  // A started picture that is never finished keeps its frame lent.
  std::unique_ptr<SliceHdr> sh = header(pP(1, 2));
  OutputFrame* f = newFrame();
  LayerPictureEntry* e = nullptr;
  FrameList out, spare;
  ASSERT_EQ(store.startPicture(e, f, sh, out, spare), ErrOk);
  EXPECT_EQ(flush(), ErrFailed);
  EXPECT_EQ(outputs, Pocs{0});
  EXPECT_EQ(store.lentFrames(), 1u);
  EXPECT_EQ(store.uninit(), ErrFailed);
}

TEST_F(LayerStoreTest, StreamValuesOutsideTheSequenceAreRefused) {
  configure(1);
  ASSERT_EQ(decode(idr(0)), ErrOk);
  struct Case {
    const char* what;
    std::function<void(SliceHdr&)> edit;
  } cases[] = {
      {"frame_num beyond MaxFrameNum", [](SliceHdr& sh) { sh.frame_num = 16; }},
      {"field picture", [](SliceHdr& sh) { sh.field_pic_flag = true; }},
      {"slice type", [](SliceHdr& sh) { sh.slice_type = kSlicePR; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode(pP(1, 2), c.edit), ErrFailed);
  }
  // A header of another picture size.
  auto bigger = std::make_shared<SeqParamSet>(*sps);
  bigger->pic_width_in_mbs = 2;
  sps = bigger;
  EXPECT_EQ(decode(pP(1, 2)), ErrFailed);
}

// ---- reference identities ----

TEST_F(LayerStoreTest, MotionAndDeblockingListsNameEachUseOfAnEntryApart) {
  configure(2);
  ASSERT_EQ(decode(idr(0, 3)), ErrOk);
  ASSERT_EQ(decode(pP(1, 4, 3, 1)), ErrOk);
  ASSERT_EQ(decode(pB(2, 2, 0, 2, 2)), ErrOk);
  const LayerPictureEntry& b = *current;
  MvRefList mv[2];
  LoopFilterRefPics lf;
  LayerPictureStore::motionList(b, 0, mv[0]);
  LayerPictureStore::motionList(b, 1, mv[1]);
  LayerPictureStore::filterRefs(b, lf);
  ASSERT_EQ(mv[0].count, 2u);
  ASSERT_EQ(mv[1].count, 2u);
  EXPECT_EQ(lf.numRefs[0], 2);
  EXPECT_EQ(lf.numRefs[1], 2);
  const LayerPictureEntry* e00 = b.list[0].entries[0];
  EXPECT_EQ(name(e00), "0");
  EXPECT_EQ(mv[0].entries[0].pic, &e00->picture.main());
  EXPECT_EQ(mv[0].entries[0].poc, 0);
  EXPECT_EQ(mv[0].entries[1].poc, 4);
  EXPECT_EQ(mv[1].entries[0].poc, 4);
  // The same picture has the same identity in both lists and for both users.
  EXPECT_EQ(mv[0].entries[0].id, mv[1].entries[1].id);
  EXPECT_EQ(lf.picId[0][0], mv[0].entries[0].id);
  EXPECT_EQ(lf.picId[1][0], mv[1].entries[0].id);
  EXPECT_NE(mv[0].entries[0].id, mv[0].entries[1].id);
  EXPECT_EQ(refPicIdStructure(mv[0].entries[0].id), PicFrame);
  // The copies are other pictures.
  std::vector<int32_t> ids;
  for (const LayerPictureEntry* e : store.usedEntries()) ids.push_back(refPicIdentity(e->key, PicFrame));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  // A P slice has no list 1.
  ASSERT_EQ(decode(pP(2, 8, 2, 2)), ErrOk);
  LayerPictureStore::filterRefs(*current, lf);
  EXPECT_EQ(lf.numRefs[1], 0);
}

// 8-bit copies for motion compensation: made for key copies as they are stored, for other entries
// when the layer decoder finishes them; exact over the margins compensation reads, or absent.
TEST_F(LayerStoreTest, EightBitCopiesAreExactOrAbsentAndListsUseThemOnlyWhenAllAre) {
  configure(3);
  ASSERT_EQ(decode(idr(0, 3)), ErrOk);
  ASSERT_EQ(decode(pP(1, 4, 2)), ErrOk);
  LayerPictureEntry& four = *current;
  EXPECT_FALSE(four.samples8Valid);
  ASSERT_EQ(decode(pP(2, 8, 3, 2)), ErrOk);  // a key picture: the key reference is the copy
  ASSERT_EQ(lists[0], (Strings{"4", "0c"}));
  MvRefList l8;
  EXPECT_FALSE(LayerPictureStore::motionList8(*current, 0, l8));
  EXPECT_EQ(l8.entries[0].pic, nullptr);
  EXPECT_EQ(l8.entries[1].pic, &current->list[0].entries[1]->samples8);

  ASSERT_EQ(store.makeSamples8(four), ErrOk);
  ASSERT_TRUE(four.samples8Valid);
  EXPECT_TRUE(LayerPictureStore::motionList8(*current, 0, l8));
  EXPECT_EQ(l8.entries[0].pic, &four.samples8);
  const PictureBuffer& p = four.picture.main();
  const int32_t m = layout.horizontalMargin(), v = layout.verticalPadding();
  for (int32_t y = -v; y < p.height() + v; ++y)
    for (int32_t x = -m; x < p.width() + m; ++x)
      ASSERT_EQ(four.samples8.luma()[y * p.lumaStride() + x], p.luma()[y * p.lumaStride() + x]) << x << "," << y;
  for (int32_t y = -v / 2; y < p.height() / 2 + v / 2; ++y)
    for (int32_t x = -m / 2; x < p.width() / 2 + m / 2; ++x) {
      ASSERT_EQ(four.samples8.cb()[y * p.chromaStride() + x], p.cb()[y * p.chromaStride() + x]);
      ASSERT_EQ(four.samples8.cr()[y * p.chromaStride() + x], p.cr()[y * p.chromaStride() + x]);
    }

  // One sample outside 0..255 anywhere compensation may read: no copy.
  int16_t* corners[3] = {four.picture.main().luma() - v * p.lumaStride() - m,
                         four.picture.main().cr() + (p.height() / 2 + v / 2 - 1) * p.chromaStride() + p.width() / 2 + m / 2 - 1,
                         four.picture.main().cb() + 3};
  const int16_t outside[3] = {256, -1, 300};
  for (int k = 0; k < 3; ++k) {
    const int16_t keep = *corners[k];
    *corners[k] = outside[k];
    ASSERT_EQ(store.makeSamples8(four), ErrOk);
    EXPECT_FALSE(four.samples8Valid) << k;
    EXPECT_FALSE(LayerPictureStore::motionList8(*current, 0, l8)) << k;
    *corners[k] = keep;
  }
  ASSERT_EQ(store.makeSamples8(four), ErrOk);
  EXPECT_TRUE(four.samples8Valid);
}

TEST_F(LayerStoreTest, AnEntryFilledAgainGetsANewIdentity) {
  configure(1);
  ASSERT_EQ(decode(idr(0)), ErrOk);
  std::vector<std::pair<const LayerPictureEntry*, uint32_t>> uses;
  for (uint32_t i = 1; i < 20; ++i) {
    ASSERT_EQ(decode(pP(i % 16, 2 * static_cast<int32_t>(i))), ErrOk);
    uses.push_back({current, current->key});
  }
  // Entries come round again (pool of 6), each time under another key.
  for (size_t i = 0; i < uses.size(); ++i)
    for (size_t j = i + 1; j < uses.size(); ++j) EXPECT_NE(uses[i].second, uses[j].second);
  std::vector<const LayerPictureEntry*> distinct;
  for (auto& u : uses) distinct.push_back(u.first);
  std::sort(distinct.begin(), distinct.end());
  EXPECT_LT(std::unique(distinct.begin(), distinct.end()) - distinct.begin(), 19);
}

// ---- what a higher layer still needs ----

TEST_F(LayerStoreTest, ANonReferencePictureOutputAtItsOwnFinishStaysForTheLayerAbove) {
  // Also with output waiting for finishing: the picture is copied out with its final samples.
  for (bool finishOutput : {false, true}) {
    SCOPED_TRACE(finishOutput);
    restart(4, finishOutput);  // pool 6 + current
    for (const Pic& p : {idr(0), pP(1, 16), pP(2, 32), pP(3, 48), pB(4, 8), pB(4, 4)}) {
      ASSERT_EQ(decode(p), ErrOk);
      EXPECT_EQ(outputs, Pocs{});
    }
    // Full pool: B 2 has the smallest waiting POC and is output (with 0) at its own finish.
    ASSERT_EQ(decode(pB(4, 2)), ErrOk);
    EXPECT_EQ(outputs, (Pocs{0, 2}));
    LayerPictureEntry* b2 = store.findForInterLayer(2);
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(b2, current);
    EXPECT_EQ(store.newestEntry(), b2);
    EXPECT_EQ(b2->poc, 2);
    EXPECT_TRUE(b2->decoded && b2->outputDone && !b2->reference);
    EXPECT_EQ(b2->picture.main().luma()[0], lumaValue(2));
    ASSERT_NE(b2->sliceHdr, nullptr);
    EXPECT_EQ(b2->sliceHdr->poc(), 2);
    EXPECT_NE(b2->mbData, nullptr);
    // It stands for the entry the next picture takes, as it would once freed: the timing is
    // unchanged, and the next picture outputs 4 exactly as it would.
    EXPECT_EQ(store.freeEntries(), 0u);
    ASSERT_EQ(decode(pB(4, 6)), ErrOk);
    EXPECT_EQ(outputs, Pocs{4});
    EXPECT_EQ(store.findForInterLayer(2), nullptr);
    EXPECT_EQ(store.findForInterLayer(6), current);
    EXPECT_EQ(store.newestEntry(), current);
    ASSERT_EQ(flush(), ErrOk);
    EXPECT_EQ(outputs, (Pocs{6, 8, 16, 32, 48}));
    EXPECT_EQ(store.extraEntries(), 0u);
    EXPECT_EQ(store.newestEntry(), nullptr);
  }
}

TEST_F(LayerStoreTest, KeyPictureReferencesBeyondThePoolTakeExtraEntries) {
  // Level 1.0 at 11 x 6 MBs: 6 frames, pool 4 + 5. Six key references with their copies need 12.
  configure(6, 10, 11, 6);
  ASSERT_EQ(store.poolSize(), 9u);
  struct Step {
    Pic pic;
    uint32_t extra;
    Pocs out;
  } steps[] = {
      {idr(0, 3), 0, {}},
      {pP(1, 2, 3, 1), 0, {}},
      {pP(2, 4, 3, 1), 0, {}},
      {pP(3, 6, 3, 1), 0, {}},
      // entries 0c 0 2c 2 4c 4 6c 6 8 and the current one: no room for 8's copy, nothing to output
      {pP(4, 8, 3, 1), 1, {}},
      {pP(5, 10, 3, 1), 3, {}},
      // the seventh key picture pushes 0 out of the window; 0 is output and frees its entry
      {pP(6, 12, 3, 1), 3, {0}},
      {pP(7, 14, 3, 6), 3, {2}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.pic.poc);
    ASSERT_EQ(decode(s.pic), ErrOk);
    EXPECT_EQ(store.extraEntries(), s.extra);
    EXPECT_EQ(outputs, s.out);
    // Taking an entry never takes the coefficients of the picture just stored.
    const MbRecordStore& mb = *store.newestEntry()->mbData;
    ASSERT_NE(mb.scratch(), nullptr);
    EXPECT_EQ(mb.scratch()->owner, &mb);
  }
  EXPECT_EQ(lists[0], (Strings{"12c", "10c", "8c", "6c", "4c", "2c"}));
  ASSERT_EQ(flush(), ErrOk);
  EXPECT_EQ(outputs, (Pocs{4, 6, 8, 10, 12, 14}));
}

TEST_F(LayerStoreTest, ExtraEntriesStopAtTwiceTheReferenceFramesPlusTwo) {
  configure(1);  // pool 6 + current, at most 4 more
  auto keepAll = [](SliceHdr& sh) {
    // Marking commands that unmark nothing: every picture stays a reference.
    sh.adaptive_ref_pic_buffering_mode_flag = true;
    sh.num_mmco = 1;
    sh.mmco[0] = {0, 0, 0};
  };
  ASSERT_EQ(decode(idr(0)), ErrOk);
  for (uint32_t i = 1; i <= 9; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(decode(pP(i, 2 * static_cast<int32_t>(i)), keepAll), ErrOk);
    EXPECT_EQ(store.extraEntries(), i < 6 ? 0u : i - 5);
  }
  EXPECT_EQ(decode(pP(10, 20), keepAll), ErrFailed);
  EXPECT_EQ(store.extraEntries(), 4u);
}

// Reference POCs by position for windows per picture: level-0 pictures find level-0 references,
// higher levels only lower ones; positions without a picture are left out rather than failing.
TEST_F(LayerStoreTest, ReferencePocsByPositionForPerPictureWindows) {
  struct Case {
    Pic pic;
    uint32_t level;
    std::vector<int32_t> want0, want1;
  } cases[] = {
      {pP(3, 12, 2, 3), 0, {8, 4, 0}, {}},
      {pP(3, 12, 2, 5), 0, {8, 4, 0}, {}},  // two positions more than pictures: no failure
      {pB(3, 6, 0, 2, 1), 1, {4, 0}, {8}},
      {pB(3, 6, 0, 1, 1), 0, {4}, {8}},
  };
  for (const Case& c : cases) {
    restart(4, false);
    ASSERT_EQ(decode(idr(0)), ErrOk);
    ASSERT_EQ(decode(pP(1, 4)), ErrOk);
    ASSERT_EQ(decode(pP(2, 8)), ErrOk);
    std::unique_ptr<SliceHdr> sh = header(c.pic);
    sh->temporal_level = c.level;
    OutputFrame* f = newFrame();
    LayerPictureEntry* e = nullptr;
    FrameList out, spare;
    ASSERT_EQ(store.startPicture(e, f, sh, out, spare), ErrOk);
    int32_t pocs[2][32];
    uint32_t counts[2];
    ASSERT_EQ(store.pocsOfReferences(*e, pocs, counts), ErrOk);
    EXPECT_EQ(std::vector<int32_t>(pocs[0], pocs[0] + counts[0]), c.want0) << c.pic.poc << " " << c.level;
    EXPECT_EQ(std::vector<int32_t>(pocs[1], pocs[1] + counts[1]), c.want1) << c.pic.poc << " " << c.level;
  }
}

}  // namespace
}  // namespace h264
