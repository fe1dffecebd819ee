#pragma once
// Marks a function whose loops vectorise: it is compiled twice, for AVX2 and
// for the x86-64 baseline, and the loader picks the one the processor runs.
// Without fast-math and with contraction off, both give identical results.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VFX_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VFX_VECTOR_CLONES
#endif
