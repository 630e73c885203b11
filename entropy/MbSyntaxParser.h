#pragma once
#include <cstdint>
#include <memory>

#include "common/Result.h"

namespace h264 {

class InverseTransform;
class MbContext;
class MbSymbolReader;
struct MbRecord;
struct MvRefList;

// Reads the macroblock layer of one macroblock into its MbRecord through whichever symbol
// reader the slice uses. Motion vectors are not derived here: the record keeps mvds,
// reference indices, usage and modes for the motion derivation.
class MbSyntaxParser {
 public:
  static Result create(std::unique_ptr<MbSyntaxParser>& parser);
  Result init(const InverseTransform* transform);
  // Per slice, after the reader's startSlice. Resets the QP prediction to the slice QP.
  Result attachReader(MbSymbolReader* reader);
  Result release();
  // Optional: the slice's reference lists for binding the pictures of AVC reference indices
  // (null lists bind nothing).
  void setRefLists(const MvRefList* list0, const MvRefList* list1) {
    m_apRefLists[0] = list0;
    m_apRefLists[1] = list1;
  }

  Result parseBaseMb(MbContext& ctx, bool& endOfSlice);
  // base: co-located record of the reference layer, or null.
  Result parseEnhancementMb(MbContext& ctx, const MbRecord* base, int32_t spatialScalabilityType,
                            bool& endOfSlice);

 private:
  Result xParseBase(MbContext& ctx);
  Result xParseEnhancement(MbContext& ctx, const MbRecord* base, int32_t spatialScalabilityType);
  Result xRefIdx(MbContext& ctx, int list, bool enhancement, const bool* predFlags);
  Result xMvd(MbContext& ctx, int list);
  Result xMotionPredFlags(MbContext& ctx, const MbRecord& base, int list, bool* predFlags);
  Result xIntraModes(MbContext& ctx);
  Result xResidual(MbContext& ctx, bool enhancement);
  bool xAllow8x8(const MbContext& ctx) const;
  // Binds the pictures of the four 8x8 reference indices of a list.
  void xBind(MbContext& ctx, int list);

  MbSymbolReader* m_pcReader = nullptr;
  const InverseTransform* m_pcTransform = nullptr;
  const MvRefList* m_apRefLists[2] = {nullptr, nullptr};
  bool m_bReady = false;
  int32_t m_iQpPred = -1;  // QP of the previous macroblock of the slice; -1 at the slice start
};

}  // namespace h264
