#pragma once
// Reads a WAVE file of any supported PCM layout as one channel of 16-bit
// samples at a chosen rate (channels averaged, rate converted): the simulated
// microphone. After the end of the file it reads silence. Internal.

#include "platform/audio/AudioFile.h"
#include "platform/audio/SampleRateConverter.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

class MonoSampleReader {
public:
    MonoSampleReader(std::unique_ptr<AudioFile> file, double outputRate);

    // Writes `count` samples to `out` and returns how many came from the file.
    size_t read(int16_t* out, size_t count);

private:
    void refill();

    std::unique_ptr<AudioFile> file_;
    SampleRateConverter converter_;
    int64_t nextPacket_ = 0;
    bool drained_ = false;
    std::vector<float> pending_;
    size_t pendingOffset_ = 0;
};

// Decodes `frames` interleaved frames of `format` to one averaged channel.
void decodeToMono(const AudioStreamDescription& format, const uint8_t* data, size_t frames, float* out);

} // namespace platform
