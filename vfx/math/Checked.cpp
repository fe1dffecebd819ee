/*
 * Maps a normalised value linearly onto a range, asserting both input and result with a small
 * absolute tolerance for rounding.
 */
#include "vfx/math/Checked.h"

namespace VFX::Math {
namespace {
constexpr float rangeTolerance = 1e-5f;

bool within(float value, float minimum, float maximum)
{
    // NaN fails both comparisons, so it counts as out of range.
    return value >= minimum - rangeTolerance && value <= maximum + rangeTolerance;
}
} // namespace

float convertLinearRange(float normalised, float minimum, float maximum)
{
    VFX_ASSERT(minimum <= maximum, "Invalid range");
    VFX_ASSERT(within(normalised, 0.0f, 1.0f), "Value out of range.");
    const float result = minimum + normalised * (maximum - minimum);
    VFX_ASSERT(within(result, minimum, maximum), "Value out of range.");
    return result;
}

} // namespace VFX::Math
