/*
 * Locates the sample data in a RIFF/WAVE file without reading the samples, and builds the fixed
 * header for writing such a file. parse() walks the chunk list through the caller's read callback,
 * passes the "fmt " chunk to parseFormat() and stops at the first "data" chunk, whose place and
 * length it reports together with the format. The caller's struct is written on success alone. The
 * byte helpers handle each number low byte first, whatever the byte order of the host.
 */
#include "platform/audio/WaveLayout.h"

#include <cstring>

namespace platform::wave {
namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr uint32_t kMaxFormatChunk = 4096;
// The tail shared by the PCM and float sub-format GUIDs of an extensible format chunk.
constexpr uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

AudioStatus parseFormat(const uint8_t* chunk, uint32_t size, AudioStreamDescription* out) {
    if (size < 16)
        return AudioStatus::InvalidFile;
    uint16_t tag = le16(chunk);
    const uint16_t channels = le16(chunk + 2);
    const uint32_t rate = le32(chunk + 4);
    const uint16_t blockAlign = le16(chunk + 12);
    const uint16_t bits = le16(chunk + 14);
    if (tag == kTagExtensible) {
        // The 16 fixed bytes, a 2-byte extension size and 22 bytes of extension make 40. The GUID
        // at byte 24 starts with the actual format tag, so its other 14 bytes are compared and the
        // tag is then taken from it.
        if (size < 40 || le16(chunk + 16) < 22)
            return AudioStatus::InvalidFile;
        const uint8_t* guid = chunk + 24;
        if (std::memcmp(guid + 2, kGuidTail, sizeof kGuidTail) != 0)
            return AudioStatus::UnsupportedFormat;
        tag = le16(guid);
    }
    if (tag != kTagPcm && tag != kTagFloat)
        return AudioStatus::UnsupportedFormat;
    // With at least one channel and whole bytes per sample, the block size checked next is at
    // least 1, so parse() can divide by bytesPerFrame.
    if (channels == 0 || rate == 0 || bits == 0 || bits % 8 != 0)
        return AudioStatus::InvalidFile;
    // Stereo at 16 bits must give 2 * 16 / 8 = 4. The 32-bit product holds even the largest 16-bit
    // inputs.
    if (blockAlign != uint32_t(channels) * bits / 8)
        return AudioStatus::InvalidFile;

    AudioStreamDescription d;
    d.sampleRate = rate;
    d.formatID = AudioStreamDescription::kFormatLinearPCM;
    d.formatFlags = AudioStreamDescription::kFlagIsPacked;
    // WAVE keeps 8-bit PCM unsigned, so just the wider integer samples get the signed flag.
    if (tag == kTagFloat)
        d.formatFlags |= AudioStreamDescription::kFlagIsFloat;
    else if (bits > 8)
        d.formatFlags |= AudioStreamDescription::kFlagIsSignedInteger;
    d.channelsPerFrame = channels;
    d.bitsPerChannel = bits;
    d.bytesPerFrame = blockAlign;
    d.bytesPerPacket = blockAlign;
    d.framesPerPacket = 1;
    if (!d.isSupportedLinearPcm())
        return AudioStatus::UnsupportedFormat;
    *out = d;
    return AudioStatus::Ok;
}

} // namespace

AudioStatus parse(const ReadAt& readAt, uint64_t fileSize, Layout* out) {
    uint8_t riff[12];
    if (fileSize < sizeof riff || !readAt(0, riff, sizeof riff))
        return AudioStatus::InvalidFile;
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return AudioStatus::InvalidFile;

    bool haveFormat = false;
    Layout layout;
    uint64_t offset = sizeof riff;
    while (offset + 8 <= fileSize) {
        uint8_t header[8];
        if (!readAt(offset, header, sizeof header))
            return AudioStatus::InvalidFile;
        const uint32_t size = le32(header + 4);
        const uint64_t body = offset + 8;
        // The loop condition has shown that the header fits, so body is at most fileSize and this
        // cannot wrap.
        const uint64_t available = fileSize - body;
        if (std::memcmp(header, "fmt ", 4) == 0) {
            // The size must be capped before the read, because the chunk goes into a fixed buffer
            // on the stack.
            if (haveFormat || size > kMaxFormatChunk || size > available)
                return AudioStatus::InvalidFile;
            uint8_t chunk[kMaxFormatChunk];
            if (!readAt(body, chunk, size))
                return AudioStatus::InvalidFile;
            if (const AudioStatus s = parseFormat(chunk, size, &layout.format); s != AudioStatus::Ok)
                return s;
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (!haveFormat)
                return AudioStatus::InvalidFile; // the format must describe the data before it
            const uint64_t bytes = size > available ? available : size;
            layout.dataOffset = body;
            // 1003 bytes of 4-byte frames become 1000; the 3 bytes of the incomplete frame are
            // left out.
            layout.dataBytes = bytes - bytes % layout.format.bytesPerFrame;
            *out = layout;
            return AudioStatus::Ok;
        } else if (size > available) {
            return AudioStatus::InvalidFile;
        }
        // Chunks are padded to an even length, and the size does not count the pad: a 5-byte chunk
        // takes up 6. Each pass moves on by at least 8, so the loop ends.
        offset = body + size + (size & 1);
    }
    return AudioStatus::InvalidFile;
}

std::array<uint8_t, kCanonicalHeaderBytes> canonicalHeader(const AudioStreamDescription& format,
                                                           uint32_t dataBytes) {
    std::array<uint8_t, kCanonicalHeaderBytes> h{};
    uint8_t* p = h.data();
    std::memcpy(p, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so 1000 data bytes give 36 + 1000 = 1036.
    // Above kMaxDataBytes the sum no longer fits in 32 bits.
    put32(p + 4, uint32_t(kCanonicalHeaderBytes - 8 + dataBytes));
    std::memcpy(p + 8, "WAVEfmt ", 8);
    put32(p + 16, 16);
    put16(p + 20, format.isFloat() ? kTagFloat : kTagPcm);
    put16(p + 22, uint16_t(format.channelsPerFrame));
    put32(p + 24, uint32_t(format.sampleRate));
    put32(p + 28, uint32_t(format.sampleRate) * format.bytesPerFrame);
    put16(p + 32, uint16_t(format.bytesPerFrame));
    put16(p + 34, uint16_t(format.bitsPerChannel));
    std::memcpy(p + 36, "data", 4);
    put32(p + 40, dataBytes);
    return h;
}

} // namespace platform::wave
