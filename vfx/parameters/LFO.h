#pragma once
// Low-frequency oscillators that can drive a parameter through its range in
// time with a musical timer (120 beats per minute, 4 beats per bar). Nothing
// in this system enables one; the processor's timer still runs.

#include "vfx/parameters/Parameter.h"

#include <cstdint>

namespace VFX::Parameters {

class LFOImpl {
public:
    enum class Waveform : std::uint8_t {
        sine,
        triangle,
        sawtooth,
        reverseSawtooth,
        square,
        exponent,
        sampleAndHold,
        randomSlide,
        randomNoise,
        periodStartPulse,
        periodStartGap,
    };
    static constexpr std::uint8_t numberOfWaveforms = 11;

    // Bit set of musical period kinds; 0 is free-running.
    enum SyncType : std::uint32_t { Free = 0, straight = 1, dotted = 2, triplet = 4 };

    // Fixed musical timing: shared by every processor, never changed.
    static constexpr double barDurationSeconds = 2.0;
    static constexpr unsigned beatsPerBar = 4;

    // Period scale in bars: (1/12) / beats per bar ... 24, default 1.
    using PeriodScaleParameterTraits = LinearFloatParameterTraits<1, 24 * 48, 48, 48, " bars">;
    using Phase = Parameter<SymmetricFloatParameterTraits<50, 100, "">>;
    using Bound = Parameter<LinearFloatParameterTraits<0, 1, 0, 1, "">>;
    using UpperBound = Parameter<LinearFloatParameterTraits<0, 1, 1, 1, "">>;
    using SyncTypes = Parameter<LinearIntegerParameterTraits<0, 7, 0>>;
    using WaveformParameter = Parameter<EnumeratedParameterTraits<numberOfWaveforms>>;

    struct LFOState {
        float first = 0.0f;
        float second = 0.0f;
    };

    struct TimingInformationChange {
        float tempoRatio = 1.0f;
        bool beatsPerBarChanged = false;
        bool timingInfoChanged() const { return tempoRatio != 1.0f || beatsPerBarChanged; }
    };

    class Timer {
    public:
        // Advances by frames at the sample rate; returns the timing change.
        TimingInformationChange updatePositionAndTimingInformation(std::uint32_t frames, float sampleRate);
        float currentTimeInBars() const { return currentTimeInBars_; }
        float previousTimeInBars() const { return previousTimeInBars_; }

    private:
        float currentTimeInBars_ = 0.0f;
        float previousTimeInBars_ = 0.0f;
    };

    struct SnappedPeriod {
        float period;
        SyncType type;
    };

    bool enabled = false;
    Phase phase;
    Bound lowerBound;
    UpperBound upperBound;
    SyncTypes syncTypes;
    WaveformParameter waveform;

    float periodScale() const { return periodScale_.getValue(); }
    void setPeriodScale(float value);

    // The current value within [lower bound, upper bound].
    float getValue(const Timer& timer);
    void updateForNewTimingInformation(const TimingInformationChange& change);

    // The musical period nearest to period among the set sync types (not Free).
    static SnappedPeriod snapSyncedPeriod(float period, std::uint32_t syncTypes);
    // The waveform at position 0 ... 1; result 0 ... 1.
    static float waveformValue(Waveform waveform, float position, LFOState& state, bool newPeriod);

private:
    Parameter<PeriodScaleParameterTraits> periodScale_;
    LFOState state_;
};

} // namespace VFX::Parameters
