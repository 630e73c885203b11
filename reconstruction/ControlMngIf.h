/*
 * Declares a stateless abstract interface whose setup steps run at sequence, slice and macroblock
 * level and report through a Result. Most operations are pure virtual, while the ones that simply
 * return ErrFailed have a body, so an implementation may leave them alone. Macroblock calls are
 * addressed by a macroblock number, and several hand the record back through a pointer reference.
 */
#pragma once
#include <cstdint>

#include "common/Result.h"

namespace h264 {

// Forward declarations are enough here because these types appear only as references and pointers.
class SliceHdr;
class SeqParamSet;
struct MbRecord;
class MbContext;

// Control-manager interface: points the shared decoding components at a layer before a
// slice or a macroblock is handled. The virtual operations are declared in slot order.
class ControlMngIf {
 public:
  virtual ~ControlMngIf() = default;                                                               // 0
  virtual Result initLayer(SliceHdr& sliceHdr) = 0;                                               // 1
  virtual Result initSequence(const SeqParamSet& sps, int32_t layer) = 0;                          // 2
  // This default body makes a call on an implementation without an override fail rather than pass
  // unnoticed.
  virtual Result unsupported3() { return ErrFailed; }                                              // 3
  virtual Result initSlice(SliceHdr& sliceHdr, int32_t mode) = 0;                                  // 4
  // Completion is reported through the two bool references, separately from the Result.
  virtual Result finishSlice(const SliceHdr& sliceHdr, bool& pictureComplete, bool& frameComplete) = 0;  // 5
  virtual Result initMbParse(MbRecord*& rec, uint32_t mbAddress) = 0;                              // 6
  // Here the caller supplies the record, whereas initMbDecode fills in the caller's pointer.
  virtual Result initMbDecodeWith(MbRecord& rec, uint32_t mbAddress) = 0;                          // 7
  virtual Result initMbDecode(MbRecord*& rec, uint32_t mbAddress) = 0;                             // 8
  virtual Result positionMb(uint32_t ignored, uint32_t mbAddress) = 0;                             // 9
  virtual Result initMbParseAgain(MbRecord*& rec, uint32_t mbAddress) = 0;                         // 10
  virtual Result unsupported11() { return ErrFailed; }                                             // 11
  virtual Result initSliceParse(SliceHdr& sliceHdr) = 0;                                           // 12
  virtual Result initSliceDecode(SliceHdr& sliceHdr) = 0;                                          // 13
  virtual Result setCurrentLayer(const SliceHdr& sliceHdr) = 0;                                    // 14
  virtual Result unsupported15() { return ErrFailed; }                                             // 15
  // The context of the macroblock the last initMbParse / initMbDecode fetched.
  virtual MbContext* currentContext() const = 0;
};

}  // namespace h264
