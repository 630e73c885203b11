/*
 * Provides AVX2 versions of the factor-2 up-sampling rows and enters them in a DspTables. Each row
 * function handles eight inputs per step and hands what remains to the same function of the SSE4.1
 * table, so it neither reads nor writes past what the row contract allows. Vertical functions
 * widen 16-bit rows to 32-bit sums; horizontal ones compute even and odd outputs separately, then
 * round, interleave and clip them together. Where AVX2 kernels are not built, the entry point
 * leaves the table unchanged.
 */
#include <cstdint>

#include "dsp/DspDispatch.h"

#include "dsp/Avx2TargetPush.h"

namespace h264 {

#if defined(RV_HAVE_AVX2_KERNELS)

namespace {

// Eight 32-bit values per register, the arithmetic of the SSE2 rows; tails go to the SSE2 rows.
inline __m256i ld(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void st(int32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Computes a - 5b + 20c as a + 5(4c - b) with shifts and adds, where a, b and c are the sums of
// the outer, middle and inner sample pairs. For a = b = c = 30, t is 90 and the result 30 + 90 +
// 360 = 480.
inline __m256i combine6(__m256i a, __m256i b, __m256i c) {
  const __m256i t = _mm256_sub_epi32(_mm256_slli_epi32(c, 2), b);
  return _mm256_add_epi32(a, _mm256_add_epi32(t, _mm256_slli_epi32(t, 2)));
}

inline __m256i roundDiv1024(__m256i v) {
  // An arithmetic shift rounds down, so negative values get 1023 added first to truncate towards
  // zero. For v = -600, t is -88, and (-88 + 1023) >> 10 is 0 rather than -1.
  const __m256i t = _mm256_add_epi32(v, _mm256_set1_epi32(512));
  return _mm256_srai_epi32(
      _mm256_add_epi32(t, _mm256_and_si256(_mm256_srai_epi32(t, 31), _mm256_set1_epi32(1023))), 10);
}

// The in-lane unpacks and pack leave the sixteen samples in order.
inline void storePairs(int16_t* dst, __m256i e, __m256i o, __m256i lo, __m256i hi) {
  e = roundDiv1024(e);
  o = roundDiv1024(o);
  // The pack saturates to 16 bits before the clip, which changes nothing as long as lo and hi are
  // themselves 16-bit values.
  const __m256i v = _mm256_packs_epi32(_mm256_unpacklo_epi32(e, o), _mm256_unpackhi_epi32(e, o));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_min_epi16(_mm256_max_epi16(v, lo), hi));
}

// Looked up when a row has a tail, not while addUpsampleAvx2 fills its table. The level asked for
// must stay below AVX2, or a tail would call its own function again.
const UpsampleDsp& below() { return dspTables(SimdLevel::Sse41).upsample; }

void widenRowAvx2(const int16_t* src, int32_t n, int32_t* dst) {
  int32_t c = 0;
  for (; c + 8 <= n; c += 8)
    st(dst + c, _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c))));
  if (c < n) below().widenRow(src + c, n - c, dst + c);
}

// Eight 16-bit samples as 32-bit values.
inline __m256i ld16(const int16_t* p) {
  return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

void scaleRowAvx2(const int16_t* a, int32_t n, int32_t* dst) {
  int32_t c = 0;
  for (; c + 8 <= n; c += 8) st(dst + c, _mm256_slli_epi32(ld16(a + c), 5));
  if (c < n) below().scaleRow(a + c, n - c, dst + c);
}

void sixTapRowsAvx2(const int16_t* const r[6], int32_t n, int32_t* dst) {
  int32_t c = 0;
  for (; c + 8 <= n; c += 8)
    st(dst + c, combine6(_mm256_add_epi32(ld16(r[0] + c), ld16(r[5] + c)),
                         _mm256_add_epi32(ld16(r[1] + c), ld16(r[4] + c)),
                         _mm256_add_epi32(ld16(r[2] + c), ld16(r[3] + c))));
  if (c < n) {
    // The lower function counts columns from zero, so all six row pointers are advanced past the
    // finished ones.
    const int16_t* const rest[6] = {r[0] + c, r[1] + c, r[2] + c, r[3] + c, r[4] + c, r[5] + c};
    below().sixTapRows(rest, n - c, dst + c);
  }
}

void bilinearRowsAvx2(const int16_t* a, const int16_t* b, int32_t n, int32_t* dst) {
  int32_t c = 0;
  for (; c + 8 <= n; c += 8) st(dst + c, _mm256_slli_epi32(_mm256_add_epi32(ld16(a + c), ld16(b + c)), 4));
  if (c < n) below().bilinearRows(a + c, b + c, n - c, dst + c);
}

void sixTapRowHAvx2(const int32_t* s, int32_t inLen, int32_t lo, int32_t hi, int16_t* dst) {
  const __m256i vlo = _mm256_set1_epi16(static_cast<int16_t>(lo)), vhi = _mm256_set1_epi16(static_cast<int16_t>(hi));
  int32_t j = 0;
  for (; j + 8 <= inLen; j += 8) {
    const __m256i e = _mm256_slli_epi32(ld(s + j), 5);
    // The last full step reads up to s[inLen + 2], exactly the end of the right padding.
    const __m256i o = combine6(_mm256_add_epi32(ld(s + j - 2), ld(s + j + 3)),
                               _mm256_add_epi32(ld(s + j - 1), ld(s + j + 2)), _mm256_add_epi32(ld(s + j), ld(s + j + 1)));
    storePairs(dst + 2 * j, e, o, vlo, vhi);
  }
  // The tail starts inside the row, so the two values before s + j are real neighbours, not copies
  // of its first sample. The lower function must read them as they are.
  if (j < inLen) below().sixTapRowH(s + j, inLen - j, lo, hi, dst + 2 * j);
}

void bilinearRowHAvx2(const int32_t* s, int32_t inLen, const uint8_t* sizes, int32_t fixedSize, int32_t lo, int32_t hi,
                      int16_t* dst) {
  const __m256i vlo = _mm256_set1_epi16(static_cast<int16_t>(lo)), vhi = _mm256_set1_epi16(static_cast<int16_t>(hi));
  // Lanes that end a block (their right neighbour is themselves), by block size 4, 8, 16 and by
  // the half of 16 inputs.
  alignas(32) static const int32_t kEnds[3][2][8] = {{{0, 0, 0, -1, 0, 0, 0, -1}, {0, 0, 0, -1, 0, 0, 0, -1}},
                                                     {{0, 0, 0, 0, 0, 0, 0, -1}, {0, 0, 0, 0, 0, 0, 0, -1}},
                                                     {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, -1}}};
  int32_t j = 0;
  for (; j + 8 <= inLen; j += 8) {
    const int32_t size = sizes ? sizes[j >> 4] : fixedSize;
    // Sizes 4, 8 and 16 shift to table indices 0, 1 and 2. For size 16 the first eight inputs have
    // no block end, and in the second eight just lane 7 (input 15) does.
    const __m256i ends = _mm256_load_si256(reinterpret_cast<const __m256i*>(kEnds[size >> 3][(j >> 3) & 1]));
    const __m256i v = ld(s + j);
    // Where the mask is set, v replaces the right neighbour, so the odd output becomes 32 times
    // the sample itself. The unaligned load reads s[inLen] on the last step, but the mask discards
    // it there.
    const __m256i next = _mm256_blendv_epi8(ld(s + j + 1), v, ends);
    storePairs(dst + 2 * j, _mm256_slli_epi32(v, 5), _mm256_slli_epi32(_mm256_add_epi32(v, next), 4), vlo, vhi);
  }
  // Left over: four samples, a whole block of four (larger blocks fill eights).
  if (j < inLen) below().bilinearRowH(s + j, inLen - j, nullptr, 4, lo, hi, dst + 2 * j);
}

}  // namespace

// Replaces all six row pointers, so factor-2 passes can mix no levels except through the tails.
void addUpsampleAvx2(DspTables& t) {
  t.upsample.widenRow = &widenRowAvx2;
  t.upsample.scaleRow = &scaleRowAvx2;
  t.upsample.sixTapRows = &sixTapRowsAvx2;
  t.upsample.bilinearRows = &bilinearRowsAvx2;
  t.upsample.sixTapRowH = &sixTapRowHAvx2;
  t.upsample.bilinearRowH = &bilinearRowHAvx2;
}

#else

void addUpsampleAvx2(DspTables&) {}

#endif

}  // namespace h264

#include "dsp/Avx2TargetPop.h"
