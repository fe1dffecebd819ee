#pragma once
// The per-channel working state of the frame processor, all views into the
// processor's storage block.

#include <cstdint>
#include <span>

namespace VFX::Spectral::Engine {

// One frame's spectra. The representation with the larger freshness counter
// is the current one; equal counters mean both are current.
struct ChannelData {
    unsigned amphDataFreshness = 0;
    unsigned dftDataFreshness = 0;
    std::span<float> mainAmplitudes, mainPhases;
    std::span<float> sideAmplitudes, sidePhases;
    std::span<float> mainReal, mainImaginary;
    std::span<float> sideReal, sideImaginary;
};

struct ChannelBuffers {
    // Valid samples at the front of inputOLA (N - N/O after set-up).
    std::uint16_t inputOLAPosition = 0;
    // Finished output samples at the front of outputOLA.
    std::uint16_t outputOLAPosition = 0;
    // Samples already handed out ahead of the finished ones: a call that ends
    // part way through a hop completes its output from a provisional frame.
    std::uint16_t emittedAhead = 0;
    ChannelData channelData;
    std::span<float> inputOLA;   // N samples, oldest first
    std::span<float> sideInput;  // N samples, in step with inputOLA
    std::span<float> outputOLA;  // (2O - 1) N / O: finished, then partial sums
    // De-interleaved blocks for multi-channel calls (N samples each).
    std::span<float> mainBlock, sideBlock, outputBlock;
};

} // namespace VFX::Spectral::Engine
