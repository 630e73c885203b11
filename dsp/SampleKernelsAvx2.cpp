/*
 * Runs the 16-bit sample operations sixteen or thirty-two samples at a time with AVX2 and passes
 * the rest of a row to the Sse41 table. addSampleAvx2 puts these functions into the sample16 part
 * of a dispatch table; when the build has no AVX2 kernels it leaves the table as it was. Loads and
 * stores are unaligned, so a row may start at any sample.
 */
#include <cstdint>

#include "dsp/DspDispatch.h"

#include "dsp/Avx2TargetPush.h"

namespace h264 {

#if defined(RV_HAVE_AVX2_KERNELS)

namespace {

// Sixteen 16-bit samples per register; the tails go to the SSE2 rows.
inline __m256i ld(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void st(int16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// The table is looked up when a tail is met, not when the kernels are installed. It has to be a
// lower level than this one, or a tail would call the same AVX2 function again without end.
const SampleDsp16& below() { return dspTables(SimdLevel::Sse41).sample16; }

void addRowAvx2(int16_t* d, const int16_t* a, int32_t n) {
  int32_t x = 0;
  for (; x + 16 <= n; x += 16) st(d + x, _mm256_add_epi16(ld(d + x), ld(a + x)));
  if (x < n) below().addRow(d + x, a + x, n - x);
}

// The vector add wraps instead of saturating, which keeps the result equal to the portable row
// when a sum leaves 16 bits.
void addClipRowAvx2(int16_t* d, const int16_t* a, int32_t n) {
  const __m256i zero = _mm256_setzero_si256(), max = _mm256_set1_epi16(255);
  int32_t x = 0;
  for (; x + 16 <= n; x += 16)
    st(d + x, _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(ld(d + x), ld(a + x)), zero), max));
  if (x < n) below().addClipRow(d + x, a + x, n - x);
}

void subtractRowAvx2(int16_t* d, const int16_t* a, const int16_t* b, int32_t n) {
  int32_t x = 0;
  for (; x + 16 <= n; x += 16) st(d + x, _mm256_sub_epi16(ld(a + x), ld(b + x)));
  if (x < n) below().subtractRow(d + x, a + x, b + x, n - x);
}

void clipRowAvx2(int16_t* d, int32_t n) {
  const __m256i zero = _mm256_setzero_si256(), max = _mm256_set1_epi16(255);
  int32_t x = 0;
  for (; x + 16 <= n; x += 16) st(d + x, _mm256_min_epi16(_mm256_max_epi16(ld(d + x), zero), max));
  if (x < n) below().clipRow(d + x, n - x);
}

void widenRowAvx2(int16_t* d, const uint8_t* s, int32_t n) {
  int32_t x = 0;
  for (; x + 16 <= n; x += 16)
    st(d + x, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x))));
  if (x < n) below().widenRow(d + x, s + x, n - x);
}

void narrowRowAvx2(uint8_t* d, const int16_t* s, int32_t n) {
  int32_t x = 0;
  for (; x + 32 <= n; x += 32) {
    // The in-lane pack interleaves eights of the two inputs; the permutation puts them in order.
    const __m256i p = _mm256_packus_epi16(ld(s + x), ld(s + x + 16));
    // The pack leaves samples 0-7, 16-23, 8-15, 24-31; 0xD8 picks quadwords 0, 2, 1, 3 and so
    // restores 0-31.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), _mm256_permute4x64_epi64(p, 0xD8));
  }
  if (x < n) below().narrowRow(d + x, s + x, n - x);
}

bool narrowExactRowAvx2(uint8_t* d, const int16_t* s, int32_t n) {
  const __m256i high = _mm256_set1_epi16(static_cast<int16_t>(0xFF00));
  __m256i outside = _mm256_setzero_si256();
  int32_t x = 0;
  for (; x + 32 <= n; x += 32) {
    const __m256i a = ld(s + x), b = ld(s + x + 16);
    // Bits gather over the whole row and are tested once after the loop. A negative sample has bit
    // 15 set, so this one mask catches both ends of the range.
    outside = _mm256_or_si256(outside, _mm256_and_si256(_mm256_or_si256(a, b), high));
    const __m256i p = _mm256_packus_epi16(a, b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), _mm256_permute4x64_epi64(p, 0xD8));
  }
  bool exact = _mm256_testz_si256(outside, outside) != 0;
  // The call stands left of && so that the tail is still written when an earlier sample was
  // already out of range.
  if (x < n) exact = below().narrowExactRow(d + x, s + x, n - x) && exact;
  return exact;
}

uint32_t nonzero4x4Avx2(const int16_t* p, ptrdiff_t stride) {
  const __m256i zero = _mm256_setzero_si256();
  uint32_t mask = 0;
  for (int by = 0; by < 4; ++by, p += 4 * stride) {
    __m256i v = ld(p);
    for (int y = 1; y < 4; ++y) v = _mm256_or_si256(v, ld(p + y * stride));
    // Each 16-bit lane gives two mask bits, so a block's four columns take eight. If only column 5
    // is nonzero, bits 10 and 11 are clear, byte 1 is not 0xFF and block 4 * by + 1 is marked.
    const uint32_t z = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, zero)));
    for (int k = 0; k < 4; ++k)
      if (((z >> (8 * k)) & 0xFF) != 0xFF) mask |= 1u << (4 * by + k);
  }
  return mask;
}

}  // namespace

// Replaces all eight sample16 entries, so none of the entries set before remains in this table.
void addSampleAvx2(DspTables& t) {
  t.sample16.addRow = &addRowAvx2;
  t.sample16.addClipRow = &addClipRowAvx2;
  t.sample16.subtractRow = &subtractRowAvx2;
  t.sample16.clipRow = &clipRowAvx2;
  t.sample16.widenRow = &widenRowAvx2;
  t.sample16.narrowRow = &narrowRowAvx2;
  t.sample16.narrowExactRow = &narrowExactRowAvx2;
  t.sample16.nonzero4x4 = &nonzero4x4Avx2;
}

#else

void addSampleAvx2(DspTables&) {}

#endif

}  // namespace h264

#include "dsp/Avx2TargetPop.h"
