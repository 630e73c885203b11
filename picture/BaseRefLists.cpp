/*
 * Prepares a slice's reference lists for macroblock decoding: it finds the co-located data for
 * direct prediction, fills short lists and converts them for motion compensation. All three
 * functions pick the lists by the slice's picture structure minus one. padRefLists changes the
 * slice header itself, so it must run before motionListsOfSlice for the padded entries to be
 * carried over.
 */
#include "picture/BaseRefLists.h"

#include <algorithm>

#include "picture/DpbFrame.h"
#include "picture/MotionVectorPredictor.h"
#include "syntax/SliceHdr.h"

namespace h264 {

void colocatedOfSlice(const SliceHdr& sh, const MbRecordStore*& store, int32_t& parity) {
  store = nullptr;
  parity = 0;
  if (sh.slice_type != kSliceB)
    return;
  const uint32_t structure = sh.pictureStructure();
  const SliceHdr::RefPicList& l1 = sh.ref_pic_list[structure - 1][1];
  if (l1.count == 0 || l1.entries[0].frame == nullptr)
    return;
  const DpbFrame& col = *l1.entries[0].frame;
  store = &col.mbData();
  if (structure != kFrame) {
    parity = l1.entries[0].structure == kBottomField ? 1 : 0;
    return;
  }
  // A frame over a field pair uses the field nearer in POC (ties: bottom).
  const int64_t cur = sh.poc();
  // With a current POC of 10, fields at 8 and 13 are 2 and 3 away and give parity 0; fields at 9
  // and 11 tie and give 1.
  const int64_t dTop = col.topPoc() - cur, dBot = col.bottomPoc() - cur;
  parity = (dTop < 0 ? -dTop : dTop) < (dBot < 0 ? -dBot : dBot) ? 0 : 1;
}

void padRefLists(SliceHdr& sh) {
  if (sh.slice_type != kSliceP && sh.slice_type != kSliceB)
    return;
  SliceHdr::RefPicList* lists = sh.ref_pic_list[sh.pictureStructure() - 1];
  const uint32_t active[2] = {sh.num_ref_idx_l0_active, sh.slice_type == kSliceB ? sh.num_ref_idx_l1_active : 0u};
  for (int l = 0; l < 2; l++) {
    SliceHdr::RefPicList& list = lists[l];
    const uint32_t n = std::min(active[l], SliceHdr::kMaxRefIdxActive);
    if (list.count == 0 || list.count >= n)
      continue;
    // A list of 2 with 4 active indices gets copies of entry 0 at indices 2 and 3.
    for (uint32_t i = list.count; i < n; i++)
      list.entries[i] = list.entries[0];
    list.count = n;
  }
}

Result motionListsOfSlice(const SliceHdr& sh, MvRefList& list0, MvRefList& list1) {
  MvRefList* const out[2] = {&list0, &list1};
  const uint32_t structure = sh.pictureStructure();
  for (int l = 0; l < 2; l++) {
    const SliceHdr::RefPicList& in = sh.ref_pic_list[structure - 1][l];
    MvRefList& o = *out[l];
    o.count = std::min<uint32_t>(in.count, MvRefList::kMaxEntries);
    for (uint32_t i = 0; i < o.count; i++) {
      const SliceHdr::RefPicEntry& e = in.entries[i];
      MvRefPic& p = o.entries[i];
      if (!e.frame) {
        // A missing frame keeps its slot as a default entry, so later reference indices do not
        // shift.
        p = MvRefPic();
        continue;
      }
      const int32_t s = static_cast<int32_t>(e.structure);
      // The entry's own structure, not the slice's, selects the view, identity and POC.
      p.pic = &e.frame->refView(s, !sh.key_picture);
      p.id = refPicIdentity(e.frame->frameKey(), s);
      p.poc = e.frame->poc(s);
    }
  }
  return ErrOk;
}

}  // namespace h264
