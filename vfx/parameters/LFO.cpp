/*
 * Advances a musical clock and turns its position into an oscillator value between two bounds. The
 * timer is moved first, and getValue then uses both its previous and current time to find the
 * position in the period and whether a new period began. Timing changes go through
 * updateForNewTimingInformation, which rescales a free period or snaps a synchronised one to a
 * musical length.
 */
#include "vfx/parameters/LFO.h"

#include "vfx/math/Checked.h"
#include "vfx/math/Constants.h"
#include "vfx/utility/Assert.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace VFX::Parameters {
namespace {

using Traits = LFOImpl::PeriodScaleParameterTraits;

// std::rand has one process-wide state, so all oscillators draw from the same sequence.
float randomUnit()
{
    return static_cast<float>(std::rand()) * 4.656612873077393e-10f; // 2^-31
}

// One candidate of snapSyncedPeriod for the period factor k.
float snap(float period, float k)
{
    const unsigned bars = LFOImpl::beatsPerBar;
    const float rounded = Math::roundHalfAway(static_cast<float>(bars) * k * period);
    // The cap at 255 keeps the conversion to one byte in range.
    const auto beats = static_cast<std::uint8_t>(std::min(rounded, 255.0f));
    float result;
    if (beats > bars) {
        // Above one bar the length goes up to a power of two in beats, at most 16 bars: with k =
        // 1, 1.5 bars is 6 beats, which becomes 8 beats or 2 bars.
        result = std::min(16.0f, static_cast<float>(Math::roundUpToPowerOfTwo(beats)) / bars);
    } else if (beats == 0) {
        const float eighths = static_cast<float>(8 * bars);
        // Less than half a beat is measured in eighths of a beat. With k = 1, a period of 0.1
        // gives 3.2, rounded to 3, then up to 4 of 32, or 0.125 bars. The lower clamp keeps the
        // count at 1 or more.
        const float y = std::clamp(k * period, 1.0f / eighths, 1.0f / bars);
        const auto count = Math::roundUpToPowerOfTwo(static_cast<std::uint32_t>(Math::roundHalfAway(y * eighths)));
        result = static_cast<float>(count) / eighths;
    } else {
        unsigned divisor = beats;
        // Ends at bars at the latest, because beats lies between 1 and bars here.
        while (bars % divisor != 0)
            ++divisor;
        // Takes the next divisor of the bar if it is nearer than a single beat. For 3 beats, 4 is
        // 1 away and 1 is 2 away, so 4 is chosen.
        const unsigned chosen = divisor - beats < static_cast<unsigned>(beats) - 1 ? divisor : 1;
        result = static_cast<float>(chosen) / bars;
    }
    return result / k;
}

} // namespace

LFOImpl::TimingInformationChange LFOImpl::Timer::updatePositionAndTimingInformation(std::uint32_t frames,
    float sampleRate)
{
    VFX_ASSERT(currentTimeInBars_ >= previousTimeInBars_ || currentTimeInBars_ == 0.0f, "Assumption broken.");
    previousTimeInBars_ = currentTimeInBars_;
    // At 48000 Hz, 480 frames last 0.01 seconds and add 0.005 bars. The sample rate must be
    // positive.
    currentTimeInBars_ += static_cast<float>(frames / (barDurationSeconds * sampleRate));
    // The timing is fixed, so the ratio is always 1 and the bar never changes.
    return {static_cast<float>(barDurationSeconds * 0.5), beatsPerBar != 4};
}

void LFOImpl::setPeriodScale(float value)
{
    VFX_ASSERT(value >= Traits::minimum - floatTolerance, "newPeriodScale >= LFOImpl::currentPeriodScaleMinimum()");
    VFX_ASSERT(value <= Traits::maximum + floatTolerance, "newPeriodScale <= LFOImpl::currentPeriodScaleMaximum()");
    periodScale_.setValue(value);
}

// Call this once per timer update: the random waveforms change state_, so a second call in the
// same step can draw a new value.
float LFOImpl::getValue(const Timer& timer)
{
    const float period = periodScale();
    const float t = timer.currentTimeInBars();
    const float t0 = timer.previousTimeInBars();
    const float offset = std::fabs(phase.getValue() * period);
    const float q = (t + offset) / period;
    const float position = q - std::trunc(q);
    VFX_ASSERT(position >= 0.0f && position <= 1.0f, "Assumption broken.");
    // The right side is the time of the next period boundary after t0. With period 2, no offset
    // and t0 = 1.9 it is 2.0, so t = 2.05 starts a new period.
    const bool newPeriod = t > t0 + period - Math::modulo(t0 + offset, period);
    const float value = waveformValue(static_cast<Waveform>(waveform.getValue()), position, state_, newPeriod);
    VFX_ASSERT(value >= 0.0f && value <= 1.0f, "Assumption broken.");
    const float lower = lowerBound.getValue();
    const float upper = upperBound.getValue();
    VFX_ASSERT(lower <= upper, "Assumption broken.");
    return lower + value * (upper - lower);
}

float LFOImpl::waveformValue(Waveform waveform, float p, LFOState& state, bool newPeriod)
{
    switch (waveform) {
    case Waveform::sine: return (1.0f - std::cos(Math::Constants::twoPi * p)) * 0.5f;
    case Waveform::triangle: return p < 0.5f ? 2.0f * p : 2.0f - 2.0f * p;
    case Waveform::sawtooth: return p;
    case Waveform::reverseSawtooth: return 1.0f - p;
    case Waveform::square: return p > 0.5f ? 1.0f : 0.0f;
    case Waveform::exponent: {
        // Mirrors the position into a ramp up to 1 at the middle and back to 0; p = 0.25 gives x =
        // 0.5 and a result of about 0.38.
        const float x = p < 0.5f ? 2.0f * p : p > 0.5f ? 2.0f * (1.0f - p) : 1.0f;
        return (std::exp(x) - 1.0f) / (2.7182817f - 1.0f);
    }
    case Waveform::sampleAndHold:
        if (newPeriod)
            state.first = randomUnit();
        return state.first;
    case Waveform::randomSlide: {
        // state.first is the slope, state.second the start of the slide.
        if (newPeriod) {
            // The old slope must be added before it is replaced, so the new slide starts where the
            // last one ended. From start 0.2 and slope 0.5 the new start is 0.7; a draw of 0.4
            // then gives slope -0.3.
            state.second += state.first;
            state.first = randomUnit() - state.second;
        }
        return std::clamp(state.second + p * state.first, 0.0f, 1.0f);
    }
    case Waveform::randomNoise: return randomUnit();
    case Waveform::periodStartPulse: return newPeriod ? 1.0f : 0.0f;
    case Waveform::periodStartGap: return newPeriod ? 0.0f : 1.0f;
    }
    ::VFX::Utility::assertionFailure("This code should not be reached.", __LINE__);
}

void LFOImpl::updateForNewTimingInformation(const TimingInformationChange& change)
{
    const std::uint32_t types = syncTypes.getValue();
    if (types == Free) {
        // Scaling the period in bars by the tempo ratio keeps a free oscillator's length in
        // seconds. The clamp is needed because setPeriodScale asserts on values out of range.
        if (change.timingInfoChanged())
            setPeriodScale(std::clamp(change.tempoRatio * periodScale(), Traits::minimum, Traits::maximum));
    } else if (change.beatsPerBarChanged) {
        setPeriodScale(snapSyncedPeriod(periodScale(), types).period);
    }
}

LFOImpl::SnappedPeriod LFOImpl::snapSyncedPeriod(float period, std::uint32_t syncTypes)
{
    VFX_ASSERT(syncTypes != Free, "syncTypes != Free");
    constexpr SyncType types[] = {straight, dotted, triplet};
    constexpr float factors[] = {1.0f, 1.5f, 0.6666667f};
    SnappedPeriod best{std::numeric_limits<float>::max(), straight};
    float bestDistance = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 3; ++i) {
        // A type not in the set gets the largest float, which loses to any real candidate. For
        // period 1.3 with all types set, the candidates are 2, 1.333 and 1.5, so 1.333 with dotted
        // wins.
        const float candidate = (syncTypes & types[i]) ? snap(period, factors[i]) : std::numeric_limits<float>::max();
        const float distance = std::fabs(candidate - period);
        // The strict comparison keeps the earlier type on a tie.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = {candidate, types[i]};
        }
    }
    return best;
}

} // namespace VFX::Parameters
