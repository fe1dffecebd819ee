#pragma once
// Switches the calling thread to flush-to-zero (and denormals-are-zero) for
// its lifetime and restores the caller's mode afterwards, so subnormal values
// never slow the processing down. x86 has no default-NaN mode; NaN cannot
// arise from valid input anyway, and the input and output checks catch it.

#include <xmmintrin.h>

namespace VFX::Spectral::Engine {

class FloatingPointModeGuard {
public:
    FloatingPointModeGuard()
        : saved_(_mm_getcsr())
    {
        _mm_setcsr(saved_ | flushToZero | denormalsAreZero);
    }
    ~FloatingPointModeGuard() { _mm_setcsr(saved_); }
    FloatingPointModeGuard(const FloatingPointModeGuard&) = delete;
    FloatingPointModeGuard& operator=(const FloatingPointModeGuard&) = delete;

private:
    static constexpr unsigned flushToZero = 0x8000;
    static constexpr unsigned denormalsAreZero = 0x0040;
    unsigned saved_;
};

} // namespace VFX::Spectral::Engine
