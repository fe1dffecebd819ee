/*
 * Builds the pitch shifter's two parameter rows and their byte offsets at compile time and joins
 * them into one description, through which values are written by row index.
 */
#include "vfx/spectral/effects/PitchShifterParameters.h"

#include "vfx/parameters/RowBuilders.h"

#include <cstddef>

namespace VFX::Spectral::Effects {
namespace {
using namespace VFX::Parameters::Rows;

constexpr std::array pitchShifterRows{
    floating("Semitones", -24, 24, 0, "'"),
    integer("Cents", -100, 100, 0, "''"),
};
constexpr auto pitchShifterOffsets = offsets(pitchShifterRows);
// Values are written by byte offset, so rows and members must stay in the same order.
static_assert(pitchShifterOffsets[0] == offsetof(PitchShifterParameters, semitones)
    && pitchShifterOffsets[1] == offsetof(PitchShifterParameters, cents));
} // namespace

const Parameters::EffectDescription& PitchShifterParameters::description()
{
    static constexpr Parameters::EffectDescription effect{pitchShifterRows, pitchShifterOffsets};
    return effect;
}

} // namespace VFX::Spectral::Effects
