/*
 * Packs values into bytes, most significant bit first, and wraps the result as NAL units in an
 * Annex B stream. The Exp-Golomb codes and the alignment calls are built on u(). A finished
 * payload then gets its header and escape bytes in makeNalUnit and its start code in
 * AnnexBStream::add. splitAnnexB and removeEmulationPrevention go the other way, so that a built
 * stream can be taken apart again.
 */
#include "BitWriter.h"

#include <cstdio>

namespace rvtest {

void BitWriter::u(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    // A zero byte is opened just before its first bit is written, so only one bits have to be set
    // and a partial last byte is already padded.
    if ((m_bits & 7) == 0)
      m_bytes.push_back(0);
    if ((value >> i) & 1u)
      m_bytes.back() |= uint8_t(0x80u >> (m_bits & 7));
    ++m_bits;
  }
}

int ueBits(uint32_t value) {
  // Widened to 64 bits because 0xFFFFFFFF + 1 would wrap to 0; that value gives len 32 and a code
  // of 65 bits.
  uint64_t v = uint64_t(value) + 1;
  int len = 0;
  while ((v >> len) > 1)
    ++len;
  return 2 * len + 1;
}

void BitWriter::ue(uint32_t value) {
  uint64_t v = uint64_t(value) + 1;
  int len = 0;
  while ((v >> len) > 1)
    ++len;
  u(0, len);
  // v has len + 1 significant bits; write them in two parts because len + 1 may be 33.
  u(1, 1);
  // Value 4 gives v = 5 and len = 2, so the code is 00, 1, 01.
  u(uint32_t(v & ((uint64_t(1) << len) - 1)), len);
}

void BitWriter::se(int32_t value) {
  // Maps 0, 1, -1, 2, -2 to 0, 1, 2, 3, 4.
  uint32_t code = value > 0 ? 2u * uint32_t(value) - 1u : 2u * (0u - uint32_t(value));
  ue(code);
}

void BitWriter::trailingBits() {
  u(1, 1);
  alignZero();
}

void BitWriter::alignZero() {
  while (!byteAligned())
    u(0, 1);
}

void BitWriter::alignOnes() {
  while (!byteAligned())
    u(1, 1);
}

void BitWriter::appendBytes(const Bytes& bytes) {
  if (!byteAligned()) {
    for (uint8_t b : bytes)
      u(b, 8);
    return;
  }
  m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
  m_bits += 8 * bytes.size();
}

Bytes addEmulationPrevention(const Bytes& rbsp) {
  Bytes out;
  out.reserve(rbsp.size() + rbsp.size() / 64 + 2);
  int zeros = 0;
  for (uint8_t b : rbsp) {
    // The count restarts after the inserted 3, so 00 00 00 00 becomes 00 00 03 00 00 and then
    // takes the final 03 below.
    if (zeros == 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  // A unit must not end in 0x00: the next start code would be ambiguous.
  if (zeros > 0)
    out.push_back(3);
  return out;
}

Bytes removeEmulationPrevention(const Bytes& ebsp) {
  Bytes out;
  int zeros = 0;
  for (size_t i = 0; i < ebsp.size(); ++i) {
    if (zeros == 2 && ebsp[i] == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(ebsp[i]);
    zeros = ebsp[i] == 0 ? zeros + 1 : 0;
  }
  return out;
}

static void appendHeader(Bytes& out, const NalHeader& h) {
  out.push_back(uint8_t(((h.forbidden_zero_bit & 1) << 7) | ((h.nal_ref_idc & 3) << 5) | (h.nal_unit_type & 31)));
  if (h.nal_unit_type == 20 || h.nal_unit_type == 21) {
    out.push_back(uint8_t(((h.simple_priority_id & 63) << 2) | (h.discardable_flag ? 2 : 0) | (h.extension_flag ? 1 : 0)));
    if (h.extension_flag)
      out.push_back(uint8_t(((h.temporal_level & 7) << 5) | ((h.dependency_id & 7) << 2) | (h.quality_level & 3)));
  }
}

Bytes makeNalUnit(const NalHeader& header, const Bytes& rbsp) {
  Bytes out;
  appendHeader(out, header);
  Bytes payload = addEmulationPrevention(rbsp);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes makeRawNalUnit(const NalHeader& header, const Bytes& payload) {
  Bytes out;
  appendHeader(out, header);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

void AnnexBStream::add(const Bytes& nalUnit, bool shortStartCode) {
  if (!shortStartCode)
    m_bytes.push_back(0);
  m_bytes.push_back(0);
  m_bytes.push_back(0);
  m_bytes.push_back(1);
  m_bytes.insert(m_bytes.end(), nalUnit.begin(), nalUnit.end());
}

bool AnnexBStream::writeFile(const std::string& path) const {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f)
    return false;
  bool ok = std::fwrite(m_bytes.data(), 1, m_bytes.size(), f) == m_bytes.size();
  // fclose comes first so that the file is closed even after a short write; its result also
  // reports data that failed to flush.
  return std::fclose(f) == 0 && ok;
}

std::vector<Bytes> splitAnnexB(const Bytes& s) {
  std::vector<Bytes> units;
  size_t i = 0, n = s.size();
  auto isStart = [&](size_t p) { return p + 2 < n && s[p] == 0 && s[p + 1] == 0 && s[p + 2] == 1; };
  // Bytes ahead of the first start code are skipped; a stream without one gives an empty list.
  while (i < n && !isStart(i))
    ++i;
  while (i < n) {
    i += 3;
    size_t begin = i;
    while (i < n && !isStart(i))
      ++i;
    size_t end = i;
    // The first zero of a four-byte start code lands at the end of the unit before it, because
    // isStart matches only the last three bytes.
    while (end > begin && s[end - 1] == 0)
      --end;
    units.emplace_back(s.begin() + long(begin), s.begin() + long(end));
  }
  return units;
}

}  // namespace rvtest
