/*
 * Describes kinds of parameter values as compile-time types, each giving a value type, limits, a
 * default and a unit text. Parameter takes one of them as its template argument and uses
 * isValidValue to check the constants at compile time and values on each write and read.
 */
#pragma once
// The kinds of parameter values: their type, range, default and unit.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace VFX::Parameters {

// A text usable as a template argument (the unit of a parameter kind).
template <std::size_t N>
struct FixedString {
    // The member must stay public for the type to serve as a template argument. N counts the
    // terminating zero, so value is a complete C string.
    char value[N];
    constexpr FixedString(const char (&text)[N]) { std::copy_n(text, N, value); }
};

// Floats are valid within their range widened by this much on both sides.
inline constexpr float floatTolerance = 1e-5f;

// Limits are given as integer fractions: 1, 1152, 48 with denominator 48 gives 1/48 to 24 with
// default 1.
template <int Minimum, int Maximum, int Default, int ValuesDenominator, FixedString Unit>
struct LinearFloatParameterTraits {
    using value_type = float;
    static constexpr float minimum = static_cast<float>(Minimum) / ValuesDenominator;
    static constexpr float maximum = static_cast<float>(Maximum) / ValuesDenominator;
    static constexpr float defaultValue = static_cast<float>(Default) / ValuesDenominator;
    static constexpr const char* unit = Unit.value;
};

// A maximum offset of 50 over 100 gives -0.5 to 0.5.
template <int MaximumOffset, int ValuesDenominator, FixedString Unit>
struct SymmetricFloatParameterTraits {
    using value_type = float;
    static constexpr float minimum = -static_cast<float>(MaximumOffset) / ValuesDenominator;
    static constexpr float maximum = static_cast<float>(MaximumOffset) / ValuesDenominator;
    static constexpr float defaultValue = 0.0f;
    static constexpr const char* unit = Unit.value;
};

template <std::uint32_t Minimum, std::uint32_t Maximum, std::uint32_t Default>
struct LinearIntegerParameterTraits {
    using value_type = std::uint32_t;
    static constexpr value_type minimum = Minimum;
    static constexpr value_type maximum = Maximum;
    static constexpr value_type defaultValue = Default;
    static constexpr const char* unit = "";
};

template <int MaximumOffset, FixedString Unit>
struct SymmetricIntegerParameterTraits {
    using value_type = std::int32_t;
    static constexpr value_type minimum = -MaximumOffset;
    static constexpr value_type maximum = MaximumOffset;
    static constexpr value_type defaultValue = 0;
    static constexpr const char* unit = Unit.value;
};

// Needs at least one value, since 0 would wrap the maximum to 255; 11 values give 0 to 10.
template <std::uint8_t NumberOfValues>
struct EnumeratedParameterTraits {
    using value_type = std::uint8_t;
    static constexpr value_type minimum = 0;
    static constexpr value_type maximum = NumberOfValues - 1;
    static constexpr value_type defaultValue = 0;
    static constexpr const char* unit = "";
};

template <class Traits>
constexpr bool isValidValue(typename Traits::value_type value)
{
    // A float slightly outside the range passes and isn't clamped, so readers can meet such
    // values. NaN fails both comparisons and is rejected. Integers are compared exactly.
    if constexpr (std::is_floating_point_v<typename Traits::value_type>)
        return value >= Traits::minimum - floatTolerance && value <= Traits::maximum + floatTolerance;
    else
        return value >= Traits::minimum && value <= Traits::maximum;
}

} // namespace VFX::Parameters
