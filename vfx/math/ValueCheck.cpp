/*
 * Classifies the floats of a range in a single pass and reports the first class present in a fixed
 * order, either as a message or, through checkValues, as a failed assertion. An empty range
 * passes.
 */
#include "vfx/math/ValueCheck.h"

#include "vfx/math/Constants.h"
#include "vfx/utility/Assert.h"
#include "vfx/utility/VectorClones.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace VFX::Math {

VFX_VECTOR_CLONES const char* findInvalidValue(std::span<const float> values, ValueKind kind)
{
    // Classified from the bits, counting each class without branches so the
    // loop vectorises (this check runs over every block and output).
    constexpr std::uint32_t exponentBits = 0x7F800000u, mantissaBits = 0x007FFFFFu;
    // Amplitudes may fall to -epsilon, which lets rounding just below 0 pass; for samples the
    // bound is minus infinity, and no float is less than that.
    const float negativeBound = kind == ValueKind::Amplitudes ? -Constants::epsilon : -INFINITY;
    int nan = 0, infinite = 0, negative = 0, subnormal = 0;
    for (const float value : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        const std::uint32_t exponent = bits & exponentBits;
        const std::uint32_t mantissa = bits & mantissaBits;
        // The sign bit is masked out, so 0x7F800000 and 0xFF800000 both count as infinite, and
        // zeros of either sign match none of the bit classes.
        nan |= exponent == exponentBits && mantissa != 0;
        infinite |= exponent == exponentBits && mantissa == 0;
        subnormal |= exponent == 0 && mantissa != 0;
        negative |= value < negativeBound;
    }
    if (nan)
        return "NaN value found";
    if (infinite)
        return "Infinite value found";
    if (negative)
        return "Negative value found";
    if (subnormal)
        return "Denormalised value found";
    return nullptr;
}

void checkValues(std::span<const float> values, ValueKind kind)
{
    const char* message = findInvalidValue(values, kind);
    VFX_ASSERT(message == nullptr, message);
}

} // namespace VFX::Math
