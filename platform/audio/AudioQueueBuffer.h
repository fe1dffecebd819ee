#pragma once
// One buffer of an audio queue: memory the queue owns, the capacity in bytes,
// and the number of valid bytes (filled by an input queue, set by the caller
// before enqueueing on an output queue).

#include <cstdint>

namespace platform {

struct AudioQueueBuffer {
    void* audioData = nullptr;
    uint32_t audioDataBytesCapacity = 0;
    uint32_t audioDataByteSize = 0;
};

} // namespace platform
