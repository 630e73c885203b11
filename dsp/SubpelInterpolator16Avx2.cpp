#include <cstdint>
#include <cstring>

#include "dsp/DspDispatch.h"

#include "dsp/Avx2TargetPush.h"

// Interpolation on the 16-bit pictures of the scalable layers. Clipped luma works in 16-bit lanes,
// exact for samples in 0..255 (a block reading anything else is redone by the portable kernel);
// the unclipped forms sum in 32 bits and are exact for any 16-bit sample.
namespace h264 {

#if defined(RV_HAVE_AVX2_KERNELS)

namespace {

// One row of a W-wide block: 16 samples in a 256-bit register, 8 or 4 in a 128-bit one.
template <int W>
struct Row;

template <>
struct Row<16> {
  using T = __m256i;
  static T load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(int16_t* p, T v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
};

template <>
struct Row<8> {
  using T = __m128i;
  static T load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(int16_t* p, T v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
};

template <>
struct Row<4> {
  using T = __m128i;
  static T load(const int16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
  static void store(int16_t* p, T v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
};

// The same operations on both register widths.
inline __m128i add16(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
inline __m256i add16(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
inline __m128i sub16(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
inline __m256i sub16(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
inline __m128i shl2(__m128i a) { return _mm_slli_epi16(a, 2); }
inline __m256i shl2(__m256i a) { return _mm256_slli_epi16(a, 2); }
inline __m128i avg16(__m128i a, __m128i b) { return _mm_avg_epu16(a, b); }
inline __m256i avg16(__m256i a, __m256i b) { return _mm256_avg_epu16(a, b); }
inline __m128i or_(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
inline __m256i or_(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
inline __m128i add32(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
inline __m256i add32(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
inline __m128i madd(__m128i a, __m128i b) { return _mm_madd_epi16(a, b); }
inline __m256i madd(__m256i a, __m256i b) { return _mm256_madd_epi16(a, b); }
inline __m128i unpackLo(__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); }
inline __m256i unpackLo(__m256i a, __m256i b) { return _mm256_unpacklo_epi16(a, b); }
inline __m128i unpackHi(__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); }
inline __m256i unpackHi(__m256i a, __m256i b) { return _mm256_unpackhi_epi16(a, b); }
inline __m128i packs32(__m128i a, __m128i b) { return _mm_packs_epi32(a, b); }
inline __m256i packs32(__m256i a, __m256i b) { return _mm256_packs_epi32(a, b); }

template <typename T>
T splat16(int16_t v);
template <>
inline __m128i splat16<__m128i>(int16_t v) { return _mm_set1_epi16(v); }
template <>
inline __m256i splat16<__m256i>(int16_t v) { return _mm256_set1_epi16(v); }
template <typename T>
T splat32(int32_t v);
template <>
inline __m128i splat32<__m128i>(int32_t v) { return _mm_set1_epi32(v); }
template <>
inline __m256i splat32<__m256i>(int32_t v) { return _mm256_set1_epi32(v); }

inline __m128i clip255(__m128i v) { return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255)); }
inline __m256i clip255(__m256i v) {
  return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}
inline __m128i sra5(__m128i v) { return _mm_srai_epi16(v, 5); }
inline __m256i sra5(__m256i v) { return _mm256_srai_epi16(v, 5); }
inline __m128i sra10x32(__m128i v) { return _mm_srai_epi32(v, 10); }
inline __m256i sra10x32(__m256i v) { return _mm256_srai_epi32(v, 10); }

// True when no lane has bits above the low eight: every sample seen was in 0..255.
inline bool bytesOnly(__m128i v) { return _mm_testz_si128(v, _mm_set1_epi16(static_cast<int16_t>(0xFF00))) != 0; }
inline bool bytesOnly(__m256i v) {
  return _mm256_testz_si256(v, _mm256_set1_epi16(static_cast<int16_t>(0xFF00))) != 0;
}

// ---- Clipped standard rounding: 16-bit sums (a six-tap over 0..255 lies in -2550..10710).

// a + 5 * (4c - b): the six-tap over the pair sums a (outer), b (-5 taps), c (20 taps).
template <typename T>
inline T combine6(T a, T b, T c) {
  const T t = sub16(shl2(c), b);
  return add16(a, add16(t, shl2(t)));
}

// Horizontal six-tap at p[0 .. W-1]; the loads at -2, 0 and +3 cover every sample read.
template <int W>
inline typename Row<W>::T hTap(const int16_t* p, typename Row<W>::T& seen) {
  using R = Row<W>;
  const auto a = R::load(p - 2), c = R::load(p), f = R::load(p + 3);
  seen = or_(seen, or_(a, or_(c, f)));
  return combine6(add16(a, f), add16(R::load(p - 1), R::load(p + 2)), add16(c, R::load(p + 1)));
}

template <typename T>
inline T vTap(T r0, T r1, T r2, T r3, T r4, T r5) {
  return combine6(add16(r0, r5), add16(r1, r4), add16(r2, r3));
}

template <typename T>
inline T half(T v) {
  return clip255(sra5(add16(v, splat16<T>(16))));
}

// clip255((j + 512) >> 10), j the vertical six-tap over six rows of horizontal sums, in 32 bits.
template <typename T>
inline T centre(T r0, T r1, T r2, T r3, T r4, T r5) {
  const T k01 = splat32<T>(static_cast<int32_t>(0xFFFB0001u));  // (1, -5)
  const T k23 = splat16<T>(20);
  const T k45 = splat32<T>(0x0001FFFB);  // (-5, 1)
  const T rnd = splat32<T>(512);
  T lo = add32(madd(unpackLo(r0, r1), k01), madd(unpackLo(r2, r3), k23));
  lo = add32(lo, madd(unpackLo(r4, r5), k45));
  T hi = add32(madd(unpackHi(r0, r1), k01), madd(unpackHi(r2, r3), k23));
  hi = add32(hi, madd(unpackHi(r4, r5), k45));
  // The in-lane unpacks and pack keep the sample order; the values fit 16 bits before the clip.
  return clip255(packs32(sra10x32(add32(lo, rnd)), sra10x32(add32(hi, rnd))));
}

template <int W, int DX, int DY>
void lumaClip16(int16_t* dst, int ds, const int16_t* src, int ss, int height) {
  using R = Row<W>;
  using T = typename R::T;
  constexpr int xo = DX == 3 ? 1 : 0;
  constexpr int yo = DY == 3 ? 1 : 0;
  T seen = splat16<T>(0);
  if (DY == 0) {
    for (int y = 0; y < height; ++y) {
      const int16_t* s = src + y * ss;
      T v = half(hTap<W>(s, seen));
      if (DX != 2) v = avg16(v, R::load(s + xo));
      R::store(dst + y * ds, v);
    }
  } else if (DX == 0) {
    T r0 = R::load(src - 2 * ss), r1 = R::load(src - ss), r2 = R::load(src), r3 = R::load(src + ss),
      r4 = R::load(src + 2 * ss);
    seen = or_(or_(r0, r1), or_(r2, or_(r3, r4)));
    for (int y = 0; y < height; ++y) {
      const T r5 = R::load(src + (y + 3) * ss);
      seen = or_(seen, r5);
      T v = half(vTap(r0, r1, r2, r3, r4, r5));
      if (DY != 2) v = avg16(v, DY == 1 ? r2 : r3);
      R::store(dst + y * ds, v);
      r0 = r1;
      r1 = r2;
      r2 = r3;
      r3 = r4;
      r4 = r5;
    }
  } else if ((DX & 1) && (DY & 1)) {
    const int16_t* c = src + xo;
    T r0 = R::load(c - 2 * ss), r1 = R::load(c - ss), r2 = R::load(c), r3 = R::load(c + ss), r4 = R::load(c + 2 * ss);
    seen = or_(or_(r0, r1), or_(r2, or_(r3, r4)));
    for (int y = 0; y < height; ++y) {
      const T r5 = R::load(c + (y + 3) * ss);
      seen = or_(seen, r5);
      const T h = half(vTap(r0, r1, r2, r3, r4, r5));
      R::store(dst + y * ds, avg16(half(hTap<W>(src + (y + yo) * ss, seen)), h));
      r0 = r1;
      r1 = r2;
      r2 = r3;
      r3 = r4;
      r4 = r5;
    }
  } else {
    // Rows of horizontal sums b0 .. b5 around the output row; for the quarter positions beside a
    // vertical half sample, the raw column rows q0 .. q5 as well.
    T b0 = hTap<W>(src - 2 * ss, seen), b1 = hTap<W>(src - ss, seen), b2 = hTap<W>(src, seen),
      b3 = hTap<W>(src + ss, seen), b4 = hTap<W>(src + 2 * ss, seen);
    constexpr bool kCol = DY == 2 && DX != 2;
    const int16_t* c = src + xo;
    T q0{}, q1{}, q2{}, q3{}, q4{};
    if (kCol) {
      q0 = R::load(c - 2 * ss);
      q1 = R::load(c - ss);
      q2 = R::load(c);
      q3 = R::load(c + ss);
      q4 = R::load(c + 2 * ss);
    }
    for (int y = 0; y < height; ++y) {
      const T b5 = hTap<W>(src + (y + 3) * ss, seen);
      T v = centre(b0, b1, b2, b3, b4, b5);
      if (DX == 2 && DY != 2) v = avg16(v, half(DY == 1 ? b2 : b3));
      if (kCol) {
        const T q5 = R::load(c + (y + 3) * ss);
        v = avg16(v, half(vTap(q0, q1, q2, q3, q4, q5)));
        q0 = q1;
        q1 = q2;
        q2 = q3;
        q3 = q4;
        q4 = q5;
      }
      R::store(dst + y * ds, v);
      b0 = b1;
      b1 = b2;
      b2 = b3;
      b3 = b4;
      b4 = b5;
    }
  }
  // Samples beyond 8 bits (never in clipped pictures): the exact 32-bit arithmetic.
  if (!bytesOnly(seen)) portableSubpelKernels().luma16[DY * 4 + DX][W >> 3](dst, ds, src, ss, height);
}

constexpr int32_t weightPair(int32_t lo, int32_t hi) {
  return static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xFFFFu));
}

// ---- Unclipped symmetric rounding: 32-bit sums, exact for any 16-bit sample (a centre sum with
// the half sample beside it stays below 2^28 in magnitude).

inline __m128i sub32(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
inline __m256i sub32(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
template <int N>
inline __m128i shl32(__m128i a) { return _mm_slli_epi32(a, N); }
template <int N>
inline __m256i shl32(__m256i a) { return _mm256_slli_epi32(a, N); }
template <int S>
inline __m128i symShift32(__m128i v) {
  return _mm_sign_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_abs_epi32(v), _mm_set1_epi32(1 << (S - 1))), S), v);
}
template <int S>
inline __m256i symShift32(__m256i v) {
  return _mm256_sign_epi32(_mm256_srai_epi32(_mm256_add_epi32(_mm256_abs_epi32(v), _mm256_set1_epi32(1 << (S - 1))), S), v);
}
// The low 16 bits of each 32-bit lane, sign-extended: the pack then truncates as a cast does.
inline __m128i low16(__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); }
inline __m256i low16(__m256i v) { return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16); }

// W results in 32 bits: the low and high halves of each 128-bit lane's samples.
template <int W>
struct Wide {
  typename Row<W>::T lo, hi;
};

template <int W>
inline Wide<W> add(Wide<W> a, Wide<W> b) {
  return {add32(a.lo, b.lo), add32(a.hi, b.hi)};
}
template <int N, int W>
inline Wide<W> shl(Wide<W> a) {
  return {shl32<N>(a.lo), shl32<N>(a.hi)};
}
template <int S, int W>
inline typename Row<W>::T roundNarrow(Wide<W> v) {
  return packs32(low16(symShift32<S>(v.lo)), low16(symShift32<S>(v.hi)));
}

template <typename T>
inline T taps(int32_t a, int32_t b) {
  return splat32<T>(weightPair(a, b));
}

// Six samples (a .. f along the filter) times the tap pairs k01, k23, k45.
template <int W, typename T>
inline Wide<W> dot6(T a, T b, T c, T d, T e, T f, T k01, T k23, T k45) {
  return {add32(add32(madd(unpackLo(a, b), k01), madd(unpackLo(c, d), k23)), madd(unpackLo(e, f), k45)),
          add32(add32(madd(unpackHi(a, b), k01), madd(unpackHi(c, d), k23)), madd(unpackHi(e, f), k45))};
}

template <int W, typename T>
inline Wide<W> hDot(const int16_t* p, T k01, T k23, T k45) {
  using R = Row<W>;
  return dot6<W>(R::load(p - 2), R::load(p - 1), R::load(p), R::load(p + 1), R::load(p + 2), R::load(p + 3), k01, k23,
              k45);
}

// (b0 + b5) - 5 (b1 + b4) + 20 (b2 + b3) in 32 bits.
template <typename T>
inline T six32(T b0, T b1, T b2, T b3, T b4, T b5) {
  const T t = sub32(shl32<2>(add32(b2, b3)), add32(b1, b4));
  return add32(add32(b0, b5), add32(t, shl32<2>(t)));
}
template <int W>
inline Wide<W> six(const Wide<W>* b) {
  return {six32(b[0].lo, b[1].lo, b[2].lo, b[3].lo, b[4].lo, b[5].lo),
          six32(b[0].hi, b[1].hi, b[2].hi, b[3].hi, b[4].hi, b[5].hi)};
}

template <int W, int DX, int DY>
void lumaSym16(int16_t* dst, int ds, const int16_t* src, int ss, int height) {
  using R = Row<W>;
  using T = typename R::T;
  constexpr int xo = DX == 3 ? 1 : 0;
  constexpr int yo = DY == 3 ? 1 : 0;
  const T k01 = taps<T>(1, -5), k23 = taps<T>(20, 20), k45 = taps<T>(-5, 1);
  if (DY == 0) {
    // A quarter sample beside a whole one: the whole sample's 32 folded into its tap.
    const T kMid = taps<T>(DX == 1 ? 52 : 20, DX == 3 ? 52 : 20);
    for (int y = 0; y < height; ++y) {
      const Wide<W> v = hDot<W>(src + y * ss, k01, kMid, k45);
      R::store(dst + y * ds, DX == 2 ? roundNarrow<5>(v) : roundNarrow<6>(v));
    }
  } else if (DX == 0) {
    const T kMid = taps<T>(DY == 1 ? 52 : 20, DY == 3 ? 52 : 20);
    T r0 = R::load(src - 2 * ss), r1 = R::load(src - ss), r2 = R::load(src), r3 = R::load(src + ss),
      r4 = R::load(src + 2 * ss);
    for (int y = 0; y < height; ++y) {
      const T r5 = R::load(src + (y + 3) * ss);
      const Wide<W> v = dot6<W>(r0, r1, r2, r3, r4, r5, k01, kMid, k45);
      R::store(dst + y * ds, DY == 2 ? roundNarrow<5>(v) : roundNarrow<6>(v));
      r0 = r1;
      r1 = r2;
      r2 = r3;
      r3 = r4;
      r4 = r5;
    }
  } else if ((DX & 1) && (DY & 1)) {
    const int16_t* c = src + xo;
    T r0 = R::load(c - 2 * ss), r1 = R::load(c - ss), r2 = R::load(c), r3 = R::load(c + ss), r4 = R::load(c + 2 * ss);
    for (int y = 0; y < height; ++y) {
      const T r5 = R::load(c + (y + 3) * ss);
      const Wide<W> h = dot6<W>(r0, r1, r2, r3, r4, r5, k01, k23, k45);
      R::store(dst + y * ds, roundNarrow<6>(add(hDot<W>(src + (y + yo) * ss, k01, k23, k45), h)));
      r0 = r1;
      r1 = r2;
      r2 = r3;
      r3 = r4;
      r4 = r5;
    }
  } else {
    // Horizontal sums of rows -2 .. height + 2 first: six rows of them in registers would spill.
    Wide<W> rows[16 + 5];
    for (int i = 0; i < height + 5; ++i) rows[i] = hDot<W>(src + (i - 2) * ss, k01, k23, k45);
    constexpr bool kCol = DY == 2 && DX != 2;
    const int16_t* c = src + xo;
    T q0{}, q1{}, q2{}, q3{}, q4{};
    if (kCol) {
      q0 = R::load(c - 2 * ss);
      q1 = R::load(c - ss);
      q2 = R::load(c);
      q3 = R::load(c + ss);
      q4 = R::load(c + 2 * ss);
    }
    for (int y = 0; y < height; ++y) {
      const Wide<W>* b = rows + y;
      const Wide<W> j = six<W>(b);
      if (DX == 2 && DY == 2) {
        R::store(dst + y * ds, roundNarrow<10>(j));
      } else if (DX == 2) {
        R::store(dst + y * ds, roundNarrow<11>(add(j, shl<5>(DY == 1 ? b[2] : b[3]))));
      } else {
        const T q5 = R::load(c + (y + 3) * ss);
        const Wide<W> h = dot6<W>(q0, q1, q2, q3, q4, q5, k01, k23, k45);
        R::store(dst + y * ds, roundNarrow<11>(add(j, shl<5>(h))));
        q0 = q1;
        q1 = q2;
        q2 = q3;
        q3 = q4;
        q4 = q5;
      }
    }
  }
}

// ---- Chroma: eighth-sample weights summed in 32 bits, v / 64 rounded half away from zero.

inline __m128i symShift6(__m128i v) {
  return _mm_sign_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_abs_epi32(v), _mm_set1_epi32(32)), 6), v);
}
inline __m256i symShift6(__m256i v) {
  return _mm256_sign_epi32(_mm256_srai_epi32(_mm256_add_epi32(_mm256_abs_epi32(v), _mm256_set1_epi32(32)), 6), v);
}

// Pairs (s[x], s[x + 1]) of one row: x = 0 .. 3 in the low lane, 4 .. 7 in the high one.
inline __m256i pairs8(const int16_t* s) {
  const __m256i a = _mm256_permute4x64_epi64(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))), 0x50);
  const __m256i b =
      _mm256_permute4x64_epi64(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 1))), 0x50);
  return _mm256_unpacklo_epi16(a, b);
}

inline __m128i pairs4(const int16_t* s) {
  return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 1)));
}

// Packed weight pairs of each fraction, (top-left, top-right) and (bottom-left, bottom-right), and
// of the vertical fractions (top, bottom), so a block starts with loads.
struct ChromaWeights {
  int32_t top[64], bottom[64], vertical[8];
};
constexpr ChromaWeights makeChromaWeights() {
  ChromaWeights w{};
  for (int dy = 0; dy < 8; ++dy)
    for (int dx = 0; dx < 8; ++dx) {
      w.top[dy * 8 + dx] = weightPair((8 - dx) * (8 - dy), dx * (8 - dy));
      w.bottom[dy * 8 + dx] = weightPair((8 - dx) * dy, dx * dy);
    }
  for (int dy = 0; dy < 8; ++dy) w.vertical[dy] = weightPair(8 * (8 - dy), 8 * dy);
  return w;
}
constexpr ChromaWeights kChromaWeights = makeChromaWeights();

inline __m256i spread8(const int16_t* s) {
  return _mm256_permute4x64_epi64(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))), 0x50);
}

// Eight 32-bit results -> eight samples in order.
inline __m128i narrow8(__m256i v) {
  // The results lie in -32768..32767: the saturating pack only narrows.
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packs_epi32(v, v), 0x08));
}

template <int W>
void chromaCopy(int16_t* dst, int ds, const int16_t* src, int ss, int height) {
  for (int y = 0; y < height; ++y) {
    if (W == 8) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * ds), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + y * ss)));
    } else if (W == 4) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * ds), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + y * ss)));
    } else {
      std::memcpy(dst + y * ds, src + y * ss, 2 * sizeof(int16_t));
    }
  }
}

// A whole-sample vector is a copy (64 s / 64); a vertical or horizontal one needs one pair per
// sample. Otherwise each source row's pairs serve as the lower row of one output row and the
// upper of the next.
void chroma16Avx2W8(int16_t* dst, int ds, const int16_t* src, int ss, int height, int dx, int dy) {
  if ((dx | dy) == 0) return chromaCopy<8>(dst, ds, src, ss, height);
  if (dx == 0) {
    const __m256i w = _mm256_set1_epi32(kChromaWeights.vertical[dy]);
    __m256i r0 = spread8(src);
    for (int y = 0; y < height; ++y) {
      const __m256i r1 = spread8(src + (y + 1) * ss);
      const __m256i v = symShift6(_mm256_madd_epi16(_mm256_unpacklo_epi16(r0, r1), w));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * ds), narrow8(v));
      r0 = r1;
    }
    return;
  }
  const __m256i top = _mm256_set1_epi32(kChromaWeights.top[dy * 8 + dx]);
  if (dy == 0) {
    for (int y = 0; y < height; ++y) {
      const __m256i v = symShift6(_mm256_madd_epi16(pairs8(src + y * ss), top));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * ds), narrow8(v));
    }
    return;
  }
  const __m256i bottom = _mm256_set1_epi32(kChromaWeights.bottom[dy * 8 + dx]);
  __m256i p0 = pairs8(src);
  for (int y = 0; y < height; ++y) {
    const __m256i p1 = pairs8(src + (y + 1) * ss);
    const __m256i v = symShift6(_mm256_add_epi32(_mm256_madd_epi16(p0, top), _mm256_madd_epi16(p1, bottom)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * ds), narrow8(v));
    p0 = p1;
  }
}

inline __m128i load4(const int16_t* s) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)); }
inline void store4(int16_t* d, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v); }
inline __m256i join(__m128i lo, __m128i hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }

void chroma16Avx2W4(int16_t* dst, int ds, const int16_t* src, int ss, int height, int dx, int dy) {
  if ((dx | dy) == 0) return chromaCopy<4>(dst, ds, src, ss, height);
  if (dx == 0) {
    const __m128i w = _mm_set1_epi32(kChromaWeights.vertical[dy]);
    __m128i r0 = load4(src);
    for (int y = 0; y < height; ++y) {
      const __m128i r1 = load4(src + (y + 1) * ss);
      const __m128i v = symShift6(_mm_madd_epi16(_mm_unpacklo_epi16(r0, r1), w));
      store4(dst + y * ds, _mm_packs_epi32(v, v));
      r0 = r1;
    }
    return;
  }
  const __m128i top = _mm_set1_epi32(kChromaWeights.top[dy * 8 + dx]);
  if (dy == 0) {
    for (int y = 0; y < height; ++y) {
      const __m128i v = symShift6(_mm_madd_epi16(pairs4(src + y * ss), top));
      store4(dst + y * ds, _mm_packs_epi32(v, v));
    }
    return;
  }
  const __m128i bottom = _mm_set1_epi32(kChromaWeights.bottom[dy * 8 + dx]);
  __m128i p0 = pairs4(src);
  for (int y = 0; y < height; ++y) {
    const __m128i p1 = pairs4(src + (y + 1) * ss);
    const __m128i v = symShift6(_mm_add_epi32(_mm_madd_epi16(p0, top), _mm_madd_epi16(p1, bottom)));
    store4(dst + y * ds, _mm_packs_epi32(v, v));
    p0 = p1;
  }
}

inline __m128i pairs2(const int16_t* s) {
  int32_t a, b;
  std::memcpy(&a, s, 4);
  std::memcpy(&b, s + 1, 4);
  return _mm_unpacklo_epi16(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b));
}

inline void store2(int16_t* d, int32_t v) { std::memcpy(d, &v, 4); }

void chroma16Avx2W2(int16_t* dst, int ds, const int16_t* src, int ss, int height, int dx, int dy) {
  if ((dx | dy) == 0) return chromaCopy<2>(dst, ds, src, ss, height);
  const __m128i top = _mm_set1_epi32(kChromaWeights.top[dy * 8 + dx]);
  const __m128i bottom = _mm_set1_epi32(kChromaWeights.bottom[dy * 8 + dx]);
  __m128i p0 = pairs2(src);
  int y = 0;
  for (; y + 2 <= height; y += 2) {
    const __m128i p1 = pairs2(src + (y + 1) * ss), p2 = pairs2(src + (y + 2) * ss);
    const __m128i v = symShift6(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi64(p0, p1), top),
                                              _mm_madd_epi16(_mm_unpacklo_epi64(p1, p2), bottom)));
    const __m128i w = _mm_packs_epi32(v, v);
    store2(dst + y * ds, _mm_cvtsi128_si32(w));
    store2(dst + (y + 1) * ds, _mm_extract_epi32(w, 1));
    p0 = p2;
  }
  if (y < height) {
    const __m128i v = symShift6(_mm_add_epi32(_mm_madd_epi16(p0, top), _mm_madd_epi16(pairs2(src + (y + 1) * ss), bottom)));
    store2(dst + y * ds, _mm_cvtsi128_si32(_mm_packs_epi32(v, v)));
  }
}

template <int DX, int DY>
void fillPos(SubpelKernels& k) {
  k.luma16[DY * 4 + DX][0] = &lumaClip16<4, DX, DY>;
  k.luma16[DY * 4 + DX][1] = &lumaClip16<8, DX, DY>;
  k.luma16[DY * 4 + DX][2] = &lumaClip16<16, DX, DY>;
  k.luma16Sym[DY * 4 + DX][0] = &lumaSym16<4, DX, DY>;
  k.luma16Sym[DY * 4 + DX][1] = &lumaSym16<8, DX, DY>;
  k.luma16Sym[DY * 4 + DX][2] = &lumaSym16<16, DX, DY>;
}

}  // namespace

void addSubpel16Avx2(DspTables& t) {
  SubpelKernels& k = t.subpel;
  fillPos<1, 0>(k);
  fillPos<2, 0>(k);
  fillPos<3, 0>(k);
  fillPos<0, 1>(k);
  fillPos<1, 1>(k);
  fillPos<2, 1>(k);
  fillPos<3, 1>(k);
  fillPos<0, 2>(k);
  fillPos<1, 2>(k);
  fillPos<2, 2>(k);
  fillPos<3, 2>(k);
  fillPos<0, 3>(k);
  fillPos<1, 3>(k);
  fillPos<2, 3>(k);
  fillPos<3, 3>(k);
  // Position (0, 0) keeps the SSE2 copies: loads of whole rows are no faster.
  k.chroma16[0] = &chroma16Avx2W2;
  k.chroma16[1] = &chroma16Avx2W4;
  k.chroma16[2] = &chroma16Avx2W8;
}

#else

void addSubpel16Avx2(DspTables&) {}

#endif

}  // namespace h264

#include "dsp/Avx2TargetPop.h"
