#pragma once
#include <cstdint>

#include "common/Result.h"

namespace h264 {

class RefPictureManager;
class SliceHdr;
class MbRecordStore;
class CavlcSymbolReader;
class CabacSymbolReader;
class MbSymbolReader;
class MbSyntaxParser;
class MotionCompensator;
class MbContext;
class MbReconstructor;
class LayerDecoder;
class ResizeParameters;
struct MvRefList;

// The calls the control manager makes into the base layer's picture buffer, the entropy
// readers and the scalable layer decoders, kept in one place.

// Sequence parameters of the base layer's decoded picture buffer from the header's SPS.
Result baseInitSequence(RefPictureManager& manager, const SliceHdr& sh);
// Macroblock data of list-1 picture 0 of a B slice for direct prediction (none otherwise) and
// the parity of its field that the slice uses.
void baseColocated(const SliceHdr& sh, const MbRecordStore*& store, int32_t& parity);
// With fewer references stored than the slice's active count (lost pictures, or a stream that
// claims more than it has), the indices past the built lists take the list's first picture, so
// prediction, direct modes and deblocking all see one defined reference. An empty list stays
// empty: a macroblock that uses it fails.
void basePadRefLists(SliceHdr& sh);
// Motion compensation lists of the slice's structure from its reference lists.
Result baseMotionLists(const SliceHdr& sh, MvRefList& list0, MvRefList& list1);

// The macroblock symbol reader of the slice's entropy coding mode.
Result selectSymbolReader(const SliceHdr& sh, CavlcSymbolReader* cavlc, CabacSymbolReader* cabac,
                          MbSymbolReader*& reader);
// Starts the reader on the slice and hands it to the macroblock parser.
Result attachSymbolReader(MbSyntaxParser& parser, MbSymbolReader& reader, const SliceHdr& sh);

// Macroblock parse and reconstruction of AVC slices.
Result parseBaseMb(MbSyntaxParser& parser, MbContext& ctx, bool& endOfSlice);
Result reconstructBaseMb(MbReconstructor& reconstructor, MbContext& ctx, bool predict);

// Scalable layers: initialisation at the layer's first slice, and the resize parameters the
// layer decoder keeps.
Result scalableInitLayer(LayerDecoder* decoder, const SliceHdr& sh);
Result scalableSetResizeParameters(LayerDecoder* decoder, ResizeParameters* params);

}  // namespace h264
