/*
 * Converts whole spectra between rectangular and polar form and blends a polar spectrum into a
 * rectangular one, with no state kept between calls. Each public function checks that its four
 * spans have one length, then passes a small per-bin lambda to forEachBin, which runs it over raw
 * pointers. Angles, sines and cosines come from FastTrig, whose branch-free code lets these loops
 * vectorise.
 */
#include "vfx/math/SpectrumConversion.h"

#include "vfx/math/FastTrig.h"
#include "vfx/utility/Assert.h"
#include "vfx/utility/VectorClones.h"

#include <cmath>

namespace VFX::Math {
namespace {
void checkSizes(std::size_t a, std::size_t b, std::size_t c, std::size_t d)
{
    VFX_ASSERT(a == b && b == c && c == d, "Buffer size mismatch.");
}

// Runs `step(in1, in2, out1, out2)` on each bin of four buffers of one size.
// It and the steps are inlined into each vector clone of their callers, so
// every clone keeps its own vectorised loop.
template <typename Step>
[[gnu::always_inline]] inline void forEachBin(std::span<const float> in1, std::span<const float> in2,
    std::span<float> out1, std::span<float> out2, Step step)
{
    // The first span's length stands for all four, so checkSizes has to run before this.
    const std::size_t size = in1.size();
    const float* x = in1.data();
    const float* y = in2.data();
    float* u = out1.data();
    float* v = out2.data();
    for (std::size_t k = 0; k < size; ++k)
        step(x[k], y[k], u[k], v[k]);
}
} // namespace

VFX_VECTOR_CLONES void rectangular2polar(std::span<const float> real, std::span<const float> imaginary,
    std::span<float> amplitudes, std::span<float> phases)
{
    checkSizes(real.size(), imaginary.size(), amplitudes.size(), phases.size());
    forEachBin(real, imaginary, amplitudes, phases, [](float re, float im, float& amplitude, float& phase) __attribute__((always_inline)) {
        amplitude = std::sqrt(re * re + im * im);
        // A real angle lies within pi of 0 and passes the bound of 4, while a comparison with NaN
        // is false and selects 0.
        const float angle = FastTrig::atan2(im, re);
        // A NaN phase (from NaN input) becomes 0.
        phase = std::fabs(angle) <= 4.0f ? angle : 0.0f;
    });
}

VFX_VECTOR_CLONES void polar2rectangular(std::span<const float> amplitudes, std::span<const float> phases,
    std::span<float> real, std::span<float> imaginary)
{
    checkSizes(real.size(), imaginary.size(), amplitudes.size(), phases.size());
    forEachBin(amplitudes, phases, real, imaginary, [](float amplitude, float phase, float& re, float& im) __attribute__((always_inline)) {
        float sine, cosine;
        // The phase must be finite and moderate in size, because sincos converts its quotient by
        // pi/2 to an int.
        FastTrig::sincos(phase, sine, cosine);
        re = amplitude * cosine;
        im = amplitude * sine;
    });
}

VFX_VECTOR_CLONES void mix(std::span<const float> amplitudes, std::span<const float> phases, std::span<float> real,
    std::span<float> imaginary, float a, float b)
{
    checkSizes(real.size(), imaginary.size(), amplitudes.size(), phases.size());
    // re and im are input as well as output. With a = 0.25, b = 0.75, amplitude 2 and phase 0, a
    // bin of (4, 0) becomes 0.5 + 3 = 3.5 in its real part.
    forEachBin(amplitudes, phases, real, imaginary, [a, b](float amplitude, float phase, float& re, float& im) __attribute__((always_inline)) {
        float sine, cosine;
        FastTrig::sincos(phase, sine, cosine);
        const float weighted = a * amplitude;
        re = weighted * cosine + b * re;
        im = weighted * sine + b * im;
    });
}

} // namespace VFX::Math
