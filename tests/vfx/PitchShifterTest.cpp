#include "vfx/spectral/effects/PitchShifter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace PV = VFX::Spectral::Effects::PhaseVocoderShared;

TEST(PitchShifter, ScalingFactorFromSemitonesAndCents)
{
    VFX::Spectral::Effects::PitchShifterImpl impl;
    ASSERT_TRUE(impl.resize(1, 1025));
    VFX::Spectral::Effects::PitchShifterParameters parameters;
    parameters.semitones.setValue(7.0f);
    impl.setup(parameters, 44100.0f, 2048, 4);
    EXPECT_NEAR(impl.parameters().scalingFactor, 1.4983071f, 1e-6f);
    EXPECT_DOUBLE_EQ(impl.parameters().base.binWidth, 44100.0 / 2048.0);
    EXPECT_DOUBLE_EQ(impl.parameters().base.expectedPhaseAdvance, M_PI / 2.0);
    parameters.semitones.setValue(0.0f);
    impl.setup(parameters, 44100.0f, 2048, 4);
    EXPECT_TRUE(impl.parameters().skipProcessing());
    parameters.semitones.setValue(-24.0f);
    parameters.cents.setValue(-100);
    impl.setup(parameters, 44100.0f, 256, 4);
    EXPECT_NEAR(impl.parameters().scalingFactor, std::exp2(-25.0f / 12.0f), 1e-7f);
}

TEST(PitchShifter, UpwardShiftMovesBinsToDoubleTheirIndex)
{
    std::vector<float> amplitudes{9, 1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<double> frequencies{90, 10, 20, 30, 40, 50, 60, 70, 80};
    PV::pitchShiftAndScale(amplitudes, frequencies, 2.0f);
    // Bin 2k takes bin k, bin 2k + 1 takes bin k + 1 (halves round away from
    // zero); bin 1 keeps its amplitude with its frequency doubled; bin 0 is
    // untouched.
    EXPECT_EQ(amplitudes, (std::vector<float>{9, 1, 1, 2, 2, 3, 3, 4, 4}));
    EXPECT_EQ(frequencies, (std::vector<double>{90, 20, 20, 40, 40, 60, 60, 80, 80}));
}

TEST(PitchShifter, DownwardShiftKeepsTheLoudestAndClearsTheTop)
{
    std::vector<float> amplitudes{9, 1, 5, 2, 3, 7, 1, 6, 4, 2};
    std::vector<double> frequencies{0, 11, 20, 30, 40, 50, 60, 70, 80, 90};
    PV::pitchShiftAndScale(amplitudes, frequencies, 0.5f);
    // Bin 1: loudest of 1, 2, 3; bin 2: louder of 4 and 5; bin 3: of 6 and 7;
    // bin 4: of 8 and 9; then zero from the last filled bin to the top. Bin 1
    // takes bin 2's values (its own frequency, 11, is gone).
    EXPECT_EQ(amplitudes[1], 5.0f);
    EXPECT_EQ(frequencies[1], 10.0);
    EXPECT_EQ(amplitudes[2], 7.0f);
    EXPECT_EQ(frequencies[2], 25.0f);
    EXPECT_EQ(amplitudes[3], 6.0f);
    for (std::size_t k = 4; k < amplitudes.size(); ++k)
        EXPECT_EQ(amplitudes[k], 0.0f) << k;
    EXPECT_EQ(amplitudes[0], 9.0f);
}

// A jump of the factor to a whole number restarts the phase memory from the
// current frame; a jump to a fractional factor does not.
TEST(PitchShifter, PhaseMemoryRestartsOnWholeFactors)
{
    constexpr unsigned bins = 129;
    auto run = [&](float firstFactor, float secondFactor, bool freshSecond) {
        std::vector<float> previous(bins), output(bins);
        std::vector<double> frequencies(bins);
        PV::CompoundChannelState state{{previous, 1.0f, true}, {output}};
        PV::PitchShiftParameters parameters;
        parameters.base = {44100.0 / 256, M_PI / 2, 44100.0 / 256 * 4 / (2 * M_PI)};
        std::vector<float> amplitudes(bins, 1.0f), phases(bins);
        for (unsigned k = 0; k < bins; ++k)
            phases[k] = std::sin(static_cast<float>(k));
        if (!freshSecond) {
            parameters.setScalingFactor(firstFactor, bins);
            PV::process(state, parameters, amplitudes, phases, 0, bins, frequencies);
        }
        for (unsigned k = 0; k < bins; ++k)
            phases[k] = std::cos(static_cast<float>(k));
        std::fill(amplitudes.begin(), amplitudes.end(), 1.0f);
        parameters.setScalingFactor(secondFactor, bins);
        PV::process(state, parameters, amplitudes, phases, 0, bins, frequencies);
        return phases;
    };
    const float three = std::exp2(3.0f / 12.0f), four = std::exp2(4.0f / 12.0f);
    EXPECT_EQ(run(three, 2.0f, false), run(three, 2.0f, true));
    EXPECT_NE(run(three, four, false), run(three, four, true));
}

// A steady tone between bins whose phase advances by far more than pi a hop:
// the analysis unwraps each bin's advance to the tone's true frequency, and
// with the factor 1 the resynthesised phases follow the input's, wrapped to
// [-pi, pi]; the Nyquist bin always leaves with phase 0.
TEST(PitchShifter, SteadyTonesKeepTheirFrequencyAndWrappedPhase)
{
    constexpr unsigned bins = 129;
    constexpr double sampleRate = 44100, fftSize = 256, overlap = 4;
    const double binWidth = sampleRate / fftSize, advance = 2 * M_PI / overlap;
    std::vector<float> previous(bins), output(bins);
    std::vector<double> frequencies(bins);
    PV::CompoundChannelState state{{previous, 1.0f, true}, {output}};
    PV::PitchShiftParameters parameters;
    parameters.base = {binWidth, advance, sampleRate / fftSize * overlap / (2 * M_PI)};
    parameters.setScalingFactor(1.0f, bins);
    const auto wrap = [](double phase) { return phase - std::round(phase / (2 * M_PI)) * 2 * M_PI; };
    constexpr double offset = 0.25; // the tone sits a quarter of a bin above each bin's centre
    for (int frame = 0; frame < 20; ++frame) {
        std::vector<float> amplitudes(bins, 1.0f), phases(bins);
        for (unsigned k = 0; k < bins; ++k)
            phases[k] = static_cast<float>(wrap(0.3 + frame * (k + offset) * advance));
        phases[bins - 1] = 1.0f;
        const std::vector<float> input = phases;
        PV::process(state, parameters, amplitudes, phases, 0, bins, frequencies);
        EXPECT_EQ(phases[bins - 1], 0.0f) << "frame " << frame;
        for (unsigned k = 1; k + 1 < bins; ++k) {
            ASSERT_LE(std::fabs(phases[k]), M_PI + 1e-6) << "frame " << frame << ", bin " << k;
            ASSERT_NEAR(wrap(phases[k] - input[k]), 0.0, 1e-3) << "frame " << frame << ", bin " << k;
            if (frame > 0) {
                ASSERT_NEAR(frequencies[k], (k + offset) * binWidth, 1e-3) << "frame " << frame << ", bin " << k;
            }
        }
    }
}

// The sources an upward shift keeps move every bin exactly as the sources
// computed on the spot do, whatever the factor.
TEST(PitchShifter, KeptUpwardSourcesMoveBinsAsComputedOnes)
{
    constexpr std::size_t bins = 1025;
    for (const float factor : {1.0001f, 1.2f, std::exp2(0.5f), 2.0f, 3.7f, 16.0f}) {
        SCOPED_TRACE(factor);
        std::vector<float> amplitudes(bins);
        std::vector<double> frequencies(bins);
        for (std::size_t k = 0; k < bins; ++k) {
            amplitudes[k] = static_cast<float>(k % 7) + 0.5f;
            frequencies[k] = 10.0 * static_cast<double>(k) + 0.25;
        }
        auto keptAmplitudes = amplitudes;
        auto keptFrequencies = frequencies;
        std::vector<int> sources(bins);
        PV::upwardSources(factor, sources);
        EXPECT_EQ(sources[0], 0);
        PV::pitchShiftAndScale(amplitudes, frequencies, factor);
        PV::pitchShiftAndScale(keptAmplitudes, keptFrequencies, factor, sources);
        EXPECT_EQ(keptAmplitudes, amplitudes);
        EXPECT_EQ(keptFrequencies, frequencies);
    }
}

// The module keeps its sources across frames and makes them again when the
// factor or the bin range changes: each frame equals the frame computed with
// no kept sources.
TEST(PitchShifter, ModuleFollowsChangesOfFactorAndRange)
{
    constexpr unsigned fftSize = 256, bins = fftSize / 2 + 1;
    VFX::Spectral::Effects::PitchShifterImpl impl;
    ASSERT_TRUE(impl.resize(1, bins));
    std::vector<float> previous(bins), output(bins);
    std::vector<double> frequencies(bins);
    PV::CompoundChannelState state{{previous, 1.0f, true}, {output}};
    VFX::Spectral::Effects::PitchShifterParameters parameters;
    struct Frame {
        float semitones;
        unsigned binBegin, binEnd;
    };
    const Frame frames[] = {{5, 0, bins}, {5, 0, bins}, {7, 0, bins}, {7, 10, 100}, {7, 20, 110}, {-5, 0, bins}, {5, 3, bins}};
    int index = 0;
    for (const Frame& frame : frames) {
        SCOPED_TRACE(index++);
        parameters.semitones.setValue(frame.semitones);
        impl.setup(parameters, 44100.0f, fftSize, 4);
        std::vector<float> amplitudes(bins), phases(bins);
        for (unsigned k = 0; k < bins; ++k) {
            amplitudes[k] = 1.0f + static_cast<float>((k * 7 + static_cast<unsigned>(index)) % 11);
            phases[k] = std::sin(0.3f * static_cast<float>(k) + static_cast<float>(index));
        }
        auto expectedAmplitudes = amplitudes;
        auto expectedPhases = phases;
        impl.process(0, amplitudes, phases, frame.binBegin, frame.binEnd);
        PV::process(state, impl.parameters(), expectedAmplitudes, expectedPhases, frame.binBegin, frame.binEnd,
            frequencies);
        EXPECT_EQ(amplitudes, expectedAmplitudes);
        EXPECT_EQ(phases, expectedPhases);
    }
}
