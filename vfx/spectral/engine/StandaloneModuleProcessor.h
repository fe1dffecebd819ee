#pragma once
// The engine's one handle: a single-effect processor that owns its set-up,
// its frame processor, its module and one storage block. Callers create it,
// write parameter values, set it up, hand it interleaved float audio and drop
// their reference.

#include "vfx/spectral/engine/ModuleEffectImpl.h"
#include "vfx/spectral/engine/Processor.h"
#include "vfx/utility/Assert.h"

#include <boost/intrusive_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <new>

namespace VFX::Spectral::Engine {

template <class Effect>
class StandaloneModuleProcessor {
public:
    using Pointer = boost::intrusive_ptr<StandaloneModuleProcessor>;

    // A new processor, or null when memory is short.
    static Pointer create() { return Pointer(new (std::nothrow) StandaloneModuleProcessor); }

    StandaloneModuleProcessor(const StandaloneModuleProcessor&) = delete;
    StandaloneModuleProcessor& operator=(const StandaloneModuleProcessor&) = delete;

    // Bypass, Gain, Wet, Start and Stop frequency, written with their typed setters.
    Effects::BaseParameters::Parameters& baseParameterValues() { return module_.baseParameters; }
    typename Effect::Parameters& effectParameterValues() { return module_.effectParameters; }

    // True on success; false, with the previous set-up intact, when storage
    // cannot be allocated. Sizes outside the engine's rules stop the process.
    bool setup(unsigned channels, std::uint32_t sampleRate, unsigned fftSize, unsigned overlapFactor,
        Math::Constants::Window window)
    {
        VFX_ASSERT(channels <= 255, "Invalid channel count.");
        VFX_ASSERT(fftSize <= Math::Constants::maximumFFTSize, "FFT size too large.");
        VFX_ASSERT(overlapFactor <= Math::Constants::maximumOverlapFactor, "Invalid overlap factor.");
        const StorageFactors factors{static_cast<std::uint16_t>(fftSize), static_cast<std::uint8_t>(overlapFactor),
            static_cast<std::uint8_t>(channels), sampleRate};
        return processor_.resize(factors, window);
    }

    // frames interleaved frames in, as many out, trailing the input by
    // latency() frames; side may be null. Allocates nothing.
    void process(const float* main, const float* side, float* output, std::uint32_t frames)
    {
        processor_.process(main, side, output, frames);
    }

    std::uint32_t sampleRate() const { return processor_.setup().sampleRate; }
    unsigned latency() const { return processor_.setup().latency(); }
    const Setup& currentSetup() const { return processor_.setup(); }
    std::uint32_t referenceCount() const { return references_.load(std::memory_order_relaxed); }

    friend void intrusive_ptr_add_ref(StandaloneModuleProcessor* processor)
    {
        processor->references_.fetch_add(1, std::memory_order_relaxed);
    }

    friend void intrusive_ptr_release(StandaloneModuleProcessor* processor)
    {
        const std::uint32_t previous = processor->references_.fetch_sub(1, std::memory_order_acq_rel);
        VFX_ASSERT(previous >= 1, "Assumption broken.");
        if (previous == 1)
            delete processor;
    }

private:
    StandaloneModuleProcessor() = default;

    std::atomic<std::uint32_t> references_{0};
    ModuleEffectImpl<Effect> module_;
    Module* chain_[1] = {&module_};
    Processor processor_{chain_};
};

} // namespace VFX::Spectral::Engine
