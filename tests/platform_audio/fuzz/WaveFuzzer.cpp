// Feeds arbitrary bytes to the WAVE parser and decodes whatever it accepts.

#include "platform/audio/MonoSampleReader.h"
#include "platform/audio/WaveLayout.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto readAt = [data, size](uint64_t offset, void* out, size_t length) {
        if (offset > size || length > size - offset)
            return false;
        std::memcpy(out, data + offset, length);
        return true;
    };
    platform::wave::Layout layout;
    if (platform::wave::parse(readAt, size, &layout) != platform::AudioStatus::Ok)
        return 0;
    if (layout.dataOffset + layout.dataBytes > size)
        __builtin_trap(); // the parser must stay inside the file
    const size_t frames = size_t(layout.dataBytes / layout.format.bytesPerFrame);
    std::vector<float> mono(frames);
    platform::decodeToMono(layout.format, data + layout.dataOffset, frames, mono.data());
    return 0;
}
