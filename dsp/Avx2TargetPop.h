// Closes what dsp/Avx2TargetPush.h opened; included once, at the end of the kernel file.
#if defined(RV_HAVE_AVX2_KERNELS)
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif
