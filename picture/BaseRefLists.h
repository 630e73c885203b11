#pragma once
#include <cstdint>

#include "common/Result.h"

namespace h264 {

class SliceHdr;
class MbRecordStore;
struct MvRefList;

// Views of an AVC slice's reference lists (frame stores of the base layer's decoded picture
// buffer) as the macroblock layer uses them.

// Macroblock data of list-1 picture 0 of a B slice for direct prediction (none otherwise) and
// the parity of its field that the slice uses.
void colocatedOfSlice(const SliceHdr& sh, const MbRecordStore*& store, int32_t& parity);
// With fewer references stored than the slice's active count (lost pictures, or a stream that
// claims more than it has), the indices past the built lists take the list's first picture, so
// prediction, direct modes and deblocking all see one defined reference. An empty list stays
// empty: a macroblock that uses it fails.
void padRefLists(SliceHdr& sh);
// Motion compensation lists of the slice's structure from its reference lists.
Result motionListsOfSlice(const SliceHdr& sh, MvRefList& list0, MvRefList& list1);

}  // namespace h264
