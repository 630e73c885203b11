#pragma once
// Bit-level writer for building H.264 / scalable NAL units in tests.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rvtest {

using Bytes = std::vector<uint8_t>;

class BitWriter {
 public:
  // u(n), n from 0 to 32; only the low n bits of value are written.
  void u(uint32_t value, int bits);
  void flag(bool value) { u(value ? 1u : 0u, 1); }
  void ue(uint32_t value);
  void se(int32_t value);
  // rbsp_trailing_bits: the stop bit and zero bits up to the byte boundary.
  void trailingBits();
  // Zero bits up to the byte boundary (nothing when aligned).
  void alignZero();
  // cabac_alignment_one_bit up to the byte boundary.
  void alignOnes();
  // Appends whole bytes; the writer must be byte aligned.
  void appendBytes(const Bytes& bytes);

  bool byteAligned() const { return (m_bits & 7) == 0; }
  size_t bitCount() const { return m_bits; }
  // Written bytes; a partial last byte is padded with zero bits.
  const Bytes& bytes() const { return m_bytes; }
  void clear() {
    m_bytes.clear();
    m_bits = 0;
  }

 private:
  Bytes m_bytes;
  size_t m_bits = 0;
};

// Number of bits of the ue(v) code of value.
int ueBits(uint32_t value);

// Inserts emulation_prevention_three_byte where an RBSP would otherwise contain 0x000000..0x000003,
// including a 0x03 after a trailing 0x0000 pair.
Bytes addEmulationPrevention(const Bytes& rbsp);
// Inverse of addEmulationPrevention, for checking built units.
Bytes removeEmulationPrevention(const Bytes& ebsp);

// NAL unit header; the extension fields are written for nal_unit_type 20 and 21 only
// (two bytes when extension_flag is set, one otherwise).
struct NalHeader {
  uint32_t forbidden_zero_bit = 0;
  uint32_t nal_ref_idc = 3;
  uint32_t nal_unit_type = 1;
  uint32_t simple_priority_id = 0;
  bool discardable_flag = false;
  bool extension_flag = true;
  uint32_t temporal_level = 0;
  uint32_t dependency_id = 0;
  uint32_t quality_level = 0;
};

// Header bytes followed by the RBSP with emulation prevention.
Bytes makeNalUnit(const NalHeader& header, const Bytes& rbsp);
// Same, with the RBSP bytes taken as written (no emulation prevention): for corrupt units.
Bytes makeRawNalUnit(const NalHeader& header, const Bytes& payload);

// Annex B byte stream of NAL units.
class AnnexBStream {
 public:
  // Appends one NAL unit with a four-byte start code (three bytes when shortStartCode).
  void add(const Bytes& nalUnit, bool shortStartCode = false);
  void addRaw(const Bytes& bytes) { m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end()); }
  const Bytes& bytes() const { return m_bytes; }
  bool writeFile(const std::string& path) const;

 private:
  Bytes m_bytes;
};

// Splits an Annex B byte stream into its NAL units (without start codes; trailing zero bytes
// before a start code are dropped).
std::vector<Bytes> splitAnnexB(const Bytes& stream);

}  // namespace rvtest
