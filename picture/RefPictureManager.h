#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "picture/OutputFrame.h"
#include "common/Result.h"
#include "picture/DpbFrame.h"
#include "picture/PictureFrame.h"
#include "syntax/SliceHdr.h"

namespace h264 {

class SubpelInterpolator;

// Decoded picture buffer of the AVC base layer: frame stores, frame_num gaps, reference marking
// (sliding window and marking command 1), reference lists, output order and the hand-over of
// output and released frames to the application.
class RefPictureManager {
 public:
  RefPictureManager();
  ~RefPictureManager();
  RefPictureManager(const RefPictureManager&) = delete;
  RefPictureManager& operator=(const RefPictureManager&) = delete;

  static Result create(std::unique_ptr<RefPictureManager>& out);
  Result destroy();

  // secondLayout may be null (the first one serves the pool); the interpolator is only kept.
  Result init(PictureLayout* layout, PictureLayout* secondLayout, SubpelInterpolator* interpolator);
  Result uninit();

  Result initSequence(const SliceHdr& sh);
  Result startFrame(SliceHdr& sh, OutputFrame* frame);
  Result startPicture(SliceHdr& sh);
  Result attachRefinedOutput(OutputFrame* frame);
  // The current frame's next refined version (at most four).
  Result addRefinementVersion(const PictureBuffer& picture);
  BytePictureBuffer& viewOfCurrent(int32_t structure);
  // Initial lists and (unless skipReordering) the reordering commands, into the header's
  // lists of its structure.
  Result buildRefLists(SliceHdr& sh, bool skipReordering);
  Result finishPicture(const SliceHdr& sh);
  // The store whose output key is poc among the stores in use (and the held one).
  DpbFrame* findByOutputKey(int32_t poc) const;

  // End of the stream: every frame not yet output is output in order, every store released.
  Result flush();
  // Moves the frames handed out since the last call: output frames (POC set, output order)
  // and frames no longer used (use count 0).
  void takeOutputFrames(FrameList& outputList);
  void takeReleasedFrames(FrameList& releaseList);

  DpbFrame* currentFrame() const { return m_pcCurrent; }
  // Scalable streams: every frame store gets its 16-bit reconstruction and residual pictures, and
  // the three working frames are bound (refined base picture, its deblocked copy, base
  // prediction picture). A plain H.264 stream never allocates them. Also keeps the store of the
  // last finished picture from being reused before the next frame starts, so the layer above
  // finds its data even when it was output and unmarked at once.
  Result setInterLayerPictures(bool on);
  bool interLayerPictures() const { return m_bInterLayer; }
  PictureFrame& workingFrame(int i) { return m_acWorking[i]; }
  uint32_t bufferSize() const { return m_uiBufferSize; }
  uint32_t fullness() const { return m_uiFullness; }
  uint32_t prevRefFrameNum() const { return m_uiPrevRefFrameNum; }
  const std::vector<DpbFrame*>& referenceList() const { return m_refList; }
  const std::vector<DpbFrame*>& outputOrderList() const { return m_outputList; }

 private:
  Result xTakeStore(DpbFrame*& store);
  Result xFillGap(const SliceHdr& sh);
  void xSlidingWindow(uint32_t currFrameNum);
  Result xMmco1(const SliceHdr& sh, uint32_t diffMinus1);
  void xIdrFlush(bool noOutput);
  void xRetire(DpbFrame* f);
  void xRelease(DpbFrame* f);
  void xInsertOutput(DpbFrame* f);
  void xOutput(DpbFrame* f);
  Result xOutputDecision();
  bool xBlocked(const DpbFrame* f) const;
  int32_t xFrameNumWrap(const DpbFrame* f, uint32_t currFrameNum) const;
  void xBuildInitialLists(const SliceHdr& sh, SliceHdr::RefPicList* lists);
  Result xReorder(const SliceHdr& sh, int list, SliceHdr::RefPicList& refList);

  bool m_bInitialised = false;
  PictureLayout* m_pcLayout = nullptr;
  SubpelInterpolator* m_pcInterpolator = nullptr;
  // Coefficients and mvds shared by the stores of the current frame size.
  std::shared_ptr<MbScratch> m_pcScratch;
  std::vector<std::unique_ptr<DpbFrame>> m_stores;
  std::vector<DpbFrame*> m_pool;
  std::vector<DpbFrame*> m_refList;     // newest first
  std::vector<DpbFrame*> m_waitingList;
  std::vector<DpbFrame*> m_outputList;  // ascending output key
  FrameList m_outputQueue;
  FrameList m_releaseQueue;
  uint32_t m_uiFullness = 0;
  uint32_t m_uiBufferSize = 3;
  uint32_t m_uiNumRefFrames = 0;
  uint32_t m_uiMaxFrameNum = 16;
  uint32_t m_uiPrevRefFrameNum = 0;
  bool m_bFieldRefs = false;
  uint32_t m_uiNextFrameKey = 1;
  DpbFrame* m_pcCurrent = nullptr;
  PictureFrame m_acWorking[3];
  bool m_abWorkingBound[3] = {false, false, false};
  bool m_bInterLayer = false;
  DpbFrame* m_pcHeld = nullptr;  // released while current; returned to the pool at the next frame
  Result xBindWorking();
  void xDropHeld();
};

}  // namespace h264
