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
} // namespace

VFX_VECTOR_CLONES void rectangular2polar(std::span<const float> real, std::span<const float> imaginary,
    std::span<float> amplitudes, std::span<float> phases)
{
    checkSizes(real.size(), imaginary.size(), amplitudes.size(), phases.size());
    const std::size_t size = real.size();
    const float* re = real.data();
    const float* im = imaginary.data();
    float* amplitude = amplitudes.data();
    float* phase = phases.data();
    for (std::size_t k = 0; k < size; ++k) {
        amplitude[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
        const float angle = FastTrig::atan2(im[k], re[k]);
        // A NaN phase (from NaN input) becomes 0.
        phase[k] = std::fabs(angle) <= 4.0f ? angle : 0.0f;
    }
}

VFX_VECTOR_CLONES void polar2rectangular(std::span<const float> amplitudes, std::span<const float> phases,
    std::span<float> real, std::span<float> imaginary)
{
    checkSizes(real.size(), imaginary.size(), amplitudes.size(), phases.size());
    const std::size_t size = real.size();
    const float* amplitude = amplitudes.data();
    const float* phase = phases.data();
    float* re = real.data();
    float* im = imaginary.data();
    for (std::size_t k = 0; k < size; ++k) {
        float sine, cosine;
        FastTrig::sincos(phase[k], sine, cosine);
        re[k] = amplitude[k] * cosine;
        im[k] = amplitude[k] * sine;
    }
}

VFX_VECTOR_CLONES void mix(std::span<const float> amplitudes, std::span<const float> phases, std::span<float> real,
    std::span<float> imaginary, float a, float b)
{
    checkSizes(real.size(), imaginary.size(), amplitudes.size(), phases.size());
    const std::size_t size = real.size();
    const float* amplitude = amplitudes.data();
    const float* phase = phases.data();
    float* re = real.data();
    float* im = imaginary.data();
    for (std::size_t k = 0; k < size; ++k) {
        float sine, cosine;
        FastTrig::sincos(phase[k], sine, cosine);
        const float weighted = a * amplitude[k];
        re[k] = weighted * cosine + b * re[k];
        im[k] = weighted * sine + b * im[k];
    }
}

} // namespace VFX::Math
