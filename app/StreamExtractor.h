#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/ErrorContext.h"
#include "common/Result.h"
#include "syntax/SliceHdr.h"

namespace h264 {

class BitReader;
class NalUnitReader;
class CavlcSymbolReader;
class ParamSetStore;
class SliceHdr;

// An operation point of a scalable stream: the highest dependency layer, temporal level and
// quality level kept. -1 stands for the top of the axis.
struct OperationPoint {
  int32_t layer = -1;
  int32_t temporal = -1;
  int32_t quality = -1;
};

// What ravelin-extract does: reads the headers of every NAL unit of a byte stream (parameter
// sets, SEI, slice headers; no macroblocks), describes its layers and operation points, and
// writes the sub-stream of one operation point as byte-exact copies of the kept NAL units.
class StreamExtractor {
 public:
  static constexpr int kLayers = 8;
  static constexpr int kLevels = 8;  // temporal levels 0..7

  struct LayerInfo {
    bool present = false;
    bool avc = false;  // carries AVC slices (NAL unit types 1 and 5)
    uint32_t widthInMbs = 0;
    uint32_t heightInMbs = 0;
    uint32_t temporalMask = 0;  // bit t: slices of temporal level t
    uint32_t qualityMask = 0;   // bit q: slices of quality level q
    uint32_t frames[kLevels] = {};  // pictures (quality level 0) per temporal level
    uint64_t sliceBytes = 0;    // NAL units of the layer's slices, without start codes
    uint32_t baseMask = 0;      // bit b: a slice names layer b as its base
    uint32_t baseQuality[kLayers] = {};  // highest quality level of base layer b used
    int32_t maxTemporal() const;
    int32_t maxQuality() const;
  };

  struct UnitInfo {
    int64_t start = 0;  // offset of the first byte after the start code
    uint32_t size = 0;  // as the byte-stream reader delivers it
    uint32_t prefix = 0;  // start-code bytes in front of it (leading zeros and the 01)
    uint8_t type = 0;
    uint8_t dependencyId = 0;
    uint8_t temporalLevel = 0;
    uint8_t qualityLevel = 0;
    bool slice = false;
    bool scalableOnly = false;  // SPS of profile 83, a PPS naming one, or SEI of the scalable extension
  };

  static Result create(std::unique_ptr<StreamExtractor>& extractor);
  ~StreamExtractor();

  // Reads the whole stream. On failure errorContext() tells why and where.
  Result analyse(const std::string& input);

  const LayerInfo& layer(int32_t d) const { return m_acLayer[d & (kLayers - 1)]; }
  const std::vector<UnitInfo>& units() const { return m_cUnits; }
  const ErrorContext& errorContext() const { return m_cErrorContext; }
  int32_t topLayer() const;

  // Replaces every -1 by the top of its axis (of the chosen layer for the quality); false when
  // the stream has no such operation point.
  bool resolve(OperationPoint& point) const;
  // The units a resolved point keeps; plain tells whether the result is plain H.264.
  std::vector<bool> select(const OperationPoint& point, bool* plain = nullptr) const;
  // Bytes of the stream that writes the kept units.
  uint64_t streamBytes(const std::vector<bool>& keep) const;
  uint32_t frames(const OperationPoint& point) const;
  // ErrFailed when the output cannot be created or written (cause in errorContext()).
  Result write(const std::string& input, const std::string& output, const std::vector<bool>& keep);

  // The --list report: layers, operation points, scalability information.
  void printList(std::FILE* out) const;
  void printOperationPoints(std::FILE* out) const;

 private:
  StreamExtractor() = default;
  Result xCreateReaders();
  Result xAnalyseUnit(uint8_t* data, uint32_t size, UnitInfo& unit);
  Result xAnalyseSlice(UnitInfo& unit);
  Result xAnalyseSei(UnitInfo& unit);

  std::unique_ptr<BitReader> m_pcBitReader;
  std::unique_ptr<NalUnitReader> m_pcNalUnitReader;
  std::unique_ptr<CavlcSymbolReader> m_pcHeaderReader;
  std::unique_ptr<ParamSetStore> m_pcParamSetStore;
  std::unique_ptr<SliceHdr> m_apcPrevious[kLayers];  // last slice header of each layer
  bool m_abOpenField[kLayers] = {};  // the layer's last picture is a field still waiting for its pair
  bool m_abScalableSps[32] = {};  // profile 83, by seq_parameter_set_id
  LayerInfo m_acLayer[kLayers];
  std::vector<UnitInfo> m_cUnits;
  std::vector<std::string> m_cSeiLines;  // the first scalability information message
  ErrorContext m_cErrorContext;
  RefinementFragmentMemory m_cFragments;
};

}  // namespace h264
