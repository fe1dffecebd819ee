#pragma once
// Writing effect parameter values by index through their description rows,
// as LFOs and generic hosts do.

#include "vfx/parameters/ParameterInfo.h"

#include <cstddef>

namespace VFX::Parameters {

// The address of parameter index inside the effect's storage.
std::byte* effectParameterAddress(std::byte* storage, const EffectDescription& effect, unsigned index);

// Stores value into parameter index (its row must be the effect's own row)
// and returns the stored value as a float. The value must lie within the row's
// minimum ... maximum ("Parameter value out of range"). Booleans store exactly
// 0 or 1 in one byte; floats are stored unchanged; integers are rounded half
// away from zero into 32 bits; enumerations are rounded into their one byte;
// triggers are rounded and OR-ed into their byte, so a set trigger stays set.
float setEffectParameter(std::byte* storage, const EffectDescription& effect, unsigned index, float value,
    const ParameterInfo& row);

} // namespace VFX::Parameters
