// Feeds arbitrary bytes to the AIFF and MP3 decoders.
#include "platform/audio/AudioDecoder.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    // A rejected input yields no audio and passes. Accepted audio must hold whole frames: 5
    // samples in 2 channels trap, and testing for zero channels first keeps the modulo defined.
    if (auto audio = platform::AudioDecoder::decodeAiff(bytes))
        if (audio->channels == 0 || audio->samples.size() % audio->channels != 0)
            __builtin_trap();
    if (auto audio = platform::AudioDecoder::decodeMp3(bytes))
        if (audio->channels == 0 || audio->samples.size() % audio->channels != 0)
            __builtin_trap();
    return 0;
}
