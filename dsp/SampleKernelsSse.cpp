/*
 * Runs the 16-bit sample operations on eight or sixteen samples at a time with SSE2 and passes the
 * rest of a row to the portable table. addSampleSse2 installs the functions in the sample16 part
 * of a dispatch table, and does nothing when the compiler does not target SSE2. Vector part and
 * tail must round, wrap and clip alike, since one row can pass through both.
 */
#include <cstdint>

#include "dsp/DspDispatch.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace h264 {

#if defined(__SSE2__)

namespace {

// Eight 16-bit samples per register; the tails fall back to the portable rows.
inline __m128i ld(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void st(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// With n = 21 the loop handles samples 0-15 and the portable row the last 5; with n below 8 the
// portable row does all the work, and with n = 0 nothing is touched.
void addRowSse2(int16_t* d, const int16_t* a, int32_t n) {
  int32_t x = 0;
  for (; x + 8 <= n; x += 8) st(d + x, _mm_add_epi16(ld(d + x), ld(a + x)));
  if (x < n) portableSampleDsp16().addRow(d + x, a + x, n - x);
}

// The signed max and min work after a wrapping add, so 32767 + 1 ends as 0, just as in the
// portable row.
void addClipRowSse2(int16_t* d, const int16_t* a, int32_t n) {
  const __m128i zero = _mm_setzero_si128(), max = _mm_set1_epi16(255);
  int32_t x = 0;
  for (; x + 8 <= n; x += 8)
    st(d + x, _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(ld(d + x), ld(a + x)), zero), max));
  if (x < n) portableSampleDsp16().addClipRow(d + x, a + x, n - x);
}

void subtractRowSse2(int16_t* d, const int16_t* a, const int16_t* b, int32_t n) {
  int32_t x = 0;
  for (; x + 8 <= n; x += 8) st(d + x, _mm_sub_epi16(ld(a + x), ld(b + x)));
  if (x < n) portableSampleDsp16().subtractRow(d + x, a + x, b + x, n - x);
}

void clipRowSse2(int16_t* d, int32_t n) {
  const __m128i zero = _mm_setzero_si128(), max = _mm_set1_epi16(255);
  int32_t x = 0;
  for (; x + 8 <= n; x += 8) st(d + x, _mm_min_epi16(_mm_max_epi16(ld(d + x), zero), max));
  if (x < n) portableSampleDsp16().clipRow(d + x, n - x);
}

void widenRowSse2(int16_t* d, const uint8_t* s, int32_t n) {
  const __m128i zero = _mm_setzero_si128();
  int32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
    // Interleaving with zero bytes puts a zero above each sample byte, which is an unsigned
    // widening: 0xFF becomes 255, not -1.
    st(d + x, _mm_unpacklo_epi8(v, zero));
    st(d + x + 8, _mm_unpackhi_epi8(v, zero));
  }
  if (x < n) portableSampleDsp16().widenRow(d + x, s + x, n - x);
}

void narrowRowSse2(uint8_t* d, const int16_t* s, int32_t n) {
  int32_t x = 0;
  // Unsigned saturation is the clip into 0..255.
  for (; x + 16 <= n; x += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(ld(s + x), ld(s + x + 8)));
  if (x < n) portableSampleDsp16().narrowRow(d + x, s + x, n - x);
}

bool narrowExactRowSse2(uint8_t* d, const int16_t* s, int32_t n) {
  // Selects the high byte of each lane; it is zero exactly for samples in 0..255, since negative
  // ones have their sign bit there.
  const __m128i high = _mm_set1_epi16(static_cast<int16_t>(0xFF00));
  __m128i outside = _mm_setzero_si128();
  int32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m128i a = ld(s + x), b = ld(s + x + 8);
    outside = _mm_or_si128(outside, _mm_and_si128(_mm_or_si128(a, b), high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(a, b));
  }
  // SSE2 has no direct test for an all-zero register, so the bytes are compared with zero; all
  // sixteen mask bits set means no sample was outside.
  bool exact = _mm_movemask_epi8(_mm_cmpeq_epi8(outside, _mm_setzero_si128())) == 0xFFFF;
  // The tail call comes first because && would skip it, and leave its samples unwritten, once
  // exact is false.
  if (x < n) exact = portableSampleDsp16().narrowExactRow(d + x, s + x, n - x) && exact;
  return exact;
}

// Per row of blocks, the OR of its four rows; a block is zero when all of its eight bytes are.
uint32_t nonzero4x4Sse2(const int16_t* p, ptrdiff_t stride) {
  const __m128i zero = _mm_setzero_si128();
  uint32_t mask = 0;
  for (int by = 0; by < 4; ++by, p += 4 * stride) {
    // l holds columns 0-7 (blocks 0 and 1 of this row), r columns 8-15 (blocks 2 and 3).
    __m128i l = ld(p), r = ld(p + 8);
    for (int y = 1; y < 4; ++y) {
      l = _mm_or_si128(l, ld(p + y * stride));
      r = _mm_or_si128(r, ld(p + y * stride + 8));
    }
    const uint32_t zl = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(l, zero)));
    const uint32_t zr = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(r, zero)));
    // Joins both halves into one 32-bit mask with eight bits per block, so block k is read at bit
    // 8 * k; block 2 starts at bit 16, the lowest bit of zr.
    const uint32_t z = zl | zr << 16;
    for (int k = 0; k < 4; ++k)
      if (((z >> (8 * k)) & 0xFF) != 0xFF) mask |= 1u << (4 * by + k);
  }
  return mask;
}

}  // namespace

// Replaces all eight sample16 entries; the portable functions are then reached just through the
// tails.
void addSampleSse2(DspTables& t) {
  t.sample16.addRow = &addRowSse2;
  t.sample16.addClipRow = &addClipRowSse2;
  t.sample16.subtractRow = &subtractRowSse2;
  t.sample16.clipRow = &clipRowSse2;
  t.sample16.widenRow = &widenRowSse2;
  t.sample16.narrowRow = &narrowRowSse2;
  t.sample16.narrowExactRow = &narrowExactRowSse2;
  t.sample16.nonzero4x4 = &nonzero4x4Sse2;
}

#else

void addSampleSse2(DspTables&) {}

#endif

}  // namespace h264
