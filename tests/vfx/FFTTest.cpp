/*
 * Checks a real one-dimensional FFT against independent references: a direct double-precision DFT,
 * conservation of energy, the inverse transform and the flat spectrum of an impulse. A small
 * fixture gives the transform its work memory, and the numeric cases run it on seeded random
 * signals. Spectra hold size / 2 + 1 bins, since the rest of a real signal's spectrum is their
 * mirrored conjugate. The last cases cover the half-swapping helper and the sizes that end the
 * process.
 */
#include "vfx/math/FFT.h"
#include "vfx/utility/AlignedHeapBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

using VFX::Math::FFT_float_real_1D;

namespace {

// An FFT with its work buffer carved from its own block.
struct TestFFT {
    explicit TestFFT(unsigned size)
    {
        // The same carving call runs twice, first to add up the bytes and then to hand out real
        // memory, so the block's size follows from the layout itself.
        auto measuring = VFX::Utility::Storage::measuring();
        FFT_float_real_1D::carveWorkBuffer(size, measuring);
        EXPECT_TRUE(block.resize(measuring.consumed()));
        VFX::Utility::Storage storage(block.begin(), block.end());
        fft.resize(size, FFT_float_real_1D::carveWorkBuffer(size, storage));
    }
    // Declared before the transform so that it is destroyed after it: the transform's work buffer
    // lies inside this block.
    VFX::Utility::AlignedHeapBuffer block;
    FFT_float_real_1D fft;
};

std::vector<float> randomSignal(unsigned size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    std::vector<float> signal(size);
    for (auto& value : signal)
        value = distribution(generator);
    return signal;
}

} // namespace

TEST(FFT, MatchesNaiveUnitaryDFTForEveryPowerOfTwo)
{
    for (unsigned size = 128; size <= 8192; size *= 2) {
        SCOPED_TRACE(size);
        TestFFT test(size);
        const auto signal = randomSignal(size, size);
        const unsigned bins = size / 2 + 1;
        std::vector<float> real(bins), imaginary(bins);
        test.fft.transform(signal.data(), real.data(), imaginary.data());

        std::vector<std::complex<double>> twiddle(size);
        // The factor for bin k and sample n repeats every size steps, so one turn of values serves
        // all bins through k * n modulo size.
        for (unsigned n = 0; n < size; ++n)
            twiddle[n] = std::polar(1.0, -2.0 * M_PI * n / size);
        double errorSquared = 0.0, referenceSquared = 0.0;
        for (unsigned k = 0; k < bins; ++k) {
            std::complex<double> sum = 0.0;
            for (unsigned n = 0; n < size; ++n)
                sum += static_cast<double>(signal[n]) * twiddle[(static_cast<std::size_t>(k) * n) % size];
            // Scaling by 1 / sqrt(size) makes the reference unitary, so energy is the same in both
            // domains.
            sum /= std::sqrt(static_cast<double>(size));
            errorSquared += std::norm(sum - std::complex<double>(real[k], imaginary[k]));
            referenceSquared += std::norm(sum);
        }
        EXPECT_LE(std::sqrt(errorSquared / referenceSquared), 1e-5);
        EXPECT_EQ(imaginary[0], 0.0f);
        EXPECT_EQ(imaginary[bins - 1], 0.0f);
    }
}

TEST(FFT, RoundTripParsevalAndImpulse)
{
    for (unsigned size : {128u, 2048u, 8192u}) {
        SCOPED_TRACE(size);
        TestFFT test(size);
        const auto signal = randomSignal(size, 7);
        const unsigned bins = size / 2 + 1;
        // The spectrum's real parts share memory with the frame, as in the engine.
        std::vector<float> frame = signal;
        std::vector<float> imaginary(bins);
        test.fft.transform(frame.data(), frame.data(), imaginary.data());

        double energy = 0.0, spectralEnergy = 0.0;
        for (float value : signal)
            energy += static_cast<double>(value) * value;
        for (unsigned k = 0; k < bins; ++k) {
            const double binEnergy = static_cast<double>(frame[k]) * frame[k] + static_cast<double>(imaginary[k]) * imaginary[k];
            // Inner bins count twice because they also stand for their mirrored conjugates. With
            // size 128, bins 1 to 63 are doubled, while bins 0 and 64 have no mirror.
            spectralEnergy += (k == 0 || k == bins - 1) ? binEnergy : 2.0 * binEnergy;
        }
        EXPECT_NEAR(spectralEnergy / energy, 1.0, 1e-5);

        test.fft.inverseTransform(frame.data(), imaginary.data(), frame.data());
        for (unsigned n = 0; n < size; ++n)
            ASSERT_NEAR(frame[n], signal[n], 1e-5f) << n;

        std::vector<float> impulse(size, 0.0f), real(bins);
        impulse[0] = 1.0f;
        test.fft.transform(impulse.data(), real.data(), imaginary.data());
        for (unsigned k = 0; k < bins; ++k) {
            ASSERT_NEAR(real[k], 1.0f / std::sqrt(static_cast<float>(size)), 1e-7f);
            ASSERT_NEAR(imaginary[k], 0.0f, 1e-7f);
        }
    }
}

TEST(FFT, FftshiftSwapsHalvesAndTwiceRestores)
{
    std::vector<float> data{0, 1, 2, 3, 4, 5};
    FFT_float_real_1D::fftshift(data);
    EXPECT_EQ(data, (std::vector<float>{3, 4, 5, 0, 1, 2}));
    FFT_float_real_1D::fftshift(data);
    EXPECT_EQ(data, (std::vector<float>{0, 1, 2, 3, 4, 5}));
}

TEST(FFTDeathTest, RefusesInvalidSizes)
{
    // Being a power of two is not enough: 16384 is above the accepted range and 64 below it, while
    // 1000 is no power of two.
    EXPECT_DEATH(TestFFT(16384), "FFT size too large\\.");
    EXPECT_DEATH(TestFFT(1000), "Invalid FFT size\\.");
    EXPECT_DEATH(TestFFT(64), "Invalid FFT size\\.");
    std::vector<float> odd(5);
    EXPECT_DEATH(FFT_float_real_1D::fftshift(odd), "Even data size expected\\.");
}
