#pragma once
// Measurements on test signals: tones, delayed comparisons and the spectral
// peak of a signal (measured with double-precision FFTW, independently of the
// engine's own transform).

#include <cstddef>
#include <vector>

namespace VFXTest {

// Sum of sines (frequency, amplitude) at the sample rate.
std::vector<float> tones(std::initializer_list<std::pair<double, double>> components, std::size_t frames,
    double sampleRate = 44100.0);

// Signal-to-noise ratio in dB of output against input delayed by delay, over
// output samples [from, output.size()), input scaled by gain.
double delayedSNR(const std::vector<float>& input, const std::vector<float>& output, std::size_t delay,
    std::size_t from, double gain = 1.0);

struct SpectralPeak {
    double frequency;
    double bandEnergyFraction; // energy within +-3 % of the target frequency
};

// Peak of a 65,536-sample Hann-windowed, 4x zero-padded spectrum starting at
// sample `from`, refined by parabolic interpolation.
SpectralPeak measurePeak(const std::vector<float>& signal, std::size_t from, double sampleRate, double target);

} // namespace VFXTest
