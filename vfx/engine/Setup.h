#pragma once
// The engine set-up: frame (FFT) size, overlap, sample rate, window and
// channels, with the values derived from them, and the key that decides
// whether a new set-up needs new storage.

#include "vfx/math/Constants.h"
#include "vfx/parameters/LFO.h"

#include <cstdint>

namespace VFX::Spectral::Engine {

// Compared member by member: equal factors keep every buffer and all state.
struct StorageFactors {
    std::uint16_t fftSize = 0;
    std::uint8_t overlapFactor = 0;
    std::uint8_t numberOfChannels = 0;
    std::uint32_t sampleRate = 0;

    bool operator==(const StorageFactors&) const = default;
    bool anyZero() const { return fftSize == 0 || overlapFactor == 0 || numberOfChannels == 0 || sampleRate == 0; }
};

struct Setup {
    unsigned fftSize = 0;
    unsigned overlapFactor = 0;
    std::uint32_t sampleRate = 44100;
    Math::Constants::Window window = Math::Constants::Window::Hann;
    std::uint8_t numberOfChannels = 0;
    float wolaGain = 0.0f;
    float wolaRipple = 0.0f;
    float maximumAmplitude = 0.0f; // 0.5 sqrt(N)
    Parameters::LFOImpl::Timer timer;

    unsigned hopSize() const { return fftSize / overlapFactor; }
    unsigned numberOfBins() const { return fftSize / 2 + 1; }
    // Frames by which the output trails the input.
    unsigned latency() const { return fftSize - hopSize(); }
};

} // namespace VFX::Spectral::Engine
