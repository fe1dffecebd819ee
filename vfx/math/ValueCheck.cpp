#include "vfx/math/ValueCheck.h"

#include "vfx/math/Constants.h"
#include "vfx/utility/Assert.h"

#include <cmath>

namespace VFX::Math {

const char* findInvalidValue(std::span<const float> values, ValueKind kind)
{
    bool nan = false, infinite = false, negative = false, subnormal = false;
    for (const float value : values) {
        switch (std::fpclassify(value)) {
        case FP_NAN: nan = true; break;
        case FP_INFINITE: infinite = true; break;
        case FP_SUBNORMAL: subnormal = true; break;
        default: break;
        }
        negative |= kind == ValueKind::Amplitudes && value < -Constants::epsilon;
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
