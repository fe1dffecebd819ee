#pragma once
// Compile-time builders for parameter description rows and offset tables.

#include "vfx/parameters/ParameterInfo.h"

#include <array>
#include <cstddef>

namespace VFX::Parameters::Rows {

constexpr ParameterInfo floating(const char* name, float minimum, float maximum, float defaultValue,
    const char* unit = "")
{
    return {ParameterType::Float, minimum, maximum, defaultValue, name, unit, {}};
}

constexpr ParameterInfo integer(const char* name, float minimum, float maximum, float defaultValue,
    const char* unit = "")
{
    return {ParameterType::Integer, minimum, maximum, defaultValue, name, unit, {}};
}

constexpr ParameterInfo boolean(const char* name, float defaultValue = 0.0f)
{
    return {ParameterType::Boolean, 0.0f, 1.0f, defaultValue, name, "", {}};
}

constexpr ParameterInfo trigger(const char* name)
{
    return {ParameterType::Trigger, 0.0f, 1.0f, 0.0f, name, "", {}};
}

constexpr ParameterInfo enumerated(const char* name, std::span<const char* const> valueNames)
{
    return {ParameterType::Enumerated, 0.0f, static_cast<float>(valueNames.size() - 1), 0.0f, name, "", valueNames};
}

// Byte offsets: one byte for Boolean, Enumerated and Trigger values, four bytes
// on a multiple of 4 for Float and Integer values; the first offset is 0.
template <std::size_t N>
constexpr std::array<std::uint16_t, N> offsets(const std::array<ParameterInfo, N>& rows)
{
    std::array<std::uint16_t, N> result{};
    std::uint16_t offset = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const std::uint16_t size = storageSize(rows[i].type);
        offset = static_cast<std::uint16_t>((offset + size - 1) / size * size);
        result[i] = offset;
        offset = static_cast<std::uint16_t>(offset + size);
    }
    return result;
}

} // namespace VFX::Parameters::Rows
