#pragma once
// A module of the processor's chain: the five base parameters, an LFO per
// float parameter, the bin range it works on, and its effect.

#include "vfx/engine/Setup.h"
#include "vfx/spectral/effects/BaseParameters.h"

#include <span>

namespace VFX::Spectral::Engine {

struct PolarSpectrum {
    std::span<float> amplitudes;
    std::span<float> phases;
};

// What an effect gets of one channel's frame: the polar spectrum of every bin,
// converted on demand. Once asked for, the polar form is the current one.
class ChannelDataProxy {
public:
    virtual PolarSpectrum polar() = 0;

protected:
    ~ChannelDataProxy() = default;
};

class Module {
public:
    virtual ~Module() = default;

    // Per-channel state back to its start.
    virtual void reset() = 0;
    // New storage for new factors; false (old state kept) when memory is short.
    virtual bool resize(const StorageFactors& factors) = 0;
    // Before every process call: LFOs, bin range, the effect's own set-up.
    virtual void prepare(const Setup& setup) = 0;
    virtual void doProcess(unsigned channel, ChannelDataProxy& proxy, const Setup& setup) = 0;
    virtual void saveChannelState(unsigned channel) = 0;
    virtual void restoreChannelState(unsigned channel) = 0;

    Effects::BaseParameters::Parameters baseParameters;
    // Bins [binBegin, binEnd) the effect works on, from Start and Stop frequency.
    unsigned binBegin = 0;
    unsigned binEnd = 0;
};

} // namespace VFX::Spectral::Engine
