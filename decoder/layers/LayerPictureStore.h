#pragma once
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "picture/BytePictureBuffer.h"
#include "picture/OutputFrame.h"
#include "common/Result.h"
#include "dsp/LoopFilter.h"
#include "picture/MbRecordStore.h"
#include "picture/MotionVectorPredictor.h"
#include "picture/Picture.h"
#include "syntax/SliceHdr.h"

namespace h264 {

struct LayerPictureEntry;

// A motion-compensation reference list of one scalable slice.
struct LayerRefList {
  static constexpr uint32_t kMaxEntries = 33;
  uint32_t count = 0;       // entries built
  uint32_t activeSize = 0;  // entries the slice may index
  LayerPictureEntry* entries[kMaxEntries] = {};
  void clear() {
    count = activeSize = 0;
    for (LayerPictureEntry*& e : entries) e = nullptr;
  }
};

// One picture of a scalable layer's store. The store creates and owns every entry.
struct LayerPictureEntry {
  static constexpr int32_t kFreePoc = std::numeric_limits<int32_t>::min();

  int32_t poc = kFreePoc;
  int32_t frameNum = -1;
  int32_t temporalLevel = -1;
  bool keyPicture = false;
  bool decoded = false;      // holds a decoded picture that is to be output
  bool reference = false;
  bool outputDone = false;
  bool copy = false;         // deblocked base representation of a key picture; never output
  bool constrainedIntra = false;

  Picture picture;                       // frame, 16-bit, bound by the store
  // An exact 8-bit copy of the finished picture, margins included, for motion compensation;
  // valid only when every sample lies in 0..255 (bound at its first use).
  BytePictureBuffer samples8;
  bool samples8Valid = false;
  std::unique_ptr<MbRecordStore> mbData; // sized for the layer's SPS
  std::unique_ptr<SliceHdr> sliceHdr;    // header of the slice decoded into the entry
  LayerRefList list[2];

  // Inter-layer inputs of the entry's slice, set by the layer decoder.
  const PictureBuffer* baseTexture = nullptr;
  const PictureBuffer* baseResidual = nullptr;
  MbRecordStore* baseMbData = nullptr;
  int32_t m_iSpatialScalabilityType = 0;
  bool resolutionChange = false;

  // Changes every time the entry is filled, so motion and deblocking tell its uses apart.
  uint32_t key = 0;

  // Scalars back to free; picture, macroblock data and header are kept.
  void reset();
};

// Decoded picture buffer of one scalable layer: a fixed pool of frame entries, reference lists
// by frame_num (P) and POC (B) with reordering, frame_num gaps, sliding-window marking and
// marking command 1, and output in POC order by copying into the application's frames.
class LayerPictureStore {
 public:
  LayerPictureStore();
  ~LayerPictureStore();
  LayerPictureStore(const LayerPictureStore&) = delete;
  LayerPictureStore& operator=(const LayerPictureStore&) = delete;

  static Result create(std::unique_ptr<LayerPictureStore>& out);
  Result destroy();

  Result init(PictureLayout* layout, int32_t layer);
  Result initSequence(const SeqParamSet& sps);
  Result uninit();

  // Takes over the frame (lent until output) and the header; both caller pointers become null.
  Result startPicture(LayerPictureEntry*& entry, OutputFrame*& frame, std::unique_ptr<SliceHdr>& sliceHdr,
                      FrameList& outputList, FrameList& spareList);
  Result buildLists(LayerPictureEntry& entry);
  // deblockedKeyPicture: the base representation of a key picture, stored as a copy entry.
  Result finishPicture(LayerPictureEntry*& entry, FrameList& outputList, FrameList& spareList,
                       const PictureBuffer* deblockedKeyPicture);
  Result flush(FrameList& outputList, FrameList& spareList, int32_t& highestOutputPoc);
  // With finishing on, the output of a picture waits until the picture is finished (deblocked
  // for output after its refinement): outputs chosen from its finishPicture on keep their order
  // and are handed out by completeOutput (or the next startPicture or flush) with its final
  // samples. Off, pictures are copied out as they are chosen.
  void setFinishing(bool on) { m_bFinishing = on; }
  Result completeOutput(FrameList& outputList, FrameList& spareList);

  // POCs of the reference pictures by position for windows per picture: list 0 the nearest
  // earlier POCs in descending order, list 1 (B slices) the nearest later ones ascending, among
  // the used entries whose copy flag is the current key-picture flag (and, for a non-key picture,
  // of a lower temporal level, or of level 0 for a picture of level 0), up to the slice's active
  // references; fewer when there are not that many (those positions get no window offset).
  Result pocsOfReferences(const LayerPictureEntry& current, int32_t pocs[2][32], uint32_t counts[2]) const;
  // The entry of that POC that is not a copy, or null.
  LayerPictureEntry* findForInterLayer(int32_t poc) const;
  // The picture stored last (until the next picture starts), else the newest used entry.
  LayerPictureEntry* newestEntry() const;

  // The active part of an entry's list as motion compensation and deblocking see it.
  static void motionList(const LayerPictureEntry& entry, int list, MvRefList& out);
  // The same list over the entries' 8-bit copies; false when some entry has no valid copy.
  static bool motionList8(const LayerPictureEntry& entry, int list, MvRefList& out);
  // The 8-bit copy of a finished entry's picture (after its margins are padded).
  Result makeSamples8(LayerPictureEntry& e);
  static void filterRefs(const LayerPictureEntry& entry, LoopFilterRefPics& out);

  // Pool of the sequence: largest power of two not above maxDpbFrames (capped at 16; 1 when 0),
  // plus 5; the current entry comes on top.
  static uint32_t poolSizeFor(uint32_t maxDpbFrames);
  uint32_t poolSize() const { return m_uiPoolSize; }
  uint32_t entryCount() const { return static_cast<uint32_t>(m_entries.size()); }
  uint32_t extraEntries() const { return m_uiExtraEntries; }
  const std::vector<LayerPictureEntry*>& usedEntries() const { return m_used; }
  uint32_t freeEntries() const { return xFreeCount(); }
  size_t lentFrames() const { return m_lent.size(); }
  int32_t prevRefFrameNum() const { return m_iPrevRefFrameNum; }
  bool isInitialised() const { return m_bInitialised; }

 private:
  Result xCreateEntry(LayerPictureEntry*& out, bool withMbData);
  void xDestroyEntries();
  Result xTakeCurrent();
  void xReleaseRetained();
  // Free as the pool sees it: retained entries count, the one reserved for the next picture does not.
  uint32_t xFreeCount() const {
    return static_cast<uint32_t>(m_free.size() + m_retained.size()) - (m_bCurrentDeferred ? 1u : 0u);
  }
  uint32_t xNextKey();
  int64_t xFrameNumWrap(const LayerPictureEntry& e, int64_t currFrameNum) const;
  Result xStore(LayerPictureEntry* e, bool flushFirst, bool gap, FrameList& outputList, FrameList& spareList);
  Result xMark(const LayerPictureEntry& stored, bool gap);
  Result xSlidingWindow();
  void xRemoveUnneeded();
  Result xOutputAsNeeded(FrameList& outputList, FrameList& spareList);
  Result xExtend();
  Result xOutputEntry(LayerPictureEntry& e, FrameList& outputList, FrameList& spareList);
  Result xFlushAll(FrameList& outputList, FrameList& spareList, int32_t* highestOutputPoc);
  Result xReorder(const SliceHdr& sh, int listIdx, LayerRefList& list);
  LayerPictureEntry* xFindByFrameNum(int64_t picNum, bool keyPicture) const;
  bool xProtected(const LayerPictureEntry* e) const { return e && (e == m_apProtected[0] || e == m_apProtected[1]); }

  bool m_bInitialised = false;
  PictureLayout* m_pcLayout = nullptr;
  int32_t m_iLayer = 0;
  uint32_t m_uiNumRefFrames = 0;
  uint32_t m_uiMaxFrameNum = 16;
  int32_t m_iPrevRefFrameNum = -1;
  uint32_t m_uiPoolSize = 0;
  uint32_t m_uiExtraEntries = 0;
  uint32_t m_uiMaxExtraEntries = 0;
  uint32_t m_uiNextKey = 1;
  uint32_t m_uiMbWidth = 0;  // of the sequence, for entries created on demand
  uint32_t m_uiMbHeight = 0;
  std::shared_ptr<MbScratch> m_pcScratch;      // coefficients and mvds shared by the entries
  std::vector<std::unique_ptr<LayerPictureEntry>> m_entries;
  std::vector<LayerPictureEntry*> m_used;      // storing order, oldest first
  std::vector<LayerPictureEntry*> m_free;
  // Freed while a higher layer may still read them (the picture stored last and its copy):
  // counted as free, handed out again only when the next picture starts.
  std::vector<LayerPictureEntry*> m_retained;
  LayerPictureEntry* m_apProtected[2] = {nullptr, nullptr};
  LayerPictureEntry* m_pcLastStored = nullptr;
  LayerPictureEntry* m_pcCurrent = nullptr;
  bool m_bCurrentDeferred = false;  // the next current entry is a retained one
  FrameList m_lent;  // oldest first
  // Outputs chosen while the picture stored last is not finished: frame, and the entry whose
  // samples are still to be copied (null when copied already).
  struct DeferredOutput {
    LayerPictureEntry* entry;
    OutputFrame* frame;
  };
  std::vector<DeferredOutput> m_deferred;
  bool m_bHoldOutput = false;
  bool m_bFinishing = false;
};

}  // namespace h264
