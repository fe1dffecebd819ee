/*
 * Describes the five base parameters as rows and writes them by index; the switch and the rows
 * must keep the same order, because an LFO finds its range and its target with one index.
 */
#include "vfx/spectral/effects/BaseParameters.h"

#include "vfx/math/Checked.h"
#include "vfx/parameters/RowBuilders.h"

namespace VFX::Spectral::Effects::BaseParameters {
namespace {
using namespace VFX::Parameters::Rows;

// Start and stop run from 0 to 1, a fraction that the engine module multiplies by half the FFT
// size.
constexpr std::array<VFX::Parameters::ParameterInfo, count> baseRows{
    boolean("Bypass"),
    floating("Gain", -20, 20, 0, " dB"),
    floating("Wet", 0, 100, 100, " %"),
    floating("Start frequency", 0, 1, 0, " Hz"),
    floating("Stop frequency", 0, 1, 1, " Hz"),
};
} // namespace

const std::array<VFX::Parameters::ParameterInfo, count>& rows()
{
    return baseRows;
}

void setByIndex(Parameters& parameters, unsigned index, float value)
{
    VFX_ASSERT(index < count, "Index out of range.");
    switch (index) {
    case bypassIndex: parameters.bypass = Math::makeBool(value); break;
    case gainIndex: parameters.gain.setValue(value); break;
    case wetIndex: parameters.wet.setValue(value); break;
    case startFrequencyIndex: parameters.startFrequency.setValue(value); break;
    case stopFrequencyIndex: parameters.stopFrequency.setValue(value); break;
    }
}

} // namespace VFX::Spectral::Effects::BaseParameters
