/*
 * Generates sine mixtures and measures processed signals, either against a delayed copy of the
 * input or through their spectrum. All calculations use double precision, so the measurement adds
 * little error to the float samples under test. The functions keep no state between calls apart
 * from a mutex around FFTW planning, which lets several threads measure at once.
 */
#include "SignalAnalysis.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace VFXTest {

std::vector<float> tones(std::initializer_list<std::pair<double, double>> components, std::size_t frames,
    double sampleRate)
{
    std::vector<float> signal(frames);
    for (std::size_t t = 0; t < frames; ++t) {
        double value = 0.0;
        for (const auto& [frequency, amplitude] : components)
            value += amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(t) / sampleRate);
        signal[t] = static_cast<float>(value);
    }
    return signal;
}

double delayedSNR(const std::vector<float>& input, const std::vector<float>& output, std::size_t delay,
    std::size_t from, double gain)
{
    double signal = 0.0, noise = 0.0;
    // Starting no earlier than the delay keeps t - delay from wrapping, as both are unsigned.
    for (std::size_t t = std::max(from, delay); t < output.size(); ++t) {
        const double expected = gain * input[t - delay];
        signal += expected * expected;
        noise += (output[t] - expected) * (output[t] - expected);
    }
    // An exact match has zero noise and gives infinity, which passes any minimum; silence on both
    // sides gives NaN, which passes none.
    return 10.0 * std::log10(signal / noise);
}

SpectralPeak measurePeak(const std::vector<float>& signal, std::size_t from, double sampleRate, double target)
{
    // Padding by 4 narrows the bin spacing to 44100 / 262144, about 0.17 Hz, but adds no
    // resolution.
    constexpr std::size_t length = 65536, padded = 4 * length, bins = padded / 2 + 1;
    std::vector<double> frame(padded, 0.0);
    // A signal that ends early leaves the rest of the frame at zero: 44100 samples read from 8192
    // supply 35908.
    for (std::size_t i = 0; i < length && from + i < signal.size(); ++i)
        frame[i] = signal[from + i] * 0.5 * (1.0 - std::cos(2.0 * M_PI * static_cast<double>(i) / length));
    std::vector<fftw_complex> spectrum(bins);
    // FFTW's planner is not thread-safe, so making and destroying plans is serialised; executing a
    // plan needs no lock.
    static std::mutex planner;
    fftw_plan plan;
    {
        std::lock_guard lock(planner);
        // FFTW_ESTIMATE leaves the arrays alone while planning. A measuring flag would overwrite
        // the frame that has just been filled.
        plan = fftw_plan_dft_r2c_1d(static_cast<int>(padded), frame.data(), spectrum.data(), FFTW_ESTIMATE);
    }
    fftw_execute(plan);
    {
        std::lock_guard lock(planner);
        fftw_destroy_plan(plan);
    }
    std::vector<double> power(bins);
    for (std::size_t k = 0; k < bins; ++k)
        power[k] = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
    // The first and last bins are left out so that the peak has a neighbour on each side.
    const std::size_t peak = static_cast<std::size_t>(std::max_element(power.begin() + 1, power.end() - 1) - power.begin());
    // Parabolic interpolation on the log magnitude.
    const double a = std::log(power[peak - 1]), b = std::log(power[peak]), c = std::log(power[peak + 1]);
    // The offset leans towards the larger neighbour: a = 1, b = 3, c = 2 gives 0.5 * -1 / -3,
    // about +0.17 bins. Using log power instead of log magnitude doubles all three terms and
    // cancels out.
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    const double binWidth = sampleRate / static_cast<double>(padded);
    double total = 0.0, band = 0.0;
    for (std::size_t k = 0; k < bins; ++k) {
        const double frequency = static_cast<double>(k) * binWidth;
        total += power[k];
        if (std::fabs(frequency - target) <= 0.03 * target)
            band += power[k];
    }
    return {(static_cast<double>(peak) + offset) * binWidth, band / total};
}

} // namespace VFXTest
