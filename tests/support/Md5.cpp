/*
 * Computes an MD5 digest in one call: it derives the constants, copies the input into a padded
 * buffer, runs 64 steps per 64-byte block and prints the state as hex. The whole input is held in
 * memory a second time.
 */
#include "support/Md5.h"

#include <cstring>
#include <vector>

namespace rvtest {

namespace {
// Left rotation of each step, a pattern of four per round of 16 steps.
constexpr uint32_t kS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                             14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                             4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
uint32_t rotl(uint32_t x, uint32_t c) { return (x << c) | (x >> (32 - c)); }
}  // namespace

std::string md5Hex(const uint8_t* data, size_t size) {
  uint32_t k[64];
  for (int i = 0; i < 64; i++) {
    // floor(abs(sin(i + 1)) * 2^32)
    const double v = __builtin_fabs(__builtin_sin(static_cast<double>(i + 1)));
    k[i] = static_cast<uint32_t>(static_cast<uint64_t>(v * 4294967296.0));
  }
  std::vector<uint8_t> msg(data, data + size);
  // The marker byte and zeros leave 8 bytes for the length. A 56-byte input no longer fits one
  // block and grows to 128 bytes.
  msg.push_back(0x80);
  while (msg.size() % 64 != 56) msg.push_back(0);
  const uint64_t bits = static_cast<uint64_t>(size) * 8;
  // The length in bits counts the input without padding, low byte first.
  for (int i = 0; i < 8; i++) msg.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  uint32_t a0 = 0x67452301, b0 = 0xefcdab89, c0 = 0x98badcfe, d0 = 0x10325476;
  for (size_t off = 0; off < msg.size(); off += 64) {
    uint32_t m[16];
    for (int i = 0; i < 16; i++)
      m[i] = msg[off + 4 * i] | (msg[off + 4 * i + 1] << 8) | (msg[off + 4 * i + 2] << 16) |
             (static_cast<uint32_t>(msg[off + 4 * i + 3]) << 24);
    uint32_t a = a0, b = b0, c = c0, d = d0;
    for (uint32_t i = 0; i < 64; i++) {
      uint32_t f, g;
      if (i < 16) { f = (b & c) | (~b & d); g = i; }
      else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
      else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
      else { f = c ^ (b | ~d); g = (7 * i) % 16; }
      // Sums wrap modulo 2^32, as MD5 requires.
      f += a + k[i] + m[g];
      a = d; d = c; c = b;
      b += rotl(f, kS[i]);
    }
    a0 += a; b0 += b; c0 += c; d0 += d;
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (uint32_t v : {a0, b0, c0, d0})
    for (int i = 0; i < 4; i++) {
      // Low byte first: 0x67452301 would print as 01234567.
      const uint8_t byte = static_cast<uint8_t>(v >> (8 * i));
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  return out;
}

}  // namespace rvtest
