#pragma once
// The phase-vocoder pitch shifter: every bin's amplitude and true frequency
// move to the bin nearest that frequency times the scaling factor, and the
// phases are resynthesised by integrating the scaled frequencies.

#include "vfx/spectral/effects/PitchShifterParameters.h"
#include "vfx/utility/AlignedHeapBuffer.h"

#include <cstdint>
#include <span>

namespace VFX::Spectral::Effects {

namespace PhaseVocoderShared {

// Phase arithmetic runs in double precision: a stationary tone's phase grows
// by the same amount every frame, so single-precision rounding of those large
// increments would add up to an audible drift within seconds.
struct BaseParameters {
    double binWidth = 0.0;              // b: sample rate / N, Hz per bin
    double expectedPhaseAdvance = 0.0;  // e: 2 pi / O per bin and hop
    double phaseToFrequency = 0.0;      // c: sample rate * O / (2 pi N)
};

struct PitchShiftParameters {
    float scalingFactor = 1.0f;
    BaseParameters base;

    // s = max(factor, 1 / bins + epsilon); the factor must be above 0.
    void setScalingFactor(float factor, unsigned numberOfBins);
    bool skipProcessing() const { return scalingFactor == 1.0f; }
};

struct AnalysisChannelState {
    std::span<float> previousPhases;
    float previousScalingFactor = 1.0f;
    bool reinitializePhases = true;
};

// Output phases are kept wrapped to [-pi, pi] after every frame.
struct SynthesisChannelState {
    std::span<float> outputPhases;
};

struct CompoundChannelState {
    AnalysisChannelState analysis;
    SynthesisChannelState synthesis;
};

// For an upward factor (above 1): the source of every bin of a range,
// round(x / s) for x counted from the range's first bin.
void upwardSources(float scalingFactor, std::span<int> sources);

// Moves amplitudes and scaled frequencies within one bin range (indices
// counted from the range's first bin). An upward shift may be given the
// range's sources (upwardSources of its factor and size) instead of
// computing them.
void pitchShiftAndScale(std::span<float> amplitudes, std::span<double> frequencies, float scalingFactor,
    std::span<const int> upwardSources = {});

// One frame of one channel: amplitudes and phases of all N/2 + 1 bins in, the
// shifted amplitudes and resynthesised phases out. The shift works on the
// bins [binBegin, binEnd). frequencies is scratch space of N/2 + 1 values;
// upwardSources, when given, are those of the factor and the range.
void process(CompoundChannelState& state, const PitchShiftParameters& parameters, std::span<float> amplitudes,
    std::span<float> phases, unsigned binBegin, unsigned binEnd, std::span<double> frequencies,
    std::span<const int> upwardSources = {});

} // namespace PhaseVocoderShared

// The module implementation: per-channel phase memory in its own aligned block.
class PitchShifterImpl {
public:
    using Parameters = PitchShifterParameters;

    // One state per channel with two arrays of numberOfBins floats; false (and
    // the previous states kept) when memory is short.
    bool resize(unsigned numberOfChannels, unsigned numberOfBins);
    void reset();
    void setup(const Parameters& parameters, float sampleRate, unsigned fftSize, unsigned overlapFactor);
    void process(unsigned channel, std::span<float> amplitudes, std::span<float> phases, unsigned binBegin,
        unsigned binEnd);

    // Keeps one channel's state aside and brings it back, so that a frame can
    // be computed ahead of its input without changing the stream.
    void saveChannelState(unsigned channel);
    void restoreChannelState(unsigned channel);

    const PhaseVocoderShared::PitchShiftParameters& parameters() const { return parameters_; }

private:
    PhaseVocoderShared::PitchShiftParameters parameters_;
    Utility::AlignedHeapBuffer storage_;
    std::span<PhaseVocoderShared::CompoundChannelState> states_;
    PhaseVocoderShared::CompoundChannelState saved_;
    std::span<double> frequencies_;
    // The upward shift's source bins for a factor and a range size (none yet: 0).
    std::span<int> sources_;
    unsigned sourcesCount_ = 0;
    float sourcesFactor_ = 0.0f;
    bool setupCalled_ = false;
};

// The effect as the standalone processor names it.
struct PitchShifter {
    using Impl = PitchShifterImpl;
    using Parameters = PitchShifterParameters;
};

} // namespace VFX::Spectral::Effects
