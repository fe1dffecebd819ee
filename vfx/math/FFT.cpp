#include "vfx/math/FFT.h"

#include "vfx/math/Checked.h"
#include "vfx/math/Constants.h"
#include "vfx/math/FFTWisdom.h"
#include "vfx/utility/Assert.h"
#include "vfx/utility/VectorClones.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>
#include <utility>

namespace VFX::Math {

// The N-point real transform runs as an M = N/2-point complex one over the
// frame read as M interleaved pairs z[n] = x[2n] + i x[2n+1], and one pass
// that splits its result Z into the spectra of the even and odd samples and
// merges them (and back again before the inverse):
//   X[k] = (Z[k] + conj Z[M-k]) / 2 - i W^k (Z[k] - conj Z[M-k]) / 2,  W = e^(-2 pi i / N).
// The complex transforms use FFTW's vectorised codelets, where its own real
// transforms of these sizes do not; the split pass writes the separate real
// and imaginary parts the engine works on, with the unitary scale folded in.
struct Detail::FFTPlans {
    fftwf_plan forward = nullptr; // M points, work frame -> work spectrum
    fftwf_plan inverse = nullptr; // M points, work spectrum -> work frame
    // N^-1/2 cos(2 pi k / N) and N^-1/2 sin(2 pi k / N) for k = 0 ... N/4.
    float* cosines = nullptr;
    float* sines = nullptr;
    float scale = 0.0f; // N^-1/2
};

namespace {

constexpr unsigned maximumLog2 = 13;

// The FFTW planner is not thread-safe; executing a finished plan is. Plans live
// for the whole process and are shared by every transform of their size.
std::array<Detail::FFTPlans*, maximumLog2 + 1> planTable WT_GUARDED_BY(Detail::plannerMutex){};

const Detail::FFTPlans* plansFor(unsigned size)
{
    const unsigned index = log2(size);
    platform::MutexLock lock(Detail::plannerMutex);
    if (planTable[index] != nullptr)
        return planTable[index];
    Detail::loadFFTWisdom();
    // Planning arrays from FFTW's own allocator carry the SIMD alignment the
    // work buffers are carved with, so plans stay valid for every processor's
    // arrays. Measured plans run these transforms about a tenth faster than
    // estimated ones, and recalling them costs a start no more than
    // estimating: a size the wisdom already knows is recalled without
    // measuring, and a newly measured one is kept for later processes.
    const unsigned half = size / 2;
    const int m = static_cast<int>(half);
    fftwf_complex* frame = fftwf_alloc_complex(half);
    fftwf_complex* spectrum = fftwf_alloc_complex(half);
    VFX_ASSERT(frame && spectrum, "FFT failure");
    const auto plan = [&](unsigned flags) {
        return std::pair(fftwf_plan_dft_1d(m, frame, spectrum, FFTW_FORWARD, flags),
            fftwf_plan_dft_1d(m, spectrum, frame, FFTW_BACKWARD, flags | FFTW_DESTROY_INPUT));
    };
    auto [forward, inverse] = plan(FFTW_MEASURE | FFTW_WISDOM_ONLY);
    const bool measured = forward == nullptr || inverse == nullptr;
    if (measured) {
        for (fftwf_plan recalled : {forward, inverse})
            if (recalled != nullptr)
                fftwf_destroy_plan(recalled);
        std::tie(forward, inverse) = plan(FFTW_MEASURE);
    }
    VFX_ASSERT(forward && inverse, "FFT failure");
    fftwf_free(frame);
    fftwf_free(spectrum);
    if (measured)
        Detail::saveFFTWisdom();

    auto* plans = new Detail::FFTPlans{forward, inverse};
    const unsigned quarter = size / 4;
    plans->cosines = new float[quarter + 1];
    plans->sines = new float[quarter + 1];
    const double scale = 1.0 / std::sqrt(static_cast<double>(size));
    plans->scale = static_cast<float>(scale);
    // The angles up to pi/4 directly, the rest by symmetry, so that every
    // value is as exact as its own rounding (0 and 1 exactly at the ends).
    for (unsigned k = 0; k <= quarter; ++k) {
        const unsigned eighth = size / 8;
        const double angle = 2.0 * M_PI * static_cast<double>(k <= eighth ? k : quarter - k) / size;
        const double c = std::cos(angle), s = std::sin(angle);
        plans->cosines[k] = static_cast<float>(scale * (k <= eighth ? c : s));
        plans->sines[k] = static_cast<float>(scale * (k <= eighth ? s : c));
    }
    planTable[index] = plans;
    return plans;
}

} // namespace

FFT_float_real_1D::WorkBuffer FFT_float_real_1D::carveWorkBuffer(unsigned size, Utility::Storage& storage)
{
    WorkBuffer buffer;
    buffer.frame = storage.carve<float>(size, Utility::Constants::blockAlignment);
    buffer.spectrum = storage.carve<float>(2 * (size / 2 + 1), Utility::Constants::blockAlignment);
    return buffer;
}

void FFT_float_real_1D::resize(unsigned size, const WorkBuffer& workBuffer)
{
    VFX_ASSERT(size <= Constants::maximumFFTSize, "FFT size too large.");
    VFX_ASSERT(isPowerOfTwo(size) && size >= Constants::minimumFFTSize, "Invalid FFT size.");
    VFX_ASSERT(workBuffer.frame.size() == size && workBuffer.spectrum.size() == 2 * (size / 2 + 1),
        "Buffer size mismatch.");
    for (const float* array : {workBuffer.frame.data(), workBuffer.spectrum.data()})
        VFX_ASSERT(reinterpret_cast<std::uintptr_t>(array) % Utility::Constants::blockAlignment == 0, "Buffer misaligned.");
    if (size != size_)
        plans_ = plansFor(size);
    size_ = size;
    work_ = workBuffer;
}


void FFT_float_real_1D::transform(const float* frame, float* real, float* imaginary) const
{
    VFX_ASSERT(plans_ != nullptr, "FFT failure");
    std::copy_n(frame, size_, work_.frame.data());
    transformFrame(real, imaginary);
}

namespace {

// Bins k and M - k of a real transform come from the same two values of Z:
// what both directions read of the pair before turning it by the twiddle.
struct BinPair {
    float sum, difference, u, v, c, s;
};

[[gnu::always_inline]] inline BinPair binPair(const float* __restrict low, const float* __restrict lowImaginary,
    const float* __restrict high, const float* __restrict highImaginary, const float* __restrict cosines,
    const float* __restrict sines, float scale, std::size_t k)
{
    const float ar = low[k], ai = lowImaginary[k];
    const float br = high[-k], bi = highImaginary[-k];
    return {scale * (ar + br), scale * (ai - bi), ai + bi, ar - br, cosines[k], sines[k]};
}

// Z (M interleaved pairs) -> X[0 ... M], real and imaginary parts apart. Bins k
// and M - k come from the same two values of Z, so each step makes both. Z is
// first split into the output arrays, so that every loop reads and writes
// contiguous floats and vectorises (GCC does not vectorise interleaved pairs
// read from the top down).
VFX_VECTOR_CLONES void splitForward(const float* __restrict z, const float* __restrict cosines,
    const float* __restrict sines, float scale, std::size_t m, float* __restrict real, float* __restrict imaginary)
{
    for (std::size_t k = 0; k < m; ++k) {
        real[k] = z[2 * k];
        imaginary[k] = z[2 * k + 1];
    }
    const float zr = real[0], zi = imaginary[0];
    real[0] = scale * (zr + zi);
    real[m] = scale * (zr - zi);
    imaginary[0] = 0.0f;
    imaginary[m] = 0.0f;
    const std::size_t quarter = m / 2;
    float* __restrict realHigh = real + m;
    float* __restrict imaginaryHigh = imaginary + m;
    for (std::size_t k = 1; k < quarter; ++k) {
        const auto [sum, difference, u, v, c, s] =
            binPair(real, imaginary, realHigh, imaginaryHigh, cosines, sines, scale, k);
        const float first = c * u - s * v, second = c * v + s * u;
        real[k] = 0.5f * (sum + first);
        imaginary[k] = 0.5f * (difference - second);
        realHigh[-k] = 0.5f * (sum - first);
        imaginaryHigh[-k] = 0.5f * (-difference - second);
    }
    // The middle bin is its own partner: W^(M/2) = -i.
    real[quarter] = scale * real[quarter];
    imaginary[quarter] = -scale * imaginary[quarter];
}

// X[0 ... M] -> Z (M interleaved pairs), whose inverse complex transform is
// the frame; the imaginary parts of bins 0 and M are taken as 0. The parts of
// Z are made apart in scratch (2M floats) and then interleaved, for the same
// reason as above.
VFX_VECTOR_CLONES void mergeInverse(const float* __restrict real, const float* __restrict imaginary,
    const float* __restrict cosines, const float* __restrict sines, float scale, std::size_t m,
    float* __restrict scratch, float* __restrict z)
{
    float* __restrict zr = scratch;
    float* __restrict zi = scratch + m;
    zr[0] = scale * (real[0] + real[m]);
    zi[0] = scale * (real[0] - real[m]);
    const std::size_t quarter = m / 2;
    float* __restrict zrHigh = zr + m;
    float* __restrict ziHigh = zi + m;
    const float* __restrict realHigh = real + m;
    const float* __restrict imaginaryHigh = imaginary + m;
    for (std::size_t k = 1; k < quarter; ++k) {
        const auto [sum, difference, u, v, c, s] =
            binPair(real, imaginary, realHigh, imaginaryHigh, cosines, sines, scale, k);
        const float first = c * u + s * v, second = c * v - s * u;
        zr[k] = sum - first;
        zi[k] = difference + second;
        zrHigh[-k] = sum + first;
        ziHigh[-k] = second - difference;
    }
    const float twice = 2.0f * scale;
    zr[quarter] = twice * real[quarter];
    zi[quarter] = -twice * imaginary[quarter];
    for (std::size_t k = 0; k < m; ++k) {
        z[2 * k] = zr[k];
        z[2 * k + 1] = zi[k];
    }
}

} // namespace

void FFT_float_real_1D::transformFrame(float* real, float* imaginary) const
{
    VFX_ASSERT(plans_ != nullptr, "FFT failure");
    float* z = work_.spectrum.data();
    fftwf_execute_dft(plans_->forward, reinterpret_cast<fftwf_complex*>(work_.frame.data()),
        reinterpret_cast<fftwf_complex*>(z));
    splitForward(z, plans_->cosines, plans_->sines, plans_->scale, size_ / 2, real, imaginary);
}

void FFT_float_real_1D::inverseTransform(const float* real, const float* imaginary, float* frame) const
{
    inverseTransformFrame(real, imaginary);
    std::copy_n(work_.frame.data(), size_, frame);
}

void FFT_float_real_1D::inverseTransformFrame(const float* real, const float* imaginary) const
{
    VFX_ASSERT(plans_ != nullptr, "FFT failure");
    float* z = work_.spectrum.data();
    // The work frame, about to receive the result, serves as scratch.
    mergeInverse(real, imaginary, plans_->cosines, plans_->sines, plans_->scale, size_ / 2, work_.frame.data(), z);
    fftwf_execute_dft(plans_->inverse, reinterpret_cast<fftwf_complex*>(z),
        reinterpret_cast<fftwf_complex*>(work_.frame.data()));
}

void FFT_float_real_1D::fftshift(std::span<float> data)
{
    VFX_ASSERT(data.size() % 2 == 0, "Even data size expected.");
    const std::size_t half = data.size() / 2;
    std::swap_ranges(data.begin(), data.begin() + half, data.begin() + half);
}

} // namespace VFX::Math
