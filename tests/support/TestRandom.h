#pragma once
// Deterministic random numbers and coefficient levels for the test stream generators: a fixed
// seed always gives the same stream, on every machine.
#include <array>
#include <cstddef>
#include <cstdint>

namespace rvtest {

// xorshift32; the seed is spread so that small seeds give unrelated sequences.
class Rng {
 public:
  explicit Rng(uint32_t seed) : m_s(seed * 2654435761u + 1) {}
  uint32_t next() {
    m_s ^= m_s << 13;
    m_s ^= m_s >> 17;
    m_s ^= m_s << 5;
    return m_s;
  }
  int range(int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); }
  bool chance(int percent) { return range(0, 99) < percent; }

 private:
  uint32_t m_s;
};

// Sparse levels of 1..3 (density: percent of nonzero positions). With QP at most 30 every
// dequantised and transformed value stays well inside 16 bits.
int sparseLevel(Rng& rng, int density);

// Sparse levels of 1..3 in block[first..N-1], and now and then one larger level (escape codes,
// suffixLength growth).
template <size_t N>
void fillSparseBlock(Rng& rng, std::array<int, N>& block, int first, int density) {
  for (size_t i = size_t(first); i < N; ++i)
    block[i] = sparseLevel(rng, density);
  if (rng.chance(25)) {
    int mag = rng.chance(60) ? rng.range(4, 10) : rng.range(16, 24);
    block[size_t(rng.range(first, int(N) - 1))] = rng.chance(50) ? mag : -mag;
  }
}

// Sparse levels that fall off with the scan position pos; now and then a large one near the start
// (escape suffix beyond 14), large ones only at low QP.
int fallingLevel(Rng& rng, int density, int pos, int qp);

}  // namespace rvtest
