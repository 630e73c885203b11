// Reference lists of a scalable layer's picture store: building and reordering them, the views
// motion compensation and deblocking take of them, and the 8-bit copies compensation reads.
#include <algorithm>
#include <cstdio>

#include "decoder/layers/LayerPictureStore.h"
#include "dsp/DspDispatch.h"
#include "picture/BytePictureBuffer.h"

namespace h264 {

namespace {

// Compares entries by address, so a key picture and its copy count as different.
bool sameList(const LayerRefList& a, const LayerRefList& b) {
  if (a.count != b.count) return false;
  for (uint32_t i = 0; i < a.count; ++i)
    if (a.entries[i] != b.entries[i]) return false;
  return true;
}

// The list as motion compensation sees it, each entry's picture given by pic (null: none).
// Returns whether every entry used has a picture.
template <typename Pic>
bool fillMotionList(const LayerPictureEntry& entry, int list, MvRefList& out, Pic pic) {
  const LayerRefList& l = entry.list[list & 1];
  // The count is limited by activeSize, not by the entries built. All slots of out are still
  // written, so nothing from an earlier slice remains behind the active ones.
  out.count = std::min(l.activeSize, MvRefList::kMaxEntries);
  bool all = true;
  for (uint32_t i = 0; i < MvRefList::kMaxEntries; ++i) {
    MvRefPic& p = out.entries[i];
    const LayerPictureEntry* e = i < out.count ? l.entries[i] : nullptr;
    p.pic = e ? pic(*e) : nullptr;
    if (e && !p.pic) all = false;
    // The identity comes from the key and not from the address, so an entry that was recycled for
    // another picture is not mistaken for its former content.
    p.id = e ? refPicIdentity(e->key, PicFrame) : NoRefPicId;
    p.poc = e ? e->poc : 0;
  }
  return all;
}

}  // namespace

// ---- reference lists ----

LayerPictureEntry* LayerPictureStore::xFindByFrameNum(int64_t picNum, bool keyPicture) const {
  // The first match is taken whatever its kind, and a later one replaces it only if its copy flag
  // is the wanted one. A picture stored in just one form is therefore still found. picNum must lie
  // in 0 to the maximum minus one, as it is compared with the unwrapped frame number.
  LayerPictureEntry* found = nullptr;
  for (LayerPictureEntry* e : m_used)
    if (e->reference && e->frameNum == picNum && (!found || e->copy == keyPicture)) found = e;
  return found;
}

Result LayerPictureStore::xReorder(const SliceHdr& sh, int listIdx, LayerRefList& list) {
  const SliceHdr::Reordering& ro = sh.reordering[listIdx];
  if (!ro.ref_pic_list_reordering_flag) return ErrOk;
  const int64_t maxFn = m_uiMaxFrameNum;
  // Each command is relative to the picture of the previous one, starting from the current frame
  // number. With a maximum of 16 and frame number 2, idc 0 with value 4 gives 2 - 5 = -3, hence
  // 13; idc 1 with value 0 then gives 14.
  int64_t picNumPred = sh.frame_num;
  const uint32_t commands = std::min(ro.count, SliceHdr::kMaxReorderCommands);
  for (uint32_t c = 0; c < commands; ++c) {
    const uint32_t idc = ro.commands[c].remapping_of_pic_nums_idc;
    if (idc == 3) break;
    RV_CHECK_COND(idc < 2, ErrFailed);  // long-term references are not kept
    const int64_t absDiff = static_cast<int64_t>(ro.commands[c].value) + 1;
    int64_t picNum;
    if (idc == 0) {
      picNum = picNumPred - absDiff;
      if (picNum < 0) picNum += maxFn;
    } else {
      picNum = picNumPred + absDiff;
      if (picNum > maxFn - 1) picNum -= maxFn;
    }
    LayerPictureEntry* pic = xFindByFrameNum(picNum, sh.key_picture);
    if (!pic) {
      std::fprintf(stderr, "\nERROR: MISSING PICTURE !!!!\n\n");
      return ErrFailed;
    }
    // A command beyond the end of the list places nothing, but its picture must exist and it still
    // moves the prediction.
    if (c < list.count) {
      // The search starts at c, so positions set by earlier commands stay. In A B C, moving C to 0
      // gives C A B. Naming A twice in A B finds no second A, so the list grows to A A B and holds
      // a duplicate.
      uint32_t old = c;
      while (old < list.count && list.entries[old] != pic) ++old;
      if (old == list.count) {
        // Not in the list from here on: it grows, and a full list loses its last entry.
        if (list.count < LayerRefList::kMaxEntries) list.count++;
        old = list.count - 1;
      }
      for (uint32_t i = old; i > c; --i) list.entries[i] = list.entries[i - 1];
      list.entries[c] = pic;
    }
    picNumPred = picNum;
  }
  return ErrOk;
}

Result LayerPictureStore::buildLists(LayerPictureEntry& entry) {
  // Works only between startPicture and finishPicture. The current entry is not yet in m_used, so
  // it cannot become its own reference.
  RV_CHECK_COND(m_bInitialised && &entry == m_pcCurrent && entry.sliceHdr != nullptr, ErrFailed);
  entry.list[0].clear();
  entry.list[1].clear();
  const SliceHdr& sh = *entry.sliceHdr;
  if (sh.slice_type == kSliceI) return ErrOk;
  RV_CHECK_COND(sh.slice_type == kSliceP || sh.slice_type == kSliceB, ErrFailed);
  const bool key = sh.key_picture;
  const int64_t cur = sh.frame_num;
  LayerRefList& l0 = entry.list[0];
  LayerRefList& l1 = entry.list[1];

  if (sh.slice_type == kSliceP) {
    // Descending FrameNumWrap, one entry per value: of a key picture and its copy the one
    // matching the current picture's kind.
    int64_t last = cur;
    // Each round picks the largest wrapped number below the last one taken. With a maximum of 16,
    // current 2 and stored 14, 15, 0 and 1, the wrapped values are -2, -1, 0 and 1, and the order
    // is 1, 0, 15, 14.
    while (l0.count < LayerRefList::kMaxEntries) {
      LayerPictureEntry* best = nullptr;
      int64_t bestWrap = 0;
      for (LayerPictureEntry* e : m_used) {
        if (!e->reference) continue;
        const int64_t w = xFrameNumWrap(*e, cur);
        if (w >= last) continue;
        if (!best || w > bestWrap) {
          best = e;
          bestWrap = w;
        } else if (w == bestWrap && e->copy == key) {
          best = e;
        }
      }
      if (!best) break;
      l0.entries[l0.count++] = best;
      last = bestWrap;
    }
    RV_CHECK(xReorder(sh, 0, l0));
  } else {
    const int32_t poc = entry.poc;
    std::vector<LayerPictureEntry*> before, after;
    for (LayerPictureEntry* e : m_used) {
      // Unlike the P case there is no fallback: a reference whose copy flag differs from the
      // current key flag is left out.
      if (!e->reference || e->copy != key) continue;
      if (e->poc < poc) before.push_back(e);
      if (e->poc > poc) after.push_back(e);
    }
    std::stable_sort(before.begin(), before.end(),
                     [](const LayerPictureEntry* a, const LayerPictureEntry* b) { return a->poc > b->poc; });
    std::stable_sort(after.begin(), after.end(),
                     [](const LayerPictureEntry* a, const LayerPictureEntry* b) { return a->poc < b->poc; });
    if (before.size() > LayerRefList::kMaxEntries) before.resize(LayerRefList::kMaxEntries);
    if (after.size() > LayerRefList::kMaxEntries) after.resize(LayerRefList::kMaxEntries);
    auto append = [](LayerRefList& l, const std::vector<LayerPictureEntry*>& v) {
      for (LayerPictureEntry* e : v)
        if (l.count < LayerRefList::kMaxEntries) l.entries[l.count++] = e;
    };
    // For POC 4 with references 0, 2, 6 and 8, list 0 becomes 2, 0, 6, 8 and list 1 becomes 6, 8,
    // 2, 0.
    append(l0, before);
    append(l0, after);
    append(l1, after);
    append(l1, before);
    // If all references lie on one side, both lists come out equal; swapping the first two gives
    // list 1 a different first entry. This precedes reordering, whose commands apply to the
    // finished initial lists.
    if (l1.count > 1 && sameList(l0, l1)) std::swap(l1.entries[0], l1.entries[1]);
    RV_CHECK(xReorder(sh, 0, l0));
    RV_CHECK(xReorder(sh, 1, l1));
  }

  const int lists = sh.slice_type == kSliceB ? 2 : 1;
  for (int x = 0; x < lists; ++x) {
    const uint32_t active = x == 0 ? sh.num_ref_idx_l0_active : sh.num_ref_idx_l1_active;
    // A slice asking for more references than exist fails here, so activeSize never exceeds the
    // entries built and later readers need not check it.
    RV_CHECK_COND(entry.list[x].count >= active, ErrFailed);
    entry.list[x].activeSize = active;
  }
  return ErrOk;
}

void LayerPictureStore::motionList(const LayerPictureEntry& entry, int list, MvRefList& out) {
  fillMotionList(entry, list, out, [](const LayerPictureEntry& e) -> const void* { return &e.picture.main(); });
}

// On false the list is still filled, with null pictures where the 8-bit copy is missing, so the
// caller has to use motionList for this slice.
bool LayerPictureStore::motionList8(const LayerPictureEntry& entry, int list, MvRefList& out) {
  return fillMotionList(entry, list, out, [](const LayerPictureEntry& e) -> const void* {
    return e.samples8Valid ? &e.samples8 : nullptr;
  });
}

Result LayerPictureStore::makeSamples8(LayerPictureEntry& e) {
  // Cleared first, so every early return leaves the copy marked unusable.
  e.samples8Valid = false;
  PictureBuffer& src = e.picture.main();
  RV_CHECK_COND(src.isBound(), ErrFailed);
  if (!e.samples8.isBound()) {
    e.samples8.setLayout(m_pcLayout, PicFrame);
    uint8_t* memory = nullptr;
    RV_CHECK(e.samples8.bind(memory));
  }
  const SampleDsp16& dsp = selectedSampleDsp16();
  // Each plane with the margins and padding rows that compensation may read.
  const int32_t m = m_pcLayout->horizontalMargin(), v = m_pcLayout->verticalPadding();
  const int16_t* from[3] = {src.luma(), src.cb(), src.cr()};
  uint8_t* to[3] = {e.samples8.luma(), e.samples8.cb(), e.samples8.cr()};
  for (int p = 0; p < 3; ++p) {
    const int32_t s = p ? src.chromaStride() : src.lumaStride();
    const int32_t mp = p ? m / 2 : m, vp = p ? v / 2 : v;
    const int32_t w = (p ? src.width() / 2 : src.width()) + 2 * mp, h = (p ? src.height() / 2 : src.height()) + 2 * vp;
    // Moves back to the top left corner of the margins. A luma plane 176 wide with a margin of 32
    // has rows of 240 samples, and its chroma planes rows of 88 + 2 * 16 = 120.
    const int16_t* a = from[p] - vp * s - mp;
    uint8_t* d = to[p] - vp * s - mp;
    // A row that does not fit into 8 bits is no error: the copy stays invalid and readers fall
    // back to the 16-bit picture.
    for (int32_t y = 0; y < h; ++y)
      if (!dsp.narrowExactRow(d + y * s, a + y * s, w)) return ErrOk;
  }
  e.samples8Valid = true;
  return ErrOk;
}

// Uses the same identities as the motion lists, so both can be compared. Unused positions are set
// to NoRefPicId.
void LayerPictureStore::filterRefs(const LayerPictureEntry& entry, LoopFilterRefPics& out) {
  for (int x = 0; x < 2; ++x) {
    const LayerRefList& l = entry.list[x];
    const uint32_t n = std::min<uint32_t>(l.activeSize, LoopFilterRefPics::kMaxRefs);
    out.numRefs[x] = static_cast<int32_t>(n);
    for (uint32_t i = 0; i < static_cast<uint32_t>(LoopFilterRefPics::kMaxRefs); ++i)
      out.picId[x][i] = i < n && l.entries[i] ? refPicIdentity(l.entries[i]->key, PicFrame) : NoRefPicId;
  }
}

Result LayerPictureStore::pocsOfReferences(const LayerPictureEntry& current, int32_t pocs[2][32],
                                           uint32_t counts[2]) const {
  counts[0] = counts[1] = 0;
  RV_CHECK_COND(current.sliceHdr != nullptr, ErrFailed);
  const SliceHdr& sh = *current.sliceHdr;
  if (sh.slice_type == kSliceI) return ErrOk;
  const uint32_t active[2] = {std::min<uint32_t>(sh.num_ref_idx_l0_active, 32),
                              sh.slice_type == kSliceB ? std::min<uint32_t>(sh.num_ref_idx_l1_active, 32) : 0u};
  for (int l = 0; l < 2; ++l) {
    // Each search continues strictly beyond the POC found before, so equal POCs fill one position.
    // For current POC 8 and used 0, 4, 12 and 16, list 0 yields 4, 0 and list 1 yields 12, 16.
    int64_t previous = current.poc;
    for (uint32_t i = 0; i < active[l]; ++i) {
      bool found = false;
      int64_t best = 0;
      for (const LayerPictureEntry* e : m_used) {
        // For a non-key picture at level 2, entries of levels 0 and 1 pass the checks below; for a
        // key picture only this copy test applies.
        if (e->copy != current.keyPicture) continue;
        // References of a picture at temporal level 0 are of level 0 as well.
        if (!current.keyPicture && e->temporalLevel >= current.temporalLevel &&
            !(current.temporalLevel == 0 && e->temporalLevel == 0))
          continue;
        const int64_t p = e->poc;
        const bool beyond = l == 0 ? p < previous : p > previous;
        if (beyond && (!found || (l == 0 ? p > best : p < best))) {
          best = p;
          found = true;
        }
      }
      // Positions without an earlier (later) picture get no window offset.
      if (!found) break;
      pocs[l][i] = static_cast<int32_t>(best);
      // Raised only after a position is written, so counts[l] covers exactly the valid values;
      // those behind it are left untouched.
      counts[l] = i + 1;
      previous = best;
    }
  }
  return ErrOk;
}

}  // namespace h264
