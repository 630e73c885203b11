/*
 * Manages the decoded picture buffer: which frames stay references, which still await output, and
 * when an application buffer can go back. startFrame takes a store from the pool, startPicture
 * registers a frame or field in it, buildRefLists reads the reference list, and finishPicture does
 * the marking, storing and output decision. The lists hold plain pointers to stores that m_stores
 * owns, and flags in each store mirror its list membership, so both must change together. Results
 * leave through two queues, emptied by takeOutputFrames and takeReleasedFrames.
 */
#include "picture/RefPictureManager.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "syntax/SeqParamSet.h"

namespace h264 {

namespace {

// Bounds the arrays on the stack. The code that fills them checks it as well, since adaptive
// marking can add a reference without running the sliding window.
constexpr uint32_t kMaxCandidates = 64;

// The POC is kept beside the frame because in field decoding it depends on which fields are still
// marked as reference.
struct Candidate {
  DpbFrame* frame;
  int32_t poc;
};

template <typename T>
void eraseFrom(std::vector<T*>& v, T* f) {
  auto it = std::find(v.begin(), v.end(), f);
  if (it != v.end()) v.erase(it);
}

// POC of a reference entry in field decoding: its reference fields only.
int32_t fieldEntryPoc(const DpbFrame* f) {
  const bool top = f->isReference(PicTopField), bottom = f->isReference(PicBottomField);
  if (top && bottom) return std::min(f->topPoc(), f->bottomPoc());
  return top ? f->topPoc() : f->bottomPoc();
}

// Fields from an ordered frame list, alternating parity from the current one; when one
// parity runs out the other's remaining fields follow in order.
void alternateFields(const Candidate* frames, uint32_t n, int32_t parity, SliceHdr::RefPicEntry* out,
                     uint32_t& count) {
  // For a top field and frames A (both fields), B (bottom only) and C (both), the result is A top,
  // A bottom, C top, B bottom, C bottom.
  const int32_t other = parity == PicTopField ? PicBottomField : PicTopField;
  uint32_t idx[2] = {0, 0};
  const int32_t par[2] = {parity, other};
  count = 0;
  int turn = 0;
  for (;;) {
    // A reference into idx, so each parity resumes where its own search stopped, whatever the
    // other one has passed.
    uint32_t& i = idx[turn];
    while (i < n && !frames[i].frame->isReference(par[turn])) ++i;
    if (i >= n) {
      // This parity is exhausted: the rest of the other one.
      const int o = 1 - turn;
      for (uint32_t j = idx[o]; j < n; ++j)
        if (frames[j].frame->isReference(par[o]) && count < kMaxCandidates)
          out[count++] = {frames[j].frame, static_cast<uint32_t>(par[o])};
      return;
    }
    if (count < kMaxCandidates) out[count++] = {frames[i].frame, static_cast<uint32_t>(par[turn])};
    ++i;
    turn = 1 - turn;
  }
}

bool sameList(const SliceHdr::RefPicEntry* a, uint32_t na, const SliceHdr::RefPicEntry* b, uint32_t nb) {
  if (na != nb) return false;
  for (uint32_t i = 0; i < na; ++i)
    if (a[i].frame != b[i].frame || a[i].structure != b[i].structure) return false;
  return true;
}

}  // namespace

RefPictureManager::RefPictureManager() = default;
RefPictureManager::~RefPictureManager() = default;

Result RefPictureManager::create(std::unique_ptr<RefPictureManager>& out) {
  out.reset(new (std::nothrow) RefPictureManager());
  return out ? ErrOk : ErrFailed;
}

// Unlike uninit, this succeeds on a manager that was never initialised or is already shut down.
Result RefPictureManager::destroy() { return m_bInitialised ? uninit() : ErrOk; }

Result RefPictureManager::init(PictureLayout* layout, PictureLayout* secondLayout, SubpelInterpolator* interpolator) {
  RV_CHECK_COND(!m_bInitialised && layout != nullptr, ErrFailed);
  // The stores use the second layout when there is one, while the working pictures below keep the
  // first.
  m_pcLayout = secondLayout ? secondLayout : layout;
  m_pcInterpolator = interpolator;
  DpbFrame* spare = nullptr;
  // xTakeStore refuses to run on an uninitialised manager, so the flag is raised early and
  // withdrawn if the first store can't be made.
  m_bInitialised = true;
  if (xTakeStore(spare) != ErrOk) {
    m_bInitialised = false;
    return ErrFailed;
  }
  m_pool.push_back(spare);
  for (PictureFrame& w : m_acWorking) w.setLayout(layout);
  m_uiFullness = 0;
  m_uiPrevRefFrameNum = 0;
  m_pcCurrent = nullptr;
  return ErrOk;
}

Result RefPictureManager::uninit() {
  RV_CHECK_COND(m_bInitialised, ErrFailed);
  m_pcHeld = nullptr;
  for (auto& s : m_stores) {
    if (s->m_pcOutput && --s->m_pcOutput->m_iUseCount <= 0) m_releaseQueue.push_back(s->m_pcOutput);
    if (s->m_pcRefinedOutput && --s->m_pcRefinedOutput->m_iUseCount <= 0)
      m_releaseQueue.push_back(s->m_pcRefinedOutput);
    s->xReset();
  }
  // The lists cleared below hold plain pointers to these stores, so nothing may read through them
  // from here on.
  m_stores.clear();
  m_pcScratch.reset();
  m_pool.clear();
  m_refList.clear();
  m_waitingList.clear();
  m_outputList.clear();
  m_outputQueue.clear();
  m_releaseQueue.clear();
  for (int i = 0; i < 3; ++i) {
    m_acWorking[i].release();
    m_abWorkingBound[i] = false;
  }
  m_uiFullness = 0;
  m_pcCurrent = nullptr;
  m_bInterLayer = false;
  m_bInitialised = false;
  return ErrOk;
}

Result RefPictureManager::initSequence(const SliceHdr& sh) {
  RV_CHECK_COND(m_bInitialised, ErrFailed);
  const SeqParamSet& sps = sh.sps();
  RV_CHECK_COND(sps.log2_max_frame_num >= 4 && sps.log2_max_frame_num <= 16, ErrFailed);
  m_uiMaxFrameNum = sps.maxFrameNum();
  m_uiNumRefFrames = sps.num_ref_frames;
  RV_CHECK_COND(m_uiNumRefFrames <= 16, ErrFailed);
  m_bFieldRefs = !sps.frame_mbs_only_flag;
  const uint32_t dpbFrames = sps.maxDpbFrames();
  if (dpbFrames == 0) std::printf("WARNING: Size of Decoded picture buffer is less than 1 frame!\n");
  // The three extra stores delay output: with a DPB of 4 frames the size is 7, and xOutputDecision
  // acts only once more than 7 stores are counted.
  m_uiBufferSize = std::min(dpbFrames, 16u) + 3;
  // A new sequence may change the picture size, so the working pictures drop their old memory
  // before xBindWorking allocates again.
  for (int i = 0; i < 3; ++i) {
    m_acWorking[i].release();
    m_abWorkingBound[i] = false;
  }
  return xBindWorking();
}

Result RefPictureManager::xBindWorking() {
  // Both initSequence and setInterLayerPictures end here, so the memory is bound by whichever call
  // completes the conditions; until then this is no error.
  if (!m_bInterLayer || !m_pcLayout->isInitialised()) return ErrOk;
  for (int i = 0; i < 3; ++i) {
    // Skipping bound pictures lets a later call continue after a failure partway, where bindMemory
    // would refuse a second bind.
    if (m_abWorkingBound[i]) continue;
    RV_CHECK(m_acWorking[i].bindMemory(false));
    m_abWorkingBound[i] = true;
  }
  return ErrOk;
}

Result RefPictureManager::setInterLayerPictures(bool on) {
  RV_CHECK_COND(m_bInitialised, ErrFailed);
  m_bInterLayer = on;
  return xBindWorking();
}

// Gives up the store that xRelease kept for the layer above. This happens at the next startFrame,
// at flush, or when another store takes its place, so at most one is held at a time.
void RefPictureManager::xDropHeld() {
  if (!m_pcHeld) return;
  DpbFrame* f = m_pcHeld;
  m_pcHeld = nullptr;
  // The store goes to the pool below and may be reused, so it must not remain reachable as the
  // current one.
  if (f == m_pcCurrent) m_pcCurrent = nullptr;
  // A refined output attached after the store was released goes back as well.
  for (OutputFrame* o : {f->m_pcRefinedOutput, f->m_pcOutput})
    if (o && --o->m_iUseCount <= 0) {
      o->m_iUseCount = 0;
      m_releaseQueue.push_back(o);
    }
  f->xReset();
  m_pool.push_back(f);
}

// Takes a pooled store if there is one and otherwise creates one. A new store stays in m_stores
// until uninit, so pointers to it remain valid while it moves between the lists and the pool.
Result RefPictureManager::xTakeStore(DpbFrame*& store) {
  RV_CHECK_COND(m_bInitialised, ErrFailed);
  if (!m_pool.empty()) {
    store = m_pool.back();
    m_pool.pop_back();
    return ErrOk;
  }
  // The local owner frees the store again if init fails, before m_stores knows about it.
  std::unique_ptr<DpbFrame> f(new (std::nothrow) DpbFrame());
  RV_CHECK_COND(f != nullptr, ErrFailed);
  RV_CHECK(f->init(m_pcLayout));
  f->m_pcScratchSource = &m_pcScratch;
  store = f.get();
  m_stores.push_back(std::move(f));
  return ErrOk;
}

// A frame_num above the current one dates from before the wrap and is made negative: with
// MaxFrameNum 16 and a current value of 2, 15 becomes -1 and so ranks as older than 1.
int32_t RefPictureManager::xFrameNumWrap(const DpbFrame* f, uint32_t currFrameNum) const {
  return f->m_uiFrameNum > currFrameNum ? static_cast<int32_t>(f->m_uiFrameNum) - static_cast<int32_t>(m_uiMaxFrameNum)
                                        : static_cast<int32_t>(f->m_uiFrameNum);
}

Result RefPictureManager::startFrame(SliceHdr& sh, OutputFrame* frame) {
  RV_CHECK_COND(m_bInitialised && frame != nullptr, ErrFailed);
  RV_CHECK_COND(sh.frame_num < m_uiMaxFrameNum, ErrFailed);
  // Dropping the held store and filling gaps come before xTakeStore, because both can return
  // stores to the pool that this frame can then use.
  xDropHeld();
  if (!sh.isIdr()) RV_CHECK(xFillGap(sh));
  DpbFrame* store = nullptr;
  RV_CHECK(xTakeStore(store));
  Result r = store->xStart(frame, sh.sps(), m_uiNextFrameKey);
  if (r == ErrOk && m_bInterLayer) r = store->xBindInterLayer();
  if (r != ErrOk) {
    m_pool.push_back(store);
    return r;
  }
  // The key advances only for a store that started, and wraps to 0 after 536870911.
  m_uiNextFrameKey = (m_uiNextFrameKey + 1) & 0x1fffffff;
  store->m_uiFrameNum = sh.frame_num;
  store->m_iCodingFlag = sh.field_pic_flag ? 1 : (sh.sps().mb_adaptive_frame_field_flag ? 1 : 0);
  store->m_bConstrainedIntra = sh.pps().constrained_intra_pred_flag;
  m_pcCurrent = store;
  sh.frame_store = store;
  return ErrOk;
}

Result RefPictureManager::startPicture(SliceHdr& sh) {
  RV_CHECK_COND(m_bInitialised && m_pcCurrent != nullptr, ErrFailed);
  DpbFrame* f = m_pcCurrent;
  // The structure codes act as bits (top 1, bottom 2, frame 3), so after a top field both another
  // top field and a whole frame are refused.
  const int32_t structure = static_cast<int32_t>(sh.pictureStructure());
  // A second picture in a store must be the missing field.
  RV_CHECK_COND((f->m_iStructuresDecoded & structure) == 0, ErrFailed);
  sh.frame_store = f;
  if (f->m_iStructuresDecoded == 0) f->m_uiFrameNum = sh.frame_num;
  if (structure & PicTopField) f->xSetPoc(PicTopField, sh.top_poc);
  if (structure & PicBottomField) f->xSetPoc(PicBottomField, sh.bottom_poc);
  if (sh.field_pic_flag) f->m_iCodingFlag = 1;
  return f->mbData().startPicture(structure);
}

Result RefPictureManager::attachRefinedOutput(OutputFrame* frame) {
  RV_CHECK_COND(m_bInitialised && m_pcCurrent != nullptr, ErrFailed);
  RV_CHECK(m_pcCurrent->xAttachRefined(frame));
  frame->m_iPoc = m_pcCurrent->poc(PicFrame);
  // Output chosen before the refinement finished writes the refined picture instead.
  for (OutputFrame*& o : m_outputQueue)
    if (o == m_pcCurrent->m_pcOutput) {
      // The queued frame got its POC from the output key, so the refined frame takes over that POC
      // together with the place in the queue.
      frame->m_iPoc = o->m_iPoc;
      o = frame;
    }
  return ErrOk;
}

Result RefPictureManager::addRefinementVersion(const PictureBuffer& picture) {
  RV_CHECK_COND(m_bInitialised && m_pcCurrent != nullptr, ErrFailed);
  return m_pcCurrent->xAddRefinementVersion(picture);
}

BytePictureBuffer& RefPictureManager::viewOfCurrent(int32_t structure) { return m_pcCurrent->view(structure); }

DpbFrame* RefPictureManager::findByOutputKey(int32_t poc) const {
  // Gap frames don't enter this list. The search below filters them out, because xFillGap sets
  // their POC to 0, which a real picture may have too.
  for (DpbFrame* f : m_outputList)
    if (f->m_iOutputKey == poc) return f;
  // Output already, but still in use as a reference, waiting, or held for the layer above.
  for (const std::vector<DpbFrame*>* v : {&m_refList, &m_waitingList})
    for (DpbFrame* f : *v)
      if (!f->m_bNonExisting && f->m_iOutputKey == poc) return f;
  if (m_pcHeld && m_pcHeld->m_iOutputKey == poc) return m_pcHeld;
  return nullptr;
}

// ---- frame_num gaps and marking ----

Result RefPictureManager::xFillGap(const SliceHdr& sh) {
  const uint32_t fn = sh.frame_num, prev = m_uiPrevRefFrameNum;
  if (fn == prev || fn == (prev + 1) % m_uiMaxFrameNum) return ErrOk;
  // Counts the missing values across the wrap: with MaxFrameNum 16, a previous value of 14 and a
  // new one of 2, n is 3, for 15, 0 and 1.
  const uint32_t n = (fn + m_uiMaxFrameNum - prev - 1) % m_uiMaxFrameNum;
  if (sh.sps().gaps_in_frame_num_value_allowed_flag) {
    // Only the last max(num_ref_frames, 1) of them can survive the sliding window.
    const uint32_t keep = std::min(n, std::max(m_uiNumRefFrames, 1u));
    // With n = 3 and two reference frames, i runs from 2 to 3, so in the case above only 0 and 1
    // are created.
    for (uint32_t i = n - keep + 1; i <= n; ++i) {
      DpbFrame* store = nullptr;
      RV_CHECK(xTakeStore(store));
      // References are inserted at the front, so this is the one stored last, or null when there
      // is none.
      const DpbFrame* source = m_refList.empty() ? nullptr : m_refList.front();
      const Result r = store->xStartNonExisting(source, sh.sps(), m_uiNextFrameKey);
      if (r != ErrOk) {
        m_pool.push_back(store);
        return r;
      }
      m_uiNextFrameKey = (m_uiNextFrameKey + 1) & 0x1fffffff;
      store->m_uiFrameNum = (prev + i) % m_uiMaxFrameNum;
      store->m_iFieldOrder = 0;
      for (int32_t s = PicTopField; s <= PicBottomField; ++s) store->xSetPoc(s, 0);
      // Marked as output already, so that xRetire releases the store directly and it never waits
      // for an output that won't come.
      store->m_uiStatus = DpbFrame::StatusRefMask | DpbFrame::StatusOutputDone;
      // Runs before the insertion, to make room for the new entry.
      xSlidingWindow(store->m_uiFrameNum);
      m_refList.insert(m_refList.begin(), store);
      store->m_bInRefList = true;
      store->m_bCounted = true;
      m_uiFullness++;
    }
  } else {
    // Where the SPS allows no gaps, no substitute frames are made; the loss is reported and
    // decoding goes on with the references at hand.
    std::printf("\n  LOST PICTURES: %d\n", static_cast<int>(n));
  }
  // This is the value just before frame_num, so a repeated check for the same picture finds no
  // gap: 14 + 3 wraps to 1, and 2 follows.
  m_uiPrevRefFrameNum = (prev + n) % m_uiMaxFrameNum;
  return ErrOk;
}

void RefPictureManager::xSlidingWindow(uint32_t currFrameNum) {
  // The loop leaves at most limit - 1 entries, which is room for one more. The minimum of 1 covers
  // a stream that declares no reference frames.
  const size_t limit = std::max(m_uiNumRefFrames, 1u);
  while (!m_refList.empty() && m_refList.size() >= limit) {
    size_t oldest = 0;
    // Age is judged by wrapped frame_num and not by list position; on a tie the entry nearer the
    // front goes.
    for (size_t i = 1; i < m_refList.size(); ++i)
      if (xFrameNumWrap(m_refList[i], currFrameNum) < xFrameNumWrap(m_refList[oldest], currFrameNum)) oldest = i;
    DpbFrame* f = m_refList[oldest];
    m_refList.erase(m_refList.begin() + static_cast<std::ptrdiff_t>(oldest));
    // Cleared along with the erase, so that xRelease doesn't search the list for it again.
    f->m_bInRefList = false;
    xRetire(f);
  }
}

Result RefPictureManager::xMmco1(const SliceHdr& sh, uint32_t diffMinus1) {
  const bool field = sh.field_pic_flag;
  // Field numbers are 2 * frame_num + 1 for the parity of the current field and 2 * frame_num for
  // the other. At frame_num 5 the current number is 11, and diffMinus1 of 0 gives 10: the opposite
  // field with frame_num 5, such as the first field of the same frame.
  const int64_t currPicNum = field ? 2 * static_cast<int64_t>(sh.frame_num) + 1 : sh.frame_num;
  const int64_t maxPicNum = field ? 2 * static_cast<int64_t>(m_uiMaxFrameNum) : m_uiMaxFrameNum;
  int64_t picNumX = currPicNum - static_cast<int64_t>(diffMinus1) - 1;
  // Stores keep the frame_num as coded, so a negative number is folded back: in a frame with
  // MaxFrameNum 16 and frame_num 1, diffMinus1 of 2 gives -2 and then 14.
  if (picNumX < 0) picNumX += maxPicNum;
  DpbFrame* found = nullptr;
  int32_t fieldStructure = PicFrame;
  if (picNumX >= 0) {
    const int32_t parity = static_cast<int32_t>(sh.pictureStructure());
    fieldStructure = field ? ((picNumX & 1) ? parity : (PicFrame - parity)) : PicFrame;
    const int64_t fn = field ? picNumX >> 1 : picNumX;
    for (DpbFrame* f : m_refList)
      if (f->m_uiFrameNum == fn && f->isReference(fieldStructure)) {
        found = f;
        break;
      }
  }
  // A target that isn't there, as after lost pictures, is reported but doesn't stop decoding.
  if (!found) {
    std::printf("\nMMCO not possible\n");
    return ErrOk;
  }
  // A field command clears a single bit, so the store stays in the reference list until the other
  // field is unmarked too.
  found->m_uiStatus &= ~(fieldStructure == PicFrame ? DpbFrame::StatusRefMask : static_cast<uint32_t>(fieldStructure));
  if ((found->m_uiStatus & DpbFrame::StatusRefMask) == 0) {
    eraseFrom(m_refList, found);
    found->m_bInRefList = false;
    xRetire(found);
  }
  return ErrOk;
}

// Ends the use of a store as a reference; the caller has already taken it out of m_refList. If it
// was output it is released, otherwise it moves to the waiting list, from which xOutput releases
// it.
void RefPictureManager::xRetire(DpbFrame* f) {
  f->m_uiStatus &= ~DpbFrame::StatusRefMask;
  if (f->m_uiStatus & DpbFrame::StatusOutputDone) {
    xRelease(f);
  } else if (!f->m_bInWaitingList) {
    m_waitingList.push_back(f);
    f->m_bInWaitingList = true;
  }
}

void RefPictureManager::xRelease(DpbFrame* f) {
  if (f->m_bInWaitingList) eraseFrom(m_waitingList, f);
  if (f->m_bInOutputList) eraseFrom(m_outputList, f);
  if (f->m_bInRefList) eraseFrom(m_refList, f);
  // An application frame goes back only when its last user is gone, hence the count and not a
  // direct hand-over.
  for (OutputFrame* o : {f->m_pcRefinedOutput, f->m_pcOutput})
    if (o && --o->m_iUseCount <= 0) {
      o->m_iUseCount = 0;
      m_releaseQueue.push_back(o);
    }
  // Only stores that were counted lower the fullness; one that was started but never stored didn't
  // raise it.
  if (f->m_bCounted && m_uiFullness > 0) m_uiFullness--;
  f->m_bInOutputList = f->m_bInWaitingList = f->m_bInRefList = f->m_bCounted = false;
  if (m_bInterLayer && f == m_pcCurrent) {
    // The layer above has not taken this picture's data yet; its frames are given back already.
    xDropHeld();
    // Without this, xDropHeld would count the same frames down a second time when the store is
    // finally dropped.
    f->m_pcOutput = f->m_pcRefinedOutput = nullptr;
    m_pcHeld = f;
    return;
  }
  if (f == m_pcCurrent) m_pcCurrent = nullptr;
  f->xReset();
  m_pool.push_back(f);
}

// Empties the buffer ahead of an IDR picture. The output list is in key order, so its frames are
// queued in ascending POC; with noOutput they are marked as output without being queued.
void RefPictureManager::xIdrFlush(bool noOutput) {
  for (DpbFrame* f : m_outputList) {
    f->m_bInOutputList = false;
    if (!noOutput) {
      OutputFrame* o = f->m_pcRefinedOutput ? f->m_pcRefinedOutput : f->m_pcOutput;
      o->m_iPoc = f->m_iOutputKey;
      m_outputQueue.push_back(o);
    }
    f->m_uiStatus |= DpbFrame::StatusOutputDone;
  }
  // The list is moved to a local copy because xRelease edits the member lists while this loop
  // runs.
  const std::vector<DpbFrame*> done = std::move(m_outputList);
  m_outputList.clear();
  for (DpbFrame* f : done)
    if (f->m_bInWaitingList) xRelease(f);
  // Every store from the output list is marked as output by now, so xRetire releases these
  // references instead of letting them wait.
  const std::vector<DpbFrame*> refs = std::move(m_refList);
  m_refList.clear();
  for (DpbFrame* f : refs) {
    f->m_bInRefList = false;
    xRetire(f);
  }
}

// ---- storing and output ----

void RefPictureManager::xInsertOutput(DpbFrame* f) {
  if (f->m_bInOutputList) {
    eraseFrom(m_outputList, f);  // the second field moved its key
  } else if (!f->m_bCounted) {
    // Counted once per store, so a second field changes the position in the list but not the
    // fullness.
    f->m_bCounted = true;
    m_uiFullness++;
  }
  // Keeps the list ascending by key; a store with an equal key goes behind those already there.
  auto it = std::upper_bound(m_outputList.begin(), m_outputList.end(), f->m_iOutputKey,
                             [](int32_t key, const DpbFrame* e) { return key < e->m_iOutputKey; });
  m_outputList.insert(it, f);
  f->m_bInOutputList = true;
}

bool RefPictureManager::xBlocked(const DpbFrame* f) const {
  // A store with just one field decoded must not be output, since its other field is still to be
  // written and may change its key.
  return f == m_pcCurrent && f->m_iStructuresDecoded != PicFrame;
}

void RefPictureManager::xOutput(DpbFrame* f) {
  // The refined frame replaces the normal one when it is attached.
  OutputFrame* o = f->m_pcRefinedOutput ? f->m_pcRefinedOutput : f->m_pcOutput;
  o->m_iPoc = f->m_iOutputKey;
  m_outputQueue.push_back(o);
  f->m_uiStatus |= DpbFrame::StatusOutputDone;
  eraseFrom(m_outputList, f);
  f->m_bInOutputList = false;
  // A store that is still a reference keeps its place in the buffer; xRetire releases it later.
  if (f->m_bInWaitingList) xRelease(f);
}

Result RefPictureManager::xOutputDecision() {
  bool bumped = false;
  while (m_uiFullness > m_uiBufferSize && !m_outputList.empty()) {
    bool bounded = false;
    int32_t m = 0;
    // Finds the smallest key among the waiting stores. Output up to that key is what frees a
    // store: with keys 0, 2, 4 and 6 in the list and 4 the smallest one waiting, 0, 2 and 4 go out
    // and the store with 4 is released.
    for (const DpbFrame* f : m_waitingList)
      if (f != m_pcCurrent && (!bounded || f->m_iOutputKey < m)) {
        m = f->m_iOutputKey;
        bounded = true;
      }
    bool progress = false;
    if (bounded) {
      while (!m_outputList.empty() && m_outputList.front()->m_iOutputKey <= m && !xBlocked(m_outputList.front())) {
        xOutput(m_outputList.front());
        progress = true;
      }
    } else if (!bumped && !xBlocked(m_outputList.front())) {
      // Nothing waiting bounds the output: the smallest POC goes, as in H.264's bumping.
      xOutput(m_outputList.front());
      // At most one picture per call leaves this way, since the output of a reference doesn't
      // lower the fullness and the loop could otherwise empty the whole list.
      bumped = progress = true;
    }
    // Ends the loop when the front is blocked or a picture was already bumped; the fullness would
    // not change any more.
    if (!progress) break;
  }
  return ErrOk;
}

Result RefPictureManager::finishPicture(const SliceHdr& sh) {
  RV_CHECK_COND(m_bInitialised && m_pcCurrent != nullptr && sh.frame_store == m_pcCurrent, ErrFailed);
  // The order of the steps matters: the IDR flush and the sliding window run before a new store
  // enters the lists, so they can't remove it, and the output decision needs the updated lists and
  // fullness.
  DpbFrame* cur = m_pcCurrent;
  const int32_t structure = static_cast<int32_t>(sh.pictureStructure());
  const bool isRef = sh.nal_ref_idc != 0;

  // 1. An IDR picture ends every earlier picture.
  if (sh.isIdr() && cur->m_iStructuresDecoded == 0) xIdrFlush(sh.no_output_of_prior_pics_flag);

  // 2. Marking.
  if (isRef) {
    if (sh.adaptive_ref_pic_buffering_mode_flag) {
      for (uint32_t i = 0; i < sh.num_mmco && i < SliceHdr::kMaxMmcoCommands; ++i) {
        const uint32_t op = sh.mmco[i].memory_management_control_operation;
        if (op == 0) break;
        // Only command 1, which unmarks one picture, is handled. Any other one ends the call
        // before this picture is stored, while commands already carried out stay in effect.
        if (op != 1) {
          std::fprintf(stderr, "\nERROR: MMCO COMMAND currently not supported in the software\n\n");
          return ErrFailed;
        }
        RV_CHECK(xMmco1(sh, sh.mmco[i].param1));
      }
    } else if ((cur->m_uiStatus & DpbFrame::StatusRefMask) == 0) {
      // The second field of a reference frame doesn't get here, because its store already has its
      // place in the reference list.
      xSlidingWindow(sh.frame_num);
    }
  }

  // 3. Store.
  cur->m_iStructuresDecoded |= structure;
  // A frame gets 0, a lone field its own code, and a complete pair 3 when the top field has the
  // smaller POC, else 4, also when both are equal.
  if (structure == PicFrame)
    cur->m_iFieldOrder = 0;
  else if (cur->m_iStructuresDecoded == PicFrame)
    cur->m_iFieldOrder = cur->topPoc() < cur->bottomPoc() ? 3 : 4;
  else
    cur->m_iFieldOrder = structure;
  if (!isRef) {
    // A non-reference picture waits only for its output. If the first field of the store is a
    // reference, the store stays in the reference list instead.
    if ((cur->m_uiStatus & DpbFrame::StatusRefMask) == 0 && !cur->m_bInWaitingList) {
      m_waitingList.push_back(cur);
      cur->m_bInWaitingList = true;
    }
  } else {
    // Done before the store is marked and listed, so that after a failure this picture is not
    // offered as a reference.
    RV_CHECK(cur->xPrepareReference(structure, m_bFieldRefs));
    cur->m_uiFrameNum = sh.frame_num;
    cur->m_uiStatus |= structure == PicFrame ? DpbFrame::StatusRefMask : static_cast<uint32_t>(structure);
    if (!cur->m_bInRefList) {
      m_refList.insert(m_refList.begin(), cur);
      cur->m_bInRefList = true;
    }
    // Applies when a non-reference first field is followed by a reference field: the store now
    // leaves the waiting list, or xOutput would release it while it is still referenced.
    if (cur->m_bInWaitingList) {
      eraseFrom(m_waitingList, cur);
      cur->m_bInWaitingList = false;
    }
    // Only reference pictures move this value, against which xFillGap measures the next frame_num.
    m_uiPrevRefFrameNum = sh.frame_num;
  }
  // Runs for each field as well, since the second one can change the key and with it the position.
  xInsertOutput(cur);

  // 4. Output decision.
  return xOutputDecision();
}

Result RefPictureManager::flush() {
  RV_CHECK_COND(m_bInitialised, ErrFailed);
  xDropHeld();
  DpbFrame* open = m_pcCurrent;
  // With no current store, xRelease returns everything to the pool and keeps nothing for the layer
  // above.
  m_pcCurrent = nullptr;
  while (!m_outputList.empty()) xOutput(m_outputList.front());
  // xRetire and xRelease work on the member lists, so the loop runs over a copy that they can't
  // change.
  const std::vector<DpbFrame*> refs = std::move(m_refList);
  m_refList.clear();
  for (DpbFrame* f : refs) {
    f->m_bInRefList = false;
    xRetire(f);
  }
  while (!m_waitingList.empty()) xRelease(m_waitingList.front());
  // A store started but never finished (truncated stream) gives its frame back as well.
  if (open && open->m_pcOutput) xRelease(open);
  return ErrOk;
}

// Appends behind what the caller already has in the list and empties the queue, so an entry is
// handed over once.
void RefPictureManager::takeOutputFrames(FrameList& outputList) {
  for (OutputFrame* o : m_outputQueue) outputList.push_back(o);
  m_outputQueue.clear();
}

void RefPictureManager::takeReleasedFrames(FrameList& releaseList) {
  for (OutputFrame* o : m_releaseQueue) releaseList.push_back(o);
  m_releaseQueue.clear();
}

// ---- reference lists ----

void RefPictureManager::xBuildInitialLists(const SliceHdr& sh, SliceHdr::RefPicList* lists) {
  const int32_t structure = static_cast<int32_t>(sh.pictureStructure());
  const bool field = structure != PicFrame;
  const bool bSlice = sh.slice_type == kSliceB;
  Candidate cand[kMaxCandidates];
  uint32_t n = 0;
  for (DpbFrame* f : m_refList) {
    // A field can refer to a store of which only one field is still marked, whereas a frame needs
    // the store to count as a reference as a whole.
    const bool usable = field ? (f->m_uiStatus & DpbFrame::StatusRefMask) != 0 : f->isReference(PicFrame);
    if (usable && n < kMaxCandidates) cand[n++] = {f, field ? fieldEntryPoc(f) : f->poc(PicFrame)};
  }
  SliceHdr::RefPicEntry tmp[2][kMaxCandidates];
  uint32_t count[2] = {0, 0};
  if (!bSlice) {
    const uint32_t cur = sh.frame_num;
    // P slices put the latest picture in decoding order first. The wrapped number keeps that true
    // across a frame_num wrap.
    std::stable_sort(cand, cand + n, [&](const Candidate& a, const Candidate& b) {
      return xFrameNumWrap(a.frame, cur) > xFrameNumWrap(b.frame, cur);
    });
    if (field) {
      alternateFields(cand, n, structure, tmp[0], count[0]);
    } else {
      for (uint32_t i = 0; i < n; ++i) tmp[0][i] = {cand[i].frame, kFrame};
      count[0] = n;
    }
  } else {
    const int32_t curPoc = sh.poc();
    std::stable_sort(cand, cand + n, [](const Candidate& a, const Candidate& b) { return a.poc < b.poc; });
    // k splits the candidates into past and future. With POCs 0, 4, 8 and 12 and a current POC of
    // 6, k is 2: list 0 becomes 4, 0, 8, 12 and list 1 becomes 8, 12, 4, 0. An equal POC counts as
    // past.
    uint32_t k = 0;
    while (k < n && cand[k].poc <= curPoc) ++k;
    Candidate order[2][kMaxCandidates];
    uint32_t m = 0;
    for (uint32_t i = k; i-- > 0;) order[0][m++] = cand[i];
    for (uint32_t i = k; i < n; ++i) order[0][m++] = cand[i];
    m = 0;
    for (uint32_t i = k; i < n; ++i) order[1][m++] = cand[i];
    for (uint32_t i = k; i-- > 0;) order[1][m++] = cand[i];
    for (int l = 0; l < 2; ++l) {
      if (field) {
        alternateFields(order[l], n, structure, tmp[l], count[l]);
      } else {
        for (uint32_t i = 0; i < n; ++i) tmp[l][i] = {order[l][i].frame, kFrame};
        count[l] = n;
      }
    }
    // With references on one side only, both lists come out the same, so the first two entries of
    // list 1 change places: 4, 0 becomes 0, 4. The comparison uses the full lists, before they are
    // cut to the active size.
    if (count[1] > 1 && sameList(tmp[0], count[0], tmp[1], count[1])) std::swap(tmp[1][0], tmp[1][1]);
  }
  const uint32_t active[2] = {std::min(sh.num_ref_idx_l0_active, SliceHdr::kMaxRefIdxActive),
                              bSlice ? std::min(sh.num_ref_idx_l1_active, SliceHdr::kMaxRefIdxActive) : 0u};
  for (int l = 0; l < 2; ++l) {
    // A list can end up shorter than the active count when there are few references; the remaining
    // entries are cleared so that no old pointers stay in the header.
    lists[l].count = std::min(count[l], active[l]);
    for (uint32_t i = 0; i < lists[l].count; ++i) lists[l].entries[i] = tmp[l][i];
    for (uint32_t i = lists[l].count; i < SliceHdr::kMaxRefIdxActive; ++i) lists[l].entries[i] = {};
  }
}

Result RefPictureManager::xReorder(const SliceHdr& sh, int list, SliceHdr::RefPicList& refList) {
  const SliceHdr::Reordering& ro = sh.reordering[list];
  if (!ro.ref_pic_list_reordering_flag || refList.count == 0) return ErrOk;
  const int32_t structure = static_cast<int32_t>(sh.pictureStructure());
  const bool field = structure != PicFrame;
  const uint32_t numActive =
      std::min(list == 0 ? sh.num_ref_idx_l0_active : sh.num_ref_idx_l1_active, SliceHdr::kMaxRefIdxActive);
  const int64_t currPicNum = field ? 2 * static_cast<int64_t>(sh.frame_num) + 1 : sh.frame_num;
  const int64_t maxPicNum = field ? 2 * static_cast<int64_t>(m_uiMaxFrameNum) : m_uiMaxFrameNum;

  // One entry more than the largest list, because each insertion first shifts the last active
  // entry one place beyond the end.
  SliceHdr::RefPicEntry work[SliceHdr::kMaxRefIdxActive + 1];
  for (uint32_t i = 0; i < refList.count; ++i) work[i] = refList.entries[i];
  // Each command is relative to the picture number of the one before it; the first starts from the
  // current picture.
  int64_t picNumPred = currPicNum;
  uint32_t refIdx = 0;
  for (uint32_t c = 0; c < ro.count && c < SliceHdr::kMaxReorderCommands; ++c) {
    const uint32_t idc = ro.commands[c].remapping_of_pic_nums_idc;
    if (idc == 3) break;
    if (idc == 2) return ErrFailed;  // long-term references are not kept
    if (idc > 3) return ErrInvalidValue;
    RV_CHECK_COND(refIdx < numActive, ErrFailed);
    const int64_t absDiff = static_cast<int64_t>(ro.commands[c].value) + 1;
    RV_CHECK_COND(absDiff <= maxPicNum, ErrFailed);
    int64_t noWrap;
    if (idc == 0) {
      // With MaxFrameNum 16 in a frame numbered 5, a value of 6 subtracts 7 and gives -2, folded
      // to 14. A following command with idc 1 and value 2 then adds 3 and gives 17, folded to 1.
      noWrap = picNumPred - absDiff;
      if (noWrap < 0) noWrap += maxPicNum;
    } else {
      noWrap = picNumPred + absDiff;
      if (noWrap >= maxPicNum) noWrap -= maxPicNum;
    }
    picNumPred = noWrap;
    const int64_t fn = field ? noWrap >> 1 : noWrap;
    // An odd number means the parity of the current field and an even one the opposite, as in
    // xMmco1.
    const int32_t parity = field ? ((noWrap & 1) ? structure : PicFrame - structure) : PicFrame;
    DpbFrame* pic = nullptr;
    for (DpbFrame* f : m_refList)
      if (f->m_uiFrameNum == fn) {
        pic = f;
        break;
      }
    // A missing reference has its own error code. Up to here only the work copy has changed, so
    // the caller still has the initial list.
    if (!pic || !pic->isReference(parity)) return ErrNotAvailable;
    const SliceHdr::RefPicEntry entry{pic, static_cast<uint32_t>(parity)};
    // Moving C to the front of A, B, C first gives C, A, B, C; the pass below then drops the
    // second C and clears the spare entry, leaving C, A, B.
    for (uint32_t i = numActive; i > refIdx; --i) work[i] = work[i - 1];
    work[refIdx++] = entry;
    uint32_t nIdx = refIdx;
    for (uint32_t i = refIdx; i <= numActive; ++i)
      if (work[i].frame != entry.frame || work[i].structure != entry.structure) work[nIdx++] = work[i];
    for (; nIdx <= numActive; ++nIdx) work[nIdx] = {};
  }
  // The list ends at the first empty entry, so the count never includes a null frame.
  uint32_t count = 0;
  while (count < numActive && work[count].frame) ++count;
  refList.count = count;
  for (uint32_t i = 0; i < SliceHdr::kMaxRefIdxActive; ++i) refList.entries[i] = i < count ? work[i] : SliceHdr::RefPicEntry{};
  return ErrOk;
}

Result RefPictureManager::buildRefLists(SliceHdr& sh, bool skipReordering) {
  RV_CHECK_COND(m_bInitialised, ErrFailed);
  const uint32_t structure = sh.pictureStructure();
  // The header keeps separate lists for each structure: index 0 for the top field, 1 for the
  // bottom field and 2 for the frame.
  SliceHdr::RefPicList* lists = sh.ref_pic_list[structure - 1];
  // Slices of other types use no reference lists, so empty ones are a normal result and not an
  // error.
  if (sh.slice_type != kSliceP && sh.slice_type != kSliceB) {
    lists[0].count = lists[1].count = 0;
    return ErrOk;
  }
  xBuildInitialLists(sh, lists);
  if (skipReordering) return ErrOk;
  // The commands rearrange the initial order, so they can only run once xBuildInitialLists has
  // filled the lists.
  RV_CHECK(xReorder(sh, 0, lists[0]));
  if (sh.slice_type == kSliceB) RV_CHECK(xReorder(sh, 1, lists[1]));
  return ErrOk;
}

}  // namespace h264
