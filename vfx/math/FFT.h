#pragma once
// Unitary real FFT of power-of-two size N (128 ... 8192) over split spectra:
// N/2 + 1 real parts and N/2 + 1 imaginary parts, whose DC and Nyquist
// imaginary parts are 0.
//   forward  X[k] = N^-1/2 sum x[n] e^(-2 pi i k n / N)
//   inverse  x[n] = N^-1/2 sum X[k] e^(+2 pi i k n / N)
// Transform plans are shared by every processor and made once per size under a
// process-wide lock: measured the first time on a machine, recalled from the
// kept wisdom after that (FFTWisdom.h). Execution runs on the object's own
// work arrays (carved from the caller's storage) and allocates nothing.

#include "vfx/utility/Storage.h"

#include <span>

namespace VFX::Math {

namespace Detail {
struct FFTPlans;
}

class FFT_float_real_1D {
public:
    // The transform's own arrays: the time-domain frame and the spectrum,
    // N/2 + 1 interleaved (real, imaginary) pairs.
    struct WorkBuffer {
        std::span<float> frame;
        std::span<float> spectrum;
    };

    // Carves a work buffer for size N from the storage (or measures it).
    static WorkBuffer carveWorkBuffer(unsigned size, Utility::Storage& storage);

    // Takes the size and the work buffer; plans are made (once per process)
    // when this size has none yet. The size must be a power of two from 128 to
    // 8192 ("Invalid FFT size.", "FFT size too large.").
    void resize(unsigned size, const WorkBuffer& workBuffer);

    unsigned size() const { return size_; }

    // The transform's own time-domain frame: callers may fill it and then call
    // transformFrame, or read it after inverseTransformFrame, saving a copy.
    std::span<float> frame() const { return work_.frame; }
    void transformFrame(float* real, float* imaginary) const;
    void inverseTransformFrame(const float* real, const float* imaginary) const;

    // frame (N samples) -> real and imaginary parts (N/2 + 1 each). real may
    // share memory with frame: the frame is copied to the work buffer first.
    void transform(const float* frame, float* real, float* imaginary) const;
    // real and imaginary parts -> frame (N samples); frame may share memory
    // with real.
    void inverseTransform(const float* real, const float* imaginary, float* frame) const;

    // Swaps the first and second halves of an even-sized buffer.
    static void fftshift(std::span<float> data);

private:
    unsigned size_ = 0;
    const Detail::FFTPlans* plans_ = nullptr;
    WorkBuffer work_;
};

} // namespace VFX::Math
