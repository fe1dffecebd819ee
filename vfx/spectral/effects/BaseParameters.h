#pragma once
// The five parameters every effect module has, in index order: Bypass, Gain,
// Wet, Start frequency and Stop frequency, each four bytes wide.

#include "vfx/parameters/Parameter.h"
#include "vfx/parameters/ParameterInfo.h"

#include <array>

namespace VFX::Spectral::Effects::BaseParameters {

using Gain = Parameters::Parameter<Parameters::SymmetricFloatParameterTraits<20, 1, " dB">>;
using Wet = Parameters::Parameter<Parameters::LinearFloatParameterTraits<0, 100, 100, 1, " %">>;
using StartFrequency = Parameters::Parameter<Parameters::LinearFloatParameterTraits<0, 1, 0, 1, " Hz">>;
using StopFrequency = Parameters::Parameter<Parameters::LinearFloatParameterTraits<0, 1, 1, 1, " Hz">>;

enum Index : unsigned { bypassIndex, gainIndex, wetIndex, startFrequencyIndex, stopFrequencyIndex, count };

struct Parameters {
    alignas(4) bool bypass = false;
    Gain gain;
    Wet wet;
    StartFrequency startFrequency;
    StopFrequency stopFrequency;
};
static_assert(sizeof(Parameters) == 5 * 4);

// The description rows, in index order (also the ranges LFOs map onto).
const std::array<VFX::Parameters::ParameterInfo, count>& rows();

// Writes by index: index 0 takes a normalised 0 ... 1 value that must round to
// exactly 0 or 1; indexes 1 to 4 go through the typed setters.
void setByIndex(Parameters& parameters, unsigned index, float value);

} // namespace VFX::Spectral::Effects::BaseParameters
