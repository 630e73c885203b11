/*
 * Declares the SEI records and the two functions that create and fill them. Each message type
 * derives from SeiMessage and implements read() for its own fields, while readSeiMessages handles
 * the type, size, alignment and unread bytes around it. Fields that depend on a presence flag keep
 * their initial values when the flag is clear, so test the flag before using them.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "common/Result.h"

namespace h264 {

class HeaderSyntaxReader;

// One SEI message; the decoder reads and drops them. Records are read through a reader bounded
// by their payload size.
class SeiMessage {
 public:
  // createSeiMessage matches these against the type in the stream. kReserved stands for whatever
  // has no record of its own, so a message of type 5 reports 26 from payloadType().
  enum PayloadType : uint32_t {
    kSubSeq = 10,
    kDeadSubstream = 21,
    kScalable = 22,
    kSubPicScalableLayer = 23,
    kQualityLevel = 25,
    kReserved = 26,
  };

  explicit SeiMessage(uint32_t payloadType) : m_uiPayloadType(payloadType) {}
  // Virtual because SeiMessageList destroys the records through pointers to this base.
  virtual ~SeiMessage() = default;
  // An implementation reads its fields from the first payload bit and leaves alignment and any
  // remaining bytes to the caller.
  virtual Result read(HeaderSyntaxReader& reader) = 0;
  uint32_t payloadType() const { return m_uiPayloadType; }

 private:
  uint32_t m_uiPayloadType;
};

using SeiMessageList = std::vector<std::unique_ptr<SeiMessage>>;

class SubSeqSEI : public SeiMessage {
 public:
  SubSeqSEI() : SeiMessage(kSubSeq) {}
  Result read(HeaderSyntaxReader& reader) override;

  uint32_t sub_seq_layer_num = 0;
  uint32_t sub_seq_layer_id = 0;
  bool first_ref_pic_flag = false;
  bool leading_non_ref_pic_flag = false;
  bool last_pic_flag = false;
  bool sub_seq_frame_num_flag = false;
  // Read only when sub_seq_frame_num_flag is set.
  uint32_t sub_seq_frame_num = 0;
};

// Created only when Revision::kDeadSubstreamSei is set; otherwise the same payload type yields a
// ReservedSEI.
class DeadSubstreamSEI : public SeiMessage {
 public:
  DeadSubstreamSEI() : SeiMessage(kDeadSubstream) {}
  Result read(HeaderSyntaxReader& reader) override;

  uint32_t DependencyId = 0;
  uint32_t DeltaBytesDeadSubstream = 0;
};

class ScalableSEI : public SeiMessage {
 public:
  static constexpr uint32_t kMaxLayers = 256;

  struct Layer {
    uint32_t layer_id = 0;
    bool fgs_layer_flag = false;
    bool sub_pic_layer_flag = false;
    bool sub_region_layer_flag = false;
    bool profile_level_info_present_flag = false;
    bool decoding_dependency_info_present_flag = false;
    bool bitrate_info_present_flag = false;
    bool frm_rate_info_present_flag = false;
    bool frm_size_info_present_flag = false;
    bool layer_dependency_info_present_flag = false;
    bool init_parameter_sets_info_present_flag = false;
    uint32_t layer_profile_idc = 0;
    bool layer_constraint_set0_flag = false;
    bool layer_constraint_set1_flag = false;
    bool layer_constraint_set2_flag = false;
    bool layer_constraint_set3_flag = false;
    uint32_t layer_level_idc = 0;
    uint32_t temporal_level = 0;
    uint32_t dependency_level = 0;
    uint32_t quality_level = 0;
    uint32_t avg_bitrate = 0;
    uint32_t max_bitrate = 0;
    uint32_t constant_frm_bitrate_idc = 0;
    uint32_t avg_frm_rate = 0;
    uint32_t frm_width_in_mbs_minus1 = 0;
    uint32_t frm_height_in_mbs_minus1 = 0;
    uint32_t base_region_layer_id = 0;
    bool dynamic_rect_flag = false;
    uint32_t horizontal_offset = 0;
    uint32_t vertical_offset = 0;
    uint32_t region_width = 0;
    uint32_t region_height = 0;
    uint32_t num_directly_dependent_layers = 0;
    // Holds as many entries as the count before it states; the two vectors below hold one more
    // than their minus1 fields.
    std::vector<uint32_t> directly_dependent_layers_id_delta;
    uint32_t num_init_seq_parameter_set_minus1 = 0;
    std::vector<uint32_t> init_seq_parameter_set_id_delta;
    uint32_t num_init_pic_parameter_set_minus1 = 0;
    std::vector<uint32_t> init_pic_parameter_set_id_delta;
  };

  explicit ScalableSEI(uint32_t payloadSize) : SeiMessage(kScalable), m_uiPayloadSize(payloadSize) {}
  Result read(HeaderSyntaxReader& reader) override;

  // The initial value means that nothing has been read: adding 1 wraps to 0 layers.
  uint32_t num_layers_minus1 = ~0u;
  // Only the first num_layers_minus1 + 1 entries are filled. The array is part of the object,
  // which makes it large, so create it on the heap as createSeiMessage does.
  Layer layers[kMaxLayers];

 private:
  Result xReadDeltas(HeaderSyntaxReader& reader, uint32_t count, std::vector<uint32_t>& deltas);
  // In bytes; xReadDeltas uses it to bound the list lengths before it allocates.
  uint32_t m_uiPayloadSize;
};

class SubPicScalableLayerSEI : public SeiMessage {
 public:
  SubPicScalableLayerSEI() : SeiMessage(kSubPicScalableLayer) {}
  Result read(HeaderSyntaxReader& reader) override;

  uint32_t layer_id = 0;
};

class QualityLevelSEI : public SeiMessage {
 public:
  static constexpr uint32_t kMaxLevels = 50;

  QualityLevelSEI() : SeiMessage(kQualityLevel) {}
  Result read(HeaderSyntaxReader& reader) override;

  uint32_t DependencyId = 0;
  uint32_t NumLevels = 0;
  // Only the first NumLevels entries of this array and the next are read from the stream.
  uint32_t QualityLevel[kMaxLevels] = {};
  uint32_t DeltaBytesRateOfLevel[kMaxLevels] = {};
};

// Any other payload type; its payload bytes are skipped.
class ReservedSEI : public SeiMessage {
 public:
  explicit ReservedSEI(uint32_t payloadSize) : SeiMessage(kReserved), payload_size(payloadSize) {}
  Result read(HeaderSyntaxReader& reader) override;

  // Number of bytes read() consumes; it must equal the size given to the bounding reader, or
  // read() fails or leaves bytes over.
  uint32_t payload_size;
};

std::unique_ptr<SeiMessage> createSeiMessage(uint32_t payloadType, uint32_t payloadSize);

// Reads every message of an SEI RBSP into list; messages read before a failure stay in it.
Result readSeiMessages(HeaderSyntaxReader* reader, SeiMessageList& list);

}  // namespace h264
