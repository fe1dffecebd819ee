/*
 * Writes single parameter values into an effect's raw byte storage, using the description's offset
 * table to find the place and the row's type to choose the encoding. The return value is read from
 * what was stored, so a caller sees the effect of rounding or merging.
 */
#include "vfx/parameters/EffectParameters.h"

#include "vfx/math/Checked.h"
#include "vfx/utility/Assert.h"

#include <cstdint>
#include <cstring>

namespace VFX::Parameters {

std::byte* effectParameterAddress(std::byte* storage, const EffectDescription& effect, unsigned index)
{
    VFX_ASSERT(index < effect.rows.size() && index < effect.offsets.size(), "Index out of range.");
    return storage + effect.offsets[index];
}

float setEffectParameter(std::byte* storage, const EffectDescription& effect, unsigned index, float value,
    const ParameterInfo& row)
{
    // The row is compared by address, so a copy with equal contents is rejected; pass a reference
    // to the element of effect.rows itself.
    VFX_ASSERT(index < effect.rows.size() && &effect.rows[index] == &row, "Assumption broken.");
    VFX_ASSERT(value >= row.minimum && value <= row.maximum, "Parameter value out of range");
    std::byte* address = effectParameterAddress(storage, effect, index);
    switch (row.type) {
    case ParameterType::Boolean: {
        VFX_ASSERT(value >= 0.0f && value <= 1.0f, "Boolean value not exactly 0 or 1");
        const auto stored = static_cast<std::uint8_t>(Math::makeBool(value));
        std::memcpy(address, &stored, sizeof stored);
        return stored;
    }
    case ParameterType::Float:
        std::memcpy(address, &value, sizeof value);
        return value;
    case ParameterType::Integer: {
        // Rounding comes before truncation, so 2.6 is stored as 3; truncation alone would give 2.
        const std::int32_t stored = Math::truncate(Math::roundHalfAway(value));
        std::memcpy(address, &stored, sizeof stored);
        return static_cast<float>(stored);
    }
    case ParameterType::Enumerated: {
        // One byte, exactly what the offset table reserves for it.
        const auto stored = static_cast<std::uint8_t>(Math::truncate(Math::roundHalfAway(value)));
        std::memcpy(address, &stored, sizeof stored);
        return stored;
    }
    case ParameterType::Trigger: {
        std::uint8_t stored;
        // The old byte is read first, so the storage must already be initialised. Writing 0 to a
        // trigger holding 1 leaves it set and returns 1.
        std::memcpy(&stored, address, sizeof stored);
        stored |= static_cast<std::uint8_t>(Math::truncate(Math::roundHalfAway(value)));
        std::memcpy(address, &stored, sizeof stored);
        return stored;
    }
    }
    ::VFX::Utility::assertionFailure("This code should not be reached.", __LINE__);
}

} // namespace VFX::Parameters
