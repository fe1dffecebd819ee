/*
 * Adapts an effect implementation to the interface the processor calls. prepare runs first, once
 * per process call: it moves the parameters by their LFOs, derives the bin range and hands the
 * values to the effect. doProcess then works on that range for one channel at a time, so it
 * depends on prepare having run. resize, reset and the saving and restoring of channel state go
 * straight to the implementation.
 */
#pragma once
// A chain module around one effect implementation: its parameter values,
// their LFOs, the bin range and the effect's per-channel state.

#include "vfx/math/Checked.h"
#include "vfx/parameters/EffectParameters.h"
#include "vfx/parameters/LFO.h"
#include "vfx/spectral/engine/Module.h"

#include <array>
#include <cstddef>

namespace VFX::Spectral::Engine {

template <class Effect>
class ModuleEffectImpl final : public Module {
public:
    using Parameters = typename Effect::Parameters;
    static constexpr std::size_t baseLFOCount = 4; // Gain, Wet, Start and Stop frequency

    Parameters effectParameters;
    // LFOs of the float base parameters, then one per effect parameter.
    std::array<VFX::Parameters::LFOImpl, baseLFOCount + Parameters::count> lfos{};

    void reset() override { impl_.reset(); }

    bool resize(const StorageFactors& factors) override
    {
        return impl_.resize(factors.numberOfChannels, factors.fftSize / 2u + 1u);
    }

    void prepare(const Setup& setup) override
    {
        // A bypassed module keeps its old bin range and set-up; the processor skips its doProcess
        // as well.
        if (baseParameters.bypass)
            return;
        // LFOs come first, since the bin range and the effect's set-up read the values they write.
        applyLFOs(setup.timer);
        binBegin = bin(baseParameters.startFrequency.getValue(), setup.fftSize);
        // The end is exclusive: with an FFT size of 2048, a stop of 1 gives bin 1024 and an end of
        // 1025, which takes in the last bin. Equal start and stop leave one bin.
        binEnd = bin(baseParameters.stopFrequency.getValue(), setup.fftSize) + 1;
        VFX_ASSERT(binEnd >= binBegin, "Invalid range");
        impl_.setup(effectParameters, static_cast<float>(setup.sampleRate), setup.fftSize, setup.overlapFactor);
    }

    void doProcess(unsigned channel, ChannelDataProxy& proxy, const Setup&) override
    {
        const PolarSpectrum spectrum = proxy.polar();
        impl_.process(channel, spectrum.amplitudes, spectrum.phases, binBegin, binEnd);
    }

    void saveChannelState(unsigned channel) override { impl_.saveChannelState(channel); }
    void restoreChannelState(unsigned channel) override { impl_.restoreChannelState(channel); }

private:
    static unsigned bin(float frequency, unsigned fftSize)
    {
        VFX_ASSERT(frequency >= 0.0f && frequency <= 1.0f, "Frequency out of range.");
        return static_cast<unsigned>(Math::roundHalfAway(frequency * static_cast<float>(fftSize / 2)));
    }

    void applyLFOs(const VFX::Parameters::LFOImpl::Timer& timer)
    {
        const auto& rows = Effects::BaseParameters::rows();
        for (unsigned i = 0; i < baseLFOCount; ++i) {
            if (!lfos[i].enabled)
                continue;
            // Row 0 is Bypass, which has no LFO, so LFO 0 drives row 1, Gain.
            const auto& row = rows[i + 1];
            const float value = Math::convertLinearRange(lfos[i].getValue(timer), row.minimum, row.maximum);
            Effects::BaseParameters::setByIndex(baseParameters, i + 1, value);
        }
        const auto& effect = Parameters::description();
        // The description's offsets count bytes from the start of effectParameters.
        auto* storage = reinterpret_cast<std::byte*>(&effectParameters);
        for (unsigned i = 0; i < effect.rows.size(); ++i) {
            auto& lfo = lfos[baseLFOCount + i];
            if (!lfo.enabled)
                continue;
            const auto& row = effect.rows[i];
            const float value = Math::convertLinearRange(lfo.getValue(timer), row.minimum, row.maximum);
            VFX::Parameters::setEffectParameter(storage, effect, i, value, row);
        }
    }

    typename Effect::Impl impl_;
};

} // namespace VFX::Spectral::Engine
