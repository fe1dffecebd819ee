#pragma once
// The pitch shifter's own parameters: Semitones (float, offset 0) and Cents
// (signed integer, offset 4).

#include "vfx/parameters/Parameter.h"
#include "vfx/parameters/ParameterInfo.h"

namespace VFX::Spectral::Effects {

struct PitchShifterParameters {
    using Semitones = Parameters::Parameter<Parameters::SymmetricFloatParameterTraits<24, 1, "'">>;
    using Cents = Parameters::Parameter<Parameters::SymmetricIntegerParameterTraits<100, "''">>;

    static constexpr unsigned count = 2;

    Semitones semitones;
    Cents cents;

    // Rows and byte offsets of the two parameters.
    static const Parameters::EffectDescription& description();
};
static_assert(sizeof(PitchShifterParameters) == 8);

} // namespace VFX::Spectral::Effects
