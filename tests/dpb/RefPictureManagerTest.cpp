/*
 * Drives the reference picture manager through whole pictures without decoding any samples, and
 * checks reference lists, marking, output order, gap handling and padding. A test adjusts the SPS,
 * calls start, and then passes short picture descriptions to decode, which is begin followed by
 * finish. The first half computes the POC, opens the frame or field and records its lists; the
 * second marks the picture and collects frames that were output or released. Tests that look at
 * the state before marking, or expect a failure, call the two halves themselves. Frames and
 * headers stay owned by the fixture, so they can still be examined after the manager has let go of
 * them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <memory>
#include <vector>

#include "picture/OutputFrame.h"
#include "picture/PictureOrderCounter.h"
#include "picture/RefPictureManager.h"
#include "syntax/SliceHdr.h"

namespace h264 {
namespace {

// One picture as the base-layer path hands it over.
struct Pic {
  // Tests fill the fields by position, so their order matters: {2, 4, 0, kSliceB} is a
  // non-reference B frame with frame_num 2 and lsb 4.
  uint32_t frameNum = 0;
  uint32_t lsb = 0;  // pic_order_cnt_lsb (POC type 0)
  uint32_t ref = 1;
  uint32_t sliceType = kSliceP;
  uint32_t structure = kFrame;
  bool idr = false;
};

class DpbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sps = std::make_shared<SeqParamSet>();
    sps->profile_idc = 77;
    sps->level_idc = 0;  // no level row: buffer of 3 frames
    // MaxFrameNum is 16, small enough for a test to wrap frame_num after 16 reference pictures.
    sps->log2_max_frame_num = 4;
    sps->pic_order_cnt_type = 0;
    // MaxPicOrderCntLsb is 256. The tests stay at or below lsb 40, so the lsb never wraps and the
    // POC of a picture equals its lsb.
    sps->log2_max_pic_order_cnt_lsb = 8;
    sps->num_ref_frames = 4;
    sps->pic_width_in_mbs = 1;
    sps->frame_height_in_mbs = 2;
    sps->frame_mbs_only_flag = false;
    pps = std::make_shared<PicParamSet>();
    // Long enough that lists show every reference, unless a test asks for shorter ones.
    pps->num_ref_idx_l0_active = 16;
    pps->num_ref_idx_l1_active = 16;
  }
  void TearDown() override {
    // Only a manager that start has set up is shut down. The check also covers tests that end with
    // a picture still open.
    if (started) {
      EXPECT_EQ(mgr.uninit(), ErrOk);
    }
  }
  void start() {
    ASSERT_EQ(layout.init(32, 16, 64, 32, 0), ErrOk);
    ASSERT_EQ(mgr.init(&layout, nullptr, nullptr), ErrOk);
    ASSERT_EQ(poc.init(*sps), ErrOk);
    started = true;
  }
  OutputFrame* newFrame() {
    frames.push_back(std::make_unique<OutputFrame>());
    OutputFrame* f = frames.back().get();
    // One by two macroblocks, matching the size set in the SPS.
    f->m_uiSize = static_cast<uint32_t>(FrameGeometry::frameSize(1, 2));
    f->m_pucSamples = allocateSampleMemory(f->m_uiSize);
    return f;
  }
  std::unique_ptr<SliceHdr> header(const Pic& p) {
    auto sh = std::make_unique<SliceHdr>(sps, pps);
    sh->nal_unit_type = p.idr ? 5 : 1;
    sh->nal_ref_idc = p.ref;
    sh->slice_type = p.sliceType;
    sh->frame_num = p.frameNum;
    sh->pic_order_cnt_lsb = p.lsb;
    sh->field_pic_flag = p.structure != kFrame;
    sh->bottom_field_flag = p.structure == kBottomField;
    sh->no_output_of_prior_pics_flag = false;
    return sh;
  }
  // Everything up to the lists; returns the header (kept alive by the fixture).
  SliceHdr& begin(const Pic& p, SliceHdr* custom = nullptr) {
    std::unique_ptr<SliceHdr> owned = header(p);
    // The list lengths are copied too, so a test that passes a custom header has to set both of
    // them on it.
    if (custom) {
      owned->reordering[0] = custom->reordering[0];
      owned->reordering[1] = custom->reordering[1];
      owned->adaptive_ref_pic_buffering_mode_flag = custom->adaptive_ref_pic_buffering_mode_flag;
      owned->num_mmco = custom->num_mmco;
      std::copy(custom->mmco, custom->mmco + SliceHdr::kMaxMmcoCommands, owned->mmco);
      owned->no_output_of_prior_pics_flag = custom->no_output_of_prior_pics_flag;
      owned->num_ref_idx_l0_active = custom->num_ref_idx_l0_active;
      owned->num_ref_idx_l1_active = custom->num_ref_idx_l1_active;
    }
    SliceHdr& sh = *owned;
    EXPECT_EQ(poc.computePoc(sh), ErrOk);
    // The sequence is set up once, from the first header, after its POC is known.
    if (headers.empty()) {
      EXPECT_EQ(mgr.initSequence(sh), ErrOk);
    }
    bool newPicture = true, newFrame = true;
    sh.startsNewPicture(headers.empty() ? nullptr : headers.back().get(), newPicture, newFrame);
    // A second field must join the frame its first field opened. After a top field frameComplete
    // is false, and the matching bottom field reports no new frame, so no output frame is handed
    // over.
    if (newFrame || frameComplete) {
      EXPECT_EQ(mgr.startFrame(sh, newFrame_()), ErrOk);
    }
    EXPECT_EQ(mgr.startPicture(sh), ErrOk);
    // Kept instead of checked, because the reordering tests expect some builds to fail.
    lastBuild = mgr.buildRefLists(sh, false);
    // Lists are recorded at once: the picture's own marking may release what they name.
    Snapshot& snap = snapshots[&sh];
    // The key is an address, and a header removed by a test can have its address used again, so
    // old entries are cleared first.
    snap = Snapshot();
    for (int l = 0; l < 2; ++l) {
      // Lists are stored per structure: index 0 for top fields, 1 for bottom fields, 2 for frames.
      const SliceHdr::RefPicList& list = sh.ref_pic_list[sh.pictureStructure() - 1][l];
      for (uint32_t i = 0; i < list.count; ++i) {
        const SliceHdr::RefPicEntry& e = list.entries[i];
        // The structure picks the letter: a frame has the value 3 and takes the F, so frame_num 4
        // becomes "4F".
        snap.names[l].push_back(std::to_string(e.frame->frameNum()) + "TBF"[e.structure - 1]);
        snap.pocs[l].push_back(e.frame->poc(static_cast<int32_t>(e.structure)));
      }
    }
    // True after a frame or a second field. After a first field it is false, which lets the next
    // field join.
    frameComplete = sh.pictureStructure() == kFrame || !newFrame;
    // Moving the pointer leaves the header where it is, so the reference returned below stays
    // valid.
    headers.push_back(std::move(owned));
    return sh;
  }
  // In begin a local flag named newFrame hides the method, so the call there needs this second
  // name.
  OutputFrame* newFrame_() { return newFrame(); }
  Result finish(SliceHdr& sh) {
    // The lists are collected whatever the result, so a failed picture's frames are not lost to
    // the test.
    const Result r = mgr.finishPicture(sh);
    mgr.takeOutputFrames(outputs);
    mgr.takeReleasedFrames(released);
    return r;
  }
  SliceHdr& decode(const Pic& p, SliceHdr* custom = nullptr) {
    SliceHdr& sh = begin(p, custom);
    EXPECT_EQ(finish(sh), ErrOk);
    return sh;
  }
  void flush() {
    ASSERT_EQ(mgr.flush(), ErrOk);
    mgr.takeOutputFrames(outputs);
    mgr.takeReleasedFrames(released);
  }
  std::vector<int32_t> outputPocs() const {
    std::vector<int32_t> v;
    for (const OutputFrame* o : outputs) v.push_back(o->m_iPoc);
    return v;
  }
  // List `l` as recorded when it was built: "frame_num" + T, B or F.
  std::vector<std::string> listOf(const SliceHdr& sh, int l) { return snapshots[&sh].names[l]; }
  std::vector<int32_t> pocsOf(const SliceHdr& sh, int l) { return snapshots[&sh].pocs[l]; }
  // In the manager's own order, which the tests expect to be newest first.
  std::vector<uint32_t> refFrameNums() const {
    std::vector<uint32_t> v;
    for (const DpbFrame* f : mgr.referenceList()) v.push_back(f->frameNum());
    return v;
  }

  std::shared_ptr<SeqParamSet> sps;
  std::shared_ptr<PicParamSet> pps;
  PictureLayout layout;
  RefPictureManager mgr;
  PictureOrderCounter poc;
  std::vector<std::unique_ptr<OutputFrame>> frames;
  std::vector<std::unique_ptr<SliceHdr>> headers;
  // Both grow over the whole test, so checks compare the full history and not only the last
  // picture.
  FrameList outputs, released;
  bool started = false;
  bool frameComplete = true;
  Result lastBuild = ErrOk;
  struct Snapshot {
    std::vector<std::string> names[2];
    std::vector<int32_t> pocs[2];
  };
  std::map<const SliceHdr*, Snapshot> snapshots;
};

using Strings = std::vector<std::string>;

TEST_F(DpbTest, IpppWithOneReferenceRetiresAndReleasesInOrder) {
  sps->num_ref_frames = 1;
  start();
  decode({0, 0, 1, kSliceI, kFrame, true});
  for (uint32_t i = 1; i < 8; ++i) {
    SliceHdr& sh = decode({i, 2 * i});
    // With a window of one, the only reference is the picture just before.
    EXPECT_EQ(listOf(sh, 0), Strings{std::to_string(i - 1) + "F"});
    EXPECT_EQ(mgr.referenceList().size(), 1u);
    EXPECT_LE(mgr.fullness(), mgr.bufferSize());
  }
  flush();
  EXPECT_EQ(outputPocs(), (std::vector<int32_t>{0, 2, 4, 6, 8, 10, 12, 14}));
  // Every frame came back exactly once, with no use left.
  EXPECT_EQ(released.size(), frames.size());
  for (auto& f : frames) EXPECT_EQ(f->m_iUseCount, 0);
}

TEST_F(DpbTest, SlidingWindowKeepsNewestFramesOrderedByFrameNumWrap) {
  sps->num_ref_frames = 3;
  start();
  decode({0, 0, 1, kSliceI, kFrame, true});
  for (uint32_t i = 1; i < 18; ++i) decode({i % 16, 2 * i});
  SliceHdr& sh = begin({18 % 16, 36});
  // frame_num 1, 0, 15 after the wrap: 15 is the oldest by FrameNumWrap.
  EXPECT_EQ(listOf(sh, 0), (Strings{"1F", "0F", "15F"}));
  EXPECT_EQ(finish(sh), ErrOk);
  // Marking runs in finish: frame_num 2 enters and 15 leaves only now, after the list above was
  // built.
  EXPECT_EQ(refFrameNums(), (std::vector<uint32_t>{2, 1, 0}));
}

TEST_F(DpbTest, Mmco1WrapsBelowFrameNumZero) {
  start();
  decode({0, 0, 1, kSliceI, kFrame, true});
  for (uint32_t i = 1; i <= 15; ++i) decode({i, 2 * i});  // refs 15, 14, 13, 12
  decode({0, 32});
  SliceHdr custom(sps, pps);
  custom.adaptive_ref_pic_buffering_mode_flag = true;
  // The count includes the closing command 0.
  custom.num_mmco = 2;
  custom.mmco[0] = {1, 2, 0};  // picNumX = 1 - 3 = -2, i.e. frame_num 14
  custom.mmco[1] = {0, 0, 0};
  custom.num_ref_idx_l0_active = 16;
  custom.num_ref_idx_l1_active = 16;
  decode({1, 34}, &custom);
  EXPECT_EQ(refFrameNums(), (std::vector<uint32_t>{1, 0, 15, 13}));
  // A command naming no reference frame changes nothing.
  custom.mmco[0] = {1, 9, 0};
  // picNumX = 2 - 10 = -8, i.e. frame_num 8, which left the window earlier. The sliding window
  // does not run for a picture with explicit commands, so nothing is removed and the new picture
  // becomes the fifth entry.
  decode({2, 36}, &custom);
  EXPECT_EQ(refFrameNums(), (std::vector<uint32_t>{2, 1, 0, 15, 13}));
}

TEST_F(DpbTest, MarkingCommandsOtherThanOneFailThePicture) {
  start();
  decode({0, 0, 1, kSliceI, kFrame, true});
  SliceHdr custom(sps, pps);
  custom.adaptive_ref_pic_buffering_mode_flag = true;
  custom.num_mmco = 2;
  custom.mmco[0] = {5, 0, 0};
  custom.num_ref_idx_l0_active = custom.num_ref_idx_l1_active = 16;
  // The command is carried through begin without complaint; it is executed, and refused, in
  // finish.
  SliceHdr& sh = begin({1, 2}, &custom);
  EXPECT_EQ(finish(sh), ErrFailed);
}

TEST_F(DpbTest, BFrameListsAroundCurrentPoc) {
  start();
  decode({0, 0, 1, kSliceI, kFrame, true});
  decode({1, 16});
  decode({2, 8, 1, kSliceB});
  SliceHdr& b = decode({3, 4, 0, kSliceB});
  // List 0 takes earlier POCs going down, then later ones going up; list 1 does the reverse.
  // Around POC 4 that gives 0 | 8, 16 and 8, 16 | 0.
  EXPECT_EQ(pocsOf(b, 0), (std::vector<int32_t>{0, 8, 16}));
  EXPECT_EQ(pocsOf(b, 1), (std::vector<int32_t>{8, 16, 0}));
  // All references before the current picture: list 1 equals list 0 and swaps its first two.
  SliceHdr& after = decode({3, 20, 0, kSliceB});
  EXPECT_EQ(pocsOf(after, 0), (std::vector<int32_t>{16, 8, 0}));
  EXPECT_EQ(pocsOf(after, 1), (std::vector<int32_t>{8, 16, 0}));
}

TEST_F(DpbTest, ListSwapHappensBeforeTruncation) {
  start();
  decode({0, 0, 1, kSliceI, kFrame, true});
  decode({1, 8});
  SliceHdr custom(sps, pps);
  custom.num_ref_idx_l0_active = 1;
  custom.num_ref_idx_l1_active = 1;
  SliceHdr& b = decode({2, 16, 0, kSliceB}, &custom);
  EXPECT_EQ(pocsOf(b, 0), (std::vector<int32_t>{8}));
  // Both full lists are 8, 0. Swapping list 1 to 0, 8 and then cutting it leaves 0; cutting first
  // would leave 8 in both.
  EXPECT_EQ(pocsOf(b, 1), (std::vector<int32_t>{0}));
}

TEST_F(DpbTest, PFieldListsAlternateParityAndIncludeTheFirstField) {
  start();
  decode({0, 0, 1, kSliceI, kTopField, true});
  SliceHdr& b0 = decode({0, 1, 1, kSliceP, kBottomField});
  EXPECT_EQ(listOf(b0, 0), Strings{"0T"});
  decode({1, 4, 1, kSliceP, kTopField});
  decode({1, 5, 1, kSliceP, kBottomField});
  SliceHdr& t2 = decode({2, 8, 1, kSliceP, kTopField});
  EXPECT_EQ(listOf(t2, 0), (Strings{"1T", "1B", "0T", "0B"}));
  SliceHdr& b2 = decode({2, 9, 1, kSliceP, kBottomField});
  // Same parity comes first, then the parities alternate, each going from new to old. Frame 2 has
  // no bottom field yet, so 1B leads, followed by 2T, 0B and 1T; the bottoms are then used up and
  // 0T ends the list.
  EXPECT_EQ(listOf(b2, 0), (Strings{"1B", "2T", "0B", "1T", "0T"}));
  // A frame picture sees the pairs as frames; the second field skipped the sliding window.
  SliceHdr& f = decode({3, 12});
  EXPECT_EQ(listOf(f, 0), (Strings{"2F", "1F", "0F"}));
}

TEST_F(DpbTest, BFieldListsByFieldPocs) {
  start();
  decode({0, 0, 1, kSliceI, kTopField, true});
  decode({0, 1, 1, kSliceP, kBottomField});
  decode({1, 8, 1, kSliceP, kTopField});
  decode({1, 9, 1, kSliceP, kBottomField});
  SliceHdr& t = decode({2, 4, 0, kSliceB, kTopField});
  // Frame 0 lies before POC 4 and frame 1 after it, so list 0 starts with frame 0 and list 1 with
  // frame 1, each beginning with the top field.
  EXPECT_EQ(listOf(t, 0), (Strings{"0T", "0B", "1T", "1B"}));
  EXPECT_EQ(listOf(t, 1), (Strings{"1T", "1B", "0T", "0B"}));
  SliceHdr& b = decode({2, 5, 0, kSliceB, kBottomField});
  // The top field of the same frame is missing here because it was coded as a non-reference.
  EXPECT_EQ(listOf(b, 0), (Strings{"0B", "0T", "1B", "1T"}));
  EXPECT_EQ(pocsOf(b, 1), (std::vector<int32_t>{9, 8, 1, 0}));
}

TEST_F(DpbTest, ReorderingWrapsAndRemovesTheDuplicate) {
  start();
  decode({0, 0, 1, kSliceI, kFrame, true});
  for (uint32_t i = 1; i <= 17; ++i) decode({i % 16, 2 * i});  // refs 1, 0, 15, 14
  SliceHdr custom(sps, pps);
  custom.num_ref_idx_l0_active = 4;
  custom.num_ref_idx_l1_active = 1;
  SliceHdr::Reordering& ro = custom.reordering[0];
  ro.ref_pic_list_reordering_flag = true;
  // The closing command 3 is counted, so three pictures are moved.
  ro.count = 4;
  ro.commands[0] = {0, 3};  // 2 - 4 = -2: frame_num 14
  ro.commands[1] = {1, 0};  // 15
  ro.commands[2] = {0, 14};  // 15 - 15 = 0
  ro.commands[3] = {3, 0};
  EXPECT_EQ(refFrameNums(), (std::vector<uint32_t>{1, 0, 15, 14}));
  // Lists are read before finishing: the picture's marking may release what they name.
  SliceHdr& sh = begin({2, 36}, &custom);
  EXPECT_EQ(lastBuild, ErrOk);
  // The named frames come first in command order. From the initial list 1, 0, 15, 14 only frame 1
  // was not named, so it fills the last place.
  EXPECT_EQ(listOf(sh, 0), (Strings{"14F", "15F", "0F", "1F"}));
  EXPECT_EQ(finish(sh), ErrOk);

  // idc 1 from frame_num 3 wraps past MaxFrameNum to frame_num 1.
  ro.count = 2;
  ro.commands[0] = {1, 13};
  ro.commands[1] = {3, 0};
  SliceHdr& sh2 = begin({3, 38}, &custom);
  EXPECT_EQ(listOf(sh2, 0), (Strings{"1F", "2F", "0F", "15F"}));
  EXPECT_EQ(finish(sh2), ErrOk);

  // A picture that is not a reference: the slice fails.
  ro.commands[0] = {0, 4};  // frame_num 15, no longer a reference
  // The build fails and the picture is never finished, so TearDown also checks that uninit works
  // in that state.
  begin({4, 40}, &custom);
  EXPECT_EQ(lastBuild, ErrNotAvailable);
}

TEST_F(DpbTest, FieldReorderingPicksParityFromPicNum) {
  start();
  decode({0, 0, 1, kSliceI, kTopField, true});
  decode({0, 1, 1, kSliceP, kBottomField});
  decode({1, 4, 1, kSliceP, kTopField});
  SliceHdr custom(sps, pps);
  custom.num_ref_idx_l0_active = 3;
  custom.num_ref_idx_l1_active = 1;
  SliceHdr::Reordering& ro = custom.reordering[0];
  ro.ref_pic_list_reordering_flag = true;
  ro.count = 3;
  // For fields, CurrPicNum is 2 * 1 + 1 = 3. Odd numbers mean the parity of the current field,
  // even ones the opposite.
  ro.commands[0] = {0, 2};  // CurrPicNum 3 - 3 = 0: frame 0, opposite parity (top)
  ro.commands[1] = {0, 1};  // 0 - 2 + MaxPicNum 32 = 30: frame 15, absent
  ro.commands[2] = {3, 0};
  begin({1, 5, 1, kSliceP, kBottomField}, &custom);
  EXPECT_EQ(lastBuild, ErrNotAvailable);
  ro.count = 2;
  ro.commands[1] = {3, 0};
  // The failed header is dropped so that the retry is compared with the first field. frameComplete
  // must be false again, or begin would open a new frame instead of joining.
  headers.pop_back();
  frameComplete = false;
  SliceHdr& sh = begin({1, 5, 1, kSliceP, kBottomField}, &custom);
  EXPECT_EQ(lastBuild, ErrOk);
  // Initial list 0B, 1T, 0T (same parity first); 0T moves to the front.
  EXPECT_EQ(listOf(sh, 0), (Strings{"0T", "0B", "1T"}));
}

TEST_F(DpbTest, OutputFollowsPocWithBumping) {
  // A large reference count keeps the sliding window out of the way, so only the buffer size
  // drives the output.
  sps->num_ref_frames = 16;
  start();
  decode({0, 0, 1, kSliceI, kFrame, true});
  decode({1, 12});
  decode({2, 4, 0, kSliceB});
  // Three frames fill the buffer of three but do not exceed it, so nothing has to leave yet.
  EXPECT_TRUE(outputs.empty());
  decode({2, 8, 0, kSliceB});
  // Four frames in a buffer of three: output up to the smallest waiting POC (4) begins.
  EXPECT_FALSE(outputs.empty());
  EXPECT_EQ(outputPocs().front(), 0);
  decode({2, 24});
  decode({3, 16, 0, kSliceB});
  decode({3, 20, 0, kSliceB});
  decode({3, 36});
  decode({4, 28, 0, kSliceB});
  flush();
  EXPECT_EQ(outputPocs(), (std::vector<int32_t>{0, 4, 8, 12, 16, 20, 24, 28, 36}));
  EXPECT_EQ(released.size(), frames.size());
}

TEST_F(DpbTest, BumpingWhenOnlyReferencesAreHeld) {
  sps->num_ref_frames = 16;
  start();
  decode({0, 0, 1, kSliceI, kFrame, true});
  for (uint32_t i = 1; i < 4; ++i) decode({i, 2 * i});
  // The fourth frame exceeds the buffer. POC 0 is output, but being output does not end its use as
  // a reference.
  EXPECT_EQ(outputPocs(), (std::vector<int32_t>{0}));
  EXPECT_TRUE(released.empty());  // still references
}

TEST_F(DpbTest, SecondFieldJoinsTheOutputEntryOfItsFrame) {
  start();
  decode({0, 2, 1, kSliceI, kTopField, true});
  decode({0, 1, 1, kSliceP, kBottomField});
  decode({1, 6, 1, kSliceP, kBottomField});
  decode({1, 7, 1, kSliceP, kTopField});
  flush();
  // A frame takes the smaller POC of its fields, whichever was decoded first: 2 and 1 give 1, 6
  // and 7 give 6.
  EXPECT_EQ(outputPocs(), (std::vector<int32_t>{1, 6}));
  EXPECT_EQ(released.size(), 2u);
}

TEST_F(DpbTest, IdrWithNoOutputOfPriorPicsDropsWaitingFrames) {
  start();
  decode({0, 0, 1, kSliceI, kFrame, true});
  decode({1, 8});
  decode({2, 4, 0, kSliceB});
  EXPECT_TRUE(outputs.empty());
  SliceHdr custom(sps, pps);
  custom.no_output_of_prior_pics_flag = true;
  custom.num_ref_idx_l0_active = custom.num_ref_idx_l1_active = 16;
  decode({0, 0, 1, kSliceI, kFrame, true}, &custom);
  EXPECT_TRUE(outputs.empty());
  // The three earlier frames come back without having been output; the new IDR picture is still
  // held.
  EXPECT_EQ(released.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(frames[i]->m_iUseCount, 0);
  EXPECT_EQ(refFrameNums(), (std::vector<uint32_t>{0}));
}

TEST_F(DpbTest, IdrOutputsPriorFramesInOrder) {
  start();
  decode({0, 0, 1, kSliceI, kFrame, true});
  decode({1, 8});
  decode({2, 4, 0, kSliceB});
  decode({0, 2, 1, kSliceI, kFrame, true});
  EXPECT_EQ(outputPocs(), (std::vector<int32_t>{0, 4, 8}));
  flush();
  // POC 2 comes last although it is below 4 and 8: an IDR picture starts a new POC order, and the
  // earlier frames go out before it.
  EXPECT_EQ(outputPocs(), (std::vector<int32_t>{0, 4, 8, 2}));
}

TEST_F(DpbTest, FrameNumGapInsertsNonExistingCopies) {
  sps->gaps_in_frame_num_value_allowed_flag = true;
  sps->num_ref_frames = 2;
  start();
  decode({0, 0, 1, kSliceI, kFrame, true});
  SliceHdr& p1 = decode({1, 2});
  // Written before the next picture begins, because the copies for the gap are made while that
  // picture's frame is started.
  uint8_t* src = p1.frame_store->view(PicFrame).luma();
  src[0] = 77;
  // Row 17 lies in the second macroblock row, so the check covers more than the start of the
  // plane.
  src[17 * p1.frame_store->view(PicFrame).lumaStride() + 3] = 99;
  // Gap of 3 (frame_num 2, 3, 4): only the last two can survive the window of two.
  SliceHdr& p5 = begin({5, 10});
  EXPECT_EQ(listOf(p5, 0), (Strings{"4F", "3F"}));
  for (uint32_t i = 0; i < 2; ++i) {
    const DpbFrame* f = p5.ref_pic_list[2][0].entries[i].frame;
    EXPECT_TRUE(f->nonExisting());
    const BytePictureBuffer& v = f->refView(PicFrame);
    EXPECT_EQ(v.luma()[0], 77);
    EXPECT_EQ(v.luma()[17 * v.lumaStride() + 3], 99);
  }
  EXPECT_EQ(finish(p5), ErrOk);
  flush();
  // The inserted frames are never output, and they take no frame from the test: three were lent
  // and three come back.
  EXPECT_EQ(outputPocs(), (std::vector<int32_t>{0, 2, 10}));
  EXPECT_EQ(released.size(), frames.size());
}

TEST_F(DpbTest, FrameNumGapWithoutPermissionOnlyAdvances) {
  start();
  decode({0, 0, 1, kSliceI, kFrame, true});
  testing::internal::CaptureStdout();
  SliceHdr& p = decode({4, 8});
  const std::string text = testing::internal::GetCapturedStdout();
  // frame_num goes from 0 to 4, so 1, 2 and 3 are missing.
  EXPECT_NE(text.find("\n  LOST PICTURES: 3\n"), std::string::npos);
  EXPECT_EQ(listOf(p, 0), Strings{"0F"});
  EXPECT_EQ(mgr.prevRefFrameNum(), 4u);
}

TEST_F(DpbTest, FieldPairIsPaddedAsFrameAndPerField) {
  start();
  SliceHdr& t = begin({0, 0, 1, kSliceI, kTopField, true});
  DpbFrame* f = t.frame_store;
  BytePictureBuffer& frame = f->view(PicFrame);
  // Each row has its own value, 10 plus the row number, so a padded sample tells which row it came
  // from. The rows are filled before finish, as padding happens there.
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 16; ++x) frame.luma()[y * frame.lumaStride() + x] = static_cast<uint8_t>(10 + y);
  EXPECT_EQ(finish(t), ErrOk);
  decode({0, 1, 1, kSliceP, kBottomField});
  const int32_t s = frame.lumaStride();
  // The row above the picture must hold 10 for the frame and 11 for the bottom field, so a margin
  // shared by interleaved views could not serve both.
  const BytePictureBuffer& top = f->refView(PicTopField);
  const BytePictureBuffer& bottom = f->refView(PicBottomField);
  const BytePictureBuffer& fr = f->refView(PicFrame);
  for (int32_t k = 1; k <= 32; ++k) {
    EXPECT_EQ(fr.luma()[-k * s - 5], 10) << k;         // above the frame: row 0
    EXPECT_EQ(fr.luma()[(31 + k) * s + 20], 41) << k;  // below: row 31
    EXPECT_EQ(top.luma()[-k * top.lumaStride() + 3], 10) << k;
    EXPECT_EQ(bottom.luma()[-k * bottom.lumaStride() + 3], 11) << k;
    EXPECT_EQ(bottom.luma()[(15 + k) * bottom.lumaStride() - 7], 41) << k;
    // The last top field row is frame row 30, hence 40. Column 16 + 4 is right of the 16 sample
    // picture, so this checks a corner.
    EXPECT_EQ(top.luma()[(15 + k) * top.lumaStride() + 16 + 4], 40) << k;
  }
  // Row 5 of the top field is frame row 10, and row 5 of the bottom field is frame row 11.
  EXPECT_EQ(top.luma()[5 * top.lumaStride() + 2], 20);
  EXPECT_EQ(bottom.luma()[5 * bottom.lumaStride() + 2], 21);
}

TEST_F(DpbTest, StartFrameNeedsAnOutputFrame) {
  start();
  auto sh = header({0, 0, 1, kSliceI, kFrame, true});
  // The steps are spelled out here because begin always supplies an output frame.
  ASSERT_EQ(poc.computePoc(*sh), ErrOk);
  ASSERT_EQ(mgr.initSequence(*sh), ErrOk);
  EXPECT_EQ(mgr.startFrame(*sh, nullptr), ErrFailed);
}

TEST_F(DpbTest, BufferSizeFromLevel) {
  sps->level_idc = 30;  // MaxDPB far above 16 frames of this size
  start();
  auto sh = header({0, 0, 1, kSliceI, kFrame, true});
  ASSERT_EQ(mgr.initSequence(*sh), ErrOk);
  // The level would allow far more frames of 768 bytes, so the cap of 16 applies; the other 3 are
  // what a level without a row gets on its own.
  EXPECT_EQ(mgr.bufferSize(), 19u);
}

}  // namespace
}  // namespace h264
