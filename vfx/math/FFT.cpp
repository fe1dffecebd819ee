#include "vfx/math/FFT.h"

#include "vfx/math/Checked.h"
#include "vfx/math/Constants.h"
#include "vfx/utility/Assert.h"
#include "vfx/utility/VectorClones.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

namespace VFX::Math {

struct Detail::FFTPlans {
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

namespace {

constexpr unsigned maximumLog2 = 13;

// The FFTW planner is not thread-safe; executing a finished plan is. Plans live
// for the whole process and are shared by every transform of their size.
std::mutex planMutex;
std::array<Detail::FFTPlans*, maximumLog2 + 1> planTable{};

const Detail::FFTPlans* plansFor(unsigned size)
{
    const unsigned index = log2(size);
    std::lock_guard lock(planMutex);
    if (planTable[index] != nullptr)
        return planTable[index];
    // Planning arrays from FFTW's own allocator carry the SIMD alignment the
    // work buffers are carved with, so plans stay valid for every processor's
    // arrays. FFTW_ESTIMATE plans without touching the arrays.
    const int n = static_cast<int>(size);
    float* frame = fftwf_alloc_real(size);
    fftwf_complex* spectrum = fftwf_alloc_complex(size / 2 + 1);
    VFX_ASSERT(frame && spectrum, "FFT failure");
    auto* plans = new Detail::FFTPlans;
    plans->forward = fftwf_plan_dft_r2c_1d(n, frame, spectrum, FFTW_ESTIMATE);
    plans->inverse = fftwf_plan_dft_c2r_1d(n, spectrum, frame, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    VFX_ASSERT(plans->forward && plans->inverse, "FFT failure");
    fftwf_free(frame);
    fftwf_free(spectrum);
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
