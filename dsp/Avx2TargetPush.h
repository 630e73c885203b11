// Opens the AVX2 part of a kernel file: included once, after the file's other headers, and closed
// by dsp/Avx2TargetPop.h at its end (so no include guard). Where the compiler can build them it
// defines RV_HAVE_AVX2_KERNELS, and only the functions between the two are built for AVX2; they
// are reached after the CPU check.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RV_HAVE_AVX2_KERNELS 1
#include <immintrin.h>
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#endif
