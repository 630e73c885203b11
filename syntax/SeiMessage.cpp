/*
 * Splits an SEI RBSP into messages and parses each into a record. For each message readSeiMessages
 * reads type and size, lets createSeiMessage choose the record class, and hands the record a
 * PayloadReader that counts bits against the size. What the record leaves unread is then skipped,
 * so that the next message header is read from the right byte. An error at any step ends the whole
 * parse, because the position in the stream is no longer known.
 */
#include "syntax/SeiMessage.h"

#include "common/Revision.h"
#include "entropy/HeaderSyntaxReader.h"

namespace h264 {

namespace {

// Length in bits of the Exp-Golomb code for v: k leading zeros, a one and k more bits, where k is
// the floor of log2(v + 1). For v = 3 the sum is 4, k is 2 and the length 5. The sum is taken in
// 64 bits so that the largest v does not wrap to 0.
uint64_t ueBits(uint32_t v) {
  uint32_t k = 0;
  while ((static_cast<uint64_t>(v) + 1) >> (k + 1))
    k++;
  return 2 * k + 1;
}

// Forwards to the real reader while counting the bits consumed; a payload that would extend
// beyond its payload size fails. Payloads start byte-aligned.
class PayloadReader : public HeaderSyntaxReader {
 public:
  PayloadReader(HeaderSyntaxReader& inner, uint32_t payloadSize)
      : m_rInner(inner), m_uiLimit(static_cast<uint64_t>(payloadSize) * 8) {}

  Result readSvlc(int32_t& value, const char* label) override {
    // The length of a variable-length code is known only from its value, so the limit is checked
    // after the inner reader has moved on. A failure here leaves that reader past the end of the
    // payload.
    RV_CHECK(m_rInner.readSvlc(value, label));
    const int64_t v = value;
    // Signed values are coded as unsigned ones in the order 0, 1, -1, 2, -2, so 2 maps to 3 and -2
    // to 4; both take 5 bits.
    return xConsume(ueBits(static_cast<uint32_t>(v > 0 ? 2 * v - 1 : -2 * v)));
  }
  Result readUvlc(uint32_t& value, const char* label) override {
    RV_CHECK(m_rInner.readUvlc(value, label));
    return xConsume(ueBits(value));
  }
  Result readCode(uint32_t& value, uint32_t bits, const char* label) override {
    // The width is known in advance, so an oversized read is refused before the inner reader
    // moves.
    RV_CHECK_COND(m_uiUsed + bits <= m_uiLimit, ErrFailed);
    RV_CHECK(m_rInner.readCode(value, bits, label));
    return xConsume(bits);
  }
  Result readFlag(bool& value, const char* label) override {
    RV_CHECK_COND(m_uiUsed + 1 <= m_uiLimit, ErrFailed);
    RV_CHECK(m_rInner.readFlag(value, label));
    return xConsume(1);
  }
  Result readTrailingBits() override {
    RV_CHECK(m_rInner.readTrailingBits());
    // Counts the bits up to the next byte boundary: 3 after 13 used bits, 0 when already aligned.
    // This keeps the bits left a multiple of 8 for the skipping loop in readSeiMessages.
    return xConsume((8 - (m_uiUsed & 7)) & 7);
  }
  bool moreRbspData() override { return m_uiUsed < m_uiLimit && m_rInner.moreRbspData(); }

  uint64_t bitsUsed() const { return m_uiUsed; }
  // Valid only while no read has failed: xConsume adds before it compares, so after an overrun
  // this subtraction would wrap to a huge number.
  uint64_t bitsLeft() const { return m_uiLimit - m_uiUsed; }

 private:
  Result xConsume(uint64_t bits) {
    m_uiUsed += bits;
    return m_uiUsed <= m_uiLimit ? ErrOk : ErrFailed;
  }

  HeaderSyntaxReader& m_rInner;
  uint64_t m_uiLimit;
  uint64_t m_uiUsed = 0;
};

// payloadType / payloadSize: bytes of 255 add up until a smaller byte ends the value.
Result readSeiValue(HeaderSyntaxReader& r, uint32_t& value, const char* label) {
  value = 0;
  uint32_t byte = 0;
  do {
    RV_CHECK(r.readCode(byte, 8, label));
    // Tested before the addition, so a long run of 255 bytes fails instead of wrapping to a small
    // value. The bytes 255, 255, 4 give 514.
    RV_CHECK_COND(value <= UINT32_MAX - byte, ErrFailed);
    value += byte;
  } while (byte == 255);
  return ErrOk;
}

}  // namespace

Result SubSeqSEI::read(HeaderSyntaxReader& r) {
  RV_CHECK(r.readUvlc(sub_seq_layer_num, "SubSeqSEI: sub_seq_layer_num"));
  RV_CHECK(r.readUvlc(sub_seq_layer_id, "SubSeqSEI: sub_seq_layer_id"));
  RV_CHECK(r.readFlag(first_ref_pic_flag, "SubSeqSEI: first_ref_pic_flag"));
  RV_CHECK(r.readFlag(leading_non_ref_pic_flag, "SubSeqSEI: leading_non_ref_pic_flag"));
  RV_CHECK(r.readFlag(last_pic_flag, "SubSeqSEI: last_pic_flag"));
  RV_CHECK(r.readFlag(sub_seq_frame_num_flag, "SubSeqSEI: sub_seq_frame_num_flag"));
  // The frame number is in the payload only when the flag is set; otherwise the field keeps its
  // earlier value.
  if (sub_seq_frame_num_flag)
    RV_CHECK(r.readUvlc(sub_seq_frame_num, "SubSeqSEI: sub_seq_frame_num"));
  return ErrOk;
}

Result DeadSubstreamSEI::read(HeaderSyntaxReader& r) {
  RV_CHECK(r.readCode(DependencyId, 3, "DeadSubstreamSEI: DependencyId"));
  RV_CHECK(r.readUvlc(DeltaBytesDeadSubstream, "DeadSubstreamSEI: DeltaBytesDeadSubstream"));
  return ErrOk;
}

// Checks count against the payload before allocating, so a tiny message cannot request billions of
// entries: a payload of 10 bytes allows at most 80 deltas. The PayloadReader still enforces the
// exact limit during the reads.
Result ScalableSEI::xReadDeltas(HeaderSyntaxReader& r, uint32_t count, std::vector<uint32_t>& deltas) {
  // Every delta takes at least one bit of the payload.
  RV_CHECK_COND(count <= static_cast<uint64_t>(m_uiPayloadSize) * 8, ErrFailed);
  deltas.assign(count, 0);
  for (uint32_t& d : deltas)
    RV_CHECK(r.readUvlc(d, ""));
  return ErrOk;
}

Result ScalableSEI::read(HeaderSyntaxReader& r) {
  RV_CHECK(r.readUvlc(num_layers_minus1, ""));
  // The field is one less than the number of layers, so 255 is the largest value that fits the
  // array of 256, and the inclusive loop below stays within it.
  RV_CHECK_COND(num_layers_minus1 < kMaxLayers, ErrFailed);
  for (uint32_t i = 0; i <= num_layers_minus1; i++) {
    Layer& l = layers[i];
    RV_CHECK(r.readCode(l.layer_id, 8, ""));
    RV_CHECK(r.readFlag(l.fgs_layer_flag, ""));
    RV_CHECK(r.readFlag(l.sub_pic_layer_flag, ""));
    RV_CHECK(r.readFlag(l.sub_region_layer_flag, ""));
    RV_CHECK(r.readFlag(l.profile_level_info_present_flag, ""));
    RV_CHECK(r.readFlag(l.decoding_dependency_info_present_flag, ""));
    RV_CHECK(r.readFlag(l.bitrate_info_present_flag, ""));
    RV_CHECK(r.readFlag(l.frm_rate_info_present_flag, ""));
    RV_CHECK(r.readFlag(l.frm_size_info_present_flag, ""));
    RV_CHECK(r.readFlag(l.layer_dependency_info_present_flag, ""));
    RV_CHECK(r.readFlag(l.init_parameter_sets_info_present_flag, ""));
    // The flags read above decide which of the following groups exist. The groups must be read in
    // this order, as skipping or swapping one would misplace all later fields.
    if (l.profile_level_info_present_flag) {
      uint32_t reserved = 0;
      RV_CHECK(r.readCode(l.layer_profile_idc, 8, ""));
      RV_CHECK(r.readFlag(l.layer_constraint_set0_flag, ""));
      RV_CHECK(r.readFlag(l.layer_constraint_set1_flag, ""));
      RV_CHECK(r.readFlag(l.layer_constraint_set2_flag, ""));
      RV_CHECK(r.readFlag(l.layer_constraint_set3_flag, ""));
      RV_CHECK(r.readCode(reserved, 4, ""));
      RV_CHECK(r.readCode(l.layer_level_idc, 8, ""));
    }
    if (l.decoding_dependency_info_present_flag) {
      RV_CHECK(r.readCode(l.temporal_level, 3, ""));
      RV_CHECK(r.readCode(l.dependency_level, 3, ""));
      RV_CHECK(r.readCode(l.quality_level, 2, ""));
    }
    if (l.bitrate_info_present_flag) {
      RV_CHECK(r.readCode(l.avg_bitrate, 16, ""));
      RV_CHECK(r.readCode(l.max_bitrate, 16, ""));
    }
    if (l.frm_rate_info_present_flag) {
      RV_CHECK(r.readCode(l.constant_frm_bitrate_idc, 2, ""));
      RV_CHECK(r.readCode(l.avg_frm_rate, 16, ""));
    }
    if (l.frm_size_info_present_flag) {
      RV_CHECK(r.readUvlc(l.frm_width_in_mbs_minus1, ""));
      RV_CHECK(r.readUvlc(l.frm_height_in_mbs_minus1, ""));
    }
    if (l.sub_region_layer_flag) {
      RV_CHECK(r.readCode(l.base_region_layer_id, 8, ""));
      RV_CHECK(r.readFlag(l.dynamic_rect_flag, ""));
      if (l.dynamic_rect_flag) {
        RV_CHECK(r.readCode(l.horizontal_offset, 16, ""));
        RV_CHECK(r.readCode(l.vertical_offset, 16, ""));
        RV_CHECK(r.readCode(l.region_width, 16, ""));
        RV_CHECK(r.readCode(l.region_height, 16, ""));
      }
    }
    if (l.layer_dependency_info_present_flag) {
      RV_CHECK(r.readUvlc(l.num_directly_dependent_layers, ""));
      RV_CHECK(xReadDeltas(r, l.num_directly_dependent_layers, l.directly_dependent_layers_id_delta));
    }
    if (l.init_parameter_sets_info_present_flag) {
      RV_CHECK(r.readUvlc(l.num_init_seq_parameter_set_minus1, ""));
      // Without this test the + 1 below would wrap to 0, and the largest coded value would pass as
      // an empty list.
      RV_CHECK_COND(l.num_init_seq_parameter_set_minus1 < UINT32_MAX, ErrFailed);
      RV_CHECK(xReadDeltas(r, l.num_init_seq_parameter_set_minus1 + 1, l.init_seq_parameter_set_id_delta));
      RV_CHECK(r.readUvlc(l.num_init_pic_parameter_set_minus1, ""));
      RV_CHECK_COND(l.num_init_pic_parameter_set_minus1 < UINT32_MAX, ErrFailed);
      RV_CHECK(xReadDeltas(r, l.num_init_pic_parameter_set_minus1 + 1, l.init_pic_parameter_set_id_delta));
    }
  }
  return ErrOk;
}

Result SubPicScalableLayerSEI::read(HeaderSyntaxReader& r) {
  return r.readUvlc(layer_id, "Sub-picture scalable SEI: m_uiLayerd");
}

Result QualityLevelSEI::read(HeaderSyntaxReader& r) {
  RV_CHECK(r.readCode(DependencyId, 3, "QualityLevelSEI: DependencyId"));
  RV_CHECK(r.readCode(NumLevels, 4, "QualityLevelSEI: NumLevels"));
  // NumLevels has 4 bits, so at most 15 entries are written, well within the 50 places of both
  // arrays.
  for (uint32_t i = 0; i < NumLevels; i++) {
    RV_CHECK(r.readCode(QualityLevel[i], 8, "QualityLevelSEI: QualityLevel"));
    RV_CHECK(r.readUvlc(DeltaBytesRateOfLevel[i], "QualityLevelSEI: DeltaBytesRateOfLevel"));
  }
  return ErrOk;
}

// Consumes exactly payload_size bytes and keeps none of them, which leaves readSeiMessages nothing
// more to skip.
Result ReservedSEI::read(HeaderSyntaxReader& r) {
  uint32_t byte = 0;
  for (uint32_t i = 0; i < payload_size; i++)
    RV_CHECK(r.readCode(byte, 8, "SEI: reserved_payload_byte"));
  return ErrOk;
}

// Returns a record for every type, since unknown ones fall to ReservedSEI. Only ScalableSEI and
// ReservedSEI need the size themselves; for the others the PayloadReader's limit is enough.
std::unique_ptr<SeiMessage> createSeiMessage(uint32_t payloadType, uint32_t payloadSize) {
  switch (payloadType) {
    case SeiMessage::kSubSeq: return std::make_unique<SubSeqSEI>();
    case SeiMessage::kDeadSubstream:
      // The late snapshot of the frame-only line does not know this message.
      if (!Revision::kDeadSubstreamSei)
        return std::make_unique<ReservedSEI>(payloadSize);
      return std::make_unique<DeadSubstreamSEI>();
    case SeiMessage::kScalable: return std::make_unique<ScalableSEI>(payloadSize);
    case SeiMessage::kSubPicScalableLayer: return std::make_unique<SubPicScalableLayerSEI>();
    case SeiMessage::kQualityLevel: return std::make_unique<QualityLevelSEI>();
    default: return std::make_unique<ReservedSEI>(payloadSize);
  }
}

Result readSeiMessages(HeaderSyntaxReader* reader, SeiMessageList& list) {
  RV_CHECK_COND(reader != nullptr, ErrFailed);
  while (reader->moreRbspData()) {
    uint32_t type = 0;
    uint32_t size = 0;
    RV_CHECK(readSeiValue(*reader, type, "SEI: payload type"));
    RV_CHECK(readSeiValue(*reader, size, "SEI: payload size"));
    std::unique_ptr<SeiMessage> msg = createSeiMessage(type, size);
    // Created after the header has been read, so its count starts at the first payload bit.
    PayloadReader payload(*reader, size);
    RV_CHECK(msg->read(payload));
    RV_CHECK(payload.readTrailingBits());
    // Bytes the record does not interpret (payload extensions) are skipped.
    uint32_t byte = 0;
    // If a record used 13 bits of a 6-byte payload, alignment brings the count to 16 and this loop
    // drops the other 4 bytes.
    while (payload.bitsLeft() >= 8)
      RV_CHECK(payload.readCode(byte, 8, "SEI: payload byte"));
    // Appended only once the payload has been consumed in full, so the list holds no half-read
    // message.
    list.push_back(std::move(msg));
  }
  return ErrOk;
}

}  // namespace h264
