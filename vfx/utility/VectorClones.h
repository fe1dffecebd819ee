#pragma once
// Marks a function whose loops vectorise: it is compiled for AVX-512, for AVX2
// and for the x86-64 baseline, and the loader picks the one the processor
// runs. Without fast-math and with contraction off (vfx/CMakeLists.txt), all
// give identical results.
// Sanitizer builds keep one version: their runtimes are not ready when the
// loader runs the selection code.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) \
    && !defined(__SANITIZE_THREAD__)
#define VFX_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define VFX_VECTOR_CLONES
#endif
