/*
 * Decodes the variable-length symbols of CAVLC refinement data that need no macroblock context.
 * The free functions turn bits straight into values: codes A and B start with a run of ones, and
 * the run, end and cycle tables are built from code A. GroupSymbolSource keeps state between
 * calls: it decodes several binary symbols as one group, hands them out singly, and lets the
 * running counts choose the size and code of the next group.
 */
#include "entropy/CavlcRefinementCodes.h"

namespace h264 {

namespace {

// Longest run of 1 bits a code may start with before the data is taken as corrupt.
constexpr uint32_t kMaxOnes = 1u << 16;

// Counts 1 bits up to the closing 0, which is consumed but not counted: 1110 gives n = 3.
Result readOnes(BitReader& br, uint32_t& n) {
  n = 0;
  for (;;) {
    uint32_t bit = 0;
    RV_CHECK(br.readBit(bit));
    if (!bit) return ErrOk;
    RV_CHECK_COND(++n < kMaxOnes, ErrFailed);
  }
}

}  // namespace

// The prefix grows by one bit per round and is compared only with entries of exactly that length,
// so the table needs no sorting. The result is the index of the matching entry, not its code bits.
Result readRefGroupCode(BitReader& br, const RefGroupCode* codes, uint32_t count, uint32_t& value) {
  uint32_t maxLength = 0;
  for (uint32_t i = 0; i < count; ++i) maxLength = codes[i].length > maxLength ? codes[i].length : maxLength;
  uint32_t acc = 0;
  for (uint32_t length = 1; length <= maxLength; ++length) {
    uint32_t bit = 0;
    RV_CHECK(br.readBit(bit));
    acc = (acc << 1) | bit;
    for (uint32_t i = 0; i < count; ++i) {
      if (codes[i].length == length && codes[i].value == acc) {
        value = i;
        return ErrOk;
      }
    }
  }
  return ErrFailed;
}

Result readRefCodeA(BitReader& br, uint32_t m, uint32_t& value) {
  RV_CHECK_COND(m >= 1, ErrFailed);
  const uint32_t k = 31 - static_cast<uint32_t>(__builtin_clz(m));
  uint32_t q = 0;
  RV_CHECK(readOnes(br, q));
  // With m = 1, k is 0, no further bits follow and the value is the run of ones itself. The
  // product is 64 bits wide so that a large m cannot wrap before the range check below.
  uint64_t v = static_cast<uint64_t>(q) * m;
  if (k > 0) {
    uint32_t bit = 0;
    RV_CHECK(br.readBit(bit));
    uint32_t r = 0;
    if (bit) {
      RV_CHECK(br.readBits(r, k));
      v += k + r;
    } else if (k > 1) {
      RV_CHECK(br.readBits(r, k - 1));
      v += r;
    }
  }
  RV_CHECK_COND(v < (1u << 24), ErrFailed);
  value = static_cast<uint32_t>(v);
  return ErrOk;
}

Result readRefCodeB(BitReader& br, uint32_t cutoff, uint32_t& value) {
  uint32_t n = 0;
  RV_CHECK(readOnes(br, n));
  if (n <= cutoff) {
    value = n;
    return ErrOk;
  }
  // Past the cutoff, run lengths with and without an extra bit alternate. With cutoff 0, one 1
  // plus a bit gives 1 or 2, two give 3, and three plus a bit give 4 or 5.
  const uint32_t t = n - cutoff - 1;
  if (t & 1) {
    value = cutoff + 3 * (t / 2 + 1);
    return ErrOk;
  }
  uint32_t b = 0;
  RV_CHECK(br.readBit(b));
  value = cutoff + 1 + 3 * (t / 2) + b;
  return ErrOk;
}

Result readRefRunTable(BitReader& br, int32_t* out, int32_t start, uint32_t n) {
  // Values start, start - 1, ..., 1; whatever the runs leave over stays 0.
  uint32_t done = 0;
  // Each value gets a unary run length, which may be 0: start 3, n 5 and runs 2, 0, 1 give 3, 3,
  // 1, 0, 0.
  for (int32_t value = start; value > 0 && done < n; --value) {
    uint32_t r = 0;
    RV_CHECK(readRefCodeA(br, 1, r));
    for (; r && done < n; --r) out[done++] = value;
  }
  for (; done < n; ++done) out[done] = 0;
  return ErrOk;
}

Result readRefEndTable(BitReader& br, int32_t* out, uint32_t n) {
  RV_CHECK_COND(n >= 4 && n <= 16, ErrFailed);
  uint32_t k = 0;
  for (uint32_t ones = 0;; ++ones) {
    // The third 1 needs no closing 0: the codes 0, 10, 110 and 111 give k = 1, 2, 3 and 0. With n
    // at least 4, out[k] stays inside the table.
    if (ones == 3) {
      k = 0;
      break;
    }
    uint32_t bit = 0;
    RV_CHECK(br.readBit(bit));
    if (!bit) {
      k = ones + 1;
      break;
    }
  }
  for (uint32_t i = 0; i < k; ++i) out[i] = static_cast<int32_t>(n) - 1;
  uint32_t v = 0;
  RV_CHECK(readRefCodeA(br, 2, v));
  out[k] = static_cast<int32_t>(v);
  for (uint32_t i = k + 1; i < n; ++i) out[i] = 0;
  return readRefRunTable(br, out + k + 1, static_cast<int32_t>(v), n - k - 1);
}

Result readRefCycleTable(BitReader& br, int32_t (*table)[16]) {
  uint32_t a = 0;
  RV_CHECK(readRefCodeA(br, 1, a));
  int32_t r[16] = {};
  r[0] = 5 - static_cast<int32_t>(a);
  RV_CHECK(readRefRunTable(br, r + 1, r[0], 15));
  // A 0 marks an entry the runs did not reach; it repeats the entry before it.
  for (int i = 1; i < 16; ++i)
    if (r[i] == 0) r[i] = r[i - 1];
  for (int i = 0; i < 16; ++i) {
    int32_t s[16] = {};
    s[0] = r[i];
    table[i][0] = 5 - r[i];
    RV_CHECK(readRefRunTable(br, s + 1, r[i], 15));
    for (int j = 1; j < 16; ++j) table[i][j] = s[j] ? 5 - s[j] : table[i][j - 1];
  }
  return ErrOk;
}

void GroupSymbolSource::reset() {
  m_auiCount[0] = m_auiCount[1] = 0;
  m_uiMode = 1;
  m_bInvert = false;
  m_uiGroup = 0;
  m_uiLeft = 0;
}

Result GroupSymbolSource::next(BitReader& br, uint32_t wanted, uint32_t& symbol) {
  RV_CHECK_COND(wanted >= 1, ErrFailed);
  if (m_uiLeft == 0) {
    uint32_t size = m_uiMode == 0 ? 1 : m_uiMode == 1 ? 3 : 4;
    if (wanted < size) size = wanted;
    uint32_t group = 0;
    if (size == 1 || size == 2) {
      RV_CHECK(br.readBits(group, size));
    } else if (size == 3) {
      RV_CHECK(readRefGroupCode(br, kRefGroup3Codes, 8, group));
    } else {
      RV_CHECK(readRefGroupCode(br, kRefGroup4Codes, 16, group));
    }
    // This uses the inversion chosen after the previous group, so it must come before the counts
    // are updated.
    if (m_bInvert) group ^= (1u << size) - 1;
    const uint32_t ones = static_cast<uint32_t>(__builtin_popcount(group));
    m_auiCount[1] += ones;
    m_auiCount[0] += size - ones;
    if (m_auiCount[0] + m_auiCount[1] > 1024) {
      m_auiCount[0] >>= 15;
      m_auiCount[1] >>= 15;
    }
    if (m_auiCount[0] + m_auiCount[1] > 8) {
      m_bInvert = m_auiCount[0] < m_auiCount[1];
      const uint32_t big = m_bInvert ? m_auiCount[1] : m_auiCount[0];
      const uint32_t small = m_bInvert ? m_auiCount[0] : m_auiCount[1];
      // Counts of 6 and 3 select mode 1 (groups of 3), 9 and 1 select mode 2 (groups of 4), and 5
      // and 4 select mode 0 (single bits).
      m_uiMode = big < 2 * small ? 0 : big < 7 * small ? 1 : 2;
    }
    m_uiGroup = group;
    m_uiLeft = size;
  }
  // Decrementing first makes the highest bit come out first: group 110 yields 1, 1, 0.
  --m_uiLeft;
  symbol = (m_uiGroup >> m_uiLeft) & 1;
  return ErrOk;
}

}  // namespace h264
