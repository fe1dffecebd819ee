#pragma once
// The stream format shared by audio queues and audio files: the fields the
// phone platform's stream description carries, for linear PCM.

#include <cstdint>

namespace platform {

struct AudioStreamDescription {
    static constexpr uint32_t kFormatLinearPCM = 0x6C70636D; // 'lpcm'
    static constexpr uint32_t kFlagIsFloat = 1u << 0;
    static constexpr uint32_t kFlagIsBigEndian = 1u << 1;
    static constexpr uint32_t kFlagIsSignedInteger = 1u << 2;
    static constexpr uint32_t kFlagIsPacked = 1u << 3;

    double sampleRate = 0;
    uint32_t formatID = 0;
    uint32_t formatFlags = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
    uint32_t reserved = 0;

    // 16-bit signed, packed, native little-endian linear PCM: the only
    // format audio queues run with.
    static AudioStreamDescription pcm16(double sampleRate, uint32_t channels = 1);

    bool isPcm16() const;
    bool isFloat() const { return (formatFlags & kFlagIsFloat) != 0; }
    // Whether the description is internally consistent and describes a
    // linear PCM layout this layer can read (integer 8/16/24/32 or float 32/64).
    bool isSupportedLinearPcm() const;

    bool operator==(const AudioStreamDescription&) const = default;
};

} // namespace platform
