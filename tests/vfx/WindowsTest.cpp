/*
 * Checks window shapes, overlap-add gains and spectrum conversions against values worked out
 * independently. The window test walks a table of reference formulas, evaluated in double
 * precision except for one step, and compares the windows sample by sample. The gain test uses
 * fixed expected numbers, and the conversion tests compare with hand-made values and the standard
 * library's trigonometry.
 */
#include "vfx/math/SpectrumConversion.h"
#include "vfx/math/Windows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using VFX::Math::Constants::Window;

namespace {

// Pairs a window with its reference value at sample n of a window of the given size.
struct WindowFormula {
    Window window;
    std::function<double(double n, double size)> value;
};

// Cosine sum with alternating signs, so at theta = pi the terms add up: Hann gives 0.5 + 0.5 = 1
// in the middle and 0.5 - 0.5 = 0 at the start.
double cosines(double theta, double a0, double a1, double a2 = 0, double a3 = 0, double a4 = 0)
{
    return a0 - a1 * std::cos(theta) + a2 * std::cos(2 * theta) - a3 * std::cos(3 * theta) + a4 * std::cos(4 * theta);
}

const std::vector<WindowFormula>& formulas()
{
    // Dividing by N, not N - 1, makes the windows periodic. Blackman is set to 0 at n = 0 because
    // 0.42 - 0.5 + 0.08 in doubles leaves about -1.4e-17, which is beyond the 1e-30 tolerance used
    // at zero.
    static const std::vector<WindowFormula> table{
        {Window::Hann, [](double n, double N) { return cosines(2 * M_PI * n / N, 0.5, 0.5); }},
        {Window::Hamming, [](double n, double N) { return cosines(2 * M_PI * n / N, 0.54, 0.46); }},
        {Window::Blackman, [](double n, double N) { return n == 0 ? 0.0 : cosines(2 * M_PI * n / N, 0.42, 0.5, 0.08); }},
        {Window::BlackmanHarris,
            [](double n, double N) { return cosines(2 * M_PI * n / N, 0.35875, 0.48829, 0.14128, 0.01168); }},
        {Window::Gaussian,
            [](double n, double N) {
                const double x = (n - N / 2) * 3 / (N / 2);
                // Rounding an exponent near -4.5 to float can move the result by more than one
                // float step, so without this cast the reference could miss the one-ulp check.
                return static_cast<double>(std::exp(static_cast<float>(-0.5 * x * x)));
            }},
        {Window::FlatTop,
            [](double n, double N) {
                return cosines(2 * M_PI * n / N, 0.215578948, 0.41663158, 0.277263158, 0.083578947, 0.006947368);
            }},
        {Window::Welch, [](double n, double N) { return 1 - std::pow((n - N / 2) / (N / 2), 2); }},
        {Window::Triangle, [](double n, double N) { return n < N / 2 ? 2 * n / N : 2 * (1 - n / N); }},
        {Window::Rectangle, [](double, double) { return 1.0; }},
    };
    return table;
}

} // namespace

TEST(Windows, MatchFormulasWithinOneUlpAndArePeriodic)
{
    for (unsigned size : {128u, 2048u}) {
        for (const auto& formula : formulas()) {
            SCOPED_TRACE(static_cast<int>(formula.window));
            std::vector<float> window(size);
            VFX::Math::calculateWindow(formula.window, window);
            for (unsigned n = 0; n < size; ++n) {
                const float expected = static_cast<float>(formula.value(n, size));
                // The step is taken on the magnitude because flat top dips below zero, to about
                // -0.00042 at n = 0. Where the expected value is 0 the step is a denormal, so the
                // comparison uses 1e-30 instead.
                const float ulp = std::nextafter(std::fabs(expected), INFINITY) - std::fabs(expected);
                ASSERT_NEAR(window[n], expected, std::max(ulp, 1e-30f)) << n;
            }
            // A periodic window mirrors around N / 2, so sample 1 equals sample N - 1 while sample
            // 0 has no partner. A symmetric window would have equal first and last samples; the
            // rectangle is constant and can't show the difference.
            EXPECT_EQ(window[1], window[size - 1]);
            if (formula.window != Window::Rectangle) {
                EXPECT_NE(window[0], window[size - 1]);
            }
        }
    }
    std::vector<float> hann(2048);
    VFX::Math::calculateWindow(Window::Hann, hann);
    EXPECT_EQ(hann[0], 0.0f);
    EXPECT_EQ(hann[1024], 1.0f);
}

TEST(Windows, WOLAGainForEachWindowAndOverlap)
{
    struct Case {
        Window window;
        unsigned overlap;
        float gain;
        bool separateSynthesis;
    };
    // The gain is the sum of analysis times synthesis over the overlapping copies, which is the
    // overlap times the mean product. Hann squared has mean 0.375, so overlap 4 gives 1.5 and
    // overlap 8 gives 3; Blackman squared has mean 0.3046, giving 1.2184.
    const Case cases[] = {
        {Window::Hann, 4, 1.5f, false},
        {Window::Hann, 2, 1.0f, false},
        {Window::Hann, 8, 3.0f, false},
        {Window::Hamming, 4, 2.0f, true},
        {Window::Gaussian, 4, 2.0f, true},
        {Window::Welch, 4, 2.0f, true},
        {Window::Triangle, 4, 2.0f, true},
        {Window::Rectangle, 4, 2.0f, true},
        {Window::Rectangle, 1, 1.0f, false},
        {Window::Blackman, 4, 1.2184f, false},
        {Window::BlackmanHarris, 2, 1.0f, true},
        {Window::FlatTop, 4, 0.8623f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.window) << " O=" << c.overlap);
        std::vector<float> analysis(2048), synthesis(2048);
        const auto result = VFX::Math::calculateWindowAndWOLAGain(c.window, c.overlap, analysis, synthesis);
        EXPECT_NEAR(result.gain, c.gain, 1e-4f);
        // The result's synthesis is a view, which points into the caller's buffer just when a
        // separate synthesis window is expected.
        EXPECT_EQ(result.synthesis.data() == synthesis.data(), c.separateSynthesis);
        EXPECT_EQ(result.synthesis.size(), 2048u);
    }
    std::vector<float> analysis(2048), synthesis(2048);
    const auto hann = VFX::Math::calculateWindowAndWOLAGain(Window::Hann, 4, analysis, synthesis);
    // Hann squared contains only a constant and two cosine harmonics, and both harmonics cancel
    // over four evenly spaced copies, so the sum is flat.
    EXPECT_NEAR(hann.ripple, 0.0f, 1e-6f);
    // Overlap 2 takes the square root so that analysis times synthesis is Hann.
    VFX::Math::calculateWindowAndWOLAGain(Window::Hann, 2, analysis, synthesis);
    // Sample 512 is a quarter of the way in, where Hann is 0.5.
    EXPECT_NEAR(analysis[512], std::sqrt(0.5f), 1e-6f);
}

TEST(SpectrumConversion, PolarAndRectangularRoundTrip)
{
    std::vector<float> real{-1.0f, 3.0f, 0.0f, 0.5f}, imaginary{0.0f, 4.0f, -2.0f, -0.5f};
    std::vector<float> amplitudes(4), phases(4);
    VFX::Math::rectangular2polar(real, imaginary, amplitudes, phases);
    EXPECT_FLOAT_EQ(amplitudes[0], 1.0f);
    EXPECT_FLOAT_EQ(phases[0], static_cast<float>(M_PI));
    EXPECT_FLOAT_EQ(amplitudes[1], 5.0f);
    EXPECT_FLOAT_EQ(phases[2], static_cast<float>(-M_PI / 2));

    std::vector<float> backReal(4), backImaginary(4);
    VFX::Math::polar2rectangular(amplitudes, phases, backReal, backImaginary);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(backReal[k], real[k], 1e-6f);
        EXPECT_NEAR(backImaginary[k], imaginary[k], 1e-6f);
    }
}

TEST(SpectrumConversion, MixWeighsProcessedAndDrySpectra)
{
    std::vector<float> amplitudes{2.0f}, phases{static_cast<float>(M_PI / 2)};
    std::vector<float> real{1.0f}, imaginary{1.0f};
    // Amplitude 2 at phase pi / 2 is the point (0, 2). Mixed in place with the dry (1, 1), it
    // gives 0.25 * 0 + 0.75 = 0.75 and 0.25 * 2 + 0.75 = 1.25.
    VFX::Math::mix(amplitudes, phases, real, imaginary, 0.25f, 0.75f);
    EXPECT_NEAR(real[0], 0.75f, 1e-6f);
    EXPECT_NEAR(imaginary[0], 0.25f * 2.0f + 0.75f, 1e-6f);
}

// The conversions use polynomial atan2 and sine/cosine; they stay within a few
// 1e-7 of the library functions over every quadrant, zeros and signed zeros.
TEST(SpectrumConversion, FastTrigonometryMatchesTheLibrary)
{
    std::vector<float> real, imaginary;
    for (int i = -40; i <= 40; ++i) {
        for (int j = -40; j <= 40; ++j) {
            real.push_back(static_cast<float>(i) * 0.37f);
            imaginary.push_back(static_cast<float>(j) * 0.21f);
        }
    }
    // The sign of a zero picks the phase: (-0, 0) gives pi and (-0, -0) gives -pi. The comparison
    // doesn't wrap around, so a lost sign would fail by 2 pi.
    real.insert(real.end(), {0.0f, -0.0f, 0.0f, -0.0f, 1e-18f, -1e-18f, 3e4f});
    imaginary.insert(imaginary.end(), {0.0f, 0.0f, -0.0f, -0.0f, 1e-18f, -1e-18f, -2e-4f});
    std::vector<float> amplitudes(real.size()), phases(real.size());
    VFX::Math::rectangular2polar(real, imaginary, amplitudes, phases);
    for (std::size_t k = 0; k < real.size(); ++k) {
        SCOPED_TRACE(testing::Message() << real[k] << ", " << imaginary[k]);
        EXPECT_NEAR(phases[k], std::atan2(imaginary[k], real[k]), 4e-7f);
        EXPECT_FLOAT_EQ(amplitudes[k], std::hypot(real[k], imaginary[k]));
    }

    std::vector<float> angles, ones;
    for (int i = -20000; i <= 20000; ++i) {
        angles.push_back(static_cast<float>(i) * 0.00063f); // about -4 pi ... 4 pi
        ones.push_back(1.0f);
    }
    std::vector<float> cosines(angles.size()), sines(angles.size());
    VFX::Math::polar2rectangular(ones, angles, cosines, sines);
    for (std::size_t k = 0; k < angles.size(); ++k) {
        // The reference uses the angle already rounded to float: near 12.6 that rounding can reach
        // about 4.8e-7, more than the tolerance.
        ASSERT_NEAR(cosines[k], std::cos(static_cast<double>(angles[k])), 3e-7) << angles[k];
        ASSERT_NEAR(sines[k], std::sin(static_cast<double>(angles[k])), 3e-7) << angles[k];
    }
}
