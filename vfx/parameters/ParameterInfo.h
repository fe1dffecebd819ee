#pragma once
// Constant descriptions of parameters: one row per parameter, and per effect
// the rows together with the byte offset of each value in the effect's
// parameter storage.

#include <cstdint>
#include <initializer_list>
#include <span>

namespace VFX::Parameters {

enum class ParameterType : std::uint8_t { Boolean, Enumerated, Float, Integer, Trigger };

struct ParameterInfo {
    ParameterType type;
    float minimum;
    float maximum; // for Enumerated: number of values - 1
    float defaultValue;
    const char* name;
    const char* unit;
    std::span<const char* const> valueNames; // Enumerated rows only
};

struct EffectDescription {
    std::span<const ParameterInfo> rows;
    std::span<const std::uint16_t> offsets;
};

// Bytes a value of the type takes in effect parameter storage.
constexpr std::uint16_t storageSize(ParameterType type)
{
    return type == ParameterType::Float || type == ParameterType::Integer ? 4 : 1;
}

} // namespace VFX::Parameters
