#pragma once
// The streaming core: weighted overlap-add (WOLA) short-time Fourier
// processing of interleaved audio through a chain of modules.
//
// Every hop (N / O samples) a frame of N samples is windowed, transformed,
// handed to each module, transformed back and overlap-added. The output has
// exactly as many samples as the input and trails it by N - N/O samples,
// whatever block sizes the stream is cut into: a call that ends part way
// through a hop completes its output from a provisional frame (the missing
// input taken as silence), computed without changing the stream's state.
// Calls whose ends fall on hop boundaries give bit-identical results however
// the stream is split.

#include "vfx/engine/Setup.h"
#include "vfx/math/FFT.h"
#include "vfx/spectral/engine/ChannelBuffers.h"
#include "vfx/spectral/engine/Module.h"
#include "vfx/utility/AlignedHeapBuffer.h"

#include <cstdint>
#include <span>

namespace VFX::Spectral::Engine {

class Processor {
public:
    explicit Processor(std::span<Module* const> chain);

    // Applies a set-up. A zero factor records only the window and channel
    // count; equal factors change only the window; new factors carve new
    // storage (every channel restarts). False, with the previous set-up intact,
    // when memory is short.
    bool resize(const StorageFactors& factors, Math::Constants::Window window);

    // frames interleaved frames of the set-up's channels; side may be null.
    // Allocates nothing.
    void process(const float* main, const float* side, float* output, std::uint32_t frames);

    const Setup& setup() const { return setup_; }

private:
    struct Layout {
        Math::FFT_float_real_1D::WorkBuffer fftWork;
        std::span<float> analysisWindow;
        std::span<float> synthesisStorage;
        std::span<ChannelBuffers> channels;
    };
    static Layout carveLayout(const StorageFactors& factors, Utility::Storage& storage);

    void computeWindows();
    void resetChannel(ChannelBuffers& channel) const;
    void clearSideSpectra();
    void processSingleChannel(unsigned channel, const float* main, const float* side, float* output,
        std::size_t count);
    void consumeFinished(ChannelBuffers& buffers, std::size_t count) const;
    void processFrame(unsigned channel, bool withSide);
    void emitProvisional(unsigned channel, bool withSide, float* output, std::size_t count);
    // Analysis, modules and synthesis of one frame; the time-domain result is
    // left in the FFT's work frame with its halves still swapped (readers swap them back).
    void transformFrame(unsigned channel, bool withSide);

    std::span<Module* const> chain_;
    Setup setup_;
    StorageFactors factors_;
    Math::FFT_float_real_1D fft_;
    Utility::AlignedHeapBuffer storage_;
    std::span<float> analysisWindow_;
    std::span<float> synthesisStorage_;
    std::span<const float> synthesisWindow_;
    std::span<ChannelBuffers> channels_;
    bool sideChainActive_ = false;
};

} // namespace VFX::Spectral::Engine
