#pragma once
// A typed, range-checked parameter value. Out-of-range writes are caller
// errors and stop the process; nothing is clamped.

#include "vfx/parameters/ParameterTraits.h"
#include "vfx/utility/Assert.h"

namespace VFX::Parameters {

template <class Traits>
class Parameter {
public:
    using traits = Traits;
    using value_type = typename Traits::value_type;

    static_assert(isValidValue<Traits>(Traits::minimum) && isValidValue<Traits>(Traits::maximum)
        && isValidValue<Traits>(Traits::defaultValue) && Traits::maximum >= Traits::minimum);

    constexpr Parameter() = default;

    void setValue(value_type value)
    {
        VFX_ASSERT(isValidValue<Traits>(value), "Specified value is invalid or out of range for this parameter.");
        value_ = value;
    }

    value_type getValue() const
    {
        VFX_ASSERT(isValidValue<Traits>(value_), "Parameter in inconsistent state.");
        return value_;
    }

private:
    value_type value_ = Traits::defaultValue;
};

} // namespace VFX::Parameters
