/*
 * Turns refinement symbols into bits: two variable-length codes, table-driven group codes whose
 * group size follows the symbol statistics, and run-coded tables built on top of them. The table
 * writers return the table that their bits describe, so a caller can go on coding with exactly
 * what it sent. Input that does not fit aborts through check() in code A and in the run table.
 */
#include "RefinementCodeWriter.h"

#include <cstdlib>

namespace rvtest {

namespace {

void check(bool cond) {
  if (!cond) std::abort();
}

void unary(BitWriter& w, uint32_t ones) {
  for (uint32_t i = 0; i < ones; ++i) w.u(1, 1);
  w.u(0, 1);
}

}  // namespace

// The quotient goes out in unary, then the remainder in a short or a long form. With m = 4 and
// value 7 that is 10, then remainder 3 as 1 and 01. m must not be 0.
void writeRefCodeA(BitWriter& w, uint32_t m, uint32_t value) {
  int k = 0;
  while ((m >> (k + 1)) != 0) ++k;
  const uint32_t q = value / m, rem = value % m;
  unary(w, q);
  if (k == 0) return;
  if (k == 1) {
    // Remainder 0: bit 0; remainder 1: bit 1 and one bit r with k + r = 1.
    if (rem == 0) {
      w.u(0, 1);
    } else {
      w.u(1, 1);
      w.u(rem - 1, 1);
    }
    return;
  }
  if (rem < (1u << (k - 1))) {
    w.u(0, 1);
    w.u(rem, k - 1);
  } else {
    check(rem >= uint32_t(k) && rem - k < (1u << k));
    w.u(1, 1);
    w.u(rem - k, k);
  }
}

// With cutoff 1, the values 0 to 5 give 0, 10, 1100, 1101, 1110 and 111100.
void writeRefCodeB(BitWriter& w, uint32_t cutoff, uint32_t value) {
  if (value <= cutoff) {
    unary(w, value);
    return;
  }
  const uint32_t d = value - cutoff - 1, q = d / 3, r = d % 3;
  if (r < 2) {
    unary(w, cutoff + 1 + 2 * q);  // t = 2q even, then b
    w.u(r, 1);
  } else {
    unary(w, cutoff + 1 + 2 * q + 1);  // t = 2q + 1 odd
  }
}

void writeRefGroupCode(BitWriter& w, const RefEncCode* codes, uint32_t value) {
  w.u(codes[value].value, codes[value].length);
}

void GroupSymbolWriter::write(BitWriter& w, const std::vector<int>& symbols) {
  const size_t n = symbols.size();
  for (size_t i = 0; i < n;) {
    uint32_t size = m_mode == 0 ? 1 : m_mode == 1 ? 3 : 4;
    if (n - i < size) size = uint32_t(n - i);
    uint32_t group = 0;
    for (uint32_t j = 0; j < size; ++j) group = (group << 1) | uint32_t(symbols[i + j] & 1);
    const uint32_t coded = m_invert ? group ^ ((1u << size) - 1) : group;
    if (size <= 2)
      w.u(coded, int(size));
    else if (size == 3)
      writeRefGroupCode(w, kEncRefGroup3Codes, coded);
    else
      writeRefGroupCode(w, kEncRefGroup4Codes, coded);
    // Counted after the group is written: a reader knows these symbols only then, so they may
    // steer just the next group.
    for (uint32_t j = 0; j < size; ++j) ++m_count[symbols[i + j] & 1];
    if (m_count[0] + m_count[1] > 1024) {
      m_count[0] >>= 15;
      m_count[1] >>= 15;
    }
    if (m_count[0] + m_count[1] > 8) {
      m_invert = m_count[0] < m_count[1];
      const uint32_t big = m_invert ? m_count[1] : m_count[0], small = m_invert ? m_count[0] : m_count[1];
      // Counts 5 and 4 give single symbols, 6 and 3 groups of three, 9 and 1 groups of four.
      m_mode = big < 2 * small ? 0 : big < 7 * small ? 1 : 2;
    }
    i += size;
  }
}

std::vector<int> writeRefRunTable(BitWriter& w, int start, int n, const std::vector<uint32_t>& runs) {
  std::vector<int> out(size_t(n), 0);
  int done = 0;
  size_t i = 0;
  for (int value = start; value > 0 && done < n; --value, ++i) {
    check(i < runs.size());
    writeRefCodeA(w, 1, runs[i]);
    for (uint32_t r = 0; r < runs[i] && done < n; ++r) out[size_t(done++)] = value;
  }
  // The loop stops once the table is full, so the caller must give exactly the runs used up to
  // there; a spare one aborts here, a lacking one above.
  check(i == runs.size());
  return out;
}

std::vector<int> writeRefEndTable(BitWriter& w, int n, int k, uint32_t v, const std::vector<uint32_t>& runs) {
  static const uint32_t kPrefix[4][2] = {{7, 3}, {0, 1}, {2, 2}, {6, 3}};  // k = 0..3
  w.u(kPrefix[k][0], int(kPrefix[k][1]));
  std::vector<int> out(size_t(n), 0);
  for (int i = 0; i < k; ++i) out[size_t(i)] = n - 1;
  writeRefCodeA(w, 2, v);
  // n = 16, k = 1, v = 3 and runs 1, 1, 1 give 15, 3, 3, 2, 1 and then zeros.
  out[size_t(k)] = int(v);
  const std::vector<int> rest = writeRefRunTable(w, int(v), n - k - 1, runs);
  for (size_t i = 0; i < rest.size(); ++i) out[size_t(k) + 1 + i] = rest[i];
  return out;
}

std::array<std::array<int, 16>, 16> writeRefCycleTable(BitWriter& w, uint32_t a, const std::vector<uint32_t>& firstRuns,
                                                       const std::vector<std::vector<uint32_t>>& rowRuns) {
  writeRefCodeA(w, 1, a);
  std::array<int, 16> r{};
  r[0] = 5 - int(a);
  const std::vector<int> col = writeRefRunTable(w, r[0], 15, firstRuns);
  // A 0 left over by the run table means no new value, so the previous entry is repeated; the rows
  // below do the same.
  for (int i = 1; i < 16; ++i) r[size_t(i)] = col[size_t(i - 1)] ? col[size_t(i - 1)] : r[size_t(i - 1)];
  std::array<std::array<int, 16>, 16> t{};
  for (int i = 0; i < 16; ++i) {
    t[size_t(i)][0] = 5 - r[size_t(i)];
    const std::vector<int> s = writeRefRunTable(w, r[size_t(i)], 15, rowRuns[size_t(i)]);
    for (int j = 1; j < 16; ++j) t[size_t(i)][size_t(j)] = s[size_t(j - 1)] ? 5 - s[size_t(j - 1)] : t[size_t(i)][size_t(j - 1)];
  }
  return t;
}

}  // namespace rvtest
