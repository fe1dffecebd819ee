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

struct Detail::FFTPlans {
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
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
    // arrays. Measured plans run the engine's transforms about a quarter
    // faster than estimated ones; a size the wisdom already knows is recalled
    // without measuring, and a newly measured one is kept for later processes.
    const int n = static_cast<int>(size);
    float* frame = fftwf_alloc_real(size);
    fftwf_complex* spectrum = fftwf_alloc_complex(size / 2 + 1);
    VFX_ASSERT(frame && spectrum, "FFT failure");
    const auto plan = [&](unsigned flags) {
        return std::pair(fftwf_plan_dft_r2c_1d(n, frame, spectrum, flags),
            fftwf_plan_dft_c2r_1d(n, spectrum, frame, flags | FFTW_DESTROY_INPUT));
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
    planTable[index] = new Detail::FFTPlans{forward, inverse};
    return planTable[index];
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

VFX_VECTOR_CLONES void FFT_float_real_1D::transformFrame(float* real, float* imaginary) const
{
    VFX_ASSERT(plans_ != nullptr, "FFT failure");
    const unsigned n = size_;
    const unsigned bins = n / 2 + 1;
    auto* spectrum = reinterpret_cast<fftwf_complex*>(work_.spectrum.data());
    fftwf_execute_dft_r2c(plans_->forward, work_.frame.data(), spectrum);
    const float scale = 1.0f / std::sqrt(static_cast<float>(n));
    const float* pairs = work_.spectrum.data();
    for (unsigned k = 0; k < bins; ++k) {
        real[k] = pairs[2 * k] * scale;
        imaginary[k] = pairs[2 * k + 1] * scale;
    }
    imaginary[0] = 0.0f;
    imaginary[bins - 1] = 0.0f;
}

void FFT_float_real_1D::inverseTransform(const float* real, const float* imaginary, float* frame) const
{
    inverseTransformFrame(real, imaginary);
    std::copy_n(work_.frame.data(), size_, frame);
}

VFX_VECTOR_CLONES void FFT_float_real_1D::inverseTransformFrame(const float* real, const float* imaginary) const
{
    VFX_ASSERT(plans_ != nullptr, "FFT failure");
    const unsigned n = size_;
    const unsigned bins = n / 2 + 1;
    const float scale = 1.0f / std::sqrt(static_cast<float>(n));
    float* pairs = work_.spectrum.data();
    for (unsigned k = 0; k < bins; ++k) {
        pairs[2 * k] = real[k] * scale;
        pairs[2 * k + 1] = imaginary[k] * scale;
    }
    pairs[1] = 0.0f;
    pairs[2 * bins - 1] = 0.0f;
    fftwf_execute_dft_c2r(plans_->inverse, reinterpret_cast<fftwf_complex*>(pairs), work_.frame.data());
}

void FFT_float_real_1D::fftshift(std::span<float> data)
{
    VFX_ASSERT(data.size() % 2 == 0, "Even data size expected.");
    const std::size_t half = data.size() / 2;
    std::swap_ranges(data.begin(), data.begin() + half, data.begin() + half);
}

} // namespace VFX::Math
