/*
 * Fills analysis windows, pairs each with a synthesis window for weighted overlap-add, and
 * measures what the overlapped product of the two adds up to. calculateWindowAndWOLAGain has
 * calculateWindow write the analysis shape, picks a synthesis rule from the shape and the overlap
 * factor, and then sums the product over shifted frames to obtain gain and ripple. Both arrays
 * belong to the caller, and the analysis array may be altered after its shape is written.
 */
#include "vfx/math/Windows.h"

#include "vfx/math/ValueCheck.h"
#include "vfx/utility/Assert.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace VFX::Math {
namespace {

using Constants::Window;

// Sum of cosines a0 - a1 cos t + a2 cos 2t - a3 cos 3t + a4 cos 4t. Terms
// whose coefficient is 0 are left out: they add exactly 0, and each cosine
// costs more than the rest of the sum (Hann needs one of the four).
double cosineSum(const std::array<double, 5>& a, double theta)
{
    double sum = a[0];
    // Odd terms are subtracted and even ones added: Hann at theta = pi gives 0.5 - 0.5 * (-1) = 1.
    for (int term = 1; term <= 4; ++term)
        if (a[term] != 0.0)
            sum += (term % 2 ? -a[term] : a[term]) * std::cos(term * theta);
    return sum;
}

std::array<double, 5> cosineCoefficients(Window window)
{
    switch (window) {
    case Window::Hann: return {0.5, 0.5, 0, 0, 0};
    case Window::Hamming: return {0.54, 0.46, 0, 0, 0};
    case Window::Blackman: return {0.42, 0.5, 0.08, 0, 0};
    case Window::BlackmanHarris: return {0.35875, 0.48829, 0.14128, 0.01168, 0};
    case Window::FlatTop: return {0.215578948, 0.41663158, 0.277263158, 0.083578947, 0.006947368};
    default: return {};
    }
}

void checkWindow(std::span<const float> window)
{
    // Only the largest value has to be positive, since Hann starts at 0 and the flat top dips
    // below 0. The range must not be empty, because the iterator is dereferenced.
    VFX_ASSERT(*std::max_element(window.begin(), window.end()) > 0.0f, "Non strictly positive window.");
}

} // namespace

void calculateWindow(Window window, std::span<float> output)
{
    const std::size_t n = output.size();
    VFX_ASSERT(n >= 2 && n % 2 == 0, "Even data size expected.");
    const double half = static_cast<double>(n / 2);
    switch (window) {
    case Window::Hann:
    case Window::Hamming:
    case Window::Blackman:
    case Window::BlackmanHarris:
    case Window::FlatTop: {
        const auto coefficients = cosineCoefficients(window);
        // Dividing by n rather than n - 1 makes the window periodic, with its peak at n / 2. Hann
        // for n = 8 is about 0, 0.146, 0.5, 0.854, 1, 0.854, 0.5, 0.146.
        const double step = 2.0 * M_PI / static_cast<double>(n);
        double theta = 0.0;
        for (std::size_t i = 0; i < n; ++i, theta += step)
            output[i] = static_cast<float>(cosineSum(coefficients, theta));
        // 0.42 - 0.5 + 0.08 cancels on paper but can leave a tiny remainder in binary, so the
        // first sample is set to 0 outright.
        if (window == Window::Blackman)
            output[0] = 0.0f;
        break;
    }
    case Window::Gaussian:
        for (std::size_t i = 0; i < n; ++i) {
            // x runs from -3 to just under 3, so the standard deviation is n / 6 and the first
            // sample is exp(-4.5), about 0.011.
            const double x = (static_cast<double>(i) - half) * 3.0 / half;
            output[i] = std::exp(static_cast<float>(-0.5 * x * x));
        }
        break;
    case Window::Welch:
        for (std::size_t i = 0; i < n; ++i) {
            const double x = (static_cast<double>(i) - half) / half;
            output[i] = static_cast<float>(1.0 - x * x);
        }
        break;
    case Window::Triangle:
        for (std::size_t i = 0; i < n; ++i) {
            const double position = static_cast<double>(i) / static_cast<double>(n);
            output[i] = static_cast<float>(i < n / 2 ? 2.0 * position : 2.0 * (1.0 - position));
        }
        break;
    case Window::Rectangle:
        std::fill(output.begin(), output.end(), 1.0f);
        break;
    default:
        ::VFX::Utility::assertionFailure("Unknown window.", __LINE__);
    }
    checkWindow(output);
}

WOLAWindows calculateWindowAndWOLAGain(Window window, unsigned overlapFactor, std::span<float> analysis,
    std::span<float> synthesisStorage)
{
    const std::size_t n = analysis.size();
    VFX_ASSERT(synthesisStorage.size() == n, "Window-FFT sizes mismatched.");
    VFX_ASSERT(overlapFactor >= 1 && overlapFactor <= Constants::maximumOverlapFactor && n % overlapFactor == 0,
        "Invalid overlap factor.");
    calculateWindow(window, analysis);

    enum class Synthesis { SameAsAnalysis, HannOverAnalysis, SquareRootOfMagnitude };
    Synthesis synthesis = Synthesis::HannOverAnalysis;
    switch (window) {
    case Window::Hann:
        // With the square root on both sides the product is Hann itself, whose copies half a frame
        // apart add up to 1. From overlap 3 on, the squared Hann already sums to a constant.
        if (overlapFactor <= 2)
            for (float& value : analysis)
                value = std::sqrt(value);
        synthesis = Synthesis::SameAsAnalysis;
        break;
    case Window::Blackman:
    case Window::BlackmanHarris:
        synthesis = overlapFactor >= 4 ? Synthesis::SameAsAnalysis : Synthesis::HannOverAnalysis;
        break;
    case Window::FlatTop:
        synthesis = Synthesis::SquareRootOfMagnitude;
        break;
    case Window::Rectangle:
        synthesis = overlapFactor == 1 ? Synthesis::SameAsAnalysis : Synthesis::HannOverAnalysis;
        break;
    // Hamming, Gaussian, Welch and Triangle keep the Hann-over-analysis rule set above.
    default:
        break;
    }

    // A view, not a copy: under SameAsAnalysis the synthesis storage is left unwritten.
    std::span<const float> synthesisWindow = analysis;
    switch (synthesis) {
    case Synthesis::SameAsAnalysis:
        break;
    // Dividing Hann by the analysis window makes their product Hann again: an analysis value of
    // 0.5 where Hann is 0.25 gives a synthesis value of 0.5.
    case Synthesis::HannOverAnalysis:
        calculateWindow(Window::Hann, synthesisStorage);
        VFX_ASSERT(synthesisStorage[n - 1] != 0.0f, "Assumption broken.");
        // A zero first analysis sample leaves the Hann value (0) in place.
        for (std::size_t i = 0; i < n; ++i)
            if (analysis[i] != 0.0f)
                synthesisStorage[i] /= analysis[i];
        synthesisWindow = synthesisStorage;
        break;
    case Synthesis::SquareRootOfMagnitude:
        // The root is split over both windows and the sign stays with the analysis side, so the
        // product is the original shape: -0.04 becomes -0.2 and 0.2.
        for (std::size_t i = 0; i < n; ++i) {
            synthesisStorage[i] = std::sqrt(std::fabs(analysis[i]));
            analysis[i] = std::copysign(synthesisStorage[i], analysis[i]);
        }
        synthesisWindow = synthesisStorage;
        break;
    }
    // Checked as samples, not amplitudes, because flat-top values may be negative.
    VFX_ASSERT(findInvalidValue(analysis) == nullptr, "analysis  window");
    VFX_ASSERT(findInvalidValue(synthesisWindow) == nullptr, "synthesis window");

    // Overlap-add the window product over one frame length, then measure over
    // the last hop, where all frames overlap. Double precision keeps the sums
    // exact enough that Hann at overlap 4 has no ripple.
    const std::size_t hop = n / overlapFactor;
    // Holds one frame, so n must not exceed maximumFFTSize.
    double total[Constants::maximumFFTSize] = {};
    // For n = 8 and overlap 4 the hop is 2, and total[6] collects products 6, 4, 2 and 0. With
    // Hann on both sides that is 0.25 + 1 + 0.25 + 0 = 1.5, which is also the gain.
    for (std::size_t start = 0; start < n; start += hop)
        for (std::size_t i = 0; i < n - start; ++i)
            total[start + i] += static_cast<double>(analysis[i]) * synthesisWindow[i];
    double sum = 0.0, maximum = total[n - hop], minimum = total[n - hop];
    for (std::size_t i = n - hop; i < n; ++i) {
        sum += std::fabs(total[i]);
        maximum = std::max(maximum, total[i]);
        minimum = std::min(minimum, total[i]);
    }
    WOLAWindows result;
    result.synthesis = synthesisWindow;
    result.gain = static_cast<float>(sum / static_cast<double>(hop));
    result.ripple = static_cast<float>((maximum - minimum) / (result.gain * maximum));
    return result;
}

} // namespace VFX::Math
