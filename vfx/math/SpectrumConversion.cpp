#include "vfx/math/SpectrumConversion.h"

#include "vfx/utility/Assert.h"

#include <cmath>

namespace VFX::Math {
namespace {
void checkSizes(std::size_t a, std::size_t b, std::size_t c, std::size_t d)
{
    VFX_ASSERT(a == b && b == c && c == d, "Buffer size mismatch.");
}
} // namespace

void rectangular2polar(std::span<const float> real, std::span<const float> imaginary,
    std::span<float> amplitudes, std::span<float> phases)
{
    checkSizes(real.size(), imaginary.size(), amplitudes.size(), phases.size());
    for (std::size_t k = 0; k < real.size(); ++k) {
        const float re = real[k];
        const float im = imaginary[k];
        amplitudes[k] = std::sqrt(re * re + im * im);
        const float phase = std::atan2(im, re);
        phases[k] = std::isfinite(phase) ? phase : 0.0f;
    }
}

void polar2rectangular(std::span<const float> amplitudes, std::span<const float> phases,
    std::span<float> real, std::span<float> imaginary)
{
    checkSizes(real.size(), imaginary.size(), amplitudes.size(), phases.size());
    for (std::size_t k = 0; k < real.size(); ++k) {
        float sine, cosine;
        ::sincosf(phases[k], &sine, &cosine);
        real[k] = amplitudes[k] * cosine;
        imaginary[k] = amplitudes[k] * sine;
    }
}

void mix(std::span<const float> amplitudes, std::span<const float> phases, std::span<float> real,
    std::span<float> imaginary, float a, float b)
{
    checkSizes(real.size(), imaginary.size(), amplitudes.size(), phases.size());
    for (std::size_t k = 0; k < real.size(); ++k) {
        float sine, cosine;
        ::sincosf(phases[k], &sine, &cosine);
        const float weighted = a * amplitudes[k];
        real[k] = weighted * cosine + b * real[k];
        imaginary[k] = weighted * sine + b * imaginary[k];
    }
}

} // namespace VFX::Math
