#include "vfx/spectral/effects/PitchShifter.h"

#include "vfx/math/Checked.h"
#include "vfx/math/Constants.h"
#include "vfx/utility/Assert.h"
#include "vfx/utility/Storage.h"
#include "vfx/utility/VectorClones.h"

#include <algorithm>
#include <cmath>

namespace VFX::Spectral::Effects {
namespace PhaseVocoderShared {

void PitchShiftParameters::setScalingFactor(float factor, unsigned numberOfBins)
{
    VFX_ASSERT(factor > 0.0f, "newScale > 0");
    scalingFactor = std::max(factor, 1.0f / static_cast<float>(numberOfBins) + Math::Constants::epsilon);
}

namespace {

// The bin an upward shift by s moves into bin x: round(x / s), in steps the
// compiler vectorises.
[[gnu::always_inline]] inline int upwardSource(int x, float s)
{
    const float ratio = static_cast<float>(x) / s; // positive, below 2^23
    const float whole = static_cast<float>(static_cast<int>(ratio));
    return static_cast<int>(whole) + (ratio - whole >= 0.5f);
}

} // namespace

VFX_VECTOR_CLONES void upwardSources(float s, std::span<int> sources)
{
    VFX_ASSERT(s > 1.0f, "Upward factor expected.");
    const int count = static_cast<int>(sources.size());
    int* out = sources.data();
    for (int x = 0; x < count; ++x)
        out[x] = upwardSource(x, s);
}

void pitchShiftAndScale(std::span<float> amplitudes, std::span<double> frequencies, float s,
    std::span<const int> sources)
{
    const std::size_t bins = amplitudes.size();
    VFX_ASSERT(frequencies.size() == bins, "Buffer sizes mismatch.");
    if (bins == 0)
        return;
    float* A = amplitudes.data();
    double* P = frequencies.data();
    if (s > 1.0f) {
        // From the top down, each bin x takes bin round(x / s), the bin its
        // frequency came from; the lowest bins, whose source would be bin 0,
        // keep their own values. A source is never above its target and every
        // earlier step wrote a higher bin, so sources still hold their
        // original values. The source indices depend only on s and the
        // range's size: a caller that keeps them passes them in, otherwise
        // those of a stretch of bins are computed first, in one vectorised
        // pass, then the values move.
        const auto move = [&](const int* from, int begin, int end) {
            for (int x = end; x >= begin; --x) {
                const int in = from[x - begin];
                if (in == 0)
                    return false;
                P[x] = P[in] * s;
                A[x] = A[in];
            }
            return true;
        };
        if (!sources.empty()) {
            VFX_ASSERT(sources.size() == bins, "Buffer sizes mismatch.");
            move(sources.data(), 0, static_cast<int>(bins) - 1);
            return;
        }
        constexpr int stretch = 256;
        int computed[stretch];
        for (int end = static_cast<int>(bins) - 1; end >= 1; end -= stretch) {
            const int begin = std::max(1, end - stretch + 1);
            for (int x = begin; x <= end; ++x)
                computed[x - begin] = upwardSource(x, s);
            if (!move(computed, begin, end))
                return;
        }
    } else if (s < 1.0f) {
        // Bins fold downwards; where several land on one bin the loudest wins.
        std::size_t last = 1;
        for (float x = 1.0f / s; x < static_cast<float>(bins); x += 1.0f) {
            const auto in = static_cast<std::size_t>(Math::truncate(x));
            const auto out = static_cast<std::size_t>(Math::truncate(x * s));
            VFX_ASSERT(A[in] >= 0.0f, "Negative amplitude");
            if (out != last || A[in] > A[out]) {
                P[out] = P[in] * s;
                A[out] = A[in];
            }
            last = out;
        }
        std::fill(A + std::min(last, bins), A + bins, 0.0f);
    }
}

VFX_VECTOR_CLONES void process(CompoundChannelState& state, const PitchShiftParameters& parameters, std::span<float> amplitudes,
    std::span<float> phases, unsigned binBegin, unsigned binEnd, std::span<double> frequencies,
    std::span<const int> upwardSources)
{
    const std::size_t bins = phases.size();
    VFX_ASSERT(amplitudes.size() == bins && frequencies.size() >= bins && state.analysis.previousPhases.size() >= bins
            && state.synthesis.outputPhases.size() >= bins,
        "Buffer sizes mismatch.");
    VFX_ASSERT(binBegin <= binEnd && binEnd <= bins, "Index out of range.");
    constexpr double twoPi = 2.0 * M_PI;
    constexpr double inverseTwoPi = 1.0 / twoPi;
    const float s = parameters.scalingFactor;
    const double b = parameters.base.binWidth;
    const double e = parameters.base.expectedPhaseAdvance;
    const double c = parameters.base.phaseToFrequency;
    const double inverseC = 1.0 / c;
    float* P = phases.data();
    float* previous = state.analysis.previousPhases.data();
    float* output = state.synthesis.outputPhases.data();
    double* frequency = frequencies.data();

    // Restart the phase memory coherently when the factor jumps to a whole
    // number or to the reciprocal of one (including the return to 1).
    AnalysisChannelState& analysis = state.analysis;
    const bool whole = std::trunc(s) == s || std::trunc(1.0f / s) == 1.0f / s;
    if (analysis.reinitializePhases || (s != analysis.previousScalingFactor && whole)) {
        for (std::size_t k = 0; k < bins; ++k) {
            output[k] = P[k] * s;
            previous[k] = P[k];
        }
        analysis.reinitializePhases = false;
    }
    analysis.previousScalingFactor = s;

    // Analysis: the true frequency (Hz) of every bin from its phase advance
    // over one hop, unwrapped around the bin's expected advance.
    // (Loops count in int: conversions from it to double vectorise.)
    const int binCount = static_cast<int>(bins);
    frequency[0] = 0.0;
    for (int k = 1; k < binCount; ++k) {
        const double d = static_cast<double>(P[k]) - previous[k];
        previous[k] = P[k];
        const double n = Math::roundHalfAwayInIntRange((d - k * e) * inverseTwoPi);
        frequency[k] = c * (d - twoPi * n);
    }

    if (!parameters.skipProcessing())
        pitchShiftAndScale(amplitudes.subspan(binBegin, binEnd - binBegin),
            frequencies.subspan(binBegin, binEnd - binBegin), s, upwardSources);

    // Synthesis: advance every output phase by its (scaled) frequency over one
    // hop, kept within [-pi, pi].
    for (int k = 1; k < binCount; ++k) {
        const double kd = k;
        double phi = output[k] + kd * e + (frequency[k] - kd * b) * inverseC;
        phi -= Math::roundHalfAwayInIntRange(phi * inverseTwoPi) * twoPi;
        output[k] = static_cast<float>(phi);
        P[k] = output[k];
    }

    P[bins - 1] = 0.0f; // the Nyquist bin is resynthesised with phase 0
}

} // namespace PhaseVocoderShared

bool PitchShifterImpl::resize(unsigned numberOfChannels, unsigned numberOfBins)
{
    auto carve = [&](Utility::Storage& storage, std::span<PhaseVocoderShared::CompoundChannelState>& states,
                     PhaseVocoderShared::CompoundChannelState& saved, std::span<double>& frequencies,
                     std::span<int>& sources) {
        states = storage.carve<PhaseVocoderShared::CompoundChannelState>(numberOfChannels);
        for (unsigned channel = 0; channel < numberOfChannels; ++channel) {
            auto previous = storage.carve<float>(numberOfBins);
            auto output = storage.carve<float>(numberOfBins);
            if (!states.empty()) {
                states[channel].analysis.previousPhases = previous;
                states[channel].synthesis.outputPhases = output;
            }
        }
        saved.analysis.previousPhases = storage.carve<float>(numberOfBins);
        saved.synthesis.outputPhases = storage.carve<float>(numberOfBins);
        frequencies = storage.carve<double>(numberOfBins);
        sources = storage.carve<int>(numberOfBins);
    };
    auto measuring = Utility::Storage::measuring();
    std::span<PhaseVocoderShared::CompoundChannelState> states;
    PhaseVocoderShared::CompoundChannelState saved;
    std::span<double> frequencies;
    std::span<int> sources;
    carve(measuring, states, saved, frequencies, sources);

    Utility::AlignedHeapBuffer block;
    if (!block.resize(measuring.consumed()))
        return false;
    Utility::Storage storage(block.begin(), block.end());
    carve(storage, states, saved, frequencies, sources);
    storage_ = std::move(block);
    states_ = states;
    saved_ = saved;
    frequencies_ = frequencies;
    sources_ = sources;
    sourcesCount_ = 0;
    reset();
    return true;
}

void PitchShifterImpl::reset()
{
    for (auto& state : states_) {
        std::fill(state.analysis.previousPhases.begin(), state.analysis.previousPhases.end(), 0.0f);
        std::fill(state.synthesis.outputPhases.begin(), state.synthesis.outputPhases.end(), 0.0f);
        state.analysis.previousScalingFactor = 1.0f;
        state.analysis.reinitializePhases = true;
    }
}

void PitchShifterImpl::setup(const Parameters& parameters, float sampleRate, unsigned fftSize, unsigned overlapFactor)
{
    const double n = fftSize;
    const double o = overlapFactor;
    parameters_.base.binWidth = sampleRate / n;
    parameters_.base.expectedPhaseAdvance = 2.0 * M_PI / o;
    parameters_.base.phaseToFrequency = sampleRate / n * o / (2.0 * M_PI);
    const float semitones = parameters.semitones.getValue() + static_cast<float>(parameters.cents.getValue()) * 0.01f;
    parameters_.setScalingFactor(std::exp2(semitones * 0.083333336f), fftSize / 2 + 1);
    setupCalled_ = true;
}

void PitchShifterImpl::process(unsigned channel, std::span<float> amplitudes, std::span<float> phases,
    unsigned binBegin, unsigned binEnd)
{
    VFX_VERIFY(setupCalled_);
    VFX_ASSERT(channel < states_.size(), "Index out of range.");
    VFX_ASSERT(binBegin <= binEnd && binEnd <= sources_.size(), "Index out of range.");
    // An upward shift's source bins, kept while the factor and the range's
    // size stay (a division per bin and frame otherwise).
    const float s = parameters_.scalingFactor;
    std::span<const int> sources;
    if (s > 1.0f) {
        const unsigned count = binEnd - binBegin;
        if (count != sourcesCount_ || s != sourcesFactor_) {
            PhaseVocoderShared::upwardSources(s, sources_.first(count));
            sourcesCount_ = count;
            sourcesFactor_ = s;
        }
        sources = sources_.first(count);
    }
    PhaseVocoderShared::process(states_[channel], parameters_, amplitudes, phases, binBegin, binEnd, frequencies_,
        sources);
}

namespace {

// Copies the phase history one channel carries between frames, whichever way it goes.
void copyPhaseHistory(const PhaseVocoderShared::CompoundChannelState& from, PhaseVocoderShared::CompoundChannelState& to)
{
    std::copy(from.analysis.previousPhases.begin(), from.analysis.previousPhases.end(),
        to.analysis.previousPhases.begin());
    std::copy(from.synthesis.outputPhases.begin(), from.synthesis.outputPhases.end(),
        to.synthesis.outputPhases.begin());
    to.analysis.previousScalingFactor = from.analysis.previousScalingFactor;
    to.analysis.reinitializePhases = from.analysis.reinitializePhases;
}

} // namespace

void PitchShifterImpl::saveChannelState(unsigned channel)
{
    VFX_ASSERT(channel < states_.size(), "Index out of range.");
    copyPhaseHistory(states_[channel], saved_);
}

void PitchShifterImpl::restoreChannelState(unsigned channel)
{
    VFX_ASSERT(channel < states_.size(), "Index out of range.");
    copyPhaseHistory(saved_, states_[channel]);
}

} // namespace VFX::Spectral::Effects
