#pragma once
// Descriptions of the further spectral effects the engine knows. No module of
// this system instantiates them; their tables are constant data.

#include "vfx/parameters/ParameterInfo.h"

#include <span>

namespace VFX::Parameters::EffectTables {

// The 41 tables, in the order the engine defines them.
std::span<const EffectDescription> all();

} // namespace VFX::Parameters::EffectTables
