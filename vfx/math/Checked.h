#pragma once
// Small arithmetic helpers whose preconditions are engine invariants: a broken
// precondition stops the process through the assertion handler.

#include "vfx/utility/Assert.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace VFX::Math {

inline bool isPowerOfTwo(std::uint32_t value)
{
    return std::has_single_bit(value);
}

// Index of the highest set bit (log2 of a power of two).
inline unsigned log2(std::uint32_t value)
{
    VFX_ASSERT(value > 0, "Invalid input");
    return static_cast<unsigned>(std::bit_width(value) - 1);
}

// The value itself when it is a power of two, else the next power of two.
inline std::uint32_t roundUpToPowerOfTwo(std::uint32_t value)
{
    VFX_ASSERT(value != 0 && value <= (1u << 31), "Invalid input");
    return std::bit_ceil(value);
}

// Rounds half away from zero (2.5 -> 3, -2.5 -> -3), exactly as std::round
// does but without a library call for values inside the int range.
inline float roundHalfAway(float value)
{
    if (!(std::fabs(value) < 8388608.0f)) // 2^23: already whole (or NaN)
        return value;
    const float whole = static_cast<float>(static_cast<int>(value));
    const float fraction = value - whole; // exact
    return fraction >= 0.5f ? whole + 1.0f : fraction <= -0.5f ? whole - 1.0f : whole;
}

// The same in double precision for |value| < 2^31, without branches so that
// loops over arrays vectorise.
inline double roundHalfAwayInIntRange(double value)
{
    const double whole = static_cast<double>(static_cast<int>(value));
    const double fraction = value - whole;
    return whole + static_cast<double>(fraction >= 0.5) - static_cast<double>(fraction <= -0.5);
}

// Float to int toward zero; the value must lie strictly inside the int range.
inline std::int32_t truncate(float value)
{
    VFX_ASSERT(value > -2147483648.0f && value < 2147483648.0f, "Float out of int range.");
    return static_cast<std::int32_t>(value);
}

// x - trunc(x / d) * d for d != 0.
inline float modulo(float x, float d)
{
    VFX_ASSERT(d != 0.0f, "Invalid input");
    return x - std::trunc(x / d) * d;
}

// Maps a normalised value onto minimum..maximum; both ends within 1e-5.
float convertLinearRange(float normalised, float minimum, float maximum);

// A normalised 0..1 value rounded half away from zero must be exactly 0 or 1.
inline bool makeBool(float normalised)
{
    const float rounded = roundHalfAway(normalised);
    VFX_ASSERT(rounded == 0.0f || rounded == 1.0f, "Boolean value not exactly 0 or 1");
    return rounded == 1.0f;
}

} // namespace VFX::Math
