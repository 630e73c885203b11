/*
 * Keeps the decoded pictures of one layer, decides which stay as references, and copies them out
 * in POC order into frames lent by the application. After init, initSequence builds the entry
 * pool; each picture then passes through startPicture and finishPicture, and flush empties the
 * store. One entry is reserved as the current picture while the others move between the used, free
 * and retained lists. Storing a picture appends it to the used list, updates the reference marks,
 * outputs pictures if no entry is free, and reserves the next current entry.
 */
#include "decoder/layers/LayerPictureStore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "decoder/layers/PictureSampleOps.h"
#include "picture/BytePictureBuffer.h"
#include "syntax/SeqParamSet.h"

namespace h264 {

namespace {

// H.264 never buffers more than 16 frames; a small picture at a high level would otherwise ask
// for thousands of entries (and as many lent frames waiting for output).
constexpr uint32_t kMaxDpbFrames = 16;
// These bound what xExtend may add to a pool: two entries per reference frame plus two, so
// num_ref_frames of 4 allows 10 more.
constexpr uint32_t kExtraPerRefFrame = 2;
constexpr uint32_t kExtraBase = 2;

template <typename T>
void eraseFrom(std::vector<T*>& v, T* e) {
  auto it = std::find(v.begin(), v.end(), e);
  if (it != v.end()) v.erase(it);
}


// Stable POC order of the selected entries; ErrFailed when two share a POC.
Result sortByPoc(std::vector<LayerPictureEntry*>& sel) {
  // Sorting makes equal POCs neighbours, so comparing adjacent pairs finds any duplicate. Both
  // callers sort before they copy anything out, so a duplicate fails with no frame used by that
  // round.
  std::stable_sort(sel.begin(), sel.end(),
                   [](const LayerPictureEntry* a, const LayerPictureEntry* b) { return a->poc < b->poc; });
  for (size_t i = 1; i < sel.size(); ++i)
    if (sel[i]->poc == sel[i - 1]->poc) return ErrFailed;
  return ErrOk;
}

}  // namespace

void LayerPictureEntry::reset() {
  poc = kFreePoc;
  frameNum = -1;
  temporalLevel = -1;
  keyPicture = decoded = reference = outputDone = copy = false;
  constrainedIntra = false;
  // If this flag survived, copyToFrame and motionList8 would take the 8-bit samples of the entry's
  // previous use for the new picture.
  samples8Valid = false;
}

LayerPictureStore::LayerPictureStore() = default;
LayerPictureStore::~LayerPictureStore() { xDestroyEntries(); }

Result LayerPictureStore::create(std::unique_ptr<LayerPictureStore>& out) {
  out.reset(new (std::nothrow) LayerPictureStore());
  return out ? ErrOk : ErrFailed;
}

Result LayerPictureStore::destroy() {
  // The application frees its frames itself; a failed run may leave some lent here.
  m_lent.clear();
  // uninit fails while m_lent holds frames, which is why the list is emptied before this call.
  return m_bInitialised ? uninit() : ErrOk;
}

Result LayerPictureStore::init(PictureLayout* layout, int32_t layer) {
  RV_CHECK_COND(!m_bInitialised && layout != nullptr, ErrFailed);
  // Kept as a bare pointer and used by later calls, so the layout must outlive the store's use of
  // it.
  m_pcLayout = layout;
  m_iLayer = layer;
  m_uiNumRefFrames = 0;
  m_uiPoolSize = 0;
  m_uiExtraEntries = m_uiMaxExtraEntries = 0;
  m_iPrevRefFrameNum = -1;
  m_bInitialised = true;
  return ErrOk;
}

Result LayerPictureStore::uninit() {
  RV_CHECK_COND(m_bInitialised, ErrFailed);
  xDestroyEntries();
  // The entries are already gone when this check fails, yet the store stays initialised with its
  // layout; destroy avoids the case by clearing m_lent first.
  RV_CHECK_COND(m_lent.empty(), ErrFailed);
  m_pcLayout = nullptr;
  m_uiNumRefFrames = 0;
  m_uiPoolSize = 0;
  m_uiExtraEntries = m_uiMaxExtraEntries = 0;
  m_iPrevRefFrameNum = -1;
  m_bInitialised = false;
  return ErrOk;
}

// Rounds down to a power of two by doubling p while it still fits: 6 gives p = 4 and a pool of 9,
// 0 is raised to 1 and gives 6, and 40 is capped at 16 and gives 21.
uint32_t LayerPictureStore::poolSizeFor(uint32_t maxDpbFrames) {
  const uint32_t n = std::max(1u, std::min(maxDpbFrames, kMaxDpbFrames));
  uint32_t p = 1;
  while (2 * p <= n) p *= 2;
  return p + 5;
}

// The lists and the current, protected and last-stored pointers only borrow entries owned by
// m_entries, so they are dropped before their targets are destroyed.
void LayerPictureStore::xDestroyEntries() {
  m_used.clear();
  m_free.clear();
  m_retained.clear();
  m_apProtected[0] = m_apProtected[1] = nullptr;
  m_pcLastStored = nullptr;
  m_pcCurrent = nullptr;
  m_bCurrentDeferred = false;
  for (auto& e : m_entries) {
    e->picture.release();
    e->sliceHdr.reset();
  }
  m_entries.clear();
  m_pcScratch.reset();
}

// The new entry is owned by m_entries but belongs to no list yet; the caller must make it free or
// current. Without withMbData the macroblock store exists but has no size until startPicture
// initialises it.
Result LayerPictureStore::xCreateEntry(LayerPictureEntry*& out, bool withMbData) {
  std::unique_ptr<LayerPictureEntry> e(new (std::nothrow) LayerPictureEntry());
  RV_CHECK_COND(e != nullptr, ErrFailed);
  e->mbData.reset(new (std::nothrow) MbRecordStore());
  RV_CHECK_COND(e->mbData != nullptr, ErrFailed);
  if (withMbData) RV_CHECK(e->mbData->init(m_uiMbWidth, m_uiMbHeight, m_pcScratch));
  e->picture.setLayout(m_pcLayout, PicFrame);
  RV_CHECK(e->picture.bindMemory(false, false));
  // Defined samples even for an entry that is referenced before anything was decoded into it.
  e->picture.main().fillBytes128();
  out = e.get();
  try {
    m_entries.push_back(std::move(e));
  } catch (const std::bad_alloc&) {
    return ErrFailed;
  }
  return ErrOk;
}

Result LayerPictureStore::initSequence(const SeqParamSet& sps) {
  RV_CHECK_COND(m_bInitialised, ErrFailed);
  RV_CHECK_COND(sps.log2_max_frame_num >= 4 && sps.log2_max_frame_num <= 16, ErrFailed);
  RV_CHECK_COND(sps.num_ref_frames <= kMaxDpbFrames, ErrFailed);
  // Entries are frames of the layer's layout, which must describe this sequence's picture.
  RV_CHECK_COND(m_pcLayout->isInitialised() && m_pcLayout->shift() == 0, ErrFailed);
  RV_CHECK_COND(sps.pic_width_in_mbs > 0 && sps.frame_height_in_mbs > 0, ErrFailed);
  RV_CHECK_COND(static_cast<uint64_t>(m_pcLayout->lumaWidth()) == 16ull * sps.pic_width_in_mbs &&
                    static_cast<uint64_t>(m_pcLayout->lumaHeight()) == 16ull * sps.frame_height_in_mbs,
                ErrFailed);
  // Every check on the parameter set comes before this point, so a refused one leaves the existing
  // pool as it was. A failure further down leaves no entries, and startPicture then refuses to
  // run.
  xDestroyEntries();
  m_uiMbWidth = sps.pic_width_in_mbs;
  m_uiMbHeight = sps.frame_height_in_mbs;
  m_uiNumRefFrames = sps.num_ref_frames;
  m_uiMaxFrameNum = sps.maxFrameNum();
  m_uiPoolSize = poolSizeFor(sps.maxDpbFrames());
  m_uiExtraEntries = 0;
  m_uiMaxExtraEntries = kExtraPerRefFrame * m_uiNumRefFrames + kExtraBase;
  // One scratch object serves all entries, so sizing or starting another entry's macroblock data
  // can disturb what the last decoded picture left there.
  m_pcScratch = std::make_shared<MbScratch>();
  // The bound is inclusive on purpose: a pool of 9 creates 10 entries, nine free ones and a last
  // one that becomes the current picture.
  for (uint32_t i = 0; i <= m_uiPoolSize; ++i) {
    LayerPictureEntry* e = nullptr;
    const Result r = xCreateEntry(e, true);
    if (r != ErrOk) {
      xDestroyEntries();
      return r;
    }
    if (i < m_uiPoolSize)
      m_free.push_back(e);
    else
      m_pcCurrent = e;
  }
  return ErrOk;
}

// Hands out 1 to 0x1fffffff and then starts again at 1. Zero is skipped because it is the value of
// an entry that has not been given a key.
uint32_t LayerPictureStore::xNextKey() {
  const uint32_t key = m_uiNextKey;
  m_uiNextKey = (m_uiNextKey + 1) & 0x1fffffff;
  if (m_uiNextKey == 0) m_uiNextKey = 1;
  return key;
}

// Reserves the oldest free entry for the next picture. With only retained entries left, the
// reservation is just noted, which lowers xFreeCount by one. With neither, the result is still
// ErrOk and startPicture fails later on the null current entry.
Result LayerPictureStore::xTakeCurrent() {
  if (m_pcCurrent) return ErrOk;
  if (!m_free.empty()) {
    m_pcCurrent = m_free.front();
    m_free.erase(m_free.begin());
    m_pcCurrent->reset();
    return ErrOk;
  }
  // Only a retained entry is left: it becomes the current one when the next picture starts.
  m_bCurrentDeferred = !m_retained.empty();
  return ErrOk;
}

// Ends the protection of the last stored picture and its copy. A reservation put off by
// xTakeCurrent can be met only now, after the retained entries have joined the free list.
void LayerPictureStore::xReleaseRetained() {
  for (LayerPictureEntry* e : m_retained) {
    e->reset();
    m_free.push_back(e);
  }
  m_retained.clear();
  m_apProtected[0] = m_apProtected[1] = nullptr;
  m_pcLastStored = nullptr;
  if (m_bCurrentDeferred) {
    m_bCurrentDeferred = false;
    xTakeCurrent();
  }
}

int64_t LayerPictureStore::xFrameNumWrap(const LayerPictureEntry& e, int64_t currFrameNum) const {
  // Numbers above the current one come from before the wrap and are made negative. With a maximum
  // of 16 and current 2, an entry with 14 becomes -2, while one with 1 stays 1, so larger always
  // means more recent.
  return e.frameNum > currFrameNum ? static_cast<int64_t>(e.frameNum) - m_uiMaxFrameNum : e.frameNum;
}

// ---- starting a picture ----

Result LayerPictureStore::startPicture(LayerPictureEntry*& entry, OutputFrame*& frame,
                                       std::unique_ptr<SliceHdr>& sliceHdr, FrameList& outputList,
                                       FrameList& spareList) {
  entry = nullptr;
  RV_CHECK_COND(m_bInitialised, ErrFailed);
  if (frame) {
    // The frame is taken before the remaining checks, so the store holds it even when this call
    // fails further on.
    m_lent.push_back(frame);
    frame = nullptr;
  }
  RV_CHECK_COND(sliceHdr != nullptr && !m_entries.empty(), ErrFailed);
  // The previous picture has been taken by every layer above: what it kept can go.
  RV_CHECK(completeOutput(outputList, spareList));
  // This must follow completeOutput: a held-back output may still have to read samples from a
  // retained entry, which is reset and may become the current one here.
  xReleaseRetained();
  const SliceHdr& sh = *sliceHdr;
  RV_CHECK_COND(!sh.field_pic_flag, ErrFailed);
  RV_CHECK_COND(sh.sps().pic_width_in_mbs == m_uiMbWidth && sh.sps().frame_height_in_mbs == m_uiMbHeight,
                ErrFailed);
  RV_CHECK_COND(sh.frame_num < m_uiMaxFrameNum, ErrFailed);

  if (!sh.isIdr()) {
    const int64_t maxFn = m_uiMaxFrameNum, prev = m_iPrevRefFrameNum, fn = sh.frame_num;
    if ((prev + 1) % maxFn != fn) {
      // Counts the skipped numbers modulo the maximum. With a maximum of 16, previous 14 and
      // current 1, n is 1 - 14 - 1 + 16 = 2, and the loop below stores entries for 15 and 0.
      int64_t n = fn - prev - 1;
      if (fn <= prev) n += maxFn;
      if (!sh.sps().gaps_in_frame_num_value_allowed_flag) {
        std::printf("\nLOST PICTURES = %d\n", static_cast<int>(n));
        return ErrFailed;
      }
      for (int64_t i = 1; i <= n; ++i) {
        LayerPictureEntry* g = m_pcCurrent;
        RV_CHECK_COND(g != nullptr, ErrFailed);
        // After reset the entry is not marked as decoded, so it is never output, but as a
        // reference it takes a place in the sliding window like a real picture. Each xStore must
        // supply a new current entry for the next round.
        g->reset();
        g->poc = m_used.empty() ? 0 : m_used.back()->poc;
        g->frameNum = static_cast<int32_t>((prev + i) % maxFn);
        g->reference = true;
        g->key = xNextKey();
        RV_CHECK(xStore(g, m_used.empty(), true, outputList, spareList));
        m_iPrevRefFrameNum = g->frameNum;
      }
      m_iPrevRefFrameNum = static_cast<int32_t>((prev + n) % maxFn);
    }
  }

  LayerPictureEntry* e = m_pcCurrent;
  RV_CHECK_COND(e != nullptr, ErrFailed);
  e->poc = sh.poc();
  e->frameNum = static_cast<int32_t>(sh.frame_num);
  e->temporalLevel = static_cast<int32_t>(sh.temporal_level);
  e->keyPicture = sh.key_picture;
  e->decoded = true;
  e->reference = sh.nal_ref_idc > 0;
  e->outputDone = e->copy = false;
  e->constrainedIntra = sh.pps().constrained_intra_pred_flag;
  e->key = xNextKey();
  // reset leaves the lists and inter-layer inputs alone, so pointers from the entry's previous use
  // are cleared here.
  e->list[0].clear();
  e->list[1].clear();
  e->baseTexture = e->baseResidual = nullptr;
  e->baseMbData = nullptr;
  e->m_iSpatialScalabilityType = 0;
  e->resolutionChange = false;
  e->sliceHdr = std::move(sliceHdr);
  // Entries added by xExtend arrive with unsized macroblock data; it is set up when a picture is
  // first decoded into them.
  if (!e->mbData->isInitialised()) RV_CHECK(e->mbData->init(m_uiMbWidth, m_uiMbHeight, m_pcScratch));
  RV_CHECK(e->mbData->startPicture(PicFrame));
  entry = e;
  return ErrOk;
}

// ---- storing, marking and output ----

Result LayerPictureStore::xStore(LayerPictureEntry* e, bool flushFirst, bool gap, FrameList& outputList,
                                 FrameList& spareList) {
  // Only the current entry may be stored, which keeps an entry from entering the used list twice.
  RV_CHECK_COND(e != nullptr && e == m_pcCurrent, ErrFailed);
  if (!gap) padMargins(e->picture.main());
  m_pcCurrent = nullptr;
  // An IDR picture, or a gap entry arriving at an empty store, takes this path. The older entries
  // are output and freed before e is appended, so e itself survives, and no marking is needed.
  if (flushFirst) {
    RV_CHECK(xFlushAll(outputList, spareList, nullptr));
    m_used.push_back(e);
  } else {
    m_used.push_back(e);
    RV_CHECK(xMark(*e, gap));
    RV_CHECK(xOutputAsNeeded(outputList, spareList));
  }
  // xOutputAsNeeded has made sure that an entry counts as free by now, so one can be reserved,
  // even if it is a retained one.
  return xTakeCurrent();
}

// Unmarks the oldest references until num_ref_frames remain, the picture just stored included.
// Copies are not counted, but since each sits directly before its original in m_used, it loses its
// mark on the way. With copy A', A, B, C and a limit of 2, k is 1: A' and then A are unmarked.
Result LayerPictureStore::xSlidingWindow() {
  uint32_t r = 0;
  for (const LayerPictureEntry* e : m_used)
    if (e->reference && !e->copy) ++r;
  if (r <= m_uiNumRefFrames) return ErrOk;
  uint32_t k = r - m_uiNumRefFrames;
  for (LayerPictureEntry* e : m_used) {
    if (!e->reference) continue;
    e->reference = false;
    if (!e->copy && --k == 0) return ErrOk;
  }
  return ErrFailed;
}

Result LayerPictureStore::xMark(const LayerPictureEntry& stored, bool gap) {
  // A frame_num gap has no marking commands of its own.
  if (gap) {
    RV_CHECK(xSlidingWindow());
    xRemoveUnneeded();
    return ErrOk;
  }
  RV_CHECK_COND(stored.sliceHdr != nullptr, ErrFailed);
  const SliceHdr& sh = *stored.sliceHdr;
  // A non-reference picture unmarks nothing, so no entry can have become unneeded.
  if (sh.nal_ref_idc == 0) return ErrOk;
  if (sh.adaptive_ref_pic_buffering_mode_flag) {
    const int64_t currPicNum = stored.frameNum;
    const uint32_t n = std::min(sh.num_mmco, SliceHdr::kMaxMmcoCommands);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t op = sh.mmco[i].memory_management_control_operation;
      if (op == 0) break;
      if (op != 1) {
        std::fprintf(stderr, "\nERROR: MMCO COMMAND currently not supported in the software\n\n");
        return ErrFailed;
      }
      // The parameter is the distance minus one: current 5 with param1 of 1 addresses picture 3. A
      // key picture and its copy share a frame number, so the loop unmarks both.
      const int64_t picNum = currPicNum - (static_cast<int64_t>(sh.mmco[i].param1) + 1);
      for (LayerPictureEntry* e : m_used)
        if (e->reference && xFrameNumWrap(*e, currPicNum) == picNum) e->reference = false;
    }
  } else {
    RV_CHECK(xSlidingWindow());
  }
  xRemoveUnneeded();
  return ErrOk;
}

// Compacts m_used in place, so the storing order that the sliding window relies on is kept. Copies
// and gap entries do not wait for output and leave as soon as their reference mark is gone. A
// protected entry is retained without reset, so its POC and samples can still be found.
void LayerPictureStore::xRemoveUnneeded() {
  size_t keep = 0;
  for (size_t i = 0; i < m_used.size(); ++i) {
    LayerPictureEntry* e = m_used[i];
    const bool waiting = e->decoded && !e->copy && !e->outputDone;
    if (e->reference || waiting) {
      m_used[keep++] = e;
    } else if (xProtected(e)) {
      m_retained.push_back(e);  // the layer above may still ask for it
    } else {
      e->reset();
      m_free.push_back(e);
    }
  }
  m_used.resize(keep);
}

Result LayerPictureStore::xExtend() {
  RV_CHECK_COND(m_uiExtraEntries < m_uiMaxExtraEntries, ErrFailed);
  LayerPictureEntry* e = nullptr;
  // Its macroblock data is sized when a picture is first decoded into it: sizing it now would
  // take the shared coefficients from the picture just stored, which refinement still reads.
  RV_CHECK(xCreateEntry(e, false));
  // The extra entry stays in the pool until the entries are destroyed, so the limit applies to the
  // whole sequence and not to one picture.
  m_uiExtraEntries++;
  m_free.push_back(e);
  return ErrOk;
}

namespace {
Result copyToFrame(const LayerPictureEntry& e, PictureLayout* layout, OutputFrame& f) {
  BytePictureBuffer view(layout, PicFrame);
  RV_CHECK(view.attach(f.m_pucSamples.get()));
  Result r = ErrOk;
  if (e.samples8Valid) {
    // The exact 8-bit copy is the picture already narrowed.
    const BytePictureBuffer& s = e.samples8;
    const uint8_t* from[3] = {s.luma(), s.cb(), s.cr()};
    uint8_t* to[3] = {view.luma(), view.cb(), view.cr()};
    // Only the visible area is copied, without margins. Both buffers are laid out by the same
    // layout, so one stride serves both.
    for (int p = 0; p < 3; ++p) {
      const int32_t stride = p ? s.chromaStride() : s.lumaStride(), w = p ? s.width() / 2 : s.width();
      const int32_t h = p ? s.height() / 2 : s.height();
      for (int32_t y = 0; y < h; ++y) std::memcpy(to[p] + y * stride, from[p] + y * stride, static_cast<size_t>(w));
    }
  } else {
    r = storeTo8bit(e.picture.main(), view);
  }
  // The conversion result is kept in r so that the view lets go of the application's memory on
  // failure too.
  view.unbind();
  return r;
}
}  // namespace

Result LayerPictureStore::xOutputEntry(LayerPictureEntry& e, FrameList& outputList, FrameList& spareList) {
  RV_CHECK_COND(!m_lent.empty(), ErrFailed);
  OutputFrame* f = m_lent.front();
  RV_CHECK_COND(f != nullptr && f->m_pucSamples && f->m_uiSize >= m_pcLayout->allocationSize(), ErrFailed);
  // Only the picture stored last can still change. The others are copied at once, because their
  // entries may be reused before the held outputs are handed over.
  const bool unfinished = m_bHoldOutput && &e == m_apProtected[0];
  if (!unfinished) RV_CHECK(copyToFrame(e, m_pcLayout, *f));
  f->m_iPoc = e.poc;
  m_lent.pop_front();
  if (m_bHoldOutput) {
    // Order is kept: everything chosen after the unfinished picture waits with it.
    m_deferred.push_back({unfinished ? &e : nullptr, f});
    return ErrOk;
  }
  outputList.push_back(f);
  spareList.push_back(f);
  return ErrOk;
}

Result LayerPictureStore::completeOutput(FrameList& outputList, FrameList& spareList) {
  m_bHoldOutput = false;
  std::vector<DeferredOutput> pending;
  // Swapping empties m_deferred before any copy can fail, so a repeated call does not hand out the
  // same frame twice.
  pending.swap(m_deferred);
  for (const DeferredOutput& d : pending) {
    if (d.entry) RV_CHECK(copyToFrame(*d.entry, m_pcLayout, *d.frame));
    outputList.push_back(d.frame);
    spareList.push_back(d.frame);
  }
  return ErrOk;
}

Result LayerPictureStore::xOutputAsNeeded(FrameList& outputList, FrameList& spareList) {
  // Output is driven by need alone: pictures wait in the store until no entry is left for the next
  // one.
  if (xFreeCount() > 0) return ErrOk;
  bool bounded = false;
  int32_t m = 0;
  // Finds the lowest POC whose output would free an entry, which rules out references. Waiting
  // POCs 4 (reference), 6 and 8 give m = 6: 4 and 6 go out in that order, 6 is freed, and 4 stays
  // as a reference.
  for (const LayerPictureEntry* e : m_used)
    if (e->decoded && !e->outputDone && !e->copy && !e->reference && (!bounded || e->poc < m)) {
      m = e->poc;
      bounded = true;
    }
  // Every entry holds a reference, a copy or a picture that may not be output yet.
  if (!bounded) return xExtend();
  std::vector<LayerPictureEntry*> sel;
  for (LayerPictureEntry* e : m_used)
    if (e->poc <= m && !e->outputDone && e->decoded && !e->copy) sel.push_back(e);
  RV_CHECK(sortByPoc(sel));
  for (LayerPictureEntry* e : m_used)
    if (e->poc <= m) e->outputDone = true;
  for (LayerPictureEntry* e : sel) RV_CHECK(xOutputEntry(*e, outputList, spareList));
  xRemoveUnneeded();
  return xFreeCount() > 0 ? ErrOk : xExtend();
}

Result LayerPictureStore::xFlushAll(FrameList& outputList, FrameList& spareList, int32_t* highestOutputPoc) {
  std::vector<LayerPictureEntry*> sel;
  // Reference marks are ignored: every waiting picture is output, and afterwards all used entries
  // are freed, references included.
  for (LayerPictureEntry* e : m_used)
    if (e->decoded && !e->outputDone && !e->copy) sel.push_back(e);
  RV_CHECK(sortByPoc(sel));
  for (LayerPictureEntry* e : sel) {
    RV_CHECK(xOutputEntry(*e, outputList, spareList));
    e->outputDone = true;
    if (highestOutputPoc && e->poc > *highestOutputPoc) *highestOutputPoc = e->poc;
  }
  for (LayerPictureEntry* e : m_used) {
    e->reset();
    m_free.push_back(e);
  }
  m_used.clear();
  return ErrOk;
}

Result LayerPictureStore::finishPicture(LayerPictureEntry*& entry, FrameList& outputList, FrameList& spareList,
                                        const PictureBuffer* deblockedKeyPicture) {
  RV_CHECK_COND(m_bInitialised && entry != nullptr && entry == m_pcCurrent && entry->sliceHdr, ErrFailed);
  LayerPictureEntry* e = entry;
  RV_CHECK(completeOutput(outputList, spareList));
  // Its output waits until the picture is finished (completeOutput).
  m_bHoldOutput = m_bFinishing;
  // Until the next picture starts this one (and its copy) stays readable for the layers above.
  m_apProtected[0] = e;
  m_apProtected[1] = nullptr;
  m_pcLastStored = e;
  RV_CHECK(xStore(e, e->sliceHdr->isIdr(), false, outputList, spareList));
  if (e->reference) m_iPrevRefFrameNum = e->frameNum;

  if (deblockedKeyPicture) {
    const PictureBuffer& src = *deblockedKeyPicture;
    RV_CHECK_COND(src.isBound() && src.allocationSize() == m_pcLayout->allocationSize() &&
                      src.width() == m_pcLayout->lumaWidth() && src.height() == m_pcLayout->lumaHeight(),
                  ErrFailed);
    if (xFreeCount() == 0) RV_CHECK(xOutputAsNeeded(outputList, spareList));
    // Looked up only now, since the output above may have shifted or removed entries. The copy
    // also needs an entry from m_free, because retained ones are still readable by the layers
    // above.
    auto it = std::find(m_used.begin(), m_used.end(), e);
    RV_CHECK_COND(it != m_used.end() && !m_free.empty(), ErrFailed);
    LayerPictureEntry* c = m_free.front();
    m_free.erase(m_free.begin());
    c->poc = e->poc;
    c->frameNum = e->frameNum;
    c->temporalLevel = e->temporalLevel;
    c->keyPicture = e->keyPicture;
    c->decoded = e->decoded;
    c->reference = e->reference;
    c->outputDone = e->outputDone;
    c->copy = true;
    c->constrainedIntra = e->constrainedIntra;
    c->baseTexture = e->baseTexture;
    c->baseResidual = e->baseResidual;
    c->baseMbData = e->baseMbData;
    c->m_iSpatialScalabilityType = e->m_iSpatialScalabilityType;
    c->resolutionChange = e->resolutionChange;
    c->list[0] = e->list[0];
    c->list[1] = e->list[1];
    c->key = xNextKey();
    copyFrom(c->picture.main(), src);
    padMargins(c->picture.main());
    RV_CHECK(makeSamples8(*c));
    // Inserting the copy before its original lets the sliding window unmark both together and
    // keeps the original as the newest entry at the back.
    m_used.insert(it, c);
    m_apProtected[1] = c;
  }
  entry = nullptr;
  return ErrOk;
}

Result LayerPictureStore::flush(FrameList& outputList, FrameList& spareList, int32_t& highestOutputPoc) {
  RV_CHECK_COND(m_bInitialised, ErrFailed);
  RV_CHECK(completeOutput(outputList, spareList));
  xReleaseRetained();
  RV_CHECK(xFlushAll(outputList, spareList, &highestOutputPoc));
  // Each frame still lent here had no picture to carry, which is reported as a failure although
  // all outputs were delivered.
  return m_lent.empty() ? ErrOk : ErrFailed;
}

LayerPictureEntry* LayerPictureStore::findForInterLayer(int32_t poc) const {
  // A picture that was output and is no longer a reference has left m_used, so the retained
  // entries are searched as well.
  for (LayerPictureEntry* e : m_used)
    if (e->poc == poc && !e->copy) return e;
  for (LayerPictureEntry* e : m_retained)
    if (e->poc == poc && !e->copy) return e;
  return nullptr;
}

LayerPictureEntry* LayerPictureStore::newestEntry() const {
  if (m_pcLastStored) return m_pcLastStored;
  return m_used.empty() ? nullptr : m_used.back();
}

}  // namespace h264
