#pragma once
// The RIFF/WAVE container: strict, bounds-checked parsing of the chunk list
// and the canonical 44-byte header this layer writes. Internal to the module.

#include "platform/audio/AudioStatus.h"
#include "platform/audio/AudioStreamDescription.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform::wave {

struct Layout {
    AudioStreamDescription format;
    uint64_t dataOffset = 0;
    uint64_t dataBytes = 0; // whole frames only, never past the end of the file
};

// Reads `length` bytes at `offset`; false when they are not all there.
using ReadAt = std::function<bool(uint64_t offset, void* out, size_t length)>;

// Finds the "fmt " and "data" chunks of a file of `fileSize` bytes. Rejects
// anything that is not a well-formed PCM or float WAVE file: a wrong magic,
// a chunk running past the end, a missing, duplicate or inconsistent format
// chunk, an unsupported encoding, more than 16 channels. A data chunk that
// claims more bytes than the file holds (a writer that never patched its
// sizes) is cut to the whole frames present.
AudioStatus parse(const ReadAt& readAt, uint64_t fileSize, Layout* out);

constexpr size_t kCanonicalHeaderBytes = 44;
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kCanonicalHeaderBytes - 8);

std::array<uint8_t, kCanonicalHeaderBytes> canonicalHeader(const AudioStreamDescription& format,
                                                           uint32_t dataBytes);

} // namespace platform::wave
